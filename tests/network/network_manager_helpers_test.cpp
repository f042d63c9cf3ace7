// Conversion of configured links into the link layer's plain records, checked
// against the record itself and against the link layer's own reading of it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "net/link/settings_conversion.h"
#include "network/network_manager_helpers.h"

namespace Kavo {
namespace {

using ::testing::HasSubstr;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;
namespace conversion = net::link::settings_conversion;

// Turns configured links into plain records with construct_ffi_link_settings and checks them in
// two stages: field by field, then by handing the record to convert_link_settings, which yields a
// config or an error. The record's strings and list entries point into the configured link, so the
// link must stay alive and the record is built again after each change to it. The first stage has
// no result to test and reports overlong lists on stderr; refusing a link is left to the second.
// The numbered() helper supplies distinct list entries such as key0 and key1.
std::vector<std::string> numbered(const char* prefix, int count) {
    std::vector<std::string> out;
    for (int i = 0; i < count; i++) {
        out.push_back(prefix + std::to_string(i));
    }
    return out;
}

TEST(LinkSettingsConversion, DefaultLinkIsASenderFromAnyAddressToLocalhost) {
    const Config::LinkSettings link;
    const std::string projectDirectory = "/projects/a/";
    FfiLinkSettings ffi;
    // Filled with a non-zero pattern first, so a field that the conversion forgets to write shows
    // up as garbage instead of passing as zero.
    std::memset(&ffi, 0xab, sizeof(ffi));
    construct_ffi_link_settings(&ffi, projectDirectory, link);

    EXPECT_EQ(std::memcmp(ffi.uuid, link.uuid.bytes, 16), 0);
    EXPECT_EQ(ffi.is_receiver, 0);
    EXPECT_EQ(ffi.receive_port, 0); // a sender's local port is chosen by the system
    EXPECT_STREQ(ffi.bind_ip, "::");
    EXPECT_EQ(ffi.bind_ip, link.bind_ip.c_str()); // borrowed, not copied
    EXPECT_STREQ(ffi.bind_device, "");
    EXPECT_STREQ(ffi.destination_ip, "127.0.0.1");
    EXPECT_EQ(ffi.destination_port, 47000);
    EXPECT_EQ(ffi.bonding_packet_start_range, 0.0f);
    EXPECT_EQ(ffi.bonding_packet_end_range, 1.0f);
    EXPECT_EQ(ffi.encryption_settings.enable, 0);
    // Compares addresses, not text: the record must point at the caller's own string.
    EXPECT_EQ(ffi.encryption_settings.project_root, projectDirectory.c_str());
    EXPECT_STREQ(ffi.encryption_settings.private_key_path, "");
    EXPECT_EQ(ffi.encryption_settings.allowed_public_key_count, 0);
    EXPECT_EQ(ffi.p2p_settings.enable, 1);
    EXPECT_THAT(ffi.p2p_settings.stun_server, HasSubstr(":19302"));
    EXPECT_EQ(ffi.p2p_settings.excluded_subnets_count, 0);
    // The unused slots must be written as null too; the fill pattern above would otherwise remain
    // in them as wild pointers.
    for (int i = 0; i < kMaxFfiLinkListEntries; i++) {
        EXPECT_EQ(ffi.encryption_settings.allowed_public_keys[i], nullptr);
        EXPECT_EQ(ffi.p2p_settings.excluded_subnets[i], nullptr);
    }
    EXPECT_EQ(ffi.send_to_relay, 0);
    EXPECT_EQ(ffi.is_relay_link, 0);
    EXPECT_EQ(ffi.drop_outgoing_packets, 0);

    // The result is tested before use because only a successful one holds a config. Address and
    // port are joined into one destination string, and a feature that is switched off becomes an
    // empty optional.
    auto config = conversion::convert_link_settings(&ffi);
    ASSERT_TRUE(config) << config.error().text();
    EXPECT_EQ(config->destination, std::optional<std::string>("127.0.0.1:47000"));
    EXPECT_TRUE(config->p2p.has_value());
    EXPECT_FALSE(config->encryption.has_value());
}

TEST(LinkSettingsConversion, ReceiverKeepsItsPortAndStillCarriesTheDestination) {
    Config::LinkSettings link;
    link.mode = Config::LinkMode::receiver;
    link.receive_port = 47010;
    link.destination_ip = "10.0.0.9";
    link.destination_port = 5000;
    // An empty bind address is accepted as well: the conversion below still succeeds and keeps the
    // port.
    link.bind_ip = "";
    FfiLinkSettings ffi;
    construct_ffi_link_settings(&ffi, "", link);
    EXPECT_EQ(ffi.is_receiver, 1);
    EXPECT_EQ(ffi.receive_port, 47010);
    EXPECT_STREQ(ffi.destination_ip, "10.0.0.9");
    EXPECT_EQ(ffi.destination_port, 5000);

    auto config = conversion::convert_link_settings(&ffi);
    ASSERT_TRUE(config) << config.error().text();
    // The record carries the destination for both modes; it is the link layer that ignores it for
    // a receiver.
    EXPECT_FALSE(config->destination.has_value());
    EXPECT_EQ(config->bind_address.port(), 47010);
}

TEST(LinkSettingsConversion, Ipv6DestinationIsBracketed) {
    Config::LinkSettings link;
    // Without brackets the joined text would be ::1:47000, where the port cannot be told from the
    // last group of the address.
    link.destination_ip = "::1";
    FfiLinkSettings ffi;
    construct_ffi_link_settings(&ffi, "", link);
    auto config = conversion::convert_link_settings(&ffi);
    ASSERT_TRUE(config) << config.error().text();
    EXPECT_EQ(config->destination, std::optional<std::string>("[::1]:47000"));
}

TEST(LinkSettingsConversion, BondingAndRelayFieldsAreCopied) {
    Config::LinkSettings link;
    link.reverse = true;
    link.use_dynamic_bonding = true;
    link.group_fec_redundancy = 1;
    link.bonding_group = 3;
    // These differ from the defaults 0 and 1, so a field that was not copied is noticed. Both are
    // exact in binary, which lets the checks below compare floats for equality.
    link.bonding_packet_start_range = 0.25f;
    link.bonding_packet_end_range = 0.75f;
    link.send_to_relay = true;
    link.is_relay_link = true;
    link.drop_outgoing_packets = true;
    link.bind_device = "eth1";
    FfiLinkSettings ffi;
    construct_ffi_link_settings(&ffi, "", link);
    EXPECT_EQ(ffi.reverse, 1);
    EXPECT_EQ(ffi.use_dynamic_bonding, 1);
    EXPECT_EQ(ffi.group_fec_redundancy, 1);
    EXPECT_EQ(ffi.bonding_group, 3);
    EXPECT_EQ(ffi.bonding_packet_start_range, 0.25f);
    EXPECT_EQ(ffi.bonding_packet_end_range, 0.75f);
    EXPECT_EQ(ffi.send_to_relay, 1);
    EXPECT_EQ(ffi.is_relay_link, 1);
    EXPECT_EQ(ffi.drop_outgoing_packets, 1);
    EXPECT_STREQ(ffi.bind_device, "eth1");
}

// The number of entries put into both lists, and whether they are expected to reach the record's
// slots.
struct ListLimitCase {
    int count;
    bool carried;
};

class LinkSettingsListLimits : public ::testing::TestWithParam<ListLimitCase> {};

TEST_P(LinkSettingsListLimits, SixteenEntriesAreCarriedMoreAreDroppedWhole) {
    const ListLimitCase c = GetParam();
    Config::LinkSettings link;
    link.encryption_settings.allowed_public_keys = numbered("key", c.count);
    link.p2p_settings.excluded_subnets = numbered("10.0.0.", c.count);
    FfiLinkSettings ffi;
    // Capture starts right before the conversion, so the log holds its messages alone and can be
    // compared with an empty string.
    CaptureStderr();
    construct_ffi_link_settings(&ffi, "", link);
    const std::string log = GetCapturedStderr();

    // Overflow drops the whole list instead of cutting it: 17 keys give a count of 0, not 16. A
    // list cut short would silently leave out a key that was configured.
    const int expected = c.carried ? c.count : 0;
    EXPECT_EQ(ffi.encryption_settings.allowed_public_key_count, expected);
    // Subnets beyond the slots keep their count (and no slot) so that the
    // link layer can refuse them.
    EXPECT_EQ(ffi.p2p_settings.excluded_subnets_count, c.count);
    // Walks all the slots, not just the used ones. With one entry, slot 0 points into the link and
    // the rest are null; with 17, every slot is null.
    for (int i = 0; i < kMaxFfiLinkListEntries; i++) {
        if (i < expected) {
            EXPECT_EQ(ffi.encryption_settings.allowed_public_keys[i],
                      link.encryption_settings.allowed_public_keys[i].c_str());
            EXPECT_EQ(ffi.p2p_settings.excluded_subnets[i], link.p2p_settings.excluded_subnets[i].c_str());
        } else {
            EXPECT_EQ(ffi.encryption_settings.allowed_public_keys[i], nullptr);
            EXPECT_EQ(ffi.p2p_settings.excluded_subnets[i], nullptr);
        }
    }
    if (c.carried) {
        EXPECT_EQ(log, "");
    } else {
        EXPECT_THAT(log, HasSubstr("Maximum number of allowed public keys (16) exceeded."));
        EXPECT_THAT(log, HasSubstr("Maximum number of allowed excluded subnets (16) exceeded."));
    }
}

// 16 and 17 sit on either side of the limit, 0 and 1 cover the empty and smallest lists, and 40
// lies far beyond it.
INSTANTIATE_TEST_SUITE_P(Counts, LinkSettingsListLimits,
                         ::testing::Values(ListLimitCase{0, true}, ListLimitCase{1, true},
                                           ListLimitCase{16, true}, ListLimitCase{17, false},
                                           ListLimitCase{40, false}));

TEST(LinkSettingsConversion, EncryptedLinkWithTooManyKeysIsRefusedByTheLinkLayer) {
    Config::LinkSettings link;
    link.encryption_settings.enable = true;
    link.encryption_settings.private_key_path = "keys.json";
    // One key over the limit. The record then reports 0 keys with encryption still enabled, so the
    // link layer has to refuse it without ever seeing the number 17.
    link.encryption_settings.allowed_public_keys = numbered("key", 17);
    FfiLinkSettings ffi;
    CaptureStderr();
    construct_ffi_link_settings(&ffi, "/nowhere/", link);
    // Ends the capture and drops the expected message. A capture left running would make the next
    // CaptureStderr fail.
    GetCapturedStderr();
    EXPECT_FALSE(conversion::convert_link_settings(&ffi));
}

TEST(LinkSettingsConversion, PeerToPeerLinkWithTooManyExcludedSubnetsIsRefusedByTheLinkLayer) {
    Config::LinkSettings link;
    link.p2p_settings.enable = true;
    link.p2p_settings.excluded_subnets = numbered("10.0.0.", 16);
    for (auto& subnet : link.p2p_settings.excluded_subnets) {
        subnet += "/32";
    }
    FfiLinkSettings ffi;
    construct_ffi_link_settings(&ffi, "", link);
    auto accepted = conversion::convert_link_settings(&ffi);
    ASSERT_TRUE(accepted);
    ASSERT_TRUE(accepted->p2p);
    EXPECT_EQ(accepted->p2p->excluded_subnets.size(), 16u);

    link.p2p_settings.excluded_subnets.push_back("10.0.1.0/24");
    CaptureStderr();
    // The record has to be rebuilt: push_back may have moved the strings, leaving the old pointers
    // dangling, and the count must become 17.
    construct_ffi_link_settings(&ffi, "", link);
    EXPECT_THAT(GetCapturedStderr(), HasSubstr("Maximum number of allowed excluded subnets (16) exceeded."));
    // The count alone triggers this, since the slots are null. It also shows that the count is
    // checked before the entries are read.
    auto refused = conversion::convert_link_settings(&ffi);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "Invalid link settings: 17 excluded subnets, at most 16 are allowed");

