#pragma once
// The network manager's receive queues, shared by every link's receive loop:
// one per delivered packet type (Lltp 256, the others 1024 elements) and the
// relay queue of whole datagrams (1024).

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "net/link/bounded_queue.h"
#include "net/link/datagram.h"
#include "net/link/socket_address.h"

namespace net::link {

struct ReceivedPacket {
    SocketAddress source;           // the sender as the tunnel reports it
    std::vector<std::uint8_t> data; // payload without the type byte
    std::uint8_t marker = 0;        // always 0 from the receive loops
    // From the link's established peer (the tunnel's peer when encrypted,
    // the fixed destination, or the learned peer of a receiver link). Any
    // other address on a plain link can be anyone: what it sends must not
    // act on this station or count as the link's traffic.
    bool from_peer = true;
    bool encrypted = false; // came through an encrypted tunnel
};

// An empty element is the stop marker of interrupt_receive.
using ReceiveQueue = BoundedQueue<std::optional<ReceivedPacket>>;
// An empty message is the relay thread's stop signal.
using RelayQueue = BoundedQueue<std::vector<std::uint8_t>>;

struct ReceiveChannels {
    std::array<std::unique_ptr<ReceiveQueue>, kQueuedTypeCount> queues; // in row order
    RelayQueue relay{kRelayQueueCapacity};

    ReceiveChannels() {
        for (int row = 0; row < kQueuedTypeCount; ++row) {
            queues[row] = std::make_unique<ReceiveQueue>(row == 0 ? kLltpQueueCapacity : kOtherQueueCapacity);
        }
    }
    // The queue of a type byte, or null for types without one.
    ReceiveQueue* queue_of(std::uint8_t type) {
        const int row = queued_type_row(type);
        return row < 0 ? nullptr : queues[row].get();
    }
};

} // namespace net::link
