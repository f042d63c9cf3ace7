#include "processing/calibration/calibration_png.h"

#include <fstream>
#include <iterator>

#include "graphics/texture/image_decode.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

namespace Kavo {

bool write_png_rgb(const std::string& path, i32 width, i32 height, const u8* pixels, i32 stride) {
    return stbi_write_png(path.c_str(), width, height, 3, pixels, stride) != 0;
}

bool read_png_rgb(const std::string& path, i32 maxSide, i32* width, i32* height, std::vector<u8>* rgb,
                  std::string* error) {
    std::ifstream file(path, std::ios::binary);
    const std::vector<u8> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    DecodedImage decoded;
    const i64 maxBytes = static_cast<i64>(maxSide) * maxSide * 4;
    if (bytes.empty() ||
        !decode_image_rgba(bytes.data(), static_cast<i64>(bytes.size()), false, maxSide, maxBytes, &decoded, error)) {
        *width = 0;
        *height = 0;
        return false;
    }
    *width = decoded.width;
    *height = decoded.height;
    const size_t pixels = static_cast<size_t>(decoded.width) * static_cast<size_t>(decoded.height);
    rgb->resize(pixels * 3);
    for (size_t i = 0; i < pixels; ++i) {
        (*rgb)[i * 3 + 0] = decoded.rgba[i * 4 + 0];
        (*rgb)[i * 3 + 1] = decoded.rgba[i * 4 + 1];
        (*rgb)[i * 3 + 2] = decoded.rgba[i * 4 + 2];
    }
    return true;
}

} // namespace Kavo
