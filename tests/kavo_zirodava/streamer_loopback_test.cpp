// The program as a streamer, end to end on loopback: a headless run with a
// project whose output alignment scene is drawn (the stream's background
// colour) and one sender link sends H.264 over LLTP to a receiver in this
// test, which decodes pictures of the project's size and colour; a taken
// link port ends a player and a streamer naming it, and is named once by a
// streamer beside another (--multiple-streamers); SIGTERM ends the run
// cleanly with status 0. A bare socket as the player: recording requests
// from it start and stop recordings of the RGBA test picture (one warning a
// recording); what another socket sends, of every packet type, is dropped
// naming its sender; the peer's floods of junk and of recording requests
// stay within their bounds of lines and recordings.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/project_settings.h"
#include "config/raw_recorder_settings.h"
#include "e2e/loopback_projects.h"
#include "encoder_test_support.h"
#include "engine/exit_codes.h"
#include "net/link/datagram.h"
#include "net/link/network_manager.h"
#include "net/lltp/lltp_depay_wrapper.h"
#include "net/lltp/lltp_sender.h"
#include "network/loopback_receiver.h"
#include "network/network_manager_service.h"
#include "network/zirodava_feedback.h"
#include "services/com_channel/com_channel_packets.h"
#include "utils/crc32.h"
#include "kavo_zirodava/program_process.h"
#include "utils/temp_folder.h"
#include "utils/thread.h"

namespace Kavo::test {
namespace {

using namespace std::chrono_literals;

constexpr i32 kWidth = 320;
constexpr i32 kHeight = 240;

// Whole frames the receiver's depayloader delivered.
struct Received {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::vector<u8>> frames;

    static void onFrame(void* context, const u8* data, u64 len, u16) {
        auto* self = static_cast<Received*>(context);
        std::lock_guard lock(self->mutex);
        self->frames.emplace_back(data, data + len);
        self->changed.notify_all();
    }
    static void onStats(void*, const net::lltp::LltpFrameStats*, const i32*, u32, const u8*, u32, bool, u32, u16,
                        i32) {}
    static void onReset(void*) {}
    bool waitFor(size_t count, std::chrono::seconds bound) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, bound, [&] { return frames.size() >= count; });
    }
    std::vector<std::vector<u8>> take() {
        std::lock_guard lock(mutex);
        return frames;
    }
};

// The player's LLTP depayloader handing every whole frame to `received`.
using DepayWrapper = std::unique_ptr<LltpDepayWrapper, void (*)(LltpDepayWrapper*)>;
DepayWrapper depay_into(NetworkManager& player, Received& received) {
    net::lltp::DepaySettings depay{};
    return DepayWrapper(lltp_depay_wrapper_new(player.getThreadedApi().getHandle(), &Received::onFrame, &received,
                                               &Received::onStats, &Received::onReset, &received, &depay),
                        &lltp_depay_wrapper_free);
}

// A streamer project: one scene holding an output alignment entity, a
// 320x240 H.264 output at 30 fps over one sender link to the port.
Config::ProjectSettings streamer_project(u16 destinationPort, Vec3 background) {
    Config::ProjectSettings project;
    Config::SceneSettings scene;
    scene.scene_id = project.scene_manager.next_scene_id;
    project.scene_manager.next_scene_id += 1;
    Config::EntitySettings alignment;
    alignment.type = Config::EntityType::output_alignment;
    scene.root_entity.children.push_back(alignment);
    project.scene_manager.scenes.push_back(scene);
    project.startup_scene = scene.uuid;

    // The background "Color", which the streamer writes into every project it
    // makes: the output shows the stream's background colour where nothing is
    // drawn (with "Default" the background cube map covers it).
    project.background_behaviour = Config::CameraBackgroundBehaviour::hide;
    Config::StreamSettings& stream = project.stream_settings;
    stream.type = Config::StreamType::realtime_nvenc_gstreamer;
    stream.background_color = background;
    auto& rt = stream.typeData.realtime_nvenc_gstreamer;
    auto& enc = rt.encoder_settings;
    enc.width = kWidth;
    enc.height = kHeight;
    enc.fps = 30.0f;
    enc.codec = Config::VideoCodec::h264;
    enc.preset = Config::NvencPreset::low_latency_high_performance;
    enc.rate_control_mode = Config::NvencRateControlMode::cbr;
    enc.frames_type = Config::NvencFramesType::p;
    enc.bitrate = 1000000;
    // Key frames while no player feedback arrives (this receiver sends none):
    // a receiver joining late decodes from its first frame on.
    enc.all_i_fast_start = true;
    // Nor does it send the feedback the regulator needs: without it the
    // regulator would turn the bitrate down to nothing.
    stream.bandwidth_control.enable = false;
    rt.net_settings.links = {loopback_sender(destinationPort)};
    return project;
}

// A UDP socket on 127.0.0.1 (or another loopback address) with an ephemeral
// port and a 100 ms receive timeout.
int open_loopback_socket(u32 address = INADDR_LOOPBACK) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(address);
    ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local));
    const timeval wait{0, 100000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
    return fd;
}

