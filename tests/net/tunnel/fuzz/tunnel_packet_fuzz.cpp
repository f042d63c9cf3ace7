// Any datagram handed to a tunnel (receiver and initiator) and to the
// handshake parser: refused or answered, never a crash.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include <sys/socket.h>
#include <unistd.h>

#include "net/tunnel/tunnel.h"

using namespace net;
using namespace net::tunnel;

namespace {
// The receiver and the initiator come from the same settings and share one socket, differing only
// in whether create() is given a peer address. The member order matters: the key pairs, the
// descriptor and the source address are initialised before the constructor body uses them.
struct State {
    X25519KeyPair own = X25519KeyPair::generate();
    X25519KeyPair peer = X25519KeyPair::from_private(KeyBytes{{1, 2, 3}});
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    std::unique_ptr<Tunnel> receiver;
    std::unique_ptr<Tunnel> initiator;
    SocketAddress source{*IpAddress::parse_v4("127.0.0.1"), 9}; // discard port: replies go nowhere
    State() {
        const SocketAddress bind_to(*IpAddress::parse_v4("127.0.0.1"), 0);
        (void)::bind(fd, bind_to.raw(), bind_to.raw_length());
        TunnelSettings s;
        s.allowed_public_keys = {peer.public_key};
        s.key_pair = own;
        Tunnel::Options o;
        // No timer thread runs with a zero period, and nothing here calls tick(), so the tunnels
        // act only on the datagrams handed to them.
        o.timer_period_ns = 0;
        receiver = std::move(*Tunnel::create(s, fd, std::nullopt, o));
        initiator = std::move(*Tunnel::create(s, fd, source, o));
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Built on the first call and kept for the whole process, so what an input does can depend on
    // the inputs before it.
    static State state;
    const std::span<const std::uint8_t> bytes(data, size);
    (void)state.receiver->decapsulate(bytes, state.source);
    (void)state.initiator->decapsulate(bytes, state.source);
    (void)parse_handshake_initiation(state.own.private_key.inner, state.own.public_key.inner, bytes);
    return 0;
}
