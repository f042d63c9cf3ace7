// Negotiation messages and hole-punch datagrams: exact bytes out, the
// accepted and rejected forms in.
#include <gtest/gtest.h>

#include <string>

#include "net/p2p/messages.h"

namespace net::link::p2p {
namespace {

// Copies the text's characters without a terminating NUL, so the decoder sees just the JSON. A
// std::string holding an embedded NUL keeps it.
std::vector<std::uint8_t> bytes(const std::string& s) {
    return {s.begin(), s.end()};
}
// Checks that an encoded message ends in the type byte 7 and returns the JSON before it, so the
// tests can compare plain text.
std::string text_of(const std::vector<std::uint8_t>& encoded) {
    EXPECT_FALSE(encoded.empty());
    EXPECT_EQ(encoded.back(), 7);
    return std::string(encoded.begin(), encoded.end() - 1);
}
// Uses EXPECT_TRUE because ASSERT_TRUE needs a function returning void. After a failed parse the
// test goes on with a default address and the message names the text.
SocketAddress addr(const std::string& s) {
    auto a = parse_socket_address(s);
    EXPECT_TRUE(a) << s;
    return a.value_or(SocketAddress{});
}
// The text goes in without a type byte, since the decoder takes the JSON alone.
Result<P2pMessage, std::string> decode(const std::string& s) {
    return decode_p2p_message(bytes(s));
}

} // namespace

TEST(P2pMessages, ShortMessagesAreExact) {
    const auto ack = encode_p2p_message(P2pMessage::ack());
    // 19 characters of {"Negotiate":"Ack"} plus the type byte.
    EXPECT_EQ(ack.size(), 20u);
    EXPECT_EQ(text_of(ack), R"({"Negotiate":"Ack"})");
    EXPECT_EQ(text_of(encode_p2p_message(P2pMessage::syn_ack())), R"({"Negotiate":"SynAck"})");
    // A length of 19 leaves the type byte off, as the decoder would refuse it as trailing data.
    auto back = decode_p2p_message(std::span<const std::uint8_t>(ack.data(), 19));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, P2pMessage::ack());
    EXPECT_EQ(text_of(encode_p2p_message(P2pMessage::unit(P2pMessage::StartValidation))), R"("StartValidation")");
    EXPECT_EQ(text_of(encode_p2p_message(P2pMessage::unit(P2pMessage::StartTestingCandidates))),
              R"("StartTestingCandidates")");
    EXPECT_EQ(text_of(encode_p2p_message(P2pMessage::unit(P2pMessage::StartHolePunching))),
              R"("StartHolePunching")");
    // unit() sets only the kind here, so the address has to be filled in before encoding.
    P2pMessage hole = P2pMessage::unit(P2pMessage::HolePunch);
    hole.hole_punch = addr("198.51.100.2:6000");
    EXPECT_EQ(text_of(encode_p2p_message(hole)), R"({"HolePunch":"198.51.100.2:6000"})");
}

TEST(P2pMessages, PeerInfoIsExactAndRoundTrips) {
    PeerInfo info;
    // The second address carries a numeric scope (%3), which has to survive both writing and
    // reading.
    info.addrs.local_addrs = {addr("192.168.1.10:50000"), addr("[fe80::1%3]:50001")};
    info.addrs.wan_addr = addr("203.0.113.5:61000");
    info.addrs.wan_addr_v6 = addr("[2001:db8::5]:61001");
    tunnel::KeyBytes key;
    // Each byte gets a different value, from 0 up to 31 * 8 = 248, so a lost or swapped key byte
    // changes the expected text.
    for (int i = 0; i < 32; ++i)
        key.inner[i] = static_cast<std::uint8_t>(i * 8);
    info.key = key;
    // A negative start time shows that the field is signed on the wire.
    info.started_ns = -42;
    const auto encoded = encode_p2p_message(P2pMessage::peer_info(info));
    // PeerInfo is an array whose order carries the meaning: addresses, key, start time. The
    // comparison also fixes the order of the address keys and the absence of whitespace.
    EXPECT_EQ(text_of(encoded),
              R"({"Negotiate":{"PeerInfo":[{"local_addrs":["192.168.1.10:50000","[fe80::1%3]:50001"],)"
              R"("wan_addr":"203.0.113.5:61000","wan_addr_v6":"[2001:db8::5]:61001"},)"
              R"({"inner":[0,8,16,24,32,40,48,56,64,72,80,88,96,104,112,120,128,136,144,152,160,168,176,184,)"
              R"(192,200,208,216,224,232,240,248]},-42]}})");
    auto back = decode_p2p_message(std::span<const std::uint8_t>(encoded.data(), encoded.size() - 1));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, P2pMessage::peer_info(info));

    // Absent v6 address: no key; absent key: null; empty local list: [].
    PeerInfo bare;
    bare.addrs.wan_addr = addr("[::ffff:1.2.3.4]:1");
    // The largest signed 64-bit value. It must come out digit for digit, which a detour through a
    // double would not give.
    bare.started_ns = 9223372036854775807;
    EXPECT_EQ(text_of(encode_p2p_message(P2pMessage::peer_info(bare))),
              R"({"Negotiate":{"PeerInfo":[{"local_addrs":[],"wan_addr":"[::ffff:1.2.3.4]:1"},null,9223372036854775807]}})");
    auto bare_back = decode(R"({"Negotiate":{"PeerInfo":[{"local_addrs":[],"wan_addr":"[::ffff:1.2.3.4]:1"},null,9223372036854775807]}})");
    ASSERT_TRUE(bare_back);
    EXPECT_EQ(bare_back->negotiate.peer_info, bare);
}

