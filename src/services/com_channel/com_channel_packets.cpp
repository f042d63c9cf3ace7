/*
 * Writes com channel datagrams field by field and turns received ones back into messages. Writers
 * and parsers share one set of byte offsets, so a layout change has to touch both. handleDatagram
 * picks the path from the first two bytes: record packets go, decompressed when flagged, to
 * parseRecords, and fragments go to handleFragment, which gathers one large message at a time.
 * Both paths share the sequence check and its run of refused records, so stale fragments also
 * bring a resync closer. The sink gets pointers into the datagram or receiver-owned buffers and
 * must use them during the call.
 */
#include "services/com_channel/com_channel_packets.h"

#include <cstring>

#include "services/com_channel/compression.h"
#include "utils/log.h"

namespace Kavo::com_channel {

u16 read_u16(const u8* p) {
    return static_cast<u16>(p[0] | (p[1] << 8));
}

u32 read_u32(const u8* p) {
    // Each byte is widened before its shift: p[3] << 24 on a plain int could reach the sign bit.
    // Reading by bytes also needs no alignment, as records start at any offset.
    return static_cast<u32>(p[0]) | (static_cast<u32>(p[1]) << 8) | (static_cast<u32>(p[2]) << 16) |
           (static_cast<u32>(p[3]) << 24);
}

void write_u16(u8* p, u16 v) {
    p[0] = static_cast<u8>(v);
    p[1] = static_cast<u8>(v >> 8);
}

void write_u32(u8* p, u32 v) {
    for (int k = 0; k < 4; ++k) {
        p[k] = static_cast<u8>(v >> (8 * k));
    }
}

namespace {
void write_u64(u8* p, u64 v) {
    for (int k = 0; k < 8; ++k) {
        p[k] = static_cast<u8>(v >> (8 * k));
    }
}
u64 read_u64(const u8* p) {
    u64 v = 0;
    for (int k = 0; k < 8; ++k) {
        v |= static_cast<u64>(p[k]) << (8 * k);
    }
    return v;
}
r64 read_r64(const u8* p) {
    const u64 bits = read_u64(p);
    r64 v;
    // Copies the bit pattern, since reading a double through an integer pointer would break the
    // aliasing rules.
    std::memcpy(&v, &bits, 8);
    return v;
}
void write_r64(u8* p, r64 v) {
    u64 bits;
    std::memcpy(&bits, &v, 8);
    write_u64(p, bits);
}
} // namespace

void write_message_record(u8* dst, u32 id, u16 sequence, const u8* payload, u16 size) {
    write_u16(dst, magic_message);
    write_u32(dst + 2, id);
    write_u16(dst + 6, sequence);
    write_u16(dst + 8, size);
    // An empty message may come with a null payload, which memcpy must not be given even for zero
    // bytes.
    if (size > 0) {
        std::memcpy(dst + 10, payload, size);
    }
}

void write_statistics_record(u8* dst, u16 sequence, const StatisticsSnapshot& stats) {
    write_u16(dst, magic_statistics);
    // Statistics travel under id 0; parseRecords hands on no statistics record with another id.
    write_u32(dst + 2, 0);
    write_u16(dst + 6, sequence);
    // 36 is what follows the 10-byte header: a zero word the receiver skips, then four 8-byte
    // fields, 46 bytes in all.
    write_u16(dst + 8, 36);
    write_u32(dst + 10, 0);
    write_u64(dst + 14, stats.txPackets);
    write_u64(dst + 22, stats.rxPackets);
    write_r64(dst + 30, stats.txRateKbps);
    write_r64(dst + 38, stats.rxRateKbps);
}

// The chunk goes directly behind these 16 bytes. For a compressed message, total and offset count
// compressed bytes, because the receiver joins the chunks first and decompresses afterwards.
void write_fragment_header(u8* dst, bool compressed, u32 id, u16 sequence, u32 total, u32 offset) {
    write_u16(dst, compressed ? magic_fragment_compressed : magic_fragment);
    write_u32(dst + 2, id);
    write_u16(dst + 6, sequence);
    write_u32(dst + 8, total);
    write_u32(dst + 12, offset);
}

ComChannelReceiver::ComChannelReceiver(i32 maxInvalidInARow) {
    setMaxInvalidInARow(maxInvalidInARow);
}

u16 ComChannelReceiver::lastSequence(u32 id) const {
    const auto it = lastSequence_.find(id);
    if (it != lastSequence_.end()) {
        return it->second.sequence; // never behind the floor: see accept
    }
    // Before anything was accepted there is no floor, and resync_ is 0xFFFE, so a sender's first
    // sequence 0xFFFF counts as newer.
    return floor_ ? *floor_ : resync_;
}

bool ComChannelReceiver::isStale(u32 id, u16 sequence) const {
    // The second condition ends a deadlock after the sender restarts with lower numbers. With a
    // limit of 3, three stale records in a row are refused and the next one passes whatever its
    // sequence.
    return !sequence_newer(sequence, lastSequence(id)) && invalidInARow_ < maxInvalid_;
}

// Judges one record and, when it passes, makes its sequence the newest of its id. ages_ and
// lastSequence_ hold the same ids, one list node per map entry, so every insert or erase here has
// to change both.
bool ComChannelReceiver::accept(u32 id, u16 sequence) {
    if (isStale(id, sequence)) {
        invalidInARow_ += 1;
        counters_.staleRecords += 1;
        return false;
    }
    // Wraps modulo 65536 on purpose: sequence 100 gives the floor 57444.
    const u16 floor = static_cast<u16>(sequence - 8192);
    if (invalidInARow_ >= maxInvalid_) {
        // The sender started over: every id begins again from here.
        lastSequence_.clear();
        ages_.clear();
        resync_ = sequence;
        // The floor only moves forward outside a resync. After 10000 it is 1808; a record of
        // another id with 9000 would give 808 and leaves it alone.
        floor_ = floor;
    } else if (!floor_ || sequence_newer(floor, *floor_)) {
        floor_ = floor;
    }
    // Ids whose newest record fell behind the floor are judged by the floor:
    // drop their entries, least recently accepted first (each goes once).
    while (!ages_.empty()) {
        const auto oldest = lastSequence_.find(ages_.front());
        if (!sequence_newer(*floor_, oldest->second.sequence)) {
            break;
        }
        lastSequence_.erase(oldest);
        ages_.pop_front();
    }
    auto it = lastSequence_.find(id);
    if (it == lastSequence_.end()) {
        // At the limit the least recently accepted id makes room. If it comes back it is judged by
        // the floor, not by its own last sequence.
        if (lastSequence_.size() >= kMaxTrackedIds) {
            lastSequence_.erase(ages_.front());
            ages_.pop_front();
        }
        ages_.push_back(id);
        it = lastSequence_.emplace(id, IdEntry{sequence, std::prev(ages_.end())}).first;
    } else {
        // splice relinks the node without invalidating iterators, so the stored age stays valid.
        ages_.splice(ages_.end(), ages_, it->second.age);
    }
    it->second.sequence = sequence;
    invalidInARow_ = 0;
    return true;
}

void ComChannelReceiver::handleDatagram(const u8* data, i32 size, ComChannelSink& sink, bool trusted,
                                        const std::string& sender) {
    sender_ = sender.empty() ? std::string("an unknown sender") : sender;
    // The minimum of 10 bytes covers the 2-byte kind read below and one message header.
    if (data == nullptr || size < min_datagram_size) {
        counters_.ignoredDatagrams += 1;
        return;
    }
    const u16 first = read_u16(data);
    const bool compressed = (first & compressed_flag) != 0;
    // With the flag removed, 0xA91F and 0xA81F both become the fragment kind. handleFragment reads
    // the magic again, since there the flag describes the whole message and not this datagram.
    const u16 kind = static_cast<u16>(first & ~compressed_flag);
    if (kind != magic_message && kind != magic_statistics && kind != magic_fragment) {
        counters_.ignoredDatagrams += 1;
        return;
    }
    counters_.acceptedDatagrams += 1;
    if (kind == magic_fragment) {
        handleFragment(data, size, sink, trusted);
        return;
    }
    if (!compressed) {
        parseRecords(data, size, size, sink);
        return;
    }
    if (!decompress(data, size, 2)) {
        return;
    }
    // The first record's magic still has to lose the compressed flag, or parseRecords would take
    // it for an unknown one.
    write_u16(decompressed_.data, kind);
    parseRecords(decompressed_.data, decompressed_.len, size, sink);
}

// Walks the records back to back. size is the length of the plain bytes, datagramSize what arrived
// on the wire; they differ only for compressed packets. A tail shorter than a header ends the
// walk.
void ComChannelReceiver::parseRecords(const u8* data, i32 size, i32 datagramSize, ComChannelSink& sink) {
    i64 at = 0;
    while (at + message_header_size <= size) {
        const u8* record = data + at;
        const u16 magic = read_u16(record);
        const u32 id = read_u32(record + 2);
        const u16 sequence = read_u16(record + 6);
        if (magic == magic_statistics) {
            // The last field ends at byte 46 (38 + 8), so the size check has to come before the
            // reads.
            if (accept(id, sequence) && id == 0 && at + statistics_record_size <= size) {
                StatisticsSnapshot remote;
                remote.txPackets = read_u64(record + 14);
                remote.rxPackets = read_u64(record + 22);
                remote.txRateKbps = read_r64(record + 30);
                remote.rxRateKbps = read_r64(record + 38);
                sink.onStatistics(remote);
            }
            at += statistics_record_size;
        } else if (magic == magic_message) {
            const u16 n = read_u16(record + 8);
            // Without a valid size the start of the next record is unknown, so the rest of the
            // packet is given up; records before it have already been delivered.
            if (at + message_header_size + n > size) {
                counters_.corruptRecords += 1;
                if (u64 held = 0; log_->corrupt.allow(&held)) {
                    KAVO_LOG_ERROR(
                        "Corrupt Com Channel message: Wrong payload size for magic 0x%X and messageIdCrc "
                        "0x%X from %s (%llu corrupt records so far)%s",
                        magic, id, sender_.c_str(), static_cast<unsigned long long>(counters_.corruptRecords),
                        log_suppressed_note(held).c_str());
                }
                return;
            }
            if (accept(id, sequence)) {
                // Shares the datagram's bytes by payload size: 200 payload bytes in a packet of
                // 100 that unpacked to 400 count as 200 * 100 / 400 = 50.
                const u64 wire = size > 0 ? static_cast<u64>(n) * static_cast<u64>(datagramSize) /
                                                 static_cast<u64>(size)
                                           : 0;
                counters_.deliveredMessages += 1;
                sink.onMessage(id, record + message_header_size, n, wire);
            }
            // A stale record is stepped over as well, so those behind it are still judged.
            at += message_header_size + n;
        } else {
            counters_.corruptRecords += 1;
            return;
        }
    }
}

// The result lands in decompressed_, which the next call reuses. The first `plain` bytes are not
// compressed: 2 for record packets, 0 for joined fragments.
bool ComChannelReceiver::decompress(const u8* data, i32 size, i32 plain) {
    std::string why;
    if (compression::decompress(data, size, plain, &decompressed_, &why) == 0) {
        return true;
    }
    counters_.decompressFailures += 1;
    if (u64 held = 0; log_->decompress.allow(&held)) {
        KAVO_LOG_ERROR("ComChannels Decompression Error: %s (from %s, %llu so far)%s", why.c_str(),
                       sender_.c_str(), static_cast<unsigned long long>(counters_.decompressFailures),
                       log_suppressed_note(held).c_str());
    }
    return false;
}

void ComChannelReceiver::handleFragment(const u8* data, i32 size, ComChannelSink& sink, bool trusted) {
    if (size < fragment_header_size) {
        counters_.droppedFragments += 1;
        return;
    }
    const u16 magic = read_u16(data);
    const u32 id = read_u32(data + 2);
    const u16 sequence = read_u16(data + 6);
    const u32 total = read_u32(data + 8);
    const u32 offset = read_u32(data + 12);
    const u32 chunk = static_cast<u32>(size - fragment_header_size);

    // A differing sequence, id or trust means another message. Only one is assembled at a time, so
    // starting it discards the unfinished one.
    if (!assembly_ || assembly_->sequence != sequence || assembly_->id != id || assembly_->trusted != trusted) {
        if (assembly_ && assembly_->trusted && !trusted) {
            counters_.droppedFragments += 1; // a stranger's, beside the peer's message
            return;
        }
        // Only checked here, not taken: the sequence is recorded on completion, otherwise the
        // message's own later fragments would look stale if the assembly had to start again.
        if (isStale(id, sequence)) {
            invalidInARow_ += 1;
            counters_.staleRecords += 1;
            return;
        }
        // total comes from the wire and sizes the buffer, so it is bounded before the allocation.
        if (total == 0 || total > static_cast<u32>(max_message_size)) {
            counters_.droppedFragments += 1;
            return;
        }
        Assembly fresh;
        fresh.id = id;
        fresh.sequence = sequence;
        fresh.magic = magic;
        fresh.buffer.assign(total, 0);
        fresh.missing = total;
        fresh.trusted = trusted;
        assembly_ = std::move(fresh);
    }
    Assembly& a = *assembly_;
    // 64 bits, because an offset near 0xFFFFFFFF plus the chunk would wrap in 32 and pass the
    // range check.
    const u64 end = static_cast<u64>(offset) + chunk;
    bool fits = magic == a.magic && total == a.buffer.size() && chunk > 0 && end <= total;
    for (const auto& range : a.ranges) {
        if (!fits) {
            break;
        }
        // Ranges are half-open: after [0, 1000), a chunk at 1000 fits and one at 900 is refused.
        // Disjoint ranges inside the buffer are what makes missing == 0 mean that every byte
        // arrived.
        if (offset < range.second && end > range.first) {
            fits = false; // a duplicate or an overlap: holes or double counting otherwise
        }
    }
    if (!fits) {
        counters_.droppedFragments += 1;
        return;
    }
    a.ranges.emplace_back(offset, static_cast<u32>(end));
    std::memcpy(a.buffer.data() + offset, data + fragment_header_size, chunk);
    a.datagramBytes += static_cast<u64>(size);
    a.missing -= chunk;
    if (a.missing > 0) {
        return;
    }
    // Complete: the sequence is taken now, so late duplicates count as stale.
    Assembly done = std::move(a);
    // Ends the life of what `a` refers to; from here on only `done` may be used.
    assembly_.reset();
    accept(done.id, done.sequence);
    if (done.magic == magic_fragment_compressed) {
        if (!decompress(done.buffer.data(), static_cast<i32>(done.buffer.size()), 0)) {
            return;
        }
        counters_.deliveredLargeMessages += 1;
        sink.onLargeMessage(done.id, decompressed_.data, decompressed_.len, done.datagramBytes);
        return;
    }
    counters_.deliveredLargeMessages += 1;
    sink.onLargeMessage(done.id, done.buffer.data(), static_cast<i32>(done.buffer.size()), done.datagramBytes);
}

} // namespace Kavo::com_channel