u16 port_of(int fd) {
    sockaddr_in local{};
    socklen_t length = sizeof(local);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    return ntohs(local.sin_port);
}

// The streamer's link address, from its first datagram to `fd` (port 0 when
// none came within 60 s).
sockaddr_in await_streamer_link(int fd, Program& program) {
    sockaddr_in link{};
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         link.sin_port == 0 && std::chrono::steady_clock::now() < until && program.running();) {
        u8 buffer[65536];
        socklen_t length = sizeof(link);
        ::recvfrom(fd, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&link), &length);
    }
    return link;
}

// A link datagram holding one com channel message record on the raw
// recorder's request channel, the link's packet type (2) last.
std::vector<u8> recording_request_datagram(const Config::RawRecorderRequest& request, u16 sequence) {
    std::string text;
    EXPECT_TRUE(request.saveToMemory(&text, false));
    std::vector<u8> datagram(10 + text.size() + 1);
    com_channel::write_message_record(datagram.data(), crc32_of("RAW_RECORDING_REQUEST_ID"), sequence,
                                      reinterpret_cast<const u8*>(text.data()), static_cast<u16>(text.size()));
    datagram.back() = 2;
    return datagram;
}

std::vector<u8> recording_request_datagram(Config::RawRecorderRequestType type, u16 sequence) {
    Config::RawRecorderRequest request;
    request.type = type;
    return recording_request_datagram(request, sequence);
}

void send_to(int fd, const sockaddr_in& to, const std::vector<u8>& datagram) {
    ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
}

// Folders directly inside `folder` (0 when it does not exist).
size_t folders_in(const std::string& folder) {
    std::error_code ec;
    size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        n += entry.is_directory() ? 1 : 0;
    }
    return n;
}

// Occurrences of `text` in `log`.
size_t count_of(const std::string& log, const std::string& text) {
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) {
        ++n;
    }
    return n;
}

class StreamerLoopbackTest : public TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        // The receivers' network managers are driven from this thread, as the
        // render thread drives them in the program.
        static const bool named = [] {
            set_thread_info("Kavo Render", thread_role_render);
            return true;
        }();
        (void)named;
    }
    // The folder the streamer of recordingProject records into.
    std::string recordings() { return root() + "/recordings"; }
    // A streamer project sending to the socket `peer` that records into a
    // new folder inside recordings() at each start; its path ("" when it
    // could not be saved).
    std::string recordingProject(const char* name, int peer) {
        Config::ProjectSettings project = streamer_project(port_of(peer), Vec3{0.0f, 0.0f, 1.0f});
        project.default_recording_path = recordings();
        project.raw_rec_create_new_folder = true;
        const std::string path = root() + "/" + name + ".qproj";
        return project.save(path.c_str(), true) ? path : std::string();
    }
};

TEST_F(StreamerLoopbackTest, SendsDecodableH264OfTheProjectSizeAndEndsCleanly) {
    net::lltp::install_lltp_frame_sender();
    NetworkManager player = NetworkManager::create({.streamerApplication = false, .projectPath = {}});
    std::vector<Config::LinkSettings> playerLinks;
    u16 port = 0;
    ASSERT_NO_FATAL_FAILURE(add_loopback_receiver(player, playerLinks, port));
    // Takes the regulator's statistics messages off the player's links, as a player does.
    ZirodavaFeedback feedback = ZirodavaFeedback::create(&player.getThreadedApi(), false);
    ASSERT_TRUE(feedback.isValid());
    Received received;
    // Freed before `received` goes, on every way out of the test.
    DepayWrapper wrapper = depay_into(player, received);
    ASSERT_NE(wrapper, nullptr);

    // Red output: the scene is drawn into the encoder's texture over the
    // stream's background colour.
    const std::string projectPath = root() + "/streamer.qproj";
    ASSERT_TRUE(streamer_project(port, Vec3{1.0f, 0.0f, 0.0f}).save(projectPath.c_str(), true));
    Program program(root(), {"--headless", "--project", projectPath});
    ASSERT_TRUE(program.started());

    // Frames sent before the receiver's link ran are gone: decoding starts at
    // the first whole picture, and from there every frame decodes.
    H264Decoder decoder;
    size_t used = 0;
    size_t decodedFrom = 0;
    bool decoding = false;
    while (decoder.pictures().size() < 5) {
        if (!received.waitFor(used + 1, 60s)) {
            break;
        }
        const std::vector<std::vector<u8>> frames = received.take();
        for (; used < frames.size(); ++used) {
            // LLTP pads the last packet with zeros, which an Annex B stream allows.
            const bool ok = decoder.decode(frames[used].data(), frames[used].size());
            if (ok && !decoder.pictures().empty() && !decoding) {
                decoding = true;
                decodedFrom = used;
            }
            if (decoding) {
                ASSERT_TRUE(ok) << "frame " << used << " after decoding started at " << decodedFrom;
            }
        }
    }
    wrapper.reset();
    ASSERT_GE(decoder.pictures().size(), 5u) << used << " frames arrived, " << decoder.pictures().size()
                                             << " pictures decoded within 60 s of the last\n"
                                             << program.log() << program.err();
    const DecodedPicture& picture = decoder.pictures().back();
    EXPECT_EQ(picture.width, kWidth);
    EXPECT_EQ(picture.height, kHeight);
    const size_t centre = (static_cast<size_t>(kHeight / 2) * kWidth + kWidth / 2) * 4;
    ASSERT_GT(picture.rgba.size(), centre + 2);
    EXPECT_GT(picture.rgba[centre], 200) << "red";
    EXPECT_LT(picture.rgba[centre + 1], 60) << "green";
    EXPECT_LT(picture.rgba[centre + 2], 60) << "blue";

    // The start-up lines name what runs; the per-second line carries the output header.
    ASSERT_TRUE(program.awaitLog("Output (320x240, "))
        << "running: " << program.running() << "\nlog:\n" << program.log() << "\nout:\n" << program.out()
        << "\nerr:\n" << program.err();
    const std::string log = program.log();
    for (const char* line : {"GitHash: ", "Running on the software renderer", "software encoder stand-in",
                             "Project: ", "Link 1 (sender to 127.0.0.1:", "bitrate factor", "Player: "}) {
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    }

    program.signal(SIGTERM);
    EXPECT_EQ(program.waitExit(Program::kShutdownBound), kExitClean) << program.err();
}

