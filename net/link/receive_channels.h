#pragma once
// The network manager's receive queues, shared by every link's receive loop:
// one per delivered packet type (Lltp 256, the others 1024 elements) and the
// relay queue of whole datagrams (1024). Beside them the links' sockets, so
// that a reader that finds its queue empty can take what waits on them itself.

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "net/link/bounded_queue.h"
#include "net/link/datagram.h"
#include "net/link/receive_buffer.h"
#include "net/link/socket_address.h"
#include "net/link/socket_drains.h"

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

// Senders of LLTP frames that the depayloader rebuilt whole, with when
// (process ns): what tells a receiver link's peer that streams from one whose
// packets look sound but never make a frame. The depayloader's thread notes,
// the links' receive threads read; the most recently noted senders are kept.
class CompletedFrameSenders {
public:
    static constexpr std::size_t kCapacity = 16;

    void note(const SocketAddress& sender, std::int64_t now_ns) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& [address, at] : senders_) {
            if (address == sender) {
                at = now_ns;
                return;
            }
        }
        if (senders_.size() == kCapacity) {
            senders_.erase(std::min_element(senders_.begin(), senders_.end(),
                                            [](const auto& a, const auto& b) { return a.second < b.second; }));
        }
        senders_.emplace_back(sender, now_ns);
    }
    // When a frame from `sender` last completed, or nothing.
    std::optional<std::int64_t> last(const SocketAddress& sender) const {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& [address, at] : senders_) {
            if (address == sender) {
                return at;
            }
        }
        return std::nullopt;
    }
    // The sender noted last (the depayloader notes a frame's sender before
    // it hands the frame on), or nothing.
    std::optional<SocketAddress> latest() const {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto newest = std::max_element(senders_.begin(), senders_.end(),
                                             [](const auto& a, const auto& b) { return a.second < b.second; });
        if (newest == senders_.end()) {
            return std::nullopt;
        }
        return newest->first;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<SocketAddress, std::int64_t>> senders_;
};

struct ReceiveChannels {
    std::array<std::unique_ptr<ReceiveQueue>, kQueuedTypeCount> queues; // in row order
    RelayQueue relay{kRelayQueueCapacity};
    CompletedFrameSenders completed_frames;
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
