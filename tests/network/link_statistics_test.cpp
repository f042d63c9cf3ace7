// Links' statistics: the smoothed traffic graphs, the packet-arrival image
// (pixels painted by hand from the drawing rules), trimming and counter
// restarts, chunks played back from a recording, and the image's texture on
// the headless GL context.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "gl_test_env.h"
#include "network/link_statistics.h"
#include "math/color.h"

namespace Kavo {
namespace {

ExtendedLinkStat stat(u32 type, u16 frame, u32 size, r64 time) {
    ExtendedLinkStat s{};
    s.packet_type = type;
    s.frame_no = frame;
    s.size = size;
    s.time = time;
    return s;
}

PodRingbuf<FeedbackSample> no_feedback() {
    return PodRingbuf<FeedbackSample>(kFeedbackSamples);
}

TEST(LinkStatsGraphTest, SamplesAreSmoothedPerPeriodAndQuietSeriesHidden) {
    LinkStatsGraph graph;
    u64 counters[kLinkStatsSeriesCount] = {};
    counters[0] = 100; // 100 LLTP datagrams since the link started: one period
    counters[2] = 0;
    link_stats_graph_push(&graph, counters, 0.05f, 1.0f);
    // 0.07 of the step, per 0.05 s.
    EXPECT_FLOAT_EQ(graph.history[0].back(), 100.0f * 0.07f / 0.05f);
    counters[0] = 110;
    counters[2] = 3;
    link_stats_graph_push(&graph, counters, 0.05f, 125.0f);
    const r32 smoothed = 7.0f + (10.0f - 7.0f) * 0.07f;
    EXPECT_FLOAT_EQ(graph.history[0].back(), smoothed / 0.05f / 125.0f);
    EXPECT_FLOAT_EQ(graph.smoothed[2], 3.0f * 0.07f);
    EXPECT_EQ(graph.previous[0], 110u);
    EXPECT_EQ(link_stats_graph_shown_series(graph), (std::vector<i32>{0, 2}));
    for (int i = 0; i < 600; ++i) {
        link_stats_graph_push(&graph, counters, 0.05f, 1.0f);
    }
    EXPECT_EQ(graph.history[0].len, kLinkStatsHistory);
    // No traffic for longer than the history: decayed below the widget's threshold.
    EXPECT_TRUE(link_stats_graph_shown_series(graph).empty());
}

// Three frames 20 ms apart, two 1000-byte packets 4 ms apart each, and one
// audio datagram inside the newest frame. Scale: span = 1.1 x 20 ms, so
// 100 px / 22 ms; row 0 is the newest frame.
TEST(PacketArrivalTest, ImageMatchesThePixelsPaintedByHand) {
    std::deque<ExtendedStatEntry> entries;
    const std::vector<ExtendedLinkStat> fresh = {stat(0, 10, 1000, 100.000), stat(0, 10, 1000, 100.004),
                                                 stat(0, 11, 1000, 100.020), stat(0, 11, 1000, 100.024),
                                                 stat(0, 12, 1000, 100.040), stat(1, 0, 40, 100.042),
                                                 stat(0, 12, 1000, 100.044)};
    const auto image = update_packet_arrival(&entries, fresh, no_feedback(), 100, 10);
    ASSERT_TRUE(image.has_value());
    ASSERT_EQ(image->rgb.size(), 100u * 10u * 3u);
    auto px = [&](i32 row, i32 column) {
        const u8* p = &image->rgb[(static_cast<size_t>(row) * 100 + column) * 3];
        return std::vector<int>{p[0], p[1], p[2]};
    };
    using V = std::vector<int>;
    const Vec4 first = color_from_hsv(0.2f, 0.7f, 0.8f);  // no bytes before it in its frame
    const Vec4 second = color_from_hsv(0.6f, 0.7f, 0.8f); // 1000 of the largest total 2000
    const V firstColor{int(first.x * 255.0f), int(first.y * 255.0f), int(first.z * 255.0f)};
    const V secondColor{int(second.x * 255.0f), int(second.y * 255.0f), int(second.z * 255.0f)};
    for (i32 row = 0; row < 3; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(px(row, 0), firstColor);
        EXPECT_EQ(px(row, 18), secondColor);     // 4 ms
        EXPECT_EQ(px(row, 45), (V{48, 48, 48})); // 10 ms grid line
        EXPECT_EQ(px(row, 5), (V{41, 41, 41}));
        EXPECT_EQ(px(row, 99), (row == 0 ? V{41, 41, 41} : V{41 + 42, 41, 41})); // end of the red fade
    }
    EXPECT_EQ(px(0, 9), (V{255, 255, 255})); // the audio datagram, 2 ms into frame 12
    EXPECT_EQ(px(1, 9), (V{41, 41, 41}));
    // 20 ms: the 10 ms grid, the mean interval (+50 red) and, in the older
    // row of each pair, the interval mark (red 200) with its fade after it.
    EXPECT_EQ(px(0, 90), (V{48 + 50, 48, 48}));
    EXPECT_EQ(px(1, 90), (V{200, 48, 48}));
    EXPECT_EQ(px(2, 90), (V{200, 48, 48}));
    EXPECT_EQ(px(1, 91), (V{41 + 58, 41, 41}));
    EXPECT_EQ(px(2, 92), (V{41 + 56, 41, 41}));
    for (i32 row = 3; row < 10; ++row) {
        EXPECT_EQ(px(row, 0), (V{41, 41, 41})) << "row " << row << " has no frame";
        EXPECT_EQ(px(row, 45), (V{41, 41, 41})) << "row " << row << " has no frame";
    }
    EXPECT_EQ(entries.size(), fresh.size()) << "nothing is older than the oldest shown frame";
}

TEST(PacketArrivalTest, WithoutATimeScaleOrEnoughFramesNoImageIsDrawn) {
    {
        SCOPED_TRACE("two frames: no image, nothing trimmed");
        std::deque<ExtendedStatEntry> entries;
        const std::vector<ExtendedLinkStat> fresh = {stat(1, 0, 40, 1.0), stat(0, 1, 100, 50.0),
                                                     stat(0, 2, 100, 50.02)};
        EXPECT_FALSE(update_packet_arrival(&entries, fresh, no_feedback(), 100, 10).has_value());
        EXPECT_EQ(entries.size(), 3u);
    }
    {
        SCOPED_TRACE("single-packet frames 2 s apart: a span of 0");
        std::deque<ExtendedStatEntry> entries;
        const std::vector<ExtendedLinkStat> fresh = {stat(0, 1, 100, 10.0), stat(0, 2, 100, 12.0),
                                                     stat(0, 3, 100, 14.0)};
        EXPECT_FALSE(update_packet_arrival(&entries, fresh, no_feedback(), 100, 10).has_value());
    }
    {
        SCOPED_TRACE("times that are not numbers");
        std::deque<ExtendedStatEntry> entries;
        const r64 nan = std::nan("");
        const std::vector<ExtendedLinkStat> fresh = {stat(0, 1, 100, nan), stat(0, 2, 100, 1.0),
                                                     stat(0, 3, 100, 1.01), stat(0, 3, 100, nan)};
        update_packet_arrival(&entries, fresh, no_feedback(), 100, 10);
    }
}

TEST(PacketArrivalTest, OlderFramesAndFramesFromBeforeACounterRestartAreForgotten) {
    std::deque<ExtendedStatEntry> entries;
    std::vector<ExtendedLinkStat> fresh;
    for (u16 f = 0; f < 5; ++f) {
        fresh.push_back(stat(0, static_cast<u16>(500 + f), 100, 10.0 + f * 0.02));
        fresh.push_back(stat(0, static_cast<u16>(500 + f), 100, 10.005 + f * 0.02));
    }
    // Two rows only: frames 503 and 504 are drawn, everything before 503 goes.
    ASSERT_TRUE(update_packet_arrival(&entries, fresh, no_feedback(), 100, 2).has_value());
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries.front().stat.frame_no, 503);
    // The sender restarts its frame counter: frames 503 and 504 lie ahead of
    // the new frame 2 and are dropped.
    const std::vector<ExtendedLinkStat> restart = {stat(0, 1, 100, 11.0), stat(0, 2, 100, 11.02)};
    update_packet_arrival(&entries, restart, no_feedback(), 100, 2);
    for (const ExtendedStatEntry& e : entries) {
        EXPECT_LT(e.stat.frame_no, 3) << "frame " << e.stat.frame_no << " survived the restart";
    }
}

std::vector<u8> chunk_of(const std::vector<std::pair<u8, r64>>& linkAndTime) {
    std::vector<ExtendedStatRecord> records;
    for (const auto& [link, time] : linkAndTime) {
        ExtendedStatRecord r;
        r.link = link;
        r.stat = stat(0, 1, 100, time);
        records.push_back(r);
    }
    return encode_extended_stats_chunk(records);
}

size_t entries_of(ExtendedLinkStatsSet& set, size_t link) {
    size_t n = 0;
    set.withLinks([&](std::vector<LinkArrivalStats>& links) { n = links[link].entries.size(); });
    return n;
}

TEST(ExtendedLinkStatsSetTest, PlaybackAddsKnownLinksOnlyAndFollowsJumpsBack) {
    ExtendedLinkStatsSet set;
    set.resize(3);
    const std::vector<u8> first = chunk_of({{0, 100.0}, {2, 100.5}, {5, 101.0}, {0, 101.5}});
    set.pushFromRawRecording(first.data(), static_cast<i32>(first.size()));
    EXPECT_EQ(entries_of(set, 0), 2u);
    EXPECT_EQ(entries_of(set, 1), 0u);
    EXPECT_EQ(entries_of(set, 2), 1u);

    // A seek back to 100.2 s: what lies after the chunk's newest record goes.
    const std::vector<u8> back = chunk_of({{1, 100.2}});
    set.pushFromRawRecording(back.data(), static_cast<i32>(back.size()));
    EXPECT_EQ(entries_of(set, 0), 1u);
    EXPECT_EQ(entries_of(set, 1), 1u);
    EXPECT_EQ(entries_of(set, 2), 0u);

    // Malformed chunks change nothing.
    std::vector<u8> wrapped = chunk_of({{0, 100.1}});
    const u32 count = (1u << 30) + 1;
    std::memcpy(&wrapped[4], &count, 4);
    set.pushFromRawRecording(wrapped.data(), static_cast<i32>(wrapped.size()));
    set.pushFromRawRecording(first.data(), 27);
    set.pushFromRawRecording(nullptr, 0);
    EXPECT_EQ(entries_of(set, 0), 1u);

    // What was played back is recorded again only once.
    const std::vector<u8> recorded = set.takeUnrecordedChunk();
    std::vector<ExtendedStatRecord> records;
    ASSERT_EQ(parse_extended_stats_chunk(recorded.data(), static_cast<i64>(recorded.size()), &records),
              ExtendedStatsChunkError::none);
    EXPECT_EQ(records.size(), 2u);
    EXPECT_EQ(set.takeUnrecordedChunk().size(), 8u);
}

TEST(ExtendedLinkStatsSetTest, ImageIsUploadedAsATextureOfItsSize) {
    KAVO_REQUIRE_GL();
    ExtendedLinkStatsSet set;
    set.resize(1);
    std::vector<ExtendedLinkStat> fresh;
    for (u16 f = 0; f < 4; ++f) {
        fresh.push_back(stat(0, f, 100, 5.0 + f * 0.02));
        fresh.push_back(stat(0, f, 100, 5.004 + f * 0.02));
    }
    set.update(0, {fresh.begin(), fresh.begin() + 4}, no_feedback(), 64, 32);
    set.withLinks([](std::vector<LinkArrivalStats>& links) { EXPECT_FALSE(links[0].image.isValid()); });
    set.update(0, {fresh.begin() + 4, fresh.end()}, no_feedback(), 64, 32);
    std::deque<ExtendedStatEntry> copy;
    Texture image;
    set.withLinks([&](std::vector<LinkArrivalStats>& links) {
        image = links[0].image;
        for (const ExtendedStatEntry& e : links[0].entries) {
            copy.push_back(ExtendedStatEntry{e.stat, false});
        }
    });
    ASSERT_TRUE(image.isValid());
    EXPECT_EQ(image.getWidth(), 64);
    EXPECT_EQ(image.getHeight(), 32);
    const auto expected = update_packet_arrival(&copy, {}, no_feedback(), 64, 32);
    ASSERT_TRUE(expected.has_value());
    std::vector<u8> downloaded(expected->rgb.size());
    image.download(Slice<u8>{downloaded.data(), static_cast<i32>(downloaded.size())});
    EXPECT_EQ(downloaded, expected->rgb);
}

} // namespace
} // namespace Kavo
