// The plug-in host inside the running program: a streamer and a player on
// loopback (the run.sh projects at a small size, ports of their own), each
// with the SDK-built probe plug-in in its project folder. The probes read
// the links of both sides, the streamer's probe numbers every frame's
// metadata and the player's probe reads it back with the pictures; the
// streamer's probe asks for 1 Mbit/s, which the sent bitrate follows, and
// adds a link that carries the stream to a second player. The player's
// probe records the live stream: its file opens at a start point, in a ring
// buffer after every wrap too.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "e2e/loopback_projects.h"
#include "encoder_test_support.h"
#include "kavo_zirodava/program_process.h"
#include "video_bitstream/picture_recovery_gate.h"
#include "processing/raw_recording/raw_recording_reader.h"
#include "net/relay/lossy_relay.h"
#include "support/log_figures.h"
#include "utils/temp_folder.h"
#include "utils/uuid.h"

namespace Kavo::test {
namespace {

using namespace std::chrono_literals;

// The metadata counters the player's probe logged, in order, and whether any
// arrived damaged.
struct MetadataSeen {
    std::vector<unsigned> counters;
    bool damaged = false;
    std::string damagedLines; // the probe's account of each damaged block
};
MetadataSeen metadata_seen(const std::string& log) {
    MetadataSeen seen;
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.find("probe damaged block ") != std::string::npos) {
            seen.damagedLines += line + "\n";
        }
        const size_t at = line.find("probe metadata ");
        if (at == std::string::npos) {
            continue;
        }
        unsigned counter = 0;
        char state[16] = {};
        if (std::sscanf(line.c_str() + at, "probe metadata %u %15s", &counter, state) == 2) {
            seen.counters.push_back(counter);
            seen.damaged = seen.damaged || std::string(state) != "intact";
        }
    }
    return seen;
}

// The longest run of counters that each follow the one before by exactly 1.
size_t longest_consecutive_run(const std::vector<unsigned>& counters) {
    size_t best = counters.empty() ? 0 : 1;
    size_t run = best;
    for (size_t i = 1; i < counters.size(); ++i) {
        run = counters[i] == counters[i - 1] + 1 ? run + 1 : 1;
        best = std::max(best, run);
    }
    return best;
}

// The sent bitrates of the streamer's output lines ("..., 0.812 Mbps)") that
// follow `after` in the log.
std::vector<double> sent_mbps_after(const std::string& log, const std::string& after) {
    std::vector<double> rates;
    const size_t from = log.find(after);
    if (from == std::string::npos) {
        return rates;
    }
    std::istringstream lines(log.substr(from));
    std::string line;
    while (std::getline(lines, line)) {
        const size_t mbps = line.find(" Mbps)");
        const size_t comma = line.rfind(", ", mbps);
        if (mbps != std::string::npos && comma != std::string::npos) {
            rates.push_back(std::stod(line.substr(comma + 2, mbps - comma - 2)));
        }
    }
    return rates;
}

enum class TrickleKind {
    LinkTypes,      // 41 bytes of one link type after another
    HalfLltpFrames, // packet 0 of two-packet LLTP frames with sound headers: no frame ever completes
};
struct BehindTrickle;
struct LiveRecording;

class PluginHostProgram : public TempFolderTest {
protected:
    // A project folder holding the project and a copy of the probe.
    std::string projectFolder(const char* name) {
        const std::string folder = path(name);
        std::filesystem::create_directories(folder);
        std::filesystem::copy_file(KAVO_PROBE_PLUGIN, folder + "/probe_plugin.so");
        return folder;
    }
    // Starts a streamer and a player whose link has taken a trickle of
    // `kind` as its peer (see BehindTrickle).
    void startBehindTrickle(TrickleKind kind, BehindTrickle* run);
    // Starts a streamer whose encoder settings `encoder` edits and a player
    // whose recording options `options` edits (its folder is set), and once
    // the stream runs, a recording of the player's project through its
    // probe's start_recording.
    void startLiveRecording(const std::function<void(Config::VideoEncoderSettings&)>& encoder,
                            const std::function<void(Config::ProjectSettings&)>& options, LiveRecording* run);
};

// A streamer and a player that records the live stream.
struct LiveRecording {
    e2e::LoopbackVariant variant = e2e::small_variant_on_free_ports();
    std::string recordings; // the player's recording folder
    std::string recordFile; // the probe's request file
    std::unique_ptr<Program> streamer;
    std::unique_ptr<Program> player;
};

void PluginHostProgram::startLiveRecording(const std::function<void(Config::VideoEncoderSettings&)>& encoder,
                                           const std::function<void(Config::ProjectSettings&)>& options,
                                           LiveRecording* run) {
    std::string why;
    const std::string streamerProject = projectFolder("streamer") + "/streamer.qproj";
    const std::string playerProject = projectFolder("player") + "/player.qproj";
    ASSERT_TRUE(e2e::write_streamer_variant(streamerProject, run->variant, &why)) << why;
    ASSERT_TRUE(e2e::write_player_variant(playerProject, run->variant, &why)) << why;
    {
        Option<Config::ProjectSettings> project = Config::ProjectSettings::New::load(streamerProject.c_str());
        ASSERT_TRUE(project);
        encoder(e2e::realtime_settings(*project).encoder_settings);
        ASSERT_TRUE(project->save(streamerProject.c_str(), false));
    }
    run->recordings = path("recordings");
    {
        Option<Config::ProjectSettings> project = Config::ProjectSettings::New::load(playerProject.c_str());
        ASSERT_TRUE(project);
        project->default_recording_path = run->recordings;
        options(*project);
        ASSERT_TRUE(project->save(playerProject.c_str(), false));
    }
    run->recordFile = path("record");
    run->streamer = std::make_unique<Program>(root(), std::vector<std::string>{"--headless", "--project", streamerProject});
    ASSERT_TRUE(run->streamer->awaitLog("GitHash: ", 60.0)) << run->streamer->err();
    run->player = std::make_unique<Program>(
        root(), std::vector<std::string>{"--headless", "--multiple-streamers", "--project", playerProject,
                                         "--plugin-param", "probe_role", "player", "--plugin-param",
                                         "probe_record_file", run->recordFile});
    // The stream runs: the remote streamer's link has received frames.
    ASSERT_TRUE(run->player->awaitLog("probe player receive stats frame ", 60.0)) << run->player->log();
    std::ofstream(run->recordFile) << "start\n";
    ASSERT_TRUE(run->player->awaitLog("probe start_recording answered ", 60.0)) << run->player->log();
    EXPECT_NE(run->player->log().find("probe start_recording answered 1"), std::string::npos) << run->player->log();
}

