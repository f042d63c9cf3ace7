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
// sends: the packets the player counted of the link through a frame (its
// report) against the datagrams the link sent through that frame (its own
// counter, marked after each frame's sends), over a window of frames. Both
// counts name the same frames, so the share lost is read as it is, however
// the link's share changes. A link that loses more than its set's repair can
// take shares nothing (it carries the probe) while another link of its group
// delivers: its packets would be lost with it, and the frames they began
// wait for the other link's set. It shares again once the probe shows it
// delivering. A link never stops sharing while no other link of the group
// delivers: the group as a whole then cannot carry the stream, which is the
// regulator's to answer.
struct LinkDelivery {
    // The share of a set's repair a link may lose and still share (its set
    // then rebuilds the frame on its own), at least kLeastLoss; it shares
    // again below half of that.
    static constexpr float kRepairShareLost = 0.5f;
    static constexpr float kLeastLoss = 0.05f;
    // A reading spans at least this many frames and datagrams sent: to hold
    // a link back (half a second of a set, tens of packets a frame), and to
    // let a probe (two packets a frame) share again, two thirds of a second
    // of it, with a lost packet more than it counted still below half the
    // limit.
    static constexpr u32 kWindowFrames = 15;
    // A reading beyond the bound holds for this many frames before it
    // counts: a player's count of a frame may come before that of the
    // frames before it (a clean link read once as losing 20 %).
    static constexpr u32 kConfirmFrames = 4;
    // A sharing link's reading leaves out its worst steps from one count to
    // the next (a quarter of them at most): the player's count misses a
    // frame's packets of a link now and then (a start point's, on a clean
    // link), which is no loss of the link.
    static constexpr std::size_t kWorstStepsLeftOut = 2;
    static constexpr u64 kLeastDatagrams = 40;
    static constexpr u64 kLeastProbeDatagrams = 40;
    // Frames whose sends are marked, and readings kept.
    static constexpr std::size_t kMarkedFrames = 256;
    // A report, and a link's entry in it, is fresh within this age.
    static constexpr u64 kFreshNs = 200000000;
    static constexpr std::size_t kKeptCounts = 128;

    struct Count {
        u16 frame = 0;
        u64 sent = 0;     // datagrams the link sent through the frame
        u64 received = 0; // packets the player counted through it
    };
    std::deque<Count> marks;  // received unused: the link's sends, newest last
    std::deque<Count> counts; // since the link's share last changed, newest last
    bool lossy = false;
    // Its reports stopped (a cut): when they come again the player's count
    // may have started afresh, and the link shares until it is judged again.
    bool silent = false;
    std::optional<float> loss; // the last reading since the share changed
    float judged_loss = 0.0f;  // the reading that changed it last
    std::optional<u16> beyond_since; // the frame the reading went beyond its bound at

    // The link sent `datagrams` in all through frame `frame` (its counter
    // once the frame's sends ended).
    void sent_through(u16 frame, u64 datagrams);
    // One frame's judgement: `report` the link's entry in the player's
    // latest report (nothing without one), `feedback_age_ns` how long ago
    // that report reached the streamer, `limit` the share of its packets it
    // may lose. A link whose own entry is stale while reports come is
    // silent (cut); while no report comes at all it is not judged. True
    // when it changed `lossy`.
    bool judge(const ZirodavaLinkFeedback* report, u64 feedback_age_ns, float limit);
    // Judged delivering: a reading within `limit` since its share changed.
    bool delivers(float limit) const { return !lossy && loss && *loss <= limit; }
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
    // Waits for the workers to finish the last frame, calls `idle`, then
    // queues one payload per link (`payload_of(i)` for link i of the
    // frame's snapshot).
    void queue_payloads(network_manager::NetworkManager& manager, std::size_t count, const std::function<void()>& idle,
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