// The checked-in streamer project (intra refresh, so no periodic key frame)
// sends to a port where nobody listens yet; a receiver that joins a second
// into the stream gets a picture from the first frame it receives: a key
// frame, decodable on its own, and not a frame that needs the next refresh
// wave to complete.
TEST_F(StreamerLoopbackTest, AReceiverJoiningARunningStreamDecodesItsFirstFrame) {
    net::lltp::install_lltp_frame_sender();
    const e2e::LoopbackVariant v = e2e::small_variant_on_free_ports();
    const std::string projectPath = root() + "/streamer.qproj";
    std::string error;
    ASSERT_TRUE(e2e::write_streamer_variant(projectPath, v, &error)) << error;
    Program program(root(), {"--headless", "--project", projectPath});
    ASSERT_TRUE(program.started());
    // Two of the once-a-second output lines: the stream has run past its
    // first frames before the receiver exists.
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (count_of(program.log(), "Output (") < 2 && program.running() &&
           std::chrono::steady_clock::now() < bound) {
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_GE(count_of(program.log(), "Output ("), 2u) << program.log() << program.err();

    NetworkManager player = NetworkManager::create({.streamerApplication = false, .projectPath = {}});
    std::vector<Config::LinkSettings> playerLinks = {loopback_receiver_link(v.playerPort)};
    player.update(playerLinks);
    ZirodavaFeedback feedback = ZirodavaFeedback::create(&player.getThreadedApi(), false);
    ASSERT_TRUE(feedback.isValid());
    Received received;
    DepayWrapper wrapper = depay_into(player, received);
    ASSERT_NE(wrapper, nullptr);
    ASSERT_TRUE(received.waitFor(1, 60s)) << program.log() << program.err();
    const std::vector<std::vector<u8>> frames = received.take();
    wrapper.reset();
    H264Decoder decoder;
    EXPECT_TRUE(decoder.decode(frames[0].data(), frames[0].size()));
    ASSERT_EQ(decoder.pictures().size(), 1u) << "the first frame received gave no picture";
    EXPECT_TRUE(decoder.pictures()[0].key);
    EXPECT_EQ(decoder.pictures()[0].width, v.width);

    program.signal(SIGTERM);
    EXPECT_EQ(program.waitExit(Program::kShutdownBound), kExitClean) << program.err();
}

// A player that takes another sender's datagrams for its stream answers on
// the link (keep-alives, com channel statistics) but reports no frames: the
// streamer, its regulator on, says so in its log. Here the player is a bare
// socket that answers the streamer with keep-alives and nothing else.
TEST_F(StreamerLoopbackTest, APlayerThatAnswersButReportsNoFramesIsWarnedOf) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)), 0);
    socklen_t length = sizeof(local);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length), 0);
    const timeval wait{0, 100000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));

    Config::ProjectSettings project = streamer_project(ntohs(local.sin_port), Vec3{0.0f, 1.0f, 0.0f});
    project.stream_settings.bandwidth_control.enable = true;
    const std::string projectPath = root() + "/silent_player.qproj";
    ASSERT_TRUE(project.save(projectPath.c_str(), true));
    Program program(root(), {"--headless", "--project", projectPath});
    ASSERT_TRUE(program.started());

    const std::string warning = "The player answers on link ";
    // Keep-alives back three times a second, as a link would send them.
    u64 received = 0;
    const auto until = std::chrono::steady_clock::now() + 60s;
    auto answerAt = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < until && program.running() &&
           program.log().find(warning) == std::string::npos) {
        sockaddr_in from{};
        while (std::chrono::steady_clock::now() < answerAt) {
            u8 buffer[65536];
            socklen_t fromLength = sizeof(from);
            if (::recvfrom(fd, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &fromLength) > 0) {
                ++received;
            }
        }
        answerAt += 333ms;
        if (from.sin_port != 0) {
            const u8 keepAlive[] = {0x00, 0x05};
            ::sendto(fd, keepAlive, sizeof(keepAlive), 0, reinterpret_cast<sockaddr*>(&from), sizeof(from));
        }
    }
    ::close(fd);
    EXPECT_GT(received, 0u) << "the streamer sent nothing";
    EXPECT_NE(program.log().find(warning), std::string::npos)
        << "no warning within 60 s\n" << program.log() << program.err();
    program.signal(SIGTERM);
    EXPECT_EQ(program.waitExit(10.0), kExitClean) << program.err();
}

