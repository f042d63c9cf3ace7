// The player's LLTP receive path on loopback against what a hostile address
// or a broken sender puts on the wire: a receiver link of a real network
// manager, the depayloader facade over it, datagrams from real UDP sockets.
#include "lltp_loopback_support.h"
#include "lltp_test_packets.h"

#include "net/link/receiver.h"

#include <fstream>
#include <string>

namespace net::lltp::test {
namespace {

// A UDP socket on 127.0.0.1 that sends link datagrams (payload and type byte).
class Sender {
public:
    Sender() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    }
    ~Sender() { ::close(fd_); }
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;

    void lltp(u16 port, std::vector<u8> packet) {
        packet.push_back(0); // NetworkPacketType Lltp
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(
            ::sendto(fd_, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)),
            static_cast<ssize_t>(packet.size()));
    }

private:
    int fd_ = -1;
};

// Resident memory of this process (kB).
long resident_kb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

// Waits for a condition the receive threads make true; the bound is far
// above what it needs and only ends a failing test.
template <typename F> bool await(F&& condition) {
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Stands in for the decoder: a frame gave a picture when it is coded video
// as the tests' stream sends it (coded_bytes), none otherwise.
struct JudgedFrames {
    Received* received = nullptr;
    std::shared_ptr<FrameJudge> judge;
};
void on_judged_frame(void* context, const u8* data, u64 length, u16 frame_no) {
    auto* c = static_cast<JudgedFrames*>(context);
    static const u8 kCoded[] = {0, 0, 0, 1, 0x65};
    const bool picture = length > sizeof kCoded && std::equal(kCoded, kCoded + sizeof kCoded, data);
    c->judge->decoded(frame_no, picture);
    on_frame(c->received, data, length, frame_no);
}

// A receiver link (the player's) and the depayloader facade over it, its
// frames judged as a decoder would (JudgedFrames).
class Player {
public:
    Player() : manager_(options()) {
        link::LinkConfig rx;
        rx.uuid = uuid_of(1);
        rx.bind_address = loopback(0);
        manager_.add_link(rx);
        if (manager_.wait_for_link(rx.uuid, 10000ms)) {
            port_ = manager_.link_local_address(rx.uuid)->port();
        }
        DepaySettings settings{false, 3, 0.0f, 100};
        judged_ = JudgedFrames{&received_, stream_frame_judge(manager_)};
        wrapper_ = lltp_depay_wrapper_new_with_source(
            [this](std::chrono::nanoseconds t) -> std::optional<link::ReceivedPacket> {
                auto out = manager_.receive(0, t);
                if (out.reason != network_manager::ReceiveOutcome::Reason::Packet) {
                    return std::nullopt;
                }
                return std::move(out.packet);
            },
            on_judged_frame, &judged_, on_stats, on_reset, &received_, &settings, judged_.judge);
    }
    ~Player() { lltp_depay_wrapper_free(wrapper_); }

    u16 port() const { return port_; }
    u64 foreign_lltp() const { return manager_.link_foreign_lltp(uuid_of(1)).value_or(0); }
    u64 socket_drops() const { return manager_.link_socket_drops(uuid_of(1)).value_or(0); }
    const DepayCounters& counters() { return lltp_depay_wrapper_counters(wrapper_); }
    bool has_frame(u16 frame_no) {
        std::lock_guard lock(received_.mutex);
        return received_.frames.count(frame_no) != 0;
    }
    std::size_t frames() {
        std::lock_guard lock(received_.mutex);
        return received_.frames.size();
    }
    u64 resets() {
        std::lock_guard lock(received_.mutex);
        return received_.resets;
    }
    std::uint32_t sources() {
        std::uint32_t ips[16] = {};
        return lltp_depay_wrapper_get_ipv4_sources(wrapper_, ips);
    }

private:
    static network_manager::Options options() {
        network_manager::Options o;
        o.without_frame_sender = true;
        return o;
    }
    NetworkManager manager_;
    u16 port_ = 0;
    Received received_;
    JudgedFrames judged_;
    LltpDepayWrapper* wrapper_ = nullptr;
};

// 65 KB of payload claiming 10,000 packets: a 655 MB frame by its header.
std::vector<u8> huge_claim(u16 frame_no) {
    return plain_packet(frame_no, 10000, 9999, std::vector<u8>(65000, 0x55));
}

// From the link's peer (a broken sender, or one spoofing it): the claim is
// refused by the largest frame, costs no memory and stalls nothing.
TEST(HostilePeer, HugeClaimFromThePeerCostsNoMemoryAndNoStall) {
    Player player;
    ASSERT_NE(player.port(), 0);
    Sender peer;
    peer.lltp(player.port(), plain_packet(1, 1, 0, {1, 2, 3}));
    ASSERT_TRUE(await([&] { return player.has_frame(1); }));
    const long rss_before = resident_kb();
    for (u16 n = 2; n < 13; ++n) {
        peer.lltp(player.port(), huge_claim(n));
    }
    ASSERT_TRUE(await([&] { return player.counters().oversized.load() == 11; }));
    EXPECT_LT(player.counters().memory_bytes.load(), 1u << 20);
    peer.lltp(player.port(), plain_packet(13, 2, 1, {5, 6}));
    peer.lltp(player.port(), plain_packet(13, 2, 0, {3, 4}));
    EXPECT_TRUE(await([&] { return player.has_frame(13); })) << "the next frame arrives at once";
    EXPECT_LT(resident_kb() - rss_before, 64 * 1024) << "kB more resident after eleven such datagrams";
}

// From any other address: the link drops it (counted), so nothing of it
// counts as the stream's frames, losses or sources, and the peer's frames
// flow on.
TEST(HostilePeer, DatagramsFromAnotherAddressDoNotCount) {
    Player player;
    ASSERT_NE(player.port(), 0);
    Sender peer;
    Sender attacker;
    peer.lltp(player.port(), plain_packet(100, 1, 0, coded_bytes(1)));
    ASSERT_TRUE(await([&] { return player.has_frame(100); }));
    const u64 delivered = player.counters().frames_delivered.load();
    std::mt19937 random(7);
    std::vector<std::vector<u8>> hostile = {huge_claim(101), plain_packet(40000, 1, 0, {9}),
                                            plain_packet(99, 1, 0, {9}), plain_packet(101, 1, 0, {9})};
    for (int i = 0; i < 200; ++i) {
        hostile.push_back(
            plain_packet(static_cast<u16>(random()), 1 + random() % 4, 0, std::vector<u8>(100, 1)));
    }
    for (const auto& d : hostile) {
        attacker.lltp(player.port(), d);
    }
    // Dropped by the link, or, once it knows its peer, by the kernel before
    // they wake the program.
    ASSERT_TRUE(await([&] { return player.foreign_lltp() + player.socket_drops() == hostile.size(); }));
    for (u16 n = 101; n <= 110; ++n) {
        peer.lltp(player.port(), plain_packet(n, 1, 0, coded_bytes(static_cast<u8>(n))));
    }
    ASSERT_TRUE(await([&] { return player.has_frame(110); }));
    // By now the peer's frames gave pictures at a stream's rate. Once no
    // other sender's whole frame came for 2 s it holds the link firmly: the
    // kernel drops the attacker's frames but for a sample of their numbers.
    // The peer's frames go on at a stream's pace, the attacker's probes
    // (frames never whole: one packet of two) beside them, until the
    // kernel drops a probe.
    u16 next = 111;
    const u64 probe_drops_before = player.socket_drops();
    ASSERT_TRUE(await([&] {
        peer.lltp(player.port(), plain_packet(next, 1, 0, coded_bytes(static_cast<u8>(next))));
        attacker.lltp(player.port(), plain_packet(static_cast<u16>(30000 + next), 2, 0, {9}));
        const bool shown = await([&] { return player.has_frame(next); });
        ++next;
        std::this_thread::sleep_for(30ms); // the stream's pace
        return shown && player.socket_drops() > probe_drops_before;
    })) << "the kernel never dropped another sender's frame";
    // A flood of frames never whole: dropped but for the sample (an eighth
    // of the numbers), which the link refuses; none lifts the filter.
    std::vector<std::vector<u8>> never_whole;
    for (int i = 0; i < 400; ++i) {
        never_whole.push_back(plain_packet(static_cast<u16>(i * 7 + 1), 2 + random() % 3, 0, std::vector<u8>(100, 1)));
    }
    const u64 foreign_before = player.foreign_lltp();
    const u64 drops_before = player.socket_drops();
    for (const auto& d : never_whole) {
        attacker.lltp(player.port(), d);
    }
    ASSERT_TRUE(await([&] {
        return player.socket_drops() - drops_before + player.foreign_lltp() - foreign_before == never_whole.size();
    }));
    const u64 sampled = player.foreign_lltp() - foreign_before;
    std::printf("%llu of %zu frames never whole passed the kernel's filter\n", static_cast<unsigned long long>(sampled),
                never_whole.size());
    EXPECT_GT(sampled, 0u) << "no sample of another sender's frames reached the link";
    EXPECT_LT(sampled, never_whole.size() / 4) << "the filter let through more than a sample";
    // Whole frames of the attacker's: the sampled ones reach the link (which
    // refuses them, and sees the rest of its frames from then on).
    const u64 foreign_whole_before = player.foreign_lltp();
    for (const auto& d : hostile) {
        attacker.lltp(player.port(), d);
    }
    ASSERT_TRUE(await([&] { return player.foreign_lltp() > foreign_whole_before; }))
        << "no whole frame of another sender's reached the link";
    peer.lltp(player.port(), plain_packet(next, 1, 0, coded_bytes(static_cast<u8>(next))));
    ASSERT_TRUE(await([&] { return player.has_frame(next); }));
    const u64 peer_frames = static_cast<u64>(next - 100);
    EXPECT_EQ(player.counters().frames_delivered.load(), delivered + peer_frames);
    EXPECT_EQ(player.frames(), peer_frames + 1) << "no frame of the attacker's was handed on";
    EXPECT_EQ(player.counters().frames_unseen.load(), 0u);
    EXPECT_EQ(player.counters().frames_lost.load(), 0u);
    EXPECT_EQ(player.counters().resets.load(), 0u);
    EXPECT_EQ(player.resets(), 0u);
    EXPECT_EQ(player.sources(), 1u);
    EXPECT_LT(player.counters().memory_bytes.load(), 1u << 20);
}

// A sender restarted on another port is taken once the peer has been silent
// long enough to give way: the kernel's filter follows the link's peer and
// goes with it. Within the silence the newcomer is dropped like any stranger.
TEST(HostilePeer, ANewSenderIsTakenOnceThePeerGaveWay) {
    Player player;
    ASSERT_NE(player.port(), 0);
    Sender peer;
    Sender restarted;
    peer.lltp(player.port(), plain_packet(1, 1, 0, coded_bytes(1)));
    ASSERT_TRUE(await([&] { return player.has_frame(1); }));
    restarted.lltp(player.port(), plain_packet(2, 1, 0, coded_bytes(2)));
    ASSERT_TRUE(await([&] { return player.foreign_lltp() + player.socket_drops() == 1; }));
    // The silence is what is tested: nothing else marks its end.
    std::this_thread::sleep_for(std::chrono::nanoseconds(link::PacketDispatcher::kPeerSilenceNs) + 200ms);
    restarted.lltp(player.port(), plain_packet(3, 1, 0, coded_bytes(3)));
    EXPECT_TRUE(await([&] { return player.has_frame(3); }));
    EXPECT_FALSE(player.has_frame(2));
}

// A forger sending sound packets of frames it never completes, from before
// the stream's first packet, holds the link for its first 2 s at most: then
// the stream's frames pass, and the forger never takes the link back while
// they complete.
TEST(HostilePeer, AForgerWhoseFramesNeverCompleteGivesWayToTheStream) {
    Player player;
    ASSERT_NE(player.port(), 0);
    Sender forger;
    Sender peer;
    u16 forged = 1000;
    u16 streamed = 1;
    // The stream's frames: coded video, each unlike the last 255.
    auto stream_frame = [&](u16 n) {
        peer.lltp(player.port(), plain_packet(n, 1, 0, coded_bytes(static_cast<u8>(n))));
    };
    forger.lltp(player.port(), plain_packet(forged++, 2, 0, {9}));
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (!player.has_frame(static_cast<u16>(streamed - 1)) && std::chrono::steady_clock::now() < until) {
        forger.lltp(player.port(), plain_packet(forged++, 2, 0, {9}));
        stream_frame(streamed++);
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(player.has_frame(static_cast<u16>(streamed - 1))) << "the stream's frames never passed";
    const std::size_t first = player.frames();
    for (int i = 0; i < 30; ++i) { // 3 s: past any grace the stream had
        forger.lltp(player.port(), plain_packet(forged++, 2, 0, {9}));
        stream_frame(streamed++);
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(await([&] { return player.has_frame(static_cast<u16>(streamed - 1)); }));
    EXPECT_EQ(player.frames(), first + 30) << "the forger took the link from the stream";
}

// A sender of junk frames that complete (single packets of random bytes
// under sound headers, twice a second) from before the stream's first packet
// holds the link for its first 2 s at most: its frames carry no picture.
// Then the stream's frames pass, and the junk never takes the link back
// while the stream's frames complete.
TEST(HostilePeer, ASenderOfJunkFramesThatCompleteGivesWayToTheStream) {
    Player player;
    ASSERT_NE(player.port(), 0);
    Sender junk;
    Sender peer;
    std::mt19937 random(72);
    auto junk_frame = [&](u16 frame_no) {
        std::vector<u8> bytes(200);
        for (u8& b : bytes) {
            b = static_cast<u8>(random());
        }
        // Random bytes hardly ever hold a start code 00 00 01 or a JPEG
        // start; these never do: every third byte is above 1, the first not 0xFF.
        bytes[0] = 0x12;
        for (std::size_t i = 2; i < bytes.size(); i += 3) {
            bytes[i] |= 0x02;
        }
        return plain_packet(frame_no, 1, 0, bytes);
    };
    u16 junked = 5000;
    u16 streamed = 1;
    // The stream's frames: coded video, each unlike the last 255.
    auto stream_frame = [&](u16 n) {
        peer.lltp(player.port(), plain_packet(n, 1, 0, coded_bytes(static_cast<u8>(n))));
    };
    junk.lltp(player.port(), junk_frame(junked++));
    ASSERT_TRUE(await([&] { return player.has_frame(5000); })) << "the junk frames complete";
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (!player.has_frame(static_cast<u16>(streamed - 1)) && std::chrono::steady_clock::now() < until) {
        if (streamed % 5 == 0) {
            junk.lltp(player.port(), junk_frame(junked++));
        }
        stream_frame(streamed++);
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(player.has_frame(static_cast<u16>(streamed - 1))) << "the stream's frames never passed";
    const std::size_t first = player.frames();
    for (int i = 0; i < 30; ++i) { // 3 s: past any grace the stream had
        if (i % 5 == 0) {
            junk.lltp(player.port(), junk_frame(junked++));
        }
        stream_frame(streamed++);
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(await([&] { return player.has_frame(static_cast<u16>(streamed - 1)); }));
    EXPECT_EQ(player.frames(), first + 30) << "the junk sender took the link from the stream";
}

} // namespace
} // namespace net::lltp::test
