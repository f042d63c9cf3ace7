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

bool decode_image_rgba(const u8* data, i64 size, bool flip, i32 maxSide, i64 maxBytes, DecodedImage* out,
                       std::string* error) {
    auto fail = [&](const char* why) {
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
    if (w <= 0 || h <= 0 || w > maxSide || h > maxSide) {
        return fail("image dimensions out of range");
    }
    const i64 bytes = static_cast<i64>(w) * static_cast<i64>(h) * 4;
    if (bytes > maxBytes) {
        return fail("image too large");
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