// On a plain link anyone can send to the streamer's link port. What an
// address other than the link's peer sends is dropped on arrival, whatever
// its type (every type of the link's registry; LLTP the link's socket
// refuses before the program sees it): none of it acts (its com channel
// datagram, a recording request, makes no recording), and each type is
// named with its sender at most once a second. Here the peer is a bare
// socket that receives the stream; the stranger a socket on 127.0.0.2.
TEST_F(StreamerLoopbackTest, DatagramsOfEveryTypeFromAStrangerAreDroppedNamingTheirSender) {
    const int peer = open_loopback_socket();
    const int stranger = open_loopback_socket(0x7F000002);
    ASSERT_GE(peer, 0);
    ASSERT_GE(stranger, 0);

    const std::string projectPath = recordingProject("stranger", peer);
    ASSERT_FALSE(projectPath.empty());
    Program program(root(), {"--headless", "--project", projectPath});
    ASSERT_TRUE(program.started());

    const sockaddr_in link = await_streamer_link(peer, program);
    ASSERT_NE(link.sin_port, 0) << "the streamer sent nothing within 60 s\n" << program.log() << program.err();
    const std::string from = " from 127.0.0.2:" + std::to_string(port_of(stranger)) +
                             ": the link's peer is 127.0.0.1:" + std::to_string(port_of(peer));
    struct Sent {
        std::string line;
        std::vector<u8> datagram;
    };
    std::vector<Sent> sent;
    for (const net::link::NetworkPacketType type : net::link::kPacketTypes) {
        const auto byte = static_cast<u8>(type);
        if (type == net::link::NetworkPacketType::Lltp) {
            continue; // refused by the socket's filter: counted, never seen
        }
        std::vector<u8> datagram = {0x41, byte};
        if (type == net::link::NetworkPacketType::ComChannel) {
            datagram = recording_request_datagram(Config::RawRecorderRequestType::start_recording,
                                                  com_channel::first_sender_sequence);
        }
        sent.push_back({std::string("Dropped a datagram of type ") + net::link::packet_type_name(byte) + from,
                        datagram});
    }
    auto allNamed = [&] {
        const std::string log = program.log();
        return std::all_of(sent.begin(), sent.end(),
                           [&](const Sent& s) { return log.find(s.line) != std::string::npos; });
    };
    // Sent ten times a second for 2 s, and on until every type is named;
    // bounded far above need.
    const auto start = std::chrono::steady_clock::now();
    for (const auto until = start + 60s; std::chrono::steady_clock::now() < until && program.running() &&
                                         (std::chrono::steady_clock::now() < start + 2s || !allNamed());) {
        for (const Sent& s : sent) {
            send_to(stranger, link, s.datagram);
        }
        std::this_thread::sleep_for(100ms);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ::close(peer);
    ::close(stranger);
    const std::string log = program.log();
    for (const Sent& s : sent) {
        EXPECT_NE(log.find(s.line), std::string::npos) << "not named: " << s.line << "\n"
                                                       << log.substr(0, 20000);
        // One line a second per type (a line stamped a millisecond early counts twice).
        EXPECT_LE(most_lines_in_a_second(stamped_lines_naming(log, s.line)), 2u) << s.line;
    }
    std::printf("every type named, %.1f s of datagrams ten times a second\n", seconds);
    EXPECT_EQ(log.find("Raw recorder request"), std::string::npos)
        << "the request reached the recording manager";
    EXPECT_EQ(folders_in(recordings()), 0u) << "the stranger's request made a recording";
    program.signal(SIGTERM);
    EXPECT_EQ(program.waitExit(Program::kShutdownBound), kExitClean) << program.err();
}

// The link's peer (or a sender spoofing its address) floods the streamer:
// com channel datagrams whose record runs past the datagram (30,000 in
// 3 s), then start requests of the raw recorder (50 a second for 5 s), then
// options out of their ranges. The junk writes at most a few lines a
// second, each naming the sender and the count; the requests make at most
// the rate's recordings (2 at once, then one a second), the rest refused
// and named; the options are refused naming the first out of range.
TEST_F(StreamerLoopbackTest, APeersFloodsOfJunkAndRecordingRequestsStayWithinTheirBounds) {
    const int peer = open_loopback_socket();
    ASSERT_GE(peer, 0);
    const std::string projectPath = recordingProject("floods", peer);
    ASSERT_FALSE(projectPath.empty());
    Program program(root(), {"--headless", "--project", projectPath});
    ASSERT_TRUE(program.started());
    const sockaddr_in link = await_streamer_link(peer, program);
    ASSERT_NE(link.sin_port, 0) << "the streamer sent nothing within 60 s\n"
                                << program.log() << program.err();
    const std::string sender = "127.0.0.1:" + std::to_string(port_of(peer));

    // Junk: a message record claiming 500 bytes in a datagram of 20.
    std::vector<u8> junk(20, 0x55);
    com_channel::write_u16(junk.data(), com_channel::magic_message);
    com_channel::write_u32(junk.data() + 2, 0x1234);
    com_channel::write_u16(junk.data() + 8, 500);
    junk.back() = 2;
    const std::string corrupt = "Corrupt Com Channel message: Wrong payload size";
    const auto junkStart = std::chrono::steady_clock::now();
    for (auto next = junkStart; next < junkStart + 3s; next += 1ms) {
        for (int i = 0; i < 10; ++i) {
            com_channel::write_u16(junk.data() + 6, static_cast<u16>(i));
            send_to(peer, link, junk);
        }
        std::this_thread::sleep_until(next);
    }
    // Taken once the count a line gives is in the thousands (or the lines
    // have no bound); bounded far above need.
    auto counted = [&] {
        const std::string log = program.log();
        unsigned long long most = 0;
        for (size_t at = log.find(corrupt); at != std::string::npos; at = log.find(corrupt, at + 1)) {
            unsigned long long n = 0;
            const size_t paren = log.find(" (", at);
            if (paren != std::string::npos &&
                std::sscanf(log.c_str() + paren, " (%llu corrupt records so far)", &n) == 1) {
                most = std::max(most, n);
            }
        }
        return most >= 1000 || count_of(log, corrupt) >= 100;
    };
    ASSERT_TRUE(program.awaitCondition(counted, 60.0)) << program.log().substr(0, 20000);
    {
        const std::string log = program.log();
        EXPECT_NE(log.find(corrupt + " for magic 0xA81A and messageIdCrc 0x1234 from " + sender + " ("),
                  std::string::npos)
            << log.substr(0, 20000);
        const size_t most = most_lines_in_a_second(stamped_lines_naming(log, corrupt));
        std::printf("30000 junk datagrams: %zu lines, at most %zu in a second\n", count_of(log, corrupt),
                    most);
        EXPECT_LE(most, 3u) << "junk lines in one second";
    }

    // Start requests, 50 a second for 5 s, each with a sequence of its own.
    u16 sequence = com_channel::first_sender_sequence;
    const auto floodStart = std::chrono::steady_clock::now();
    int requests = 0;
    for (auto next = floodStart; next < floodStart + 5s; next += 20ms, ++requests) {
        send_to(peer, link,
                recording_request_datagram(Config::RawRecorderRequestType::start_recording, sequence++));
        std::this_thread::sleep_until(next);
    }
    // A marker after them: a request to delete a recording the station never
    // made, which it names; once named, the flood before it was handled.
    // Sent again (refused while the rate's budget is spent); bounded far above need.
    Config::RawRecorderRequest marker;
    marker.type = Config::RawRecorderRequestType::delete_recording;
    std::string named;
    ASSERT_TRUE(program.awaitCondition(
        [&] {
            marker.typeData.delete_recording.recording_path = root() + "/marker" + std::to_string(sequence);
            send_to(peer, link, recording_request_datagram(marker, sequence++));
            std::this_thread::sleep_for(250ms);
            return program.log().find("Not deleting '" + root() + "/marker") != std::string::npos;
        },
        60.0))
        << program.log().substr(0, 20000);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - floodStart).count();
    const size_t made = folders_in(recordings());
    // The starts' rate: 2 at once, then one a second (and one more for a
    // second the test's clock and the program's split differently).
    const size_t bound = static_cast<size_t>(2 + std::ceil(seconds) + 1);
    std::printf("%d start requests in 5 s: %zu recordings made in %.1f s (bound %zu)\n", requests, made,
                seconds, bound);
    EXPECT_LE(made, bound) << "recordings made by a flood of requests";
    EXPECT_GE(made, 1u) << "no request was taken";
    const std::string rate = "Raw recorder request 'start_recording' from " + sender + " refused: more than ";
    EXPECT_NE(program.log().find(rate), std::string::npos) << program.log().substr(0, 20000);
    EXPECT_LE(
        most_lines_in_a_second(stamped_lines_naming(program.log(), "Raw recorder request 'start_recording'")),
        2u);

    // Options out of range: refused, the first named (sent again while the
    // rate refuses it; bounded far above need).
    Config::RawRecorderRequest settings;
    settings.type = Config::RawRecorderRequestType::set_recorder_settings;
    settings.typeData.set_recorder_settings.remote_settings.default_recording_path = recordings();
    settings.typeData.set_recorder_settings.remote_settings.raw_rec_frameskip = -5;
    const std::string refused =
        "Raw recorder settings from " + sender + " refused: raw_rec_frameskip -5 is outside 0..2147483647";
    EXPECT_TRUE(program.awaitCondition(
        [&] {
            send_to(peer, link, recording_request_datagram(settings, sequence++));
            std::this_thread::sleep_for(250ms);
            return program.log().find(refused) != std::string::npos;
        },
        60.0))
        << program.log().substr(0, 20000);
    ::close(peer);
    program.signal(SIGTERM);
    EXPECT_EQ(program.waitExit(Program::kShutdownBound), kExitClean) << program.err();
}

