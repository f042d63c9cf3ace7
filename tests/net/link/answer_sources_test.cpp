// A link socket bound to every address of its host answers each remote end
// from the local address that end's datagrams arrived at: on loopback, where
// 127.0.0.2 is as much the host's as 127.0.0.1, a peer at 127.0.0.1 that
// sends to 127.0.0.2 hears back from 127.0.0.2 by every send routine (one
// datagram, a GSO batch, a batch of mixed sizes), from an IPv4 socket and a
// dual-stack one, and from the system's choice (127.0.0.1) before its end was
// noted. A local address the host does not hold is forgotten at the send it
// fails, and the datagram still goes.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "net/link/answer_sources.h"
#include "net/link/udp_socket.h"

namespace net::link {
namespace {

using Bytes = std::vector<std::uint8_t>;

SocketAddress v4(const char* ip, std::uint16_t port) {
    return SocketAddress(*IpAddress::parse_v4(ip), port);
}

// A plain socket of the remote end, bound to 127.0.0.1.
struct Peer {
    int fd = -1;
    SocketAddress address;
    Peer() {
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const SocketAddress bind = v4("127.0.0.1", 0);
        EXPECT_EQ(::bind(fd, bind.raw(), bind.raw_length()), 0);
        sockaddr_storage s{};
        socklen_t n = sizeof(s);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&s), &n);
        address = *SocketAddress::from_sockaddr(reinterpret_cast<sockaddr*>(&s), n);
    }
    ~Peer() { ::close(fd); }
    // The source of each datagram that comes within 5 s, up to `count`.
    std::vector<std::string> sources(std::size_t count) const {
        std::vector<std::string> out;
        std::uint8_t buffer[65536];
        for (pollfd p{fd, POLLIN, 0}; out.size() < count && ::poll(&p, 1, 5000) > 0; p.revents = 0) {
            sockaddr_storage s{};
            socklen_t n = sizeof(s);
            if (::recvfrom(fd, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&s), &n) < 0) {
                break;
            }
            out.push_back(SocketAddress::from_sockaddr(reinterpret_cast<sockaddr*>(&s), n)->normal().to_string());
        }
        return out;
    }
};

// The link socket takes one datagram from the peer, sent to `to`, and gives
// its source and local end.
std::optional<std::pair<SocketAddress, LocalEnd>> take_one(const UdpSocket& socket) {
    BatchReceiver receiver(4);
    std::optional<std::pair<SocketAddress, LocalEnd>> got;
    for (int i = 0; i < 500 && !got; ++i) {
        pollfd p{socket.fd(), POLLIN, 0};
        ::poll(&p, 1, 10);
        receiver.receive(
            socket.fd(),
            [&](std::span<const std::uint8_t>, const SocketAddress& from, ReceiveBuffer*, const LocalEnd* local) {
                if (local != nullptr) {
                    got = std::make_pair(from, *local);
                }
            },
            [](std::size_t) {});
    }
    return got;
}

TEST(AnswerSources, EverySendOfAWildcardSocketLeavesFromTheAddressItsPeerSentTo) {
    const std::vector<Bytes> gso(8, Bytes(1000, 0x11));
    std::vector<Bytes> mixed = {Bytes(2, 1), Bytes(1400, 2), Bytes(1400, 3), Bytes(600, 4), Bytes(9000, 5)};
    const std::vector<std::span<const std::uint8_t>> gso_spans(gso.begin(), gso.end());
    const std::vector<std::span<const std::uint8_t>> mixed_spans(mixed.begin(), mixed.end());
    for (const char* bind : {"0.0.0.0", "::"}) {
        SCOPED_TRACE(bind);
        const IpAddress any = std::string(bind) == "::" ? IpAddress::v6_unspecified() : *IpAddress::parse_v4(bind);
        auto made = UdpSocket::create_link_socket(SocketAddress(any, 0));
        ASSERT_TRUE(made);
        UdpSocket& socket = **made;
        ASSERT_NE(socket.answer_sources(), nullptr);
        const std::uint16_t port = socket.local_address()->port();
        Peer peer;
        auto send_all = [&] {
            const Bytes one = {0x00, 0x05};
            EXPECT_TRUE(send_to(socket, one.data(), one.size(), peer.address));
            EXPECT_EQ(send_batch(socket, DatagramList(gso_spans), peer.address), 0u);
            EXPECT_EQ(send_batch(socket, DatagramList(mixed_spans), peer.address), 0u);
            return peer.sources(1 + gso.size() + mixed.size());
        };
        // Before its end is noted: the system's choice for 127.0.0.1.
        for (const std::string& from : send_all()) {
            EXPECT_EQ(from, "127.0.0.1:" + std::to_string(port));
        }
        const SocketAddress to = v4("127.0.0.2", port);
        const std::uint8_t hello[] = {0x00, 0x05};
        ASSERT_EQ(::sendto(peer.fd, hello, sizeof(hello), 0, to.raw(), to.raw_length()), 2);
        const auto got = take_one(socket);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->first, peer.address);
        EXPECT_EQ(got->second.to_string(), "127.0.0.2");
        EXPECT_TRUE(socket.answer_sources()->note(got->first, got->second));
        EXPECT_FALSE(socket.answer_sources()->note(got->first, got->second)) << "noted again: nothing new";
        const std::vector<std::string> sources = send_all();
        EXPECT_EQ(sources.size(), 1 + gso.size() + mixed.size());
        for (const std::string& from : sources) {
            EXPECT_EQ(from, "127.0.0.2:" + std::to_string(port));
        }
        EXPECT_EQ(socket.answer_sources()->text(), peer.address.to_string() + " from 127.0.0.2");
    }
}

