/*
 * Creates, fills, reads back and binds GL textures through direct state access, so transfers leave
 * the texture bindings alone. A create call drops the current name, records kind, format and
 * filter, makes a new name and, when it is given a non-zero size, allocates immutable storage.
 * Later transfers and image binds look up their GL formats from the recorded format, so creation
 * or wrapping has to come first. Pixel-store alignment and row length are context-wide state,
 * which transfers change briefly and then reset to 4 and 0. Separately, two thread-local counters
 * hand out unit numbers for the bind calls.
 */
#include "graphics/gl/tex.h"

#include <utility>

#include "graphics/gl/gl_api.h"
#include "utils/checked_cast.h"
#include "utils/kavo_assert.h"

namespace Kavo {

static constexpr i32 kTextureUnitLimit = 32;
static constexpr i32 kImageUnitLimit = 8; // the minimum OpenGL 4.5 guarantees

// GL texture units are per context; each thread counts for its own context.
static thread_local i32 tTextureUnits = 0;
static thread_local i32 tImageUnits = 0;

// Hands out 0 to 31 in order; a 33rd unit without a return aborts. The counter is both the number
// taken and the next free unit, so units must be returned in reverse order: take 0, take 1, give
// back, and the next take yields 1 again.
i32 take_texture_unit() {
    if (tTextureUnits == kTextureUnitLimit) {
        dump_core_and_abort("Out of texture units");
    }
    return tTextureUnits++;
}

void give_back_texture_unit() {
    --tTextureUnits;
    // Fires when more units are returned than were taken, which would otherwise make the next take
    // return a negative unit.
    KAVO_ASSERT(tTextureUnits >= 0);
}

i32 take_image_unit() {
    if (tImageUnits == kImageUnitLimit) {
        dump_core_and_abort("Exceeded minimum guaranteed number of image units");
    }
    return tImageUnits++;
}

void give_back_image_unit() {
    --tImageUnits;
    KAVO_ASSERT(tImageUnits >= 0);
}

i32 texture_units_taken() {
    return tTextureUnits;
}
i32 image_units_taken() {
    return tImageUnits;
}

// glCreateTextures leaves its output untouched on an error, so this test works only because
// release() has already zeroed glName.
static void check_created(u32 name) {
    if (name == 0) {
        dump_core_and_abort("Unable to generate texture");
    }
}

Tex::Tex(u32 name, TextureKind kind, TextureFormat format, TextureFilter filter)
    : glName(name), texKind(kind), texFormat(format), texFilter(filter), ownsName(false) {}

Tex::~Tex() {
    release();
}

// Deletes an owned name and merely forgets a wrapped one. Kind, format, filter and ownership stay
// as they were, so callers must set them afterwards. Deleting needs the owning GL context current,
// which therefore also applies to the destructor and to move assignment.
void Tex::release() {
    if (ownsName && glName != 0) {
        glDeleteTextures(1, &glName);
    }
    glName = 0;
}

Tex::Tex(Tex&& o) noexcept
    : glName(o.glName), texKind(o.texKind), texFormat(o.texFormat), texFilter(o.texFilter),
      ownsName(o.ownsName) {
    // Leaves the source in the default-constructed state: its destructor deletes nothing, and
    // ownsName is true again. The new object inherits the old ownership flag, so a wrapped name
    // stays wrapped after a move.
    o.glName = 0;
    o.texKind = TextureKind::Invalid;
    o.texFormat = TextureFormat::Invalid;
    o.texFilter = TextureFilter::None;
    o.ownsName = true;
}

Tex& Tex::operator=(Tex&& o) noexcept {
    // Without this test a self-move would release the very name it is about to take.
    if (this != &o) {
        release();
        glName = std::exchange(o.glName, 0u);
        texKind = std::exchange(o.texKind, TextureKind::Invalid);
        texFormat = std::exchange(o.texFormat, TextureFormat::Invalid);
        texFilter = std::exchange(o.texFilter, TextureFilter::None);
        ownsName = std::exchange(o.ownsName, true);
    }
    return *this;
}

void Tex::applyParameters(TextureFilter filter, TextureWrap wrapS, TextureWrap wrapT) {
    glTextureParameteri(glName, GL_TEXTURE_MAG_FILTER, static_cast<GLint>(texture_filter_mag(filter)));
    glTextureParameteri(glName, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(texture_filter_min(filter)));
    glTextureParameteri(glName, GL_TEXTURE_WRAP_S, static_cast<GLint>(texture_wrap_enum(wrapS)));
    glTextureParameteri(glName, GL_TEXTURE_WRAP_T, static_cast<GLint>(texture_wrap_enum(wrapT)));
}

void Tex::create2d(i32 width, i32 height, TextureFormat format, TextureFilter filter, TextureWrap wrapS,
                   TextureWrap wrapT) {
    // Must run before glCreateTextures overwrites glName, or the old texture would leak. It also
    // lets an object that wrapped a foreign name become an owner without deleting that name.
    release();
    texKind = TextureKind::Tex2d;
    texFormat = format;
    texFilter = filter;
    ownsName = true;
    glCreateTextures(GL_TEXTURE_2D, 1, &glName);
    check_created(glName);
    // GL rejects zero-sized storage, so only the name exists here, with GL's default parameters.
    // Immutable storage can't be resized either; a new size means calling create again, which
    // yields a new name.
    if (width == 0 || height == 0) {
        return;
    }
    applyParameters(filter, wrapS, wrapT);
    // With LinearMipmap, 300 x 200 gets 9 levels (300, 150, 75, 37, 18, 9, 4, 2, 1); other filters
    // get one. The depth of 0 adds nothing to the level count.
    glTextureStorage2D(glName, texture_mip_levels(filter, width, height, 0), texture_format_internal(format),
                       width, height);
}

void Tex::create3d(i32 width, i32 height, i32 depth, TextureFormat format, TextureFilter filter,
                   TextureWrap wrapS, TextureWrap wrapT) {
    release();
    texKind = TextureKind::Tex3d;
    texFormat = format;
    texFilter = filter;
    ownsName = true;
    glCreateTextures(GL_TEXTURE_3D, 1, &glName);
    check_created(glName);
    if (width == 0 || height == 0) {
        return;
    }
    applyParameters(filter, wrapS, wrapT);
    // Depth counts towards the mip levels here, because a 3D texture halves along all three axes.
    glTextureStorage3D(glName, texture_mip_levels(filter, width, height, depth),
                       texture_format_internal(format), width, height, depth);
}

void Tex::createCube(i32 width, i32 height, TextureFormat format, TextureFilter filter, TextureWrap wrap) {
    release();
    texKind = TextureKind::TexCube;
    texFormat = format;
    texFilter = filter;
    ownsName = true;
    glCreateTextures(GL_TEXTURE_CUBE_MAP, 1, &glName);
    check_created(glName);
    if (width == 0 || height == 0) {
        return;
    }
    applyParameters(filter, wrap, wrap);
    // For a cube map this one call allocates all six faces at the given size.
    glTextureStorage2D(glName, texture_mip_levels(filter, width, height, 0), texture_format_internal(format),
                       width, height);
}

void Tex::createExternal(TextureFormat format, TextureFilter filter, TextureWrap wrapS, TextureWrap wrapT) {
    release();
    texKind = TextureKind::TexExternal;
    texFormat = format;
    texFilter = filter;
    ownsName = true;
    glCreateTextures(texture_kind_target(TextureKind::TexExternal), 1, &glName);
    check_created(glName);
    // Sets sampling parameters only; no storage is allocated for this kind.
    applyParameters(filter, wrapS, wrapT);
}

void Tex::create2dMultisample(i32 width, i32 height, TextureFormat format) {
    release();
    texKind = TextureKind::Tex2dMultisample;
    texFormat = format;
    // Multisample textures have no sampler state: GL raises an error for filter or wrap parameters
    // on them, so applyParameters is not called.
    texFilter = TextureFilter::None;
    ownsName = true;
    glCreateTextures(GL_TEXTURE_2D_MULTISAMPLE, 1, &glName);
    check_created(glName);
    if (width == 0 || height == 0) {
        return;
    }
    // Four samples per texel at fixed sample locations, with a single level.
    glTextureStorage2DMultisample(glName, 4, texture_format_internal(format), width, height, GL_TRUE);
}

namespace {
// Sets alignment 1 for rows whose byte size is not a multiple of 4 and restores 4 when done.
class RowAlignment {
public:
    // GL pads each row to the alignment. A 5-pixel RGB row is 15 bytes, which alignment 4 would
    // step over as 16, skewing every row after the first. The object must outlive the GL call,
    // since its destructor restores the value.
    RowAlignment(GLenum parameter, i64 rowBytes) : param(parameter), changed(rowBytes % 4 != 0) {
        if (changed) {
            glPixelStorei(param, 1);
        }
    }
    ~RowAlignment() {
        if (changed) {
            glPixelStorei(param, 4);
        }
    }

private:
    GLenum param;
    bool changed;
};

i64 row_bytes(TextureFormat format, i32 width) {
    const i32 v = static_cast<i32>(format);
    // The range test keeps an out-of-range format from aborting in the lookup; it yields 0 bytes
    // and so leaves the alignment alone. The bound 16 is the last row of the format table and has
    // to grow with it.
    const i32 bpp = (v >= 0 && v <= 16) ? get_texture_format_bytes_per_pixel(format) : 0;
    return static_cast<i64>(bpp) * width;
}
} // namespace

void Tex::uploadFromBoundPbo(i32 width, i32 height, i32 x, i32 y) {
    RowAlignment align(GL_UNPACK_ALIGNMENT, row_bytes(texFormat, width));
    // With a buffer bound to GL_PIXEL_UNPACK_BUFFER, the null pointer means offset 0 in that
    // buffer. Row length is not set, so rows must be width pixels apart.
    glTextureSubImage2D(glName, 0, x, y, width, height, texture_format_pixel_format(texFormat),
                        texture_format_pixel_type(texFormat), nullptr);
}

void Tex::uploadBytes(const void* data, i32 width, i32 height, i32 x, i32 y, i32 rowLength) {
    // The stride comes from rowLength when it is given, so that decides the alignment: RGB at
    // width 20 is 60 bytes, but with rowLength 33 it is 99 and needs alignment 1.
    RowAlignment align(GL_UNPACK_ALIGNMENT, row_bytes(texFormat, rowLength != 0 ? rowLength : width));
    glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength);
    glTextureSubImage2D(glName, 0, x, y, width, height, texture_format_pixel_format(texFormat),
                        texture_format_pixel_type(texFormat), data);
    // Back to 0 (rows as wide as the upload), which the PBO and 3D uploads rely on.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
}

