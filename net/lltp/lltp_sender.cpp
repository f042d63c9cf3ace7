#include "net/lltp/lltp_sender.h"

#include "net/link/clock.h"
#include "net/link/datagram.h"
#include "net/link/lltp_payload.h"
#include "net/lltp/lltp_packet.h"
#include "utils/kavo_assert.h"
#include "utils/log.h"
#include "net/lltp/log_levels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <thread>
#include <vector>

namespace net::lltp {
namespace {

constexpr const char* kSenderTag = "net::lltp::lltp_sender";
constexpr u64 kDecoderMemory = 10 * 1024 * 1024;
constexpr u64 kFecHeader = 18;
constexpr u64 kPlainHeader = 8;
// The largest symbol a receiver takes (a multiple of 8); its packet, header
// and payload id included, stays well within a link datagram.
constexpr u64 kMaxFecPayload = kMaxSymbolSize / 8 * 8;
static_assert(kFecHeader + fec::kPayloadIdSize + kMaxFecPayload <= link::kMaxLltpPacketSize);

u64 ceil_div(u64 a, u64 b) {
    return (a + b - 1) / b;
}

// f32 to an unsigned count by truncation: negative or NaN 0, too large the maximum.
u64 to_count(float v) {
    if (std::isnan(v) || v <= 0.0f) {
        return 0;
    }
    if (v >= 18446744073709551615.0f) {
        return std::numeric_limits<u64>::max();
    }
    return static_cast<u64>(v);
}

struct LinkSnapshot {
    link::LinkConfig config;
    u32 index = 0;
    ZirodavaLinkFeedback feedback{1.0f, 0.0f, 0.0f, std::numeric_limits<u64>::max(), 0};
    bool feedback_valid = false;
    // The player's latest report holds an entry of it.
    bool reported = false;
    // Its entry in the player's latest report is fresh, however far behind
    // the group's fastest link it is. A report late to reach the streamer
    // (the player held up, its reports lost on the way) is no news of any
    // link: each answers as that report had it, so the group's shares and
    // sets stand through a gap in the reports.
    bool answering = false;
    // In a group with repair redundancy: it loses more than its set's
    // repair takes while another link of the group delivers (LinkDelivery).
    bool held_back = false;
    float range_start = 0.0f;
    float range_end = 1.0f;