TEST(AnswerSources, ALocalAddressTheHostDoesNotHoldIsForgottenAndTheDatagramStillGoes) {
    const std::vector<Bytes> batch(4, Bytes(500, 0x22));
    const std::vector<std::span<const std::uint8_t>> spans(batch.begin(), batch.end());
    for (const bool batched : {false, true}) {
        SCOPED_TRACE(batched ? "a batch" : "one datagram");
        auto made = UdpSocket::create_link_socket(v4("0.0.0.0", 0));
        ASSERT_TRUE(made);
        UdpSocket& socket = **made;
        Peer peer;
        socket.answer_sources()->note(peer.address, LocalEnd{*IpAddress::parse_v4("192.0.2.55"), 0});
        if (batched) {
            EXPECT_EQ(send_batch(socket, DatagramList(spans), peer.address), 0u);
        } else {
            EXPECT_TRUE(send_to(socket, batch[0].data(), batch[0].size(), peer.address));
        }
        const auto sources = peer.sources(batched ? batch.size() : 1);
        EXPECT_EQ(sources.size(), batched ? batch.size() : 1u);
        for (const std::string& from : sources) {
            EXPECT_EQ(from.substr(0, 10), "127.0.0.1:");
        }
        EXPECT_FALSE(socket.answer_sources()->find(peer.address)) << "the refused end is still noted";
    }
}

// A socket bound to an address of its own asks for no local ends and keeps
// no table; a table holds its newest ends, the one noted longest ago giving
// way; a link-local end keeps its interface, any other drops it.
TEST(AnswerSources, BoundSocketsKeepNoTableAndTheTableKeepsItsNewestEnds) {
    auto bound = UdpSocket::create_link_socket(v4("127.0.0.1", 0));
    ASSERT_TRUE(bound);
    EXPECT_EQ((*bound)->answer_sources(), nullptr);

    AnswerSources sources;
    const LocalEnd local{*IpAddress::parse_v4("198.18.0.10"), 0};
    for (std::uint16_t i = 0; i <= AnswerSources::kCapacity; ++i) {
        EXPECT_TRUE(sources.note(v4("198.18.0.1", static_cast<std::uint16_t>(1000 + i)), local));
    }
    EXPECT_FALSE(sources.find(v4("198.18.0.1", 1000))) << "the end noted longest ago stays beyond the capacity";
    EXPECT_TRUE(sources.find(v4("198.18.0.1", 1001)));
    EXPECT_TRUE(sources.find(v4("198.18.0.1", 1000 + AnswerSources::kCapacity)));
    // An IPv4 end noted from a dual-stack socket's mapped form is the same end.
    EXPECT_TRUE(sources.find(v4("198.18.0.1", 1001).to_v6_mapped()));

    const LocalEnd scoped{*IpAddress::parse_v6("fe80::c"), 2};
    EXPECT_TRUE(scoped.scoped());
    EXPECT_EQ(scoped.to_string(), "fe80::c%2");
    EXPECT_FALSE((LocalEnd{*IpAddress::parse_v6("2001:db8::2"), 0}).scoped());
}

} // namespace
} // namespace net::link
