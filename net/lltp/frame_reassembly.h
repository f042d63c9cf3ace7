#pragma once
// Frame reassembly: gathers the LLTP packets of all links per frame number,
// repairs FEC frames, hands finished frames on and produces per-frame
// statistics (one record for the whole frame, one per source address).
//
// Single-threaded: the depayloader thread ("LLTP Depay") owns one instance.
// A frame is handed on only when it is whole (every packet of a plain frame,
// or a FEC frame the decoder restored); a frame given up is reported through
// its statistics (packets_missing > 0) and the `frames_lost` counter, never
// delivered with holes.

#include "net/fec/fec.h"
#include "net/lltp/frame_judge.h"
#include "net/lltp/lltp_packet.h"
#include "utils/log_rate_limit.h"
#include "utils/types.h"

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

namespace net::lltp {

// Filled by the capture side; plain C layout.
struct DepaySettings {
    bool wait_for_reorder = false;
    u16 max_reorder_frames = 0;
    float source_stats_timeout = 0.0f; // accepted, no effect
    i32 max_invalid_packets_in_a_row = 0;
    // With wait_for_reorder: how long after its first packet an unfinished
    // frame still waits for late packets once a newer frame overtook it
    // (and how long a whole frame waits for a frame number skipped before
    // it), in ms. A frame still collecting packets within this time of its
    // first one is not given up, however many newer frames completed. The
    // window widens on its own to 1.5 times how long frames take to arrive
    // whole (a link slower than the others), at most kMaxReorderWindowMs.
    // Over links of unequal delay that each carry a set of the frame's
    // packets (bonded links with group redundancy), an unfinished frame
    // waits for the slowest of them: until this window after the first
    // packet that link brought of it, or, while none came, after the time
    // that link's packets come behind a frame's first (at most
    // kMaxReorderWindowMs from the frame's first packet).
    float reorder_window_ms = 0.0f;
    static constexpr float kMaxReorderWindowMs = 250.0f;
};

// Per-frame statistics as the statistics callback receives them (C layout).
struct LltpFrameStats {
    u64 finish_time = 0; // ns since process start
    i32 packets_missing = 0;
    u32 frame_no = 0;
    float transfer_ratio = 0.0f; // [0, 1]
    u64 first_packet_time = 0;   // ns
    u64 last_packet_time = 0;    // ns
    u32 expected_bytes = 0;
    u32 received_bytes = 0;
    // The packets of the stream's frames that arrived (every link, every
    // arrival, those after a frame was repaired or given up too) from the
    // reassembler's start until this record went out: what came through,
    // where a repaired frame's record says nothing of the packets it lost.
    u64 packets_arrived = 0;
};

struct DepayStatsMessage {
    enum class Kind { Stats, Reset, Shutdown };
    Kind kind = Kind::Stats;
    LltpFrameStats stats;
    std::vector<i32> link_by_index;
    std::vector<u8> marker_by_index;
    std::optional<i32> link_index;       // interface records only
    std::optional<SocketAddress> source; // absent for the frame total
};

// Distinct source addresses seen since the last reset, in order of first
// appearance. Read by the facade under the read lock.
class SourceList {
public:
    bool contains(const SocketAddress& a) const;
    void add(const SocketAddress& a);
    void clear();
    std::vector<SocketAddress> snapshot() const;

private:
    mutable std::shared_mutex mutex_; // guards sources_
    std::vector<SocketAddress> sources_;
};

// What the reassembly dropped or gave up, for diagnostics and tests. Atomic so
// that any thread may read them while the depayloader runs.
struct DepayCounters {
    // Datagrams from an address other than the link's established peer: not
    // the stream's, so never counted as its frames, losses or sources.
    std::atomic<u64> not_from_peer{};
    std::array<std::atomic<u64>, kParseErrorKindCount> rejected{}; // by LltpParseErrorKind
    std::atomic<u64> stale{};                                      // older than the newest finished frame
    std::atomic<u64> mismatched{};   // size or count differs from the frame's first packet
    std::atomic<u64> unusable_fec{}; // FEC header no decoder can work with (size, memory)
    std::atomic<u64> oversized{};    // first packets claiming a frame above the largest one taken
    std::atomic<u64> frames_delivered{};
    std::atomic<u64> frames_lost{};    // finished incomplete or unrepaired
    std::atomic<u64> frames_trimmed{}; // pushed out by the list limit before finishing
    std::atomic<u64> frames_dropped_memory{}; // dropped unfinished to keep the memory cap
    std::atomic<u64> memory_bytes{};          // held by the frames in reassembly now
    std::atomic<u64> frames_repaired{}; // FEC: restored although source packets were missing
    // Frames that completed after a newer frame had: late packets the
    // reorder window waited for (given up without it).
    std::atomic<u64> frames_reordered{};
    // Frames of which not one packet arrived: gaps in the frame numbers
    // (a frame counted here that turns up late is taken out again).
    std::atomic<u64> frames_unseen{};
    std::atomic<u64> resets{};
    // Datagrams the receiver thread dropped because the depayloader's queue
    // was full; counted by that thread through the read-only view.
    mutable std::atomic<u64> queue_full{};
};

// What the reassembler takes on. Memory follows what arrived, never what a
// header claims: a frame's buffer grows packet by packet.
struct ReassemblyLimits {
    // Largest frame taken, as its first packet claims it (count × payload, or
    // the FEC transfer length): far above any encoded picture, far below
    // the 655 MB the header format could name.
    static constexpr u64 kDefaultMaxFrameBytes = 32ull << 20;
    // All frames in reassembly together; the oldest go first beyond it.
    static constexpr u64 kDefaultMaxMemoryBytes = 256ull << 20;
    u64 max_frame_bytes = kDefaultMaxFrameBytes;
    u64 max_memory_bytes = kDefaultMaxMemoryBytes;
};

class FrameReassembler {
public:
    // (frame bytes, length, frame number); bytes valid during the call only.
    using FrameSink = std::function<void(const u8*, u64, u16)>;
    // Returns the channel's refusal text, or nothing when the message was taken.
    using StatsSink = std::function<std::optional<std::string>(DepayStatsMessage&&)>;

