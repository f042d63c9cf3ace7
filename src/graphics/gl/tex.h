#pragma once
// Kavo::Tex: move-only owner of one GL texture name (direct state access),
// plus the per-thread texture-unit and image-unit counters.
//
// Row alignment: transfers whose row byte size is not a multiple of 4 switch
// the unpack/pack alignment to 1 for the call and back to 4; everything else
// in the program assumes alignment 4.

#include "graphics/gl/texture_format.h"
#include "utils/types.h"

namespace Kavo {

class Tex {
public:
    Tex() = default;
    // Wraps a GL name made elsewhere; never deleted by this object.
    Tex(u32 name, TextureKind kind, TextureFormat format, TextureFilter filter);
    ~Tex();
    Tex(Tex&& other) noexcept;
    Tex& operator=(Tex&& other) noexcept;
    Tex(const Tex&) = delete;
    Tex& operator=(const Tex&) = delete;

    // --- Creation (a width or height of 0 creates the name only) ---
    void create2d(i32 width, i32 height, TextureFormat format, TextureFilter filter, TextureWrap wrapS,
                  TextureWrap wrapT);
    void create3d(i32 width, i32 height, i32 depth, TextureFormat format, TextureFilter filter,
                  TextureWrap wrapS, TextureWrap wrapT);
    void createCube(i32 width, i32 height, TextureFormat format, TextureFilter filter, TextureWrap wrap);
    void createExternal(TextureFormat format, TextureFilter filter, TextureWrap wrapS, TextureWrap wrapT);
    void create2dMultisample(i32 width, i32 height, TextureFormat format);

    // --- Transfers, mip level 0 ---
    void uploadFromBoundPbo(i32 width, i32 height, i32 x, i32 y);
    void uploadBytes(const void* data, i32 width, i32 height, i32 x, i32 y, i32 rowLength);
    void uploadFloats(const r32* data, i32 width, i32 height, i32 x, i32 y, i32 rowLength);
    void upload3dBytes(const u8* data, i32 byteCount, i32 width, i32 height, i32 depth);
    void upload3dFloats(const r32* data, i32 floatCount, i32 width, i32 height, i32 depth);
    // destination null reads into offset 0 of the bound pack buffer.
    void download(void* destination, i32 bufferSize, i32 rowWidth);
    // Level 0 of a colour texture converted to 8-bit RGBA (4 bytes per texel).
    void downloadRgba8(void* destination, i32 bufferSize);
    void copyFrom(const Tex& source, i32 width, i32 height, i32 level);
    void copyFrom3d(const Tex& source, i32 width, i32 height, i32 depth, i32 level);

    // --- State and binding ---
    void setFilterNearest();
    void setFilterLinear();
    void setFilterLinearMipmap();
    void generateMipmaps();
    void setSwizzle(TextureSwizzle r, TextureSwizzle g, TextureSwizzle b, TextureSwizzle a);
    void setSwizzleRaw(i32 r, i32 g, i32 b, i32 a);
    void bind(i32 unit) const;
    void bindImage(i32 unit, i32 level) const;
    void unbindImage(i32 unit, i32 level) const;

    u32 name() const { return glName; }
    TextureKind kind() const { return texKind; }
    TextureFormat format() const { return texFormat; }
    TextureFilter filter() const { return texFilter; }
    bool owned() const { return ownsName; }
    // After the texture factory moved this Tex's GL name into a live handle.
    void disown() { ownsName = false; }

private:
    void release();
    void applyParameters(TextureFilter filter, TextureWrap wrapS, TextureWrap wrapT);

    u32 glName = 0;
    TextureKind texKind = TextureKind::Invalid;
    TextureFormat texFormat = TextureFormat::Invalid;
    TextureFilter texFilter = TextureFilter::None;
    bool ownsName = true;
};

// Per-thread unit counters, handed out as a stack (32 texture units, 8 image units).
i32 take_texture_unit();
void give_back_texture_unit();
i32 take_image_unit();
void give_back_image_unit();
i32 texture_units_taken();
i32 image_units_taken();

} // namespace Kavo