    float capacity() const {
        return feedback.link_channel_usage > 0.0f ? feedback.link_bitrate / feedback.link_channel_usage
                                                  : 0.0f;
    }
};

struct BondingGroup {
    i32 bonding_group = 0;
    std::vector<std::size_t> links; // indices into the snapshots, sorted by uuid
    i32 fec_redundancy = 0;
    u32 valid_link_count = 0;
    u32 answering_link_count = 0;
    bool all_links_bad = true;
    // Links given a share by their capacity (assign_ranges).
    u32 sharing_link_count = 0;
    u64 packets = 0;
    u64 offset_packets = 0;
};

// The uuid with its first three fields byte-reversed, as the engine shows it.
std::array<u8, 16> display_id(const link::LinkUuid& uuid) {
    std::array<u8, 16> out{};
    std::memcpy(out.data(), uuid.data(), 16);
    std::reverse(out.begin(), out.begin() + 4);
    std::swap(out[4], out[5]);
    std::swap(out[6], out[7]);
    return out;
}

// Ranges by the capacity each link's feedback reports (dynamic bonding);
// each group's redundancy held to the links that share it, less one. A link
// shares when its feedback is valid; in a group whose FEC may lose links,
// when it answers, however far behind the fastest it is: its share of the
// planned packets is then a full set (plan_redundancy), so a slower link
// delays no frame while the others arrive, and carries the stream the
// moment a faster one is lost. (With shares for valid links alone, the
// fastest carried the whole stream and its repair, and its loss cost
// seconds of frames until the shares moved.) A link that stops answering
// (its feedback older than 200 ms) has no share from the next frame on: its
// packets go to the links that answer. While no report reaches the
// streamer at all, the last one's shares stand: read as every link gone
// quiet, the group fell back to an even split without redundancy, half a
// set a link, and a lossy link's half cost frames.
//
// A link held back for its losses (see LinkDelivery) shares nothing in such
// a group either: it carries the probe.
void assign_ranges(std::vector<BondingGroup>& groups, std::vector<LinkSnapshot>& snaps, bool use_fec,
                   bool no_feedback, std::vector<float>& group_capacity, std::vector<bool>& group_fallback) {
    for (std::size_t gi = 0; gi < groups.size(); ++gi) {
        BondingGroup& g = groups[gi];
        const bool spare = use_fec && g.fec_redundancy > 0;
        u32 held_back = 0;
        for (std::size_t si : g.links) {
            held_back += spare && snaps[si].answering && snaps[si].held_back ? 1 : 0;
        }
        g.sharing_link_count = spare ? g.answering_link_count - held_back : g.valid_link_count;
        g.fec_redundancy =
            g.fec_redundancy < 0
                ? 0
                : std::max<i32>(0, std::min<i32>(g.fec_redundancy, static_cast<i32>(g.sharing_link_count) - 1));
        const auto shares = [&](const LinkSnapshot& s) {
            return spare ? s.answering && !s.held_back : s.feedback_valid;
        };
        float capacity = 0.0f;
        for (std::size_t si : g.links) {
            if (shares(snaps[si])) {
                capacity += snaps[si].capacity();
            }
        }
        group_capacity[gi] = capacity;
        const bool fallback = no_feedback || g.sharing_link_count == 0 || capacity == 0.0f;
        group_fallback[gi] = fallback;
        float p = 0.0f;
        for (std::size_t si : g.links) {
            LinkSnapshot& s = snaps[si];
            if (!s.config.use_dynamic_bonding) {
                continue;
            }
            const bool sharing = shares(s);
            float share = 0.0f;
            if (fallback) {
                share = 1.0f / static_cast<float>(g.links.size());
            } else if (sharing) {
                share = s.capacity() / capacity;
            }
            s.range_start = p;
            s.range_end = p + share;
            if (fallback || sharing) {
                p = s.range_end;
            }
        }
    }
}

// One frame's view of the links: a snapshot of each with its feedback, and
// their bonding groups in order of each group's first link.
struct FrameLinks {
    std::vector<LinkSnapshot> snaps;
    std::vector<BondingGroup> groups;
    std::map<i32, std::size_t> group_of; // bonding group -> index into groups
    u32 largest_group = 1;               // links of the largest group: it decides the minimum packet count
};

FrameLinks snapshot_links(const std::vector<std::unique_ptr<link::Link>>& links, const FrameHandOver& frame,
                          const BandwidthControlSettingsPrefix& settings) {
    FrameLinks out;
    out.snaps.reserve(links.size());
    // The later of two feedback entries with one index wins.
    std::map<i32, const ZirodavaLinkFeedback*> feedback_by_index;
    for (const ZirodavaLinkFeedback& fb : frame.link_feedbacks) {
        feedback_by_index[fb.index] = &fb;
    }
    for (const auto& l : links) {
        LinkSnapshot s;
        s.config = l->config();
        s.index = l->index();
        auto it = feedback_by_index.find(static_cast<i32>(s.index));
        if (it != feedback_by_index.end()) {
            s.feedback = *it->second;
            s.reported = true;
            const float diff = s.feedback.link_latency_diff;
            s.answering = s.feedback.age_ns <= LinkDelivery::kFreshNs;
            s.feedback_valid = !(diff > settings.max_ms_behind_for_max_channel_usage) && s.answering;
        }
        out.snaps.push_back(s);
        const std::size_t si = out.snaps.size() - 1;
        auto [git, inserted] = out.group_of.emplace(s.config.bonding_group, out.groups.size());
        if (inserted) {
            out.groups.push_back({});
            out.groups.back().bonding_group = s.config.bonding_group;
        }
        BondingGroup& g = out.groups[git->second];
        g.fec_redundancy = s.config.group_fec_redundancy;
        if (s.feedback_valid) {
            ++g.valid_link_count;
            g.all_links_bad = false;
        }
        g.answering_link_count += s.answering ? 1 : 0;
        g.sharing_link_count = g.valid_link_count; // assign_ranges decides with bandwidth control on
        g.links.push_back(si);
    }
    for (BondingGroup& g : out.groups) {
        std::stable_sort(g.links.begin(), g.links.end(), [&](std::size_t a, std::size_t b) {
            return out.snaps[a].config.uuid < out.snaps[b].config.uuid;
        });
        out.largest_group = std::max<u32>(out.largest_group, static_cast<u32>(g.links.size()));
    }
    return out;
}

// The share of its packets a link of a group with repair redundancy may
// lose and still share: part of a set's repair (a frame of `frame_len`
// bytes in symbols of `symbol` bytes with its repair packets).
float loss_limit(u64 frame_len, u64 symbol, const BandwidthControlSettingsPrefix& settings, const PayloadConf& conf) {
    const u64 k = ceil_div(frame_len, std::max<u64>(1, symbol));
    const u64 e = std::max<u64>(to_count(settings.fec_amount * static_cast<float>(k)),
                                static_cast<u64>(std::max<i64>(0, conf.extra)));
    const float repair = static_cast<float>(e) / static_cast<float>(k + e);
    return std::max(LinkDelivery::kLeastLoss, LinkDelivery::kRepairShareLost * repair);
}

// Each link of a group with repair redundancy judged by what it delivers
// (LinkDelivery) from the player's latest report, `feedback_age_ns` after
// it reached the streamer; a lossy one is held back while another link of
// its group that answers delivers.
void judge_deliveries(std::map<link::LinkUuid, LinkDelivery>& delivery, FrameLinks& plan, bool use_fec, float limit,
                      u64 feedback_age_ns) {
    for (const BondingGroup& g : plan.groups) {
        if (!use_fec || g.fec_redundancy <= 0 || g.links.size() < 2) {
            continue;
        }
        bool delivering = false; // some link of the group answers and is judged delivering
        for (std::size_t si : g.links) {
            LinkSnapshot& s = plan.snaps[si];
            LinkDelivery& d = delivery[s.config.uuid];
            if (d.judge(s.reported ? &s.feedback : nullptr, feedback_age_ns, limit)) {
                const std::string to = s.config.destination.value_or(s.config.bind_address.to_string());
                if (d.lossy) {
                    KAVO_TAG_LOG(kLogInfo, kSenderTag,
                                 "Link %u (to %s) loses %.0f %% of its packets, more than its repair takes (%.0f "
                                 "%%): it carries a probe while another link of its group delivers",
                                 s.index, to.c_str(), 100.0f * d.judged_loss, 100.0f * limit);
                } else {
                    KAVO_TAG_LOG(kLogInfo, kSenderTag, "Link %u (to %s) shares its group again (%.0f %% of its "
                                 "packets lost)", s.index, to.c_str(), 100.0f * d.judged_loss);
                }
            }
            delivering = delivering || (s.answering && d.delivers(limit));
        }
        for (std::size_t si : g.links) {
            LinkSnapshot& s = plan.snaps[si];
            s.held_back = delivering && delivery[s.config.uuid].lossy;
        }
    }
}

// Marks what each link sent through the frame before the one being sent
// (its sends ended), for the judgement of what it delivers; entries of
// links gone are dropped.
void mark_sends(std::map<link::LinkUuid, LinkDelivery>& delivery,
                const std::vector<std::unique_ptr<link::Link>>& links, u16 frame) {
    const int lltp_row = link::queued_type_row(static_cast<u8>(link::NetworkPacketType::Lltp));
    std::map<link::LinkUuid, LinkDelivery> kept;
    for (const auto& l : links) {
        LinkDelivery& d = kept[l->config().uuid];
        if (auto it = delivery.find(l->config().uuid); it != delivery.end()) {
            d = std::move(it->second);
        }
        d.sent_through(frame, l->stats().counter(lltp_row, link::kSentDatagrams));
    }
    delivery.swap(kept);
}

// What goes out per link: the shared buffer and the size of each packet in it.
struct FramePackets {
    std::vector<std::shared_ptr<const std::vector<u8>>> link_data;
    std::optional<link::LltpFecInfo> fec_info;
    u64 data_per_packet = 0;
    u64 total_bytes = 0;
    u32 group_count = 0; // FEC: the groups encoded; 0 without FEC
};

// Without FEC every link sends ranges of the frame itself.
FramePackets plain_packets(const FrameHandOver& frame, const PayloadConf& conf, std::size_t link_count) {
    FramePackets out;
    out.link_data.assign(link_count, frame.frame);
    out.data_per_packet = conf.data_per_packet;
    out.total_bytes = frame.frame->size();
    return out;
}

// Each group's packets, `base_total` or more with its redundancy over
// several links, and where they start in the encoding; returns the packets
// beyond `base_total` over all groups.
u64 plan_group_packets(std::vector<BondingGroup>& groups, std::vector<LinkSnapshot>& snaps, u64 base_total) {
    u64 offset = 0;
    u64 sum_x = 0;
    for (BondingGroup& g : groups) {
        u64 packets = base_total;
        if (g.fec_redundancy > 0 && g.links.size() >= 2 && g.sharing_link_count > 1) {
            std::vector<float> widths;
            for (std::size_t si : g.links) {
                widths.push_back(snaps[si].range_end - snaps[si].range_start);
            }
            packets = plan_redundancy(widths, base_total, g.fec_redundancy);
            if (packets != base_total) {
                // The links' ranges become their shares of the planned packets.
                float p = 0.0f;
                for (std::size_t i = 0; i < g.links.size(); ++i) {
                    LinkSnapshot& s = snaps[g.links[i]];
                    s.range_start = p;
                    s.range_end = p + widths[i];
                    p = s.range_end;
                }
            }
        }
        sum_x += packets - base_total;
        g.packets = packets;
        g.offset_packets = offset;
        offset += g.packets;
    }
    return sum_x;
}

// Why a frame cannot be sent with FEC; `packets` names the group's count
// when it is too many.
struct FecRefusal {
    enum Kind { kNone, kTooLargeForBlock, kTooManyPackets } kind = kNone;
    u64 packets = 0;
};

// One RaptorQ encoding of the frame whose packets are laid out group after
// group: the source symbols and repair for every group, each group's own
// buffer, each link the buffer of its group.
FecRefusal fec_packets(const FrameHandOver& frame, const BandwidthControlSettingsPrefix& settings,
                       const PayloadConf& conf, FrameLinks& plan, FramePackets& out) {
    const u64 frame_len = frame.frame->size();
    const std::optional<fec::TransmissionParams> params =
        fec::derive_transmission_params(frame_len, static_cast<u16>(conf.data_per_packet), 8, 8, kDecoderMemory);
    if (!params || params->source_blocks != 1 || params->sub_blocks != 1 ||
        frame_len > std::numeric_limits<u32>::max()) {
        return {FecRefusal::kTooLargeForBlock};
    }
    std::vector<BondingGroup>& groups = plan.groups;
    const u64 t = params->symbol_size;
    const u64 k = ceil_div(frame_len, t);
    const u64 e = std::max<u64>(to_count(settings.fec_amount * static_cast<float>(k)),
                                static_cast<u64>(std::max<i64>(0, conf.extra)));
    const u64 base_total = k + e;
    const u64 packet_len = t + fec::kPayloadIdSize;
    const u64 sum_x = plan_group_packets(groups, plan.snaps, base_total);
    const u32 group_count = static_cast<u32>(groups.size());
    KAVO_ASSERT(group_count > 0);
    const u64 total_extra = (group_count - 1) * k + group_count * e + sum_x;
    // Every group's packets must fit one payload of the link layer.
    for (const BondingGroup& g : groups) {
        if (g.packets > link::kLltpMaxPacketCount || total_extra > std::numeric_limits<u32>::max()) {
            return {FecRefusal::kTooManyPackets, g.packets};
        }
    }
    std::vector<std::shared_ptr<std::vector<u8>>> group_buffers(groups.size());
    for (std::size_t gi = 0; gi < groups.size(); ++gi) {
        group_buffers[gi] = std::make_shared<std::vector<u8>>(groups[gi].packets * packet_len);
    }
    std::size_t current = 0;
    const u32 packet_count = fec::encode_to(
        frame.frame->data(), frame_len, static_cast<u32>(total_extra), *params, [&](u32 i) {
            while (i >= groups[current].offset_packets + groups[current].packets) {
                ++current;
            }
            return group_buffers[current]->data() + (i - groups[current].offset_packets) * packet_len;
        });
    const u64 offset = groups.back().offset_packets + groups.back().packets;
    KAVO_ASSERT(k + total_extra == packet_count);
    KAVO_ASSERT(offset == packet_count);
    out.link_data.resize(plan.snaps.size());
    for (std::size_t si = 0; si < plan.snaps.size(); ++si) {
        out.link_data[si] = group_buffers[plan.group_of[plan.snaps[si].config.bonding_group]];
    }
    out.fec_info = link::LltpFecInfo{static_cast<u32>(frame_len), static_cast<u16>(t)};
    out.data_per_packet = packet_len;
    out.total_bytes = offset * packet_len;
    out.group_count = group_count;
    return {};
}

// The owner's callbacks with each group's capacity and each link's share.
// A dynamic link with a share of nothing is turned into a probe first.
void report_shares(const FrameHandOver& frame, FrameLinks& plan, const std::vector<float>& group_capacity,
                   const std::vector<bool>& group_fallback) {
    for (std::size_t gi = 0; gi < plan.groups.size(); ++gi) {
        const BondingGroup& g = plan.groups[gi];
        if (frame.group_callback) {
            frame.group_callback(frame.user, g.bonding_group, group_capacity[gi], g.all_links_bad);
        }
        for (std::size_t si : g.links) {
            LinkSnapshot& s = plan.snaps[si];
            // A share of nothing (feedback late or missing) is a probe:
            // the link layer's least two packets of a frame, which keep
            // the player measuring the link. At the range's end, since
            // an empty range at the start of the frame sends all of it.
            if (s.config.use_dynamic_bonding && !(s.range_end > s.range_start)) {
                s.range_start = 1.0f;
                s.range_end = 1.0f;
            }
            if (frame.link_callback) {
                const std::array<u8, 16> id = display_id(s.config.uuid);
                frame.link_callback(frame.user, g.bonding_group, id.data(), &s.feedback, s.range_start, s.range_end,
                                    s.capacity(), s.feedback_valid, s.config.use_dynamic_bonding && group_fallback[gi]);
            }
        }
    }
}

} // namespace

i64 clamp_max_packet_size(i64 requested, bool use_fec) {
    const i64 largest = use_fec ? static_cast<i64>(kFecHeader + kMaxFecPayload)
                                : static_cast<i64>(link::kMaxLltpPacketSize);
    return std::min(requested, largest);
}

PayloadConf compute_payload_conf(u64 n, u32 h, bool use_fec, i32 fec_min_extra_packets, i64 max_packet_size) {
    PayloadConf c;
    h = std::max<u32>(1, h);
    const i64 min_packets = 4 * static_cast<i64>(h);
    if (use_fec) {
        c.minimum_payload_size = 64;
        c.step = 8;
        c.header = kFecHeader;
        c.overhead = 50;
        const i64 m = fec_min_extra_packets;
        c.extra = m + std::max<i64>(0, min_packets - (m + static_cast<i64>(ceil_div(n, 64))));
    } else {
        c.minimum_payload_size = 1;
        c.step = 1;
        c.header = kPlainHeader;
        c.overhead = 36;
        c.extra = 0;
    }
    i64 largest = max_packet_size - static_cast<i64>(c.header);
    if (use_fec) {
        largest = std::min<i64>(largest, static_cast<i64>(kMaxFecPayload));
    }
    if (largest < static_cast<i64>(c.minimum_payload_size)) {
        c.data_per_packet = c.minimum_payload_size;
        return c;
    }
    const i64 least = std::max<i64>(0, min_packets - c.extra);
    c.data_per_packet = static_cast<u64>(largest);
    u64 best_waste = std::numeric_limits<u64>::max();
    for (u64 s = c.minimum_payload_size; s <= static_cast<u64>(largest); s += c.step) {
        const u64 count = ceil_div(n, s);
        if (static_cast<i64>(count) < least) {
            continue;
        }
        const u64 waste = (count + static_cast<u64>(std::max<i64>(0, c.extra))) * (s + c.overhead) - n;
        if (waste < best_waste) {
            best_waste = waste;
            c.data_per_packet = s;
        }
    }
    KAVO_ASSERT(c.data_per_packet >= c.minimum_payload_size);
    return c;
}

u64 plan_redundancy(std::vector<float>& widths, u64 base, i32 redundancy) {
    const std::size_t m = widths.size();
    if (redundancy <= 0 || m < 2 || base == 0) {
        return base;
    }
    const std::size_t r = std::min<std::size_t>(static_cast<std::size_t>(redundancy), m - 1);
    std::vector<std::size_t> order(m);
    for (std::size_t i = 0; i < m; ++i) {
        order[i] = i;
    }
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return widths[a] > widths[b]; });
    float lost = 0.0f;
    for (std::size_t i = 0; i < r; ++i) {
        lost += widths[order[i]];
    }
    double rest = 0.0;
    for (std::size_t i = r; i < m; ++i) {
        rest += std::max(0.0f, widths[order[i]]);
    }
    // The r largest shares carry all (or a link without dynamic bonding
    // sends every packet): no redundancy can be had.
    if (!(lost <= 0.99999988f) || !(rest > 0.0) || !std::isfinite(rest)) {
        return base;
    }
    // Packets in proportion to the shares, so many that the links left
    // after losing the r largest still carry `base`; a link never carries
    // more than `base` itself, a full set (more would be lost with it and
    // buy nothing: shares as uneven as 0.95 to 0.05 multiplied the stream
    // twentyfold).
    const double scale = static_cast<double>(base) / rest;
    std::vector<u64> counts(m);
    u64 total = 0;
    for (std::size_t i = 0; i < m; ++i) {
        // Whole packets; a share a rounding error above a whole number is that number.
        const double want = std::ceil(scale * static_cast<double>(std::max(0.0f, widths[i])) - 1e-4);
        counts[i] = std::min<u64>(base, want > 0.0 ? static_cast<u64>(want) : 0);
        total += counts[i];
    }
    if (total <= base) {
        return base;
    }
    // Shares of the planned packets, each boundary at a whole packet, as the
    // link layer places packet j of n at j / n.
    u64 before = 0;
    for (std::size_t i = 0; i < m; ++i) {
        const float start = static_cast<float>(before) / static_cast<float>(total);
        before += counts[i];
        widths[i] = static_cast<float>(before) / static_cast<float>(total) - start;
    }
    return total;
}

