/*
 * Turns an SPS payload into a bit buffer, walks its fields in bitstream order into a Parsed record
 * and derives the picture size from that. Both entry points share this path: parse_sps reads to
 * the end and also requires a colour description, parse_sps_coded_size stops after the cropping
 * fields. Unwanted values must still be read, because only that moves the reader to the next
 * field. Errors gather in the reader's failed flag, tested in loops and at the end of the parse
 * rather than after each read.
 */
#include "video_bitstream/sps_parser.h"

#include "video_bitstream/rbsp_bits.h"

#include <vector>

#include "utils/kavo_assert.h"
#include "utils/log.h"

namespace sps_parser {

using namespace Kavo;

namespace {

using Bits = Kavo::RbspBits;

// The list's values are dropped; only the bits they take up matter. Once next becomes 0 no further
// delta is coded and the remaining entries take no bits: from last 8, a delta of -8 gives (8 - 8 +
// 256) % 256 = 0.
void scaling_list(Bits& b, int size) {
    i64 last = 8, next = 8;
    for (int j = 0; j < size && !b.failed; ++j) {
        if (next != 0) {
            const i64 delta = b.seRange(-128, 127);
            next = (last + delta + 256) % 256;
        }
        last = next == 0 ? last : next;
    }
}

void hrd_parameters(Bits& b) {
    // Coded minus one, so 1 to 32 entries; a larger value sets failed and the loop below does not
    // run.
    const u32 count = b.ueMax(31) + 1;
    b.u(4);
    b.u(4);
    for (u32 i = 0; i < count && !b.failed; ++i) {
        b.ueMax(0xFFFFFFFE);
        b.ueMax(0xFFFFFFFE);
        b.flag();
    }
    b.u(5);
    b.u(5);
    b.u(5);
    b.u(5);
}

struct Parsed {
    u8 profile = 0, level = 0;
    // Stays 1 (4:2:0) for profiles whose SPS carries no chroma format.
    u32 chromaFormat = 1;
    bool separatePlanes = false;
    // Both as coded, one less than the real count.
    u32 widthMbs = 0, heightMapUnits = 0;
    bool frameMbsOnly = true;
    bool cropping = false;
    u32 crop[4] = {0, 0, 0, 0}; // left, right, top, bottom
    bool vui = false, signalType = false, colourDescription = false;
    u8 fullRange = 0, primaries = 0, transfer = 0, matrix = 0;
};

// With sizeOnly the parse ends after the frame cropping: the size is known.
bool parse(Bits& b, Parsed& p, bool sizeOnly = false) {
    p.profile = static_cast<u8>(b.u(8));
    b.u(8); // constraint flags and reserved bits
    p.level = static_cast<u8>(b.u(8));
    b.ueMax(31);
    // Only the listed profiles carry the chroma and scaling fields; for a carrying profile left
    // out of the list, those bits would be read as the fields that follow.
    switch (p.profile) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86: case 118: case 128: case 138: case 139:
    case 134: case 135: {
        p.chromaFormat = b.ueMax(3);
        if (p.chromaFormat == 3) {
            p.separatePlanes = b.flag();
        }
        b.ueMax(6);
        b.ueMax(6);
        b.flag();
        if (b.flag()) {
            // Twelve lists for 4:4:4, else eight; the first six are 4x4 (16 entries), the rest 8x8
            // (64).
            for (int i = 0; i < (p.chromaFormat != 3 ? 8 : 12) && !b.failed; ++i) {
                if (b.flag()) {
                    scaling_list(b, i < 6 ? 16 : 64);
                }
            }
        }
        break;
    }
    default: break;
    }
    b.ueMax(12);
    const u32 pocType = b.ueMax(2);
    if (pocType == 0) {
        b.ueMax(12);
    } else if (pocType == 1) {
        b.flag();
        b.seRange(-2147483647 - 1LL, 2147483647);
        b.seRange(-2147483647 - 1LL, 2147483647);
        const u32 cycle = b.ueMax(255);
        for (u32 i = 0; i < cycle && !b.failed; ++i) {
            b.seRange(-2147483647 - 1LL, 2147483647);
        }
    }
    b.ueMax(16);
    b.flag();
    p.widthMbs = b.ue();
    p.heightMapUnits = b.ue();
    p.frameMbsOnly = b.flag();
    if (!p.frameMbsOnly) {
        b.flag();
    }
    b.flag();
    p.cropping = b.flag();
    if (p.cropping) {
        for (u32& c : p.crop) {
            c = b.ue();
        }
    }
    if (sizeOnly) {
        return !b.failed;
    }
    p.vui = b.flag();
    if (p.vui) {
        // The 8 bits exist only if the flag is set, and 255 announces two more 16-bit values; the
        // short-circuit keeps the reader in step.
        if (b.flag() && b.u(8) == 255) {
            b.u(16);
            b.u(16);
        }
        if (b.flag()) {
            b.flag();
        }
        p.signalType = b.flag();
        if (p.signalType) {
            b.u(3);
            p.fullRange = static_cast<u8>(b.u(1));
            p.colourDescription = b.flag();
            if (p.colourDescription) {
                p.primaries = static_cast<u8>(b.u(8));
                p.transfer = static_cast<u8>(b.u(8));
                p.matrix = static_cast<u8>(b.u(8));
            }
        }
        if (b.flag()) {
            b.ueMax(5);
            b.ueMax(5);
        }
        if (b.flag()) {
            if (b.u(32) == 0) {
                b.failed = true; // num_units_in_tick
            }
            if (b.u(32) == 0) {
                b.failed = true; // time_scale
            }
            b.flag();
        }
        const bool nal = b.flag();
        if (nal) {
            hrd_parameters(b);
        }
        const bool vcl = b.flag();
        if (vcl) {
            hrd_parameters(b);
        }
        if (nal || vcl) {
            b.flag();
        }
        b.flag();
        if (b.flag()) {
            b.flag();
            b.ueMax(16);
            b.ueMax(16);
            b.ueMax(16);
            b.ueMax(16);
            b.ueMax(16);
            b.ueMax(16);
        }
    }
    // The stop bit must come exactly here, which can expose an SPS whose fields were read out of
    // step.
    return !b.failed && b.trailingBits();
}

bool fail(const char* message) {
    KAVO_TAG_LOG(static_cast<int>(LogLevel::trace), "sps_parser", "Error parsing H.264 SPS: %s", message);
    return false;
}

// The cropped size of a parsed SPS; false when the cropping leaves nothing.
bool cropped_size(const Parsed& p, u32* width, u32* height) {
    // Chroma subsampling and field coding make a crop unit more than one pixel. For 4:2:0 with
    // frameMbsOnly, heightMapUnits 67 gives 16 * 68 = 1088 rows, and a bottom crop of 4 takes off
    // 2 * 4, leaving 1080.
    const u64 cropUnitX = (p.chromaFormat == 1 || p.chromaFormat == 2) && !p.separatePlanes ? 2 : 1;
    const u64 fieldFactor = p.frameMbsOnly ? 1 : 2;
    const u64 cropUnitY = p.chromaFormat == 1 && !p.separatePlanes ? fieldFactor * 2 : fieldFactor;
    const u64 fullWidth = 16 * (u64(p.widthMbs) + 1);
    const u64 fullHeight = 16 * (u64(p.heightMapUnits) + 1) * fieldFactor;
    const u64 cropX = cropUnitX * (u64(p.crop[0]) + p.crop[1]);
    const u64 cropY = cropUnitY * (u64(p.crop[2]) + p.crop[3]);
    // The 64-bit arithmetic keeps the largest coded values from wrapping before this test.
    if (fullWidth > 0xFFFFFFFFull || fullHeight > 0xFFFFFFFFull || cropX >= fullWidth || cropY >= fullHeight) {
        return false;
    }
    *width = static_cast<u32>(fullWidth - cropX);
    *height = static_cast<u32>(fullHeight - cropY);
    return true;
}

// Emulation prevention goes first, so an ending 00 00 03 loses the 03 and then both zeros. A
// length of 0 or less gives an empty buffer, on which the first read fails.
std::vector<u8> sps_rbsp(const u8* data, i32 length) {
    std::vector<u8> rbsp = rbsp_from_payload(data, static_cast<size_t>(length > 0 ? length : 0));
    // Trailing zero bytes after the NAL unit are allowed.
    while (!rbsp.empty() && rbsp.back() == 0) {
        rbsp.pop_back();
    }
    return rbsp;
}

} // namespace