// The coded pictures of the first recording file under folder that holds
// any (the remote streamer's video), as far as they are written; the
// reader's index came from the footer when *fromFooter.
std::vector<RawRecordingRecord> recorded_pictures(const std::string& folder, bool* fromFooter = nullptr) {
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->path().extension() != ".qraw") {
            continue;
        }
        auto reader = RawRecordingReader::New::open(it->path().string(), "recording",
                                                    RawRecordingKindFilter::pictures());
        if (reader == nullptr || reader->entries().empty()) {
            continue;
        }
        std::vector<RawRecordingRecord> records;
        for (size_t i = 0; i < reader->entries().size(); ++i) {
            RawRecordingRecord record;
            if (reader->readRecord(i, &record) == RawRecordingError::none) {
                records.push_back(std::move(record));
            }
        }
        if (fromFooter != nullptr) {
            *fromFooter = reader->indexFromFooter();
        }
        return records;
    }
    return {};
}

// Recorded H.264 pictures decoded in order from the first.
struct RecordingDecodeCheck {
    bool firstIsStartPoint = false;
    size_t failedPackets = 0; // pictures the decoder refused
    size_t decoded = 0;       // pictures it gave
};
RecordingDecodeCheck decode_recorded(const std::vector<RawRecordingRecord>& pictures) {
    RecordingDecodeCheck check;
    if (pictures.empty()) {
        return check;
    }
    const RawRecordingRecord& first = pictures.front();
    check.firstIsStartPoint =
        opens_decoding(VideoCodec::H264, first.payload.data(), static_cast<i32>(first.payload.size()));
    H264Decoder decoder;
    for (const RawRecordingRecord& picture : pictures) {
        check.failedPackets += decoder.decode(picture.payload.data(), picture.payload.size()) ? 0 : 1;
    }
    decoder.flush();
    check.decoded = decoder.pictures().size();
    return check;
}

// The NAL unit types of a coded picture, for messages.
std::string nal_type_list(const RawRecordingRecord& picture) {
    std::string types;
    for (const i32 t : nal_types(picture.payload.data(), picture.payload.size())) {
        types += std::to_string(t) + " ";
    }
    return types;
}

// The streamer codes without periodic start points (no intra refresh, an
// endless group of pictures, no all-intra start): after its first picture
// only the start points a player asks for. The player's probe starts a
// recording of the project mid-stream through the plug-in interface: the
// player asks the streamer for a start point as after a loss, and the
// recording of the live stream begins with it, a picture that decodes whole.
TEST_F(PluginHostProgram, ALiveRecordingOnThePlayerBeginsAtAStartPointItAskedFor) {
    LiveRecording run;
    startLiveRecording(
        [](Config::VideoEncoderSettings& encoder) {
            encoder.intra_refresh = false;
            encoder.frames_type = Config::NvencFramesType::p;
            encoder.all_i_fast_start = false;
        },
        [](Config::ProjectSettings& project) { project.raw_rec_create_new_folder = true; }, &run);
    if (HasFatalFailure()) {
        return;
    }
    Program& streamer = *run.streamer;
    Program& player = *run.player;
    const e2e::LoopbackVariant& variant = run.variant;
    const std::string& recordings = run.recordings;
    const std::string& recordFile = run.recordFile;
    // Three coded pictures written: the start point and two after it.
    std::vector<RawRecordingRecord> pictures;
    for (const auto until = std::chrono::steady_clock::now() + 60s;
         std::chrono::steady_clock::now() < until && player.running() && pictures.size() < 3;) {
        std::this_thread::sleep_for(200ms);
        pictures = recorded_pictures(recordings);
    }
    ASSERT_GE(pictures.size(), 3u) << "the recording held " << pictures.size()
                                   << " coded pictures after 60 s\n" << player.log() << streamer.log();
    std::ofstream(recordFile) << "stop\n";
    EXPECT_TRUE(player.awaitLog("probe stop_recording", 60.0)) << player.log();

    // The first recorded picture is a start point (an IDR picture) and
    // decodes whole on its own.
    const RawRecordingRecord& first = pictures.front();
    EXPECT_EQ(first.header.pixelFormat, static_cast<i32>(RawRecordingBlockKind::coded_h264));
    const RecoveryPoint point =
        find_recovery_point(VideoCodec::H264, first.payload.data(), static_cast<i32>(first.payload.size()));
    EXPECT_TRUE(point.intra) << "the recording begins with NAL units " << nal_type_list(first);
    H264Decoder decoder;
    EXPECT_TRUE(decoder.decode(first.payload.data(), first.payload.size()));
    decoder.flush();
    ASSERT_FALSE(decoder.pictures().empty()) << "the first recorded picture did not decode";
    EXPECT_TRUE(decoder.pictures().front().key);
    EXPECT_EQ(decoder.pictures().front().width, variant.width);
    // The streamer answered the player's request with a start point: its
    // once-a-second report counts one (awaited: the report follows it).
    auto startPointsReported = [&] {
        const std::string log = streamer.log();
        const size_t at = log.rfind(" start points, ");
        const size_t from = at == std::string::npos ? at : log.rfind(' ', at - 1);
        return from == std::string::npos ? 0L : std::strtol(log.c_str() + from + 1, nullptr, 10);
    };
    for (const auto until = std::chrono::steady_clock::now() + 60s;
         std::chrono::steady_clock::now() < until && streamer.running() && startPointsReported() < 1;) {
        std::this_thread::sleep_for(200ms);
    }
    EXPECT_GE(startPointsReported(), 1L) << streamer.log();

    player.signal(SIGTERM);
    streamer.signal(SIGTERM);
    EXPECT_EQ(player.waitExit(Program::kShutdownBound), 0) << player.err();
    EXPECT_EQ(streamer.waitExit(Program::kShutdownBound), 0) << streamer.err();
}

