#pragma once
// Kavo::Mutex<T>: a value that can only be reached while its mutex is held.
// Each carries a diagnostic name of the form "Class::member"
// ("ImageTransfer::frameTimeHistory"). Destroying one locks and releases the
// mutex once, so no holder is left, before the value goes.
//
//   Kavo::Mutex<std::string> entityId{"FrameCacheManager::entityId"};
//   { auto guard = entityId.lock(); *guard = "x"; }
//   std::string copy = entityId.copy();

#include <mutex>
#include <utility>

namespace Kavo {

template <typename T> class Mutex {
public:
    class Guard {
    public:
        Guard(std::mutex& m, T& v) : lock_(m), value_(&v) {}
        Guard(std::mutex& m, T& v, std::try_to_lock_t) : lock_(m, std::try_to_lock), value_(&v) {}
        bool ownsLock() const { return lock_.owns_lock(); }
        T& operator*() { return *value_; }
        T* operator->() { return value_; }
        void unlock() { lock_.unlock(); }

    private:
        std::unique_lock<std::mutex> lock_;
        T* value_;
    };

    explicit Mutex(const char* name, T value = T{}) : name_(name), value_(std::move(value)) {}
    ~Mutex() { std::lock_guard<std::mutex> drain(mutex_); }
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    Guard lock() { return Guard(mutex_, value_); }
    // Check ownsLock() on the result.
    Guard tryLock() { return Guard(mutex_, value_, std::try_to_lock); }
    T copy() {
        std::lock_guard<std::mutex> g(mutex_);
        return value_;
    }
    void set(T value) {
        std::lock_guard<std::mutex> g(mutex_);
        value_ = std::move(value);
    }
    const char* name() const { return name_; }

private:
    const char* name_;
    std::mutex mutex_;
    T value_;
};

} // namespace Kavo
