/*
 * Measures round-trip time with two background threads, one echoing pings and one sending them and
 * timing the echoes. Each thread is started by its constructor and polls a shared flag between
 * short receives, which is how stopping ends it. The sender puts its own elapsed time in the ping,
 * so the echo alone is enough to compute the result and no table of outstanding pings is kept.
 */
#include "utils/latency.h"

#include "log.h"
#include "records.h"

#include "kavo_plugin_sdk/async_com_channel.h"
#include "kavo_plugin_sdk/kavo_plugin.h"
#include "utils/log_rate_limit.h"

#include <sys/random.h>
#include "kavo_plugin_sdk/thread_name.h"

namespace tpx {

namespace {

constexpr const char* kLatencyTag = "tpx::utils::latency";

// Retries until both bytes are filled, as the call can be interrupted. A tag of 0x1234 becomes
// 0x1234000000000000, leaving the low 48 bits free for the time.
std::uint64_t random_tag() {
    std::uint16_t tag = 0;
    while (::getrandom(&tag, sizeof(tag), 0) != static_cast<ssize_t>(sizeof(tag))) {
    }
    return static_cast<std::uint64_t>(tag) << 48;
}

// A failure ends only its probe thread (the failure reporter has logged it).
template <typename Body> void contained(const char* what, Body&& body) {
    // An exception leaving a thread's function would terminate the whole process.
    try {
        body();
    } catch (...) {
        log(Level::error, kLatencyTag, std::string(what) + "Any { .. }");
    }
}

// The joinable test lets an explicit stop be followed by the destructor's. The flag must be
// cleared before the join, or the loop would never end.
void join_thread(std::thread& thread, std::shared_ptr<std::atomic<bool>>& running) {
    if (!thread.joinable())
        return;
    running->store(false);
    thread.join();
}

} // namespace

PingResponder::PingResponder(TimeLimits limits) : running_(std::make_shared<std::atomic<bool>>(true)) {
    try {
        // Captures copies of the flag pointer and the limits, not the object itself.
        thread_ = std::thread([running = running_, limits] {
            kavo_sdk::set_thread_name("tpx-pong");
            mark_log_worker_thread();
            contained("Failed to join ping_responder thread: ", [&] {
                std::uint64_t refused = 0;
                Kavo::LogRateLimit refused_line;
                while (running->load()) {
                    const auto ping =
                        kavo_sdk::com_channel_receive_with_origin(PING_MESSAGE_ID, limits.probe_wait);
                    // No value arrived this round; going back to the loop head tests the flag
                    // again.
                    const auto* value = std::get_if<kavo_sdk::ComChannelValue>(&ping);
                    if (value == nullptr)
                        continue;
                    // Answered to the link's peer (or over an encrypted link) only:
                    // a stranger's pings would have it answer on every link.
                    if (!value->origin.trusted()) {
                        // Counted before the rate-limited log call, so the number shown is the
                        // total of refusals and not of lines written.
                        ++refused;
                        log_limited(refused_line, Level::warning, kLatencyTag,
                                    "Ping from " +
                                        (value->origin.sender.empty() ? std::string("an unknown sender")
                                                                      : value->origin.sender) +
                                        " not answered: not the link's peer (" + std::to_string(refused) +
                                        " so far)");
                        continue;
                    }
                    // The value goes back untouched because the sender needs both its tag and its
                    // time from it.
                    kavo_sdk::com_channel_send(PONG_MESSAGE_ID, value->value);
                    kavo_sdk::com_channel_flush();
                }
            });
        });
    } catch (const std::system_error&) {
        kavo_sdk::fatal("Failed to start ping_responder thread");
    }
}

PingResponder::~PingResponder() { stop(); }
void PingResponder::stop() { join_thread(thread_, running_); }

PingSender::PingSender(std::string uuid_text, TimeLimits limits)
    : running_(std::make_shared<std::atomic<bool>>(true)),
      latency_(std::make_shared<std::atomic<std::uint64_t>>(PING_LATENCY_NONE)) {
    const std::string ping_name = uuid_text + ":" + PING_MESSAGE_ID;
    const std::string pong_name = uuid_text + ":" + PONG_MESSAGE_ID;
    // Drawn once, so the tag stays the same for the life of this sender and late pongs still
    // match.
    const std::uint64_t tag = random_tag();
    try {
        thread_ = std::thread([=, running = running_, latency = latency_] {
            kavo_sdk::set_thread_name("tpx-ping");
            mark_log_worker_thread();
            contained("Failed to join ping thread: ", [&] {
            // Times count from here and not from the clock's own epoch; 48 bits of milliseconds
            // last for thousands of years.
            const auto start = std::chrono::steady_clock::now();
            // Starting at the current time delays the first ping by one interval.
            auto last_ping = start;
            const auto elapsed_ms = [&] {
                return static_cast<std::uint64_t>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
            };
            while (running->load()) {
                const auto pong = kavo_sdk::com_channel_receive(pong_name, limits.probe_wait);
                if (const auto* value = std::get_if<std::uint64_t>(&pong)) {
                    // Another sender's pong has different top bits and is dropped.
                    if ((*value & ~PING_TIME_MASK) == tag) {
                        const std::uint64_t sent = *value & PING_TIME_MASK;
                        const std::uint64_t now = elapsed_ms();
                        // Sent at 1200 and now 1245 gives 45. The comparison keeps the unsigned
                        // subtraction from wrapping to a huge value. The result stays in place
                        // when pongs stop, so an old figure doesn't show that the link is alive.
                        latency->exchange(sent > now ? 0 : now - sent);
                    }
                }
                // Tested once per receive round, so a ping can leave later than the interval by
                // about one probe wait.
                if (std::chrono::steady_clock::now() - last_ping > limits.ping_interval) {
                    last_ping = std::chrono::steady_clock::now();
                    // The mask keeps the time out of the tag bits.
                    kavo_sdk::com_channel_send(ping_name, tag | (elapsed_ms() & PING_TIME_MASK));
                    kavo_sdk::com_channel_flush();
                }
            }
            });
        });
    } catch (const std::system_error&) {
        kavo_sdk::fatal("Failed to start ping thread");
    }
}

PingSender::~PingSender() { stop(); }
void PingSender::stop() { join_thread(thread_, running_); }

} // namespace tpx
