/*
 * Guards a name by holding an exclusive flock on a file in the runtime folder. tryLock checks the
 * name, builds the path, opens the file, checks what it opened and only then locks it. fd_ is set
 * as the last step, so a non-negative fd_ means that the lock is held. Unlocking closes the
 * descriptor but leaves the file in place for the next holder to lock.
 */
#include "platform/named_mutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/environment.h"

namespace Kavo::platform {

namespace {

// The name becomes part of a file name, so '/' must not pass. With 200 bytes of name, a ten-digit
// uid and the fixed parts, the file name reaches 221 bytes, within the usual limit of 255.
bool valid_name(const char* name) {
    if (name == nullptr || name[0] == '\0' || std::strlen(name) > 200) {
        return false;
    }
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
        return false;
    }
    for (const char* c = name; *c != '\0'; ++c) {
        bool ok = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') ||
                  *c == '_' || *c == '-' || *c == '.';
        if (!ok) {
            return false;
        }
    }
    return true;
}

} // namespace

NamedMutex::~NamedMutex() {
    unlock();
}

NamedMutex::NamedMutex(NamedMutex&& other) noexcept : fd_(other.fd_) {
    other.fd_ = -1;
}

NamedMutex& NamedMutex::operator=(NamedMutex&& other) noexcept {
    if (this != &other) {
        // Without this, the descriptor held so far would be overwritten and its lock kept until
        // the process ends.
        unlock();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

std::string NamedMutex::lockFilePath(const char* name, std::string* why) {
    const std::string folder = runtime_directory(why);
    if (folder.empty()) {
        return {};
    }
    return folder + "/kavo-" + std::to_string(::getuid()) + "-" + (name != nullptr ? name : "") + ".lock";
}

int NamedMutex::tryLock(const char* name) {
    if (!valid_name(name)) {
        failure_ = "the lock name is not valid";
        return EINVAL;
    }
    // One object holds at most one lock: a second call gets EBUSY even for the same name, where a
    // second object would get EWOULDBLOCK.
    if (fd_ >= 0) {
        return EBUSY;
    }
    failure_.clear();
    std::string why;
    const std::string path = lockFilePath(name, &why);
    if (path.empty()) {
        failure_ = why;
        return EACCES;
    }
    // O_NONBLOCK: a FIFO in the lock's place must not hold the start.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) {
        const int error = errno;
        failure_ = "the lock file " + path + (error == ELOOP ? std::string(" is a symbolic link")
                                                            : std::string(" cannot be opened: ") + std::strerror(error));
        return error;
    }
    struct stat st {};
    // Judged on the open descriptor, not the path, so the file checked is the very file that gets
    // locked.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid()) {
        failure_ = "the lock file " + path +
                   (!S_ISREG(st.st_mode) ? std::string(" is not a plain file")
                                         : " belongs to user " + user_text(static_cast<unsigned>(st.st_uid)));
        ::close(fd);
        return EACCES;
    }
    // flock locks belong to the open file description, so a second open in the
    // same process conflicts too, as a second instance would.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int error = errno == EWOULDBLOCK ? EWOULDBLOCK : errno;
        // A lock held elsewhere is an ordinary answer: failure_ stays empty for it.
        if (error != EWOULDBLOCK) {
            failure_ = "the lock file " + path + " cannot be locked: " + std::strerror(error);
        }
        ::close(fd);
        return error;
    }
    fd_ = fd;
    return 0;
}

void NamedMutex::unlock() {
    if (fd_ >= 0) {
        ::flock(fd_, LOCK_UN);
        ::close(fd_);
        fd_ = -1;
    }
}

} // namespace Kavo::platform
