// The update prompt end to end inside the client: messages from the library's thread through
// the real dispatch, the dialogs on the GUI thread, and what the manager sends back.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "browser/ZRCefAppHelper.h"
#include "browser/ZRMessageRef.h"
#include "testsupport/BrowserTestEnvironment.h"
#include "testsupport/OutputCapture.h"
#include "update/CUpdateWndManager.h"
#include "update/DialogUpdate.h"
#include "update/DialogUpdating.h"
#include "widgets/CGroupPushButton.h"

namespace {

using testsupport::WaitWithEvents;

// One application for the program, made and deleted by the test environment: the browser
// library in the same program loads QtWebEngine, whose clean-up needs the application to go
// before the process exit does.
class PromptEnvironment : public testsupport::BrowserTestEnvironment {
public:
    PromptEnvironment() : BrowserTestEnvironment("test_client_update_prompt", "") {}

protected:
    // Message 11 closes the test's windows too; the tests' own event loops go on.
    void Started() override { QApplication::setQuitOnLastWindowClosed(false); }
};

// GoogleTest takes ownership of the environment. Adding it in a static initialiser registers it
// before main runs the tests.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new PromptEnvironment);

// Valid only while the environment's application exists, since the pointer is dereferenced
// unchecked.
QApplication& App() {
    return *qApp;
}

// Delivers a record as the library does: from a thread of its own, through the handler.
void Deliver(int type, const std::string& data = std::string()) {
    // The text is copied into the thread, and the join blocks the caller until the handler
    // returns. When the caller is the GUI thread, effects on the dialogs appear only after it runs
    // its event loop again, so the tests wait after a delivery.
    std::thread library([type, data] {
        CefKit_Message record{};
        record.type = type;
        record.data = const_cast<char*>(data.c_str());
        ZRCefAppHelper::OnCefMessage(&record);
    });
    library.join();
}

// In the raw literal the \n stays a backslash and an n, which is JSON's own escape. It becomes a
// real line break only when the record is parsed.
std::string Offer(const char* strategy, const char* version = "2.1.0") {
    return std::string(R"({"strategy":")") + strategy + R"(","version":")" + version +
           R"(","notes":"1. 新的课堂工具栏\n2. 修复了声音偶尔中断的问题"})";
}

// The numbers travel as JSON strings, not as JSON numbers. Half of 100 MiB is sent as now
// "52428800" of total "104857600".
std::string Progress(long long total, long long now) {
    return "{ \"total\": \"" + std::to_string(total) + "\", \"now\": \"" + std::to_string(now) +
           "\", \"speed\": \"204800\" }";
}

std::string Result(const char* result, const char* msg = "") {
    return std::string(R"({"result":")") + result + R"(","msg":")" + msg + R"("})";
}

constexpr long long kMiB = 1048576;

// What the manager sent, as the library would receive it.
struct SentMessage {
    int type;
    std::string name;
    std::string data;
    int number1;
    int number2;
};

// Stands in for the library on the sending side by keeping a copy of each message's fields. The
// function from Sender() points back to this object, so the object must outlive the manager that
// holds the function.
class Sent {
public:
    CUpdateWndManager::Sender Sender() {
        return [this](const std::shared_ptr<ZRMessageRef>& m) {
            std::lock_guard<std::mutex> lock(mutex_);
            messages_.push_back(
                {m->GetType(), m->GetName(), m->GetData(), m->GetNumber1(), m->GetNumber2()});
        };
    }
    // Returns a copy made under the lock, so the caller can compare it while more messages may
    // still come in.
    std::vector<int> Types() const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<int> types;
        for (const SentMessage& m : messages_) types.push_back(m.type);
        return types;
    }
    std::vector<SentMessage> All() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return messages_;
    }

private:
    // Mutable because the const readers have to lock it too.
    mutable std::mutex mutex_;
    std::vector<SentMessage> messages_;
};

// Runs a step when a window of a given object name is shown, inside its modal loop.
class OnShow : public QObject {
public:
    // Installed on the application, the filter sees the events of every object on the GUI thread,
    // so it catches dialogs that the manager creates itself and the test cannot reach beforehand.
    OnShow() { App().installEventFilter(this); }
    ~OnShow() override { App().removeEventFilter(this); }

