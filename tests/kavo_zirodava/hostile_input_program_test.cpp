// The real program, headless, fed what a hostile peer or a careless user
// hands it: recordings whose records claim more than their kind can hold,
// connections to its configurator by the thousand. It stays up, names what
// it skipped or refused and keeps its memory and descriptors.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "audio/private_pulse.h"
#include "config/kavo_settings.h"
#include "config/project_settings.h"
#include "e2e/loopback_projects.h"
#include "kavo_zirodava/configurator_streamer.h"
#include "kavo_zirodava/own_network_namespace.h"
#include "kavo_zirodava/program_process.h"
#include "services/configurator/test_certificates.h"
#include "processing/raw_recording/raw_recording_fixture.h"
#include "processing/raw_recording/raw_recording_format.h"
#include "utils/temp_folder.h"

namespace Kavo::test {
namespace {

constexpr const char* kReplayStarted = "Render loop started";

// A record of a sparse recording: its sizes are claimed, its payload and
// metadata left as holes of the file.
struct SparseRecord {
    i32 kind = static_cast<i32>(RawRecordingBlockKind::audio_datagram);
    u32 width = 0;
    u32 height = 0;
    u64 recorderTime = 0;
    u64 payload = 0;
    u64 metadata = 0;
};

// An hour in: the playback clock starts at the recording's first record.
constexpr u64 kHourNs = 3600'000'000'000;

// A recording of the records (only the headers, the markers and the index
// are written), closed normally with its index.
bool write_sparse_recording(const std::string& path, const std::vector<SparseRecord>& records) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) {
        return false;
    }
    bool ok = true;
    const auto put = [&](u64 at, const u8* bytes, size_t n) {
        ok = ok && ::pwrite(fd, bytes, n, static_cast<off_t>(at)) == static_cast<ssize_t>(n);
    };
    u8 fileHeader[16];
    raw_recording_encode_file_header(RawRecordingFileHeader{}, fileHeader);
    put(0, fileHeader, sizeof fileHeader);
    std::vector<u8> index(8 + 16 * records.size() + 8);
    raw_recording_encode_marker(raw_recording_index_magic, 0, index.data());
    u64 recordAt = raw_recording_file_header_size;
    for (size_t i = 0; i < records.size(); ++i) {
        const SparseRecord& r = records[i];
        RawRecordingFrameHeader header;
        header.pixelFormat = r.kind;
        header.width = r.width;
        header.height = r.height;
        header.recorderTime = r.recorderTime;
        header.payloadSize = r.payload;
        u8 frame[48];
        raw_recording_encode_frame_header(header, frame);
        put(recordAt, frame, sizeof frame);
        u8 marker[8];
        const u64 markerAt = recordAt + raw_recording_frame_header_size + r.payload;
        raw_recording_encode_marker(raw_recording_metadata_magic, static_cast<u32>(r.metadata), marker);
        put(markerAt, marker, sizeof marker);
        raw_recording_encode_marker(raw_recording_end_magic, static_cast<u32>(r.metadata), marker);
        put(markerAt + 8 + r.metadata, marker, sizeof marker);
        raw_recording_write_u64(recordAt, index.data() + 8 + 16 * i);
        raw_recording_write_u64(r.recorderTime, index.data() + 16 + 16 * i);
        recordAt = markerAt + 16 + r.metadata;
    }
    raw_recording_encode_marker(raw_recording_footer_magic, static_cast<u32>(records.size()),
                                index.data() + index.size() - 8);
    put(recordAt, index.data(), index.size());
    return ::close(fd) == 0 && ok;
}

constexpr i32 kRgb = static_cast<i32>(VideoCaptureFormat::rgb);
constexpr u64 kMs = 1'000'000;

