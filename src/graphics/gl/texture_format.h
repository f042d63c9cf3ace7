#pragma once
// Texture description enums and their OpenGL mappings (one table for the
// whole program: Tex applies them, Texture and its users name them).

#include "utils/types.h"

namespace Kavo {

enum class TextureFormat : i32 {
    Invalid = 0,
    RGBA = 1,
    BGRA = 2, // stored as RGBA; only transfers use the BGRA order
    RGB = 3,
    Red = 4,
    Red16 = 5,
    Depth = 6,
    DepthStencil = 7,
    DepthStencil32F8 = 8,
    SRGBA = 9,
    R32 = 10,
    RGB32 = 11,
    RGBA16 = 12, // half float
    RGBA32 = 13,
    I32 = 14,
    RGBA8UI = 15,
    RGBA16UI = 16,
};

enum class TextureKind : i32 {
    Invalid = 0,
    Tex2d = 1,
    Tex3d = 2,
    TexCube = 3,
    TexExternal = 4,
    Tex2dMultisample = 5,
};

enum class TextureFilter : i32 { None = 0, Nearest = 1, Linear = 2, LinearMipmap = 3 };
enum class TextureWrap : i32 { None = 0, ClampToEdge = 1, Repeat = 2, MirroredRepeat = 3 };
enum class TextureSwizzle : i32 { Red = 0, Green = 1, Blue = 2, Alpha = 3, Zero = 4, One = 5 };

// GL values of a format; 0 for values outside the table.
u32 texture_format_internal(TextureFormat format);
u32 texture_format_pixel_format(TextureFormat format);
u32 texture_format_pixel_type(TextureFormat format);
// Name and bytes per pixel; a value outside 0..16 aborts with "Illegal enum value".
const char* texture_format_to_string(TextureFormat format);
i32 get_texture_format_bytes_per_pixel(TextureFormat format);

u32 texture_kind_target(TextureKind kind); // 0 for values outside the table
u32 texture_filter_mag(TextureFilter filter);
u32 texture_filter_min(TextureFilter filter);
u32 texture_wrap_enum(TextureWrap wrap);
u32 texture_swizzle_enum(TextureSwizzle swizzle); // unknown values give GL_ZERO
// Storage levels: the bit length of the largest extent for LinearMipmap, else 1.
i32 texture_mip_levels(TextureFilter filter, i32 width, i32 height, i32 depth);

} // namespace Kavo
