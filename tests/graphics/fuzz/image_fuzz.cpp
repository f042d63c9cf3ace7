// Encoded images from outside: decoding never allocates past the limits and
// never crashes, whatever the bytes claim.
#include <cstddef>
#include <cstdint>

#include "graphics/texture/image_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Kavo::DecodedImage image;
    // A small byte limit keeps every accepted decode cheap.
    if (Kavo::decode_image_rgba(data, static_cast<Kavo::i64>(size), (size & 1) != 0, 4096, 4 << 20, &image,
                                nullptr)) {
        if (image.rgba.size() != static_cast<size_t>(image.width) * image.height * 4) {
            __builtin_trap();
        }
    }
    return 0;
}