class HostileInputProgramTest : public TempFolderTest {
protected:
    // The player's project whose video entity plays the raw recording
    // `video` (its remote streamer replays nothing: its recording is missing).
    std::string videoProject(const std::string& name, const std::string& video) {
        Option<Config::ProjectSettings> project = Config::ProjectSettings::New::load(e2e::player_project_path().c_str());
        EXPECT_TRUE(project.has_value());
        if (!project) {
            return {};
        }
        e2e::player_remote_entity(*project).typeData.remote_zirodava.recording_path = root() + "/missing.qraw";
        Config::PanoramaVideoStreamCaptureVideo& capture =
            e2e::player_video_entity(*project).typeData.panorama_video.pv.streams.at(0).typeData.video.capture;
        capture.impl = Config::PanoramaVideoStreamCaptureVideoType::raw_recording;
        capture.implData.raw_recording.recoring_path = video;
        const std::string path = root() + "/" + name + ".qproj";
        EXPECT_TRUE(project->save(path.c_str(), false));
        return path;
    }

    // The player's project with its remote streamer replaying: the video
    // recording is missing (its readers end with a message), the audio and
    // extended statistics recordings are `audio` and `extended`; its video
    // entity plays the camera recording `video`.
    std::string replayProject(const std::string& name, const std::string& audio, const std::string& extended,
                              const std::string& video) {
        Option<Config::ProjectSettings> project = Config::ProjectSettings::New::load(e2e::player_project_path().c_str());
        EXPECT_TRUE(project.has_value());
        if (!project) {
            return {};
        }
        Config::RemoteZirodavaSettings& rz = e2e::player_remote_entity(*project).typeData.remote_zirodava;
        rz.recording_path = root() + "/missing.qraw";
        rz.audio_recording_path = audio;
        rz.extended_stats_recording_path = extended;
        Config::PanoramaVideoStreamCaptureVideo& capture =
            e2e::player_video_entity(*project).typeData.panorama_video.pv.streams.at(0).typeData.video.capture;
        capture.impl = Config::PanoramaVideoStreamCaptureVideoType::raw_recording;
        capture.implData.raw_recording.recoring_path = video;
        const std::string path = root() + "/" + name + ".qproj";
        EXPECT_TRUE(project->save(path.c_str(), false));
        return path;
    }
};

constexpr i32 kAudio = static_cast<i32>(RawRecordingBlockKind::audio_datagram);
constexpr i32 kExtended = static_cast<i32>(RawRecordingBlockKind::extended_statistics);
constexpr i32 kMono8 = static_cast<i32>(VideoCaptureFormat::mono8);

