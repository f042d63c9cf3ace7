// Cost of the encrypted tunnel per 1400-byte link datagram on one core, beside
// OpenSSL's bare ChaCha20-Poly1305 on the same buffers and the plain path
// (the same datagram through the same loopback socket pair, unencrypted); and
// complete handshakes per second.
//
//   BareSealOpen       OpenSSL seal + open of the 1440-byte transport body
//   EngineSealOpen     protocol engine: encapsulate + decapsulate (no sockets)
//   PlainSendReceive   sendto + recv of the 1400-byte datagram
//   TunnelSendReceive  Tunnel::send (inner header, encrypt, sendto) + recv +
//                      Tunnel::decapsulate (verify, decrypt, copy out)
//   Handshake          initiation, response and confirmation between two engines
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "net/tunnel/engine.h"
#include "net/tunnel/tunnel.h"
#include "net/tunnel/wire.h"

namespace {

using namespace net;
using namespace net::tunnel;

// Payload of one link datagram. With the 20-byte inner header it makes 1420 bytes, which pad up to
// 1424, and the 16-byte tag brings the sealed body to 1440.
constexpr std::size_t kDatagram = 1400;
// Inner header, datagram, padding to 16: what the engine seals.
constexpr std::size_t kSealed = (20 + kDatagram + 15) / 16 * 16;

// A UDP socket on loopback that owns its descriptor. Binding to port 0 lets the kernel pick a free
// port, so several can exist at once; `address` is then read back with getsockname, because peers
// need the real port to send to.
struct Socket {
    int fd = -1;
    SocketAddress address;
    Socket() {
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const SocketAddress bind_to(*IpAddress::parse_v4("127.0.0.1"), 0);
        ::bind(fd, bind_to.raw(), bind_to.raw_length());
        int size = 8 << 20;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
        sockaddr_storage storage{};
        socklen_t length = sizeof(storage);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length);
        address = *SocketAddress::from_sockaddr(reinterpret_cast<sockaddr*>(&storage), length);
    }
    ~Socket() { ::close(fd); }
    // Blocks until a datagram arrives, so each call must be matched by an earlier send. A failed
    // receive returns 0, the same as an empty datagram; callers find out by comparing the size or
    // by trying to open the result.
    std::size_t receive(std::vector<std::uint8_t>& buffer, SocketAddress* from = nullptr) const {
        sockaddr_storage storage{};
        socklen_t length = sizeof(storage);
        const ssize_t n =
            ::recvfrom(fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&storage), &length);
        if (from) {
            *from = *SocketAddress::from_sockaddr(reinterpret_cast<sockaddr*>(&storage), length);
        }
        return n < 0 ? 0 : static_cast<std::size_t>(n);
    }
};

// Seals and opens in one thread with the same key and nonce, giving the cost of the cipher alone,
// without headers, session lookup or sockets. `sealed` has 16 bytes more than the plaintext
// because the tag is stored right behind the ciphertext.
void BareSealOpen(benchmark::State& state) {
    std::vector<std::uint8_t> key(32, 7), nonce(12, 0), plain(kSealed, 1), sealed(kSealed + 16), opened(kSealed);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    std::uint64_t counter = 0;
    for (auto _ : state) {
        // The counter fills the last 8 of the 12 nonce bytes and the first 4 stay zero, so each
        // iteration seals under a new nonce.
        std::memcpy(nonce.data() + 4, &counter, 8);
        ++counter;
        int n = 0;
        EVP_EncryptInit_ex(ctx, EVP_chacha20_poly1305(), nullptr, key.data(), nonce.data());
        EVP_EncryptUpdate(ctx, sealed.data(), &n, plain.data(), static_cast<int>(plain.size()));
        EVP_EncryptFinal_ex(ctx, sealed.data() + n, &n);
        // The tag exists only after EncryptFinal, so it is fetched here and not earlier.
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, sealed.data() + kSealed);
        EVP_DecryptInit_ex(ctx, EVP_chacha20_poly1305(), nullptr, key.data(), nonce.data());
        EVP_DecryptUpdate(ctx, opened.data(), &n, sealed.data(), static_cast<int>(kSealed));
        // The expected tag must be set before DecryptFinal, which does the comparison and returns
        // 1 only when it matches.
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, 16, sealed.data() + kSealed);
        if (EVP_DecryptFinal_ex(ctx, opened.data() + n, &n) != 1) {
            state.SkipWithError("open failed");
            break;
        }
    }
    EVP_CIPHER_CTX_free(ctx);
    state.SetItemsProcessed(state.iterations());
    // Counts the 1400 payload bytes, not the 1424 sealed ones, so that the byte rates of the
    // benchmarks here can be compared directly.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kDatagram));
}
BENCHMARK(BareSealOpen);

// Two engines that know each other's public key. Members are initialised in the order of
// declaration, so the key pairs have to stay above the engines built from them.
struct EnginePair {
    X25519KeyPair a = X25519KeyPair::generate();
    X25519KeyPair b = X25519KeyPair::generate();
    Engine initiator{a.private_key.inner, b.public_key.inner, 1, 0, nullptr, 1};
    Engine responder{b.private_key.inner, a.public_key.inner, 1, 0, nullptr, 1};
    std::vector<std::uint8_t> one = std::vector<std::uint8_t>(65535);
    std::vector<std::uint8_t> two = std::vector<std::uint8_t>(65535);

    // Runs the three handshake messages in memory. The output buffers alternate (`one`, `two`,
    // `one`, `two`) so that no step writes into the buffer that received the message it is
    // reading. True only when the responder accepts the confirmation with Done.
    bool handshake() {
        Outcome init = initiator.format_handshake_initiation(one, true, 1);
        Outcome response = responder.decapsulate(init.data, two, 1);
        if (response.kind != Outcome::WriteToNetwork)
            return false;
        Outcome confirm = initiator.decapsulate(response.data, one, 1);
        return responder.decapsulate(confirm.data, two, 1).kind == Outcome::Done;
    }
};