// The streamer codes a start point every 15 pictures (half a second); the
// player records the live stream into a time-based ring buffer of one
// second, which wraps inside a group of pictures. After several wraps the
// kept window begins with a start point and every kept picture decodes.
TEST_F(PluginHostProgram, ALiveRingBufferRecordingBeginsAtAStartPointAfterItWrapped) {
    LiveRecording run;
    startLiveRecording(
        [](Config::VideoEncoderSettings& encoder) {
            encoder.intra_refresh = false;
            encoder.frames_type = Config::NvencFramesType::ipp;
            encoder.gop_length = 15;
            encoder.all_i_fast_start = false;
        },
        [](Config::ProjectSettings& project) {
            project.raw_rec_create_new_folder = true;
            project.raw_rec_use_ring_buffer = true;
            project.raw_rec_time_based = true;
            project.raw_rec_size_based = false;
            project.raw_rec_ring_buffer_limit_sec = 1;
            project.raw_rec_ring_buffer_size_mb = 64; // the free space it needs
        },
        &run);
    if (HasFatalFailure()) {
        return;
    }
    Program& player = *run.player;
    // While it records, the file read from its start holds the current lap:
    // its first picture 4 s into the recording means four wraps at least.
    constexpr u64 four_laps_ns = 4000000000ull;
    std::vector<RawRecordingRecord> lap;
    for (const auto until = std::chrono::steady_clock::now() + 120s;
         std::chrono::steady_clock::now() < until && player.running() &&
         (lap.empty() || lap.front().header.recorderTime < four_laps_ns);) {
        std::this_thread::sleep_for(200ms);
        lap = recorded_pictures(run.recordings);
    }
    ASSERT_FALSE(lap.empty()) << player.log();
    ASSERT_GE(lap.front().header.recorderTime, four_laps_ns) << "the recording did not wrap four times\n"
                                                             << player.log();
    std::ofstream(run.recordFile) << "stop\n";
    ASSERT_TRUE(player.awaitLog("probe stop_recording", 60.0)) << player.log();

    bool fromFooter = false;
    const std::vector<RawRecordingRecord> pictures = recorded_pictures(run.recordings, &fromFooter);
    ASSERT_FALSE(pictures.empty());
    EXPECT_TRUE(fromFooter) << "the stopped recording has no index";
    // The window is what is left of the lap before the current one and the
    // current lap, not the recording's start.
    EXPECT_GE(pictures.front().header.recorderTime, four_laps_ns - 1000000000ull);
    const RecordingDecodeCheck check = decode_recorded(pictures);
    EXPECT_TRUE(check.firstIsStartPoint) << "the kept window begins with NAL units " << nal_type_list(pictures.front());
    EXPECT_EQ(check.failedPackets, 0u);
    EXPECT_EQ(check.decoded, pictures.size()) << "of " << pictures.size() << " kept pictures";
    EXPECT_GE(pictures.size(), 2u) << "the window lost its pictures";

    player.signal(SIGTERM);
    run.streamer->signal(SIGTERM);
    EXPECT_EQ(player.waitExit(Program::kShutdownBound), 0) << player.err();
    EXPECT_EQ(run.streamer->waitExit(Program::kShutdownBound), 0) << run.streamer->err();
}

