/*
 * Draws a frame number and time into a picture as black and white blocks, reads them back, and
 * converts the result to and from a line of text. Writer and reader share one 128-entry bit array
 * layout through put_bits and get_bits, and both compute the check with stamp_crc, so a change to
 * the layout must reach both sides. In the same way format_probe_record and parse_probe_record
 * must agree on word order and on lower-case hex. The functions keep no state between calls, and
 * malformed input is reported through the return value or the status.
 */
#include "kavo_zirodava/stamp/frame_stamp.h"

#include <array>
#include <charconv>
#include <chrono>
#include <cstdio>

#include "utils/crc32.h"

namespace Kavo {

namespace {

// Must equal the 32 + 64 + 32 bits of counter, time and check; changing the columns or rows means
// changing the layout too.
constexpr i32 kBits = kStampColumns * kStampRows; // 128
// A block's mean below kDark reads 0, above kLight reads 1; between is unclear.
constexpr u32 kDark = 96;
// The two limits themselves count as unclear: a mean of 96 or 160 gives no bit, 95 reads 0 and 161
// reads 1.
constexpr u32 kLight = 160;
// Only the central 8 x 8 pixels of a block are read: coding smears the edges.
constexpr i32 kInset = 4;

using Bits = std::array<bool, kBits>;

// Spells the fields out byte by byte, highest first, so the check depends neither on the machine's
// byte order nor on padding inside FrameStamp. A counter of 0x01020304 gives the bytes 01 02 03
// 04.
std::array<u8, 12> payload_bytes(const FrameStamp& stamp) {
    std::array<u8, 12> b{};
    for (i32 i = 0; i < 4; ++i) {
        b[static_cast<size_t>(i)] = static_cast<u8>(stamp.counter >> (24 - 8 * i));
    }
    for (i32 i = 0; i < 8; ++i) {
        b[static_cast<size_t>(4 + i)] = static_cast<u8>(stamp.captureNanos >> (56 - 8 * i));
    }
    return b;
}

u32 stamp_crc(const FrameStamp& stamp) {
    const auto bytes = payload_bytes(stamp);
    return crc32_update(0, bytes.data(), bytes.size());
}

// Highest bit first: value 5 in 4 bits is stored as 0, 1, 0, 1. The caller keeps first + count
// within kBits; nothing is checked here.
void put_bits(Bits& bits, i32 first, i32 count, u64 value) {
    for (i32 i = 0; i < count; ++i) {
        bits[static_cast<size_t>(first + i)] = ((value >> (count - 1 - i)) & 1u) != 0;
    }
}

// The inverse of put_bits: each step shifts the earlier bits up by one, so 0, 1, 0, 1 becomes 5
// again.
u64 get_bits(const Bits& bits, i32 first, i32 count) {
    u64 value = 0;
    for (i32 i = 0; i < count; ++i) {
        value = (value << 1) | (bits[static_cast<size_t>(first + i)] ? 1u : 0u);
    }
    return value;
}

// Compares x with width minus the stamp's width instead of adding to x, which could overflow for a
// huge origin. In a 1920 x 1080 picture the last origin that fits is (1664, 952).
bool fits(i32 width, i32 height, i32 x, i32 y) {
    return x >= 0 && y >= 0 && width >= kStampWidth && height >= kStampHeight && x <= width - kStampWidth &&
           y <= height - kStampHeight;
}

} // namespace

// The steady clock's zero point is unspecified, so a value means something only against another
// reading of the same clock.
u64 stamp_clock_nanos() {
    return static_cast<u64>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

bool write_frame_stamp(const FrameStamp& stamp, u8* rgba, i32 width, i32 height, i64 stride, i32 x, i32 y) {
    // All checks come before the first write, so a refused picture is left untouched. The stride
    // may exceed the row's pixels, for padding, but not fall short of them.
    if (rgba == nullptr || !fits(width, height, x, y) || stride < static_cast<i64>(width) * 4) {
        return false;
    }
    Bits bits{};
    put_bits(bits, 0, 32, stamp.counter);
    put_bits(bits, 32, 64, stamp.captureNanos);
    put_bits(bits, 96, 32, stamp_crc(stamp));
    for (i32 row = 0; row < kStampHeight; ++row) {
        // Widened to 64 bits before multiplying, so offsets in a large picture do not overflow
        // i32.
        u8* line = rgba + static_cast<i64>(y + row) * stride + static_cast<i64>(x) * 4;
        const i32 blockRow = row / kStampBlockPixels;
        for (i32 col = 0; col < kStampWidth; ++col) {
            // Integer division maps a pixel to its block: row 20, column 40 lies in block row 1,
            // block column 2, which is bit 1 * 16 + 2 = 18.
            const bool bit = bits[static_cast<size_t>(blockRow * kStampColumns + col / kStampBlockPixels)];
            const u8 v = bit ? 255 : 0;
            u8* p = line + static_cast<i64>(col) * 4;
            p[0] = v;
            p[1] = v;
            p[2] = v;
            p[3] = 255;
        }
    }
    return true;
}

StampReading read_frame_stamp(const RgbaView& picture, i32 x, i32 y) {
    StampReading reading;
    if (picture.pixels == nullptr || !fits(picture.width, picture.height, x, y) ||
        picture.stride < static_cast<i64>(picture.width) * 4) {
        reading.status = StampStatus::OutOfPicture;
        return reading;
    }
    // Rows are counted from the picture's top everywhere below; only this step knows the memory
    // order. In a bottom-up picture 128 rows high, top row 0 is memory row 127.
    auto rowPointer = [&](i32 topRow) {
        const i32 memoryRow = picture.bottomUp ? picture.height - 1 - topRow : topRow;
        return picture.pixels + static_cast<i64>(memoryRow) * picture.stride;
    };
    Bits bits{};
    for (i32 b = 0; b < kBits; ++b) {
        // Bit 17 is column 1 of block row 1, so reading starts at x + 16 + 4 and, on the next
        // line, y + 16 + 4.
        const i32 bx = x + (b % kStampColumns) * kStampBlockPixels + kInset;
        const i32 by = y + (b / kStampColumns) * kStampBlockPixels + kInset;
        u32 sum = 0;
        for (i32 r = 0; r < kStampBlockPixels - 2 * kInset; ++r) {
            const u8* p = rowPointer(by + r) + static_cast<i64>(bx) * 4;
            for (i32 c = 0; c < kStampBlockPixels - 2 * kInset; ++c, p += 4) {
                sum += static_cast<u32>(p[0]) + p[1] + p[2];
            }
        }
        // 64 is the 8 x 8 pixels left inside the inset, times 3 colour channels; it has to follow
        // if kInset or the block size changes.
        const u32 mean = sum / (3u * 64u);
        if (mean < kDark) {
            bits[static_cast<size_t>(b)] = false;
        } else if (mean > kLight) {
            bits[static_cast<size_t>(b)] = true;
        } else {
            // One unclear block ends the reading, with the stamp's fields still zero.
            reading.status = StampStatus::Unclear;
            return reading;
        }
    }
    reading.stamp.counter = static_cast<u32>(get_bits(bits, 0, 32));
    reading.stamp.captureNanos = get_bits(bits, 32, 64);
    const u32 crc = static_cast<u32>(get_bits(bits, 96, 32));
    // With BadCrc the fields hold the numbers as read, so a caller must look at valid() before
    // using them.
    reading.status = crc == stamp_crc(reading.stamp) ? StampStatus::Valid : StampStatus::BadCrc;
    return reading;
}

const char* stamp_status_name(StampStatus status) {
    switch (status) {
    case StampStatus::Valid: return "valid";
    case StampStatus::OutOfPicture: return "out_of_picture";
    case StampStatus::Unclear: return "unclear";
    case StampStatus::BadCrc: return "bad_crc";
    }
    return "unknown";
}

// Returns an empty grid for a missing picture or one smaller than the grid. The size check also
// gives every cell at least one pixel, so the division by n below cannot be by zero.
std::vector<u8> picture_grid(const RgbaView& picture) {
    std::vector<u8> out;
    if (picture.pixels == nullptr || picture.width < kPictureGridColumns || picture.height < kPictureGridRows) {
        return out;
    }
    out.reserve(static_cast<size_t>(kPictureGridColumns * kPictureGridRows * 3));
    for (i32 row = 0; row < kPictureGridRows; ++row) {
        const i32 y0 = row * picture.height / kPictureGridRows;
        const i32 y1 = (row + 1) * picture.height / kPictureGridRows;
        for (i32 column = 0; column < kPictureGridColumns; ++column) {
            // Computing both edges from the column number leaves no gap or overlap when the width
            // does not divide evenly: at width 100 the first cells span 0 to 6 and 6 to 12, and
            // the last ends at 100.
            const i32 x0 = column * picture.width / kPictureGridColumns;
            const i32 x1 = (column + 1) * picture.width / kPictureGridColumns;
            u64 sum[3] = {0, 0, 0};
            for (i32 y = y0; y < y1; ++y) {
                const i32 stored = picture.bottomUp ? picture.height - 1 - y : y;
                const u8* p = picture.pixels + static_cast<i64>(stored) * picture.stride + static_cast<i64>(x0) * 4;
                for (i32 x = x0; x < x1; ++x, p += 4) {
                    sum[0] += p[0];
                    sum[1] += p[1];
                    sum[2] += p[2];
                }
            }
            const u64 n = static_cast<u64>(y1 - y0) * static_cast<u64>(x1 - x0);
            for (u64 c : sum) {
                // Adding half of n rounds to nearest: a sum of 10 over 4 pixels gives 3, where
                // plain division gives 2.
                out.push_back(static_cast<u8>((c + n / 2) / n));
            }
        }
    }
    return out;
}

std::string format_probe_record(const ProbeRecord& record) {
    char line[128];
    if (record.valid) {
        std::snprintf(line, sizeof(line), "stamp %u %llu %llu", record.stamp.counter,
                      static_cast<unsigned long long>(record.stamp.captureNanos),
                      static_cast<unsigned long long>(record.renderNanos));
    } else {
        std::snprintf(line, sizeof(line), "unreadable %s %llu", stamp_status_name(record.status),
                      static_cast<unsigned long long>(record.renderNanos));
    }
    std::string text = line;
    // Zero means not counted and is left out; the parser leaves the field at zero when the word is
    // absent.
    if (record.decoded != 0) {
        text += " decoded " + std::to_string(record.decoded);
    }
    // Appended to the string and not printed into line: a full grid is 16 * 9 * 3 = 432 bytes, or
    // 864 digits, far more than that buffer holds.
    if (!record.grid.empty()) {
        static const char* kHex = "0123456789abcdef";
        text += " grid ";
        for (u8 b : record.grid) {
            text += kHex[b >> 4];
            text += kHex[b & 15];
        }
    }
    return text;
}

namespace {

// Takes the next space-separated word off text.
std::string_view next_word(std::string_view& text) {
    // Skips leading spaces, so runs of spaces count as one separator. At the end of the text the
    // word is empty, which the callers use to detect a missing field.
    while (!text.empty() && text.front() == ' ') {
        text.remove_prefix(1);
    }
    const size_t end = text.find(' ');
    const std::string_view word = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end);
    return word;
}

// Accepts the word only if all of it is a number in range: "12x" stops early and fails, as does a
// value too large for T. The target may already be written when it fails, so callers parse into a
// local record.
template <typename T>
bool parse_number(std::string_view word, T* out) {
    if (word.empty()) {
        return false;
    }
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), *out);
    return ec == std::errc() && end == word.data() + word.size();
}

