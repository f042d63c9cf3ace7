// Readers that take received datagrams off the link sockets on their own
// thread, over real loopback sockets: a socket's receive steps run by a
// reader keep the socket's order, hand the stream on as views into buffers
// that are reused, count what a full queue refuses and leave a flood to the
// receive thread; through a running manager, a reader standing by gets the
// stream in order with nothing lost, while the other queues' readers are
// served and an interrupt still ends its wait.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "link_test_support.h"
#include "net/link/network_manager.h"
#include "net/link/receiver.h"

namespace net::link {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using test::eventually;


// An LLTP datagram whose first two bytes number it, type byte last.
Bytes numbered(std::size_t size, int number) {
    Bytes datagram(size, static_cast<std::uint8_t>(number * 3));
    datagram[0] = static_cast<std::uint8_t>(number >> 8);
    datagram[1] = static_cast<std::uint8_t>(number);
    datagram.back() = static_cast<std::uint8_t>(NetworkPacketType::Lltp);
    return datagram;
}
int number_of(const ReceivedBytes& payload) {
    return payload[0] << 8 | payload[1];
}

// One link socket's receive steps without a receive thread: the test's
// thread is the reader that runs them.
struct ReaderTakes : ::testing::Test {
    void SetUp() override {
        auto created = Tunnel::create(SocketAddress(test::loopback(false), 0), TunnelDestination::learn(),
                                      std::nullopt);
        ASSERT_TRUE(created.ok());
        tunnel = *created;
        gro = enable_gro(tunnel->socket()->fd());
        std::string error;
        stats = LinkStats::create(&error);
        ASSERT_NE(stats, nullptr);
        waker = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        ASSERT_GE(waker, 0);
        receiver = std::make_unique<SocketReceiver>(
            tunnel->socket()->fd(), waker,
            PacketDispatcher(tunnel, channels, stats, {}, false, false,
                             std::make_shared<std::atomic<std::int64_t>>(0)),
            kPoolBuffers);
        sender = *UdpSocket::create_link_socket(SocketAddress(test::loopback(false), 0));
        to = *tunnel->socket()->local_address();
    }
    void TearDown() override { ::close(waker); }

    bool socket_readable() const {
        pollfd p{tunnel->socket()->fd(), POLLIN, 0};
        return ::poll(&p, 1, 5000) > 0;
    }
    std::vector<ReceivedPacket> drain_queue() {
        std::vector<ReceivedPacket> packets;
        while (auto element = channels->queues[0]->try_pop()) {
            packets.push_back(std::move(**element));
        }
        return packets;
    }
    std::uint64_t wakes_of_the_receive_thread() const {
        std::uint64_t count = 0;
        return ::read(waker, &count, sizeof(count)) == sizeof(count) ? count : 0;
    }

