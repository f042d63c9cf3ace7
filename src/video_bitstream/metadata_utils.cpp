/*
 * Pulls two kinds of metadata out of a coded frame: user data from an SEI message, and viewport
 * entries from a trailer at the frame's end. The first function builds a fresh result; the second
 * adds to the caller's metadata, so both can fill one object when the SEI is read first.
 */
#include "video_bitstream/metadata_utils.h"

#include <cstring>

#include "video_bitstream/sei_data_search.h"
#include "utils/kavo_assert.h"

namespace Kavo {

OptionalFrameMetadata extract_sei_metadata(const u8* data, i32 length, u64 timestampNs) {
    KAVO_ASSERT(data != nullptr);
    const u8* id = sei_data_search::find_metadata_sei(data, length);
    // The size is read from the bytes before the identifier, so at least one must exist.
    if (id == nullptr || id == data) {
        return OptionalFrameMetadata();
    }
    // payloadSize: 0xFF bytes worth 255 each, then a last byte below 0xFF.
    const u8* p = id - 1;
    if (*p == 0xFF) {
        return OptionalFrameMetadata();
    }
    i64 size = *p;
    // Walks backwards over the 0xFF run: FF FF 0A gives 10 + 255 + 255 = 520.
    while (p > data && *(p - 1) == 0xFF) {
        --p;
        size += 255;
    }
    // payloadSize includes the 16 identifier bytes; the user data is what remains.
    if (size <= 16) {
        return OptionalFrameMetadata();
    }
    const i64 wanted = size - 16;
    const u8* src = id + 16;
    const u8* const end = data + length;
    FrameMetadata m;
    // Capped by the bytes left, so a huge stated size cannot force a huge allocation.
    m.userData.reserve(static_cast<size_t>(std::min<i64>(wanted, end - src)));
    int zeros = 0;
    while (static_cast<i64>(m.userData.size()) < wanted) {
        if (src >= end) {
            return OptionalFrameMetadata(); // the payload runs past the frame
        }
        // Drops the 03 after two zeros without counting it towards the wanted size: 00 00 03 01
        // yields 00 00 01.
        if (zeros >= 2 && *src == 0x03 && m.userData.size() >= 2) {
            ++src;
            zeros = 0;
            continue;
        }
        zeros = *src == 0 ? zeros + 1 : 0;
        m.userData.push_back(*src++);
    }
    m.timestampNs = timestampNs;
    return OptionalFrameMetadata(std::move(m));
}

i32 take_viewport_block(const u8* data, i32 length, OptionalFrameMetadata* metadata) {
    KAVO_ASSERT(data != nullptr && metadata != nullptr);
    if (length <= 7) {
        return 0;
    }
    i32 start = length - 7; // offset of the candidate trailer
    while (start > 0) {
        // Going backwards, only zero padding or the closing 'J' (0x4A) may be passed; other bytes
        // mean there is no trailer.
        const u8 last = data[start + 6];
        if (last != 0x00 && last != 0x4A) {
            return 0;
        }
        if (last == 0x4A && data[start + 5] == 'V' && data[start + 2] == 0 && data[start + 3] == 0 &&
            data[start + 4] == 0) {
            const i32 L = data[start] | (data[start + 1] << 8);
            if (L > start) {
                return 0; // entries would begin before the data
            }
            const i32 count = L / 18;
            if (!metadata->has_value()) {
                metadata->emplace(FrameMetadata{});
            }
            FrameMetadata& m = **metadata;
            m.hasPackedViewports = 1;
            const u8* entries = data + start - L;
            for (i32 i = 0; i < count; ++i) {
                PackedViewport v;
                std::memcpy(&v, entries + 18 * i, sizeof(v));
                m.packedViewports.push_back(v);
            }
            // With length 100, start 90 and L 36, padding is 3 and the result is 46: the block
            // begins at offset 54.
            const i32 padding = length - (start + 7);
            return padding + L + 7;
        }
        --start;
    }
    return 0;
}

} // namespace Kavo
