#include "utils/crc32.h"

#include <zlib.h>

namespace Kavo {

u32 crc32_update(u32 crc, const void* bytes, u64 size) {
    // zlib's implementation is the fastest available here (slice-by-N, or
    // carry-less multiply where built in); its length parameter is 32-bit.
    const auto* p = static_cast<const Bytef*>(bytes);
    uLong value = crc;
    while (size > 0) {
        const uInt chunk = size > 0x40000000u ? 0x40000000u : static_cast<uInt>(size);
        value = ::crc32(value, p, chunk);
        p += chunk;
        size -= chunk;
    }
    return static_cast<u32>(value);
}

} // namespace Kavo
