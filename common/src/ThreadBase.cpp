#include "PwCommon/ThreadBase.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <system_error>

namespace ZRPW {
namespace {

using ketu::os::Event;

// How long a destructor waits before it reports the worker as late (it keeps waiting).
constexpr DWORD kLateWorkerMs = 500;
// Every run begins this long after its start signal.
constexpr DWORD kStartDelayMs = 20;

unsigned char LoadFlag(unsigned char* flag) {
    return __atomic_load_n(flag, __ATOMIC_SEQ_CST);
}

void StoreFlag(unsigned char* flag, unsigned char value) {
    __atomic_store_n(flag, value, __ATOMIC_SEQ_CST);
}

}  // namespace

CSimpleThread::CSimpleThread() = default;

CSimpleThread::~CSimpleThread() {
    JoinThread();
}

bool CSimpleThread::InitThread() {
    // A second worker would orphan the first one.
    if (m_thread) return false;
    try {
        m_startEvent = std::make_unique<Event>(Event::Reset::Auto);
        m_stopEvent = std::make_unique<Event>(Event::Reset::Manual);
        m_finishedEvent = std::make_unique<Event>(Event::Reset::Manual);
        m_thread = std::make_unique<std::thread>(&CSimpleThread::_ThreadProc, this);
    } catch (const std::exception&) {
        m_thread.reset();
        m_finishedEvent.reset();
        m_stopEvent.reset();
        m_startEvent.reset();
        return false;
    }
    return true;
}

bool CSimpleThread::StartThread() {
    if (m_startEvent) m_startEvent->Set();
    return true;
}

void CSimpleThread::BreakThread() {
    if (!m_stopEvent) return;
    StoreFlag(&m_stopFlag, 1);
    m_stopEvent->Set();
}

void CSimpleThread::RunThreadProc() {
    const auto leave = [this] {
        return !m_startEvent || !m_stopEvent || LoadFlag(&m_stopFlag) == 1;
    };
    for (;;) {
        if (leave()) return;
        m_startEvent->Wait(INFINITE);
        if (m_stopEvent->Wait(kStartDelayMs)) return;
        if (leave()) return;
        StoreFlag(&m_stopFlag, 0);
        // A BreakThread between the check above and the clear would otherwise be lost for
        // this run; the stop event it signalled still tells.
        if (m_stopEvent->IsSignalled()) return;
        try {
            DoThreadWork(&m_stopFlag);
        } catch (const std::exception&) {
            return;
        }
        if (leave()) return;
    }
}

unsigned CSimpleThread::_ThreadProc(void* object) {
    auto* self = static_cast<CSimpleThread*>(object);
    unsigned result = 1;
    try {
        self->RunThreadProc();
    } catch (...) {
        // Anything else escaping a std::thread would end the whole process.
        result = 0;
    }
    self->m_finishedEvent->Set();
    return result;
}

void CSimpleThread::JoinThread() {
    if (!m_thread || !m_thread->joinable()) return;
    if (m_thread->get_id() == std::this_thread::get_id()) {
        // The worker is ending its own object; it can't wait for itself.
        std::fprintf(stderr, "CSimpleThread: worker destroyed by itself; detached\n");
        m_thread->detach();
        return;
    }
    StoreFlag(&m_stopFlag, 1);
    m_stopEvent->Set();
    m_startEvent->Set();
    if (!m_finishedEvent->Wait(kLateWorkerMs)) {
        std::fprintf(stderr,
                     "CSimpleThread: worker still running %u ms after the stop request; "
                     "waiting for it\n",
                     static_cast<unsigned>(kLateWorkerMs));
    }
    m_thread->join();
}

CTaskBase::CTaskBase() = default;

// DoThreadWork may read the task parameter, which goes before the base destructor runs.
CTaskBase::~CTaskBase() {
    JoinThread();
}

bool CTaskBase::InitTask(std::string parameter) {
    if (!InitThread()) return false;
    m_taskParameter = std::move(parameter);
    return true;
}

void CTaskBase::StartTask() {
    StartThread();
}

void CTaskBase::StopTask() {
    if (m_stopEvent) m_stopEvent->Set();
}

bool CTaskBase::GetTaskCompleteStatus() {
    return __atomic_load_n(&m_taskComplete, __ATOMIC_SEQ_CST);
}

CTimerBase::CTimerBase() = default;

CTimerBase::~CTimerBase() {
    JoinThread();
    // The tick and wake events go with the members, after the worker has ended.
}

bool CTimerBase::InitTimerBase(unsigned intervalMs) {
    m_intervalMs = intervalMs;
    if (!InitEvents()) return false;
    if (!InitThread()) return false;
    return StartThread();
}

bool CTimerBase::InitEvents() {
    // A running loop waits on the current events; replacing them would pull them from under it.
    if (m_thread && m_thread->joinable()) return false;
    try {
        m_tickEvent = std::make_unique<Event>(Event::Reset::Auto);
        m_wakeEvent = std::make_unique<Event>(Event::Reset::Manual);
    } catch (const std::exception&) {
        m_tickEvent.reset();
        m_wakeEvent.reset();
        return false;
    }
    return true;
}

bool CTimerBase::BreakTimer() {
    if (m_tickEvent) m_tickEvent->Set();
    if (m_wakeEvent) m_wakeEvent->Set();
    return true;
}

bool CTimerBase::ClearEvents() {
    m_timerStopFlag = 1;
    if (m_thread && m_thread->joinable()) {
        // The loop may be waiting on them: wake it and keep them until it has ended.
        BreakTimer();
        return true;
    }
    m_tickEvent.reset();
    m_wakeEvent.reset();
    return true;
}

void CTimerBase::JoinThread() {
    if (!m_thread || !m_thread->joinable()) return;
    m_timerStopFlag = 1;
    BreakTimer();
    BreakThread();
    CSimpleThread::JoinThread();
}

}  // namespace ZRPW