TEST_F(PluginHostProgram, ProbesReachTheLinksMetadataAndBandwidthOfBothSides) {
    e2e::LoopbackVariant variant = e2e::small_variant_on_free_ports();
    // The player's probe reads the metadata of the picture each rendered
    // frame shows, and a player that renders late shows only the newer of
    // two pictures: at 15 pictures a second a loaded machine still renders
    // every one in time.
    variant.fps = 15;
    // The plug-in's bandwidth request is checked on the rate sent: one repair
    // packet a frame, so that the repair share does not add half again.
    variant.fecAmount = 0.0f;
    const std::string codedOutput = path("coded.h264");
    variant.codedOutputPath = codedOutput;
    std::string why;
    // The second player listens on a port of its own; the link the probe
    // adds sends there from a port of its own.
    e2e::LoopbackVariant second = variant;
    second.playerListenPort = e2e::free_udp_port();
    second.playerPort = second.playerListenPort;
    second.streamerPort = e2e::free_udp_port();
    const std::string streamerProject = projectFolder("streamer") + "/streamer.qproj";
    const std::string playerProject = projectFolder("player") + "/player.qproj";
    const std::string secondProject = projectFolder("second") + "/player.qproj";
    ASSERT_TRUE(e2e::write_streamer_variant(streamerProject, variant, &why)) << why;
    ASSERT_TRUE(e2e::write_player_variant(playerProject, variant, &why)) << why;
    ASSERT_TRUE(e2e::write_player_variant(secondProject, second, &why)) << why;
    const std::string secondLink =
        std::to_string(second.playerListenPort) + ":" + std::to_string(second.streamerPort);

    Program streamer(root(), {"--headless", "--project", streamerProject, "--plugin-param", "probe_role", "streamer",
                              "--plugin-param", "probe_second_link", secondLink});
    ASSERT_TRUE(streamer.awaitLog("GitHash: ", 60.0)) << streamer.err();
    Program player(root(), {"--headless", "--multiple-streamers", "--project", playerProject, "--plugin-param",
                            "probe_role", "player"});
    Program secondPlayer(root(), {"--headless", "--multiple-streamers", "--project", secondProject,
                                  "--plugin-param", "probe_role", "player"});

    // The streamer's own links and the remote streamer entity's on the player.
    EXPECT_TRUE(streamer.awaitLog("probe streamer links 1 bind 127.0.0.1", 60.0)) << streamer.log();
    EXPECT_TRUE(streamer.awaitLog("probe second link added, links 2", 60.0)) << streamer.log();
    EXPECT_TRUE(player.awaitLog("probe player links 1 bind", 60.0)) << player.log();
    // Audio sending through the SDK: the streamer's own and a remote
    // streamer's answer true; a selector naming nothing false.
    EXPECT_TRUE(streamer.awaitLog("probe streamer audio sending 1", 60.0)) << streamer.log();
    EXPECT_TRUE(player.awaitLog("probe player audio sending 1 0", 60.0)) << player.log();
    // The link records of the scene parameters: link 0's uuid found again
    // at index 0, its encryption flag written, on both sides.
    for (Program* side : {&streamer, &player}) {
        const char* name = side == &streamer ? "streamer" : "player";
        EXPECT_TRUE(side->awaitLog(std::string("probe ") + name + " link params 0 index 0 errors 0 0 encryption 0 0", 60.0))
            << side->log();
    }
    // The remote streamer's receive statistics of its link: received frames
    // from a sending socket.
    EXPECT_TRUE(player.awaitLog("probe player receive stats frame ", 60.0)) << player.log();
    EXPECT_EQ(player.log().find("probe player receive stats failed"), std::string::npos) << player.log();
    EXPECT_EQ(player.log().find("probe player receive stats frame 0 "), std::string::npos) << player.log();
    EXPECT_EQ(player.log().find(" port 0 "), std::string::npos) << player.log();
    // The time since the link's last datagram: from its receive statistics,
    // a fraction of a second while pictures come 15 times a second.
    {
        const std::string log = player.log();
        const size_t at = log.find("probe player receive stats frame ");
        int error = -1;
        unsigned long long sinceNs = 0;
        ASSERT_NE(at, std::string::npos);
        ASSERT_EQ(std::sscanf(log.c_str() + log.find(" since ", at), " since %d %llu", &error, &sinceNs), 2) << log;
        EXPECT_EQ(error, 0);
        EXPECT_LT(sinceNs, 2'000'000'000ull);
    }

    // Frames' metadata reach the player with their pictures, each intact and
    // in order, 100 consecutive frames without a gap on the clean link (the
    // player renders on each arriving picture). Every block is checked
    // against its own number, so none sits on another frame.
    const auto until = std::chrono::steady_clock::now() + 90s;
    MetadataSeen seen;
    while (std::chrono::steady_clock::now() < until) {
        seen = metadata_seen(player.log());
        if (longest_consecutive_run(seen.counters) >= 100 || !player.running()) {
            break;
        }
        std::this_thread::sleep_for(200ms);
    }
    std::printf("metadata: %zu blocks seen, longest consecutive run %zu\n", seen.counters.size(),
                longest_consecutive_run(seen.counters));
    std::string gaps;
    for (size_t i = 1; i < seen.counters.size(); ++i) {
        if (seen.counters[i] != seen.counters[i - 1] + 1) {
            gaps += std::to_string(seen.counters[i - 1]) + "->" + std::to_string(seen.counters[i]) + " ";
        }
    }
    EXPECT_GE(longest_consecutive_run(seen.counters), 100u) << "gaps: " << gaps;
    for (size_t i = 1; i < seen.counters.size(); ++i) {
        ASSERT_GT(seen.counters[i], seen.counters[i - 1]) << "in order, never an older frame's block";
    }
    EXPECT_FALSE(seen.damaged) << seen.damagedLines;
    EXPECT_EQ(streamer.log().find("probe metadata refused"), std::string::npos);

    // The request of 1 Mbit/s is the encoder's bitrate: the coded video the
    // streamer writes (the rate-controlled payload) follows it within 10 s,
    // the average over 4 s; the encoder's constant-bitrate control holds the
    // average within a few percent of its target. FEC repair packets and
    // packet headers come on top of it on the wire. The file is read as it
    // grows until a 4 s window ends under the request or 10 s have passed.
    ASSERT_TRUE(streamer.awaitLog("probe bandwidth request 1 1", 30.0)) << streamer.log();
    // Before it the probe offered a NaN and a negative bytes-in-flight
    // target, which the regulator would take for a share of the link: both
    // refused, and named.
    EXPECT_NE(streamer.log().find("probe unsound targets taken: NaN 0, -0.5 0"), std::string::npos)
        << streamer.log();
    EXPECT_NE(streamer.log().find("A plug-in's bytes-in-flight target nan refused: it must be a number of 0 or more"),
              std::string::npos)
        << streamer.log();
    const auto requested = std::chrono::steady_clock::now();
    std::vector<std::pair<std::chrono::steady_clock::time_point, std::uintmax_t>> sizes;
    double codedMbps = -1.0;
    double windowSeconds = 0.0;
    while (std::chrono::steady_clock::now() < requested + 10s) {
        std::this_thread::sleep_for(200ms);
        const auto now = std::chrono::steady_clock::now();
        sizes.emplace_back(now, std::filesystem::file_size(codedOutput));
        const auto start = std::find_if(sizes.begin(), sizes.end(), [&](const auto& s) { return s.first >= now - 4s; });
        windowSeconds = std::chrono::duration<double>(now - start->first).count();
        if (windowSeconds < 3.8) {
            continue;
        }
        codedMbps = 8.0 * static_cast<double>(sizes.back().second - start->second) / windowSeconds / 1e6;
        if (codedMbps < 1.05) {
            break;
        }
    }
    const double reachedAfter =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - requested).count();
    std::printf("coded video over %.1f s ending %.1f s after the request: %.3f Mbit/s\n", windowSeconds,
                reachedAfter, codedMbps);
    EXPECT_GT(codedMbps, 0.05) << "the streamer keeps sending";
    EXPECT_LT(codedMbps, 1.05);
    // On the wire the coded video comes with the repair packets and headers
    // of its small frames, which the request does not bound; the rate has
    // come down from the 4 Mbit/s of the project: the middle of the last
    // five figures (a refresh picture's burst lifts one of them), read as the
    // figures come until it is down or 20 figures have come.
    const auto middleOfLastFive = [](const std::vector<double>& rates) {
        std::vector<double> last(rates.end() - 5, rates.end());
        std::nth_element(last.begin(), last.begin() + 2, last.end());
        return last[2];
    };
    const std::vector<double> before = sent_mbps_after(streamer.log(), "GitHash: ");
    const auto bitrateUntil = std::chrono::steady_clock::now() + 30s;
    std::vector<double> rates;
    while (std::chrono::steady_clock::now() < bitrateUntil) {
        rates = sent_mbps_after(streamer.log(), "probe bandwidth request 1 1");
        if (rates.size() >= 20 || (rates.size() >= 5 && middleOfLastFive(rates) < 1.4)) {
            break;
        }
        std::this_thread::sleep_for(200ms);
    }
    ASSERT_FALSE(rates.empty()) << streamer.log();
    std::string figures;
    for (double r : before) {
        figures += std::to_string(r) + " ";
    }
    figures += "| request | ";
    for (double r : rates) {
        figures += std::to_string(r) + " ";
    }
    std::printf("sent Mbit/s: %s\n", figures.c_str());
    ASSERT_GE(rates.size(), 5u) << figures;
    EXPECT_LT(middleOfLastFive(rates), 1.4) << figures;

    // The link the plug-in added carries the stream to the second player.
    const MetadataSeen atSecond = metadata_seen(secondPlayer.log());
    EXPECT_GE(atSecond.counters.size(), 10u) << secondPlayer.log();
    EXPECT_FALSE(atSecond.damaged) << atSecond.damagedLines;

    secondPlayer.signal(SIGTERM);
    player.signal(SIGTERM);
    streamer.signal(SIGTERM);
    EXPECT_EQ(secondPlayer.waitExit(Program::kShutdownBound), 0);
    EXPECT_EQ(player.waitExit(Program::kShutdownBound), 0);
    EXPECT_EQ(streamer.waitExit(Program::kShutdownBound), 0);
}