void Tex::uploadFloats(const r32* data, i32 width, i32 height, i32 x, i32 y, i32 rowLength) {
    RowAlignment align(GL_UNPACK_ALIGNMENT, row_bytes(texFormat, rowLength != 0 ? rowLength : width));
    glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength);
    glTextureSubImage2D(glName, 0, x, y, width, height, texture_format_pixel_format(texFormat), GL_FLOAT,
                        data);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
}

void Tex::upload3dBytes(const u8* data, i32 byteCount, i32 width, i32 height, i32 depth) {
    // Multiplied in 64 bits so that large volumes don't overflow. The transfer type below is fixed
    // to bytes, so the format needs byte components: 16 x 16 x 16 RGBA expects 16384 bytes.
    KAVO_ASSERT(static_cast<i64>(width) * height * depth * get_texture_format_bytes_per_pixel(texFormat) ==
                byteCount);
    RowAlignment align(GL_UNPACK_ALIGNMENT, row_bytes(texFormat, width));
    glTextureSubImage3D(glName, 0, 0, 0, 0, width, height, depth, texture_format_pixel_format(texFormat),
                        GL_UNSIGNED_BYTE, data);
}

void Tex::upload3dFloats(const r32* data, i32 floatCount, i32 width, i32 height, i32 depth) {
    // Counts floats, not bytes: 32 x 32 x 32 RGB32 is 393216 bytes, so floatCount must be 98304.
    KAVO_ASSERT(static_cast<i64>(width) * height * depth * get_texture_format_bytes_per_pixel(texFormat) ==
                static_cast<i64>(floatCount) * 4);
    RowAlignment align(GL_UNPACK_ALIGNMENT, row_bytes(texFormat, width));
    glTextureSubImage3D(glName, 0, 0, 0, 0, width, height, depth, texture_format_pixel_format(texFormat),
                        GL_FLOAT, data);
}

