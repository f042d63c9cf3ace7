#pragma once
// Kavo::Bitmap: a small RGB image in CPU memory, row-major, 3 bytes a pixel;
// the statistics graphs draw into it and upload it as a texture.
//
// Thread: render thread only.

#include <memory>

#include "math/vec.h"
#include "utils/pod_vec.h"
#include "utils/types.h"

namespace Kavo {

struct Rgb8 {
    u8 r = 0;
    u8 g = 0;
    u8 b = 0;
};
static_assert(sizeof(Rgb8) == 3);

// (r/255, g/255, b/255, 1)
Vec4 rgb8_to_vec4(Rgb8 color);

class Bitmap {
public:
    struct New {
        // Every pixel set to fill. A negative width or height aborts; empty
        // handle when allocation fails.
        static Bitmap create(Vec2i size, Rgb8 fill);
    };

    Bitmap();
    ~Bitmap();
    Bitmap(Bitmap&& other) noexcept;
    Bitmap& operator=(Bitmap&& other) noexcept;
    Bitmap(const Bitmap&) = delete;
    Bitmap& operator=(const Bitmap&) = delete;

    bool isValid() const { return impl_ != nullptr; }
    void reset();

    Vec2i getSize() const;
    // The pixels as bytes: width × height × 3, rows top to bottom.
    Slice<u8> getData() const;
    // Aborts when (x, y) lies outside the image.
    void setPixel(i32 x, i32 y, Rgb8 color);
    // Every byte of the pixels set to value.
    void clear(u8 value);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace Kavo
