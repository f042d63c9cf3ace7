// The main job end to end, as run.sh runs it but small (320x180, 30 fps,
// headless): the stamped source feeds the streamer through shmsrc; the
// streamer sends through a lossy relay to the player, whose stamp probe logs
// the stamp of every frame it renders. Checked, in one run of about a minute,
// waiting on events (a first stamp, a counter reached) and never on fixed
// sleeps:
//   - order: counters read from the player's output never go back, and once
//     the regulator has ramped the picture up, 98 % of the frames shown on a
//     clean link carry valid stamps;
//   - loss: at 5 % loss and 1 % reordering with FEC on, 99 % of shown frames
//     are readable (no damaged frame is handed on as whole);
//   - every picture shown on the clean link and through the losses is its
//     source frame's over the whole picture (window_figures.h's
//     off_pictures_fault, the impaired-link tests' rule), and the probe
//     logs the player's count of pictures decoded;
//   - junk datagrams at the player's port change nothing;
//   - restart: after kill -9 and a new start of the player, valid stamps
//     return, the streamer running on without errors; likewise for the
//     streamer (started again without FEC); the time it took is printed;
//   - loss without FEC: the losses show in the player's count and no
//     picture of a damaged frame is shown (no stamp mixing two frames);
//   - clean exit: SIGTERM ends both with status 0.
// How many source frames show depends on the machine keeping up with two
// programs encoding, decoding and rendering in software: the figures are
// printed; on a machine given to the run alone (KAVO_E2E_STRICT=1) they are
// checked too: 98 % of source frames shown on a clean link, at most 0.5 %
// lost after repair.
// The pair's further runs have files of their own: the regulator under
// forged feedback and after a forged flood, junk frames from before the
// stream and during a restart, and pictures larger than any stream.

#include <gtest/gtest.h>

#include "loopback_run.h"