void write_text(const std::string& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

// Frames that forward error correction restored carry their metadata as
// sent: through a relay that loses and reorders datagrams, every block the
// player reads is intact.
TEST_F(PluginHostProgram, MetadataOfRepairedFramesArrivesIntact) {
    e2e::LoopbackVariant variant = e2e::small_variant_on_free_ports();
    variant.fecAmount = 0.5f;
    net::relay::LossyRelay relay(variant.playerListenPort, net::relay::RelayOptions{});
    ASSERT_TRUE(relay.ok());
    variant.playerPort = relay.port();
    std::string why;
    const std::string streamerProject = projectFolder("streamer") + "/streamer.qproj";
    const std::string playerProject = projectFolder("player") + "/player.qproj";
    ASSERT_TRUE(e2e::write_streamer_variant(streamerProject, variant, &why)) << why;
    ASSERT_TRUE(e2e::write_player_variant(playerProject, variant, &why)) << why;
    Program streamer(root(), {"--headless", "--project", streamerProject, "--plugin-param", "probe_role", "streamer"});
    ASSERT_TRUE(streamer.awaitLog("GitHash: ", 60.0)) << streamer.err();
    Program player(root(), {"--headless", "--multiple-streamers", "--project", playerProject, "--plugin-param",
                            "probe_role", "player"});
    ASSERT_TRUE(player.awaitLog("probe metadata ", 60.0)) << player.log();
    const size_t clean = metadata_seen(player.log()).counters.size();
    relay.set_loss(0.05, 0.02);
    // 200 pictures' blocks while the relay loses and reorders.
    const auto until = std::chrono::steady_clock::now() + 40s;
    MetadataSeen seen;
    while (std::chrono::steady_clock::now() < until && !seen.damaged && player.running() &&
           seen.counters.size() < clean + 200) {
        std::this_thread::sleep_for(200ms);
        seen = metadata_seen(player.log());
    }
    relay.set_loss(0.0, 0.0);
    std::printf("relay lost %llu datagrams; %zu blocks seen\n", static_cast<unsigned long long>(relay.dropped()),
                seen.counters.size());
    EXPECT_GT(relay.dropped(), 0u);
    EXPECT_GE(seen.counters.size(), 100u);
    EXPECT_FALSE(seen.damaged) << seen.damagedLines;
    player.signal(SIGTERM);
    streamer.signal(SIGTERM);
    EXPECT_EQ(player.waitExit(Program::kShutdownBound), 0);
    EXPECT_EQ(streamer.waitExit(Program::kShutdownBound), 0);
}

// Datagrams of every link type but LLTP in turn (41 bytes, the type byte
// last), twice a second from a socket of their own until destroyed: what a
// stale program left on the player's port, or anyone who wants the stream
// dark, sends.
class Trickle {
public:
    Trickle(u16 target, TrickleKind kind) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(local);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
            return;
        }
        port_ = ntohs(local.sin_port);
        thread_ = std::thread([this, target, kind] {
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            to.sin_port = htons(target);
            std::vector<u8> datagram(41, 0x55);
            std::unique_lock lock(mutex_);
            for (u8 type = 1, frame = 0; !stop_; type = static_cast<u8>(type % 7 + 1), ++frame) {
                datagram.back() = type;
                if (kind == TrickleKind::HalfLltpFrames) {
                    const u8 header[8] = {0x4F, 0x00, 0x00, frame, 0x00, 0x02, 0x00, 0x00}; // frame, 2 packets, 0
                    std::copy(std::begin(header), std::end(header), datagram.begin());
                    datagram.back() = 0x00; // Lltp
                }
                ::sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
                stopped_.wait_for(lock, 500ms, [this] { return stop_; });
            }
        });
    }
    ~Trickle() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        stopped_.notify_all();
        if (thread_.joinable()) {
            thread_.join();
        }
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Trickle(const Trickle&) = delete;
    Trickle& operator=(const Trickle&) = delete;
    u16 port() const { return port_; }

private:
    int fd_ = -1;
    u16 port_ = 0;
    std::mutex mutex_;
    std::condition_variable stopped_;
    bool stop_ = false;
    std::thread thread_;
};

// How often a log names `address` as the link's new peer.
size_t peer_lines(const std::string& log, const std::string& address) {
    const std::string head = "Link peer is now " + address;
    size_t count = 0;
    for (size_t at = log.find(head); at != std::string::npos; at = log.find(head, at + 1)) {
        const size_t next = at + head.size();
        count += next < log.size() && std::isdigit(static_cast<unsigned char>(log[next])) ? 0 : 1;
    }
    return count;
}

// Waits, far longer than it needs, until the player's probe has logged at
// least `count` pictures carrying the streamer's metadata.
bool await_pictures(Program& player, size_t count) {
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (metadata_seen(player.log()).counters.size() < count) {
        if (std::chrono::steady_clock::now() > until || !player.running()) {
            return false;
        }
        std::this_thread::sleep_for(100ms);
    }
    return true;
}

// A socket sending datagrams of the link types (keep-alives and the like)
// to the player's port before the streamer's first datagram arrives, and on
// through a restart of the streamer, holds the player's link each time the
// streamer is silent, but never against the streamer's stream: the player
// shows the streamer's pictures soon after each start, and the trickle
// never becomes the peer again while the streamer sends.
// A streamer and a player on loopback, the streamer's datagrams held back by
// a relay until the trickle (sending to the player's port from before the
// streamer's first datagram) holds the player's link, then let through.
struct BehindTrickle {
    std::unique_ptr<net::relay::LossyRelay> relay;
    std::unique_ptr<Trickle> trickle;
    std::string trickleAddress;
    std::vector<std::string> streamerArgs;
    std::unique_ptr<Program> streamer;
    std::unique_ptr<Program> player;
};

void PluginHostProgram::startBehindTrickle(TrickleKind kind, BehindTrickle* run) {
    e2e::LoopbackVariant variant = e2e::small_variant_on_free_ports();
    variant.fps = 15; // every picture rendered in time on a loaded machine (see above)
    run->relay = std::make_unique<net::relay::LossyRelay>(variant.playerListenPort, net::relay::RelayOptions{});
    ASSERT_TRUE(run->relay->ok());
    run->relay->set_loss(1.0, 0.0); // the streamer's datagrams wait until the trickle holds the link
    variant.playerPort = run->relay->port();
    std::string why;
    const std::string streamerProject = projectFolder("streamer") + "/streamer.qproj";
    const std::string playerProject = projectFolder("player") + "/player.qproj";
    ASSERT_TRUE(e2e::write_streamer_variant(streamerProject, variant, &why)) << why;
    ASSERT_TRUE(e2e::write_player_variant(playerProject, variant, &why)) << why;
    run->trickle = std::make_unique<Trickle>(variant.playerListenPort, kind);
    ASSERT_NE(run->trickle->port(), 0);
    run->trickleAddress = "127.0.0.1:" + std::to_string(run->trickle->port());
    run->streamerArgs = {"--headless", "--project", streamerProject, "--plugin-param", "probe_role", "streamer"};

    run->streamer = std::make_unique<Program>(root(), run->streamerArgs);
    ASSERT_TRUE(run->streamer->awaitLog("GitHash: ", 60.0)) << run->streamer->err();
    run->player = std::make_unique<Program>(root(), std::vector<std::string>{"--headless", "--multiple-streamers",
                                                                             "--project", playerProject,
                                                                             "--plugin-param", "probe_role", "player"});
    ASSERT_TRUE(run->player->awaitLog("Link peer is now " + run->trickleAddress, 60.0)) << run->player->log();

    // The streamer's first datagrams reach the player from here on.
    run->relay->set_loss(0.0, 0.0);
}

