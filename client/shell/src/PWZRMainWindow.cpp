/*
 * Runs the main window as a switch between two central widgets, the home page and the classroom.
 * Entering a room saves the home page's current URL, so the next home page opens there; leaving or
 * closing the room builds a new home page. setCentralWidget disposes of the widget it replaces, so
 * home_ and room_ are cleared by hand before each switch. The window has no frame, so the mouse
 * handlers move it.
 */
#include "shell/PWZRMainWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QGuiApplication>
#include <QIcon>
#include <QMouseEvent>
#include <QScreen>
#include <QStandardPaths>
#include <QTimer>
#include <string>

#include "PwAudioCache/AudioCacheManager.h"
#include "PwDataBase/DatabaseManager.h"
#include "browser/ZRCefAppHelper.h"
#include "home/PWHomeWidget.h"
#include "liveroom/PWNativeRoomWidget.h"
#include "shell/LazyFileIcon.h"
#include "shell/MainWindowGeometry.h"
#include "shell/StartupSteps.h"
#include "update/CUpdateWndManager.h"
#include "update/DialogUpdating.h"
#include "widgets/FramelessKit.h"

namespace {

QRect PrimaryAvailableGeometry() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Without a screen the null rectangle has size 0 by 0, which leads to the smallest minimum
    // size.
    return screen ? screen->availableGeometry() : QRect();
}

}  // namespace

// Outside any namespace: the resource's initialiser is a global function.
static void InitShellResources() {
    Q_INIT_RESOURCE(shell);
}

PWZRMainWindow::PWZRMainWindow(const QString& startUrl, QWidget* parent) : QMainWindow(parent) {
    // Must come before the icon is read, whose path lies in this resource.
    InitShellResources();
    SetupForm();
    setWindowTitle(QStringLiteral("KetuLumaro"));
    setWindowIcon(shell::LazyFileIcon(QStringLiteral(":/Res/ketulumaro.png")));

    setMinimumSize(
        shell::MinimumWindowSize(PrimaryAvailableGeometry().size(), GetScaleFactor(this)));

    std::string setting;
    // The setting serves as the fallback when the program's argument names no page.
    ZRCefAppHelper::Instance()->GetCefSetting(0, "url", setting);
    startUrl_ = shell::ChooseStartUrl(startUrl, QString::fromStdString(setting));

    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint);

    // Needs startUrl_, which is handed to the page here.
    showHomeWidget();

    // Runs on the first pass of the event loop, so update_ is null until then. With this as
    // context, the call is dropped if the window is destroyed first.
    QTimer::singleShot(0, this, [this] {
        update_ = new CUpdateWndManager(this);
        update_->CheckUpdate();
    });

    const std::string dataFolder =
        QStandardPaths::writableLocation(QStandardPaths::DataLocation).toUtf8().toStdString();
    ZRPW::ZRPWDatabaseManager::Instance().InitDatabase(dataFolder);
    ZRPW::PWAudioCacheManager::Instance().InitAudioCache(dataFolder);
}

PWZRMainWindow::~PWZRMainWindow() = default;

PWHomeWidget* PWZRMainWindow::homeWidget() const {
    return home_;
}

PWNativeRoomWidget* PWZRMainWindow::nativeRoomWidget() const {
    return room_;
}

// Sets placeholder values: the constructor replaces the title, and showHomeWidget the empty
// central widget.
void PWZRMainWindow::SetupForm() {
    setObjectName(QStringLiteral("PWZRMainWindow"));
    resize(800, 600);
    ui_.centralwidget = new QWidget(this);
    ui_.centralwidget->setObjectName(QStringLiteral("centralwidget"));
    setCentralWidget(ui_.centralwidget);
    setWindowTitle(QCoreApplication::translate("PWZRMainWindow", "MainWindow"));
    QMetaObject::connectSlotsByName(this);
}

void PWZRMainWindow::showHomeWidget() {
    // A second call keeps the current page, so callers that want a new one must clear home_ first.
    if (home_) return;
    home_ = new PWHomeWidget(startUrl_, this);
    // Queued because onEnterRoom replaces the page that emits the signal, which must first finish
    // its own handler.
    connect(home_, &PWHomeWidget::enterRoom, this, &PWZRMainWindow::onEnterRoom,
            Qt::QueuedConnection);
    connect(home_, &PWHomeWidget::homeWidgetMin, this, &PWZRMainWindow::onMainWindowMin);
    connect(home_, &PWHomeWidget::homeWidgetMax, this, &PWZRMainWindow::onMainWindowMax);
    connect(home_, &PWHomeWidget::homeWidgetRestore, this, &PWZRMainWindow::onMainWindowNormal);
    // Goes through closeEvent, like a close request from the window system.
    connect(home_, &PWHomeWidget::homeWidgetClose, this, &PWZRMainWindow::close);
    setCentralWidget(home_);
}

void PWZRMainWindow::onEnterRoom(QString strUrl) {
    if (home_) {
        startUrl_ = home_->GetCurrentUrl();
        // The old page lives until its deferred deletion and must not open another room meanwhile.
        disconnect(home_, &PWHomeWidget::enterRoom, this, &PWZRMainWindow::onEnterRoom);
    }
    // The QPointer would not clear itself until that deletion, and showHomeWidget would take the
    // old page for a current one.
    home_ = nullptr;
    room_ = new PWNativeRoomWidget(strUrl, this);
    connect(room_, &PWNativeRoomWidget::nativeRoomMin, this, &PWZRMainWindow::onMainWindowMin);
    // Queued: the page asks to leave from inside its own event handling, and leaving deletes it.
    connect(room_, &PWNativeRoomWidget::activeExit, this, &PWZRMainWindow::onActiveExitRoom,
            Qt::QueuedConnection);
    setCentralWidget(room_);
    showMaximized();
}

void PWZRMainWindow::onMainWindowMin() {
    showMinimized();
}

void PWZRMainWindow::onMainWindowMax() {
    showMaximized();
}

void PWZRMainWindow::onMainWindowNormal() {
    showNormal();
}

void PWZRMainWindow::onActiveExitRoom() {
    room_ = nullptr;
    showHomeWidget();
}

void PWZRMainWindow::closeEvent(QCloseEvent* event) {
    // Closing takes effect on the home page alone. In a classroom it means leaving the room: the
    // home page returns and the event is ignored, so the window stays open.
    if (home_ && centralWidget() == home_) {
        QMainWindow::closeEvent(event);
        return;
    }
    room_ = nullptr;
    showHomeWidget();
    event->ignore();
}

void PWZRMainWindow::mousePressEvent(QMouseEvent* event) {
    // The pointer's distance from the window's corner: a press at (150,120) on a window at
    // (100,100) stores (50,20), and moving to (160,130) then asks for (110,110).
    dragOffset_ = event->globalPos() - pos();
    QMainWindow::mousePressEvent(event);
}

void PWZRMainWindow::mouseMoveEvent(QMouseEvent* event) {
    if ((event->buttons() & Qt::LeftButton) && !isMaximized()) {
        const QPoint topLeft = event->globalPos() - dragOffset_;
        if (shell::DragMoveAllowed(topLeft, size(), PrimaryAvailableGeometry(),
                                   QApplication::startDragDistance())) {
            move(topLeft);
            // Taken again from the actual position, which may differ from the one asked for. A
            // refused move keeps the old offset, so the drag resumes when the pointer returns to
            // an allowed place.
            dragOffset_ = event->globalPos() - pos();
        }
    }
    QMainWindow::mouseMoveEvent(event);
}
