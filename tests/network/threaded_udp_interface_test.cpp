/*
 * Sends real datagrams over loopback and checks what arrives, in which order and from whom, along
 * with how ports open, refuse bad input and close. A port opened with a callback delivers on its
 * own receive thread. That thread stores each datagram in an inbox under a mutex and signals,
 * while the test thread waits with a time limit before it compares. Ports opened without a
 * callback serve as senders or as plain handles. A receiving port has to be closed before its
 * inbox goes out of scope, because the callback writes through a raw pointer to it.
 */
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
    // Guards the fields below, which the receive thread writes while the test thread waits on
    // them.
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::vector<u8>> datagrams;
    std::string last_address;
    u16 last_port = 0;

    // Static, so that it can be passed as a plain function pointer. The inbox travels through the
    // user argument instead.
    static bool callback(void* user, const u8* data, u32 length, const char* address, u16 port) {
        auto* inbox = static_cast<Inbox*>(user);
        {
            std::lock_guard lock(inbox->mutex);
            // The bytes are copied, so the inbox does not depend on the receive buffer after the
            // callback returns.
            inbox->datagrams.emplace_back(data, data + length);
            inbox->last_address = address;
            inbox->last_port = port;
        }
        // Signalled after the lock is released, so a woken waiter does not run straight into a
        // held mutex.
        inbox->arrived.notify_all();
        return true;
    }
    // Returns at once if enough datagrams are already there, so arrivals before the call are not
    // missed. It returns false after 10 s and may see more than count.
    bool wait_for(std::size_t count) {
        std::unique_lock lock(mutex);
        return arrived.wait_for(lock, 10s, [&] { return datagrams.size() >= count; });
    }
};

// In network byte order, the same form that inet_addr gives for the second sender's address
// further down.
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
    // Port 0 lets the system choose a free port, which is then read back through
    // udp_get_socket_info.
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
    // Sending succeeds because the size limit lies with the receiver. This one goes first so that,
    // if it were delivered, it would take position 0 and fail the size check below.
    ASSERT_TRUE(udp_send_to(sender, "127.0.0.1", port, too_big.data(), static_cast<i32>(too_big.size())));
    ASSERT_TRUE(udp_send_to(sender, "127.0.0.1", port, max.data(), static_cast<i32>(max.size())));
    ASSERT_TRUE(udp_send_to(sender, "127.0.0.1", port, small, 3));
    ASSERT_TRUE(inbox.wait_for(2));
    EXPECT_EQ(inbox.datagrams[0].size(), 16384u); // the 16385-byte one never arrived
    EXPECT_EQ(inbox.datagrams[1], (std::vector<u8>{1, 2, 3}));
    i32 sender_port = 0;
    // The address text is optional: null asks for the port alone.
    udp_get_socket_info(sender, &sender_port, nullptr);
    EXPECT_EQ(inbox.last_port, sender_port);
    EXPECT_EQ(inbox.last_address, "127.0.0.1");

    udp_close_port(sender);
    udp_close_port(receiver);
    // Closing null must be accepted as a call without effect.
    udp_close_port(nullptr);
}

