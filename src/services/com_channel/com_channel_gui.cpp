// The "Com Channels" GUI section: link and per-message statistics and the
// manager's settings, drawn with Dear ImGui and the program's widget set.
#include <imgui.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "config/project_settings.h"
#include "gui/imgui_user.h"
#include "services/com_channel/com_channel_manager.h"
#include "utils/chrono.h"

namespace Kavo {

namespace {

using com_channel::MessageQueueStats;

constexpr const char* kDocs = "kavo-docs/reference/com-channels.html#advanced";

// A tree node that reports itself to the widget probe as "Com Channels/<label>".
bool tree_node(const char* label) {
    // As with ImGui::TreeNode, the caller calls TreePop only when this returns true. The probe is
    // told of the node whether it is open or closed.
    const bool open = ImGui::TreeNode(label);
    const std::string probe = std::string("Com Channels/") + label;
    KavoProbeItem(probe.c_str());
    return open;
}

// Adds one line to the current table, which must have two columns. The texts are drawn
// unformatted, so a percent sign in a value is harmless.
void row(const char* label, const std::string& value) {
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    ImGui::TextUnformatted(label);
    ImGui::TableNextColumn();
    ImGui::TextUnformatted(value.c_str());
}

// The format must consume exactly one unsigned long long, as "%llu" does; its longest result, 20
// digits, fits the buffer easily.
std::string number(const char* format, unsigned long long v) {
    char text[64];
    std::snprintf(text, sizeof(text), format, v);
    return text;
}

std::string lower(const std::string& s) {
    std::string out = s;
    // The unsigned char parameter matters: tolower is undefined for the negative values a plain
    // char may hold.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// Two tables side by side inside an outer layout table. In Dear ImGui EndTable may follow only a
// BeginTable that returned true, hence the nesting of the calls.
void drawLink(const com_channel::StatisticsView& v) {
    if (ImGui::BeginTable("link_layout", 2)) {
        ImGui::TableNextColumn();
        ImGui::TextUnformatted("Local Statistics:");
        if (ImGui::BeginTable("local_stats", 2)) {
            ImGui::TableSetupColumn("", ImGuiTableColumnFlags_WidthFixed, 240.0f);
            ImGui::TableSetupColumn("");
            row("Rate Tx", com_channel::format_rate(v.txRateKbps));
            row("Rate Rx", com_channel::format_rate(v.rxRateKbps));
            char ratio[32];
            std::snprintf(ratio, sizeof(ratio), "%0.4f", v.txCompressionRatio);
            row("Tx Compression Ratio", ratio);
            row("Packet count Tx", number("%llu", v.txPackets));
            row("Packet count Rx", number("%llu", v.rxPackets));
            ImGui::EndTable();
        }
        ImGui::Text("Tx sequence number: %hu", v.nextSequence);
        ImGui::TableNextColumn();
        ImGui::TextUnformatted("Remote Statistics:");
        if (ImGui::BeginTable("remote_stats", 2)) {
            char age[48];
            // Worked out anew at each draw, so the age grows until the next remote record arrives.
            // The arrival time must come from the same clock as time_now_seconds.
            std::snprintf(age, sizeof(age), "%f s", time_now_seconds() - v.remoteArrivalSeconds);
            row("Age", age);
            row("Tx Rate", com_channel::format_rate(v.remote.txRateKbps));
            row("Rx Rate", com_channel::format_rate(v.remote.rxRateKbps));
            row("Packet count Tx", number("%llu", v.remote.txPackets));
            row("Packet count Rx", number("%llu", v.remote.rxPackets));
            ImGui::EndTable();
        }
        ImGui::EndTable();
    }
}

// Takes the entries by value because it sorts them in place; the caller's list keeps its order for
// drawMessageQueues.
void drawMessageStatistics(std::vector<MessageQueueStats> entries) {
    const ImGuiTableFlags flags = ImGuiTableFlags_Resizable | ImGuiTableFlags_Sortable | ImGuiTableFlags_RowBg |
                                  ImGuiTableFlags_BordersInnerV;
    if (!ImGui::BeginTable("message_stats", 3, flags)) {
        return;
    }
    ImGui::TableSetupColumn("Message Id", ImGuiTableColumnFlags_WidthFixed | ImGuiTableColumnFlags_PreferSortDescending,
                            155.0f);
    // The table's default sort column. Together with the preference for descending order, it puts
    // the ids with the highest send rate on top at first.
    ImGui::TableSetupColumn("Avg. Tx Rate",
                            ImGuiTableColumnFlags_WidthStretch | ImGuiTableColumnFlags_DefaultSort |
                                ImGuiTableColumnFlags_PreferSortDescending,
                            0.5f);
    ImGui::TableSetupColumn("Avg. Rx Rate",
                            ImGuiTableColumnFlags_WidthStretch | ImGuiTableColumnFlags_PreferSortDescending, 0.5f);
    ImGui::TableHeadersRow();
    // Sorts on every draw, without looking at the dirty flag of the specs, because entries is a
    // new copy each time. Without a sort order the rows stay as they came.
    if (const ImGuiTableSortSpecs* specs = ImGui::TableGetSortSpecs(); specs != nullptr && specs->SpecsCount > 0) {
        const int column = specs->Specs[0].ColumnIndex;
        const bool ascending = specs->Specs[0].SortDirection == ImGuiSortDirection_Ascending;
        // Being stable, the sort keeps rows with equal keys, such as several idle ids at rate 0,
        // in their incoming order, so they don't swap places between draws.
        std::stable_sort(entries.begin(), entries.end(), [&](const MessageQueueStats& a, const MessageQueueStats& b) {
            // Both directions are worked out because descending needs a true "greater". Negating
            // less would call two rates of 5.0 each ahead of the other, which breaks the strict
            // ordering std::stable_sort requires.
            bool less = false;
            bool greater = false;
            if (column == 0) {
                less = lower(a.name) < lower(b.name);
                greater = lower(b.name) < lower(a.name);
            } else {
                const r64 x = column == 1 ? a.txRate : a.rxRate;
                const r64 y = column == 1 ? b.txRate : b.rxRate;
                less = x < y;
                greater = y < x;
            }
            return ascending ? less : greater;
        });
    }
    for (const MessageQueueStats& e : entries) {
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        // An id without a known name shows only its number, padded to eight hex digits: 0x1A2B
        // appears as (00001A2B).
        if (e.name.empty()) {
            ImGui::Text("(%08X)", e.id);
        } else {
            ImGui::Text("%s (%08X)", e.name.c_str(), e.id);
        }
        ImGui::TableNextColumn();
        // The order follows the unrounded rates, so 1.04 and 1.01 may both read "1.0 Kbps" yet
        // sort apart.
        ImGui::Text("%.1f Kbps", e.txRate);
        ImGui::TableNextColumn();
        ImGui::Text("%.1f Kbps", e.rxRate);
    }
    ImGui::EndTable();
}

void drawMessageQueues(const std::vector<MessageQueueStats>& entries) {
    for (const MessageQueueStats& e : entries) {
        // The id comes before the name, so truncation can only cut the name: the text ahead of it
        // takes 20 characters, and a name over 138 bytes loses its closing quote. The label is
        // also the node's ImGui identity; the id keeps messages of equal name apart, and a node
        // whose name becomes known later counts as a new one.
        char label[160];
        if (e.name.empty()) {
            std::snprintf(label, sizeof(label), "Message (%08X)", e.id);
        } else {
            std::snprintf(label, sizeof(label), "Message (%08X) \"%s\"", e.id, e.name.c_str());
        }
        if (!ImGui::TreeNode(label)) {
            // A closed node has pushed nothing, so it is skipped without a TreePop.
            continue;
        }
        // The same table name can serve every message because the open tree node puts its own
        // identity on ImGui's ID stack.
        if (ImGui::BeginTable("stats_table", 3)) {
            ImGui::TableSetupColumn("");
            ImGui::TableSetupColumn("Tx");
            ImGui::TableSetupColumn("Rx");
            ImGui::TableHeadersRow();
            auto line = [](const char* name, const std::string& tx, const std::string& rx) {
                ImGui::TableNextRow();
                ImGui::TableNextColumn();
                ImGui::TextUnformatted(name);
                ImGui::TableNextColumn();
                ImGui::TextUnformatted(tx.c_str());
                ImGui::TableNextColumn();
                ImGui::TextUnformatted(rx.c_str());
            };
            line("Count", number("%llu", e.txCount), number("%llu", e.rxCount));
            line("Average Rate", com_channel::format_rate(e.txRate), com_channel::format_rate(e.rxRate));
            line("Max Rate", com_channel::format_rate(e.maxTxRate), com_channel::format_rate(e.maxRxRate));
            line("Total Bytes", com_channel::format_bytes(static_cast<r64>(e.txTotal)),
                 com_channel::format_bytes(static_cast<r64>(e.rxTotal)));
            ImGui::EndTable();
        }
        ImGui::TreePop();
    }
}

} // namespace

// Draws the section and edits the caller's settings in place; null settings draw nothing at all.
void ComChannelManager::drawGui(Config::ComChannelManagerSettings* settings) {
    if (settings == nullptr) {
        return;
    }
    // U+E3F8 (icon font) before the title.
    if (!KavoBeginSection("\xEE\x8F\xB8 Com Channels###_com_channels", &guiDetached_,
                          "kavo-docs/reference/com-channels.html#com-channels")) {
        // KavoEndSection is paired only with a section that began, so this path leaves without it.
        return;
    }
    // One snapshot feeds all the nodes below, so the figures drawn together belong to the same
    // moment.
    const com_channel::StatisticsView view = statistics(); // the per-id table is copied under its lock
    if (tree_node("Link")) {
        drawLink(view);
        ImGui::TreePop();
    }
    if (tree_node("Message Statistics")) {
        drawMessageStatistics(view.messages);
        ImGui::TreePop();
    }
    if (tree_node("Message Queues")) {
        drawMessageQueues(view.messages);
        ImGui::TreePop();
    }
    if (tree_node("Advanced")) {
        // The widget writes straight into the settings, without a call to applySettings.
        // AlwaysClamp holds typed values to 256 to 2047 as well as dragged ones.
        KavoDragInt("Max Packet Size", &settings->max_packet_size, 0.01f, 256, 2047, "%i bytes",
                    ImGuiSliderFlags_AlwaysClamp);
        KavoSliderInt("Queue Size", &settings->max_thread_queue_size, 1, 1024, "%d / thread",
                      ImGuiSliderFlags_AlwaysClamp);
        KavoTooltipWithDocs(kDocs, "The maximum number of messages allowed in the transmission and receive queues.");
        // The send-rate switches reach the manager at once; the rest with the next update.
        if (KavoCheckbox("Limit Send Rate", &settings->limit_send_rate)) {
            // Passes the whole record, so earlier edits to the other fields go along with the
            // switch.
            applySettings(*settings);
        }
        KavoTooltipWithDocs(kDocs, "Only affects the async send rate.");
        // While the limit is off the slider is not drawn, and the stored rate stays as it is for
        // when the limit is switched on again.
        if (settings->limit_send_rate &&
            KavoSliderInt("Async Send Rate", &settings->max_async_send_rate_hz, 1, 10000, "%d Hz",
                          ImGuiSliderFlags_AlwaysClamp)) {
            applySettings(*settings);
        }
        // The lower bound of 1 keeps zero and negative counts from being entered here.
        KavoDragInt("Max Invalid Packets In A Row", &settings->max_invalid_packets_in_a_row, 0.1f, 1, 1073741823,
                    "%d", ImGuiSliderFlags_AlwaysClamp);
        ImGui::TreePop();
    }
    KavoEndSection();
}

} // namespace Kavo
