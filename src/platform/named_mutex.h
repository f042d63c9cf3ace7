#pragma once
// A lock shared by every process of the user that names it the same way: the
// single-instance guard of the program. It is an flock on a lock file in the
// per-user runtime folder, so the system releases it when the holder ends,
// however it ends.

#include <string>

namespace Kavo::platform {

class NamedMutex {
public:
    NamedMutex() = default;
    ~NamedMutex();
    NamedMutex(NamedMutex&& other) noexcept;
    NamedMutex& operator=(NamedMutex&& other) noexcept;
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    // Tries to take the lock named name (letters, digits, '_', '-' and '.').
    // 0 when taken, EWOULDBLOCK when another process (or another NamedMutex of
    // this process) holds it, another errno value when the lock file failed.
    int tryLock(const char* name);
    void unlock();
    bool isLocked() const { return fd_ >= 0; }
    // The lock file behind the name (for messages).
    static std::string lockFilePath(const char* name);

private:
    int fd_ = -1;
};

} // namespace Kavo::platform
