// Pictures larger than any stream, sent by the link's peer on loopback, are
// refused before they cost the player memory.

#include <gtest/gtest.h>

#include "loopback_run.h"

namespace Kavo::e2e {
namespace {

// A status line of /proc/PID/status in kB ("VmRSS", "VmHWM"), or -1.
long process_status_kb(pid_t pid, const char* field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    const std::string head = std::string(field) + ":";
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(head, 0) == 0) {
            return std::stol(line.substr(head.size()));
        }
    }
    return -1;
}

// The figures of the player's last "Player losses:" line after byte `from`
// of its log: decode errors and frames refused for their picture size.
struct RefusalFigures {
    u64 decodeErrors = 0;
    u64 refused = 0;
};
RefusalFigures refusal_figures(const std::string& log) {
    RefusalFigures figures;
    const std::string losses = last_line_with(log, "Player losses: ");
    const size_t errorsAt = losses.find(" skipped by the decoder to catch up, ");
    unsigned long long errors = 0;
    if (errorsAt != std::string::npos &&
        std::sscanf(losses.c_str() + errorsAt, " skipped by the decoder to catch up, %llu decode errors", &errors) == 1) {
        figures.decodeErrors = errors;
    }
    const size_t refusedAt = losses.find(" pictures held back, ");
    unsigned long long refused = 0;
    if (refusedAt != std::string::npos &&
        std::sscanf(losses.c_str() + refusedAt, " pictures held back, %llu refused for their picture size",
                    &refused) == 1) {
        figures.refused = refused;
    }
    return figures;
}

// The coded sizes the player's software decoder worked at ("decoding a
// sequence of WxH coded pictures"), from byte `from` of its log on.
std::vector<std::pair<u32, u32>> decoded_sizes(const std::string& log, size_t from) {
    std::vector<std::pair<u32, u32>> sizes;
    const std::string head = "decoding a sequence of ";
    for (size_t at = log.find(head, from); at != std::string::npos; at = log.find(head, at + 1)) {
        unsigned w = 0;
        unsigned h = 0;
        if (std::sscanf(log.c_str() + at + head.size(), "%ux%u coded pictures", &w, &h) == 2) {
            sizes.emplace_back(w, h);
        }
    }
    return sizes;
}

// One way a sender makes a decoder allocate more than the stream declared,
// and the size the refusal line names.
struct LargeSequence {
    const char* what;
    std::vector<u8> unit;
    u32 width, height;
};

// A player whose project declares its stream at 1056 x 594 hears, from its
// link's peer, the first sequence (its very first frame), a small stream
// (whose pictures it shows), then each of the sequences in turn (five a
// second until the player names it), then the small stream again. Checked in the stream's own terms, which a busy
// machine does not change: each sequence refused with its size and sender,
// the refused frames counted as decode errors, the decoder never working at
// more than the stream's bound (1056 x 594 with its margin: 2,509,056
// pixels), less than 100 MB more resident at the peak than before, and the
// small stream shown after. The longest render pause is printed.
void refuse_large_sequences(LoopbackRun& run, Program& player, u16 listenPort, const std::vector<u8> small[2],
                            const std::vector<LargeSequence>& large) {
    ASSERT_TRUE(player.started());
    ASSERT_TRUE(player.awaitLog("Render loop started", 60.0)) << player.err();
    LltpFrameSender peer(listenPort);
    u16 frame = 1;
    // Sends the small stream at 30 fps until the player reports pictures shown.
    auto showSmall = [&](const char* what) {
        const size_t from = player.log().size();
        const auto until = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < until) {
            peer.send(frame, small[frame % 2]);
            ++frame;
            if (auto line = player_line_after(player.log(), from); line && line->first > 0) {
                return true;
            }
            std::this_thread::sleep_for(33ms);
        }
        ADD_FAILURE() << "waited 60 s for the player to show pictures " << what << "\n" << player.err();
        return false;
    };
    const std::string sender = "127.0.0.1:" + std::to_string(peer.localPort());
    u64 sent = 0;
    // Sends the sequence until the player names it with its sender (the line
    // goes out at most once a second), at most 30 s.
    auto refuse = [&](const LargeSequence& sequence) {
        const size_t from = player.log().size();
        const std::string refused = "Refused a coded sequence of " + std::to_string(sequence.width) + "x" +
                                    std::to_string(sequence.height) + " pictures from " + sender;
        const auto until = std::chrono::steady_clock::now() + 30s;
        bool named = false;
        while (!named && std::chrono::steady_clock::now() < until) {
            peer.send(frame++, sequence.unit);
            ++sent;
            named = player.awaitCondition([&] { return player.log().find(refused, from) != std::string::npos; }, 0.2);
        }
        EXPECT_TRUE(named) << sequence.what << ": no line \"" << refused << "\" in 30 s";
    };
    // The peer's very first frame is refused: named with its sender too.
    refuse(large.front());
    ASSERT_TRUE(showSmall("of the first small stream"));
    const long residentBefore = process_status_kb(player.pid(), "VmRSS");
    const size_t largeLog = player.log().size();
    const u64 largeFrom = stamp_clock_nanos();
    for (const LargeSequence& sequence : large) {
        refuse(sequence);
    }
    const u64 largeTo = stamp_clock_nanos();
    ASSERT_TRUE(showSmall("after the large ones"));
    // A report line after the small stream came back holds every refusal.
    const size_t backAt = player.log().size();
    ASSERT_TRUE(player.awaitCondition([&] { return player.log().find("Player losses: ", backAt) != std::string::npos; },
                                      30.0));
    const long peak = process_status_kb(player.pid(), "VmHWM");
    const std::string log = player.log();
    const RefusalFigures figures = refusal_figures(log);
    EXPECT_GE(figures.refused, large.size() + 1) << "frames refused for their picture size, of " << sent << " sent";
    EXPECT_EQ(log.find("from an unknown sender"), std::string::npos) << "a refusal did not name its sender";
    EXPECT_GE(figures.decodeErrors, figures.refused) << "the refused frames are decode errors";
    // The bound the player holds its stream to: four times the declared area.
    constexpr u64 kBoundPixels = 4ull * 1056 * 594;
    for (const auto& [w, h] : decoded_sizes(log, largeLog)) {
        EXPECT_LE(u64{w} * h, kBoundPixels) << "the decoder worked at " << w << "x" << h;
    }

    // The render loop's longest pause while the large pictures arrived (and
    // a second after), from the probe's line per rendered frame: printed, as
    // a pause in wall time depends on the machine's load; that the loop drew
    // at all meanwhile is checked.
    u64 previous = 0;
    u64 longest = 0;
    for (const ProbeRecord& r : read_probe_log(run.stampLog())) {
        if (r.renderNanos < largeFrom || r.renderNanos > largeTo + 1'000'000'000ull) {
            continue;
        }
        if (previous != 0) {
            longest = std::max(longest, r.renderNanos - previous);
        }
        previous = r.renderNanos;
    }
    std::printf("large sequences: %llu frames sent, %llu refused; resident %ld MB before, peak %ld MB; longest "
                "render pause %.3f s\n",
                static_cast<unsigned long long>(sent), static_cast<unsigned long long>(figures.refused),
                residentBefore / 1024, peak / 1024, static_cast<double>(longest) / 1e9);
    EXPECT_GT(previous, 0u) << "the render loop drew nothing while the large pictures arrived";
    EXPECT_LT(peak - residentBefore, 100 * 1024) << "kB more resident at the peak";

    player.signal(SIGTERM);
    EXPECT_EQ(player.waitExit(Program::kShutdownBound), 0) << player.err();
}

