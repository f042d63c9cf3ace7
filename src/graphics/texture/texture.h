#pragma once
// Kavo::Texture: a value sharing one Kavo::TextureHandle (size + GL texture).
// Copies share the handle; the GL texture goes with the last copy unless it
// wraps an outside GL name. The texture factory may swap a live handle's GL
// texture and size in place, so read size and name each time they are needed.
//
// All GL work needs a current context of the render thread's share group.

#include <memory>
#include <string>

#include "graphics/gl/buffers.h"
#include "graphics/gl/tex.h"
#include "math/vec.h"
#include "utils/picture_limits.h"
#include "utils/types.h"

namespace Kavo {

struct FileNaming;

struct TextureHandle {
    Vec2i size;
    Tex tex;
    // The decoded-picture total's share a texture made from a picture holds.
    PictureReservation picture;

    explicit TextureHandle(Vec2i s) : size(s) {}
};

class Texture {
public:
    Texture() = default;
    explicit Texture(std::shared_ptr<TextureHandle> h) : handle(std::move(h)) {}

    // --- Creation (an empty texture means failure) ---
    static Texture create(Vec2i size, TextureKind kind, TextureFormat format, TextureFilter filter,
                          TextureWrap wrap);
    static Texture create(Vec2i size, TextureKind kind, TextureFormat format, TextureFilter filter,
                          TextureWrap wrapS, TextureWrap wrapT);
    static Texture fromExternalGlTexture(Vec2i size, u32 glName, TextureKind kind, TextureFormat format,
                                         TextureFilter filter);
    // One "Red" texture of width x (height * 3 / 2) texels holding a planar 4:2:0 picture.
    static Texture createYuv420(Vec2i size);
    static Texture clone(Texture source);

    // --- Queries ---
    bool isValid() const { return handle != nullptr; }
    Vec2i getSize() const { return handle->size; }
    i32 getWidth() const { return handle->size.x; }
    i32 getHeight() const { return handle->size.y; }
    TextureFormat getFormat() const { return handle->tex.format(); }
    TextureKind getKind() const { return handle->tex.kind(); }
    TextureFilter getFilter() const { return handle->tex.filter(); }
    u32 getGlName() { return handle->tex.name(); }
    u32 getGlNameConst() const { return handle->tex.name(); }
    Tex* getTex() const { return &handle->tex; }
    const std::shared_ptr<TextureHandle>& getHandle() const { return handle; }

    // --- GL state ---
    void bind(i32 unit) const;
    void bindImage(i32 unit, i32 level) const;
    void unbindImage(i32 unit, i32 level) const;
    void setFilterNearest();
    void setFilterLinear();
    void setFilterLinearMipmap();
    void setSwizzle(TextureSwizzle r, TextureSwizzle g, TextureSwizzle b, TextureSwizzle a);
    void setSwizzle(i32 r, i32 g, i32 b, i32 a);
    void generateMipmaps();

    // --- Whole level-0 transfers; sizes must match (abort otherwise) ---
    void uploadBytes(Slice<const u8> bytes);
    // Rows firstRow .. firstRow + rowCount - 1 of level 0, tightly packed
    // (width * bytes per pixel each); they must lie inside the texture.
    void uploadRows(i32 firstRow, i32 rowCount, const u8* pixels);
    void uploadFloats(Slice<const r32> floats);
    void uploadFromPbo(const Pbo& pbo);
    void uploadYuv420FromPbo(const Pbo& pbo);
    void download(Slice<u8> bytes);
    // Any colour format read back as 8-bit RGBA: width * height * 4 bytes.
    void downloadRgba8(Slice<u8> bytes);
    void downloadToPbo(const Pbo& pbo);
    void copyFrom(Texture source);

private:
    std::shared_ptr<TextureHandle> handle;
};

// Size of a texture, (0, 0) when it is empty.
Vec2i texture_size(Texture texture);

// --- Picture decoding (graphics/texture/image_decode.h) ---
// A picture's texture: 8-bit RGBA (channels 4) or RGB (3) of the picture's
// size, with mipmaps for LinearMipmap. The picture is refused from its header
// when it is larger than the shared bound or the GPU's largest texture, or
// when its texture would pass the decoded-picture total (whose share the
// texture then holds until its last copy goes); empty, with the reason in
// *why, when it is refused or does not decode.
Texture texture_from_picture(Slice<const u8> bytes, i32 channels, TextureFilter filter, TextureWrap wrapS,
                             TextureWrap wrapT, bool flipVertically, std::string* why);
// A picture file and what names it: read through the opener of named files
// (utils/named_file.h), only as a regular file of at most
// kMaxPictureFileBytes (utils/picture_limits.h), inside folder when one is
// given, its path exactly as given. A refusal names namedBy and the file.
struct PictureFile {
    std::string path;
    std::string namedBy; // the setting or reference: "texture", "image 0 of /models/a.gltf"
    std::string folder;  // when not empty: the picture must lie inside it
};
// The whole of a picture file, through the opener of named files, once its
// header says what picture it holds and its size fits that picture
// (picture_file_refusal, image_decode.h): a file of zeros behind a valid
// signature and header costs its first bytes. False, nothing read, when the
// opener refuses it (logged in the opener's words, a missing file excepted;
// *why empty) or when its header does or the read fails (*why says why, for
// the caller's own line).
bool read_picture_file(const std::string& path, const FileNaming& naming, std::string* bytes,
                       std::string* why);
// The same as texture_from_picture for a picture file as RGBA, the refusal
// logged with the path and reason ("Failed to load image: %s (%s)").
Texture loadFromFile(const PictureFile& file, TextureFilter filter, TextureWrap wrapS, TextureWrap wrapT,
                     bool flipVertically);
Texture loadPngFromMemory(Slice<const u8> bytes, TextureFilter filter, TextureWrap wrapS, TextureWrap wrapT,
                          bool flipVertically);

} // namespace Kavo
