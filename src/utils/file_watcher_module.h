#pragma once
// The file_watcher module: learns of changes to single files by watching the
// folders that hold them (one level deep) with the platform's notifier, keeps
// only notices about registered files, and hands them over when polled.
//
// Threads: the notifier runs on a thread of its own ("File Watcher"); it
// reads the table of watched files under a reader lock and adds to the change
// queue without ever waiting for the polling thread. file_watcher_watch,
// _unwatch, _poll_changes and _free must not run at the same time on one
// watcher.
//
// What counts as a change: an entry created, its contents written, or given a
// new name (old and new name each count). Metadata-only changes and removals
// do not count. When the system drops notices, every watched file counts as
// changed, so that no change is lost.

#include "utils/types.h"

struct FileChangeWatcher;

// Largest number of distinct paths waiting to be polled; further notices for
// new paths are dropped (notices for paths already waiting merge with them).
constexpr i32 file_watcher_queue_capacity = 4096;

// Null when the notifier can't be started.
FileChangeWatcher* file_watcher_new();
// Stops the notifier and frees everything; null is ignored.
void file_watcher_free(FileChangeWatcher* watcher);
// True when the file is watched after the call (also when it already was; the
// first registered text stays). False for null arguments, a path without a
// parent folder, or a folder the notifier refuses.
bool file_watcher_watch(FileChangeWatcher* watcher, const char* path);
// Stops watching a file; null arguments and unwatched paths are ignored.
void file_watcher_unwatch(FileChangeWatcher* watcher, const char* path);
// Calls callback once for every registered file that changed since the last
// poll, with the text it was registered with (valid only during the call),
// in no particular order. Never waits.
void file_watcher_poll_changes(FileChangeWatcher* watcher, void (*callback)(const char* path, void* user),
                               void* user);
// Waits up to timeout_ms until the registered text path is waiting to be
// polled (any path when path is null). True when it is.
bool file_watcher_wait_for_change(FileChangeWatcher* watcher, const char* path, i64 timeout_ms);
// Number of folders being watched (diagnostics).
i32 file_watcher_watched_folder_count(const FileChangeWatcher* watcher);
