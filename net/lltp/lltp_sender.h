#pragma once
// The LLTP frame sender of a sending network manager: cuts each encoded frame
// into per-link payloads, adds RaptorQ repair packets when forward error
// correction is on, shares each bonding group's packets between its links by
// the capacity the player reported, and queues one send job per link on the
// "LLTP Send Worker" pool.

#include "net/fec/fec.h"
#include "net/link/frame_sender.h"
#include "net/link/lltp_payload.h"
#include "net/link/network_manager.h"
#include "net/lltp/send_workers.h"
#include "utils/log_rate_limit.h"
#include "utils/types.h"

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <vector>

namespace net::lltp {

using network_manager::FrameHandOver;
using network_manager::FrameSendRecord;
using network_manager::ZirodavaLinkFeedback;

// The leading fields of the engine's bandwidth-control settings record, in its
// in-memory layout; the sender copies them out of the record through this
// view. The regulator's library, which sees the generated record, asserts
// the offset and type of every field here against it
// (src/modules/bandwidth_control/zirodava_bandwidth_control.cpp).
struct BandwidthControlSettingsPrefix {
    bool enable;
    bool enable_auto_mode_switch;
    bool use_fec;
    bool disable_output;
    i32 fec_min_extra_packets;
    float fec_amount;
    float dfec_bad_link_fade;
    float packet_loss_penalty_factor;
    float round_trip_derivative_penelty;
    float round_trip_derivative_cutoff;
    float channel_usage_averaging;
    bool use_redundancy_regulation;
    float bandwidth_cutoff_for_max_channel_usage;
    float max_ms_behind_for_max_channel_usage;
    float target_usage_offset;
    float bytes_in_flight_pid_i_asymmetric_factor;
};
static_assert(offsetof(BandwidthControlSettingsPrefix, fec_min_extra_packets) == 4);
static_assert(offsetof(BandwidthControlSettingsPrefix, use_redundancy_regulation) == 32);
static_assert(offsetof(BandwidthControlSettingsPrefix, max_ms_behind_for_max_channel_usage) == 40);

// Packet layout of one frame.
struct PayloadConf {
    u64 minimum_payload_size = 0;
    u64 step = 0;
    u64 header = 0;
    u64 overhead = 0; // header plus payload id plus IP/UDP
    u64 data_per_packet = 0;
    i64 extra = 0; // least number of repair packets (FEC)
};

// The packet size setting within what a link datagram carries (with FEC:
// within the largest symbol a receiver takes); larger settings are clamped.
i64 clamp_max_packet_size(i64 requested, bool use_fec);

// Chooses the payload size that wastes the fewest bytes on headers and
// padding, with at least four packets per link of the largest bonding group.
// `largest_group` is the most links sharing one bonding group (1 when none).
PayloadConf compute_payload_conf(u64 frame_len, u32 largest_group, bool use_fec, i32 fec_min_extra_packets,
                                 i64 max_packet_size);

// The packets of a bonding group with repair redundancy and its links'
// shares of them. `widths` are the links' shares of the group by capacity
// (in the group's link order), `base` the frame's packets with its repair
// packets (a full set), `redundancy` the links the group may lose. The
// group gets packets in proportion to the shares, so many that the links
// left after losing the `redundancy` largest still carry a full set, while
// no link carries more than a full set; `widths` become the links' shares
// of them, each boundary at a whole packet. Returns the group's packet
// count: `base` (widths untouched) when no redundancy can be had (one link,
// or the largest shares carry all).
u64 plan_redundancy(std::vector<float>& widths, u64 base, i32 redundancy);

// What a link of a bonding group with repair redundancy delivers of what it
// sends: the player's report of the link's received rate against the rate
// the link itself sent (its own byte counter), both smoothed alike. A link
// that loses more than its set's repair can take shares nothing (it carries
// the probe) while another link of its group delivers: its packets would be
// lost with it, and the frames they began wait for the other link's set.
// It shares again once the probe shows it delivering. A link never stops
// sharing while no other link of the group delivers: the group as a whole
// then cannot carry the stream, which is the regulator's to answer.
struct LinkDelivery {
    // The sent rate is smoothed per frame as the player smooths what it
    // receives (about 20 frames).
    static constexpr float kSmoothing = 0.05f;
    // The share of a set's repair a link may lose and still share (its set
    // then rebuilds the frame on its own), at least kLeastLoss; it shares
    // again below half of that.
    static constexpr float kRepairShareLost = 0.5f;
    static constexpr float kLeastLoss = 0.05f;
    // Both smoothed rates settle this long after a link's share changed (or
    // it began to send) before it is judged again: the player smooths per
    // picture it shows, the sender per frame, and after a full set turned
    // into a probe (a tenth of it) the two part for seconds (at 2 s a probe
    // losing 30 % read as 4 %).
    static constexpr double kSettleSeconds = 3.0;
    // A loss beyond the limit (or, held back, below half of it) must last
    // this long: the player's figure of one link moves by a tenth for a
    // moment when the frames begin to wait for another link's sets.
    static constexpr double kJudgeSeconds = 0.5;