namespace Kavo::e2e {
namespace {

// The "Output (WxH, F fps, M Mbps)" figures (M) of the streamer's panel
// lines from byte `from` of its log on.
std::vector<double> output_mbps(const std::string& log, size_t from) {
    std::vector<double> figures;
    for (size_t at = log.find("Output (", from); at != std::string::npos; at = log.find("Output (", at + 1)) {
        int w = 0;
        int h = 0;
        double fps = 0;
        double mbps = 0;
        if (std::sscanf(log.c_str() + at, "Output (%dx%d, %lf fps, %lf Mbps)", &w, &h, &fps, &mbps) == 4) {
            figures.push_back(mbps);
        }
    }
    return figures;
}

TEST_F(LoopbackRun, OrderLossWithFecRestartAndCleanExit) {
    auto streamer = startStreamer();
    auto player = startPlayer();
    ASSERT_TRUE(streamer->started() && player->started());

    // Order on a clean link: the first stamp, then 90 frames (3 s) for the
    // regulator to ramp the bitrate up from nothing, then 90 frames measured.
    ASSERT_TRUE(awaitStamp(0, 0, 60s, "the first stamp on the player's output"))
        << "player:\n" << player->err() << "\nstreamer:\n" << streamer->err();
    const u64 rampFrom = stamp_clock_nanos();
    ASSERT_TRUE(awaitStamp(rampFrom, source->feed().nextCounter() + 90, 60s, "90 frames of ramp-up"));
    const StampSummary ramp = summarize_stamps(read_probe_log(stamps), rampFrom);
    std::printf("ramp-up: %s\n", ramp.text().c_str());
    const u64 cleanFrom = stamp_clock_nanos();
    const size_t streamerLogClean = streamer->log().size();
    const u32 cleanFirst = source->feed().nextCounter();
    ASSERT_TRUE(awaitStamp(cleanFrom, cleanFirst + 90, 60s, "90 frames on a clean link"));
    const StampSummary clean = summarize_stamps(read_probe_log(stamps), cleanFrom);
    const std::vector<double> cleanMbps = output_mbps(streamer->log(), streamerLogClean);
    std::printf("clean link: %s %s; streamer sent at least %.3f Mbit/s\n", clean.text().c_str(),
                unreadable_text(read_probe_log(stamps), cleanFirst, cleanFirst + 90, grids).c_str(),
                cleanMbps.empty() ? 0.0 : *std::min_element(cleanMbps.begin(), cleanMbps.end()));
    const WindowFigures cleanWindow = judgedWindow(cleanFirst, cleanFirst + 90, *streamer, streamerLogClean);
    EXPECT_EQ(off_pictures_fault(cleanWindow, false), "") << "on the clean link";
    // The probe logs the player's running count of pictures decoded: at
    // least every one it showed or passed over (window_figures.h).
    EXPECT_GE(read_probe_log(stamps).back().decoded, cleanWindow.shown + cleanWindow.decodedUnshown)
        << cleanWindow.text();
    EXPECT_EQ(ramp.backwards + clean.backwards, 0u) << ramp.text() << "\n" << clean.text();
    EXPECT_GE(clean.validFraction(), 0.98) << clean.text();
    if (strict_figures()) {
        EXPECT_GE(clean.shownFraction(), 0.98) << clean.text();
    }

    // 5 % loss, 1 % reordering, FEC on: 300 frames (10 s). The player's
    // losses are read from its once-a-second lines, which lag by up to a
    // second: the window is closed one report after the relay turned clean.
    const u64 lostBefore = player_frames_lost(player->log());
    const size_t streamerLogBefore = streamer->log().size();
    relay->set_loss(0.05, 0.01);
    const u64 lossFrom = stamp_clock_nanos();
    const u32 lossFirst = source->feed().nextCounter();
    ASSERT_TRUE(awaitStamp(lossFrom, lossFirst + 300, 90s, "300 frames through 5 % loss"));
    relay->set_loss(0.0, 0.0);
    const u32 lossSent = source->feed().nextCounter() - lossFirst;
    const StampSummary lossy = summarize_stamps(read_probe_log(stamps), lossFrom);
    ASSERT_TRUE(awaitStamp(stamp_clock_nanos(), source->feed().nextCounter() + 45, 60s,
                           "45 frames (1.5 s) after the loss, for the player's report to catch up"));
    const u64 lostAfterRepair = player_frames_lost(player->log()) - lostBefore;
    const std::vector<double> sentMbps = output_mbps(streamer->log(), streamerLogBefore);
    const double lowestMbps = sentMbps.empty() ? 0.0 : *std::min_element(sentMbps.begin(), sentMbps.end());
    const double lostShare = lossSent == 0 ? 0.0 : static_cast<double>(lostAfterRepair) / lossSent;
    std::printf("5 %% loss, 1 %% reordering, FEC: %s %s; relay lost %llu datagrams; %llu of %u frames lost after "
                "repair (%.2f %%); streamer sent at least %.3f Mbit/s\nplayer: %s; player socket dropped %llu "
                "datagrams\n",
                lossy.text().c_str(), unreadable_text(read_probe_log(stamps), lossFirst, lossFirst + lossSent, grids).c_str(),
                static_cast<unsigned long long>(relay->dropped()), static_cast<unsigned long long>(lostAfterRepair),
                lossSent, 100.0 * lostShare, lowestMbps,
                last_line_with(player->log(), "Player losses:").c_str(),
                static_cast<unsigned long long>(socket_drops(variant.playerListenPort)));
    EXPECT_GT(relay->dropped(), 0u);
    EXPECT_EQ(off_pictures_fault(judgedWindow(lossFirst, lossFirst + lossSent, *streamer, streamerLogBefore), true), "")
        << "through 5 % loss with FEC";
    EXPECT_EQ(lossy.backwards, 0u) << lossy.text();
    EXPECT_GE(lossy.validFraction(), 0.99) << lossy.text();
    if (strict_figures()) {
        EXPECT_GE(lossy.shownFraction(), 0.995) << lossy.text();
        EXPECT_LE(lostShare, 0.005) << lostAfterRepair << " of " << lossSent << " frames lost after repair";
    }

    // Junk datagrams at the player's port: dropped, the picture goes on.
    sendJunk(variant.playerListenPort, 200);
    const u64 junkFrom = stamp_clock_nanos();
    ASSERT_TRUE(awaitStamp(junkFrom, source->feed().nextCounter() + 30, 60s, "30 frames after junk datagrams"));
    EXPECT_TRUE(player->running()) << player->err();

    // kill -9 of the player, then a new one: stamps return, the streamer runs on.
    player->signal(SIGKILL);
    EXPECT_EQ(player->waitExit(30.0), 128 + SIGKILL);
    player = startPlayer();
    awaitRestart("player");
    EXPECT_TRUE(streamer->running()) << streamer->err();
    EXPECT_EQ(streamer->log().find("[ERROR]", streamer->log().find("Render loop started")), std::string::npos)
        << "the streamer logged errors while the player restarted:\n"
        << streamer->log();

    // Likewise for the streamer, started again without FEC.
    streamer->signal(SIGKILL);
    EXPECT_EQ(streamer->waitExit(30.0), 128 + SIGKILL);
    streamer = startStreamer("streamer_no_fec.qproj");
    awaitRestart("streamer");
    EXPECT_TRUE(player->running()) << player->err();

    // FEC off, 5 % loss for 90 source frames: the losses show in the
    // player's count, and no damaged picture is shown as whole (its frames
    // are held back; the picture stays the last whole one or the drop
    // detector's card). A picture mixing two frames' stamp blocks reads as
    // "bad_crc".
    const u64 lostBeforeNoFec = player_frames_lost(player->log());
    const size_t streamerLogNoFec = streamer->log().size();
    relay->set_loss(0.05, 0.01);
    const u64 noFecFrom = stamp_clock_nanos();
    const u32 noFecFirst = source->feed().nextCounter();
    const u32 noFecEnd = noFecFirst + 90;
    for (auto until = std::chrono::steady_clock::now() + 60s;
         source->feed().nextCounter() < noFecEnd && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_GE(source->feed().nextCounter(), noFecEnd) << "the source did not send 90 frames within 60 s";
    relay->set_loss(0.0, 0.0);
    const u64 noFecTo = stamp_clock_nanos();
    ASSERT_TRUE(awaitStamp(noFecTo, source->feed().nextCounter() + 45, 60s, "45 frames after the loss without FEC"));
    const u64 lostNoFec = player_frames_lost(player->log()) - lostBeforeNoFec;
    u64 mixed = 0;
    for (const ProbeRecord& r : read_probe_log(stamps)) {
        mixed += !r.valid && r.status == StampStatus::BadCrc && r.renderNanos >= noFecFrom && r.renderNanos < noFecTo;
    }
    std::printf("5 %% loss without FEC: %llu frames lost in the player's count; %s\n",
                static_cast<unsigned long long>(lostNoFec),
                unreadable_text(read_probe_log(stamps), noFecFirst, noFecEnd, grids).c_str());
    EXPECT_GT(lostNoFec, 0u) << "the losses without FEC did not show in the player's count";
    EXPECT_EQ(mixed, 0u) << "pictures of damaged frames were shown";
    EXPECT_EQ(off_pictures_fault(judgedWindow(noFecFirst, noFecEnd, *streamer, streamerLogNoFec), true), "")
        << "through 5 % loss without FEC";
    // The losses line says where each stage lost frames, the decoder's
    // catching up (frames skipped to a refresh point) among them.
    const std::string losses = last_line_with(player->log(), "Player losses:");
    std::printf("player: %s\n", losses.c_str());
    EXPECT_NE(losses.find(" skipped by the decoder to catch up, "), std::string::npos) << losses;

    // Clean exit of both.
    player->signal(SIGTERM);
    streamer->signal(SIGTERM);
    EXPECT_EQ(player->waitExit(Program::kShutdownBound), 0) << player->err();
    EXPECT_EQ(streamer->waitExit(Program::kShutdownBound), 0) << streamer->err();
}

} // namespace
} // namespace Kavo::e2e
