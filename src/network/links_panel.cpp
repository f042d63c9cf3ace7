/*
 * Draws the settings panel for a list of network links with Dear ImGui and edits the caller's
 * Config::LinkSettings in place. Each frame, draw_links_panel runs the key dialogs, draws one tree
 * node per link, then the bonding groups and the settings shared by the links, and last applies
 * what a dialog returned. Live state such as errors, indices and public keys comes from the
 * NetworkManager, while LinksPanelData carries what must outlast a frame: open dialogs, their
 * target links and the display mode. The non-drawing helpers after the anonymous namespace build
 * labels, defaults and shared-field checks.
 */
#include "network/links_panel.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <map>

#include "gui/imgui_user.h"
#include "utils/checked_cast.h"
#include "net/link/datagram.h"
#include "net/link/network_manager_threaded_api.h"
#include "math/color.h"
#include "utils/kavo_assert.h"
#include "utils/network_utils.h"
#include "utils/path.h"

namespace Kavo {
namespace {

constexpr const char* kDestinationTooltip =
    "IP address or domain name. The system DNS resolver is used to look up domain names.";

ImVec4 to_imvec4(Vec4 c) {
    return ImVec4(c.x, c.y, c.z, c.w);
}

// Any text returned through the pointer must go back through freeLinkError, so the severity
// branches do not return early. A severity other than 1 or 2 draws nothing but still frees the
// text. With a null text there is nothing to show or free.
void draw_status_line(NetworkManager& manager, const Config::LinkSettings& link) {
    char* text = nullptr;
    const u8 severity = manager.getThreadedApi().getLinkError(link.uuid, &text);
    if (text == nullptr) {
        return;
    }
    if (severity == 1) {
        KavoLabel("%s", text);
    } else if (severity == 2) {
        KavoLabelColored(color_red(), "%s", text);
        KavoTooltip("%s", text);
    }
    manager.getThreadedApi().freeLinkError(text);
}

// Rx and Tx plot series with the same names, so the label is pushed as an ID to keep their widgets
// apart. PlotLines takes a contiguous array, hence the copy of the ring buffer in index order.
// Series that link_stats_graph_shown_series leaves out get no plot.
void draw_stats_graph(const char* label, const LinkStatsGraph& graph) {
    ImGui::PushID(label);
    KavoLabel("%s", label);
    for (i32 series : link_stats_graph_shown_series(graph)) {
        const PodRingbuf<r32>& h = graph.history[series];
        std::vector<r32> values(static_cast<size_t>(h.len));
        for (i32 i = 0; i < h.len; ++i) {
            values[static_cast<size_t>(i)] = h.at(i);
        }
        ImGui::PlotLines(kLinkStatsSeriesNames[series], values.data(), h.len);
    }
    ImGui::PopID();
}

// The index is the link's position in the settings list and selects both its graphs and its
// arrival image. Either source may be null or shorter than the list, for instance just after a
// link was added, so both are bounds-checked before use.
void draw_link_stats(NetworkManager& manager, LinksPanelData& data, const Config::LinkSettings& link,
                     size_t index) {
    // One counter per packet type, indexed by the type's value as link_foreign_datagrams_text
    // expects. This comes before the check on link statistics, so dropped datagrams are reported
    // even while statistics are off.
    u64 foreign[net::link::kPacketTypeCount] = {};
    if (manager.getThreadedApi().getLinkForeignCounts(link.uuid, foreign)) {
        const std::string dropped = link_foreign_datagrams_text(foreign);
        if (!dropped.empty()) {
            KavoLabelColored(color_orange(), "%s", dropped.c_str());
        }
    }
    bool enabled = manager.linkStatsEnabled();
    if (KavoCheckbox("Enable Link Stats", &enabled)) {
        manager.setLinkStatsEnabled(enabled);
    }
    // The manager is asked again instead of reusing the local copy, so the rest follows the
    // manager's own state after a click on the checkbox.
    if (!manager.linkStatsEnabled()) {
        return;
    }
    if (data.graphs != nullptr && index < data.graphs->size()) {
        const LinkStatsGraphs& g = (*data.graphs)[index];
        draw_stats_graph("Rx", data.statsDisplayMode == 0 ? g.rxPackets : g.rxBitrate);
        ImGui::Spacing();
        ImGui::Spacing();
        draw_stats_graph("Tx", data.statsDisplayMode == 0 ? g.txPackets : g.txBitrate);
        ImGui::Spacing();
        ImGui::Spacing();
    }
    const char* modes[2] = {stats_display_mode_name(0), stats_display_mode_name(1)};
    KavoComboCStrings("Display Mode", &data.statsDisplayMode, modes, 2);
    if (data.arrival == nullptr) {
        return;
    }
    // The callback runs with the set's lock held, which keeps the entry and its texture from being
    // resized away while they are read here. Calling another locking method of the set from inside
    // it would try to take the same lock again.
    data.arrival->withLinks([&](std::vector<LinkArrivalStats>& links) {
        if (index >= links.size() || !links[index].image.isValid()) {
            return;
        }
        const Texture& image = links[index].image;
        ImGui::Spacing();
        ImGui::Spacing();
        // Turned a quarter: frames run left (oldest) to right, time upwards.
        const ImVec2 size(static_cast<r32>(image.getHeight()), static_cast<r32>(image.getWidth()));
        const ImVec2 p = ImGui::GetCursorScreenPos();
        ImGui::Dummy(size);
        const ImTextureID id = reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(image.getGlNameConst()));
        ImGui::GetWindowDrawList()->AddImageQuad(
            id, ImVec2(p.x, p.y + size.y), ImVec2(p.x, p.y), ImVec2(p.x + size.x, p.y),
            ImVec2(p.x + size.x, p.y + size.y), ImVec2(0, 1), ImVec2(0, 0), ImVec2(1, 0), ImVec2(1, 1));
        KavoTooltip("X axis: video frames\nY axis: packets, last packet (red) at the top\n\nAdd entity "
                    "\"link_stat_%d\" to show this graph in the scene",
                    KAVO_CAST(i32, index));
    });
    ImGui::Spacing();
    ImGui::Spacing();
}

// Selects which sections draw_encryption shows. The default shows all four for a single link; the
// common settings switch off those whose values differ between links.
struct EncryptionParts {
    bool enable = true;
    bool privateKey = true;
    bool allowedKeys = true;
    bool advanced = true;
};

// The callback is optional. Calling an empty std::function would throw, so a missing one gives an
// empty folder.
std::string project_folder(const LinksPanelData& data) {
    return data.projectFolder ? data.projectFolder() : std::string();
}

GuiOpenFileHost* file_host(const LinksPanelData& data) {
    return data.fileHost != nullptr ? data.fileHost : gui_open_file_default_host();
}

// A dialog button: inactive (and the dialog brought back) while that dialog is open.
void key_dialog_button(LinksPanelData& data, GuiOpenFile* dialog, Uuid* target, const Uuid& identity,
                       const char* title, bool save) {
    if (*dialog && dialog->getState() == GuiOpenFileResult::Pending) {
        KavoInactiveButton(title);
        dialog->reopen();
        return;
    }
    // The dialog finishes in a later frame, so the link it was opened for is stored in the target
    // now. A nil identity, passed by the common settings, later makes set_key_path write to every
    // link. The dialog object is shared by all links, so while it is pending the same button is
    // inactive everywhere.
    if (ImGui::Button(title)) {
        *target = identity;
        *dialog = save ? GuiOpenFile::New::create(file_host(data), "json", title, "")
                       : GuiOpenFile::New::open(file_host(data), "json", title, "");
    }
}

// Edits a list of at most 16 strings, used for both public keys and excluded subnets. The extra
// callback draws beneath the Add button and is skipped once the list is full, when the limit text
// takes its place.
template <typename Rows>
void draw_text_list(std::vector<std::string>* list, const char* limitText, Rows extra) {
    if (list->size() < 16) {
        if (ImGui::Button("Add")) {
            list->emplace_back();
        }
        extra();
    } else {
        KavoLabel("%s", limitText);
    }
    // Removal waits until the loop has ended, since erasing inside it would shift the elements
    // still to be drawn. One index is enough because it is reset on every frame.
    i64 removed = -1;
    for (size_t i = 0; i < list->size(); ++i) {
        // ImGui hides the text after ## but uses it for the widget's ID, so each row's button and
        // input field stay distinct although their visible labels are equal.
        if (ImGui::Button(("Remove##" + std::to_string(i)).c_str())) {
            removed = static_cast<i64>(i);
        }
        ImGui::SameLine();
        ImGui::PushItemWidth(KavoGuiWidgetWidth());
        std::string& text = (*list)[i];
        char buffer[256];
        std::snprintf(buffer, sizeof buffer, "%s", text.c_str());
        // The string is rewritten only when the field reports an edit, so merely drawing the list
        // leaves the entries unchanged.
        if (ImGui::InputText(("##" + std::to_string(i)).c_str(), buffer, sizeof buffer)) {
            text = buffer;
        }
        ImGui::PopItemWidth();
    }
    if (removed >= 0) {
        list->erase(list->begin() + removed);
    }
}

// Draws the chosen sections for one link or, with a nil identity, for the settings common to all
// links. It edits only the settings passed in; copying them to the other links is left to
// draw_common_encryption_settings.
void draw_encryption(NetworkManager& manager, LinksPanelData& data, Config::LinkMode mode,
                     Config::LinkEncryptionSettings& e, const Uuid& identity, EncryptionParts parts) {
    if (parts.enable) {
        ImGui::Indent();
        KavoCheckbox("Enable", &e.enable);
        ImGui::Unindent();
    }
    if (parts.privateKey && ImGui::TreeNode("Private Key")) {
        key_dialog_button(data, &data.generateKeyDialog, &data.generateKeyTarget, identity,
                          "Generate Key Pair", true);
        ImGui::SameLine();
        key_dialog_button(data, &data.setKeyPathDialog, &data.setKeyPathTarget, identity, "Set Key Pair Path",
                          false);
        KavoInputText("Key Pair Path", &e.private_key_path);
        // Keys are cached per identity, so the key file is read only while nothing is cached for
        // this one. The copy gives the read-only input field a string it may hold by non-const
        // pointer without exposing the cached one.
        if (const std::string* key = manager.cachedPublicKey(identity)) {
            std::string shown = *key;
            KavoInputText("Public Key", &shown,
                          ImGuiInputTextFlags_ReadOnly | ImGuiInputTextFlags_AutoSelectAll);
        } else if (!e.private_key_path.empty()) {
            // Read until the file exists; shown from the next frame on.
            const std::string path = path_join(e.private_key_path, project_folder(data));
            char buffer[64] = {};
            if (manager.getThreadedApi().getPublicKey(path.c_str(), buffer, sizeof buffer)) {
                manager.cachePublicKey(identity, buffer);
            }
        }
        ImGui::TreePop();
    }
    if (parts.allowedKeys && ImGui::TreeNode("Allowed Public Keys")) {
        draw_text_list(&e.allowed_public_keys, "Maximum number of allowed public keys (16) reached", [&] {
            // The note concerns a single initiator link holding two or more keys. The nil identity
            // of the common settings suppresses it, because the mode passed there is only that of
            // the first link.
            if (!identity.isNil() && mode == Config::LinkMode::sender && e.allowed_public_keys.size() > 1) {
                KavoLabelColored(color_orange(), "Initiator links only uses the first public key");
            }
        });
        ImGui::TreePop();
    }
    if (parts.advanced && ImGui::TreeNode("Advanced")) {
        KavoInputText("Internal src.", &e.internal_source_ip);
        KavoInputText("Internal dst.", &e.internal_destination_ip);
        ImGui::TreePop();
    }
}

// Draws one link's P2P settings, or the shared ones when common is set. The status text belongs to
// a single link and is left out in the shared case. TreePop may run only after TreeNode returned
// true, hence the early return.
void draw_p2p(NetworkManager& manager, Config::LinkP2PSettings& p, const Uuid& identity, bool common) {
    if (!ImGui::TreeNode("P2P")) {
        return;
    }
    KavoCheckbox("Enable", &p.enable);
    KavoInputText("STUN Server", &p.stun_server);
    KavoTooltip("Address and port to the STUN server that is used to get WAN IP/port pairs. Should be in the "
                "format ADDRESS:PORT where ADDRESS can be an IP address or a domain name.");
    // The node's result is kept so that the tooltip call directly follows the node and also runs
    // while it is closed.
    const bool open = ImGui::TreeNode("Excluded Subnets");
    KavoTooltip("Use CIDR notation (e.g. 100.100.0.0/24). Specified subnets will be excluded from P2P");
    if (open) {
        draw_text_list(&p.excluded_subnets, "Maximum number of Excluded Subnets (16) reached", [] {});
        ImGui::TreePop();
    }
    if (!common) {
        ImGui::Spacing();
        char status[512] = {};
        if (manager.getThreadedApi().getLinkStatusText(identity, status, sizeof status) &&
            status[0] != '\0') {
            KavoLabel("%s", status);
        }
    }
    ImGui::TreePop();
}

// A nil target writes the path to every link, any other target only to the link with that uuid. If
// that link was removed while the dialog was open, nothing matches and nothing changes.
void set_key_path(std::vector<Config::LinkSettings>* links, const Uuid& target, const std::string& path) {
    for (Config::LinkSettings& link : *links) {
        if (target.isNil() || link.uuid == target) {
            link.encryption_settings.private_key_path = path;
        }
    }
}

// Applies what the key-pair dialogs chose (state 1: a file was chosen).
void apply_dialog_results(LinksPanelData& data, u32 setState, u32 generateState,
                          std::vector<Config::LinkSettings>* links) {
    if (setState == GuiOpenFileResult::Accepted) {
        const GuiOpenFileResult result = data.setKeyPathDialog.getResult();
        // The relative path is preferred and the full path used when there is none, so a file with
        // a relative path is stored without its absolute location.
        set_key_path(links, data.setKeyPathTarget,
                     result.relativePath.empty() ? result.path : result.relativePath);
    }
    if (generateState == GuiOpenFileResult::Accepted) {
        const GuiOpenFileResult result = data.generateKeyDialog.getResult();
        const std::string relative = result.relativePath.empty() ? result.path : result.relativePath;
        const std::string name = links_panel_key_pair_name(relative);
        // The settings store the name, while the key pair is written to the file path. With folder
        // "/proj/" and relative path "keys/a", the name is "keys/a.json" and the file
        // "/proj/keys/a.json". Without a relative path, "/tmp/a" gives "/tmp/a.json" for both. The
        // folder and name are joined as plain strings, with no separator added.
        const std::string file = relative == result.path ? name : project_folder(data) + name;
        // The links are pointed at the new key pair only if generating it succeeded; otherwise
        // they keep their previous path.
        if (network_manager_generate_key_pair(file.c_str())) {
            set_key_path(links, data.generateKeyTarget, name);
        }
    }
}

// Draws everything inside one opened link node. Which address and port fields appear depends on
// the mode: a receiver shows its receive port, a sender its destination. The fields hidden by a
// mode change keep their values.
void draw_link_controls(NetworkManager& manager, LinksPanelData& data, Config::LinkSettings& link,
                        size_t index, bool senderSide) {
    KavoInputText("Name", &link.name);
    if (link.mode == Config::LinkMode::receiver) {
        KavoDragInt("Receive Port", &link.receive_port, 1.0f, 1, 65535, "%d", ImGuiSliderFlags_AlwaysClamp);
    }
    if (link.mode == Config::LinkMode::sender) {
        KavoInputText("Destination Addr.", &link.destination_ip);
        KavoTooltip("%s", kDestinationTooltip);
        KavoDragInt("Destination Port", &link.destination_port, 1.0f, 1, 65535, "%d",
                    ImGuiSliderFlags_AlwaysClamp);
    }
    // The normal accent marks a bind address that parses as IPv4, the muted one anything else,
    // including an empty field. The colour is chosen before the input is drawn, so an edit changes
    // it from the next frame.
    const Vec4 accent = is_ipv4_address(link.bind_ip.c_str()) ? color_accent() : color_accent_muted();
    ImGui::PushStyleColor(ImGuiCol_Text, to_imvec4(accent));
    KavoInputText("Bind IP", &link.bind_ip);
    ImGui::PopStyleColor();
    // The enum value serves directly as the combo index, so the names must be listed in the order
    // of the enum's values.
    int mode = static_cast<int>(link.mode);
    const char* modes[2] = {link_mode_display_name(Config::LinkMode::receiver),
                            link_mode_display_name(Config::LinkMode::sender)};
    if (KavoComboCStrings("Mode", &mode, modes, 2)) {
        link.mode = static_cast<Config::LinkMode>(mode);
    }
    KavoTooltip(
        "An Initiator link initiates the connection and sends traffic from a specified bind IP to a "
        "destination address and port.\nA Responder link listens for traffic on a specified bind IP and "
        "receive port, and sends traffic as replies.");
    if (const char* note = link_peer_rule_note(link)) {
        ImGui::PushStyleColor(ImGuiCol_Text, to_imvec4(color_orange()));
        ImGui::TextWrapped("%s", note);
        ImGui::PopStyleColor();
    }
    // A link bound to every address of its host answers each remote end
    // from the one that end's datagrams came to.
    char answering[256] = {};
    if (manager.getThreadedApi().getLinkAnswerSources(link.uuid, answering, sizeof(answering)) &&
        answering[0] != '\0') {
        KavoLabel("Answers %s", answering);
        KavoTooltip("The local address the link sends from to each remote end: the one that end's datagrams "
                    "arrived at");
    }
    if (ImGui::TreeNode("Stats")) {
        draw_link_stats(manager, data, link, index);
        ImGui::TreePop();
    }
    if (senderSide && ImGui::TreeNode("LLTP Bonding")) {
        KavoDragInt("Bonding Group", &link.bonding_group, 0.01f, 0, 256, "%d", ImGuiSliderFlags_AlwaysClamp);
        // The fixed packet range applies only without dynamic bonding. That flag is not edited
        // here but for the whole group in draw_bonding_groups.
        if (!link.use_dynamic_bonding) {
            KavoDragFloat("Bonding Start", &link.bonding_packet_start_range, 0.001f, 0.0f, 1.0f, "%.3f",
                          ImGuiSliderFlags_AlwaysClamp);
            KavoDragFloat("Bonding End", &link.bonding_packet_end_range, 0.001f, 0.0f, 1.0f, "%.3f",
                          ImGuiSliderFlags_AlwaysClamp);
        }
        ImGui::TreePop();
    }
    if (ImGui::TreeNode("Encryption")) {
        draw_encryption(manager, data, link.mode, link.encryption_settings, link.uuid, EncryptionParts{});
        ImGui::TreePop();
    }
    // Relay links have no P2P section of their own. The toggle further down changes the flag after
    // this check, so the section appears or vanishes on the next frame.
    if (!link.is_relay_link) {
        draw_p2p(manager, link.p2p_settings, link.uuid, false);
    }
    if (ImGui::TreeNode("Relay")) {
        if (ImGui::Button("Toggle Relay Link")) {
            link.is_relay_link = !link.is_relay_link;
        }
        if (!link.is_relay_link) {
            KavoCheckbox("Start relaying", &link.send_to_relay);
        }
        KavoCheckbox("Drop Outgoing Packets", &link.drop_outgoing_packets);
        ImGui::TreePop();
    }
}

// Gathers the links by bonding group number, in ascending order because std::map sorts its keys,
// and edits the settings that all members of a group must share. The stored pointers go into the
// links vector, which therefore must not grow or shrink while this runs.
void draw_bonding_groups(std::vector<Config::LinkSettings>* links) {
    std::map<i32, std::vector<Config::LinkSettings*>> groups;
    for (Config::LinkSettings& link : *links) {
        groups[link.bonding_group].push_back(&link);
    }
    for (auto& [number, members] : groups) {
        ImGui::PushID(number);
        if (ImGui::TreeNode("group", "Bonding Group %d###_group", number)) {
            // The first member's values stand for the group and are written to all members on
            // every frame the node is open, edited or not. Opening a group whose members differ
            // therefore aligns them with the first. For example, reverse values of true, false,
            // false all become true.
            bool reverse = members[0]->reverse;
            bool dynamic = members[0]->use_dynamic_bonding;
            i32 redundancy = members[0]->group_fec_redundancy;
            KavoCheckbox("Reverse", &reverse);
            KavoCheckbox("Dynamic Bonding", &dynamic);
            if (dynamic) {
                // The upper limit is the group's size, so three members allow 0 to 3. Without
                // dynamic bonding the value is forced to 0 for every member.
                KavoDragInt("FEC Redundant Links", &redundancy, 0.01f, 0, KAVO_CAST(i32, members.size()),
                            "%d", ImGuiSliderFlags_AlwaysClamp);
                KavoTooltip("Number of links that we are able to drop while still being able to decode the "
                            "video\nRecommended is 0 or 1");
            } else {
                redundancy = 0;
            }
            for (Config::LinkSettings* link : members) {
                link->reverse = reverse;
                link->use_dynamic_bonding = dynamic;
                link->group_fec_redundancy = redundancy;
            }
            ImGui::TreePop();
        }
        ImGui::PopID();
    }
}

bool same_p2p(const Config::LinkP2PSettings& a, const Config::LinkP2PSettings& b) {
    return a.enable == b.enable && a.stun_server == b.stun_server && a.excluded_subnets == b.excluded_subnets;
}

// Shows only those settings on which all links currently agree and copies edits of the first link
// to the rest. The list must not be empty, since front() is used; draw_links_panel checks this.
void draw_common_encryption_settings(NetworkManager& manager, LinksPanelData& data,
                                     std::vector<Config::LinkSettings>* links) {
    const bool open = ImGui::TreeNode("Common Encryption Settings");
    KavoTooltip("These settings are applied to all links unless overridden in the individual link settings");
    if (!open) {
        return;
    }
    Config::LinkSettings& first = links->front();
    auto all = [&](auto same) {
        return std::all_of(links->begin(), links->end(),
                           [&](const Config::LinkSettings& l) { return same(l); });
    };
    // Agreement is determined before anything is drawn. If it were tested afterwards, an edit
    // would make the first link differ from the others and the copy would be skipped. With two
    // links both set to enable, unticking the box changes the first, and the earlier result still
    // carries false to the second.
    EncryptionParts parts;
    parts.enable =
        all([&](const auto& l) { return l.encryption_settings.enable == first.encryption_settings.enable; });
    parts.privateKey = all([&](const auto& l) {
        return l.encryption_settings.private_key_path == first.encryption_settings.private_key_path;
    });
    parts.allowedKeys = all([&](const auto& l) {
        return l.encryption_settings.allowed_public_keys == first.encryption_settings.allowed_public_keys;
    });
    // The internal addresses are left to the individual links and are neither shown nor copied
    // here.
    parts.advanced = false;
    draw_encryption(manager, data, first.mode, first.encryption_settings, Uuid{}, parts);
    for (Config::LinkSettings& link : *links) {
        if (parts.enable) {
            link.encryption_settings.enable = first.encryption_settings.enable;
        }
        if (parts.privateKey) {
            link.encryption_settings.private_key_path = first.encryption_settings.private_key_path;
        }
        if (parts.allowedKeys) {
            link.encryption_settings.allowed_public_keys = first.encryption_settings.allowed_public_keys;
        }
    }
    // The comparison runs before draw_p2p for the same reason: the links agreed before the edit,
    // so the edited settings go to all of them.
    if (all([&](const auto& l) { return same_p2p(l.p2p_settings, first.p2p_settings); })) {
        draw_p2p(manager, first.p2p_settings, Uuid{}, true);
        for (Config::LinkSettings& link : *links) {
            link.p2p_settings = first.p2p_settings;
        }
    }
    ImGui::TreePop();
}

// Unlike the common encryption settings, these are copied only when a field reports an edit. The
// shared fields are determined beforehand, so an edit of the first link does not hide the field
// before its value is passed on.
void draw_common_sender_settings(std::vector<Config::LinkSettings>* links) {
    const CommonSenderFields common = common_sender_fields(*links);
    if (!common.shown) {
        return;
    }
    // Opens the node the first time it appears; after that the user's own choice to close it
    // stands.
    ImGui::SetNextItemOpen(true, ImGuiCond_Once);
    const bool open = ImGui::TreeNode("Common Sender Settings");
    KavoTooltip("These settings are applied to all initiator links unless overridden in the individual link "
                "settings");
    if (!open) {
        return;
    }
    Config::LinkSettings& first = links->front();
    if (common.address && KavoInputText("Destination Addr.", &first.destination_ip)) {
        for (Config::LinkSettings& link : *links) {
            link.destination_ip = first.destination_ip;
        }
    }
    if (common.address) {
        KavoTooltip("%s", kDestinationTooltip);
    }
    if (common.port && KavoDragInt("Destination Port", &first.destination_port, 1.0f, 1, 65535, "%d",
                                   ImGuiSliderFlags_AlwaysClamp)) {
        for (Config::LinkSettings& link : *links) {
            link.destination_port = first.destination_port;
        }
    }
    ImGui::TreePop();
}

} // namespace