// Records claiming more than their kind can hold, each in sizes alone (a
// sparse file): an audio record of 100 bytes whose metadata claim 4 GiB - 64
// bytes; an extended statistics record of 2^31 + 16 bytes; in a camera
// recording, after an ordinary picture, a 64 x 64 picture with those
// metadata and a 16384 x 16384 picture of 256 MiB, past the bound of every
// decoded picture. The readers name each and step over it without reading
// it, the player stays up, and its peak memory stays within 100 MB of a run
// whose records are ordinary.
TEST_F(HostileInputProgramTest, RecordsLargerThanTheirKindCanHoldAreSkippedWithoutReadingThem) {
    PrivatePulse pulse; // the entity's audio link plays to its default sink
    ASSERT_TRUE(pulse.start()) << pulse.error();
    constexpr u64 kHugeMetadata = (u64{1} << 32) - 64;
    constexpr u64 kPicture = 64 * 64;
    // The camera reader takes the first record after the clock: the
    // records it is to name come after the first, which the clock starts at.
    const auto camera = [&](u64 metadata, u32 side) {
        return std::vector<SparseRecord>{{kMono8, 64, 64, kHourNs, kPicture, 0},
                                         {kMono8, 64, 64, kHourNs + 500 * kMs, kPicture, metadata},
                                         {kMono8, side, side, kHourNs + 1000 * kMs, u64{side} * side, 0}};
    };
    const std::string ordinary[] = {root() + "/ordinary_audio.qraw", root() + "/ordinary_extended.qraw",
                                    root() + "/ordinary_video.qraw"};
    const std::string huge[] = {root() + "/huge_audio.qraw", root() + "/huge_extended.qraw",
                                root() + "/huge_video.qraw"};
    ASSERT_TRUE(write_sparse_recording(ordinary[0], {{kAudio, 0, 0, kHourNs, 100, 0}}));
    ASSERT_TRUE(write_sparse_recording(ordinary[1], {{kExtended, 0, 0, kHourNs, 100, 0}}));
    ASSERT_TRUE(write_sparse_recording(ordinary[2], camera(0, 64)));
    ASSERT_TRUE(write_sparse_recording(huge[0], {{kAudio, 0, 0, kHourNs, 100, kHugeMetadata}}));
    ASSERT_TRUE(write_sparse_recording(huge[1], {{kExtended, 0, 0, kHourNs, (u64{1} << 31) + 16, 0}}));
    ASSERT_TRUE(write_sparse_recording(huge[2], camera(kHugeMetadata, 16384)));

    long long ordinaryPeakKb = 0;
    {
        Program program(root(), {"--headless", "--project",
                                 replayProject("ordinary", ordinary[0], ordinary[1], ordinary[2])});
        ASSERT_TRUE(program.awaitLog(kReplayStarted)) << program.err();
        ASSERT_TRUE(program.awaitLog("Failed to open Remote Zirodava raw recording file")) << program.log();
        ordinaryPeakKb = program.peakResidentBytes() / 1024;
        program.signal(SIGTERM);
        EXPECT_EQ(program.waitExit(Program::kShutdownBound), 0);
    }

    Program program(root(), {"--headless", "--project", replayProject("huge", huge[0], huge[1], huge[2])});
    ASSERT_TRUE(program.awaitLog(kReplayStarted)) << program.err();
    const std::string lines[] = {
        "of " + huge[0] + " holds 100 bytes and 4294967232 of metadata, more than a record of its kind can",
        "of " + huge[1] + " holds 2147483664 bytes and 0 of metadata, more than a record of its kind can",
        "of " + huge[2] + " holds 4096 bytes and 4294967232 of metadata, more than a picture or a coded frame can",
        "of " + huge[2] + " has a 16384x16384 picture, which cannot be shown",
    };
    for (const std::string& line : lines) {
        EXPECT_TRUE(program.awaitLog(line)) << "never logged: " << line << "\n" << program.log() << program.err();
    }
    ASSERT_TRUE(program.running()) << program.err();
    const long long hugePeakKb = program.peakResidentBytes() / 1024;
    EXPECT_GT(ordinaryPeakKb, 0);
    EXPECT_LT(hugePeakKb - ordinaryPeakKb, 100 * 1024)
        << "peak resident " << hugePeakKb << " kB against " << ordinaryPeakKb << " kB";
    program.signal(SIGTERM);
    EXPECT_EQ(program.waitExit(Program::kShutdownBound), 0);
}

// A station without a microphone records no audio: its audio recording holds
// the file header alone (cut, or still being written), or that and an index
// of no entries (closed). The player names it at info level, naming the file,
// never as damage, and plays on.
TEST_F(HostileInputProgramTest, AnEmptyAudioRecordingIsNamedAtInfoLevel) {
    PrivatePulse pulse; // the entity's audio link plays to its default sink
    ASSERT_TRUE(pulse.start()) << pulse.error();
    for (const bool closed : {false, true}) {
        SCOPED_TRACE(closed ? "closed with an empty index" : "file header alone");
        const std::string audio = root() + (closed ? "/closed_empty_audio.qraw" : "/empty_audio.qraw");
        ASSERT_NO_FATAL_FAILURE(write_recording(audio, {}, closed));
        Program program(root(), {"--headless", "--project",
                                 replayProject(closed ? "closed_empty_audio" : "empty_audio", audio,
                                               root() + "/missing_extended.qraw", root() + "/missing_video.qraw")});
        ASSERT_TRUE(program.awaitLog(kReplayStarted)) << program.err();
        const std::string named = "Recording contains no audio: " + audio;
        ASSERT_TRUE(program.awaitLog(named)) << program.log();
        // Every line naming the file is an information: an empty file is not a damaged one.
        std::istringstream lines(program.log());
        std::string line;
        while (std::getline(lines, line)) {
            if (line.find(audio) != std::string::npos) {
                EXPECT_NE(line.find("[INFO]"), std::string::npos) << line;
            }
        }
        ASSERT_TRUE(program.running()) << program.err();
        program.signal(SIGTERM);
        EXPECT_EQ(program.waitExit(Program::kShutdownBound), 0);
    }
}

