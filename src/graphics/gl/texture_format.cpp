/*
 * Translates the engine's texture enums into GL constants and sizes. Formats go through one table
 * indexed by enum value, while kinds, filters, wraps and swizzles use switches. The GL lookups
 * answer an unknown format with 0, but the name and byte-size lookups abort, so callers holding an
 * unchecked value must test it first.
 */
#include "graphics/gl/texture_format.h"

#include "graphics/gl/gl_api.h"
#include "utils/kavo_assert.h"

namespace Kavo {

namespace {
struct FormatRow {
    const char* name;
    u32 internal;
    u32 pixelFormat;
    u32 pixelType;
    // Size of one pixel in client memory, as given by pixelFormat and pixelType: RGBA16 is four
    // half floats, so 8. Tex uses it for row strides and size checks.
    i32 bytesPerPixel;
};

// Row i belongs to the TextureFormat with value i, so order matters: Depth is 6 and must stay the
// seventh row. A new format needs its row at the matching position. DepthStencil32F8 takes 8 bytes
// because its 8 stencil bits sit in a second 32-bit word after the float depth.
constexpr FormatRow kFormats[] = {
    {"Invalid", 0, 0, 0, 0},
    {"RGBA", GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 4},
    {"BGRA", GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, 4},
    {"RGB", GL_RGB8, GL_RGB, GL_UNSIGNED_BYTE, 3},
    {"Red", GL_R8, GL_RED, GL_UNSIGNED_BYTE, 1},
    {"Red16", GL_R16, GL_RED, GL_UNSIGNED_SHORT, 2},
    {"Depth", GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT, GL_FLOAT, 4},
    {"DepthStencil", GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, 4},
    {"DepthStencil32F8", GL_DEPTH32F_STENCIL8, GL_DEPTH_STENCIL, GL_FLOAT_32_UNSIGNED_INT_24_8_REV, 8},
    {"SRGBA", GL_SRGB8_ALPHA8, GL_RGBA, GL_UNSIGNED_BYTE, 4},
    {"R32", GL_R32F, GL_RED, GL_FLOAT, 4},
    {"RGB32", GL_RGB32F, GL_RGB, GL_FLOAT, 12},
    {"RGBA16", GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, 8},
    {"RGBA32", GL_RGBA32F, GL_RGBA, GL_FLOAT, 16},
    {"I32", GL_R32I, GL_RED_INTEGER, GL_INT, 4},
    {"RGBA8UI", GL_RGBA8UI, GL_RGBA_INTEGER, GL_UNSIGNED_BYTE, 4},
    {"RGBA16UI", GL_RGBA16UI, GL_RGBA_INTEGER, GL_UNSIGNED_SHORT, 8},
};
constexpr i32 kFormatCount = static_cast<i32>(sizeof(kFormats) / sizeof(kFormats[0]));

// Invalid has a row of zeros, so it is found and gives the name "Invalid" and 0 bytes; null is
// returned only for values outside 0 to 16.
const FormatRow* row_of(TextureFormat format) {
    const i32 v = static_cast<i32>(format);
    return (v >= 0 && v < kFormatCount) ? &kFormats[v] : nullptr;
}
} // namespace

u32 texture_format_internal(TextureFormat f) {
    return row_of(f) ? row_of(f)->internal : 0;
}
u32 texture_format_pixel_format(TextureFormat f) {
    return row_of(f) ? row_of(f)->pixelFormat : 0;
}
u32 texture_format_pixel_type(TextureFormat f) {
    return row_of(f) ? row_of(f)->pixelType : 0;
}

const char* texture_format_to_string(TextureFormat f) {
    if (!row_of(f)) {
        dump_core_and_abort("Illegal enum value");
    }
    return row_of(f)->name;
}

i32 get_texture_format_bytes_per_pixel(TextureFormat f) {
    if (!row_of(f)) {
        dump_core_and_abort("Illegal enum value");
    }
    return row_of(f)->bytesPerPixel;
}

u32 texture_kind_target(TextureKind kind) {
    switch (kind) {
    case TextureKind::Tex2d:
        return GL_TEXTURE_2D;
    case TextureKind::Tex3d:
        return GL_TEXTURE_3D;
    case TextureKind::TexCube:
        return GL_TEXTURE_CUBE_MAP;
    case TextureKind::TexExternal:
        return 0x8D65; // GL_TEXTURE_EXTERNAL_OES
    case TextureKind::Tex2dMultisample:
        return GL_TEXTURE_2D_MULTISAMPLE;
    default:
        return 0;
    }
}

u32 texture_filter_mag(TextureFilter filter) {
    switch (filter) {
    case TextureFilter::Nearest:
        return GL_NEAREST;
    case TextureFilter::Linear:
    // Magnification never reads smaller levels, and GL accepts no mipmap mode for it, so
    // LinearMipmap falls back to GL_LINEAR here.
    case TextureFilter::LinearMipmap:
        return GL_LINEAR;
    default:
        return 0;
    }
}

u32 texture_filter_min(TextureFilter filter) {
    switch (filter) {
    case TextureFilter::Nearest:
        return GL_NEAREST;
    case TextureFilter::Linear:
        return GL_LINEAR;
    case TextureFilter::LinearMipmap:
        return GL_LINEAR_MIPMAP_LINEAR;
    default:
        return 0;
    }
}

u32 texture_wrap_enum(TextureWrap wrap) {
    switch (wrap) {
    case TextureWrap::ClampToEdge:
        return GL_CLAMP_TO_EDGE;
    case TextureWrap::Repeat:
        return GL_REPEAT;
    case TextureWrap::MirroredRepeat:
        return GL_MIRRORED_REPEAT;
    default:
        return 0;
    }
}

u32 texture_swizzle_enum(TextureSwizzle s) {
    switch (s) {
    case TextureSwizzle::Red:
        return GL_RED;
    case TextureSwizzle::Green:
        return GL_GREEN;
    case TextureSwizzle::Blue:
        return GL_BLUE;
    case TextureSwizzle::Alpha:
        return GL_ALPHA;
    case TextureSwizzle::One:
        return GL_ONE;
    // TextureSwizzle::Zero has no case of its own and also arrives here.
    default:
        return GL_ZERO;
    }
}

i32 texture_mip_levels(TextureFilter filter, i32 width, i32 height, i32 depth) {
    if (filter != TextureFilter::LinearMipmap) {
        return 1;
    }
    // The highest set bit of the OR is that of the largest extent, so no maximum is needed: 300 |
    // 200 still has 9 bits, giving 9 levels. A depth of 0 has no effect.
    u32 extent = static_cast<u32>(width) | static_cast<u32>(height) | static_cast<u32>(depth);
    i32 bits = 0;
    while (extent != 0) {
        ++bits;
        extent >>= 1;
    }
    // All extents 0 would give 0 levels, which GL storage calls reject.
    return bits < 1 ? 1 : bits;
}

} // namespace Kavo
