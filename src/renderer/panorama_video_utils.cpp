/*
 * Helpers shared by the panorama renderers: they find the textures of a video's captures and work
 * out which part of the picture a view shows. The region functions sample a 17 x 17 grid and
 * return a bounding rectangle in 0..65535 units plus a share of the view. report_visible_region()
 * then passes that result to the remote captures that stand behind clones. Streams are looked up
 * by id on each call, and a failed lookup comes back as null, which callers here test or pass on.
 */
#include "renderer/panorama_video_utils.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "config/panorama_video_settings_helpers.h"
#include "math/matrix.h"
#include "modules/video_capture/video_capture.h"
#include "modules/video_capture/video_capture_clone.h"
#include "modules/video_capture/video_capture_remote_zirodava.h"
#include "utils/kavo_assert.h"

namespace Kavo {

namespace {

Config::PanoramaVideoStream* stream_of(Config::PanoramaVideoSettings& settings, i32 id) {
    return find_stream_by_id({settings.streams.data(), static_cast<i32>(settings.streams.size())}, id);
}

} // namespace

// The transfer comes from the first capture, found through that capture's own stream id, while
// streamId only selects the transfer settings. If either is absent the placeholder is returned, or
// an empty texture without a graphics host.
Texture get_first_capture_texture(GraphicsHost* graphics, const std::vector<VideoCaptureBase*>& captures,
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

// Captures without a transfer are skipped, so the result can be shorter than the list and its
// indices need not match. The entries themselves must not be null. A capture whose stream is not
// found is asked with default transfer settings.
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

std::vector<i32> remote_vp_ids(VideoRendererOwner* owner, Config::PanoramaVideoSettings* settings) {
    return owner != nullptr && settings != nullptr ? owner->getRemoteZirodavaVpIds(settings) : std::vector<i32>{};
}

i32 remote_id(VideoRendererOwner* owner, Config::PanoramaVideoSettings* settings) {
    return owner != nullptr && settings != nullptr ? owner->getRemoteZirodavaId(settings) : 0;
}

// Projects grid points of the flat screen into the view and keeps those that land inside it. mvp
// must take the screen's own space, where it lies in the plane z = 0, to clip space.
ScreenVisibleRegion flat_screen_visible_region(const Mat4& mvp, Vec2 halfSize, const Config::CropData& crop) {
    constexpr i32 kSteps = 16;
    ScreenVisibleRegion out;
    // The limits start reversed so that the first point inside sets both ends.
    r32 uMin = 1.0f, uMax = 0.0f, vMin = 1.0f, vMax = 0.0f;
    i32 inside = 0;
    Vec2 corners[4];
    bool cornersInFront = true;
    for (i32 j = 0; j <= kSteps; ++j) {
        for (i32 i = 0; i <= kSteps; ++i) {
            const r32 s = static_cast<r32>(i) / kSteps;
            const r32 t = static_cast<r32>(j) / kSteps;
            const Vec4 clip = mvp * Vec4{(2.0f * s - 1.0f) * halfSize.x, (2.0f * t - 1.0f) * halfSize.y, 0.0f, 1.0f};
            // A point at or behind the eye has no usable projection: dividing by its w would
            // mirror it into the view or blow up.
            const bool front = clip.w > 1e-6f;
            const Vec2 ndc = front ? Vec2{clip.x / clip.w, clip.y / clip.w} : Vec2{0.0f, 0.0f};
            if ((i == 0 || i == kSteps) && (j == 0 || j == kSteps)) {
                // Index 0 is bottom left, 1 bottom right, 2 top left and 3 top right.
                corners[(j == 0 ? 0 : 2) + (i == 0 ? 0 : 1)] = ndc;
                cornersInFront = cornersInFront && front;
            }
            if (!front || std::fabs(ndc.x) > 1.0f || std::fabs(ndc.y) > 1.0f) {
                continue;
            }
            ++inside;
            // The picture's u runs with x; its v from the top row (t = 1) down, inside the crop.
            const r32 u = s * (1.0f - crop.left - crop.right) + crop.left;
            // With crop.up = 0.25 and crop.down = 0.25, the top row (t = 1) gives v = 0.25 and the
            // bottom row gives 0.75.
            const r32 v = (1.0f - t) * (1.0f - crop.up - crop.down) + crop.up;
            uMin = std::min(uMin, u);
            uMax = std::max(uMax, u);
            vMin = std::min(vMin, v);
            vMax = std::max(vMax, v);
        }
    }
    if (inside == 0) {
        return out;
    }
    const auto unit = [](r32 x) { return static_cast<i32>(std::lround(std::clamp(x, 0.0f, 1.0f) * 65535.0f)); };
    out.rect = Vec4i{unit(uMin), unit(uMax), unit(vMin), unit(vMax)};
    const r32 total = static_cast<r32>((kSteps + 1) * (kSteps + 1));
    r32 area = 4.0f; // a screen through the eye point covers the view
    if (cornersInFront) {
        // Quad (0, 1, 3, 2) in the view's -1..1 square.
        const Vec2 q[4] = {corners[0], corners[1], corners[3], corners[2]};
        // Shoelace formula, which needs the corners in order around the outline; taken as 0, 1, 2,
        // 3 the sides would cross and the parts cancel.
        area = 0.0f;
        for (i32 k = 0; k < 4; ++k) {
            area += q[k].x * q[(k + 1) % 4].y - q[(k + 1) % 4].x * q[k].y;
        }
        area = std::fabs(area) * 0.5f;
    }
    // The view square has area 4. A screen reaching from -0.5 to 0.5 has area 1 with all points
    // inside, giving 0.25. One reaching from -2 to 2 has area 16 with 81 of 289 points inside,
    // giving about 1.12, hence the clamp.
    out.occupation = std::clamp(area * (static_cast<r32>(inside) / total) / 4.0f, 0.0f, 1.0f);
    return out;
}

// Unprojects each grid point on the near (z = -1) and far (z = 1) planes, so the rays are in mvp's
// object space and start on the near plane. mvp must be invertible and steps above zero.
std::vector<Ray> view_grid_rays(const Mat4& mvp, i32 steps) {
    const Mat4 inverse = mat4_inverse(mvp);
    const auto unproject = [&](r32 x, r32 y, r32 z) {
        const Vec4 p = inverse * Vec4{x, y, z, 1.0f};
        return Vec3{p.x / p.w, p.y / p.w, p.z / p.w};
    };
    std::vector<Ray> rays;
    for (i32 j = 0; j <= steps; ++j) {
        for (i32 i = 0; i <= steps; ++i) {
            const r32 x = -1.0f + 2.0f * static_cast<r32>(i) / static_cast<r32>(steps);
            const r32 y = -1.0f + 2.0f * static_cast<r32>(j) / static_cast<r32>(steps);
            const Vec3 origin = unproject(x, y, -1.0f);
            rays.push_back(Ray{origin, normalize(unproject(x, y, 1.0f) - origin)});
        }
    }
    return rays;
}

i32 visible_region_unit(r32 t) { return static_cast<i32>(std::lround(std::clamp(t, 0.0f, 1.0f) * 65535.0f)); }

// Meets the view's rays with a sphere of radius 1 in object space, so the scale to the drawn size
// has to be part of mvp.
ScreenVisibleRegion equirect_visible_region(const Mat4& mvp, bool is180, const Config::CropData& crop) {
    constexpr i32 kSteps = 16;
    constexpr r32 kPi = 3.14159265f;
    ScreenVisibleRegion out;
    std::vector<r32> us;
    r32 vMin = 1.0f, vMax = 0.0f;
    for (const Ray& ray : view_grid_rays(mvp, kSteps)) {
        const Vec3 o = ray.origin;
        const Vec3 d = ray.direction;
        // |o + t d| = 1: the first crossing in front of the near plane.
        const r32 b = dot(o, d);
        const r32 disc = b * b - (dot(o, o) - 1.0f);
        if (disc < 0.0f) {
            continue;
        }
        const r32 root = std::sqrt(disc);
        // The nearer crossing is taken unless it lies behind the origin. From the centre the roots
        // are -1 and 1, so t = 1; from (0, 0, 3) looking along -z they are 2 and 4, so t = 2.
        const r32 t = -b - root >= 0.0f ? -b - root : -b + root;
        if (t < 0.0f) {
            continue;
        }
        const Vec3 n = normalize(o + d * t);
        // Direction -z gives u = 0.5, +x gives 0.75 and -x gives 0.25; the picture's left and
        // right edges meet at +z. v runs from 0 at +y to 1 at -y.
        r32 u = -std::atan2(-n.x, -n.z) / (2.0f * kPi) + 0.5f;
        const r32 v = std::acos(std::clamp(n.y, -1.0f, 1.0f)) / kPi;
        if (is180) {
            // The half facing -z fills the whole width: 0.25 becomes 0 and 0.75 becomes 1.
            // Anything outside that is the rear half, which has no picture.
            u = 2.0f * (u - 0.5f) + 0.5f;
            if (u < 0.0f || u > 1.0f) {
                continue;
            }
        }
        us.push_back(std::clamp(u, 0.0f, 1.0f));
        vMin = std::min(vMin, v);
        vMax = std::max(vMax, v);
    }
    if (us.empty()) {
        return out;
    }
    std::sort(us.begin(), us.end());
    r32 uMin = us.front(), uMax = us.back();
    // The widest gap between neighbouring u values: when the gap across the
    // picture's edges is not it, the view crosses the seam.
    r32 widest = 0.0f;
    for (size_t k = 1; k < us.size(); ++k) {
        widest = std::max(widest, us[k] - us[k - 1]);
    }
    // One rectangle cannot wrap around, so a view across the seam gets the full width. For u
    // values 0.02, 0.05, 0.95 and 0.98 the gap over the edges is 0.04 and the widest inner gap
    // 0.90. A 180 degree picture has no seam, as its edges do not meet.
    if (!is180 && 1.0f - (uMax - uMin) < widest) {
        uMin = 0.0f;
        uMax = 1.0f;
    }
    const auto cropped = [](r32 t, r32 low, r32 high) { return t * (1.0f - low - high) + low; };
    out.rect = Vec4i{visible_region_unit(cropped(uMin, crop.left, crop.right)),
                     visible_region_unit(cropped(uMax, crop.left, crop.right)),
                     visible_region_unit(cropped(vMin, crop.up, crop.down)),
                     visible_region_unit(cropped(vMax, crop.up, crop.down))};
    out.occupation = static_cast<r32>(us.size()) / static_cast<r32>((kSteps + 1) * (kSteps + 1));
    return out;
}

void report_visible_region(const std::vector<VideoCaptureBase*>& captures, Config::PanoramaVideoSettings& settings,
                           const ScreenVisibleRegion& region) {
    // A view that misses the picture has no meaningful rectangle, so it must not be added to what
    // the remote captures accumulate.
    if (region.occupation <= 0.0f) {
        return;
    }
    for (VideoCaptureBase* capture : captures) {
        auto* clone = dynamic_cast<VideoCaptureClone*>(capture);
        if (clone == nullptr) {
            continue;
        }
        // The cast also yields null when the clone has no source, so such clones are passed over
        // like those with another kind of source.
        auto* remote = dynamic_cast<VideoCaptureRemoteZirodava*>(
            clone->findSourceCapture(stream_of(settings, capture->getStreamId())));
        if (remote != nullptr) {
            remote->accumulateVisibleRegion(region.rect, region.occupation);
        }
    }
}

// A clone swaps only when use_texture is set, an unspecified capture does not swap, and every
// other kind does.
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
    // C++ remainders take the sign of a, so the second step brings them into 0..b-1. For a = -10
    // and b = 8, r is 6 and the result -8; for a = 10, r is 2 and the result 16.
    const i32 r = ((a % b) + b) % b; // mathematical remainder, also for negative a
    return r == 0 ? a : a + b - r;
}

} // namespace Kavo
