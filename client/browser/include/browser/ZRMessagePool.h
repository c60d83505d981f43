// Process-wide pool of browser message records. Four capacity classes of data buffer (0, 256,
// 512, 1024 characters) are reused; longer data gets a one-off exact buffer (class 1025). The
// buffers are never given back to the system while the pool lives, so steady traffic allocates
// nothing. Used from every thread.
#pragma once

#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

#include "browser/ZRSingleton.h"
#include "cefkit/CefKit.h"

class ZRMessagePool : public ZRSingleton<ZRMessagePool> {
public:
    enum Capacity {
        kCapacityEmpty = 0,
        kCapacity256 = 256,
        kCapacity512 = 512,
        kCapacity1024 = 1024,
        kCapacityExact = 1025,
    };

    struct Acquired {
        int capacity;
        CefKit_Message* record;  // type, numbers 0, name "", data points at a zeroed buffer
    };

    // A record whose data buffer holds dataLength characters and a terminator.
    Acquired Acquire(size_t dataLength);
    // Returns a record to its free list; an exact-size one is freed. Null does nothing.
    void Release(int capacity, CefKit_Message* record);

    // Blocks of a fixed size for the shared pointers' control blocks (same reuse rule).
    void* AcquireBlock(size_t size);
    void ReleaseBlock(void* block, size_t size);

    // For tests and diagnostics.
    size_t FreeCount(int capacity) const;
    size_t HandedOutCount() const;

    static int CapacityFor(size_t dataLength);

private:
    friend class ZRSingleton<ZRMessagePool>;
    ZRMessagePool();
    ~ZRMessagePool() override;

    static CefKit_Message* NewRecord(size_t bufferSize);
    static void FreeRecord(CefKit_Message* record);
    std::vector<CefKit_Message*>* FreeListFor(int capacity);

    mutable std::mutex m_mutex;
    std::vector<CefKit_Message*> m_free0;
    std::vector<CefKit_Message*> m_free256;
    std::vector<CefKit_Message*> m_free512;
    std::vector<CefKit_Message*> m_free1024;
    std::vector<std::pair<int, CefKit_Message*>> m_handedOut;
    std::vector<std::pair<size_t, std::vector<void*>>> m_blocks;  // by block size
};
