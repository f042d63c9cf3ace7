// Outside bytes as dome_calibration.bin for a few desktop sizes, as a buffer
// and as a file: the reader never crashes, never reads past the input, a load
// it accepts round-trips, and the file reader agrees with the buffer reader
// (run with a memory limit: it reads no more than the file holds).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "processing/dome_calibration/dome_calibration_file.h"
#include "utils/temp_folder.h"

namespace {

// In memory where there is a tmpfs (one file write per input), removed with
// its folder when the run ends.
const std::string& file_path() {
    static const std::string path = [] {
        const std::string folder = Kavo::test::make_process_memory_folder("dome_file_fuzz");
        if (folder.empty()) {
            std::abort();
        }
        return folder + "/dome_calibration.bin";
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> copy(data, data + size); // exact-size buffer for the sanitizer
    std::FILE* file = std::fopen(file_path().c_str(), "wb");
    if (file == nullptr || std::fwrite(data, 1, size, file) != size || std::fclose(file) != 0) {
        std::abort();
    }
    for (const Kavo::Vec2i desktop : {Kavo::Vec2i{1, 1}, Kavo::Vec2i{4, 3}, Kavo::Vec2i{64, 2}}) {
        std::vector<Kavo::Vec3> entries;
        const Kavo::DomeFileStatus status =
            Kavo::parse_dome_calibration(copy.data(), copy.size(), desktop, &entries);
        if (status == Kavo::DomeFileStatus::loaded &&
            Kavo::encode_dome_calibration(entries, desktop) != copy) {
            std::abort();
        }
        std::vector<Kavo::Vec3> fromFile;
        if (Kavo::read_dome_calibration_file(file_path(), desktop, &fromFile) != status ||
            (status == Kavo::DomeFileStatus::loaded &&
             Kavo::encode_dome_calibration(fromFile, desktop) != copy)) {
            std::abort();
        }
    }
    return 0;
}
