#pragma once
// The session's view of the link's message queues: P2pMessage values in and
// out, encoded on the way out (complete type-7 datagrams) and decoded on the
// way in (bad payloads are dropped and counted). Waiting steps poll the
// queues from the session's runtime, so no thread of the runtime blocks.

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

#include "net/link/bounded_queue.h"
#include "net/p2p/messages.h"
#include "net/p2p/runtime.h"

namespace net::link::p2p {

using ByteQueue = BoundedQueue<std::vector<std::uint8_t>>;

class MessageChannel {
public:
    // How often a waiting step looks at the queues.
    static constexpr Millis kPoll{2};

    MessageChannel(std::shared_ptr<ByteQueue> outgoing, std::shared_ptr<ByteQueue> incoming)
        : outgoing_(std::move(outgoing)), incoming_(std::move(incoming)) {}

    // Waits for room; false when the outgoing queue is closed.
    awaitable<bool> put(const P2pMessage& message);
    // The next queued message without waiting; *closed is set when the
    // incoming queue is closed and empty.
    std::optional<P2pMessage> try_take(bool* closed = nullptr);
    // The next message within timeout, or nothing (timeout or closed).
    awaitable<std::optional<P2pMessage>> take_for(Clock::duration timeout, bool* closed = nullptr);

    // The same for a step after the negotiation: a Negotiate message is
    // dropped on the way (the peer repeats its PeerInfo until it is
    // acknowledged, so answers of the handshake can still come).
    awaitable<std::optional<P2pMessage>> take_step_for(Clock::duration timeout, bool* closed = nullptr);
    // Drops every queued message (what an earlier attempt left); how many.
    std::size_t drop_queued();

private:
    std::shared_ptr<ByteQueue> outgoing_;
    std::shared_ptr<ByteQueue> incoming_;
};

// A message of the negotiation handshake, which the steps after it pass over.
inline bool negotiation_repeat(const P2pMessage& message) { return message.kind == P2pMessage::Negotiate; }

// Payloads of type-7 datagrams that did not decode.
std::uint64_t malformed_message_count();

} // namespace net::link::p2p
