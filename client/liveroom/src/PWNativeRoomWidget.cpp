/*
 * Builds the classroom window: a web page under a native title bar, with help, tips, toast and
 * network widgets around it. Page events reach OnJSEvent through the bridge and are handled there
 * or passed to the facade, which is made when the page enters the native room. Answers go back as
 * return values, page function calls or retained replies. Node selection reports through listener
 * callbacks, queued to the widget's thread, and its last result is kept for a page that enters
 * later. The constructor puts raw pointers into shared singletons, and the destructor clears them.
 */
#include "liveroom/PWNativeRoomWidget.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDesktopWidget>
#include <QPointer>
#include <QScreen>
#include <QSettings>
#include <QShowEvent>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <QtDebug>
#include <list>

#include "NodePick/ATNodeManager.h"
#include "PwAudioCache/AudioCacheManager.h"
#include "PwCommon/FileHelper.h"
#include "PwCommon/Json.h"
#include "PwCommon/StringUtil.h"
#include "bridge/CefJSBridge.h"
#include "bridge/ZRJSEvents.h"
#include "home/PWMessageBox.h"
#include "ketu/os/codepage.h"
#include "ketu/os/settings.h"
#include "liveroom/ZRNativeRoomContext.h"
#include "liveroom/ZRNativeRoomFacade.h"
#include "liveroom/ZRNativeRoomLayout.h"
#include "liveroom/ZRNativeRoomToolHelper.h"
#include "liveroom/ZRRoomInfo.h"
#include "liveroom/ZRUserManager.h"
#include "roomservice/PWNetworkRequest.h"
#include "roomservice/TerminalInfoCollector.h"
#include "roomservice/ZRPWTimeNow.h"
#include "view/CefView.h"
#include "widgets/MessageTips.h"
#include "widgets/PWCoursewareDisplay.h"
#include "widgets/PWEyeHelpWidget.h"
#include "widgets/PWNetStatusWidget.h"
#include "widgets/PWRoomTitleBar.h"
#include "widgets/PWTipsManager.h"
#include "widgets/PWToastManager.h"
#include "widgets/PWWorkOrderWidget.h"
#include "widgets/RoomResources.h"

namespace {

constexpr int kSeatCount = 6;
constexpr int kTitleHeight = 32;
constexpr int kNodeTimerMs = 6000;
constexpr int kCollectInfoMs = 100000;

// The node service is a deployment value; the path is the service's own.
const char kNodeServiceSetting[] = "nodepick.service";
const char kDefaultNodeService[] = "http://localhost";
const char kNodeServicePath[] = "/online-classroom/api/v1/signal/node/";

const char kEyeHelpKey[] = "EyeHelpClassRoomId";

// Bridge texts are taken to be in the local code page, while fromStdString expects UTF-8, so they
// are converted first.
QString FromLocal(const std::string& text) {
    return QString::fromStdString(ketu::os::AnsiToUtf8(text));
}

// FastWriter puts the whole value on one line and ends it with a newline.
QString Compact(const Json::Value& value) {
    return QString::fromStdString(Json::FastWriter().write(value));
}

// The answer the page gets for a button choice.
QString ChoiceReply(int action) {
    // Both callers, OnClientConfirm and onTipsButtonClicked, pass 1 for the right button and 0 for
    // the left.
    Json::Value reply;
    reply["timestamp"] = Json::Int64(ZRPW::CTimeHelper::GetCurrentTimeStamp());
    reply["action"] = action;
    return Compact(reply);
}

QRect ScreenGeometry(const QWidget* widget) {
    return QApplication::desktop()->screenGeometry(widget);
}

}  // namespace

// The page's pictures live in this static library: registered once before the first use (outside
// any namespace, as the resource's initialiser is declared where this is used).
static void InitPageResources() {
    static const bool done = [] {
        Q_INIT_RESOURCE(roompage);
        return true;
    }();
    (void)done;
}

