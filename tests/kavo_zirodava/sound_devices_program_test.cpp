// The shipped streamer and player as a pair on loopback, each on a private
// sound server of the test's with the devices a station may have: an input
// without an output (a vehicle's microphone and no speaker), an output alone,
// neither, and an output unplugged while they run and plugged back (the
// player's audio reopens on it). Both run on, name what is missing once, and
// end on SIGTERM with status 0. Then live
// audio: a tone on the streamer's server reaches the player's link in
// periods and is heard at the player's output throughout.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "audio/private_pulse.h"
#include "config/project_settings.h"
#include "e2e/loopback_projects.h"
#include "kavo_zirodava/program_process.h"
#include "net/relay/lossy_relay.h"
#include "processing/raw_recording/raw_recording_reader.h"
#include "utils/temp_folder.h"

extern char** environ;

namespace Kavo::test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kSoundRunStarted = "Render loop started";
constexpr const char* kSoundNoOutput = "Audio System: no audio output device";
constexpr const char* kSoundNoCapture = "Audio System: no audio capture device";
constexpr const char* kSoundOutputBack = "Audio System: audio output device: ";
// How long each pair runs, as a station would for a while.
constexpr double kSoundRunSeconds = 10.0;

size_t sound_line_count(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) {
        ++n;
    }
    return n;
}

class SoundDevicesProgramTest : public TempFolderTest {
protected:
    // The loopback projects on the variant's free ports; the streamer sends
    // its default input's sound, the player receives it.
    void writeProjects() {
        std::string why;
        streamerProject_ = root() + "/streamer.qproj";
        playerProject_ = root() + "/player.qproj";
        ASSERT_TRUE(e2e::write_streamer_variant(streamerProject_, variant_, &why)) << why;
        ASSERT_TRUE(e2e::write_player_variant(playerProject_, variant_, &why)) << why;
        Option<Config::ProjectSettings> streamer = Config::ProjectSettings::New::load(streamerProject_.c_str());
        Option<Config::ProjectSettings> player = Config::ProjectSettings::New::load(playerProject_.c_str());
        ASSERT_TRUE(streamer.has_value() && player.has_value());
        Config::RealtimeAudioSettings& sending = e2e::realtime_settings(*streamer).audio_zirodava_settings;
        sending.auto_start_sender = true;
        sending.use_default_capture_device = true;
        e2e::player_remote_entity(*player).typeData.remote_zirodava.realtime_audio_settings.auto_start_receiver = true;
        ASSERT_TRUE(streamer->save(streamerProject_.c_str(), false));
        ASSERT_TRUE(player->save(playerProject_.c_str(), false));
    }

    std::vector<std::string> args(const std::string& project) { return {"--headless", "--project", project}; }
    // Each program's own home: a station runs one instance of each.
    std::string home(const char* name) {
        const std::string folder = root() + "/" + name;
        std::filesystem::create_directories(folder);
        return folder;
    }

    e2e::LoopbackVariant variant_ = e2e::small_variant_on_free_ports();
    std::string streamerProject_;
    std::string playerProject_;
};

// --- A station's devices ---

struct DeviceCase {
    const char* name;
    bool input;              // a microphone (a null source)
    bool output;             // a speaker (the null sink; its monitor is an input too)
    bool unplugOutputMidRun; // the speaker removed while running, then plugged back
};

// The row by its name, in the case's name and in messages.
void PrintTo(const DeviceCase& row, std::ostream* out) {
    *out << row.name;
}

class StationDevicesTest : public SoundDevicesProgramTest, public ::testing::WithParamInterface<DeviceCase> {};

