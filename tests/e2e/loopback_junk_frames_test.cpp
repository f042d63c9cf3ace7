// Junk frames and a stranger's own stream on the player's loopback link,
// from before the stream, through a restart of the streamer and a drop-out,
// give way to the stream within a few of its frames.

#include <gtest/gtest.h>

#include "loopback_run.h"

namespace Kavo::e2e {
namespace {

// Sends a single-packet LLTP frame under a sound header (new frame
// numbers, link 0) twice a second to a port from its own socket, until it
// goes; `make` gives the bytes of each frame.
class FrameTrickle {
public:
    FrameTrickle(u16 port, std::function<std::vector<u8>()> make) : sender_(port), make_(std::move(make)) {
        thread_ = std::thread([this] {
            u16 frame = 20000;
            while (running_.load()) {
                sender_.send(frame++, make_());
                ++sent_;
                std::this_thread::sleep_for(500ms);
            }
        });
    }
    ~FrameTrickle() {
        running_.store(false);
        thread_.join();
    }
    FrameTrickle(const FrameTrickle&) = delete;
    FrameTrickle& operator=(const FrameTrickle&) = delete;

    std::string address() const { return "127.0.0.1:" + std::to_string(sender_.localPort()); }
    u64 sent() const { return sent_.load(); }

private:
    LltpFrameSender sender_;
    std::function<std::vector<u8>()> make_;
    std::atomic<bool> running_{true};
    std::atomic<u64> sent_{0};
    std::thread thread_;
};

// The first access unit of an H.264 byte stream (the stream's key frame
// with its parameter sets): up to the first NAL unit after a picture's
// slice that starts another (a delimiter, parameter set or SEI, or a slice
// whose first macroblock is 0).
std::vector<u8> first_access_unit(const std::vector<u8>& stream) {
    bool seenSlice = false;
    for (size_t i = 0; i + 4 < stream.size(); ++i) {
        if (stream[i] != 0 || stream[i + 1] != 0 || stream[i + 2] != 1) {
            continue;
        }
        const u8 type = stream[i + 3] & 0x1F;
        const bool slice = type >= 1 && type <= 5;
        const bool firstMacroblock = slice && (stream[i + 4] & 0x80) != 0; // first_mb_in_slice ue(0)
        if (seenSlice && ((type >= 6 && type <= 9) || firstMacroblock)) {
            const size_t end = i > 0 && stream[i - 1] == 0 ? i - 1 : i;
            return std::vector<u8>(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(end));
        }
        seenSlice = seenSlice || slice;
    }
    return {};
}

// Pictures rendered in [from, to) (ns) that are not the stream's of this
// run: unreadable stamps, or valid ones of counters below `below` (a run
// before). While a stranger holds the link its pictures are shown thus:
// stamps of a recorded run, and in the player's rendering of a stranger's
// frames (another source, 2 pictures a second) stamps that do not read back
// whole.
u64 foreign_pictures_between(const std::vector<ProbeRecord>& records, u64 from, u64 to, u32 below) {
    return static_cast<u64>(std::count_if(records.begin(), records.end(), [&](const ProbeRecord& r) {
        return r.renderNanos >= from && r.renderNanos < to && (!r.valid || r.stamp.counter < below);
    }));
}

// The access units of an H.264 byte stream, cut as first_access_unit cuts
// the first.
std::vector<std::vector<u8>> access_units(const std::vector<u8>& stream) {
    std::vector<std::vector<u8>> units;
    std::vector<u8> rest = stream;
    for (std::vector<u8> unit = first_access_unit(rest); !unit.empty(); unit = first_access_unit(rest)) {
        rest.erase(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(unit.size()));
        units.push_back(std::move(unit));
    }
    return units;
}

// The player's line of the stream's sender taking its link back from `from`
// after byte `at` of its log: the count of the stream's frames it refused
// before ("frames of the new peer refused before: N"), or nothing yet.
std::optional<u64> frames_refused_before_takeover(const std::string& log, size_t at, const std::string& stream,
                                                  const std::string& from) {
    const std::string head = "Link peer is now " + stream + " in place of " + from + ",";
    const size_t line = log.find(head, at);
    if (line == std::string::npos) {
        return std::nullopt;
    }
    const std::string tag = "frames of the new peer refused before: ";
    const size_t figure = log.find(tag, line);
    const size_t end = log.find('\n', line);
    unsigned long long refused = 0;
    if (figure == std::string::npos || figure > end ||
        std::sscanf(log.c_str() + figure + tag.size(), "%llu", &refused) != 1) {
        return std::nullopt;
    }
    return refused;
}

// Senders that are not the stream hold the player's link, and give way to
// the stream within a few of its frames: junk frames that hold a start code
// 00 00 01 or start with a JPEG start of image FF D8 (whole frames, twice a
// second, that decode to no picture), and a replayed key frame of the real
// stream (the same picture again, twice a second), started before the
// streamer, while it restarts and while a running streamer's datagrams are
// held back (a drop-out, for as long as the junk needs to take the link:
// 2 s of silence and up to half a second more). Checked in the stream's own
// terms: the frames of the stream the player refused before it took the link
// back, at most the 60 frames of 2 s (the stream is dark for as long as they
// are refused: without the rule the junk held the link for as long as it
// came), then a stamp of the stream shown again. The waits for the events
// are bounded far above need.
TEST_F(LoopbackRun, JunkFramesFromBeforeTheStreamAndDuringItsRestartGiveWayToIt) {
    constexpr u64 kRefusedBound = 2 * kFps; // 2 s of the stream
    const std::string stream = "127.0.0.1:" + std::to_string(relay->port());
    std::string why;
    LoopbackVariant dumped = variant;
    dumped.codedOutputPath = path("stream.h264");
    ASSERT_TRUE(write_streamer_variant(path("streamer_dump.qproj"), dumped, &why)) << why;
    // Checks one hand-over: the link's peer is now `holder` (which took it
    // after byte `from` of the log), and the stream takes it back once its
    // datagrams flow, having lost at most kRefusedBound frames; then a stamp
    // of the stream's is shown.
    auto handOver = [&](Program& player, const std::string& holder, size_t from, const char* phase,
                        const std::function<void()>& letStreamFlow) {
        SCOPED_TRACE(phase);
        const std::string taken = "Link peer is now " + holder;
        ASSERT_TRUE(player.awaitCondition([&] { return player.log().find(taken, from) != std::string::npos; },
                                          60.0))
            << holder << " never held the link:\n" << player.log().substr(from);
        const size_t heldAt = player.log().find(taken, from);
        const u64 sinceHeld = stamp_clock_nanos();
        letStreamFlow();
        // The stream's datagrams the player's socket dropped unseen (a holder
        // holding the link firmly filters them in the kernel, uncounted as
        // refused) until the stream took the link back.
        const u64 dropsBefore = socket_drops(variant.playerListenPort);
        u64 dropsUntilTaken = 0;
        std::optional<u64> refused;
        EXPECT_TRUE(player.awaitCondition(
            [&] {
                refused = frames_refused_before_takeover(player.log(), heldAt, stream, holder);
                dropsUntilTaken = socket_drops(variant.playerListenPort) - dropsBefore;
                return refused.has_value();
            },
            60.0))
            << "the stream never took the link back from " << holder << ":\n" << player.log().substr(heldAt);
        ASSERT_TRUE(refused.has_value());
        std::printf("%s: the stream took the link back from %s after %llu of its frames were refused and %llu "
                    "datagrams dropped unseen\n",
                    phase, holder.c_str(), static_cast<unsigned long long>(*refused),
                    static_cast<unsigned long long>(dropsUntilTaken));
        EXPECT_LE(*refused, kRefusedBound) << "frames of the stream refused before it took the link back";
        // A few: the holder's own once the stream holds firmly, before this saw the line.
        EXPECT_LE(dropsUntilTaken, 5u) << "datagrams dropped unseen before the stream took the link back";
        ASSERT_TRUE(awaitStamp(sinceHeld, source->feed().nextCounter(), 60s, "the stream shown again"));
    };

    // Before the streamer: start-code junk is the link's first peer; the
    // relay holds the stream's datagrams back until then.
    relay->set_loss(1.0, 0.0);
    auto startCodes = std::make_unique<FrameTrickle>(variant.playerListenPort, junk_frames(false, 72));
    auto streamer = startStreamer("streamer_dump.qproj");
    auto player = startPlayer();
    ASSERT_TRUE(streamer->started() && player->started());
    handOver(*player, startCodes->address(), 0, "start codes before the stream", [&] { relay->set_loss(0.0, 0.0); });
    startCodes.reset();
    // 3 s of the stream in its coded output: the stranger's stream below.
    ASSERT_TRUE(awaitStamp(0, source->feed().nextCounter() + 90, 60s, "90 frames of the stream coded"));

    // While the streamer restarts: JPEG starts take the link in its silence.
    auto jpegStarts = std::make_unique<FrameTrickle>(variant.playerListenPort, junk_frames(true, 73));
    size_t from = player->log().size();
    streamer->signal(SIGKILL);
    streamer->waitExit(Program::kShutdownBound);
    const u32 dumpEnd = source->feed().nextCounter(); // beyond every stamp of the first run
    const std::string dump = test::read_all(path("stream.h264"));
    const std::vector<u8> keyFrame = first_access_unit(std::vector<u8>(dump.begin(), dump.end()));
    handOver(*player, jpegStarts->address(), from, "JPEG starts while the streamer restarts",
             [&] { streamer = startStreamer(); });
    jpegStarts.reset();

    // A replayed key frame of the stream while it restarts again.
    ASSERT_FALSE(keyFrame.empty()) << "no key frame in the stream's coded output";
    auto replay = std::make_unique<FrameTrickle>(variant.playerListenPort, [&] { return keyFrame; });
    from = player->log().size();
    streamer->signal(SIGKILL);
    streamer->waitExit(Program::kShutdownBound);
    handOver(*player, replay->address(), from, "a replayed key frame while the streamer restarts",
             [&] { streamer = startStreamer(); });
    replay.reset();

    // A drop-out of the running stream: start-code junk takes the link in
    // its silence, and gives way when the stream's datagrams flow again.
    startCodes = std::make_unique<FrameTrickle>(variant.playerListenPort, junk_frames(false, 74));
    from = player->log().size();
    relay->set_loss(1.0, 0.0);
    handOver(*player, startCodes->address(), from, "start codes in a drop-out", [&] { relay->set_loss(0.0, 0.0); });
    startCodes.reset();

    // A stranger's own stream: the first run's coded frames from its key
    // frame on, in order (each decodes into a picture unlike the last, its
    // stamp of that run), at 2 a second; first before the stream
    // (a new player whose first peer it is, the stream's datagrams held back
    // until then), then while the streamer restarts (its key frame sent 5
    // times first, for the 2 s of the stream's silence, so that the frames
    // refused before it takes the link are of them, and the rest decode from
    // the one taken). The stream comes once the stranger has sent 4 more of
    // its frames. Checked in each: the
    // stranger's pictures were shown while it held the link, the stream
    // takes the link back having lost at most 2 s of its frames, its refusal
    // was named, and with the stranger sending on for 60 more frames of the
    // stream none of the stranger's pictures is shown after the stream's
    // first one.
    std::vector<std::vector<u8>> recorded = access_units(std::vector<u8>(dump.begin(), dump.end()));
    ASSERT_GE(recorded.size(), 72u) << "the first run's coded output is too short for a stranger's stream";
    recorded.resize(72);
    std::vector<std::vector<u8>> keyFirst(4, recorded.front());
    keyFirst.insert(keyFirst.end(), recorded.begin(), recorded.end());
    auto strangerStream = [&](const std::vector<std::vector<u8>>& frames) {
        return std::make_unique<FrameTrickle>(variant.playerListenPort,
                                              [&frames, next = size_t{0}]() mutable {
                                                  return frames[std::min(next++, frames.size() - 1)];
                                              });
    };
    auto strangerPhase = [&](const char* phase, size_t from, u64 phaseStart, FrameTrickle& stranger,
                             const std::function<void()>& letStreamFlow) {
        SCOPED_TRACE(phase);
        u32 resumed = 0;
        handOver(*player, stranger.address(), from, phase, [&] {
            // The stranger at its full rate first: 4 more of its frames (2 s).
            const u64 sent = stranger.sent();
            const auto until = std::chrono::steady_clock::now() + 60s;
            while (stranger.sent() < sent + 4 && std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(20ms);
            }
            resumed = source->feed().nextCounter();
            letStreamFlow();
        });
        const std::vector<ProbeRecord> before = read_probe_log(stamps);
        u64 streamBack = 0;
        for (const ProbeRecord& r : before) {
            if (r.valid && r.stamp.counter >= resumed && (streamBack == 0 || r.renderNanos < streamBack)) {
                streamBack = r.renderNanos;
            }
        }
        ASSERT_NE(streamBack, 0u) << "no stamp of the stream after it took the link back";
        EXPECT_GT(foreign_pictures_between(before, phaseStart, streamBack, dumpEnd), 0u)
            << "the stranger's pictures were never shown: not a stream the player decodes";
        ASSERT_TRUE(awaitStamp(streamBack, source->feed().nextCounter() + 60, 60s,
                               "60 frames of the stream while the stranger sends on"));
        // After it: no stamp of the stranger's, and the stranger never took
        // the link again (what a picture of its would need). An unreadable
        // stamp is no sign here: the stream's own first pictures after a
        // take-over may have one while the decoder's refresh completes.
        const std::vector<ProbeRecord> after = read_probe_log(stamps);
        u64 shownAfter = 0;
        for (const ProbeRecord& r : after) {
            shownAfter += r.valid && r.renderNanos >= streamBack && r.stamp.counter < dumpEnd ? 1 : 0;
        }
        const std::string log = player->log();
        const size_t back = log.find("Link peer is now " + stream + " in place of " + stranger.address(), from);
        const bool retaken =
            back != std::string::npos && log.find("Link peer is now " + stranger.address(), back) != std::string::npos;
        std::printf("%s: the stranger sent %llu frames; %llu of its stamps shown after the stream's first (%s)\n",
                    phase, static_cast<unsigned long long>(stranger.sent()),
                    static_cast<unsigned long long>(shownAfter), unreadable_text(after, resumed, ~0u, grids).c_str());
        EXPECT_EQ(shownAfter, 0u) << "the stranger's pictures were shown after the stream took its link back";
        EXPECT_FALSE(retaken) << "the stranger took the link again:\n" << log.substr(back);
        EXPECT_NE(player->log().find("Sender " + stream + " refused: ", from), std::string::npos)
            << "the stream's refused sender was never named";
    };

    relay->set_loss(1.0, 0.0);
    player->signal(SIGKILL);
    player->waitExit(Program::kShutdownBound);
    u64 phaseStart = stamp_clock_nanos();
    auto stranger = strangerStream(recorded);
    player = startPlayer();
    ASSERT_TRUE(player->started());
    strangerPhase("a stranger's own stream before the stream", 0, phaseStart, *stranger,
                  [&] { relay->set_loss(0.0, 0.0); });

    stranger.reset();
    from = player->log().size();
    phaseStart = stamp_clock_nanos();
    streamer->signal(SIGKILL);
    streamer->waitExit(Program::kShutdownBound);
    stranger = strangerStream(keyFirst);
    strangerPhase("a stranger's own stream while the streamer restarts", from, phaseStart, *stranger,
                  [&] { streamer = startStreamer(); });
    stranger.reset();

    // No refusal of the stream's sender blamed it as a stranger: each named the rule.
    const std::string log = player->log();
    const std::string refusedStream = "Sender " + stream + " refused: ";
    for (size_t at = log.find(refusedStream); at != std::string::npos; at = log.find(refusedStream, at + 1)) {
        const std::string line = log.substr(at, log.find('\n', at) - at);
        EXPECT_TRUE(line.find("delivers the stream") != std::string::npos ||
                    line.find("first frames are judged") != std::string::npos ||
                    line.find("only a sender of the stream's frames takes the link") != std::string::npos)
            << line;
    }
    player->signal(SIGTERM);
    streamer->signal(SIGTERM);
    EXPECT_EQ(player->waitExit(Program::kShutdownBound), 0) << player->err();
    EXPECT_EQ(streamer->waitExit(Program::kShutdownBound), 0) << streamer->err();
}

} // namespace
} // namespace Kavo::e2e