PWNativeRoomWidget::PWNativeRoomWidget(const QString& url, QWidget* parent) : QWidget(parent) {
    qInfo() << "native room open" << url;
    roomwidgets::InitResources();
    InitPageResources();
    // The style sheet below selects the widget by this name; under another name the backdrop rule
    // would not match.
    if (objectName().isEmpty()) setObjectName(QStringLiteral("PWNativeRoomWidget"));
    resize(400, 300);
    setStyleSheet(
        QStringLiteral("#PWNativeRoomWidget\n{\nborder-image: url(:/Res/main_pw.png);\n}"));
    setWindowTitle(QStringLiteral("Form"));
    // A plain widget paints its style-sheet backdrop only when asked to.
    setAttribute(Qt::WA_StyledBackground);

    m_seatCount = kSeatCount;
    m_layout = std::make_shared<ZRNDisguiseLayout>(m_seatCount, kTitleHeight);
    const QRect available = QApplication::desktop()->availableGeometry(this);
    // QRect's right() and bottom() are the last pixel inside, not one past it: a 1920 by 1040 area
    // at the origin is passed as 0, 0, 1919, 1039.
    m_layout->DoLayout(available.left(), available.top(), available.right(), available.bottom());
    m_boardRect = m_layout->GetBoardRect();

    ZRNativeRoomToolHelper* tools = ZRNativeRoomToolHelper::Instance();
    const QString lined = ApplyLine(url, QString::fromStdString(tools->GetLineAddress()));
    // The offsets tell the page where the board lies in the window. They are joined with an
    // ampersand, which relies on the URL already having a query. A board at top 32, left 0 adds
    // "&board_top=32&board_left=0".
    m_pageUrl = lined + QStringLiteral("&board_top=%1&board_left=%2")
                            .arg(m_boardRect.top())
                            .arg(m_boardRect.left());
    // Read from the page URL's query: "classroom_id=42" gives "42". Without that key the id is
    // empty, a case onGetWorkOrderStatus checks for.
    m_classroomId = QUrlQuery(QUrl(lined)).queryItemValue(QStringLiteral("classroom_id"));
    ZRNativeRoomContext* context = ZRNativeRoomContext::Instance();
    context->m_classroomId = m_classroomId.toStdString();

    // Has to follow the classroom id, which is handed to the node manager as the room id.
    StartNodeSelection();

    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    m_titleBar = new PWRoomTitleBar(this);
    m_titleBar->show();
    m_courseware = new PWCoursewareDisplay(m_pageUrl, m_boardRect.size(), this);
    m_bridge = m_courseware->GetPageBridge();
    context->m_bridge = m_bridge;
    // Without a bridge the window still opens, but no page event is registered and sendJSCommand
    // does nothing.
    if (m_bridge) RegisterPageEvents();
    m_workOrder = new PWWorkOrderWidget(this);
    m_workOrder->SetClassroomId(m_classroomId.toStdString());
    m_workOrder->hide();
    m_netStatus = new PWNetStatusWidget(this);
    m_netStatus->SetLossRate(0);
    m_netStatus->SetDelay(0);
    m_netStatus->hide();
    tools->m_netStatus = m_netStatus;
    m_toastManager = new PWToastManager(this);
    m_tipsManager = new PWTipsManager(this);
    m_eyeHelp = new PWEyeHelpWidget(this);
    m_eyeHelp->hide();
    connect(m_tipsManager, &PWTipsManager::tipsButtonClicked, this,
            &PWNativeRoomWidget::onTipsButtonClicked);

    connect(m_titleBar, &PWRoomTitleBar::sigClose, this, &PWNativeRoomWidget::onCustomClose);
    connect(m_titleBar, &PWRoomTitleBar::sigMin, this, &PWNativeRoomWidget::nativeRoomMin);
    connect(m_titleBar, &PWRoomTitleBar::sigHelp, this, &PWNativeRoomWidget::onHelp);
    connect(m_titleBar, &PWRoomTitleBar::sigGetWorkOrderStatus, this,
            &PWNativeRoomWidget::onGetWorkOrderStatus);
    connect(m_titleBar, &PWRoomTitleBar::sigNetStatusVisable, this,
            &PWNativeRoomWidget::onNetStatusVisable);
    connect(m_titleBar, &PWRoomTitleBar::sigShowEyeHelp, this,
            &PWNativeRoomWidget::onShowEyeHelpWidget);
    connect(m_workOrder, &PWWorkOrderWidget::showQueryWorkOrderButton, m_titleBar,
            &PWRoomTitleBar::onShowQueryWorkOrderButton);
    connect(m_netStatus, &PWNetStatusWidget::netStatusChanged, m_titleBar,
            &PWRoomTitleBar::onNetStatusChanged);
    PWNetworkRequest& requests = PWNetworkRequest::Instance();
    connect(&requests, &PWNetworkRequest::workOrderStatus, this,
            &PWNativeRoomWidget::onWorkOrderStatus);
    connect(&requests, &PWNetworkRequest::workOrderSendStatus, this,
            &PWNativeRoomWidget::onWorkOrderSendStatus);

    // A raw pointer, as is the page pointer below: this widget keeps the ownership, so the
    // destructor must set both back to null.
    context->m_layout = m_layout.get();
    context->SetSixSeat(m_seatCount == kSeatCount);
    tools->m_page = this;
    ZRPWTimeNow::Instance();
}

