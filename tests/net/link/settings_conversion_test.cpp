/*
 * Checks how plain C records of link settings become checked C++ configurations, and which error
 * text comes back for each kind of bad input. The text parsers for bind addresses, subnets and
 * internal addresses are tested on their own first or alongside, then through
 * convert_link_settings and convert_encryption_settings. Each test starts from a valid record and
 * spoils one field or a few, so the expected message belongs to that fault. Bad values come back
 * as errors, while a record that breaks the calling contract, such as a null text, aborts the
 * process. The records hold bare pointers, so the strings behind them must outlive each
 * conversion.
 */
#include "net/link/settings_conversion.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "net/tunnel/key_pair.h"
#include "utils/str.h"
#include "utils/temp_folder.h"

namespace net::link::settings_conversion {
namespace {

namespace fs = std::filesystem;

// A sender record with every text set; tests change what they look at.
FfiLinkSettings sender_record() {
    // Value-initialisation zeroes the flags and counts, so relay, P2P and encryption are off
    // unless a test turns them on. It also leaves the texts null, which is why they are set to
    // empty strings below: a null bind_device, for one, aborts the conversion.
    FfiLinkSettings s{};
    s.uuid[0] = 7;
    s.is_receiver = 0;
    s.bind_ip = "";
    s.bind_device = "";
    s.receive_port = 0;
    s.destination_ip = "10.0.0.2";
    s.destination_port = 5000;
    s.bonding_packet_end_range = 1.0f;
    s.encryption_settings.project_root = "";
    s.encryption_settings.private_key_path = "";
    s.encryption_settings.internal_source_ip = "";
    s.encryption_settings.internal_destination_ip = "";
    s.p2p_settings.stun_server = "";
    return s;
}

TEST(BindAddress, Forms) {
    struct Case {
        const char* text;
        const char* expected; // address text, or null for a failure
    } cases[] = {
        {"", "::"},
        {"  \t", "::"},
        {" 10.0.0.1 ", "10.0.0.1"},
        {"192.168.1.20", "192.168.1.20"},
        {"fe80::1", "fe80::1"},
        {"192.168.1", nullptr},
        {"10.0.0", nullptr},
        {"host.example", nullptr},
    };
    for (const Case& c : cases) {
        // Blank text means the wildcard "::", not an error. Text that is no address gets the IPv6
        // message even when it looks like IPv4, as "192.168.1" does.
        auto ip = parse_bind_ip(c.text);
        if (c.expected == nullptr) {
            ASSERT_FALSE(ip.ok()) << c.text;
            EXPECT_EQ(ip.error(), "invalid IPv6 address syntax");
        } else {
            // This has to be an ASSERT, because the next line dereferences the result.
            ASSERT_TRUE(ip.ok()) << c.text;
            EXPECT_EQ(ip->to_string(), c.expected);
        }
    }
}

// The destination stays text, with the port appended, so a host name passes through unresolved. An
// IPv6 address gains brackets, since "fe80::1:5000" could not be told from a longer address.
TEST(LinkSettings, SenderDestinationTexts) {
    struct Case {
        const char* ip;
        const char* expected;
    } cases[] = {{"10.0.0.2", "10.0.0.2:5000"},
                 {"fe80::1", "[fe80::1]:5000"},
                 {"relay.example", "relay.example:5000"}};
    for (const Case& c : cases) {
        FfiLinkSettings s = sender_record();
        s.destination_ip = c.ip;
        auto config = convert_link_settings(&s);
        ASSERT_TRUE(config.ok());
        EXPECT_EQ(config->destination, std::optional<std::string>(c.expected));
    }
}

TEST(LinkSettings, ReceiverBindsItsPortAndHasNoDestination) {
    FfiLinkSettings s = sender_record();
    s.is_receiver = 1;
    s.destination_ip = nullptr; // not read for receivers
    s.receive_port = 6000;
    s.bind_ip = " 10.0.0.1 ";
    // A device name of blanks counts as no device, just as the blanks around the bind address are
    // dropped.
    s.bind_device = "   ";
    auto config = convert_link_settings(&s);
    ASSERT_TRUE(config.ok());
    EXPECT_FALSE(config->destination.has_value());
    EXPECT_EQ(config->bind_address.to_string(), "10.0.0.1:6000");
    EXPECT_FALSE(config->bind_device.has_value());
    EXPECT_EQ(config->uuid[0], 7);
}

TEST(LinkSettings, Errors) {
    FfiLinkSettings bad_bind = sender_record();
    // The parser's own message comes back behind the prefix "Invalid bind IP: ", which tells the
    // user which field was wrong.
    bad_bind.bind_ip = "10.0.0";
    EXPECT_EQ(convert_link_settings(&bad_bind).error().text(),
              "Invalid bind IP: invalid IPv6 address syntax");

    FfiLinkSettings empty = sender_record();
    empty.destination_ip = "";
    EXPECT_EQ(convert_link_settings(&empty).error().text(), "Empty destination address");

    FfiLinkSettings blanks = sender_record();
    blanks.destination_ip = "  "; // not trimmed here; resolution fails later
    EXPECT_TRUE(convert_link_settings(&blanks).ok());

    FfiLinkSettings port = sender_record();
    // The range has to be checked before the port is narrowed: cut to 16 bits, 70000 would become
    // the valid-looking port 4464, and the -1 below would become 65535.
    port.destination_port = 70000;
    EXPECT_EQ(convert_link_settings(&port).error().text(),
              "Invalid link settings: destination port 70000 is outside 0 to 65535");
    FfiLinkSettings receive_port = sender_record();
    receive_port.is_receiver = 1;
    receive_port.receive_port = -1;
    EXPECT_EQ(convert_link_settings(&receive_port).error().kind, LinkError::Kind::Settings);
}

// One record is changed step by step here, so each check depends on the values left by the steps
// before it.
TEST(LinkSettings, PeerToPeer) {
    const char* subnets[] = {"10.0.0.0/8", "fd00::/8"};
    FfiLinkSettings s = sender_record();
    s.p2p_settings.enable = 1;
    s.p2p_settings.stun_server = " stun.example.org:3478 ";
    s.p2p_settings.excluded_subnets[0] = subnets[0];
    s.p2p_settings.excluded_subnets[1] = subnets[1];
    s.p2p_settings.excluded_subnets_count = 2;
    auto config = convert_link_settings(&s);
    ASSERT_TRUE(config.ok());
    ASSERT_TRUE(config->p2p.has_value());
    EXPECT_EQ(config->p2p->stun_server, "stun.example.org:3478");
    ASSERT_EQ(config->p2p->excluded_subnets.size(), 2u);
    EXPECT_EQ(config->p2p->excluded_subnets[1].prefix, 8);

    s.is_relay_link = 1; // relay links never get P2P, and the subnets are not parsed
    s.p2p_settings.excluded_subnets[0] = "garbage";
    config = convert_link_settings(&s);
    ASSERT_TRUE(config.ok());
    EXPECT_FALSE(config->p2p.has_value());

    // Slot 0 still holds "garbage". With the relay flag cleared the subnets are parsed again, and
    // the same record that just passed now fails.
    s.is_relay_link = 0;
    EXPECT_EQ(convert_link_settings(&s).error().text(), "Failed to parse subnet: invalid address: garbage");
    // The count alone decides which slots are read, so the bad text left in slot 0 does no harm.
    s.p2p_settings.excluded_subnets_count = 0;
    EXPECT_TRUE(convert_link_settings(&s).ok());

    // More than the record's slots: an error of the link, never a link
    // running without its exclusions (and no slot is read).
    s.p2p_settings.excluded_subnets_count = 17;
    EXPECT_EQ(convert_link_settings(&s).error().text(),
              "Invalid link settings: 17 excluded subnets, at most 16 are allowed");
}

TEST(Subnets, ParserMessages) {
    // Subnet text is not trimmed, unlike bind and internal addresses: the leading space stays in
    // the reported address, hence the two spaces in the message.
    EXPECT_EQ(parse_subnet(" 10.0.0.0/8").error().text(),
              "Failed to parse subnet: invalid address:  10.0.0.0");
    EXPECT_EQ(parse_subnet("10.0.0.0/33").error().text(), "Failed to parse subnet: invalid prefix");
    EXPECT_EQ(parse_subnet("10.0.0.0/x").error().text(), "Failed to parse subnet: invalid prefix");
    EXPECT_EQ(parse_subnet("10.0.0.0/8/8").error().text(),
              "Failed to parse subnet: invalid cidr format: 10.0.0.0/8/8");
    // Without a slash the network is the single address, which for IPv4 is a prefix of 32.
    EXPECT_EQ(parse_subnet("10.1.2.3")->prefix, 32);
}

TEST(Subnets, ContainsByFamilyAndPrefixOnly) {
    const IpNetwork all_v4 = *parse_subnet("0.0.0.0/0");
    const IpNetwork all_v6 = *parse_subnet("::/0");
    const IpAddress v4 = *IpAddress::parse_v4("192.168.1.5");
    const IpAddress v6 = *IpAddress::parse_v6("2001:db8::5");
    const IpAddress mapped = *IpAddress::parse_v6("::ffff:192.168.1.5");
    EXPECT_TRUE(all_v4.contains(v4));
    EXPECT_FALSE(all_v4.contains(v6));
    EXPECT_FALSE(all_v4.contains(mapped));
    EXPECT_TRUE(all_v6.contains(v6));
    EXPECT_FALSE(all_v6.contains(v4));
    // Bits beyond the prefix play no part.
    EXPECT_TRUE(parse_subnet("192.168.1.77/24")->contains(v4));
    EXPECT_FALSE(parse_subnet("192.168.2.0/24")->contains(v4));
    // A prefix that ends inside a byte: third bytes 0 and 1 differ only in their last bit, the
    // 24th of the address, which /23 leaves out. Comparing whole bytes would get this wrong.
    EXPECT_TRUE(parse_subnet("192.168.0.0/23")->contains(v4));
}

TEST(InternalAddress, Forms) {
    EXPECT_EQ(parse_internal_ip(" 10.8.0.1 ")->to_string(), "10.8.0.1");
    EXPECT_EQ(parse_internal_ip("")->to_string(), "0.0.0.0");
    EXPECT_EQ(parse_internal_ip("  ")->to_string(), "0.0.0.0");
    EXPECT_FALSE(parse_internal_ip("fd00::1").ok());
}

TEST(Text, LossyUtf8AndUnicodeTrim) {
    // The literals are split because a hex escape takes every hex digit that follows: "\xffb"
    // would be read as one escape.
    EXPECT_EQ(lossy_utf8("a\xff"
                         "b"),
              "a\xEF\xBF\xBD"
              "b");
    // A link's names read bad bytes as the program's other texts do (the
    // configurator's among them): one U+FFFD per ill-formed subpart, not per byte.
    for (const char* bytes : {"x\xE2\x82", "\xF0\x9F\x98y", "a\xF1\x80\x80\xE1\x80\xC2" "b", "\xC0\x80"}) {
        EXPECT_EQ(lossy_utf8(bytes), Kavo::ansi_to_utf8(bytes)) << bytes;
    }
    // E2 82 is the start of a three-byte character cut short, so its two bytes give one
    // replacement character.
    EXPECT_EQ(lossy_utf8("x\xE2\x82"), "x\xEF\xBF\xBD");
    EXPECT_EQ(trim("\xC2\xA0 x y\xE3\x80\x80"), "x y"); // no-break space, ideographic space
}

// The settings record points into root_text and peer, so those members must not be changed or
// moved while it, or a copy of it, is in use.
struct EncryptionFixture : ::testing::Test {
    EncryptionFixture() {
        fs::create_directories(root / "keys");
        key_file = (root / "keys" / "station.json").string();
        // An ASSERT cannot be used in a constructor, since it returns from the function, so a
        // failed write is only recorded here.
        EXPECT_TRUE(tunnel::write_new_key_pair_file(key_file));
        root_text = root.string() + "/";
        peer = tunnel::X25519KeyPair::generate().public_key.to_base64();
        settings.enable = 1;
        settings.project_root = root_text.c_str();
        settings.private_key_path = "keys/station.json";
        settings.allowed_public_keys[0] = peer.c_str();
        settings.allowed_public_key_count = 1;
        settings.internal_source_ip = "10.8.0.1";
        settings.internal_destination_ip = "10.8.0.2";
    }
    Kavo::test::ScopedTempFolder folder{"enc"};
    // Members are initialised in declaration order, so folder has to stay above root.
    fs::path root = folder.root();
    std::string key_file;
    std::string root_text;
    std::string peer;
    FfiLinkEncryptionSettings settings{};
};

TEST_F(EncryptionFixture, KeyPathRelativeToTheProjectFolder) {
    auto config = convert_encryption_settings(&settings);
    ASSERT_TRUE(config.ok()) << config.error().text();
    EXPECT_EQ(config->allowed_public_keys.size(), 1u);
    EXPECT_EQ(config->key_pair.public_key, tunnel::X25519KeyPair::load(key_file)->public_key);
    EXPECT_EQ(config->internal_destination_ip.to_string(), "10.8.0.2");
}

TEST_F(EncryptionFixture, ErrorsInTheirOrder) {
    FfiLinkEncryptionSettings s = settings;
    s.private_key_path = "";
    EXPECT_EQ(convert_encryption_settings(&s).error().text(), "Empty key pair path");

    s = settings;
    s.project_root = "";
    EXPECT_EQ(convert_encryption_settings(&s).error().text(), "Invalid key pair path");

    s = settings;
    s.allowed_public_key_count = 0;
    EXPECT_EQ(convert_encryption_settings(&s).error().text(), "Missing allowed public keys");
    // The count is still 0, so the record has two faults, and the path error wins over the missing
    // keys.
    s.private_key_path = "keys/none.json"; // the path is checked first
    EXPECT_EQ(convert_encryption_settings(&s).error().text(), "Invalid key pair path");

    s = settings;
    // Slot 0 keeps its valid key, so the conversion has to look past the first key to find the
    // fault.
    s.allowed_public_keys[1] = "short";
    s.allowed_public_keys[2] = "also bad";
    s.allowed_public_key_count = 3;
    EXPECT_EQ(convert_encryption_settings(&s).error().text(), "Invalid public key: Illegal key size");

    s = settings;
    s.internal_source_ip = "fd00::1";
    EXPECT_EQ(convert_encryption_settings(&s).error().text(),
              "Failed to parse internal source address as IP");
    s = settings;
    s.internal_destination_ip = "x";
    EXPECT_EQ(convert_encryption_settings(&s).error().text(),
              "Failed to parse internal destination address as IP");
}

// The tunnel's error text reaches the caller without a prefix. The copied settings have enable
// set; the plain sender record has the same empty key path but converts, because its encryption is
// off.
TEST_F(EncryptionFixture, EncryptedLinkRecordCarriesTheTunnelError) {
    FfiLinkSettings s = sender_record();
    s.encryption_settings = settings;
    s.encryption_settings.private_key_path = "";
    EXPECT_EQ(convert_link_settings(&s).error().text(), "Empty key pair path");
}

// EXPECT_DEATH runs its statement in a child process, so the first abort does not keep the second
// check from running.
TEST(LinkSettingsDeathTest, BrokenContractsAbort) {
    FfiLinkSettings s = sender_record();
    s.bind_device = nullptr;
    EXPECT_DEATH(convert_link_settings(&s), "assertion failed");
    FfiLinkSettings p = sender_record();
    p.p2p_settings.enable = 1;
    // A negative count breaks the contract and aborts, whereas a count above the 16 slots is
    // reported as an error.
    p.p2p_settings.excluded_subnets_count = -1;
    EXPECT_DEATH(convert_link_settings(&p), "assertion failed");
}

} // namespace
} // namespace net::link::settings_conversion
