#pragma once
// Kavo::Texture3d: value sharing one Kavo::TextureHandle3d (colour lookup
// tables, volume data). Same sharing rules as Kavo::Texture.

#include <memory>

#include "graphics/gl/tex.h"
#include "math/vec.h"
#include "utils/types.h"

namespace Kavo {

class TextureHandle3d {
public:
    explicit TextureHandle3d(Vec3i s, TextureFilter f) : size(s), filter(f) {}
    virtual ~TextureHandle3d() = default;

    Vec3i size;
    TextureFilter filter; // decides mipmap generation after uploads
    Tex tex;
};

class Texture3d {
public:
    Texture3d() = default;
    explicit Texture3d(std::shared_ptr<TextureHandle3d> h) : handle(std::move(h)) {}

    static Texture3d create(Vec3i size, TextureFormat format, TextureFilter filter, TextureWrap wrapS,
                            TextureWrap wrapT);

    // "Red"-type (unsigned byte) formats only.
    void uploadBytes(Slice<const u8> bytes);
    // Float formats ("R32", "RGB32", ...) only.
    void uploadFloats(Slice<const r32> floats);
    void copyFrom(Texture3d source);
    void bind(i32 unit) const;

    bool isValid() const { return handle != nullptr; }
    Vec3i getSize() const { return handle->size; }
    i32 getWidth() const { return handle->size.x; }
    i32 getHeight() const { return handle->size.y; }
    i32 getDepth() const { return handle->size.z; }
    Tex* getTex() const { return &handle->tex; }
    const std::shared_ptr<TextureHandle3d>& getHandle() const { return handle; }

private:
    std::shared_ptr<TextureHandle3d> handle;
};

} // namespace Kavo
