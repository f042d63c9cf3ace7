// Outside bytes as an SPS payload: never crashes, never reads past the input.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "video_bitstream/sps_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> copy(data, data + size); // exact-size buffer for the sanitizer
    sps_parser::SpsInfo info;
    sps_parser::parse_sps(copy.empty() ? data : copy.data(), static_cast<Kavo::i32>(copy.size()), &info);
    return 0;
}
