// Batched sends and receives of the link socket on loopback: every datagram
// of a batch arrives whole, in order and with its own boundaries, whether the
// batch went out as GSO messages or datagram by datagram, and whether it came
// in coalesced by GRO or one by one.
#include <gtest/gtest.h>

#include <poll.h>

#include <numeric>
#include <span>
#include <vector>

#include "link_test_support.h"
#include "net/link/datagram.h"
#include "net/link/udp_socket.h"

namespace net::link {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Runs of equal sizes with shorter ends, one datagram as large as a link
// sends, and lone small ones: the shapes GSO grouping must respect.
std::vector<Bytes> mixed_batch() {
    std::vector<std::size_t> sizes;
    for (int i = 0; i < 150; ++i) {
        sizes.push_back(1209); // longer than one GSO message holds: split
    }
    sizes.push_back(700);                   // a shorter last segment
    for (int i = 0; i < 60; ++i) {
        sizes.push_back(1452); // the largest GSO segment: split by bytes
    }
    sizes.push_back(2);                     // the smallest link datagram
    sizes.push_back(kMaxSendableDatagramSize); // alone in its message
    sizes.push_back(30000);
    sizes.push_back(30000);
    sizes.push_back(30001);
    for (int i = 0; i < 20; ++i) {
        sizes.push_back(9000); // beyond a 1500-byte MTU: one by one
    }
    std::vector<Bytes> batch;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        Bytes datagram(sizes[i]);
        std::iota(datagram.begin(), datagram.end(), static_cast<std::uint8_t>(i * 7));
        datagram[0] = static_cast<std::uint8_t>(i);
        batch.push_back(std::move(datagram));
    }
    return batch;
}

std::vector<std::span<const std::uint8_t>> spans_of(const std::vector<Bytes>& batch) {
    return {batch.begin(), batch.end()};
}

struct BatchCase {
    bool gso;
    bool gro;
};

class UdpBatch : public ::testing::TestWithParam<BatchCase> {};

TEST_P(UdpBatch, EveryDatagramArrivesWholeAndInOrder) {
    const BatchCase c = GetParam();
    auto sender = UdpSocket::create_link_socket(SocketAddress(test::loopback(false), 0));
    ASSERT_TRUE(sender);
    if (!c.gso) {
        (*sender)->disable_gso();
    }
    auto receiver = UdpSocket::create_link_socket(SocketAddress(test::loopback(false), 0));
    ASSERT_TRUE(receiver);
    // The whole batch waits in the receive buffer: make room where allowed.
    const int room = 16 * 1024 * 1024;
    (void)::setsockopt((*receiver)->fd(), SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof(room));
    if (c.gro && !enable_gro((*receiver)->fd())) {
        GTEST_SKIP() << "this kernel offers no UDP GRO";
    }

    const std::vector<Bytes> batch = mixed_batch();
    const auto spans = spans_of(batch);
    send_batch(**sender, DatagramList(spans), *(*receiver)->local_address());

    std::vector<Bytes> got;
    std::size_t oversized = 0;
    BatchReceiver in;
    while (got.size() < batch.size()) {
        pollfd p{(*receiver)->fd(), POLLIN, 0};
        ASSERT_GT(::poll(&p, 1, 5000), 0) << "waited 5 s for datagram " << got.size() << " of " << batch.size();
        const int n = in.receive(
            (*receiver)->fd(),
            [&](std::span<const std::uint8_t> datagram, const SocketAddress&) {
                got.emplace_back(datagram.begin(), datagram.end());
            },
            [&](std::size_t) { ++oversized; });
        ASSERT_GE(n, 0);
    }
    EXPECT_EQ(oversized, 0u);
    ASSERT_EQ(got.size(), batch.size());
    for (std::size_t i = 0; i < batch.size(); ++i) {
        ASSERT_EQ(got[i], batch[i]) << "datagram " << i << " of " << batch[i].size() << " bytes";
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, UdpBatch,
                         ::testing::Values(BatchCase{true, true}, BatchCase{true, false}, BatchCase{false, true},
                                           BatchCase{false, false}),
                         [](const ::testing::TestParamInfo<BatchCase>& info) {
                             return std::string(info.param.gso ? "Gso" : "NoGso") + (info.param.gro ? "Gro" : "NoGro");
                         });

} // namespace
} // namespace net::link
