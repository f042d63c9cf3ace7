#pragma once
// Kavo::VideoEncoderBackend: what the realtime streamer sees of its video
// encoder, and the factory that makes one. Per frame the caller calls
// isValid; then getMaxResolution, reconfigure and getInputTexture before the
// output is rendered into that texture; then isValid and encode.

#include <memory>
#include <optional>

#include "config/stream_settings.h"
#include "graphics/texture/texture.h"
#include "math/vec.h"
#include "utils/pod_vec.h"
#include "utils/types.h"

namespace Kavo {

class CudaDevice;

class VideoEncoderBackend {
public:
    virtual ~VideoEncoderBackend() = default;
    virtual bool isValid() const = 0;
    // The texture to render the next frame into (an empty texture without input buffer).
    virtual Texture getInputTexture() = 0;
    // Fills output with one coded frame (parameter sets first when due); empty
    // when nothing was coded. metadata, when its data is not null, goes out as
    // a user-data-unregistered SEI on this picture.
    virtual void encode(PodVec<u8>* output, Slice<const u8> metadata, bool forceIntra) = 0;
    // Applies the size and bitrate of this frame; a rejected change keeps the
    // running configuration.
    virtual void reconfigure(const Config::VideoEncoderSettings& settings, r32 bitrateFactor) = 0;
    // The bitrate of the configuration in force (the last one accepted, its
    // factor applied), in bits a second; nothing under a rate control
    // without one (a constant QP).
    virtual std::optional<i64> bitrateInForce() const = 0;
    virtual Vec2i getMaxResolution() const { return {8192, 8192}; }
};

// What the back-ends need of the engine.
struct VideoEncoderContext {
    const CudaDevice* cuda = nullptr;  // the engine's CUDA device (may be invalid)
    bool configuratorConnected = false; // the configurator's bitrate is in the settings
};

// A working back-end or null (after "NVENC unavailable, trying fallback" and
// "No video encoder backend available"). The settings are copied.
std::unique_ptr<VideoEncoderBackend> create_video_encoder_backend(const VideoEncoderContext& context,
                                                                  const Config::VideoEncoderSettings& settings);

} // namespace Kavo
