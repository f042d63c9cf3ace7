// Outside bytes as a coded frame for the metadata extraction: SEI payload
// and viewport block, reading nothing outside the frame.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "video_bitstream/metadata_utils.h"
#include "utils/kavo_assert.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> copy(data, data + size);
    static const uint8_t empty = 0;
    const uint8_t* p = copy.empty() ? &empty : copy.data();
    const Kavo::i32 n = static_cast<Kavo::i32>(copy.size());
    Kavo::OptionalFrameMetadata m = Kavo::extract_sei_metadata(p, n, 1);
    const Kavo::i32 cut = Kavo::take_viewport_block(p, n, &m);
    KAVO_ASSERT(cut >= 0 && cut <= n);
    return 0;
}
