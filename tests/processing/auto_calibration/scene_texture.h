#pragma once
// The blob scene of the SIFT tests as an RGBA texture (grey levels / 4 in
// each channel), for the detector and continuous calibration tests on real GL.

#include <cmath>
#include <vector>

#include "common/sift_test_scene.h"
#include "graphics/texture/texture.h"
#include "processing/auto_calibration/feature_detector.h"

namespace Kavo::test {

inline Texture scene_texture(i32 width, i32 height, const Similarity& view, u32 seed, i32 pixelsPerBlob) {
    const auto blobs = make_blobs(width, height, width * height / pixelsPerBlob, seed);
    const std::vector<float> grey = render_scene(blobs, view, width, height, width);
    std::vector<u8> rgba(static_cast<size_t>(width * height * 4));
    for (size_t i = 0; i < grey.size(); ++i) {
        const u8 v = static_cast<u8>(std::lround(grey[i] / 4.0f));
        rgba[i * 4] = rgba[i * 4 + 1] = rgba[i * 4 + 2] = v;
        rgba[i * 4 + 3] = 255;
    }
    Texture t = Texture::create({width, height}, TextureKind::Tex2d, TextureFormat::RGBA, TextureFilter::Nearest,
                                TextureWrap::ClampToEdge);
    t.uploadBytes(Slice<const u8>{rgba.data(), static_cast<i32>(rgba.size())});
    return t;
}

// A capture as the detector reads it: a texture and a picture stamp the test advances.
class PictureSource : public FeatureDetectorSource {
public:
    bool hasTransfer() override { return true; }
    u64 pictureStamp() override { return stamp; }
    Texture currentTexture() override { return texture; }
    u64 stamp = 1;
    Texture texture;
};

} // namespace Kavo::test