// An optional "grid HEX" off text into *grid; false for a malformed one.
bool take_grid(std::string_view& text, std::vector<u8>* grid) {
    // Works on a copy, so when the next word is something else the text is left as it was and the
    // caller's check for leftovers still sees that word.
    std::string_view rest = text;
    if (next_word(rest) != "grid") {
        return true;
    }
    const std::string_view hex = next_word(rest);
    if (hex.empty() || hex.size() % 2 != 0) {
        return false;
    }
    for (size_t i = 0; i < hex.size(); i += 2) {
        u8 b = 0;
        for (char c : hex.substr(i, 2)) {
            const i32 v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
            if (v < 0) {
                return false;
            }
            // The first digit ends up in the high half: "a5" goes 10, then 10 * 16 + 5 = 165.
            b = static_cast<u8>(b * 16 + v);
        }
        grid->push_back(b);
    }
    text = rest;
    return true;
}

} // namespace

// Fills a local record and copies it out only after the whole line is accepted, so *out is
// unchanged on failure.
bool parse_probe_record(std::string_view line, ProbeRecord* out) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.remove_suffix(1);
    }
    ProbeRecord record;
    const std::string_view kind = next_word(line);
    if (kind == "stamp") {
        record.valid = true;
        // The || chain runs left to right, which is what takes the three numbers in the order they
        // were written.
        if (!parse_number(next_word(line), &record.stamp.counter) ||
            !parse_number(next_word(line), &record.stamp.captureNanos) ||
            !parse_number(next_word(line), &record.renderNanos)) {
            return false;
        }
    } else if (kind == "unreadable") {
        const std::string_view status = next_word(line);
        bool known = false;
        // Valid is not in the list, so a line "unreadable valid ..." is refused.
        for (StampStatus s : {StampStatus::OutOfPicture, StampStatus::Unclear, StampStatus::BadCrc}) {
            if (status == stamp_status_name(s)) {
                record.status = s;
                known = true;
            }
        }
        if (!known || !parse_number(next_word(line), &record.renderNanos)) {
            return false;
        }
    } else {
        return false;
    }
    std::string_view rest = line;
    if (next_word(rest) == "decoded") {
        if (!parse_number(next_word(rest), &record.decoded)) {
            return false;
        }
        line = rest;
    }
    // "decoded" has to come before "grid", and a word left over after both makes the line invalid.
    if (!take_grid(line, &record.grid) || !next_word(line).empty()) {
        return false;
    }
    *out = record;
    return true;
}

} // namespace Kavo
