#include "net/lltp/feedback_and_stats.h"

#include "net/link/protobuf_wire.h"
#include "utils/kavo_assert.h"
#include "utils/log.h"
#include "utils/log_rate_limit.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char* kFeedbackTag = "net::lltp::feedback_and_stats";
constexpr int kFeedbackLogDebug = 1;

using u8 = std::uint8_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;

using net::link::wire::WireType;
using net::link::wire::kVarint;
using net::link::wire::kLengthDelimited;
using net::link::wire::kFixed32;

[[noreturn]] void out_of_range(std::int64_t value, const char* type) {
    const std::string text = std::to_string(value) + " is out of range for type " + type +
                             ": out of range integral type conversion attempted";
    Kavo::dump_core_and_abort(text.c_str());
}

// ---- Writer ----

class Writer {
public:
    void varint(u64 v) {
        while (v >= 0x80) {
            bytes.push_back(static_cast<u8>(v | 0x80));
            v >>= 7;
        }
        bytes.push_back(static_cast<u8>(v));
    }
    void key(u32 field, WireType type) { varint((u64{field} << 3) | type); }
    void float_field(u32 field, float v) {
        if (v == 0.0f) { // also -0.0; NaN compares unequal and is written
            return;
        }
        key(field, kFixed32);
        u32 bits;
        std::memcpy(&bits, &v, 4);
        for (int i = 0; i < 4; ++i) {
            bytes.push_back(static_cast<u8>(bits >> (8 * i)));
        }
    }
    void uint64_field(u32 field, u64 v) {
        if (v != 0) {
            key(field, kVarint);
            varint(v);
        }
    }
    void int32_field(u32 field, std::int32_t v) {
        if (v != 0) {
            key(field, kVarint);
            varint(static_cast<u64>(static_cast<std::int64_t>(v)));
        }
    }
    void bool_field(u32 field, bool v) {
        if (v) {
            key(field, kVarint);
            varint(1);
        }
    }

    std::vector<u8> bytes;
};

void write_link(Writer& w, const ZirodavaLinkFeedback& l) {
    w.float_field(1, l.link_channel_usage);
    w.float_field(2, l.link_bitrate);
    w.float_field(3, l.link_latency_diff);
    w.uint64_field(4, l.age_ns);
    w.int32_field(5, l.index);
    w.uint64_field(6, l.received_packets);
    w.uint64_field(7, l.counted_through);
}

std::int32_t finish(const Writer& w, u8* data, std::int32_t data_size) {
    KAVO_ASSERT(data_size >= 0);
    KAVO_ASSERT(static_cast<u64>(data_size) >= w.bytes.size());
    if (!w.bytes.empty()) {
        KAVO_ASSERT(data != nullptr);
        std::memcpy(data, w.bytes.data(), w.bytes.size());
    }
    return static_cast<std::int32_t>(w.bytes.size());
}

using net::link::wire::Reader;

bool read_link(const u8* p, std::size_t n, ZirodavaLinkFeedback* out) {
    ZirodavaLinkFeedback l{};
    Reader r(p, n);
    while (!r.done()) {
        u32 field;
        u32 type;
        if (!r.key(&field, &type)) {
            return false;
        }
        u64 v;
        switch (field) {
        case 1:
        case 2:
        case 3: {
            float f;
            if (type != kFixed32 || !r.fixed32(&f)) {
                return false;
            }
            (field == 1 ? l.link_channel_usage : field == 2 ? l.link_bitrate : l.link_latency_diff) = f;
            break;
        }
        case 4:
            if (type != kVarint || !r.varint(&v)) {
                return false;
            }
            l.age_ns = v;
            break;
        case 5:
            if (type != kVarint || !r.varint(&v)) {
                return false;
            }
            l.index = static_cast<std::int32_t>(static_cast<u32>(v));
            break;
        case 6:
            if (type != kVarint || !r.varint(&v)) {
                return false;
            }
            l.received_packets = v;
            break;
        case 7:
            // A value beyond 1 + 65535 names no frame: taken as not counted.
            if (type != kVarint || !r.varint(&v)) {
                return false;
            }
            l.counted_through = v <= 0x10000 ? static_cast<std::uint32_t>(v) : 0;
            break;
        default:
            if (!r.skip(field, type)) {
                return false;
            }
        }
    }
    *out = l;
    return true;
}

std::size_t checked_size(std::int32_t size, const u8* data) {
    if (size < 0) {
        out_of_range(size, "usize");
    }
    KAVO_ASSERT(size == 0 || data != nullptr);
    return static_cast<std::size_t>(size);
}

} // namespace

