#include "net/lltp/frame_reassembly.h"

#include "net/lltp/log_levels.h"
#include "utils/kavo_assert.h"
#include "utils/log.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <span>

namespace net::lltp {
namespace {
constexpr const char* kReassemblyTag = "net::lltp::depay";
// A packet this many frames behind the newest finished frame is no late
// packet of this stream (10 s at 30 fps, 5 s at 60): its sender started
// over (a restarted streamer counts from frame 0 again).
constexpr u32 kSenderRestartFrames = 300;
// Frames a stream could have sent in a nanosecond, and beside them the
// frames a gap may always span: 1000 frames a second is far above any
// stream, so a jump beyond it is a resync (a stray or forged header), never
// a run of lost frames.
constexpr double kFramesPerNs = 1000.0 / 1e9;
constexpr u32 kJumpSlackFrames = 2;
// Frames the list keeps beyond the reorder window.
constexpr u32 kListSlackFrames = 10;
// How fast the measured arrival spread of whole frames forgets a slow one
// (per frame made whole): about a hundred frames.
constexpr double kSpreadDecay = 0.99;
// A link counts as carrying sets, and is waited for, while it brought a set
// of a frame within this long and a packet within as long before the
// frame's first (a link cut or turned to a probe drops out after it).
constexpr u64 kSourceMemoryNs = 1000000000;
constexpr std::size_t kMaxSourceLags = 16;

} // namespace

// --- SourceList ---

bool SourceList::contains(const SocketAddress& a) const {
    std::shared_lock lock(mutex_);
    return std::find(sources_.begin(), sources_.end(), a) != sources_.end();
}

void SourceList::add(const SocketAddress& a) {
    std::unique_lock lock(mutex_);
    if (std::find(sources_.begin(), sources_.end(), a) == sources_.end()) {
        sources_.push_back(a);
    }
}

void SourceList::clear() {
    std::unique_lock lock(mutex_);
    sources_.clear();
}

std::vector<SocketAddress> SourceList::snapshot() const {
    std::shared_lock lock(mutex_);
    return sources_;
}

// --- Frame records ---

struct FrameReassembler::PacketStats {
    std::vector<i32> link_by_index;
    std::vector<u8> marker_by_index;
    u64 finish_time = 0;
    i32 packets_missing = 0;
    u32 frame_no = 0;
    float transfer_ratio = 0.0f;
    u64 first_packet_time = 0;
    u64 last_packet_time = 0;
    u32 expected_bytes = 0;
    u32 received_bytes = 0;
    i32 link_index = -1;
    bool finalised = false;
    // The lowest and highest buffer index counted (each link carries a run
    // of the frame's indices: the span is what it was sent, its losses
    // within it included).
    u32 lowest_index = 0xFFFFFFFFu;
    u32 highest_index = 0;
};

struct FrameReassembler::FrameData {
    std::vector<std::pair<SocketAddress, PacketStats>> interface_stats; // first appearance order
    PacketStats total_stats;
    std::vector<u8> received; // one flag per buffer index
    // Plain: the payloads in arrival order, growing packet by packet; put in
    // index order on delivery unless they came in order. FEC: the restored frame.
    fec::Bytes data; // every byte written before it is read: not zero-filled
    std::vector<u16> arrival; // plain: per buffer index, 1 + its place in `data` (0: not yet)
    bool in_order = true;     // plain: every packet so far came at its own index
    std::unique_ptr<fec::Decoder> decoder;
    u64 memory = 0; // counted into the reassembler's total
    u32 packet_data_size = 0;
    u32 expected_packet_count = 0;
    u32 source_packet_count = 0; // FEC: the frame's own packets, indices 0 .. count - 1
    u32 received_packet_count = 0;
    u32 frame_no = 0;
    u32 missing_blocks = 0;
    bool decoded = false;  // FEC: restored or given up
    bool repaired = false; // FEC: restored
    bool finished = false; // handed on or given up; later packets are absorbed
    bool delivered = false;
    // Its number follows the stream's run (not a resync: a sender that
    // started over, a stray or forged header): only such a frame given up
    // counts as lost.
    bool in_sequence = true;
    // A newer frame completed, or frames beyond the reorder count came,
    // while this one was unfinished: it goes once its reorder window ends.
    bool overtaken = false;

