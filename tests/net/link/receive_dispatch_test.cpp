// Delivery of received datagrams by their trailing type byte, without the
// socket loop: the dispatcher is driven directly with chosen bytes and times.
#include <gtest/gtest.h>

#include <algorithm>

#include "link_test_support.h"
#include "net/link/receiver.h"

namespace net::link {
namespace {

constexpr std::int64_t kStart = 1'000'000'000;
// A silence far beyond any the link's peer rule waits for.
constexpr std::int64_t kLongSilenceNs = 20'000'000'000;
constexpr std::int64_t kSecond = 1'000'000'000;

// Feedback on frame `frame` as a player writes it (its number in field 4, a
// varint; an emit time in field 5), type byte last.
std::vector<std::uint8_t> feedback_on(std::uint32_t frame) {
    std::vector<std::uint8_t> datagram = {0x20};
    for (std::uint32_t v = frame;; v >>= 7) {
        if (v < 0x80) {
            datagram.push_back(static_cast<std::uint8_t>(v));
            break;
        }
        datagram.push_back(static_cast<std::uint8_t>((v & 0x7F) | 0x80));
    }
    datagram.insert(datagram.end(), {0x28, 0x05, 0x03});
    return datagram;
}

// An LLTP datagram with a sound short header (link 0, frame 7, packet 0 of 1)
// and one byte of data, type byte last.
const std::vector<std::uint8_t> kSoundLltp = {0x4F, 0x00, 0x00, 0x07, 0x00, 0x01, 0x00, 0x00, 0xAB, 0x00};
const std::vector<std::uint8_t> kKeepAlive = {0x00, 0x05};

struct DispatchFixture : ::testing::Test {
    void make(bool learned, bool forward_to_relay = false, bool ignore_received = false, P2pSink p2p = {}) {
        auto created =
            Tunnel::create(SocketAddress(test::loopback(false), 0),
                           learned ? TunnelDestination::learn()
                                   : TunnelDestination::to(SocketAddress(test::loopback(false), 40000)),
                           std::nullopt);
        ASSERT_TRUE(created.ok());
        tunnel = *created;
        std::string error;
        stats = LinkStats::create(&error);
        ASSERT_NE(stats, nullptr);
        last_receive = std::make_shared<std::atomic<std::int64_t>>(kStart);
        dispatcher.emplace(tunnel, channels, stats, std::move(p2p), forward_to_relay, ignore_received,
                           last_receive);
    }
    void deliver(std::vector<std::uint8_t> bytes, std::int64_t now = kStart + 1) {
        deliver(bytes, now, source);
    }
    void deliver(std::vector<std::uint8_t> bytes, std::int64_t now, const SocketAddress& from) {
        dispatcher->deliver(bytes, from, now);
    }
    // The link sends its learned destinations (its peer) frame `frame`, as
    // its send path notes it.
    void send_frame(std::uint16_t frame) { tunnel->destination().learned->note_frame_sent(frame); }
    std::optional<ReceivedPacket> take(std::uint8_t type) {
        auto element = channels->queue_of(type)->try_pop();
        if (!element || !element->has_value()) {
            return std::nullopt;
        }
        return std::move(**element);
    }