// The loopback streamer captures its test picture with an alpha channel
// (RGBA, BGRA), which a raw recording does not hold. The peer (the socket
// the stream goes to) starts and stops recordings by request, as a player
// does, and then the probe plug-in in the project's folder starts one
// through the plug-in interface. A start before the capture's first picture
// has nothing to refuse and records (the first requests may come that
// early); once the capture has offered its pictures, each start is refused
// at once, naming the entity and the format, and leaves no file;
// start_recording answers false; never a line a picture.
TEST_F(StreamerLoopbackTest, RecordingAnAlphaCaptureByRequestIsRefusedAtItsStartByName) {
    const int peer = open_loopback_socket();
    ASSERT_GE(peer, 0);
    e2e::LoopbackVariant variant = e2e::small_variant_on_free_ports();
    variant.playerPort = port_of(peer);
    const std::string projectFolder = root() + "/streamer";
    std::filesystem::create_directories(projectFolder);
    std::filesystem::copy_file(KAVO_PROBE_PLUGIN, projectFolder + "/probe_plugin.so");
    const std::string recordFile = root() + "/record";
    const std::string projectPath = projectFolder + "/rgba.qproj";
    std::string why;
    ASSERT_TRUE(e2e::write_streamer_variant(projectPath, variant, &why)) << why;
    Option<Config::ProjectSettings> project = Config::ProjectSettings::New::load(projectPath.c_str());
    ASSERT_TRUE(project);
    const std::string recordings = root() + "/recordings";
    project->default_recording_path = recordings;
    project->raw_rec_create_new_folder = true;
    ASSERT_TRUE(project->save(projectPath.c_str(), false));
    Program program(root(), {"--headless", "--project", projectPath, "--plugin-param", "probe_record_file",
                             recordFile});
    ASSERT_TRUE(program.started());
    const sockaddr_in link = await_streamer_link(peer, program);
    ASSERT_NE(link.sin_port, 0) << "the streamer sent nothing within 60 s\n" << program.log() << program.err();

    const std::string refusal = " pictures are not recorded (raw recordings hold ";
    u16 sequence = com_channel::first_sender_sequence;
    auto request = [&](Config::RawRecorderRequestType type) {
        const std::vector<u8> datagram = recording_request_datagram(type, sequence++);
        ::sendto(peer, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&link), sizeof(link));
    };
    auto recording_files = [&] {
        size_t files = 0;
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(recordings, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            files += it->path().extension() == ".qraw" ? 1 : 0;
        }
        return files;
    };
    // Start and stop by request until a start is refused; bounded far above need.
    for (const auto until = std::chrono::steady_clock::now() + 60s;
         std::chrono::steady_clock::now() < until && program.running() && count_of(program.log(), refusal) == 0;) {
        request(Config::RawRecorderRequestType::start_recording);
        for (const auto answer = std::chrono::steady_clock::now() + 1s;
             std::chrono::steady_clock::now() < answer && count_of(program.log(), refusal) == 0;) {
            std::this_thread::sleep_for(50ms);
        }
        request(Config::RawRecorderRequestType::stop_recording);
    }
    ASSERT_EQ(count_of(program.log(), refusal), 1u) << "no start was refused within 60 s\n"
                                                    << program.log() << program.err();
    const size_t firstRefusal = program.log().find(refusal);
    const size_t filesBefore = recording_files();
    // A second start by request, and the plug-in's start_recording, as a
    // plug-in of the project asks it.
    for (const auto until = std::chrono::steady_clock::now() + 60s;
         std::chrono::steady_clock::now() < until && program.running() && count_of(program.log(), refusal) < 2;) {
        request(Config::RawRecorderRequestType::start_recording);
        std::this_thread::sleep_for(500ms);
    }
    ASSERT_GE(count_of(program.log(), refusal), 2u) << program.log() << program.err();
    std::ofstream(recordFile) << "start\n";
    ASSERT_TRUE(program.awaitLog("probe start_recording answered ")) << program.log() << program.err();
    ::close(peer);
    const std::string log = program.log();
    EXPECT_NE(log.find("probe start_recording answered 0"), std::string::npos) << log;
    const std::string since = log.substr(firstRefusal);
    EXPECT_GE(count_of(since, refusal), 3u) << log;
    EXPECT_EQ(count_of(since, refusal), count_of(since, "Raw recording not started: no entity of the project can be "
                                                        "recorded"))
        << log;
    // The entity and the format its capture delivers are named.
    EXPECT_NE(log.find("Raw recording of entity 'forward': BGRA" + refusal), std::string::npos) << log;
    EXPECT_EQ(count_of(since, "Record only works with "), 0u) << log;
    EXPECT_EQ(count_of(since, " pictures of an unsupported color format were not recorded"), 0u) << log;
    EXPECT_EQ(recording_files(), filesBefore) << "a refused start made a recording file";
    program.signal(SIGTERM);
    EXPECT_EQ(program.waitExit(Program::kShutdownBound), kExitClean) << program.err();
}

