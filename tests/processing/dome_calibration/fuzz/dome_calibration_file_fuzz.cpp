// Outside bytes as dome_calibration.bin for a few desktop sizes: the reader
// never crashes, never reads past the input, and a load it accepts round-trips.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "processing/dome_calibration/dome_calibration_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> copy(data, data + size); // exact-size buffer for the sanitizer
    for (const Kavo::Vec2i desktop : {Kavo::Vec2i{1, 1}, Kavo::Vec2i{4, 3}, Kavo::Vec2i{64, 2}}) {
        std::vector<Kavo::Vec3> entries;
        if (Kavo::parse_dome_calibration(copy.data(), copy.size(), desktop, &entries) == Kavo::DomeFileStatus::loaded &&
            Kavo::encode_dome_calibration(entries, desktop) != copy) {
            std::abort();
        }
    }
    return 0;
}