    SocketAddress source{test::loopback(false), 40000};
    std::shared_ptr<Tunnel> tunnel;
    std::shared_ptr<ReceiveChannels> channels = std::make_shared<ReceiveChannels>();
    std::shared_ptr<LinkStats> stats;
    std::shared_ptr<std::atomic<std::int64_t>> last_receive;
    std::optional<PacketDispatcher> dispatcher;
};

TEST_F(DispatchFixture, EachQueuedTypeReachesItsQueueWithoutTheTypeByte) {
    make(false);
    for (std::uint8_t type : {0, 1, 2, 3, 4, 6}) {
        deliver({0x41, 0x42, type});
        auto packet = take(type);
        ASSERT_TRUE(packet.has_value()) << int(type);
        EXPECT_EQ(packet->data, (std::vector<std::uint8_t>{0x41, 0x42}));
        EXPECT_EQ(packet->source, source);
        EXPECT_EQ(packet->marker, 0);
        const int row = queued_type_row(type);
        EXPECT_EQ(stats->counter(row, kReceivedDatagrams), 1u);
        EXPECT_EQ(stats->counter(row, kReceivedBytes), 3u);
    }
    // Nothing leaked into another queue.
    for (std::uint8_t type : {0, 1, 2, 3, 4, 6}) {
        EXPECT_FALSE(take(type).has_value());
    }
}

TEST_F(DispatchFixture, TwoByteDatagramDeliversOneByte) {
    make(false);
    deliver({0x41, 0x01});
    auto packet = take(1);
    ASSERT_TRUE(packet.has_value());
    EXPECT_EQ(packet->data, (std::vector<std::uint8_t>{0x41}));
}

TEST_F(DispatchFixture, TooShortDatagramsAreDroppedAndDoNotRefreshTheReceiveTime) {
    make(false);
    deliver({});
    deliver({0x01});
    EXPECT_EQ(last_receive->load(), kStart);
    EXPECT_EQ(stats->drops(DropReason::TooShort), 2u);
    EXPECT_FALSE(take(1).has_value());
}

TEST_F(DispatchFixture, KeepAliveAndUnknownTypesOnlyRefreshTheReceiveTime) {
    make(false);
    deliver({0x00, 0x05}, kStart + 10);
    EXPECT_EQ(last_receive->load(), kStart + 10);
    deliver({0x00, 0x08}, kStart + 20);
    deliver({0x00, 0xFF}, kStart + 30);
    EXPECT_EQ(last_receive->load(), kStart + 30);
    EXPECT_EQ(stats->drops(DropReason::UnknownType), 2u);
    for (std::uint8_t type : {0, 1, 2, 3, 4, 6}) {
        EXPECT_FALSE(take(type).has_value());
    }
    for (int row = 0; row < kQueuedTypeCount; ++row) {
        EXPECT_EQ(stats->counter(row, kReceivedDatagrams), 0u);
    }
}

// Whether a datagram came from the link's peer: the fixed destination of a
// sender link; the first address a receiver link hears, kept while it talks.
// What anyone else sends is dropped and counted by type.
TEST_F(DispatchFixture, DatagramsSayWhetherTheLinksPeerSentThem) {
    const SocketAddress stranger{test::loopback(false), 40001};
    const SocketAddress restarted{test::loopback(false), 40002};
    struct Step {
        const char* what;
        const SocketAddress* from;
        std::int64_t at; // ns after kStart
        bool peer;
    };
    const std::int64_t second = 1'000'000'000;
    for (bool learned : {false, true}) {
        make(learned);
        const Step steps[] = {
            {"the peer", &source, 1, true},
            {"a stranger", &stranger, 2, false},
            {"the peer again", &source, second, true},
            {"a stranger within the peer's silence", &restarted, 2 * second, false},
            // A receiver link takes a new peer that only talks after 3 s
            // of silence (2 s, and 1 s more for an answer of its stream);
            // a sender link's peer is its destination, whatever the silence.
            {"after 3 s of silence", &restarted, 4 * second + 1, learned},
            {"the old peer", &source, 4 * second + 2, !learned},
        };
        std::uint64_t foreign = 0;
        for (const Step& step : steps) {
            SCOPED_TRACE(std::string(learned ? "receiver link: " : "sender link: ") + step.what);
            deliver({0x41, 0x02}, kStart + step.at, *step.from); // ComChannel
            auto packet = take(2);
            ASSERT_EQ(packet.has_value(), step.peer);
            if (packet) {
                EXPECT_TRUE(packet->from_peer);
                EXPECT_FALSE(packet->encrypted);
                EXPECT_EQ(packet->source, *step.from);
            }
            deliver(kSoundLltp, kStart + step.at, *step.from);
            foreign += step.peer ? 0 : 1;
            EXPECT_EQ(take(0).has_value(), step.peer);
            EXPECT_EQ(stats->foreign_lltp(), foreign);
            EXPECT_EQ(stats->foreign(NetworkPacketType::ComChannel), foreign);
            // A sender link's filter keeps its destination; a receiver
            // link's peer gets one only once its frames give pictures.
            EXPECT_EQ(dispatcher->lltp_source(kStart + step.at),
                      learned ? std::nullopt : std::optional<SocketAddress>(source));
        }
        EXPECT_FALSE(dispatcher->peer_gives_way_at(kStart + 5 * second).has_value());
    }
}

// An LLTP datagram with a sound short header (link 0, packet 0 of 1) of
// frame `frame`, one byte of data, type byte last.
std::vector<std::uint8_t> sound_lltp(std::uint16_t frame) {
    return {0x4F, 0x00, static_cast<std::uint8_t>(frame >> 8), static_cast<std::uint8_t>(frame), 0x00, 0x01, 0x00,
            0x00, 0xAB, 0x00};
}

// On a link with an established peer, a datagram of any type of the
// registry from another address reaches no queue and no negotiator, leaves
// the link's receive time as it was and is counted under its type; the
// peer's datagrams of every type go on. A type added to the registry is
// covered here without a change.
TEST_F(DispatchFixture, EveryTypeFromAnotherAddressThanThePeerIsDroppedAndCountedByType) {
    const SocketAddress stranger{test::loopback(false), 40001};
    for (bool learned : {false, true}) {
        SCOPED_TRACE(learned ? "receiver link" : "sender link");
        channels = std::make_shared<ReceiveChannels>();
        int negotiated = 0;
        make(learned, false, false, [&](std::span<const std::uint8_t>) { ++negotiated; });
        deliver(kSoundLltp, kStart + 1, source); // the receiver link's peer, and its stream
        ASSERT_TRUE(take(0).has_value());
        for (NetworkPacketType type : kPacketTypes) {
            const auto byte = static_cast<std::uint8_t>(type);
            SCOPED_TRACE(packet_type_name(byte));
            const std::vector<std::uint8_t> datagram =
                type == NetworkPacketType::Lltp ? kSoundLltp : std::vector<std::uint8_t>{0x41, byte};
            deliver(datagram, kStart + 2, stranger);
            EXPECT_EQ(stats->foreign(type), 1u);
            EXPECT_EQ(last_receive->load(), kStart + 1) << "the stranger refreshed the link";
            EXPECT_EQ(negotiated, 0);
            for (NetworkPacketType other : kPacketTypes) {
                if (ReceiveQueue* queue = channels->queue_of(static_cast<std::uint8_t>(other))) {
                    EXPECT_EQ(queue->size(), 0u)
                        << "in the queue of " << packet_type_name(static_cast<std::uint8_t>(other));
                }
            }
            deliver(datagram, kStart + 3, source);
            EXPECT_EQ(last_receive->load(), kStart + 3);
            EXPECT_EQ(stats->foreign(type), 1u);
            if (channels->queue_of(byte) != nullptr) {
                auto packet = take(byte);
                ASSERT_TRUE(packet.has_value()) << "the peer's datagram was not delivered";
                EXPECT_TRUE(packet->from_peer);
            } else if (type == NetworkPacketType::P2P) {
                EXPECT_EQ(negotiated, 1);
            }
            last_receive->store(kStart + 1);
        }
    }
}

// A sender of anything but sound LLTP (keep-alives, junk of a link type,
// LLTP that no sender of the stream would send) never holds a receiver link
// against the stream's sender: the stream takes over from it at once, and
// it takes the link back only once the stream has been silent 2 s.
TEST_F(DispatchFixture, ASenderOfNoStreamNeverHoldsTheLinkAgainstTheStream) {
    const SocketAddress trickle{test::loopback(false), 40001};
    const SocketAddress restarted{test::loopback(false), 40002};
    const std::vector<std::uint8_t> unsoundLltp[] = {
        {0x4F, 0x00},                                                       // no header
        {0x4F, 0x00, 0x00, 0x07, 0x00, 0x01, 0x00, 0x00, 0x00},             // no data
        {0x4F, 0x11, 0x00, 0x07, 0x00, 0x01, 0x00, 0x00, 0xAB, 0x00},       // link index 17
        {0x4F, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0x00, 0xAB, 0x00},       // no packets
        {0x4F, 0x00, 0x00, 0x07, 0x00, 0x02, 0x00, 0x02, 0xAB, 0x00},       // index past the count
        {0x5A, 0x00, 0x00, 0x07, 0x00, 0x01, 0x00, 0x00, 0, 0, 0, 9, 0, 8, // long form, CRC wrong
         0, 0, 0, 0, 1, 2, 3, 4, 5, 0x00},
    };
    struct Step {
        const char* what;
        const SocketAddress* from;
        std::int64_t at; // ns after kStart
        std::vector<std::uint8_t> datagram;
        bool peer;
    };
    std::vector<Step> steps = {
        {"the trickle before the stream", &trickle, 0, kKeepAlive, true},
        {"the stream's first packet", &source, kSecond / 10, sound_lltp(1), true},
        {"the trickle while the stream runs", &trickle, kSecond / 5, kKeepAlive, false},
        {"the stream again", &source, kSecond, sound_lltp(2), true},
        {"the trickle within the stream's silence", &trickle, 3 * kSecond, kKeepAlive, false},
        {"the trickle after it", &trickle, 3 * kSecond + 1, kKeepAlive, true},
        {"the restarted stream", &restarted, 3 * kSecond + 2, sound_lltp(1), true},
    };
    for (const std::vector<std::uint8_t>& bytes : unsoundLltp) {
        // The trickle sending broken LLTP while it holds the link: it stays
        // the peer, and the stream still takes over.
        steps.insert(steps.begin() + 1, {"broken LLTP of the trickle", &trickle, 1, bytes, true});
    }
    make(true);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        deliver(step.datagram, kStart + step.at, *step.from);
        const std::uint8_t type = step.datagram.back();
        if (type != 0x05) {
            auto packet = take(type);
            ASSERT_EQ(packet.has_value(), step.peer || type != 0x00);
            if (packet) {
                EXPECT_EQ(packet->from_peer, step.peer);
            }
        }
        EXPECT_FALSE(dispatcher->lltp_source(kStart + step.at).has_value()) << "no pictures: no filter";
    }
}

// Who holds the link by what the senders' frames gave, through the
// dispatcher, with each frame judged as the stream's judge would
// (StreamSenders holds the rule and its own tests): the sender of junk
// frames, before the stream and again in the stream's silence, gives way at
// the stream's first frame; the stream's frames give pictures and hold the
// link against the junk, firmly (the socket's filter) with 10 pictures in
// 2 s once no other sender's whole frame came for 2 s (each one seen lifts
// the filter, so that its frames are counted in full), and until 2 s after
// its 10th newest picture.
TEST_F(DispatchFixture, TheSenderWhoseFramesGivePicturesHoldsTheLink) {
    const SocketAddress junk{test::loopback(false), 40001};
    using Outcome = StreamSenders::Outcome;
    struct Step {
        const char* what;
        const SocketAddress* from;
        std::int64_t at; // ns after kStart
        std::uint16_t frame;
        std::optional<Outcome> gave; // how the frame was judged if handed on (none: not yet)
        bool peer;
        const SocketAddress* filter; // whose LLTP the socket lets through after it (null: anyone's)
    };
    const std::int64_t ms = kSecond / 1000;
    constexpr std::uint16_t kFirm = StreamSenders::kFirmPictures;
    std::vector<Step> steps = {
        {"the junk before the stream", &junk, 0, 900, Outcome::Blank, true, nullptr},
        {"the junk again", &junk, 500 * ms, 901, Outcome::Blank, true, nullptr},
        {"the stream's first frame takes the link", &source, 600 * ms, 1, std::nullopt, true, nullptr},
        {"the junk while the stream's first frame is decoded", &junk, 610 * ms, 902, std::nullopt, false, nullptr},
    };
    for (std::uint16_t n = 2; n <= kFirm + 1; ++n) {
        steps.push_back(
            {"the stream's frames give pictures, the junk heard lately", &source, (600 + 33 * n) * ms, n,
             Outcome::Picture, true, nullptr});
    }
    const std::int64_t firm = (600 + 33 * (kFirm + 1)) * ms;
    const std::int64_t junk_last = firm + 20 * ms;
    steps.push_back({"the junk against the stream", &junk, junk_last, 903, std::nullopt, false, nullptr});
    // The stream's frames go on; 2 s after the junk's last whole frame the
    // filter comes.
    std::uint16_t n = kFirm + 2;
    std::int64_t last = 0;
    for (std::int64_t at = (600 + 33 * n) * ms; at <= junk_last + StreamSenders::kWindowNs + 33 * ms;
         at = (600 + 33 * ++n) * ms) {
        const bool filtered = at - junk_last > StreamSenders::kWindowNs;
        steps.push_back({filtered ? "the stream holds firmly" : "the stream's frames, the junk heard lately", &source,
                         at, n, Outcome::Picture, true, filtered ? &source : nullptr});
        last = at;
    }
    ASSERT_EQ(steps.back().filter, &source);
    // The stream falls silent: 2 s after its 10th newest picture the filter
    // goes, and the junk takes the link once the stream was silent 2 s.
    const std::int64_t tenth_newest = last - 9 * 33 * ms;
    steps.push_back({"the junk once the stream stopped holding firmly", &junk,
                     tenth_newest + StreamSenders::kWindowNs + 1, 904, std::nullopt, false, nullptr});
    steps.push_back({"the junk in the stream's silence", &junk, last + 2001 * ms, 905, Outcome::Blank, true, nullptr});
    steps.push_back({"the restarted stream's first frame", &source, last + 2400 * ms, 1000, std::nullopt, true,
                     nullptr});
    make(true);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        SCOPED_TRACE(step.at / ms);
        deliver(sound_lltp(step.frame), kStart + step.at, *step.from);
        const bool taken = take(0).has_value();
        ASSERT_EQ(taken, step.peer);
        if (taken) {
            channels->stream_senders.note_delivered(*step.from, kStart + step.at);
            if (step.gave) {
                channels->stream_senders.note_judged(*step.from, *step.gave, kStart + step.at);
            }
        }
        EXPECT_EQ(dispatcher->lltp_source(kStart + step.at),
                  step.filter ? std::optional<SocketAddress>(*step.filter) : std::nullopt);
    }
    // The stream's pictures in the window of its last frame.
    const StreamSenders::Figures stream = channels->stream_senders.figures(source, kStart + last);
    const auto in_window = std::count_if(steps.begin(), steps.end(), [&](const Step& step) {
        return step.from == &source && step.gave == Outcome::Picture && step.at >= last - StreamSenders::kWindowNs;
    });
    EXPECT_EQ(stream.pictures, in_window);
}

