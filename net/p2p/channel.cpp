/*
 * Moves P2P messages between typed form and two byte queues, encoding on the way out and decoding
 * on the way in. The awaitable calls poll with short sleeps instead of blocking. The timed takes
 * build on the non-blocking one, so payloads that do not decode are skipped and counted in the
 * same place for all of them.
 */
#include "net/p2p/channel.h"

#include "utils/log.h"
#include "utils/log_rate_limit.h"

namespace net::link::p2p {

namespace {
constexpr const char* kTag = "net::link::p2p";
std::atomic<std::uint64_t> g_malformed{0};
} // namespace

std::uint64_t malformed_message_count() {
    return g_malformed.load(std::memory_order_relaxed);
}

awaitable<bool> MessageChannel::put(const P2pMessage& message) {
    std::vector<std::uint8_t> bytes = encode_p2p_message(message);
    for (;;) {
        const auto refused = outgoing_->try_push(bytes);
        if (!refused) {
            co_return true;
        }
        if (*refused == QueueError::Closed) {
            co_return false;
        }
        // Any refusal but Closed is retried without a time limit, so a queue that stays full keeps
        // the caller suspended here.
        co_await sleep_for(kPoll);
    }
}

// *closed is written only when nothing is returned; a malformed payload moves on to the next one
// rather than reading as empty.
std::optional<P2pMessage> MessageChannel::try_take(bool* closed) {
    for (;;) {
        PopError error = PopError::Empty;
        auto payload = incoming_->try_pop(&error);
        if (!payload) {
            if (closed) {
                *closed = error == PopError::Closed;
            }
            return std::nullopt;
        }
        auto message = decode_p2p_message(*payload);
        if (message) {
            return std::move(*message);
        }
        const auto malformed = g_malformed.fetch_add(1, std::memory_order_relaxed) + 1;
        static Kavo::LogRateLimit line; // the link's peer can repeat it with every datagram
        if (std::uint64_t held = 0; line.allow(&held)) {
            KAVO_TAG_LOG(1, kTag, "Dropped a P2P message that does not decode: %s (%llu so far)%s",
                         message.error().c_str(), static_cast<unsigned long long>(malformed),
                         Kavo::log_suppressed_note(held).c_str());
        }
    }
}

// The queue is tried before the deadline, so a zero or negative timeout still takes a waiting
// message. *closed is only ever set to true, so the caller initializes it.
awaitable<std::optional<P2pMessage>> MessageChannel::take_for(Clock::duration timeout, bool* closed) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        bool is_closed = false;
        if (auto message = try_take(&is_closed)) {
            co_return message;
        }
        if (is_closed) {
            if (closed)
                *closed = true;
            co_return std::nullopt;
        }
        if (Clock::now() >= deadline) {
            co_return std::nullopt;
        }
        co_await sleep_for(std::min<Clock::duration>(kPoll, deadline - Clock::now()));
    }
}

awaitable<std::optional<P2pMessage>> MessageChannel::take_step_for(Clock::duration timeout, bool* closed) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        bool is_closed = false;
        // Repeats do not extend the wait: with a 5 s timeout, one arriving after 2 s leaves 3 s.
        auto message = co_await take_for(deadline - Clock::now(), &is_closed);
        if (closed)
            *closed = is_closed;
        if (!message || !negotiation_repeat(*message)) {
            co_return message;
        }
    }
}

// Counts decoded messages only; malformed ones are discarded too but add to g_malformed.
std::size_t MessageChannel::drop_queued() {
    std::size_t dropped = 0;
    while (try_take()) {
        ++dropped;
    }
    return dropped;
}

} // namespace net::link::p2p