    // A second step for the same name replaces the first if that one has not run yet.
    void When(const QString& objectName, std::function<void(QWidget*)> step) {
        steps_[objectName] = std::move(step);
    }
    // Names of the windows in the order shown, including those without a step, so that a test can
    // also prove that no dialog came up.
    QStringList shown;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // False is returned on every path: the filter only watches, and the event goes on to its
        // widget.
        if (event->type() != QEvent::Show || !watched->isWidgetType()) return false;
        auto* widget = static_cast<QWidget*>(watched);
        // Child widgets get show events too. Only named top-level windows count.
        if (!widget->isWindow() || widget->objectName().isEmpty()) return false;
        shown << widget->objectName();
        auto found = steps_.find(widget->objectName());
        if (found == steps_.end()) return false;
        // The step is taken out of the map before it runs, so it runs once even if the window is
        // shown again.
        std::function<void(QWidget*)> step = std::move(found->second);
        steps_.erase(found);
        QPointer<QWidget> guarded(widget);
        // The show event comes before the dialog is ready to be operated. The zero timer puts the
        // step off until the event loop turns, which for a modal dialog is its own loop. The step
        // is dropped if this object is gone, and skipped if the window is.
        QTimer::singleShot(0, this, [guarded, step] {
            if (guarded) step(guarded);
        });
        return false;
    }

private:
    std::map<QString, std::function<void(QWidget*)>> steps_;
};

void SaveShot(QWidget* widget, const QString& name) {
    QDir().mkpath(QStringLiteral(UPDATE_ARTIFACTS));
    // The macro is a string literal and joins with the file pattern at compile time.
    const QString path = QStringLiteral(UPDATE_ARTIFACTS "/%1.png").arg(name);
    EXPECT_TRUE(widget->grab().save(path)) << path.toStdString();
}

// isHidden() tells whether the button itself was hidden, whatever its parents' state. The two
// helpers are not opposites: with one button hidden and the other shown both return false, so a
// wait on either needs both buttons to have changed.
bool ShowsButtons(DialogUpdating* d) {
    return !d->btnUpdatingCancel()->isHidden() && !d->closeButton()->isHidden();
}
bool HidesButtons(DialogUpdating* d) {
    return d->btnUpdatingCancel()->isHidden() && d->closeButton()->isHidden();
}

class UpdatePrompt : public ::testing::Test {
protected:
    void SetUp() override {
        App();
        window_ = new QMainWindow;
        window_->resize(800, 600);
        window_->show();
        manager_ = new CUpdateWndManager(window_, sent_.Sender());
    }
    void TearDown() override {
        // The manager goes first because it was given the window. The filter count then shows that
        // it took its filter out of the shared dispatch, where it would otherwise receive the next
        // test's messages.
        delete manager_;
        delete window_;
        EXPECT_EQ(ZRCefAppHelper::Instance()->FilterCount(), 0u);
    }

    // Waits until the manager has sent `count` messages and no dialog is up.
    bool WaitForFlowEnd(size_t count) {
        // Both conditions are needed. Message 3 goes out while the flow is still running, and
        // before the offer is handled no dialog is up either.
        return WaitWithEvents(
            [&] { return sent_.Types().size() >= count && !QApplication::activeModalWidget(); });
    }

    QPointer<QMainWindow> window_;
    CUpdateWndManager* manager_ = nullptr;
    Sent sent_;
};

TEST_F(UpdatePrompt, CheckAndDeclineCarryTheManagersIdentity) {
    manager_->CheckUpdate();
    manager_->DeclineUpdate();
    const std::vector<SentMessage> all = sent_.All();
    ASSERT_EQ(all.size(), 2u);
    // The checks follow the calls directly, without running events, so both messages must be sent
    // within the calls themselves.
    EXPECT_EQ(all[0].type, 2);
    EXPECT_EQ(all[1].type, 6);
    for (const SentMessage& m : all) {
        EXPECT_EQ(m.name, "");
        EXPECT_EQ(m.data, "");
        EXPECT_EQ(m.number1, 0);
        EXPECT_EQ(m.number2, manager_->Identity());
    }
    // A non-zero identity can be told from the 0 that the other number field carries.
    EXPECT_NE(manager_->Identity(), 0);
}

