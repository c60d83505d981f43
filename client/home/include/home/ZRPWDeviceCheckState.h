// The state of the device-check page: a live kit of its own that lists the cameras, selects one
// and shows its picture in a native window over the page.
#pragma once

#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>
#include <memory>
#include <string>

#include "home/ZRBaseState.h"

class ZRAgoraLiveKit;
class ZRJSCameraListEvent;
class ZRJSSelectCameraEvent;
class ZRJSTestDeviceEvent;

class ZRPWDeviceCheckState : public ZRBaseState {
    Q_OBJECT

public:
    // Starts the kit's engine at once, before the page asks for anything.
    ZRPWDeviceCheckState(CefView* view, std::string url);
    ~ZRPWDeviceCheckState() override;

    // Registers "cameraList", "selectCamera" and "testDevice" with the view's page bridge.
    void OnEnterState() override;
    // Unregisters them and releases the kit's engine.
    void OnExitState() override;

    QString OnJSEvent(ZRJSBridgeBaseEvent* event) override;

    ZRAgoraLiveKit* GetLiveKit() const { return m_liveKit.get(); }
    // The camera picture's native window over the page, or null.
    QWidget* GetTestWindow() const { return m_testWindow.data(); }

    // The page's rectangle moved down by the title bar's height.
    static QRect TestWindowRect(const QRect& pageRect);

private:
    void StartPreview();
    void StopPreview();
    void DeleteTestWindow();

    std::unique_ptr<ZRAgoraLiveKit> m_liveKit;
    std::shared_ptr<ZRJSCameraListEvent> m_cameraListEvent;
    std::shared_ptr<ZRJSSelectCameraEvent> m_selectCameraEvent;
    std::shared_ptr<ZRJSTestDeviceEvent> m_testDeviceEvent;
    // A child of the browser view, so it goes with the view when the view goes first.
    QPointer<QWidget> m_testWindow;
};
