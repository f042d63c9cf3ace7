// A link on real loopback sockets: the LLTP packets it writes, its keep-alives,
// its index and its status.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include "link_test_support.h"
#include "net/link/link.h"
#include "net/link/thread_names.h"

namespace net::link {
namespace {

// One hour in nanoseconds, a period that no test lives long enough to see pass. The LL suffix
// keeps the product in 64 bits.
constexpr std::int64_t kHour = 3600LL * 1'000'000'000;

// Gives each test its own receiving socket, channels and index pool. As the pool is new for every
// test, the first link made from it has index 0, which the header checks rely on.
struct LinkFixture : ::testing::Test {
    // Builds a sender aimed at the watcher's port. A failed creation is recorded as a test failure
    // and returned as nullptr, so a caller that goes on to use the link should assert on it first.
    std::unique_ptr<Link> make_sender(bool reverse = false, std::int64_t keep_alive_ns = kHour) {
        LinkConfig config = test::sender_config(1, false, watcher.port());
        config.reverse = reverse;
        config.keep_alive_period_ns = keep_alive_ns;
        auto link = Link::create(config, channels, pool);
        EXPECT_TRUE(link.ok()) << (link.ok() ? "" : link.error().text());
        return link.ok() ? std::move(*link) : nullptr;
    }

    // Everything the link sent up to a marker datagram sent after it.
    std::vector<std::vector<std::uint8_t>> drain(Link& link) {
        // The last byte is the Audio type byte: send() takes a datagram that already ends in its
        // type, and the separate argument names the same type. The marker therefore counts in the
        // Audio row and leaves the Lltp counters alone.
        const std::vector<std::uint8_t> marker = {0xAB, 0xCD, 0x01};
        link.send(marker, NetworkPacketType::Audio);
        std::vector<std::vector<std::uint8_t>> datagrams;
        for (;;) {
            auto datagram = watcher.receive_data();
            // Getting nothing also ends the loop, so a lost marker gives a short list and a failed
            // comparison instead of a hang. Reading up to the marker also leaves nothing behind
            // for the next call.
            if (!datagram || *datagram == marker) {
                return datagrams;
            }
            datagrams.push_back(*datagram);
        }
    }

    // Reads the packet index from bytes 6 and 7, which are in the same place in the short and the
    // long header. Every datagram passed in must have at least those 8 bytes.
    static std::vector<int> indices(const std::vector<std::vector<std::uint8_t>>& datagrams) {
        std::vector<int> result;
        for (const auto& d : datagrams) {
            result.push_back(load_be16(&d[6]));
        }
        return result;
    }

    // Builds a frame whose byte i is i * 7 + 1 modulo 256. Since 7 is odd, the pattern goes
    // through all 256 values before it repeats, so a chunk cut at the wrong offset shows up. The
    // frame number has two different bytes, which would reveal a swapped order.
    static LltpPayload payload(std::size_t length, std::uint64_t dpp, float start, float end) {
        LltpPayload p;
        auto data = std::make_shared<std::vector<std::uint8_t>>(length);
        for (std::size_t i = 0; i < length; ++i) {
            (*data)[i] = static_cast<std::uint8_t>(i * 7 + 1);
        }
        p.data = data;
        p.data_per_packet = dpp;
        p.range_start = start;
        p.range_end = end;
        p.frame_no = 0x1234;
        return p;
    }

