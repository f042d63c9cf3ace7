/*
 * Makes volume textures and fills them from a slice of bytes or floats. The handle keeps the size
 * and filter beside the GL texture because each upload checks its slice against that size and then
 * uses the filter to decide about mipmaps. Copies of a Texture3d share one handle, so an upload
 * through one copy shows in the others.
 */
#include "graphics/texture/texture_3d.h"

#include "graphics/gl/gl_api.h"
#include "utils/kavo_assert.h"

namespace Kavo {

Texture3d Texture3d::create(Vec3i size, TextureFormat format, TextureFilter filter, TextureWrap wrapS,
                            TextureWrap wrapT) {
    auto handle = std::make_shared<TextureHandle3d>(size, filter);
    handle->tex.create3d(size.x, size.y, size.z, format, filter, wrapS, wrapT);
    return Texture3d(std::move(handle));
}

void Texture3d::uploadBytes(Slice<const u8> bytes) {
    const TextureFormat format = handle->tex.format();
    KAVO_ASSERT(texture_format_pixel_type(format) == GL_UNSIGNED_BYTE);
    const Vec3i s = handle->size;
    // The cast on s.x comes first so that the whole product is computed in 64 bits. At 4 bytes per
    // pixel a 32 x 32 x 32 texture needs exactly 131072 bytes.
    KAVO_ASSERT(static_cast<i64>(s.x) * s.y * s.z * get_texture_format_bytes_per_pixel(format) ==
                bytes.count);
    handle->tex.upload3dBytes(bytes.data, bytes.count, s.x, s.y, s.z);
    if (handle->filter == TextureFilter::LinearMipmap) {
        handle->tex.generateMipmaps();
    }
}

void Texture3d::uploadFloats(Slice<const r32> floats) {
    const TextureFormat format = handle->tex.format();
    KAVO_ASSERT(texture_format_pixel_type(format) == GL_FLOAT);
    const Vec3i s = handle->size;
    KAVO_ASSERT(static_cast<i64>(floats.count) * 4 ==
                static_cast<i64>(s.x) * s.y * s.z * get_texture_format_bytes_per_pixel(format));
    handle->tex.upload3dFloats(floats.data, floats.count, s.x, s.y, s.z);
    // The smaller mipmap levels derive from the level just uploaded, so they are rebuilt after it.
    if (handle->filter == TextureFilter::LinearMipmap) {
        handle->tex.generateMipmaps();
    }
}

void Texture3d::copyFrom(Texture3d source) {
    KAVO_ASSERT(getWidth() == source.getWidth());
    KAVO_ASSERT(getHeight() == source.getHeight());
    KAVO_ASSERT(getDepth() == source.getDepth());
    KAVO_ASSERT(handle->tex.kind() == source.getTex()->kind());
    KAVO_ASSERT(handle->tex.format() == source.getTex()->format());
    handle->tex.copyFrom3d(*source.getTex(), getWidth(), getHeight(), getDepth(), 0);
}

void Texture3d::bind(i32 unit) const {
    handle->tex.bind(unit);
}

} // namespace Kavo