// The configuration's receiver and sender are shown to the user as Responder and Initiator. Any
// other value aborts the program.
const char* link_mode_display_name(Config::LinkMode mode) {
    switch (mode) {
    case Config::LinkMode::receiver:
        return "Responder";
    case Config::LinkMode::sender:
        return "Initiator";
    default:
        dump_core_and_abort("Invalid enum value");
    }
}

// Returns null when there is nothing to warn about, that is for every link that is not a receiver
// and for receivers with encryption enabled.
const char* link_peer_rule_note(const Config::LinkSettings& link) {
    if (link.mode != Config::LinkMode::receiver || link.encryption_settings.enable) {
        return nullptr;
    }
    return "Takes any sender as its peer: the first it hears, and another when the peer falls silent or another "
           "sender's frames give more pictures. A stranger's stream as steady as yours is not told apart: turn on "
           "encryption to keep strangers out.";
}

// The array must hold one counter for each packet type, indexed by the type's value. Types with a
// zero count are left out, so counts of 3 and 2 give a total of 5 followed by those two types in
// parentheses. An empty string means nothing was dropped, and the caller then draws no line.
std::string link_foreign_datagrams_text(const u64* counts) {
    u64 total = 0;
    std::string kinds;
    for (const net::link::NetworkPacketType type : net::link::kPacketTypes) {
        const u64 n = counts[static_cast<size_t>(type)];
        if (n == 0) {
            continue;
        }
        total += n;
        kinds += (kinds.empty() ? "" : ", ") +
                 std::string(net::link::packet_type_name(static_cast<u8>(type))) + " " + std::to_string(n);
    }
    if (total == 0) {
        return {};
    }
    return "Dropped from senders other than the link's peer: " + std::to_string(total) + " (" + kinds + ")";
}

