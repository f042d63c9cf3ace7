// The engine's facade over the flat network interface, on real loopback links.
#include "network/network_manager_threaded_api.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "net/link/network_manager.h"
#include "network/link_uuid.h"
#include "network/loopback_link.h"
#include "utils/log_lines.h"
#include "utils/temp_folder.h"

namespace Kavo {
namespace {

using namespace std::chrono_literals;

// Only the first byte varies with n. Ids made by separate calls must compare equal, as when a link
// is added under uuid_of(1) and queried under uuid_of(1) later, so this relies on a
// default-constructed Uuid holding the same bytes each time.
Uuid uuid_of(u8 n) {
    Uuid uuid;
    uuid.bytes[0] = n;
    return uuid;
}

// Reaches the manager behind the facade, because the tests need its blocking waits and its view of
// the bound address to know when background work is done.
net::network_manager::NetworkManager& manager(NetworkManagerThreadedApi& api) {
    return *network_manager_raw_handle(api.getHandle());
}

using test::link_uuid;

// The receiver has to come up first: it is created with port 0, so the port the sender must aim at
// exists only once its socket is bound. Waiting for each link before sending keeps a datagram from
// being lost to a link that is not running yet.
TEST(NetworkManagerThreadedApiTest, DatagramsTravelBetweenTwoManagers) {
    auto player = NetworkManagerThreadedApi::create(true);
    auto streamer = NetworkManagerThreadedApi::create(true);
    FfiLinkSettings receiver = test::loopback_link(1, true, 0);
    ASSERT_TRUE(player.addLink(&receiver));
    ASSERT_TRUE(manager(player).wait_for_link(link_uuid(uuid_of(1)), 10s));
    const u16 port = manager(player).link_local_address(link_uuid(uuid_of(1)))->port();
    FfiLinkSettings sender = test::loopback_link(2, false, port);
    ASSERT_TRUE(streamer.addLink(&sender));
    ASSERT_TRUE(manager(streamer).wait_for_link(link_uuid(uuid_of(2)), 10s));

    const u8 message[] = {'h', 'i', '!'};
    // The last argument is the packet type. It travels as one extra byte beside the payload, and
    // the reader asks for the same type, 2, to get this message.
    streamer.sendData(message, 3, 2);
    u8 buffer[2048];
    ASSERT_EQ(player.receiveData(buffer, sizeof(buffer), 2, 10000), 3);
    EXPECT_EQ(std::memcmp(buffer, message, 3), 0);

    // A payload larger than the caller's buffer is neither cut nor written past it.
    std::vector<u8> big(1500, 0x77);
    // The payload has 1500 bytes while the reader below offers room for 1400. The vector is one
    // byte longer than the size passed on, so small[1400] acts as a guard that still holds 0xEE if
    // nothing was written past the end.
    streamer.sendData(big.data(), static_cast<i32>(big.size()), 1);
    std::vector<u8> small(1400 + 1, 0xEE);
    EXPECT_EQ(player.receiveData(small.data(), 1400, 1, 10000), -1);
    EXPECT_EQ(small[1400], 0xEE);

    i32 index = -1;
    EXPECT_TRUE(player.getLinkIndex(uuid_of(1), &index));
    EXPECT_EQ(index, 0);
    u64 totals[2] = {};
    ASSERT_TRUE(streamer.getLinkByteTotals(uuid_of(2), totals));
    // Each datagram counts with its type byte: 3 + 1 = 4 for the greeting and 1500 + 1 = 1501 for
    // the large payload, 1505 together. The payload the reader refused still counts here, as these
    // are the sender's totals.
    EXPECT_EQ(totals[1], 4u + 1501u);
    u64 traffic[6] = {};
    ASSERT_TRUE(streamer.getLinkTraffic(uuid_of(2), 2, traffic));
    EXPECT_EQ(traffic[1], 1u);
    EXPECT_EQ(traffic[2], 1u);

    // Extended statistics: enabled, one record per received datagram of 10+ bytes.
    ASSERT_TRUE(player.setExtendedLinkStatsEnabled(uuid_of(1), true));
    // Twenty bytes is above the 10-byte minimum for a record. The two earlier datagrams leave no
    // record because they arrived before the statistics were enabled, which is why exactly one is
    // expected below.
    std::vector<u8> feedback(20, 0x01);
    streamer.sendData(feedback.data(), 20, 3);
    ASSERT_EQ(player.receiveData(buffer, sizeof(buffer), 3, 10000), 20);
    // Getting the payload from receiveData does not prove that its statistics record is stored, so
    // the test waits for one collected record before taking it. Without the wait, the take could
    // come back empty.
    manager(player).with_links(
        [](const auto& links) { ASSERT_TRUE(links[0]->stats().wait_collected(1, 10s)); });
    PodVec<ExtendedLinkStat> stats;
    player.takeExtendedLinkStats(uuid_of(1), &stats);
    ASSERT_EQ(stats.len, 1);
    EXPECT_EQ(stats[0].packet_type, 3u);
    // The recorded size includes the type byte: 20 + 1 = 21.
    EXPECT_EQ(stats[0].size, 21u);
    player.takeExtendedLinkStats(uuid_of(1), &stats);
    EXPECT_EQ(stats.len, 1); // nothing new, nothing cleared

    LinkStatusRecord status{};
    ASSERT_TRUE(player.getLinkStatus(uuid_of(1), &status));
    EXPECT_EQ(status.kind, 0);
    char text[512];
    ASSERT_TRUE(player.getLinkStatusText(uuid_of(1), text, sizeof(text)));
    EXPECT_STREQ(text, "Inactive");
    // An arbitrary start value that shows a false return leaves the output as it was.
    u64 handshake = 99;
    EXPECT_FALSE(player.getTimeSinceHandshake(uuid_of(1), &handshake));
    EXPECT_EQ(handshake, 99u);
}

// A return of -1 covers both ways of getting nothing: a timeout of 0 that finds no payload, and a
// wait ended from another thread.
TEST(NetworkManagerThreadedApiTest, ReceiveTimeoutZeroAndInterrupt) {
    auto api = NetworkManagerThreadedApi::create(true);
    u8 buffer[16];
    EXPECT_EQ(api.receiveData(buffer, sizeof(buffer), 1, 0), -1);
    auto waiting =
        std::async(std::launch::async, [&] { return api.receiveData(buffer, sizeof(buffer), 4, 60000); });
    // Nothing makes the other thread enter receiveData first, so an interrupt sent before the wait
    // begins must end it too. The 10 s bound below is far under the 60 s receive timeout, so
    // finishing in time can only be due to the interrupt.
    api.interruptReceive(4);
    ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(waiting.get(), -1);
}

// A refused link still leaves an error stored under its uuid. Two ways of clearing it are
// exercised, removing the link (6) and adding valid settings under the same uuid (5), and the
// final count of 0 depends on both.
TEST(NetworkManagerThreadedApiTest, SettingsErrorsAreReportedAndCleared) {
    auto api = NetworkManagerThreadedApi::create(true);
    FfiLinkSettings bad = test::loopback_link(5, true, 0, "10.0.0");
    EXPECT_FALSE(api.addLink(&bad));
    EXPECT_EQ(api.getLinkErrorCount(), 1);
    char* text = nullptr;
    // A return of 2 comes with a text that the caller has to hand back through freeLinkError, so
    // each successful query here is paired with one release before the pointer is reused.
    ASSERT_EQ(api.getLinkError(uuid_of(5), &text), 2);
    EXPECT_STREQ(text, "Invalid bind IP: invalid IPv6 address syntax");
    api.freeLinkError(text);

    FfiLinkSettings port = test::loopback_link(6, true, 70000);
    EXPECT_FALSE(api.addLink(&port));
    ASSERT_EQ(api.getLinkError(uuid_of(6), &text), 2);
    EXPECT_STREQ(text, "Invalid link settings: receive port 70000 is outside 0 to 65535");
    api.freeLinkError(text);
    // Link 6 was never accepted, yet removing it is what discards its error.
    api.removeLink(uuid_of(6));

    FfiLinkSettings good = test::loopback_link(5, true, 0);
    EXPECT_TRUE(api.addLink(&good));
    // A marker address that is only compared and never dereferenced. With no error to report, the
    // call returns 0 and must not write the pointer, so there is also nothing to free.
    char* untouched = reinterpret_cast<char*>(0x1);
    EXPECT_EQ(api.getLinkError(uuid_of(5), &untouched), 0);
    EXPECT_EQ(untouched, reinterpret_cast<char*>(0x1));
    EXPECT_EQ(api.getLinkErrorCount(), 0);

    // A creation failure (bind address not on this machine) shows as the link error.
    FfiLinkSettings unbindable = test::loopback_link(7, true, 0, "192.0.2.55");
    // The address is well formed, so the settings pass and addLink returns true. Binding fails
    // later in the background, hence the wait for the error before it is read.
    EXPECT_TRUE(api.addLink(&unbindable));
    ASSERT_TRUE(manager(api).wait_for_link_error(link_uuid(uuid_of(7)), 10s));
    ASSERT_EQ(api.getLinkError(uuid_of(7), &text), 2);
    // Only the prefix is compared, because the rest of the text comes from the failed system
    // operation.
    EXPECT_EQ(std::string(text).rfind("io error: ", 0), 0u) << text;
    api.freeLinkError(text);
    // Releasing null must be accepted as a call without effect.
    api.freeLinkError(nullptr);
}

TEST(NetworkManagerThreadedApiTest, FrameSenderQueriesWithoutSender) {
    auto api = NetworkManagerThreadedApi::create(true);
    EXPECT_EQ(api.getSendFps(), 0.0f);
    EXPECT_EQ(api.getSendBitrateMbps(), 0.0f);
    PodVec<FrameSendRecord> records;
    api.getSendStatistics(&records);
    EXPECT_EQ(records.len, 0);
    const u8 frame[] = {1, 2, 3};
    FfiFrameData data{3, frame};
    FfiLinkFeedbacks feedbacks{0, nullptr, 0};
    const u8 settings[64] = {};
    // There is no result to check: the test passes if the call returns with no sender present and
    // null for its last three arguments.
    api.sendLltpFrame(&data, 1200, &feedbacks, settings, nullptr, nullptr, nullptr);
}

TEST(NetworkManagerThreadedApiTest, PublicKeyOfAKeyPairFile) {
    const test::ScopedTempFolder folder("api_key_pair");
    const std::string path = folder.path("kavo_api_key_pair.json");
    ASSERT_TRUE(network_manager_generate_key_pair(path.c_str()));
    auto api = NetworkManagerThreadedApi::create(true);
    char buffer[64];
    // Filling the buffer with a nonzero byte means strlen can find 44 only if the call wrote the
    // terminator itself.
    std::memset(buffer, 'x', sizeof(buffer));
    ASSERT_TRUE(api.getPublicKey(path.c_str(), buffer, sizeof(buffer)));
    // A 32-byte key in padded Base64 takes 44 characters.
    EXPECT_EQ(std::strlen(buffer), 44u);
    EXPECT_FALSE(api.getPublicKey("/nonexistent/key.json", buffer, sizeof(buffer)));
}

// A sender that floods a link with payloads larger than the reader's buffer
// gets at most a line a second (naming it, and later the lines held back),
// whatever its rate.
TEST(NetworkManagerThreadedApiTest, OversizedPayloadsOfAFloodAreNamedAtMostOnceASecond) {
    test::LogLines lines;
    auto player = NetworkManagerThreadedApi::create(true);
    FfiLinkSettings receiver = test::loopback_link(1, true, 0);
    ASSERT_TRUE(player.addLink(&receiver));
    ASSERT_TRUE(manager(player).wait_for_link(link_uuid(uuid_of(1)), 10s));
    const u16 port = manager(player).link_local_address(link_uuid(uuid_of(1)))->port();
    // A plain socket stands in for a sending manager, so the test sets the size and type byte of
    // each datagram and its pace.
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    constexpr int kFlood = 400;
    const auto start = std::chrono::steady_clock::now();
    // The smallest datagram has 1402 bytes, which leaves 1401 of payload after the type byte, one
    // more than fits. The largest has 1501, so every round is oversized for this buffer.
    std::vector<u8> buffer(1400);
    int dropped = 0;
    for (int i = 0; i < kFlood; ++i) {
        // Sizes differ, so the logger folds no line into the one before it.
        std::vector<u8> datagram(static_cast<size_t>(1402 + i % 100), 0x55);
        datagram.back() = 1; // the type byte: Audio
        ASSERT_EQ(::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to),
                  static_cast<ssize_t>(datagram.size()));
        // Each one taken before the next is sent: the receive queue never fills.
        if (player.receiveData(buffer.data(), static_cast<i32>(buffer.size()), 1, 10000) == -1) {
            ++dropped;
        }
    }
    const r64 seconds = std::chrono::duration<r64>(std::chrono::steady_clock::now() - start).count();
    ::close(fd);
    EXPECT_EQ(dropped, kFlood);
    const int named = lines.count("Dropped a Audio payload of ");
    // One line may appear at once and one more for each full second: a run of 2.7 s allows 1 + 2 =
    // 3 lines, however many of the 400 payloads were dropped.
    EXPECT_LE(named, 1 + static_cast<int>(seconds)) << named << " lines in " << seconds << " s";
    EXPECT_GE(lines.count("bytes from 127.0.0.1:"), 1)
        << "the first one is named with its sender";
}

TEST(NetworkManagerThreadedApiTest, MoveTransfersTheHandle) {
    auto first = NetworkManagerThreadedApi::create(true);
    NetworkManagerThreadedApi second = std::move(first);
    EXPECT_FALSE(first.isValid());
    EXPECT_TRUE(second.isValid());
    // EXPECT_DEATH runs the call in a child process and matches its error output, so the abort
    // does not end this test.
    EXPECT_DEATH(first.getLinkErrorCount(),
                 "Assertion failed: src/network/network_manager_threaded_api, 157");
    // The null buffer would break a contract of its own, so matching this text shows that the
    // check for a moved-from object comes first.
    EXPECT_DEATH(first.receiveData(nullptr, 0, 1, 0), "network_manager_threaded_api, 257");
}

// Each call aborts in its own child process, so api stays usable from one line to the next. The
// patterns pin down which check fired, since an abort for another reason would otherwise pass too.
TEST(NetworkManagerThreadedApiDeathTest, BrokenContractsAbort) {
    auto api = NetworkManagerThreadedApi::create(true);
    u8 buffer[8];
    EXPECT_DEATH(api.receiveData(nullptr, 8, 1, 0), "assertion failed: buf != null");
    EXPECT_DEATH(api.receiveData(buffer, -1, 1, 0), "out of range");
    EXPECT_DEATH(api.receiveData(buffer, 8, 1, -5), "-5 is out of range");
    // The other tests receive types 1 to 4. Type 5 is refused because such packets are consumed on
    // arrival and never reach a reader.
    EXPECT_DEATH(api.receiveData(buffer, 8, 5, 0), "Keep alive packets should be handled at receive time!");
    EXPECT_DEATH(api.interruptReceive(7), "Keepalive packets should be handled at receive time!");
    EXPECT_DEATH(api.sendData(nullptr, 1, 1), "assertion failed: data != null");
    EXPECT_DEATH(api.sendData(buffer, -1, 1), "out of range");
    EXPECT_DEATH(api.addLink(nullptr), "assertion failed: settings != null");
    EXPECT_DEATH(api.getLinkStatus(uuid_of(1), nullptr), "assertion failed: status != null");
    char key[64];
    // The text form of a key needs 44 characters plus a terminator, so a stated length of 44 is
    // one byte short even though the array itself is larger.
    EXPECT_DEATH(api.getPublicKey("x", key, 44), "buf_len >= 45");
}

} // namespace
} // namespace Kavo
