/*
 * Passes log lines to the host, directly on ordinary threads and through a bounded queue on
 * threads marked as workers, so that a slow host log does not hold up a worker. A single log
 * thread, started by the first queued line, empties the queue through write_line, the same
 * function the direct path uses. A worker must call mark_log_worker_thread on itself before it
 * logs, and flush_log waits for what has been queued.
 */
#include "log.h"

#include "kavo_plugin_sdk/kavo_log.h"
#include "utils/log_rate_limit.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include "kavo_plugin_sdk/thread_name.h"

namespace tpx {

namespace {

std::mutex g_observer_mutex; // guards g_observer
std::function<void(Level, const std::string&, const std::string&)> g_observer;

thread_local bool t_worker = false;

// tag and file are kept as bare pointers while a line waits in the queue, so they must point to
// text that lives on, such as string literals; the message is an owned copy.
struct Line {
    Level level;
    const char* tag;
    std::string message;
    const char* file;
    std::uint_least32_t line;
};

void write_line(const Line& l) {
    kavo_sdk::log_record(static_cast<kavo_sdk::LogLevel>(static_cast<int>(l.level)), l.tag, l.file,
                         static_cast<std::int32_t>(l.line), l.message);
    // The observer runs with this mutex held, so it must neither log nor call set_log_observer.
    std::lock_guard<std::mutex> lock(g_observer_mutex);
    if (g_observer)
        g_observer(l.level, l.tag, l.message);
}

// The workers' lines, written by a thread of their own. The queue's lock is
// held only to move a line in or out.
class LogThread {
public:
    static constexpr std::size_t kCapacity = 1024;

    ~LogThread() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Refuses new lines but keeps the queued ones: run() writes the backlog before it
            // ends, and the join waits for that.
            closing_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable())
            thread_.join();
    }

    void offer(Line line) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (closing_)
                return;
            // When full, the newest line is discarded and only counted, so the worker never waits
            // for space.
            if (lines_.size() >= kCapacity) {
                ++dropped_;
                return;
            }
            lines_.push_back(std::move(line));
            ++queued_;
            if (!thread_.joinable())
                thread_ = std::thread([this] {
                    kavo_sdk::set_thread_name("tpx-log");
                    run();
                });
        }
        changed_.notify_all();
    }

    void flush() {
        std::unique_lock<std::mutex> lock(mutex_);
        // Counts accepted lines only: with queued_ 7 and written_ 5 it waits for two more, and
        // ignores lines added later.
        const std::uint64_t target = queued_;
        changed_.wait(lock, [&] { return written_ >= target || !thread_.joinable(); });
    }

private:
    void run() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return closing_ || !lines_.empty(); });
            // Empty after the wait can only mean closing.
            if (lines_.empty())
                return;
            Line line = std::move(lines_.front());
            lines_.pop_front();
            // Taken and reset under the lock, so each dropped line is reported once, ahead of the
            // next line written.
            const std::uint64_t dropped = std::exchange(dropped_, 0);
            // Released while the host writes, so offer() is not blocked by it.
            lock.unlock();
            if (dropped != 0)
                write_line(Line{Level::warning, "tpx", std::to_string(dropped) +
                                                           " log lines of the control link's workers were dropped "
                                                           "(the host's log was behind)",
                                __FILE__, __LINE__});
            write_line(line);
            lock.lock();
            // Raised only after the write, so flush() cannot return early.
            ++written_;
            changed_.notify_all();
        }
    }

    // Guards the queue and its counters below (writers on any thread, the log thread).
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Line> lines_;
    std::uint64_t dropped_ = 0;
    std::uint64_t queued_ = 0;
    std::uint64_t written_ = 0;
    bool closing_ = false;
    std::thread thread_;
};

LogThread& log_thread() {
    static LogThread thread;
    return thread;
}

} // namespace

void log(Level level, const char* tag, const std::string& message, kavo_sdk::CallSite where) {
    Line line{level, tag, message, where.file_name(), where.line()};
    if (t_worker)
        log_thread().offer(std::move(line));
    else
        write_line(line);
}

void log_limited(Kavo::LogRateLimit& limit, Level level, const char* tag, const std::string& message,
                 kavo_sdk::CallSite where) {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    std::uint64_t held = 0;
    // held receives the number of lines suppressed before this one, which the note adds to the
    // message.
    if (limit.allow(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count(), &held))
        log(level, tag, message + Kavo::log_suppressed_note(held), where);
}

void mark_log_worker_thread() { t_worker = true; }

void flush_log() { log_thread().flush(); }

void set_log_observer(std::function<void(Level, const std::string&, const std::string&)> observer) {
    std::lock_guard<std::mutex> lock(g_observer_mutex);
    g_observer = std::move(observer);
}

} // namespace tpx