void EngineSealOpen(benchmark::State& state) {
    EnginePair pair;
    if (!pair.handshake()) {
        state.SkipWithError("handshake failed");
        return;
    }
    // Built once before the loop, so writing the inner header is not part of the measured time,
    // unlike in TunnelSendReceive, where each send starts from the bare datagram.
    const std::vector<std::uint8_t> inner = build_inner_packet(std::vector<std::uint8_t>(kDatagram, 3), {10, 0, 0, 1},
                                                               {10, 0, 0, 2});
    for (auto _ : state) {
        Outcome sealed = pair.initiator.encapsulate(inner, pair.one, 1);
        Outcome opened = pair.responder.decapsulate(sealed.data, pair.two, 1);
        if (opened.data.empty()) {
            state.SkipWithError("open failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kDatagram));
}
BENCHMARK(EngineSealOpen);

void PlainSendReceive(benchmark::State& state) {
    Socket from;
    Socket to;
    std::vector<std::uint8_t> datagram(kDatagram, 5);
    std::vector<std::uint8_t> buffer(65536);
    for (auto _ : state) {
        // The source address is collected here as well, so that this baseline pays for the same
        // address conversion as the tunnel loop.
        SocketAddress source;
        // The order of the two conditions matters: when the send fails, `||` skips the receive,
        // which would otherwise block waiting for a datagram that was never sent.
        if (::sendto(from.fd, datagram.data(), datagram.size(), 0, to.address.raw(), to.address.raw_length()) !=
                static_cast<ssize_t>(datagram.size()) ||
            to.receive(buffer, &source) != datagram.size()) {
            state.SkipWithError("a send or receive failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kDatagram));
}
BENCHMARK(PlainSendReceive);

void TunnelSendReceive(benchmark::State& state) {
    // The sockets are declared before the tunnels, so they are destroyed after them and the
    // descriptors stay open as long as the tunnels exist.
    Socket sa;
    Socket sb;
    const X25519KeyPair ka = X25519KeyPair::generate();
    const X25519KeyPair kb = X25519KeyPair::generate();
    Tunnel::Options manual;
    manual.timer_period_ns = 0;
    // The two settings mirror each other: each side holds its own key pair and the other's public
    // key, and the two inner addresses are swapped.
    TunnelSettings settings_a{{kb.public_key}, ka, {10, 0, 0, 1}, {10, 0, 0, 2}};
    TunnelSettings settings_b{{ka.public_key}, kb, {10, 0, 0, 2}, {10, 0, 0, 1}};
    auto a = std::move(*Tunnel::create(settings_a, sa.fd, sb.address, manual));
    // b is created without a peer address, so its reply to a depends on the source address handed
    // to its decapsulate.
    auto b = std::move(*Tunnel::create(settings_b, sb.fd, std::nullopt, manual));
    std::vector<std::uint8_t> datagram(kDatagram, 5);
    std::vector<std::uint8_t> buffer(65536);
    // Handshake: initiation to b, response to a, first packet to b.
    a->send(datagram);
    SocketAddress source;
    b->decapsulate(std::span<const std::uint8_t>(buffer.data(), sb.receive(buffer, &source)), source);
    a->decapsulate(std::span<const std::uint8_t>(buffer.data(), sa.receive(buffer, &source)), source);
    // Only a packet that carries data yields a value, so this checks that the handshake is
    // complete and the first datagram came through before timing starts.
    if (!b->decapsulate(std::span<const std::uint8_t>(buffer.data(), sb.receive(buffer, &source)), source)) {
        state.SkipWithError("handshake failed");
        return;
    }
    // Now and then the tunnel sends a message of its own (a handshake step)
    // before the data: it opens to nothing, and the data follows it.
    std::int64_t control = 0;
    for (auto _ : state) {
        a->send(datagram);
        bool opened = false;
        // Each attempt takes one datagram from the socket. With one handshake message ahead of the
        // data, attempt 0 opens to nothing and adds 1 to `control`, and attempt 1 opens the data.
        // After four without data the benchmark stops.
        for (int attempt = 0; attempt < 4 && !opened; ++attempt) {
            const std::size_t n = sb.receive(buffer, &source);
            opened = b->decapsulate(std::span<const std::uint8_t>(buffer.data(), n), source).has_value();
            control += opened ? 0 : 1;
        }
        if (!opened) {
            state.SkipWithError("a datagram did not open");
            break;
        }
    }
    state.counters["control_messages"] = static_cast<double>(control);
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kDatagram));
}
BENCHMARK(TunnelSendReceive);


// Only the pair's keys, initiator and buffers are used. A round ends once the initiator has
// produced its confirmation, and building the round's responder is inside the timed loop.
void Handshake(benchmark::State& state) {
    EnginePair pair;
    for (auto _ : state) {
        // Each new initiation needs a newer timestamp than the last one seen;
        // a fresh responder per round keeps that out of the measurement.
        Engine responder(pair.b.private_key.inner, pair.a.public_key.inner, 1, 0, nullptr, 1);
        Outcome init = pair.initiator.format_handshake_initiation(pair.one, true, 1);
        Outcome response = responder.decapsulate(init.data, pair.two, 1);
        Outcome confirm = pair.initiator.decapsulate(response.data, pair.one, 1);
        if (response.kind != Outcome::WriteToNetwork || confirm.data.empty()) {
            state.SkipWithError("handshake failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(Handshake);

} // namespace
