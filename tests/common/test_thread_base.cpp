/*
 * Runs real worker threads through the start, break, join and timer calls of the thread classes
 * and checks the outcome against the steady clock. Test subclasses override the work hook and
 * report into a Probe, on which the test thread blocks. To show that something does not happen, a
 * test waits for one count more than it expects and requires that wait to time out. Subclasses
 * join or stop in their own destructor, since the members they add are destroyed before the base
 * destructor runs. Lower time bounds sit just under the nominal value, while upper bounds leave
 * room for a busy machine.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "PwCommon/ThreadBase.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

long long MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
}

// Counts events from a worker thread and lets the test wait for a count.
class Probe {
public:
    // The count and the time are stored under one lock, so once WaitForCount(n) succeeds, times()
    // holds at least n entries. The lock is released before notifying, so a woken waiter does not
    // run straight into a held mutex. Because the notify comes after the unlock, the thread
    // calling this must be joined before the probe is destroyed.
    void Hit() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++count_;
            times_.push_back(Clock::now());
        }
        cv_.notify_all();
    }
    int count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return count_;
    }
    // Returns a copy, so the caller can read it while the worker keeps appending.
    std::vector<Clock::time_point> times() {
        std::lock_guard<std::mutex> lock(mutex_);
        return times_;
    }
    // Returns true at once if the count was reached before the call, and false only if it is still
    // short at the timeout. The predicate also absorbs spurious wakeups.
    bool WaitForCount(int n, milliseconds timeout = milliseconds(5000)) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, timeout, [&] { return count_ >= n; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    int count_ = 0;
    std::vector<Clock::time_point> times_;
};

// Long enough for a start signal to have produced a run (20 ms delay) had it been going to.
constexpr milliseconds kNoRunWindow(200);

// Runs a given function as the thread's work and counts each run twice, on entry and on exit.
// Waiting on entered catches the work in progress, waiting on left catches it finished.
class Worker : public ZRPW::CSimpleThread {
public:
    using Work = std::function<void(unsigned char*)>;
    explicit Worker(Work work = nullptr) : work_(std::move(work)) {}
    ~Worker() override { JoinThread(); }  // work_ and the probes are ours

    Probe entered;
    Probe left;

protected:
    void DoThreadWork(unsigned char* stopFlag) override {
        entered.Hit();
        // Its destructor counts the exit on a normal return and during unwinding alike, so left is
        // hit even when the work throws.
        struct Leave {
            Probe& probe;
            ~Leave() { probe.Hit(); }
        } leave{left};
        // Calling an empty std::function would throw std::bad_function_call, so a worker without a
        // function just enters and leaves.
        if (work_) work_(stopFlag);
    }

private:
    Work work_;
};

// The flag is a plain byte that another thread may write, so it is read with an atomic builtin
// rather than directly.
unsigned char LoadFlag(unsigned char* flag) {
    return __atomic_load_n(flag, __ATOMIC_SEQ_CST);
}

TEST(SimpleThreadTest, EachStartSignalRunsTheWorkOnceAfterTheStartDelay) {
    Worker worker;
    ASSERT_TRUE(worker.InitThread());
    EXPECT_FALSE(worker.InitThread());  // one worker per object

    const auto start = Clock::now();
    EXPECT_TRUE(worker.StartThread());
    ASSERT_TRUE(worker.entered.WaitForCount(1));
    const long long delay =
        std::chrono::duration_cast<milliseconds>(worker.entered.times()[0] - start).count();
    // duration_cast drops the fraction, so a delay measured as 19.9 ms counts as 19; the bound
    // allows for that under the 20 ms delay.
    EXPECT_GE(delay, 19);
    EXPECT_LT(delay, 1000);

    // Waiting for the exit keeps the second signal from arriving while the first run is still
    // inside the work function.
    ASSERT_TRUE(worker.left.WaitForCount(1));
    EXPECT_TRUE(worker.StartThread());
    ASSERT_TRUE(worker.entered.WaitForCount(2));

    // No signal, no run.
    EXPECT_FALSE(worker.entered.WaitForCount(3, kNoRunWindow));
}

TEST(SimpleThreadTest, WorkThatSetsTheFlagEndsTheWorker) {
    Worker worker([](unsigned char* flag) { __atomic_store_n(flag, 1, __ATOMIC_SEQ_CST); });
    ASSERT_TRUE(worker.InitThread());
    worker.StartThread();
    ASSERT_TRUE(worker.left.WaitForCount(1));
    // This signal has to go unanswered: entered stays at 1 and the wait for 2 runs out.
    worker.StartThread();
    EXPECT_FALSE(worker.entered.WaitForCount(2, kNoRunWindow));
}

TEST(SimpleThreadTest, BreakThreadDuringWorkIsSeenThroughTheFlagAndEndsTheWorker) {
    // Declared before the worker, so it outlives the join in the worker's destructor.
    std::atomic<bool> sawFlag{false};
    Worker worker([&](unsigned char* flag) {
        // The deadline bounds the loop: if the flag never arrives, sawFlag stays false and the
        // test fails instead of hanging in the join.
        const auto deadline = Clock::now() + milliseconds(5000);
        while (Clock::now() < deadline) {
            if (LoadFlag(flag) == 1) {
                sawFlag = true;
                return;
            }
            std::this_thread::sleep_for(milliseconds(1));
        }
    });
    ASSERT_TRUE(worker.InitThread());
    worker.StartThread();
    ASSERT_TRUE(worker.entered.WaitForCount(1));
    const auto breakAt = Clock::now();
    worker.BreakThread();
    ASSERT_TRUE(worker.left.WaitForCount(1));
    EXPECT_TRUE(sawFlag);
    // Well under the 5000 ms deadline inside the work, so a pass means the loop ended through the
    // flag.
    EXPECT_LT(MsSince(breakAt), 1000);

    worker.StartThread();
    EXPECT_FALSE(worker.entered.WaitForCount(2, kNoRunWindow));
}

// The break comes before any start signal, so not even the first run may happen.
TEST(SimpleThreadTest, BreakWhileWaitingForAStartPreventsTheNextRun) {
    Worker worker;
    ASSERT_TRUE(worker.InitThread());
    worker.BreakThread();
    worker.StartThread();
    EXPECT_FALSE(worker.entered.WaitForCount(1, kNoRunWindow));
}

TEST(SimpleThreadTest, AnExceptionFromTheWorkEndsTheWorkerQuietly) {
    const std::vector<std::function<void()>> throwers = {
        [] { throw std::runtime_error("work failed"); },
        [] { throw 42; },  // not a standard exception: still must not end the process
    };
    for (size_t i = 0; i < throwers.size(); ++i) {
        SCOPED_TRACE(i);
        // Capturing i and throwers by reference holds up because the worker is destroyed, and so
        // joined, at the end of each pass, before i changes.
        Worker worker([&](unsigned char*) { throwers[i](); });
        ASSERT_TRUE(worker.InitThread());
        worker.StartThread();
        // Hit while the exception unwinds, which shows the work was entered and left before the
        // next signal is sent.
        ASSERT_TRUE(worker.left.WaitForCount(1));
        worker.StartThread();
        EXPECT_FALSE(worker.entered.WaitForCount(2, kNoRunWindow));
    }
}

// Covers a worker that has never run and one that has finished a run.
TEST(SimpleThreadTest, DestroyingAnIdleWorkerIsQuick) {
    for (bool started : {false, true}) {
        SCOPED_TRACE(started);
        auto worker = std::make_unique<Worker>();
        ASSERT_TRUE(worker->InitThread());
        if (started) {
            worker->StartThread();
            ASSERT_TRUE(worker->left.WaitForCount(1));
        }
        // Capturing starts just before the destruction, so only output from the teardown is
        // compared with the empty string.
        testing::internal::CaptureStderr();
        const auto start = Clock::now();
        worker.reset();
        // Below the 500 ms after which a late worker is reported.
        EXPECT_LT(MsSince(start), 300);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
}

TEST(SimpleThreadTest, DestroyingWithoutInitIsSafe) {
    Worker worker;
    worker.BreakThread();
    // True even though no worker was set up, so the result does not tell whether a run will
    // follow.
    EXPECT_TRUE(worker.StartThread());
}

TEST(SimpleThreadTest, AWorkerIgnoringTheFlagIsWaitedForAndReportedLate) {
    std::atomic<bool> returned{false};
    auto worker = std::make_unique<Worker>([&](unsigned char*) {
        // Longer than the 500 ms named in the late report, and without a look at the flag, so the
        // destructor has to wait past that limit.
        std::this_thread::sleep_for(milliseconds(800));
        returned = true;
    });
    ASSERT_TRUE(worker->InitThread());
    worker->StartThread();
    // Without this wait the destructor could break the worker before its work began, and there
    // would be nothing to wait for.
    ASSERT_TRUE(worker->entered.WaitForCount(1));

    testing::internal::CaptureStderr();
    const auto start = Clock::now();
    worker.reset();
    const long long took = MsSince(start);
    const std::string err = testing::internal::GetCapturedStderr();

    EXPECT_TRUE(returned);  // the destructor did not return before the work did
    // Nearly all of the 800 ms is still ahead when the clock starts; 500 leaves about 300 ms of
    // slack for a delayed test thread.
    EXPECT_GE(took, 500);
    EXPECT_NE(err.find("500 ms"), std::string::npos) << err;
    // Exactly one newline means the report is a single line, not repeated while the wait goes on.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

TEST(SimpleThreadTest, JoinThreadTwiceIsSafe) {
    // Makes JoinThread callable from the test. The destructor of Worker then calls it a third
    // time.
    class Joiner : public Worker {
    public:
        void JoinNow() { JoinThread(); }
    };
    Joiner worker;
    ASSERT_TRUE(worker.InitThread());
    worker.JoinNow();
    worker.JoinNow();
    worker.StartThread();
    EXPECT_FALSE(worker.entered.WaitForCount(1, milliseconds(50)));
}

// Records the parameter it was given and marks itself complete; the completion flag is set by the
// work, not by the test.
class Task : public ZRPW::CTaskBase {
public:
    ~Task() override { JoinThread(); }
    Probe ran;
    std::string seenParameter;

protected:
    void DoThreadWork(unsigned char*) override {
        // Written before ran.Hit(), whose mutex makes the string visible to the test thread once
        // WaitForCount returns. Hitting first would let the test read it, or the completion
        // status, too early.
        seenParameter = m_taskParameter;
        __atomic_store_n(&m_taskComplete, true, __ATOMIC_SEQ_CST);
        ran.Hit();
    }
};

TEST(TaskBaseTest, RunsWithItsParameterAndStopTaskEndsIt) {
    Task task;
    EXPECT_FALSE(task.GetTaskCompleteStatus());
    ASSERT_TRUE(task.InitTask("lesson-42"));
    EXPECT_FALSE(task.InitTask("again"));  // one worker per object

    task.StartTask();
    ASSERT_TRUE(task.ran.WaitForCount(1));
    EXPECT_TRUE(task.GetTaskCompleteStatus());
    EXPECT_EQ(task.seenParameter, "lesson-42");

    task.StopTask();
    // The start after a stop must not produce a second run.
    task.StartTask();
    EXPECT_FALSE(task.ran.WaitForCount(2, kNoRunWindow));
}

// Follows the timer protocol: wait for wake, then for a tick or the interval, until stopped.
class TimerWorker : public ZRPW::CTimerBase {
public:
    ~TimerWorker() override { JoinThread(); }  // rounds and loopEnded are ours

    void Wake() { m_wakeEvent->Set(); }
    void Tick() { m_tickEvent->Set(); }
    bool Clear() { return ClearEvents(); }
    bool HasEvents() const { return m_wakeEvent && m_tickEvent; }

    Probe rounds;
    Probe loopEnded;

protected:
    void DoThreadWork(unsigned char*) override {
        for (;;) {
            // Checked on every round because ClearEvents can leave the events empty.
            if (!m_wakeEvent || !m_tickEvent) break;
            // The tests call Wake once and expect many rounds, so a wake must stay in force for
            // later waits, whereas a tick is used up by one wait.
            m_wakeEvent->Wait(INFINITE);
            // True for a tick, false when the interval ran out. The stop flag is looked at only
            // after a tick, so ending the loop this way takes both the flag and a tick; a timeout
            // always counts as a round.
            const bool ticked = m_tickEvent->Wait(m_intervalMs);
            if (ticked && m_timerStopFlag == 1) break;
            rounds.Hit();
        }
        loopEnded.Hit();
    }
};

TEST(TimerBaseTest, IntervalZeroRunsRoundsWithoutWaitingOnceWoken) {
    TimerWorker timer;
    // No start call follows: InitTimerBase alone has to get the loop running, which then blocks on
    // the wake event.
    ASSERT_TRUE(timer.InitTimerBase(0));
    EXPECT_FALSE(timer.rounds.WaitForCount(1, milliseconds(100)));  // not woken yet

    timer.Wake();
    const auto start = Clock::now();
    // At the default interval of a second these would take over a quarter of an hour.
    ASSERT_TRUE(timer.rounds.WaitForCount(1000, milliseconds(5000)));
    EXPECT_LT(MsSince(start), 5000);
}

TEST(TimerBaseTest, InfiniteIntervalRunsOneRoundPerTick) {
    TimerWorker timer;
    ASSERT_TRUE(timer.InitTimerBase(INFINITE));
    timer.Wake();
    timer.Tick();
    // Waiting here keeps the two ticks apart. An event holds no count, so two sets before one wait
    // would give a single round.
    ASSERT_TRUE(timer.rounds.WaitForCount(1));
    timer.Tick();
    ASSERT_TRUE(timer.rounds.WaitForCount(2));
    EXPECT_FALSE(timer.rounds.WaitForCount(3, milliseconds(100)));
}

TEST(TimerBaseTest, RoundsFollowTheIntervalWithoutTicks) {
    TimerWorker timer;
    ASSERT_TRUE(timer.InitTimerBase(50));
    timer.Wake();
    const auto start = Clock::now();
    ASSERT_TRUE(timer.rounds.WaitForCount(3));
    // Three intervals of 50 ms make 150 ms. The clock is read after Wake, when the first interval
    // may already be running, hence the 10 ms of slack.
    EXPECT_GE(MsSince(start), 140);
}

TEST(TimerBaseTest, DestructionEndsTheLoopQuicklyInEveryState) {
    // NotStarted is destroyed right after init, within the start delay; Sleeping blocks on the
    // wake event; WaitingForTick blocks on a tick with an infinite interval. The last two end only
    // if destruction signals the events.
    enum class State { NotStarted, Sleeping, WaitingForTick };
    for (State state : {State::NotStarted, State::Sleeping, State::WaitingForTick}) {
        SCOPED_TRACE(static_cast<int>(state));
        auto timer = std::make_unique<TimerWorker>();
        ASSERT_TRUE(timer->InitTimerBase(INFINITE));
        if (state != State::NotStarted) {
            if (state == State::WaitingForTick) timer->Wake();
            // Let the worker reach its loop (the run begins 20 ms after the start signal).
            std::this_thread::sleep_for(milliseconds(60));
        }
        testing::internal::CaptureStderr();
        const auto start = Clock::now();
        timer.reset();
        // Under the 500 ms limit of the late report, which must not appear on stderr either.
        EXPECT_LT(MsSince(start), 400);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
}

TEST(TimerBaseTest, ClearEventsEndsTheLoopButKeepsEventsWhileTheWorkerRuns) {
    TimerWorker timer;
    ASSERT_TRUE(timer.InitTimerBase(INFINITE));
    timer.Wake();
    timer.Tick();
    ASSERT_TRUE(timer.rounds.WaitForCount(1));
    // The worker is in an infinite wait for a tick at this point or about to enter it, so the
    // events have to stay valid while it finds its way out.
    EXPECT_TRUE(timer.Clear());
    ASSERT_TRUE(timer.loopEnded.WaitForCount(1));
    EXPECT_TRUE(timer.HasEvents());
}

// With no worker that could be waiting on them, the same call leaves no events behind.
TEST(TimerBaseTest, ClearEventsWithoutAWorkerClosesThem) {
    TimerWorker timer;
    EXPECT_TRUE(timer.Clear());
    EXPECT_FALSE(timer.HasEvents());
}

class CountingTimer : public ZRPW::CThreadTimer {
public:
    // Once the base destructor runs, a call to OnTimer no longer reaches this class, so the thread
    // has to be stopped here.
    ~CountingTimer() { StopTimer(); }  // OnTimer uses ticks
    Probe ticks;

protected:
    void OnTimer() override { ticks.Hit(); }
};

// Divides the span from first to last by the number of gaps: five ticks give four gaps. Needs at
// least two entries.
double MeanIntervalMs(const std::vector<Clock::time_point>& times) {
    const auto total = std::chrono::duration<double, std::milli>(times.back() - times.front());
    return total.count() / static_cast<double>(times.size() - 1);
}

TEST(ThreadTimerTest, PeriodWithAndWithoutTheGlobalWindows) {
    struct Case {
        bool global;
        double minMeanMs;  // the period, plus two 20 ms windows with a global condition
    };
    // Each minimum is 2 ms under the nominal period: 100 gives 98, and 100 + 2 * 20 gives 138.
    const Case cases[] = {{false, 98.0}, {true, 138.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.global);
        // Declared before the timer, so both outlive the thread that may be waiting on them.
        std::mutex exitMutex;
        std::condition_variable exitCv;
        CountingTimer timer;
        timer.SetTimerDuringTime(100);
        timer.SetLoopTime(3);
        if (c.global) {
            timer.SetGlobalExitMutex(&exitMutex);
            timer.SetGlobalConditionVariable(&exitCv);
        }
        timer.StartTimer();
        // A second thread ticking every 100 ms would halve the mean to about 50 ms and fail the
        // minimum below.
        timer.StartTimer();  // already running: no second thread
        // More ticks than the loop time of 3, so that setting is not expected to limit how often
        // the timer fires.
        ASSERT_TRUE(timer.ticks.WaitForCount(5));
        timer.StopTimer();
        const double mean = MeanIntervalMs(timer.ticks.times());
        EXPECT_GE(mean, c.minMeanMs);
        EXPECT_LT(mean, 500.0);
    }
}

TEST(ThreadTimerTest, NotifyingTheGlobalConditionEndsTheTimer) {
    std::mutex exitMutex;
    std::condition_variable exitCv;
    std::atomic<bool> notifying{true};
    // Notifies every 2 ms so that one falls inside a 20 ms window whenever the timer opens it.
    // Passing through the mutex first lets a timer that holds it get into its wait before the
    // notify.
    std::thread notifier([&] {
        while (notifying) {
            { std::lock_guard<std::mutex> lock(exitMutex); }
            exitCv.notify_all();
            std::this_thread::sleep_for(milliseconds(2));
        }
    });

    CountingTimer timer;
    timer.SetTimerDuringTime(30);
    timer.SetGlobalExitMutex(&exitMutex);
    timer.SetGlobalConditionVariable(&exitCv);
    timer.StartTimer();
    // Running, it would have ticked every 70 ms or so.
    EXPECT_FALSE(timer.ticks.WaitForCount(1, milliseconds(400)));
    // The notifier must be finished before the restart, or it would end the timer again. It also
    // has to be joined before its std::thread is destroyed, which would otherwise terminate the
    // process.
    notifying = false;
    notifier.join();

    // An ended timer can be started again.
    timer.StartTimer();
    EXPECT_TRUE(timer.ticks.WaitForCount(1));
}

TEST(ThreadTimerTest, StopTimerEndsALongSleepAtOnce) {
    auto timer = std::make_unique<CountingTimer>();
    timer->SetTimerDuringTime(10000);
    timer->StartTimer();
    std::this_thread::sleep_for(milliseconds(20));  // let it reach its sleep
    const auto start = Clock::now();
    timer->StopTimer();
    EXPECT_LT(MsSince(start), 500);
    // A sleep cut short by StopTimer must not deliver a tick.
    EXPECT_EQ(timer->ticks.count(), 0);

    timer->SetTimerDuringTime(10);
    timer->StartTimer();
    ASSERT_TRUE(timer->ticks.WaitForCount(1));
    const auto destroyAt = Clock::now();
    // No StopTimer call this time: the destructor has to end the running timer.
    timer.reset();
    EXPECT_LT(MsSince(destroyAt), 500);
}

}  // namespace
