#include "graphics/texture/texture.h"

#include <string>

#include "graphics/gl/gl_api.h"
#include "graphics/texture/image_decode.h"
#include "graphics/texture/mipmap_pass.h"
#include "utils/checked_cast.h"
#include "utils/file.h"
#include "utils/kavo_assert.h"
#include "utils/log.h"
#include "utils/named_file.h"
#include "utils/picture_bound.h"

namespace Kavo {

static Texture create_impl(Vec2i size, TextureKind kind, TextureFormat format, TextureFilter filter,
                           TextureWrap wrapS, TextureWrap wrapT) {
    auto handle = std::make_shared<TextureHandle>(size);
    switch (kind) {
    case TextureKind::Tex2d:
        handle->tex.create2d(size.x, size.y, format, filter, wrapS, wrapT);
        break;
    case TextureKind::TexCube:
        KAVO_ASSERT(wrapS == wrapT);
        handle->tex.createCube(size.x, size.y, format, filter, wrapS);
        break;
    case TextureKind::TexExternal:
        handle->tex.createExternal(format, filter, wrapS, wrapT);
        break;
    case TextureKind::Tex2dMultisample:
        handle->tex.create2dMultisample(size.x, size.y, format);
        break;
    default:
        KAVO_LOG_ERROR("Can't create texture of this type");
        return Texture();
    }
    return Texture(std::move(handle));
}

Texture Texture::create(Vec2i size, TextureKind kind, TextureFormat format, TextureFilter filter,
                        TextureWrap wrap) {
    return create_impl(size, kind, format, filter, wrap, wrap);
}

Texture Texture::create(Vec2i size, TextureKind kind, TextureFormat format, TextureFilter filter,
                        TextureWrap wrapS, TextureWrap wrapT) {
    return create_impl(size, kind, format, filter, wrapS, wrapT);
}

Texture Texture::fromExternalGlTexture(Vec2i size, u32 glName, TextureKind kind, TextureFormat format,
                                       TextureFilter filter) {
    auto handle = std::make_shared<TextureHandle>(size);
    handle->tex = Tex(glName, kind, format, filter);
    return Texture(std::move(handle));
}

Texture Texture::createYuv420(Vec2i size) {
    auto handle = std::make_shared<TextureHandle>(size);
    handle->tex.create2d(size.x, size.y * 3 / 2, TextureFormat::Red, TextureFilter::Nearest,
                         TextureWrap::ClampToEdge, TextureWrap::ClampToEdge);
    return Texture(std::move(handle));
}

Texture Texture::clone(Texture source) {
    if (!source.isValid()) {
        return Texture();
    }
    Texture copy = create(source.getSize(), source.getKind(), source.getFormat(), TextureFilter::Linear,
                          TextureWrap::ClampToEdge);
    if (!copy.isValid()) {
        return copy;
    }
    copy.copyFrom(source);
    return copy;
}

Vec2i texture_size(Texture texture) {
    return texture.isValid() ? texture.getSize() : Vec2i{0, 0};
}

void Texture::bind(i32 unit) const {
    handle->tex.bind(unit);
}
void Texture::bindImage(i32 unit, i32 level) const {
    handle->tex.bindImage(unit, level);
}
void Texture::unbindImage(i32 unit, i32 level) const {
    handle->tex.unbindImage(unit, level);
}
void Texture::setFilterNearest() {
    handle->tex.setFilterNearest();
}
void Texture::setFilterLinear() {
    handle->tex.setFilterLinear();
}
void Texture::setFilterLinearMipmap() {
    handle->tex.setFilterLinearMipmap();
}
void Texture::setSwizzle(TextureSwizzle r, TextureSwizzle g, TextureSwizzle b, TextureSwizzle a) {
    handle->tex.setSwizzle(r, g, b, a);
}
void Texture::setSwizzle(i32 r, i32 g, i32 b, i32 a) {
    handle->tex.setSwizzleRaw(r, g, b, a);
}
void Texture::generateMipmaps() {
    if (!mipmap_pass_generate(handle->tex, handle->size)) {
        handle->tex.generateMipmaps();
    }
}

// Byte size of the whole level 0, checked non-negative in 64 bits.
static i64 level_bytes(const Texture& t) {
    const i64 bytes =
        static_cast<i64>(t.getWidth()) * t.getHeight() * get_texture_format_bytes_per_pixel(t.getFormat());
    KAVO_CAST(u64, KAVO_CAST(i32, bytes)); // aborts for negative or oversized images
    return bytes;
}

void Texture::uploadBytes(Slice<const u8> bytes) {
    KAVO_CAST(u64, bytes.count);
    KAVO_ASSERT(static_cast<i64>(bytes.count) == level_bytes(*this));
    handle->tex.uploadBytes(bytes.data, getWidth(), getHeight(), 0, 0, getWidth());
}

void Texture::uploadFloats(Slice<const r32> floats) {
    KAVO_CAST(u64, floats.count);
    KAVO_ASSERT(static_cast<i64>(floats.count) * 4 == level_bytes(*this));
    handle->tex.uploadFloats(floats.data, getWidth(), getHeight(), 0, 0, getWidth());
}

void Texture::uploadFromPbo(const Pbo& pbo) {
    KAVO_ASSERT(pbo.kind() == PboKind::Unpack);
    pbo.bind();
    handle->tex.uploadFromBoundPbo(getWidth(), getHeight(), 0, 0);
    pbo.unbind();
}

void Texture::uploadYuv420FromPbo(const Pbo& pbo) {
    KAVO_ASSERT(pbo.kind() == PboKind::Unpack);
    pbo.bind();
    handle->tex.uploadFromBoundPbo(getWidth(), getHeight() * 3 / 2, 0, 0);
    pbo.unbind();
}

void Texture::download(Slice<u8> bytes) {
    KAVO_ASSERT(static_cast<i64>(bytes.count) == level_bytes(*this));
    handle->tex.download(bytes.data, bytes.count, getWidth());
}

void Texture::downloadRgba8(Slice<u8> bytes) {
    KAVO_ASSERT(static_cast<i64>(bytes.count) == static_cast<i64>(getWidth()) * getHeight() * 4);
    handle->tex.downloadRgba8(bytes.data, bytes.count);
}

void Texture::downloadToPbo(const Pbo& pbo) {
    const i64 bytes = level_bytes(*this);
    KAVO_ASSERT(pbo.kind() == PboKind::Pack && pbo.size() >= bytes);
    pbo.bind();
    handle->tex.download(nullptr, KAVO_CAST(i32, bytes), getWidth());
    pbo.unbind();
}

void Texture::copyFrom(Texture source) {
    KAVO_ASSERT(getWidth() == source.getWidth());
    KAVO_ASSERT(getHeight() == source.getHeight());
    KAVO_ASSERT(getKind() == source.getKind());
    KAVO_ASSERT(getFormat() == source.getFormat());
    handle->tex.copyFrom(*source.getTex(), getWidth(), getHeight(), 0);
}

// --- Decoding ---

static Texture texture_from_decoded(const DecodedImage& image, TextureFilter filter, TextureWrap wrapS,
                                    TextureWrap wrapT) {
    Texture texture = Texture::create({image.width, image.height}, TextureKind::Tex2d, TextureFormat::RGBA,
                                      filter, wrapS, wrapT);
    texture.uploadBytes({image.rgba.data(), static_cast<i32>(image.rgba.size())});
    if (filter == TextureFilter::LinearMipmap) {
        texture.generateMipmaps();
    }
    return texture;
}

// The largest side accepted for a decoded picture: the bound above, or the
// GPU's largest texture side when that is smaller (asked of the current
// context).
static i32 max_decoded_side() {
    GLint gpu = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &gpu);
    return gpu > 0 && gpu < kMaxDecodedImageSide ? static_cast<i32>(gpu) : kMaxDecodedImageSide;
}