// Only 0 and 1 are valid and anything else aborts, so the stored display mode must stay within the
// two combo entries.
const char* stats_display_mode_name(i32 mode) {
    switch (mode) {
    case 0:
        return "Packets";
    case 1:
        return "Bitrate (Kbps)";
    default:
        dump_core_and_abort("Invalid enum value");
    }
}

// Returns the lowest unused number below the largest group in use, or one past the largest if
// there is no gap. Groups 0, 1 and 3 give 2; groups 0 and 1 give 2 as well; a single link in group
// 1 gives 0. An empty list gives 1, as the largest starts at 0.
i32 next_free_bonding_group(const std::vector<Config::LinkSettings>& links) {
    i32 largest = 0;
    for (const Config::LinkSettings& link : links) {
        largest = std::max(largest, link.bonding_group);
    }
    for (i32 group = 0; group < largest; ++group) {
        const bool used = std::any_of(links.begin(), links.end(), [&](const Config::LinkSettings& l) {
            return l.bonding_group == group;
        });
        if (!used) {
            return group;
        }
    }
    return largest + 1;
}

// The side decides the mode only for the first link. Later links copy all settings of the first
// one, including its mode, name and ports, and then get their own uuid, by which the manager and
// the dialogs tell links apart, and a free bonding group.
Config::LinkSettings links_panel_new_link(const std::vector<Config::LinkSettings>& links, bool senderSide) {
    if (links.empty()) {
        Config::LinkSettings link;
        link.uuid = generate_uuid();
        link.mode = senderSide ? Config::LinkMode::sender : Config::LinkMode::receiver;
        return link;
    }
    Config::LinkSettings link = links.front();
    link.uuid = generate_uuid();
    link.bonding_group = next_free_bonding_group(links);
    return link;
}

