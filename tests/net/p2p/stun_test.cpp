// STUN lookup against an in-test responder on loopback.
#include <gtest/gtest.h>

#include <cerrno>

#include "p2p_test_support.h"
#include "support/requirement.h"

namespace net::link::p2p {
namespace {

// The unspecified address leaves the lookup free to try both families, unlike loopback_bind(),
// which ties it to IPv4.
SocketAddress v4_any() {
    return SocketAddress(IpAddress::v4(0u), 0);
}
SocketAddress loopback_bind() {
    return SocketAddress(*IpAddress::parse_v4("127.0.0.1"), 0);
}

} // namespace

// Compares the whole datagram: type 0x0001, length 0 as there are no attributes, the cookie
// 0x2112A442, then the id. The id bytes run from 1 to 12, so a swapped or shifted byte would show.
TEST(StunWire, BindingRequestIsTheStandardHeader) {
    TransactionId id{};
    for (int i = 0; i < 12; ++i)
        id[i] = static_cast<std::uint8_t>(i + 1);
    const auto request = build_binding_request(id);
    const std::vector<std::uint8_t> expected = {0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    EXPECT_EQ(request, expected);
}

// Starts from one response that parses and breaks one property per case, so each verdict can be
// put down to that property.
TEST(StunWire, ResponseParserRejectsBrokenDatagrams) {
    TransactionId id{};
    id[0] = 9;
    // A valid response to edit: XOR-MAPPED-ADDRESS 127.0.0.1:4660.
    std::vector<std::uint8_t> good = {0x01, 0x01, 0x00, 0x0C, 0x21, 0x12, 0xA4, 0x42, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                      0x00, 0x20, 0x00, 0x08, 0x00, 0x01, 0x34 ^ 0x21, 0x12 ^ 0x34 ^ 0x12 ^ 0x34,
                                      127 ^ 0x21, 0 ^ 0x12, 0 ^ 0xA4, 1 ^ 0x42};
    // Bytes 26 and 27 hold the XORed port: 4660 is 0x1234, and with 0x2112 that gives 0x33 0x26.
    // These two lines set the final values over those in the initializer.
    good[26] = 0x12 ^ 0x21;
    good[27] = 0x34 ^ 0x12;
    // Shows first that the unedited response is accepted; otherwise the rejections below would
    // prove nothing.
    auto parsed = parse_stun_response(good, id);
    ASSERT_EQ(parsed.kind, StunParse::Mapped);
    EXPECT_EQ(parsed.mapped.to_string(), "127.0.0.1:4660");

    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        StunParse::Kind kind;
    };
    // Edits a copy, so no case sees the changes of another.
    auto edit = [&](auto f) {
        auto b = good;
        f(b);
        return b;
    };
    // The edits work on header and attribute offsets. Byte 3 is the message length, 12 in the good
    // response: 0x10 claims four bytes more than were sent, while 0x0D comes with an extra byte so
    // that only the multiple-of-4 rule is broken. Byte 23 is the attribute length, byte 25 the
    // address family and byte 8 the first id byte. NotOurs, NoMappedAddress and ErrorResponse are
    // kept apart from Malformed because those datagrams are well formed.
    const Case cases[] = {
        {"empty", {}, StunParse::Malformed},
        {"truncated header", std::vector<std::uint8_t>(good.begin(), good.begin() + 19), StunParse::Malformed},
        {"length beyond datagram", edit([](auto& b) { b[3] = 0x10; }), StunParse::Malformed},
        {"length not a multiple of 4", edit([](auto& b) { b.push_back(0); b[3] = 0x0D; }), StunParse::Malformed},
        {"wrong cookie", edit([](auto& b) { b[4] = 0; }), StunParse::Malformed},
        {"attribute longer than the message", edit([](auto& b) { b[23] = 0xF0; }), StunParse::Malformed},
        {"other transaction", edit([](auto& b) { b[8] = 1; }), StunParse::NotOurs},
        {"a request, not a response", edit([](auto& b) { b[1] = 0x01; b[0] = 0; }), StunParse::NotOurs},
        {"unknown family", edit([](auto& b) { b[25] = 7; }), StunParse::NoMappedAddress},
        {"no attribute", edit([](auto& b) { b.resize(20); b[3] = 0; }), StunParse::NoMappedAddress},
        {"error response", edit([](auto& b) { b[1] = 0x11; }), StunParse::ErrorResponse},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_stun_response(c.bytes, id).kind, c.kind) << c.what;
    }
}

