// The link toolbox: the recipe as recorded host calls per kind and role, the
// internal address pairs, the relay address choice, key files that the
// host's tunnel reads back, and the private key folder.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

#include "fake_host.h"
#include "net/tunnel/key_pair.h"
#include "utils/key_folder.h"
#include "utils/link_records.h"
#include "utils/temp_folder.h"

// Every flush to the disk this program asks for is counted, then done: a
// key file written on the render thread must not wait for a busy disk.
namespace {
// These tests run the link helpers against FakeHost, which records host calls as text, so most
// expectations compare strings. A test gets a LinkRecord from add_link_record, or from
// link_record_for_existing_link when the fake already has the link, and passes it to
// configure_link, which makes the host calls and writes the key file under root(). Other tests
// call relay_destination, reset_own_links and key_directory directly. The flush counter is shared
// by the whole program and never reset, so a test that needs it takes its value first and compares
// differences.
std::atomic<int> g_flushes{0};
}
// Defined with C linkage under the libc name, so calls to fsync in this program arrive here. The
// flush itself goes through the raw system call, because calling fsync again would recurse without
// end. Flushes asked for by another function, such as fdatasync, are not counted.
extern "C" int fsync(int fd) {
    g_flushes.fetch_add(1);
    return static_cast<int>(::syscall(SYS_fsync, fd));
}