void LinkDelivery::sent_through(u16 frame, u64 datagrams) {
    if (!marks.empty() && (marks.back().frame == frame || datagrams < marks.back().sent)) {
        marks.clear(); // a frame number again or a counter begun afresh: the sender or link started over
    }
    marks.push_back({frame, datagrams, 0});
    if (marks.size() > kMarkedFrames) {
        marks.pop_front();
    }
}

bool LinkDelivery::judge(const ZirodavaLinkFeedback* report, u64 feedback_age_ns, float limit) {
    const auto start_over = [&] {
        counts.clear();
        loss.reset();
        beyond_since.reset();
    };
    if (feedback_age_ns > kFreshNs) {
        // No report reached the streamer for a while (the player held up,
        // or its reports lost on the way): nothing was heard of any link,
        // which is no news of this one. Its judgement and counts stand; the
        // next report's count spans the gap.
        return false;
    }
    if (report == nullptr || report->age_ns > kFreshNs) {
        silent = true;
        start_over();
        return false;
    }
    if (silent) {
        silent = false;
        start_over();
        if (lossy) {
            lossy = false;
            judged_loss = 0.0f; // not judged: it shares until it is
            return true;
        }
        return false;
    }
    if (report->counted_through == 0) {
        return false; // a player that does not count
    }
    const u16 frame = static_cast<u16>(report->counted_through - 1);
    const auto mark = std::find_if(marks.rbegin(), marks.rend(), [&](const Count& m) { return m.frame == frame; });
    if (mark == marks.rend() || (!counts.empty() && counts.back().frame == frame)) {
        return false; // a frame not sent here (or long ago), or no frame counted since
    }
    if (!counts.empty() && static_cast<u16>(frame - counts.back().frame) >= 0x8000u) {
        return false; // an older frame than the last counted
    }
    if (!counts.empty() && (mark->sent < counts.back().sent || report->received_packets < counts.back().received)) {
        start_over(); // the link's counter or the player's count begun afresh
    }
    counts.push_back({frame, mark->sent, report->received_packets});
    if (counts.size() > kKeptCounts) {
        counts.pop_front();
    }
    // The shortest window back from the newest count that is long enough.
    const u64 least = lossy ? kLeastProbeDatagrams : kLeastDatagrams;
    bool share_again = false;
    const Count& newest = counts.back();
    for (auto it = counts.rbegin() + 1; it != counts.rend(); ++it) {
        u64 sent = newest.sent - it->sent;
        if (static_cast<u16>(newest.frame - it->frame) < kWindowFrames || sent < least) {
            continue;
        }
        u64 lost = sent - std::min(sent, newest.received - it->received);
        if (!lossy) {
            // Its worst steps from one count to the next left out: a frame's
            // count the player missed (a clean link read now and then as
            // losing a start point's packets) is no loss spread over frames.
            std::vector<std::pair<u64, u64>> steps; // lost, sent
            for (auto step = counts.rbegin(); step != it; ++step) {
                const Count& before = *(step + 1);
                const u64 step_sent = step->sent - before.sent;
                steps.emplace_back(step_sent - std::min(step_sent, step->received - before.received), step_sent);
            }
            const std::size_t left_out = std::min<std::size_t>(kWorstStepsLeftOut, steps.size() / 4);
            std::partial_sort(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(left_out), steps.end(),
                              std::greater<>());
            for (std::size_t i = 0; i < left_out; ++i) {
                lost -= std::min(lost, steps[i].first);
                sent -= std::min(sent, steps[i].second);
            }
        }
        if (sent == 0) {
            break;
        }
        loss = static_cast<float>(lost) / static_cast<float>(sent);
        // A probe shares again on a reading one lost packet more would not
        // spoil (20 frames of a probe losing 30 % read so 1 in 10000 times).
        share_again = static_cast<float>(lost + 1) / static_cast<float>(sent) < 0.5f * limit;
        break;
    }
    if (!loss || !(lossy ? share_again : *loss > limit)) {
        beyond_since.reset();
        return false;
    }
    // Held for a few frames: the player's count of a frame may come before
    // that of the frames before it for a moment.
    if (!beyond_since) {
        beyond_since = newest.frame;
    }
    if (static_cast<u16>(newest.frame - *beyond_since) < kConfirmFrames) {
        return false;
    }
    // Judged afresh from the frames after the change.
    lossy = !lossy;
    judged_loss = *loss;
    start_over();
    return true;
}