void Tex::download(void* destination, i32 bufferSize, i32 rowWidth) {
    // rowWidth only selects the alignment; GL packs rows by the real width of level 0. If
    // bufferSize is too small, GL reports an error and writes nothing.
    RowAlignment align(GL_PACK_ALIGNMENT, row_bytes(texFormat, rowWidth));
    glGetTextureImage(glName, 0, texture_format_pixel_format(texFormat), texture_format_pixel_type(texFormat),
                      bufferSize, destination);
}

void Tex::downloadRgba8(void* destination, i32 bufferSize) {
    RowAlignment align(GL_PACK_ALIGNMENT, 4);
    glGetTextureImage(glName, 0, GL_RGBA, GL_UNSIGNED_BYTE, bufferSize, destination);
}

void Tex::copyFrom(const Tex& source, i32 width, i32 height, i32 level) {
    // A raw texel copy without conversion or scaling, so both internal formats must be compatible.
    // Both sides use the same level and origin, and the depth of 1 limits a cube map to its first
    // face.
    glCopyImageSubData(source.glName, texture_kind_target(source.texKind), level, 0, 0, 0, glName,
                       texture_kind_target(texKind), level, 0, 0, 0, width, height, 1);
}

void Tex::copyFrom3d(const Tex& source, i32 width, i32 height, i32 depth, i32 level) {
    glCopyImageSubData(source.glName, texture_kind_target(source.texKind), level, 0, 0, 0, glName,
                       texture_kind_target(texKind), level, 0, 0, 0, width, height, depth);
}

