// The main job end to end, as run.sh runs it but small (640x360, 30 fps,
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
//   - junk datagrams at the player's port change nothing;
//   - restart: after kill -9 and a new start of the player, valid stamps
//     return, the streamer running on without errors; likewise for the
//     streamer (started again without FEC); the time it took is printed;
//   - loss without FEC: the losses show in the player's count and no
//     picture of a damaged frame is shown (no stamp mixing two frames);
//   - clean exit: SIGTERM ends both with status 0.
// Further runs of the pair: the regulator under forged feedback and after a
// forged sender's flood, and
// under a relay's rate cap (the player's losses after the flood count the
// stream's frames alone); junk frames from before the stream and during a
// restart; pictures larger than any stream from the link's peer.
// How many source frames show depends on the machine keeping up with two
// programs encoding, decoding and rendering in software: the figures are
// printed; on a machine given to the run alone (KAVO_E2E_STRICT=1) they are
// checked too: 98 % of source frames shown on a clean link, at most 0.5 %
// lost after repair.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "coded_picture_writer.h"
#include "h264_fixture.h"
#include "e2e/loopback_projects.h"
#include "e2e/stamp_summary.h"
#include "e2e/stamped_source.h"
#include "kavo_zirodava/program_process.h"
#include "kavo_zirodava/stamp/stamp_probe.h"
#include "net/lltp/feedback_bytes.h"
#include "net/relay/lossy_relay.h"
#include "support/requirement.h"
#include "utils/temp_folder.h"

