#include "processing/calibration/calibration_png.h"

#include <algorithm>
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

bool read_png_rgb(const std::string& path, i32 maxWidth, i32 maxHeight, i32* width, i32* height,
                  std::vector<u8>* rgb, std::string* error) {
    *width = 0;
    *height = 0;
    // No PNG of this size is larger than its raw rows twice over (stored
    // blocks cost a few bytes per 64 KiB): anything bigger is not read.
    const i64 maxFileBytes = (i64{maxWidth} * 4 + 1) * maxHeight * 2 + (i64{1} << 20);
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    const std::streamoff size = file ? static_cast<std::streamoff>(file.tellg()) : -1;
    if (size <= 0 || size > maxFileBytes) {
        *error = size <= 0 ? "empty or unreadable file" : "file too large for the image size";
        return false;
    }
    std::vector<u8> bytes(static_cast<size_t>(size));
    file.seekg(0);
    if (!file.read(reinterpret_cast<char*>(bytes.data()), size)) {
        *error = "read failed";
        return false;
    }
    DecodedImage decoded;
    const i64 maxBytes = i64{maxWidth} * maxHeight * 4;
    if (!decode_image_rgba(bytes.data(), static_cast<i64>(bytes.size()), false, std::max(maxWidth, maxHeight),
                           maxBytes, &decoded, error) ||
        decoded.width > maxWidth || decoded.height > maxHeight) {
        return false;
    }
    *width = decoded.width;
    *height = decoded.height;
    // RGBA to RGB in place: no second picture-sized buffer.
    const size_t pixels = static_cast<size_t>(decoded.width) * static_cast<size_t>(decoded.height);
    for (size_t i = 0; i < pixels; ++i) {
        decoded.rgba[i * 3 + 0] = decoded.rgba[i * 4 + 0];
        decoded.rgba[i * 3 + 1] = decoded.rgba[i * 4 + 1];
        decoded.rgba[i * 3 + 2] = decoded.rgba[i * 4 + 2];
    }
    decoded.rgba.resize(pixels * 3);
    *rgb = std::move(decoded.rgba);
    return true;
}

} // namespace Kavo