// The decision table, run through the real dialogs.
TEST_F(UpdatePrompt, DecisionTable) {
    // What the scripted user does in each dialog. NotShown means that the dialog must not appear
    // at all.
    enum class Prompt { Update, Later, CloseButton, Escape, NotShown };
    enum class Download { Succeed, Cancel, CloseButton, NotShown };
    struct Case {
        const char* name;
        const char* strategy;
        Prompt prompt;
        Download download;
        // The expected messages in order. Accepting the prompt sends 3, and a successful download
        // adds 5. Giving up the download adds 4 and then 6, while declining the prompt, or an
        // offer that shows no prompt, sends 6 alone.
        std::vector<int> sent;
    } const cases[] = {
        {"forced, updated", "FORCE", Prompt::Update, Download::Succeed, {3, 5}},
        {"forced, download cancelled", "FORCE", Prompt::Update, Download::Cancel, {3, 4, 6}},
        {"recommended, accepted", "RECOMMEND", Prompt::Update, Download::Succeed, {3, 5}},
        {"recommended, download closed",
         "RECOMMEND",
         Prompt::Update,
         Download::CloseButton,
         {3, 4, 6}},
        {"recommended, later", "RECOMMEND", Prompt::Later, Download::NotShown, {6}},
        {"recommended, closed", "RECOMMEND", Prompt::CloseButton, Download::NotShown, {6}},
        {"recommended, Escape", "RECOMMEND", Prompt::Escape, Download::NotShown, {6}},
        {"forced, Escape", "FORCE", Prompt::Escape, Download::NotShown, {6}},
        {"background", "background", Prompt::NotShown, Download::NotShown, {6}},
        {"unknown strategy", "SOMETIME", Prompt::NotShown, Download::NotShown, {6}},
    };
    // One manager per case; the first registered filter would take the messages.
    delete manager_;
    // Null makes the delete in TearDown harmless.
    manager_ = nullptr;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The order of these three matters: they are destroyed in reverse, so the manager goes
        // before the record it sends to, and the script goes before the manager its steps refer
        // to.
        Sent sent;
        CUpdateWndManager manager(window_, sent.Sender());
        OnShow script;
        const bool forced = std::string(c.strategy) == "FORCE";
        script.When(QStringLiteral("DialogUpdate"), [&](QWidget* w) {
            auto* prompt = qobject_cast<DialogUpdate*>(w);
            // A failed assertion leaves this step only, not the test, because the step is a
            // function of its own.
            ASSERT_TRUE(prompt);
            EXPECT_EQ(prompt->parentWidget(), window_.data());
            EXPECT_EQ(prompt->lblVersion()->text(),
                      forced ? QStringLiteral("发现v2.1.0版本，需要立即升级")
                             : QStringLiteral("新版本可用 | V2.1.0"));
            EXPECT_EQ(prompt->textVerDetail()->toPlainText(),
                      QStringLiteral("1. 新的课堂工具栏\n2. 修复了声音偶尔中断的问题"));
            // A forced offer hides both ways to decline, which leaves Escape as the only one the
            // table tries.
            EXPECT_EQ(prompt->btnLater()->isHidden(), forced);
            EXPECT_EQ(prompt->closeButton()->isHidden(), forced);
            switch (c.prompt) {
                case Prompt::Update:
                    prompt->btnUpdate()->click();
                    break;
                case Prompt::Later:
                    prompt->btnLater()->click();
                    break;
                case Prompt::CloseButton:
                    prompt->closeButton()->click();
                    break;
                default:
                    // Reached for the Escape rows only: with NotShown there is no dialog to start
                    // the step.
                    QTest::keyClick(prompt, Qt::Key_Escape);
            }
        });
        script.When(QStringLiteral("DialogUpdating"), [&](QWidget* w) {
            auto* d = qobject_cast<DialogUpdating*>(w);
            ASSERT_TRUE(d);
            // The manager exposes the dialog while the download runs. After the flow this must be
            // null again.
            EXPECT_EQ(manager.CurrentDownloadDialog(), d);
            EXPECT_EQ(d->IsForced(), forced);
            EXPECT_EQ(d->lblDownPercent()->text(), QStringLiteral("0%"));
            EXPECT_EQ(d->lblDownSize()->text(), QStringLiteral("0M / 0M"));
            // Delivered from inside the dialog's modal loop. 50 of 100 MiB gives 50 percent, and
            // the wait lets the record reach the GUI thread.
            Deliver(9, Progress(100 * kMiB, 50 * kMiB));
            ASSERT_TRUE(WaitWithEvents([&] { return d->progressBar()->value() == 50; }));
            // The first progress record takes the buttons away from a forced download, while a
            // recommended one keeps them.
            EXPECT_EQ(ShowsButtons(d), !forced);
            // One row of the table meets this condition, so the picture is written once.
            if (!forced && c.download == Download::Succeed) {
                SaveShot(d, QStringLiteral("DialogUpdating-progress-recommended"));
            }
            switch (c.download) {
                case Download::Succeed:
                    Deliver(10, Result("SUCCESS", "/tmp/package.zip"));
                    break;
                case Download::Cancel:
                    if (forced) {  // hidden while a forced download runs: only a failure offers it
                        Deliver(10, Result("FAILED"));
                        ASSERT_TRUE(WaitWithEvents([&] { return ShowsButtons(d); }));
                    }
                    d->btnUpdatingCancel()->click();
                    break;
                default:
                    d->closeButton()->click();
            }
        });

        Deliver(7, Offer(c.strategy));
        // The count comes from the row, so a flow that sends too little fails here by timeout. One
        // that sends too much is caught by the comparison after the short extra run.
        ASSERT_TRUE(WaitWithEvents([&] {
            return sent.Types().size() >= c.sent.size() && !QApplication::activeModalWidget();
        })) << "sent "
            << sent.Types().size();
        // Nothing more follows.
        testsupport::RunEventsFor(std::chrono::milliseconds(50));
        EXPECT_EQ(sent.Types(), c.sent);
        QStringList expectShown;
        if (c.prompt != Prompt::NotShown) expectShown << QStringLiteral("DialogUpdate");
        if (c.download != Download::NotShown) expectShown << QStringLiteral("DialogUpdating");
        EXPECT_EQ(script.shown, expectShown);
        EXPECT_EQ(manager.CurrentDownloadDialog(), nullptr);
        // The strategy is kept as received, even when it is unknown and was declined without a
        // prompt.
        EXPECT_EQ(manager.LastStrategy(), QString::fromUtf8(c.strategy));
        EXPECT_EQ(manager.LastVersion(), QStringLiteral("2.1.0"));
        // The dialogs are gone with the slot.
        EXPECT_TRUE(window_->findChildren<CDialogBase*>().isEmpty());
    }
}

