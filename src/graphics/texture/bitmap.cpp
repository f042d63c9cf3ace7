/*
 * Stores 8-bit RGB pixels row by row in a heap block owned by the Bitmap. A Bitmap without that
 * block reports a zero size and no data, and clear ignores it, but setPixel requires one.
 */
#include "graphics/texture/bitmap.h"

#include <cstring>
#include <new>
#include <utility>

#include "utils/checked_cast.h"
#include "utils/kavo_assert.h"

namespace Kavo {

Vec4 rgb8_to_vec4(Rgb8 color) {
    return Vec4{color.r / 255.0f, color.g / 255.0f, color.b / 255.0f, 1.0f};
}

struct Bitmap::Impl {
    Vec2i size;
    PodVec<Rgb8> pixels;
};

Bitmap Bitmap::New::create(Vec2i size, Rgb8 fill) {
    if (size.x < 0 || size.y < 0) {
        dump_core_and_abort("Bitmap size is negative");
    }
    // Multiplied in 64 bits because 50000 by 50000 is 2500000000, beyond an i32.
    const i64 count = static_cast<i64>(size.x) * size.y;
    Bitmap bitmap;
    bitmap.impl_.reset(new (std::nothrow) Impl());
    // A failed allocation of the Impl returns an empty Bitmap, so callers should check the result.
    if (!bitmap.impl_) {
        return bitmap;
    }
    Impl& b = *bitmap.impl_;
    b.size = size;
    const i32 n = KAVO_CAST(i32, count);
    if (n > 0) {
        pod_vec_grow(&b.pixels, n, sizeof(Rgb8));
    }
    b.pixels.len = n;
    for (Rgb8& p : b.pixels) {
        p = fill;
    }
    return bitmap;
}

Bitmap::Bitmap() = default;
Bitmap::~Bitmap() = default;
Bitmap::Bitmap(Bitmap&& other) noexcept = default;
Bitmap& Bitmap::operator=(Bitmap&& other) noexcept {
    // Without this test, a self-move would free the pixels and lose them.
    if (this != &other) {
        impl_.reset();
        impl_ = std::move(other.impl_);
    }
    return *this;
}

void Bitmap::reset() {
    impl_.reset();
}

Vec2i Bitmap::getSize() const {
    return impl_ ? impl_->size : Vec2i{};
}

Slice<u8> Bitmap::getData() const {
    if (!impl_) {
        return {};
    }
    // A borrowed view of packed bytes, 24 for a 4 by 2 bitmap; it ends with the pixels.
    return Slice<u8>{reinterpret_cast<u8*>(impl_->pixels.data), impl_->pixels.len * 3};
}

void Bitmap::setPixel(i32 x, i32 y, Rgb8 color) {
    KAVO_ASSERT(impl_ != nullptr);
    // Keep x within the row: at width 4, (5, 0) addresses the same pixel as (1, 1).
    const i64 index = static_cast<i64>(x) + static_cast<i64>(y) * impl_->size.x;
    KAVO_ASSERT(index >= 0 && index < impl_->pixels.len);
    impl_->pixels.data[index] = color;
}

void Bitmap::clear(u8 value) {
    if (!impl_ || impl_->pixels.len == 0) {
        return;
    }
    std::memset(static_cast<void*>(impl_->pixels.data), value, KAVO_CAST(u64, impl_->pixels.len * 3));
}

} // namespace Kavo