    bool is_fec() const { return decoder != nullptr; }
    bool complete() const {
        return is_fec() ? repaired : (received_packet_count == expected_packet_count && !finished);
    }
    PacketStats& interface_record(const SocketAddress& s, i32 link_index) {
        for (auto& [addr, st] : interface_stats) {
            if (addr == s) {
                return st;
            }
        }
        interface_stats.emplace_back(s, PacketStats{});
        interface_stats.back().second.link_index = link_index;
        return interface_stats.back().second;
    }
    // The addresses whose packets went into it (not those finished it without any).
    std::vector<SocketAddress> senders() const {
        std::vector<SocketAddress> out;
        for (const auto& [addr, st] : interface_stats) {
            if (st.first_packet_time != 0) {
                out.push_back(addr);
            }
        }
        return out;
    }
    bool has_interface(const SocketAddress& s) const {
        return std::any_of(interface_stats.begin(), interface_stats.end(),
                           [&](const auto& e) { return e.first == s; });
    }
};

// --- FrameReassembler ---

FrameReassembler::FrameReassembler(const DepaySettings& settings, FrameSink frames, StatsSink stats,
                                   std::shared_ptr<SourceList> sources, const ReassemblyLimits& limits)
    : settings_(settings), limits_(limits), frame_sink_(std::move(frames)), stats_sink_(std::move(stats)),
      sources_(std::move(sources)) {
    frames_.reserve(10);
    if (!sources_) {
        sources_ = std::make_shared<SourceList>();
    }
}

FrameReassembler::~FrameReassembler() = default;

bool FrameReassembler::comes_before(u32 a, u32 b) {
    const u32 d = (b - a) & 0xFFFF;
    return d >= 1 && d <= 32767;
}

bool FrameReassembler::is_newer(u32 b, u32 a) {
    const u32 d = (b - a) & 0xFFFF;
    return d >= 1 && d <= 32768;
}

void FrameReassembler::reset() {
    frames_.clear();
    source_lags_.clear();
    last_released_.reset();
    memory_bytes_ = 0;
    counters_.memory_bytes = 0;
    newest_frame_no_.reset();
    sources_->clear();
    invalid_in_a_row_ = 0;
    ++counters_.resets;
    if (stats_sink_) {
        DepayStatsMessage m;
        m.kind = DepayStatsMessage::Kind::Reset;
        u64 held = 0;
        if (auto err = stats_sink_(std::move(m)); err && stats_error_log_.allow(&held)) {
            KAVO_TAG_LOG(kLogError, kReassemblyTag, "Couldn't send reset stats message: %s%s", err->c_str(),
                         Kavo::log_suppressed_note(held).c_str());
        }
    }
}

std::optional<std::size_t> FrameReassembler::find_frame(u32 frame_no) const {
    for (std::size_t i = 0; i < frames_.size(); ++i) {
        if (frames_[i]->frame_no == frame_no) {
            return i;
        }
    }
    return std::nullopt;
}

bool FrameReassembler::make_frame(const LltpPacket& p) {
    auto f = std::make_unique<FrameData>();
    const std::size_t payload_len = p.payload().size();
    const u64 claimed = p.fec ? u64{p.fec->transfer_length} : u64{p.buffer_count} * payload_len;
    if (claimed > limits_.max_frame_bytes) {
        ++counters_.oversized;
        return false;
    }
    if (p.fec) {
        // The payload must be exactly one encoding packet, and the frame must be
        // decodable from the packets its count announces: this bounds what a
        // header can make us allocate to count × symbol size.
        const u64 t = p.fec->symbol_size;
        const u64 k = (u64{p.fec->transfer_length} + t - 1) / t;
        if (payload_len != t + fec::kPayloadIdSize || k == 0 || k > p.buffer_count) {
            ++counters_.unusable_fec;
            return false;
        }
        fec::TransmissionParams params;
        params.transfer_length = p.fec->transfer_length;
        params.symbol_size = p.fec->symbol_size;
        params.source_blocks = 1;
        params.sub_blocks = 1;
        params.alignment = 8;
        f->decoder = fec::Decoder::create(params);
        f->source_packet_count = static_cast<u32>(k);
        if (!f->decoder) {
            ++counters_.unusable_fec;
            return false;
        }
    } else {
        // Room for a few packets; the rest comes as they do.
        f->data.reserve(std::min<std::size_t>(p.buffer_count, 8) * payload_len);
        f->arrival.assign(p.buffer_count, 0);
    }
    f->packet_data_size = static_cast<u32>(payload_len);
    f->expected_packet_count = p.buffer_count;
    f->frame_no = p.frame_no;
    f->received.assign(p.buffer_count, 0);
    account(*f);
    frames_.push_back(std::move(f));
    // Insertion from the end: the new frame moves forward past every frame it
    // comes before. Ends and stays in bounds even when the numbers in the list
    // span more than half the range and the order is not transitive.
    for (std::size_t i = frames_.size() - 1; i > 0; --i) {
        KAVO_ASSERT(frames_[i]->frame_no != frames_[i - 1]->frame_no);
        if (!comes_before(frames_[i]->frame_no, frames_[i - 1]->frame_no)) {
            break;
        }
        std::swap(frames_[i], frames_[i - 1]);
    }
    return true;
}

bool FrameReassembler::note_frame_number(u32 frame_no, u64 now) {
    if (!newest_frame_no_) {
        newest_frame_no_ = frame_no;
        newest_frame_ns_ = now;
        return true;
    }
    if (is_newer(frame_no, *newest_frame_no_)) {
        const u32 skipped = ((frame_no - *newest_frame_no_) & 0xFFFF) - 1;
        // What the stream could have sent since its newest frame: a jump
        // beyond it (or across half the range) is no run of lost frames but a
        // sender that started over or a stray header.
        const double could_send =
            kJumpSlackFrames + static_cast<double>(now - std::min(now, newest_frame_ns_)) * kFramesPerNs;
        const bool resync = skipped > kSenderRestartFrames || static_cast<double>(skipped) > could_send;
        if (resync) {
            KAVO_TAG_LOG(kLogDebug, kReassemblyTag, "Frame numbers jumped from %u to %u", *newest_frame_no_,
                         frame_no);
        } else if (skipped > 0) {
            counters_.frames_unseen += skipped;
            KAVO_TAG_LOG(kLogDebug, kReassemblyTag, "%u frame(s) before frame %u never arrived", skipped, frame_no);
        }
        newest_frame_no_ = frame_no;
        newest_frame_ns_ = now;
        return !resync;
    }
    const u32 behind = (*newest_frame_no_ - frame_no) & 0xFFFF;
    if (behind > static_cast<u32>(settings_.max_reorder_frames) + kListSlackFrames) {
        // Further behind the newest frame than any late frame the list
        // holds: no frame of this stream's run, the run starts over here.
        newest_frame_no_ = frame_no;
        newest_frame_ns_ = now;
        return false;
    }
    if (counters_.frames_unseen.load() > 0) {
        --counters_.frames_unseen; // a frame of a gap, late
    }
    return true;
}

void FrameReassembler::count_packet(FrameData& f, const SocketAddress& source, u32 index, u64 now,
                                    i32 link_index) {
    PacketStats& iface = f.interface_record(source, link_index);
    const u32 header = f.is_fec() ? kFecHeaderLen : kPlainHeaderLen;
    auto count_into = [&](PacketStats& s) {
        if (s.finalised) {
            return;
        }
        if (s.first_packet_time == 0) {
            s.first_packet_time = now;
            s.last_packet_time = now;
            s.frame_no = f.frame_no;
            s.packets_missing = static_cast<i32>(f.expected_packet_count) - 1;
            s.expected_bytes = f.packet_data_size * f.expected_packet_count;
            s.transfer_ratio = 1.0f;
            s.link_by_index.resize(f.expected_packet_count, -1);
            s.marker_by_index.resize(f.expected_packet_count, 0);
        }
        if (index < s.link_by_index.size() && s.link_by_index[index] == -1) {
            s.link_by_index[index] = iface.link_index;
        }
        s.lowest_index = std::min(s.lowest_index, index);
        s.highest_index = std::max(s.highest_index, index);
        if (s.finish_time == 0) {
            s.last_packet_time = now;
        }
        if (s.packets_missing > 0) {
            --s.packets_missing;
        }
        s.received_bytes += f.packet_data_size + header;
    };
    count_into(f.total_stats);
    count_into(iface);
}

void FrameReassembler::add_packet(FrameData& f, const LltpPacket& p) {
    const std::span<const u8> payload = p.payload();
    const u32 i = p.buffer_index;
    if (!f.is_fec()) {
        if (f.finished || f.received[i]) {
            return;
        }
        f.in_order = f.in_order && i == f.received_packet_count;
        f.data.insert(f.data.end(), payload.begin(), payload.end());
        f.received[i] = 1;
        ++f.received_packet_count;
        f.arrival[i] = static_cast<u16>(f.received_packet_count); // at most 10000
        return;
    }
    if (f.decoded) {
        return;
    }
    f.received[i] = 1;
    ++f.received_packet_count;
    if (auto object = f.decoder->decode(payload.data(), payload.size())) {
        f.data = std::move(*object);
        f.decoded = true;
        f.repaired = true;
        // make_frame holds the source count within the packet count.
        const auto sourceEnd = f.received.begin() + f.source_packet_count;
        if (std::find(f.received.begin(), sourceEnd, u8{0}) != sourceEnd) {
            ++counters_.frames_repaired;
        }
    }
}

void FrameReassembler::finalise(PacketStats& s, const FrameData& f, bool total, u64 now) {
    if (f.expected_packet_count > f.received_packet_count) {
        s.packets_missing = static_cast<i32>(f.expected_packet_count - f.received_packet_count);
    }
    if (f.is_fec() && f.missing_blocks == 0) {
        s.packets_missing = 0;
    }
    const double interval = frame_interval_;
    if (s.last_packet_time != 0 && s.first_packet_time != 0 && interval != 0.0 &&
        s.last_packet_time > s.first_packet_time) {
        u64 d = s.last_packet_time - s.first_packet_time;
        if (total && f.is_fec()) {
            u64 m = 0;
            for (u32 i = 0; i < f.expected_packet_count; ++i) {
                m += f.received[i] == 0;
            }
            if (m < f.expected_packet_count) {
                d += d / (f.expected_packet_count - m) * m;
            }
        }
        s.transfer_ratio = static_cast<float>(std::clamp(static_cast<double>(d) / interval, 0.0, 1.0));
    }
    s.finish_time = now;
    s.finalised = true;
}

void FrameReassembler::send_stats(const PacketStats& s, const SocketAddress* source) {
    if (!stats_sink_) {
        return;
    }
    DepayStatsMessage m;
    m.kind = DepayStatsMessage::Kind::Stats;
    m.stats.finish_time = s.finish_time;
    m.stats.packets_missing = s.packets_missing;
    m.stats.frame_no = s.frame_no;
    m.stats.transfer_ratio = s.transfer_ratio;
    m.stats.first_packet_time = s.first_packet_time;
    m.stats.last_packet_time = s.last_packet_time;
    m.stats.expected_bytes = s.expected_bytes;
    m.stats.received_bytes = s.received_bytes;
    m.stats.packets_arrived = packets_arrived_;
    m.link_by_index = s.link_by_index;
    m.marker_by_index = s.marker_by_index;
    if (source) {
        m.source = *source;
        m.link_index = s.link_index;
    }
    u64 held = 0;
    if (auto err = stats_sink_(std::move(m)); err && stats_error_log_.allow(&held)) {
        KAVO_TAG_LOG(kLogError, kReassemblyTag, "Error sending interface stats to stats channel: %s%s", err->c_str(),
                     Kavo::log_suppressed_note(held).c_str());
    }
}

void FrameReassembler::finish_source(FrameData& f, const SocketAddress& source, u64 now) {
    PacketStats& rec = f.interface_record(source, -1);
    if (!rec.finalised) {
        finalise(rec, f, false, now);
        if (rec.link_index != -1) {
            send_stats(rec, &source);
        }
    }
}

void FrameReassembler::finish_frame(std::size_t pos, const SocketAddress* source, u64 now) {
    FrameData& f = *frames_[pos];
    if (f.is_fec() && !f.decoded) {
        f.missing_blocks = f.decoder->finish_with_missing().second;
        f.decoded = true;
    }
    if (source) {
        finish_source(f, *source, now);
    }
    if (!f.total_stats.finalised) {
        finalise(f.total_stats, f, true, now);
        send_stats(f.total_stats, nullptr);
    }
    if (f.delivered || f.finished) {
        return;
    }
    if (f.complete()) {
        f.delivered = true;
        f.finished = true;
        ++counters_.frames_delivered;
        if (!f.is_fec() && !f.in_order) {
            fec::Bytes ordered(f.data.size());
            const std::size_t n = f.packet_data_size;
            for (std::size_t i = 0; i < f.arrival.size(); ++i) {
                std::memcpy(ordered.data() + i * n, f.data.data() + (f.arrival[i] - 1u) * n, n);
            }
            f.data.swap(ordered);
        }
        if (judge_) {
            judge_->delivered(static_cast<u16>(f.frame_no), f.senders(), std::span<const u8>(f.data.data(), f.data.size()));
        }
        if (frame_sink_) {
            frame_sink_(f.data.data(), f.data.size(), static_cast<u16>(f.frame_no));
        }
    } else {
        // Never hand on a frame with holes; its statistics report the loss
        // (a frame out of the stream's run is no loss of the stream).
        f.finished = true;
        if (f.in_sequence) {
            ++counters_.frames_lost;
        }
        if (judge_) {
            judge_->given_up(f.senders());
        }
        KAVO_TAG_LOG(kLogDebug, kReassemblyTag, "Frame %u lost: %u of %u packets", f.frame_no,
                     f.received_packet_count, f.expected_packet_count);
    }
    f.data = {};
    f.arrival = {};
    f.decoder.reset();
    f.decoded = true;
    account(f);
}

std::size_t FrameReassembler::trim_position() const {
    // Frames off the stream's run go first, the finished ones before the
    // others: forged frames ahead of the stream's numbers would otherwise
    // stay at the list's end and push the stream's own frames out.
    std::optional<std::size_t> stray;
    for (std::size_t i = 0; i < frames_.size(); ++i) {
        if (!frames_[i]->in_sequence) {
            if (frames_[i]->finished) {
                return i;
            }
            stray = stray.value_or(i);
        }
    }
    return stray.value_or(0);
}

bool FrameReassembler::finished_in_run(const FrameData& f) {
    // A frame off the stream's run (a stray or forged header on the peer's
    // address, a resync) never makes the stream's frames late: only the
    // stream's own finished frames do.
    return f.total_stats.finalised && f.in_sequence;
}

void FrameReassembler::account(FrameData& f) {
    // The per-index records of the statistics: a link index and a marker each.
    const u64 per_index = sizeof(i32) + 1;
    u64 bytes = sizeof(FrameData) + f.data.capacity() + f.received.capacity() +
                f.arrival.capacity() * sizeof(u16) +
                per_index * (f.total_stats.link_by_index.capacity() + f.interface_stats.size() * f.expected_packet_count);
    if (f.decoder) {
        bytes += f.decoder->buffered_bytes();
    }
    memory_bytes_ = memory_bytes_ - f.memory + bytes;
    f.memory = bytes;
    counters_.memory_bytes = memory_bytes_;
}

void FrameReassembler::erase_frame(std::size_t pos) {
    memory_bytes_ -= frames_[pos]->memory;
    counters_.memory_bytes = memory_bytes_;
    frames_.erase(frames_.begin() + static_cast<std::ptrdiff_t>(pos));
}

void FrameReassembler::keep_memory_cap() {
    while (memory_bytes_ > limits_.max_memory_bytes && !frames_.empty()) {
        if (!frames_.front()->finished && frames_.front()->in_sequence) {
            ++counters_.frames_dropped_memory;
        }
        erase_frame(0);
    }
}

void FrameReassembler::push(link::ReceivedPacket received, u64 now) {
    if (!received.from_peer) {
        ++counters_.not_from_peer;
        return;
    }
    ParseResult parsed = parse_packet(std::move(received));
    if (auto* err = std::get_if<LltpParseError>(&parsed)) {
        ++counters_.rejected[static_cast<int>(err->kind)];
        KAVO_TAG_LOG(kLogDebug, kReassemblyTag, "%s", to_string(*err).c_str());
        return;
    }
    LltpPacket& p = std::get<LltpPacket>(parsed);

    if (invalid_in_a_row_ > settings_.max_invalid_packets_in_a_row) {
        reset();
    } else if (!sources_->contains(p.source)) {
        sources_->add(p.source);
    }

    std::optional<std::size_t> pos = find_frame(p.frame_no);
    bool is_new = false;
    bool started_over = false;
    if (!pos) {
        for (std::size_t i = frames_.size(); i-- > 0;) {
            if (finished_in_run(*frames_[i])) {
                if (!is_newer(p.frame_no, frames_[i]->frame_no)) {
                    if (((frames_[i]->frame_no - p.frame_no) & 0xFFFF) <= kSenderRestartFrames) {
                        ++invalid_in_a_row_;
                        ++counters_.stale;
                        return;
                    }
                    // Without this, a restarted sender's frames would be
                    // dropped as stale until max_invalid_packets_in_a_row of
                    // them had come, seconds at the low rate it starts with.
                    if (u64 held = 0; restart_log_.allow(&held)) {
                        KAVO_TAG_LOG(kLogInfo, kReassemblyTag,
                                     "Frame %u is %u frames behind frame %u: the sender started over%s", p.frame_no,
                                     (frames_[i]->frame_no - p.frame_no) & 0xFFFF, frames_[i]->frame_no,
                                     Kavo::log_suppressed_note(held).c_str());
                    }
                    reset();
                    sources_->add(p.source);
                    started_over = true;
                }
                break;
            }
        }
        if (!make_frame(p)) {
            return;
        }
        pos = find_frame(p.frame_no);
        is_new = true;
        frames_[*pos]->in_sequence = note_frame_number(p.frame_no, now) && !started_over;
    }
    FrameData& f = *frames_[*pos];
    const bool first_for_source = !f.has_interface(p.source);
    KAVO_ASSERT(!is_new || first_for_source);
    invalid_in_a_row_ = 0;

    if (p.payload().size() != f.packet_data_size || p.buffer_count != f.expected_packet_count) {
        ++counters_.mismatched;
        return;
    }
    if (is_new) {
        if (last_new_frame_time_ != 0) {
            const double delta = static_cast<double>(now - last_new_frame_time_);
            frame_interval_ =
                frame_interval_ == 0.0 ? delta : frame_interval_ + 0.01 * (delta - frame_interval_);
        }
        last_new_frame_time_ = now;
    }
    count_packet(f, p.source, p.buffer_index, now, static_cast<i32>(p.link_index));
    if (f.in_sequence) {
        ++packets_arrived_;
        note_source(f, p.source, first_for_source, now);
    }
    const bool was_complete = f.complete() || f.finished;
    add_packet(f, p);
    account(f);

    const std::size_t j = *pos;
    if (!was_complete && f.complete()) {
        // How long a frame takes to arrive whole: the reorder window is never shorter.
        const double spread = static_cast<double>(now - std::min(now, f.total_stats.first_packet_time));
        arrival_spread_ns_ = std::max(spread, arrival_spread_ns_ * kSpreadDecay);
        if (f.overtaken) {
            ++counters_.frames_reordered;
        }
    }
    // A frame off the stream's run overtakes and finishes no frame of the stream's.
    if (settings_.wait_for_reorder) {
        // In order: a frame that a newer one overtook (the newer one came
        // whole, or frames beyond the reorder count began) still waits for
        // late packets until its reorder window ends; the whole frames after
        // it wait with it.
        const std::size_t v =
            !f.in_sequence ? 0 : j > settings_.max_reorder_frames ? j - settings_.max_reorder_frames : 0;
        const std::size_t overtaken = f.in_sequence && f.complete() && !f.delivered ? j : v;
        for (std::size_t i = 0; i < overtaken; ++i) {
            frames_[i]->overtaken = true;
        }
        release_in_order(now, &p.source, v);
    } else {
        if (first_for_source && f.in_sequence) {
            for (std::size_t i = 0; i < j; ++i) {
                finish_frame(i, &p.source, now);
            }
        }
        if (f.complete() && !f.delivered) {
            finish_frame(j, nullptr, now);
        }
    }
    trim();
    invalid_in_a_row_ = 0;
}

void FrameReassembler::trim() {
    const std::size_t limit = static_cast<std::size_t>(settings_.max_reorder_frames) + kListSlackFrames;
    while (frames_.size() > limit) {
        const std::size_t oldest = trim_position();
        if (!frames_[oldest]->finished && frames_[oldest]->in_sequence) {
            ++counters_.frames_trimmed;
        }
        if (!frames_[oldest]->finished) {
            last_released_ = frames_[oldest]->frame_no;
        }
        erase_frame(oldest);
    }
    keep_memory_cap();
}

u64 FrameReassembler::reorder_window_ns() const {
    const double configured = static_cast<double>(settings_.reorder_window_ms) * 1e6;
    const double cap = static_cast<double>(DepaySettings::kMaxReorderWindowMs) * 1e6;
    return static_cast<u64>(std::min(cap, std::max(configured, 1.5 * arrival_spread_ns_)));
}

void FrameReassembler::note_source(const FrameData& f, const SocketAddress& source, bool first_of_frame, u64 now) {
    auto it = std::find_if(source_lags_.begin(), source_lags_.end(),
                           [&](const SourceLag& l) { return l.source == source; });
    if (it == source_lags_.end()) {
        if (source_lags_.size() == kMaxSourceLags) {
            source_lags_.erase(std::min_element(source_lags_.begin(), source_lags_.end(),
                                                [](const SourceLag& a, const SourceLag& b) {
                                                    return a.last_packet_ns < b.last_packet_ns;
                                                }));
        }
        source_lags_.push_back({source});
        it = source_lags_.end() - 1;
    }
    SourceLag& l = *it;
    l.last_packet_ns = now;
    if (first_of_frame) {
        // Behind the frame's first packet (from any link), once per frame.
        const double lag = static_cast<double>(now - std::min(now, f.total_stats.first_packet_time));
        l.lag_ns = std::max(lag, l.lag_ns * kSpreadDecay);
    }
    for (const auto& [addr, st] : f.interface_stats) {
        if (addr == source) {
            // A run of indices as long as the frame's own packets: a set.
            const u32 set = f.is_fec() ? f.source_packet_count : f.expected_packet_count;
            if (st.highest_index >= st.lowest_index && st.highest_index - st.lowest_index + 1 >= set) {
                l.last_set_ns = now;
            }
            break;
        }
    }
}

u64 FrameReassembler::window_end(const FrameData& f) const {
    const u64 first = f.total_stats.first_packet_time;
    const u64 window = reorder_window_ns();
    u64 end = first + window;
    // The slowest link that carries sets may still bring it: a window from
    // its own first packet of the frame, or from when its packets come
    // while none of them came yet. A link that has not brought a set (a
    // probe, a share of a set) or fell silent is not waited for.
    const u64 configured = static_cast<u64>(static_cast<double>(settings_.reorder_window_ms) * 1e6);
    for (const SourceLag& l : source_lags_) {
        if (l.last_set_ns == 0 || l.last_set_ns + kSourceMemoryNs < first || l.last_packet_ns + kSourceMemoryNs < first) {
            continue;
        }
        u64 from = first + static_cast<u64>(l.lag_ns);
        for (const auto& [addr, st] : f.interface_stats) {
            if (addr == l.source && st.first_packet_time != 0) {
                from = st.first_packet_time;
                break;
            }
        }
        end = std::max(end, from + configured);
    }
    const u64 cap = static_cast<u64>(static_cast<double>(DepaySettings::kMaxReorderWindowMs) * 1e6);
    return std::min(end, first + std::max(cap, window));
}

std::optional<u64> FrameReassembler::release_time(const FrameData& f) const {
    if (f.complete()) {
        // Whole, but a frame number before it was skipped: the skipped
        // frame's packets may still be on their way (sent before this
        // frame's, so within the window of this frame's first packet).
        const bool gap = last_released_ && ((f.frame_no - *last_released_) & 0xFFFF) != 1;
        return gap ? window_end(f) : 0;
    }
    if (!f.overtaken) {
        return std::nullopt;
    }
    return window_end(f);
}

void FrameReassembler::release_in_order(u64 now, const SocketAddress* source, std::size_t source_upto) {
    for (std::size_t i = 0; i < frames_.size(); ++i) {
        FrameData& f = *frames_[i];
        const SocketAddress* s = i < source_upto ? source : nullptr;
        if (f.finished) {
            if (s != nullptr) {
                finish_frame(i, s, now); // the source's statistics of it
            }
            continue;
        }
        const std::optional<u64> at = release_time(f);
        if (!at || now < *at) {
            // The frames from here wait in order; the source has moved on
            // from those before `source_upto` all the same: its statistics
            // of them go now (a link's figures do not wait for another's).
            for (std::size_t j = i; source != nullptr && j < std::min(source_upto, frames_.size()); ++j) {
                finish_source(*frames_[j], *source, now);
            }
            return;
        }
        finish_frame(i, s, now);
        last_released_ = f.frame_no;
    }
}

std::optional<u64> FrameReassembler::next_deadline() const {
    if (!settings_.wait_for_reorder) {
        return std::nullopt;
    }
    for (const auto& f : frames_) {
        if (!f->finished) {
            return release_time(*f);
        }
    }
    return std::nullopt;
}

void FrameReassembler::tick(u64 now) {
    if (settings_.wait_for_reorder) {
        release_in_order(now, nullptr, 0);
        trim();
    }
}

} // namespace net::lltp
