// GVCP datagrams byte for byte, acknowledge headers, discovery records and
// status names; the senders over a real loopback UDP port.
#include "modules/video_capture/gige/gvcp.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "network/threaded_udp_interface.h"

namespace Kavo {
namespace {

using Bytes = std::vector<u8>;

// Writes the id big-endian over the two placeholder zeros, so 0x1234 becomes 0x12, 0x34 and the
// expected tables below can leave the id out. The vector must already hold at least eight bytes,
// because the indexes are not checked.
Bytes with_id(Bytes bytes, u16 id) {
    bytes[6] = static_cast<u8>(id >> 8);
    bytes[7] = static_cast<u8>(id);
    return bytes;
}

TEST(GvcpCommands, BuildersGiveTheWireBytes) {
    const u16 id = 0x1234;
    struct Case {
        const char* name;
        Bytes built;
        Bytes expected;
    };
    const u8 mem[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Bytes 4 and 5 count only what follows the 8-byte header: 4 for one register address, 8 for
    // an address and its value, 0x0C for three addresses or for an address plus the eight bytes of
    // mem. The value 50000 appears as 0xC350, high byte first.
    const Case cases[] = {
        {"SCP0 := 50000", build_writereg_cmd(id, kGevRegStreamChannelPort0, 50000),
         with_id({0x42, 0x01, 0x00, 0x82, 0x00, 0x08, 0, 0, 0x00, 0x00, 0x0D, 0x00, 0x00, 0x00, 0xC3, 0x50}, id)},
        {"First URL fetch", build_readmem_cmd(id, kGevRegFirstUrl, kGevFirstUrlBytes),
         with_id({0x42, 0x01, 0x00, 0x84, 0x00, 0x08, 0, 0, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x00}, id)},
        {"heartbeat", build_readreg_cmd(id, kGevRegControlChannelPrivilege, 1, 4),
         with_id({0x42, 0x01, 0x00, 0x80, 0x00, 0x04, 0, 0, 0x00, 0x00, 0x0A, 0x00}, id)},
        {"control request", build_writereg_cmd(id, kGevRegControlChannelPrivilege, 1),
         with_id({0x42, 0x01, 0x00, 0x82, 0x00, 0x08, 0, 0, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x01}, id)},
        {"three registers", build_readreg_cmd(id, 0x100, 3, 12),
         with_id({0x42, 0x01, 0x00, 0x80, 0x00, 0x0C, 0, 0, 0, 0, 0x01, 0x00, 0, 0, 0x01, 0x04, 0, 0, 0x01, 0x08}, id)},
        {"writemem", build_writemem_cmd(id, 0xA0B0C0D0, mem),
         with_id({0x42, 0x01, 0x00, 0x86, 0x00, 0x0C, 0, 0, 0xA0, 0xB0, 0xC0, 0xD0, 1, 2, 3, 4, 5, 6, 7, 8}, id)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.built, c.expected) << c.name;
    }
    // Discovery takes no id from the caller; its last two bytes are fixed at 0xFF, 0xFF.
    const auto discovery = build_discovery_cmd();
    EXPECT_EQ(Bytes(discovery.begin(), discovery.end()), (Bytes{0x42, 0x01, 0x00, 0x02, 0x00, 0x00, 0xFF, 0xFF}));
}

TEST(GvcpCommands, WriteRegWordsKeepTheirWireOrderAndFillAtMost512Bytes) {
    // A datagram of 512 bytes is the 8-byte header plus 63 pairs of 8 bytes, so data holds 252
    // bytes. That stays below 256, so the fill below gives every byte a different value and a
    // misplaced or swapped byte would show.
    Bytes data(4 * kGvcpMaxWriteRegPairs);
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<u8>(i);
    }
    const Bytes d = build_writereg_words(7, 0x2000, data.data(), kGvcpMaxWriteRegPairs);
    ASSERT_EQ(d.size(), 512u);
    EXPECT_EQ(d[4], 0x01);
    // 504 is 63 x 8, or 0x01F8, split over bytes 4 and 5.
    EXPECT_EQ(d[5], 0xF8) << "length 504";
    // Second pair: address 0x2004, then the data bytes 4..7 as they stand.
    EXPECT_EQ(Bytes(d.begin() + 16, d.begin() + 24), (Bytes{0, 0, 0x20, 0x04, 4, 5, 6, 7}));
}

TEST(GvcpRequestIds, StartAtOneAndWrapThroughZero) {
    GvcpRequestIds ids;
    EXPECT_EQ(ids.next(), 1);
    // The first call gave 1, so these 65533 calls use up 2 to 0xFFFE and leave 0xFFFF as the next
    // id.
    for (int i = 0; i < 0xFFFD; ++i) {
        ids.next();
    }
    EXPECT_EQ(ids.next(), 0xFFFF);
    EXPECT_EQ(ids.next(), 0);
    EXPECT_EQ(ids.next(), 1);
}

TEST(GvcpStatus, NamesAndSuccess) {
    EXPECT_STREQ(gev_status_name(0x0000), "GEV_STATUS_SUCCESS");
    EXPECT_STREQ(gev_status_name(0x8006), "GEV_STATUS_ACCESS_DENIED");
    EXPECT_STREQ(gev_status_name(0x8FFF), "GEV_STATUS_ERROR");
    // Values in the gaps between named codes must give a printable string, not null, and must not
    // fall back to the generic error name that 0x8FFF has.
    for (u16 unnamed : {0x8008, 0x8009, 0x800A, 0x800B, 0x800F, 0x1234}) {
        EXPECT_STREQ(gev_status_name(unnamed), "unknown") << unnamed;
    }
    EXPECT_TRUE(gev_status_ok(0x0000));
    // Success is wider than zero: 0x0100 passes too, so a plain comparison with 0 is no substitute
    // for this function.
    EXPECT_TRUE(gev_status_ok(0x0100));
    EXPECT_FALSE(gev_status_ok(kGevStatusBusy));
    EXPECT_FALSE(gev_status_ok(kGevStatusAccessDenied));
}

TEST(GvcpAck, HeaderNeedsEightBytes) {
    const u8 ack[8] = {0x80, 0x06, 0x00, 0x83, 0x00, 0x00, 0x12, 0x34};
    // The array holds eight bytes, but the parser must judge by the length it is given.
    EXPECT_FALSE(parse_gvcp_ack_header(ack, 7));
    const auto header = parse_gvcp_ack_header(ack, 8);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->status, 0x8006);
    EXPECT_EQ(header->answer, kGvcpWriteRegAck);
    EXPECT_EQ(header->ackId, 0x1234);
}

// A discovery acknowledge as a camera sends it.
Bytes discovery_ack(const char* serial) {
    Bytes d(256, 0);
    d[2] = 0x00;
    d[3] = 0x03;
    d[4] = 0x00;
    d[5] = 0xF8;
    const u8 mac[6] = {0x00, 0x11, 0x1c, 0xf5, 0x24, 0x8a};
    std::memcpy(&d[18], mac, 6);
    const u8 ip[4] = {192, 0, 2, 77};
    std::memcpy(&d[44], ip, 4);
    std::memcpy(&d[80], "Maker", 5);
    // The field runs from 112 to 143 and the version starts right at 144, so a reader looking for
    // a zero byte would return the 32 letters followed by "1.0".
    std::memset(&d[112], 'M', 32); // a model name filling its whole field
    std::memcpy(&d[144], "1.0", 3);
    std::memcpy(&d[224], serial, std::strlen(serial));
    std::memcpy(&d[240], "left", 4);
    return d;
}

TEST(GvcpDiscovery, AcknowledgeBecomesADeviceRecord) {
    const Bytes ack = discovery_ack("SN42");
    const auto info = parse_discovery_ack(ack.data(), static_cast<u32>(ack.size()));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->macAddress, "00-11-1C-F5-24-8A");
    EXPECT_EQ(info->ipAddress, "192.0.2.77");
    EXPECT_EQ(info->manufacturerName, "Maker");
    EXPECT_EQ(info->modelName, std::string(32, 'M')) << "a full field is read to its width, no further";
    EXPECT_EQ(info->deviceVersion, "1.0");
    EXPECT_EQ(info->serialNumber, "SN42");
    EXPECT_EQ(info->userDefinedName, "left");
    EXPECT_EQ(info->displayName, "192.0.2.77 Maker " + std::string(32, 'M'));
}

