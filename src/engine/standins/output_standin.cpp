/*
 * Keeps one RGBA texture at the scaled encoder size and hands it out once per frame while running.
 * The texture is reused between calls and replaced only when the wanted size changes; a stopped
 * instance returns an empty texture and leaves the frame count alone.
 */
#include "engine/standins/output_standin.h"

#include <algorithm>

#include "engine/engine.h"

namespace Kavo {

std::unique_ptr<RealtimeVideoZirodava> RealtimeVideoZirodava::create(Engine& /*engine*/, bool autoStart) {
    auto zirodava = std::make_unique<RealtimeVideoZirodava>();
    zirodava->running = autoStart;
    return zirodava;
}

Vec2i RealtimeVideoZirodava::getOutputResolution(const Config::VideoEncoderSettings& encoder, i32 /*sceneId*/) const {
    return Vec2i{encoder.width, encoder.height};
}

Texture RealtimeVideoZirodava::prepareOutputTexture(const Config::StreamSettings& stream, r32 /*bandwidthFactor*/,
                                                    r32 resolutionScale) {
    if (!running) {
        return Texture();
    }
    const Config::VideoEncoderSettings& encoder = stream.typeData.realtime_nvenc_gstreamer.encoder_settings;
    // Zero, negative and NaN scales all fail this comparison and count as full size.
    const r32 scale = resolutionScale > 0.0f ? resolutionScale : 1.0f;
    // The casts truncate: 1920x1080 at 0.5 gives 960x540, while a width of 3 at 0.25 truncates to
    // 0 and is raised to 1.
    const Vec2i size{std::max(1, static_cast<i32>(static_cast<r32>(encoder.width) * scale)),
                     std::max(1, static_cast<i32>(static_cast<r32>(encoder.height) * scale))};
    if (!texture.isValid() || texture.getSize().x != size.x || texture.getSize().y != size.y) {
        texture = Texture::create(size, TextureKind::Tex2d, TextureFormat::RGBA, TextureFilter::Linear,
                                  TextureWrap::ClampToEdge);
    }
    ++frames;
    return texture;
}

} // namespace Kavo
