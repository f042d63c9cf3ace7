// The control path to the vehicle's control unit, one message per 60 fps
// frame, in two measurements:
// - the operator station to the control unit through the running programs:
//   a player (--player, operator role) and a streamer (vehicle role) of the
//   end-to-end run's projects at 60 fps on loopback; a local client hands
//   the operator a numbered user data record, which the operator sends on
//   in a ControlMessage over the programs' link as it arrives (its update
//   sends it again); the vehicle queues it and the control unit reads it
//   from its next command. The figure starts at the client's send and ends
//   when the control unit has read the command: the whole operator path.
// - the vehicle's part alone: a ControlMessage handed to the plug-in's com
//   channel wait, decoded on the control thread, queued, written by the
//   control-unit writer and read by a control unit over loopback TCP.
// Beside them, in the same run, the same bytes through bare loopback TCP
// and UDP sockets, and through two bare TCP hops with a relay thread
// between (the local client's hop and the control unit's): the floor of
// any path that ends in a socket. Prints the load average, then median and
// 99th percentile in microseconds.
//   tpx_control_bench [--vehicle-only]
#include "log.h"
#include "utils/spritz.h"
#include "vehicle/vehicle.h"

#include "../../tests/fakes/tpx/fake_com_channels.h"
#include "../../tests/fakes/tpx/fake_control_unit.h"
#include "../../tests/fakes/tpx/fake_local_client.h"
#include "e2e/loopback_projects.h"
#include "kavo_zirodava/program_process.h"
#include "utils/temp_folder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kSamples = 300;
constexpr auto kFrame = std::chrono::microseconds(16667);

void report(const char* name, std::vector<double> us) {
    std::sort(us.begin(), us.end());
    const double median = us[us.size() / 2];
    const double p99 = us[std::min(us.size() - 1, us.size() * 99 / 100)];
    std::printf("%-34s median %9.1f us   p99 %9.1f us   (%zu samples)\n", name, median, p99, us.size());
}

