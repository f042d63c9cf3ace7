/*
 * Finds where a world-space ray meets the surface a video is shown on and which image pixels lie
 * there. For a stitched video the nearest hit on the sphere or on the configured models is taken
 * into the entity's space and projected through each camera's lens. stitched_video_visible_regions
 * repeats this for a grid of view rays and gathers a bounding rectangle per stream. Result lists
 * are indexed by stream id minus one, as ids count from 1. Flat videos have their own test against
 * a rectangle.
 */
#include "entity/panorama_video/stitched_video_ray.h"

#include <algorithm>
#include <cmath>

#include "config/lens_coefficients.h"
#include "config/lens_projection.h"
#include "config/panorama_video_settings_helpers.h"
#include "entity/panorama_video/panorama_video.h"
#include "entity/video_cube/video_cube.h"
#include "utils/checked_cast.h"
#include "math/matrix.h"
#include "math/rotation.h"
#include "modules/video_capture/video_capture.h"

namespace Kavo {

namespace {

// Smallest t > 0 of the ray against the unit sphere at the origin.
bool unit_sphere_t(const Ray& ray, r32* t) {
    const Vec3 o = ray.origin;
    const Vec3 d = ray.direction;
    const r32 a = dot(d, d);
    const r32 b = 2.0f * dot(o, d);
    const r32 c = dot(o, o) - 1.0f;
    const r32 disc = b * b - 4.0f * a * c;
    // A zero or NaN direction fails the first test, which also guards the divisions below. A
    // negative discriminant means the line passes the sphere by.
    if (!(a > 0.0f) || disc < 0.0f) {
        return false;
    }
    const r32 root = std::sqrt(disc);
    // As a is positive, t1 is the nearer crossing. From (0,0,3) along (0,0,-1) we get a=1, b=-6,
    // c=8, a root of 2 and t1=2. If the origin lies inside, t1 is negative and the exit point t2
    // is used.
    const r32 t1 = (-b - root) / (2.0f * a);
    const r32 t2 = (-b + root) / (2.0f * a);
    if (t1 > 0.0f) {
        *t = t1;
        return true;
    }
    if (t2 > 0.0f) {
        *t = t2;
        return true;
    }
    return false;
}

// Callers apply the parameter found in local space to the world ray. That holds only while the
// direction is transformed without being normalised again.
Ray to_local(const Ray& ray, const Mat4& transform) {
    return ray_transformed(ray, mat4_inverse(transform));
}

// Keeps the candidate closest to the ray's origin. It compares distances between points because
// triangle hits arrive as points and not as ray parameters. On a tie the earlier candidate stays.
struct Best {
    bool hit = false;
    Vec3 point;
    void offer(const Ray& ray, bool candidateHit, Vec3 candidate) {
        if (!candidateHit) {
            return;
        }
        if (!hit || length(candidate - ray.origin) < length(point - ray.origin)) {
            hit = true;
            point = candidate;
        }
    }
};

// Scale acts first, then rotation, then translation, so the position is not affected by the
// model's own scale.
Mat4 model_matrix(const Config::ModelGeometryModelSettings& m) {
    return Mat4::translation(m.position) * quat_to_mat4(m.rotation.toQuat(RotationOrder::z_y_x)) *
           Mat4::scale(m.scale);
}

// The length is the scale along that axis, with the sign of the sum of the first three elements: a
// column (0,0,-2,0) gives -2. For the ellipsoid built from it the sign makes no difference, as a
// mirrored sphere is the same sphere.
r32 signed_column_length(const Mat4& m, i32 column) {
    const r32* c = &m.m[column * 4];
    const r32 len = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2] + c[3] * c[3]);
    return c[0] + c[1] + c[2] < 0.0f ? -len : len;
}

} // namespace

bool ray_hit_sphere(const Ray& ray, Vec3 centre, r32 radius, Vec3* hit) {
    if (!(radius != 0.0f)) {
        return false;
    }
    // Origin and direction are divided by the same radius, so t stays valid for the original ray.
    // With radius 2 around the origin, a ray from (0,0,6) along (0,0,-1) gives t=4 and the point
    // (0,0,2).
    const Ray local{(ray.origin - centre) * (1.0f / radius), ray.direction * (1.0f / radius)};
    r32 t = 0.0f;
    if (!unit_sphere_t(local, &t)) {
        return false;
    }
    *hit = ray.origin + ray.direction * t;
    return true;
}

