// Bitmap font atlases for ImDraw atlas text.

#include "graphics/im_draw/im_draw_font.h"

#include <cstdint>

#include "graphics/slug/slug_font.h"
#include "utils/log.h"

namespace Kavo {

// Packs several TrueType files into one Dear ImGui atlas and uploads the image as a mipmapped RGBA
// texture. The input is checked first, then each code-point list is copied into the record, then
// the fonts are added with their lists, and last the pixels are uploaded and the CPU copy is
// dropped. Each failure is logged and returns null, so no half-built record leaves the function.
std::unique_ptr<ImDrawFont> createFromMultipleTtf(Slice<const Slice<const u8>> fonts,
                                                  Slice<const Slice<const u32>> ranges, r32 pixelSize) {
    auto record = std::make_unique<ImDrawFont>();
    if (fonts.count <= 0) {
        KAVO_LOG_ERROR("No font data provided, not loading fonts");
        return nullptr;
    }
    if (ranges.count <= 0) {
        KAVO_LOG_ERROR("No font ranges provided, not loading fonts");
        return nullptr;
    }
    if (fonts.count != ranges.count) {
        KAVO_LOG_ERROR("Font data/ranges mismatch, not loading fonts");
        return nullptr;
    }
    for (i32 i = 0; i < ranges.count; ++i) {
        std::vector<ImWchar> list;
        const Slice<const u32>& pairs = ranges[i];
        // An unpaired last value is ignored: with 3 values only j = 0 runs.
        for (i32 j = 0; j + 1 < pairs.count; j += 2) {
            list.push_back(static_cast<ImWchar>(pairs[j] & 0xFFFFu));
            list.push_back(static_cast<ImWchar>(pairs[j + 1] & 0xFFFFu));
        }
        // Dear ImGui reads a range list up to its first 0.
        list.push_back(0);
        record->ranges.push_back(std::move(list));
    }
    ImFontConfig config;
    config.FontDataOwnedByAtlas = false; // the bytes stay the caller's
    config.OversampleH = 1;
    config.OversampleV = 1;
    config.PixelSnapH = false;
    for (i32 i = 0; i < fonts.count; ++i) {
        // Merging needs a font already in the atlas, so index 0 must not ask for it.
        config.MergeMode = i > 0;
        const Slice<const u8>& bytes = fonts[i];
        ImFont* font = nullptr;
        // Dear ImGui asserts on bytes it cannot open: check them first.
        if (truetype_bytes_valid(bytes)) {
            font = record->atlas.AddFontFromMemoryTTF(const_cast<u8*>(bytes.data), bytes.count, pixelSize,
                                                      &config, record->ranges[static_cast<size_t>(i)].data());
        }
        if (!font) {
            KAVO_LOG_ERROR("Error loading fonts");
            return nullptr;
        }
    }
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    // This call also builds the atlas, so all fonts must be added before it.
    record->atlas.GetTexDataAsRGBA32(&pixels, &width, &height);
    if (!pixels || width <= 0 || height <= 0) {
        KAVO_LOG_ERROR("Error loading fonts");
        return nullptr;
    }
    record->texture = Texture::create({width, height}, TextureKind::Tex2d, TextureFormat::RGBA,
                                      TextureFilter::LinearMipmap, TextureWrap::ClampToEdge);
    record->texture.uploadBytes({pixels, width * height * 4});
    record->texture.generateMipmaps();
    record->atlas.SetTexID(
        reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(record->texture.getGlName())));
    // Frees the memory behind pixels, so it has to follow the upload.
    record->atlas.ClearTexData();
    return record;
}

} // namespace Kavo