TEST_P(StationDevicesTest, StreamerAndPlayerRunOnNameWhatIsMissingOnceAndEndCleanly) {
    const DeviceCase& row = GetParam();
    PrivatePulse pulse; // PULSE_SERVER of this process, which both programs inherit
    ASSERT_TRUE(pulse.start()) << pulse.error();
    if (!row.output) {
        ASSERT_TRUE(pulse.pactl({"unload-module", "module-null-sink"})) << "the server's null sink stays";
    }
    if (row.input) {
        ASSERT_GE(pulse.loadModule("module-null-source", {"source_name=kavo_mic", "rate=48000"}), 0);
    }
    ASSERT_NO_FATAL_FAILURE(writeProjects());

    const Clock::time_point start = Clock::now();
    Program streamer(home("streamer"), args(streamerProject_));
    Program player(home("player"), args(playerProject_));
    ASSERT_TRUE(streamer.awaitLog(kSoundRunStarted)) << streamer.log() << streamer.err();
    ASSERT_TRUE(player.awaitLog(kSoundRunStarted)) << player.log() << player.err();

    // The player's audio link plays on the speaker: a stream of the server's.
    const auto playing = [&] {
        std::string streams;
        return pulse.pactl({"list", "short", "sink-inputs"}, &streams) && !streams.empty();
    };
    if (row.unplugOutputMidRun) {
        // Both have found the speaker (it is the server's only output), and
        // the player plays on it.
        ASSERT_TRUE(player.awaitCondition(playing)) << player.log();
        ASSERT_TRUE(pulse.pactl({"unload-module", "module-null-sink"}));
        EXPECT_TRUE(streamer.awaitLog(kSoundNoOutput)) << streamer.log() << streamer.err();
        EXPECT_TRUE(player.awaitLog(kSoundNoOutput)) << player.log() << player.err();
        ASSERT_GE(pulse.loadModule("module-null-sink", {"sink_name=kavo_out", "rate=48000"}), 0);
        EXPECT_TRUE(streamer.awaitLog(kSoundOutputBack)) << streamer.log() << streamer.err();
        EXPECT_TRUE(player.awaitLog(kSoundOutputBack)) << player.log() << player.err();
        // Its link reopened the output on the speaker that came back.
        EXPECT_TRUE(player.awaitCondition(playing)) << player.log();
    }
    const auto ranLongEnough = [&] {
        return std::chrono::duration<double>(Clock::now() - start).count() >= kSoundRunSeconds;
    };
    ASSERT_TRUE(streamer.awaitCondition(ranLongEnough)) << "the streamer ended:\n" << streamer.err();
    ASSERT_TRUE(player.running()) << "the player ended:\n" << player.err();

    for (Program* program : {&streamer, &player}) {
        const std::string log = program->log();
        const bool outputMissing = !row.output || row.unplugOutputMidRun;
        // Pulse gives every output a monitor input: only without an output
        // (or a microphone) is there no input.
        const bool captureMissing = !row.input && !row.output;
        EXPECT_EQ(sound_line_count(log, kSoundNoOutput), outputMissing ? 1u : 0u) << log;
        EXPECT_EQ(sound_line_count(log, kSoundNoCapture), captureMissing ? 1u : 0u) << log;
    }
    streamer.signal(SIGTERM);
    player.signal(SIGTERM);
    EXPECT_EQ(streamer.waitExit(Program::kShutdownBound), 0) << streamer.err();
    EXPECT_EQ(player.waitExit(Program::kShutdownBound), 0) << player.err();
}

INSTANTIATE_TEST_SUITE_P(Stations, StationDevicesTest,
                         ::testing::Values(DeviceCase{"InputOnly", true, false, false},
                                           DeviceCase{"OutputOnly", false, true, false},
                                           DeviceCase{"NoDevice", false, false, false},
                                           DeviceCase{"OutputUnpluggedMidRun", true, true, true}),
                         [](const ::testing::TestParamInfo<DeviceCase>& info) { return info.param.name; });

// --- The player's recording of the vehicle's audio ---

struct RecordingCase {
    const char* name;
    bool server;             // the station has a sound server (else none answers)
    bool output;             // it has a speaker (the null sink), else a microphone only
    bool unplugOutputMidRun; // the speaker removed while recording, then plugged back
};

void PrintTo(const RecordingCase& row, std::ostream* out) {
    *out << row.name;
}

