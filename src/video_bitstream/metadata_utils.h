#pragma once
// Frame metadata carried inside coded frames of this system's streamers:
// the sender's user data in a user-data-unregistered SEI (found by the
// metadata identifier) and the auto packer's viewport block appended after
// the coded data:
//   n x 18 bytes   PackedViewport entries
//   u16 L          byte count of the entries (little-endian)
//   00 00 00 'V' 'J'
//   00 ...         optional padding
// Both functions read only inside [data, data + length): sizes that point
// past the end give no metadata instead of reading on.

#include "types/frame_metadata.h"

namespace Kavo {

// Present metadata with the SEI payload after the identifier (emulation
// prevention removed; sizes of 255 and more are read whole), the given
// timestamp and value16 0; absent when there is no identifier, the payload
// is 16 bytes or less, or it runs past the data.
OptionalFrameMetadata extract_sei_metadata(const u8* data, i32 length, u64 timestampNs);

// Bytes at the end of the data that belong to the viewport block and its
// padding (0 when there is none or its entries would start before the data).
// When found, the metadata becomes present if it was not and receives the
// entries.
i32 take_viewport_block(const u8* data, i32 length, OptionalFrameMetadata* metadata);

} // namespace Kavo