// A video recording of records that cannot be shown, a millisecond apart:
// pictures shorter than their size, 0x0 pictures and 2147483647x1 pictures.
// The program names the file at most a few times a second, whatever the
// rate, with the lines it held back, and stays up.
TEST_F(HostileInputProgramTest, UnshowableVideoRecordsAreNamedAtMostAFewTimesASecond) {
    const std::string video = root() + "/unshowable.qraw";
    std::vector<TestRecord> records;
    constexpr int kRecords = 3000;
    for (int i = 0; i < kRecords; ++i) {
        const u64 at = 1000 * kMs + static_cast<u64>(i) * kMs;
        switch (i % 3) {
        case 0: records.push_back({kRgb, 64, 32, 0, at, std::vector<u8>(static_cast<size_t>(10 + i % 7), 1), {}, 1}); break;
        case 1: records.push_back({kRgb, 0, 0, 0, at, {}, {}, 1}); break;
        default:
            records.push_back({static_cast<i32>(VideoCaptureFormat::mono8), 2147483647u, 1, 0, at,
                               std::vector<u8>(16, 2), {}, 1});
        }
    }
    ASSERT_NO_FATAL_FAILURE(write_recording(video, records));

    Program program(root(), {"--headless", "--project", videoProject("unshowable", video)});
    ASSERT_TRUE(program.awaitLog(kReplayStarted)) << program.err();
    // With one line a second of each kind, a dozen lines take several seconds.
    ASSERT_TRUE(program.awaitCondition([&] { return stamped_lines_naming(program.log(), video).size() >= 12; }))
        << "the file was not named\n"
        << program.log() << program.err();
    const std::string log = program.log();
    const size_t most = most_lines_in_a_second(stamped_lines_naming(log, video));
    EXPECT_LE(most, 6u) << most << " lines naming the file in one second\n" << log.substr(0, 4000);
    EXPECT_NE(log.find("similar lines suppressed"), std::string::npos) << "the lines held back are counted";
    ASSERT_TRUE(program.running()) << program.err();
    program.signal(SIGTERM);
    EXPECT_EQ(program.waitExit(Program::kShutdownBound), 0);
}

