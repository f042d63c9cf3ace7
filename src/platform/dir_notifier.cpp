#include "platform/dir_notifier.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace Kavo::platform {

namespace {

constexpr std::uint32_t watch_mask =
    IN_CREATE | IN_MODIFY | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_DELETE | IN_ONLYDIR | IN_EXCL_UNLINK;

} // namespace

std::unique_ptr<DirNotifier> DirNotifier::create(Handler handler, int* error) {
    int inotifyFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotifyFd < 0) {
        if (error != nullptr) {
            *error = errno;
        }
        return nullptr;
    }
    int wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd < 0) {
        if (error != nullptr) {
            *error = errno;
        }
        ::close(inotifyFd);
        return nullptr;
    }
    return std::unique_ptr<DirNotifier>(new DirNotifier(std::move(handler), inotifyFd, wakeFd));
}

DirNotifier::DirNotifier(Handler handler, int inotifyFd, int wakeFd)
    : handler_(std::move(handler)), inotifyFd_(inotifyFd), wakeFd_(wakeFd) {}

DirNotifier::~DirNotifier() {
    ::close(inotifyFd_);
    ::close(wakeFd_);
}

int DirNotifier::addDirectory(const std::string& folder) {
    std::lock_guard<std::mutex> lock(foldersMutex_);
    if (watchByFolder_.count(folder) != 0) {
        return 0;
    }
    int wd = ::inotify_add_watch(inotifyFd_, folder.c_str(), watch_mask);
    if (wd < 0) {
        return errno;
    }
    // Two names of one folder share a watch descriptor; the first name stays.
    folderByWatch_.emplace(wd, folder);
    watchByFolder_[folder] = wd;
    return 0;
}

int DirNotifier::removeDirectory(const std::string& folder) {
    std::lock_guard<std::mutex> lock(foldersMutex_);
    auto found = watchByFolder_.find(folder);
    if (found == watchByFolder_.end()) {
        return ENOENT;
    }
    int wd = found->second;
    watchByFolder_.erase(found);
    for (const auto& [name, other] : watchByFolder_) {
        if (other == wd) {
            return 0; // another name of the same folder still needs it
        }
    }
    folderByWatch_.erase(wd);
    ::inotify_rm_watch(inotifyFd_, wd);
    return 0;
}

void DirNotifier::run() {
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        pollfd fds[2] = {{inotifyFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        int ready = ::poll(fds, 2, -1);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (fds[1].revents != 0) {
            return;
        }
        if ((fds[0].revents & POLLIN) == 0) {
            continue;
        }
        for (;;) {
            ssize_t length = ::read(inotifyFd_, buffer, sizeof(buffer));
            if (length <= 0) {
                break; // EAGAIN: drained
            }
            dispatch(buffer, static_cast<long>(length));
        }
    }
}

void DirNotifier::stop() {
    std::uint64_t one = 1;
    ssize_t put = ::write(wakeFd_, &one, sizeof(one));
    (void)put; // a full eventfd already wakes run()
}

void DirNotifier::dispatch(const char* buffer, long length) {
    long offset = 0;
    while (offset + static_cast<long>(sizeof(inotify_event)) <= length) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
        offset += static_cast<long>(sizeof(inotify_event)) + static_cast<long>(event->len);
        if (offset > length) {
            break;
        }
        if ((event->mask & IN_Q_OVERFLOW) != 0) {
            handler_(DirChange::overflow, std::string());
            continue;
        }
        std::string path;
        {
            std::lock_guard<std::mutex> lock(foldersMutex_);
            if ((event->mask & IN_IGNORED) != 0) {
                // The folder is gone (or was removed above): forget its descriptor.
                auto found = folderByWatch_.find(event->wd);
                if (found != folderByWatch_.end()) {
                    for (auto it = watchByFolder_.begin(); it != watchByFolder_.end();) {
                        it = it->second == event->wd ? watchByFolder_.erase(it) : std::next(it);
                    }
                    folderByWatch_.erase(found);
                }
                continue;
            }
            auto found = folderByWatch_.find(event->wd);
            if (found == folderByWatch_.end() || event->len == 0) {
                continue; // a notice about the folder itself, or a stale watch
            }
            const std::string& folder = found->second;
            path = folder.back() == '/' ? folder + event->name : folder + "/" + event->name;
        }
        DirChange kind;
        if ((event->mask & IN_CREATE) != 0) {
            kind = DirChange::created;
        } else if ((event->mask & IN_MODIFY) != 0) {
            kind = DirChange::modified;
        } else if ((event->mask & (IN_MOVED_FROM | IN_MOVED_TO)) != 0) {
            kind = DirChange::renamed;
        } else if ((event->mask & IN_DELETE) != 0) {
            kind = DirChange::removed;
        } else {
            kind = DirChange::metadata;
        }
        handler_(kind, path);
    }
}

} // namespace Kavo::platform
