/*
 * Bridges a notifier thread that reports changes in folders and a calling thread that asks about
 * single files. Watching turns a path into a canonical key, adds its folder to the notifier and
 * records the text it was registered with. onChange looks the reported path up among the keys and
 * queues that text, and polling empties the queue into a callback. filesMutex guards the file
 * table and queueMutex the queue; where both are held, filesMutex is taken first.
 */
#include "utils/file_watcher_module.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/dir_notifier.h"
#include "platform/fs.h"
#include "utils/thread.h"

namespace {

// The key of a watched file: its canonical absolute path. A file that does
// not exist yet gets its folder's canonical path and its own name, so that
// its creation is still recognised; when the folder is missing too, the text
// itself (which then fails to be watched).
std::string file_key(const char* text) {
    std::string canonical;
    if (Kavo::platform::canonical_path(text, &canonical) == 0) {
        return canonical;
    }
    std::string path = Kavo::platform::native_path(text);
    size_t slash = path.rfind('/');
    // With no slash the folder is the current one; for "/new" it is "/" itself, which a cut at 0
    // would make empty.
    std::string folder =
        slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (!name.empty() && name != "." && name != ".." &&
        Kavo::platform::canonical_path(folder.c_str(), &canonical) == 0) {
        // With "/srv/conf" as the canonical folder, "conf/new.txt" gets the key
        // "/srv/conf/new.txt"; the root already ends in its slash and must not get a second.
        return canonical == "/" ? "/" + name : canonical + "/" + name;
    }
    return path;
}

// The folder of a key; empty when it has none.
std::string parent_folder(const std::string& key) {
    size_t slash = key.rfind('/');
    if (slash == std::string::npos || slash + 1 == key.size()) {
        return {};
    }
    return slash == 0 ? std::string("/") : key.substr(0, slash);
}

} // namespace

struct FileChangeWatcher {
    std::unique_ptr<Kavo::platform::DirNotifier> notifier;
    std::thread thread;

    // key -> registered text; written by the calling thread, read by the notifier's.
    std::shared_mutex filesMutex; // guards watchedFiles
    std::unordered_map<std::string, std::string> watchedFiles;

    // folder -> keys watched in it; calling thread only.
    std::unordered_map<std::string, std::set<std::string>> watchedFolders;

    // Registered texts waiting to be polled, without duplicates.
    std::mutex queueMutex;
    std::condition_variable queueChanged;
    std::vector<std::string> queue;
    // Holds the same texts as queue for a quick duplicate test; the two change together under
    // queueMutex.
    std::unordered_set<std::string> queued;

    void enqueue(const std::string& text) {
        {
            std::lock_guard<std::mutex> lock(queueMutex);
            if (queued.count(text) != 0 || static_cast<i32>(queue.size()) >= file_watcher_queue_capacity) {
                return;
            }
            queue.push_back(text);
            queued.insert(text);
        }
        // Sent after the lock is released, so a woken waiter need not block on it again.
        queueChanged.notify_all();
    }

    // Runs on the notifier's thread.
    void onChange(Kavo::platform::DirChange kind, const std::string& path) {
        using Kavo::platform::DirChange;
        if (kind == DirChange::overflow) {
            std::shared_lock<std::shared_mutex> lock(filesMutex);
            for (const auto& [key, text] : watchedFiles) {
                enqueue(text);
            }
            return;
        }
        if (kind != DirChange::created && kind != DirChange::modified && kind != DirChange::renamed) {
            return;
        }
        std::string text;
        {
            std::shared_lock<std::shared_mutex> lock(filesMutex);
            auto found = watchedFiles.find(path);
            if (found == watchedFiles.end()) {
                return;
            }
            // Copied under the lock, since an unwatch may erase the entry once it is released.
            text = found->second;
        }
        enqueue(text);
    }
};

