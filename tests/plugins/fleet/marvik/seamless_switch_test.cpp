// The seamless relay switch on a stepped clock: in-place cases, the hold,
// the 250 ms quiet rule, the 30 s limit and the receive-time bounds.
#include <gtest/gtest.h>

#include "fake_fleet.h"
#include "fake_host.h"
#include "seamless_switch/seamless_switch.h"
#include "utils/temp_folder.h"

namespace marvik::test {
namespace {

using namespace std::chrono_literals;

RelayServerInfo switch_relay(uint8_t last) {
    RelayServerInfo relay;
    relay.address = fleet_shared::SocketAddress::ipv4({198, 51, 100, last}, 51820);
    relay.pub_key.bytes.fill(last);
    return relay;
}

class SeamlessSwitch : public Kavo::test::TempFolderTest {
protected:
    FakeHost host;
    SteppedClock clock;
    LogCapture logs;

    // Sets the P2P fields on the host's link before the record is built from its uuid. The
    // reference points into the fake host, so finish with it before adding another link or
    // replacing the host.
    LinkRecord own_link(LinkKind kind, uint32_t p2p_status = 0) {
        FakeLink& link = host.add_own_link();
        link.p2p_status = p2p_status;
        link.p2p_enabled = true;
        return link_record_for_existing_link(link.uuid, kind, root());
    }
    // Starts a switch to switch_relay(2) and returns the entries still to be polled; links updated
    // in place yield none. If the start reports something other than entries, std::get throws and
    // ends the test there.
    std::vector<RelaySwitchEntry> start(const std::vector<LinkRecord>& old, LinkKind kind, Duration hold) {
        auto r = start_seamless_switch(host, clock, std::nullopt, switch_relay(2), kind, old, root(), true,
                                       hold, std::nullopt);
        EXPECT_TRUE(std::holds_alternative<std::vector<RelaySwitchEntry>>(r));
        return std::get<std::vector<RelaySwitchEntry>>(std::move(r));
    }
};

TEST_F(SeamlessSwitch, InPlaceForMonitorRelayAndP2pControl) {
    struct Case {
        LinkKind kind;
        uint32_t p2p;
        const char* log;
    };
    // The P2P status decides only the Control case here: 5 is updated in place, while the next
    // test shows that 3 gets a second link.
    const Case cases[] = {
        {LinkKind::Monitor, 0, "Old monitor link: updating relay address in-place"},
        {LinkKind::Relay, 0, "Old relay link: updating relay address in-place"},
        {LinkKind::Control, 5, "Old Control link has P2P, updating relay address in-place"},
    };
    for (const Case& c : cases) {
        // A new host per case keeps this case's link at index 0. The log capture is not reset, so
        // the count of 1 below relies on each case having its own text.
        host = FakeHost{};
        LinkRecord old = own_link(c.kind, c.p2p);
        EXPECT_TRUE(start({old}, c.kind, kStreamerHold).empty());
        ASSERT_EQ(host.links[""].size(), 1u);
        EXPECT_EQ(host.links[""][0].destination_ip, "198.51.100.2");
        EXPECT_EQ(host.links[""][0].allowed_keys,
                  std::vector<std::string>{base64(switch_relay(2).pub_key.bytes)});
        EXPECT_EQ(logs.count(c.log), 1u) << c.log;
    }
}

TEST_F(SeamlessSwitch, ControlWithoutP2pGetsAReplacementWithTheSameKeys) {
    LinkRecord old = own_link(LinkKind::Control, 3);
    auto entries = start({old}, LinkKind::Control, kStreamerHold);
    ASSERT_EQ(entries.size(), 1u);
    ASSERT_EQ(host.links[""].size(), 2u);
    // The replacement is appended, so index 0 stays the old link and index 1 is the new one.
    const FakeLink& fresh = host.links[""][1];
    EXPECT_EQ(entries[0].new_link.uuid, fresh.uuid);
    EXPECT_EQ(entries[0].new_link.key_pair.public_key(), old.key_pair.public_key());
    EXPECT_EQ(entries[0].old_link_uuid, old.uuid);
    EXPECT_TRUE(fresh.p2p_enabled);   // copied from the old link
    EXPECT_TRUE(fresh.drop_outgoing); // until the switch completes
    EXPECT_EQ(fresh.source_ip, "10.0.0.3");
    EXPECT_EQ(host.links[""][0].destination_ip, ""); // the old link is left alone
}

TEST_F(SeamlessSwitch, CompletesAfterTheHoldOrWhenTheOldLinkGoesQuiet) {
    struct Case {
        Duration hold;
        uint64_t old_since;
        Duration wait; // after the first poll that saw the new link
        bool complete;
        const char* log;
    };
    // The rows sit in pairs on each side of a bound. With the old link still receiving, the
    // player's hold ends at 10 s (9999 ms is too early) and the streamer's at 5 s. One nanosecond
    // past 250 ms, the old link counts as quiet and no hold is needed.
    const Case cases[] = {
        {kPlayerHold, 100'000'000, 9999ms, false, ""},
        {kPlayerHold, 100'000'000, 10s, true, "new link has handshake"},
        {kStreamerHold, 250'000'000, 4999ms, false, ""}, // 250 ms still counts as receiving
        {kStreamerHold, 250'000'000, 5s, true, "new link has handshake"},
        {kPlayerHold, 250'000'001, 0s, true, "old link stopped receiving"},
    };
    for (const Case& c : cases) {
        host = FakeHost{};
        LinkRecord old = own_link(LinkKind::Control);
        auto entries = start({old}, LinkKind::Control, c.hold);
        ASSERT_EQ(entries.size(), 1u);
        host.links[""][0].since_ns = c.old_since;
        host.links[""][1].since_ns = 1'000'000;
        // This first poll starts the hold, so it must come before the clock advances. With no wait
        // it is skipped, because the poll below is then the first and is expected to complete.
        EXPECT_FALSE(c.wait > 0s && poll_switch_entry(entries[0], host, clock, std::nullopt, 0));
        clock.advance(c.wait);
        // Two cases log the same text into one capture, so the check is for one more line than
        // before, not for a total.
        const size_t logged = c.complete ? logs.count(c.log) : 0;
        EXPECT_EQ(poll_switch_entry(entries[0], host, clock, std::nullopt, 0), c.complete)
            << c.old_since << " " << c.wait.count();
        if (c.complete) {
            EXPECT_EQ(logs.count(c.log), logged + 1);
        }
    }
}

TEST_F(SeamlessSwitch, NewLinkReceiveBoundAndOverallLimit) {
    LinkRecord old = own_link(LinkKind::Control);
    auto entries = start({old}, LinkKind::Control, kPlayerHold);
    // The old link heard something 1,000 ns ago, so the quiet rule cannot complete the switch in
    // the polls below.
    host.links[""][0].since_ns = 1'000;
    // 10,000,000,000 ns does not count as receiving; 9,999,999,999 does.
    host.links[""][1].since_ns = 10'000'000'000ull;
    EXPECT_FALSE(poll_switch_entry(entries[0], host, clock, std::nullopt, 0));
    EXPECT_FALSE(entries[0].handshake_at);
    host.links[""][1].since_ns = 9'999'999'999ull;
    EXPECT_FALSE(poll_switch_entry(entries[0], host, clock, std::nullopt, 0));
    EXPECT_TRUE(entries[0].handshake_at);

    // A new link that never hears anything: complete just after 30 s.
    host.links[""][1].since_ns = kNeverReceived;
    // The handshake noted above is now 30 s old, well past the 10 s hold, yet the switch must wait
    // because the new link no longer hears anything. The limit itself is exclusive: exactly 30 s
    // is not enough, 1 ns more is.
    clock.advance(30s);
    EXPECT_FALSE(poll_switch_entry(entries[0], host, clock, std::nullopt, 0));
    clock.advance(1ns);
    EXPECT_TRUE(poll_switch_entry(entries[0], host, clock, std::nullopt, 0));
    EXPECT_EQ(logs.count("Seamless Control relay switch timed out, using new relay"), 1u);
}

TEST_F(SeamlessSwitch, WithoutAnOldIndexTheSwitchCompletesOnceTheNewLinkHears) {
    LinkRecord old = own_link(LinkKind::Control);
    auto entries = start({old}, LinkKind::Control, kPlayerHold);
    host.links[""][1].since_ns = 5;
    // The last argument, 0 in the other tests, is the old link's index. Without it the first poll
    // completes, with no time passed on the clock despite the player's hold.
    EXPECT_TRUE(poll_switch_entry(entries[0], host, clock, std::nullopt, std::nullopt));
}

} // namespace
} // namespace marvik::test
