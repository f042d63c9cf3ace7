// Outside text as a .kavodata file: parsing never crashes, allocates only
// within the size limits and never names a file outside the folder (the
// folder given here does not exist, so no image is read).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "processing/calibration/capture_set_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<Kavo::SavedCapture> captures;
    std::string error;
    Kavo::parse_calibration_captures(text, "/nonexistent-kavo-fuzz-folder/", &captures, &error);
    return 0;
}