LltpSender::LltpSender(u32 worker_threads)
    : workers_(worker_threads != 0 ? worker_threads
                                   : send_worker_count(std::max(1u, std::thread::hardware_concurrency()))),
      last_frame_time_(std::chrono::steady_clock::now()) {}

LltpSender::~LltpSender() {
    std::lock_guard pool(pool_mutex_);
    workers_.wait_idle();
}

std::unique_ptr<network_manager::FrameSender> LltpSender::create(network_manager::NetworkManager&) {
    return std::make_unique<LltpSender>();
}

void install_lltp_frame_sender() {
    network_manager::set_default_frame_sender_factory(&LltpSender::create);
}

u32 LltpSender::next_frame_no() const {
    std::shared_lock lock(stats_mutex_);
    return frame_no_;
}

u64 LltpSender::dropped_frames() const {
    std::shared_lock lock(stats_mutex_);
    return dropped_frames_;
}

std::vector<FrameSendRecord> LltpSender::statistics() const {
    std::shared_lock lock(stats_mutex_);
    return {records_.begin(), records_.end()};
}

float LltpSender::fps() const {
    std::shared_lock lock(stats_mutex_);
    return frame_rate_;
}

float LltpSender::bitrate_mbps() const {
    std::shared_lock lock(stats_mutex_);
    return send_rate_mbit_;
}

