// IP address texts and the interface address list.

#include "utils/network_utils.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Runs fixed tables of accepted and rejected spellings through the address predicates, prints a
// parsed IPv4 value back as text, and then uses the same predicates to judge the interface
// addresses of the host. The tables give the same result on each machine. The interface test
// depends on the host, so it asserts order, uniqueness, absence of the loopback texts and
// membership, not a particular address; an empty list passes.
TEST(IpAddressText, AcceptedAddresses) {
    const char* ipv4[] = {"0.0.0.0",         "247.144.133.199", "138.161.203.23",  "1.151.47.104",
                          "111.20.44.246",   "196.80.180.38",   "130.250.209.131", "226.253.244.34",
                          "122.121.151.255", "79.184.116.178",  "18.199.135.91",   "98.125.95.213",
                          "118.250.205.120", "4.41.40.204",     "171.82.72.25",    "42.25.238.13"};
    for (const char* text : ipv4) {
        EXPECT_TRUE(Kavo::is_ipv4_address(text)) << text;
        EXPECT_TRUE(Kavo::is_ip_address(text)) << text;
    }
    const char* ipv6[] = {"::1",
                          "::",
                          "2001:db8::1",
                          "2001:0db8:85a3:0000:0000:8a2e:0370:7334",
                          "fe80::1",
                          "ff02::1",
                          "::ffff:192.168.1.1",
                          "2001:db8:85a3::8a2e:370:7334",
                          "fe80::7a31:c1ff:fe00:42",
                          "2001:db8::"};
    for (const char* text : ipv6) {
        // The narrower predicate has to say no here, even for the mapped form that ends in a
        // dotted IPv4 text: being an IP address does not make a text an IPv4 one.
        EXPECT_FALSE(Kavo::is_ipv4_address(text)) << text;
        EXPECT_TRUE(Kavo::is_ip_address(text)) << text;
    }
}

TEST(IpAddressText, RejectedAddresses) {
    // The whole text has to match: a blank before, inside or after it is enough to refuse. An
    // octet of 256 is one above the byte range, and a second "::", a ninth group or a group of
    // five digits break the IPv6 form.
    const char* rejected[] = {"42 .25.238.13",
                              ".42.25.238.13 ",
                              " 42.25.238.13",
                              "42.25.238 .13",
                              "42.25,238.13",
                              "-42.25.256.13",
                              ".25.238.13",
                              "0xFF.25.238.13",
                              "1.2.3",
                              "1.2.3.4.5",
                              "256.1.1.1",
                              "2001:db8::1::2",
                              "2001:db8:85a3:0000:0000:8a2e:0370:7334:1234",
                              "2001:db8::gggg",
                              "12345::1",
                              " ::1",
                              "::1 ",
                              "2001:db8: :1",
                              ""};
    for (const char* text : rejected) {
        EXPECT_FALSE(Kavo::is_ip_address(text)) << "'" << text << "'";
        EXPECT_FALSE(Kavo::parse_ipv4(text).has_value()) << "'" << text << "'";
    }
    // Null is an allowed argument that gives false.
    EXPECT_FALSE(Kavo::is_ip_address(nullptr));
    EXPECT_FALSE(Kavo::is_ipv4_address(nullptr));
}

TEST(IpAddressText, Ipv4RoundTripsInNetworkByteOrder) {
    auto parsed = Kavo::parse_ipv4("1.2.3.4");
    ASSERT_TRUE(parsed.has_value());
    // Looks at the value byte by byte in memory, where the first octet has to come first even on a
    // little-endian machine.
    const auto* bytes = reinterpret_cast<const unsigned char*>(&*parsed);
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(bytes[3], 4);
    EXPECT_EQ(Kavo::ipv4_to_string(*parsed), "1.2.3.4");
    EXPECT_EQ(Kavo::ipv4_to_string(Kavo::Ipv4Address{*parsed}), "1.2.3.4");
}

TEST(AdapterAddresses, SortedUniqueAndWithoutLoopback) {
    std::vector<std::string> all = Kavo::get_adapter_addresses();
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
    // adjacent_find sees equal neighbours only, so it proves uniqueness just because the list was
    // found sorted above.
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
    EXPECT_EQ(std::count(all.begin(), all.end(), "127.0.0.1"), 0);
    EXPECT_EQ(std::count(all.begin(), all.end(), "::1"), 0);
    for (const std::string& text : all) {
        EXPECT_TRUE(Kavo::is_ip_address(text.c_str())) << text;
    }
    for (const std::string& text : Kavo::get_ipv4_adapter_addresses()) {
        EXPECT_TRUE(Kavo::is_ipv4_address(text.c_str())) << text;
        EXPECT_NE(std::find(all.begin(), all.end(), text), all.end()) << text;
    }
}

} // namespace