// A backlog that built up while the receive thread was held in its callback
// (as on a loaded machine) comes out whole and in order: several batches'
// worth from two senders on different addresses, every datagram with its own
// length and sender, the oversized ones among them dropped.
TEST(ThreadedUdpInterface, BacklogFromTwoSendersArrivesInOrder) {
    // The callback passes through gate before it records anything. While the test holds the gate,
    // the receive thread is stuck in its first callback and later datagrams pile up behind it.
    struct HeldInbox : Inbox {
        std::mutex gate;
        static bool callback(void* user, const u8* data, u32 length, const char* address, u16 port) {
            auto* inbox = static_cast<HeldInbox*>(user);
            { std::lock_guard hold(inbox->gate); }
            {
                // The sender is recorded before the base callback adds the datagram and signals.
                // Once the waiter sees n datagrams, there are at least n addresses and ports as
                // well; the reverse order could let it read past their end.
                std::lock_guard lock(inbox->mutex);
                inbox->addresses.emplace_back(address);
                inbox->ports.push_back(port);
            }
            return Inbox::callback(user, data, length, address, port);
        }
        std::vector<std::string> addresses;
        std::vector<u16> ports;
    } inbox;
    const u32 address = loopback();
    const u32 second = inet_addr("127.0.0.2");
    UdpPortOptions options;
    options.receive_timeout_ms = 1000;
    // 4 MiB, so that the backlog can wait in the socket: the 200 datagrams carry 347,780 bytes,
    // 329,780 of them in the 20 oversized ones.
    options.receive_buffer_size = 4 << 20;
    UdpHandle* receiver = nullptr;
    UdpHandle* senders[2] = {nullptr, nullptr};
    ASSERT_TRUE(udp_open_port(&receiver, 0, &HeldInbox::callback, &inbox, &address, options));
    ASSERT_TRUE(udp_open_port(&senders[0], 0, nullptr, nullptr, &address, UdpPortOptions{}));
    ASSERT_TRUE(udp_open_port(&senders[1], 0, nullptr, nullptr, &second, UdpPortOptions{}));
    i32 port = 0;
    i32 senderPorts[2] = {0, 0};
    ASSERT_TRUE(udp_get_socket_info(receiver, &port, nullptr));
    ASSERT_TRUE(udp_get_socket_info(senders[0], &senderPorts[0], nullptr));
    ASSERT_TRUE(udp_get_socket_info(senders[1], &senderPorts[1], nullptr));

    // Datagram i: i + 1 bytes of value i from sender (i / 3) % 2; every 10th
    // one is too long and must not arrive.
    constexpr i32 kSent = 200;
    std::vector<std::vector<u8>> expected;
    std::vector<i32> expectedSender;
    {
        // Held for the whole burst and released at the end of this block. The wait below has to
        // stay outside it, or the receive thread could never deliver.
        std::unique_lock hold(inbox.gate);
        for (i32 i = 0; i < kSent; ++i) {
            // Senders alternate in runs of three: datagrams 0 to 2 come from the first, 3 to 5
            // from the second, 6 to 8 from the first again. A batch that mixed up its senders
            // would show.
            const i32 from = (i / 3) % 2;
            const bool tooLong = i % 10 == 9;
            // For i = 8 this gives 9 bytes of value 8; for i = 9 it gives 16394 bytes, over the
            // 16384-byte limit. Lengths and contents both differ, so a swapped or cut datagram
            // cannot pass for its neighbour.
            std::vector<u8> d(tooLong ? 16385 + i : static_cast<std::size_t>(i + 1), static_cast<u8>(i));
            ASSERT_TRUE(udp_send_to(senders[from], "127.0.0.1", port, d.data(), static_cast<i32>(d.size())));
            if (!tooLong) {
                expected.push_back(std::move(d));
                expectedSender.push_back(from);
            }
        }
    }
    ASSERT_TRUE(inbox.wait_for(expected.size()));
    std::lock_guard lock(inbox.mutex);
    // The wait is satisfied by 180 or more, so the exact count is checked separately to catch an
    // oversized datagram that got through.
    ASSERT_EQ(inbox.datagrams.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(inbox.datagrams[i], expected[i]);
        EXPECT_EQ(inbox.addresses[i], expectedSender[i] == 0 ? "127.0.0.1" : "127.0.0.2");
        EXPECT_EQ(inbox.ports[i], senderPorts[expectedSender[i]]);
    }
    udp_close_port(senders[0]);
    udp_close_port(senders[1]);
    udp_close_port(receiver);
}

TEST(ThreadedUdpInterface, InvalidSendsReturnFalse) {
    UdpHandle* handle = nullptr;
    ASSERT_TRUE(udp_open_port(&handle, 0, nullptr, nullptr, nullptr, UdpPortOptions{}));
    const u8 data[] = {1};
    // Valid destination ports run from 1 to 65535, so the first three calls probe both ends and a
    // negative value. The others use a valid port and break one argument each: an empty payload, a
    // null address and a null handle.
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
    // A place that already holds a handle is refused and left alone. Overwriting it would lose the
    // only pointer through which the first port can be closed.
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
    // The same address and port as the open socket, so binding must fail. The handle stays null,
    // which leaves the caller nothing to close.
    EXPECT_FALSE(udp_open_port(&second, port, nullptr, nullptr, &address, UdpPortOptions{}));
    EXPECT_EQ(second, nullptr);
    udp_close_port(first);
}

TEST(ThreadedUdpInterface, CloseDoesNotWaitForTheReceiveTimeout) {
    // Closing takes milliseconds; a close that waited out a 2 min receive timeout would miss the 60 s bound.
    for (u32 timeout : {0u, 120000u}) {
        // A new null handle for each round, because opening into an occupied place fails.
        UdpHandle* handle = nullptr;
        UdpPortOptions options;
        options.receive_timeout_ms = timeout;
        options.name = "close-test";
        ASSERT_TRUE(udp_open_port(&handle, 0, nullptr, nullptr, nullptr, options));
        // Taken after the port is open, so only the close is measured.
        const auto start = std::chrono::steady_clock::now();
        udp_close_port(handle);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 60s)
            << "closing waited for the receive timeout of " << timeout << " ms";
    }
}

} // namespace
} // namespace Kavo
