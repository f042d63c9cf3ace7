// The once-a-second figures: the header as logged, per-second rates from
// totals (a restarted capture counts from zero again), the report's period.
#include <gtest/gtest.h>

#include "kavo_zirodava/run_report.h"

namespace Kavo {
namespace {

// Totals of a player whose every frame delivered became a shown picture.
PlayerCounters clean(u64 frames, u64 lost, u64 repaired) {
    PlayerCounters counters{frames, lost, repaired};
    counters.picturesDecoded = frames;
    counters.picturesShown = frames;
    return counters;
}

TEST(RunReport, HeaderLosesIconAndWidgetId) {
    struct Case {
        const char* header;
        const char* logged;
    };
    const Case cases[] = {
        {"\xEE\xA3\xB8 Output (1280x720, 30.0 fps, 3.912 Mbps)###_output_header", "Output (1280x720, 30.0 fps, 3.912 Mbps)"},
        {"\xEE\xA4\xA9 Output (640x360)###_output_header", "Output (640x360)"},
        {"Output (1x1)", "Output (1x1)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(plain_output_header(c.header), c.logged) << c.header;
    }
}

TEST(RunReport, TotalsInTheWordsRunShReads) {
    RunReport report;
    report.logTotals(301, clean(297, 2, 40));
    ASSERT_EQ(report.lastLines().size(), 2u);
    EXPECT_EQ(report.lastLines()[0], "Totals: frames sent 301");
    EXPECT_EQ(report.lastLines()[1], "Totals: frames shown 297, frames lost 2, frames repaired 40, pictures decoded 297");
    // A render thread that fell behind showed fewer pictures than were decoded: both named.
    PlayerCounters behind = clean(297, 2, 40);
    behind.picturesDecoded = 817;
    behind.picturesShown = 200;
    report.logTotals(301, behind);
    EXPECT_EQ(report.lastLines()[1], "Totals: frames shown 200, frames lost 2, frames repaired 40, pictures decoded 817");
    // And the rate is of those shown.
    PlayerCounters later = behind;
    later.picturesDecoded += 90;
    later.picturesShown += 30;
    EXPECT_DOUBLE_EQ(player_figures(behind, later, 3.0).fps, 10.0);
}

TEST(RunReport, PlayerRatesFromTotals) {
    const PlayerCounters before = clean(100, 2, 1);
    const PlayerCounters after = clean(160, 3, 4);
    const PlayerFigures f = player_figures(before, after, 2.0);
    EXPECT_DOUBLE_EQ(f.fps, 30.0);
    EXPECT_EQ(f.lost, 3u);
    EXPECT_EQ(f.repaired, 4u);
    // A capture that restarted counts from zero: its new total is this period's.
    const PlayerFigures restarted = player_figures(clean(500, 0, 0), clean(30, 0, 0), 1.0);
    EXPECT_DOUBLE_EQ(restarted.fps, 30.0);
    EXPECT_DOUBLE_EQ(player_figures(before, after, 0.0).fps, 0.0);
    // Shown frames are the decoders' pictures (those uploaded of them), never the frames delivered:
    // 200 frames delivered in a second, 170 of them bogus (they decode to
    // nothing, most without an error), 30 pictures.
    PlayerCounters flooded = after;
    flooded.framesDelivered += 200;
    flooded.decodeErrors = 10;
    flooded.picturesDecoded += 30;
    flooded.picturesShown += 30;
    EXPECT_DOUBLE_EQ(player_figures(after, flooded, 1.0).fps, 30.0);
    RunReport report;
    report.logTotals(301, flooded);
    EXPECT_EQ(report.lastLines()[1], "Totals: frames shown 190, frames lost 3, frames repaired 4, pictures decoded 190");
}

TEST(RunReport, LogsOncePerPeriodWithBothLines) {
    RunReport report;
    StreamerFigures streamer{"Output (320x240, 30.0 fps, 1.000 Mbps)", 0.5f, 12.25f};
    streamer.bitsAsked = 1.0e6;
    EXPECT_FALSE(report.update(10.0, streamer, PlayerCounters{}));
    EXPECT_FALSE(report.due(10.5));
    streamer.bitsAsked = 1.5e6; // an update before the period ends moves nothing
    EXPECT_FALSE(report.update(10.5, streamer, clean(15, 0, 0)));
    EXPECT_TRUE(report.due(11.0));
    streamer.bitsAsked = 3.0e6; // 2 Mbit asked of the encoder in the second
    ASSERT_TRUE(report.update(11.0, streamer, clean(30, 1, 2)));
    ASSERT_EQ(report.lastLines().size(), 2u);
    EXPECT_EQ(report.lastLines()[0], "Output (320x240, 30.0 fps, 1.000 Mbps), bitrate factor 0.50, round trip 12.2 ms, 0 start points, loss penalty 0.0 kB, asked of the encoder 2.000 Mbps");
    EXPECT_EQ(report.lastLines()[1], "Player: 30.0 fps, 1 frames lost, 2 frames repaired");
    EXPECT_FALSE(report.due(11.5));
    // Once frames went missing, a third line says where.
    PlayerCounters lossy = clean(60, 3, 2);
    lossy.framesUnseen = 1;
    lossy.framesUnrepaired = 2;
    lossy.frameGaps = 3;
    lossy.decoderDropped = 4;
    lossy.framesSkipped = 5;
    lossy.picturesHeldBack = 40;
    lossy.framesRefused = 6;
    ASSERT_TRUE(report.update(12.0, streamer, lossy));
    ASSERT_EQ(report.lastLines().size(), 3u);
    EXPECT_EQ(report.lastLines()[2],
              "Player losses: 1 frames never arrived, 2 unrepaired, 0 trimmed, 0 datagrams over the receive queue, "
              "3 frame gaps, 4 dropped at the decoder, 5 skipped by the decoder to catch up, 0 decode errors, 40 "
              "pictures held back, 6 refused for their picture size");
    // Frames the decoder skipped are a loss of their own: the line shows for them alone.
    PlayerCounters skippedOnly{90, 3, 2};
    skippedOnly.framesSkipped = 7;
    EXPECT_TRUE(skippedOnly.anyLoss());
}

} // namespace
} // namespace Kavo