    // Plays the remote peer: make_sender() uses its port as the destination, so it must exist
    // before the link does.
    test::BareSocket watcher;
    std::shared_ptr<ReceiveChannels> channels = std::make_shared<ReceiveChannels>();
    std::shared_ptr<IndexPool> pool = std::make_shared<IndexPool>();
};

// A range given as fractions of the frame, with the packet indices expected in sending order. A
// repeated index means that the packet is sent twice.
struct RangeCase {
    float start;
    float end;
    std::vector<int> expected;
};

TEST_F(LinkFixture, BondingRangeAndMinimumOfTwoPackets) {
    // Ten packets, with packet i at fraction i/10. The start is included and the end is not, so
    // 0.0 to 0.5 sends 0 to 4. When fewer than two packets fall in the range, sending goes on from
    // where the range ended up to the last packet, starting early enough to make two: 0.5 to 0.6
    // sends 5 and then 6 to 9, while 0.9 to 1.0 has only packet 9 left to repeat.
    const RangeCase cases[] = {
        {0.5f, 0.6f, {5, 6, 7, 8, 9}}, // one in range, then the tail
        {0.9f, 1.0f, {9, 9}},          // the last packet twice
        {0.95f, 1.0f, {8, 9}},         // none in range: the last two
        {0.0f, 0.0f, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {0.0f, 0.5f, {0, 1, 2, 3, 4}},
    };
    auto link = make_sender();
    ASSERT_NE(link, nullptr);
    // One link serves all the cases. Each drain reads up to its own marker, so packets of one case
    // cannot be taken for those of the next.
    for (const RangeCase& c : cases) {
        link->send_payload(payload(10 * 100, 100, c.start, c.end));
        EXPECT_EQ(indices(drain(*link)), c.expected) << c.start << ".." << c.end;
    }
}

TEST_F(LinkFixture, SinglePacketIsNotPaddedAndOnlySentWhenZeroIsInRange) {
    auto link = make_sender();
    // 1000 bytes at 1000 per packet make one packet: 8 header bytes, 1000 data bytes and the type
    // byte, 1009 in all. It is the only packet, at fraction 0, and it is not doubled to reach two.
    link->send_payload(payload(1000, 1000, 0.0f, 0.5f));
    auto datagrams = drain(*link);
    ASSERT_EQ(datagrams.size(), 1u);
    EXPECT_EQ(datagrams[0].size(), 1009u);
    EXPECT_EQ(datagrams[0].back(), 0x00);
    // Fraction 0 lies below 0.5, so nothing is sent. The minimum of two packets that longer frames
    // get does not apply here.
    link->send_payload(payload(1000, 1000, 0.5f, 1.0f));
    EXPECT_TRUE(drain(*link).empty());
    // A frame of a single byte is not sent at all, even with the full range.
    link->send_payload(payload(1, 1000, 0.0f, 1.0f));
    EXPECT_TRUE(drain(*link).empty());
}

TEST_F(LinkFixture, LastChunkIsZeroPadded) {
    auto link = make_sender();
    // One byte more than a packet holds: the second packet carries byte 1000 of the frame and 999
    // zeros, so both packets have the same size.
    link->send_payload(payload(1001, 1000, 0.0f, 1.0f));
    auto datagrams = drain(*link);
    ASSERT_EQ(datagrams.size(), 2u);
    const auto& last = datagrams[1];
    ASSERT_EQ(last.size(), 8u + 1000u + 1u);
    EXPECT_EQ(load_be16(&last[6]), 1);
    EXPECT_EQ(last[8], static_cast<std::uint8_t>(1000 * 7 + 1));
    // Index 8 holds the one real byte, so the zeros start at 9. The loop stops before index 1008,
    // which is the type byte and not padding.
    for (std::size_t i = 9; i < 8 + 1000; ++i) {
        ASSERT_EQ(last[i], 0) << i;
    }
}

TEST_F(LinkFixture, FecPacketsUseTheLongHeaderWithCrc) {
    auto link = make_sender();
    LltpPayload p = payload(2000, 1000, 0.0f, 1.0f);
    // Setting fec is what selects the long header. Its 10 extra bytes are the transfer length (4),
    // the symbol size (2) and the CRC (4), which gives 18 with the common first 8.
    p.fec = LltpFecInfo{2000, 1000};
    link->send_payload(p);
    auto datagrams = drain(*link);
    ASSERT_EQ(datagrams.size(), 2u);
    for (const auto& d : datagrams) {
        ASSERT_EQ(d.size(), 18u + 1000u + 1u);
        EXPECT_EQ(d[0], kLltpMagicLong);
        EXPECT_EQ(load_be32(&d[8]), 2000u);
        EXPECT_EQ(load_be16(&d[12]), 1000);
        EXPECT_EQ(load_be32(&d[14]), static_cast<std::uint32_t>(crc32(crc32(0, Z_NULL, 0), d.data(), 14)));
    }
}

TEST_F(LinkFixture, ReverseWalksTheFrameFromItsEnd) {
    auto link = make_sender(true);
    // The range selects by sending position and not by packet index. Of four packets, 0.0 to 0.5
    // covers positions 0 and 1, which in reverse are the packets with index 3 and 2.
    link->send_payload(payload(400, 100, 0.0f, 0.5f));
    auto datagrams = drain(*link);
    EXPECT_EQ(indices(datagrams), (std::vector<int>{3, 2}));
    ASSERT_EQ(datagrams.size(), 2u);
    EXPECT_EQ(datagrams[0][8], static_cast<std::uint8_t>(300 * 7 + 1)); // chunk 3 starts at byte 300
}

TEST_F(LinkFixture, PacketCountLimit) {
    auto link = make_sender();
    // 131070 bytes at 2 per packet make 65535 packets, the most a 16-bit count can hold. The last
    // one sits at 65534/65535, about 0.999985, which is below the start of 0.99999. None is in
    // range, so the two-packet minimum picks the last ones and the test need not receive the whole
    // frame.
    link->send_payload(payload(65535 * 2, 2, 0.99999f, 1.0f));
    EXPECT_FALSE(drain(*link).empty());
    // One more byte would need 65536 packets, which the 16-bit count in the header cannot express,
    // so the whole frame is dropped and not sent in part.
    link->send_payload(payload(65535 * 2 + 1, 2, 0.0f, 1.0f));
    EXPECT_TRUE(drain(*link).empty());
}

// The datagram a peer expects at `position` of a frame cut into packets of
// `dpp` bytes: header, chunk (zero-filled to dpp when short), type byte.
std::vector<std::uint8_t> expected_packet(const LltpPayload& p, std::size_t position, bool reverse) {
    const std::vector<std::uint8_t>& data = *p.data;
    // Division rounded up: 119993 bytes at 1200 give 119992 / 1200 + 1 = 100. The frame must not
    // be empty, as the unsigned subtraction would wrap around.
    const std::size_t count = (data.size() - 1) / p.data_per_packet + 1;
    const std::size_t index = reverse ? count - 1 - position : position;
    // A frame that fits in one packet keeps its own length and gets no padding: 999 bytes at 1000
    // per packet give a chunk of 999.
    const std::size_t chunk = count == 1 ? data.size() : p.data_per_packet;
    // The first 8 bytes, common to both header forms. The second is the link index, fixed at 0
    // here, so the link under test must be the one that holds index 0 of its pool.
    std::vector<std::uint8_t> out = {p.fec ? kLltpMagicLong : kLltpMagicShort, 0,
                                     static_cast<std::uint8_t>(p.frame_no >> 8), static_cast<std::uint8_t>(p.frame_no),
                                     static_cast<std::uint8_t>(count >> 8), static_cast<std::uint8_t>(count),
                                     static_cast<std::uint8_t>(index >> 8), static_cast<std::uint8_t>(index)};
    if (p.fec) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            out.push_back(static_cast<std::uint8_t>(p.fec->transfer_length >> shift));
        }
        out.push_back(static_cast<std::uint8_t>(p.fec->symbol_size >> 8));
        out.push_back(static_cast<std::uint8_t>(p.fec->symbol_size));
        // At this point out holds exactly the 14 bytes that the CRC covers: 8 common ones, the
        // 4-byte transfer length and the 2-byte symbol size. Adding anything before this line
        // would change what is summed.
        const auto crc = static_cast<std::uint32_t>(crc32(crc32(0, Z_NULL, 0), out.data(), 14));
        for (int shift = 24; shift >= 0; shift -= 8) {
            out.push_back(static_cast<std::uint8_t>(crc >> shift));
        }
    }
    // The offset follows the packet index, so in reverse the first packet sent carries the end of
    // the frame. Only the chunk with the highest index can be shorter than the others.
    const std::size_t offset = index * chunk;
    const std::size_t length = std::min(chunk, data.size() - offset);
    out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(offset),
               data.begin() + static_cast<std::ptrdiff_t>(offset + length));
    // Grows the packet by the bytes missing from a short chunk, filled with zeros. This has to
    // come before the type byte, which must stay last.
    out.resize(out.size() + chunk - length, 0);
    out.push_back(static_cast<std::uint8_t>(NetworkPacketType::Lltp));
    return out;
}