std::string link_node_label(const Config::LinkSettings& link, const std::string& index) {
    const char* kind = link.is_relay_link ? "Relay Link" : "Link";
    const std::string local = link.bind_ip.empty() ? "0.0.0.0" : link.bind_ip;
    const std::string name = link.name.empty() ? "" : "[" + link.name + "]";
    char label[256];
    switch (link.mode) {
    case Config::LinkMode::receiver:
        std::snprintf(label, sizeof label, "%s #%s (%s:%d) %s", kind, index.c_str(), local.c_str(),
                      link.receive_port, name.c_str());
        return label;
    case Config::LinkMode::sender:
        std::snprintf(label, sizeof label, "%s #%s (%s -> %s:%d) %s", kind, index.c_str(), local.c_str(),
                      link.destination_ip.c_str(), link.destination_port, name.c_str());
        return label;
    default:
        return "";
    }
}

// Adds the suffix only if it is not there yet: "a" becomes "a.json" and "a.json" stays. The
// comparison is case-sensitive, so "a.JSON" becomes "a.JSON.json". The size test comes first
// because the unsigned subtraction would wrap for shorter names.
std::string links_panel_key_pair_name(const std::string& chosen) {
    const std::string suffix = ".json";
    const bool hasSuffix = chosen.size() >= suffix.size() &&
                           chosen.compare(chosen.size() - suffix.size(), suffix.size(), suffix) == 0;
    return hasSuffix ? chosen : chosen + suffix;
}