// The socket's filter follows a firm hold: the receive thread wakes when
// it ends if no further picture comes.
TEST_F(DispatchFixture, TheFilterGoesWhenTheFirmHoldEnds) {
    make(true);
    const std::int64_t ms = kSecond / 1000;
    for (std::uint16_t n = 1; n <= StreamSenders::kFirmPictures; ++n) {
        deliver(sound_lltp(n), kStart + n * 33 * ms, source);
        ASSERT_TRUE(take(0).has_value());
        channels->stream_senders.note_judged(source, StreamSenders::Outcome::Picture, kStart + n * 33 * ms);
    }
    const std::int64_t ends = kStart + 33 * ms + StreamSenders::kWindowNs + 1;
    EXPECT_EQ(dispatcher->peer_gives_way_at(kStart + 400 * ms), std::optional<std::int64_t>(ends));
    EXPECT_TRUE(dispatcher->lltp_source(ends - 1).has_value());
    EXPECT_FALSE(dispatcher->lltp_source(ends).has_value());
}

TEST(LltpHeaderTest, SoundHeadersAreTheOnesASenderOfTheStreamWrites) {
    std::uint8_t out[kLltpLongHeaderSize + 1] = {};
    LltpPacketHeader header;
    header.magic = kLltpMagicLong;
    header.link_index = 16;
    header.buffer_count = 3;
    header.buffer_index = 2;
    header.transfer_length = 100;
    header.symbol_size = 8;
    ASSERT_EQ(write_lltp_header(header, out), kLltpLongHeaderSize);
    EXPECT_TRUE(lltp_header_is_sound(out));
    EXPECT_FALSE(lltp_header_is_sound(std::span<const std::uint8_t>(out, kLltpLongHeaderSize)));
    out[15] ^= 1;
    EXPECT_FALSE(lltp_header_is_sound(out));
    header.symbol_size = 0;
    write_lltp_header(header, out);
    EXPECT_FALSE(lltp_header_is_sound(out));
    EXPECT_TRUE(lltp_header_is_sound(std::span<const std::uint8_t>(kSoundLltp.data(), kSoundLltp.size() - 1)));
}

// A link that forwards everything it receives to the relay links keeps
// taking every address in the kernel: what it forwards is not its own.
TEST_F(DispatchFixture, ALinkForwardingToRelaysKeepsNoSourceFilter) {
    make(false, true);
    deliver({0x4F, 0x00}, kStart + 1, source);
    EXPECT_FALSE(dispatcher->lltp_source(kStart + 2).has_value());
}

TEST_F(DispatchFixture, FullQueueDropsButStillCounts) {
    make(false);
    for (std::size_t i = 0; i < kLltpQueueCapacity + 1; ++i) {
        deliver({0x4F, 0x00, 0x00});
    }
    EXPECT_EQ(channels->queue_of(0)->size(), kLltpQueueCapacity);
    EXPECT_EQ(stats->counter(0, kReceivedDatagrams), kLltpQueueCapacity + 1);
    EXPECT_EQ(stats->drops(DropReason::QueueFull), 1u);

    for (std::size_t i = 0; i < kOtherQueueCapacity; ++i) {
        deliver({0x01, 0x01});
    }
    EXPECT_EQ(channels->queue_of(1)->size(), kOtherQueueCapacity);
    deliver({0x01, 0x01});
    EXPECT_EQ(stats->drops(DropReason::QueueFull), 2u);
}

// A batch larger than the room left in its queue: what fits is taken in
// order, the rest dropped and counted, and every datagram still counted as
// received.
TEST_F(DispatchFixture, AFullQueueTakesWhatFitsOfABatchAndCountsTheRest) {
    make(false);
    for (std::size_t i = 0; i < kLltpQueueCapacity - 3; ++i) {
        deliver(kSoundLltp, kStart + 1, SocketAddress(test::loopback(false), 40000));
    }
    for (std::size_t i = 0; i < 8; ++i) {
        std::vector<std::uint8_t> datagram = kSoundLltp;
        datagram[8] = static_cast<std::uint8_t>(i);
        dispatcher->stage(datagram, SocketAddress(test::loopback(false), 40000), kStart + 2);
    }
    dispatcher->flush();
    EXPECT_EQ(channels->queue_of(0)->size(), kLltpQueueCapacity);
    EXPECT_EQ(stats->counter(0, kReceivedDatagrams), kLltpQueueCapacity - 3 + 8);
    EXPECT_EQ(stats->drops(DropReason::QueueFull), 5u);
    for (std::size_t i = 0; i < kLltpQueueCapacity - 3; ++i) {
        ASSERT_TRUE(take(0).has_value());
    }
    for (std::uint8_t i = 0; i < 3; ++i) {
        auto packet = take(0);
        ASSERT_TRUE(packet.has_value());
        EXPECT_EQ(packet->data[8], i) << "the batch's first ones are taken, in order";
    }
}

TEST_F(DispatchFixture, LargestDatagramIsDeliveredWhole) {
    make(false);
    std::vector<std::uint8_t> big(kMaxDatagramSize, 0x5A);
    big.back() = 0x00;
    deliver(big);
    auto packet = take(0);
    ASSERT_TRUE(packet.has_value());
    EXPECT_EQ(packet->data.size(), kMaxDatagramSize - 1);
}

TEST_F(DispatchFixture, RelayLinkDeliversNothing) {
    make(false, true, true);
    deliver({0x41, 0x01}, kStart + 5);
    EXPECT_FALSE(take(1).has_value());
    EXPECT_EQ(channels->relay.size(), 0u);
    EXPECT_EQ(last_receive->load(), kStart);
}

TEST_F(DispatchFixture, SendToRelayCopiesWholeDatagramAndDeliversLocally) {
    make(false, true, false);
    deliver({0x41, 0x03});
    auto relayed = channels->relay.try_pop();
    ASSERT_TRUE(relayed.has_value());
    EXPECT_EQ(*relayed, (std::vector<std::uint8_t>{0x41, 0x03}));
    EXPECT_TRUE(take(3).has_value());
}

TEST_F(DispatchFixture, P2pPayloadGoesToTheSessionAndIsNotCounted) {
    std::vector<std::vector<std::uint8_t>> seen;
    make(false, false, false,
         [&](std::span<const std::uint8_t> payload) { seen.emplace_back(payload.begin(), payload.end()); });
    deliver({'{', '}', 0x07});
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], (std::vector<std::uint8_t>{'{', '}'}));
    for (int row = 0; row < kQueuedTypeCount; ++row) {
        EXPECT_EQ(stats->counter(row, kReceivedDatagrams), 0u);
    }
}

