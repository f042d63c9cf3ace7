// The player's stream feedback on real loopback links: messages per new
// frame, link entries, and the statistics thread against untrusted input.
#include "network/zirodava_feedback.h"

#include <chrono>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "net/link/network_manager.h"
#include "net/lltp/feedback_and_stats.h"
#include "network/loopback_link.h"
#include "utils/chrono.h"

namespace Kavo {
namespace {

using namespace std::chrono_literals;

// Receivers take an ephemeral port and have no destination.
FfiLinkSettings plain_link(u8 id, bool receiver, u16 port) {
    FfiLinkSettings s = test::loopback_link(id, receiver, receiver ? 0 : port);
    s.destination_ip = receiver ? "" : "127.0.0.1";
    return s;
}

struct Decoded {
    FfiZirodavaFeedbackMessage message{};
    std::vector<ZirodavaLinkFeedback> links;
};

// The player sends through a sender link to the streamer's receiver link.
class FeedbackTest : public ::testing::Test {
protected:
    void SetUp() override {
        streamer = NetworkManagerThreadedApi::create(true);
        player = NetworkManagerThreadedApi::create(true);
        FfiLinkSettings receiver = plain_link(1, true, 0);
        ASSERT_TRUE(streamer.addLink(&receiver));
        net::link::LinkUuid id{};
        id[0] = 1;
        auto& side = *network_manager_raw_handle(streamer.getHandle());
        ASSERT_TRUE(side.wait_for_link(id, 10s));
        FfiLinkSettings sender = plain_link(2, false, side.link_local_address(id)->port());
        ASSERT_TRUE(player.addLink(&sender));
        id[0] = 2;
        ASSERT_TRUE(network_manager_raw_handle(player.getHandle())->wait_for_link(id, 10s));
        // The streamer's link takes the player's link for its peer from its
        // keep-alives, as a station's link is before its feedback comes:
        // feedback from a sender that is not the peer and names no frame the
        // link sent there is refused. The bound is a safety net.
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        bool learned = false;
        while (!learned && std::chrono::steady_clock::now() < deadline) {
            side.with_links([&](const auto& links) {
                learned = !links.empty() && !links[0]->learned_destinations().empty();
            });
            if (!learned) {
                std::this_thread::sleep_for(1ms);
            }
        }
        ASSERT_TRUE(learned) << "the streamer's link never took the player's link for its peer";
        feedback = ZirodavaFeedback::create(&player, false);
    }

    std::vector<Decoded> receiveMessages(int expected) {
        std::vector<Decoded> out;
        u8 buffer[2048];
        while (static_cast<int>(out.size()) < expected) {
            const i32 n = streamer.receiveData(buffer, sizeof(buffer), 3, 5000);
            if (n < 0) {
                break;
            }
            Decoded d;
            d.links.resize(256);
            i32 count = 256;
            EXPECT_TRUE(decode_zirodava_feedback(buffer, n, &d.message, d.links.data(), &count));
            d.links.resize(static_cast<std::size_t>(count));
            out.push_back(d);
        }
        return out;
    }