TEST(GvcpDiscovery, MalformedAcknowledgesAreIgnored) {
    struct Case {
        const char* name;
        Bytes datagram;
    };
    // Each case spoils one property of a record that would otherwise parse, so a failure points at
    // one check. Here the length field still says 248 while a byte is gone.
    Bytes shorter = discovery_ack("1");
    shorter.pop_back();
    Bytes longer = discovery_ack("1");
    longer.push_back(0);
    Bytes failed = discovery_ack("1");
    failed[0] = 0x80;
    failed[1] = 0x01;
    Bytes otherAnswer = discovery_ack("1");
    otherAnswer[3] = 0x05;
    Bytes otherLength = discovery_ack("1");
    // The reverse of the size cases: the datagram keeps its 256 bytes and only the length field
    // disagrees.
    otherLength[5] = 0xF7;
    const Case cases[] = {{"255 bytes", shorter},
                          {"257 bytes", longer},
                          {"status 0x8001", failed},
                          {"answer 0x0005", otherAnswer},
                          {"length 247", otherLength},
                          {"empty", {}}};
    for (const Case& c : cases) {
        // For the empty vector data() may be null, so the size has to be checked before any byte
        // is read.
        EXPECT_FALSE(parse_discovery_ack(c.datagram.data(), static_cast<u32>(c.datagram.size()))) << c.name;
    }
    // A status with a zero high byte is still a reply.
    Bytes lowStatus = discovery_ack("1");
    lowStatus[1] = 0x01;
    EXPECT_TRUE(parse_discovery_ack(lowStatus.data(), 256));
}

