#include "net/p2p/channel.h"

#include "utils/log.h"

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
        co_await sleep_for(kPoll);
    }
}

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
        g_malformed.fetch_add(1, std::memory_order_relaxed);
        KAVO_TAG_LOG(1, kTag, "Dropped a P2P message that does not decode: %s", message.error().c_str());
    }
}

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

} // namespace net::link::p2p
