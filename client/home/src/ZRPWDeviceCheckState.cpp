/*
 * Runs the camera test for the device-check page. The constructor starts a kit, OnEnterState
 * registers three page events, and OnJSEvent then answers the camera list, switches cameras or
 * drives the preview window. OnExitState unregisters the events and drops the kit, so code that
 * uses the kit tests it for null first. The preview needs both the kit and the window; the window
 * lasts until "stop", the state's destruction or the view's.
 */
#include "home/ZRPWDeviceCheckState.h"

#include <QWidget>
#include <utility>

#include "PwCommon/Json.h"
#include "bridge/CefJSBridge.h"
#include "bridge/ZRJSEvents.h"
#include "liveroom/ZRAgoraLiveKit.h"
#include "view/CefView.h"

namespace {

// The page's rectangle is measured below the home page's title bar.
constexpr int kTitleOffset = 42;

}  // namespace

ZRPWDeviceCheckState::ZRPWDeviceCheckState(CefView* view, std::string url)
    : ZRBaseState(view, std::move(url)), m_liveKit(std::make_unique<ZRAgoraLiveKit>(0, "")) {
    m_liveKit->Init("", "");
}

// Works whether or not OnExitState ran before: resetting an empty pointer does nothing.
ZRPWDeviceCheckState::~ZRPWDeviceCheckState() {
    DeleteTestWindow();
    m_liveKit.reset();
    m_cameraListEvent.reset();
    m_selectCameraEvent.reset();
    m_testDeviceEvent.reset();
}

// Only the top edge moves: a page rectangle at (10, 20) sized 320 by 240 lands at (10, 62) with
// the same size.
QRect ZRPWDeviceCheckState::TestWindowRect(const QRect& pageRect) {
    return pageRect.translated(0, kTitleOffset);
}

// The events are given this object as their handler, so they have to be unregistered before it
// goes away.
void ZRPWDeviceCheckState::OnEnterState() {
    m_cameraListEvent = std::make_shared<ZRJSCameraListEvent>(this);
    m_selectCameraEvent = std::make_shared<ZRJSSelectCameraEvent>(this);
    m_testDeviceEvent = std::make_shared<ZRJSTestDeviceEvent>(this);
    if (const std::shared_ptr<CefJSBridge> bridge = GetView() ? GetView()->GetBridge() : nullptr) {
        bridge->RegisterEvent(m_cameraListEvent);
        bridge->RegisterEvent(m_selectCameraEvent);
        bridge->RegisterEvent(m_testDeviceEvent);
    }
}

void ZRPWDeviceCheckState::OnExitState() {
    if (const std::shared_ptr<CefJSBridge> bridge = GetView() ? GetView()->GetBridge() : nullptr) {
        bridge->UnregisterEvent(m_cameraListEvent);
        bridge->UnregisterEvent(m_selectCameraEvent);
        bridge->UnregisterEvent(m_testDeviceEvent);
    }
    m_liveKit.reset();
}

// Deleting clears the QPointer, so a repeated call deletes null, which is allowed, and the next
// "start" builds a fresh window.
void ZRPWDeviceCheckState::DeleteTestWindow() {
    delete m_testWindow.data();
}

void ZRPWDeviceCheckState::StopPreview() {
    if (m_liveKit) m_liveKit->StartDeviceTest(false, 0);
}

// Does nothing without a window, so choosing a camera before "start" sets the device and shows no
// picture.
void ZRPWDeviceCheckState::StartPreview() {
    if (m_liveKit && m_testWindow) {
        m_liveKit->StartDeviceTest(true, static_cast<uintptr_t>(m_testWindow->winId()));
    }
}

QString ZRPWDeviceCheckState::OnJSEvent(ZRJSBridgeBaseEvent* event) {
    if (!event) return ZRBaseState::OnJSEvent(event);
    const QString name = event->GetName();
    if (name == QLatin1String("cameraList")) {
        // Built by appending to a null value: no camera answers "null".
        Json::Value cameras;
        if (m_liveKit) {
            for (const ZRDeviceInfo& device : m_liveKit->GetDeviceList(ZRDeviceInfo::kCamera)) {
                Json::Value entry;
                entry["deviceId"] = device.id;
                entry["name"] = device.name;
                cameras.append(entry);
            }
        }
        // With cameras present the reply is an array such as [{"deviceId":"a","name":"b"}],
        // followed by the newline FastWriter adds.
        return QString::fromStdString(Json::FastWriter().write(cameras));
    }
    if (auto* select = dynamic_cast<ZRJSSelectCameraEvent*>(event)) {
        // The running test is stopped before the device changes and started again afterwards, so
        // the picture comes from the new camera.
        StopPreview();
        if (m_liveKit) {
            ZRDeviceInfo device;
            device.id = select->GetDeviceId();
            device.type = ZRDeviceInfo::kCamera;
            m_liveKit->SetDevice(device);
        }
        StartPreview();
    } else if (auto* test = dynamic_cast<ZRJSTestDeviceEvent*>(event)) {
        const std::string& action = test->GetAction();
        if (action == "start") {
            // A second "start" keeps the existing window and its rectangle; moving it takes a
            // "resize".
            if (!m_testWindow) {
                m_testWindow = new QWidget(GetView());
                // The window needs a native handle for the kit to draw into, and is disabled so
                // that it takes no input from the user.
                for (Qt::WidgetAttribute attribute :
                     {Qt::WA_NativeWindow, Qt::WA_PaintOnScreen, Qt::WA_Disabled,
                      Qt::WA_NoChildEventsFromChildren}) {
                    m_testWindow->setAttribute(attribute);
                }
                m_testWindow->setWindowFlags(Qt::Window | Qt::FramelessWindowHint |
                                             Qt::WindowDoesNotAcceptFocus);
                m_testWindow->setGeometry(TestWindowRect(test->GetRect()));
                m_testWindow->show();
            }
            // Stops a test that may still be running from an earlier "start" before beginning
            // again.
            StopPreview();
            StartPreview();
        } else if (action == "resize") {
            if (m_testWindow) m_testWindow->setGeometry(TestWindowRect(test->GetRect()));
        } else if (action == "stop") {
            StopPreview();
            DeleteTestWindow();
        }
    }
    // The select and test events also end here for their empty reply, and "returnToList" is
    // handled by the base class.
    return ZRBaseState::OnJSEvent(event);
}