    // Without peer-to-peer the subnets are not used, so they refuse nothing.
    link.p2p_settings.enable = false;
    // The list is still too long, so the output is captured and dropped again; only the link
    // layer's verdict matters here.
    CaptureStderr();
    construct_ffi_link_settings(&ffi, "", link);
    GetCapturedStderr();
    EXPECT_TRUE(conversion::convert_link_settings(&ffi));
}

TEST(LinkSettingsConversion, PortsOutsideSixteenBitsAreRefusedByTheLinkLayerNotWrapped) {
    Config::LinkSettings link;
    // Cut to 16 bits this would become 70000 - 65536 = 4464, a valid but wrong port. The record's
    // wider field keeps the value, so the link layer can see that it is out of range.
    link.destination_port = 70000;
    FfiLinkSettings ffi;
    construct_ffi_link_settings(&ffi, "", link);
    EXPECT_EQ(ffi.destination_port, 70000);
    EXPECT_FALSE(conversion::convert_link_settings(&ffi));

    // Back to a valid port, so the refusal below can only come from the receive port, where -1
    // would wrap to 65535.
    link.destination_port = 47000;
    link.mode = Config::LinkMode::receiver;
    link.receive_port = -1;
    construct_ffi_link_settings(&ffi, "", link);
    EXPECT_FALSE(conversion::convert_link_settings(&ffi));
}

TEST(LinkSettingsConversion, SenderWithoutDestinationConvertsAndIsRefusedByTheLinkLayer) {
    Config::LinkSettings link;
    // The empty text travels through the record as an empty string, not as null, and is refused
    // only when the link layer reads it.
    link.destination_ip = "";
    FfiLinkSettings ffi;
    construct_ffi_link_settings(&ffi, "", link);
    EXPECT_STREQ(ffi.destination_ip, "");
    EXPECT_FALSE(conversion::convert_link_settings(&ffi));
}

} // namespace
} // namespace Kavo
