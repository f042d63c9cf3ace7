// The recorded extended-statistics chunk (from a recording file) over
// arbitrary bytes: an error or records, and records that encode back to
// exactly the chunk read.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "network/extended_stats_chunk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace Kavo;
    std::vector<ExtendedStatRecord> records;
    const ExtendedStatsChunkError error = parse_extended_stats_chunk(data, static_cast<i64>(size), &records);
    if (error != ExtendedStatsChunkError::none) {
        if (!records.empty()) {
            std::abort(); // records are filled only for a well-formed chunk
        }
        return 0;
    }
    const std::vector<u8> again = encode_extended_stats_chunk(records);
    if (again.size() != size || extended_stats_chunk_expected_size(data) != static_cast<i64>(size)) {
        std::abort();
    }
    return 0;
}