PWNativeRoomWidget::~PWNativeRoomWidget() {
    // The node manager has this widget as its listener, so it goes before anything else is torn
    // down.
    StopNodeSelection();
    if (m_collectTimer) m_collectTimer->stop();
    // Child objects are deleted by the base class destructor, after this class's own members are
    // gone. Cutting the connection now keeps a late tips signal from running a slot on a
    // half-destroyed page.
    disconnect(m_tipsManager, nullptr, this, nullptr);
    if (m_bridge) {
        // The events were built with this widget as their handler; one left registered could still
        // call it after it is gone.
        for (const auto& event : m_events) m_bridge->UnregisterEvent(event);
    }
    m_events.clear();
    disconnect(&PWNetworkRequest::Instance(), &PWNetworkRequest::workOrderStatus, this,
               &PWNativeRoomWidget::onWorkOrderStatus);
    ZRNativeRoomContext* context = ZRNativeRoomContext::Instance();
    context->m_facade = nullptr;
    context->m_layout = nullptr;
    context->m_bridge.reset();
    ZRNativeRoomToolHelper* tools = ZRNativeRoomToolHelper::Instance();
    tools->m_facade = nullptr;
    tools->m_page = nullptr;
    tools->m_netStatus = nullptr;
    qInfo() << "native room closed";
}

QString PWNativeRoomWidget::ApplyLine(const QString& url, const QString& lineAddress) {
    // No line configured leaves the URL as it came.
    if (lineAddress.isEmpty()) return url;
    std::string text = url.toStdString();
    const std::string domain = ZRPW::StringUtil::Url2DomainHasHttpType(text);
    // A line address may carry the room's path as well: only its scheme and host replace the
    // URL's, so that the path is not doubled.
    const std::string line = ZRPW::StringUtil::Url2DomainHasHttpType(lineAddress.toStdString());
    // The URL comes back unchanged when either address yields no domain or both yield the same
    // one. Otherwise the path and query stay, so classroom_id can still be read from the result.
    if (line.empty() || domain.empty() || domain == line) return url;
    ZRPW::StringUtil::ReplaceAll(text, domain, line, 0);
    return QString::fromStdString(text);
}

// The file lies beside the program, so the remembered classrooms belong to the installation and
// not to one system user.
QString PWNativeRoomWidget::EyeHelpSettingsPath() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/eyeHelp.ini");
}

CefView* PWNativeRoomWidget::GetClassroomView() const {
    return m_courseware ? m_courseware->GetCefView() : nullptr;
}

