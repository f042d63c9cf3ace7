#pragma once
// Kavo::TextureFactory: image files and encoded image bytes become textures
// without stalling the render thread. A request returns at once with the
// texture already made for the same path (or the same bytes), or with a new
// 1 x 1 transparent placeholder; the asynchronous GL worker decodes the image
// and update() (once per frame, render thread) moves the decoded GL texture
// and size into the placeholder's shared handle, so every copy shows it.
//
// Caches hold weak references only. Requests and update() run on the render
// thread; the worker touches only the two incoming queues, each under its lock.

#include <memory>
#include <string>
#include <vector>

#include "graphics/texture/texture.h"
#include "utils/types.h"

namespace Kavo {

class GlAsyncWorker;

enum class TextureDataType : i32 { Png = 0 };

class TextureFactory {
public:
    TextureFactory() = default; // holds nothing; tests false
    static TextureFactory create();
    ~TextureFactory();
    TextureFactory(TextureFactory&&) noexcept;
    TextureFactory& operator=(TextureFactory&&) noexcept;
    explicit operator bool() const { return impl != nullptr; }

    // The worker that decodes; required before the first request.
    void setAsyncWorker(GlAsyncWorker* worker);

    // A picture a setting names (namedBy: the setting, for refusals). Empty
    // path: empty texture. "%20" in the path loads a file with a space.
    Texture instanceFromPath(const std::string& path, const std::string& namedBy, TextureFilter filter,
                             TextureWrap wrapS, TextureWrap wrapT, bool flipVertically);
    // A picture read exactly at file.path (no "%20" rule: a model's
    // reference arrives decoded), inside file.folder when one is given.
    // Cached under file.path.
    Texture instanceFromFile(const PictureFile& file, TextureFilter filter, TextureWrap wrapS, TextureWrap wrapT,
                             bool flipVertically);
    // The bytes are copied; the caller may free them when the call returns.
    Texture instanceFromData(Slice<const u8> bytes, TextureDataType type, TextureFilter filter,
                             TextureWrap wrapS, TextureWrap wrapT, bool flipVertically);
    // The same with bytes the decode shares instead of copying (a model's
    // embedded pictures, which may run to hundreds of megabytes).
    Texture instanceFromData(std::shared_ptr<const std::vector<u8>> bytes, TextureDataType type,
                             TextureFilter filter, TextureWrap wrapS, TextureWrap wrapT, bool flipVertically);
    void update();
    void clear();

    struct Impl;

private:
    Texture instanceFor(const std::string& key, const PictureFile& file, TextureFilter filter, TextureWrap wrapS,
                        TextureWrap wrapT, bool flipVertically);
    std::unique_ptr<Impl> impl;
};

} // namespace Kavo
