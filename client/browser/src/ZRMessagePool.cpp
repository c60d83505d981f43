/*
 * Hands out message records with a data buffer of a suitable size class and takes them back for
 * reuse. Acquire notes each pooled record in m_handedOut; Release looks it up there and moves it
 * to the free list of its class, while a record not found there is freed. Raw blocks for control
 * blocks are kept separately, grouped by exact size. One mutex guards the lists, so callers on
 * different threads may acquire and release freely.
 */
#include "browser/ZRMessagePool.h"

#include <algorithm>
#include <new>

namespace {

// The extra character is the terminator: class 256 has a buffer of 257.
size_t BufferSizeFor(int capacity) {
    return static_cast<size_t>(capacity) + 1;
}

// One terminator is enough to make name and data read as empty strings. Whoever writes data must
// terminate it again, as ZRMessageRef::Fill does.
void Reset(CefKit_Message* record) {
    record->type = 0;
    record->name[0] = '\0';
    record->number1 = 0;
    record->number2 = 0;
    record->data[0] = '\0';
}

}  // namespace

ZRMessagePool::ZRMessagePool() = default;

ZRMessagePool::~ZRMessagePool() {
    for (auto* list : {&m_free0, &m_free256, &m_free512, &m_free1024}) {
        for (CefKit_Message* record : *list) FreeRecord(record);
    }
    for (auto& sized : m_blocks) {
        for (void* block : sized.second) ::operator delete(block);
    }
}

// Picks the smallest class that fits: 0 gives 0, 1 and 256 give 256, 257 gives 512, and 1025 gives
// the exact class.
int ZRMessagePool::CapacityFor(size_t dataLength) {
    if (dataLength == 0) return kCapacityEmpty;
    if (dataLength <= 256) return kCapacity256;
    if (dataLength <= 512) return kCapacity512;
    if (dataLength <= 1024) return kCapacity1024;
    return kCapacityExact;
}

// The record and its data buffer are one block: the buffer follows the record.
CefKit_Message* ZRMessagePool::NewRecord(size_t bufferSize) {
    void* block = ::operator new(sizeof(CefKit_Message) + bufferSize);
    auto* record = new (block) CefKit_Message();
    // The buffer holds plain characters, which need no alignment, so it can begin right behind the
    // record; one delete then frees both.
    record->data = reinterpret_cast<char*>(record + 1);
    record->data[0] = '\0';
    return record;
}

void ZRMessagePool::FreeRecord(CefKit_Message* record) {
    ::operator delete(record);
}

std::vector<CefKit_Message*>* ZRMessagePool::FreeListFor(int capacity) {
    switch (capacity) {
        case kCapacityEmpty:
            return &m_free0;
        case kCapacity256:
            return &m_free256;
        case kCapacity512:
            return &m_free512;
        case kCapacity1024:
            return &m_free1024;
        default:
            // The exact class has no free list, so callers must rule it out before using the
            // result.
            return nullptr;
    }
}

ZRMessagePool::Acquired ZRMessagePool::Acquire(size_t dataLength) {
    const int capacity = CapacityFor(dataLength);
    CefKit_Message* record = nullptr;
    if (capacity == kCapacityExact) {
        // Made without the lock and not noted in m_handedOut, which is how Release later tells it
        // apart. A length of 3000 gets 3001 bytes.
        record = NewRecord(dataLength + 1);
    } else {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<CefKit_Message*>* list = FreeListFor(capacity);
        if (!list->empty()) {
            record = list->back();
            list->pop_back();
        } else {
            record = NewRecord(BufferSizeFor(capacity));
        }
        m_handedOut.emplace_back(capacity, record);
    }
    // The record now belongs to this caller alone, so it can be reset outside the lock.
    Reset(record);
    return {capacity, record};
}

void ZRMessagePool::Release(int capacity, CefKit_Message* record) {
    if (!record) return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Records in flight are few and mostly released last-out-first, so search from the end;
        // a record is handed out once, so this is the first equal entry too.
        const auto entry =
            std::find(m_handedOut.rbegin(), m_handedOut.rend(), std::make_pair(capacity, record));
        if (entry != m_handedOut.rend()) {
            *entry = m_handedOut.back();
            // The last entry has been copied over the found one, so dropping the tail removes it
            // without shifting the rest; the order of entries may change.
            m_handedOut.pop_back();
            FreeListFor(capacity)->push_back(record);
            return;
        }
    }
    // Exact-size records end up here, as they have no entry in m_handedOut.
    FreeRecord(record);
}

void* ZRMessagePool::AcquireBlock(size_t size) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto& sized : m_blocks) {
            if (sized.first == size && !sized.second.empty()) {
                void* block = sized.second.back();
                sized.second.pop_back();
                return block;
            }
        }
    }
    // A miss allocates outside the lock; the list for this size first appears when such a block is
    // released.
    return ::operator new(size);
}

void ZRMessagePool::ReleaseBlock(void* block, size_t size) {
    if (!block) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& sized : m_blocks) {
        if (sized.first == size) {
            sized.second.push_back(block);
            return;
        }
    }
    m_blocks.emplace_back(size, std::vector<void*>{block});
}

size_t ZRMessagePool::FreeCount(int capacity) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    switch (capacity) {
        case kCapacityEmpty:
            return m_free0.size();
        case kCapacity256:
            return m_free256.size();
        case kCapacity512:
            return m_free512.size();
        case kCapacity1024:
            return m_free1024.size();
        default:
            return 0;
    }
}

// Exact-size records are not included, because Acquire does not note them.
size_t ZRMessagePool::HandedOutCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_handedOut.size();
}
