// Host functions of the links area: plug-ins configure the UDP links of the
// streamer or of a remote streamer entity by editing their settings records
// (the owner's network manager applies them at its next update) and read the
// running side's state and statistics.
#include "entity/plugin_entity/plugin_api_links.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

#include "entity/plugin_entity/plugin_call_context.h"
#include "entity/plugin_entity/plugin_entity.h"
#include "utils/checked_cast.h"
#include "utils/network_utils.h"

namespace Kavo {

// Most calls follow one path: link_list() resolves the selector, with_link() checks the list and
// index, and a small lambda reads or edits the LinkSettings record in place. The value and text
// templates with KAVO_LINK_FIELD reduce a plain setting to the name of its field. NetworkLinkList
// answers the live queries, which go by link uuid because an index shifts when links are removed.
// The streamer shortcuts take no index and return plain values instead of error codes. fill()
// gives the same set of functions to the update, draw and gui records.
bool NetworkLinkList::timeSinceLastReceivedNs(const Uuid& link, u64* ns) {
    return hasNetwork() && network_->getTimeSinceLastReceivedNs(link, ns);
}

// Without a valid network the query is not made, so *status keeps what the caller put there.
bool NetworkLinkList::p2pStatus(const Uuid& link, LinkStatusRecord* status) {
    return hasNetwork() && network_->getLinkStatus(link, status);
}

// False means there is no valid network or the network does not know the link; *out then keeps its
// earlier contents.
bool NetworkLinkList::linkStatistics(const Uuid& link, PodVec<net::link::ExtendedLinkStat>* out) {
    // Only the success of getLinkIndex() matters here. The index itself is a required output that
    // nothing reads afterwards.
    i32 index = 0;
    if (!hasNetwork() || !network_->getLinkIndex(link, &index)) {
        return false;
    }
    // Drops the entries of the previous query before new ones are taken; data and capacity are not
    // touched here.
    out->len = 0;
    network_->takeExtendedLinkStats(link, out);
    return true;
}

std::vector<SenderReceiveStats> NetworkLinkList::receiveStatistics() {
    // Calling an empty std::function throws, and the constructor's default leaves it empty, so
    // that case yields an empty list.
    return receiveStats_ ? receiveStats_() : std::vector<SenderReceiveStats>{};
}

namespace {

using Config::LinkSettings;

// Null outside a plug-in call that has a manager; callers must test it before use.
PluginHost* current_host() {
    PluginManager* manager = plugin_call().manager;
    return manager != nullptr ? &manager->host() : nullptr;
}

// The link list a selector names: the streamer's own for a null selector,
// a remote streamer entity's otherwise; none in other applications.
PluginLinkList* link_list(const char* sel) {
    PluginHost* host = current_host();
    if (host == nullptr) {
        return nullptr;
    }
    // With type 2 a null selector gives the project's links and any other selector is looked up
    // among the remote entities. With type 0 only the lookup works, and a null selector gives
    // null. Every other type has no links at all.
    const i32 kind = host->applicationType();
    if (kind != 0 && kind != 2) {
        return nullptr;
    }
    if (sel == nullptr) {
        return kind == 2 ? host->projectLinks() : nullptr;
    }
    return host->remoteZirodavaLinks(sel);
}

// The checks every indexed function makes first, in this order: a list for
// the selector, a non-empty list, an index inside it. Then edit(link, list).
template <typename Edit> KavoLinkError with_link(const char* sel, int32_t i, Edit edit) {
    // Argument checks live inside edit, so a bad selector, an empty list or a bad index is
    // reported before a null text or output pointer.
    PluginLinkList* list = link_list(sel);
    if (list == nullptr) {
        return KavoLinkErrorInvalidEntityId;
    }
    std::vector<LinkSettings>& links = list->links();
    if (links.empty()) {
        return KavoLinkErrorNoLinksConfigured;
    }
    // The sign is tested before the cast, because -1 as size_t would be a huge number. With two
    // links, 0 and 1 pass and 2 is refused.
    if (i < 0 || static_cast<size_t>(i) >= links.size()) {
        return KavoLinkErrorInvalidLinkIndex;
    }
    // edit gets a reference into the vector, which is valid only until links are added or removed.
    // The list is passed too, for edits that need the network or the whole vector.
    return edit(links[static_cast<size_t>(i)], *list);
}

// Writes text and its zero when *len can hold both; *len becomes the text length.
KavoLinkError copy_text(const std::string& text, char* buf, int32_t* len) {
    // *len is both input and output: the buffer size going in, the text length without the zero
    // coming out. On an error both buffer and *len stay as they were.
    if (buf == nullptr || len == nullptr) {
        return KavoLinkErrorArgumentIsNull;
    }
    // The extra one is for the terminating zero: "abcd" needs *len of at least 5 and leaves 4 in
    // it. A caller that reuses the buffer must therefore set *len back to its size before the next
    // call.
    if (*len < 0 || static_cast<size_t>(*len) < text.size() + 1) {
        return KavoLinkErrorInsufficientBufferSize;
    }
    // c_str() guarantees a zero after the last character, so copying size() + 1 bytes also ends
    // the text in the buffer.
    std::memcpy(buf, text.c_str(), text.size() + 1);
    *len = KAVO_CAST(i32, text.size());
    return KavoLinkErrorOk;
}

// field maps a record to a reference to one of its texts. ipAddress turns on the address check,
// for fields that do not take a host name. A refused text leaves the old one in place.
template <typename Field> KavoLinkError set_text(const char* sel, int32_t i, const char* text, bool ipAddress,
                                                 Field field) {
    return with_link(sel, i, [&](LinkSettings& link, PluginLinkList&) -> KavoLinkError {
        if (text == nullptr) {
            return KavoLinkErrorArgumentIsNull;
        }
        // The null test above has to come first, since is_ip_address() gets the raw pointer.
        if (ipAddress && !is_ip_address(text)) {
            return KavoLinkErrorInvalidIpAddress;
        }
        field(link) = text;
        return KavoLinkErrorOk;
    });
}

template <typename Field> KavoLinkError get_text(const char* sel, int32_t i, char* buf, int32_t* len, Field field) {
    return with_link(sel, i, [&](LinkSettings& link, PluginLinkList&) -> KavoLinkError { return copy_text(field(link), buf, len); });
}

// The value is stored as given, so a setter that accepts only certain values, such as
// set_link_mode(), does its own test instead of using this.
template <typename T, typename Field> KavoLinkError set_value(const char* sel, int32_t i, T value, Field field) {
    return with_link(sel, i, [&](LinkSettings& link, PluginLinkList&) -> KavoLinkError {
        field(link) = value;
        return KavoLinkErrorOk;
    });
}

// read may return a field or a computed value, which lets the mode and the key count share this
// path with plain fields. *out is written only when the link exists.
template <typename T, typename Read> KavoLinkError get_value(const char* sel, int32_t i, T* out, Read read) {
    return with_link(sel, i, [&](LinkSettings& link, PluginLinkList&) -> KavoLinkError {
        if (out == nullptr) {
            return KavoLinkErrorArgumentIsNull;
        }
        *out = read(link);
        return KavoLinkErrorOk;
    });
}

// The auto& return type makes the lambda yield the field itself, so one expression serves both
// setters and getters. With plain auto the setters would change a copy and the edit would be lost.
// expr may be nested, as in p2p_settings.enable.
#define KAVO_LINK_FIELD(expr) [](LinkSettings & l) -> auto& { return l.expr; }

// Does not go through with_link(), because an empty list is a valid answer here: it gives 0 and
// Ok, not NoLinksConfigured.
KavoLinkError link_count(const char* sel, int32_t* count) {
    PluginLinkList* list = link_list(sel);
    if (list == nullptr) {
        return KavoLinkErrorInvalidEntityId;
    }
    if (count == nullptr) {
        return KavoLinkErrorArgumentIsNull;
    }
    *count = KAVO_CAST(i32, list->links().size());
    return KavoLinkErrorOk;
}

// Plug-ins see the mode as a number: 0 is receiver, 1 is sender. Any other number is refused and
// the link keeps its mode.
KavoLinkError set_link_mode(const char* sel, int32_t i, int32_t mode) {
    return with_link(sel, i, [&](LinkSettings& link, PluginLinkList&) -> KavoLinkError {
        if (mode != 0 && mode != 1) {
            return KavoLinkErrorInvalidLinkMode;
        }
        link.mode = mode == 0 ? Config::LinkMode::receiver : Config::LinkMode::sender;
        return KavoLinkErrorOk;
    });
}
// The reverse of set_link_mode(): receiver reads as 0 and whatever is not receiver as 1.
KavoLinkError link_mode(const char* sel, int32_t i, int32_t* mode) {
    return get_value(sel, i, mode, [](LinkSettings& l) { return l.mode == Config::LinkMode::receiver ? 0 : 1; });
}
// The true argument requires the text to pass is_ip_address(); otherwise InvalidIpAddress is
// returned.
KavoLinkError set_link_bind_ip(const char* sel, int32_t i, const char* ip) {
    return set_text(sel, i, ip, true, KAVO_LINK_FIELD(bind_ip));
}
KavoLinkError link_bind_ip(const char* sel, int32_t i, char* buf, int32_t* len) {
    return get_text(sel, i, buf, len, KAVO_LINK_FIELD(bind_ip));
}
KavoLinkError set_link_receive_port(const char* sel, int32_t i, int32_t port) {
    return set_value(sel, i, port, KAVO_LINK_FIELD(receive_port));
}
KavoLinkError link_receive_port(const char* sel, int32_t i, int32_t* port) {
    return get_value(sel, i, port, KAVO_LINK_FIELD(receive_port));
}
// Stored as given: a host name is accepted.
KavoLinkError set_link_destination_ip(const char* sel, int32_t i, const char* address) {
    return set_text(sel, i, address, false, KAVO_LINK_FIELD(destination_ip));
}
KavoLinkError link_destination_ip(const char* sel, int32_t i, char* buf, int32_t* len) {
    return get_text(sel, i, buf, len, KAVO_LINK_FIELD(destination_ip));
}
KavoLinkError set_link_destination_port(const char* sel, int32_t i, int32_t port) {
    return set_value(sel, i, port, KAVO_LINK_FIELD(destination_port));
}
KavoLinkError link_destination_port(const char* sel, int32_t i, int32_t* port) {
    return get_value(sel, i, port, KAVO_LINK_FIELD(destination_port));
}
// Only the path text is stored. The file is not opened here, so a wrong path is not reported by
// this call.
KavoLinkError set_link_encryption_private_key_path(const char* sel, int32_t i, const char* path) {
    return set_text(sel, i, path, false, KAVO_LINK_FIELD(encryption_settings.private_key_path));
}
KavoLinkError link_encryption_private_key_path(const char* sel, int32_t i, char* buf, int32_t* len) {
    return get_text(sel, i, buf, len, KAVO_LINK_FIELD(encryption_settings.private_key_path));
}

// Adds at the end without looking for an equal entry, so the same text added twice is stored
// twice. The string is built from text, so the plug-in may free its own copy after the call.
template <typename List> KavoLinkError append_text(const char* sel, int32_t i, const char* text, List list) {
    return with_link(sel, i, [&](LinkSettings& link, PluginLinkList&) -> KavoLinkError {
        if (text == nullptr) {
            return KavoLinkErrorArgumentIsNull;
        }
        list(link).emplace_back(text);
        return KavoLinkErrorOk;
    });
}
// Clearing a list that is already empty is also Ok; only the link itself has to exist.
template <typename List> KavoLinkError clear_list(const char* sel, int32_t i, List list) {
    return with_link(sel, i, [&](LinkSettings& link, PluginLinkList&) -> KavoLinkError {
        list(link).clear();
        return KavoLinkErrorOk;
    });
}

// The key is kept as text and is not parsed here.
KavoLinkError add_link_encryption_allowed_public_key(const char* sel, int32_t i, const char* key) {
    return append_text(sel, i, key, KAVO_LINK_FIELD(encryption_settings.allowed_public_keys));
}
// Removes every entry equal to the key.
KavoLinkError remove_link_encryption_allowed_public_key(const char* sel, int32_t i, const char* key) {
    return with_link(sel, i, [&](LinkSettings& link, PluginLinkList&) -> KavoLinkError {
        if (key == nullptr) {
            return KavoLinkErrorArgumentIsNull;
        }
        std::vector<std::string>& keys = link.encryption_settings.allowed_public_keys;
        // The size before and after tells whether anything matched. From keys A, B, A, removing A
        // leaves one entry and returns Ok, while removing C leaves all three and returns
        // InvalidPublicKey.
        const size_t before = keys.size();
        std::erase(keys, std::string(key));
        return keys.size() == before ? KavoLinkErrorInvalidPublicKey : KavoLinkErrorOk;
    });
}
// Gives the upper bound for the keyIndex of link_encryption_allowed_public_key(): a count of 3
// allows 0 to 2.
KavoLinkError link_encryption_allowed_public_key_count(const char* sel, int32_t i, int32_t* count) {
    return get_value(sel, i, count,
                     [](LinkSettings& l) { return KAVO_CAST(i32, l.encryption_settings.allowed_public_keys.size()); });
}
// Two indexes are at work: i picks the link and keyIndex picks the key inside it, each with its
// own error code.
KavoLinkError link_encryption_allowed_public_key(const char* sel, int32_t i, int32_t keyIndex, char* buf,
                                                 int32_t* len) {
    return with_link(sel, i, [&](LinkSettings& link, PluginLinkList&) -> KavoLinkError {
        // copy_text() tests these pointers as well; testing them here makes a null pointer win
        // over a bad key index.
        if (buf == nullptr || len == nullptr) {
            return KavoLinkErrorArgumentIsNull;
        }
        const std::vector<std::string>& keys = link.encryption_settings.allowed_public_keys;
        if (keyIndex < 0 || static_cast<size_t>(keyIndex) >= keys.size()) {
            return KavoLinkErrorInvalidPublicKeyIndex;
        }
        return copy_text(keys[static_cast<size_t>(keyIndex)], buf, len);
    });
}
KavoLinkError clear_link_encryption_allowed_public_keys(const char* sel, int32_t i) {
    return clear_list(sel, i, KAVO_LINK_FIELD(encryption_settings.allowed_public_keys));
}
// Both internal addresses go through the is_ip_address() check, unlike the destination of the link
// itself.
KavoLinkError set_link_encryption_internal_source_ip(const char* sel, int32_t i, const char* ip) {
    return set_text(sel, i, ip, true, KAVO_LINK_FIELD(encryption_settings.internal_source_ip));
}
KavoLinkError link_encryption_internal_source_ip(const char* sel, int32_t i, char* buf, int32_t* len) {
    return get_text(sel, i, buf, len, KAVO_LINK_FIELD(encryption_settings.internal_source_ip));
}
KavoLinkError set_link_encryption_internal_destination_ip(const char* sel, int32_t i, const char* ip) {
    return set_text(sel, i, ip, true, KAVO_LINK_FIELD(encryption_settings.internal_destination_ip));
}
KavoLinkError link_encryption_internal_destination_ip(const char* sel, int32_t i, char* buf, int32_t* len) {
    return get_text(sel, i, buf, len, KAVO_LINK_FIELD(encryption_settings.internal_destination_ip));
}

// A default record (fresh uuid, sender, ports 47000) becomes the last link.
KavoLinkError add_link(const char* sel) {
    // Uses link_list() directly, since with_link() would refuse an empty list and the first link
    // could never be added. The new link's index is the old count: with two links present it is 2.
    // Growing the vector may move the records, so references taken earlier must not be used
    // afterwards.
    PluginLinkList* list = link_list(sel);
    if (list == nullptr) {
        return KavoLinkErrorInvalidEntityId;
    }
    list->links().emplace_back();
    return KavoLinkErrorOk;
}
// Later links move down by one: after removing index 1 of three links, the former link 2 answers
// to index 1. Plug-ins that keep indexes must adjust them.
KavoLinkError remove_link(const char* sel, int32_t i) {
    return with_link(sel, i, [&](LinkSettings&, PluginLinkList& list) -> KavoLinkError {
        // The erase ends the life of the record that with_link() passed in, which is why that
        // parameter has no name here and is not used.
        list.links().erase(list.links().begin() + i);
        return KavoLinkErrorOk;
    });
}

KavoLinkError set_link_p2p_enabled(const char* sel, int32_t i, bool enabled) {
    return set_value(sel, i, enabled, KAVO_LINK_FIELD(p2p_settings.enable));
}
KavoLinkError link_p2p_enabled(const char* sel, int32_t i, bool* enabled) {
    return get_value(sel, i, enabled, KAVO_LINK_FIELD(p2p_settings.enable));
}
KavoLinkError set_link_p2p_stun_server(const char* sel, int32_t i, const char* server) {
    return set_text(sel, i, server, false, KAVO_LINK_FIELD(p2p_settings.stun_server));
}
KavoLinkError link_p2p_stun_server(const char* sel, int32_t i, char* buf, int32_t* len) {
    return get_text(sel, i, buf, len, KAVO_LINK_FIELD(p2p_settings.stun_server));
}
// The subnet is stored as text without parsing. Entries can only be added one at a time or cleared
// together.
KavoLinkError add_link_p2p_excluded_subnet(const char* sel, int32_t i, const char* subnet) {
    return append_text(sel, i, subnet, KAVO_LINK_FIELD(p2p_settings.excluded_subnets));
}
KavoLinkError clear_link_p2p_excluded_subnets(const char* sel, int32_t i) {
    return clear_list(sel, i, KAVO_LINK_FIELD(p2p_settings.excluded_subnets));
}

// This is live state from the network, not a setting, so it needs a valid network besides an
// existing link; without one the result is Unknown.
KavoLinkError link_p2p_status(const char* sel, int32_t i, KavoLinkP2PStatus_s* out) {
    return with_link(sel, i, [&](LinkSettings& link, PluginLinkList& list) -> KavoLinkError {
        if (out == nullptr) {
            return KavoLinkErrorArgumentIsNull;
        }
        if (!list.hasNetwork()) {
            return KavoLinkErrorUnknown;
        }
        LinkStatusRecord status;
        // The result of p2pStatus() is not tested, so the record must start out as zeros: if the
        // query writes nothing, the plug-in receives state 0 and empty texts, not stack contents.
        std::memset(&status, 0, sizeof(status));
        list.p2pStatus(link.uuid, &status);
        // Only kinds 0 to 5 are passed on; for any other kind out->state keeps the value the
        // caller had in it.
        if (status.kind >= 0 && status.kind <= 5) {
            out->state = static_cast<u32>(status.kind);
        }
        // The length comes from the destination, so local_text and remote_text must be at least as
        // large as the plug-in's two arrays. Keep this in mind when changing either record.
        std::memcpy(out->first_text, status.local_text, sizeof(out->first_text));
        std::memcpy(out->second_text, status.remote_text, sizeof(out->second_text));
        return KavoLinkErrorOk;
    });
}

// Translates one sender's statistics into the plug-in record. It writes every field that it maps,
// but leaves the type and next of the record alone, since the caller's walk depends on them.
void copy_receive_stats(const SenderReceiveStats& entry, KavoLinkStatsInterface_s* out) {
    out->sender_address = std::bit_cast<i32>(entry.key.address);
    // bit_cast keeps the bits and requires equal sizes. A port with the bits of 50000 reads as
    // -15536 in the signed field, and the plug-in gets 50000 back by casting to an unsigned 16-bit
    // type.
    out->sender_port = std::bit_cast<i16>(entry.key.port);
    // Both frame arrays must hold kReceiveStatsFrames elements; the order of the frames is kept.
    for (int k = 0; k < kReceiveStatsFrames; ++k) {
        const FrameReceiveStats& from = entry.frames[static_cast<size_t>(k)];
        KavoLinkStatsFrame_s& to = out->frames[k];
        to.emit_time = static_cast<u64>(from.emit_time);
        to.lost_packets = static_cast<u32>(from.lost_packets);
        to.frame_number = static_cast<u32>(from.frame_number);
        // Carried over bit by bit, unlike the value casts around it, so the reader must interpret
        // the bits in the source field's type.
        to.channel_usage = std::bit_cast<u32>(from.channel_usage);
        to.arrival_time_ns = static_cast<u64>(from.arrival_time);
        to.packet_receive_time_ns = static_cast<u64>(from.packet_receive_time);
        to.counter = static_cast<u32>(from.counter);
    }
    // A negative elapsed time is raised to 0 first, because -1 cast to u64 would read as
    // 18446744073709551615 ns.
    out->last_seen_ns = static_cast<u64>(std::max<i64>(0, entry.last_seen.elapsedNanos()));
}

// Fills each record of the caller's list; the first failing record ends the walk.
KavoLinkError link_stats_interface(const char* sel, int32_t i, KavoLinkStats_s* list) {
    // The caller builds the chain and sets type and next in each record; the type decides which
    // larger record is filled. Records before a failing one keep their new contents, so after an
    // error the chain may be partly filled.
    return with_link(sel, i, [&](LinkSettings& link, PluginLinkList& links) -> KavoLinkError {
        if (list == nullptr) {
            return KavoLinkErrorArgumentIsNull;
        }
        if (!links.hasNetwork()) {
            return KavoLinkErrorInvalidEntityId;
        }
        // Taken once before the walk, so that every interface record in the chain shows the same
        // snapshot.
        const std::vector<SenderReceiveStats> senders = links.receiveStatistics();
        // Senders are matched by link index, not uuid, and the first match is used; further
        // senders on the same link are not reported.
        const auto picked = std::find_if(senders.begin(), senders.end(),
                                         [&](const SenderReceiveStats& s) { return s.link_index == i; });
        for (KavoLinkStats_s* record = list; record != nullptr; record = record->next) {
            if (record->type == KAVO_LINK_STATS_LINK) {
                // The record receives a pointer into this buffer, so the buffer must outlive the
                // call and sits in the plug-in's state. It is refilled for each link record, so
                // entries from an earlier record or call should be read before the next one.
                PodVec<net::link::ExtendedLinkStat>& buffer = plugin_call().state->linkStatsBuffer;
                if (!links.linkStatistics(link.uuid, &buffer)) {
                    return KavoLinkErrorUnknown;
                }
                // The cast relies on the type tag: a caller that sets KAVO_LINK_STATS_LINK must
                // have allocated the full KavoLinkStatsLink_s.
                auto* out = reinterpret_cast<KavoLinkStatsLink_s*>(record);
                out->length = buffer.len;
                out->capacity = buffer.capacity;
                out->entries = buffer.data;
            } else if (record->type == KAVO_LINK_STATS_INTERFACE) {
                // Tested only when an interface record turns up, so a chain of link records alone
                // does not fail because no sender was seen.
                if (picked == senders.end()) {
                    return KavoLinkErrorNoTrafficOnLink;
                }
                copy_receive_stats(*picked, reinterpret_cast<KavoLinkStatsInterface_s*>(record));
            } else {
                return KavoLinkErrorInvalidType;
            }
        }
        return KavoLinkErrorOk;
    });
}

KavoLinkError set_link_to_relay_link(const char* sel, int32_t i, bool isRelay) {
    return set_value(sel, i, isRelay, KAVO_LINK_FIELD(is_relay_link));
}
// These two check their output first.
KavoLinkError link_is_relay_link(const char* sel, int32_t i, bool* isRelay) {
    // A null output is reported even when the selector or index is bad too; get_value() alone
    // would report those first.
    return isRelay == nullptr ? KavoLinkErrorArgumentIsNull : get_value(sel, i, isRelay, KAVO_LINK_FIELD(is_relay_link));
}
KavoLinkError set_link_send_to_relay(const char* sel, int32_t i, bool send) {
    return set_value(sel, i, send, KAVO_LINK_FIELD(send_to_relay));
}
KavoLinkError link_send_to_relay(const char* sel, int32_t i, bool* send) {
    return send == nullptr ? KavoLinkErrorArgumentIsNull : get_value(sel, i, send, KAVO_LINK_FIELD(send_to_relay));
}
KavoLinkError set_link_drop_outgoing_packets(const char* sel, int32_t i, bool drop) {
    return set_value(sel, i, drop, KAVO_LINK_FIELD(drop_outgoing_packets));
}

KavoLinkError link_time_since_last_received_packet_ns(const char* sel, int32_t i, uint64_t* ns) {
    return with_link(sel, i, [&](LinkSettings& link, PluginLinkList& list) -> KavoLinkError {
        if (ns == nullptr) {
            return KavoLinkErrorArgumentIsNull;
        }
        // A missing network gives InvalidEntityId, as in link_stats_interface(), while a query
        // that fails on a valid network gives Unknown.
        if (!list.hasNetwork()) {
            return KavoLinkErrorInvalidEntityId;
        }
        // The query writes to a local, so *ns changes only on success.
        u64 value = 0;
        if (!list.timeSinceLastReceivedNs(link.uuid, &value)) {
            return KavoLinkErrorUnknown;
        }
        *ns = value;
        return KavoLinkErrorOk;
    });
}

// --- Streamer shortcuts: the project's own links, no index ---

std::vector<LinkSettings>* streamer_links() {
    // A result that is not null always has at least one link, so the shortcuts call front()
    // without a further test. It also means the application type is 2 and a host exists.
    PluginHost* host = current_host();
    if (host == nullptr || host->applicationType() != 2) {
        return nullptr;
    }
    PluginLinkList* list = host->projectLinks();
    return list != nullptr && !list->links().empty() ? &list->links() : nullptr;
}

// Reads the first link only, while the setter below writes all of them; links edited one by one
// can therefore differ from what this reports.
bool zirodava_destination_ip(char* buf, int32_t* len) {
    std::vector<LinkSettings>* links = streamer_links();
    return links != nullptr && two_call_text(links->front().destination_ip, buf, len);
}

bool set_zirodava_links_destination_ip(const char* address) {
    PluginHost* host = current_host();
    // A null address skips the lookup and falls into the same false as missing links.
    std::vector<LinkSettings>* links = address != nullptr ? streamer_links() : nullptr;
    // The order matters: links being set proves that host is not null, so host may be used only in
    // the second operand. Nothing is changed while isZirodavaRunning() is true.
    if (links == nullptr || host->isZirodavaRunning()) {
        return false;
    }
    for (LinkSettings& link : *links) {
        link.destination_ip = address;
    }
    return true;
}

bool set_zirodava_links_destination_port(int32_t port) {
    PluginHost* host = current_host();
    std::vector<LinkSettings>* links = streamer_links();
    // All checks come before the loop, so a refused port changes no link. 1 and 65535 are
    // accepted, 0 and 65536 are not.
    if (links == nullptr || host->isZirodavaRunning() || port < 1 || port > 65535) {
        return false;
    }
    for (LinkSettings& link : *links) {
        link.destination_port = port;
    }
    return true;
}

// Returns 0 when there are no streamer links, a value that set_zirodava_links_destination_port()
// never stores.
int32_t zirodava_destination_port() {
    std::vector<LinkSettings>* links = streamer_links();
    return links != nullptr ? links->front().destination_port : 0;
}

// Takes a selector, so it also reaches a remote entity's links. Unlike the two destination setters
// it changes only the first link and does not ask whether the streamer is running.
bool set_first_link_receive_port(const char* sel, int32_t port) {
    PluginLinkList* list = link_list(sel);
    if (list == nullptr || list->links().empty() || port < 1 || port > 65535) {
        return false;
    }
    list->links().front().receive_port = port;
    return true;
}

// False leaves *port as it was, whether the list, its links or the pointer is missing.
bool first_link_receive_port(const char* sel, int32_t* port) {
    PluginLinkList* list = link_list(sel);
    if (list == nullptr || list->links().empty() || port == nullptr) {
        return false;
    }
    *port = list->links().front().receive_port;
    return true;
}

// A template because the records are separate types that share these field names. A record that
// lacks one of the fields fails to compile, so a new function needs its field in all three.
template <typename Record> void fill(Record& r) {
    r.link_count = link_count;
    r.set_link_mode = set_link_mode;
    r.link_mode = link_mode;
    r.set_link_bind_ip = set_link_bind_ip;
    r.link_bind_ip = link_bind_ip;
    r.set_link_receive_port = set_link_receive_port;
    r.link_receive_port = link_receive_port;
    r.set_link_destination_ip = set_link_destination_ip;
    r.link_destination_ip = link_destination_ip;
    r.set_link_destination_port = set_link_destination_port;
    r.link_destination_port = link_destination_port;
    r.set_link_encryption_private_key_path = set_link_encryption_private_key_path;
    r.link_encryption_private_key_path = link_encryption_private_key_path;
    r.add_link_encryption_allowed_public_key = add_link_encryption_allowed_public_key;
    r.remove_link_encryption_allowed_public_key = remove_link_encryption_allowed_public_key;
    r.link_encryption_allowed_public_key_count = link_encryption_allowed_public_key_count;
    r.link_encryption_allowed_public_key = link_encryption_allowed_public_key;
    r.set_link_encryption_internal_source_ip = set_link_encryption_internal_source_ip;
    r.link_encryption_internal_source_ip = link_encryption_internal_source_ip;
    r.set_link_encryption_internal_destination_ip = set_link_encryption_internal_destination_ip;
    r.link_encryption_internal_destination_ip = link_encryption_internal_destination_ip;
    r.add_link = add_link;
    r.remove_link = remove_link;
    r.set_link_p2p_enabled = set_link_p2p_enabled;
    r.link_p2p_enabled = link_p2p_enabled;
    r.link_p2p_status = link_p2p_status;
    r.set_link_p2p_stun_server = set_link_p2p_stun_server;
    r.link_p2p_stun_server = link_p2p_stun_server;
    r.link_stats_interface = link_stats_interface;
    r.clear_link_encryption_allowed_public_keys = clear_link_encryption_allowed_public_keys;
    r.set_link_to_relay_link = set_link_to_relay_link;
    r.link_is_relay_link = link_is_relay_link;
    r.set_link_send_to_relay = set_link_send_to_relay;
    r.link_send_to_relay = link_send_to_relay;
    r.set_link_drop_outgoing_packets = set_link_drop_outgoing_packets;
    r.add_link_p2p_excluded_subnet = add_link_p2p_excluded_subnet;
    r.clear_link_p2p_excluded_subnets = clear_link_p2p_excluded_subnets;
    r.link_time_since_last_received_packet_ns = link_time_since_last_received_packet_ns;
    r.zirodava_destination_ip = zirodava_destination_ip;
    r.set_zirodava_links_destination_ip = set_zirodava_links_destination_ip;
    r.set_zirodava_links_destination_port = set_zirodava_links_destination_port;
    r.zirodava_destination_port = zirodava_destination_port;
    r.set_first_link_receive_port = set_first_link_receive_port;
    r.first_link_receive_port = first_link_receive_port;
}

} // namespace

// Gives code outside this file the same selector rules, including the null result, since
// link_list() is local to it.
PluginLinkList* plugin_link_list(const char* sel) {
    return link_list(sel);
}

void fill_link_functions(KavoPluginUpdateParams_s& record) {
    fill(record);
}
void fill_link_functions(KavoPluginDrawParams_s& record) {
    fill(record);
}
void fill_link_functions(KavoPluginGuiParams_s& record) {
    fill(record);
}

} // namespace Kavo