    static constexpr std::size_t kPoolBuffers = 24;
    bool gro = false;
    std::shared_ptr<Tunnel> tunnel;
    std::shared_ptr<ReceiveChannels> channels = std::make_shared<ReceiveChannels>();
    std::shared_ptr<LinkStats> stats;
    int waker = -1;
    std::unique_ptr<SocketReceiver> receiver;
    std::shared_ptr<UdpSocket> sender;
    SocketAddress to;
};

TEST_F(ReaderTakes, FramesInTheSocketsOrderAsViewsIntoBuffersThatServeAgain) {
    if (!gro) {
        GTEST_SKIP() << "this kernel offers no UDP GRO";
    }
    constexpr int kRounds = 40;
    constexpr int kPerFrame = 100; // two GSO messages of 1209-byte datagrams
    int next = 0;
    for (int round = 0; round < kRounds; ++round) {
        std::vector<Bytes> frame;
        for (int i = 0; i < kPerFrame; ++i) {
            frame.push_back(numbered(1209, round * kPerFrame + i));
        }
        const std::vector<std::span<const std::uint8_t>> spans(frame.begin(), frame.end());
        send_batch(*sender, DatagramList(spans), to);
        std::vector<ReceivedPacket> packets;
        while (packets.size() < kPerFrame) {
            ASSERT_TRUE(socket_readable()) << "round " << round << ": " << packets.size() << " packets";
            receiver->take_waiting(false);
            for (ReceivedPacket& packet : drain_queue()) {
                packets.push_back(std::move(packet));
            }
        }
        ASSERT_EQ(packets.size(), static_cast<std::size_t>(kPerFrame));
        for (const ReceivedPacket& packet : packets) {
            ASSERT_EQ(number_of(packet.data), next) << "out of order in round " << round;
            ASSERT_EQ(packet.data.size(), 1208u);
            EXPECT_TRUE(packet.data.is_view());
            EXPECT_TRUE(packet.from_peer);
            ++next;
        }
        // Released here: their buffers go back to the pool for the next round.
    }
    EXPECT_EQ(stats->counter(0, kReceivedDatagrams), static_cast<std::uint64_t>(kRounds * kPerFrame));
    EXPECT_EQ(receiver->pool().shortfalls(), 0u);
    // The batch's own slots, armed once, served every round.
    EXPECT_EQ(receiver->pool().created(), BatchReceiver::kBatch) << "buffers made anew instead of reused";
    EXPECT_EQ(wakes_of_the_receive_thread(), 0u);
}

// More single datagrams than a reader takes in one go, and more than the
// LLTP queue holds: the reader stops after its share and wakes the receive
// thread for the rest; what the queue refused is counted, and the queue holds
// the first ones in order.
TEST_F(ReaderTakes, AFloodIsLeftToTheReceiveThreadAndAFullQueueCountsItsDrops) {
    constexpr int kFlood = 300;
    for (int i = 0; i < kFlood; ++i) {
        const Bytes datagram = numbered(40 + i % 5, i);
        send_to(*sender, datagram.data(), datagram.size(), to);
    }
    ASSERT_TRUE(socket_readable());
    const std::size_t first = receiver->take_waiting(false);
    EXPECT_EQ(first, SocketReceiver::kReaderBatches * BatchReceiver::kBatch);
    EXPECT_GE(wakes_of_the_receive_thread(), 1u) << "the rest was left without waking the receive thread";
    std::size_t taken = first;
    while (taken < static_cast<std::size_t>(kFlood)) {
        const std::size_t more = receiver->take_waiting(false);
        ASSERT_GT(more, 0u) << "datagrams lost on the socket after " << taken;
        taken += more;
    }
    EXPECT_EQ(stats->drops(DropReason::QueueFull), static_cast<std::uint64_t>(kFlood) - kLltpQueueCapacity);
    const std::vector<ReceivedPacket> packets = drain_queue();
    ASSERT_EQ(packets.size(), kLltpQueueCapacity);
    for (std::size_t i = 0; i < packets.size(); ++i) {
        ASSERT_EQ(number_of(packets[i].data), static_cast<int>(i));
    }
}

// A reader that holds the turn keeps the socket's receive thread out; one
// that finds it held does not wait for it.
TEST_F(ReaderTakes, AReaderThatFindsTheTurnTakenLeavesAtOnce) {
    const Bytes datagram = numbered(50, 1);
    send_to(*sender, datagram.data(), datagram.size(), to);
    ASSERT_TRUE(socket_readable());
    {
        std::lock_guard<std::mutex> held(receiver->turn());
        auto other = std::async(std::launch::async, [&] { return receiver->take_waiting(false); });
        ASSERT_EQ(other.wait_for(10s), std::future_status::ready);
        EXPECT_EQ(other.get(), 0u);
    }
    EXPECT_EQ(receiver->take_waiting(true), 1u);
    ASSERT_EQ(drain_queue().size(), 1u);
}

using network_manager::NetworkManager;
using network_manager::Options;
using network_manager::ReceiveOutcome;

struct StandingReader : ::testing::Test {
    void SetUp() override {
        a.add_link(test::receiver_config(1, false));
        ASSERT_TRUE(a.wait_for_link(test::uuid_of(1), 10s));
        b.add_link(test::sender_config(2, false, a.link_local_address(test::uuid_of(1))->port()));
        ASSERT_TRUE(b.wait_for_link(test::uuid_of(2), 10s));
    }
    // Datagrams of another type than the stream's, from the peer: each
    // reaches its queue's reader, in order.
    void others_arrive_in_order() {
        constexpr int kCount = 20;
        for (int i = 0; i < kCount; ++i) {
            b.send(Bytes{static_cast<std::uint8_t>(i), 0x42}, 1);
        }
        for (int i = 0; i < kCount; ++i) {
            const ReceiveOutcome outcome = a.receive(1, 10s);
            ASSERT_EQ(outcome.reason, ReceiveOutcome::Reason::Packet) << "datagram " << i;
            EXPECT_EQ(outcome.packet.data, (Bytes{static_cast<std::uint8_t>(i), 0x42}));
        }
    }
    NetworkManager a{Options{}};
    NetworkManager b{Options{}};
};

// Frames from a peer's thread, each sent once the reader stands by for it:
// the reader takes them off the socket itself, whole and in order.
TEST_F(StandingReader, TakesTheStreamOffTheSocketInOrderWithNothingLost) {
    constexpr int kFrames = 30;
    constexpr int kPerFrame = 100;
    auto data = std::make_shared<const std::vector<std::uint8_t>>(kPerFrame * 1200, 0x5A);
    std::atomic<int> frames_taken{0};
    std::atomic<bool> peer_ok{true};
    std::thread peer([&] {
        for (int frame = 0; frame < kFrames; ++frame) {
            if (!eventually([&] { return frames_taken.load() == frame && a.channels()->sockets.standing(); })) {
                peer_ok.store(false);
                return;
            }
            b.with_links([&](const auto& list) {
                LltpPayload payload;
                payload.data = data;
                payload.data_per_packet = 1200;
                payload.frame_no = static_cast<std::uint16_t>(frame);
                list[0]->send_payload(payload);
            });
        }
    });
    for (int frame = 0; frame < kFrames && peer_ok.load(); ++frame) {
        for (int i = 0; i < kPerFrame; ++i) {
            const ReceiveOutcome outcome = a.receive(0, 10s);
            ASSERT_EQ(outcome.reason, ReceiveOutcome::Reason::Packet) << "frame " << frame << ", packet " << i;
            const auto header = read_lltp_header(outcome.packet.data);
            ASSERT_TRUE(header.has_value());
            EXPECT_EQ(header->frame_no, frame);
            EXPECT_EQ(header->buffer_index, i);
            EXPECT_TRUE(outcome.packet.data.is_view());
            EXPECT_TRUE(outcome.packet.from_peer);
        }
        frames_taken.store(frame + 1);
    }
    peer.join();
    ASSERT_TRUE(peer_ok.load());
    EXPECT_GT(a.channels()->sockets.taken_by_readers(), 0u) << "every frame went through the receive thread";
    EXPECT_EQ((*a.link_traffic(test::uuid_of(1), kReceivedDatagrams))[0],
              static_cast<std::uint64_t>(kFrames * kPerFrame));
    EXPECT_EQ((*a.link_drop_counts(test::uuid_of(1)))[static_cast<int>(DropReason::QueueFull)], 0u);
    EXPECT_EQ(*a.link_buffer_shortfalls(test::uuid_of(1)), 0u);
}

// A stream's reader that took from the socket and then stops reading: the
// receive thread, left out while the reader took, takes the socket back, so
// the other queues' readers get what follows and the stream's next frame
// waits whole in its queue, taken by no reader.
TEST_F(StandingReader, AReaderThatStopsTakingLeavesTheSocketToTheReceiveThread) {
    constexpr int kPerFrame = 100;
    auto data = std::make_shared<const std::vector<std::uint8_t>>(kPerFrame * 1200, 0x5A);
    auto send_frame = [&](std::uint16_t frame_no) {
        b.with_links([&](const auto& list) {
            LltpPayload payload;
            payload.data = data;
            payload.data_per_packet = 1200;
            payload.frame_no = frame_no;
            list[0]->send_payload(payload);
        });
    };
    auto take_frame = [&](std::uint16_t frame_no) {
        for (int i = 0; i < kPerFrame; ++i) {
            const ReceiveOutcome outcome = a.receive(0, 10s);
            ASSERT_EQ(outcome.reason, ReceiveOutcome::Reason::Packet) << "frame " << frame_no << ", packet " << i;
            const auto header = read_lltp_header(outcome.packet.data);
            ASSERT_TRUE(header.has_value());
            EXPECT_EQ(header->frame_no, frame_no);
            EXPECT_EQ(header->buffer_index, i);
        }
    };
    // The reader's own send-and-read loop, as a frame's reader that takes
    // from the socket: no hand-over needed. Whether the reader or the
    // receive thread comes to the socket first is the scheduler's choice
    // (on two busy cores the receive thread may take several frames
    // whole), so frames go on until the reader has taken from it.
    constexpr std::uint16_t kMostFrames = 200;
    std::uint16_t frames = 0;
    while (frames < kMostFrames && a.channels()->sockets.taken_by_readers() == 0) {
        send_frame(frames);
        ASSERT_NO_FATAL_FAILURE(take_frame(frames));
        ++frames;
    }
    ASSERT_GT(a.channels()->sockets.taken_by_readers(), 0u)
        << "the stream's reader never took from the socket in " << frames << " frames";

    // The stream's reader no longer reads: its next frame and the datagrams
    // of another type after it are the receive thread's to take.
    const std::uint64_t taken = a.channels()->sockets.taken_by_readers();
    send_frame(frames);
    ASSERT_NO_FATAL_FAILURE(others_arrive_in_order());
    take_frame(frames);
    EXPECT_EQ(a.channels()->sockets.taken_by_readers(), taken) << "a reader took what the receive thread had queued";
    EXPECT_EQ((*a.link_traffic(test::uuid_of(1), kReceivedDatagrams))[0],
              static_cast<std::uint64_t>(frames + 1) * kPerFrame);
    EXPECT_EQ((*a.link_drop_counts(test::uuid_of(1)))[static_cast<int>(DropReason::QueueFull)], 0u);
}

// The stream's reader standing by on the sockets leaves at its time-out; while
// it stands by, what it takes for the other queues reaches their readers, and
// interrupt_receive ends its wait.
TEST_F(StandingReader, OtherQueuesAreServedAndAnInterruptEndsTheWait) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(a.receive(0, 30ms).reason, ReceiveOutcome::Reason::TimedOut);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
    EXPECT_FALSE(a.channels()->sockets.standing());

    auto stream_reader = std::async(std::launch::async, [&] { return a.receive(0, 60s).reason; });
    ASSERT_TRUE(eventually([&] { return a.channels()->sockets.standing(); }));
    ASSERT_NO_FATAL_FAILURE(others_arrive_in_order());
    EXPECT_EQ(stream_reader.wait_for(0s), std::future_status::timeout) << "the stream's reader left without a packet";
    a.interrupt_receive(0);
    ASSERT_EQ(stream_reader.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(stream_reader.get(), ReceiveOutcome::Reason::Closed);
}

} // namespace
} // namespace net::link