// Does nothing while a manager exists, so a restart must call StopNodeSelection first. Type,
// address, room, token and listener are all set before getATNode makes the first request.
void PWNativeRoomWidget::StartNodeSelection() {
    if (m_nodeManager) return;
    m_nodeManager = std::make_unique<nodepick::ATNodeManager>();
    m_nodeManager->setNeedNodeType(0);
    // The path begins with a slash, so a configured service value that ends in one would put a
    // double slash in the address.
    m_nodeManager->setATUrl(ketu::os::GetSetting(kNodeServiceSetting, kDefaultNodeService) +
                            kNodeServicePath);
    m_nodeManager->setRoomId(m_classroomId.toStdString());
    m_nodeManager->setToken(ZRUserManager::Instance()->GetToken());
    m_nodeManager->registerNodeListener(this);
    m_nodeManager->getATNode();
    m_nodeManager->startTimer(kNodeTimerMs);
}

void PWNativeRoomWidget::StopNodeSelection() {
    if (!m_nodeManager) return;
    // The listener is taken off before the manager is destroyed. A result that a callback has
    // already queued is still delivered to sendEpResult2Web.
    m_nodeManager->unRegisterNodeListener();
    m_nodeManager.reset();
}

void PWNativeRoomWidget::RegisterPageEvents() {
    ZRJSEventHandler* self = this;
    m_events = {
        std::make_shared<ZRJSAppEnvEvent>(),
        std::make_shared<ZRJSBackEvent>(self),
        std::make_shared<ZRJSEnterRoomEvent>(self),
        std::make_shared<ZRJSRoomStatusNotifyEvent>(self),
        std::make_shared<ZRJSCacheAudiosEvent>(self),
        std::make_shared<ZRJSReChooseEPEvent>(self),
        std::make_shared<ZRJSEnterNativeRoomEvent>(self),
        std::make_shared<ZRJSAddStudentEvent>(self),
        std::make_shared<ZRJSChangeTeacherEvent>(self),
        std::make_shared<ZRJSSignalDataSyncEvent>(self),
        std::make_shared<ZRJSCameraEvent>(self),
        std::make_shared<ZRJSMicrophoneEvent>(self),
        std::make_shared<ZRJSMoveCameraEvent>(self),
        std::make_shared<ZRJSUserOnlineEvent>(self),
        std::make_shared<ZRJSResetCameraEvent>(self),
        std::make_shared<ZRJSMixAudioEvent>(self),
        std::make_shared<ZRJSMuteAudioEvent>(self),
        std::make_shared<ZRCameraMoveStatusEvent>(self),
        std::make_shared<ZRJSMultiAudioEvent>(self),
        std::make_shared<ZRJDeviceLimitEvent>(self),
        std::make_shared<ZRJSSendCardEvent>(self),
        std::make_shared<ZRJSInitCardEvent>(self),
        std::make_shared<ZRJSClientConfirmEvent>(self),
        std::make_shared<ZRJSClientTipsEvent>(self),
        std::make_shared<ZRJSClientToastEvent>(self),
        std::make_shared<ZRJSShowHelpEvent>(self),
        std::make_shared<ZRJSForceExitRoomEvent>(self),
    };
    // m_events keeps the same pointers the bridge is given, because the destructor needs them to
    // unregister each one.
    for (const auto& event : m_events) m_bridge->RegisterEvent(event);
}

