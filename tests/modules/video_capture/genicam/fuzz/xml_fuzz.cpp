// A camera's GenICam file from its memory: the first byte says zip (odd) or
// plain XML, the rest is the file. Any input loads or is refused without fault,
// and what loads reads back: every name the index holds (views into the text
// the model keeps) is read whole.
#include <cstddef>
#include <cstdint>

#include "modules/video_capture/genicam/genicam_xml_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    auto device = Kavo::create_genicam_device(nullptr, data + 1, static_cast<Kavo::i32>(size - 1), (data[0] & 1) != 0);
    if (device == nullptr) {
        return 0;
    }
    std::size_t sum = 0;
    for (const Kavo::GenicamNodeIndexEntry& e : device->node_map.index) {
        for (const char c : e.name) {
            sum += static_cast<unsigned char>(c);
        }
    }
    volatile std::size_t kept = sum;
    (void)kept;
    return 0;
}