FileChangeWatcher* file_watcher_new() {
    auto watcher = std::make_unique<FileChangeWatcher>();
    // The object stays at this address when release() gives up the unique_ptr, so the notifier's
    // callback can keep the plain pointer.
    FileChangeWatcher* self = watcher.get();
    watcher->notifier = Kavo::platform::DirNotifier::create(
        [self](Kavo::platform::DirChange kind, const std::string& path) { self->onChange(kind, path); });
    if (!watcher->notifier) {
        return nullptr;
    }
    Kavo::platform::DirNotifier* notifier = watcher->notifier.get();
    watcher->thread = std::thread([notifier] {
        set_thread_info("File Watcher", Kavo::thread_role_other);
        notifier->run();
    });
    return watcher.release();
}

void file_watcher_free(FileChangeWatcher* watcher) {
    if (watcher == nullptr) {
        return;
    }
    // Order matters: stop() lets run() return, join waits out the last onChange, and only then may
    // the tables it uses be freed.
    watcher->notifier->stop();
    if (watcher->thread.joinable()) {
        watcher->thread.join();
    }
    delete watcher;
}

bool file_watcher_watch(FileChangeWatcher* watcher, const char* path) {
    if (watcher == nullptr || path == nullptr) {
        return false;
    }
    std::string key = file_key(path);
    {
        std::shared_lock<std::shared_mutex> lock(watcher->filesMutex);
        if (watcher->watchedFiles.count(key) != 0) {
            return true;
        }
    }
    std::string folder = parent_folder(key);
    if (folder.empty()) {
        return false;
    }
    auto [entry, added] = watcher->watchedFolders.try_emplace(folder);
    // An empty set means the folder is new to the notifier, so a second file in it adds no second
    // watch. On refusal the entry goes again, which keeps the folder count true and lets a later
    // call retry.
    if (entry->second.empty() && watcher->notifier->addDirectory(folder) != 0) {
        watcher->watchedFolders.erase(entry);
        return false;
    }
    entry->second.insert(key);
    // Only from here on does onChange find the key; earlier notices for the file are dropped.
    std::unique_lock<std::shared_mutex> lock(watcher->filesMutex);
    watcher->watchedFiles.emplace(key, path);
    return true;
}

void file_watcher_unwatch(FileChangeWatcher* watcher, const char* path) {
    if (watcher == nullptr || path == nullptr) {
        return;
    }
    std::string key = file_key(path);
    {
        std::unique_lock<std::shared_mutex> lock(watcher->filesMutex);
        if (watcher->watchedFiles.erase(key) == 0) {
            return;
        }
    }
    auto folder = watcher->watchedFolders.find(parent_folder(key));
    if (folder == watcher->watchedFolders.end()) {
        return;
    }
    folder->second.erase(key);
    if (folder->second.empty()) {
        (void)watcher->notifier->removeDirectory(folder->first); // a failure changes nothing here
        // Erased last, because removeDirectory still reads the folder name from this entry.
        watcher->watchedFolders.erase(folder);
    }
}

void file_watcher_poll_changes(FileChangeWatcher* watcher, void (*callback)(const char* path, void* user),
                               void* user) {
    if (watcher == nullptr || callback == nullptr) {
        return;
    }
    std::vector<std::string> changed;
    {
        std::lock_guard<std::mutex> lock(watcher->queueMutex);
        changed.swap(watcher->queue);
        // Cleared with the queue: a text left here would count as waiting and never be queued
        // again. The callbacks run after the lock is released, so they don't hold up the
        // notifier's thread.
        watcher->queued.clear();
    }
    for (const std::string& text : changed) {
        callback(text.c_str(), user);
    }
}

bool file_watcher_wait_for_change(FileChangeWatcher* watcher, const char* path, i64 timeout_ms) {
    if (watcher == nullptr) {
        return false;
    }
    std::unique_lock<std::mutex> lock(watcher->queueMutex);
    // Returns at once when the notice is already waiting, and leaves it in the queue for the next
    // poll. A negative timeout counts as 0, a plain test.
    return watcher->queueChanged.wait_for(
        lock, std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms),
        [&] { return path == nullptr ? !watcher->queue.empty() : watcher->queued.count(path) != 0; });
}

i32 file_watcher_watched_folder_count(const FileChangeWatcher* watcher) {
    return watcher == nullptr ? 0 : static_cast<i32>(watcher->watchedFolders.size());
}