// A single if-chain tests some events by name and others by type, and the first match wins, so the
// order of the branches matters. Only OnClientConfirm and the facade can give a non-empty answer.
// An event no branch claims goes to the facade, or gets an empty string if the native room has not
// been entered yet.
QString PWNativeRoomWidget::OnJSEvent(ZRJSBridgeBaseEvent* event) {
    if (!event) return QString();
    const QString name = event->GetName();
    if (name == QLatin1String("returnToList") || name == QLatin1String("forceExitRoom")) {
        // Only a signal is sent here; the widget does not close itself.
        emit activeExit();
    } else if (name == QLatin1String("enterRoom")) {
        Json::Value success;
        success["isOldDevice"] = 0;
        success["board_top"] = m_boardRect.top();
        success["board_left"] = m_boardRect.left();
        sendJSCommand(QStringLiteral("enterRoomSuccess"), Compact(success));
        // Node selection starts in the constructor, so its result may come before the page is
        // ready to take it. The stored one is sent again here; a later one goes out from
        // sendEpResult2Web.
        if (!m_lastNodeResult.empty()) {
            sendJSCommand(QStringLiteral("nativeDispatcherResult"),
                          QString::fromStdString(m_lastNodeResult));
        }
    } else if (auto* enter = dynamic_cast<ZRJSEnterNativeRoomEvent*>(event)) {
        m_roomInfo = enter->GetRoomInfo();
        // The assignment above has already replaced the earlier room info, so after an entry
        // without info addStudent and changeTeacherVideo are ignored until a valid one arrives.
        if (!m_roomInfo) return QString();
        m_roomInfo->SetSelfFirst(true);
        // Made at the first entry and reused at later ones. m_facade owns it; the two singletons
        // get plain pointers, which the destructor clears.
        if (!m_facade) m_facade = std::make_shared<ZRNativeRoomFacade>(this, m_layout);
        ZRNativeRoomContext::Instance()->m_facade = m_facade.get();
        ZRNativeRoomToolHelper::Instance()->m_facade = m_facade.get();
        m_titleBar->ShowTime(m_roomInfo->GetStartTime());
        m_titleBar->SetCourseName(QString::fromStdString(m_roomInfo->GetTitle()));
        m_facade->OnEnterNativeRoom(m_roomInfo);
        // A repeated entry starts the wait afresh. The old timer is stopped at once, since
        // deleteLater alone would leave it able to fire until the event loop deletes it.
        if (m_collectTimer) {
            m_collectTimer->stop();
            m_collectTimer->deleteLater();
        }
        m_collectTimer = new QTimer(this);
        m_collectTimer->setSingleShot(true);
        connect(m_collectTimer, &QTimer::timeout, this, &PWNativeRoomWidget::onCollectInfo);
        // Single shot after 100000 ms, that is 100 seconds: entries at 0 and 40 seconds lead to
        // one collection, at 140 seconds.
        m_collectTimer->start(kCollectInfoMs);
    } else if (auto* status = dynamic_cast<ZRJSRoomStatusNotifyEvent*>(event)) {
        // "kickoff" stops the facade but leaves the window open; actions other than these two are
        // ignored.
        if (status->GetAction() == "refresh") {
            ReloadClassroomView();
        } else if (status->GetAction() == "kickoff") {
            if (m_facade) m_facade->StopAll();
        }
    } else if (name == QLatin1String("changeTeacherVideo") || name == QLatin1String("addStudent")) {
        // Both names share this path, and the casts find out which event it is. The user goes into
        // m_roomInfo first, because the facade is handed the whole room info and not the single
        // change.
        std::shared_ptr<ZRJSUser> user;
        if (auto* student = dynamic_cast<ZRJSAddStudentEvent*>(event)) user = student->GetUser();
        if (auto* teacher = dynamic_cast<ZRJSChangeTeacherEvent*>(event)) user = teacher->GetUser();
        if (user && m_roomInfo) {
            m_roomInfo->AddRoomUser(*user);
            if (m_facade) m_facade->OnChangeUsers(m_roomInfo);
        }
    } else if (auto* audios = dynamic_cast<ZRJSCacheAudiosEvent*>(event)) {
        // Both iterators must belong to one container, so GetSources has to return a reference and
        // not a fresh copy.
        std::list<std::string> urls(audios->GetSources().begin(), audios->GetSources().end());
        ZRPW::PWAudioCacheManager::Instance().DownloadAudios(urls);
    } else if (name == QLatin1String("clientConfirm")) {
        return OnClientConfirm(event);
    } else if (auto* tips = dynamic_cast<ZRJSClientTipsEvent*>(event)) {
        // Errors and warnings share one toast style and success has another; other kinds show
        // nothing.
        const int kind = tips->GetKind();
        if (kind == ZRJSClientTipsEvent::kSuccess) {
            m_toastManager->ShowToast(3, FromLocal(tips->GetText()));
        } else if (kind == ZRJSClientTipsEvent::kError || kind == ZRJSClientTipsEvent::kWarning) {
            m_toastManager->ShowToast(2, FromLocal(tips->GetText()));
        }
    } else if (auto* toast = dynamic_cast<ZRJSClientToastEvent*>(event)) {
        const std::vector<std::string>& buttons = toast->GetButtons();
        const QString first = buttons.empty() ? QString() : FromLocal(buttons.front());
        // Only the first and last labels are used: of A, B and C, the tips show A and C. With a
        // single button the second label stays empty.
        const QString last = buttons.size() >= 2 ? FromLocal(buttons.back()) : QString();
        // The page gets an empty reply to this event. The user's choice follows through
        // onTipsButtonClicked, which finds the waiting query by the id passed here.
        m_tipsManager->ShowTips(2, FromLocal(toast->GetText()), first, last, toast->GetQueryId(),
                                toast->GetDuration());
    } else if (name == QLatin1String("showHelp")) {
        onHelp();
    } else if (name == QLatin1String("restartChooseEpPoint")) {
        // The stop is needed because StartNodeSelection returns early while a manager exists. The
        // new manager also picks up the user's current token.
        StopNodeSelection();
        StartNodeSelection();
    } else if (m_facade) {
        return m_facade->OnJSEvent(event);
    }
    return QString();
}