// One frame to cut and compare whole. The name appears only in failure messages, to tell which row
// of the table failed.
struct WholeFrameCase {
    const char* name;
    std::size_t length;
    std::uint64_t dpp;
    bool fec;
    bool reverse;
};

// The packets are sent from their header, the frame's own bytes and their
// type byte, never copied together first: each arrives byte for byte as the
// frame cut into packets, in GSO trains (equal packets, a short last one),
// beyond one send batch, with the long header, walked in reverse, and whole
// in one packet. The frame's bytes are left as they were.
TEST_F(LinkFixture, PacketsArriveByteForByteAsTheFrameCutIntoPackets) {
    // The lengths are chosen around packet borders: 100 * 1200 - 7 makes 100 packets with 1193
    // real bytes in the last, 1000 * 1300 + 1 makes 1001 with a single real byte in the last, and
    // 30 * 500 + 3 makes 31, where reverse order sends the short chunk first.
    const WholeFrameCase cases[] = {
        {"trains with a short last chunk", 100 * 1200 - 7, 1200, false, false},
        {"beyond one batch", 1000 * 1300 + 1, 1300, false, false},
        {"long header", 40 * 1000, 1000, true, false},
        {"reverse", 30 * 500 + 3, 500, false, true},
        {"one packet", 999, 1000, false, false},
    };
    // Room for the largest frame's datagrams as the kernel counts them.
    const bool room = watcher.make_room(16 << 20) >= (8 << 20);
    for (const WholeFrameCase& c : cases) {
        // Only the case of 1,300,001 bytes is above this limit. Without enough buffer the kernel
        // would drop datagrams that the link did send, so the case is reported as a failure of the
        // system's setup and the others still run.
        if (!room && c.length > 200'000) {
            ADD_FAILURE() << "no receive buffer for " << c.name << " on this system";
            continue;
        }
        // Made anew for each case and destroyed at the end of the pass, which gives index 0 back
        // to the shared pool. A link kept alive across passes would leave the next one with index
        // 1, and expected_packet() would no longer match.
        auto link = make_sender(c.reverse);
        ASSERT_NE(link, nullptr);
        LltpPayload p = payload(c.length, c.dpp, 0.0f, 1.0f);
        if (c.fec) {
            p.fec = LltpFecInfo{static_cast<std::uint32_t>(c.length), static_cast<std::uint16_t>(c.dpp)};
        }
        // A real copy, since p only shares the frame's vector with whatever the link holds. It is
        // compared after the send to show that padding and headers were not written into the
        // frame.
        const std::vector<std::uint8_t> before = *p.data;
        link->send_payload(p);
        const auto datagrams = drain(*link);
        const std::size_t count = (c.length - 1) / c.dpp + 1;
        ASSERT_EQ(datagrams.size(), count) << c.name;
        // A mismatch ends the test at the first wrong packet, as a shifted frame would otherwise
        // report every packet after it too.
        for (std::size_t j = 0; j < count; ++j) {
            ASSERT_EQ(datagrams[j], expected_packet(p, j, c.reverse)) << c.name << ", packet " << j;
        }
        EXPECT_EQ(*p.data, before) << c.name;
    }
}

