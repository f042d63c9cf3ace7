#pragma once
// sei_data_search: finds the frame-metadata SEI identifier (the UUID
// 55827e0e-4464-4e7a-926a-c932bec2a337 that opens the user-data-unregistered
// payload carrying per-frame metadata) in a coded frame. A plain substring
// search of the 16 bytes, linear in the frame, no copy; it does not walk NAL
// units, so an emulation-prevention byte inside the identifier prevents a match.

#include "utils/types.h"

namespace sei_data_search {

inline constexpr Kavo::u8 kMetadataSeiUuid[16] = {0x55, 0x82, 0x7E, 0x0E, 0x44, 0x64, 0x4E, 0x7A,
                                                  0x92, 0x6A, 0xC9, 0x32, 0xBE, 0xC2, 0xA3, 0x37};

// The first occurrence of the identifier in data[0, length), or null. A null
// data pointer ends the process.
const Kavo::u8* find_metadata_sei(const Kavo::u8* data, Kavo::i32 length);

} // namespace sei_data_search
