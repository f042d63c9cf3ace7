/*
 * Turns bursts of change notices into single callback runs on the thread that calls update().
 * watch registers a path with the module and keeps its callbacks in one WatchEntry; update polls
 * the module, stamps the entries that changed, and runs those that have been quiet long enough.
 * Without a running notifier impl_ stays null, and the calls do nothing or give false.
 */
#include "utils/file_watcher.h"

#include <vector>

#include "utils/chrono.h"
#include "utils/file_watcher_module.h"
#include "utils/path.h"

namespace Kavo {

namespace {

struct WatchEntry {
    std::string path;
    std::vector<std::function<void()>> callbacks;
    bool pending = false;
    // Time of the update() that took the notice, not of the change itself; it counts only while
    // pending is set.
    r64 lastNoticeMillis = 0.0;
};

} // namespace

struct FileWatcher::Impl {
    FileChangeWatcher* module = nullptr;
    Clock clock;
    std::vector<std::unique_ptr<WatchEntry>> entries; // in the order they were first watched

    ~Impl() { file_watcher_free(module); }

    WatchEntry* find(const std::string& path) {
        for (auto& entry : entries) {
            if (entry->path == path) {
                return entry.get();
            }
        }
        return nullptr;
    }
};

FileWatcher FileWatcher::create(Clock clock) {
    FileWatcher watcher;
    FileChangeWatcher* module = file_watcher_new();
    if (module == nullptr) {
        return watcher;
    }
    watcher.impl_ = std::make_unique<Impl>();
    watcher.impl_->module = module;
    watcher.impl_->clock = clock ? std::move(clock) : Clock([] { return time_now_seconds() * 1000.0; });
    return watcher;
}

// Defined here because unique_ptr needs the complete Impl to destroy it, and the header only
// declares it.
FileWatcher::FileWatcher() = default;
FileWatcher::~FileWatcher() = default;
FileWatcher::FileWatcher(FileWatcher&& other) noexcept = default;

FileWatcher& FileWatcher::operator=(FileWatcher&& other) noexcept {
    if (this != &other) {
        impl_.reset(); // the old state goes first
        impl_ = std::move(other.impl_);
    }
    return *this;
}

void FileWatcher::watch(const std::string& path, std::function<void()> callback) {
    if (!impl_ || !is_file(path)) {
        return;
    }
    if (WatchEntry* entry = impl_->find(path)) {
        entry->callbacks.push_back(std::move(callback));
        return;
    }
    // The module is asked first, so a refused path leaves no entry behind.
    if (!file_watcher_watch(impl_->module, path.c_str())) {
        return;
    }
    auto entry = std::make_unique<WatchEntry>();
    entry->path = path;
    entry->callbacks.push_back(std::move(callback));
    impl_->entries.push_back(std::move(entry));
}

void FileWatcher::unwatch(const std::string& path) {
    if (!impl_) {
        return;
    }
    file_watcher_unwatch(impl_->module, path.c_str());
    std::erase_if(impl_->entries,
                  [&](const std::unique_ptr<WatchEntry>& entry) { return entry->path == path; });
}

void FileWatcher::update() {
    if (!impl_) {
        return;
    }
    // Read once before polling: a notice taken in this call has waited 0 ms and can't be due in
    // it.
    r64 now = impl_->clock();
    struct Context {
        Impl* impl;
        r64 now;
    } context{impl_.get(), now};
    file_watcher_poll_changes(
        impl_->module,
        [](const char* path, void* user) {
            auto* context = static_cast<Context*>(user);
            WatchEntry* entry = context->impl->find(path);
            if (entry == nullptr) {
                return;
            }
            entry->pending = true;
            entry->lastNoticeMillis = context->now; // a later notice restarts the wait
        },
        &context);
    // The due callbacks are copied out first, so that a callback that does
    // touch the watcher can't pull the list from under this loop.
    std::vector<std::function<void()>> due;
    for (auto& entry : impl_->entries) {
        // Notices stamped at 1000 and 1200 give nothing at 1500, since 300 is not more than 300,
        // and one run at 1501.
        if (entry->pending && now - entry->lastNoticeMillis > quiet_millis) {
            entry->pending = false;
            due.insert(due.end(), entry->callbacks.begin(), entry->callbacks.end());
        }
    }
    for (auto& callback : due) {
        callback();
    }
}

bool FileWatcher::waitForChange(const std::string& path, i64 timeout_ms) {
    if (!impl_) {
        return false;
    }
    // The notice stays queued: update() must still take it, and the quiet time starts only then.
    return file_watcher_wait_for_change(impl_->module, path.empty() ? nullptr : path.c_str(), timeout_ms);
}

} // namespace Kavo