namespace Kavo::e2e {
namespace {

using namespace std::chrono_literals;
using test::Program;

constexpr i32 kWidth = 640;
constexpr i32 kHeight = 360;
constexpr i32 kFps = 30;

bool strict_figures() {
    const char* strict = std::getenv("KAVO_E2E_STRICT");
    return strict != nullptr && std::string(strict) == "1";
}

// The last line of a log that starts (after the log's prefix) with `head`, or "".
std::string last_line_with(const std::string& log, const std::string& head) {
    const size_t at = log.rfind(head);
    if (at == std::string::npos) {
        return "";
    }
    const size_t end = log.find('\n', at);
    return log.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// The player's totals of frames lost after repair, from its last
// "Player: F fps, N frames lost, M frames repaired" line (0 without one).
u64 player_frames_lost(const std::string& log) {
    const std::string line = last_line_with(log, "Player: ");
    double fps = 0;
    unsigned long long lost = 0;
    unsigned long long repaired = 0;
    if (std::sscanf(line.c_str(), "Player: %lf fps, %llu frames lost, %llu frames repaired", &fps, &lost,
                    &repaired) == 3) {
        return lost;
    }
    return 0;
}

// Datagrams the kernel dropped at a full receive buffer of the UDP socket
// bound to `port` (the last column of /proc/net/udp and udp6).
u64 socket_drops(u16 port) {
    char local[8];
    std::snprintf(local, sizeof(local), ":%04X", port);
    u64 drops = 0;
    for (const char* table : {"/proc/net/udp", "/proc/net/udp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot;
            std::string address;
            fields >> slot >> address;
            if (address.size() < 5 || address.compare(address.size() - 5, 5, local) != 0) {
                continue;
            }
            std::string last;
            for (std::string f; fields >> f;) {
                last = f;
            }
            drops += std::strtoull(last.c_str(), nullptr, 10);
        }
    }
    return drops;
}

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

// Why the stamps of the frames rendered at or after `since` were not
// readable: "unreadable: N status, ..." ("" when all were).
std::string unreadable_text(const std::vector<ProbeRecord>& records, u64 since) {
    std::map<std::string, int> byStatus;
    for (const ProbeRecord& r : records) {
        if (!r.valid && r.renderNanos >= since) {
            ++byStatus[stamp_status_name(r.status)];
        }
    }
    std::string text;
    for (const auto& [status, n] : byStatus) {
        text += (text.empty() ? "unreadable: " : ", ") + std::to_string(n) + " " + status;
    }
    return text;
}

// The figures of the player's last "Player: F fps, N frames lost" line from
// byte `from` of its log on, or nothing.
std::optional<std::pair<double, u64>> player_line_after(const std::string& log, size_t from) {
    const size_t at = log.rfind("Player: ");
    if (at == std::string::npos || at < from) {
        return std::nullopt;
    }
    double fps = 0;
    unsigned long long lost = 0;
    if (std::sscanf(log.c_str() + at, "Player: %lf fps, %llu frames lost", &fps, &lost) != 2) {
        return std::nullopt;
    }
    return std::make_pair(fps, static_cast<u64>(lost));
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

// A UDP socket on 127.0.0.1 that sends LLTP frames to a port as a sender
// does: plain headers (big-endian), packets of at most `kChunk` bytes of the
// frame (the last one filled up with zeros), the link's packet type 0 last.
class LltpFrameSender {
public:
    static constexpr size_t kChunk = 60000;

    explicit LltpFrameSender(u16 port) : fd_(::socket(AF_INET, SOCK_DGRAM, 0)) {
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<const sockaddr*>(&any), sizeof(any));
        to_.sin_family = AF_INET;
        to_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to_.sin_port = htons(port);
    }
    ~LltpFrameSender() { ::close(fd_); }
    LltpFrameSender(const LltpFrameSender&) = delete;
    LltpFrameSender& operator=(const LltpFrameSender&) = delete;

    u16 localPort() const {
        sockaddr_in a{};
        socklen_t n = sizeof(a);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
        return ntohs(a.sin_port);
    }
    void send(u16 frame, const std::vector<u8>& bytes) {
        const size_t count = std::max<size_t>(1, (bytes.size() + kChunk - 1) / kChunk);
        const size_t chunk = count == 1 ? bytes.size() : kChunk;
        for (size_t i = 0; i < count; ++i) {
            std::vector<u8> d = {0x4F, 0, static_cast<u8>(frame >> 8), static_cast<u8>(frame),
                                 static_cast<u8>(count >> 8), static_cast<u8>(count), static_cast<u8>(i >> 8),
                                 static_cast<u8>(i)};
            const size_t from = i * chunk;
            const size_t to = std::min(bytes.size(), from + chunk);
            d.insert(d.end(), bytes.begin() + static_cast<std::ptrdiff_t>(from),
                     bytes.begin() + static_cast<std::ptrdiff_t>(to));
            d.resize(8 + chunk, 0);
            d.push_back(0);
            ::sendto(fd_, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to_), sizeof(to_));
        }
    }

private:
    int fd_ = -1;
    sockaddr_in to_{};
};

class LoopbackRun : public test::TempFolderTest {
protected:
    void SetUp() override {
        test::TempFolderTest::SetUp();
        std::string why;
        if (!gstreamer_ready({"shmsink", "shmsrc", "appsrc"}, &why)) {
            KAVO_MISSING(why);
        }
        stamps = path("stamps.log");
        source = StampedSource::create(path("source.sock"), kWidth, kHeight, kFps, &why);
        ASSERT_NE(source, nullptr) << why;
        source->feed().start();

        variant.width = kWidth;
        variant.height = kHeight;
        variant.fps = kFps;
        variant.sourcePipeline = StampedSource::reader_pipeline(path("source.sock"), kWidth, kHeight, kFps);
        variant.playerListenPort = free_udp_port();
        relay = std::make_unique<net::relay::LossyRelay>(variant.playerListenPort, net::relay::RelayOptions{});
        ASSERT_TRUE(relay->ok());
        variant.playerPort = relay->port();
        variant.streamerPort = free_udp_port();
        // A repair packet for every two source packets: the checked-in
        // project's single repair packet a frame cannot restore a frame that
        // lost two of its packets, which at 5 % loss is about one in seven.
        variant.fecAmount = 0.5f;
        ASSERT_TRUE(write_streamer_variant(path("streamer.qproj"), variant, &why)) << why;
        // The restarted streamer sends without FEC: the losses then show.
        LoopbackVariant withoutFec = variant;
        withoutFec.fec = false;
        ASSERT_TRUE(write_streamer_variant(path("streamer_no_fec.qproj"), withoutFec, &why)) << why;
        ASSERT_TRUE(write_player_variant(path("player.qproj"), variant, &why)) << why;
    }

    // The streamer starts first and is awaited past its single-instance
    // check: the first instance holds the lock for its whole life, also when
    // it is the player started with --multiple-streamers, and a streamer
    // starting after it would be refused.
    std::unique_ptr<Program> startStreamer(const char* project = "streamer.qproj") {
        // The control link's ports are free ones, never its defaults, which
        // another program on this machine may hold.
        auto streamer = std::make_unique<Program>(
            root(), std::vector<std::string>{"--headless", "--project", path(project), "--plugin-param", "tcp_port",
                                             std::to_string(free_tcp_port())});
        EXPECT_TRUE(streamer->awaitLog("GitHash: ", 60.0))
            << "the streamer did not get past its start:\n" << streamer->err();
        return streamer;
    }
    // The player as the operator station runs it: --player, its control link
    // switched on.
    std::unique_ptr<Program> startPlayer() {
        EXPECT_TRUE(enable_player_control_link(Program::nextDataDir(root())));
        return std::make_unique<Program>(
            root(),
            std::vector<std::string>{"--headless", "--multiple-streamers", "--player", "--project",
                                     path("player.qproj"), "--plugin-param", "tpx_player_tcp_port",
                                     std::to_string(free_tcp_port())},
            std::vector<std::string>{std::string(kStampProbeLogVariable) + "=" + stamps});
    }

