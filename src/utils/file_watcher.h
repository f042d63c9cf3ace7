#pragma once
// Kavo::FileWatcher: runs callbacks when watched files change on disk
// (kavo.conf reloads, plug-in hot reload).
//
// Notices come from the file_watcher module's own thread; callbacks run on
// the thread that calls update() (the render thread), once a file has been
// quiet for more than 300 ms: a burst of saves gives one call of each
// callback. watch, unwatch and update come from one thread at a time, and a
// callback must not call watch or unwatch on the same service.

#include <functional>
#include <memory>
#include <string>

#include "utils/types.h"

struct FileChangeWatcher;

namespace Kavo {

class FileWatcher {
public:
    // How long a file must stay quiet before its callbacks run.
    static constexpr r64 quiet_millis = 300.0;
    // Milliseconds on a monotonic clock.
    using Clock = std::function<r64()>;

    // An empty service when the notifier can't be started. The clock defaults
    // to the process clock; tests pass their own.
    static FileWatcher create(Clock clock = {});

    FileWatcher();
    ~FileWatcher();
    FileWatcher(FileWatcher&& other) noexcept;
    FileWatcher& operator=(FileWatcher&& other) noexcept;
    FileWatcher(const FileWatcher&) = delete;
    FileWatcher& operator=(const FileWatcher&) = delete;

    bool isValid() const { return impl_ != nullptr; }
    // Registers a callback for an existing regular file (the path text is
    // compared byte for byte); nothing happens for a path that is not a file.
    void watch(const std::string& path, std::function<void()> callback);
    // Stops watching the file and drops all its callbacks.
    void unwatch(const std::string& path);
    // Takes the change notices and runs the callbacks that are due.
    void update();
    // Waits up to timeout_ms for a change notice of path (of any watched file
    // when path is empty) that update() has not taken yet. For callers that
    // block instead of polling every frame, and for tests.
    bool waitForChange(const std::string& path, i64 timeout_ms);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace Kavo