    NetworkManagerThreadedApi streamer;
    NetworkManagerThreadedApi player;
    ZirodavaFeedback feedback;
    Config::ZirodavaFeedbackSettings settings;
};

FrameReceiveStats frame(i64 emit, i32 number, r32 usage, i32 lost) {
    FrameReceiveStats f;
    f.emit_time = emit;
    f.frame_number = number;
    f.channel_usage = usage;
    f.lost_packets = lost;
    f.arrival_time = emit;
    f.packet_receive_time = static_cast<i64>(time_now_nanos());
    f.received_bytes = 1000;
    f.packet_senders = {0, 0, 1, -1};
    return f;
}

TEST_F(FeedbackTest, EveryNewFrameIsFedBackOnceOldestFirst) {
    ReceiveStatistics stats;
    stats.frames[61] = frame(10, 1, 0.2f, 0);
    stats.frames[62] = frame(20, 2, 0.4f, 1);
    stats.frames[63] = frame(30, 3, 0.6f, 2);
    settings.target_usage = 0.42f;
    feedback.update(settings, stats);

    const std::vector<Decoded> messages = receiveMessages(3);
    ASSERT_EQ(messages.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(messages[i].message.frame_no, i + 1);
        EXPECT_EQ(messages[i].message.remote_frame_emit_time, static_cast<u64>(10 * (i + 1)));
        EXPECT_EQ(messages[i].message.lost_packets, i);
        EXPECT_FLOAT_EQ(messages[i].message.channel_usage, 0.2f * static_cast<r32>(i + 1));
        EXPECT_FLOAT_EQ(messages[i].message.target_usage, 0.42f);
    }
    const ZirodavaFeedbackGraphs graphs = feedback.getGraphs();
    EXPECT_EQ(graphs.channelUsage.len, kFeedbackHistorySize);
    EXPECT_FLOAT_EQ(graphs.packetLoss.at(999), 2.0f);
    EXPECT_FLOAT_EQ(graphs.packetLoss.at(998), 1.0f);
    const r32 first = 0.2f * 0.05f;
    EXPECT_FLOAT_EQ(graphs.channelUsage.at(997), first);
    const ZirodavaFeedback::Summary summary = feedback.getSummary();
    EXPECT_FLOAT_EQ(summary[2], 2.0f);
    EXPECT_FLOAT_EQ(summary[3], 0.0f); // no statistics from the streamer yet

    // The same frames again, and a frame no newer than the last: nothing.
    stats.frames[60] = frame(30, 9, 0.9f, 9);
    feedback.update(settings, stats);
    EXPECT_EQ(feedback.counters().messagesSent, 3u);
}

TEST_F(FeedbackTest, OneLinkEntryPerIndexFromTheFirstStateAndNoneForUnknownLinks) {
    ReceiveStatistics stats;
    for (u16 port : {5000, 5001, 5002}) {
        SenderReceiveStats& s = find_or_add_sender_stats(SenderKey{0x0100007F, port, 1, 0}, stats);
        s.link_index = port == 5002 ? -1 : 4;
        s.frames[63] = frame(10, 1, 0.3f, 0);
    }
    stats.frames[63] = frame(10, 1, 0.3f, 0);
    feedback.update(settings, stats); // creates the states, index 0 each
    ASSERT_EQ(feedback.linkStates().size(), 3u);
    for (auto& s : stats.senders) {
        s.frames[63] = frame(20, 2, 0.5f, 0);
    }
    stats.frames[63] = frame(20, 2, 0.5f, 0);
    feedback.update(settings, stats);

    const std::vector<Decoded> messages = receiveMessages(2);
    ASSERT_EQ(messages.size(), 2u);
    ASSERT_EQ(messages[1].links.size(), 1u);
    EXPECT_EQ(messages[1].links[0].index, 4);
    EXPECT_GT(messages[1].links[0].link_bitrate, 0.0f);
    EXPECT_FLOAT_EQ(messages[1].links[0].link_channel_usage, 0.5f * 0.05f);
    // Frame 2's packets of the link (three of its four indices), counted
    // through it: the first state counts nothing.
    EXPECT_EQ(messages[1].links[0].received_packets, 3u);
    EXPECT_EQ(messages[1].links[0].counted_through, 3u);

    // Every state on link index -1: an empty list.
    for (auto& s : stats.senders) {
        s.link_index = -1;
        s.frames[63] = frame(30, 3, 0.5f, 0);
    }
    stats.frames[63] = frame(30, 3, 0.5f, 0);
    feedback.update(settings, stats);
    const std::vector<Decoded> last = receiveMessages(1);
    ASSERT_EQ(last.size(), 1u);
    EXPECT_TRUE(last[0].links.empty());

    // A reset forgets every link state.
    stats.reset = true;
    stats.senders.clear();
    feedback.update(settings, stats);
    EXPECT_TRUE(feedback.linkStates().empty());
}

TEST_F(FeedbackTest, StatisticsThreadAcceptsNewerStatisticsAndCountsMalformedOnes) {
    ZirodavaStatistics stats{};
    stats.kilo_bytes_in_flight = 12.5f;
    stats.bandwidth_mbit = 7.0f;
    stats.round_trip_time_ms = 3.0f;
    stats.emit_time = 50;
    u8 good[2048];
    const i32 goodLength = encode_zirodava_statistics(&stats, good, sizeof(good));
    stats.emit_time = 40;
    stats.kilo_bytes_in_flight = 99.0f;
    u8 old[2048];
    const i32 oldLength = encode_zirodava_statistics(&stats, old, sizeof(old));
    const u8 junk[] = {0x0D, 0x01};

    // The receiver link learns the player's address from its keep-alives.
    // Resent until one gets through (repeats are stale); 30 s bounds what takes milliseconds.
    for (int i = 0; i < 3000 && feedback.counters().statisticsAccepted == 0; ++i) {
        streamer.sendData(junk, sizeof(junk), 4);
        streamer.sendData(good, goodLength, 4);
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(feedback.counters().statisticsAccepted, 1u) << "no statistics record arrived within 30 s";
    streamer.sendData(old, oldLength, 4);
    streamer.sendData(junk, sizeof(junk), 4);
    for (int i = 0; i < 3000 && feedback.counters().statisticsStale < 1; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_GE(feedback.counters().statisticsMalformed, 1u);
    EXPECT_GE(feedback.counters().statisticsStale, 1u) << "the stale record was not counted within 30 s";
    const ZirodavaFeedbackGraphs graphs = feedback.getGraphs();
    EXPECT_FLOAT_EQ(graphs.bytesInFlight.at(999), 12.5f);
    EXPECT_FLOAT_EQ(graphs.bandwidth.at(999), 7.0f);
    EXPECT_FLOAT_EQ(graphs.roundTripTime.at(999), 3.0f);
}

TEST(FeedbackPlaybackTest, RecordedStatisticsOfExactlyTwentyFourBytesArePushed) {
    ZirodavaFeedback feedback = ZirodavaFeedback::create(nullptr, true);
    ZirodavaFeedbackAsyncPlaybackApi* playback = feedback.getAsyncPlaybackApi();
    const r32 values[7] = {0.0f, 0.5f, 2.0f, 10.0f, 20.0f, 30.0f, 40.0f};
    const u8* bytes = reinterpret_cast<const u8*>(values);
    playback->pushPlaybackStatistics(bytes, 23);
    playback->pushPlaybackStatistics(bytes, 25);
    EXPECT_FLOAT_EQ(feedback.getGraphs().bandwidth.at(999), 0.0f);
    playback->pushPlaybackStatistics(bytes, 24);
    const PodVec<u8> latest = feedback.getLatestStatistics();
    ASSERT_EQ(latest.size(), 24);
    EXPECT_EQ(std::memcmp(latest.data, bytes, 24), 0);

    // Playback sends nothing, whatever the receive statistics say.
    ReceiveStatistics stats;
    stats.frames[63] = frame(10, 1, 0.5f, 0);
    feedback.update(Config::ZirodavaFeedbackSettings{}, stats);
    EXPECT_EQ(feedback.counters().messagesSent, 0u);
}

} // namespace
} // namespace Kavo