bool ray_hit_transformed_unit_sphere(const Ray& ray, const Mat4& transform, Vec3* hit) {
    r32 t = 0.0f;
    if (!unit_sphere_t(to_local(ray, transform), &t)) {
        return false;
    }
    *hit = ray.origin + ray.direction * t;
    return true;
}

bool ray_hit_transformed_unit_box(const Ray& ray, const Mat4& transform, Vec3* hit) {
    const Ray local = to_local(ray, transform);
    const r32 o[3] = {local.origin.x, local.origin.y, local.origin.z};
    const r32 d[3] = {local.direction.x, local.direction.y, local.direction.z};
    // Slab test: each axis narrows the interval of t in which the ray is between its two faces,
    // and what remains after three axes is the part inside the box.
    r32 tNear = -INFINITY;
    r32 tFar = INFINITY;
    for (int i = 0; i < 3; ++i) {
        // A ray parallel to these faces never crosses them. It misses if it starts outside the
        // slab, else the axis sets no limit; dividing would give infinities, or NaN on a face.
        if (d[i] == 0.0f) {
            if (o[i] < -1.0f || o[i] > 1.0f) {
                return false;
            }
            continue;
        }
        r32 t1 = (-1.0f - o[i]) / d[i];
        r32 t2 = (1.0f - o[i]) / d[i];
        // A negative direction component meets the +1 face first. For origin 5 and direction -1
        // the values are 6 and 4, swapped to enter at 4 and leave at 6.
        if (t1 > t2) {
            std::swap(t1, t2);
        }
        tNear = std::max(tNear, t1);
        tFar = std::min(tFar, t2);
    }
    if (tNear > tFar || !(tFar > 0.0f)) {
        return false;
    }
    // A ray that starts inside the box has its entry behind it, so the exit point is reported.
    const r32 t = tNear > 0.0f ? tNear : tFar;
    *hit = ray.origin + ray.direction * t;
    return true;
}

// Tests the two triangles on either side of the diagonal from corner to corner + e1 + e2. The
// edges need not be perpendicular, so a sheared quad works too.
bool ray_hit_quad(const Ray& ray, Vec3 corner, Vec3 e1, Vec3 e2, Vec3* hit) {
    for (const RayHit& h : {ray_triangle_intersection(ray, corner, corner + e1, corner + e1 + e2),
                            ray_triangle_intersection(ray, corner, corner + e1 + e2, corner + e2)}) {
        if (h.kind == RayHitKind::hit) {
            *hit = h.origin + h.offset;
            return true;
        }
    }
    return false;
}

