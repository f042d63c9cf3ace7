/*
 * Checks how the machine's own addresses are listed, filtered by excluded subnets and turned into
 * bound sockets, using fixed address lists except where the real interfaces are read.
 */
#include "net/link/local_addresses.h"

#include <gtest/gtest.h>

#include "net/link/settings_conversion.h"

namespace net::link::p2p {
namespace {

// The parse result is dereferenced unchecked here and in the two helpers below, so pass only
// well-formed literals.
IpAddress v4(const char* text) {
    return *IpAddress::parse_v4(text);
}
IpAddress v6(const char* text) {
    return *IpAddress::parse_v6(text);
}
IpNetwork subnet(const char* text) {
    return *settings_conversion::parse_subnet(text);
}

TEST(LocalAddresses, InterfaceListIncludesLoopbackUnfiltered) {
    auto addresses = interface_addresses();
    ASSERT_TRUE(addresses.ok()) << addresses.error();
    bool loopback = false;
    for (const IpAddress& address : *addresses) {
        loopback = loopback || address == v4("127.0.0.1");
    }
    EXPECT_TRUE(loopback);
    // With no exclusions the filtered list must equal the raw one, order included; the interfaces
    // are read twice, so a change between the calls would fail the comparison.
    auto same = local_interface_ips({});
    ASSERT_TRUE(same.ok());
    EXPECT_EQ(*same, *addresses);
}

TEST(LocalAddresses, ExcludedSubnetsRemoveOnlyTheirFamily) {
    const std::vector<IpAddress> addresses = {v4("10.0.0.5"), v6("fd00::5"), v4("192.168.1.9"),
                                              v6("::ffff:10.0.0.5")};
    EXPECT_EQ(filter_excluded_subnets(addresses, {subnet("0.0.0.0/0")}),
              (std::vector<IpAddress>{v6("fd00::5"), v6("::ffff:10.0.0.5")}));
    EXPECT_EQ(filter_excluded_subnets(addresses, {subnet("::/0")}),
              (std::vector<IpAddress>{v4("10.0.0.5"), v4("192.168.1.9")}));
    // Bits beyond the prefix do not matter; order is kept.
    EXPECT_EQ(filter_excluded_subnets(addresses, {subnet("10.255.255.255/8")}),
              (std::vector<IpAddress>{v6("fd00::5"), v4("192.168.1.9"), v6("::ffff:10.0.0.5")}));
    EXPECT_EQ(filter_excluded_subnets(addresses, {}), addresses);
}

TEST(LocalAddresses, OneSocketPerBindableAddress) {
    const std::vector<IpAddress> addresses = {v4("127.0.0.1"), v4("192.0.2.55"), v4("127.0.0.1")};
    const auto candidates = bind_candidate_sockets(addresses);
    ASSERT_EQ(candidates.size(), 2u); // 192.0.2.55 is not on this machine
    EXPECT_EQ(candidates[0].address.ip(), v4("127.0.0.1"));
    EXPECT_NE(candidates[0].address.port(), 0);
    EXPECT_NE(candidates[0].address.port(), candidates[1].address.port());
    EXPECT_NE(candidates[0].socket, nullptr);
}

} // namespace
} // namespace net::link::p2p