// The audio records of every recording file under folder, in recorder time
// order: when each was written and what it holds (an audio frame's sequence
// number, or a period announcement).
struct RecordedAudio {
    struct Record {
        u64 time = 0; // ns since the recording's start
        bool frame = false;
        u16 sequence = 0; // of a frame
        u16 period = 0;   // of an announcement
    };
    std::vector<Record> records;
};
RecordedAudio recorded_audio(const std::string& folder) {
    RecordedAudio audio;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->path().extension() != ".qraw") {
            continue;
        }
        auto reader = RawRecordingReader::New::open(
            it->path().string(), "recording",
            RawRecordingKindFilter::only(static_cast<i32>(RawRecordingBlockKind::audio_datagram)));
        if (reader == nullptr) {
            continue;
        }
        for (size_t i = 0; i < reader->entries().size(); ++i) {
            RawRecordingRecord record;
            if (reader->readRecord(i, &record) != RawRecordingError::none || record.payload.size() < 4) {
                continue;
            }
            // The link's datagram: a little-endian marker (0xA100 announcement,
            // 0xA200 frame), then the period or the sequence number.
            const u8* b = record.payload.data();
            RecordedAudio::Record r;
            r.time = record.header.recorderTime;
            r.frame = b[0] == 0x00 && b[1] == 0xA2;
            const u16 value = static_cast<u16>(b[2] | (b[3] << 8));
            (r.frame ? r.sequence : r.period) = value;
            audio.records.push_back(r);
        }
    }
    std::sort(audio.records.begin(), audio.records.end(),
              [](const RecordedAudio::Record& a, const RecordedAudio::Record& b) { return a.time < b.time; });
    return audio;
}

// A request for the probe, whole when it appears (the probe reads and
// removes the file as soon as it exists: a file still being written would
// read empty).
void request_of_the_probe(const std::string& path, const char* word) {
    const std::string partial = path + ".partial";
    std::ofstream(partial) << word << "\n";
    std::filesystem::rename(partial, path);
}

class PlayerAudioRecordingTest : public SoundDevicesProgramTest,
                                 public ::testing::WithParamInterface<RecordingCase> {};

