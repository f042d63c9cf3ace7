// Batched sends and receives of the link socket on loopback: every datagram
// of a batch arrives whole, in order and with its own boundaries, whether the
// batch went out as GSO messages or datagram by datagram, and whether it came
// in coalesced by GRO or one by one. The pooled receive buffers: views keep
// their bytes until released, the last release gives the buffer back, and
// readers that hold every buffer get copies, never bytes written over.
#include <gtest/gtest.h>

#include <poll.h>

#include <sys/socket.h>

#include <numeric>
#include <thread>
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
    for (int i = 0; i < 70; ++i) {
        sizes.push_back(300); // pairs with a shorter end: more GSO messages than one call takes
        sizes.push_back(299);
    }
    for (int i = 0; i < 1100; ++i) {
        sizes.push_back(100); // more datagrams than one call takes
    }
    std::vector<Bytes> batch;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        Bytes datagram(sizes[i]);
        std::iota(datagram.begin(), datagram.end(), static_cast<std::uint8_t>(i * 7));
        datagram[0] = static_cast<std::uint8_t>(i);
        datagram[1] = static_cast<std::uint8_t>(i >> 8); // with [0], unique in the batch
        batch.push_back(std::move(datagram));
    }
    return batch;
}

std::vector<std::span<const std::uint8_t>> spans_of(const std::vector<Bytes>& batch) {
    return {batch.begin(), batch.end()};
}

// The batch as gathered pieces, in the shapes a sender builds: a datagram
// whole; cut where its pieces stay adjacent (joined again in a message);
// its first 8 bytes and its last byte from other memory around its middle,
// as a header and type byte around a frame's chunk; with empty and one-byte
// pieces; and one of more pieces than a message takes.
struct Gathered {
    std::vector<Bytes> heads; // bytes held apart from their datagrams
    std::vector<std::span<const std::uint8_t>> pieces;
    std::vector<std::uint32_t> ends;

    explicit Gathered(const std::vector<Bytes>& batch) {
        heads.reserve(batch.size());
        for (std::size_t i = 0; i < batch.size(); ++i) {
            const std::span<const std::uint8_t> d(batch[i]);
            const std::size_t n = d.size();
            if (i == 5) {
                for (std::size_t j = 0; j < n; ++j) {
                    pieces.push_back(d.subspan(j, 1)); // 1209 pieces: joined by the sender alone
                }
            } else if (i % 4 == 1 && n >= 2) {
                pieces.push_back(d.first(1));
                pieces.push_back(d.subspan(1));
            } else if (i % 4 == 2 && n >= 9) {
                heads.emplace_back(d.begin(), d.begin() + 8);
                heads.back().push_back(d.back());
                const Bytes& head = heads.back();
                pieces.emplace_back(head.data(), 8);
                pieces.push_back(d.subspan(8, n - 9));
                pieces.emplace_back(head.data() + 8, 1);
            } else if (i % 4 == 3 && n >= 3) {
                pieces.push_back(d.first(0));
                pieces.push_back(d.first(1));
                pieces.push_back(d.subspan(1, 1));
                pieces.push_back(d.subspan(2, 0));
                pieces.push_back(d.subspan(2));
            } else {
                pieces.push_back(d);
            }
            ends.push_back(static_cast<std::uint32_t>(pieces.size()));
        }
    }
    GatheredDatagrams datagrams() const { return GatheredDatagrams(pieces, ends); }
};

struct BatchCase {
    bool gso;
    bool gro;
    bool gathered = false;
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
    const Gathered gathered(batch);
    const std::size_t lost = c.gathered ? send_batch(**sender, gathered.datagrams(), *(*receiver)->local_address())
                                        : send_batch(**sender, DatagramList(spans), *(*receiver)->local_address());
    EXPECT_EQ(lost, 0u);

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
                                           BatchCase{false, false}, BatchCase{true, true, true},
                                           BatchCase{false, false, true}),
                         [](const ::testing::TestParamInfo<BatchCase>& info) {
                             return std::string(info.param.gso ? "Gso" : "NoGso") + (info.param.gro ? "Gro" : "NoGro") +
                                    (info.param.gathered ? "Gathered" : "");
                         });