// The log line that starts with `start`, whole; empty when none does.
std::string line_starting(const std::string& log, const std::string& start) {
    const size_t at = log.find(start);
    return at == std::string::npos ? std::string() : log.substr(at, log.find('\n', at) - at);
}

// Hand-edited project values out of their ranges, in the run.sh projects:
// each is clamped where the project is read, with a warning naming the value,
// its key and the file. The streamer's stream then still reaches a receiver
// (100000 extra FEC packets a frame left no frame sendable), and the player
// says which port it was given.
TEST_F(StreamerLoopbackTest, OutOfRangeProjectValuesAreClampedWithNamedWarningsAndTheStreamFlows) {
    net::lltp::install_lltp_frame_sender();
    const e2e::LoopbackVariant v = e2e::small_variant_on_free_ports();
    ASSERT_TRUE(v.fec);
    const std::string streamerPath = root() + "/streamer.qproj";
    const std::string playerPath = root() + "/player.qproj";
    std::string error;
    ASSERT_TRUE(e2e::write_streamer_variant(streamerPath, v, &error)) << error;
    ASSERT_TRUE(e2e::write_player_variant(playerPath, v, &error)) << error;
    i32 encodedHeight = 0;
    {
        Option<Config::ProjectSettings> streamer = Config::ProjectSettings::New::load(streamerPath.c_str());
        ASSERT_TRUE(streamer);
        streamer->stream_settings.bandwidth_control.fec_min_extra_packets = 100000;
        e2e::realtime_settings(*streamer).zirodava_max_fps = 0.0f;
        e2e::realtime_settings(*streamer).encoder_settings.gop_length = 0;
        // Wider than any setting may be, and wider still than the H.264
        // encoder takes (4096): held to 8192 at load, encoded at 4096.
        ASSERT_EQ(e2e::realtime_settings(*streamer).encoder_settings.codec, Config::VideoCodec::h264);
        encodedHeight = e2e::realtime_settings(*streamer).encoder_settings.height;
        e2e::realtime_settings(*streamer).encoder_settings.width = 16384;
        ASSERT_TRUE(streamer->save(streamerPath.c_str(), true));
        Option<Config::ProjectSettings> player = Config::ProjectSettings::New::load(playerPath.c_str());
        ASSERT_TRUE(player);
        Config::LinkSettings& link = e2e::player_remote_entity(*player).typeData.remote_zirodava.net_settings.links.at(0);
        link.receive_port = 70000;
        ASSERT_TRUE(player->save(playerPath.c_str(), true));
    }
    struct Warning {
        const char* start;
        const char* key; // below "config.", ahead of ", line "
    };
    const Warning streamerWarnings[] = {
        {"Field fec_min_extra_packets = 100000 is outside 0..255; using 255",
         "stream_settings.bandwidth_control.fec_min_extra_packets"},
        {"Field zirodava_max_fps = 0 is outside 0.1..10000; using 0.1", "stream_settings.zirodava_max_fps"},
        {"Field gop_length = 0 is outside 1..65535; using 1", "stream_settings.encoder_settings.gop_length"},
        {"Field width = 16384 is outside 16..8192; using 8192", "stream_settings.encoder_settings.width"},
    };

    NetworkManager receiver = NetworkManager::create({.streamerApplication = false, .projectPath = {}});
    std::vector<Config::LinkSettings> receiverLinks = {loopback_receiver_link(v.playerPort)};
    receiver.update(receiverLinks);
    ZirodavaFeedback feedback = ZirodavaFeedback::create(&receiver.getThreadedApi(), false);
    ASSERT_TRUE(feedback.isValid());
    Received received;
    DepayWrapper wrapper = depay_into(receiver, received);
    ASSERT_NE(wrapper, nullptr);
    Program streamer(root(), {"--headless", "--project", streamerPath});
    ASSERT_TRUE(streamer.started());
    EXPECT_TRUE(received.waitFor(3, 120s)) << "frames arrived: " << received.take().size() << "\n"
                                           << streamer.log().substr(0, 20000);
    wrapper.reset();
    const std::string log = streamer.log();
    for (const Warning& w : streamerWarnings) {
        const std::string line = line_starting(log, w.start);
        EXPECT_NE(line.find(std::string(" (key config.") + w.key + ", line "), std::string::npos)
            << w.start << "\n" << log.substr(0, 20000);
        EXPECT_NE(line.find(" of " + streamerPath + ")"), std::string::npos) << line;
    }
    EXPECT_EQ(count_of(log, "frame dropped"), 0u);
    const std::string encoderSize = "The encoder size 8192x" + std::to_string(encodedHeight) +
                                    " is more than the H.264 encoder takes (4096x4096): encoding 4096x" +
                                    std::to_string(encodedHeight);
    EXPECT_EQ(count_of(log, encoderSize), 1u) << log.substr(0, 20000);
    EXPECT_TRUE(streamer.awaitLog("Output (4096x" + std::to_string(encodedHeight) + ", ")) << log.substr(0, 20000);
    EXPECT_LE(count_of(streamer.log(), "Encode width 8192 out of range, clamped to 4096"), 1u);
    streamer.signal(SIGTERM);
    EXPECT_EQ(streamer.waitExit(Program::kShutdownBound), kExitClean) << streamer.err();

    Program player(root(), {"--headless", "--player", "--multiple-streamers", "--project", playerPath});
    ASSERT_TRUE(player.awaitLog("Render loop started")) << player.err();
    const std::string playerLog = player.log();
    const std::string line = line_starting(playerLog, "Field receive_port = 70000 is outside 0..65535; using 65535");
    EXPECT_NE(line.find(" (key config.scene_manager.scenes[0].root_entity.children[0].net_settings.links[0]"
                        ".receive_port, line "),
              std::string::npos)
        << playerLog.substr(0, 20000);
    EXPECT_NE(line.find(" of " + playerPath + ")"), std::string::npos) << line;
    player.signal(SIGTERM);
    EXPECT_EQ(player.waitExit(Program::kShutdownBound), kExitClean) << player.err();
}

