// The links panel: the link "Add Link" makes (mode by side, bonding group
// gaps), node labels, when the common sender settings show, and the panel in
// headless GUI frames over a real network manager: adding by a click, the
// limit of 16, and every sub-node drawn with statistics on.
#include <gtest/gtest.h>
#include <imgui.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "graphics/gl/gl_api.h"
#include "gui/gui_test_support.h"
#include "net/link/datagram.h"
#include "net/link/network_manager_threaded_api.h"
#include "network/links_panel.h"
#include "utils/temp_folder.h"

namespace Kavo {
namespace {

// Tests the panel's helper functions directly first, then draws the panel in headless frames. The
// fixture owns a network manager and the panel's data; its panel() draws one frame over a list the
// caller owns, and click() spreads one mouse click over three such frames. The same vector is
// handed to successive frames, so a link the panel adds or changes in one frame is what the next
// frame draws and what the test reads afterwards. Nodes that start closed are opened by writing
// ImGui's stored state inside the frame, just before the panel is drawn.
Config::LinkSettings link_in_group(i32 group) {
    Config::LinkSettings l;
    l.bonding_group = group;
    return l;
}

TEST(LinksPanelTest, NewLinksTakeTheSidesModeOrTheFirstFreeGroup) {
    struct Case {
        std::vector<i32> groups;
        i32 expected;
    };
    // The lowest unused number wins, whatever the order or repeats: {0, 2} gives the gap 1, {3}
    // gives 0 rather than 4, {1, 1} gives 0, and the unsorted {2, 0, 0} gives 1.
    const Case cases[] = {{{0, 2}, 1}, {{0}, 1}, {{3}, 0}, {{0, 1, 2}, 3}, {{1, 1}, 0}, {{2, 0, 0}, 1}};
    for (const Case& c : cases) {
        std::vector<Config::LinkSettings> links;
        for (i32 g : c.groups) {
            links.push_back(link_in_group(g));
        }
        SCOPED_TRACE(testing::Message() << "groups " << testing::PrintToString(c.groups));
        EXPECT_EQ(next_free_bonding_group(links), c.expected);
        links.front().destination_ip = "10.1.2.3";
        const Config::LinkSettings added = links_panel_new_link(links, true);
        EXPECT_EQ(added.bonding_group, c.expected);
        EXPECT_EQ(added.destination_ip, "10.1.2.3") << "a copy of the first link";
        // The uuid is the one thing that must not be copied: the manager looks links up by it, for
        // example in cachedPublicKey.
        EXPECT_FALSE(added.uuid == links.front().uuid);
    }
    // With an empty list there is no first link to copy, so the side flag alone picks the mode:
    // false makes a responder, true an initiator.
    const Config::LinkSettings responder = links_panel_new_link({}, false);
    EXPECT_EQ(responder.mode, Config::LinkMode::receiver);
    EXPECT_EQ(responder.receive_port, 47000);
    const Config::LinkSettings initiator = links_panel_new_link({}, true);
    EXPECT_EQ(initiator.mode, Config::LinkMode::sender);
    EXPECT_EQ(initiator.destination_ip, "127.0.0.1");
    EXPECT_EQ(initiator.destination_port, 47000);
    EXPECT_STREQ(link_mode_display_name(Config::LinkMode::receiver), "Responder");
    EXPECT_STREQ(stats_display_mode_name(1), "Bitrate (Kbps)");
}

TEST(LinksPanelTest, NodeLabelsNameKindIndexAddressesAndName) {
    Config::LinkSettings responder;
    responder.mode = Config::LinkMode::receiver;
    responder.receive_port = 5000;
    Config::LinkSettings initiator;
    initiator.mode = Config::LinkMode::sender;
    // An empty bind address is labelled 0.0.0.0. The responder above keeps its default "::", which
    // is why its label reads ":::5000": the address, a colon, then the port.
    initiator.bind_ip = "";
    initiator.destination_ip = "10.0.0.2";
    initiator.destination_port = 47001;
    initiator.name = "north";
    Config::LinkSettings relay = initiator;
    relay.is_relay_link = true;
    Config::LinkSettings longName = responder;
    // 400 characters cannot fit, so the label must be cut to 255 characters plus the terminating
    // zero instead of running over.
    longName.name = std::string(400, 'x');
    EXPECT_EQ(link_node_label(responder, "-"), "Link #- (:::5000) ");
    EXPECT_EQ(link_node_label(initiator, "3"), "Link #3 (0.0.0.0 -> 10.0.0.2:47001) [north]");
    EXPECT_EQ(link_node_label(relay, "0"), "Relay Link #0 (0.0.0.0 -> 10.0.0.2:47001) [north]");
    EXPECT_EQ(link_node_label(longName, "1").size(), 255u) << "cut to its 256-byte buffer";
}

// A responder learns its peer, so any sender is taken: the panel says so,
// and names encryption as the way to keep strangers out where no rule can
// tell them (a stranger's stream as steady as the operator's). What a link
// dropped from other senders is shown by packet type.
TEST(LinksPanelTest, WhatALinkTakesFromWhomIsShown) {
    Config::LinkSettings responder;
    responder.mode = Config::LinkMode::receiver;
    // A null result means that there is nothing to say, so the pointer is checked before text is
    // built from it.
    const char* note = link_peer_rule_note(responder);
    ASSERT_NE(note, nullptr);
    EXPECT_NE(std::string(note).find("Takes any sender as its peer"), std::string::npos) << note;
    EXPECT_NE(std::string(note).find("encryption"), std::string::npos) << note;
    EXPECT_NE(std::string(note).find("stream as steady as yours is not told apart"), std::string::npos) << note;
    // The same link with only encryption switched on loses the note, so the note depends on that
    // flag and not on the mode alone.
    responder.encryption_settings.enable = true;
    EXPECT_EQ(link_peer_rule_note(responder), nullptr);
    Config::LinkSettings initiator;
    initiator.mode = Config::LinkMode::sender;
    EXPECT_EQ(link_peer_rule_note(initiator), nullptr) << "an initiator's peer is its destination";

    // One counter for each packet type, indexed by the enum value. All zero gives an empty text;
    // otherwise the total comes first (10 + 2 = 12) and types with a zero count are left out.
    u64 counts[net::link::kPacketTypeCount] = {};
    EXPECT_EQ(link_foreign_datagrams_text(counts), "");
    counts[static_cast<size_t>(net::link::NetworkPacketType::ComChannel)] = 10;
    counts[static_cast<size_t>(net::link::NetworkPacketType::Feedback)] = 2;
    EXPECT_EQ(link_foreign_datagrams_text(counts),
              "Dropped from senders other than the link's peer: 12 (ComChannel 10, Feedback 2)");
}

TEST(LinksPanelTest, CommonSenderSettingsShowWhatAllLinksShare) {
    auto link = [](Config::LinkMode mode, const char* address, i32 port) {
        Config::LinkSettings l;
        l.mode = mode;
        l.destination_ip = address;
        l.destination_port = port;
        return l;
    };
    const auto S = Config::LinkMode::sender;
    const auto R = Config::LinkMode::receiver;
    struct Case {
        const char* name;
        std::vector<Config::LinkSettings> links;
        bool shown, address, port;
    };
    // Responders count when values are compared: in the second case the responder's port 2 is what
    // makes the ports differ. Showing the settings takes at least one sender and at least one
    // shared field, so two identical responders share both fields and still show nothing.
    const Case cases[] = {
        {"three destinations, one port",
         {link(S, "a", 1), link(S, "b", 1), link(R, "c", 1)},
         true,
         false,
         true},
        {"one destination, two ports", {link(S, "a", 1), link(R, "a", 2)}, true, true, false},
        {"nothing shared", {link(S, "a", 1), link(S, "b", 2)}, false, false, false},
        {"responders only", {link(R, "a", 1), link(R, "a", 1)}, false, true, true},
        {"no links", {}, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CommonSenderFields common = common_sender_fields(c.links);
        EXPECT_EQ(common.shown, c.shown);
        // For an empty list only the shown flag is part of the contract; the other two are left
        // unchecked.
        if (!c.links.empty()) {
            EXPECT_EQ(common.address, c.address);
            EXPECT_EQ(common.port, c.port);
        }
    }
}

// Each test gets its own graphics context, manager and panel data, so links and cached keys do not
// carry over from one test to the next.
class LinksPanelGuiTest : public test::GuiFixture {
protected:
    void SetUp() override {
        GuiFixture::SetUp();
        makeContext();
        NetworkManager::Options options;
        options.projectPath = [] {
            return std::string();
        };
        manager.emplace(NetworkManager::create(options));
        ASSERT_TRUE(manager->isValid());
    }
    void TearDown() override {
        // Reverse order of SetUp: the manager goes first, while what the base fixture set up still
        // exists.
        manager.reset();
        GuiFixture::TearDown();
    }
    // One panel frame; `addButton` receives where the "Add Link" button sits.
    void panel(std::vector<Config::LinkSettings>* links, bool senderSide, ImVec2* addButton = nullptr) {
        frame([&] {
            // Read before the panel is drawn, since drawing moves the cursor. This is the top left
            // corner of the panel's first row.
            const ImVec2 p = ImGui::GetCursorScreenPos();
            // The point lies one indent plus 8 pixels to the right and half a row down, inside the
            // button rather than on its edge. With an indent of 21 that is p.x + 29.
            if (addButton != nullptr) {
                *addButton =
                    ImVec2(p.x + ImGui::GetStyle().IndentSpacing + 8.0f, p.y + ImGui::GetFrameHeight() / 2);
            }
            draw_links_panel(*manager, data, links, senderSide);
        });
    }
    // An ImGui button fires when the mouse is released over the item it was pressed on, so
    // hovering, pressing and releasing each need a frame of their own.
    void click(ImVec2 at, std::vector<Config::LinkSettings>* links, bool senderSide) {
        moveMouse(at);
        panel(links, senderSide);
        mouseButton(true);
        panel(links, senderSide);
        mouseButton(false);
        panel(links, senderSide);
    }

    std::optional<NetworkManager> manager; // the handle has no default constructor outside its file
    LinksPanelData data;
};

TEST_F(LinksPanelGuiTest, AddLinkCreatesAResponderOnARemoteStreamerUpToSixteen) {
    std::vector<Config::LinkSettings> links;
    ImVec2 add;
    // This frame only measures where the button is. The later clicks reuse the position, so the
    // button has to stay in place while links are added below it.
    panel(&links, false, &add);
    click(add, &links, false);
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].mode, Config::LinkMode::receiver);
    EXPECT_EQ(links[0].receive_port, 47000);
    click(add, &links, false);
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(links[1].bonding_group, 1);

