#include "network/threaded_udp_interface.h"

#include <arpa/inet.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace Kavo {
namespace {

using namespace std::chrono_literals;

// Collects what a port's receive thread hands over.
struct Inbox {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::vector<u8>> datagrams;
    std::string last_address;
    u16 last_port = 0;

    static bool callback(void* user, const u8* data, u32 length, const char* address, u16 port) {
        auto* inbox = static_cast<Inbox*>(user);
        {
            std::lock_guard lock(inbox->mutex);
            inbox->datagrams.emplace_back(data, data + length);
            inbox->last_address = address;
            inbox->last_port = port;
        }
        inbox->arrived.notify_all();
        return true;
    }
    bool wait_for(std::size_t count) {
        std::unique_lock lock(mutex);
        return arrived.wait_for(lock, 10s, [&] { return datagrams.size() >= count; });
    }
};

u32 loopback() {
    return htonl(INADDR_LOOPBACK);
}

TEST(ThreadedUdpInterface, SendsAndReceivesBetweenTwoPorts) {
    Inbox inbox;
    UdpHandle* receiver = nullptr;
    UdpHandle* sender = nullptr;
    const u32 address = loopback();
    UdpPortOptions options;
    options.receive_timeout_ms = 1000;
    ASSERT_TRUE(udp_open_port(&receiver, 0, &Inbox::callback, &inbox, &address, options));
    ASSERT_TRUE(udp_open_port(&sender, 0, nullptr, nullptr, &address, UdpPortOptions{}));
    i32 port = 0;
    char text[16] = {};
    ASSERT_TRUE(udp_get_socket_info(receiver, &port, text));
    EXPECT_GT(port, 0);
    EXPECT_STREQ(text, "127.0.0.1");
    EXPECT_TRUE(udp_is_receiving(receiver));

    std::vector<u8> max(16384, 0x42); // a GigE packet of 15000 bytes fits
    std::vector<u8> too_big(16385, 0x43);
    const u8 small[] = {1, 2, 3};
    ASSERT_TRUE(udp_send_to(sender, "127.0.0.1", port, too_big.data(), static_cast<i32>(too_big.size())));
    ASSERT_TRUE(udp_send_to(sender, "127.0.0.1", port, max.data(), static_cast<i32>(max.size())));
    ASSERT_TRUE(udp_send_to(sender, "127.0.0.1", port, small, 3));
    ASSERT_TRUE(inbox.wait_for(2));
    EXPECT_EQ(inbox.datagrams[0].size(), 16384u); // the 16385-byte one never arrived
    EXPECT_EQ(inbox.datagrams[1], (std::vector<u8>{1, 2, 3}));
    i32 sender_port = 0;
    udp_get_socket_info(sender, &sender_port, nullptr);
    EXPECT_EQ(inbox.last_port, sender_port);
    EXPECT_EQ(inbox.last_address, "127.0.0.1");

    udp_close_port(sender);
    udp_close_port(receiver);
    udp_close_port(nullptr);
}

TEST(ThreadedUdpInterface, InvalidSendsReturnFalse) {
    UdpHandle* handle = nullptr;
    ASSERT_TRUE(udp_open_port(&handle, 0, nullptr, nullptr, nullptr, UdpPortOptions{}));
    const u8 data[] = {1};
    EXPECT_FALSE(udp_send_to(handle, "127.0.0.1", 0, data, 1));
    EXPECT_FALSE(udp_send_to(handle, "127.0.0.1", 65536, data, 1));
    EXPECT_FALSE(udp_send_to(handle, "127.0.0.1", -1, data, 1));
    EXPECT_FALSE(udp_send_to(handle, "127.0.0.1", 9, data, 0));
    EXPECT_FALSE(udp_send_to(handle, nullptr, 9, data, 1));
    EXPECT_FALSE(udp_send_to(nullptr, "127.0.0.1", 9, data, 1));
    udp_close_port(handle);
}

TEST(ThreadedUdpInterface, OpeningIntoAnOccupiedPlaceFails) {
    UdpHandle* handle = nullptr;
    ASSERT_TRUE(udp_open_port(&handle, 0, nullptr, nullptr, nullptr, UdpPortOptions{}));
    UdpHandle* const old = handle;
    EXPECT_FALSE(udp_open_port(&handle, 0, nullptr, nullptr, nullptr, UdpPortOptions{}));
    EXPECT_EQ(handle, old);
    udp_close_port(handle);
}

TEST(ThreadedUdpInterface, PortInUseFailsAndLeavesNothingOpen) {
    UdpHandle* first = nullptr;
    const u32 address = loopback();
    ASSERT_TRUE(udp_open_port(&first, 0, nullptr, nullptr, &address, UdpPortOptions{}));
    i32 port = 0;
    udp_get_socket_info(first, &port, nullptr);
    UdpHandle* second = nullptr;
    EXPECT_FALSE(udp_open_port(&second, port, nullptr, nullptr, &address, UdpPortOptions{}));
    EXPECT_EQ(second, nullptr);
    udp_close_port(first);
}

TEST(ThreadedUdpInterface, CloseDoesNotWaitForTheReceiveTimeout) {
    // Closing takes milliseconds; a close that waited out a 2 min receive timeout would miss the 60 s bound.
    for (u32 timeout : {0u, 120000u}) {
        UdpHandle* handle = nullptr;
        UdpPortOptions options;
        options.receive_timeout_ms = timeout;
        options.name = "close-test";
        ASSERT_TRUE(udp_open_port(&handle, 0, nullptr, nullptr, nullptr, options));
        const auto start = std::chrono::steady_clock::now();
        udp_close_port(handle);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 60s)
            << "closing waited for the receive timeout of " << timeout << " ms";
    }
}

} // namespace
} // namespace Kavo
