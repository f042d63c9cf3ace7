#pragma once
// The network manager's receive queues, shared by every link's receive loop:
// one per delivered packet type (Lltp 256, the others 1024 elements) and the
// relay queue of whole datagrams (1024). Beside them the links' sockets, so
// that a reader that finds its queue empty can take what waits on them itself.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "net/link/bounded_queue.h"
#include "net/link/datagram.h"
#include "net/link/receive_buffer.h"
#include "net/link/socket_address.h"
#include "net/link/socket_drains.h"
#include "net/link/stream_senders.h"

namespace net::link {

struct ReceivedPacket {
    SocketAddress source;           // the sender as the tunnel reports it
    // Payload without the type byte: for LLTP packets a view into the link's
    // pooled receive buffer (kept, it holds that buffer out of the pool), for
    // the other types and decrypted datagrams bytes of its own.
    ReceivedBytes data;
    std::uint8_t marker = 0;        // always 0 from the receive loops
    // From the link's established peer (the tunnel's peer when encrypted,
    // the fixed destination, or the learned peer of a receiver link). Any
    // other address on a plain link can be anyone: what it sends must not
    // act on this station or count as the link's traffic, and the receive
    // loops drop it on arrival (PacketDispatcher), so what they queue is
    // always the peer's.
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
    // Who delivers the stream: what each sender offered and its frames gave.
    StreamSenders stream_senders;
    SocketDrains sockets;

    ReceiveChannels() {
        for (int row = 0; row < kQueuedTypeCount; ++row) {
            queues[row] = std::make_unique<ReceiveQueue>(row == 0 ? kLltpQueueCapacity : kOtherQueueCapacity);
            queues[row]->set_push_listener([](void* drains) { static_cast<SocketDrains*>(drains)->on_push(); },
                                           &sockets);
        }
    }
    ReceiveChannels(const ReceiveChannels&) = delete;
    ReceiveChannels& operator=(const ReceiveChannels&) = delete;
    // The queue of a type byte, or null for types without one.
    ReceiveQueue* queue_of(std::uint8_t type) {
        const int row = queued_type_row(type);
        return row < 0 ? nullptr : queues[row].get();
    }
};

} // namespace net::link