TEST_F(DispatchFixture, P2pPayloadWithoutSessionIsDropped) {
    make(false);
    deliver({'{', '}', 0x07});
    for (std::uint8_t type : {0, 1, 2, 3, 4, 6}) {
        EXPECT_FALSE(take(type).has_value());
    }
}

// ---- The normal form of a peer's address ----

// Every form one sender can take in the link layer (an IPv4 address, its
// IPv4-mapped IPv6 form as a dual-stack socket reports it, the mapped form
// parsed from text) is one address: equal, hashed alike, one normal form
// and one text; other addresses stay apart.
TEST(PeerAddressForm, AnIpv4SenderIsOneAddressInEveryForm) {
    const SocketAddress v4(*IpAddress::parse_v4("198.18.0.2"), 47000);
    const SocketAddress mapped = v4.to_v6_mapped();
    const SocketAddress parsed(*IpAddress::parse_v6("::ffff:198.18.0.2"), 47000);
    const SocketAddress v6(*IpAddress::parse_v6("2001:2::2"), 47000);
    const SocketAddress compat(*IpAddress::parse_v6("::198.18.0.2"), 47000);
    struct Case {
        const char* what;
        SocketAddress a, b;
        bool same;
    } cases[] = {
        {"IPv4 and its mapped form", v4, mapped, true},
        {"IPv4 and the mapped form parsed", v4, parsed, true},
        {"the mapped forms", mapped, parsed, true},
        {"another port", v4, SocketAddress(*IpAddress::parse_v4("198.18.0.2"), 47001).to_v6_mapped(), false},
        {"another IPv4 address", mapped, SocketAddress(*IpAddress::parse_v4("198.18.0.3"), 47000), false},
        {"an IPv6 address", v4, v6, false},
        {"the old compatible form (not mapped)", v4, compat, false},
        {"unset and IPv4", SocketAddress{}, v4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.a == c.b, c.same);
        EXPECT_EQ(c.b == c.a, c.same);
        if (c.same) {
            EXPECT_EQ(c.a.hash(), c.b.hash());
            EXPECT_EQ(c.a.normal().to_string(), c.b.normal().to_string());
            EXPECT_FALSE(c.b.normal().is_v6());
        }
    }
    EXPECT_EQ(mapped.normal().to_string(), "198.18.0.2:47000");
    EXPECT_EQ(v6.normal(), v6);
    EXPECT_TRUE(v6.normal().is_v6());
    EXPECT_EQ(IpAddress::parse_v6("::ffff:10.0.0.5")->normal(), *IpAddress::parse_v4("10.0.0.5"));
    EXPECT_EQ(IpAddress::parse_v6("fd00::5")->normal(), *IpAddress::parse_v6("fd00::5"));
}

// Each place a link compares or keeps a peer's address takes the IPv4-mapped
// form of the peer for the peer: the fixed destination of a sender link,
// the learned peer of a receiver link and its learned destinations.
TEST_F(DispatchFixture, ThePeersMappedFormIsThePeerOnEveryLink) {
    const SocketAddress mapped = source.to_v6_mapped();
    for (bool learned : {false, true}) {
        SCOPED_TRACE(learned ? "receiver link" : "sender link");
        make(learned);
        deliver({0x41, 0x02}, kStart + 1, source);
        deliver({0x42, 0x02}, kStart + 2, mapped);
        ASSERT_TRUE(take(2).has_value());
        ASSERT_TRUE(take(2).has_value()) << "the mapped form was taken for a stranger";
        EXPECT_EQ(stats->foreign(NetworkPacketType::ComChannel), 0u);
        if (learned) {
            // Feedback on a frame sent to the peer's one form answers it in the other.
            send_frame(9);
            deliver(feedback_on(9), kStart + 3, mapped);
            ASSERT_TRUE(take(3).has_value());
        }
        if (learned) {
            EXPECT_EQ(tunnel->destination().learned->snapshot(), std::vector<SocketAddress>{source});
        }
    }
}

