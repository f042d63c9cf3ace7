#pragma once
// The host's com channel functions of the global table, for tests of code
// that talks on com channels from its own threads: each waiting thread gets
// a receive queue on its first wait and, from then on, a copy of every
// message the test delivers; what threads send and flush is recorded. Names
// follow the host's rule: "<uuid>:<id>" matches that link only (the test
// names the link when it delivers), a bare id every link. Also records log
// lines. install() hands the table to the SDK once per test program.

#include "kavo_plugin_abi.h"
#include "kavo_plugin_sdk/kavo_log.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tpx_fakes {

struct ComMessage {
    std::string link; // uuid text of the link's entity, "" for the streamer's own
    std::string id;
    std::vector<std::uint8_t> bytes;
    std::uint32_t origin = KavoComChannelFromPeer; // KavoComChannelOrigin_s flags
    std::string sender = "127.0.0.1:47000";
};

class FakeComChannels {
public:
    static FakeComChannels& get() {
        static FakeComChannels instance;
        return instance;
    }

    void install() {
        static bool installed = false;
        if (installed)
            return;
        installed = true;
        table_.plugin_log_ex = &log_ex;
        table_.com_channel_post_message = &post;
        table_.com_channel_flush_messages = &flush;
        table_.com_channel_wait_message = &wait;
        table_.com_channel_wait_message_var = &wait_var;
        table_.com_channel_wait_message_origin = &wait_origin;
        kavo_sdk::start_logging(&table_);
    }

    // Delivers a received message to every waiting thread's queue, from the
    // link's peer unless `origin` says otherwise.
    void deliver(const std::string& link, const std::string& id, std::vector<std::uint8_t> bytes,
                 std::uint32_t origin = KavoComChannelFromPeer,
                 const std::string& sender = "127.0.0.1:47000") {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& [thread, queue] : queues_)
            queue.push_back({link, id, bytes, origin, sender});
        changed_.notify_all();
    }
    // A host without the origin wait (one that cannot tell where a message
    // came from), or the host again. Waits already begun end as they began.
    void set_origin_told(bool told) {
        table_.com_channel_wait_message_origin = told ? &wait_origin : nullptr;
    }
    // Variable-size waits begun without the origin so far.
    std::size_t waits_without_origin() const { return waits_without_origin_.load(); }
    // Number of threads that have waited so far.
    std::size_t waiting_threads() {
        std::lock_guard<std::mutex> lock(mutex_);
        return queues_.size();
    }
    bool wait_threads(std::size_t n, std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return queues_.size() >= n; });
    }
    // Messages flushed so far (name as sent), and clearing them.
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> take_sent() {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::exchange(sent_, {});
    }
    std::vector<std::string> log_lines() {
        std::lock_guard<std::mutex> lock(mutex_);
        return log_;
    }
    void reset() {
        std::lock_guard<std::mutex> lock(mutex_);
        queues_.clear();
        sent_.clear();
        pending_.clear();
        log_.clear();
    }

private:
    static bool matches(const std::string& name, const ComMessage& m) {
        const auto colon = name.find(':');
        if (colon == std::string::npos)
            return name == m.id;
        return name.substr(0, colon) == m.link && name.substr(colon + 1) == m.id;
    }

    // Takes the next message on a listed name; -1 at the time-out.
    template <typename Match> int32_t take(int32_t timeout_ms, Match match) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.notify_all();
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            auto& q = queues_[std::this_thread::get_id()];
            while (!q.empty()) {
                ComMessage m = std::move(q.front());
                q.pop_front();
                const int32_t r = match(m);
                if (r != INT32_MIN)
                    return r;
            }
            if (changed_.wait_until(lock, until) == std::cv_status::timeout && q.empty())
                return -1;
        }
    }

    static void log_ex(int32_t level, const char*, const char*, int32_t, const char* tag, const char* fmt, ...) {
        va_list args;
        va_start(args, fmt);
        char buffer[8192];
        std::vsnprintf(buffer, sizeof(buffer), fmt, args);
        va_end(args);
        auto& self = get();
        std::lock_guard<std::mutex> lock(self.mutex_);
        self.log_.push_back(std::to_string(level) + " " + tag + ": " + buffer);
    }
    static void post(const char* id, const void* data, int32_t size) {
        if (id == nullptr || data == nullptr || size <= 0)
            return;
        auto& self = get();
        std::lock_guard<std::mutex> lock(self.mutex_);
        const auto* b = static_cast<const std::uint8_t*>(data);
        self.pending_[std::this_thread::get_id()].push_back({id, std::vector<std::uint8_t>(b, b + size)});
    }
    static void flush() {
        auto& self = get();
        std::lock_guard<std::mutex> lock(self.mutex_);
        auto& batch = self.pending_[std::this_thread::get_id()];
        for (auto& m : batch)
            self.sent_.push_back(std::move(m));
        batch.clear();
    }
    static int32_t wait(const KavoPluginComChannelRequest_s* requests, int32_t count, void* buffer, int32_t buffer_size,
                        int32_t timeout_ms) {
        for (int32_t i = 0; i < count; ++i)
            if (static_cast<int32_t>(requests[i].expected_size) > buffer_size)
                return -2;
        return get().take(timeout_ms, [&](const ComMessage& m) -> int32_t {
            for (int32_t i = 0; i < count; ++i) {
                if (!matches(requests[i].id, m))
                    continue;
                if (m.bytes.size() != requests[i].expected_size)
                    return -4;
                std::memcpy(buffer, m.bytes.data(), m.bytes.size());
                return i;
            }
            return INT32_MIN;
        });
    }
    static int32_t wait_var(const char* const* ids, int32_t count, void* buffer, int32_t buffer_size, int32_t* out_size,
                            int32_t timeout_ms) {
        get().waits_without_origin_.fetch_add(1);
        return wait_origin(ids, count, buffer, buffer_size, out_size, nullptr, timeout_ms);
    }
    static int32_t wait_origin(const char* const* ids, int32_t count, void* buffer, int32_t buffer_size,
                               int32_t* out_size, KavoComChannelOrigin_s* origin, int32_t timeout_ms) {
        return get().take(timeout_ms, [&](const ComMessage& m) -> int32_t {
            for (int32_t i = 0; i < count; ++i) {
                if (!matches(ids[i], m))
                    continue;
                if (origin != nullptr) {
                    origin->flags = m.origin;
                    std::snprintf(origin->sender, sizeof(origin->sender), "%s", m.sender.c_str());
                }
                if (static_cast<int32_t>(m.bytes.size()) > buffer_size)
                    return -2;
                std::memcpy(buffer, m.bytes.data(), m.bytes.size());
                *out_size = static_cast<int32_t>(m.bytes.size());
                return i;
            }
            return INT32_MIN;
        });
    }

    KavoPluginGlobalFunctions_s table_{};
    std::atomic<std::size_t> waits_without_origin_{0};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::thread::id, std::deque<ComMessage>> queues_;
    std::map<std::thread::id, std::vector<std::pair<std::string, std::vector<std::uint8_t>>>> pending_;
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> sent_;
    std::vector<std::string> log_;
};

} // namespace tpx_fakes