// A datagram that cannot leave (larger than UDP carries) in the middle of a
// batch, gathered or whole: it alone is lost and counted, and every datagram
// after it arrives.
TEST(UdpBatchFailure, ADatagramThatCannotLeaveLosesNoLaterOne) {
    auto sender = UdpSocket::create_link_socket(SocketAddress(test::loopback(false), 0));
    auto receiver = UdpSocket::create_link_socket(SocketAddress(test::loopback(false), 0));
    ASSERT_TRUE(sender && receiver);
    const Bytes oversized(kMaxSendableDatagramSize + 1, 0x77);
    std::vector<Bytes> batch;
    for (int i = 0; i < 120; ++i) {
        batch.emplace_back(1209, static_cast<std::uint8_t>(i));
    }
    for (const bool gathered : {false, true}) {
        std::vector<std::span<const std::uint8_t>> pieces;
        std::vector<std::uint32_t> ends;
        for (std::size_t i = 0; i < batch.size(); ++i) {
            if (i == 60) {
                // Whole: a message of its own; gathered: two pieces.
                pieces.push_back(gathered ? std::span<const std::uint8_t>(oversized).first(100)
                                          : std::span<const std::uint8_t>(oversized));
                if (gathered) {
                    pieces.push_back(std::span<const std::uint8_t>(oversized).subspan(100));
                }
                ends.push_back(static_cast<std::uint32_t>(pieces.size()));
            }
            pieces.push_back(batch[i]);
            ends.push_back(static_cast<std::uint32_t>(pieces.size()));
        }
        const std::size_t lost =
            gathered ? send_batch(**sender, GatheredDatagrams(pieces, ends), *(*receiver)->local_address())
                     : send_batch(**sender, DatagramList(pieces), *(*receiver)->local_address());
        EXPECT_EQ(lost, 1u) << (gathered ? "gathered" : "whole");
        std::vector<Bytes> got;
        BatchReceiver in;
        while (got.size() < batch.size()) {
            pollfd p{(*receiver)->fd(), POLLIN, 0};
            ASSERT_GT(::poll(&p, 1, 5000), 0) << "waited 5 s for datagram " << got.size();
            ASSERT_GE(in.receive(
                          (*receiver)->fd(),
                          [&](std::span<const std::uint8_t> datagram, const SocketAddress&) {
                              got.emplace_back(datagram.begin(), datagram.end());
                          },
                          [](std::size_t) {}),
                      0);
        }
        EXPECT_EQ(got, batch) << (gathered ? "gathered" : "whole");
    }
}

// A sender and a receiver link socket on IPv4 loopback, with room for whole
// batches in the receive buffer.
struct SocketPair {
    std::shared_ptr<UdpSocket> sender;
    std::shared_ptr<UdpSocket> receiver;
    SocketAddress to;
    SocketPair() {
        sender = *UdpSocket::create_link_socket(SocketAddress(test::loopback(false), 0));
        receiver = *UdpSocket::create_link_socket(SocketAddress(test::loopback(false), 0));
        const int room = 16 * 1024 * 1024;
        (void)::setsockopt(receiver->fd(), SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof(room));
        to = *receiver->local_address();
    }
};

// Receives until `count` datagrams came, keeping each with the buffer it came
// in (null: spare bytes, copied here as a reader must).
struct Kept {
    ReceivedBytes bytes;
    bool pooled;
};
void receive_kept(BatchReceiver& in, int fd, std::size_t count, std::vector<Kept>& kept) {
    const std::size_t want = kept.size() + count;
    while (kept.size() < want) {
        pollfd p{fd, POLLIN, 0};
        ASSERT_GT(::poll(&p, 1, 5000), 0) << "waited 5 s for datagram " << kept.size() << " of " << want;
        ASSERT_GE(in.receive(
                      fd,
                      [&](std::span<const std::uint8_t> datagram, const SocketAddress&, ReceiveBuffer* buffer) {
                          kept.push_back(buffer != nullptr
                                             ? Kept{ReceivedBytes::view(*buffer, datagram), true}
                                             : Kept{ReceivedBytes(Bytes(datagram.begin(), datagram.end())), false});
                      },
                      [](std::size_t) { FAIL() << "nothing here is oversized"; }),
                  0);
    }
}

Bytes filled(std::size_t size, std::uint8_t seed) {
    Bytes datagram(size);
    std::iota(datagram.begin(), datagram.end(), seed);
    return datagram;
}

TEST(ReceiveBuffers, GroTrainWithAShortLastSegmentIsViewedInPlaceAndItsBufferReturnsWithTheLastView) {
    SocketPair sockets;
    if (!enable_gro(sockets.receiver->fd())) {
        GTEST_SKIP() << "this kernel offers no UDP GRO";
    }
    // One GSO message: five 1209-byte segments and a 700-byte last one.
    std::vector<Bytes> train;
    for (std::uint8_t i = 0; i < 5; ++i) {
        train.push_back(filled(1209, static_cast<std::uint8_t>(i * 31)));
    }
    train.push_back(filled(700, 200));
    const auto spans = spans_of(train);
    send_batch(*sockets.sender, DatagramList(spans), sockets.to);

    BatchReceiver in;
    std::vector<Kept> kept;
    receive_kept(in, sockets.receiver->fd(), train.size(), kept);
    ASSERT_EQ(kept.size(), train.size());
    for (std::size_t i = 0; i < train.size(); ++i) {
        EXPECT_TRUE(kept[i].pooled && kept[i].bytes.is_view()) << "datagram " << i;
        EXPECT_EQ(kept[i].bytes, train[i]) << "datagram " << i << " of " << train[i].size() << " bytes";
    }
    EXPECT_EQ(in.pool().shortfalls(), 0u);

    // The batch's other slots stay armed; the train's buffer is the views'.
    const std::size_t available = in.pool().available();
    Kept last = std::move(kept.back());
    kept.pop_back();
    kept.clear();
    EXPECT_EQ(in.pool().available(), available) << "released while a view of it was held";
    EXPECT_EQ(last.bytes, train.back());
    ReceivedBytes copy = last.bytes; // a copy holds the buffer too
    last.bytes = ReceivedBytes();
    EXPECT_EQ(in.pool().available(), available);
    EXPECT_EQ(copy, train.back());
    copy = ReceivedBytes();
    EXPECT_EQ(in.pool().available(), available + 1) << "the last view did not give its buffer back";

    // The next batch takes the returned buffer rather than a new one.
    const std::size_t created = in.pool().created();
    send_batch(*sockets.sender, DatagramList(spans), sockets.to);
    receive_kept(in, sockets.receiver->fd(), train.size(), kept);
    EXPECT_EQ(in.pool().created(), created);
    EXPECT_EQ(kept.back().bytes, train.back());
}

