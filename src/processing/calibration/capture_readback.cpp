/*
 * Copies the current texture of each capture from the GPU into CPU memory. A capture for which any
 * lookup on the way fails is skipped and leaves its record at the defaults, with id -1.
 */
#include "processing/calibration/capture_image.h"

#include "config/panorama_video_settings_helpers.h"
#include "graphics/gl/texture_format.h"
#include "utils/checked_cast.h"
#include "sync/capture_picture_source.h"
#include "sync/image_transfer_api.h"

namespace Kavo {

std::vector<CaptureImage> download_capture_images(std::vector<Config::PanoramaVideoStream*> streams,
                                                  const std::vector<CapturePictureSource*>& captures) {
    // Sized up front, so out[i] belongs to captures[i] even when earlier captures are skipped.
    std::vector<CaptureImage> out(captures.size());
    for (size_t i = 0; i < captures.size(); ++i) {
        CapturePictureSource* capture = captures[i];
        if (capture == nullptr) {
            continue;
        }
        const i32 id = capture->getStreamId();
        Config::PanoramaVideoStream* stream =
            find_stream_ptr_by_id(Slice<Config::PanoramaVideoStream*>{streams.data(), KAVO_CAST(i32, streams.size())}, id);
        if (stream == nullptr) {
            continue;
        }
        ImageTransferApi* transfer = capture->getImageTransfer(stream);
        if (transfer == nullptr) {
            continue;
        }
        Texture texture = transfer->getTexture(stream->typeData.video.image_transfer, false);
        if (!texture.isValid() || texture.getWidth() < 1 || texture.getHeight() < 1) {
            continue;
        }
        CaptureImage& r = out[i];
        const i32 bpp = get_texture_format_bytes_per_pixel(texture.getFormat());
        r.width = texture.getWidth();
        r.height = texture.getHeight();
        r.format = static_cast<i32>(texture.getFormat());
        // Rows are packed without padding: 1920 RGBA pixels take 7680 bytes, and 1080 such rows
        // 8294400.
        r.stride = r.width * bpp;
        r.id = id;
        r.pixels.assign(KAVO_CAST(u64, r.stride) * KAVO_CAST(u64, r.height), 0);
        // The slice's length is an i32, so a picture has to stay below 2 GiB. Formats are not
        // filtered here; capture_image_to_mat refuses those it cannot convert.
        texture.download(Slice<u8>{r.pixels.data(), KAVO_CAST(i32, r.pixels.size())});
    }
    return out;
}

} // namespace Kavo