// The bytes of a picture file, read through the opener of named files;
// false (the refusal logged by the opener, a missing file here) when there
// are none.
static bool read_picture_file(const PictureFile& file, std::string* bytes) {
    const FileNaming naming{file.namedBy, kMaxPictureFileBytes, file.folder};
    if (!read_named_file(file.path, naming, bytes)) {
        KAVO_LOG_ERROR("Failed to load image: %s", file.path.c_str());
        return false;
    }
    return true;
}

Texture loadFromFile(const PictureFile& file, TextureFilter filter, TextureWrap wrapS, TextureWrap wrapT,
                     bool flipVertically) {
    if (file.path.empty()) {
        return Texture();
    }
    std::string bytes;
    if (!read_picture_file(file, &bytes)) {
        return Texture();
    }
    DecodedImage image;
    std::string why;
    if (!decode_image_rgba(reinterpret_cast<const u8*>(bytes.data()), static_cast<i64>(bytes.size()),
                           flipVertically, max_decoded_side(), kMaxDecodedImageBytes, &image, &why)) {
        KAVO_LOG_ERROR("Failed to load image: %s (%s)", file.path.c_str(), why.c_str());
        return Texture();
    }
    return texture_from_decoded(image, filter, wrapS, wrapT);
}

Texture loadPngFromMemory(Slice<const u8> bytes, TextureFilter filter, TextureWrap wrapS, TextureWrap wrapT,
                          bool flipVertically) {
    DecodedImage image;
    std::string why;
    if (!decode_image_rgba(bytes.data, bytes.count, flipVertically, max_decoded_side(), kMaxDecodedImageBytes,
                           &image, &why)) {
        KAVO_LOG_ERROR("Failed to load image (%s)", why.c_str());
        return Texture();
    }
    return texture_from_decoded(image, filter, wrapS, wrapT);
}

} // namespace Kavo
