#include "graphics/texture/image_decode.h"

#include <cstring>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_STDIO
#define STBI_MAX_DIMENSIONS 16384
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace Kavo {

namespace {

// True when a JPEG's segments run from its start marker to its end marker.
// The decoder pads data that ends early with zeros and reports success, so a
// file cut inside a segment or inside the coded scan data has to be caught
// here. Coded data holds 0xFF only as 0xFF 0x00 (stuffing) or before a
// restart marker (0xD0..0xD7); any other marker ends the scan.
bool jpeg_reaches_end_marker(const u8* d, i64 n) {
    if (n < 4 || d[0] != 0xFF || d[1] != 0xD8) {
        return false;
    }
    i64 i = 2;
    while (i < n) {
        if (d[i] != 0xFF) {
            ++i; // stray bytes between segments, skipped as the decoder does
            continue;
        }
        while (i < n && d[i] == 0xFF) {
            ++i; // fill bytes
        }
        if (i >= n) {
            return false;
        }
        const u8 marker = d[i++];
        if (marker == 0xD9) {
            return true;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            continue; // markers without a length
        }
        if (i + 2 > n) {
            return false;
        }
        const i64 length = (static_cast<i64>(d[i]) << 8) | d[i + 1];
        if (length < 2 || length > n - i) {
            return false;
        }
        i += length;
        if (marker == 0xDA) {
            while (i + 1 < n && !(d[i] == 0xFF && d[i + 1] != 0x00 && d[i + 1] != 0xFF &&
                                  !(d[i + 1] >= 0xD0 && d[i + 1] <= 0xD7))) {
                ++i;
            }
            if (i + 1 >= n) {
                return false;
            }
        }
    }
    return false;
}

bool is_jpeg(const u8* d, i64 n) {
    return n >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF;
}

} // namespace

bool decode_image_rgba(const u8* data, i64 size, bool flip, i32 maxSide, i64 maxBytes, DecodedImage* out,
                       std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) {
            *error = why;
        }
        return false;
    };
    if (data == nullptr || size <= 0 || size > 0x7FFFFFFF) {
        return fail("no data or more than 2 GiB of encoded bytes");
    }
    const int len = static_cast<int>(size);
    int w = 0;
    int h = 0;
    int channels = 0;
    if (!stbi_info_from_memory(data, len, &w, &h, &channels)) {
        const char* reason = stbi_failure_reason();
        return fail(reason ? reason : "unknown image format");
    }
    const std::string size_text = std::to_string(w) + " x " + std::to_string(h) + " pixels";
    if (w <= 0 || h <= 0 || w > maxSide || h > maxSide) {
        return fail("image dimensions out of range: " + size_text + ", each side at most " + std::to_string(maxSide));
    }
    const i64 bytes = static_cast<i64>(w) * static_cast<i64>(h) * 4;
    if (bytes > maxBytes) {
        return fail("image too large: " + size_text + ", at most " + std::to_string(maxBytes / 4) + " pixels");
    }
    if (is_jpeg(data, size) && !jpeg_reaches_end_marker(data, size)) {
        return fail("truncated JPEG: the data ends before the image does");
    }
    // Thread-local: a decode on another thread keeps its own flip choice.
    stbi_set_flip_vertically_on_load_thread(flip ? 1 : 0);
    int dw = 0;
    int dh = 0;
    stbi_uc* pixels = stbi_load_from_memory(data, len, &dw, &dh, &channels, 4);
    if (pixels == nullptr) {
        const char* reason = stbi_failure_reason();
        return fail(reason ? reason : "decode failed");
    }
    if (dw != w || dh != h) {
        stbi_image_free(pixels);
        return fail("image header and data disagree");
    }
    out->width = dw;
    out->height = dh;
    out->rgba.assign(pixels, pixels + bytes);
    stbi_image_free(pixels);
    return true;
}

} // namespace Kavo
