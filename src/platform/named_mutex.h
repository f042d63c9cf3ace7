#pragma once
// A lock shared by every process of the user that names it the same way: the
// single-instance guard of the program. It is an flock on a lock file in the
// per-user runtime folder, so the system releases it when the holder ends,
// however it ends. Without $XDG_RUNTIME_DIR that folder is the user's private
// folder in the temporary folder (never the shared temporary folder itself,
// where another user could take the name first). A lock file that is a link,
// not a plain file or another user's is refused, never followed or used.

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
    // this process) holds it, another errno value when the lock file failed
    // (failure() then names the file or folder and the cause).
    int tryLock(const char* name);
    const std::string& failure() const { return failure_; }
    void unlock();
    bool isLocked() const { return fd_ >= 0; }
    // The lock file behind the name (for messages); empty, with the cause in
    // *why, when the runtime folder cannot be used.
    static std::string lockFilePath(const char* name, std::string* why = nullptr);

private:
    int fd_ = -1;
    std::string failure_;
};

} // namespace Kavo::platform
