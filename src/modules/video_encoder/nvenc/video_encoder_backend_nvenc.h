#pragma once
// Kavo::VideoEncoderBackendNvenc: the video encoder back-end on the hardware
// encoder API (or its software stand-in). Maps the encoder settings to the
// encoder's initialisation parameters, reconfigures the running session every
// frame with the frame's size and bitrate (a new input buffer and three
// frames with parameter sets after a size change), and prepends the parameter
// sets at least once a second and on forced intra pictures.

#include <memory>
#include <optional>

#include "modules/video_encoder/nvenc/nvenc_encoder.h"
#include "modules/video_encoder/video_encoder_backend.h"
#include "utils/timer.h"

namespace Kavo {

// Fills the initialisation parameters (their encodeConfig must point at a
// config) from the settings; false after the log line when refused. The
// settings are clamped first (clamp_encoder_settings).
bool nvenc_fill_init_params_from_settings(const NvencEncoder& encoder, NV_ENC_INITIALIZE_PARAMS* params,
                                          Config::VideoEncoderSettings settings, bool keepFrameRate,
                                          bool useSettingsBitrate);

// Bitrate of the reconfigure step: min(truncate(value x factor), 200 Mbit/s),
// 0 for a negative, NaN or infinite product.
u32 nvenc_scaled_bitrate(u32 value, r32 factor);

class VideoEncoderBackendNvenc final : public VideoEncoderBackend {
public:
    static std::unique_ptr<VideoEncoderBackendNvenc> create(const VideoEncoderContext& context,
                                                            const Config::VideoEncoderSettings& settings);
    ~VideoEncoderBackendNvenc() override;

    bool isValid() const override { return state_ != nullptr; }
    Texture getInputTexture() override;
    void encode(PodVec<u8>* output, Slice<const u8> metadata, bool forceIntra) override;
    void reconfigure(const Config::VideoEncoderSettings& settings, r32 bitrateFactor) override;
    std::optional<i64> bitrateInForce() const override;
    // What the encoder takes of the codec in force (its width and height
    // caps, at most 8192 x 8192). A larger size in the settings is encoded
    // at this size, with a warning at creation.
    Vec2i getMaxResolution() const override;

    // Test access: the settings in force and the parameters of the last accepted reconfigure.
    const Config::VideoEncoderSettings& settings() const;
    const NV_ENC_CONFIG& lastConfig() const;

    struct State;

private:
    explicit VideoEncoderBackendNvenc(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

} // namespace Kavo
