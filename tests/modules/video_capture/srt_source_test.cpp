// The SRT address text and the reading of `srtsrc` statistics structures.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include "modules/video_capture/srt_source.h"

namespace Kavo {
namespace {

using Mode = Config::SrtConnectionMode;
using Key = Config::SrtKeyLength;

// Compares the whole text built for each row, so the order of the properties and the quoting count
// as much as the values.
TEST(SrtSource, AddressAndPropertiesFollowTheSettings) {
    struct Case {
        Mode mode;
        const char* serverUri;
        // Matters to the caller rows, which get localaddress and localport only when it is set;
        // the listener and rendezvous rows get both with it false.
        bool localOnCaller;
        const char* localAddress;
        // Written as given: the rendezvous row expects 99999, above the 16-bit port range, to come
        // out unchanged.
        i32 port;
        // Empty leaves the property out; otherwise it is quoted even when plain, as with cam1.
        const char* streamId;
        // Decides on pbkeylen and passphrase together: no_key leaves both out, although the loop
        // sets a key for every row.
        Key key;
        const char* expected;
    };
    const Case cases[] = {
        {Mode::caller, "example.org:9000", false, "127.0.0.1", 7001, "", Key::length16,
         "srt://example.org:9000 pbkeylen=16 passphrase=secret mode=caller"},
        {Mode::caller, "example.org:9000", false, "127.0.0.1", 7001, "cam1", Key::length16,
         "srt://example.org:9000 pbkeylen=16 passphrase=secret streamid=\"cam1\" mode=caller"},
        {Mode::listener, "ignored:1", false, "0.0.0.0", 7001, "", Key::no_key,
         "srt://0.0.0.0:7001 mode=listener localaddress=0.0.0.0 localport=7001"},
        {Mode::caller, "srt://host:1", false, "", 0, "", Key::no_key, "srt://host:1 mode=caller"},
        {Mode::caller, "SRT://host:1", false, "", 0, "", Key::no_key, "srt://SRT://host:1 mode=caller"},
        {Mode::none, "host:1", false, "", 0, "s", Key::length32, "srt:// pbkeylen=32 passphrase=secret streamid=\"s\""},
        {Mode::caller, "host:1", true, "10.0.0.2", 5000, "", Key::length24,
         "srt://host:1 pbkeylen=24 passphrase=secret mode=caller localaddress=10.0.0.2 localport=5000"},
        {Mode::rendezvous, "peer:2", false, "10.0.0.3", 99999, "", Key::no_key,
         "srt://peer:2 mode=rendezvous localaddress=10.0.0.3 localport=99999"},
        // Values that are not plain are quoted: they cannot add properties or elements.
        {Mode::caller, "h:1 latency=0 ! filesink", false, "", 0, "a b", Key::no_key,
         "\"srt://h:1 latency=0 ! filesink\" streamid=\"a b\" mode=caller"},
    };
    for (const Case& c : cases) {
        Config::SrtSettings srt;
        srt.connection_mode = c.mode;
        srt.server_uri = c.serverUri;
        srt.local_on_caller = c.localOnCaller;
        srt.local_address = c.localAddress;
        srt.listen_port = c.port;
        srt.stream_id = c.streamId;
        srt.key_length = c.key;
        srt.key = "secret";
        EXPECT_EQ(build_srt_uri(srt), c.expected);
    }
}

GstStructure* send_block(GstStructure* s) {
    // The arguments are variadic, so each value must have exactly the width its type tag names,
    // hence the 64-bit constant macros, and the list must end in nullptr.
    gst_structure_set(s, "packets-sent", G_TYPE_INT64, G_GINT64_CONSTANT(1234567), "packets-sent-lost", G_TYPE_INT, 3,
                      "packets-retransmitted", G_TYPE_INT, 4, "packet-ack-received", G_TYPE_INT, 5,
                      "packet-nack-received", G_TYPE_INT, 6, "send-duration-us", G_TYPE_UINT64, G_GUINT64_CONSTANT(7),
                      "bytes-sent", G_TYPE_UINT64, G_GUINT64_CONSTANT(8), "bytes-retransmitted", G_TYPE_UINT64,
                      G_GUINT64_CONSTANT(9), "bytes-sent-dropped", G_TYPE_UINT64, G_GUINT64_CONSTANT(10),
                      "packets-sent-dropped", G_TYPE_INT, 11, "send-rate-mbps", G_TYPE_DOUBLE, 12.5, nullptr);
    return s;
}

// Takes the packet count as a parameter so that the blocks of two callers can be told apart. Like
// send_block(), it changes s in place and returns it for nesting; ownership does not move.
GstStructure* receive_block(GstStructure* s, gint64 packets) {
    gst_structure_set(s, "packets-received", G_TYPE_INT64, packets, "packets-received-lost", G_TYPE_INT, 2,
                      "packet-ack-sent", G_TYPE_INT, 3, "packet-nack-sent", G_TYPE_INT, 4, "bytes-received",
                      G_TYPE_UINT64, G_GUINT64_CONSTANT(5), "bytes-received-lost", G_TYPE_UINT64,
                      G_GUINT64_CONSTANT(6), "receive-rate-mbps", G_TYPE_DOUBLE, 7.5, nullptr);
    return s;
}

// The steps build on each other: top is damaged in place, first in its send block and then in its
// receive block, so the checks on whole blocks have to come before.
TEST(SrtSource, StatisticsBlocksAreReadWholeOrNotAtAll) {
    // Has to run before the structures and GStreamer value types below are used.
    gst_init(nullptr, nullptr);
    GstStructure* top = receive_block(send_block(gst_structure_new_empty("application/x-srt-statistics")), 100);
    gst_structure_set(top, "negotiated-latency-ms", G_TYPE_INT, 120, "rtt-ms", G_TYPE_DOUBLE, 1.5, "bandwidth-mbps",
                      G_TYPE_DOUBLE, 900.0, nullptr);
    SrtStatistics stats = read_srt_statistics(top);
    EXPECT_TRUE(stats.sendAvailable);
    EXPECT_EQ(stats.packetsSent, 1234567);
    EXPECT_EQ(stats.packetsSentDropped, 11);
    EXPECT_DOUBLE_EQ(stats.sendRateMbps, 12.5);
    EXPECT_TRUE(stats.receiveAvailable);
    EXPECT_EQ(stats.packetsReceived, 100);
    EXPECT_EQ(stats.bytesReceivedLost, 6u);
    EXPECT_EQ(stats.negotiatedLatencyMs, 120);
    EXPECT_DOUBLE_EQ(stats.rttMs, 1.5);
    EXPECT_DOUBLE_EQ(stats.bandwidthMbps, 900.0);

    // One send field missing, another of the wrong type: the block is unavailable and zero.
    gst_structure_remove_field(top, "bytes-sent");
    stats = read_srt_statistics(top);
    EXPECT_FALSE(stats.sendAvailable);
    // packets-sent is still in top as 1234567, yet reads 0, because one missing field voids the
    // whole send block. The receive block is judged on its own and stays available.
    EXPECT_EQ(stats.packetsSent, 0);
    EXPECT_TRUE(stats.receiveAvailable);
    // Replaces the 64-bit field with a G_TYPE_INT of the same name; the type alone makes the
    // receive block unavailable, as 5 would fit either.
    gst_structure_set(top, "packets-received", G_TYPE_INT, 5, nullptr);
    EXPECT_FALSE(read_srt_statistics(top).receiveAvailable);

    // A listener: the first caller's blocks, latency and round trip from the top level.
    GstStructure* listener = gst_structure_new("application/x-srt-statistics", "negotiated-latency-ms", G_TYPE_INT,
                                               80, "rtt-ms", G_TYPE_DOUBLE, 2.0, nullptr);
    GValue callers = G_VALUE_INIT;
    // The 3 only reserves room; the array's length is the two entries appended below.
    gst_value_array_init(&callers, 3);
    GValue item = G_VALUE_INIT;
    // Different counts show which caller is read: 42 is the first one's, 43 the second's.
    for (gint64 packets : {gint64{42}, gint64{43}}) {
        GstStructure* caller = receive_block(send_block(gst_structure_new_empty("caller")), packets);
        g_value_init(&item, GST_TYPE_STRUCTURE);
        gst_value_set_structure(&item, caller);
        gst_value_array_append_value(&callers, &item);
        // Returns item to its empty state, which g_value_init() requires on the next pass.
        g_value_unset(&item);
        // The value held a copy of the structure, so this one is still the test's to free.
        gst_structure_free(caller);
    }
    // Moves the array into listener, so callers must not be unset here; it goes when listener is
    // freed.
    gst_structure_take_value(listener, "callers", &callers);
    stats = read_srt_statistics(listener);
    EXPECT_EQ(stats.packetsReceived, 42);
    EXPECT_EQ(stats.negotiatedLatencyMs, 80);
    EXPECT_DOUBLE_EQ(stats.rttMs, 2.0);

    // A null structure is accepted and reads as unavailable.
    EXPECT_FALSE(read_srt_statistics(nullptr).receiveAvailable);
    gst_structure_free(listener);
    gst_structure_free(top);
}

} // namespace
} // namespace Kavo