// A field is common when all links hold the same value, receivers included. The section is shown
// if at least one link is a sender and at least one of the two fields is common. An empty list
// returns early, before front() could be called on it.
CommonSenderFields common_sender_fields(const std::vector<Config::LinkSettings>& links) {
    CommonSenderFields common;
    if (links.empty()) {
        return common;
    }
    const bool initiator = std::any_of(links.begin(), links.end(), [](const Config::LinkSettings& l) {
        return l.mode == Config::LinkMode::sender;
    });
    common.address = std::all_of(links.begin(), links.end(), [&](const Config::LinkSettings& l) {
        return l.destination_ip == links.front().destination_ip;
    });
    common.port = std::all_of(links.begin(), links.end(), [&](const Config::LinkSettings& l) {
        return l.destination_port == links.front().destination_port;
    });
    common.shown = initiator && (common.address || common.port);
    return common;
}

void draw_links_panel(NetworkManager& manager, LinksPanelData& data, std::vector<Config::LinkSettings>* links,
                      bool senderSide) {
    // The dialogs are drawn outside the link nodes, so one stays on screen when the node that
    // opened it is collapsed. Their states are kept until the end of the frame, where
    // apply_dialog_results uses them.
    const u32 setState = data.setKeyPathDialog ? data.setKeyPathDialog.draw() : GuiOpenFileResult::Idle;
    const u32 generateState =
        data.generateKeyDialog ? data.generateKeyDialog.draw() : GuiOpenFileResult::Idle;
    if (links->size() < static_cast<size_t>(kMaxLinks)) {
        ImGui::Indent();
        if (ImGui::Button("Add Link")) {
            links->push_back(links_panel_new_link(*links, senderSide));
        }
        ImGui::Unindent();
    } else {
        KavoLabel("Maximum number of links (16) reached");
    }

    // The link to remove is only noted during the loop, because erasing it there would invalidate
    // the reference still in use and shift the links after it.
    i64 removed = -1;
    for (size_t i = 0; i < links->size(); ++i) {
        Config::LinkSettings& link = (*links)[i];
        i32 networkIndex = 0;
        // The number shown is the manager's own index for the link, or "-" when it does not know
        // the uuid. It is used only for the label; statistics are looked up by the position in
        // this list.
        const std::string index = manager.getThreadedApi().getLinkIndex(link.uuid, &networkIndex)
                                      ? std::to_string(networkIndex)
                                      : std::string("-");
        ImGui::PushID(&link);
        const bool open = ImGui::TreeNode("link", "%s", link_node_label(link, index).c_str());
        if (!open) {
            ImGui::Indent();
            draw_status_line(manager, link);
            ImGui::Unindent();
        } else {
            draw_status_line(manager, link);
            draw_link_controls(manager, data, link, i, senderSide);
            ImGui::Spacing();
            ImGui::Spacing();
            if (ImGui::Button("Remove Link")) {
                removed = static_cast<i64>(i);
            }
            ImGui::TreePop();
        }
        ImGui::PopID();
    }
    if (removed >= 0) {
        links->erase(links->begin() + removed);
    }
    if (senderSide) {
        ImGui::Spacing();
        draw_bonding_groups(links);
    }
    // Tested after the removal above, which may have taken the last link. Both functions use the
    // first link as their model and need at least one.
    if (!links->empty()) {
        draw_common_sender_settings(links);
        draw_common_encryption_settings(manager, data, links);
    }
    apply_dialog_results(data, setState, generateState, links);
}

} // namespace Kavo