// The vehicle's streamer sends a tone from its microphone; the player records
// the live stream (through the probe plug-in's start_recording) on a station
// whose sound server has no speaker, has no server at all, or loses its
// speaker for a while: the recording's audio covers the whole recording
// (no stretch of the vehicle's audio over 100 ms missing, the frames as long
// as the recording), and the player runs on and ends cleanly.
TEST_P(PlayerAudioRecordingTest, TheRecordingHoldsTheVehiclesAudioWithoutPauseWhateverTheOutput) {
    const RecordingCase& row = GetParam();
    PrivatePulse vehicle;
    ASSERT_TRUE(vehicle.start()) << vehicle.error();
    ASSERT_GE(vehicle.loadModule("module-sine", {"sink=kavo_out", "frequency=1000"}), 0);
    ASSERT_TRUE(vehicle.pactl({"set-default-source", "kavo_out.monitor"}));
    PrivatePulse station;
    std::string stationServer = "PULSE_SERVER=unix:" + root() + "/no-sound-server";
    if (row.server) {
        ASSERT_TRUE(station.start()) << station.error();
        stationServer = "PULSE_SERVER=unix:" + station.socketPath();
        if (!row.output) {
            ASSERT_TRUE(station.pactl({"unload-module", "module-null-sink"}));
            ASSERT_GE(station.loadModule("module-null-source", {"source_name=kavo_mic", "rate=48000"}), 0);
        }
    }
    ASSERT_NO_FATAL_FAILURE(writeProjects());
    // The player's project in a folder of its own beside the probe, with its recording folder.
    const std::string playerFolder = home("player_project");
    const std::string recordings = root() + "/recordings";
    std::filesystem::copy_file(KAVO_PROBE_PLUGIN, playerFolder + "/probe_plugin.so");
    {
        Option<Config::ProjectSettings> player = Config::ProjectSettings::New::load(playerProject_.c_str());
        ASSERT_TRUE(player.has_value());
        player->default_recording_path = recordings;
        playerProject_ = playerFolder + "/player.qproj";
        ASSERT_TRUE(player->save(playerProject_.c_str(), false));
    }
    const std::string recordFile = root() + "/record";

    Program streamer(home("streamer"), args(streamerProject_), {"PULSE_SERVER=unix:" + vehicle.socketPath()});
    Program player(home("player"),
                   {"--headless", "--project", playerProject_, "--plugin-param", "probe_role", "player",
                    "--plugin-param", "probe_record_file", recordFile},
                   {stationServer});
    ASSERT_TRUE(streamer.awaitLog(kSoundRunStarted)) << streamer.log() << streamer.err();
    ASSERT_TRUE(player.awaitLog("probe player receive stats frame ")) << player.log() << player.err();
    request_of_the_probe(recordFile, "start");
    ASSERT_TRUE(player.awaitLog("probe start_recording answered ")) << player.log();
    ASSERT_NE(player.log().find("probe start_recording answered 1"), std::string::npos) << player.log();
    const Clock::time_point started = Clock::now();
    auto recordFor = [&](double seconds) {
        const Clock::time_point until =
            Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
        return player.awaitCondition([&] { return Clock::now() >= until; });
    };
    if (row.unplugOutputMidRun) {
        ASSERT_TRUE(recordFor(2.0));
        ASSERT_TRUE(station.pactl({"unload-module", "module-null-sink"}));
        ASSERT_TRUE(player.awaitLog(kSoundNoOutput)) << player.log();
        ASSERT_TRUE(recordFor(3.0));
        ASSERT_GE(station.loadModule("module-null-sink", {"sink_name=kavo_out", "rate=48000"}), 0);
        ASSERT_TRUE(player.awaitLog(kSoundOutputBack)) << player.log();
        // The player plays on the speaker that came back.
        EXPECT_TRUE(player.awaitCondition([&] {
            std::string streams;
            return station.pactl({"list", "short", "sink-inputs"}, &streams) && !streams.empty();
        })) << player.log();
    }
    ASSERT_TRUE(player.awaitCondition([&] {
        return std::chrono::duration<double>(Clock::now() - started).count() >= kSoundRunSeconds;
    }));
    request_of_the_probe(recordFile, "stop");
    ASSERT_TRUE(player.awaitLog("probe stop_recording")) << player.log();
    const double recordedSeconds = std::chrono::duration<double>(Clock::now() - started).count();
    ASSERT_TRUE(player.running()) << player.err();
    streamer.signal(SIGTERM);
    player.signal(SIGTERM);
    EXPECT_EQ(streamer.waitExit(Program::kShutdownBound), 0) << streamer.err();
    EXPECT_EQ(player.waitExit(Program::kShutdownBound), 0) << player.err();

    if (!row.server) {
        // The one line of a station without sound names the cause and what follows.
        EXPECT_NE(player.log().find("Failed to initialize audio system: no sound system answered (PulseAudio: "),
                  std::string::npos)
            << player.log();
        EXPECT_NE(player.log().find("received audio is still recorded); trying again every 2 s"),
                  std::string::npos);
    }
    const RecordedAudio audio = recorded_audio(recordings);
    u16 period = 0;
    std::vector<const RecordedAudio::Record*> frames;
    for (const RecordedAudio::Record& r : audio.records) {
        if (r.frame) {
            frames.push_back(&r);
        } else if (period == 0) {
            period = r.period;
        }
    }
    ASSERT_GE(frames.size(), 2u) << "the recording holds no audio:\n" << player.log();
    ASSERT_GT(period, 0) << "the recording holds no period announcement";
    // Between two recorded frames: what the sender numbered and the
    // recording lacks (lost on the way: a busy machine's sockets drop
    // datagrams now and then), and the pause beyond what those lost frames
    // account for: received audio recorded late, a hole in the recording's
    // time (the speaker's absence held the receive thread for as long as it
    // lasted, and the queued audio was written in a burst after it).
    const double periodMs = period * 1000.0 / 48000.0;
    double longestMissingMs = 0.0;
    const double firstMs = static_cast<double>(frames.front()->time) / 1e6; // after the recording's start
    double longestLateMs = 0.0;
    double lateAt = 0.0;
    for (size_t i = 1; i < frames.size(); ++i) {
        const u16 step = static_cast<u16>(frames[i]->sequence - frames[i - 1]->sequence);
        const double missingMs = (step > 0 ? step - 1 : 0) * periodMs;
        const double pauseMs = static_cast<double>(frames[i]->time - frames[i - 1]->time) / 1e6;
        longestMissingMs = std::max(longestMissingMs, missingMs);
        if (pauseMs - missingMs - periodMs > longestLateMs) {
            longestLateMs = pauseMs - missingMs - periodMs;
            lateAt = static_cast<double>(frames[i - 1]->time) / 1e9;
        }
    }
    const double span = static_cast<double>(frames.back()->time) / 1e9;
    const double covered = static_cast<double>(frames.size()) * periodMs / 1000.0;
    std::printf("%zu audio frames of %.0f ms (%.2f s) over %.2f s of a %.2f s recording, the first %.0f ms after "
                "its start; the longest stretch lost on the way %.0f ms, audio recorded late by %.0f ms at most (at "
                "%.2f s)\n",
                frames.size(), periodMs, covered, span, recordedSeconds, firstMs, longestMissingMs, longestLateMs,
                lateAt);
    // Audio recorded late is the receive thread's hole, whatever a busy
    // machine's sockets lose on the way: at most 46 ms of it was seen in ten
    // runs of every case at loads of 40 to 96 on 15 cores.
    EXPECT_LE(longestLateMs, 100.0) << "a hole in the recording: received audio recorded late";
    // The first frame follows the recording's start as a period's frame
    // does (3 to 14 ms after it), but in those runs 128 and 434 ms after it
    // with eight program tests running beside, and 705 ms after it with the
    // whole suite beside three busy processes a core (the recording's start
    // opens its files while the builds beside it write): the start is held
    // to a second. A hole within the run is held to 100 ms above.
    EXPECT_LE(firstMs, 1000.0) << "the recording's audio begins late";
    // The last record close to the stop (the stop travels to the render
    // thread, which a busy machine may take a while to reach), and the
    // frames cover most of the span (a machine starved of time and disk lost
    // 20 % on the way once).
    EXPECT_GE(span, kSoundRunSeconds - 1.0) << "the recorded audio ends before the recording";
    EXPECT_GE(covered, 0.75 * span) << "the recorded frames do not cover the recording";
}

