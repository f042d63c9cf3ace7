#pragma once
// Per-capture data the single-video renderers need beside the pictures: the
// first capture's texture and image transfer, the pixel-id textures of all
// captures, and the ids written into the video pixel-id output for the auto
// packer (remote streamer in bits 4-8, so at most 32 remote streamers).
// Render thread.

#include <array>
#include <vector>

#include "config/panorama_video_settings.h"
#include "config/panorama_video_settings_helpers.h"
#include "graphics/texture/texture.h"
#include "math/ray.h"
#include "renderer/renderer_env.h"
#include "renderer/video_renderer.h"
#include "sync/image_transfer_api.h"

namespace Kavo {

class VideoCaptureBase;

// The first capture's current picture, read with the image-transfer settings
// of stream `streamId`; the placeholder texture without a capture or
// transfer; empty before the first picture.
Texture get_first_capture_texture(GraphicsHost* graphics, const std::vector<VideoCaptureBase*>& captures,
                                  Config::PanoramaVideoSettings& settings, i32 streamId);
// The first capture's image transfer for its own stream, or null.
ImageTransferApi* get_first_image_transfer(const std::vector<VideoCaptureBase*>& captures,
                                           Config::PanoramaVideoSettings& settings);
// Per capture with a transfer, its pixel-id texture (empty for ordinary sources).
std::vector<Texture> get_capture_pixel_id_textures(const std::vector<VideoCaptureBase*>& captures,
                                                   Config::PanoramaVideoSettings* settings);
// The owner's ids (VideoRendererOwner); empty and 0 without an owner or settings.
std::vector<i32> remote_vp_ids(VideoRendererOwner* owner, Config::PanoramaVideoSettings* settings);
i32 remote_id(VideoRendererOwner* owner, Config::PanoramaVideoSettings* settings);

// What one view shows of a flat screen's picture: the screen rectangle (x in
// -halfSize.x..halfSize.x, y in -halfSize.y..halfSize.y, z 0, picture rows
// from the top) sampled on a 17 x 17 grid and projected with mvp. `rect` is
// (u min, u max, v min, v max) of the picture, crop included, in 1/65535
// units; `occupation` the share of the view the screen covers (0..1). Nothing
// in view: all zero.
struct ScreenVisibleRegion {
    Vec4i rect{0, 0, 0, 0};
    r32 occupation = 0.0f;
};
ScreenVisibleRegion flat_screen_visible_region(const Mat4& mvp, Vec2 halfSize, const Config::CropData& crop);
// The view's rays through a (steps + 1) x (steps + 1) grid of its -1..1
// square, row by row from the bottom: from the near plane towards the far
// plane, in the space mvp maps to the view.
std::vector<Ray> view_grid_rays(const Mat4& mvp, i32 steps);
// A picture coordinate 0..1 (clamped) in the regions' 1/65535 units.
i32 visible_region_unit(r32 t);
// What one view shows of an equirectangular picture on the unit sphere of
// mvp's object space (u 0.5 looking along -z, v 0 straight up; with is180
// only the half facing -z): a 17 x 17 grid of the view's rays to the sphere.
// A view across the picture's left and right edges shows its whole width.
// `occupation` is the share of the grid that lands on the picture.
ScreenVisibleRegion equirect_visible_region(const Mat4& mvp, bool is180, const Config::CropData& crop);
// Reports the region to the remote streamer captures the 2D video's clone
// streams show (the auto packer sizes each remote video by it).
void report_visible_region(const std::vector<VideoCaptureBase*>& captures, Config::PanoramaVideoSettings& settings,
                           const ScreenVisibleRegion& region);

// Whether the renderer swaps the stream's newest picture in: not for an
// `unspecified` input, nor for a clone that does not use its source's texture.
bool stream_swaps_textures(const Config::PanoramaVideoStream& stream);
// Swaps the newest picture of a single-stream video in at `time`, through the
// first capture's transfer, when the stream swaps textures (null: nothing).
void swap_first_capture_textures(Config::PanoramaVideoStream* stream, const std::vector<VideoCaptureBase*>& captures,
                                 Config::PanoramaVideoSettings& settings, r64 time);

// For b > 0: a rounded up to a multiple of b.
i32 round_up_to_multiple(i32 a, i32 b);

// The video's stream with the given id; null when it has none.
inline Config::PanoramaVideoStream* find_video_stream(Config::PanoramaVideoSettings* s, i32 id) {
    return find_stream_by_id({s->streams.data(), static_cast<i32>(s->streams.size())}, id);
}

} // namespace Kavo
