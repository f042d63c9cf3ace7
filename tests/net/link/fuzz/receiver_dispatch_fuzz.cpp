// Fuzzes the delivery of received datagrams: any bytes from any source must be
// dropped or delivered whole by type, never crash or read past the input;
// and the same bytes as a GRO train of any datagram size.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "net/link/receiver.h"

namespace {

using namespace net;
using namespace net::link;

struct Target {
    std::shared_ptr<ReceiveChannels> channels = std::make_shared<ReceiveChannels>();
    std::shared_ptr<LinkStats> stats;
    std::shared_ptr<LinkStats> plain_stats; // no extended records
    std::unique_ptr<PacketDispatcher> fixed;
    std::unique_ptr<PacketDispatcher> learned;
    std::unique_ptr<PacketDispatcher> trains;
    std::int64_t now = 1;

    Target() {
        std::string error;
        stats = LinkStats::create(&error);
        stats->set_extended_enabled(true);
        plain_stats = LinkStats::create(&error);
        const SocketAddress bind(*IpAddress::parse_v4("127.0.0.1"), 0);
        auto fixed_tunnel =
            Tunnel::create(bind, TunnelDestination::to(SocketAddress(bind.ip(), 9)), std::nullopt);
        auto learned_tunnel = Tunnel::create(bind, TunnelDestination::learn(), std::nullopt);
        auto time = std::make_shared<std::atomic<std::int64_t>>(0);
        P2pSink p2p = [](std::span<const std::uint8_t> payload) {
            volatile std::uint8_t sink = 0;
            for (std::uint8_t b : payload)
                sink = sink ^ b;
        };
        fixed = std::make_unique<PacketDispatcher>(*fixed_tunnel, channels, stats, p2p, false, false, time);
        learned = std::make_unique<PacketDispatcher>(*learned_tunnel, channels, stats, P2pSink{}, true, false,
                                                     time);
        auto trains_tunnel = Tunnel::create(bind, TunnelDestination::learn(), std::nullopt);
        trains = std::make_unique<PacketDispatcher>(*trains_tunnel, channels, plain_stats, P2pSink{}, false, false,
                                                    time);
    }

    void drain() {
        for (auto& queue : channels->queues) {
            while (auto element = queue->try_pop()) {
                if (*element) {
                    (void)read_lltp_header((*element)->data);
                }
            }
        }
        while (channels->relay.try_pop()) {
        }
        (void)stats->take_extended();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Target target;
    // The source port and the clock step come from the input, so that learned
    // destinations come and go.
    const std::uint16_t port = size > 0 ? static_cast<std::uint16_t>(1000 + data[0]) : 1000;
    const SocketAddress source(*IpAddress::parse_v4("127.0.0.1"), port);
    target.now += size > 1 ? static_cast<std::int64_t>(data[1]) * 1'000'000'000 : 1;
    PacketDispatcher& dispatcher = (size % 2 == 0) ? *target.fixed : *target.learned;
    dispatcher.deliver(std::span<const std::uint8_t>(data, size), source, target.now);
    target.drain();
    // The bytes as a train of datagrams of a size the input's third byte picks.
    const std::size_t step = size > 2 ? 1 + data[2] % size : (size == 0 ? 0 : size);
    target.trains->stage_train(ReceivedTrain{std::span<const std::uint8_t>(data, size), step, &source}, target.now);
    target.trains->flush();
    target.drain();
    return 0;
}
