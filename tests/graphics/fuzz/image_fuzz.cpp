// Encoded pictures from outside: decoding never allocates past the limits and
// never crashes, whatever the bytes claim; a decoded picture has exactly the
// pixels its size asks for.
#include <cstddef>
#include <cstdint>
#include <string>

#include "graphics/texture/image_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Kavo::PictureRequest request;
    request.flip = (size & 1) != 0;
    request.channels = (size & 2) != 0 ? 3 : 4;
    // A small bound keeps every accepted decode cheap.
    request.largestSide = 1024;
    Kavo::DecodedImage image;
    std::string why;
    if (Kavo::decode_picture(data, static_cast<Kavo::i64>(size), request, &image, &why)) {
        if (image.pixels.size() != static_cast<size_t>(image.width) * image.height * request.channels) {
            __builtin_trap();
        }
    }
    return 0;
}