// A frame whose packets cannot leave (larger than UDP carries) is lost on
// its own: the frame after it arrives whole.
TEST_F(LinkFixture, AFrameThatCannotLeaveLosesNoLaterFrame) {
    auto link = make_sender();
    ASSERT_NE(link, nullptr);
    // A UDP length field has 16 bits, so a datagram with 70,000 data bytes cannot be sent. There
    // is no drain before the next frame, so packets or errors left over from this one would show
    // up there.
    link->send_payload(payload(3 * 70'000, 70'000, 0.0f, 1.0f));
    const LltpPayload next = payload(10 * 1200, 1200, 0.0f, 1.0f);
    link->send_payload(next);
    const auto datagrams = drain(*link);
    // Exactly the ten packets of the second frame: nothing of the first arrived, not even in part.
    ASSERT_EQ(datagrams.size(), 10u);
    for (std::size_t j = 0; j < datagrams.size(); ++j) {
        EXPECT_EQ(datagrams[j], expected_packet(next, j, false)) << "packet " << j;
    }
}

TEST_F(LinkFixture, HeaderCarriesTheLinkIndexAndCountsAsSentLltp) {
    auto link = make_sender();
    EXPECT_EQ(link->index(), 0);
    link->send_payload(payload(300, 100, 0.0f, 1.0f));
    auto datagrams = drain(*link);
    ASSERT_EQ(datagrams.size(), 3u);
    EXPECT_EQ(datagrams[0][1], 0);
    // Row 0 is Lltp. The marker from drain() went out as Audio and does not disturb the count. The
    // bytes counted are whole datagrams, with header and type byte: 3 * 109 = 327.
    EXPECT_EQ(link->stats().counter(0, kSentDatagrams), 3u);
    EXPECT_EQ(link->stats().counter(0, kSentBytes), 3u * (8 + 100 + 1));
}

TEST_F(LinkFixture, DropOutgoingPacketsDiscardsDataButKeepsKeepAlives) {
    // Built without make_sender(), which does not set the drop option. The 20 ms period makes
    // keep-alives arrive soon enough to be waited for.
    LinkConfig config = test::sender_config(1, false, watcher.port());
    config.drop_outgoing_packets = true;
    config.keep_alive_period_ns = 20'000'000;
    auto link = Link::create(config, channels, pool);
    ASSERT_TRUE(link.ok());
    const std::vector<std::uint8_t> datagram = {1, 2, 3, 0x01};
    for (int i = 0; i < 100; ++i) {
        (*link)->send(datagram, NetworkPacketType::Audio);
    }
    // Row 1 is Audio. Datagrams that are dropped do not count as sent.
    EXPECT_EQ((*link)->stats().counter(1, kSentDatagrams), 0u);
    // Only keep-alives arrive.
    for (int i = 0; i < 3; ++i) {
        // The audio sends came first, so any that had leaked out would be queued ahead of later
        // keep-alives. A keep-alive is a zero byte followed by the type byte 5.
        auto received = watcher.receive();
        ASSERT_TRUE(received.has_value());
        EXPECT_EQ(*received, (std::vector<std::uint8_t>{0x00, 0x05}));
    }
}

// GoogleTest runs suites whose names end in DeathTest before the others. EXPECT_DEATH runs the
// call in a child process and looks for the text in what that process writes to stderr, so the
// test process itself goes on.
TEST(LinkDeathTest, ZeroDataPerPacketIsABrokenInvariant) {
    test::BareSocket watcher;
    auto link = Link::create(test::sender_config(1, false, watcher.port()),
                             std::make_shared<ReceiveChannels>(), std::make_shared<IndexPool>());
    ASSERT_TRUE(link.ok());
    LltpPayload p;
    p.data = std::make_shared<std::vector<std::uint8_t>>(10);
    p.data_per_packet = 0;
    EXPECT_DEATH((*link)->send_payload(p), "data_per_packet > 0");
}