// False means the question does not apply: no stitched video, no result list or another geometry.
// A ray that merely misses returns true with default entries. Callers rely on this difference.
bool intersect_ray_with_stitched_video(Entity* entity, const Ray& ray, i32 streamCount,
                                       std::vector<StitchedVideoRayResult>* results) {
    auto* video = dynamic_cast<PanoramaVideo*>(entity);
    if (results == nullptr || video == nullptr) {
        return false;
    }
    Config::PanoramaVideoSettings* pv = video->getPanoramaVideoSettings();
    if (pv == nullptr || pv->type != Config::PanoramaVideoType::panorama_video_config) {
        return false;
    }
    results->assign(KAVO_CAST(size_t, KAVO_CAST(u64, streamCount)), StitchedVideoRayResult{});
    const Config::PanoramaVideoPanoramaVideoConfig config = pv->typeData.panorama_video_config;
    const Mat4 m = entity->getWorldMatrix();
    Best best;
    // Only the translation of the world matrix places this sphere; its radius is stitch_distance
    // without the entity's scale.
    if (config.geometry == GeometryType::sphere) {
        Vec3 p;
        best.offer(ray, ray_hit_sphere(ray, Vec3{m.m[12], m.m[13], m.m[14]}, config.stitch_distance, &p), p);
    } else if (config.geometry == GeometryType::model) {
        // The triangles belong to the renderer's geometry. Without a matching renderer the pointer
        // stays null and only the entries of type model are skipped.
        auto* cube = dynamic_cast<VideoCube*>(video->getVideoRenderer());
        auto* models = cube != nullptr ? dynamic_cast<ModelGeometry*>(cube->getGeometryProvider(GeometryType::model))
                                       : nullptr;
        for (const Config::ModelGeometryModelSettings& e : config.model_geometry_settings.models) {
            Vec3 p;
            switch (e.type) {
            case Config::ModelGeometryType::quad: {
                const Quat q = e.rotation.toQuat(RotationOrder::z_y_x);
                const Vec3 e1 = rotate(q, Vec3{1, 0, 0});
                const Vec3 e2 = rotate(q, Vec3{0, 1, 0});
                const Vec3 a{e1.x * 2.0f * e.scale.x, e1.y * 2.0f * e.scale.y, e1.z * 2.0f * e.scale.z};
                const Vec3 b{e2.x * 2.0f * e.scale.x, e2.y * 2.0f * e.scale.y, e2.z * 2.0f * e.scale.z};
                // The position is the quad's centre, so half of each edge is taken off. Without
                // rotation and with scale (2,1,1) the edges are 4 and 2 long and the corner lies
                // at the position minus (2,1,0).
                const Vec3 corner = e.position - a * 0.5f - b * 0.5f;
                const Vec3 wc = transform_point(m, corner);
                best.offer(ray, ray_hit_quad(ray, wc, transform_direction(m, a), transform_direction(m, b), &p), p);
                break;
            }
            case Config::ModelGeometryType::sphere: {
                const Vec3 centre = transform_point(m, e.position);
                const Vec3 radii{e.scale.x * signed_column_length(m, 0), e.scale.y * signed_column_length(m, 1),
                                 e.scale.z * signed_column_length(m, 2)};
                const Mat4 ellipsoid = Mat4::translation(centre) * Mat4::scale(radii);
                best.offer(ray, ray_hit_transformed_unit_sphere(ray, ellipsoid, &p), p);
                break;
            }
            case Config::ModelGeometryType::box:
                best.offer(ray, ray_hit_transformed_unit_box(ray, m * model_matrix(e), &p), p);
                break;
            case Config::ModelGeometryType::model: {
                const std::vector<ObjTriangle>* triangles =
                    models != nullptr ? models->getModelTriangles(e.model_path) : nullptr;
                if (triangles == nullptr) {
                    break;
                }
                const Mat4 t = m * model_matrix(e);
                // Every triangle is transformed and tested for every ray, so the cost grows with
                // the triangle count times the rays of a caller's grid.
                for (const ObjTriangle& tri : *triangles) {
                    const RayHit h = ray_triangle_intersection(ray, transform_point(t, Vec3{tri.p[0], tri.p[1], tri.p[2]}),
                                                               transform_point(t, Vec3{tri.p[3], tri.p[4], tri.p[5]}),
                                                               transform_point(t, Vec3{tri.p[6], tri.p[7], tri.p[8]}));
                    best.offer(ray, h.kind == RayHitKind::hit, h.origin + h.offset);
                }
                break;
            }
            default: break;
            }
        }
    } else {
        return false;
    }
    if (!best.hit) {
        return true;
    }
    // The camera views are placed relative to the entity, so the world hit has to be taken back
    // through its matrix before projecting.
    const Vec3 local = transform_point(mat4_inverse(m), best.point);
    const Quat rigOrientation = config.camera_rig.global_rotation.toQuat(RotationOrder::z_y_x);
    for (i32 id = 1; id <= streamCount; ++id) {
        const Config::PanoramaVideoStream* stream = nullptr;
        // The search runs to the end, so with duplicate ids the last stream counts. Ids above
        // streamCount are not looked at.
        for (const Config::PanoramaVideoStream& s : pv->streams) {
            if (s.id == id) {
                stream = &s;
            }
        }
        if (stream == nullptr) {
            continue;
        }
        VideoCaptureBase* capture = video->getVideoCapture(id);
        ImageTransferApi* transfer = capture != nullptr ? capture->getImageTransfer(stream) : nullptr;
        if (transfer == nullptr) {
            continue;
        }
        const Texture texture = transfer->getTexture(stream->typeData.video.image_transfer, false);
        const Config::CameraRigSettingsView* view = find_camera_rig_view(*pv, id);
        // The lens needs exactly five coefficients and a real picture size. A stream that lacks
        // them keeps its default entry, and the others are still processed.
        if (!texture.isValid() || view == nullptr || view->k.size() != 5 || texture.getHeight() <= 0) {
            continue;
        }
        const Config::CropData& crop = stream->typeData.video.crop;
        // The projection receives a pointer to the point, so each stream starts from its own copy.
        Vec3 point = local;
        const CameraViewProjection proj = camera_view_project_point(
            view->position, view->rotation.toQuat(RotationOrder::z_y_x), Config::lens_coefficients(view->k),
            view->offset, view->max_theta, crop.left, crop.right, crop.down, crop.up, crop.circular,
            texture.getWidth(), texture.getHeight(), &point, config.camera_rig.global_position, rigOrientation);
        StitchedVideoRayResult& r = (*results)[static_cast<size_t>(id - 1)];
        // The entry is filled even when the camera does not see the point, so readers must check
        // visible before using the pixel.
        r.visible = proj.visible ? 1 : 0;
        r.image = proj.normalised;
        r.pixel = proj.pixel;
        r.world = best.point;
    }
    return true;
}