TEST_F(PluginHostProgram, AStrangersTrickleNeverKeepsThePlayerFromTheStreamer) {
    BehindTrickle run;
    startBehindTrickle(TrickleKind::LinkTypes, &run);
    ASSERT_FALSE(HasFatalFailure());
    Program& player = *run.player;
    std::unique_ptr<Program>& streamer = run.streamer;
    const std::string& trickleAddress = run.trickleAddress;
    ASSERT_TRUE(await_pictures(player, 15)) << "the streamer's pictures did not show within 60 s of its first send\n"
                                            << player.log();
    const size_t trickleTook = peer_lines(player.log(), trickleAddress);
    ASSERT_TRUE(await_pictures(player, 45));
    EXPECT_EQ(peer_lines(player.log(), trickleAddress), trickleTook) << "the trickle took the link from the stream";
    // Its datagrams are dropped on arrival, named (its LLTP the socket's filter refuses first).
    EXPECT_TRUE(player.awaitLog(" from " + trickleAddress + ": the link's peer is ", 60.0));

    // The streamer killed: once it has been silent long enough the trickle
    // holds the link again; the restarted streamer takes it back.
    streamer->signal(SIGKILL);
    EXPECT_EQ(streamer->waitExit(30.0), 128 + SIGKILL);
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (peer_lines(player.log(), trickleAddress) == trickleTook && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_GT(peer_lines(player.log(), trickleAddress), trickleTook) << player.log();
    const size_t shownBefore = metadata_seen(player.log()).counters.size();
    streamer = std::make_unique<Program>(root(), run.streamerArgs);
    ASSERT_TRUE(streamer->awaitLog("GitHash: ", 60.0)) << streamer->err();
    ASSERT_TRUE(await_pictures(player, shownBefore + 15))
        << "the restarted streamer's pictures did not show within 60 s\n" << player.log();
    const size_t trickleRetook = peer_lines(player.log(), trickleAddress);
    ASSERT_TRUE(await_pictures(player, shownBefore + 45));
    EXPECT_EQ(peer_lines(player.log(), trickleAddress), trickleRetook) << "the trickle took the link from the stream";

    player.signal(SIGTERM);
    streamer->signal(SIGTERM);
    EXPECT_EQ(player.waitExit(30.0), 0);
    EXPECT_EQ(streamer->waitExit(30.0), 0);
}

// A socket sending LLTP packets with sound headers that never make a whole
// frame, before the streamer's first datagram arrives: it holds the player's
// link until its frames are given up (no picture), then the streamer's stream
// takes over (a warning says why) and its pictures show; the trickle never
// takes the link back while the streamer's frames give pictures.
TEST_F(PluginHostProgram, AStrangersHalfFramesNeverKeepThePlayerFromTheStreamer) {
    BehindTrickle run;
    startBehindTrickle(TrickleKind::HalfLltpFrames, &run);
    ASSERT_FALSE(HasFatalFailure());
    Program& player = *run.player;
    Program& streamer = *run.streamer;
    const std::string& trickleAddress = run.trickleAddress;
    ASSERT_TRUE(await_pictures(player, 15)) << "the streamer's pictures did not show within 60 s of its first send\n"
                                            << player.log();
    EXPECT_NE(player.log().find("in place of " + trickleAddress + ", which delivers the stream less"),
              std::string::npos)
        << player.log();
    const size_t trickleTook = peer_lines(player.log(), trickleAddress);
    ASSERT_TRUE(await_pictures(player, 45));
    EXPECT_EQ(peer_lines(player.log(), trickleAddress), trickleTook) << "the trickle took the link from the stream";

    player.signal(SIGTERM);
    streamer.signal(SIGTERM);
    EXPECT_EQ(player.waitExit(30.0), 0);
    EXPECT_EQ(streamer.waitExit(30.0), 0);
}

// The frame rates in a streamer's output headers ("Output (320x240, 30.0
// fps, ...") of a log from byte `from` on.
std::vector<double> output_fps(const std::string& log, size_t from) {
    std::vector<double> rates;
    for (size_t at = log.find("Output (", from); at != std::string::npos; at = log.find("Output (", at + 1)) {
        const size_t comma = log.find(", ", at);
        if (comma != std::string::npos && comma < log.find('\n', at) && log.compare(comma, 10, ", Stopping") != 0) {
            rates.push_back(std::atof(log.c_str() + comma + 2));
        }
    }
    return rates;
}

// Error lines of a log from byte `from` on.
size_t error_lines(const std::string& log, size_t from) {
    size_t count = 0;
    for (size_t at = log.find("[ERROR]", from); at != std::string::npos; at = log.find("[ERROR]", at + 1)) {
        ++count;
    }
    return count;
}

// Bogus single-packet LLTP frames (random frame numbers and bytes), 2,000 a
// second for 3 s, sent into the relay, which hands them to the player from
// the address the streamer's datagrams come from: a sender forging the
// streamer's address, as the player sees it. (The relay answers the last
// sender, so the player's reports of the bogus frames go to the flood's
// socket; the regulator's part is checked apart, on a simulated clock.) The
// player's decoder's complaints stay a few lines a second, its pictures go
// on, its shown rate stays the streamer's (bogus frames are no pictures), and
// the streamer's bitrate factor is above 0.5 after the flood.
TEST_F(PluginHostProgram, AFloodFromTheStreamersAddressBuysNoLastingDamage) {
    e2e::LoopbackVariant variant = e2e::small_variant_on_free_ports();
    variant.fps = 15;
    net::relay::LossyRelay relay(variant.playerListenPort, net::relay::RelayOptions{});
    ASSERT_TRUE(relay.ok());
    variant.playerPort = relay.port();
    std::string why;
    const std::string streamerProject = projectFolder("streamer") + "/streamer.qproj";
    const std::string playerProject = projectFolder("player") + "/player.qproj";
    ASSERT_TRUE(e2e::write_streamer_variant(streamerProject, variant, &why)) << why;
    ASSERT_TRUE(e2e::write_player_variant(playerProject, variant, &why)) << why;
    Program streamer(root(), {"--headless", "--project", streamerProject, "--plugin-param", "probe_role", "streamer"});
    ASSERT_TRUE(streamer.awaitLog("GitHash: ", 60.0)) << streamer.err();
    Program player(root(), {"--headless", "--multiple-streamers", "--project", playerProject, "--plugin-param",
                            "probe_role", "player"});
    ASSERT_TRUE(await_pictures(player, 30)) << player.log();

    // What the player counts as shown without the flood.
    const size_t cleanFrom = player.log().size();
    ASSERT_TRUE(player.awaitLog("Player: ", 60.0));
    ASSERT_TRUE(await_pictures(player, metadata_seen(player.log()).counters.size() + 45)) << player.log();
    const std::vector<double> cleanFps = figures_after(player.log(), cleanFrom, "Player: ");
    ASSERT_FALSE(cleanFps.empty());
    const double usualFps = *std::max_element(cleanFps.begin(), cleanFps.end());

    const size_t playerFrom = player.log().size();
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(relay.port());
    std::mt19937 random(11);
    const int seconds = 3;
    const int perTenMs = 20; // 2,000 a second
    for (int tick = 0; tick < seconds * 100; ++tick) {
        for (int k = 0; k < perTenMs; ++k) {
            std::vector<u8> datagram(200);
            for (u8& b : datagram) {
                b = static_cast<u8>(random());
            }
            const u8 header[8] = {0x4F, 0x00, static_cast<u8>(random()), static_cast<u8>(random()), 0x00, 0x01, 0x00,
                                  0x00};
            std::copy(std::begin(header), std::end(header), datagram.begin());
            datagram.back() = 0x00; // Lltp
            ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
        }
        std::this_thread::sleep_for(10ms);
    }
    ::close(fd);
    const size_t streamerFrom = streamer.log().size();
    const auto floodEnd = std::chrono::steady_clock::now();

    // The regulator comes back: a bitrate factor above 0.5 (bounded far
    // above the seconds it takes; the time is printed).
    bool back = false;
    while (!back && std::chrono::steady_clock::now() < floodEnd + 90s && streamer.running()) {
        for (double factor : figures_after(streamer.log(), streamerFrom, "bitrate factor ")) {
            back = back || factor > 0.5;
        }
        std::this_thread::sleep_for(200ms);
    }
    std::printf("bitrate factor above 0.5 %.1f s after the flood\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - floodEnd).count());
    EXPECT_TRUE(back) << streamer.log().substr(streamerFrom);
    ASSERT_TRUE(await_pictures(player, metadata_seen(player.log()).counters.size() + 15)) << player.log();

    // Bogus frames that the decoder takes without a word (no start code in
    // them) are no pictures: the player's rate stays the streamer's, the
    // median of its output headers' (the bound is generous for a report
    // second that spans more frames).
    const std::string playerLog = player.log();
    const std::vector<double> floodFps = figures_after(playerLog, playerFrom, "Player: ");
    const double floodMax = floodFps.empty() ? 0.0 : *std::max_element(floodFps.begin(), floodFps.end());
    std::vector<double> sourceFps = output_fps(streamer.log(), 0);
    ASSERT_FALSE(sourceFps.empty()) << streamer.log();
    std::nth_element(sourceFps.begin(), sourceFps.begin() + sourceFps.size() / 2, sourceFps.end());
    const double sourceRate = sourceFps[sourceFps.size() / 2];
    std::printf("player: at most %.1f fps before the flood, %.1f from it on; the streamer sends %.1f\n", usualFps,
                floodMax, sourceRate);
    EXPECT_FALSE(floodFps.empty());
    EXPECT_LE(floodMax, 1.5 * sourceRate) << playerLog.substr(playerFrom);
    const size_t errors = error_lines(playerLog, playerFrom);
    std::printf("player: %zu error lines from the flood on\n", errors);
    EXPECT_LE(errors, 100u) << playerLog.substr(playerFrom);

    player.signal(SIGTERM);
    streamer.signal(SIGTERM);
    EXPECT_EQ(player.waitExit(30.0), 0);
    EXPECT_EQ(streamer.waitExit(30.0), 0);
}

// A string option of a plug-in entity's record.
Config::PluginEntitySettingsEntry text_option(const char* key, const std::string& value) {
    Config::PluginEntitySettingsEntry entry;
    entry.key = key;
    entry.type = Config::PluginEntitySettingsValueType::string;
    entry.typeData.string.data = value;
    return entry;
}

// The colour bars ("rrggbb,...") after `field` ("view bars", "frame bars")
// in the sampler probe's line.
std::vector<std::string> bars_after(const std::string& line, const std::string& field) {
    std::vector<std::string> bars;
    const size_t at = line.find(" " + field + " ");
    if (at == std::string::npos) {
        return bars;
    }
    const size_t from = at + field.size() + 2;
    std::istringstream list(line.substr(from, line.find(' ', from) - from));
    std::string bar;
    while (std::getline(list, bar, ',')) {
        bars.push_back(bar);
    }
    return bars;
}

// A plug-in entity in the streamer's scene samples a camera view of the
// stream's frames through the host's sampler: the virtual camera at the
// stream's camera sees the test picture's colour bars, all of them, in the
// order the frame shows them.
TEST_F(PluginHostProgram, ASampledCameraViewHoldsTheScenesPixels) {
    const e2e::LoopbackVariant variant = e2e::small_variant_on_free_ports();
    const std::string project = projectFolder("sampler") + "/streamer.qproj";
    std::string why;
    ASSERT_TRUE(e2e::write_streamer_variant(project, variant, &why)) << why;
    Option<Config::ProjectSettings> loaded = Config::ProjectSettings::New::load(project.c_str());
    ASSERT_TRUE(loaded);
    const Config::EntitySettings& video = e2e::streamer_video_entity(*loaded);
    Config::EntitySettings probe;
    probe.id = "sampler";
    probe.uuid = generate_uuid();
    probe.type = Config::EntityType::plugin_entity;
    probe.typeData.plugin_entity.type_id = "c0ffee00-2222-4333-8444-666666666666";
    probe.typeData.plugin_entity.options = {
        text_option("probe_role", "sampler"),
        text_option("probe_source", video.id + ":" + std::to_string(e2e::streamer_video_stream(*loaded).id))};
    loaded->scene_manager.scenes.at(0).root_entity.children.push_back(probe);
    ASSERT_TRUE(loaded->save(project.c_str(), false));

    Program streamer(root(), {"--headless", "--project", project});
    ASSERT_TRUE(streamer.awaitLog("probe sampled view ", 60.0)) << streamer.log() << streamer.err();
    const std::string log = streamer.log();
    const size_t at = log.find("probe sampled view ");
    const std::string line = log.substr(at, log.find_first_of("\r\n", at) - at); // lines end in CR LF
    const std::vector<std::string> view = bars_after(line, "view bars");
    const std::vector<std::string> frame = bars_after(line, "frame bars");
    // The seven bars of the upper part of the test picture, none black.
    EXPECT_EQ(frame.size(), 7u) << line;
    EXPECT_EQ(view, frame) << line;
    EXPECT_EQ(std::count(view.begin(), view.end(), "000000"), 0) << line;

    streamer.signal(SIGTERM);
    EXPECT_EQ(streamer.waitExit(Program::kShutdownBound), 0);
}

// The log is read while the program writes it, and its buffer reaches the
// file in blocks that may end inside a line: such a line is left for a later
// read, never parsed half (a block number with a cut "intact" read as damaged).
TEST(ProgramLogReading, ALineStillBeingWrittenIsLeftForALaterRead) {
    const struct {
        const char* written;
        const char* read;
    } cases[] = {
        {"", ""},
        {"one\ntwo\n", "one\ntwo\n"},
        {"one\ntw", "one\n"},
        {"no line end yet", ""},
        {"probe metadata 131 intact\nprobe metadata 132 in", "probe metadata 131 intact\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(complete_lines(c.written), c.read) << c.written;
    }
    const std::string cut = "x probe metadata 131 intact\nx probe metadata 132 in";
    EXPECT_TRUE(metadata_seen(cut).damaged) << "a cut line parsed whole looks damaged";
    const MetadataSeen seen = metadata_seen(complete_lines(cut));
    EXPECT_FALSE(seen.damaged);
    EXPECT_EQ(seen.counters, std::vector<unsigned>{131u});
}

// A scene file: one tree of two entities.
constexpr const char* kSceneFile = R"(config = {
id = "Site";
uuid = "7d2e1f00-1111-4a52-9b1e-2f7c1d1e0a01";
children = (
  { id = "Sign"; uuid = "7d2e1f00-1111-4a52-9b1e-2f7c1d1e0a02"; type = "text"; text = "site"; },
  { id = "Note"; uuid = "7d2e1f00-1111-4a52-9b1e-2f7c1d1e0a03"; type = "text"; text = "note"; }
);
};
)";

// A project file of two scenes, an entity in each.
constexpr const char* kProjectFile = R"(config = {
scene_manager = {
  next_scene_id = 8;
  scenes = (
    { scene_id = 3; uuid = "7d2e1f00-2222-4a52-9b1e-2f7c1d1e0a01";
      root_entity = { children = (
        { id = "Gate"; uuid = "7d2e1f00-2222-4a52-9b1e-2f7c1d1e0a02"; type = "text"; text = "gate"; } ); }; },
    { scene_id = 7; uuid = "7d2e1f00-2222-4a52-9b1e-2f7c1d1e0a03";
      root_entity = { children = (
        { id = "Yard"; uuid = "7d2e1f00-2222-4a52-9b1e-2f7c1d1e0a04"; type = "text"; text = "yard"; } ); }; }
  );
};
};
)";

