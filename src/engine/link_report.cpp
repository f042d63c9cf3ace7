/*
 * Polls the network side for each configured link, compares the answer with the entry kept from
 * the poll before, and logs when a link starts to run, fails or changes its text. update() builds
 * a new entry map on each poll that the interval lets through, and state() answers from that map
 * without asking the network. Entries are keyed by the link's uuid text, so a link keeps its
 * history when its place in the list changes.
 */
#include "engine/link_report.h"

#include <cstring>

#include "net/link/network_manager.h"
#include "network/network_manager_threaded_api.h"
#include "utils/log.h"

namespace Kavo {

namespace {

// "[v6]:port" for addresses holding ':', "v4:port" otherwise.
std::string address_text(const std::string& ip, i32 port) {
    // An IPv6 address has colons of its own, so brackets set the port apart: "::" with 47000 gives
    // "[::]:47000".
    if (ip.find(':') != std::string::npos) {
        return "[" + ip + "]:" + std::to_string(port);
    }
    return ip + ":" + std::to_string(port);
}

// Where the running link's socket is bound ("" when the network side does not say).
std::string local_address(NetworkManagerThreadedApi& network, const Uuid& link) {
    const net::network_manager::NetworkManager* manager = network_manager_raw_handle(network.getHandle());
    if (manager == nullptr) {
        return std::string();
    }
    net::link::LinkUuid id;
    std::memcpy(id.data(), link.bytes, 16);
    const auto address = manager->link_local_address(id);
    return address ? address->to_string() : std::string();
}

} // namespace

std::string describe_link(const Config::LinkSettings& link) {
    const std::string bind = link.bind_ip.empty() ? std::string("::") : link.bind_ip;
    if (link.mode == Config::LinkMode::receiver) {
        return "receiver on " + address_text(bind, link.receive_port);
    }
    return "sender to " + address_text(link.destination_ip, link.destination_port);
}

void LinkReport::update(NetworkManagerThreadedApi& network, const std::vector<Config::LinkSettings>& links, r64 now) {
    if (now - lastPoll_ < kPollSeconds) {
        return;
    }
    lastPoll_ = now;
    std::unordered_map<std::string, Entry> seen;
    for (size_t i = 0; i < links.size(); ++i) {
        const Config::LinkSettings& link = links[i];
        const std::string key = uuid_to_string(link.uuid);
        Entry entry;
        if (auto it = entries_.find(key); it != entries_.end()) {
            entry = it->second;
        }
        entry.position = static_cast<i32>(i) + 1;
        LinkReportState current;
        char* error = nullptr;
        const u8 errorKind = network.getLinkError(link.uuid, &error);
        i32 index = -1;
        // Other outcomes, such as a nonzero kind that is not 2 or a link without an index, leave
        // current at Pending.
        if (errorKind == 2) {
            current.kind = LinkReportState::Kind::Failed;
            current.text = error != nullptr ? error : "unknown link error";
        } else if (errorKind == 0 && network.getLinkIndex(link.uuid, &index)) {
            current.kind = LinkReportState::Kind::Running;
            current.text = local_address(network, link.uuid);
        }
        // Must come after the text was copied into current.text, since error points at the memory
        // given back here.
        network.freeLinkError(error);
        const bool changed = current.kind != entry.state.kind || current.text != entry.state.text;
        if (changed && current.kind == LinkReportState::Kind::Failed) {
            KAVO_LOG_ERROR("Link %d (%s) error: %s", entry.position, describe_link(link).c_str(),
                           current.text.c_str());
        } else if (changed && current.kind == LinkReportState::Kind::Running) {
            KAVO_LOG_INFO("Link %d (%s) running, bound to %s", entry.position, describe_link(link).c_str(),
                          current.text.empty() ? "an unknown address" : current.text.c_str());
        }
        // A Pending answer does not overwrite an earlier Running or Failed one: a link that goes
        // Failed "port taken", Pending, Failed "port taken" is logged once, not twice.
        if (current.kind != LinkReportState::Kind::Pending || entry.state.kind == LinkReportState::Kind::Pending) {
            entry.state = current;
        }
        seen.emplace(key, entry);
    }
    // Links no longer listed drop out here, so one that is added again later is reported anew.
    entries_ = std::move(seen);
}

LinkReportState LinkReport::state(const Uuid& link) const {
    auto it = entries_.find(uuid_to_string(link));
    return it != entries_.end() ? it->second.state : LinkReportState{};
}

void LinkReport::clear() {
    entries_.clear();
    // Lets the next update() poll at once instead of waiting out the interval.
    lastPoll_ = -1.0e9;
}

} // namespace Kavo
