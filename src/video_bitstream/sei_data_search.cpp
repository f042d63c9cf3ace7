/*
 * Hops with memchr between bytes equal to the identifier's first and compares all 16 there, until
 * a match or the end.
 */
#include "video_bitstream/sei_data_search.h"

#include <cstring>

#include "utils/kavo_assert.h"

namespace sei_data_search {

const Kavo::u8* find_metadata_sei(const Kavo::u8* data, Kavo::i32 length) {
    KAVO_ASSERT(data != nullptr);
    if (length < 16) {
        return nullptr;
    }
    const Kavo::u8* p = data;
    // Last start with 16 bytes left, itself searchable: length 20 gives data + 4, five candidates.
    const Kavo::u8* const lastStart = data + (length - 16);
    while (p <= lastStart) {
        const void* hit = std::memchr(p, kMetadataSeiUuid[0], static_cast<size_t>(lastStart - p) + 1);
        if (hit == nullptr) {
            return nullptr;
        }
        p = static_cast<const Kavo::u8*>(hit);
        if (std::memcmp(p, kMetadataSeiUuid, 16) == 0) {
            return p;
        }
        ++p;
    }
    return nullptr;
}

} // namespace sei_data_search