// Runs the box's own event loop and returns once it has ended, so the page's call waits for the
// user. The reply stays empty if the box closes without a button being clicked.
QString PWNativeRoomWidget::OnClientConfirm(ZRJSBridgeBaseEvent* event) {
    auto* confirm = dynamic_cast<ZRJSClientConfirmEvent*>(event);
    if (!confirm) return QString();
    const std::vector<std::string>& buttons = confirm->GetButtons();
    QString reply;
    // On the heap: the page (its parent) may go while the box's loop runs.
    const QPointer<PWMessageBox> box = new PWMessageBox(this);
    box->SetText(FromLocal(confirm->GetText()));
    // The first label goes to the right button and the last to the left: "Yes", "No" puts "Yes" on
    // the right with action 1 and "No" on the left with action 0.
    if (!buttons.empty()) {
        box->SetRightButtonText(FromLocal(buttons.front()));
        // The lambda writes to a local by reference, which holds because exec() ends before this
        // method returns. With the box as context, the connection ends when the box is deleted.
        connect(box, &PWMessageBox::rightButtonClicked, box, [&reply] { reply = ChoiceReply(1); });
    }
    if (buttons.size() < 2) {
        box->ShowButton(false);
    } else {
        box->SetLeftButtonText(FromLocal(buttons.back()));
        connect(box, &PWMessageBox::leftButtonClicked, box, [&reply] { reply = ChoiceReply(0); });
    }
    box->exec();
    // If the page went away during the loop, it took the box with it and the QPointer is null, so
    // the delete does nothing. Only locals may be used after exec() for the same reason.
    delete box.data();
    return reply;
}

void PWNativeRoomWidget::onTipsButtonClicked(QString tipQueryId, bool leftBtn) {
    if (m_bridge) m_bridge->PostRetainedReply(tipQueryId, ChoiceReply(leftBtn ? 0 : 1));
}

// The queued call moves the result to the widget's thread, whichever thread the callback came on.
// The slot is found by name at run time, so a changed name or parameter type in sendEpResult2Web
// would still compile but no longer be called.
void PWNativeRoomWidget::onATNodeFailed() {
    QMetaObject::invokeMethod(this, "sendEpResult2Web", Qt::QueuedConnection, Q_ARG(int, -1),
                              Q_ARG(QString, QString()), Q_ARG(QString, QString()), Q_ARG(int, 0));
}

void PWNativeRoomWidget::onATNodeRecovered() {}

