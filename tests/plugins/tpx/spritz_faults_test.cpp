// The acknowledgement MAC (Spritz against the paper's published hash
// vectors, the key and byte-order rules) and the fault sets' texts.
#include "faults.h"
#include "utils/spritz.h"

#include "../common/python_run.h"

#include <gtest/gtest.h>

namespace tpx {
namespace {

// Checks the hash and MAC helpers against fixed values, and the fault helpers against literal
// texts. The MAC tests call free functions directly and keep no state between them. This view only
// borrows the string's storage; a temporary passed in one call lives until that full expression
// ends, long enough for the result to be computed. The fault test turns bit words into names,
// joined text and indented lines, then sets and clears bits in an atomic word.
std::span<const std::uint8_t> bytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(TpxSpritz, PublishedHashVectors) {
    const struct {
        const char* message;
        const char* first_bytes;
    } vectors[] = {{"ABC", "028fa2b48b934a18"}, {"spam", "acbba0813f300d3a"}, {"arcfour", "ff8cf268094c87b9"}};
    for (const auto& v : vectors) {
        // The hash is 32 bytes long, but only its first 8 are compared, as 16 hex digits.
        const std::string hash = spritz_hash(bytes(v.message), 32);
        EXPECT_EQ(kavo_test::to_hex(reinterpret_cast<const unsigned char*>(hash.data()), 8), v.first_bytes) << v.message;
    }
}

TEST(TpxSpritz, MacDependsOnKeyMessageAndByteOrder) {
    // The key goes most significant byte first, while u64_le puts the least significant byte
    // first.
    const auto key = key_bytes(0x01020304);
    EXPECT_EQ(key, (std::array<std::uint8_t, 4>{1, 2, 3, 4}));
    const auto one = u64_le(1);
    EXPECT_EQ(one[0], 1);
    EXPECT_EQ(one[7], 0);
    const std::uint32_t mac = ack_mac(one, key);
    EXPECT_EQ(mac, ack_mac(one, key)) << "no state between calls";
    // In little-endian order this is seven zero bytes and then 1, the exact reverse of `one`, so a
    // MAC blind to byte order would give equal values.
    EXPECT_NE(mac, ack_mac(u64_le(1ull << 56), key));
    EXPECT_NE(mac, ack_mac(one, key_bytes(0x01020305)));
    const auto sealed = ack_with_mac(1, 0xAABBCCDD);
    // The time takes bytes 0 to 7 and the MAC follows in little-endian order, so 0xDD comes first.
    EXPECT_EQ(sealed[8], 0xDD);
    EXPECT_EQ(sealed[11], 0xAA);
    // Empty inputs still take their absorb stop; long ones shuffle while absorbing.
    EXPECT_NE(ack_mac({}, key), ack_mac({}, {}));
    const std::string long_message(100, 'x');
    EXPECT_NE(ack_mac(bytes(long_message), key), ack_mac(bytes(long_message.substr(1)), key));
}

TEST(TpxSpritz, MacKeyParameter) {
    EXPECT_EQ(parse_ack_mac_key("0a1B2c3D"), (std::array<std::uint8_t, 4>{0x0A, 0x1B, 0x2C, 0x3D}));
    // The last three have the right length of eight characters, so a length check alone would let
    // them through.
    for (const char* bad : {"", "0a1b2c3", "0a1b2c3d4", "0a1b2c3g", " 0a1b2c3", "+a1b2c3d"})
        EXPECT_FALSE(parse_ack_mac_key(bad)) << bad;
}

TEST(TpxFaults, NamesReasonsAndLines) {
    EXPECT_EQ(fault_flag(SenderFault::InputLost), 2u);
    EXPECT_EQ(fault_flag(ReceiverFault::InternalError), 256u);
    EXPECT_TRUE(sender_fault_names(0).empty());
    EXPECT_EQ(fault_reason_text(0), "");
    EXPECT_EQ(sender_fault_names(2 | 4 | 8),
              (std::vector<std::string>{"Input Lost", "No Feedback Data", "Vehicle Control Disabled"}));
    EXPECT_EQ(fault_reason_text(fault_flag(ReceiverFault::CameraLost) | fault_flag(ReceiverFault::HighLatency)),
              "Camera Lost,High Latency,");
    std::string all;
    for (const char* t : kReceiverFaultTexts)
        all += std::string(t) + ",";
    // 0x1FE sets bits 1 to 8; the names must come in table order, each with a trailing comma.
    EXPECT_EQ(fault_reason_text(0x1FE), all);
    // Bit 0 and bits above the members are kept but never named.
    EXPECT_TRUE(receiver_fault_names(1 | 512).empty());
    // A non-zero word brings both headings even when none of its bits has a name.
    EXPECT_EQ(fault_set_lines(0, 1 | 512), (std::vector<std::string>{"Sender Faults:", "Receiver Faults:"}));
    EXPECT_TRUE(fault_set_lines(0, 0).empty());
    EXPECT_EQ(fault_set_lines(0, fault_flag(ReceiverFault::ZirodavaSlow)),
              (std::vector<std::string>{"Sender Faults:", "Receiver Faults:", "    Zirodava Slow"}));
    EXPECT_TRUE(receiver_fault_lines(0).empty());
    EXPECT_EQ(receiver_fault_lines(fault_flag(ReceiverFault::NoControlMessages)),
              (std::vector<std::string>{"Faults", "    No Control Messages"}));
    std::atomic<std::uint32_t> word{0};
    set_fault(word, ReceiverFault::CameraLost, true);
    set_fault(word, ReceiverFault::HighLatency, true);
    set_fault(word, ReceiverFault::CameraLost, false);
    EXPECT_EQ(word.load(), fault_flag(ReceiverFault::HighLatency));
}

} // namespace
} // namespace tpx