namespace marvik::test {
namespace {

using fleet_shared::SocketAddress;

RelayServerInfo relay_at(std::array<uint8_t, 4> ip, uint16_t port, bool with_v6 = false) {
    RelayServerInfo relay;
    relay.address = SocketAddress::ipv4(ip, port);
    relay.pub_key.bytes.fill(0x42);
    if (with_v6) {
        std::array<uint8_t, 16> v6{};
        v6[0] = 0x20;
        v6[1] = 0x01;
        v6[2] = 0x0d;
        v6[3] = 0xb8;
        v6[15] = 7;
        relay.address_v6 = SocketAddress::ipv6(v6, static_cast<uint16_t>(port + 1));
    }
    return relay;
}

class LinkRecords : public Kavo::test::TempFolderTest {};

// The host calls of configure_link after the index lookup, in order.
std::vector<std::string> recipe(const std::string& e, int i, bool drop, bool to_relay, bool send, bool p2p,
                                const std::string& src, const std::string& dst) {
    // The parenthesis stays open here, so that an entry can either close it or append more
    // arguments: "(<own>,3" becomes "(<own>,3)" or "(<own>,3,1)".
    const std::string at = "(" + e + "," + std::to_string(i);
    auto flag = [](bool f) {
        return std::string(f ? "1" : "0");
    };
    return {"set_link_drop_outgoing_packets" + at + "," + flag(drop) + ")",
            "set_link_to_relay_link" + at + "," + flag(to_relay) + ")",
            "set_link_send_to_relay" + at + "," + flag(send) + ")",
            "set_link_p2p_enabled" + at + "," + flag(p2p) + ")",
            "clear_link_p2p_excluded_subnets" + at + ")",
            "add_link_p2p_excluded_subnet" + at + ",100.64.0.0/10)",
            "add_link_p2p_excluded_subnet" + at + ",fd7a:115c:a1e0::/48)",
            "set_link_destination_ip" + at + ",192.0.2.1)",
            "set_link_destination_port" + at + ",51820)",
            "set_link_mode" + at + ",1)",
            "set_link_encryption_enabled" + at + ",1)",
            "clear_link_encryption_allowed_public_keys" + at + ")",
            "add_link_encryption_allowed_public_key" + at + ",<key>)",
            "set_link_encryption_private_key_path" + at + ",<path>)",
            "set_link_encryption_internal_source_ip" + at + "," + src + ")",
            "set_link_encryption_internal_destination_ip" + at + "," + dst + ")"};
}

TEST_F(LinkRecords, RecipePerKindAndRole) {
    struct Case {
        LinkKind kind;
        bool player;
        bool drop, to_relay, send, p2p;
    };
    // The flags follow a pattern: a player drops outgoing packets on each kind but Control, while
    // a streamer drops them on none. Sending to the relay and p2p go with Control, and to_relay
    // goes with Relay, whatever the role.
    const Case cases[] = {
        {LinkKind::Control, true, false, false, true, true},
        {LinkKind::Monitor, true, true, false, false, false},
        {LinkKind::Relay, true, true, true, false, false},
        {LinkKind::NotConnected, true, true, false, false, false},
        {LinkKind::Control, false, false, false, true, true},
        {LinkKind::Monitor, false, false, false, false, false},
        {LinkKind::Relay, false, false, true, false, false},
        {LinkKind::NotConnected, false, false, false, false, false},
    };
    const RelayServerInfo relay = relay_at({192, 0, 2, 1}, 51820);
    for (const Case& c : cases) {
        FakeHost host;
        host.type = c.player ? kPlayerApplication : kStreamerApplication;
        Entity entity;
        // A player's links hang on a remote entity and are recorded under its id. A streamer
        // configures its own links, so its entity stays empty and is recorded as <own>.
        if (c.player) {
            host.entities.push_back("e0000000-0000-0000-0000-000000000001");
            entity = host.entities.back();
        }
        // Three links before, so the new one is index 3: 10.0.0.6 / 10.0.0.7.
        for (int i = 0; i < 3; ++i) {
            host.add_link(entity);
        }
        // Drops the calls of the three setup links, so that the next comparison sees those of
        // add_link_record alone.
        host.calls.clear();
        auto added = add_link_record(host, entity, c.kind, fleet_shared::generate_key_pair(), root());
        ASSERT_TRUE(std::holds_alternative<LinkRecord>(added));
        const LinkRecord& record = std::get<LinkRecord>(added);
        const std::string who = c.player ? *entity : "<own>";
        // The new link is addressed by index 3, which is the count before it was added. Encryption
        // is switched on here already, so the link does not stay unencrypted until configure_link
        // runs.
        EXPECT_EQ(host.calls, (std::vector<std::string>{"link_count(" + who + ")", "add_link(" + who + ")",
                                                        "set_link_encryption_enabled(" + who + ",3,1)"}));
        // The file is named after the link's uuid and not its index, since an index can come to
        // mean another link once one is removed.
        EXPECT_EQ(record.key_path,
                  std::filesystem::path(root()) / ("link_" + kavo_sdk::uuid_to_text(record.uuid)));
        host.calls.clear();
        ASSERT_FALSE(failed(configure_link(host, record, entity, relay, std::nullopt)));
        const std::string src = c.player ? "10.0.0.6" : "10.0.0.7";
        const std::string dst = c.player ? "10.0.0.7" : "10.0.0.6";
        EXPECT_EQ(host.calls, recipe(who, 3, c.drop, c.to_relay, c.send, c.p2p, src, dst))
            << link_kind_text(c.kind) << (c.player ? " player" : " streamer");
    }
}

// Both ends derive their internal addresses from the link index alone, 2 * i for the player and 2
// * i + 1 for the vehicle. If the two sides counted differently, one end's source would no longer
// be the other end's destination and the tunnel would not fit together.
TEST_F(LinkRecords, InternalPairsByIndexMirroredOnTheVehicle) {
    const RelayServerInfo relay = relay_at({192, 0, 2, 1}, 51820);
    FakeHost player;
    player.type = kPlayerApplication;
    player.entities.push_back("e0000000-0000-0000-0000-000000000002");
    const Entity entity = player.entities.back();
    FakeHost vehicle;
    for (int i = 0; i < 4; ++i) {
        // Links are added to both hosts in the same step, so equal indices belong together when
        // the pairs are compared below.
        auto p =
            add_link_record(player, entity, LinkKind::Control, fleet_shared::generate_key_pair(), root());
        auto v = add_link_record(vehicle, std::nullopt, LinkKind::Control, fleet_shared::generate_key_pair(),
                                 root());
        ASSERT_FALSE(failed(configure_link(player, std::get<LinkRecord>(p), entity, relay, std::nullopt)));
        ASSERT_FALSE(
            failed(configure_link(vehicle, std::get<LinkRecord>(v), std::nullopt, relay, std::nullopt)));
    }
    for (int i = 0; i < 4; ++i) {
        const std::string a = "10.0.0." + std::to_string(2 * i);
        const std::string b = "10.0.0." + std::to_string(2 * i + 1);
        EXPECT_EQ(player.links[*entity][i].source_ip, a);
        EXPECT_EQ(player.links[*entity][i].internal_destination_ip, b);
        EXPECT_EQ(vehicle.links[""][i].source_ip, b);
        EXPECT_EQ(vehicle.links[""][i].internal_destination_ip, a);
    }
}

TEST_F(LinkRecords, RelayDestinationByBindAddressAndPreference) {
    struct Case {
        std::string bind;
        std::optional<bool> prefer_v6;
        bool relay_has_v6;
        Destination expected;
    };
    // A bind address that names one interface decides the family, since a socket bound to one
    // family cannot reach the other. The preference counts when the bind is unspecified or
    // unreadable, and IPv6 is taken only if the relay has such an address.
    const Case cases[] = {
        {"192.168.1.5", true, true, {"192.0.2.1", 51820}},      // a specific IPv4 bind wins
        {"2001:db8::5", false, true, {"2001:db8::7", 51821}},   // a specific IPv6 bind wins
        {"0.0.0.0", true, true, {"2001:db8::7", 51821}},        // unspecified: the preference
        {"::", true, false, {"192.0.2.1", 51820}},              // no IPv6 address: IPv4
        {"0.0.0.0", std::nullopt, true, {"192.0.2.1", 51820}},  // no preference: IPv4
        {"not an address", true, true, {"2001:db8::7", 51821}}, // unparsable: the preference
    };
    for (const Case& c : cases) {
        FakeHost host;
        // The bind address is read from the host's link, which relay_destination finds through the
        // record's uuid, so it has to be set on the fake before the call.
        host.add_own_link().bind_ip = c.bind;
        LinkRecord record = link_record_for_existing_link(host.links[""][0].uuid, LinkKind::Control, root());
        EXPECT_EQ(relay_destination(host, record, std::nullopt,
                                    relay_at({192, 0, 2, 1}, 51820, c.relay_has_v6), c.prefer_v6),
                  c.expected)
            << c.bind;
    }
    // A link the host does not know falls back to the preference too.
    FakeHost host;
    LinkRecord unknown = link_record_for_existing_link(Uuid{}, LinkKind::Control, root());
    EXPECT_EQ(relay_destination(host, unknown, std::nullopt, relay_at({192, 0, 2, 1}, 51820, true), true).ip,
              "2001:db8::7");
}

TEST_F(LinkRecords, KeyFilesReadBackThroughTheTunnelLoader) {
    FakeHost host;
    host.add_own_link();
    LinkRecord record = link_record_for_existing_link(host.links[""][0].uuid, LinkKind::Control, root());
    const RelayServerInfo relay = relay_at({192, 0, 2, 1}, 51820);
    // The second round shows that configuring a link again is harmless: the key file is replaced
    // and the list of allowed keys does not grow.
    for (int round = 0; round < 2; ++round) {
        ASSERT_FALSE(failed(configure_link(host, record, std::nullopt, relay, std::nullopt)));
    }
    // One key after two rounds, because the recipe clears the list before it adds the relay's key.
    EXPECT_EQ(host.links[""][0].allowed_keys, std::vector<std::string>{base64(relay.pub_key.bytes)});
    EXPECT_EQ(host.links[""][0].key_path, record.key_path.string());
    // Reads the file with the tunnel's own loader, so a format that just the writer understands
    // would fail here.
    auto loaded = net::tunnel::read_key_pair(record.key_path.string());
    ASSERT_TRUE(loaded.ok());
    EXPECT_EQ(loaded.value().public_key.inner, record.key_pair.public_key().bytes);
    struct stat st {};
    ASSERT_EQ(::stat(record.key_path.c_str(), &st), 0);
    // The mask removes the file type bits from st_mode. What remains must be read and write for
    // the owner and nothing for others, as the file holds a private key.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 122);
    // No temporary files are left beside it.
    EXPECT_EQ(
        std::distance(std::filesystem::directory_iterator(root()), std::filesystem::directory_iterator()), 1);

    // Removing deletes the file and the host link.
    ASSERT_TRUE(remove_link_record(host, record, std::nullopt));
    EXPECT_FALSE(std::filesystem::exists(record.key_path));
    EXPECT_TRUE(host.links[""].empty());
    // The record still exists but its host link is gone, so a second removal has to report an
    // error instead of success.
    EXPECT_EQ(remove_link_record(host, record, std::nullopt).error.code, 13);
}

// A link's key file lives only as long as the process (its folder goes with
// the role) and is written on the render thread, which also encodes the
// pictures: it is not flushed, since a busy disk held the pictures of a relay
// move up for close to a second. A stored file (the default project) is.
TEST_F(LinkRecords, OnlyStoredFilesWaitForTheDisk) {
    FakeHost host;
    host.add_own_link();
    LinkRecord record = link_record_for_existing_link(host.links[""][0].uuid, LinkKind::Control, root());
    // Earlier tests in the same run may have flushed already, hence the starting value.
    const int before = g_flushes.load();
    ASSERT_FALSE(
        failed(configure_link(host, record, std::nullopt, relay_at({192, 0, 2, 1}, 51820), std::nullopt)));
    EXPECT_TRUE(std::filesystem::exists(record.key_path));
    EXPECT_EQ(g_flushes.load() - before, 0) << "a key file waited for the disk";

    // A stored file is flushed, then its folder (so the rename survives).
    ASSERT_EQ(write_private_file(path("project.qproj"), "project", FileLife::Stored), "");
    EXPECT_EQ(g_flushes.load() - before, 2);
    ASSERT_EQ(write_private_file(path("link_key"), "key", FileLife::Process), "");
    // Still the two flushes of the stored file, so the write with FileLife::Process added none.
    EXPECT_EQ(g_flushes.load() - before, 2);
}

TEST_F(LinkRecords, ErrorsStopTheRecipeAndShowTheirText) {
    FakeHost host;
    host.add_own_link();
    LinkRecord record = link_record_for_existing_link(host.links[""][0].uuid, LinkKind::Control, root());
    // The fake answers the named call with this error code, which configure_link must turn into
    // readable text.
    host.failures["set_link_mode"] = 9;
    auto r = configure_link(host, record, std::nullopt, relay_at({192, 0, 2, 1}, 51820), std::nullopt);
    ASSERT_TRUE(failed(r));
    EXPECT_EQ(std::get<LinkSetupError>(r).display(), "Link Error: `KavoLinkErrorInvalidLinkMode`");
    // The refused call is the last one recorded: the recipe stops there, and none of the
    // encryption calls that follow the mode are made.
    EXPECT_EQ(host.calls.back(), "set_link_mode(<own>,0,1)");

    LinkRecord orphan = record;
    // A bare file name has no parent folder to write into. The mode failure set above is not
    // reset, yet the path error is the one expected, so the key file has to be handled before the
    // mode is set.
    orphan.key_path = "link_without_parent";
    auto io = configure_link(host, orphan, std::nullopt, relay_at({192, 0, 2, 1}, 51820), std::nullopt);
    ASSERT_TRUE(failed(io));
    EXPECT_EQ(std::get<LinkSetupError>(io).display(),
              "Io Error: `Path to file has no parent.link_without_parent`");
    EXPECT_EQ(LinkSetupError::fleet("Fleet Client is not authenticated").display(),
              "Fleet CLient Error: `Fleet Client is not authenticated`");
}

TEST_F(LinkRecords, ResetOwnLinksFromTheLastDown) {
    FakeHost host;
    reset_own_links(host);
    // Without links the count is read and nothing else is touched.
    EXPECT_EQ(host.calls, std::vector<std::string>{"link_count(<own>)"});
    for (int i = 0; i < 3; ++i) {
        host.add_own_link();
    }
    host.calls.clear();
    reset_own_links(host);
    // One call for the count and four for each of three links: 1 + 3 * 4 = 13. Index 2 takes calls
    // 1 to 4, index 1 takes 5 to 8 and index 0 takes 9 to 12.
    ASSERT_EQ(host.calls.size(), 13u);
    EXPECT_EQ(host.calls[1], "clear_link_encryption_allowed_public_keys(<own>,2)");
    // The last of the four calls points the link at the loopback address, so a reset link no
    // longer aims at a relay.
    EXPECT_EQ(host.calls[4], "set_link_destination_ip(<own>,2,127.0.0.1)");
    EXPECT_EQ(host.calls[5], "clear_link_encryption_allowed_public_keys(<own>,1)");
    EXPECT_EQ(host.calls[12], "set_link_destination_ip(<own>,0,127.0.0.1)");
}

TEST_F(LinkRecords, PrivateFoldersRefuseSymlinksAndOtherUsersAccess) {
    const std::filesystem::path base = root();
    ::setenv("XDG_RUNTIME_DIR", base.c_str(), 1);
    auto keys = key_directory(false);
    // The streamed text is evaluated only when the assertion fails, and then the variant does hold
    // the string. On success std::get<std::string> would throw, but it is not reached.
    ASSERT_TRUE(std::holds_alternative<std::filesystem::path>(keys)) << std::get<std::string>(keys);
    const std::string pid = std::to_string(::getpid());
    // The process id in the name keeps two running programs from sharing, or deleting, each
    // other's key folder.
    EXPECT_EQ(std::get<std::filesystem::path>(keys), base / "kavo_fleet" / ("keys_player_" + pid));
    struct stat st {};
    ASSERT_EQ(::stat((base / "kavo_fleet").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A folder opened to others is made private again.
    ::chmod((base / "kavo_fleet" / ("keys_player_" + pid)).c_str(), 0755);
    // The folder exists by now, so this call must accept it and tighten its mode from 0755 to
    // 0700.
    ASSERT_TRUE(std::holds_alternative<std::filesystem::path>(key_directory(false)));
    ASSERT_EQ(::stat((base / "kavo_fleet" / ("keys_player_" + pid)).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A symlink planted where the key folder goes is refused.
    std::filesystem::create_directories(base / "elsewhere");
    // Uses the name that key_directory(true) will choose, which the calls above with false have
    // not created. Following the symlink would put private keys into a folder somebody else
    // picked.
    std::filesystem::create_directory_symlink(base / "elsewhere",
                                              base / "kavo_fleet" / ("keys_zirodava_" + pid));
    auto refused = key_directory(true);
    ASSERT_TRUE(std::holds_alternative<std::string>(refused));
    EXPECT_NE(std::get<std::string>(refused).find("symlink"), std::string::npos);
    ::unsetenv("XDG_RUNTIME_DIR");
}

} // namespace
} // namespace marvik::test