// The empty host makes sendEpResult2Web report a failure, while the node type and URL still tell
// the page which list it concerns.
void PWNativeRoomWidget::onEpListFailed(int nodeType, const std::string& nodeUrl) {
    QMetaObject::invokeMethod(this, "sendEpResult2Web", Qt::QueuedConnection, Q_ARG(int, nodeType),
                              Q_ARG(QString, QString::fromStdString(nodeUrl)),
                              Q_ARG(QString, QString()), Q_ARG(int, 0));
}

void PWNativeRoomWidget::onEpListRecovered() {}

void PWNativeRoomWidget::onEpSelected(int nodeType, const std::string& nodeUrl,
                                      const std::string& host, int delayMs) {
    QMetaObject::invokeMethod(this, "sendEpResult2Web", Qt::QueuedConnection, Q_ARG(int, nodeType),
                              Q_ARG(QString, QString::fromStdString(nodeUrl)),
                              Q_ARG(QString, QString::fromStdString(host)), Q_ARG(int, delayMs));
}

// Success depends on the address alone. A node of type 0 with host "node-a" and delay 35 gives
// success 1, while onATNodeFailed gives nodeType -1, an empty ip, delay 0 and success -1.
void PWNativeRoomWidget::sendEpResult2Web(int nodeType, QString nodeUrl, QString ipAdress,
                                          int delay) {
    Json::Value result;
    result["ip"] = ipAdress.toStdString();
    result["epListUrl"] = nodeUrl.toStdString();
    result["nodeType"] = nodeType;
    result["delay"] = delay;
    result["success"] = ipAdress.isEmpty() ? -1 : 1;
    // Stored even without a bridge, so that enterRoom can send it later. A failure replaces an
    // earlier success here, as only the latest result is kept.
    m_lastNodeResult = Json::FastWriter().write(result);
    qInfo().noquote() << "nativeDispatcherResult" << QString::fromStdString(m_lastNodeResult);
    if (m_bridge) m_bridge->CallPageFunction("nativeDispatcherResult", m_lastNodeResult);
}

void PWNativeRoomWidget::sendJSCommand(QString eventName, QString eventValue) {
    if (m_bridge) {
        m_bridge->CallPageFunction(eventName.toUtf8().toStdString(),
                                   eventValue.toUtf8().toStdString());
    }
}

void PWNativeRoomWidget::OnLineChanged(const QString& lineAddress) {
    // Each change starts from m_pageUrl, which is not updated, so switches do not build on one
    // another and the board offsets are kept. An empty address loads the first URL again.
    if (CefView* view = GetClassroomView()) view->LoadURL(ApplyLine(m_pageUrl, lineAddress));
}

void PWNativeRoomWidget::ReloadClassroomView() {
    if (CefView* view = GetClassroomView()) view->slot_browserReload();
}

void PWNativeRoomWidget::onCustomClose() {
    PWMessageBox box(this);
    box.SetLeftButtonText(QStringLiteral("退出"));
    box.SetRightButtonText(QStringLiteral("继续上课"));
    box.SetText(QStringLiteral("上课过程中，不建议退出教室"));
    // Only the left button, which leaves the room, is connected; the right one, or closing the box
    // in another way, keeps the class open. window() is the top-level widget, which need not be
    // this one.
    connect(&box, &PWMessageBox::leftButtonClicked, this, [this] {
        // After the box's own loop has ended.
        QTimer::singleShot(0, window(), &QWidget::close);
    });
    box.exec();
}

void PWNativeRoomWidget::onHelp() {
    PWNetworkRequest::Instance().getStudentProblemType();
    const QPoint anchor = m_titleBar->GetHelpButtonPos();
    // Centres the form 18 pixels to the right of the anchor and 32 below it: with the anchor at
    // 800, 0 and a width of 400, x is 800 - 200 + 18 = 618 and y is 32.
    m_workOrder->move(anchor.x() - m_workOrder->width() / 2 + 18, anchor.y() + 32);
    m_workOrder->show();
}

void PWNativeRoomWidget::onGetWorkOrderStatus() {
    if (m_classroomId.isEmpty()) {
        qDebug() << "classroom is empty";
        return;
    }
    PWNetworkRequest::Instance().getWorkOrderStatus(m_classroomId);
}

