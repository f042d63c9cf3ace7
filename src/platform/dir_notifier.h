#pragma once
// Change notices for the entries of watched folders (one level deep), from
// the system's file-change notifier (inotify here).
//
// Threads: the owner starts a thread of its own that calls run(); run()
// returns after stop(). The handler runs on that thread. addDirectory and
// removeDirectory may be called from any one other thread while run() runs.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace Kavo::platform {

enum class DirChange {
    created,  // an entry appeared
    modified, // a file's contents were written
    renamed,  // an entry got a new name; reported for the old and for the new name
    metadata, // attributes, times or permissions only
    removed,  // an entry was deleted
    overflow, // the system dropped notices; path is empty, anything may have changed
};

class DirNotifier {
public:
    // kind and the full path of the entry ("/folder/name").
    using Handler = std::function<void(DirChange kind, const std::string& path)>;

    // Null when the system refuses a notifier (errno-style code in *error when given).
    static std::unique_ptr<DirNotifier> create(Handler handler, int* error = nullptr);
    ~DirNotifier();
    DirNotifier(const DirNotifier&) = delete;
    DirNotifier& operator=(const DirNotifier&) = delete;

    // Starts reporting the entries of folder (an absolute path without a
    // trailing slash). 0 or an error code (ENOENT, ENOTDIR, ENOSPC...).
    int addDirectory(const std::string& folder);
    // Stops reporting folder. 0, or ENOENT when it was not watched.
    int removeDirectory(const std::string& folder);

    // Waits for notices and hands them to the handler until stop().
    void run();
    // Makes run() return; safe from any thread, also before run() started.
    void stop();

private:
    DirNotifier(Handler handler, int inotifyFd, int wakeFd);
    void dispatch(const char* buffer, long length);

    Handler handler_;
    int inotifyFd_ = -1;
    int wakeFd_ = -1;         // eventfd that stop() signals
    std::mutex foldersMutex_; // guards both maps below
    std::unordered_map<int, std::string> folderByWatch_;
    std::unordered_map<std::string, int> watchByFolder_;
};

} // namespace Kavo::platform