// A receiver link's peer that only talks (keep-alives, messages) gives way
// to another sender once it has delivered neither the stream nor an answer
// to it (feedback naming a frame the link sent it) in the
// kPeerUndeliveredNs since it took the link; a peer that delivered keeps it
// while it talks, however much another sender talks. The link sends its
// peer a frame each step (a responder link streams to its peer) unless the
// case says it receives the stream; to a link that sends the stream,
// another's LLTP delivers nothing.
TEST_F(DispatchFixture, APeerThatOnlyTalksGivesWayToTheStationThatAnswers) {
    const SocketAddress talker(test::loopback(false), 1001);
    const SocketAddress station(test::loopback(false), 1002);
    const std::vector<std::uint8_t> message = {0x41, 0x02};
    constexpr std::int64_t kStep = 300'000'000; // the pace of keep-alives
    constexpr std::int64_t kUndelivered = PacketDispatcher::kPeerUndeliveredNs;
    // What the first peer sends after its first keep-alive, each step.
    enum class Sends { KeepAlives, Messages, Answers, AnswersOnce, Stream, FeedbackOnNoFrameOfItsOwn, Garbled };
    struct Case {
        const char* what;
        Sends sends;
        bool station_takes;
        bool link_streams = true; // the link sends its peer the stream
    } cases[] = {
        {"a peer of keep-alives", Sends::KeepAlives, true},
        {"a peer of messages", Sends::Messages, true},
        {"a peer that answers the stream", Sends::Answers, false},
        {"a peer that answered once and talks since", Sends::AnswersOnce, false},
        {"a peer of the stream to a link that receives it", Sends::Stream, false, false},
        {"a peer of LLTP to a link that sends the stream", Sends::Stream, true},
        // Feedback is no answer unless it names a frame that went to its sender.
        {"a peer of feedback on frames never sent", Sends::FeedbackOnNoFrameOfItsOwn, true},
        {"a peer of feedback that is no message", Sends::Garbled, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        make(true);
        std::uint16_t frame = 100;
        std::int64_t now = kStart;
        deliver(kKeepAlive, now, talker);
        const auto peer_sends = [&](int step) {
            switch (c.sends) {
            case Sends::KeepAlives:
                return kKeepAlive;
            case Sends::Messages:
                return message;
            case Sends::Answers:
                return feedback_on(frame);
            case Sends::AnswersOnce:
                return step == 0 ? feedback_on(frame) : kKeepAlive;
            case Sends::Stream:
                return kSoundLltp;
            case Sends::FeedbackOnNoFrameOfItsOwn:
                return feedback_on(frame + 1000u);
            case Sends::Garbled:
                return std::vector<std::uint8_t>{0x41, 0x03};
            }
            return kKeepAlive;
        };
        int step = 0;
        // Until the bound the station is dropped; the talker talks meanwhile.
        for (; now + kStep <= kStart + kUndelivered; now += kStep, ++step) {
            if (c.link_streams) {
                send_frame(++frame);
            }
            deliver(peer_sends(step), now + kStep, talker);
            deliver(kKeepAlive, now + kStep, station);
        }
        EXPECT_EQ(tunnel->destination().learned->snapshot(), std::vector<SocketAddress>{talker});
        for (int i = 0; i < 10; ++i, now += kStep, ++step) {
            if (c.link_streams) {
                send_frame(++frame);
            }
            deliver(peer_sends(step), now + kStep, talker);
            deliver(kKeepAlive, now + kStep, station);
            // The station that took the link answers the stream it now gets.
            if (tunnel->destination().learned->contains(station)) {
                send_frame(++frame);
                deliver(feedback_on(frame), now + kStep, station);
            }
        }
        EXPECT_EQ(tunnel->destination().learned->snapshot(),
                  std::vector<SocketAddress>{c.station_takes ? station : talker});
        while (take(3).has_value() || take(2).has_value() || take(0).has_value()) {
        }
    }
}

// Who a receiver link takes and keeps by feedback: only feedback naming a
// frame the link sent to its sender (or, the peer silent, to the peer: its
// port moved behind a NAT) delivers. Feedback naming none never takes the
// link, not an empty one, not a silent or undelivered peer's; once the
// peer has been silent, its answer from a new port takes the link at once,
// a sender that only talks only 1 s later.
TEST_F(DispatchFixture, FeedbackTakesTheLinkOnlyWhereItAnswersAFrameSentThere) {
    const SocketAddress peer(test::loopback(false), 1001);
    const SocketAddress moved(test::loopback(false), 1002); // the peer's new port
    const SocketAddress stranger(test::loopback(false), 1003);
    constexpr std::int64_t kSilence = PacketDispatcher::kPeerSilenceNs;
    constexpr std::int64_t kAnswerWait = PacketDispatcher::kPeerAnswerWaitNs;
    const std::vector<std::uint8_t> garbled = {0x41, 0x03};
    struct Datagram {
        const SocketAddress* from;
        std::vector<std::uint8_t> bytes;
        std::int64_t at;       // ns after kStart
        bool admitted;         // handed on as the peer's
    };
    struct Case {
        const char* what;
        bool peer_first;       // the peer takes the link with a keep-alive at kStart and frame 40 goes to it
        std::vector<Datagram> datagrams;
        const SocketAddress* holder; // the link's one destination at the end (null: none)
    };
    const Case cases[] = {
        {"feedback first on a link without a peer",
         false,
         {{&stranger, feedback_on(0), 1, false},
          {&stranger, feedback_on(40), 2, false},
          {&stranger, garbled, 3, false},
          {&peer, kKeepAlive, 4, true}},
         &peer},
        {"a stranger's feedback on the peer's frame while the peer talks",
         true,
         {{&stranger, feedback_on(40), kSecond, false}, {&peer, feedback_on(40), kSecond + 1, true}},
         &peer},
        {"an undelivered peer keeps the link against feedback naming nothing",
         true,
         {{&stranger, feedback_on(41), 3 * kSecond, false}, {&stranger, garbled, 3 * kSecond, false}},
         &peer},
        {"an undelivered peer gives way to a talker, not to feedback",
         true,
         {{&stranger, feedback_on(41), 3 * kSecond, false}, {&moved, kKeepAlive, 3 * kSecond + 1, true}},
         &moved},
        {"the peer silent: its answer from a new port takes the link at once",
         true,
         {{&peer, feedback_on(40), 1, true},
          {&stranger, feedback_on(41), kSilence + 2, false},
          {&stranger, kKeepAlive, kSilence + 3, false},
          {&moved, feedback_on(40), kSilence + 4, true},
          {&stranger, kKeepAlive, kSilence + kAnswerWait + 10, false}},
         &moved},
        {"the peer silent: a talker takes the link only after the wait for an answer",
         true,
         {{&peer, feedback_on(40), 1, true},
          {&stranger, kKeepAlive, kSilence + 2, false},
          {&stranger, feedback_on(40 + 1), kSilence + kAnswerWait + 2, false},
          {&moved, kKeepAlive, kSilence + kAnswerWait + 3, true}},
         &moved},
        {"a delivered peer keeps the link against a talker and against feedback on its frames",
         true,
         {{&peer, feedback_on(40), 1, true},
          {&stranger, kKeepAlive, 3 * kSecond, false},
          {&peer, kKeepAlive, 3 * kSecond + 1, true},
          {&stranger, feedback_on(40), 3 * kSecond + 2, false},
          {&stranger, feedback_on(41), 3 * kSecond + 3, false}},
         &peer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        channels = std::make_shared<ReceiveChannels>();
        make(true);
        if (c.peer_first) {
            deliver(kKeepAlive, kStart, peer);
            send_frame(40);
        }
        std::uint64_t refused = 0;
        for (const Datagram& d : c.datagrams) {
            SCOPED_TRACE(d.from->to_string() + " at +" + std::to_string(d.at) + " ns");
            deliver(d.bytes, kStart + d.at, *d.from);
            const std::uint8_t type = d.bytes.back();
            refused += d.admitted ? 0 : 1;
            if (type != 0x05) {
                EXPECT_EQ(take(type).has_value(), d.admitted);
            }
            if (!d.admitted) {
                EXPECT_FALSE(tunnel->destination().learned->contains(*d.from)) << "a refused sender is answered";
            }
        }
        std::uint64_t counted = 0;
        for (NetworkPacketType type : kPacketTypes) {
            counted += stats->foreign(type);
        }
        EXPECT_EQ(counted, refused);
        EXPECT_EQ(tunnel->destination().learned->snapshot(),
                  c.holder ? std::vector<SocketAddress>{*c.holder} : std::vector<SocketAddress>{});
    }
}

// A link that sends the stream (a responder streamer's) receives none: a
// stranger's frames there, at a stream's rate and sound, take the link
// neither from its answering peer nor by the contest of the stream's
// senders, and are refused by name; the same frames to a link that receives
// the stream (which sends none) take it from a peer that only talks.
TEST_F(DispatchFixture, FramesFromAnotherSenderTakeNothingOnALinkThatSendsTheStream) {
    const SocketAddress peer(test::loopback(false), 1001);
    const SocketAddress stranger(test::loopback(false), 1003);
    for (bool streams : {true, false}) {
        SCOPED_TRACE(streams ? "a link that sends the stream" : "a link that receives the stream");
        channels = std::make_shared<ReceiveChannels>();
        make(true);
        deliver(kKeepAlive, kStart, peer);
        if (streams) {
            send_frame(40);
            deliver(feedback_on(40), kStart + 1, peer);
            ASSERT_TRUE(take(3).has_value());
        }
        // Two seconds of 30 frames a second, the peer talking meanwhile.
        std::int64_t now = kStart + kSecond;
        for (std::uint16_t frame = 1; frame <= 60; ++frame, now += kSecond / 30) {
            if (streams) {
                send_frame(static_cast<std::uint16_t>(40 + frame));
            }
            deliver(sound_lltp(frame), now, stranger);
            if (frame % 10 == 0) {
                deliver(kKeepAlive, now, peer);
            }
        }
        EXPECT_EQ(tunnel->destination().learned->snapshot(),
                  std::vector<SocketAddress>{streams ? peer : stranger});
        if (streams) {
            EXPECT_EQ(stats->foreign_lltp(), 60u);
            EXPECT_FALSE(take(0).has_value()) << "a stranger's LLTP was handed on";
        }
        while (take(0).has_value() || take(3).has_value()) {
        }
    }
}

// ---- Learned destinations of a receiver link ----

// The learned destinations are the link's peer alone: what another address
// sends while the peer talks is dropped and never answered, and a new peer
// takes the old one's place as the link's one destination.
TEST_F(DispatchFixture, TheLearnedDestinationIsThePeerAlone) {
    make(true);
    const SocketAddress a(test::loopback(false), 1001);
    const SocketAddress b(test::loopback(false), 1002);
    const SocketAddress c(test::loopback(false), 1003);
    for (const std::vector<std::uint8_t>& datagram :
         {std::vector<std::uint8_t>{0x00, 0x05}, std::vector<std::uint8_t>{0x41, 0x02},
          std::vector<std::uint8_t>{0x41, 0x03}}) {
        deliver(datagram, kStart, a);
        deliver(datagram, kStart, c);
    }
    EXPECT_EQ(tunnel->destination().learned->snapshot(), std::vector<SocketAddress>{a});

    // The peer silent for longer than the link keeps a peer: b takes it and
    // is the one destination from then on.
    deliver({0x00, 0x05}, kStart + PacketDispatcher::kPeerSilenceNs + 1, b);
    EXPECT_EQ(tunnel->destination().learned->snapshot(), std::vector<SocketAddress>{b});
    deliver({0x00, 0x05}, kStart + PacketDispatcher::kPeerSilenceNs + 2, a);
    EXPECT_EQ(tunnel->destination().learned->snapshot(), std::vector<SocketAddress>{b});
}

TEST_F(DispatchFixture, LearnedAddressesStayWhileNothingArrives) {
    make(true);
    const SocketAddress a(test::loopback(false), 1001);
    deliver({0x00, 0x05}, kStart, a);
    // No datagram for a long time: nothing removes a.
    EXPECT_TRUE(tunnel->destination().learned->contains(a));
    // The next datagram from a itself refreshes it rather than expiring it.
    deliver({0x00, 0x05}, kStart + 100 * kLongSilenceNs, a);
    EXPECT_TRUE(tunnel->destination().learned->contains(a));
}

TEST_F(DispatchFixture, ASenderVaryingItsPortIsNeverLearnedWhileThePeerTalks) {
    make(true);
    const SocketAddress peer(test::loopback(false), 1000);
    deliver({0x00, 0x05}, kStart, peer);
    for (std::uint16_t port = 2000; port < 2000 + 256; ++port) {
        const std::int64_t now = kStart + 1 + port;
        deliver({0x00, 0x05}, now, peer);
        deliver({0x00, 0x05}, now, SocketAddress(test::loopback(false), port));
    }
    EXPECT_EQ(tunnel->destination().learned->snapshot(), std::vector<SocketAddress>{peer});
}

// The datagrams of one receive batch share its time: sources interleaved
// within it are each judged by their own address (the peer's handed on with
// it, the other's dropped and counted, never taken for the peer's), each
// learned, and the batch's counts are exact once it is handed on.
TEST_F(DispatchFixture, ABatchFromSeveralSourcesKeepsEachSourceAndExactCounts) {
    make(true);
    const SocketAddress a(test::loopback(false), 1001);
    const SocketAddress b(test::loopback(false), 1002);
    const SocketAddress order[] = {a, a, a, b, b, a, b, a};
    std::size_t bytes = 0;
    std::vector<std::size_t> fromPeer;
    for (std::size_t i = 0; i < std::size(order); ++i) {
        const std::vector<std::uint8_t> datagram(3 + i, static_cast<std::uint8_t>(i));
        std::vector<std::uint8_t> audio = datagram;
        audio.back() = 0x01;
        if (order[i] == a) {
            bytes += audio.size();
            fromPeer.push_back(i);
        }
        dispatcher->stage(audio, order[i], kStart);
    }
    EXPECT_EQ(stats->counter(1, kReceivedDatagrams), 0u) << "counted when handed on, not before";
    dispatcher->flush();
    EXPECT_EQ(stats->counter(1, kReceivedDatagrams), fromPeer.size());
    EXPECT_EQ(stats->counter(1, kReceivedBytes), bytes);
    EXPECT_EQ(stats->foreign(NetworkPacketType::Audio), std::size(order) - fromPeer.size());
    for (std::size_t i : fromPeer) {
        auto packet = take(1);
        ASSERT_TRUE(packet.has_value()) << i;
        EXPECT_EQ(packet->source, a) << i;
        ASSERT_EQ(packet->data.size(), 2 + i);
        EXPECT_EQ(packet->data[0], static_cast<std::uint8_t>(i));
    }
    EXPECT_FALSE(take(1).has_value());
    EXPECT_TRUE(tunnel->destination().learned->contains(a));
    EXPECT_FALSE(tunnel->destination().learned->contains(b)) << "a dropped sender is never answered";
}

// The datagrams of one batch time from one source (a GRO train) are judged
// as they would be one by one: what a later datagram of the train changes
// (the peer's stream noted by its first sound LLTP, a peer change by
// another source in the same batch) is never skipped because the source was
// already heard at that time.
TEST_F(DispatchFixture, ATrainIsJudgedAsItsDatagramsWouldBeOneByOne) {
    const SocketAddress stream{test::loopback(false), 40000};
    const SocketAddress trickle{test::loopback(false), 40001};
    const std::vector<std::uint8_t> noData = {0x4F, 0x00, 0x00, 0x07, 0x00, 0x01, 0x00, 0x00, 0x00};
    struct Datagram {
        const SocketAddress* from;
        std::vector<std::uint8_t> bytes;
        bool delivered_from_peer; // false: dropped as another sender's LLTP
    };
    struct Case {
        const char* what;
        std::vector<Datagram> batch; // all at one time, in this order
        const SocketAddress* streaming; // whose LLTP the socket lets through after it (null: anyone's; no
                                        // filter before the stream's frames give pictures)
        std::uint64_t foreign;
    };
    const Case cases[] = {
        {"a new peer's keep-alive and broken LLTP before its stream",
         {{&stream, kKeepAlive, true}, {&stream, noData, true}, {&stream, kSoundLltp, true},
          {&stream, kSoundLltp, true}},
         nullptr, 0},
        {"the trickle holds the link, the stream takes over within the batch",
         {{&trickle, kKeepAlive, true}, {&trickle, kKeepAlive, true}, {&stream, kSoundLltp, true},
          {&stream, kSoundLltp, true}, {&trickle, kSoundLltp, false}, {&stream, kSoundLltp, true}},
         nullptr, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        channels = std::make_shared<ReceiveChannels>();
        make(true);
        for (const Datagram& d : c.batch) {
            dispatcher->stage(d.bytes, *d.from, kStart);
        }
        dispatcher->flush();
        for (const Datagram& d : c.batch) {
            const std::uint8_t type = d.bytes.back();
            if (type == 0x05 || !d.delivered_from_peer) {
                continue;
            }
            auto packet = take(type);
            ASSERT_TRUE(packet.has_value());
            EXPECT_EQ(packet->source, *d.from);
            EXPECT_TRUE(packet->from_peer);
        }
        EXPECT_FALSE(take(0).has_value());
        EXPECT_EQ(stats->foreign_lltp(), c.foreign);
        EXPECT_EQ(dispatcher->lltp_source(kStart),
                  c.streaming ? std::optional<SocketAddress>(*c.streaming) : std::nullopt);
    }
}

// ---- Received trains ----

// One link's dispatcher with its own tunnel, queues and statistics.
struct TrainSide {
    enum class Kind { Learned, Fixed, ForwardsToRelays, Relay, ExtendedRecords };
    explicit TrainSide(Kind kind) {
        const SocketAddress destination(test::loopback(false), 40000);
        auto created = Tunnel::create(SocketAddress(test::loopback(false), 0),
                                      kind == Kind::Fixed ? TunnelDestination::to(destination)
                                                          : TunnelDestination::learn(),
                                      std::nullopt);
        EXPECT_TRUE(created.ok());
        tunnel = *created;
        std::string error;
        stats = LinkStats::create(&error);
        EXPECT_NE(stats, nullptr) << error;
        if (kind == Kind::ExtendedRecords) {
            stats->set_extended_enabled(true);
        }
        last_receive = std::make_shared<std::atomic<std::int64_t>>(kStart);
        dispatcher.emplace(tunnel, channels, stats, P2pSink{}, kind == Kind::ForwardsToRelays, kind == Kind::Relay,
                           last_receive);
    }
    // Everything a datagram's delivery can change, as text (the queues
    // emptied): what each queue and the relay queue hold, the counts and
    // drops, the receive times, who is learned, the stream senders' figures
    // and the socket filter's source at `now`.
    std::string observe(const std::vector<SocketAddress>& senders, std::int64_t now) {
        std::string text;
        for (std::uint8_t type : {0, 1, 2, 3, 4, 6}) {
            text += "queue " + std::to_string(type) + ":";
            while (auto element = channels->queue_of(type)->try_pop()) {
                if (!element->has_value()) {
                    text += " marker";
                    continue;
                }
                const ReceivedPacket& p = **element;
                // The packet's size, its first bytes (an LLTP header) and a sum of all.
                text += " [" + p.source.to_string() + (p.from_peer ? " peer" : " other") +
                        (p.data.is_view() ? " view " : " owned ") + std::to_string(p.data.size()) + ":";
                unsigned sum = 0;
                for (std::size_t i = 0; i < p.data.size(); ++i) {
                    if (i < 8) {
                        text += " " + std::to_string(p.data[i]);
                    }
                    sum += p.data[i] * static_cast<unsigned>(i + 1);
                }
                text += " sum " + std::to_string(sum) + "]";
            }
            const int row = queued_type_row(type);
            text += " counted " + std::to_string(stats->counter(row, kReceivedDatagrams)) + "/" +
                    std::to_string(stats->counter(row, kReceivedBytes)) + "\n";
        }
        for (std::uint8_t type = 0; type < kPacketTypeCount; ++type) {
            text += " foreign " + std::to_string(stats->foreign(static_cast<NetworkPacketType>(type)));
        }
        text += "\nrelay:";
        while (auto datagram = channels->relay.try_pop()) {
            text += " " + std::to_string(datagram->size());
        }
        for (int reason = 0; reason < static_cast<int>(DropReason::Count); ++reason) {
            text += " drops " + std::to_string(stats->drops(static_cast<DropReason>(reason)));
        }
        text += "\nreceived at " + std::to_string(last_receive->load()) + " / " +
                std::to_string(stats->last_receive_ns().value_or(-1)) + "\n";
        const std::shared_ptr<LearnedDestinations>& learned = tunnel->destination().learned;
        for (const SocketAddress& sender : senders) {
            const StreamSenders::Figures f = channels->stream_senders.figures(sender, now);
            text += sender.to_string() + (learned && learned->contains(sender) ? " learned" : "") + " offered " +
                    std::to_string(f.offered) + " whole " + std::to_string(f.whole) + "\n";
        }
        const std::optional<SocketAddress> filter = dispatcher->lltp_source(now);
        text += "filter " + (filter ? filter->to_string() : std::string("none"));
        return text;
    }

    std::shared_ptr<Tunnel> tunnel;
    std::shared_ptr<ReceiveChannels> channels = std::make_shared<ReceiveChannels>();
    std::shared_ptr<LinkStats> stats;
    std::shared_ptr<std::atomic<std::int64_t>> last_receive;
    std::optional<PacketDispatcher> dispatcher;
};

// An LLTP datagram of `size` bytes: packet `index` of `count` of frame
// `frame` (a sound short header), data bytes of the frame, type byte last.
std::vector<std::uint8_t> lltp_of(std::uint16_t frame, std::uint16_t count, std::uint16_t index, std::size_t size) {
    std::vector<std::uint8_t> datagram = {0x4F, 0x00, static_cast<std::uint8_t>(frame >> 8),
                                          static_cast<std::uint8_t>(frame), static_cast<std::uint8_t>(count >> 8),
                                          static_cast<std::uint8_t>(count), static_cast<std::uint8_t>(index >> 8),
                                          static_cast<std::uint8_t>(index)};
    datagram.resize(size - 1, static_cast<std::uint8_t>(frame + index));
    datagram.push_back(0x00);
    return datagram;
}

// A datagram of type `type` of `size` bytes; feedback (type 3) on frame
// `frame`, filled to its size with an unknown field.
std::vector<std::uint8_t> typed_of(std::uint8_t type, std::size_t size, std::uint16_t frame = 0) {
    std::vector<std::uint8_t> datagram(size - 1, 0x41);
    if (type == 0x03) {
        datagram = feedback_on(frame);
        datagram.pop_back();
        const std::size_t fill = size - 1 - datagram.size() - 2;
        datagram.push_back(0x4A); // field 9, length-delimited
        datagram.push_back(static_cast<std::uint8_t>(fill));
        datagram.resize(size - 1, 0x00);
    }
    datagram.push_back(type);
    return datagram;
}

// A GRO train as the socket gives it (every datagram but the last `step`
// bytes long) is taken as its datagrams would be one by one: stage_train
// leaves the queues, counts, drops, receive times, learned destinations,
// stream senders and socket filter as stage() of each datagram in order
// does, for every kind of link, whoever sends the train, whatever types it
// mixes and wherever a frame or the peer changes within it.
TEST(ReceivedTrains, ATrainIsTakenAsItsDatagramsOneByOne) {
    using Kind = TrainSide::Kind;
    const SocketAddress peer(test::loopback(false), 40000);
    const SocketAddress stranger(test::loopback(false), 40001);
    const std::vector<SocketAddress> senders = {peer, stranger};
    constexpr std::size_t kStep = 40;
    const std::int64_t ms = kSecond / 1000;
    constexpr std::uint16_t kFirm = StreamSenders::kFirmPictures;
    struct Case {
        const char* what;
        Kind kind;
        bool peer_holds_firmly; // before the train: the peer's frames gave kFirm pictures, 33 ms apart
        std::int64_t at;        // the train's batch time, ns after the prelude
        const SocketAddress* from;
        std::vector<std::vector<std::uint8_t>> train;
        bool frames_sent = false; // the link sent frames 1 to 9 to its peer before the train
    };
    std::vector<std::vector<std::uint8_t>> two_frames;
    for (std::uint16_t i = 0; i < 4; ++i) {
        two_frames.push_back(lltp_of(kFirm + 1, 4, i, kStep));
    }
    for (std::uint16_t i = 0; i < 3; ++i) {
        two_frames.push_back(lltp_of(kFirm + 2, 3, i, kStep));
    }
    const std::vector<std::vector<std::uint8_t>> mixed = {
        lltp_of(kFirm + 1, 6, 0, kStep), typed_of(0x01, kStep),        lltp_of(kFirm + 1, 6, 1, kStep),
        typed_of(0x03, kStep, 5),        lltp_of(kFirm + 1, 6, 2, kStep), typed_of(0x05, kStep),
        typed_of(0x09, kStep),           lltp_of(kFirm + 1, 6, 3, kStep), typed_of(0x06, kStep),
        lltp_of(kFirm + 1, 6, 4, 12)};
    const std::vector<std::vector<std::uint8_t>> stranger_whole = {
        lltp_of(900, 3, 0, kStep), lltp_of(900, 3, 1, kStep), lltp_of(900, 3, 2, kStep), lltp_of(901, 3, 0, kStep)};
    const std::vector<std::vector<std::uint8_t>> broken = {
        lltp_of(kFirm + 1, 2, 0, kStep), lltp_of(kFirm + 1, 2, 5, kStep), // an index past its count
        lltp_of(kFirm + 1, 2, 1, kStep), {0x00}};                         // one byte last
    const Case cases[] = {
        {"the peer's stream, two frames in one train", Kind::Learned, true, 40 * ms, &peer, two_frames},
        {"the first sender's train takes a link without a peer", Kind::Learned, false, 0, &peer, two_frames},
        {"the peer's stream with every other type among it", Kind::Learned, true, 40 * ms, &peer, mixed, true},
        {"a talking peer's stream with its feedback on a frame sent", Kind::Learned, false, 40 * ms, &peer, mixed,
         true},
        {"a stranger's whole frame against a firm peer", Kind::Learned, true, 40 * ms, &stranger, stranger_whole},
        {"a stranger's other types against a firm peer", Kind::Learned, true, 40 * ms, &stranger, mixed},
        {"a stranger's train once the peer fell silent", Kind::Learned, true, kLongSilenceNs, &stranger, mixed},
        {"a stranger's frames on a link without a peer", Kind::Learned, false, 0, &stranger, stranger_whole},
        {"unsound and short datagrams among the peer's", Kind::Learned, true, 40 * ms, &peer, broken},
        {"a fixed link's destination", Kind::Fixed, false, 40 * ms, &peer, mixed},
        {"another sender to a fixed link", Kind::Fixed, false, 40 * ms, &stranger, two_frames},
        {"a link that forwards to relays", Kind::ForwardsToRelays, true, 40 * ms, &peer, mixed},
        {"a relay link", Kind::Relay, false, 40 * ms, &peer, two_frames},
        {"extended records", Kind::ExtendedRecords, true, 40 * ms, &peer, mixed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TrainSide whole(c.kind);
        TrainSide one_by_one(c.kind);
        std::int64_t now = kStart;
        for (TrainSide* side : {&whole, &one_by_one}) {
            if (c.peer_holds_firmly) {
                for (std::uint16_t n = 1; n <= kFirm; ++n) {
                    side->dispatcher->deliver(lltp_of(n, 1, 0, kStep), peer, kStart + n * 33 * ms);
                    side->channels->stream_senders.note_delivered(peer, kStart + n * 33 * ms);
                    side->channels->stream_senders.note_judged(peer, StreamSenders::Outcome::Picture,
                                                               kStart + n * 33 * ms);
                }
                now = kStart + kFirm * 33 * ms;
            } else if (c.kind != Kind::Fixed && c.at != 0) {
                side->dispatcher->deliver(kKeepAlive, peer, kStart);
            }
            if (c.frames_sent) {
                for (std::uint16_t n = 1; n < 10; ++n) {
                    side->tunnel->destination().learned->note_frame_sent(n);
                }
            }
            (void)side->observe(senders, now); // the prelude's packets taken
        }
        const std::int64_t at = now + c.at;
        std::vector<std::uint8_t> bytes;
        for (const auto& datagram : c.train) {
            ASSERT_TRUE(&datagram == &c.train.back() || datagram.size() == kStep);
            bytes.insert(bytes.end(), datagram.begin(), datagram.end());
        }
        ReceiveBufferPool pool(BatchReceiver::kSlotBytes, 2);
        ReceiveBuffer* buffer = pool.take();
        ASSERT_NE(buffer, nullptr);
        std::copy(bytes.begin(), bytes.end(), buffer->bytes());
        const std::span<const std::uint8_t> slot(buffer->bytes(), bytes.size());
        whole.dispatcher->stage_train(ReceivedTrain{slot, kStep, c.from, buffer}, at);
        whole.dispatcher->flush();
        for (std::size_t i = 0; i < c.train.size(); ++i) {
            one_by_one.dispatcher->stage(slot.subspan(i * kStep, c.train[i].size()), *c.from, at, buffer);
        }
        one_by_one.dispatcher->flush();
        EXPECT_EQ(whole.observe(senders, at), one_by_one.observe(senders, at));
        if (c.kind == Kind::ExtendedRecords) {
            // The records of the peer's queued datagrams of the train (the
            // prelude's were taken with them).
            std::size_t records = 0;
            for (const auto& datagram : c.train) {
                records += queued_type_row(datagram.back()) >= 0 && datagram.size() >= 10 ? 1 : 0;
            }
            records += c.peer_holds_firmly ? kFirm : 0;
            ASSERT_TRUE(whole.stats->wait_collected(records, std::chrono::seconds(10)));
            ASSERT_TRUE(one_by_one.stats->wait_collected(records, std::chrono::seconds(10)));
            const std::vector<ExtendedLinkStat> a = whole.stats->take_extended();
            const std::vector<ExtendedLinkStat> b = one_by_one.stats->take_extended();
            ASSERT_EQ(a.size(), b.size());
            for (std::size_t i = 0; i < a.size(); ++i) {
                EXPECT_EQ(a[i].packet_type, b[i].packet_type) << i;
                EXPECT_EQ(a[i].frame_no, b[i].frame_no) << i;
                EXPECT_EQ(a[i].buffer_index, b[i].buffer_index) << i;
                EXPECT_EQ(a[i].size, b[i].size) << i;
            }
        }
        buffer->release();
    }
}

// A source heard again in a later batch is refreshed at that batch's time,
// however it was heard before: an expiry pass soon after keeps it.
TEST_F(DispatchFixture, ASourceHeardInALaterBatchIsRefreshedAtItsTime) {
    make(true);
    // Feedback on a frame sent to it: the peer answers the stream, so that
    // it keeps the link while it talks.
    const SocketAddress a(test::loopback(false), 1001);
    const SocketAddress c(test::loopback(false), 1003);
    const SocketAddress d(test::loopback(false), 1004);
    deliver(kKeepAlive, kStart, a);
    send_frame(1);
    deliver(feedback_on(1), kStart, a);
    const std::int64_t t1 = kStart + kLongSilenceNs + 1;
    deliver(kKeepAlive, t1, c); // a fell silent: c is the peer, a no destination
    EXPECT_FALSE(tunnel->destination().learned->contains(a));
    send_frame(2);
    const std::int64_t t2 = t1 + kLongSilenceNs;
    dispatcher->stage(feedback_on(2), c, t2);
    dispatcher->stage(feedback_on(2), c, t2);
    dispatcher->flush();
    deliver(kKeepAlive, t2 + 1, d); // c was heard 1 ns ago, not 20 s ago
    EXPECT_TRUE(tunnel->destination().learned->contains(c));
    EXPECT_FALSE(tunnel->destination().learned->contains(d)) << "d is not the peer";
}

// A fixed tunnel hands on a datagram from any source with that source; the
// link takes its destination's alone.
TEST_F(DispatchFixture, AFixedTunnelHandsOnAnySourceAndTheLinkTakesItsDestinationsAlone) {
    make(false);
    const SocketAddress other(*IpAddress::parse_v4("10.1.2.3"), 7);
    const std::vector<std::uint8_t> datagram = {0x41, 0x01};
    const std::optional<Tunnel::Received> received = tunnel->receive(datagram, other);
    ASSERT_TRUE(received.has_value());
    EXPECT_EQ(received->source.to_string(), "10.1.2.3:7");
    deliver(datagram, kStart + 1, other);
    EXPECT_FALSE(take(1).has_value());
    EXPECT_EQ(stats->foreign(NetworkPacketType::Audio), 1u);
    deliver(datagram, kStart + 2, source);
    EXPECT_TRUE(take(1).has_value());
}

// ---- Link statistics ----

TEST(LinkStatsTest, ExtendedRecordsNeedNineBytesAndCarryTheLltpPosition) {
    std::string error;
    auto stats = LinkStats::create(&error);
    ASSERT_NE(stats, nullptr);
    const std::vector<std::uint8_t> eight(8, 0);
    stats->on_receive(1, eight); // counted, extended off
    EXPECT_FALSE(stats->set_extended_enabled(true));
    stats->on_receive(1, eight); // on, but only 8 payload bytes: no record
    const std::vector<std::uint8_t> lltp = {0x4F, 3, 0x01, 0x02, 0x00, 0x0A, 0x00, 0x03, 0xEE};
    stats->on_receive(0, lltp);
    stats->on_receive(3, std::vector<std::uint8_t>(20, 1));
    EXPECT_EQ(stats->counter(1, kReceivedDatagrams), 2u);
    EXPECT_EQ(stats->counter(1, kReceivedBytes), 18u);

    ASSERT_TRUE(stats->wait_collected(2, std::chrono::seconds(10)));
    const std::vector<ExtendedLinkStat> records = stats->take_extended();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].packet_type, 0u);
    EXPECT_EQ(records[0].frame_no, 0x0102);
    EXPECT_EQ(records[0].buffer_count, 10);
    EXPECT_EQ(records[0].buffer_index, 3);
    EXPECT_EQ(records[0].size, 10u);
    EXPECT_EQ(records[1].packet_type, 3u);
    EXPECT_EQ(records[1].frame_no, 0);
    EXPECT_EQ(records[1].size, 21u);
    EXPECT_TRUE(stats->take_extended().empty());
}

TEST(LinkStatsTest, SendCountsSkipKeepAliveAndP2p) {
    std::string error;
    auto stats = LinkStats::create(&error);
    stats->on_send(3, 120);
    stats->on_send(5, 2);
    stats->on_send(7, 50);
    stats->on_send(6, 10);
    EXPECT_EQ(stats->counter(3, kSentDatagrams), 1u);
    EXPECT_EQ(stats->counter(3, kSentBytes), 120u);
    EXPECT_EQ(stats->counter(5, kSentBytes), 10u);
    EXPECT_EQ(stats->total_sent_bytes(), 130u);
}

TEST(LinkStatsDeathTest, KeepAliveMustNotBeCounted) {
    std::string error;
    auto stats = LinkStats::create(&error);
    const std::vector<std::uint8_t> payload = {0};
    EXPECT_DEATH(stats->on_receive(5, payload), "Keepalive packets shouldn't get here!");
}

// The queues keep their elements in a ring that grows to the most ever
// waiting: first in, first out through wrap-arounds and growth mid-wrap, and
// the capacity still refuses.
TEST(BoundedQueueRing, OrderHoldsThroughWrapAndGrowth) {
    BoundedQueue<std::vector<int>> queue(100);
    int next_in = 0;
    int next_out = 0;
    // Waiting counts that rise and fall, so the ring wraps at several sizes.
    for (int waiting : {3, 7, 2, 9, 17, 1, 33, 5, 64, 100, 0}) {
        while (static_cast<int>(queue.size()) < waiting) {
            ASSERT_FALSE(queue.try_push({next_in, -next_in}));
            ++next_in;
        }
        while (static_cast<int>(queue.size()) > waiting / 2) {
            const auto item = queue.try_pop();
            ASSERT_TRUE(item);
            ASSERT_EQ(*item, (std::vector<int>{next_out, -next_out}));
            ++next_out;
        }
    }
    while (queue.size() < queue.capacity()) {
        ASSERT_FALSE(queue.try_push({next_in, -next_in}));
        ++next_in;
    }
    EXPECT_EQ(queue.try_push({-1}), QueueError::Full);
    std::vector<std::vector<int>> out;
    ASSERT_TRUE(queue.pop_batch(out, 1000));
    ASSERT_EQ(out.size(), 100u);
    for (const auto& item : out) {
        ASSERT_EQ(item, (std::vector<int>{next_out, -next_out}));
        ++next_out;
    }
    EXPECT_EQ(next_out, next_in);
}

} // namespace
} // namespace net::link