// The picture lies in the local plane z=0 and spans x from -1 to 1. uv and point are written only
// on a hit.
bool ray_hit_flat_video(const Ray& ray, const Mat4& world, Vec2i textureSize, Vec2* uv, Vec3* point) {
    if (textureSize.x <= 0 || textureSize.y <= 0) {
        return false;
    }
    // The parameter along the ray is the same in both spaces (affine map).
    const Ray local = ray_transformed(ray, mat4_inverse(world));
    // A ray almost parallel to the plane would give a huge or undefined t.
    if (std::fabs(local.direction.z) < 1e-12f) {
        return false;
    }
    const r32 t = -local.origin.z / local.direction.z;
    if (!(t >= 0.0f)) {
        return false;
    }
    const Vec3 p = ray_point_at(local, t);
    // The height follows the aspect ratio: 1920x1080 gives 0.5625. A hit at x=0, y=0.28125 then
    // yields u=0.5 and v=0.25, as v runs from 0 at the top edge to 1 at the bottom.
    const r32 halfHeight = static_cast<r32>(textureSize.y) / static_cast<r32>(textureSize.x);
    if (!(std::fabs(p.x) <= 1.0f && std::fabs(p.y) <= halfHeight)) {
        return false;
    }
    *uv = Vec2{(p.x + 1.0f) * 0.5f, (halfHeight - p.y) / (2.0f * halfHeight)};
    *point = ray_point_at(ray, t);
    return true;
}

std::vector<ScreenVisibleRegion> stitched_video_visible_regions(Entity* entity, const Mat4& viewProjection,
                                                                i32 streamCount) {
    constexpr i32 kSteps = 16;
    struct Bounds {
        // The bounds start inverted, so the first sample between 0 and 1 sets both minimum and
        // maximum. They mean something only when count is above 0.
        r32 uMin = 1.0f, uMax = 0.0f, vMin = 1.0f, vMax = 0.0f;
        i32 count = 0;
    };
    // A negative count is treated as zero and gives an empty result.
    std::vector<Bounds> bounds(static_cast<size_t>(std::max(streamCount, 0)));
    std::vector<ScreenVisibleRegion> out(bounds.size());
    auto* video = dynamic_cast<PanoramaVideo*>(entity);
    if (video == nullptr || bounds.empty()) {
        return out;
    }
    std::vector<StitchedVideoRayResult> results;
    for (const Ray& ray : view_grid_rays(viewProjection, kSteps)) {
        // The false cases depend on the entity and its settings and not on the ray, so this leaves
        // at the first ray, before anything was collected.
        if (!intersect_ray_with_stitched_video(entity, ray, streamCount, &results)) {
            return out;
        }
        for (size_t k = 0; k < results.size() && k < bounds.size(); ++k) {
            const StitchedVideoRayResult& r = results[k];
            const Vec2i size = video->getStreamTextureSize(static_cast<i32>(k) + 1);
            if (r.visible == 0 || size.x <= 0 || size.y <= 0) {
                continue;
            }
            Bounds& b = bounds[k];
            // Pixels are divided by the texture size so that streams of different resolution give
            // comparable bounds.
            const r32 u = r.pixel.x / static_cast<r32>(size.x);
            const r32 v = r.pixel.y / static_cast<r32>(size.y);
            b.uMin = std::min(b.uMin, u);
            b.uMax = std::max(b.uMax, u);
            b.vMin = std::min(b.vMin, v);
            b.vMax = std::max(b.vMax, v);
            ++b.count;
        }
    }
    const auto unit = visible_region_unit;
    // Sixteen steps have 17 grid points per axis, 289 rays in all. A stream seen by 72 of them
    // gets an occupation of about 0.25. Where cameras overlap a ray counts for each, so the sum
    // can exceed 1.
    const r32 total = static_cast<r32>((kSteps + 1) * (kSteps + 1));
    for (size_t k = 0; k < bounds.size(); ++k) {
        const Bounds& b = bounds[k];
        if (b.count > 0) {
            // The rectangle holds minimum and maximum per axis, u first and then v, and not a
            // position with a size. Streams that no ray reached keep the default region.
            out[k].rect = Vec4i{unit(b.uMin), unit(b.uMax), unit(b.vMin), unit(b.vMax)};
            out[k].occupation = static_cast<r32>(b.count) / total;
        }
    }
    return out;
}

} // namespace Kavo