void LltpSender::record_frame_send(u64 total_bytes, u32 groups, bool fec, u64 packet_len) {
    const auto now = std::chrono::steady_clock::now();
    const float seconds = std::chrono::duration<float>(now - last_frame_time_).count();
    last_frame_time_ = now;
    const float share = fec ? 1.0f / static_cast<float>(std::max<u32>(1, groups)) : 1.0f;
    const float rate = 8.0f * share * static_cast<float>(total_bytes) / seconds / 1000000.0f;
    const float fr = 1.0f / seconds;
    send_rate_mbit_ = send_rate_mbit_ < 0.0f ? rate : send_rate_mbit_ + (rate - send_rate_mbit_) * 0.02f;
    frame_rate_ = frame_rate_ < 0.0f ? fr : frame_rate_ + (fr - frame_rate_) * 0.02f;
    if (records_.size() == 32) {
        records_.pop_front();
    }
    const float shared_bytes = share * static_cast<float>(total_bytes);
    i32 bytes = 0;
    if (!std::isnan(shared_bytes)) {
        bytes =
            shared_bytes >= 2147483647.0f ? std::numeric_limits<i32>::max() : static_cast<i32>(shared_bytes);
    }
    const u64 packets = ceil_div(total_bytes, packet_len);
    const u32 headers = static_cast<u32>((fec ? kFecHeader : kPlainHeader) * packets);
    FrameSendRecord r{};
    r.time_ns = static_cast<u64>(clock::nanos_since_start());
    r.bytes = static_cast<i32>(static_cast<u32>(bytes) + headers);
    r.frame_no = static_cast<i32>(frame_no_);
    r.packets = static_cast<u32>(std::min<u64>(std::numeric_limits<u32>::max(),
                                               ceil_div(packets, fec ? std::max<u32>(1, groups) : 1u)));
    records_.push_back(r);
}