TEST(P2pMessages, ReaderAcceptsTheWiderForms) {
    struct Case {
        const char* text;
        P2pMessage::Kind kind;
    };
    // The checks after the loop pick row 5 by its index, so a row inserted before it would change
    // what they test.
    const Case accepted[] = {
        {R"({"StartValidation":null})", P2pMessage::StartValidation},
        {" \t\r\n\"StartHolePunching\" \n", P2pMessage::StartHolePunching},
        {R"({"Negotiate":{"SynAck":null}})", P2pMessage::Negotiate},
        {R"({ "Negotiate" : { "Ack" : null } })", P2pMessage::Negotiate},
        // Object with keys in any order, an unknown key skipped, null v6.
        {R"({"Negotiate":{"PeerInfo":[{"wan_addr":"1.2.3.4:5","x":{"y":[1]},"local_addrs":[],"wan_addr_v6":null},null,0]}})",
         P2pMessage::Negotiate},
        // Array forms of CandidateAddrs and KeyBytes.
        {R"({"Negotiate":{"PeerInfo":[[["10.0.0.1:1"],"1.2.3.4:5"],[[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,255]],-1]}})",
         P2pMessage::Negotiate},
        {R"({"Negotiate":{"PeerInfo":[[[],"1.2.3.4:5","[::1]:6"],{"other":1,"inner":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]},5]}})",
         P2pMessage::Negotiate},
        {R"({"HolePunch":"[2001:db8::1%12]:7"})", P2pMessage::HolePunch},
    };
    // The loop compares only the kind; the fields that were read are checked below for two of the
    // rows.
    for (const Case& c : accepted) {
        auto m = decode(c.text);
        ASSERT_TRUE(m) << c.text << ": " << m.error();
        EXPECT_EQ(m->kind, c.kind) << c.text;
    }
    auto scoped = decode(R"({"HolePunch":"[2001:db8::1%12]:7"})");
    EXPECT_EQ(socket_address_text(scoped->hole_punch), "[2001:db8::1%12]:7");
    auto arrays = decode(accepted[5].text);
    // Row 5's key is 31 zeros and then 255, so a right value at index 31 shows that the array form
    // was read to its last element.
    EXPECT_EQ(arrays->negotiate.peer_info.key->inner[31], 255);
    EXPECT_EQ(arrays->negotiate.peer_info.started_ns, -1);
    EXPECT_EQ(arrays->negotiate.peer_info.addrs.local_addrs.size(), 1u);
}

