// The client's singleton base: one object per process, created on first use (thread-safe) and
// destroyed at exit. A subclass befriends ZRSingleton<T> and keeps its constructor private.
#pragma once

template <class T>
class ZRSingleton {
public:
    static T* Instance() {
        static T instance;
        return &instance;
    }

    virtual ~ZRSingleton() = default;
    ZRSingleton(const ZRSingleton&) = delete;
    ZRSingleton& operator=(const ZRSingleton&) = delete;

protected:
    ZRSingleton() = default;
};
