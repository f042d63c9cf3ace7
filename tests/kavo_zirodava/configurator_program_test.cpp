// The configurator as an operator uses it: the real streamer started with
// --configurator and certificates of the test's own authority, and the
// program's own configurator client connecting to it with the operator's
// certificate. In a network namespace of the test's own (the server listens
// on every interface and advertises itself by multicast).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/kavo_settings.h"
#include "e2e/loopback_projects.h"
#include "kavo_zirodava/own_network_namespace.h"
#include "kavo_zirodava/program_process.h"
#include "services/configurator/configurator_client.h"
#include "services/configurator/test_certificates.h"
#include "utils/temp_folder.h"

namespace Kavo::test {
namespace {

constexpr const char* kServerName = "kavo-configurator";

// What the client's frame callback received (connection thread).
struct ReceivedFrames {
    std::mutex mutex; // ReceivedFrames::frames and ReceivedFrames::codec
    std::vector<std::vector<u8>> frames;
    u8 codec = 0;
    std::atomic<int> count{0};
};

void on_frame(const u8* data, u32 length, u8 codec, void* user) {
    auto* received = static_cast<ReceivedFrames*>(user);
    std::lock_guard lock(received->mutex);
    if (received->frames.size() < 3000) {
        received->frames.emplace_back(data, data + length);
    }
    received->codec = codec;
    received->count.fetch_add(1);
}

// Whether a coded frame (Annex B) holds a sequence parameter set: where a
// decoder can start.
bool holds_parameter_set(const std::vector<u8>& frame, bool hevc) {
    for (size_t i = 0; i + 3 < frame.size(); ++i) {
        if (frame[i] == 0 && frame[i + 1] == 0 && frame[i + 2] == 1) {
            const u8 header = frame[i + 3];
            if (hevc ? ((header >> 1) & 0x3F) == 33 : (header & 0x1F) == 7) {
                return true;
            }
        }
    }
    return false;
}

// The size of every picture ffprobe decodes from an elementary stream, in order.
std::vector<std::pair<int, int>> decode(const std::string& path, bool hevc) {
    const std::string command = std::string("ffprobe -v error -f ") + (hevc ? "hevc" : "h264") +
                                " -show_entries frame=width,height -of csv=p=0 '" + path + "' 2>/dev/null";
    std::vector<std::pair<int, int>> sizes;
    if (FILE* out = ::popen(command.c_str(), "r")) {
        // One line a picture, "width,height," (blank lines between some).
        char line[128];
        while (std::fgets(line, sizeof line, out) != nullptr) {
            int w = 0;
            int h = 0;
            if (std::sscanf(line, "%d,%d", &w, &h) == 2) {
                sizes.emplace_back(w, h);
            }
        }
        ::pclose(out);
    }
    return sizes;
}

// A connected client receives the streamer's encoded output within 5 s,
// at the size it asked for; the frames decode; a new size asked of a
// connected streamer reaches its encoder.
void configurator_client_receives_the_output(const std::string& root) {
    TestAuthority authority(root, "deploy");
    const configurator::TlsFiles serverFiles = authority.issue("server", {"server", kServerName}, kServerName);
    const configurator::TlsFiles clientFiles = authority.issue("client", {"operator", "operator.test"}, kServerName);
    Config::KavoSettings settings;
    settings.configurator_port = 0;
    settings.configurator_ca_path = serverFiles.caPath;
    settings.configurator_certificate_path = serverFiles.certificatePath;
    settings.configurator_key_path = serverFiles.keyPath;
    const std::string dataDir = Program::nextDataDir(root);
    std::filesystem::create_directories(dataDir + "/kavo");
    ASSERT_TRUE(settings.save((dataDir + "/kavo/kavo.conf").c_str(), true));
    // The stream's player: a socket of the test's, held for the run.
    const int sink = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(sink, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    socklen_t length = sizeof local;
    ::getsockname(sink, reinterpret_cast<sockaddr*>(&local), &length);
    e2e::LoopbackVariant variant;
    variant.width = 320;
    variant.height = 180;
    variant.playerPort = ntohs(local.sin_port);
    variant.streamerPort = 0;
    std::string why;
    const std::string project = root + "/streamer.qproj";
    ASSERT_TRUE(e2e::write_streamer_variant(project, variant, &why)) << why;

    Program streamer(root, {"--headless", "--configurator", "--project", project});
    ASSERT_TRUE(streamer.started());
    const std::string listening = "Configurator listening on: 0.0.0.0:";
    ASSERT_TRUE(streamer.awaitLog(listening)) << streamer.log();
    const std::string log = streamer.log();
    const int port = std::atoi(log.c_str() + log.find(listening) + listening.size());
    ASSERT_GT(port, 0);
    const std::string server = "127.0.0.1:" + std::to_string(port);

    ReceivedFrames received;
    ConfiguratorClientHandle* client = configurator_client_create();
    configurator_client_set_tls_files(client, clientFiles);
    configurator_client_add_frame_callback(client, on_frame, &received);
    // The client's upkeep, once a frame of the operator's render loop, asking
    // for `width` x `height` at 1 Mbit/s, until `done` or the bound.
    auto drive = [&](i32 width, i32 height, double boundSeconds, auto done) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(boundSeconds);
        while (std::chrono::steady_clock::now() < until) {
            configurator_client_connect(client, "0.0.0.0:0", server.c_str(), width, height, 1.0f);
            if (done()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(16));
        }
        return false;
    };
    // Connected first (a connection attempt waits a second after the
    // client's creation); then the frames, within 5 s of the connection.
    ASSERT_TRUE(drive(640, 360, Program::kEventBound, [&] { return configurator_client_is_connected(client); }))
        << "the client never connected:\n" << streamer.log();
    const auto connectedAt = std::chrono::steady_clock::now();
    ASSERT_TRUE(drive(640, 360, Program::kEventBound, [&] { return received.count.load() >= 1; }))
        << "no frame reached the client:\n" << streamer.log();
    std::printf("the client's first frame %.2f s after it connected\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - connectedAt).count());
    ASSERT_TRUE(drive(640, 360, Program::kEventBound, [&] { return received.count.load() >= 30; }))
        << received.count.load() << " frames reached the client:\n" << streamer.log();
    const double firstSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - connectedAt).count();
    std::printf("the client had 30 frames %.2f s after it connected\n", firstSeconds);
    EXPECT_TRUE(streamer.log().find("Configurator Client Connected") != std::string::npos) << streamer.log();

    // The frames decode, from the first sequence start (a parameter set)
    // of those received from `from` on; the sizes of the pictures, in order.
    auto decodeFrom = [&](size_t from, const std::string& name) {
        std::lock_guard lock(received.mutex);
        const bool hevc = received.codec == 1;
        size_t start = from;
        while (start < received.frames.size() && !holds_parameter_set(received.frames[start], hevc)) {
            ++start;
        }
        const std::string file = root + "/" + name;
        std::ofstream out(file, std::ios::binary);
        for (size_t i = start; i < received.frames.size(); ++i) {
            out.write(reinterpret_cast<const char*>(received.frames[i].data()),
                      static_cast<std::streamsize>(received.frames[i].size()));
        }
        out.close();
        return std::make_pair(received.frames.size() - start, decode(file, hevc));
    };
    const auto [firstSent, first] = decodeFrom(0, "first.bit");
    EXPECT_GE(first.size(), 20u) << "pictures decoded of the client's first " << firstSent << " frames";
    EXPECT_GE(first.size() + 2, firstSent) << "frames the client could not decode";
    for (const auto& [w, h] : first) {
        EXPECT_EQ(w, 640);
        EXPECT_EQ(h, 360);
    }

    // Another size asked while connected reaches the encoder: the frames go
    // on, in a new sequence at that size.
    const size_t before = static_cast<size_t>(received.count.load());
    EXPECT_TRUE(drive(480, 270, Program::kEventBound,
                      [&] { return received.count.load() >= static_cast<int>(before) + 60; }))
        << "the frames stopped after the new size:\n"
        << streamer.log();
    const auto [secondSent, second] = decodeFrom(before, "second.bit");
    ASSERT_FALSE(second.empty()) << "nothing decoded of " << secondSent << " frames after the new size";
    EXPECT_EQ(second.back(), std::make_pair(480, 270)) << "the new size did not reach the encoder";
    EXPECT_GE(second.size() + 2, secondSent) << "frames the client could not decode";

    configurator_client_disconnect(client);
    configurator_client_destroy(client);
    streamer.signal(SIGTERM);
    EXPECT_EQ(streamer.waitExit(Program::kShutdownBound), 0) << streamer.err();
    ::close(sink);
}

class ConfiguratorProgramTest : public TempFolderTest {};

TEST_F(ConfiguratorProgramTest, AConnectedClientReceivesTheOutputAtTheSizeItAskedFor) {
    run_in_own_network_namespace([&] { configurator_client_receives_the_output(root()); });
}

} // namespace
} // namespace Kavo::test
