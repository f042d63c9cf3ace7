// Outside text as a .kavodata file beside real PNG files: parsing never
// crashes, never names a file outside the folder, and pixel memory comes only
// from the images on disk (run with a memory limit of 1 GiB, room for the
// sanitizers: the seed's two records claiming 16384 x 16384 pixels, 1.6 GB
// as zero-filled stand-ins, must cost nothing). The text is parsed as given
// and, as the import reads it, from a file with every capture's images loaded.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "processing/calibration/calibration_png.h"
#include "processing/calibration/capture_set_files.h"
#include "utils/temp_folder.h"

namespace {

// A folder of this process holding "a.png" (4 x 2) and "b.png" (2 x 2), in
// memory where there is a tmpfs (one file write per input), removed when the
// run ends.
const std::string& image_folder() {
    static const std::string folder = [] {
        const std::string f = Kavo::test::make_process_memory_folder("capture_set_fuzz");
        if (f.empty()) {
            std::abort();
        }
        const std::vector<uint8_t> pixels(4 * 2 * 3, 90);
        Kavo::write_png_rgb(f + "/a.png", 4, 2, pixels.data(), 12);
        Kavo::write_png_rgb(f + "/b.png", 2, 2, pixels.data(), 6);
        return f;
    }();
    return folder;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<Kavo::SavedCapture> captures;
    std::string error;
    Kavo::parse_calibration_captures(text, "/nonexistent-kavo-fuzz-folder/", &captures, &error);

    if (!Kavo::parse_calibration_layout(text, &captures, &error)) {
        return 0; // refused as text: the file holds the same text
    }
    const std::string folder = image_folder() + "/";
    const std::string file = folder + "f.kavodata";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    std::ifstream in(file, std::ios::binary);
    const std::string read((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (Kavo::parse_calibration_layout(read, &captures, &error)) {
        for (Kavo::SavedCapture& capture : captures) {
            Kavo::load_saved_capture_images(&capture, folder);
            for (const Kavo::CaptureImage& image : capture.images) {
                if (image.pixels.size() != static_cast<size_t>(image.width) * image.height * 3) {
                    std::abort();
                }
            }
        }
    }
    return 0;
}