    FrameReassembler(const DepaySettings& settings, FrameSink frames, StatsSink stats,
                     std::shared_ptr<SourceList> sources, const ReassemblyLimits& limits = {});
    ~FrameReassembler();

    // Handles one received LLTP datagram at monotonic time `now_ns`.
    void push(link::ReceivedPacket packet, u64 now_ns);
    // With wait_for_reorder: when the reorder window of a frame held back
    // ends (nothing while none is); the owner calls `tick` then, whether or
    // not a packet came.
    std::optional<u64> next_deadline() const;
    void tick(u64 now_ns);

    const DepayCounters& counters() const { return counters_; }
    std::size_t frames_in_list() const { return frames_.size(); }
    // Hears of every frame handed on whole (before the frame sink) and every
    // frame given up, with the frame's senders. Set before the first push.
    void set_frame_judge(std::shared_ptr<FrameJudge> judge) { judge_ = std::move(judge); }

    // Wrap-around order of 16-bit frame numbers: a comes before b when
    // (b - a) mod 65536 lies in [1, 32767].
    static bool comes_before(u32 a, u32 b);
    // b is newer than a when (b - a) mod 65536 lies in [1, 32768].
    static bool is_newer(u32 b, u32 a);

private:
    struct PacketStats;
    struct FrameData;
    // A sender of the stream's packets (one per link of the peer): how far
    // behind a frame's first packet its first packet of that frame comes,
    // and whether it carries a set of a frame (packets enough to rebuild
    // it), when it last did.
    struct SourceLag {
        SocketAddress source;
        double lag_ns = 0.0; // decaying maximum
        u64 last_packet_ns = 0;
        u64 last_set_ns = 0; // 0: never
    };

    void reset();
    std::optional<std::size_t> find_frame(u32 frame_no) const;
    bool make_frame(const LltpPacket& p);
    // Counts the frames skipped before a newly made frame; false when its
    // number leaves the stream's run (a jump beyond what the stream could
    // have sent since its newest frame, or far behind it): a resync.
    bool note_frame_number(u32 frame_no, u64 now);
    void count_packet(FrameData& f, const SocketAddress& source, u32 index, u64 now, i32 link_index);
    void add_packet(FrameData& f, const LltpPacket& p);
    void finish_frame(std::size_t pos, const SocketAddress* source, u64 now);
    // Finalises and sends a source's statistics of a frame (once): the
    // source has moved on from it, whether or not the frame is finished.
    void finish_source(FrameData& f, const SocketAddress& source, u64 now);
    // With wait_for_reorder: hands on, in order from the oldest, every frame
    // that is whole or whose reorder window has ended (given up); stops at
    // the first that still waits. Frames before position `source_upto` are
    // finished for `source` too (its statistics of them).
    void release_in_order(u64 now, const SocketAddress* source, std::size_t source_upto);
    // When the frame at the front of the waiting ones may go (its window's
    // end), or nothing while it waits for a newer frame to overtake it.
    std::optional<u64> release_time(const FrameData& f) const;
    u64 reorder_window_ns() const;
    // When the reorder window of `f` ends: its first packet plus the window,
    // or later where a slower link that carries sets may still bring it.
    u64 window_end(const FrameData& f) const;
    // Notes a source's packet of `f` (its lag at the source's first packet
    // of it, the span of indices it brought).
    void note_source(const FrameData& f, const SocketAddress& source, bool first_of_frame, u64 now);
    // Trims the list to its limit and keeps the memory cap.
    void trim();
    void finalise(PacketStats& s, const FrameData& f, bool total, u64 now);
    void send_stats(const PacketStats& s, const SocketAddress* source);
    // Whether a packet for an older frame than `f` comes too late: `f` is
    // finished and of the stream's run.
    static bool finished_in_run(const FrameData& f);
    // The frame the list's bound removes next.
    std::size_t trim_position() const;
    // Re-counts a frame's memory into the total after it changed.
    void account(FrameData& f);
    void erase_frame(std::size_t pos);
    void keep_memory_cap();

    DepaySettings settings_;
    ReassemblyLimits limits_;
    u64 memory_bytes_ = 0;
    // Packets of the stream's frames that arrived, never reset (see
    // LltpFrameStats::packets_arrived).
    u64 packets_arrived_ = 0;
    FrameSink frame_sink_;
    StatsSink stats_sink_;
    std::shared_ptr<FrameJudge> judge_;
    std::shared_ptr<SourceList> sources_;
    std::vector<std::unique_ptr<FrameData>> frames_;
    double frame_interval_ = 0.0;
    u64 last_new_frame_time_ = 0;
    i32 invalid_in_a_row_ = 0;
    std::optional<u32> newest_frame_no_; // the newest frame made since the last reset
    u64 newest_frame_ns_ = 0;            // when it was made
    std::optional<u32> last_released_;   // the newest frame handed on or given up in order
    double arrival_spread_ns_ = 0.0;     // how long frames took to arrive whole (decaying maximum)
    std::vector<SourceLag> source_lags_; // the most recently heard kMaxSourceLags senders
    DepayCounters counters_;
    // Lines a sender's datagrams can repeat at will.
    Kavo::LogRateLimit restart_log_;
    Kavo::LogRateLimit stats_error_log_;
};

} // namespace net::lltp
