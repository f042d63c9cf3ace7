// The configurator as an operator uses it: the real streamer started with
// --configurator and certificates of the test's own authority, and the
// program's own configurator client connecting to it with the operator's
// certificate, viewing its output and driving its GUI. In a network
// namespace of the test's own (the server listens on every interface and
// advertises itself by multicast).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <asio/ip/tcp.hpp>
#include <asio/ssl.hpp>

#include "config/kavo_settings.h"
#include "config/project_settings.h"
#include "e2e/loopback_projects.h"
#include "kavo_zirodava/configurator_streamer.h"
#include "kavo_zirodava/own_network_namespace.h"
#include "kavo_zirodava/program_process.h"
#include "services/configurator/configurator_client.h"
#include "services/configurator/test_certificates.h"
#include "support/log_figures.h"
#include "support/requirement.h"
#include "utils/temp_folder.h"

namespace Kavo::test {
namespace {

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

// Whether a coded frame (Annex B) holds a unit whose type (H.264's or
// HEVC's) `wanted` accepts.
template <typename Wanted> bool holds_unit(const std::vector<u8>& frame, bool hevc, Wanted wanted) {
    for (size_t i = 0; i + 3 < frame.size(); ++i) {
        if (frame[i] == 0 && frame[i + 1] == 0 && frame[i + 2] == 1) {
            const u8 header = frame[i + 3];
            if (wanted(hevc ? (header >> 1) & 0x3F : header & 0x1F)) {
                return true;
            }
        }
    }
    return false;
}

// Whether a coded frame holds a sequence parameter set: where a decoder can
// start.
bool holds_parameter_set(const std::vector<u8>& frame, bool hevc) {
    return holds_unit(frame, hevc, [&](int type) { return type == (hevc ? 33 : 7); });
}

// Whether a coded frame holds a key picture (IDR, or HEVC's other random
// access pictures): a whole picture of its own.
bool holds_key_picture(const std::vector<u8>& frame, bool hevc) {
    return holds_unit(frame, hevc, [&](int type) { return hevc ? type >= 16 && type <= 21 : type == 5; });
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

// The newest picture of the frames received, `width` x `height` RGB,
// decoded by ffmpeg from the latest key picture on (or, without one, from
// the first sequence start); empty when nothing decodes.
std::vector<u8> newest_picture(ReceivedFrames& received, i32 width, i32 height, const std::string& file) {
    bool hevc = false;
    {
        std::lock_guard lock(received.mutex);
        hevc = received.codec == 1;
        const size_t count = received.frames.size();
        size_t start = count;
        for (size_t i = count; i-- > 0 && start == count;) {
            start = holds_key_picture(received.frames[i], hevc) ? i : count;
        }
        for (size_t i = 0; i < count && start == count; ++i) {
            start = holds_parameter_set(received.frames[i], hevc) ? i : count;
        }
        std::ofstream out(file, std::ios::binary);
        for (size_t i = start; i < count; ++i) {
            out.write(reinterpret_cast<const char*>(received.frames[i].data()),
                      static_cast<std::streamsize>(received.frames[i].size()));
        }
    }
    // Only the last picture is written.
    const std::string picture = file + ".rgb";
    std::remove(picture.c_str());
    const std::string command = std::string("ffmpeg -v error -y -f ") + (hevc ? "hevc" : "h264") + " -i '" +
                                file + "' -f image2 -update 1 -c:v rawvideo -pix_fmt rgb24 '" + picture +
                                "' 2>/dev/null";
    if (std::system(command.c_str()) != 0) {
        return {};
    }
    std::ifstream in(picture, std::ios::binary);
    std::vector<u8> rgb((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (rgb.size() != static_cast<size_t>(width) * static_cast<size_t>(height) * 3) {
        return {};
    }
    return rgb;
}

// The mean over the pixels of [x0, x1) x [y0, y1) of an RGB picture `width`
// wide of what `measure` (red, green, blue) gives each.
template <typename Measure>
double region_mean(const std::vector<u8>& rgb, i32 width, i32 x0, i32 y0, i32 x1, i32 y1, Measure measure) {
    double sum = 0;
    for (i32 y = y0; y < y1; ++y) {
        for (i32 x = x0; x < x1; ++x) {
            const u8* p =
                &rgb[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3];
            sum += measure(p[0], p[1], p[2]);
        }
    }
    return sum / ((x1 - x0) * (y1 - y0));
}

// The share of the pixels of a region whose channels lie more than 64
// apart: the test picture's colour bars, against the black of an empty
// output.
double colourful_share(const std::vector<u8>& rgb, i32 width, i32 x0, i32 y0, i32 x1, i32 y1) {
    return region_mean(rgb, width, x0, y0, x1, y1, [](int r, int g, int b) {
        return std::max({r, g, b}) - std::min({r, g, b}) > 64 ? 1.0 : 0.0;
    });
}

// How far red outweighs blue in a region on average: the GUI's orange
// accent against its greys (a blurred glyph keeps its share of the mean).
double warmth(const std::vector<u8>& rgb, i32 width, i32 x0, i32 y0, i32 x1, i32 y1) {
    return region_mean(rgb, width, x0, y0, x1, y1,
                       [](int r, int, int b) { return static_cast<double>(r - b); });
}

// The streamer with its configurator, started, and the port it listens on;
// with a player watching its stream when asked.
struct ConfiguredStreamer {
    ConfiguratorStreamerSetup setup;
    const configurator::TlsFiles& clientFiles = setup.clientFiles;
    std::unique_ptr<Program> program;
    std::unique_ptr<Program> player;
    int port = 0;

    // `mode`: how a deployment starts it, "--headless" or "--windowless"
    // (on the display of the test command).
    explicit ConfiguredStreamer(const std::string& root, const std::string& mode = "--headless",
                                bool withPlayer = false, std::optional<float> bitratePerPixel = std::nullopt)
        : setup(root, withPlayer, bitratePerPixel) {
        program = std::make_unique<Program>(
            root, std::vector<std::string>{mode, "--configurator", "--project", setup.project},
            std::vector<std::string>{}, mode == "--windowless");
        if (withPlayer) {
            const std::string home = root + "/player";
            std::filesystem::create_directories(home);
            player = std::make_unique<Program>(home,
                                               std::vector<std::string>{"--headless", "--project", setup.playerProject});
        }
        port = ConfiguratorStreamerSetup::awaitPort(*program);
        EXPECT_GT(port, 0) << "the configurator never listened:\n" << program->log();
    }
    ~ConfiguredStreamer() {
        program->signal(SIGTERM);
        if (player) {
            player->signal(SIGTERM);
            EXPECT_EQ(player->waitExit(Program::kShutdownBound), 0) << player->err();
        }
        EXPECT_EQ(program->waitExit(Program::kShutdownBound), 0) << program->err();
    }
};

// The player's rates of pictures shown, one a second ("Player: <n> fps"), in order.
std::vector<double> player_rates(const std::string& log) {
    std::vector<double> rates;
    for (size_t at = log.find("Player: "); at != std::string::npos; at = log.find("Player: ", at + 8)) {
        rates.push_back(std::strtod(log.c_str() + at + 8, nullptr));
    }
    return rates;
}

// The program's own configurator client as an operator's station runs it:
// the connection's upkeep once a frame of the station's render loop, asking
// for `width` x `height` at `bitrateMbps`, and the frames the streamer sends it.
struct OperatorStation {
    const std::string server;
    i32 width;
    i32 height;
    r32 bitrateMbps = 1.0f;
    ReceivedFrames received;
    ConfiguratorClientHandle* client = configurator_client_create();

    OperatorStation(const ConfiguredStreamer& streamer, i32 w, i32 h)
        : server("127.0.0.1:" + std::to_string(streamer.port)), width(w), height(h) {
        configurator_client_set_tls_files(client, streamer.clientFiles);
        configurator_client_add_frame_callback(client, on_frame, &received);
    }
    ~OperatorStation() {
        if (client != nullptr) {
            configurator_client_disconnect(client);
            configurator_client_destroy(client);
        }
    }
    // The station goes without a word: its connection closes, no Disconnect
    // and no release of what it holds is sent.
    void drop() {
        configurator_client_destroy(client);
        client = nullptr;
    }
    // The pointer at (x, y) with the left button as given, for some frames.
    bool pointAt(i32 x, i32 y, bool leftDown) {
        configurator_client_send_mouse(client, {x, y, static_cast<u8>(leftDown ? 1 : 0), 0, 0, 0}, nullptr);
        return awaitFrames(kSettleFrames);
    }
    // The left button pressed (1) or released (0) at (x, y): the button's
    // event and the Mouse state, as a hand makes them.
    bool leftButton(i32 x, i32 y, i32 action) {
        ConfiguratorClientEvent button;
        button.kind = 1;
        const i32 payload[3] = {0, action, 0};
        std::memcpy(button.payload, payload, sizeof payload);
        configurator_client_send_mouse(client, {x, y, static_cast<u8>(action), 0, 0, 0}, nullptr);
        configurator_client_send_events(client, &button, 1, nullptr);
        return awaitFrames(kSettleFrames);
    }
    // One key event (GLFW codes) with the modifiers given.
    bool keyEvent(i32 key, i32 action, i32 mods) {
        ConfiguratorClientEvent event;
        event.kind = 0;
        const i32 payload[4] = {key, 0, action, mods};
        std::memcpy(event.payload, payload, sizeof payload);
        configurator_client_send_events(client, &event, 1, nullptr);
        return awaitFrames(kSettleFrames);
    }
    OperatorStation(const OperatorStation&) = delete;
    OperatorStation& operator=(const OperatorStation&) = delete;

    // The upkeep until `done` or the bound; whether done.
    template <typename Done> bool drive(double boundSeconds, Done done) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(boundSeconds);
        while (std::chrono::steady_clock::now() < until) {
            configurator_client_connect(client, "0.0.0.0:0", server.c_str(), width, height, bitrateMbps);
            if (done()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(16));
        }
        return false;
    }
    // A left click at (x, y) of the streamer's window as a hand makes it: the
    // pointer comes to rest there, the button goes down and, some frames
    // later, up again.
    bool click(i32 x, i32 y) { return pointAt(x, y, false) && leftButton(x, y, 1) && leftButton(x, y, 0); }
    // The wheel turned `notches` away from the user with the pointer at
    // (x, y): far enough, a scrolled window stands at its end.
    bool scroll(i32 x, i32 y, double notches) {
        configurator_client_send_mouse(client, {x, y, 0, 0, 0, 0}, nullptr);
        if (!awaitFrames(kSettleFrames)) {
            return false;
        }
        ConfiguratorClientEvent wheel;
        wheel.kind = 2;
        const r64 payload[2] = {0.0, -notches};
        std::memcpy(wheel.payload, payload, sizeof payload);
        configurator_client_send_events(client, &wheel, 1, nullptr);
        return awaitFrames(kSettleFrames);
    }
    // Keys (GLFW codes) pressed in order with the modifiers held so far, in
    // one message, then released in reverse order some frames later.
    bool pressKeys(std::initializer_list<i32> keys) {
        std::vector<ConfiguratorClientEvent> events;
        i32 mods = 0;
        auto add = [&](i32 key, i32 action) {
            ConfiguratorClientEvent event;
            event.kind = 0;
            const i32 payload[4] = {key, 0, action, mods};
            std::memcpy(event.payload, payload, sizeof payload);
            events.push_back(event);
        };
        for (const i32 key : keys) {
            add(key, 1);
            mods |= modifier_bit(key);
        }
        configurator_client_send_events(client, events.data(), static_cast<i32>(events.size()), nullptr);
        if (!awaitFrames(kSettleFrames)) {
            return false;
        }
        events.clear();
        for (auto key = std::rbegin(keys); key != std::rend(keys); ++key) {
            mods &= ~modifier_bit(*key);
            add(*key, 0);
        }
        configurator_client_send_events(client, events.data(), static_cast<i32>(events.size()), nullptr);
        return awaitFrames(kSettleFrames);
    }
    static i32 modifier_bit(i32 key) { return key == kKeyLeftControl ? kModControl : 0; }

    static constexpr int kSettleFrames = 10;
    static constexpr i32 kKeyS = 83;
    static constexpr i32 kKeyLeftControl = 341;
    static constexpr i32 kModControl = 0x2;

    // The upkeep until `count` more frames arrived: the streamer rendered
    // that many frames since (what was sent before has been applied to
    // the frames from a few on).
    bool awaitFrames(int count) {
        const int target = received.count.load() + count;
        return drive(Program::kEventBound, [&] { return received.count.load() >= target; });
    }
};

// A connected client receives the streamer's encoded output within 5 s,
// at the size it asked for; the frames decode; a new size asked of a
// connected streamer reaches its encoder.
void configurator_client_receives_the_output(const std::string& root) {
    ConfiguredStreamer configured(root);
    ASSERT_GT(configured.port, 0);
    Program& streamer = *configured.program;
    OperatorStation station(configured, 640, 360);
    ReceivedFrames& received = station.received;
    auto drive = [&](i32 width, i32 height, double boundSeconds, auto done) {
        station.width = width;
        station.height = height;
        return station.drive(boundSeconds, done);
    };
    // Connected first (a connection attempt waits a second after the
    // client's creation); then the frames, within 5 s of the connection.
    ASSERT_TRUE(drive(640, 360, Program::kEventBound,
                      [&] { return configurator_client_is_connected(station.client); }))
        << "the client never connected:\n"
        << streamer.log();
    const auto connectedAt = std::chrono::steady_clock::now();
    ASSERT_TRUE(drive(640, 360, Program::kEventBound, [&] { return received.count.load() >= 1; }))
        << "no frame reached the client:\n"
        << streamer.log();
    std::printf("the client's first frame %.2f s after it connected\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - connectedAt).count());
    ASSERT_TRUE(drive(640, 360, Program::kEventBound, [&] { return received.count.load() >= 30; }))
        << received.count.load() << " frames reached the client:\n"
        << streamer.log();
    const double firstSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - connectedAt).count();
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
}

// The streamer's once-a-second rates asked of the encoder (Mbit/s), from
// the log's byte `from` on.
std::vector<double> rates_asked_of_the_encoder(const std::string& log, size_t from) {
    return figures_after(log, from, ", asked of the encoder ");
}

// A streamer that runs before a client connects, its project giving the
// encoder a rate per pixel (the least rate, 0.1 Mbit/s, at its 320x180): the
// client's 1 Mbit/s is what its encoder runs at from the client's first
// frames on, as the streamer's once-a-second rate asked of the encoder says;
// the encoder once kept the project's rate for a client that came after it
// was made.
void a_later_clients_bitrate_is_what_the_encoder_runs_at(const std::string& root) {
    ConfiguredStreamer configured(root, "--headless", false, 0.5f);
    ASSERT_GT(configured.port, 0);
    Program& streamer = *configured.program;
    // Two seconds of the project's own rate first.
    ASSERT_TRUE(streamer.awaitCondition([&] { return rates_asked_of_the_encoder(streamer.log(), 0).size() >= 3; }))
        << "the streamer reported no rate asked of its encoder:\n"
        << streamer.log();
    const std::vector<double> alone = rates_asked_of_the_encoder(streamer.log(), 0);
    EXPECT_LT(alone.back(), 0.3) << "the project's rate per pixel before any client";
    OperatorStation station(configured, 320, 180);
    ASSERT_EQ(station.bitrateMbps, 1.0f);
    ASSERT_TRUE(station.drive(Program::kEventBound, [&] { return station.received.count.load() >= 30; }))
        << station.received.count.load() << " frames reached the client:\n"
        << streamer.log();
    // The seconds from here on are the client's whole.
    const size_t from = streamer.log().size();
    ASSERT_TRUE(station.drive(Program::kEventBound,
                              [&] { return rates_asked_of_the_encoder(streamer.log(), from).size() >= 3; }))
        << "the streamer reported no rate asked of its encoder with the client:\n"
        << streamer.log().substr(from);
    const std::vector<double> withClient = rates_asked_of_the_encoder(streamer.log(), from);
    std::printf("asked of the encoder alone: %.3f Mbit/s; with the client: %.3f, %.3f\n", alone.back(),
                withClient[1], withClient[2]);
    // Whole seconds with the client (the first may reach back before it).
    for (size_t i = 1; i < withClient.size(); ++i) {
        EXPECT_GT(withClient[i], 0.6) << "second " << i << " with the client asking 1 Mbit/s:\n"
                                      << streamer.log().substr(from);
        EXPECT_LT(withClient[i], 1.5) << "second " << i << " with the client asking 1 Mbit/s";
    }
}

// The pictures decoded of the frames received, from the latest key picture
// on (the start of a size's sequence, or a start point); frames before it
// are let go.
std::vector<std::pair<int, int>> decode_from_latest_key_picture(ReceivedFrames& received, const std::string& file) {
    std::lock_guard lock(received.mutex);
    const bool hevc = received.codec == 1;
    size_t start = received.frames.size();
    while (start > 0 && !holds_key_picture(received.frames[start - 1], hevc)) {
        --start;
    }
    if (start == 0) {
        return {};
    }
    received.frames.erase(received.frames.begin(), received.frames.begin() + static_cast<std::ptrdiff_t>(start - 1));
    std::ofstream out(file, std::ios::binary);
    for (const std::vector<u8>& frame : received.frames) {
        out.write(reinterpret_cast<const char*>(frame.data()), static_cast<std::streamsize>(frame.size()));
    }
    out.close();
    return decode(file, hevc);
}

// The player's mean rate of pictures shown over the next `seconds` of
// the station's upkeep (its run report's lines of those seconds).
double player_rate_over(OperatorStation& station, Program& player, double seconds) {
    const size_t before = player_rates(player.log()).size();
    station.drive(seconds, [] { return false; });
    const std::vector<double> rates = player_rates(player.log());
    // The first line of the period may reach back before it.
    if (rates.size() < before + 2) {
        return 0.0;
    }
    double sum = 0.0;
    for (size_t i = before + 1; i < rates.size(); ++i) {
        sum += rates[i];
    }
    return sum / static_cast<double>(rates.size() - before - 1);
}

// A client's Configure sizes across their whole range: the streamer serves
// each within its bound (16 pixels a side at least, the encoder's largest
// side and an operator's 3840 x 2160 screen's pixels at most), the frames
// the client receives decode at the size served, and neither the streamer
// nor the player that watches its stream stops: the player takes every
// picture of the largest view (none refused for its size) and goes on
// showing them. The player's rates while a client at the output's size and
// the largest client are served are printed.
void configure_sizes_are_served_within_the_bound(const std::string& root) {
    ConfiguredStreamer configured(root, "--headless", true);
    ASSERT_GT(configured.port, 0);
    Program& streamer = *configured.program;
    Program& player = *configured.player;
    ASSERT_TRUE(player.awaitCondition([&] {
        const std::vector<double> rates = player_rates(player.log());
        return !rates.empty() && rates.back() > 0.0;
    })) << "the player shows no picture:\n"
        << player.log();
    OperatorStation station(configured, 320, 180);
    station.bitrateMbps = 8.0f; // pictures of up to two megapixels, each sequence from a key picture
    ASSERT_TRUE(
        station.drive(Program::kEventBound, [&] { return configurator_client_is_connected(station.client); }))
        << streamer.log();
    ASSERT_TRUE(station.awaitFrames(30)) << streamer.log();
    const double atOutputSize = player_rate_over(station, player, 5.0);
    std::printf("the player shows %.1f pictures a second while a client at the output's size is served\n",
                atOutputSize);

    struct Row {
        const char* name;
        Vec2i asked;
        Vec2i served;
    };
    constexpr i32 kLargest = std::numeric_limits<i32>::max();
    constexpr i32 kSmallest = std::numeric_limits<i32>::min();
    const Row rows[] = {
        {"negative", {-100, -100}, {16, 16}},
        {"zero", {0, 0}, {16, 16}},
        {"one", {1, 1}, {16, 16}},
        {"the output's", {320, 180}, {320, 180}},
        {"20000 x 20000", {20000, 20000}, {1444, 1444}},
        {"the largest integer", {kLargest, kLargest}, {1444, 1444}},
        {"the smallest integer beside 720", {kSmallest, 720}, {16, 720}},
        {"a 3840 x 2160 screen", {3840, 2160}, {1926, 1082}},
        {"a 1920 x 1080 screen", {1920, 1080}, {1920, 1080}},
    };
    double atLargest = 0.0;
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string("asked ") + row.name);
        station.width = row.asked.x;
        station.height = row.asked.y;
        // The frames queued and encoded before the new size reach the client
        // first (a busy machine's client takes a while to read them): the
        // size served holds from a key picture of its own some frames on.
        const std::pair<int, int> served(row.served.x, row.served.y);
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(Program::kEventBound);
        std::vector<std::pair<int, int>> sizes;
        int frames = 0;
        do {
            ASSERT_TRUE(station.awaitFrames(10)) << "the client was served no more frames:\n" << streamer.log();
            frames += 10;
            sizes = decode_from_latest_key_picture(station.received, root + "/served.bit");
        } while ((sizes.empty() || sizes.back() != served) && std::chrono::steady_clock::now() < until);
        ASSERT_FALSE(sizes.empty()) << "nothing decoded of the client's frames:\n" << streamer.log();
        EXPECT_EQ(sizes.back(), served) << frames << " frames after the size was asked";
        if (row.served == Vec2i{1444, 1444} && atLargest == 0.0) {
            atLargest = player_rate_over(station, player, 5.0);
        }
        ASSERT_TRUE(streamer.running()) << streamer.err();
        ASSERT_TRUE(player.running()) << player.err();
        const std::vector<double> rates = player_rates(player.log());
        EXPECT_GT(rates.back(), 0.0) << "the player lost its picture:\n" << player.log();
    }
    // The rates are figures (a busy machine's share of time decides them);
    // what holds is that the player takes every picture it is sent.
    std::printf("the player shows %.1f pictures a second while the largest client is served (%.1f at the "
                "output's size)\n",
                atLargest, atOutputSize);
    EXPECT_GT(atLargest, 0.0);
    EXPECT_EQ(player.log().find("Refused a coded sequence"), std::string::npos)
        << "the player refused the pictures of the client's view:\n"
        << player.log();
    EXPECT_NE(streamer.log().find("Configurator client asked for a view of 20000x20000: served at 1444x1444"),
              std::string::npos)
        << streamer.log();
}

// The local time in seconds as the program stamps a recent project.
std::string local_time_stamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

// An operator at the station edits the streamer through the configurator
// alone, with the client's mouse and keys on the streamer's GUI, drawn into
// the frames the client receives. In the project: a click on the eye of the
// video's row in the entity tree turns the video off, and the output goes
// black; Ctrl+S then saves the project to its file (the edit alone writes
// nothing), and the saved project reaches kavo.conf's recent list. In the
// application settings: the GUI's colour mode chosen in its combo changes
// the GUI's colours and reaches kavo.conf.
// The sidebar sits at the window's top left at its fixed width (the client's
// size is the window's); the tree's rows are the root, the output alignment
// and the video, each row's eye at the right of the sidebar.
void operator_edits_and_saves_through_the_configurator(const std::string& root, const std::string& mode) {
    SCOPED_TRACE("the streamer run " + mode);
    ConfiguredStreamer configured(root, mode);
    ASSERT_GT(configured.port, 0);
    Program& streamer = *configured.program;
    constexpr i32 kWidth = 640;
    constexpr i32 kHeight = 360;
    OperatorStation station(configured, kWidth, kHeight);
    ASSERT_TRUE(
        station.drive(Program::kEventBound, [&] { return configurator_client_is_connected(station.client); }))
        << "the client never connected:\n"
        << streamer.log();
    ASSERT_TRUE(station.awaitFrames(30)) << "no frames reached the client:\n" << streamer.log();

    // Right of the sidebar, clear of the console's bar and the toolbars:
    // the output's picture.
    // What `measure` finds in the newest picture the client received; -1
    // when none decodes.
    auto measureNewest = [&](const char* name, auto measure) {
        const std::vector<u8> picture =
            newest_picture(station.received, station.width, station.height, root + "/" + name);
        EXPECT_FALSE(picture.empty()) << "no picture decoded of the client's frames (" << name << ")";
        return picture.empty() ? -1.0 : measure(picture);
    };
    auto pictureShare = [&](const char* name) {
        return measureNewest(
            name, [&](const std::vector<u8>& p) { return colourful_share(p, kWidth, 410, 40, 630, 230); });
    };
    const double before = pictureShare("before.bit");
    EXPECT_GT(before, 0.5) << "the client's picture does not show the test picture beside the GUI";
    auto projectOnDisk = [&] {
        return Config::ProjectSettings::New::load(configured.setup.project.c_str());
    };
    auto videoOff = [&](Config::ProjectSettings project) {
        return e2e::streamer_video_entity(project).disabled;
    };
    {
        auto initial = projectOnDisk();
        ASSERT_TRUE(initial.has_value());
        ASSERT_FALSE(videoOff(*initial));
    }

    constexpr i32 kEyeX = 365;     // the eye column at 358 of the sidebar, plus half a glyph
    constexpr i32 kVideoRowY = 84; // the third row of the tree, below the menu bar
    ASSERT_TRUE(station.click(kEyeX, kVideoRowY)) << streamer.log();
    ASSERT_TRUE(station.awaitFrames(10));
    const double after = pictureShare("after.bit");
    std::printf("colour in the output beside the GUI: %.3f before the click, %.3f after\n", before, after);
    EXPECT_LT(after, 0.02) << "the click did not turn the video off (" << before
                           << " of the picture was colour, now " << after << ")";
    {
        auto unsaved = projectOnDisk();
        ASSERT_TRUE(unsaved.has_value());
        EXPECT_FALSE(videoOff(*unsaved)) << "the project file changed before it was saved";
    }

    const std::string savedFrom = local_time_stamp();
    ASSERT_TRUE(station.pressKeys({OperatorStation::kKeyLeftControl, OperatorStation::kKeyS}))
        << streamer.log();
    EXPECT_TRUE(streamer.awaitCondition([&] {
        auto saved = projectOnDisk();
        return saved.has_value() && videoOff(*saved);
    })) << "Ctrl+S did not save the turned-off video to "
        << configured.setup.project << ":\n"
        << streamer.log();
    const std::string settingsPath = streamer.dataDir() + "/kavo/kavo.conf";
    std::string recent;
    EXPECT_TRUE(streamer.awaitCondition([&] {
        auto settings = Config::KavoSettings::New::load(settingsPath.c_str());
        if (!settings.has_value() || settings->recently_opened_projects.empty()) {
            return false;
        }
        const Config::RecentlyOpenedProject& first = settings->recently_opened_projects.front();
        recent = first.project_path + " at " + first.last_open_time;
        return first.project_path == configured.setup.project && first.last_open_time >= savedFrom;
    })) << "kavo.conf does not name the project saved at "
        << savedFrom << " first; it names " << recent;
    // The output stays off after the save.
    ASSERT_TRUE(station.awaitFrames(10));
    EXPECT_LT(pictureShare("saved.bit"), 0.02);

    // An application setting: at a size where the application settings fit
    // the sidebar, the sidebar scrolled to its end (the application settings
    // are its last section, so their rows stand at fixed heights above the
    // window's bottom edge), the section opened and the GUI's colour mode
    // chosen in its combo. The accent colour leaves the GUI's text, and the
    // choice reaches kavo.conf.
    station.width = 1280;
    station.height = 720;
    station.bitrateMbps = 8.0f; // every frame is a key frame here (no player's feedback)
    ASSERT_TRUE(station.awaitFrames(30));
    const i32 bottom = station.height;
    auto sidebarWarmth = [&](const char* name) {
        return measureNewest(name, [&](const std::vector<u8>& p) {
            return warmth(p, station.width, 0, 30, 390, bottom - 20);
        });
    };
    ASSERT_TRUE(station.scroll(200, 300, 50));
    ASSERT_TRUE(station.click(150, bottom - 106)) << "the application settings' header"; // opens the section
    ASSERT_TRUE(station.scroll(200, 300, 50));
    const double accented = sidebarWarmth("accent.bit");
    ASSERT_TRUE(station.click(250, bottom - 370)) << "the colour mode's combo";
    ASSERT_TRUE(station.click(190, bottom - 318)) << "its second entry, \"Monochrome\"";
    ASSERT_TRUE(station.awaitFrames(10));
    const double monochrome = sidebarWarmth("monochrome.bit");
    std::printf("red over blue in the sidebar: %.2f with the accent, %.2f in monochrome\n", accented,
                monochrome);
    EXPECT_GT(accented, 1.0) << "the sidebar does not show the accent colour";
    EXPECT_LT(monochrome, accented / 4) << "the GUI kept its accent colour";
    std::string mode;
    EXPECT_TRUE(streamer.awaitCondition([&] {
        auto settings = Config::KavoSettings::New::load(settingsPath.c_str());
        mode = settings.has_value() ? std::to_string(static_cast<i32>(settings->gui_color_mode))
                                    : "(unreadable)";
        return settings.has_value() && settings->gui_color_mode == Config::GuiColorMode::monochrome;
    })) << "kavo.conf holds the colour mode "
        << mode;
}

// A client's input ends with it: the first station presses the left button
// on the video's Curvature field, drags it and holds Ctrl, then drops its
// connection without a word; a second station then types S alone (no save:
// the Ctrl of the dropped one is not held), saves what the drag left with
// Ctrl+S, moves the pointer across the field and beyond with every button up
// and saves again (after a click on the video's eye, so there is something
// to save): the field's value is what the drag left, and the file changed
// only when a save was asked for.
void a_dropped_clients_drag_and_keys_end_with_it(const std::string& root) {
    ConfiguredStreamer configured(root);
    ASSERT_GT(configured.port, 0);
    Program& streamer = *configured.program;
    const std::string& projectPath = configured.setup.project;
    auto curvature = [](Config::ProjectSettings& project) {
        return e2e::streamer_video_entity(project).typeData.panorama_video.pv.typeData.flat_video_config.curvature;
    };
    auto curvatureOnDisk = [&]() -> std::optional<r32> {
        auto project = Config::ProjectSettings::New::load(projectPath.c_str());
        if (!project.has_value()) {
            return std::nullopt;
        }
        return curvature(*project);
    };
    auto projectText = [&] { return read_all(projectPath); };
    // The deployment's own notes open the project file.
    const std::string notes = "# vehicle 7's streamer: kept by its operator\n/* fec as agreed */\n\n";
    {
        const std::string text = projectText();
        std::ofstream(projectPath, std::ios::trunc) << notes << text;
    }
    const std::optional<r32> initial = curvatureOnDisk();
    ASSERT_TRUE(initial.has_value());
    const std::string initialText = projectText();
    // The video's Curvature field in the sidebar (the layout's rows stand at
    // fixed heights).
    constexpr i32 kFieldX = 100;
    constexpr i32 kFieldY = 311;
    constexpr i32 kEyeX = 365;
    constexpr i32 kVideoRowY = 84;
    {
        OperatorStation first(configured, 640, 360);
        ASSERT_TRUE(
            first.drive(Program::kEventBound, [&] { return configurator_client_is_connected(first.client); }))
            << streamer.log();
        ASSERT_TRUE(first.awaitFrames(30)) << streamer.log();
        ASSERT_TRUE(first.pointAt(kFieldX, kFieldY, false));
        ASSERT_TRUE(first.leftButton(kFieldX, kFieldY, 1));
        for (i32 step = 1; step <= 5; ++step) {
            ASSERT_TRUE(first.pointAt(kFieldX + 10 * step, kFieldY, true));
        }
        ASSERT_TRUE(first.keyEvent(OperatorStation::kKeyLeftControl, 1, OperatorStation::kModControl));
        first.drop();
    }
    ASSERT_TRUE(streamer.awaitLog("Configurator Client Disconnected")) << streamer.log();

    OperatorStation second(configured, 640, 360);
    ASSERT_TRUE(
        second.drive(Program::kEventBound, [&] { return configurator_client_is_connected(second.client); }))
        << streamer.log();
    ASSERT_TRUE(second.awaitFrames(30)) << streamer.log();
    ASSERT_TRUE(second.pointAt(kFieldX + 60, kFieldY, false));
    ASSERT_TRUE(second.pressKeys({OperatorStation::kKeyS}));
    ASSERT_TRUE(second.awaitFrames(20));
    EXPECT_TRUE(projectText() == initialText) << "S alone saved the project: the dropped client's Ctrl was held";

    ASSERT_TRUE(second.pressKeys({OperatorStation::kKeyLeftControl, OperatorStation::kKeyS}));
    std::optional<r32> dragged;
    ASSERT_TRUE(streamer.awaitCondition([&] {
        dragged = curvatureOnDisk();
        return dragged.has_value() && projectText() != initialText;
    })) << "Ctrl+S saved nothing:\n"
        << streamer.log();
    EXPECT_GT(*dragged, *initial) << "the first client's drag did not reach the field";

    for (i32 step = 1; step <= 8; ++step) {
        ASSERT_TRUE(second.pointAt(kFieldX + 60 + 30 * step, kFieldY, false));
    }
    ASSERT_TRUE(second.pointAt(kFieldX, kFieldY + 100, false));
    ASSERT_TRUE(second.click(kEyeX, kVideoRowY));
    ASSERT_TRUE(second.pressKeys({OperatorStation::kKeyLeftControl, OperatorStation::kKeyS}));
    std::optional<r32> after;
    ASSERT_TRUE(streamer.awaitCondition([&] {
        auto project = Config::ProjectSettings::New::load(projectPath.c_str());
        if (!project.has_value() || !e2e::streamer_video_entity(*project).disabled) {
            return false;
        }
        after = curvature(*project);
        return true;
    })) << "the second save did not come:\n"
        << streamer.log();
    std::printf("curvature %.4f on disk at the start, %.4f after the dropped client's drag, %.4f after the "
                "next client's pointer\n",
                static_cast<double>(*initial), static_cast<double>(*dragged), static_cast<double>(*after));
    EXPECT_EQ(*after, *dragged) << "the next client's pointer moved the field the dropped client held";
    // The saves keep the file's opening notes and write the values as they read.
    const std::string saved = projectText();
    EXPECT_EQ(saved.rfind(notes + "config", 0), 0u) << saved.substr(0, 200);
    EXPECT_NE(saved.find("curvature : 0.05;"), std::string::npos) << saved;
}

// A client's pointer and records at every end of their values: the pointer
// at the ends of the integers and just past what a float holds exactly (the
// streamer's frame reads it back as integers every frame), a wheel of no
// number, infinite, beyond a float or beyond any wheel, buttons beyond the
// three of the client's Mouse, key codes and characters beyond their sets.
// The streamer stays up and keeps serving the client, and the player watching
// its stream keeps its picture.
void a_clients_pointer_and_records_at_their_ends_leave_the_streamer_serving(const std::string& root) {
    ConfiguredStreamer configured(root, "--headless", true);
    ASSERT_GT(configured.port, 0);
    Program& streamer = *configured.program;
    Program& player = *configured.player;
    OperatorStation station(configured, 640, 360);
    ASSERT_TRUE(
        station.drive(Program::kEventBound, [&] { return configurator_client_is_connected(station.client); }))
        << streamer.log();
    ASSERT_TRUE(station.awaitFrames(30)) << streamer.log();

    auto key = [](i32 code, i32 action) {
        ConfiguratorClientEvent e;
        e.kind = 0;
        const i32 payload[4] = {code, 0, action, 0};
        std::memcpy(e.payload, payload, sizeof payload);
        return e;
    };
    auto button = [](i32 code, i32 action) {
        ConfiguratorClientEvent e;
        e.kind = 1;
        const i32 payload[3] = {code, action, 0};
        std::memcpy(e.payload, payload, sizeof payload);
        return e;
    };
    auto wheel = [](r64 x, r64 y) {
        ConfiguratorClientEvent e;
        e.kind = 2;
        const r64 payload[2] = {x, y};
        std::memcpy(e.payload, payload, sizeof payload);
        return e;
    };
    auto character = [](u32 codepoint) {
        ConfiguratorClientEvent e;
        e.kind = 3;
        std::memcpy(e.payload, &codepoint, sizeof codepoint);
        return e;
    };
    constexpr i32 kLargest = std::numeric_limits<i32>::max();
    constexpr i32 kSmallest = std::numeric_limits<i32>::min();
    constexpr i32 kPastExactFloats = (1 << 24) + 1;
    const r64 nan = std::numeric_limits<r64>::quiet_NaN();
    const r64 inf = std::numeric_limits<r64>::infinity();
    const r64 largestDouble = std::numeric_limits<r64>::max();
    struct Row {
        const char* name;
        ConfiguratorMouseState mouse;
        std::vector<ConfiguratorClientEvent> events;
    };
    const Row rows[] = {
        {"the pointer at the largest integers", {kLargest, kLargest, 0, 0, 0, 0}, {}},
        {"the pointer at the smallest integers", {kSmallest, kSmallest, 0, 0, 0, 0}, {}},
        {"the pointer just past a float's exact integers", {kPastExactFloats, -kPastExactFloats, 0, 0, 0, 0}, {}},
        {"the pointer at the largest integers, every button down", {kLargest, kLargest, 1, 1, 1, 0}, {}},
        {"a wheel of no number", {320, 180, 0, 0, 0, 0}, {wheel(nan, nan)}},
        {"an infinite wheel", {320, 180, 0, 0, 0, 0}, {wheel(inf, -inf)}},
        {"a wheel beyond a float", {320, 180, 0, 0, 0, 0}, {wheel(1e39, -1e300), wheel(largestDouble, -largestDouble)}},
        {"a wheel beyond any wheel", {320, 180, 0, 0, 0, 0}, {wheel(0.0, 1e6), wheel(-1e6, 0.0)}},
        {"buttons beyond the client's three",
         {320, 180, 0, 0, 0, 0},
         {button(3, 1), button(4, 1), button(7, 1), button(1 << 20, 1), button(-1, 1)}},
        {"key codes and characters beyond their sets",
         {320, 180, 0, 0, 0, 0},
         {key(100000, 1), key(kSmallest, 1), character(0x110000), character(0xD800), character(kLargest)}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        configurator_client_send_mouse(station.client, row.mouse, nullptr);
        if (!row.events.empty()) {
            configurator_client_send_events(station.client, row.events.data(), static_cast<i32>(row.events.size()),
                                            nullptr);
        }
        ASSERT_TRUE(station.awaitFrames(20)) << "the client was served no more frames:\n"
                                              << streamer.log() << streamer.err();
        ASSERT_TRUE(streamer.running()) << streamer.err();
        ASSERT_TRUE(player.running()) << player.err();
        configurator_client_send_mouse(station.client, {320, 180, 0, 0, 0, 0}, nullptr);
    }
    ASSERT_TRUE(station.awaitFrames(20)) << streamer.log();
    const double rate = player_rate_over(station, player, 3.0);
    std::printf("the player shows %.1f pictures a second after the client's extreme input\n", rate);
    EXPECT_GT(rate, 0.0) << "the player lost its picture:\n" << player.log();
}

// A client that joins a stream a player already watches, at the output's
// own size (no new size, so no new sequence): its first frames hold a start
// point (a parameter set and a key picture), so its first picture decodes
// at once instead of after the next intra refresh; every frame from the
// first on decodes. The time from connecting to the first frame is printed.
void a_joining_client_gets_a_start_point_at_once(const std::string& root) {
    ConfiguredStreamer configured(root, "--headless", true);
    ASSERT_GT(configured.port, 0);
    Program& streamer = *configured.program;
    Program& player = *configured.player;
    // The player's feedback is there: no frame is a key picture of its own.
    ASSERT_TRUE(player.awaitCondition([&] {
        const std::vector<double> rates = player_rates(player.log());
        return rates.size() >= 3 && rates.back() > 0.0;
    })) << player.log();
    for (int session = 0; session < 2; ++session) {
        SCOPED_TRACE("session " + std::to_string(session + 1));
        OperatorStation station(configured, 320, 180);
        ASSERT_TRUE(
            station.drive(Program::kEventBound, [&] { return configurator_client_is_connected(station.client); }))
            << streamer.log();
        const auto connectedAt = std::chrono::steady_clock::now();
        ASSERT_TRUE(station.drive(Program::kEventBound, [&] { return station.received.count.load() >= 1; }));
        const double firstSeconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - connectedAt).count();
        ASSERT_TRUE(station.awaitFrames(20));
        std::lock_guard lock(station.received.mutex);
        const std::vector<std::vector<u8>>& frames = station.received.frames;
        const bool hevc = station.received.codec == 1;
        size_t firstKey = frames.size();
        for (size_t i = 0; i < frames.size() && firstKey == frames.size(); ++i) {
            firstKey = holds_key_picture(frames[i], hevc) && holds_parameter_set(frames[i], hevc) ? i : firstKey;
        }
        std::printf("the client's first frame %.3f s after it connected; its first start point is frame %zu of %zu\n",
                    firstSeconds, firstKey, frames.size());
        // Its first frame, or the one after when it joined in the middle of
        // one the streamer had encoded already.
        EXPECT_LE(firstKey, 1u) << "the client waited for the intra refresh";
        const std::string file = root + "/joined" + std::to_string(session) + ".bit";
        std::ofstream out(file, std::ios::binary);
        for (const std::vector<u8>& frame : frames) {
            out.write(reinterpret_cast<const char*>(frame.data()), static_cast<std::streamsize>(frame.size()));
        }
        out.close();
        EXPECT_GE(decode(file, hevc).size() + 1, frames.size()) << "frames the client could not decode";
    }
}

// Two clients: B takes the stream from A. A's session ends with the reason
// (the streamer gave its stream to another client) and A makes no new
// attempt of its own while its upkeep goes on (two clients would take the
// stream from each other every few seconds): B keeps its frames. When B
// has gone, A stays as it is until its operator connects again, and then
// its picture comes back.
void a_client_whose_stream_is_taken_is_told(const std::string& root) {
    ConfiguredStreamer configured(root);
    ASSERT_GT(configured.port, 0);
    Program& streamer = *configured.program;
    OperatorStation a(configured, 640, 360);
    ASSERT_TRUE(a.drive(Program::kEventBound, [&] { return configurator_client_is_connected(a.client); }))
        << streamer.log();
    ASSERT_TRUE(a.awaitFrames(20)) << streamer.log();
    auto connections = [&] { return stamped_lines_naming(streamer.log(), "Configurator Client Connected").size(); };
    ASSERT_EQ(connections(), 1u);
    {
        OperatorStation b(configured, 480, 270);
        // Both stations keep their upkeep going, as two operators' render loops do.
        auto bothDrive = [&](double seconds, auto done) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
            while (std::chrono::steady_clock::now() < until) {
                configurator_client_connect(a.client, "0.0.0.0:0", a.server.c_str(), a.width, a.height, 1.0f);
                configurator_client_connect(b.client, "0.0.0.0:0", b.server.c_str(), b.width, b.height, 1.0f);
                if (done()) {
                    return true;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(16));
            }
            return false;
        };
        ASSERT_TRUE(bothDrive(Program::kEventBound, [&] { return b.received.count.load() >= 10; }))
            << "the second client received no frames:\n"
            << streamer.log();
        ASSERT_TRUE(bothDrive(Program::kEventBound, [&] { return configurator_client_session_end(a.client).streamTaken; }))
            << "the first client was not told:\n"
            << streamer.log();
        EXPECT_FALSE(configurator_client_is_connected(a.client));
        EXPECT_EQ(configurator_client_session_end(a.client).reason,
                  "the streamer gave its stream to another configurator client");
        // Three seconds of both upkeeps: A tries nothing, B's frames go on.
        const int bBefore = b.received.count.load();
        const int aBefore = a.received.count.load();
        bothDrive(3.0, [] { return false; });
        EXPECT_EQ(connections(), 2u) << "the first client took the stream back:\n" << streamer.log();
        EXPECT_GE(b.received.count.load(), bBefore + 10) << "the second client's frames stopped";
        EXPECT_EQ(a.received.count.load(), aBefore);
        EXPECT_NE(streamer.log().find("gave the stream to"), std::string::npos) << streamer.log();
    } // B quits
    ASSERT_TRUE(streamer.awaitCondition([&] {
        return stamped_lines_naming(streamer.log(), "Configurator Client Disconnected").size() >= 2;
    })) << streamer.log();
    a.drive(2.0, [] { return false; });
    EXPECT_FALSE(configurator_client_is_connected(a.client));
    EXPECT_EQ(connections(), 2u);
    EXPECT_TRUE(configurator_client_session_end(a.client).streamTaken);
    // A's operator takes the stream again: the picture comes back.
    configurator_client_disconnect(a.client);
    const int aBefore = a.received.count.load();
    EXPECT_TRUE(a.drive(Program::kEventBound, [&] { return a.received.count.load() >= aBefore + 10; }))
        << streamer.log();
    EXPECT_TRUE(configurator_client_session_end(a.client).reason.empty());
}

// A TCP relay on 127.0.0.1 that hands each chunk on 25 ms after it arrived,
// both ways: the operator's station across a wide-area network (a handshake
// of two round trips takes 100 ms and more).
class DelayingRelay {
public:
    explicit DelayingRelay(int target) : target_(target) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&local), sizeof local);
        ::listen(listener_, 16);
        socklen_t length = sizeof local;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&local), &length);
        port_ = ntohs(local.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~DelayingRelay() {
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    int port() const { return port_; }

private:
    static void pump(int from, int to) {
        std::vector<char> buffer(65536);
        for (ssize_t n; (n = ::read(from, buffer.data(), buffer.size())) > 0;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
            if (::write(to, buffer.data(), static_cast<size_t>(n)) != n) {
                break;
            }
        }
        ::shutdown(to, SHUT_WR);
    }
    void run() {
        for (int client; (client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
            const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            to.sin_port = htons(static_cast<u16>(target_));
            if (::connect(server, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
                ::close(server);
                ::close(client);
                continue;
            }
            std::thread up(pump, client, server);
            pump(server, client);
            up.join();
            ::close(server);
            ::close(client);
        }
    }
    int target_;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
};

// One mutual-TLS handshake with the configurator at 127.0.0.1:port, as the
// operator's client makes it; whether it completed.
bool operator_handshake(const configurator::TlsFiles& files, int port, std::string* error) {
    asio::io_context io;
    asio::ssl::context context(asio::ssl::context::tls_client);
    context.load_verify_file(files.caPath);
    context.use_certificate_chain_file(files.certificatePath);
    context.use_private_key_file(files.keyPath, asio::ssl::context::pem);
    context.set_verify_mode(asio::ssl::verify_peer);
    asio::ssl::stream<asio::ip::tcp::socket> stream(io, context);
    asio::error_code ec;
    stream.next_layer().connect({asio::ip::make_address("127.0.0.1"), static_cast<u16>(port)}, ec);
    if (!ec) {
        // A server that gives the handshake up closes it: the call ends.
        timeval bound{30, 0};
        ::setsockopt(stream.next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
        stream.handshake(asio::ssl::stream_base::client, ec);
    }
    *error = ec.message();
    return !ec;
}

// About 470 new connections a second from 200 other addresses, each silent
// for half a second, beside an operator 25 ms away whose client makes a new
// handshake every second: every one of the operator's handshakes completes.
void operator_handshakes_through_a_churn_of_connections(const std::string& root) {
    ConfiguredStreamer configured(root);
    ASSERT_GT(configured.port, 0);
    std::atomic<bool> stop{false};
    std::atomic<u64> opened{0};
    std::thread churn([&] {
        struct Held {
            int fd;
            std::chrono::steady_clock::time_point until;
        };
        std::deque<Held> held;
        const auto period = std::chrono::microseconds(1'000'000 / 470);
        auto next = std::chrono::steady_clock::now();
        for (u32 n = 0; !stop.load(); ++n) {
            const auto now = std::chrono::steady_clock::now();
            while (!held.empty() && held.front().until <= now) {
                ::close(held.front().fd);
                held.pop_front();
            }
            if (now < next) {
                std::this_thread::sleep_until(next);
                continue;
            }
            next += period;
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            sockaddr_in from{};
            from.sin_family = AF_INET;
            from.sin_addr.s_addr = htonl(0x7F000002u + n % 200); // 127.0.0.2 .. 127.0.0.201
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            to.sin_port = htons(static_cast<u16>(configured.port));
            if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
                if (fd >= 0) {
                    ::close(fd);
                }
                continue;
            }
            (void)::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
            held.push_back({fd, now + std::chrono::milliseconds(500)});
            opened.fetch_add(1);
        }
        for (const Held& h : held) {
            ::close(h.fd);
        }
    });
    // The churn at its rate first.
    while (opened.load() < 470) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const DelayingRelay wideArea(configured.port);
    constexpr int kHandshakes = 10;
    int completed = 0;
    std::string failures;
    for (int i = 0; i < kHandshakes; ++i) {
        const auto start = std::chrono::steady_clock::now();
        std::string error;
        if (operator_handshake(configured.clientFiles, wideArea.port(), &error)) {
            ++completed;
        } else {
            failures += " #" + std::to_string(i) + ": " + error;
        }
        std::this_thread::sleep_until(start + std::chrono::seconds(1));
    }
    const u64 churned = opened.load();
    stop.store(true);
    churn.join();
    std::printf("%d of %d handshakes completed beside %llu churned connections\n", completed, kHandshakes,
                static_cast<unsigned long long>(churned));
    EXPECT_EQ(completed, kHandshakes) << "failed:" << failures << "\n" << configured.program->log();
    EXPECT_TRUE(configured.program->running());
}

class ConfiguratorProgramTest : public TempFolderTest {};

TEST_F(ConfiguratorProgramTest, AConnectedClientReceivesTheOutputAtTheSizeItAskedFor) {
    run_in_own_network_namespace([&] { configurator_client_receives_the_output(root()); });
}

TEST_F(ConfiguratorProgramTest, AClientsSizeIsServedWithinTheBoundAndTheStreamerAndPlayerGoOn) {
    if (std::system("ffmpeg -version >/dev/null 2>&1") != 0) {
        KAVO_MISSING("ffmpeg, which decodes the client's frames");
        return;
    }
    run_in_own_network_namespace([&] { configure_sizes_are_served_within_the_bound(root()); });
}

TEST_F(ConfiguratorProgramTest, AnOperatorsEditsThroughTheClientTakeEffectAndReachTheProjectFileAndKavoConf) {
    if (std::system("ffmpeg -version >/dev/null 2>&1") != 0) {
        KAVO_MISSING("ffmpeg, which decodes the client's frames");
        return;
    }
    // A vehicle's streamer runs with or without a window of its own; the
    // operator's GUI is the configurator's either way.
    if (std::getenv("DISPLAY") == nullptr) {
        KAVO_MISSING("a display for the windowless streamer (run under scripts/with-display.sh)");
        return;
    }
    for (const std::string mode : {"--headless", "--windowless"}) {
        const std::string folder = root() + "/" + mode.substr(2);
        std::filesystem::create_directories(folder);
        run_in_own_network_namespace(
            [&] { operator_edits_and_saves_through_the_configurator(folder, mode); });
    }
}

TEST_F(ConfiguratorProgramTest, ADroppedClientsDragAndHeldCtrlEndWithItAndTheNextClientChangesNoValue) {
    run_in_own_network_namespace([&] { a_dropped_clients_drag_and_keys_end_with_it(root()); });
}

TEST_F(ConfiguratorProgramTest, AClientsPointerAndRecordsAtTheirEndsLeaveTheStreamerServing) {
    run_in_own_network_namespace(
        [&] { a_clients_pointer_and_records_at_their_ends_leave_the_streamer_serving(root()); });
}

TEST_F(ConfiguratorProgramTest, AClientJoiningAtTheOutputsSizeGetsAStartPointAtOnce) {
    if (std::system("ffmpeg -version >/dev/null 2>&1") != 0) {
        KAVO_MISSING("ffmpeg, which decodes the client's frames");
        return;
    }
    run_in_own_network_namespace([&] { a_joining_client_gets_a_start_point_at_once(root()); });
}

TEST_F(ConfiguratorProgramTest, AClientWhoseStreamIsTakenIsToldAndDoesNotTakeItBack) {
    run_in_own_network_namespace([&] { a_client_whose_stream_is_taken_is_told(root()); });
}

TEST_F(ConfiguratorProgramTest, AClientThatConnectsToARunningStreamerIsStreamedAtTheBitrateItAsked) {
    run_in_own_network_namespace([&] { a_later_clients_bitrate_is_what_the_encoder_runs_at(root()); });
}

TEST_F(ConfiguratorProgramTest, AnOperatorsHandshakesCompleteThroughAChurnOfConnectionsFromOtherAddresses) {
    run_in_own_network_namespace([&] { operator_handshakes_through_a_churn_of_connections(root()); });
}

} // namespace
} // namespace Kavo::test