    // Waits until the probe log holds a valid stamp rendered at or after
    // `since` whose counter is at least `counter`; the records then.
    bool awaitStamp(u64 since, u32 counter, std::chrono::seconds bound, const char* what) {
        const auto until = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < until) {
            for (const ProbeRecord& r : read_probe_log(stamps)) {
                if (r.valid && r.renderNanos >= since && r.stamp.counter >= counter) {
                    return true;
                }
            }
            std::this_thread::sleep_for(20ms);
        }
        ADD_FAILURE() << "waited " << bound.count() << " s for " << what << " (stamp counter >= " << counter
                      << " rendered after " << since << "); the source had sent " << source->feed().framesPushed()
                      << " frames; probe log: " << summarize_stamps(read_probe_log(stamps), since).text();
        return false;
    }

    // After a restart: a valid stamp of a frame captured after it (the
    // player may still show the last picture from before), the time it took
    // printed, not checked; then 60 frames in order.
    void awaitRestart(const char* side) {
        const u64 restartAt = stamp_clock_nanos();
        const u32 firstNew = source->feed().nextCounter();
        const std::string what = std::string("a stamp after the ") + side + "'s restart";
        ASSERT_TRUE(awaitStamp(restartAt, firstNew, 60s, what.c_str()));
        for (const ProbeRecord& r : read_probe_log(stamps)) {
            if (r.valid && r.renderNanos >= restartAt && r.stamp.counter >= firstNew) {
                std::printf("%s restart: valid stamps again %.2f s after the new start\n", side,
                            static_cast<double>(r.renderNanos - restartAt) / 1e9);
                break;
            }
        }
        const u64 after = stamp_clock_nanos();
        ASSERT_TRUE(awaitStamp(after, source->feed().nextCounter() + 60, 60s, "60 frames after the restart"));
        EXPECT_EQ(summarize_stamps(read_probe_log(stamps), after).backwards, 0u);
    }

    // Datagrams of random sizes and bytes (some ending in the LLTP packet type).
    static void sendJunk(u16 port, int count) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(port);
        std::mt19937 rng(5);
        for (int i = 0; i < count; ++i) {
            std::vector<u8> d(1 + rng() % 1400);
            for (u8& b : d) {
                b = static_cast<u8>(rng());
            }
            if (i % 2 == 0) {
                d.back() = 0;
            }
            ::sendto(fd, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
        }
        ::close(fd);
    }

public:
    const std::string& stampLog() const { return stamps; }

protected:
    std::string stamps;
    LoopbackVariant variant;
    std::unique_ptr<StampedSource> source;
    std::unique_ptr<net::relay::LossyRelay> relay;
};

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
                unreadable_text(read_probe_log(stamps), cleanFrom).c_str(),
                cleanMbps.empty() ? 0.0 : *std::min_element(cleanMbps.begin(), cleanMbps.end()));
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
                lossy.text().c_str(), unreadable_text(read_probe_log(stamps), lossFrom).c_str(),
                static_cast<unsigned long long>(relay->dropped()), static_cast<unsigned long long>(lostAfterRepair),
                lossSent, 100.0 * lostShare, lowestMbps,
                last_line_with(player->log(), "Player losses:").c_str(),
                static_cast<unsigned long long>(socket_drops(variant.playerListenPort)));
    EXPECT_GT(relay->dropped(), 0u);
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
    relay->set_loss(0.05, 0.01);
    const u64 noFecFrom = stamp_clock_nanos();
    const u32 noFecEnd = source->feed().nextCounter() + 90;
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
                static_cast<unsigned long long>(lostNoFec), unreadable_text(read_probe_log(stamps), noFecFrom).c_str());
    EXPECT_GT(lostNoFec, 0u) << "the losses without FEC did not show in the player's count";
    EXPECT_EQ(mixed, 0u) << "pictures of damaged frames were shown";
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

// 200 random bytes holding a start code 00 00 01 (at a random place), or
// starting with a JPEG start of image FF D8: what a picture's frame might
// start with, and no picture.
std::function<std::vector<u8>()> junk_frames(bool jpegStart, u32 seed) {
    return [rng = std::make_shared<std::mt19937>(seed), jpegStart] {
        std::vector<u8> bytes(200);
        for (u8& b : bytes) {
            b = static_cast<u8>((*rng)());
        }
        if (jpegStart) {
            bytes[0] = 0xFF;
            bytes[1] = 0xD8;
        } else {
            const size_t at = (*rng)() % (bytes.size() - 3);
            bytes[at] = 0;
            bytes[at + 1] = 0;
            bytes[at + 2] = 1;
        }
        return bytes;
    };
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
                    static_cast<unsigned long long>(shownAfter), unreadable_text(after, streamBack).c_str());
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
