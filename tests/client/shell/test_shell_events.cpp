// The native event filter's choice of a modal dialog and its offscreen route, and the orderly
// end on termination signals, with real widgets on the offscreen platform.
#include <gtest/gtest.h>
#include <signal.h>

#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <memory>
#include <vector>

#include "shell/NativeEventFilter.h"
#include "shell/QuitOnSignals.h"
#include "testsupport/BrowserTestEnvironment.h"
#include "update/DialogUpdate.h"
#include "widgets/CDialogBase.h"

namespace {

// The browser library linked here loads QtWebEngine, whose clean-up needs the application to go
// before the process exit does: the test environment makes and deletes it.
class ShellEnvironment : public testsupport::BrowserTestEnvironment {
public:
    ShellEnvironment() : BrowserTestEnvironment("test_client_shell_events", "") {}

protected:
    void Started() override { QApplication::setQuitOnLastWindowClosed(false); }
};

const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new ShellEnvironment);

QApplication& App() {
    return *qApp;
}

std::unique_ptr<QDialog> Dialog(bool base, bool modal) {
    std::unique_ptr<QDialog> dialog =
        base ? std::make_unique<CDialogBase>() : std::make_unique<QDialog>();
    dialog->setModal(modal);
    return dialog;
}

TEST(NativeEventFilter, FindsTheFirstModalCDialogBase) {
    App();
    QWidget plain;
    auto nonModalBase = Dialog(true, false);
    auto modalPlain = Dialog(false, true);
    auto modalBase = Dialog(true, true);
    auto laterModalBase = Dialog(true, true);
    DialogUpdate update;  // a subclass counts as well
    update.setModal(true);
    QWidget inside;
    auto* child = new CDialogBase(&inside);
    child->setModal(true);  // a tool window of its own even with a parent

    struct Case {
        const char* name;
        QWidgetList widgets;
        QWidget* expected;
    } const cases[] = {
        {"none", {}, nullptr},
        {"plain window", {&plain}, nullptr},
        {"non-modal CDialogBase", {nonModalBase.get()}, nullptr},
        {"modal QDialog", {modalPlain.get()}, nullptr},
        {"modal CDialogBase", {&plain, modalBase.get()}, modalBase.get()},
        {"first of two",
         {modalPlain.get(), nonModalBase.get(), modalBase.get(), laterModalBase.get()},
         modalBase.get()},
        {"subclass", {&plain, &update}, &update},
        {"with a parent", {child}, child},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NativeEventFilter::FindModalDialog(c.widgets), c.expected) << c.name;
    }
}

TEST(NativeEventFilter, OffscreenCloseOfTheMainWindowWithoutModalDialogClosesIt) {
    App();
    QWidget main;
    main.show();
    SetMainWindowHandle(main.winId());
    auto nonModal = Dialog(true, false);
    nonModal->show();
    NativeEventFilter filter;
    App().installEventFilter(&filter);
    ASSERT_TRUE(main.windowHandle()->close());
    App().removeEventFilter(&filter);
    EXPECT_FALSE(main.isVisible());  // the process goes on, the window closed normally
    SetMainWindowHandle(0);
}

// The window system's close of the main window while a modal CDialogBase is up ends the
// process with 0. Offscreen, the request reaches the filter when the dialog does not block
// the main window (a modal dialog of its own); in a child process of its own.
void CloseMainWindowWhileModalDialogIsUp() {
    App();
    QWidget main;
    main.show();
    SetMainWindowHandle(main.winId());
    CDialogBase dialog;
    dialog.setWindowModality(Qt::WindowModal);
    dialog.show();
    NativeEventFilter filter;
    App().installEventFilter(&filter);
    main.windowHandle()->close();
}

TEST(NativeEventFilterDeathTest, OffscreenCloseWithModalCDialogBaseEndsWithZero) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(CloseMainWindowWhileModalDialogIsUp(), ::testing::ExitedWithCode(0), "");
}

TEST(QuitOnSignals, TerminationEndsEveryEventLoop) {
    App();
    for (const int signo : {SIGTERM, SIGINT, SIGHUP}) {
        shell::QuitOnSignals quit;
        CDialogBase dialog;
        bool dialogEnded = false;
        QTimer::singleShot(0, &dialog, [&] {
            // A modal dialog's loop inside the application's loop, as an update prompt is.
            QTimer::singleShot(0, [signo] { raise(signo); });
            dialog.exec();
            dialogEnded = true;
        });
        // A guard: a signal that did not end the loops fails here rather than hanging.
        QTimer guard;
        guard.setSingleShot(true);
        bool guardFired = false;
        QObject::connect(&guard, &QTimer::timeout, [&] {
            guardFired = true;
            QApplication::exit(7);
        });
        guard.start(60000);
        EXPECT_EQ(QApplication::exec(), 0) << signo;
        EXPECT_TRUE(dialogEnded) << signo;
        EXPECT_FALSE(guardFired) << signo;
        EXPECT_EQ(shell::QuitOnSignals::LastSignal(), signo);
    }
}

}  // namespace