// The senders over real loopback ports: a "camera" port receives what a
// command channel's port sends to its address's port 3956.
struct Received {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Bytes> datagrams;
};

// Copies the datagram into the list while holding the mutex, so the waiting test never sees a
// half-added entry. The user pointer must be the Received given when the port was opened.
bool record(void* user, const u8* data, u32 length, const char*, u16) {
    auto* r = static_cast<Received*>(user);
    std::lock_guard<std::mutex> lock(r->mutex);
    r->datagrams.emplace_back(data, data + length);
    r->changed.notify_all();
    return true;
}

// The camera's port, 3956, on the first address of the loopback network
// where it is free (another program may hold it on 127.0.0.1): the senders
// always send to port 3956. Null when all of 127.0.0.1 to 127.0.0.254 hold it.
UdpHandle* open_camera_port(Received* camera, std::string* address) {
    for (u32 host = 1; host < 255; ++host) {
        // The host number goes in the top byte, which is last in memory on a little-endian
        // machine: host 2 gives 0x0200007F, stored as 7F 00 00 02.
        const u32 ip = 0x0000007F | (host << 24); // 127.0.0.host in network order
        UdpHandle* port = nullptr;
        // The address is written only when the open succeeds; the caller then owns the port and
        // must close it.
        if (udp_open_port(&port, kGvcpPort, record, camera, &ip, {})) {
            *address = "127.0.0." + std::to_string(host);
            return port;
        }
    }
    return nullptr;
}

TEST(GvcpSenders, SendOnceToTheCameraPortAndRefuseOversizedWrites) {
    Received camera;
    std::string address;
    UdpHandle* cameraPort = open_camera_port(&camera, &address);
    ASSERT_NE(cameraPort, nullptr) << "port 3956 is taken on every loopback address tried";
    const char* at = address.c_str();
    const u32 loopback = 0x0100007F; // 127.0.0.1 in network order
    UdpHandle* channel = nullptr;
    ASSERT_TRUE(udp_open_port(&channel, 0, record, nullptr, &loopback, {}));

    send_exclusive_control_request(channel, 5, at);
    // 256 bytes make 64 pairs, one more than the 63 that fit. The whole write is refused, not cut
    // short.
    send_writereg_cmd(channel, 6, at, 0x100, Bytes(256, 0)); // 64 words: nothing sent
    // Six bytes hold one word and two left over; the leftover bytes are not sent.
    send_writereg_cmd(channel, 7, at, 0x100, Bytes(6, 0xAB)); // 1 whole word sent
    send_heartbeat(channel, 8, at);
    send_read_reg_request(nullptr, 9, at, 0, 4); // no port: nothing

    std::unique_lock<std::mutex> lock(camera.mutex);
    // The predicate is tested before the first wait, so datagrams that arrived before the lock was
    // taken still count.
    ASSERT_TRUE(camera.changed.wait_for(lock, std::chrono::seconds(10), [&] { return camera.datagrams.size() >= 3; }))
        << "three datagrams reach the camera port";
    EXPECT_EQ(camera.datagrams[0], build_writereg_cmd(5, kGevRegControlChannelPrivilege, 1));
    const u8 word[4] = {0xAB, 0xAB, 0xAB, 0xAB};
    // Id 7 in second place also shows that the refused write with id 6 sent nothing, since its
    // datagram would have landed here.
    EXPECT_EQ(camera.datagrams[1], build_writereg_words(7, 0x100, word, 1));
    EXPECT_EQ(camera.datagrams[2], build_readreg_cmd(8, kGevRegControlChannelPrivilege, 1, 4));
    // record needs this mutex, so it is released before the ports are closed; a callback still
    // running can then finish.
    lock.unlock();
    udp_close_port(channel);
    // The port holds a pointer to camera, so it is closed before that local goes out of scope.
    udp_close_port(cameraPort);
}

} // namespace
} // namespace Kavo