// The ids a probe's import of `file` logged: ok, first id, last id; empty
// when the probe did not log the file.
std::vector<int> import_result(const std::string& log, const std::string& file) {
    const size_t at = log.find("probe import " + file + " ");
    int ok = -1, first = -1, last = -1;
    if (at == std::string::npos ||
        std::sscanf(log.c_str() + at + 14 + file.size(), "%d %d %d", &ok, &first, &last) != 3) {
        return {};
    }
    return {ok, first, last};
}

// A plug-in imports scene files into the running program: a scene file is
// one scene, a project file brings each of its scenes, a path relative to
// the open project is found beside it, and a file that is missing or is no
// scene answers false and adds nothing.
TEST_F(PluginHostProgram, ImportedSceneFilesAddTheirEntitiesAsScenes) {
    const e2e::LoopbackVariant variant = e2e::small_variant_on_free_ports();
    const std::string folder = projectFolder("importer");
    const std::string project = folder + "/player.qproj";
    std::string why;
    ASSERT_TRUE(e2e::write_player_variant(project, variant, &why)) << why;
    write_text(folder + "/site.qscene", kSceneFile);
    write_text(path("two.qproj"), kProjectFile);
    write_text(path("damaged.qscene"), "config = { id = \"x\";\nchildren = ( { id = ;");
    const std::string imports =
        "site.qscene;" + path("two.qproj") + ";" + path("missing.qscene") + ";" + path("damaged.qscene");
    const std::string expected = "7d2e1f00-1111-4a52-9b1e-2f7c1d1e0a02;7d2e1f00-1111-4a52-9b1e-2f7c1d1e0a03;"
                                 "7d2e1f00-2222-4a52-9b1e-2f7c1d1e0a02;7d2e1f00-2222-4a52-9b1e-2f7c1d1e0a04;"
                                 "7d2e1f00-3333-4a52-9b1e-2f7c1d1e0a01";

    Program program(root(), {"--headless", "--multiple-streamers", "--project", project, "--plugin-param",
                             "probe_role", "import", "--plugin-param", "probe_import", imports, "--plugin-param",
                             "probe_expect", expected});
    ASSERT_TRUE(program.awaitLog("probe scenes after ", 60.0)) << program.log() << program.err();
    const std::string log = program.log();

    const std::vector<int> site = import_result(log, "site.qscene");
    ASSERT_EQ(site.size(), 3u) << log;
    EXPECT_EQ(site[0], 1);
    EXPECT_EQ(site[1], site[2]) << "one scene, both ids its own";
    const std::vector<int> two = import_result(log, path("two.qproj"));
    ASSERT_EQ(two.size(), 3u) << log;
    EXPECT_EQ(two[0], 1);
    EXPECT_EQ(two[2] - two[1], 1) << "two scenes, added one after the other";
    EXPECT_GT(two[1], site[2]);
    for (const char* bad : {"missing.qscene", "damaged.qscene"}) {
        const std::vector<int> result = import_result(log, path(bad));
        ASSERT_EQ(result.size(), 3u) << bad << "\n" << log;
        EXPECT_EQ(result[0], 0) << bad;
    }

    // The entities of both files are in the project; the uuid no file holds is not.
    for (const char* uuid : {"7d2e1f00-1111-4a52-9b1e-2f7c1d1e0a02", "7d2e1f00-1111-4a52-9b1e-2f7c1d1e0a03",
                             "7d2e1f00-2222-4a52-9b1e-2f7c1d1e0a02", "7d2e1f00-2222-4a52-9b1e-2f7c1d1e0a04"}) {
        EXPECT_NE(log.find(std::string("probe entity ") + uuid + " 1"), std::string::npos) << uuid << "\n" << log;
    }
    EXPECT_NE(log.find("probe entity 7d2e1f00-3333-4a52-9b1e-2f7c1d1e0a01 0"), std::string::npos) << log;
    // The imports added three scenes to those the player's project holds.
    int before = -1, after = -1;
    ASSERT_EQ(std::sscanf(log.c_str() + log.find("probe scenes before "), "probe scenes before %d", &before), 1);
    ASSERT_EQ(std::sscanf(log.c_str() + log.find("probe scenes after "), "probe scenes after %d", &after), 1);
    EXPECT_GE(before, 1);
    EXPECT_EQ(after, before + 3) << log;

    program.signal(SIGTERM);
    EXPECT_EQ(program.waitExit(Program::kShutdownBound), 0);
}

} // namespace
} // namespace Kavo::test