INSTANTIATE_TEST_SUITE_P(Stations, PlayerAudioRecordingTest,
                         ::testing::Values(RecordingCase{"InputOnly", true, false, false},
                                           RecordingCase{"NoSoundServer", false, false, false},
                                           RecordingCase{"OutputUnpluggedAndBack", true, true, true}),
                         [](const ::testing::TestParamInfo<RecordingCase>& info) { return info.param.name; });

// --- Live audio ---

// A child process (argument vector, no shell), ended with SIGTERM.
class SoundChild {
public:
    explicit SoundChild(const std::vector<std::string>& argv) {
        std::vector<char*> raw;
        for (const std::string& a : argv) {
            raw.push_back(const_cast<char*>(a.c_str()));
        }
        raw.push_back(nullptr);
        if (posix_spawnp(&pid_, raw[0], nullptr, nullptr, raw.data(), environ) != 0) {
            pid_ = -1;
        }
    }
    ~SoundChild() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
    }
    SoundChild(const SoundChild&) = delete;
    SoundChild& operator=(const SoundChild&) = delete;
    bool started() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

// The RMS of each 50 ms window (2400 frames of 48 kHz stereo s16).
std::vector<double> sound_window_levels(const std::string& rawPath) {
    std::ifstream in(rawPath, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    constexpr size_t kWindowSamples = 2400 * 2;
    std::vector<double> levels;
    const size_t samples = bytes.size() / 2;
    for (size_t w = 0; (w + 1) * kWindowSamples <= samples; ++w) {
        double sum = 0.0;
        for (size_t i = w * kWindowSamples; i < (w + 1) * kWindowSamples; ++i) {
            i16 s = 0;
            std::memcpy(&s, bytes.data() + 2 * i, 2);
            sum += static_cast<double>(s) * s;
        }
        levels.push_back(std::sqrt(sum / kWindowSamples) / 32768.0);
    }
    return levels;
}

// A tone as the streamer's default input (its own server); the
// player on a server of its own, whose output the test records. Over 10 s
// the audio datagrams reach the player at most 100 ms apart (a relay in
// this test forwards them and times them), and the tone is heard in at least
// 95 % of the 50 ms windows of the player's output from the first window
// that holds it.
TEST_F(SoundDevicesProgramTest, LiveAudioArrivesInPeriodsAndIsHeardAtThePlayerThroughout) {
    PrivatePulse vehicle;
    ASSERT_TRUE(vehicle.start()) << vehicle.error();
    // The tone plays into the vehicle's sink with the server's default
    // latency (seconds), as a program that asks for none does; the sink's
    // monitor, its default input, then delivers at the pace its readers ask for.
    ASSERT_GE(vehicle.loadModule("module-sine", {"sink=kavo_out", "frequency=1000"}), 0);
    ASSERT_TRUE(vehicle.pactl({"set-default-source", "kavo_out.monitor"}));
    PrivatePulse station;
    ASSERT_TRUE(station.start()) << station.error();
    const std::string vehicleServer = "PULSE_SERVER=unix:" + vehicle.socketPath();
    const std::string stationServer = "PULSE_SERVER=unix:" + station.socketPath();

    // The streamer sends to the relay, which forwards to the player.
    net::relay::LossyRelay path(variant_.playerListenPort, net::relay::RelayOptions{});
    ASSERT_TRUE(path.ok());
    variant_.playerPort = path.port();
    ASSERT_NO_FATAL_FAILURE(writeProjects());

    const std::string recording = root() + "/heard.raw";
    SoundChild recorder({"parec", "--server=unix:" + station.socketPath(), "--device=kavo_out.monitor", "--rate=48000",
                    "--channels=2", "--format=s16le", "--latency-msec=10", "--raw", recording});
    ASSERT_TRUE(recorder.started()) << "parec (pulseaudio-utils) is needed";

    Program streamer(home("streamer"), args(streamerProject_), {vehicleServer});
    Program player(home("player"), args(playerProject_), {stationServer});
    ASSERT_TRUE(streamer.awaitLog(kSoundRunStarted)) << streamer.log() << streamer.err();
    ASSERT_TRUE(player.awaitLog(kSoundRunStarted)) << player.log() << player.err();
    ASSERT_TRUE(player.awaitCondition([&] { return path.forwarded_audio() > 0; }))
        << "no audio reached the player\n" << streamer.log();
    path.restart_audio_gaps();
    const u64 before = path.forwarded_audio();
    const Clock::time_point from = Clock::now();
    ASSERT_TRUE(player.awaitCondition([&] {
        return std::chrono::duration<double>(Clock::now() - from).count() >= kSoundRunSeconds;
    })) << player.err();
    const double longestGap = path.longest_audio_gap_s();
    const u64 datagrams = path.forwarded_audio() - before;
    // What the recorder holds before the player is stopped: the silence after
    // it does not count.
    std::error_code sizeError;
    const size_t recordedWhileRunning = static_cast<size_t>(std::filesystem::file_size(recording, sizeError));
    ASSERT_TRUE(streamer.running()) << streamer.err();
    streamer.signal(SIGTERM);
    player.signal(SIGTERM);
    EXPECT_EQ(streamer.waitExit(Program::kShutdownBound), 0) << streamer.err();
    EXPECT_EQ(player.waitExit(Program::kShutdownBound), 0) << player.err();

    std::printf("audio datagrams in %.0f s: %llu, longest pause %.0f ms\n", kSoundRunSeconds,
                static_cast<unsigned long long>(datagrams), longestGap * 1000.0);
    EXPECT_LE(longestGap, 0.100) << datagrams << " datagrams";

    std::vector<double> levels = sound_window_levels(recording);
    levels.resize(std::min(levels.size(), recordedWhileRunning / (2400 * 2 * 2)));
    size_t first = 0;
    constexpr double kHeard = 0.02; // the tone plays at about -9 dBFS RMS; silence is 0
    while (first < levels.size() && levels[first] < kHeard) {
        ++first;
    }
    ASSERT_LT(first, levels.size()) << "the tone never reached the player's output";
    const size_t windows = std::min<size_t>(levels.size() - first, static_cast<size_t>(kSoundRunSeconds * 20));
    size_t heard = 0;
    for (size_t w = first; w < first + windows; ++w) {
        heard += levels[w] >= kHeard ? 1 : 0;
    }
    std::string missed;
    for (size_t w = first; w < first + windows; ++w) {
        missed += levels[w] >= kHeard ? "" : " " + std::to_string(w - first);
    }
    std::printf("tone heard in %zu of %zu windows of 50 ms; silent windows:%s\n", heard, windows, missed.c_str());
    EXPECT_GE(windows, 150u) << "the player's output was recorded for too short a time";
    EXPECT_GE(static_cast<double>(heard), 0.95 * static_cast<double>(windows)) << heard << " of " << windows;
}

} // namespace
} // namespace Kavo::test