std::vector<double> plugin_path() {
    auto& channels = tpx_fakes::FakeComChannels::get();
    channels.install();
    tpx::VehicleArguments arguments;
    arguments.tcp_port = 0;
    arguments.mac_key = tpx::DEFAULT_ACK_MAC_KEY;
    tpx::VehicleState state(arguments);
    while (state.ecu_port() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    channels.wait_threads(2, std::chrono::milliseconds(5000));
    tpx_fakes::FakeControlUnit unit(state.ecu_port());
    if (!unit.connected() || unit.wait_commands(1, std::chrono::milliseconds(5000)).empty()) {
        std::fprintf(stderr, "ERROR OCCURRED: the control unit got no command\n");
        std::exit(1);
    }
    std::vector<double> us;
    for (int i = 0; i < kSamples; ++i) {
        tpx::ControlMessage m;
        m.operator_timestamp = static_cast<std::uint64_t>(i);
        m.client_user_data = tpx::ClientUserDataBackComp{tpx::JsonValue::from_unsigned(static_cast<std::uint64_t>(i)), 0, 0};
        const auto bytes = tpx::encode_control_message(m);
        const auto start = Clock::now();
        channels.deliver("", tpx::CONTROL_COMMAND_ID, bytes);
        const auto got = unit.wait_for([i](const nlohmann::json& c) { return c["client_user_data"] == i; },
                                       std::chrono::milliseconds(5000));
        const auto end = Clock::now();
        if (!got) {
            std::fprintf(stderr, "ERROR OCCURRED: command %d never reached the control unit\n", i);
            std::exit(1);
        }
        us.push_back(std::chrono::duration<double, std::micro>(end - start).count());
        std::this_thread::sleep_until(start + kFrame);
    }
    return us;
}

[[noreturn]] void fail(const std::string& why, const Kavo::test::Program* streamer = nullptr,
                       const Kavo::test::Program* player = nullptr) {
    std::fprintf(stderr, "ERROR OCCURRED: %s\n", why.c_str());
    if (streamer != nullptr)
        std::fprintf(stderr, "--- streamer log\n%s\n", streamer->log().c_str());
    if (player != nullptr)
        std::fprintf(stderr, "--- player log\n%s\n", player->log().c_str());
    std::exit(1);
}

// The operator station's client to the vehicle's control unit through two
// running programs at 60 fps.
std::vector<double> program_path() {
    using namespace std::chrono_literals;
    const std::string home = Kavo::test::make_process_temp_folder("tpx_bench");
    Kavo::e2e::LoopbackVariant variant;
    variant.width = 320;
    variant.height = 180;
    variant.fps = 60;
    variant.playerListenPort = Kavo::e2e::free_udp_port();
    variant.playerPort = variant.playerListenPort;
    variant.streamerPort = Kavo::e2e::free_udp_port();
    std::string why;
    if (!Kavo::e2e::write_streamer_variant(home + "/streamer.qproj", variant, &why) ||
        !Kavo::e2e::write_player_variant(home + "/player.qproj", variant, &why))
        fail("projects: " + why);
    const std::uint16_t unitPort = Kavo::e2e::free_tcp_port();
    const std::uint16_t clientPort = Kavo::e2e::free_tcp_port();
    Kavo::test::Program streamer(home, {"--headless", "--project", home + "/streamer.qproj", "--plugin-param",
                                        "tcp_port", std::to_string(unitPort), "--plugin-param", "latency_limit", "3000"});
    if (!streamer.awaitLog("GitHash: ", 60.0))
        fail("the streamer did not start", &streamer);
    // The operator station: --player, its control link switched on.
    if (!Kavo::e2e::enable_player_control_link(Kavo::test::Program::nextDataDir(home)))
        fail("the player's control link settings could not be written", &streamer);
    Kavo::test::Program player(home, {"--headless", "--multiple-streamers", "--player", "--project",
                                      home + "/player.qproj", "--plugin-param", "tpx_player_tcp_port",
                                      std::to_string(clientPort)});
    tpx_fakes::FakeControlUnit unit(unitPort, true, 60000ms);
    if (!unit.connected())
        fail("the control unit cannot connect", &streamer);
    if (!player.awaitLog("GitHash: ", 60.0))
        fail("the player did not start", &streamer, &player);
    tpx_fakes::FakeLocalClient client(clientPort, 30000ms);
    if (!client.connected())
        fail("the local client cannot connect", &streamer, &player);
    // The vehicle's name as the operator reports it.
    std::string vehicle;
    for (std::size_t seen = 1; vehicle.empty(); ++seen) {
        const auto feedback = client.feedback(seen, 60000ms);
        if (feedback.size() < seen)
            fail("the operator reports no vehicle", &streamer, &player);
        const auto& f = feedback.back().json["vehicle_feedback"];
        if (f.is_object() && !f.empty())
            vehicle = f.begin().key();
    }
    const auto send = [&](int seq) {
        const nlohmann::json record = {
            {"client_user_data", {{vehicle, {{"user_data", {{"seq", seq}}}, {"tpx_disable_gamepad", true}}}}}};
        client.send_client_data(record.dump());
    };
    const auto reached = [&](int seq, std::chrono::milliseconds bound) {
        return unit.wait_for([seq](const nlohmann::json& c) { return c["client_user_data"] == nlohmann::json{{"seq", seq}}; },
                             bound);
    };
    // Warm up until the first record goes all the way.
    send(-1);
    if (!reached(-1, 60000ms))
        fail("no client data reached the control unit", &streamer, &player);
    std::vector<double> us;
    const auto first = Clock::now();
    for (int i = 0; i < kSamples; ++i) {
        const auto start = Clock::now();
        send(i);
        if (!reached(i, 5000ms))
            fail("record " + std::to_string(i) + " never reached the control unit", &streamer, &player);
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        std::this_thread::sleep_until(start + kFrame);
    }
    // The operator publishes its feedback once per update: the player's
    // update rate over the run, which sets how long a record waits.
    const auto last = Clock::now();
    std::size_t updates = 0;
    for (const auto& f : client.feedback(0, 0ms))
        updates += f.at >= first && f.at <= last ? 1 : 0;
    std::printf("player updates during the run: %.1f per second\n",
                static_cast<double>(updates) / std::chrono::duration<double>(last - first).count());
    player.signal(SIGTERM);
    streamer.signal(SIGTERM);
    player.waitExit(30.0);
    streamer.waitExit(30.0);
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    return us;
}

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

std::uint16_t port_of(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof(a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

// The same bytes one way through a loopback socket pair of `type`.
std::vector<double> bare_path(int type, std::size_t size) {
    const std::string payload(size, 'c');
    int receiver = ::socket(AF_INET, type, 0);
    sockaddr_in any = loopback(0);
    ::bind(receiver, reinterpret_cast<sockaddr*>(&any), sizeof(any));
    int sender = ::socket(AF_INET, type, 0);
    int accepted = receiver;
    const sockaddr_in to = loopback(port_of(receiver));
    if (type == SOCK_STREAM) {
        ::listen(receiver, 1);
        ::connect(sender, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
        accepted = ::accept(receiver, nullptr, nullptr);
        int one = 1;
        ::setsockopt(sender, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    } else {
        ::connect(sender, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
    }
    std::vector<double> us;
    std::vector<char> buffer(size);
    for (int i = 0; i < kSamples; ++i) {
        std::size_t got = 0;
        const auto start = Clock::now();
        if (::send(sender, payload.data(), size, 0) != static_cast<ssize_t>(size)) {
            std::fprintf(stderr, "ERROR OCCURRED: send failed\n");
            std::exit(1);
        }
        // Loopback delivers within the send: the receiver reads right after.
        while (got < size) {
            const ssize_t n = ::recv(accepted, buffer.data() + got, size - got, 0);
            if (n <= 0)
                break;
            got += static_cast<std::size_t>(n);
        }
        const auto end = Clock::now();
        if (got != size) {
            std::fprintf(stderr, "ERROR OCCURRED: short receive\n");
            std::exit(1);
        }
        us.push_back(std::chrono::duration<double, std::micro>(end - start).count());
        std::this_thread::sleep_until(start + kFrame);
    }
    ::close(sender);
    if (accepted != receiver)
        ::close(accepted);
    ::close(receiver);
    return us;
}

} // namespace

// The same bytes through two loopback TCP connections and a relay thread
// that reads each from the first and writes it to the second.
std::vector<double> bare_two_hops(std::size_t size) {
    const auto connected_pair = [](int* sender, int* receiver) {
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in any = loopback(0);
        ::bind(listener, reinterpret_cast<sockaddr*>(&any), sizeof(any));
        ::listen(listener, 1);
        *sender = ::socket(AF_INET, SOCK_STREAM, 0);
        const sockaddr_in to = loopback(port_of(listener));
        ::connect(*sender, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
        *receiver = ::accept(listener, nullptr, nullptr);
        ::close(listener);
        int one = 1;
        ::setsockopt(*sender, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    };
    int first_in = -1, first_out = -1, second_in = -1, second_out = -1;
    connected_pair(&first_in, &first_out);
    connected_pair(&second_in, &second_out);
    std::thread relay([&] {
        std::vector<char> buffer(size);
        for (;;) {
            const ssize_t n = ::recv(first_out, buffer.data(), buffer.size(), 0);
            if (n <= 0 || ::send(second_in, buffer.data(), static_cast<std::size_t>(n), 0) != n)
                return;
        }
    });
    const std::string payload(size, 'c');
    std::vector<char> buffer(size);
    std::vector<double> us;
    for (int i = 0; i < kSamples; ++i) {
        const auto start = Clock::now();
        if (::send(first_in, payload.data(), size, 0) != static_cast<ssize_t>(size)) {
            std::fprintf(stderr, "ERROR OCCURRED: send failed\n");
            std::exit(1);
        }
        std::size_t got = 0;
        while (got < size) {
            const ssize_t n = ::recv(second_out, buffer.data() + got, size - got, 0);
            if (n <= 0)
                break;
            got += static_cast<std::size_t>(n);
        }
        if (got != size) {
            std::fprintf(stderr, "ERROR OCCURRED: short receive\n");
            std::exit(1);
        }
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        std::this_thread::sleep_until(start + kFrame);
    }
    ::shutdown(first_in, SHUT_RDWR);
    relay.join();
    for (const int fd : {first_in, first_out, second_in, second_out})
        ::close(fd);
    return us;
}

int main(int argc, char** argv) {
    const bool vehicleOnly = argc > 1 && std::strcmp(argv[1], "--vehicle-only") == 0;
    // A command as the control unit receives it: about this many bytes.
    constexpr std::size_t kCommandBytes = 640;
    if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
        char line[128] = {};
        if (std::fgets(line, sizeof(line), f) != nullptr)
            std::printf("load average: %s", line);
        std::fclose(f);
    }
    if (!vehicleOnly)
        report("operator client to control unit", program_path());
    report("vehicle: message to control unit", plugin_path());
    report("bare loopback TCP, same bytes", bare_path(SOCK_STREAM, kCommandBytes));
    report("bare loopback UDP, same bytes", bare_path(SOCK_DGRAM, kCommandBytes));
    report("two bare TCP hops, same bytes", bare_two_hops(kCommandBytes));
    return 0;
}