TEST(P2pMessages, ReaderRejects) {
    // One element short of a full key: refused as it stands, while ",0" makes 32 entries and
    // ",0,0" makes 33.
    const std::string zeros31 = "0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0";
    // A valid beginning that stops after the addresses. Each row using it adds a key, a start time
    // and the closing brackets, so the fault lies in that tail.
    const std::string peer = R"({"Negotiate":{"PeerInfo":[{"local_addrs":[],"wan_addr":"1.2.3.4:5"},)";
    // Most rows break one rule each. Unknown keys are skipped elsewhere, but a repeated known key
    // is refused, as are a missing start time, a fourth array element, a named scope (%eth0), port
    // 65536 and a leftover type byte. 9223372036854775808 is one past the signed 64-bit maximum.
    const std::string rejected[] = {
        R"("Negotiate")",
        R"("HolePunch")",
        R"("startvalidation")",
        R"("Bogus")",
        R"({"Negotiate":"PeerInfo"})",
        R"({"Negotiate":"Ack"}x)",
        R"({"Negotiate":"Ack"})" + std::string("\x07"),
        R"({"Negotiate":"Ack","HolePunch":"1.2.3.4:5"})",
        R"({"StartValidation":1})",
        R"({"Negotiate":{"PeerInfo":[{"local_addrs":[],"wan_addr":"1.2.3.4:5"},null]}})",
        R"({"Negotiate":{"PeerInfo":[{"local_addrs":[],"wan_addr":"1.2.3.4:5"},null,1,2]}})",
        R"({"Negotiate":{"PeerInfo":[{"local_addrs":[],"wan_addr":"1.2.3.4:5","wan_addr":"1.2.3.4:6"},null,1]}})",
        R"({"Negotiate":{"PeerInfo":[{"wan_addr":"1.2.3.4:5"},null,1]}})",
        R"({"Negotiate":{"PeerInfo":[{"local_addrs":[]},null,1]}})",
        R"({"Negotiate":{"PeerInfo":[[[],"1.2.3.4:5",null,null],null,1]}})",
        R"({"Negotiate":{"PeerInfo":[{"local_addrs":"1.2.3.4:5","wan_addr":"1.2.3.4:5"},null,1]}})",
        R"({"Negotiate":{"PeerInfo":[{"local_addrs":["example.com:5"],"wan_addr":"1.2.3.4:5"},null,1]}})",
        R"({"Negotiate":{"PeerInfo":[{"local_addrs":[],"wan_addr":"[fe80::1%eth0]:5"},null,1]}})",
        R"({"Negotiate":{"PeerInfo":[{"local_addrs":[],"wan_addr":"1.2.3.4:65536"},null,1]}})",
        R"({"Negotiate":{"PeerInfo":[{"local_addrs":[],"wan_addr":"1.2.3.4"},null,1]}})",
        peer + "{\"inner\":[" + zeros31 + "]},1]}}",
        peer + "{\"inner\":[" + zeros31 + ",0,0]},1]}}",
        peer + "{\"inner\":[" + zeros31 + ",256]},1]}}",
        peer + "{\"inner\":[" + zeros31 + ",-1]},1]}}",
        peer + "{\"inner\":[" + zeros31 + ",0],\"inner\":[" + zeros31 + ",0]},1]}}",
        peer + "{\"other\":1},1]}}",
        peer + "null,9223372036854775808]}}",
        peer + "null,1.5]}}",
        peer + "null,1e3]}}",
        peer + "null,\"1\"]}}",
        std::string(40, '[') + std::string(40, ']'),
        "",
        "{",
    };
    // EXPECT lets the loop go on, so one run reports each form wrongly accepted. Only the refusal
    // is checked, not the error's text.
    for (const std::string& text : rejected) {
        EXPECT_FALSE(decode(text)) << text;
    }
    // The smallest signed 64-bit value is still accepted. It also proves the shared prefix valid,
    // so the rows above fail because of what follows it.
    EXPECT_TRUE(decode(peer + "null,-9223372036854775808]}}"));
}

TEST(P2pMessages, HolePunchPackets) {
    // Unlike negotiation messages, these packets carry no type byte: the encoder's whole output is
    // the datagram, and the round trip below decodes it uncut.
    EXPECT_EQ(encode_hole_punch_packet(HolePunchPacket::Syn), R"("Syn")");
    EXPECT_EQ(encode_hole_punch_packet(HolePunchPacket::SynAck), R"("SynAck")");
    EXPECT_EQ(encode_hole_punch_packet(HolePunchPacket::Ack), R"("Ack")");
    // The display text differs from the wire word "SynAck".
    EXPECT_STREQ(hole_punch_packet_text(HolePunchPacket::SynAck), "SYN-ACK");
    for (HolePunchPacket p : {HolePunchPacket::Syn, HolePunchPacket::SynAck, HolePunchPacket::Ack}) {
        auto back = decode_hole_punch_packet(bytes(encode_hole_punch_packet(p)));
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, p);
    }
    // The object form with a null value and trailing whitespace is accepted here too.
    EXPECT_EQ(*decode_hole_punch_packet(bytes(R"({"SynAck":null} )")), HolePunchPacket::SynAck);
    // The explicit length 1 matters: without it the string would end at the NUL and be empty. The
    // other rows add a trailing byte, change the case, give a value other than null, or name two
    // packets.
    for (const std::string& bad : {std::string(R"("Ack")") + "\x07", std::string(R"("ACK")"), std::string("\x00", 1),
                                  std::string(R"({"Syn":0})"), std::string(R"({"Syn":null,"Ack":null})")}) {
        EXPECT_FALSE(decode_hole_punch_packet(bytes(bad))) << bad;
    }
}

TEST(P2pMessages, SocketAddressText) {
    EXPECT_EQ(socket_address_text(addr("1.2.3.4:0")), "1.2.3.4:0");
    // Hex digits are lowered, and of two equally long zero runs the first is shortened:
    // 2001:db8:0:0:1:0:0:1 becomes 2001:db8::1:0:0:1.
    EXPECT_EQ(socket_address_text(addr("[2001:DB8:0:0:1:0:0:1]:80")), "[2001:db8::1:0:0:1]:80");
    EXPECT_EQ(socket_address_text(addr("[::ffff:10.0.0.1]:9")), "[::ffff:10.0.0.1]:9");
    // Refused in turn: three octets, an empty port, a negative port, IPv6 without brackets, and a
    // % with no scope after it.
    EXPECT_FALSE(parse_socket_address("1.2.3:4"));
    EXPECT_FALSE(parse_socket_address("1.2.3.4:"));
    EXPECT_FALSE(parse_socket_address("1.2.3.4:-1"));
    EXPECT_FALSE(parse_socket_address("::1:5"));
    EXPECT_FALSE(parse_socket_address("[::1%]:5"));
}

} // namespace net::link::p2p