TEST(StunLookup, MappedAddressComesBackWithTheSocketThatAsked) {
    test::StunResponder server;
    // The runtime is gone when this returns, yet the socket in the result must still be open, as
    // the checks below use its descriptor.
    auto result = test::run_to_end(query_wan_addresses(loopback_bind(), server.text()));
    ASSERT_TRUE(result) << result.error().text();
    ASSERT_TRUE(result->v4);
    EXPECT_FALSE(result->v6);
    // On loopback the server sees the socket's own address; the socket is
    // not connected to the server, so the hole punch that goes on with it
    // hears the peer from any port (on the port the server saw).
    EXPECT_EQ(result->v4->socket->local_address(), result->v4->mapped);
    sockaddr_storage peer{};
    socklen_t length = sizeof(peer);
    EXPECT_NE(::getpeername(result->v4->socket->fd(), reinterpret_cast<sockaddr*>(&peer), &length), 0);
    // ENOTCONN tells an open but unconnected socket from a closed descriptor, which would also
    // make getpeername fail.
    EXPECT_EQ(errno, ENOTCONN);
}

TEST(StunLookup, UnspecifiedBindAsksBothFamilies) {
    if (!test::ipv6_loopback_available()) {
        KAVO_MISSING("an IPv6 loopback");
    }
    test::StunResponder v4_server;
    test::StunResponder v6_server(test::StunResponder::Mode::Answer, true);
    // Only the IPv4 server: an unspecified bind asks it alone.
    auto v4_only = test::run_to_end(query_wan_addresses(v4_any(), v4_server.text()));
    ASSERT_TRUE(v4_only) << v4_only.error().text();
    EXPECT_TRUE(v4_only->v4);
    EXPECT_FALSE(v4_only->v6);
    // An IPv6 server from [::]:0: the IPv6 answer with its own socket.
    auto v6_only = test::run_to_end(query_wan_addresses(SocketAddress(IpAddress::v6_unspecified(), 0), v6_server.text()));
    ASSERT_TRUE(v6_only) << v6_only.error().text();
    ASSERT_TRUE(v6_only->v6);
    EXPECT_TRUE(v6_only->v6->mapped.is_v6());
    EXPECT_TRUE(v6_only->v6->socket->is_ipv6());
}

// Covers a server that never answers, one that answers without an address, and a name that does
// not resolve. query_stun_server reports the cause for its one server, while query_wan_addresses
// folds the same timeout into a general text when it asked from an unspecified bind.
TEST(StunLookup, FailuresHaveTheirTexts) {
    {
        test::StunResponder silent(test::StunResponder::Mode::Silent);
        auto result = test::run_to_end(query_stun_server(loopback_bind(), silent.address()));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().text(),
                  "Failed to establish P2P connection: STUN query to " + silent.text() + " timed out");
        EXPECT_GE(silent.requests(), 3); // retransmitted at 300, 900, 1800 ms
        // From an unspecified bind both families fail into one text.
        auto all = test::run_to_end(query_wan_addresses(v4_any(), silent.text()));
        ASSERT_FALSE(all);
        EXPECT_EQ(all.error().text(), "Failed to establish P2P connection: All STUN queries failed");
    }
    {
        test::StunResponder bare(test::StunResponder::Mode::NoMappedAddress);
        auto result = test::run_to_end(query_stun_server(loopback_bind(), bare.address()));
        ASSERT_FALSE(result);
        // The server did reply here, so the error is of the Stun kind and its text carries no
        // "Failed to establish" prefix.
        EXPECT_EQ(result.error().kind, LinkError::Kind::Stun);
        EXPECT_EQ(result.error().text(), "Stun error: response has no XOR-MAPPED-ADDRESS");
    }
    // The .invalid top-level domain is reserved and never resolves, so this fails with or without
    // a network.
    auto unresolvable = test::run_to_end(query_wan_addresses(loopback_bind(), "no-such-host.invalid:3478"));
    ASSERT_FALSE(unresolvable);
    // Only the beginning is compared, as what follows the last colon is the resolver's own message
    // and differs between systems.
    EXPECT_EQ(unresolvable.error().text().rfind(
                  "Failed to establish P2P connection: Failed to resolve STUN server no-such-host.invalid:3478: ", 0),
              0u)
        << unresolvable.error().text();
}

TEST(StunLookup, GarbageBeforeTheAnswerIsDroppedAndCounted) {
    test::StunResponder server(test::StunResponder::Mode::JunkFirst);
    // Read before the lookup and compared as a difference, because the count may already include
    // datagrams from earlier tests in the same process.
    const auto before = stun_malformed_count();
    auto result = test::run_to_end(query_wan_addresses(loopback_bind(), server.text()));
    ASSERT_TRUE(result) << result.error().text();
    // The mapped address proves that the lookup went on listening after the junk datagram instead
    // of ending with an error.
    EXPECT_TRUE(result->v4);
    EXPECT_GE(stun_malformed_count(), before + 1);
}

} // namespace net::link::p2p
