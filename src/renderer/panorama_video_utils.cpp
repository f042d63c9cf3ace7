#include "renderer/panorama_video_utils.h"

#include "config/panorama_video_settings_helpers.h"
#include "modules/video_capture/video_capture.h"
#include "utils/kavo_assert.h"

namespace Kavo {

namespace {

Config::PanoramaVideoStream* stream_of(Config::PanoramaVideoSettings& settings, i32 id) {
    return find_stream_by_id({settings.streams.data(), static_cast<i32>(settings.streams.size())}, id);
}

} // namespace

Texture get_first_capture_texture(ImageTransferHost* graphics, const std::vector<VideoCaptureBase*>& captures,
                                  Config::PanoramaVideoSettings& settings, i32 streamId) {
    ImageTransferApi* transfer = get_first_image_transfer(captures, settings);
    Config::PanoramaVideoStream* stream = stream_of(settings, streamId);
    if (transfer == nullptr || stream == nullptr) {
        return graphics != nullptr ? graphics->getPlaceholderTexture() : Texture();
    }
    return transfer->getTexture(stream->typeData.video.image_transfer, false);
}

ImageTransferApi* get_first_image_transfer(const std::vector<VideoCaptureBase*>& captures,
                                           Config::PanoramaVideoSettings& settings) {
    if (captures.empty() || captures.front() == nullptr) {
        return nullptr;
    }
    VideoCaptureBase* first = captures.front();
    return first->getImageTransfer(stream_of(settings, first->getStreamId()));
}

std::vector<Texture> get_capture_pixel_id_textures(const std::vector<VideoCaptureBase*>& captures,
                                                   Config::PanoramaVideoSettings* settings) {
    std::vector<Texture> out;
    if (settings == nullptr) {
        return out;
    }
    for (VideoCaptureBase* capture : captures) {
        Config::PanoramaVideoStream* stream = stream_of(*settings, capture->getStreamId());
        if (ImageTransferApi* transfer = capture->getImageTransfer(stream)) {
            const Config::ImageTransferSettings defaults;
            out.push_back(transfer->getTexture(stream != nullptr ? stream->typeData.video.image_transfer : defaults,
                                               true));
        }
    }
    return out;
}

std::vector<i32> get_remote_zirodava_vp_ids(Config::PanoramaVideoSettings* settings, SceneHost* host,
                                            Entity* owner) {
    if (settings == nullptr || host == nullptr || owner == nullptr) {
        return {};
    }
    return std::vector<i32>(settings->streams.size(), 0);
}

i32 remote_zirodava_id(Config::PanoramaVideoSettings* /*settings*/, SceneHost* /*host*/, Entity* /*owner*/) {
    return 0;
}

bool stream_swaps_textures(const Config::PanoramaVideoStream& stream) {
    const Config::PanoramaVideoStreamCaptureVideo& capture = stream.typeData.video.capture;
    if (capture.impl == Config::PanoramaVideoStreamCaptureVideoType::unspecified) {
        return false;
    }
    return capture.impl != Config::PanoramaVideoStreamCaptureVideoType::clone || capture.implData.clone.use_texture;
}

void swap_first_capture_textures(Config::PanoramaVideoStream* stream, const std::vector<VideoCaptureBase*>& captures,
                                 Config::PanoramaVideoSettings& settings, r64 time) {
    if (stream == nullptr || !stream_swaps_textures(*stream)) {
        return;
    }
    if (ImageTransferApi* transfer = get_first_image_transfer(captures, settings)) {
        transfer->swapTextures(stream->typeData.video.image_transfer, time);
    }
}

i32 round_up_to_multiple(i32 a, i32 b) {
    KAVO_ASSERT(b > 0);
    const i32 r = ((a % b) + b) % b; // mathematical remainder, also for negative a
    return r == 0 ? a : a + b - r;
}

} // namespace Kavo