    // Filled directly rather than by clicks; the next click then tests the limit exactly at 16.
    while (links.size() < 16) {
        links.push_back(links_panel_new_link(links, false));
    }
    click(add, &links, false);
    EXPECT_EQ(links.size(), 16u) << "the button is gone at 16 links";
}

// Opens every tree node of the panel, as clicks would leave them.
void open_all_nodes(std::vector<Config::LinkSettings>& links) {
    // The storage belongs to the current ImGui window, so this must run inside a frame and before
    // the panel draws its nodes.
    ImGuiStorage* storage = ImGui::GetStateStorage();
    for (Config::LinkSettings& link : links) {
        // The stack of ids pushed here has to match the panel's own, or the hashes differ and the
        // nodes stay closed. The link's address is part of it, so the loop takes references and
        // the vector must not reallocate before the panel is drawn.
        ImGui::PushID(&link);
        storage->SetInt(ImGui::GetID("link"), 1);
        ImGui::PushID("link");
        for (const char* node : {"Stats", "LLTP Bonding", "Relay", "Encryption", "P2P"}) {
            storage->SetInt(ImGui::GetID(node), 1);
        }
        ImGui::PushID("Encryption");
        for (const char* node : {"Private Key", "Allowed Public Keys", "Advanced"}) {
            storage->SetInt(ImGui::GetID(node), 1);
        }
        ImGui::PopID();
        ImGui::PushID("P2P");
        storage->SetInt(ImGui::GetID("Excluded Subnets"), 1);
        ImGui::PopID();
        ImGui::PopID();
        ImGui::PopID();
        // Group nodes are keyed by the group number outside any link's id, so links of one group
        // write the same entry.
        ImGui::PushID(link.bonding_group);
        storage->SetInt(ImGui::GetID("group"), 1);
        ImGui::PopID();
    }
}

TEST_F(LinksPanelGuiTest, OpenNodesDrawStatisticsAndBondingGroupsShareTheirFirstLinksValues) {
    std::vector<Config::LinkSettings> links = {links_panel_new_link({}, true)};
    links.push_back(links_panel_new_link(links, true)); // group 1
    links.push_back(links.front());                     // group 0 again
    // Set after links[2] was copied from this link, so a true value found there later can only
    // have come from the panel.
    links[0].reverse = true;
    links[0].group_fec_redundancy = 1; // dynamic bonding is off: forced to 0
    // Makes the middle link a relay responder, so that both modes and both node kinds are drawn in
    // one pass.
    links[1].mode = Config::LinkMode::receiver;
    links[1].is_relay_link = true;
    std::vector<LinkStatsGraphs> graphs(3);
    u64 counters[kLinkStatsSeriesCount] = {50, 0, 3, 0, 0, 0};
    link_stats_graph_push(&graphs[0].rxPackets, counters, 0.05f, 1.0f);
    ExtendedLinkStatsSet arrival;
    arrival.resize(3);
    std::vector<ExtendedLinkStat> fresh;
    for (u16 f = 0; f < 4; ++f) {
        for (int p = 0; p < 2; ++p) {
            ExtendedLinkStat s{};
            s.frame_no = f;
            s.size = 1000;
            // Four frames of two packets each, frames 20 ms and packets 4 ms apart: the last one
            // (f = 3, p = 1) arrives at 5.0 + 0.06 + 0.004 = 5.064.
            s.time = 5.0 + f * 0.02 + p * 0.004;
            fresh.push_back(s);
        }
    }
    arrival.update(0, fresh, PodRingbuf<FeedbackSample>(kFeedbackSamples), 64, 32);
    // The panel data only borrows these locals, so they must outlive the frames drawn below.
    data.graphs = &graphs;
    data.arrival = &arrival;
    manager->setLinkStatsEnabled(true);
    // Each of the two display modes is drawn twice, so the second frame runs on the state that the
    // first one left behind.
    for (int mode = 0; mode < 2; ++mode) {
        data.statsDisplayMode = mode;
        for (int i = 0; i < 2; ++i) {
            frame([&] {
                open_all_nodes(links);
                draw_links_panel(*manager, data, &links, true);
            });
        }
    }
    ASSERT_EQ(links.size(), 3u);
    EXPECT_TRUE(links[2].reverse) << "group 0 takes its first link's values";
    EXPECT_EQ(links[0].encryption_settings.private_key_path, "");
    EXPECT_FALSE(links[1].reverse) << "group 1 keeps its own";
    EXPECT_EQ(links[0].group_fec_redundancy, 0);
    EXPECT_TRUE(links[1].is_relay_link);
    // OpenGL keeps an error flag until it is read, so this one check covers the frames drawn
    // above.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST(LinksPanelTest, KeyPairFilesAreNamedJson) {
    EXPECT_EQ(links_panel_key_pair_name("keys"), "keys.json");
    EXPECT_EQ(links_panel_key_pair_name("keys.json"), "keys.json");
    // Only a complete ".json" ending counts. The near miss ".jso" is not completed but gets the
    // whole suffix, and the directory part is kept.
    EXPECT_EQ(links_panel_key_pair_name("/abs/k.jso"), "/abs/k.jso.json");
}

// A key-pair file in the project folder: the link shows its public key (read
// once into the manager's cache); a link whose file is missing shows none.
TEST_F(LinksPanelGuiTest, PublicKeyOfTheKeyPairFileIsReadOnce) {
    const test::ScopedTempFolder folder("links_panel_test");
    ASSERT_TRUE(folder.made());
    // The trailing slash lets file names be appended directly, as the next lines do.
    const std::string project = folder.root() + "/";
    ASSERT_TRUE(network_manager_generate_key_pair((project + "keys.json").c_str()));
    // The lambda holds a reference to the local string, so it may be called only while this test
    // body runs.
    data.projectFolder = [&] {
        return project;
    };
    std::vector<Config::LinkSettings> links = {links_panel_new_link({}, true)};
    links.push_back(links_panel_new_link(links, true));
    links[0].encryption_settings.private_key_path = "keys.json";
    links[1].encryption_settings.private_key_path = "missing.json";
    // Repeated frames must leave the cached result as it is: the key stays present for the first
    // link and absent for the second.
    for (int i = 0; i < 3; ++i) {
        frame([&] {
            open_all_nodes(links);
            draw_links_panel(*manager, data, &links, true);
        });
    }
    const std::string* key = manager->cachedPublicKey(links[0].uuid);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->size(), 44u);
    // A file that cannot be read leaves no cache entry, which shows as null rather than as an
    // empty key.
    EXPECT_EQ(manager->cachedPublicKey(links[1].uuid), nullptr);
}

} // namespace
} // namespace Kavo