// Pictures larger than the stream's bound from the link's peer, in H.264
// and in HEVC (the player's default codec), in every shape that reaches a
// decoder's allocation: a side beyond the largest level, the largest level
// itself against a smaller declared stream, a size hidden behind cropping,
// and a second SPS id behind a small SPS 0.
TEST_F(LoopbackRun, PicturesLargerThanTheStreamAreRefusedBeforeTheyCostMemory) {
    {
        const std::vector<u8> small[2] = {test::flat_h264_picture(640, 352, 0), test::flat_h264_picture(640, 352, 1)};
        // SPS 0 of 320 x 180 (cropped from 320 x 192), then the picture's own SPS 1.
        std::vector<u8> behindSmall = test::h264_sps(320, 192, 0, test::H264Crop{0, 0, 0, 6});
        const std::vector<u8> ofId1 = test::flat_h264_picture(8192, 8192, 0, 1);
        behindSmall.insert(behindSmall.end(), ofId1.begin(), ofId1.end());
        const std::vector<LargeSequence> large = {
            {"8192x8192", test::flat_h264_picture(8192, 8192, 0), 8192, 8192},
            {"12288x12288", test::flat_h264_picture(12288, 12288, 1), 12288, 12288},
            {"12288x12288 cropped to 1280x720", test::flat_h264_picture(12288, 12288, 0, 0,
                                                                        test::H264Crop{0, 5504, 0, 5784}),
             12288, 12288},
            {"8192x8192 of SPS id 1 behind a 320x180 SPS id 0", behindSmall, 8192, 8192},
            {"8192x4352, the largest level", test::flat_h264_picture(8192, 4352, 1), 8192, 4352},
        };
        auto player = startPlayer();
        refuse_large_sequences(*this, *player, variant.playerListenPort, small, large);
    }
    {
        const std::string dir = path("hevc");
        std::filesystem::create_directories(dir);
        const std::string clip = test::make_hevc_clip(dir, "small", "testsrc2=size=640x352:rate=30", 2,
                                                      "-pix_fmt yuv420p");
        ASSERT_FALSE(clip.empty()) << "ffmpeg made no HEVC clip";
        const std::vector<std::vector<u8>> units = test::split_hevc_access_units(test::read_bytes(clip));
        ASSERT_FALSE(units.empty());
        // The first access unit (its parameter sets and an IDR picture) again and again.
        const std::vector<u8> small[2] = {units[0], units[0]};
        const std::vector<LargeSequence> large = {
            {"HEVC 8192x8192", test::hevc_with_sps_size(units[0], 8192, 8192), 8192, 8192},
            {"HEVC 12288x12288", test::hevc_with_sps_size(units[0], 12288, 12288), 12288, 12288},
        };
        LoopbackVariant hevc = variant;
        hevc.codec = Config::VideoCodec::hevc;
        hevc.playerListenPort = free_udp_port(); // the first player's port is not taken again
        std::string why;
        ASSERT_TRUE(write_player_variant(path("player.qproj"), hevc, &why)) << why;
        auto player = startPlayer();
        refuse_large_sequences(*this, *player, hevc.playerListenPort, small, large);
    }
}

} // namespace
} // namespace Kavo::e2e
