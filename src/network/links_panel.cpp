#include "network/links_panel.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <map>

#include "gui/imgui_user.h"
#include "math/checked_cast.h"
#include "utils/color.h"
#include "utils/kavo_assert.h"
#include "utils/network_utils.h"

namespace Kavo {
namespace {

constexpr const char* kDestinationTooltip =
    "IP address or domain name. The system DNS resolver is used to look up domain names.";

ImVec4 to_imvec4(Vec4 c) {
    return ImVec4(c.x, c.y, c.z, c.w);
}

void draw_status_line(NetworkManager& manager, const Config::LinkSettings& link) {
    char* text = nullptr;
    const u8 severity = manager.getThreadedApi().getLinkError(link.uuid, &text);
    if (text == nullptr) {
        return;
    }
    if (severity == 1) {
        ImGui::PushStyleColor(ImGuiCol_Text, to_imvec4(color_text()));
        KavoLabel("%s", text);
        ImGui::PopStyleColor();
    } else if (severity == 2) {
        ImGui::PushStyleColor(ImGuiCol_Text, to_imvec4(color_red()));
        KavoLabel("%s", text);
        ImGui::PopStyleColor();
        KavoTooltip("%s", text);
    }
    manager.getThreadedApi().freeLinkError(text);
}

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

void draw_link_stats(NetworkManager& manager, LinksPanelData& data, size_t index) {
    bool enabled = manager.linkStatsEnabled();
    if (KavoCheckbox("Enable Link Stats", &enabled)) {
        manager.setLinkStatsEnabled(enabled);
    }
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
    const Vec4 accent = is_ipv4_address(link.bind_ip.c_str()) ? color_accent() : color_accent_muted();
    ImGui::PushStyleColor(ImGuiCol_Text, to_imvec4(accent));
    KavoInputText("Bind IP", &link.bind_ip);
    ImGui::PopStyleColor();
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
    if (ImGui::TreeNode("Stats")) {
        draw_link_stats(manager, data, index);
        ImGui::TreePop();
    }
    if (senderSide && ImGui::TreeNode("LLTP Bonding")) {
        KavoDragInt("Bonding Group", &link.bonding_group, 0.01f, 0, 256, "%d", ImGuiSliderFlags_AlwaysClamp);
        if (!link.use_dynamic_bonding) {
            KavoDragFloat("Bonding Start", &link.bonding_packet_start_range, 0.001f, 0.0f, 1.0f, "%.3f",
                          ImGuiSliderFlags_AlwaysClamp);
            KavoDragFloat("Bonding End", &link.bonding_packet_end_range, 0.001f, 0.0f, 1.0f, "%.3f",
                          ImGuiSliderFlags_AlwaysClamp);
        }
        ImGui::TreePop();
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

void draw_bonding_groups(std::vector<Config::LinkSettings>* links) {
    std::map<i32, std::vector<Config::LinkSettings*>> groups;
    for (Config::LinkSettings& link : *links) {
        groups[link.bonding_group].push_back(&link);
    }
    for (auto& [number, members] : groups) {
        ImGui::PushID(number);
        if (ImGui::TreeNode("group", "Bonding Group %d###_group", number)) {
            bool reverse = members[0]->reverse;
            bool dynamic = members[0]->use_dynamic_bonding;
            i32 redundancy = members[0]->group_fec_redundancy;
            KavoCheckbox("Reverse", &reverse);
            KavoCheckbox("Dynamic Bonding", &dynamic);
            if (dynamic) {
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

void draw_common_sender_settings(std::vector<Config::LinkSettings>* links) {
    const CommonSenderFields common = common_sender_fields(*links);
    if (!common.shown) {
        return;
    }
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
    if (links->size() < static_cast<size_t>(kMaxLinks)) {
        ImGui::Indent();
        if (ImGui::Button("Add Link")) {
            links->push_back(links_panel_new_link(*links, senderSide));
        }
        ImGui::Unindent();
    } else {
        KavoLabel("Maximum number of links (16) reached");
    }

    i64 removed = -1;
    for (size_t i = 0; i < links->size(); ++i) {
        Config::LinkSettings& link = (*links)[i];
        i32 networkIndex = 0;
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
    if (!links->empty()) {
        draw_common_sender_settings(links);
    }
}

} // namespace Kavo