TEST_F(LinkFixture, DualStackSocketReachesAnIpv4Destination) {
    LinkConfig config = test::sender_config(1, false, watcher.port());
    // An IPv6 socket can reach an IPv4 peer only when it is not limited to IPv6 and the
    // destination is given in its IPv4-mapped form. The watcher receiving the datagram unchanged
    // shows that both hold.
    config.bind_address = SocketAddress(IpAddress::v6_unspecified(), 0);
    config.keep_alive_period_ns = kHour;
    auto link = Link::create(config, channels, pool);
    ASSERT_TRUE(link.ok());
    const std::vector<std::uint8_t> datagram = {0x61, 0x01};
    (*link)->send(datagram, NetworkPacketType::Audio);
    EXPECT_EQ(watcher.receive_data(), datagram);
}

// Reads the name of each thread from Linux's /proc. A thread that ends during the walk only leaves
// an empty name in the set, which does no harm, and threads with equal names count once.
std::set<std::string> thread_names_of_this_process() {
    std::set<std::string> names;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        names.insert(name);
    }
    return names;
}

TEST_F(LinkFixture, ThreadsCarryTheirShortSystemNames) {
    auto link = make_sender();
    // Each thread names itself when it starts; wait for that (bounded).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::set<std::string> names = thread_names_of_this_process();
    // Ends as soon as all three names are there or the ten seconds are over. After a timeout the
    // checks below tell which name is missing.
    while ((!names.count(kThreadPacketReceiver.os) || !names.count(kThreadKeepAlive.os) ||
            !names.count(kThreadExtendedLinkStats.os)) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        names = thread_names_of_this_process();
    }
    EXPECT_TRUE(names.count(kThreadPacketReceiver.os));
    EXPECT_TRUE(names.count(kThreadKeepAlive.os));
    EXPECT_TRUE(names.count(kThreadExtendedLinkStats.os));
    // Linux keeps a thread name in 16 bytes with its terminating null, and setting a longer one
    // fails. The last two threads do not have to run here, so only the length of their names is
    // checked.
    for (const ThreadName& name : {kThreadPacketReceiver, kThreadKeepAlive, kThreadExtendedLinkStats,
                                   kThreadCreateLinks, kThreadSendWorker}) {
        EXPECT_LE(std::strlen(name.os), 15u) << name.full;
    }
}

// ---- Keep-alive ----

TEST_F(LinkFixture, SenderLinkSendsKeepAlivesAtItsPeriod) {
    // A 30 ms period, so five keep-alives take about 150 ms. Only a lower bound is checked below,
    // since a busy machine can stretch the waits as far as it likes.
    auto link = make_sender(false, 30'000'000);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 5; ++i) {
        auto received = watcher.receive();
        ASSERT_TRUE(received.has_value());
        EXPECT_EQ(*received, (std::vector<std::uint8_t>{0x00, 0x05}));
    }
    // Five periods cannot pass in less than four periods' time.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4 * 30));
    // Keep-alives are not counted.
    for (int row = 0; row < kQueuedTypeCount; ++row) {
        EXPECT_EQ(link->stats().counter(row, kSentDatagrams), 0u);
    }
}

