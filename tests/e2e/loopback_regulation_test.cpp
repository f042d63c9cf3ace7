// The main job's regulator on a clean loopback link under forged feedback
// (a stranger's, and the player's own address spoofed ahead of its reports
// and after them) and after a forged sender's flood, with the player's
// losses counting the stream's frames alone.

#include <gtest/gtest.h>

#include "loopback_run.h"

namespace Kavo::e2e {
namespace {

// The "bitrate factor F" figures of the streamer's once-a-second lines from
// byte `from` of its log on.
std::vector<double> bitrate_factors(const std::string& log, size_t from) {
    std::vector<double> figures;
    const std::string head = ", bitrate factor ";
    for (size_t at = log.find(head, from); at != std::string::npos; at = log.find(head, at + 1)) {
        double factor = 0;
        if (std::sscanf(log.c_str() + at + head.size(), "%lf", &factor) == 1) {
            figures.push_back(factor);
        }
    }
    return figures;
}

// "N frames never arrived" of the player's last "Player losses:" line (0 without one).
u64 player_frames_never_arrived(const std::string& log) {
    const std::string line = last_line_with(log, "Player losses: ");
    unsigned long long unseen = 0;
    if (std::sscanf(line.c_str(), "Player losses: %llu frames never arrived", &unseen) == 1) {
        return unseen;
    }
    return 0;
}

// A figure of the player's last "Player losses:" line: the number before
// `label` (", 12 frame gaps"), 0 without one.
u64 player_losses_figure(const std::string& log, const char* label) {
    const std::string line = last_line_with(log, "Player losses: ");
    const size_t at = line.find(label);
    if (at == std::string::npos || at < 2) {
        return 0;
    }
    size_t from = at - 1; // the space before the label
    while (from > 0 && std::isdigit(static_cast<unsigned char>(line[from - 1]))) {
        --from;
    }
    return std::strtoull(line.c_str() + from, nullptr, 10);
}

// Distinct counters of valid stamps rendered in [from, to) (ns).
u64 stamps_shown_between(const std::vector<ProbeRecord>& records, u64 from, u64 to) {
    std::vector<u32> counters;
    for (const ProbeRecord& r : records) {
        if (r.valid && r.renderNanos >= from && r.renderNanos < to) {
            counters.push_back(r.stamp.counter);
        }
    }
    std::sort(counters.begin(), counters.end());
    return static_cast<u64>(std::unique(counters.begin(), counters.end()) - counters.begin());
}

// A feedback report (the link's packet type 3 last) about `frame` with a
// channel usage of `usage` and a target usage of `target` (1e30 both by
// default), as a forger on the path writes it, and the same usage for the
// stream's one link, whose bit rate it makes so large that the link counts as
// one worth regulating on.
std::vector<u8> absurd_feedback(u16 frame, u64 emit, r32 usage = 1e30f, r32 target = 1e30f) {
    ZirodavaLinkFeedback link{};
    link.link_channel_usage = usage;
    link.link_bitrate = 1e38f;
    link.index = 0;
    std::vector<u8> out = test::feedback_bytes(emit, frame, usage, target, 0, {link});
    out.push_back(3);
    return out;
}

// A UDP socket on 127.0.0.2, an address the streamer never sent to.
class StrangerSocket {
public:
    StrangerSocket() : fd_(::socket(AF_INET, SOCK_DGRAM, 0)) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(0x7F000002);
        bound_ = ::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) == 0;
    }
    ~StrangerSocket() { ::close(fd_); }
    StrangerSocket(const StrangerSocket&) = delete;
    StrangerSocket& operator=(const StrangerSocket&) = delete;
    bool bound() const { return bound_; }
    void send(u16 port, const std::vector<u8>& datagram) const {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(port);
        ::sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                 sizeof(to));
    }

private:
    int fd_ = -1;
    bool bound_ = false;
};