void LltpSender::send_frame(network_manager::NetworkManager& manager, FrameHandOver frame) {
    if (!frame.frame || frame.frame->empty()) {
        return;
    }
    BandwidthControlSettingsPrefix settings{};
    if (frame.bandwidth_control_settings) {
        std::memcpy(&settings, frame.bandwidth_control_settings, sizeof(settings));
    }
    const u64 frame_len = frame.frame->size();

    std::unique_lock stats_lock(stats_mutex_);
    const i64 max_packet_size = clamp_max_packet_size(frame.max_packet_size, settings.use_fec);
    if (max_packet_size != frame.max_packet_size && frame.max_packet_size != warned_packet_size_) {
        // Once per setting: a larger packet would not reach the peer at all.
        warned_packet_size_ = frame.max_packet_size;
        KAVO_TAG_LOG(kLogWarning, kSenderTag,
                     "Packet size %lld is larger than a link datagram carries%s; packets of %lld bytes are sent",
                     static_cast<long long>(frame.max_packet_size), settings.use_fec ? " with FEC" : "",
                     static_cast<long long>(max_packet_size));
    }
    manager.with_links([&](const std::vector<std::unique_ptr<link::Link>>& links) {
        if (links.empty()) {
            return;
        }
        FrameLinks plan = snapshot_links(links, frame, settings);
        const PayloadConf conf = compute_payload_conf(frame_len, plan.largest_group, settings.use_fec,
                                                      settings.fec_min_extra_packets, max_packet_size);
        std::vector<float> group_capacity(plan.groups.size(), 0.0f);
        std::vector<bool> group_fallback(plan.groups.size(), false);
        if (settings.enable) {
            judge_deliveries(delivery_, plan, settings.use_fec,
                             loss_limit(frame_len, conf.data_per_packet, settings, conf), frame.feedback_age_ns);
            assign_ranges(plan.groups, plan.snaps, settings.use_fec, frame.link_feedbacks.empty(), group_capacity,
                          group_fallback);
        }

        FramePackets packets;
        if (!settings.use_fec) {
            packets = plain_packets(frame, conf, plan.snaps.size());
        } else if (const FecRefusal refused = fec_packets(frame, settings, conf, plan, packets);
                   refused.kind != FecRefusal::kNone) {
            drop_frame(refused.kind == FecRefusal::kTooLargeForBlock, frame_len, refused.packets);
            return;
        }
        if (settings.enable) {
            report_shares(frame, plan, group_capacity, group_fallback);
        }
        record_frame_send(packets.total_bytes, packets.group_count, settings.use_fec, packets.data_per_packet);
        // Once the frame before this one is out on every link: what each sent through it.
        const auto mark = [&] { mark_sends(delivery_, links, static_cast<u16>((frame_no_ + 65535) % 65536)); };
        queue_payloads(manager, plan.snaps.size(), mark, [&](std::size_t si) {
            link::LltpPayload payload;
            payload.fec = packets.fec_info;
            payload.data = packets.link_data[si];
            payload.link_uuid = plan.snaps[si].config.uuid;
            payload.data_per_packet = packets.data_per_packet;
            payload.frame_no = static_cast<u16>(frame_no_);
            if (settings.enable) {
                payload.range_start = plan.snaps[si].range_start;
                payload.range_end = plan.snaps[si].range_end;
            }
            return payload;
        });
        frame_no_ = (frame_no_ + 1) % 65536;
    });
}

