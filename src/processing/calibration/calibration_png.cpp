#include "processing/calibration/calibration_png.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "graphics/texture/image_decode.h"
#include "utils/file.h"
#include "utils/named_file.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

namespace Kavo {

bool write_png_rgb(const std::string& path, i32 width, i32 height, const u8* pixels, i32 stride) {
    EncodedFile png;
    return stbi_write_png_to_func(EncodedFile::append, &png, width, height, 3, pixels, stride) != 0 &&
           png.saveTo(path);
}

bool read_png_size(const u8* bytes, size_t size, i32* width, i32* height) {
    static const u8 kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (size < kPngHeaderBytes || std::memcmp(bytes, kSignature, sizeof kSignature) != 0 ||
        std::memcmp(bytes + 12, "IHDR", 4) != 0) {
        return false;
    }
    auto be32 = [&](size_t at) {
        return (u32{bytes[at]} << 24) | (u32{bytes[at + 1]} << 16) | (u32{bytes[at + 2]} << 8) | bytes[at + 3];
    };
    const u32 w = be32(16);
    const u32 h = be32(20);
    if (w == 0 || h == 0 || w > 0x7FFFFFFFu || h > 0x7FFFFFFFu) {
        return false;
    }
    *width = static_cast<i32>(w);
    *height = static_cast<i32>(h);
    return true;
}

bool read_png_rgb(const std::string& path, i32 maxWidth, i32 maxHeight, i32* width, i32* height,
                  std::vector<u8>* rgb, std::string* error) {
    *width = 0;
    *height = 0;
    maxWidth = std::min(maxWidth, kLargestDecodedPictureSide);
    maxHeight = std::min(maxHeight, kLargestDecodedPictureSide);
    // No PNG of this size is larger than its raw rows twice over (stored
    // blocks cost a few bytes per 64 KiB): anything bigger is not read.
    const i64 maxFileBytes = (i64{maxWidth} * 4 + 1) * maxHeight * 2 + (i64{1} << 20);
    FileRefusal refusal = FileRefusal::none;
    std::string why;
    const NamedFile file = NamedFile::open(path, FileNaming{"capture picture", static_cast<u64>(maxFileBytes), ""},
                                           &refusal, &why);
    if (!file.isOpen() || file.size() == 0) {
        *error = refusal == FileRefusal::too_large ? "file too large for the image size"
                 : file.isOpen()                   ? "empty or unreadable file"
                                                   : why;
        return false;
    }
    // The header first: a file that is no PNG, or one of a larger picture,
    // costs its first 24 bytes, never a read of the rest or a decode.
    u8 head[kPngHeaderBytes] = {};
    if (!file.readAt(0, head, sizeof head)) {
        *error = "not a PNG file";
        return false;
    }
    if (!read_png_size(head, sizeof head, width, height)) {
        *error = "not a PNG file";
        return false;
    }
    if (*width > maxWidth || *height > maxHeight) {
        *error = "picture larger than allowed";
        return false;
    }
    *width = 0;
    *height = 0;
    std::vector<u8> bytes;
    if (!file.readAll(&bytes)) {
        *error = "read failed";
        return false;
    }
    // Decoded row by row: compressed data that inflates past the picture's
    // rows is never inflated.
    PictureRequest request;
    request.channels = 3;
    request.admit = [&](i32 w, i32 h) {
        return w > maxWidth || h > maxHeight ? std::string("picture larger than allowed") : std::string();
    };
    DecodedImage decoded;
    if (!decode_picture(bytes.data(), static_cast<i64>(bytes.size()), request, &decoded, error)) {
        return false;
    }
    *width = decoded.width;
    *height = decoded.height;
    rgb->assign(decoded.pixels.data(), decoded.pixels.data() + decoded.pixels.size());
    return true;
}

} // namespace Kavo
