#pragma once
// The links panel of one network manager: the list of its links with their
// settings editable in place, each link's status from the network side, the
// per-link statistics (traffic graphs, packet-arrival image), bonding groups
// and the sender settings common to all links. Edits go into the caller's
// vector of link settings; the manager applies them in its next update.
//
// The encryption controls read each link's public key from its key-pair
// file once and keep it in the manager's cache; the key-pair dialogs set the
// path of one link or, from the common settings, of all links.
//
// Thread: render thread, inside the caller's GUI section.

#include <functional>
#include <string>
#include <vector>

#include "gui/gui_open_file.h"

#include "config/network_manager_settings.h"
#include "network/link_statistics.h"
#include "network/network_manager_service.h"

namespace Kavo {

inline constexpr i32 kMaxLinks = 16;

// What the panel shows beside the settings; owned by the manager's owner.
struct LinksPanelData {
    i32 statsDisplayMode = 0;                       // 0 "Packets", 1 "Bitrate (Kbps)"
    std::vector<LinkStatsGraphs>* graphs = nullptr; // one per link, or null
    ExtendedLinkStatsSet* arrival = nullptr;        // or null
    // Folder of the open project ending in '/', "" for none: relative
    // key-pair paths are resolved against it.
    std::function<std::string()> projectFolder;
    GuiOpenFileHost* fileHost = nullptr; // null: the default host
    // The key-pair dialogs and whose path they set (nil: every link).
    GuiOpenFile setKeyPathDialog;
    GuiOpenFile generateKeyDialog;
    Uuid setKeyPathTarget;
    Uuid generateKeyTarget;
};

// "Responder" (receiver) or "Initiator" (sender); other values abort.
const char* link_mode_display_name(Config::LinkMode mode);
// "Packets" or "Bitrate (Kbps)"; other values abort.
const char* stats_display_mode_name(i32 mode);

// The link "Add Link" appends: defaults with the side's mode for an empty
// list, else a copy of the first link in the first free bonding group.
Config::LinkSettings links_panel_new_link(const std::vector<Config::LinkSettings>& links, bool senderSide);
// The smallest group from 0 up that no link uses, below the largest in use;
// else the largest plus 1.
i32 next_free_bonding_group(const std::vector<Config::LinkSettings>& links);
// "Link #3 (:: -> 10.0.0.2:47000) [name]" and its forms; `index` is the
// network side's index as text ("-" when it has no such link).
std::string link_node_label(const Config::LinkSettings& link, const std::string& index);

// What a link takes from whom, for a link that learns its peer (a
// responder without encryption): any sender can become its peer, and only
// encryption keeps strangers out. Null for other links.
const char* link_peer_rule_note(const Config::LinkSettings& link);
// "Dropped from senders other than the link's peer: 12 (ComChannel 10,
// Feedback 2)" from the link's eight counters by packet type; "" when all are 0.
std::string link_foreign_datagrams_text(const u64* counts);

// The key-pair file name for a chosen path: ".json" appended unless present.
std::string links_panel_key_pair_name(const std::string& chosen);

struct CommonSenderFields {
    bool shown = false;   // some link initiates and the addresses or the ports agree
    bool address = false; // every link has the first link's destination address
    bool port = false;    // every link has the first link's destination port
};
CommonSenderFields common_sender_fields(const std::vector<Config::LinkSettings>& links);

void draw_links_panel(NetworkManager& manager, LinksPanelData& data, std::vector<Config::LinkSettings>* links,
                      bool senderSide);

} // namespace Kavo