void LltpSender::drop_frame(bool too_large_for_block, u64 frame_len, u64 group_packets) {
    ++dropped_frames_;
    u64 held = 0;
    if (!dropped_log_.allow(&held)) {
        return;
    }
    if (too_large_for_block) {
        KAVO_TAG_LOG(kLogError, kSenderTag, "Frame of %llu bytes is too large for one FEC block; dropped%s",
                     static_cast<unsigned long long>(frame_len), Kavo::log_suppressed_note(held).c_str());
    } else {
        KAVO_TAG_LOG(kLogError, kSenderTag, "FEC settings ask for %llu packets in one group; frame dropped%s",
                     static_cast<unsigned long long>(group_packets), Kavo::log_suppressed_note(held).c_str());
    }
}

void LltpSender::queue_payloads(network_manager::NetworkManager& manager, std::size_t count,
                                const std::function<void()>& idle,
                                const std::function<link::LltpPayload(std::size_t)>& payload_of) {
    std::lock_guard pool(pool_mutex_);
    if (workers_.queued_count() > 0) {
        KAVO_TAG_LOG(kLogDebug, kSenderTag, "Sender workers are busy");
    }
    workers_.wait_idle();
    idle();
    for (std::size_t si = 0; si < count; ++si) {
        network_manager::NetworkManager* m = &manager;
        workers_.queue([m, payload = payload_of(si)] {
            m->with_links([&](const std::vector<std::unique_ptr<link::Link>>& list) {
                for (const auto& l : list) {
                    if (l->config().uuid == payload.link_uuid) {
                        l->send_payload(payload);
                        return;
                    }
                }
            });
        });
    }
}

} // namespace net::lltp