TEST_F(LinkFixture, StoppingKeepAliveIsImmediateAndFinal) {
    auto link = make_sender(false, 2'000'000'000);
    const auto start = std::chrono::steady_clock::now();
    link.reset();
    // The period is 2,000 s: a stop that waited for it would take far longer than this bound.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60))
        << "stopping the keep-alive waited for its period";
    EXPECT_FALSE(watcher.receive(100).has_value());
}

TEST(KeepAliveTest, ReceiverLinkHasNoThread) {
    auto tunnel =
        Tunnel::create(SocketAddress(test::loopback(false), 0), TunnelDestination::learn(), std::nullopt);
    ASSERT_TRUE(tunnel.ok());
    // Built directly on a tunnel, without a Link around it, so that has_thread() can be asked. The
    // tunnel is still to learn its destination, so it has no peer to keep alive yet.
    keep_alive::KeepAlive keep_alive(*tunnel, true, kKeepAlivePeriodNs);
    EXPECT_FALSE(keep_alive.has_thread());
}

// ---- Index, status, creation errors ----

TEST(LinkIndexTest, SeventeenLinksTakeIndicesZeroToSixteenAndFreedOnesComeBack) {
    test::BareSocket watcher;
    auto channels = std::make_shared<ReceiveChannels>();
    auto pool = std::make_shared<IndexPool>();
    std::vector<std::unique_ptr<Link>> links;
    // All links draw from one pool, which hands out the lowest free index. The links are kept in
    // the vector because destroying one would free its index for the next.
    for (int i = 0; i < kLinkIndexCount; ++i) {
        auto link = Link::create(test::receiver_config(static_cast<std::uint8_t>(i), false), channels, pool);
        ASSERT_TRUE(link.ok());
        EXPECT_EQ((*link)->index(), i);
        links.push_back(std::move(*link));
    }
    // The pool is empty now, and creation reports that as an error of its own kind instead of
    // sharing an index.
    auto extra = Link::create(test::receiver_config(99, false), channels, pool);
    ASSERT_FALSE(extra.ok());
    EXPECT_EQ(extra.error().kind, LinkError::Kind::TooManyLinks);
    // Destroying a link gives its index back. The next link gets 4 although its config was made
    // with 100, so that number has no influence on the index.
    links[4].reset();
    auto again = Link::create(test::receiver_config(100, false), channels, pool);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ((*again)->index(), 4);
}

TEST(LinkCreationTest, BadBindAddressGivesIoError) {
    LinkConfig config = test::receiver_config(1, false);
    config.bind_address = SocketAddress(*IpAddress::parse_v4("192.0.2.55"), 0); // not on this machine
    auto pool = std::make_shared<IndexPool>();
    auto link = Link::create(config, std::make_shared<ReceiveChannels>(), pool);
    ASSERT_FALSE(link.ok());
    EXPECT_EQ(link.error().kind, LinkError::Kind::Io);
    // A search from position 0 that returns 0 means that the text starts with the prefix. What
    // follows comes from the system and is not compared.
    EXPECT_EQ(link.error().text().rfind("io error: ", 0), 0u) << link.error().text();
    // The failed creation gave its index back.
    EXPECT_EQ(pool->take(), 0);
}

TEST(LinkCreationTest, UnresolvableDestinationFails) {
    LinkConfig config = test::sender_config(1, false, 9);
    // Names under .invalid are reserved and never resolve, so the failure does not depend on the
    // network the test runs in.
    config.destination = "no-such-host.invalid:9";
    auto link = Link::create(config, std::make_shared<ReceiveChannels>(), std::make_shared<IndexPool>());
    ASSERT_FALSE(link.ok());
    EXPECT_EQ(link.error().text(), "Failed to resolve destination address");
}

TEST(LinkCreationTest, EncryptedLinkWithoutAllowedKeysIsRefused) {
    LinkConfig config = test::receiver_config(1, false);
    // A default EncryptionConfig turns encryption on with an empty list of allowed keys. Such a
    // link could accept no peer, so creation refuses it at once.
    config.encryption = EncryptionConfig{};
    auto link = Link::create(config, std::make_shared<ReceiveChannels>(), std::make_shared<IndexPool>());
    ASSERT_FALSE(link.ok());
    EXPECT_EQ(link.error().text(), "Missing allowed public keys");
}

namespace {
// Settings for one end, which accepts exactly one peer key. Both ends get the same inner
// destination, which is neither end's inner source.
EncryptionConfig encryption_of(const tunnel::X25519KeyPair& own, const tunnel::KeyBytes& allowed,
                               const char* inner_source) {
    EncryptionConfig e;
    e.allowed_public_keys = {allowed};
    e.key_pair = own;
    e.internal_source_ip = *IpAddress::parse_v4(inner_source);
    e.internal_destination_ip = *IpAddress::parse_v4("10.9.0.254");
    return e;
}

// The next Audio datagram that reaches the channels, sending `probe` on
// `from` every 50 ms while waiting (the first goes out with the handshake).
std::optional<ReceivedPacket> await_audio(Link& from, ReceiveChannels& to, const std::vector<std::uint8_t>& probe,
                                          int attempts = 100) {
    // With the default of 100 attempts at 50 ms each, the wait is about 5 s at most. Several
    // copies of the probe may arrive, and only the first is returned; the rest stay in the queue.
    for (int i = 0; i < attempts; ++i) {
        from.send(probe, NetworkPacketType::Audio);
        if (auto got = to.queue_of(1)->pop_for(std::chrono::milliseconds(50))) {
            return *got;
        }
    }
    return std::nullopt;
}
} // namespace

TEST(LinkEncryptionTest, EncryptedLinksCarryDatagramsBothWaysAndReportTheInnerSource) {
    const auto receiver_keys = tunnel::X25519KeyPair::generate();
    const auto sender_keys = tunnel::X25519KeyPair::generate();
    auto receiver_channels = std::make_shared<ReceiveChannels>();
    auto sender_channels = std::make_shared<ReceiveChannels>();
    LinkConfig receiver_config = test::receiver_config(1, false);
    receiver_config.encryption = encryption_of(receiver_keys, sender_keys.public_key, "10.9.0.1");
    auto receiver = Link::create(receiver_config, receiver_channels, std::make_shared<IndexPool>());
    ASSERT_TRUE(receiver.ok()) << receiver.error().text();
    // The system picks the receiver's port, so the receiver must exist before the sender's
    // destination can be set.
    const std::uint16_t port = (*receiver)->local_address()->port();

    test::BareSocket watcher; // what an eavesdropper on the sender's path would see
    LinkConfig sender_config = test::sender_config(2, false, port);
    sender_config.keep_alive_period_ns = kHour;
    sender_config.encryption = encryption_of(sender_keys, receiver_keys.public_key, "10.9.0.2");
    auto sender = Link::create(sender_config, sender_channels, std::make_shared<IndexPool>());
    ASSERT_TRUE(sender.ok()) << sender.error().text();

    const std::vector<std::uint8_t> hello = {'h', 'e', 'l', 'l', 'o', 0x01};
    auto got = await_audio(**sender, *receiver_channels, hello);
    ASSERT_TRUE(got) << "no decrypted datagram within 5 s";
    // Delivery removes the type byte, so the data is the probe without its last byte.
    EXPECT_EQ(got->data, std::vector<std::uint8_t>(hello.begin(), hello.end() - 1));
    // The source is the inner address with the outer port.
    EXPECT_EQ(got->source.ip().to_string(), "10.9.0.2");
    EXPECT_EQ(got->source.port(), (*sender)->local_address()->port());

    const std::vector<std::uint8_t> answer = {0x42, 0x43, 0x01};
    // This leg must come second: the test never gives the receiver an address for the sender, so
    // the answer can only go back along what the first leg set up. The separate channels keep the
    // two directions apart.
    auto back = await_audio(**receiver, *sender_channels, answer);
    ASSERT_TRUE(back) << "no answer through the receiver's tunnel within 5 s";
    EXPECT_EQ(back->data, std::vector<std::uint8_t>(answer.begin(), answer.end() - 1));
    EXPECT_TRUE((*sender)->time_since_handshake().has_value());
}

TEST(LinkEncryptionTest, ALinkWithAnotherKeyGetsNothingThrough) {
    const auto receiver_keys = tunnel::X25519KeyPair::generate();
    const auto sender_keys = tunnel::X25519KeyPair::generate();
    const auto expected = tunnel::X25519KeyPair::generate(); // the receiver waits for someone else
    auto receiver_channels = std::make_shared<ReceiveChannels>();
    LinkConfig receiver_config = test::receiver_config(1, false);
    // Allows a third key, which neither link owns, so the sender's handshake must be turned down
    // although the sender knows the receiver's public key.
    receiver_config.encryption = encryption_of(receiver_keys, expected.public_key, "10.9.0.1");
    auto receiver = Link::create(receiver_config, receiver_channels, std::make_shared<IndexPool>());
    ASSERT_TRUE(receiver.ok());
    LinkConfig sender_config = test::sender_config(2, false, (*receiver)->local_address()->port());
    sender_config.keep_alive_period_ns = kHour;
    sender_config.encryption = encryption_of(sender_keys, receiver_keys.public_key, "10.9.0.2");
    auto sender = Link::create(sender_config, std::make_shared<ReceiveChannels>(), std::make_shared<IndexPool>());
    ASSERT_TRUE(sender.ok());
    // Nothing is expected, so all attempts are used up: 10 * 50 ms is half a second, where the
    // default would cost 5 s.
    EXPECT_FALSE(await_audio(**sender, *receiver_channels, {0x01, 0x01}, 10));
    EXPECT_FALSE((*receiver)->time_since_handshake().has_value()); // no peer was created
}

TEST(LinkStatusTest, TextForms) {
    LinkStatus status;
    EXPECT_EQ(status.text(), "Inactive");
    status.kind = LinkStatus::Querying;
    status.stun_server = "stun.example.org:3478";
    EXPECT_EQ(status.text(), "Querying stun.example.org:3478 for WAN IP/port");
    status.kind = LinkStatus::Verifying;
    status.local = SocketAddress(*IpAddress::parse_v4("10.0.0.2"), 5000);
    status.remote = SocketAddress(*IpAddress::parse_v4("203.0.113.7"), 6000);
    EXPECT_EQ(status.text(), "Verifying connection:\n10.0.0.2:5000 <-> 203.0.113.7:6000");
    // An IPv6 address is put in brackets and moves to a line of its own, while two IPv4 addresses
    // share one line. The server name set earlier is still in the object, but this kind does not
    // show it.
    status.remote = SocketAddress(*IpAddress::parse_v6("2001:db8::1"), 6000);
    EXPECT_EQ(status.text(), "Verifying connection:\n10.0.0.2:5000 <->\n[2001:db8::1]:6000");
    status.kind = LinkStatus::Established;
    EXPECT_EQ(status.text().rfind("Established connection:\n", 0), 0u);
}

TEST(LinkStatusTest, LinkWithoutPeerToPeerStaysInactive) {
    auto link = Link::create(test::receiver_config(1, false), std::make_shared<ReceiveChannels>(),
                             std::make_shared<IndexPool>());
    ASSERT_TRUE(link.ok());
    EXPECT_EQ((*link)->status().kind, LinkStatus::Inactive);
    EXPECT_FALSE((*link)->time_since_handshake().has_value());
}

// ---- Peer-to-peer send path ----

TEST(LinkP2pTest, PathLivenessRule) {
    constexpr std::int64_t s = 1'000'000'000;
    constexpr std::int64_t ms = 1'000'000;
    // Far enough from zero that every "ago" below still gives a positive time.
    const std::int64_t now = 100 * s;
    struct Case {
        std::int64_t main_ago;
        std::int64_t p2p_ago;
        bool alive;
        const char* what;
    };
    // Two limits decide, and each still passes when met exactly: the direct path may lag at most
    // 700 ms behind the main one, and may itself be silent for at most 2 s. With main heard 100 ms
    // ago and P2P 700 ms ago the lag is 600 ms, so the path is alive. If both were last heard 2 s
    // and 1 ns ago there is no lag, but the silence is too long.
    const Case cases[] = {
        {0, 6 * s, false, "P2P silent 6 s while main hears the peer"},
        {0, 700 * ms + 1, false, "P2P missed two keep-alives while main hears the peer"},
        {0, 700 * ms, true, "exactly the 700 ms lead"},
        {0, 667 * ms, true, "one keep-alive lost on the direct path"},
        {100 * ms, 700 * ms, true, "one keep-alive late on the direct path"},
        {7 * s, 1 * s, true, "P2P heard 1 s ago, main 7 s ago"},
        {2 * s + 1, 2 * s + 1, false, "both silent past the link's silence rule"},
        {2 * s, 2 * s, true, "both silent exactly 2 s"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(p2p_path_alive(now - c.main_ago, now - c.p2p_ago, now), c.alive) << c.what;
    }
}

// Does nothing by itself, so the test can play its part and push messages and the finished
// connection into the link's queues.
struct NoNegotiator : Negotiator {};

TEST(LinkP2pTest, QueuedMessagesLeaveOnePerSendAndEstablishedConnectionCarriesTraffic) {
    test::BareSocket main_peer;
    test::BareSocket p2p_peer;
    LinkConfig config = test::sender_config(1, false, main_peer.port());
    config.keep_alive_period_ns = kHour;
    config.p2p = P2pConfig{"stun.invalid:3478", {}};
    std::shared_ptr<ConnectionSlot> main_slot;
    int negotiations = 0;
    // Called once while the link is created, as the count after it checks. It captures local
    // variables by reference and stores the slot of the main connection, from which the P2P
    // connection is built later.
    NegotiatorStarter starter = [&](const P2pContext&, const P2pConfig& settings,
                                    std::shared_ptr<ConnectionSlot> main) {
        EXPECT_EQ(settings.stun_server, "stun.invalid:3478");
        main_slot = std::move(main);
        ++negotiations;
        return std::make_unique<NoNegotiator>();
    };
    auto created =
        Link::create(config, std::make_shared<ReceiveChannels>(), std::make_shared<IndexPool>(), starter);
    ASSERT_TRUE(created.ok());
    Link& link = **created;
    ASSERT_EQ(negotiations, 1);

    // Two queued negotiation messages: each send carries one ahead of its datagram.
    const std::vector<std::uint8_t> message = {'{', '}', 0x07};
    // try_push() returns a value only when it could not take the element, so an empty result means
    // that it was queued.
    ASSERT_FALSE(link.p2p_context().outgoing->try_push(message).has_value());
    ASSERT_FALSE(link.p2p_context().outgoing->try_push(message).has_value());
    const std::vector<std::uint8_t> audio = {0x11, 0x01};
    link.send(audio, NetworkPacketType::Audio);
    EXPECT_EQ(main_peer.receive_data(), message);
    EXPECT_EQ(main_peer.receive_data(), audio);
    EXPECT_EQ(link.p2p_context().outgoing->size(), 1u);

    // A delivered P2P connection is installed by the next send and used.
    auto negotiated = UdpSocket::create_link_socket(SocketAddress(test::loopback(false), 0));
    ASSERT_TRUE(negotiated.ok());
    std::unique_ptr<LinkConnection> p2p;
    {
        // The main connection is read under a shared lock while the new one is built from it. The
        // block ends the lock before the connection is pushed and the next send picks it up.
        std::shared_lock lock(main_slot->mutex);
        auto built = LinkConnection::for_p2p(*main_slot->connection, *link.p2p_context().key_pair,
                                             p2p_peer.address(), **negotiated, std::nullopt, kHour);
        ASSERT_TRUE(built.ok());
        p2p = std::move(*built);
    }
    ASSERT_FALSE(link.p2p_context().established->try_push(std::move(p2p)).has_value());
    // One call does three things: it installs the waiting connection, sends the remaining message
    // over the main path and the audio over the direct one.
    link.send(audio, NetworkPacketType::Audio);
    EXPECT_TRUE(link.has_p2p_connection());
    EXPECT_EQ(main_peer.receive_data(), message); // the second queued message, still ahead of the datagram
    EXPECT_EQ(p2p_peer.receive_data(), audio);
    // Counted once per datagram whichever path carries it; P2P messages never.
    EXPECT_EQ(link.stats().counter(1, kSentDatagrams), 2u);
    // Two audio datagrams of 2 bytes each. The two negotiation messages of 3 bytes would have made
    // it 10.
    EXPECT_EQ(link.stats().counter(1, kSentBytes), 4u);
}

} // namespace
} // namespace net::link
