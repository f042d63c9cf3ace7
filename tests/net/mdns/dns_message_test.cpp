// mDNS messages: encoding and parsing, name compression, refused junk.
#include <gtest/gtest.h>

#include "net/mdns/dns_message.h"

using namespace net::mdns;

namespace {
// Each int is cut to its low 8 bits, so numbers and characters can stand side by side in one list.
std::vector<std::uint8_t> bytes(std::initializer_list<int> v) {
    std::vector<std::uint8_t> out;
    for (int b : v) {
        out.push_back(static_cast<std::uint8_t>(b));
    }
    return out;
}
} // namespace

TEST(DnsMessage, QueryEncodingIsTheWireFormat) {
    Message q;
    q.questions.push_back(Question{"_x._tcp.local", kTypePtr, false});
    // Twelve header bytes, where only the question count is 1, then the length-prefixed labels,
    // the closing zero, type 12 and class 1. Comparing raw bytes catches a mistake that encoder
    // and parser share, which a round trip would miss.
    EXPECT_EQ(encode_message(q), bytes({0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 2, '_', 'x', 4, '_', 't', 'c', 'p', 5, 'l',
                                        'o', 'c', 'a', 'l', 0, 0, 12, 0, 1}));
}

TEST(DnsMessage, ResponseRoundTrip) {
    Message m;
    m.flags = kFlagResponse;
    auto record = [](std::string name, std::uint16_t type, bool flush) {
        Record r;
        r.name = std::move(name);
        r.type = type;
        r.cacheFlush = flush;
        r.ttl = 120;
        return r;
    };
    // The records form a chain: the PTR's target is the name of the SRV and TXT, and the SRV's
    // target is the name of the A record. The PTR has no cache flush because several responders
    // may share its name.
    Record ptr = record("_kavo_configurator._tcp.local", kTypePtr, false);
    ptr.target = "KavoConfigurator._kavo_configurator._tcp.local";
    Record srv = record(ptr.target, kTypeSrv, true);
    srv.target = "host.local";
    srv.port = 31000;
    Record txt = record(ptr.target, kTypeTxt, true);
    txt.txt = {"path=/"};
    Record a = record("host.local", kTypeA, true);
    a.ipv4 = {127, 0, 0, 1};
    m.records = {ptr, srv, txt, a};
    Message back;
    std::string error;
    ASSERT_TRUE(parse_message(encode_message(m), &back, &error)) << error;
    // Must stop the test on a mismatch, since the checks below index up to records[3].
    ASSERT_EQ(back.records.size(), 4u);
    EXPECT_TRUE(back.isResponse());
    EXPECT_EQ(back.records[0].target, ptr.target);
    EXPECT_EQ(back.records[1].port, 31000);
    EXPECT_TRUE(back.records[1].cacheFlush);
    EXPECT_EQ(back.records[2].txt, std::vector<std::string>{"path=/"});
    EXPECT_EQ(back.records[3].ipv4, a.ipv4);
}

TEST(DnsMessage, CompressedNamesAreFollowed) {
    // Question "a.local", answer PTR named by a pointer to it, pointing at "b" + pointer.
    const auto m = bytes({0, 0, 0x84, 0, 0, 1, 0, 1, 0, 0, 0, 0,
                          1, 'a', 5, 'l', 'o', 'c', 'a', 'l', 0, 0, 12, 0, 1,     // question at 12
                          0xC0, 12, 0, 12, 0, 1, 0, 0, 0, 10, 0, 4, 1, 'b', 0xC0, 14}); // PTR -> "b.local"
    Message out;
    std::string error;
    ASSERT_TRUE(parse_message(m, &out, &error)) << error;
    // The answer's name points to offset 12, the start of "a.local". Its target is the label "b"
    // followed by a pointer to offset 14, past the two bytes of "a", which adds "local".
    EXPECT_EQ(out.questions[0].name, "a.local");
    EXPECT_EQ(out.records[0].name, "a.local");
    EXPECT_EQ(out.records[0].target, "b.local");
    EXPECT_TRUE(same_name("A.Local", "a.local"));
}

TEST(DnsMessage, JunkIsRefused) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> data;
    };
    // Most cases break one rule in otherwise plausible data. The forward pointer leads to offset
    // 16, a zero byte that would read as a valid empty name, so only its direction is wrong. The
    // 3-byte A record is complete in the datagram, but an IPv4 address needs 4.
    const std::vector<Case> cases = {
        {"short header", bytes({0, 0, 0})},
        {"counts beyond the datagram", bytes({0, 0, 0, 0, 0xff, 0xff, 0, 0, 0, 0, 0, 0})},
        {"pointer to itself", bytes({0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0xC0, 12, 0, 12, 0, 1})},
        {"pointer forward", bytes({0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0xC0, 16, 0, 12, 0, 1, 0})},
        {"label past the end", bytes({0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 9, 'a', 'b'})},
        {"bad label bits", bytes({0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0x80, 0, 0, 12, 0, 1})},
        {"record data past the end",
         bytes({0, 0, 0x84, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 1, 0, 9, 1, 2})},
        {"A record of 3 bytes", bytes({0, 0, 0x84, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 1, 0, 3, 1, 2, 3})},
        {"TXT string past its record",
         bytes({0, 0, 0x84, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 16, 0, 1, 0, 0, 0, 1, 0, 2, 5, 'a', 0, 0, 0})},
    };
    for (const Case& c : cases) {
        // Fresh for each case, so an error text left by an earlier one cannot satisfy the check
        // below.
        Message m;
        std::string error;
        EXPECT_FALSE(parse_message(c.data, &m, &error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
    }
}
