// KetuLumaro, the classroom client: start-up, the main loop and shut-down.
#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTimer>
#include <memory>

#include "browser/ZRCefAppHelper.h"
#include "cefkit/CefKit.h"
#include "shell/NativeEventFilter.h"
#include "shell/PWZRMainWindow.h"
#include "shell/QuitOnSignals.h"
#include "shell/StartupSteps.h"
#include "singleapp/QtSingleApplication.h"
#include "view/RestartFlags.h"

namespace {

// The warning of a second instance; the line is logged once the box is on screen.
void WarnAlreadyRunning() {
    QMessageBox box(QMessageBox::Warning, QObject::tr("Warning"),
                    QObject::tr("KetuLumaro Client is Running!"), QMessageBox::NoButton);
    box.addButton(QObject::tr("OK"), QMessageBox::AcceptRole);
    // The zero timer fires once exec() below runs its event loop, hence after the box is shown.
    QTimer::singleShot(0, &box, [] { qInfo() << "second instance, exiting"; });
    box.exec();
}

}  // namespace

int main(int argc, char* argv[]) {
    // Qt wants these two set before the application object is constructed.
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication::setAttribute(Qt::AA_DontCreateNativeWidgetSiblings);
    ZRCefAppHelper::Instance()->AppConfig();
    const int subProcess = ZRCefAppHelper::Instance()->AppRun(argc, argv);
    // A result of 0 or more is this process's exit code, returned before any window or reporter
    // exists; a negative one means start-up goes on.
    if (subProcess >= 0) return subProcess;

    // Qt reads this attribute only before the application object exists.
    char vendor[256] = {};
    // The buffer starts zeroed, so a call that writes nothing leaves an empty vendor.
    CefKit_GetOSFeature(CEFKIT_FEATURE_GRAPHICS_VENDOR, vendor, sizeof vendor);
    if (shell::WantsSoftwareOpenGL(QString::fromLatin1(vendor)))
        QCoreApplication::setAttribute(Qt::AA_UseSoftwareOpenGL);

    auto* app = new QtSingleApplication(argc, argv, true);
    auto* quitOnSignals = new shell::QuitOnSignals(app);
    // Checked before the reporter, the data folder and the window, so a second instance touches
    // none of them. Deleting app also deletes quitOnSignals, its child.
    if (app->isRunning()) {
        WarnAlreadyRunning();
        delete app;
        return -1;
    }

    auto imagePlugins = std::make_unique<shell::ImagePluginPreload>();

    if (!shell::StartLogPorter(QCoreApplication::applicationDirPath()))
        qWarning() << "LogPorter not started";
    QCoreApplication::setOrganizationName(QStringLiteral("KetuLumaro"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("ketulumaro.local"));
    QCoreApplication::setApplicationName(QStringLiteral("KetuLumaro"));
    QObject::connect(app, &QApplication::lastWindowClosed, app, &QApplication::quit);

    // The location is built from the organization and application names, so it is asked for after
    // they are set. The folder must exist before the window is made, whose constructor opens the
    // database and audio cache in it.
    const QString dataFolder = QStandardPaths::writableLocation(QStandardPaths::DataLocation);
    if (!QDir(dataFolder).exists()) QDir().mkpath(dataFolder);

    auto* window = new PWZRMainWindow(shell::StartArgument(argc, argv));
    window->showMaximized();
    qInfo() << "main window shown";

    ZRCefAppHelper::Instance()->Start();

    // The filter compares events with this handle and ignores close requests while it is 0.
    SetMainWindowHandle(static_cast<quintptr>(window->winId()));
    auto* filter = new NativeEventFilter;
    app->installNativeEventFilter(filter);
    app->installEventFilter(filter);

    const int code = app->exec();
    // Joins the loading thread while the application object it needs still exists.
    imagePlugins.reset();

    // Both registrations go before the filter is deleted, so the application holds no pointer to
    // it.
    app->removeNativeEventFilter(filter);
    app->removeEventFilter(filter);
    delete filter;
    ZRCefAppHelper::Instance()->Release();
    window->deleteLater();
    shell::CloseLogPorter();

    // Everything the restart needs is read here, because applicationFilePath() depends on the
    // application object deleted below.
    const int flags = GetRestartFlags();
    const QStringList arguments = shell::RestartArguments(flags);
    const QString program = QCoreApplication::applicationFilePath();
    // Deleting the child first takes it off app's list of children, so it is not deleted twice.
    delete quitOnSignals;
    // The restarted program must find the single-instance lock free: it goes with the
    // application object, so the new process is started after it.
    delete app;
    if (shell::RestartRequested(flags)) {
        qInfo() << "restarting with" << arguments;
        if (!QProcess::startDetached(program, arguments)) qWarning() << "restart failed";
    }
    return code;
}