extern "C" {

std::int32_t encode_zirodava_statistics(const ZirodavaStatistics* stats, std::uint8_t* data,
                                        std::int32_t data_size) {
    KAVO_ASSERT(stats != nullptr);
    Writer w;
    w.float_field(1, stats->kilo_bytes_in_flight);
    w.float_field(2, stats->bandwidth_mbit);
    w.float_field(3, stats->round_trip_time_ms);
    w.uint64_field(4, stats->emit_time);
    w.bool_field(5, stats->from_gateway);
    w.float_field(6, stats->zirodava_to_gateway_channel_usage);
    return finish(w, data, data_size);
}

bool decode_zirodava_statistics(const std::uint8_t* data, std::int32_t data_size, ZirodavaStatistics* out) {
    const std::size_t n = checked_size(data_size, data);
    KAVO_ASSERT(out != nullptr);
    ZirodavaStatistics s{};
    Reader r(data, n);
    bool ok = true;
    while (ok && !r.done()) {
        u32 field;
        u32 type;
        if (!r.key(&field, &type)) {
            ok = false;
            break;
        }
        u64 v;
        float f;
        switch (field) {
        case 1:
        case 2:
        case 3:
        case 6:
            ok = type == kFixed32 && r.fixed32(&f);
            if (ok) {
                (field == 1   ? s.kilo_bytes_in_flight
                 : field == 2 ? s.bandwidth_mbit
                 : field == 3 ? s.round_trip_time_ms
                              : s.zirodava_to_gateway_channel_usage) = f;
            }
            break;
        case 4:
            ok = type == kVarint && r.varint(&v);
            if (ok) {
                s.emit_time = v;
            }
            break;
        case 5:
            ok = type == kVarint && r.varint(&v);
            if (ok) {
                s.from_gateway = v != 0;
            }
            break;
        default:
            ok = r.skip(field, type);
        }
    }
    if (!ok) {
        static Kavo::LogRateLimit line; // a peer can repeat it with every datagram
        if (std::uint64_t held = 0; line.allow(&held)) {
            KAVO_TAG_LOG(kFeedbackLogDebug, kFeedbackTag, "Got stats packet but failed to decode it%s",
                         Kavo::log_suppressed_note(held).c_str());
        }
        return false;
    }
    *out = s;
    return true;
}

std::int32_t encode_zirodava_feedback(const FfiZirodavaFeedbackMessage* message,
                                      const ZirodavaLinkFeedback* feedback_link,
                                      std::int32_t feedback_link_count, std::uint8_t* data,
                                      std::int32_t data_size) {
    KAVO_ASSERT(message != nullptr);
    if (feedback_link_count < 0) {
        out_of_range(feedback_link_count, "usize");
    }
    KAVO_ASSERT(feedback_link_count == 0 || feedback_link != nullptr);
    Writer w;
    w.float_field(1, message->target_usage);
    w.float_field(2, message->channel_usage);
    w.int32_field(3, message->lost_packets);
    w.int32_field(4, message->frame_no);
    w.uint64_field(5, message->remote_frame_emit_time);
    w.uint64_field(6, message->remote_time_since_packet_was_received);
    for (std::int32_t i = 0; i < feedback_link_count; ++i) {
        Writer entry;
        write_link(entry, feedback_link[i]);
        w.key(7, kLengthDelimited);
        w.varint(entry.bytes.size());
        w.bytes.insert(w.bytes.end(), entry.bytes.begin(), entry.bytes.end());
    }
    w.uint64_field(14, message->packets_arrived);
    w.uint64_field(15, message->start_point_wanted);
    return finish(w, data, data_size);
}

bool decode_zirodava_feedback(const std::uint8_t* data, std::int32_t data_size,
                              FfiZirodavaFeedbackMessage* out, ZirodavaLinkFeedback* feedback_links,
                              std::int32_t* feedback_link_count) {
    const std::size_t n = checked_size(data_size, data);
    KAVO_ASSERT(out != nullptr && feedback_link_count != nullptr);
    FfiZirodavaFeedbackMessage m{};
    // Entries beyond the caller's room are checked but not kept.
    const std::int32_t room = *feedback_link_count;
    std::vector<ZirodavaLinkFeedback> links;
    std::int64_t decoded_links = 0;
    Reader r(data, n);
    bool ok = true;
    while (ok && !r.done()) {
        u32 field;
        u32 type;
        if (!r.key(&field, &type)) {
            ok = false;
            break;
        }
        u64 v;
        float f;
        switch (field) {
        case 1:
        case 2:
            ok = type == kFixed32 && r.fixed32(&f);
            if (ok) {
                (field == 1 ? m.target_usage : m.channel_usage) = f;
            }
            break;
        case 3:
        case 4:
            ok = type == kVarint && r.varint(&v);
            if (ok) {
                (field == 3 ? m.lost_packets : m.frame_no) = static_cast<std::int32_t>(static_cast<u32>(v));
            }
            break;
        case 5:
        case 6:
            ok = type == kVarint && r.varint(&v);
            if (ok) {
                (field == 5 ? m.remote_frame_emit_time : m.remote_time_since_packet_was_received) = v;
            }
            break;
        case 14:
            ok = type == kVarint && r.varint(&v);
            if (ok) {
                m.packets_arrived = v;
            }
            break;
        case 15:
            // A value beyond 1 + 65535 names no frame: taken as none wanted.
            ok = type == kVarint && r.varint(&v);
            if (ok) {
                m.start_point_wanted = v <= 0x10000 ? static_cast<std::uint32_t>(v) : 0;
            }
            break;
        case 7: {
            const u8* p;
            std::size_t len;
            ZirodavaLinkFeedback l;
            ok = type == kLengthDelimited && r.bytes(&p, &len) && read_link(p, len, &l);
            if (ok) {
                if (decoded_links < room) {
                    links.push_back(l);
                }
                ++decoded_links;
            }
            break;
        }
        default:
            ok = r.skip(field, type);
        }
    }
    if (!ok) {
        static Kavo::LogRateLimit line; // a peer can repeat it with every datagram
        if (std::uint64_t held = 0; line.allow(&held)) {
            KAVO_TAG_LOG(kFeedbackLogDebug, kFeedbackTag, "Got feedback packet but failed to decode it%s",
                         Kavo::log_suppressed_note(held).c_str());
        }
        return false;
    }
    *out = m;
    const std::int32_t count = static_cast<std::int32_t>(std::min<std::int64_t>(decoded_links, room));
    if (count > 0) {
        KAVO_ASSERT(feedback_links != nullptr);
        std::memcpy(feedback_links, links.data(),
                    static_cast<std::size_t>(count) * sizeof(ZirodavaLinkFeedback));
    }
    *feedback_link_count = count;
    return true;
}
}