bool parse_sps(const u8* data, i32 length, SpsInfo* result) {
    KAVO_ASSERT(data != nullptr && result != nullptr);
    std::vector<u8> rbsp = sps_rbsp(data, length);
    // The reader keeps a reference to rbsp, so the vector has to outlive it.
    Bits bits(rbsp);
    Parsed p;
    if (!parse(bits, p)) {
        return fail("Failed to parse SPS");
    }
    u32 width = 0;
    u32 height = 0;
    if (!cropped_size(p, &width, &height)) {
        return fail("Failed to get pixel dimensions");
    }
    if (!p.vui || !p.signalType) {
        return fail("Failed to get VUI video signal type");
    }
    if (!p.colourDescription) {
        return fail("Failed to get VUI colour description");
    }
    result->width = width;
    result->height = height;
    result->video_full_range_flag = p.fullRange;
    result->colour_primaries = p.primaries;
    result->transfer_characteristics = p.transfer;
    result->matrix_coefficients = p.matrix;
    result->profile_idc = p.profile;
    result->level_idc = p.level;
    return true;
}

bool parse_sps_coded_size(const u8* data, i32 length, Kavo::u32* width, Kavo::u32* height) {
    KAVO_ASSERT(data != nullptr && width != nullptr && height != nullptr);
    std::vector<u8> rbsp = sps_rbsp(data, length);
    Bits bits(rbsp);
    Parsed p;
    if (!parse(bits, p, true)) {
        return fail("Failed to parse the SPS's size");
    }
    // Cropping is left out: a 1080-row picture coded as 68 macroblock rows reports 1088 here.
    const u64 fullWidth = 16 * (u64(p.widthMbs) + 1);
    const u64 fullHeight = 16 * (u64(p.heightMapUnits) + 1) * (p.frameMbsOnly ? 1 : 2);
    if (fullWidth > 0xFFFFFFFFull || fullHeight > 0xFFFFFFFFull) {
        return fail("Failed to get pixel dimensions");
    }
    *width = static_cast<u32>(fullWidth);
    *height = static_cast<u32>(fullHeight);
    return true;
}

} // namespace sps_parser
