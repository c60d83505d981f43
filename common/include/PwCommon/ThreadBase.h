// One-worker-thread bases driven by start and stop events, and a periodic timer thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "PwCommon/PwCommonExport.h"
#include "ketu/os/event.h"

namespace ZRPW {

// Runs DoThreadWork once per StartThread signal on its own worker thread.
//
// The destructor ends the worker and waits for it (a worker still busy 500 ms after the stop
// request is reported late on standard error, never killed). Members of a derived class are
// already gone when this destructor runs, so a derived class whose DoThreadWork uses its own
// members calls JoinThread() first in its own destructor.
class PWCOMMON_EXPORT CSimpleThread {
public:
    CSimpleThread();
    virtual ~CSimpleThread();
    CSimpleThread(const CSimpleThread&) = delete;  // handles can't be shared
    CSimpleThread& operator=(const CSimpleThread&) = delete;

    bool InitThread();
    bool StartThread();
    void BreakThread();
    void RunThreadProc();
    static unsigned _ThreadProc(void* object);

protected:
    // The worker clears *stopFlag before each run; setting it to 1 ends the worker for good.
    virtual void DoThreadWork(unsigned char* stopFlag) = 0;

    // Ends the worker and waits for it; subclasses call it first in their destructor when
    // DoThreadWork uses their members. Safe to call more than once.
    void JoinThread();

    std::unique_ptr<std::thread> m_thread;
    std::unique_ptr<ketu::os::Event> m_startEvent;  // auto-reset
    std::unique_ptr<ketu::os::Event> m_stopEvent;   // manual-reset
    // A plain byte so that DoThreadWork can poll it through its pointer; both sides access it
    // with __atomic builtins.
    unsigned char m_stopFlag = 0;

private:
    // Set by the worker as it leaves, so that JoinThread can tell a late worker.
    std::unique_ptr<ketu::os::Event> m_finishedEvent;  // manual-reset
};

class PWCOMMON_EXPORT CTaskBase : public CSimpleThread {
public:
    CTaskBase();
    ~CTaskBase() override;

    virtual bool InitTask(std::string parameter);
    virtual void StartTask();
    virtual void StopTask();
    bool GetTaskCompleteStatus();

protected:
    bool m_taskComplete = false;
    std::string m_taskParameter;
};

// Base of periodic workers: DoThreadWork runs its own loop, waiting for the wake event and then
// for the tick event with the interval as time-out, until the timer stop flag is set.
//
// A derived class whose loop uses its own members calls JoinThread() first in its destructor:
// this one sets the timer stop flag and wakes the loop before waiting for the worker.
class PWCOMMON_EXPORT CTimerBase : public CSimpleThread {
public:
    CTimerBase();
    ~CTimerBase() override;

    bool InitTimerBase(unsigned intervalMs);

protected:
    bool InitEvents();
    bool BreakTimer();
    // Sets the timer stop flag. The events are closed at once only when no worker runs;
    // otherwise the worker is woken and the events live until it has ended.
    bool ClearEvents();
    // Ends the timer loop and the worker and waits for it. Safe to call more than once.
    void JoinThread();

    std::unique_ptr<ketu::os::Event> m_wakeEvent;  // manual-reset
    std::unique_ptr<ketu::os::Event> m_tickEvent;  // auto-reset
    std::atomic<unsigned char> m_timerStopFlag{0};
    std::atomic<unsigned> m_intervalMs{1000};
};

// Calls OnTimer every period on a timer thread. The owner may end it by notifying the global
// condition variable while the thread waits in one of its 20 ms windows; StopTimer ends it at
// once and waits for it. The destructor is not virtual and OnTimer belongs to the derived
// class, so a derived class calls StopTimer() in its destructor; ~CThreadTimer stops and waits
// for the thread too, so it never outlives the object.
class PWCOMMON_EXPORT CThreadTimer {
public:
    CThreadTimer();
    ~CThreadTimer();
    CThreadTimer(const CThreadTimer&) = delete;
    CThreadTimer& operator=(const CThreadTimer&) = delete;

    void SetTimerDuringTime(unsigned ms);
    void SetLoopTime(int count);
    void SetGlobalExitMutex(std::mutex* mutex);
    void SetGlobalConditionVariable(std::condition_variable* cv);
    void StartTimer();  // a second call while the timer runs does nothing
    void StopTimer();   // ends the timer thread and waits for it; from OnTimer it only asks

protected:
    virtual void OnTimer() = 0;

private:
    PWCOMMON_HIDDEN void Run();
    PWCOMMON_HIDDEN bool WaitGlobalWindow();  // false when the thread is to end
    PWCOMMON_HIDDEN bool SleepPeriod();       // false when the thread is to end
    PWCOMMON_HIDDEN bool Stopping();

    std::atomic<unsigned> m_periodMs{1000};
    std::atomic<int> m_loopCount{1};
    std::mutex m_mutex;
    std::thread m_thread;
    std::condition_variable m_cv;
    std::mutex* m_globalExitMutex = nullptr;
    std::condition_variable* m_globalCv = nullptr;
    bool m_stopping = false;  // guarded by m_mutex, as are the two global pointers
    bool m_running = false;   // guarded by m_mutex
};

}  // namespace ZRPW
