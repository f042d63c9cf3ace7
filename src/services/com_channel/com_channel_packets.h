#pragma once
// Wire format of com channel datagrams and the per-link receive side.
//
// Record packets carry message records (magic 0xA81A, 10-byte header) and
// statistics records (0xA81B, 46 bytes) back to back; bit 0x0100 of the first
// magic marks a packet compressed behind its 2 plain bytes. Messages too big
// for one packet travel as fragments (0xA81F as is, 0xA91F compressed as a
// whole), each in a datagram of its own. All fields are little-endian.
//
// ComChannelReceiver holds one link's sequence acceptance and reassembly and
// turns datagrams into calls on a ComChannelSink. It never trusts a peer:
// every length is checked, bad records are counted and dropped.

#include <list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "utils/log_rate_limit.h"
#include "utils/pod_vec.h"
#include "utils/types.h"

namespace Kavo::com_channel {

constexpr u16 magic_message = 0xA81A;
constexpr u16 magic_statistics = 0xA81B;
constexpr u16 magic_fragment = 0xA81F;
constexpr u16 magic_fragment_compressed = 0xA91F;
constexpr u16 compressed_flag = 0x0100;

constexpr i32 message_header_size = 10;
constexpr i32 statistics_record_size = 46;
constexpr i32 fragment_header_size = 16;
constexpr i32 max_message_size = 65535;
constexpr i32 receive_buffer_size = 2048;
constexpr i32 min_datagram_size = 10;
constexpr i32 min_packet_size = 256;
constexpr i32 max_packet_size_limit = 2047;

// The sender's counters carried by a statistics record.
struct StatisticsSnapshot {
    u64 txPackets = 0;
    u64 rxPackets = 0;
    r64 txRateKbps = 0.0;
    r64 rxRateKbps = 0.0;
};

u16 read_u16(const u8* p);
u32 read_u32(const u8* p);
void write_u16(u8* p, u16 v);
void write_u32(u8* p, u32 v);

// Writers; dst must have room for the whole record.
void write_message_record(u8* dst, u32 id, u16 sequence, const u8* payload, u16 size);
void write_statistics_record(u8* dst, u16 sequence, const StatisticsSnapshot& stats);
void write_fragment_header(u8* dst, bool compressed, u32 id, u16 sequence, u32 total, u32 offset);

// True when sequence s is newer than t (s - t in 1..32768 modulo 65536).
inline bool sequence_newer(u16 s, u16 t) {
    const u16 d = static_cast<u16>(s - t);
    return d >= 1 && d <= 32768;
}

// Sequence number of the first record a sender writes after its counter was reset.
constexpr u16 first_sender_sequence = 0xFFFF;

// What a receiver hands on. Called on the receiving thread, during handleDatagram.
class ComChannelSink {
public:
    virtual ~ComChannelSink() = default;
    // An accepted message record; wireBytes is its share of the datagram.
    virtual void onMessage(u32 id, const u8* data, i32 size, u64 wireBytes) = 0;
    // A complete (decompressed) large message; wireBytes are its datagrams' bytes.
    virtual void onLargeMessage(u32 id, const u8* data, i32 size, u64 wireBytes) = 0;
    virtual void onStatistics(const StatisticsSnapshot& remote) = 0;
};

// Why datagrams and records were dropped, for tests and diagnostics.
struct ReceiverCounters {
    u64 acceptedDatagrams = 0;  // datagrams of a known kind
    u64 ignoredDatagrams = 0;   // too short or of an unknown kind
    u64 decompressFailures = 0; // packets or large messages that did not decode
    u64 corruptRecords = 0;     // records cut short or of an unknown magic
    u64 staleRecords = 0;       // records and fragments refused by sequence acceptance
    u64 droppedFragments = 0;   // fragments that do not fit the message being assembled
    u64 deliveredMessages = 0;
    u64 deliveredLargeMessages = 0;
};

class ComChannelReceiver {
public:
    explicit ComChannelReceiver(i32 maxInvalidInARow);

    void setMaxInvalidInARow(i32 value) { maxInvalid_ = value < 1 ? 1 : value; }
    // Handles one datagram (without its packet type byte). `trusted`: it
    // came from the link's peer (or encrypted). The fragments of a large
    // message all share the trust of the datagram that completes it: a
    // stranger's fragment never joins or displaces the peer's message, and
    // the peer's fragment starts the message afresh over a stranger's.
    // `sender` (address:port, "" unknown) is named in the lines a bad
    // datagram causes, each kind at most once a second with its count.
    void handleDatagram(const u8* data, i32 size, ComChannelSink& sink, bool trusted = true,
                        const std::string& sender = {});
    const ReceiverCounters& counters() const { return counters_; }
    std::size_t trackedIds() const { return lastSequence_.size(); }

private:
    bool accept(u32 id, u16 sequence);
    bool isStale(u32 id, u16 sequence) const;
    void parseRecords(const u8* data, i32 size, i32 datagramSize, ComChannelSink& sink);
    void handleFragment(const u8* data, i32 size, ComChannelSink& sink, bool trusted);

    // The newest sequence accepted per message id. The peer chooses the ids,
    // so only the most recently used kMaxTrackedIds are kept (O(1) per
    // record); an id without an entry is judged by the floor below.
    static constexpr std::size_t kMaxTrackedIds = 1024;
    struct IdEntry {
        u16 sequence = 0;
        std::list<u32>::iterator age; // its place in ages_
    };
    u16 lastSequence(u32 id) const;

    i32 maxInvalid_;
    std::unordered_map<u32, IdEntry> lastSequence_;
    std::list<u32> ages_; // ids, least recently accepted first
    // One below the sender's first sequence, so its first record is newer.
    u16 resync_ = static_cast<u16>(first_sender_sequence - 1);
    // Every id counts as having seen at least this sequence: 8192 below the
    // newest accepted record, so an old record never comes back to life.
    std::optional<u16> floor_;
    i32 invalidInARow_ = 0;

    struct Assembly {
        u32 id = 0;
        u16 sequence = 0;
        u16 magic = 0;
        std::vector<u8> buffer;
        std::vector<std::pair<u32, u32>> ranges; // received [offset, end)
        i64 missing = 0;
        u64 datagramBytes = 0;
        bool trusted = true; // of every fragment so far
    };
    std::optional<Assembly> assembly_; // none while no message is being assembled
    PodVec<u8> decompressed_;
    ReceiverCounters counters_;
    // The sender of the datagram being handled, and the lines a peer can
    // repeat at will with every datagram.
    std::string sender_;
    bool decompress(const u8* data, i32 size, i32 plain);
    struct LogLimits {
        LogRateLimit corrupt;
        LogRateLimit decompress;
    };
    std::unique_ptr<LogLimits> log_ = std::make_unique<LogLimits>();
};

} // namespace Kavo::com_channel
