// The vehicle's part of the control path: a ControlMessage handed to the
// plug-in's com channel wait, decoded on the control thread, queued, written
// by the control-unit writer and read by a control unit over loopback TCP,
// one message per 60 fps frame. Beside it, in the same run, the same bytes
// bounced through bare loopback TCP and UDP sockets: the floor of any path
// that ends in a socket. Prints median and 99th percentile in microseconds.
#include "log.h"
#include "utils/spritz.h"
#include "vehicle/vehicle.h"

#include "../../tests/fakes/tpx/fake_com_channels.h"
#include "../../tests/fakes/tpx/fake_control_unit.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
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

int main() {
    // A command as the control unit receives it: about this many bytes.
    constexpr std::size_t kCommandBytes = 640;
    report("control message to control unit", plugin_path());
    report("bare loopback TCP, same bytes", bare_path(SOCK_STREAM, kCommandBytes));
    report("bare loopback UDP, same bytes", bare_path(SOCK_DGRAM, kCommandBytes));
    return 0;
}