// Latest version, malformed records, and progress or results without a download dialog: nothing
// is shown or sent. A background offer delivered after them marks the end.
TEST_F(UpdatePrompt, NothingHappensWithoutAnOffer) {
    // Capturing starts before the first delivery, so that the complaint about the malformed record
    // is not missed.
    testsupport::OutputCapture err(testsupport::OutputCapture::Stream::Stderr);
    OnShow script;
    Deliver(8);
    Deliver(7, "not json");
    Deliver(9, Progress(10, 5));
    Deliver(10, Result("SUCCESS"));
    Deliver(10, Result("FAILED"));
    // Records are handled in the order delivered, so once this one's 6 has gone out the five
    // before it have been dealt with.
    Deliver(7, Offer("background"));
    ASSERT_TRUE(WaitForFlowEnd(1));
    testsupport::RunEventsFor(std::chrono::milliseconds(50));
    EXPECT_EQ(sent_.Types(), std::vector<int>{6});
    EXPECT_TRUE(script.shown.isEmpty());
    err.Restore();
    EXPECT_EQ(err.Count("String NULL not json"), 1) << err.Text();
}

// A forced download: cancel and close until the first progress record, hidden from then on
// (a record with total 0 changes nothing else), back with a failure, which the dialog shows
// until the user closes it; then 4 and 6 go out.
TEST_F(UpdatePrompt, FailedForcedDownload) {
    OnShow script;
    script.When(QStringLiteral("DialogUpdate"), [&](QWidget* w) {
        SaveShot(w, QStringLiteral("DialogUpdate-forced"));
        qobject_cast<DialogUpdate*>(w)->btnUpdate()->click();
    });
    script.When(QStringLiteral("DialogUpdating"), [&](QWidget* w) {
        auto* d = qobject_cast<DialogUpdating*>(w);
        ASSERT_TRUE(d);
        // Before any progress has arrived even a forced download can still be cancelled.
        EXPECT_TRUE(ShowsButtons(d));
        // A total of 0 allows no percentage, so only the buttons react and the labels keep their
        // starting text.
        Deliver(9, Progress(0, 0));
        ASSERT_TRUE(WaitWithEvents([&] { return HidesButtons(d); }));
        EXPECT_EQ(d->progressBar()->value(), 0);
        EXPECT_EQ(d->lblDownPercent()->text(), QStringLiteral("0%"));
        EXPECT_EQ(d->lblDownSize()->text(), QStringLiteral("0M / 0M"));

        Deliver(9, Progress(100 * kMiB, 50 * kMiB));
        ASSERT_TRUE(WaitWithEvents([&] { return d->progressBar()->value() == 50; }));
        EXPECT_EQ(d->lblDownPercent()->text(), QStringLiteral("50%"));
        // The sizes are shown in whole MiB: 52428800 / 1048576 = 50.
        EXPECT_EQ(d->lblDownSize()->text(), QStringLiteral("50M / 100M"));
        EXPECT_TRUE(HidesButtons(d));
        SaveShot(d, QStringLiteral("DialogUpdating-progress"));

        // IGNORE and CANCEL change nothing; a malformed record neither.
        Deliver(10, Result("IGNORE"));
        Deliver(10, Result("CANCEL"));
        Deliver(9, "{broken");
        // This failure comes last on purpose. Its visible effect shows that the three records
        // before it have been handled, and the bar still at 50 shows that they changed nothing.
        Deliver(10, Result("FAILED", "startDownload error"));
        ASSERT_TRUE(WaitWithEvents([&] { return ShowsButtons(d); }));
        EXPECT_EQ(d->lblDownSize()->text(), QStringLiteral("下载失败"));
        EXPECT_EQ(d->progressBar()->value(), 50);
        EXPECT_TRUE(d->isVisible());
        // The failure alone sends nothing. Until the user closes the dialog, the acceptance is the
        // only message out.
        EXPECT_EQ(sent_.Types(), std::vector<int>{3});
        SaveShot(d, QStringLiteral("DialogUpdating-failed"));
        d->closeButton()->click();
    });
    Deliver(7, Offer("FORCE", "3.0.0"));
    ASSERT_TRUE(WaitForFlowEnd(3));
    EXPECT_EQ(sent_.Types(), (std::vector<int>{3, 4, 6}));
    EXPECT_EQ(script.shown, (QStringList{"DialogUpdate", "DialogUpdating"}));
}