TEST(ReceiveBuffers, ReadersHoldingEveryBufferGetCopiesNotBytesWrittenOver) {
    SocketPair sockets;
    // Two buffers in all: the batch's other slots receive into spare bytes.
    BatchReceiver in(2);
    auto send = [&](std::uint8_t seed) {
        for (std::uint8_t i = 0; i < 4; ++i) {
            const Bytes datagram = filled(300 + i, static_cast<std::uint8_t>(seed + i));
            send_to(*sockets.sender, datagram.data(), datagram.size(), sockets.to);
        }
    };
    std::vector<Kept> kept;
    send(0);
    receive_kept(in, sockets.receiver->fd(), 4, kept);
    ASSERT_EQ(kept.size(), 4u);
    const std::size_t pooled =
        static_cast<std::size_t>(std::count_if(kept.begin(), kept.end(), [](const Kept& k) { return k.pooled; }));
    ASSERT_GE(pooled, 1u);
    EXPECT_LE(pooled, 2u);
    EXPECT_EQ(in.pool().created(), 2u);

    // Every buffer is held by a view: the next datagrams come as copies,
    // counted, and the held views keep their own bytes.
    send(100);
    receive_kept(in, sockets.receiver->fd(), 4, kept);
    for (std::size_t i = 4; i < 8; ++i) {
        EXPECT_FALSE(kept[i].pooled) << "datagram " << i << " in a buffer a reader holds";
    }
    EXPECT_EQ(in.pool().shortfalls(), 4 - pooled + 4);
    for (std::uint8_t i = 0; i < 4; ++i) {
        EXPECT_EQ(kept[i].bytes, filled(300 + i, i)) << "held datagram " << int{i} << " was written over";
        EXPECT_EQ(kept[4 + i].bytes, filled(300 + i, static_cast<std::uint8_t>(100 + i)));
    }

    // Released, the buffers serve again.
    kept.clear();
    EXPECT_EQ(in.pool().available(), 2u);
    send(50);
    receive_kept(in, sockets.receiver->fd(), 4, kept);
    EXPECT_TRUE(kept.front().pooled);
    EXPECT_EQ(kept.front().bytes, filled(300, 50));
}

// Views released on other threads than the receiving one, some after the
// receiver and its pool are gone: each buffer goes back or is freed once.
TEST(ReceiveBuffers, ViewsReleasedOnOtherThreadsAndAfterThePool) {
    std::vector<ReceivedBytes> outliving;
    {
        ReceiveBufferPool pool(64, 4);
        std::vector<std::thread> readers;
        for (int round = 0; round < 50; ++round) {
            ReceiveBuffer* buffer = pool.take();
            ASSERT_NE(buffer, nullptr);
            std::vector<ReceivedBytes> views;
            for (std::size_t i = 0; i < 8; ++i) {
                buffer->bytes()[i] = static_cast<std::uint8_t>(round + i);
                views.push_back(ReceivedBytes::view(*buffer, {buffer->bytes() + i, 1}));
            }
            buffer->release(); // the receiver's own reference
            if (round == 49) {
                outliving = std::move(views);
                break;
            }
            readers.emplace_back([views = std::move(views)]() mutable {
                for (auto& view : views) {
                    ReceivedBytes taken = std::move(view);
                }
            });
            if (readers.size() == 3) {
                for (auto& reader : readers) {
                    reader.join();
                }
                readers.clear();
            }
        }
        for (auto& reader : readers) {
            reader.join();
        }
        EXPECT_LE(pool.created(), 4u);
        EXPECT_EQ(pool.available(), pool.created() - 1);
    }
    EXPECT_EQ(outliving[7], Bytes{static_cast<std::uint8_t>(49 + 7)});
    outliving.clear(); // frees the buffer the gone pool left to its views
}

} // namespace
} // namespace net::link