// A video recording whose picture size changes at every record: the program
// shows the pictures and names the recording once. The last record, short of
// its picture, marks the end of a pass through the file.
TEST_F(HostileInputProgramTest, AVideoRecordingChangingSizeAtEveryRecordIsShownAndNamedOnce) {
    const std::string video = root() + "/changing.qraw";
    std::vector<TestRecord> records;
    constexpr int kRecords = 60;
    for (int i = 0; i < kRecords; ++i) {
        const u32 width = 16 + 2 * static_cast<u32>(i % 5);
        const u32 height = 8 + 2 * static_cast<u32>(i % 3);
        records.push_back({kRgb, width, height, 0, 1000 * kMs + static_cast<u64>(i) * 20 * kMs,
                           std::vector<u8>(static_cast<size_t>(width) * height * 3, static_cast<u8>(i)), {}, 1});
    }
    records.push_back({kRgb, 64, 32, 0, 1000 * kMs + kRecords * 20 * kMs, std::vector<u8>(10, 1), {}, 1});
    ASSERT_NO_FATAL_FAILURE(write_recording(video, records));

    Program program(root(), {"--headless", "--project", videoProject("changing", video)});
    ASSERT_TRUE(program.awaitLog(kReplayStarted)) << program.err();
    ASSERT_TRUE(program.awaitLog("fewer than its 64x32 picture needs")) << "no pass through the file\n"
                                                                          << program.log() << program.err();
    const std::string log = program.log();
    // The line comes once a picture was shown and a record of another size followed.
    EXPECT_EQ(stamped_lines_naming(log, "change size between records").size(), 1u) << log.substr(0, 4000);
    EXPECT_EQ(stamped_lines_naming(log, "change size between records").size(),
              stamped_lines_naming(log, "Pictures of " + video + " change size").size())
        << "the line names the file";
    // While it plays the recording, the run report gives the pictures' rate.
    const auto shownAtSomeRate = [&] {
        std::istringstream lines(program.log());
        std::string line;
        while (std::getline(lines, line)) {
            const size_t at = line.find("Player: ");
            if (at != std::string::npos && std::atof(line.c_str() + at + 8) > 0.0) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(program.awaitCondition(shownAtSomeRate)) << "no frame rate while playing\n" << program.log();
    ASSERT_TRUE(program.running()) << program.err();
    program.signal(SIGTERM);
    EXPECT_EQ(program.waitExit(Program::kShutdownBound), 0);
}

// A recording of 200 pictures a second played back by a player whose render
// loop shows at most its own pace of them: the run report's frame rate is the
// pictures shown (uploaded for drawing), never those played or decoded, and
// the totals at the end name both.
TEST_F(HostileInputProgramTest, APlaybackFasterThanTheRenderLoopReportsThePicturesShown) {
    const std::string video = root() + "/fast.qraw";
    std::vector<TestRecord> records;
    constexpr int kRecords = 400; // 2 s at 5 ms apart
    for (int i = 0; i < kRecords; ++i) {
        records.push_back({kRgb, 64, 32, 0, 1000 * kMs + static_cast<u64>(i) * 5 * kMs,
                           std::vector<u8>(64 * 32 * 3, static_cast<u8>(i)), {}, 1});
    }
    ASSERT_NO_FATAL_FAILURE(write_recording(video, records));
    Program program(root(), {"--headless", "--project", videoProject("fast", video)});
    ASSERT_TRUE(program.awaitLog(kReplayStarted)) << program.err();
    // The rates of five reports once the playback runs.
    std::vector<double> rates;
    ASSERT_TRUE(program.awaitCondition([&] {
        rates.clear();
        std::istringstream lines(program.log());
        std::string line;
        while (std::getline(lines, line)) {
            const size_t at = line.find("Player: ");
            if (at != std::string::npos && std::atof(line.c_str() + at + 8) > 0.0) {
                rates.push_back(std::atof(line.c_str() + at + 8));
            }
        }
        return rates.size() >= 5;
    })) << program.log();
    const std::string paced = program.log();
    program.signal(SIGTERM);
    ASSERT_EQ(program.waitExit(Program::kShutdownBound), 0) << program.err();
    const std::string log = program.log();
    unsigned long long shown = 0;
    unsigned long long decoded = 0;
    const size_t totals = log.rfind("Totals: frames shown ");
    ASSERT_NE(totals, std::string::npos) << log;
    ASSERT_EQ(std::sscanf(log.c_str() + totals, "Totals: frames shown %llu, frames lost %*llu, frames repaired "
                                                "%*llu, pictures decoded %llu",
                          &shown, &decoded),
              2)
        << log.substr(totals, 200);
    double most = 0.0;
    std::string listed;
    for (const double r : rates) {
        most = std::max(most, r);
        listed += " " + std::to_string(static_cast<int>(r));
    }
    std::printf("reported rates:%s; %llu pictures shown of %llu played\n", listed.c_str(), shown, decoded);
    // The render loop keeps its own pace (at most the project's 30 frames a
    // second) and shows at most one picture a frame.
    EXPECT_LE(most, 40.0) << "the report counts pictures played, not shown";
    EXPECT_LT(shown * 2, decoded) << "shown " << shown << " of " << decoded;
}

// Datagrams waiting on a UDP socket, taken without waiting.
u64 drain_datagrams(int fd) {
    u64 n = 0;
    char buffer[2048];
    while (::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) >= 0) {
        ++n;
    }
    return n;
}

// The connections waiting in the accept queue of the TCP listener on `port`
// (any address) in this network namespace, or -1 without such a listener.
long accept_queue(int port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);
    char local[16];
    std::snprintf(local, sizeof local, ":%04X", port);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, address, remote, state, queues;
        fields >> slot >> address >> remote >> state >> queues;
        if (state == "0A" && address.size() > 5 && address.compare(address.size() - 5, 5, local) == 0) {
            return std::strtol(queues.c_str() + queues.find(':') + 1, nullptr, 16);
        }
    }
    return -1;
}

