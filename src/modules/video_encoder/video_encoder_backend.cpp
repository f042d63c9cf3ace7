/*
 * Offers one back-end, the NVENC one, and hands it over only when it reports itself valid;
 * otherwise the caller gets null and must cope without an encoder.
 */
#include "modules/video_encoder/video_encoder_backend.h"

#include "modules/video_encoder/nvenc/video_encoder_backend_nvenc.h"
#include "utils/log.h"

namespace Kavo {

std::unique_ptr<VideoEncoderBackend> create_video_encoder_backend(const VideoEncoderContext& context,
                                                                  const Config::VideoEncoderSettings& settings) {
    const Config::VideoEncoderSettings copy = settings;
    std::unique_ptr<VideoEncoderBackend> backend = VideoEncoderBackendNvenc::create(context, copy);
    if (backend != nullptr && backend->isValid()) {
        return backend;
    }
    // Destroys a back-end that was created but is not valid; on null this does nothing.
    backend.reset();
    KAVO_LOG_WARN("NVENC unavailable, trying fallback");
    KAVO_LOG_ERROR("No video encoder backend available");
    return nullptr;
}

} // namespace Kavo
