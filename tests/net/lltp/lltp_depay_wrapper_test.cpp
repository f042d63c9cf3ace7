/*
 * Runs the depayloader facade on an in-memory queue instead of a socket. The test pushes packets,
 * the facade's receiver thread pulls them through the source function, and the callbacks count
 * what comes out in a Seen. The test thread waits on that record's condition variable, so queue
 * and record are each guarded by their own mutex and must outlive the wrapper.
 */
#include "lltp_test_packets.h"
#include "net/lltp/lltp_depay_wrapper.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>

namespace net::lltp {
namespace {

using namespace std::chrono_literals;

// An in-memory packet source the facade's receiver thread pulls from.
struct FakeSource {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<link::ReceivedPacket> packets;

    void push(link::ReceivedPacket p) {
        std::lock_guard lock(mutex);
        packets.push_back(std::move(p));
        cv.notify_all();
    }
    PacketSource source() {
        // The function holds a bare pointer to this queue, so the wrapper has to be freed before
        // the FakeSource goes.
        return [this](std::chrono::nanoseconds t) -> std::optional<link::ReceivedPacket> {
            std::unique_lock lock(mutex);
            // The wait releases the mutex, so push can get in, and the predicate covers packets
            // queued before the wait began. An empty queue after t gives nullopt.
            if (!cv.wait_for(lock, t, [&] { return !packets.empty(); })) {
                return std::nullopt;
            }
            link::ReceivedPacket p = std::move(packets.front());
            packets.pop_front();
            return p;
        };
    }
};

struct Seen {
    std::mutex mutex;
    std::condition_variable cv;
    int frames = 0;
    int totals = 0;
    int resets = 0;
    std::vector<std::uint16_t> ports;
};

void on_frame(void* ctx, const std::uint8_t*, std::uint64_t, std::uint16_t) {
    auto* s = static_cast<Seen*>(ctx);
    std::lock_guard lock(s->mutex);
    ++s->frames;
    s->cv.notify_all();
}
void on_stats(void* ctx, const LltpFrameStats*, const std::int32_t*, std::uint32_t, const std::uint8_t*,
              std::uint32_t, bool total, std::uint32_t ip, std::uint16_t port, std::int32_t link_index) {
    auto* s = static_cast<Seen*>(ctx);
    std::lock_guard lock(s->mutex);
    // A total spans all sources, so it must carry no address: ip, port and link index are zero.
    // Other messages record the port they came from.
    if (total) {
        EXPECT_EQ(ip, 0u);
        EXPECT_EQ(port, 0);
        EXPECT_EQ(link_index, 0);
        ++s->totals;
    } else {
        s->ports.push_back(port);
    }
    s->cv.notify_all();
}
void on_reset(void* ctx) {
    auto* s = static_cast<Seen*>(ctx);
    std::lock_guard lock(s->mutex);
    ++s->resets;
    s->cv.notify_all();
}

link::ReceivedPacket from(const SocketAddress& a, std::vector<std::uint8_t> bytes) {
    link::ReceivedPacket p;
    p.source = a;
    p.data = std::move(bytes);
    return p;
}

TEST(LltpDepayWrapper, ListsIpv4SourcesAndDeliversThroughTheCallbacks) {
    FakeSource src;
    Seen seen;
    DepaySettings settings{false, 3, 0.0f, 100};
    LltpDepayWrapper* w = lltp_depay_wrapper_new_with_source(src.source(), on_frame, &seen, on_stats,
                                                             on_reset, &seen, &settings);
    const SocketAddress a(*IpAddress::parse_v4("10.0.0.1"), 4000);
    const SocketAddress b(*IpAddress::parse_v6("2001:db8::1"), 4001);
    const SocketAddress c(*IpAddress::parse_v4("10.0.0.2"), 4002);
    // Frame 1 is split over three addresses, one packet each, and completes only if they are
    // joined across sources; frame 2 is whole in one packet.
    src.push(from(a, test::plain_packet(1, 3, 0, {1, 2})));
    src.push(from(b, test::plain_packet(1, 3, 1, {3, 4})));
    src.push(from(c, test::plain_packet(1, 3, 2, {5, 6})));
    src.push(from(a, test::plain_packet(2, 1, 0, {7, 8})));
    {
        std::unique_lock lock(seen.mutex);
        ASSERT_TRUE(seen.cv.wait_for(lock, 10s, [&] { return seen.frames == 2 && seen.totals == 2; }));
    }
    std::uint32_t ips[16] = {};
    // Three addresses sent, but b is IPv6 and is left out, so two remain, in order of arrival.
    ASSERT_EQ(lltp_depay_wrapper_get_ipv4_sources(w, ips), 2u);
    const std::uint8_t* first = reinterpret_cast<const std::uint8_t*>(&ips[0]);
    EXPECT_EQ(first[0], 10);
    EXPECT_EQ(first[3], 1);
    EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(&ips[1])[3], 2);
    lltp_depay_wrapper_free(w);
}

TEST(LltpDepayWrapper, FreeReturnsWhenNoPacketEverArrives) {
    FakeSource src;
    Seen seen;
    DepaySettings settings{false, 3, 0.0f, 100};
    LltpDepayWrapper* w = lltp_depay_wrapper_new_with_source(src.source(), nullptr, nullptr, on_stats,
                                                             on_reset, &seen, &settings);
    // The queue stays empty, so free has to end a receiver thread that never got a packet; if it
    // could not, the test would hang here.
    lltp_depay_wrapper_free(w);
    EXPECT_EQ(seen.frames, 0);
}

} // namespace
} // namespace net::lltp
