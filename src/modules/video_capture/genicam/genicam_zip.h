#pragma once
// A camera's zipped GenICam file: an archive in memory that must hold exactly
// one entry (stored or deflated). The entry's declared size is checked against
// a cap before anything is allocated, and inflation stops at that size.

#include <cstddef>
#include <vector>

#include "utils/types.h"

namespace Kavo {

enum class ZipError { None, NotAZip, EntryCount, Stat, TooLarge, Extract };

struct ZipEntryResult {
    ZipError error = ZipError::None;
    u32 entryCount = 0;
    std::vector<u8> bytes;
};

ZipEntryResult read_single_zip_entry(const u8* data, std::size_t size, std::size_t maxBytes);

} // namespace Kavo