// The configurator case in its network namespace (see below); gtest's
// outcome tells the parent.
void idle_connections_to_the_configurator(const std::string& root) {
    constexpr int kConnections = 2000;
    constexpr rlim_t kStreamerDescriptors = 1024;
    // The streamer's configurator on a port of the system's choice, with
    // certificates of this test's own authority.
    ConfiguratorStreamerSetup setup(root);
    const int sink = setup.sink;
    Program streamer(root, {"--headless", "--configurator", "--project", setup.project});
    ASSERT_TRUE(streamer.started());
    ASSERT_TRUE(streamer.limitOpenFiles(kStreamerDescriptors));
    const int port = ConfiguratorStreamerSetup::awaitPort(streamer);
    ASSERT_GT(port, 0) << streamer.log();
    u64 received = 0;
    ASSERT_TRUE(streamer.awaitCondition([&] { return (received += drain_datagrams(sink)) > 0; }))
        << "the streamer never streamed:\n" << streamer.log();
    const int descriptorsBefore = streamer.openFiles();

    // 2,000 idle connections: no TLS, nothing sent. The test itself may hold them.
    rlimit mine{};
    ::getrlimit(RLIMIT_NOFILE, &mine);
    if (mine.rlim_cur < kConnections + 256) {
        mine.rlim_cur = std::min<rlim_t>(kConnections + 256, mine.rlim_max);
        ::setrlimit(RLIMIT_NOFILE, &mine);
    }
    std::vector<int> idle;
    int connected = 0;
    for (int i = 0; i < kConnections; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0) << "the test ran out of descriptors after " << i;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(static_cast<u16>(port));
        connected += ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 ? 1 : 0;
        idle.push_back(fd);
    }
    EXPECT_EQ(connected, kConnections);
    // Silent connections reach the server only after the kernel's deferral
    // (a couple of seconds): then the streamer refuses or gives up all but
    // its bound, and takes every one of them from its listener's queue.
    auto refusedLines = [&] {
        const std::string text = streamer.log();
        return stamped_lines_naming(text, "given up for 127.0.0.1:").size() +
               stamped_lines_naming(text, "Configurator connection from 127.0.0.1:").size();
    };
    EXPECT_TRUE(streamer.awaitCondition([&] { return refusedLines() >= 1; }))
        << "the silent connections never reached the streamer:\n" << streamer.log();
    EXPECT_TRUE(streamer.awaitCondition([&] { return accept_queue(port) == 0; }))
        << accept_queue(port) << " connections still wait to be taken:\n" << streamer.log();
    const int descriptorsHolding = streamer.openFiles();
    std::printf("%d of %d connections made; the streamer held %d descriptors before, %d with them\n", connected,
                kConnections, descriptorsBefore, descriptorsHolding);
    EXPECT_TRUE(streamer.running()) << streamer.err();
    // At most 16 connections besides what it held before (and one being refused).
    EXPECT_LE(descriptorsHolding, descriptorsBefore + 17 + 8);

    // Still streaming: 60 datagrams more arrive.
    const u64 before = received;
    EXPECT_TRUE(streamer.awaitCondition([&] { return (received += drain_datagrams(sink)) >= before + 60; }))
        << "the stream stopped after the connections:\n" << streamer.log();
    // The refused are named, at most once a second.
    const std::string named = streamer.log();
    EXPECT_LE(most_lines_in_a_second(stamped_lines_naming(named, "given up for 127.0.0.1:")), 2u);
    for (int fd : idle) {
        ::close(fd);
    }
    streamer.signal(SIGTERM);
    EXPECT_EQ(streamer.waitExit(Program::kShutdownBound), 0) << streamer.err();
}

// About a thousand idle TCP connections to the configurator's port used up
// a streamer's descriptors under the usual limit of 1,024, and a library
// that then could not open a file ended the program. The server holds at
// most 16 connections, 8 of them in their handshake and 2 of those from one
// address (a newer connection takes the place of one whose client said
// nothing), and the kernel hands it a silent connection only after a couple
// of seconds: 2,000 idle connections leave a streamer held to 1,024
// descriptors running and streaming, and the connections it gave up are
// named at most once a second. In a network
// namespace of the test's own (a child process runs the case there): the
// configurator listens on every interface and advertises itself by multicast.
TEST_F(HostileInputProgramTest, IdleConnectionsToTheConfiguratorLeaveTheStreamerStreaming) {
    run_in_own_network_namespace([&] { idle_connections_to_the_configurator(root()); });
}

} // namespace
} // namespace Kavo::test
