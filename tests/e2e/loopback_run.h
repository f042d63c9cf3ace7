#pragma once
// The fixture of the loopback runs of the main job (LoopbackRun: the stamped
// source, the streamer, a lossy relay and the player on loopback, headless,
// 320x180 at 30 fps and 4 Mbit/s), the readers of the programs' logs and counters that
// more than one run uses, an LLTP frame sender of the test's own and the
// junk frames the runs send with it.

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
#include "e2e/picture_check.h"
#include "e2e/stamp_summary.h"
#include "e2e/stamped_source.h"
#include "e2e/window_figures.h"
#include "kavo_zirodava/program_process.h"
#include "kavo_zirodava/stamp/stamp_probe.h"
#include "net/lltp/feedback_bytes.h"
#include "net/relay/lossy_relay.h"
#include "support/requirement.h"
#include "utils/temp_folder.h"

namespace Kavo::e2e {

using namespace std::chrono_literals;
using test::Program;

// The tests' small picture (small_variant) at the variant's rate.
constexpr i32 kWidth = kSmallWidth;
constexpr i32 kHeight = kSmallHeight;
constexpr i32 kFps = 30;

inline bool strict_figures() {
    const char* strict = std::getenv("KAVO_E2E_STRICT");
    return strict != nullptr && std::string(strict) == "1";
}

// The last line of a log that starts (after the log's prefix) with `head`, or "".
inline std::string last_line_with(const std::string& log, const std::string& head) {
    const size_t at = log.rfind(head);
    if (at == std::string::npos) {
        return "";
    }
    const size_t end = log.find('\n', at);
    return log.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// The player's totals of frames lost after repair, from its last
// "Player: F fps, N frames lost, M frames repaired" line (0 without one).
inline u64 player_frames_lost(const std::string& log) {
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
inline u64 socket_drops(u16 port) {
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

// The figures of the player's last "Player: F fps, N frames lost" line from
// byte `from` of its log on, or nothing.
inline std::optional<std::pair<double, u64>> player_line_after(const std::string& log, size_t from) {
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
    // switched on; its probe logs each picture's grid too (picture_check.h).
    std::unique_ptr<Program> startPlayer() {
        EXPECT_TRUE(enable_player_control_link(Program::nextDataDir(root())));
        return std::make_unique<Program>(
            root(),
            std::vector<std::string>{"--headless", "--multiple-streamers", "--player", "--project",
                                     path("player.qproj"), "--plugin-param", "tpx_player_tcp_port",
                                     std::to_string(free_tcp_port())},
            std::vector<std::string>{std::string(kStampProbeLogVariable) + "=" + stamps,
                                     std::string(kStampProbeGridVariable) + "=1"});
    }

    // What the player showed of source frames [first, end), its pictures
    // judged; `streamerLogFrom`: the streamer's log size when they began.
    WindowFigures judgedWindow(u32 first, u32 end, const Program& streamer, size_t streamerLogFrom) {
        WindowFigures w = judged_window_figures(stamps, first, end, grids);
        w.startPointAtLowRate = start_point_at_low_rate(streamer.log(), streamerLogFrom, streamer.log().size());
        return w;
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
    SourceGrids grids{kWidth, kHeight};
    LoopbackVariant variant;
    std::unique_ptr<StampedSource> source;
    std::unique_ptr<net::relay::LossyRelay> relay;
};

// 200 random bytes holding a start code 00 00 01 (at a random place), or
// starting with a JPEG start of image FF D8: what a picture's frame might
// start with, and no picture.
inline std::function<std::vector<u8>()> junk_frames(bool jpegStart, u32 seed) {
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

} // namespace Kavo::e2e
