/*
 * Carries out the operations of Texture on the Tex inside its shared handle, checking sizes before
 * pixels move, and turns picture bytes into textures. A file goes through read_picture_file to
 * texture_from_picture, which memory pictures enter directly; there decode_picture hands strips of
 * rows to a TextureRows sink that uploads them. The memory reserved for the picture moves into the
 * handle at the end, so it is shared by the copies like the GL texture. Apart from the validity
 * checks, methods dereference the handle and must not be called on an empty texture.
 */
#include "graphics/texture/texture.h"

#include <algorithm>
#include <string>
#include <vector>

#include "graphics/gl/gl_api.h"
#include "graphics/texture/image_decode.h"
#include "graphics/texture/mipmap_pass.h"
#include "utils/checked_cast.h"
#include "utils/file.h"
#include "utils/kavo_assert.h"
#include "utils/log.h"
#include "utils/named_file.h"
#include "utils/picture_limits.h"

namespace Kavo {

// An unknown kind is logged and gives an empty texture; the handle made above the switch is then
// simply dropped.
static Texture create_impl(Vec2i size, TextureKind kind, TextureFormat format, TextureFilter filter,
                           TextureWrap wrapS, TextureWrap wrapT) {
    auto handle = std::make_shared<TextureHandle>(size);
    switch (kind) {
    case TextureKind::Tex2d:
        handle->tex.create2d(size.x, size.y, format, filter, wrapS, wrapT);
        break;
    case TextureKind::TexCube:
        // createCube takes a single wrap mode, so a differing wrapT would be lost.
        KAVO_ASSERT(wrapS == wrapT);
        handle->tex.createCube(size.x, size.y, format, filter, wrapS);
        break;
    case TextureKind::TexExternal:
        // No size is passed on for an external texture; it is kept in the handle alone.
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

// Wraps the given name without creating storage. The size is recorded as passed, and the later
// transfers and their checks count with it.
Texture Texture::fromExternalGlTexture(Vec2i size, u32 glName, TextureKind kind, TextureFormat format,
                                       TextureFilter filter) {
    auto handle = std::make_shared<TextureHandle>(size);
    handle->tex = Tex(glName, kind, format, filter);
    return Texture(std::move(handle));
}

Texture Texture::createYuv420(Vec2i size) {
    auto handle = std::make_shared<TextureHandle>(size);
    // The handle keeps the picture's size while the GL texture is half as high again: for 1280 x
    // 720 getHeight() gives 720 and the texture has 1080 rows. Code that needs all the planes must
    // add the extra rows itself, as uploadYuv420FromPbo does.
    handle->tex.create2d(size.x, size.y * 3 / 2, TextureFormat::Red, TextureFilter::Nearest,
                         TextureWrap::ClampToEdge, TextureWrap::ClampToEdge);
    return Texture(std::move(handle));
}

Texture Texture::clone(Texture source) {
    if (!source.isValid()) {
        return Texture();
    }
    // Filter and wrap are set afresh here, not taken from the source.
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
    // False covers formats, kinds and contexts the pass does not take; the driver then makes the
    // chain, so callers need not know which way was used.
    if (!mipmap_pass_generate(handle->tex, handle->size)) {
        handle->tex.generateMipmaps();
    }
}

// Byte size of the whole level 0, checked non-negative in 64 bits.
static i64 level_bytes(const Texture& t) {
    // Widening the first factor makes the whole product 64-bit: 32768 x 32768 x 4 is 4 GiB, which
    // would wrap in 32 bits before the check below could see it.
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

void Texture::uploadRows(i32 firstRow, i32 rowCount, const u8* pixels) {
    // Written as a subtraction so that firstRow + rowCount cannot overflow. In 720 rows, 16 rows
    // from row 704 pass and 17 do not; zero rows at row 720 pass.
    KAVO_ASSERT(firstRow >= 0 && rowCount >= 0 && firstRow <= getHeight() - rowCount);
    handle->tex.uploadBytes(pixels, getWidth(), rowCount, 0, firstRow, getWidth());
}

void Texture::uploadFloats(Slice<const r32> floats) {
    KAVO_CAST(u64, floats.count);
    // Four bytes per float: the count must match the format's pixel size, such as four floats for
    // a 16-byte pixel.
    KAVO_ASSERT(static_cast<i64>(floats.count) * 4 == level_bytes(*this));
    handle->tex.uploadFloats(floats.data, getWidth(), getHeight(), 0, 0, getWidth());
}

void Texture::uploadFromPbo(const Pbo& pbo) {
    KAVO_ASSERT(pbo.kind() == PboKind::Unpack);
    // The upload reads from whatever buffer is bound, so the bind comes first. Left bound, the
    // buffer would make GL take the pointer of a later upload from memory as an offset into it.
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
    // Always four bytes per pixel, whatever the texture's own format, so level_bytes does not
    // apply here.
    KAVO_ASSERT(static_cast<i64>(bytes.count) == static_cast<i64>(getWidth()) * getHeight() * 4);
    handle->tex.downloadRgba8(bytes.data, bytes.count);
}

void Texture::downloadToPbo(const Pbo& pbo) {
    const i64 bytes = level_bytes(*this);
    KAVO_ASSERT(pbo.kind() == PboKind::Pack && pbo.size() >= bytes);
    pbo.bind();
    // With a pack buffer bound GL takes the pointer as an offset, so null means the start of the
    // buffer.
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

// What a picture's texture holds: its level 0 and, with mipmaps, a third more.
static i64 picture_texture_bytes(i64 width, i64 height, i32 channels, TextureFilter filter) {
    const i64 level = width * height * channels;
    // The smaller levels add 1/4 + 1/16 + ..., close to a third: 1024 x 1024 RGBA counts 4194304 +
    // 1398101 bytes.
    return filter == TextureFilter::LinearMipmap ? level + level / 3 : level;
}

// The GPU's largest texture side (asked of the current context), 0 when unknown.
static i32 gpu_largest_side() {
    // Starts at zero so that a query that writes nothing reads as unknown.
    GLint gpu = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &gpu);
    return gpu > 0 ? static_cast<i32>(gpu) : 0;
}

namespace {

// Makes the texture once the picture's size is admitted and uploads the rows
// strip by strip as they are decoded: the picture is never held whole beside
// its texture.
class TextureRows : public PictureSink {
public:
    TextureRows(TextureFilter filter, TextureWrap wrapS, TextureWrap wrapT)
        : filter_(filter), wrapS_(wrapS), wrapT_(wrapT) {}
    bool begin(i32 width, i32 height, i32 channels, std::string* why) override {
        // Any channel count other than 3 is stored as RGBA.
        const TextureFormat format = channels == 3 ? TextureFormat::RGB : TextureFormat::RGBA;
        texture = Texture::create({width, height}, TextureKind::Tex2d, format, filter_, wrapS_, wrapT_);
        if (!texture.isValid()) {
            *why = "no texture";
            return false;
        }
        return true;
    }
    bool rows(i32 first, i32 count, const u8* pixels, std::string*) override {
        // Needs the texture made by begin. A strip outside it aborts in uploadRows, so there is no
        // failure to return.
        texture.uploadRows(first, count, pixels);
        return true;
    }
    Texture texture;

private:
    TextureFilter filter_;
    TextureWrap wrapS_;
    TextureWrap wrapT_;
};

} // namespace

Texture texture_from_picture(Slice<const u8> bytes, i32 channels, TextureFilter filter, TextureWrap wrapS,
                             TextureWrap wrapT, bool flipVertically, std::string* why) {
    // Lives here while decoding can still fail, and reaches the handle only on success.
    PictureReservation reservation;
    PictureRequest request;
    request.channels = channels;
    request.flip = flipVertically;
    // An unknown GPU limit leaves the request's own bound in place; a known one can only lower it.
    if (const i32 gpu = gpu_largest_side(); gpu > 0) {
        request.largestSide = std::min(request.largestSide, gpu);
    }
    // Captures locals by reference, so the request must not outlive this call. The reservation
    // counts the mip levels too, not just the decoded rows.
    request.admit = [&](i32 width, i32 height) {
        std::string refusal;
        reserve_decoded_picture(picture_texture_bytes(width, height, channels, filter), &reservation,
                                &refusal);
        return refusal;
    };
    TextureRows rows(filter, wrapS, wrapT);
    if (!decode_picture(bytes.data, bytes.count, request, &rows, why)) {
        // A texture already made and partly filled goes away with rows.
        return Texture();
    }
    // Waits for the last row, since the levels are computed from the finished level 0.
    if (filter == TextureFilter::LinearMipmap) {
        rows.texture.generateMipmaps();
    }
    // Must come before the move below, which leaves rows.texture without a handle.
    rows.texture.getHandle()->picture = std::move(reservation);
    return std::move(rows.texture);
}

bool read_picture_file(const std::string& path, const FileNaming& naming, std::string* bytes,
                       std::string* why) {
    bytes->clear();
    why->clear();
    const NamedFile file = NamedFile::open(path, naming);
    if (!file.isOpen()) {
        return false;
    }
    // A file shorter than the head is read only as far as it goes, so its size alone does not fail
    // the read.
    std::vector<u8> head(static_cast<size_t>(std::min<u64>(file.size(), kPictureHeadBytes)));
    if (!file.readAt(0, head.data(), head.size())) {
        *why = "not read";
        return false;
    }
    *why = picture_file_refusal(head.data(), head.size(), file.size(),
                                [&](u64 at, u8* to, size_t n) { return file.readAt(at, to, n); });
    if (!why->empty()) {
        return false;
    }
    if (!file.readAll(bytes)) {
        *why = "not read";
        return false;
    }
    return true;
}

// The bytes of a picture file; false (the refusal logged by the opener, or
// here with its header's reason) when there are none.
static bool read_picture_file(const PictureFile& file, std::string* bytes) {
    std::string why;
    if (!read_picture_file(file.path, FileNaming{file.namedBy, kMaxPictureFileBytes, file.folder}, bytes,
                           &why)) {
        // An empty why means the file was not opened, so there is no header reason to add.
        if (why.empty()) {
            KAVO_LOG_ERROR("Failed to load image: %s", file.path.c_str());
        } else {
            KAVO_LOG_ERROR("Failed to load image: %s (%s)", file.path.c_str(), why.c_str());
        }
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
    // Stands when the branch below is skipped: the slice's count is an i32, so 2147483647 bytes
    // are the most it can carry.
    std::string why = "more than 2 GiB";
    Texture texture;
    if (bytes.size() <= 0x7FFFFFFF) {
        texture =
            texture_from_picture({reinterpret_cast<const u8*>(bytes.data()), static_cast<i32>(bytes.size())},
                                 4, filter, wrapS, wrapT, flipVertically, &why);
    }
    if (!texture.isValid()) {
        KAVO_LOG_ERROR("Failed to load image: %s (%s)", file.path.c_str(), why.c_str());
    }
    return texture;
}

// Nothing here holds the bytes to PNG: they take the same decode_picture route as a file's.
Texture loadPngFromMemory(Slice<const u8> bytes, TextureFilter filter, TextureWrap wrapS, TextureWrap wrapT,
                          bool flipVertically) {
    std::string why;
    Texture texture = texture_from_picture(bytes, 4, filter, wrapS, wrapT, flipVertically, &why);
    if (!texture.isValid()) {
        KAVO_LOG_ERROR("Failed to load image (%s)", why.c_str());
    }
    return texture;
}

} // namespace Kavo
