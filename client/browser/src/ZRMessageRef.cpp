/*
 * Wraps one pooled record for the lifetime of a shared pointer. Both constructors go through Fill,
 * which acquires a record sized for the data and copies everything in; the destructor returns it.
 * Create also draws the shared pointer's own storage from the pool.
 */
#include "browser/ZRMessageRef.h"

#include <algorithm>
#include <cstring>

#include "browser/ZRMessagePool.h"

namespace {

// Control blocks of the shared pointers come from the pool as well, so that a message costs no
// allocation once traffic is steady.
template <class T>
struct PoolBlockAllocator {
    using value_type = T;
    PoolBlockAllocator() = default;
    // allocate_shared rebinds the allocator to its internal block type, which needs this
    // conversion.
    template <class U>
    PoolBlockAllocator(const PoolBlockAllocator<U>&) {}

    T* allocate(size_t n) {
        return static_cast<T*>(ZRMessagePool::Instance()->AcquireBlock(n * sizeof(T)));
    }
    void deallocate(T* p, size_t n) { ZRMessagePool::Instance()->ReleaseBlock(p, n * sizeof(T)); }

    template <class U>
    bool operator==(const PoolBlockAllocator<U>&) const {
        // The allocator has no state, so memory obtained through one instance may be released
        // through another.
        return true;
    }
    template <class U>
    bool operator!=(const PoolBlockAllocator<U>&) const {
        return false;
    }
};

}  // namespace

ZRMessageRef::ZRMessageRef(const CefKit_Message* incoming) {
    if (!incoming) {
        // A null message still gets a record, of type 0 with empty texts.
        Fill(0, {}, {}, 0, 0);
        return;
    }
    // A name without a terminator inside its field is cut at the field's end.
    const std::string_view name(incoming->name, strnlen(incoming->name, sizeof(incoming->name)));
    const std::string_view data =
        incoming->data ? std::string_view(incoming->data) : std::string_view();
    Fill(incoming->type, name, data, incoming->number1, incoming->number2);
}

ZRMessageRef::ZRMessageRef(int type, std::string_view name, std::string_view data, int number1,
                           int number2) {
    Fill(type, name, data, number1, number2);
}

ZRMessageRef::~ZRMessageRef() {
    // The capacity must be the one Acquire returned, since the pool looks the record up by both
    // values.
    ZRMessagePool::Instance()->Release(m_capacity, m_record);
}

std::shared_ptr<ZRMessageRef> ZRMessageRef::Create(const CefKit_Message* incoming) {
    return std::allocate_shared<ZRMessageRef>(PoolBlockAllocator<ZRMessageRef>(), incoming);
}

std::shared_ptr<ZRMessageRef> ZRMessageRef::Create(int type, std::string_view name,
                                                   std::string_view data, int number1,
                                                   int number2) {
    return std::allocate_shared<ZRMessageRef>(PoolBlockAllocator<ZRMessageRef>(), type, name, data,
                                              number1, number2);
}

// Meant to run once per object, from a constructor: a second call would overwrite m_record without
// returning it.
void ZRMessageRef::Fill(int type, std::string_view name, std::string_view data, int number1,
                        int number2) {
    const ZRMessagePool::Acquired acquired = ZRMessagePool::Instance()->Acquire(data.size());
    m_capacity = acquired.capacity;
    m_record = acquired.record;
    m_record->type = type;
    m_record->number1 = number1;
    m_record->number2 = number2;
    // A name of 300 characters is cut to 249, leaving room for the terminator at index 249.
    const size_t nameLength = std::min(name.size(), kMaxNameLength);
    if (nameLength > 0) std::memcpy(m_record->name, name.data(), nameLength);
    m_record->name[nameLength] = '\0';
    // An empty view may hold a null pointer, which memcpy must not receive even for zero bytes.
    if (!data.empty()) std::memcpy(m_record->data, data.data(), data.size());
    m_record->data[data.size()] = '\0';
}