// The regulator on a clean link, under forged feedback and after a forged
// sender's flood.
// Forged feedback comes at one report a frame (30 a second, for 5 s each)
// about the stream's newest frame, which anyone on the path reads, sent as
// the frame passes and stamped far ahead of the player's clock, with values
// no player sends (a channel usage and a target usage of 1e30): first from
// a stranger's address (127.0.0.2), which the streamer's link drops on
// arrival and names; then from the player's own address (spoofed: through
// the relay's socket), once ahead of the player's own reports, which the
// regulator refuses and names, and once after them. Checked: the bitrate
// factor stays at 0.9 or above through all three, and is above 0.9 within
// the streamer's first 10 once-a-second lines after each spoofed forgery
// ends.
// The flood: a sender that forges the streamer's address (datagrams from the
// relay's own socket, the address the player takes for the streamer's)
// floods the player for 10 s at 20,000 datagrams a second with LLTP packets
// of bogus frames: random frame numbers, never whole, and every 2 ms a
// whole one-packet frame of junk holding a start code (random numbers too;
// another such frame every 2 ms from an ordinary socket of its own). The
// player reports the bogus frames as frames with every packet lost; the
// streamer sent none of them and counts none as congestion. Checked: the
// bitrate factor stays above 0.5 on the clean link, and is above 0.5 again
// within the streamer's next 15 once-a-second lines after the flood (15 s of
// its clock; the wait for the lines themselves is bounded far above that);
// the player's losses line counts the stream's frames alone (its frame gaps
// and decode errors no more than the frames the stream could have sent);
// and forged whole frames just ahead of the stream's numbers, five a second
// for 90 of the stream's frames, leave as many of the stream's pictures shown
// as the 90 frames before them (half at least: a forged frame ahead made the
// stream's frames late, dropped, for up to 500 datagrams).
TEST_F(LoopbackRun, RegulatorStaysUpOnACleanLinkUnderForgedFeedbackAndAfterAForgedFlood) {
    const auto runStart = std::chrono::steady_clock::now();
    auto streamer = startStreamer();
    auto player = startPlayer();
    ASSERT_TRUE(streamer->started() && player->started());
    ASSERT_TRUE(awaitStamp(0, 0, 60s, "the first stamp on the player's output"))
        << "player:\n" << player->err() << "\nstreamer:\n" << streamer->err();

    // 150 frames (5 s) on the clean link: every factor the streamer reports is up.
    const size_t cleanLog = streamer->log().size();
    ASSERT_TRUE(awaitStamp(stamp_clock_nanos(), source->feed().nextCounter() + 150, 60s, "150 frames on a clean link"));
    const std::vector<double> clean = bitrate_factors(streamer->log(), cleanLog);
    ASSERT_FALSE(clean.empty()) << "the streamer logged no bitrate factor on the clean link";
    const double lowestClean = *std::min_element(clean.begin(), clean.end());
    std::printf("clean link: lowest bitrate factor %.2f over %zu reports\n", lowestClean, clean.size());
    EXPECT_GT(lowestClean, 0.5) << "the regulator fell on a clean link";

    // Forged feedback, one report a frame for 5 s.
    const StrangerSocket stranger;
    ASSERT_TRUE(stranger.bound());
    ASSERT_NE(relay->source_port(), 0);
    // One report on each new frame `after` the relay forwarded its first
    // packet (once the streamer has sent the frame whole).
    u64 forgedEmit = 1'000'000'000'000'000'000ull;
    auto forge = [&](std::chrono::milliseconds after, auto send) {
        const auto start = std::chrono::steady_clock::now();
        std::optional<u16> last;
        while (std::chrono::steady_clock::now() < start + 5s) {
            const std::optional<u16> frame = relay->newest_lltp_frame();
            if (frame && frame != last) {
                std::this_thread::sleep_for(after);
                send(*frame, forgedEmit += 1'000'000);
                last = frame;
            }
            std::this_thread::sleep_for(500us);
        }
    };
    const size_t strangerLog = streamer->log().size();
    forge(3ms, [&](u16 frame, u64 emit) { stranger.send(relay->source_port(), absurd_feedback(frame, emit)); });
    // The reports while it forged and the next two, which its last reports could still move.
    const size_t strangerEndLog = streamer->log().size();
    ASSERT_TRUE(streamer->awaitCondition(
        [&] { return bitrate_factors(streamer->log(), strangerEndLog).size() >= 2; }, 60.0));
    const std::vector<double> underStranger = bitrate_factors(streamer->log(), strangerLog);
    ASSERT_FALSE(underStranger.empty());
    std::string strangerText;
    for (double f : underStranger) {
        strangerText += std::to_string(f).substr(0, 4) + " ";
    }
    std::printf("feedback forged by a stranger: bitrate factors %s\n", strangerText.c_str());
    EXPECT_GE(*std::min_element(underStranger.begin(), underStranger.end()), 0.9)
        << "a stranger's feedback moved the regulator: " << strangerText;
    EXPECT_NE(streamer->log().find("Dropped a datagram of type Feedback from 127.0.0.2:", strangerLog),
              std::string::npos)
        << "the stranger's feedback was not named";

    // From the player's own address, twice: a forger that answers first (the
    // relay holds the player's own reports 25 ms, so every forged report,
    // 3 ms after the frame, is the streamer's first of its frame: taken, its
    // usage of 4 against a target of 0.5 would cut the stream), and one that
    // answers after the player (60 ms after the frame) with usages of 1e30.
    struct Spoof {
        const char* who;
        std::chrono::milliseconds playerHeld;
        std::chrono::milliseconds after;
        r32 usage;
        r32 target;
        const char* refusal;
    };
    for (const Spoof& spoof :
         {Spoof{"first", 25ms, 3ms, 4.0f, 0.5f, "refused: channel_usage 4 is outside 0..1"},
          Spoof{"after the player", 0ms, 60ms, 1e30f, 1e30f, "refused: channel_usage 1e+30 is outside 0..1"}}) {
        SCOPED_TRACE(spoof.who);
        relay->delay_from_target(3, spoof.playerHeld);
        const size_t spoofedLog = streamer->log().size();
        forge(spoof.after,
              [&](u16 frame, u64 emit) {
                  relay->send_as_target(absurd_feedback(frame, emit, spoof.usage, spoof.target));
              });
        relay->delay_from_target(3, 0ms);
        const size_t spoofedEndLog = streamer->log().size();
        std::vector<double> afterSpoofed;
        ASSERT_TRUE(streamer->awaitCondition(
            [&] {
                afterSpoofed = bitrate_factors(streamer->log(), spoofedEndLog);
                return afterSpoofed.size() >= 10 ||
                       std::any_of(afterSpoofed.begin(), afterSpoofed.end(), [](double f) { return f > 0.9; });
            },
            90.0))
            << "the streamer logged no bitrate factor after the spoofed feedback";
        std::string spoofedText;
        for (double f : bitrate_factors(streamer->log(), spoofedLog)) {
            spoofedText += std::to_string(f).substr(0, 4) + " ";
        }
        std::printf("absurd feedback from the player's address, %s: bitrate factors %s\n", spoof.who,
                    spoofedText.c_str());
        const std::vector<double> underSpoofed = bitrate_factors(streamer->log(), spoofedLog);
        EXPECT_GE(*std::min_element(underSpoofed.begin(), underSpoofed.end()), 0.9)
            << "absurd feedback from the player's address moved the regulator: " << spoofedText;
        const auto upAgain =
            std::find_if(afterSpoofed.begin(), afterSpoofed.end(), [](double f) { return f > 0.9; });
        EXPECT_TRUE(upAgain != afterSpoofed.end() && upAgain - afterSpoofed.begin() < 10)
            << "the bitrate factor was not above 0.9 within 10 reports after the absurd feedback: "
            << spoofedText;
        EXPECT_NE(streamer->log().find(spoof.refusal, spoofedLog), std::string::npos)
            << "the absurd feedback was not named";
    }

    // 10 s of bogus frames, 20 datagrams every millisecond.
    const size_t floodLog = streamer->log().size();
    std::mt19937 rng(11);
    std::vector<u8> datagram(8 + 1000 + 1);
    u64 forged = 0;
    LltpFrameSender frameStranger(variant.playerListenPort);
    const auto junk = junk_frames(false, 11);
    // A whole one-packet frame of `bytes` numbered `frame`, from the relay's socket.
    auto forgeWholeFrame = [&](u16 frame, const std::vector<u8>& bytes) {
        std::vector<u8> d = {0x4F, 0, static_cast<u8>(frame >> 8), static_cast<u8>(frame), 0, 1, 0, 0};
        d.insert(d.end(), bytes.begin(), bytes.end());
        d.push_back(0);
        relay->send_as_source(d);
    };
    const auto floodStart = std::chrono::steady_clock::now();
    for (auto next = floodStart; next < floodStart + 10s; next += 1ms) {
        if (forged % 40 == 0) {
            forgeWholeFrame(static_cast<u16>(rng()), junk());
            frameStranger.send(static_cast<u16>(rng()), junk());
        }
        for (int i = 0; i < 20; ++i, ++forged) {
            const u16 frame = static_cast<u16>(rng());
            const u16 count = static_cast<u16>(2 + rng() % 20);
            const u16 index = static_cast<u16>(rng() % count);
            // Plain LLTP header (big-endian), payload, the link's packet type 0 last.
            const u8 header[8] = {0x4F, 0, static_cast<u8>(frame >> 8), static_cast<u8>(frame),
                                  static_cast<u8>(count >> 8), static_cast<u8>(count), static_cast<u8>(index >> 8),
                                  static_cast<u8>(index)};
            std::copy(std::begin(header), std::end(header), datagram.begin());
            datagram.back() = 0;
            relay->send_as_source(datagram);
        }
        std::this_thread::sleep_until(next);
    }
    const size_t floodEndLog = streamer->log().size();
    const std::vector<double> during = bitrate_factors(streamer->log(), floodLog);
    std::printf("flood: %llu forged datagrams; lowest bitrate factor %.2f\n", static_cast<unsigned long long>(forged),
                during.empty() ? 1.0 : *std::min_element(during.begin(), during.end()));

    // Up again within the next 15 reports.
    std::vector<double> after;
    for (auto until = std::chrono::steady_clock::now() + 90s; std::chrono::steady_clock::now() < until;) {
        after = bitrate_factors(streamer->log(), floodEndLog);
        if (after.size() >= 15 || std::any_of(after.begin(), after.end(), [](double f) { return f > 0.5; })) {
            break;
        }
        std::this_thread::sleep_for(100ms);
    }
    std::string text;
    for (double f : after) {
        text += std::to_string(f).substr(0, 4) + " ";
    }
    std::printf("after the flood: bitrate factors %s\n", text.c_str());
    const auto up = std::find_if(after.begin(), after.end(), [](double f) { return f > 0.5; });
    EXPECT_TRUE(up != after.end() && up - after.begin() < 15)
        << "the bitrate factor was not above 0.5 within 15 reports after the flood: " << text;

    // The player's losses count the stream's frames alone: the forged
    // frames' numbers jump beyond what the stream could have sent, a resync
    // each, no run of lost frames. Its next report after the flood counts at
    // most the frames the stream sent (30 a second since the start; twice
    // that is the bound).
    const size_t reportFrom = player->log().size();
    ASSERT_TRUE(player->awaitCondition([&] { return player_line_after(player->log(), reportFrom).has_value(); },
                                       60.0))
        << "the player logged no report after the flood";
    const double runSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - runStart).count();
    const u64 couldSend = static_cast<u64>(runSeconds * kFps * 2);
    const std::string playerLog = player->log();
    const u64 lost = player_frames_lost(playerLog);
    const u64 unseen = player_frames_never_arrived(playerLog);
    std::printf("after the flood: the player counts %llu frames lost and %llu never arrived; the stream sent at "
                "most %llu in %.0f s\n",
                static_cast<unsigned long long>(lost), static_cast<unsigned long long>(unseen),
                static_cast<unsigned long long>(couldSend), runSeconds);
    EXPECT_LE(lost + unseen, couldSend) << "the forged frames counted as the stream's losses: "
                                        << last_line_with(playerLog, "Player losses: ");
    const u64 gaps = player_losses_figure(playerLog, " frame gaps");
    const u64 decodeErrors = player_losses_figure(playerLog, " decode errors");
    std::printf("after the flood: %llu frame gaps and %llu decode errors counted\n",
                static_cast<unsigned long long>(gaps), static_cast<unsigned long long>(decodeErrors));
    EXPECT_LE(gaps + decodeErrors, couldSend) << "the forged frames counted as the stream's frame gaps or decode "
                                                 "errors: "
                                              << last_line_with(playerLog, "Player losses: ");

    // Forged whole frames just ahead of the stream's numbers, five a second,
    // against the same span of the stream just before.
    ASSERT_TRUE(awaitStamp(stamp_clock_nanos(), source->feed().nextCounter(), 60s, "the stream shown after the flood"));
    const u64 calmFrom = stamp_clock_nanos();
    ASSERT_TRUE(awaitStamp(calmFrom, source->feed().nextCounter() + 90, 60s, "90 frames before the forged ones"));
    const u64 aheadFrom = stamp_clock_nanos();
    const u32 aheadEnd = source->feed().nextCounter() + 90;
    u64 aheadForged = 0;
    for (auto until = std::chrono::steady_clock::now() + 60s;
         source->feed().nextCounter() < aheadEnd && std::chrono::steady_clock::now() < until; ++aheadForged) {
        forgeWholeFrame(static_cast<u16>(relay->last_lltp_frame().value_or(0) + 200), junk());
        std::this_thread::sleep_for(200ms);
    }
    const u64 aheadTo = stamp_clock_nanos();
    const std::vector<ProbeRecord> records = read_probe_log(stamps);
    const u64 shownCalm = stamps_shown_between(records, calmFrom, aheadFrom);
    const u64 shownAhead = stamps_shown_between(records, aheadFrom, aheadTo);
    std::printf("%llu forged frames ahead of the stream: %llu of its frames shown while they came, %llu in the same "
                "span before\n",
                static_cast<unsigned long long>(aheadForged), static_cast<unsigned long long>(shownAhead),
                static_cast<unsigned long long>(shownCalm));
    EXPECT_GE(shownAhead * 2, shownCalm) << "forged frames ahead of the stream kept its pictures away";
    EXPECT_TRUE(streamer->running()) << streamer->err();
    EXPECT_TRUE(player->running()) << player->err();

    player->signal(SIGTERM);
    streamer->signal(SIGTERM);
    EXPECT_EQ(player->waitExit(Program::kShutdownBound), 0) << player->err();
    EXPECT_EQ(streamer->waitExit(Program::kShutdownBound), 0) << streamer->err();
}

} // namespace
} // namespace Kavo::e2e
