// Outside bytes as a coded frame for the metadata SEI search.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "video_bitstream/sei_data_search.h"
#include "utils/kavo_assert.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> copy(data, data + size);
    static const uint8_t empty = 0;
    const uint8_t* p = copy.empty() ? &empty : copy.data();
    const uint8_t* hit = sei_data_search::find_metadata_sei(p, static_cast<Kavo::i32>(copy.size()));
    KAVO_ASSERT(hit == nullptr || (hit >= p && hit + 16 <= p + copy.size()));
    return 0;
}