// A link whose port another program holds (a receiver link of this test):
// the link's error names the port and that another program holds it; a
// player, and a streamer of such a project, end with kExitLinkPortTaken
// naming it; a streamer started with --multiple-streamers says so once and
// runs on, its other link sending.
TEST_F(StreamerLoopbackTest, ATakenLinkPortEndsTheProgramOrIsNamedOnceBesideAnother) {
    NetworkManager holder = NetworkManager::create({.streamerApplication = false, .projectPath = {}});
    std::vector<Config::LinkSettings> holderLinks;
    u16 port = 0;
    ASSERT_NO_FATAL_FAILURE(add_loopback_receiver(holder, holderLinks, port));
    const std::string held = "127.0.0.1:" + std::to_string(port);

    // A streamer's project with a receiver link on the held port beside its sender link.
    Config::ProjectSettings project = streamer_project(port, Vec3{0.0f, 0.0f, 1.0f});
    Config::LinkSettings receiver;
    receiver.mode = Config::LinkMode::receiver;
    receiver.bind_ip = "127.0.0.1";
    receiver.receive_port = port;
    receiver.p2p_settings.enable = false;
    project.stream_settings.typeData.realtime_nvenc_gstreamer.net_settings.links.push_back(receiver);
    const std::string streamerPath = root() + "/taken.qproj";
    ASSERT_TRUE(project.save(streamerPath.c_str(), true));
    // A player whose receiving link is on the held port, as a second player of a station is.
    e2e::LoopbackVariant variant = e2e::small_variant_on_free_ports();
    variant.playerListenPort = port;
    variant.playerPort = port;
    const std::string playerPath = root() + "/player.qproj";
    std::string error;
    ASSERT_TRUE(e2e::write_player_variant(playerPath, variant, &error)) << error;

    struct Case {
        const char* what;
        std::vector<std::string> args;
        bool ends;
    };
    const Case cases[] = {
        {"a streamer", {"--headless", "--project", streamerPath}, true},
        {"a player", {"--headless", "--player", "--multiple-streamers", "--project", playerPath}, true},
        {"a streamer beside another", {"--headless", "--multiple-streamers", "--project", streamerPath}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Program program(root(), c.args);
        ASSERT_TRUE(program.started());
        // The link's error names the port and that another program holds it.
        const std::string refused = "binding " + held + ": another program holds the port";
        ASSERT_TRUE(program.awaitLog(refused, 60.0)) << program.log() << program.err();
        if (c.ends) {
            EXPECT_EQ(program.waitExit(Program::kShutdownBound), kExitLinkPortTaken) << program.log();
            EXPECT_NE(program.log().find("Another program holds " + held + ", which a link of this "),
                      std::string::npos)
                << program.log();
            continue;
        }
        const std::string runsOn = "Another program holds " + held +
                                   ", which a link of this streamer binds (";
        ASSERT_TRUE(program.awaitLog(runsOn, 60.0)) << program.log();
        // Its other link sends, and the once-a-second reports go on: two more, and no second line.
        const size_t from = program.log().size();
        ASSERT_TRUE(program.awaitCondition(
            [&] {
                const std::string log = program.log();
                const size_t first = log.find("Output (", from);
                return first != std::string::npos && log.find("Output (", first + 1) != std::string::npos;
            },
            60.0))
            << program.log();
        const std::string log = program.log();
        EXPECT_EQ(log.find(runsOn, log.find(runsOn) + 1), std::string::npos) << "said more than once:\n" << log;
        EXPECT_NE(log.find(runsOn + "io error: Address already in use"), std::string::npos) << log;
        EXPECT_NE(log.find("Link 1 (sender to 127.0.0.1:" + std::to_string(port) + ") running"), std::string::npos)
            << log;
        EXPECT_NE(log.find(", as --multiple-streamers asks"), std::string::npos) << log;
        EXPECT_TRUE(program.running());
        program.signal(SIGTERM);
        EXPECT_EQ(program.waitExit(Program::kShutdownBound), kExitClean) << program.err();
    }
}

} // namespace
} // namespace Kavo::test