    u64 sent_bytes = 0; // the link's LLTP byte counter at the last frame
    std::chrono::steady_clock::time_point at{};
    float sent_mbit = -1.0f;
    bool lossy = false;
    // Its reports stopped (a cut): when they come again the player's
    // figure starts afresh, and the link shares until it is judged again.
    bool silent = false;
    std::chrono::steady_clock::time_point judged_since{}; // share changed, first seen, or heard again
    std::optional<std::chrono::steady_clock::time_point> beyond_since; // the loss beyond the limit since

    // Judged since long enough for both figures to have settled.
    bool settled(std::chrono::steady_clock::time_point now) const {
        return std::chrono::duration<double>(now - judged_since).count() >= kSettleSeconds;
    }

    // The loss `reported_mbit` (the player's received rate of the link)
    // shows against the smoothed sent rate; nothing before the rates are
    // known.
    std::optional<float> loss(float reported_mbit) const;
    // One frame's judgement: `sent_now` the link's counter, `reported_mbit`
    // the player's figure (nothing while the link's reports are not fresh),
    // `limit` the share of its packets it may lose. True when it changed
    // `lossy`.
    bool judge(u64 sent_now, std::optional<float> reported_mbit, float limit,
               std::chrono::steady_clock::time_point now);
};

class LltpSender final : public network_manager::FrameSender {
public:
    explicit LltpSender(u32 worker_threads = 0); // 0: from the processor count
    ~LltpSender() override;

    void send_frame(network_manager::NetworkManager& manager, FrameHandOver frame) override;
    std::vector<FrameSendRecord> statistics() const override;
    float fps() const override;
    float bitrate_mbps() const override;

    u32 next_frame_no() const;
    u32 worker_count() const { return workers_.thread_count(); }
    // Frames dropped because they could not be encoded (too large for one FEC block).
    u64 dropped_frames() const;

    // The frame sender the manager's factory makes.
    static std::unique_ptr<network_manager::FrameSender> create(network_manager::NetworkManager& manager);

private:
    void record_frame_send(u64 total_bytes, u32 groups, bool fec, u64 packet_len);
    // Counts a frame the FEC settings cannot send and names why, at most
    // once a second.
    void drop_frame(bool too_large_for_block, u64 frame_len, u64 group_packets);
    // Waits for the workers to finish the last frame, then queues one
    // payload per link (`payload_of(i)` for link i of the frame's snapshot).
    void queue_payloads(network_manager::NetworkManager& manager, std::size_t count,
                        const std::function<link::LltpPayload(std::size_t)>& payload_of);

    // One frame at a time into workers_: the wait for idle workers and the queueing of the frame's payloads.
    mutable std::mutex pool_mutex_;
    SendWorkers workers_;
    // Guards the members below: the sending path takes it whole, the readers share it.
    mutable std::shared_mutex stats_mutex_;
    std::chrono::steady_clock::time_point last_frame_time_;
    std::deque<FrameSendRecord> records_;
    u32 frame_no_ = 64535;
    float send_rate_mbit_ = -1.0f;
    float frame_rate_ = -1.0f;
    u64 dropped_frames_ = 0;
    // A frame the settings cannot send is dropped every frame while they stand.
    Kavo::LogRateLimit dropped_log_;
    i64 warned_packet_size_ = 0; // the last packet size setting that was clamped with a warning
    // Per link of a bonding group with repair redundancy, by uuid.
    std::map<link::LinkUuid, LinkDelivery> delivery_;
};

// Registers LltpSender as the frame sender of every network manager created
// for the sending role.
void install_lltp_frame_sender();

} // namespace net::lltp