void PWNativeRoomWidget::onNetStatusVisable(bool bVisable) {
    const QPoint anchor = m_titleBar->GetNetStatusPos();
    // The panel reaches 32 pixels past the anchor on the right: with the anchor at x 900 and a
    // width of 200 it starts at 732 and ends at 932.
    m_netStatus->move(anchor.x() - m_netStatus->width() + 32, anchor.y() + 32);
    m_netStatus->setVisible(bVisable);
}

void PWNativeRoomWidget::onWorkOrderStatus(QList<int> status) {
    // One toast stands for the whole list: the first 0 or 1 wins, otherwise the last entry counts.
    // So 4, 1, 0 gives 1, and 2, 4 gives 4. An empty list gives -1, which ends in the default
    // message.
    int value = status.isEmpty() ? -1 : status.last();
    for (int s : status) {
        if (s == 0 || s == 1) {
            value = s;
            break;
        }
    }
    switch (value) {
        case 0:
            m_toastManager->ShowToast(3, QStringLiteral("问题已提交成功，感谢您的宝贵时间！"));
            break;
        case 1:
            m_toastManager->ShowToast(2, QStringLiteral("客服正在处理问题，感谢您的耐心等待！"));
            break;
        case 4:
            m_toastManager->ShowToast(3, QStringLiteral("问题已处理完成，感谢您的反馈！"));
            break;
        default:
            m_toastManager->ShowToast(2,
                                      QStringLiteral("暂无帮助进度，仍有问题尝试重新发起帮助！"));
            break;
    }
}

void PWNativeRoomWidget::onWorkOrderSendStatus(bool bSuccess) {
    if (bSuccess) {
        m_toastManager->ShowToast(
            3, QStringLiteral("感谢您的反馈，客服人员会很快和您联系，帮您解决问题"));
    } else {
        m_toastManager->ShowToast(2, QStringLiteral("工单提交失败了"));
    }
}

void PWNativeRoomWidget::onCollectInfo() {
    CollectTerminalInfo(m_classroomId);
}

// The ini file holds the ids of the classrooms where the overlay was left on, and showEvent reads
// it to restore the choice. It is written only when the list changes.
void PWNativeRoomWidget::onShowEyeHelpWidget(bool bShow) {
    QSettings settings(EyeHelpSettingsPath(), QSettings::IniFormat);
    QStringList ids = settings.value(QLatin1String(kEyeHelpKey)).toStringList();
    if (bShow) {
        // Takes the full screen the window is on, including areas such as a taskbar that the
        // constructor's layout leaves out. It is read at each show, so a move to another screen
        // counts.
        m_eyeHelp->setGeometry(ScreenGeometry(this));
        m_eyeHelp->show();
        if (!ids.contains(m_classroomId, Qt::CaseSensitive)) {
            ids.append(m_classroomId);
            settings.setValue(QLatin1String(kEyeHelpKey), ids);
        }
    } else {
        m_eyeHelp->hide();
        if (ids.contains(m_classroomId, Qt::CaseSensitive)) {
            ids.removeAll(m_classroomId);
            settings.setValue(QLatin1String(kEyeHelpKey), ids);
        }
    }
}

void PWNativeRoomWidget::showEvent(QShowEvent* event) {
    setAttribute(Qt::WA_Mapped);
    // The children get their places here, from the rectangles worked out in the constructor, and
    // again each time the window is shown.
    m_courseware->setGeometry(m_layout->GetBoardRect());
    m_titleBar->setGeometry(m_layout->GetTitleRect());
    const QSettings settings(EyeHelpSettingsPath(), QSettings::IniFormat);
    if (settings.value(QLatin1String(kEyeHelpKey)).toStringList().contains(m_classroomId)) {
        // The id is already in the list, so this shows the overlay without writing the file. The
        // title bar's switch is set separately to agree with it.
        onShowEyeHelpWidget(true);
        m_titleBar->SetEyeHelpChecked(true);
    }
    QWidget::showEvent(event);
}
