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
class PWCOMMON_EXPORT CTimerBase : public CSimpleThread {
public:
    CTimerBase();
    ~CTimerBase() override;

    bool InitTimerBase(unsigned intervalMs);

protected:
    bool InitEvents();
    bool BreakTimer();
    bool ClearEvents();

    std::unique_ptr<ketu::os::Event> m_wakeEvent;  // manual-reset
    std::unique_ptr<ketu::os::Event> m_tickEvent;  // auto-reset
    std::atomic<unsigned char> m_timerStopFlag{0};
    std::atomic<unsigned> m_intervalMs{1000};
};

// Calls OnTimer every period on a detached thread; the owner ends it through the global
// condition variable.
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
    void StartTimer();
    void StopTimer();

protected:
    virtual void OnTimer() = 0;

private:
    void Run();

    std::atomic<unsigned> m_periodMs{1000};
    std::atomic<int> m_loopCount{1};
    std::mutex m_mutex;
    std::thread m_thread;
    std::condition_variable m_cv;
    std::mutex* m_globalExitMutex = nullptr;
    std::condition_variable* m_globalCv = nullptr;
};

}  // namespace ZRPW