TEST_F(UpdatePrompt, RecommendedPromptScreenshot) {
    OnShow script;
    // The step must also end the prompt, since the modal loop would otherwise keep the flow from
    // finishing.
    script.When(QStringLiteral("DialogUpdate"), [&](QWidget* w) {
        SaveShot(w, QStringLiteral("DialogUpdate-recommended"));
        qobject_cast<DialogUpdate*>(w)->btnLater()->click();
    });
    Deliver(7, Offer("RECOMMEND", "2.1.0"));
    ASSERT_TRUE(WaitForFlowEnd(1));
    EXPECT_EQ(sent_.Types(), std::vector<int>{6});
}

// Message 11 closes every window at any time, also during a prompt; the prompt then counts as
// declined.
TEST_F(UpdatePrompt, AppExitClosesAllWindowsDuringAPrompt) {
    OnShow script;
    // The step clicks nothing, so it is message 11 alone that ends the prompt.
    script.When(QStringLiteral("DialogUpdate"), [&](QWidget*) { Deliver(11); });
    Deliver(7, Offer("FORCE"));
    ASSERT_TRUE(WaitForFlowEnd(1));
    // No 3 goes out although the offer was forced: a prompt closed from outside is not an
    // acceptance.
    EXPECT_EQ(sent_.Types(), std::vector<int>{6});
    EXPECT_FALSE(window_->isVisible());

    // And without a prompt.
    window_->show();
    Deliver(11);
    ASSERT_TRUE(WaitWithEvents([&] { return !window_->isVisible(); }));
}

}  // namespace
