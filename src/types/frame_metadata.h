#pragma once
// Per-frame information that travels beside a picture from a coded stream to
// the place where it is shown: the sender's user data (from an SEI message),
// the receive time, a 16-bit value carried unchanged and the auto packer's
// viewport entries.

#include <vector>

#include "utils/option.h"
#include "utils/types.h"

namespace Kavo {

#pragma pack(push, 1)
// One 18-byte entry of the auto packer's viewport list (little-endian on the wire).
struct PackedViewport {
    u8 streamIndex = 0;
    u8 flags = 0;       // bit 7 focus tile, bit 6 mirrored, bit 5 full extent, bits 0-4 orientation
    i16 extent[4] = {}; // x0, y0, x1, y1 of the whole picture at this entry's scale
    i16 region[4] = {}; // x0, y0, x1, y1 (exclusive) of the packed frame holding the pixels
};
#pragma pack(pop)
static_assert(sizeof(PackedViewport) == 18);

inline bool operator==(const PackedViewport& a, const PackedViewport& b) {
    return a.streamIndex == b.streamIndex && a.flags == b.flags && a.extent[0] == b.extent[0] &&
           a.extent[1] == b.extent[1] && a.extent[2] == b.extent[2] && a.extent[3] == b.extent[3] &&
           a.region[0] == b.region[0] && a.region[1] == b.region[1] && a.region[2] == b.region[2] &&
           a.region[3] == b.region[3];
}

struct FrameMetadata {
    std::vector<u8> userData; // emulation-prevention bytes already removed
    u64 timestampNs = 0;      // receive time on the process clock (time_now_nanos)
    u16 value16 = 0;
    u8 hasPackedViewports = 0;
    std::vector<PackedViewport> packedViewports;

    friend bool operator==(const FrameMetadata&, const FrameMetadata&) = default;
};

// Absent (the initial value) or present metadata of one frame.
using OptionalFrameMetadata = Option<FrameMetadata>;

} // namespace Kavo