void Tex::setFilterNearest() {
    glTextureParameteri(glName, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTextureParameteri(glName, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    // Kept in step so that filter() reports what GL uses. Storage is unaffected: a texture created
    // with Linear keeps its single level even after setFilterLinearMipmap().
    texFilter = TextureFilter::Nearest;
}

void Tex::setFilterLinear() {
    glTextureParameteri(glName, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTextureParameteri(glName, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    texFilter = TextureFilter::Linear;
}

void Tex::setFilterLinearMipmap() {
    glTextureParameteri(glName, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTextureParameteri(glName, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    texFilter = TextureFilter::LinearMipmap;
}

void Tex::generateMipmaps() {
    // Derives the other levels from level 0, the only one the uploads write, so call it again
    // after each upload.
    glGenerateTextureMipmap(glName);
}

void Tex::setSwizzle(TextureSwizzle r, TextureSwizzle g, TextureSwizzle b, TextureSwizzle a) {
    setSwizzleRaw(static_cast<i32>(texture_swizzle_enum(r)), static_cast<i32>(texture_swizzle_enum(g)),
                  static_cast<i32>(texture_swizzle_enum(b)), static_cast<i32>(texture_swizzle_enum(a)));
}

void Tex::setSwizzleRaw(i32 r, i32 g, i32 b, i32 a) {
    // Takes GL enum values, not TextureSwizzle numbers. Entry i selects what a shader reads as
    // component i.
    const GLint values[4] = {r, g, b, a};
    glTextureParameteriv(glName, GL_TEXTURE_SWIZZLE_RGBA, values);
}

void Tex::bind(i32 unit) const {
    glBindTextureUnit(KAVO_CAST(u32, unit), glName);
}

void Tex::bindImage(i32 unit, i32 level) const {
    const u32 u = KAVO_CAST(u32, unit);
    // Not layered, layer 0: for a 3D or cube texture shaders see a single 2D slice.
    glBindImageTexture(u, glName, level, GL_FALSE, 0, GL_READ_WRITE, texture_format_internal(texFormat));
}

void Tex::unbindImage(i32 unit, i32 level) const {
    const u32 u = KAVO_CAST(u32, unit);
    // Texture 0 empties the unit, whichever texture it held.
    glBindImageTexture(u, 0, level, GL_FALSE, 0, GL_READ_WRITE, texture_format_internal(texFormat));
}

} // namespace Kavo
