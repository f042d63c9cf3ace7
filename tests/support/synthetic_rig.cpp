#include "support/synthetic_rig.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>

#include <opencv2/aruco/charuco.hpp>
#include <opencv2/imgproc.hpp>

#include "math/quaternion.h"
#include "math/rotation.h"
#include "processing/calibration/calibration_board.h"

namespace Kavo::test {
namespace {

constexpr r32 kPi = 3.14159265f;
constexpr i32 kPixelsPerSquare = 64;
constexpr r32 kBackground = 150.0f;

Quat axis_angle(Vec3 axis, r32 angle) {
    return quat_from_axis_angle(angle, axis);
}

// The printed board at kPixelsPerSquare, unturned: ChArUco x along the
// columns of the drawn picture, y down its rows.
struct PrintedBoard {
    cv::Mat grey;
    r32 square = 0;
    i32 rows = 0;
    i32 cols = 0;
};

const PrintedBoard& printed_board(const Config::CalibrationBoard& board) {
    static std::mutex mutex;
    static std::map<std::tuple<i32, i32, i32, r32, r32>, PrintedBoard> cache;
    std::lock_guard<std::mutex> lock(mutex);
    const auto key = std::make_tuple(board.rows, board.cols, board.dictionary, board.square_length,
                                     board.marker_fill_ratio);
    auto it = cache.find(key);
    if (it == cache.end()) {
        PrintedBoard p;
        make_charuco_board(board)->draw(cv::Size((board.rows + 1) * kPixelsPerSquare, (board.cols + 1) * kPixelsPerSquare),
                                         p.grey, 0, 1);
        p.square = board.square_length;
        p.rows = board.rows;
        p.cols = board.cols;
        it = cache.emplace(key, std::move(p)).first;
    }
    return it->second;
}

// Grey value of the print at board point (x, y), or -1 off the board.
r32 sample_board(const PrintedBoard& p, r32 x, r32 y) {
    // Corner id c = j * rows + i sits at (((cols-1)/2 - j) L, (i - (rows-1)/2) L) and, in
    // the drawn picture, at column (i + 1) p and row (j + 1) p. Seen from the
    // board frame's +z side that is the print mirrored: the printed face looks
    // along -z.
    const r32 i = y / p.square + static_cast<r32>(p.rows - 1) * 0.5f;
    const r32 j = static_cast<r32>(p.cols - 1) * 0.5f - x / p.square;
    const r32 u = (i + 1.0f) * kPixelsPerSquare - 0.5f;
    const r32 v = (j + 1.0f) * kPixelsPerSquare - 0.5f;
    const i32 u0 = static_cast<i32>(std::floor(u));
    const i32 v0 = static_cast<i32>(std::floor(v));
    if (u0 < 0 || v0 < 0 || u0 + 1 >= p.grey.cols || v0 + 1 >= p.grey.rows) {
        return -1.0f;
    }
    const r32 fu = u - static_cast<r32>(u0);
    const r32 fv = v - static_cast<r32>(v0);
    const u8* a = p.grey.ptr<u8>(v0);
    const u8* b = p.grey.ptr<u8>(v0 + 1);
    return (a[u0] * (1 - fu) + a[u0 + 1] * fu) * (1 - fv) + (b[u0] * (1 - fu) + b[u0 + 1] * fu) * fv;
}

// The angle theta in [0, maxTheta] whose lens radius is rho, by halving:
// where the radius reaches rho only past its peak, or never (a sample
// outside the lens's circle maps to its rim).
r64 inverse_lens_halving(const r64 k[5], r64 rho, r64 maxTheta) {
    r64 low = 0.0;
    r64 high = maxTheta;
    for (int i = 0; i < 60; ++i) {
        const r64 mid = 0.5 * (low + high);
        if (lens_radius(k, mid) < rho) {
            low = mid;
        } else {
            high = mid;
        }
    }
    return 0.5 * (low + high);
}

// The same angle by Newton's steps inside a bracket of the root that shrinks
// with each step (a step that would leave the bracket halves it instead).
// Below the radius at maxTheta the root is the only one in [0, maxTheta]
// (maxTheta lies at most one search step past the radius's peak). A renderer
// solves this for every sample of its picture (two million for a 960 x 540
// picture at 2 x 2 samples): Newton needs about four steps where halving
// needed 60 for the same precision.
r64 inverse_lens(const r64 k[5], r64 rho, r64 maxTheta) {
    if (!(k[0] > 0.0) || !(rho < lens_radius(k, maxTheta))) {
        return inverse_lens_halving(k, rho, maxTheta);
    }
    r64 low = 0.0;
    r64 high = maxTheta;
    r64 theta = std::clamp(rho / k[0], low, high);
    for (int i = 0; i < 100; ++i) {
        const r64 f = lens_radius(k, theta) - rho;
        if (f < 0.0) {
            low = theta;
        } else {
            high = theta;
        }
        const r64 slope = (((5.0 * k[4] * theta + 4.0 * k[3]) * theta + 3.0 * k[2]) * theta + 2.0 * k[1]) * theta + k[0];
        const r64 step = f / slope;
        // Tested before the bracket: a converged step lands on the end of
        // the bracket it came from.
        if (std::fabs(step) <= 1e-15) {
            return std::clamp(theta - step, low, high);
        }
        if (high - low <= 1e-15) {
            return 0.5 * (low + high);
        }
        theta -= step;
        if (!(theta > low && theta < high)) {
            theta = 0.5 * (low + high);
        }
    }
    return inverse_lens_halving(k, rho, maxTheta);
}

} // namespace

Vec3 board_to_rig(const SyntheticBoardPose& pose, Vec3 boardPoint) {
    return rotate(pose.rotation, boardPoint) + pose.origin;
}

SyntheticBoardPose board_pose_facing_origin(r32 distance, r32 yaw, r32 pitch, Quat tilt) {
    const Quat facing = quat_mul(axis_angle(Vec3{0, 1, 0}, yaw), axis_angle(Vec3{1, 0, 0}, pitch));
    SyntheticBoardPose pose;
    // Half a turn about y shows the printed face (-z) to the origin.
    pose.rotation = quat_mul(quat_mul(facing, axis_angle(Vec3{0, 1, 0}, kPi)), tilt);
    pose.origin = rotate(facing, Vec3{0, 0, -distance});
    return pose;
}

SyntheticBoardPose marker_pose_facing_origin(r32 distance, r32 yaw, r32 pitch, Quat tilt) {
    const Quat facing = quat_mul(axis_angle(Vec3{0, 1, 0}, yaw), axis_angle(Vec3{1, 0, 0}, pitch));
    SyntheticBoardPose pose;
    pose.rotation = quat_mul(facing, tilt);
    pose.origin = rotate(facing, Vec3{0, 0, -distance});
    return pose;
}

SyntheticRig make_three_camera_rig(i32 poseCount, i32 width, i32 height) {
    SyntheticRig rig;
    rig.width = width;
    rig.height = height;
    const r32 yaws[3] = {0.6981317f, 0.0f, -0.6981317f}; // 40 degrees apart
    // On an arc whose chord between neighbours is 10 cm.
    const r32 radius = 0.05f / std::sin(0.3490658f);
    const r64 offsets[3][2] = {{0.021, -0.013}, {-0.017, 0.011}, {0.012, 0.019}};
    const r64 k[3][5] = {{1.25, 0, 0.06, 0, -0.010}, {1.27, 0, 0.05, 0, -0.008}, {1.23, 0, 0.065, 0, -0.011}};
    for (i32 i = 0; i < 3; ++i) {
        CameraParameters c;
        c.no = i + 1;
        const Quat q = axis_angle(Vec3{0, 1, 0}, yaws[i]);
        const Quat tilt = axis_angle(Vec3{1, 0, 0}, 0.05f * static_cast<r32>(i - 1));
        const Quat r = quat_mul(q, tilt);
        c.rotation[0] = r.w;
        c.rotation[1] = r.x;
        c.rotation[2] = r.y;
        c.rotation[3] = r.z;
        const Vec3 p = rotate(q, Vec3{0, 0, -radius});
        c.position[0] = p.x;
        c.position[1] = p.y + 0.01 * (i - 1);
        c.position[2] = p.z;
        c.offset[0] = offsets[i][0];
        c.offset[1] = offsets[i][1];
        std::copy(k[i], k[i] + 5, c.k);
        rig.cameras.push_back(c);
    }
    // Boards between and in front of the cameras, tilted a little each way.
    for (i32 n = 0; n < poseCount; ++n) {
        const r32 t = poseCount > 1 ? static_cast<r32>(n) / static_cast<r32>(poseCount - 1) : 0.5f;
        const r32 yaw = (-1.0f + 2.0f * t) * 0.95f;
        const r32 pitch = 0.18f * std::sin(static_cast<r32>(n) * 2.1f);
        const r32 distance = 0.42f + 0.14f * std::fabs(std::sin(static_cast<r32>(n) * 1.3f));
        const Quat tilt = quat_mul(axis_angle(Vec3{0, 1, 0}, 0.25f * std::sin(static_cast<r32>(n) * 0.9f)),
                                   axis_angle(Vec3{1, 0, 0}, 0.2f * std::cos(static_cast<r32>(n) * 1.7f)));
        rig.poses.push_back(board_pose_facing_origin(distance, yaw, pitch,
                                                     quat_mul(tilt, axis_angle(Vec3{0, 0, 1}, 0.3f * std::sin(n * 0.7f)))));
    }
    return rig;
}

SyntheticRig make_ring_rig(i32 cameraCount, i32 poseCount, i32 width, i32 height) {
    SyntheticRig rig;
    rig.width = width;
    rig.height = height;
    const r32 step = 2.0f * kPi / static_cast<r32>(cameraCount);
    const r32 radius = 0.05f / std::sin(step * 0.5f);
    for (i32 i = 0; i < cameraCount; ++i) {
        CameraParameters c;
        c.no = i + 1;
        const Quat q = axis_angle(Vec3{0, 1, 0}, -step * static_cast<r32>(i));
        c.rotation[0] = q.w;
        c.rotation[1] = q.x;
        c.rotation[2] = q.y;
        c.rotation[3] = q.z;
        const Vec3 p = rotate(q, Vec3{0, 0, -radius});
        c.position[0] = p.x;
        c.position[1] = p.y;
        c.position[2] = p.z;
        c.offset[0] = 0.01 * (i % 3) - 0.01;
        c.offset[1] = 0.015 - 0.01 * (i % 2);
        const r64 k[5] = {1.25 + 0.01 * (i % 3), 0, 0.06, 0, -0.01};
        std::copy(k, k + 5, c.k);
        rig.cameras.push_back(c);
    }
    for (i32 n = 0; n < poseCount; ++n) {
        const r32 yaw = -step * static_cast<r32>(n % cameraCount) - step * 0.5f * static_cast<r32>((n / cameraCount) % 2);
        const r32 pitch = 0.15f * std::sin(static_cast<r32>(n) * 2.1f);
        const r32 distance = 0.45f + 0.1f * std::fabs(std::sin(static_cast<r32>(n) * 1.3f));
        const Quat tilt = quat_mul(axis_angle(Vec3{0, 1, 0}, 0.2f * std::sin(static_cast<r32>(n) * 0.9f)),
                                   axis_angle(Vec3{1, 0, 0}, 0.2f * std::cos(static_cast<r32>(n) * 1.7f)));
        rig.poses.push_back(board_pose_facing_origin(distance, yaw, pitch, tilt));
    }
    return rig;
}

namespace {

// What a camera's sample rays depend on: its lens, lens centre and rotation,
// the picture's size and the supersampling (not its position).
struct RayTableKey {
    std::array<r64, 11> camera{};
    i32 width = 0;
    i32 height = 0;
    i32 samples = 0;
    bool operator<(const RayTableKey& o) const {
        return std::tie(camera, width, height, samples) < std::tie(o.camera, o.width, o.height, o.samples);
    }
};

// Every sample's ray in the rig frame, rows first.
std::vector<Vec3> compute_rays(const CameraParameters& camera, i32 width, i32 height, i32 s) {
    const Quat q{static_cast<r32>(camera.rotation[0]), static_cast<r32>(camera.rotation[1]),
                 static_cast<r32>(camera.rotation[2]), static_cast<r32>(camera.rotation[3])};
    const r64 maxTheta = std::min(lens_max_theta(camera.k), 3.1);
    const r64 aspect = static_cast<r64>(width) / height;
    std::vector<Vec3> directions(static_cast<size_t>(width) * height * s * s);
    size_t index = 0;
    for (i32 y = 0; y < height; ++y) {
        for (i32 x = 0; x < width; ++x) {
            for (i32 sy = 0; sy < s; ++sy) {
                for (i32 sx = 0; sx < s; ++sx) {
                    // Pixel centres at integer coordinates, as the detector reports corners.
                    const r64 px = x + (sx + 0.5) / s - 0.5;
                    const r64 py = y + (sy + 0.5) / s - 0.5;
                    const r64 u = (2.0 * px / width - 1.0) * aspect - camera.offset[0];
                    const r64 v = 1.0 - 2.0 * py / height - camera.offset[1];
                    const r64 rho = std::sqrt(u * u + v * v);
                    const r64 theta = inverse_lens(camera.k, rho, maxTheta);
                    const r64 st = std::sin(theta);
                    Vec3 d{0, 0, -1};
                    if (rho > 1e-12) {
                        d = Vec3{static_cast<r32>(st * u / rho), static_cast<r32>(st * v / rho),
                                 static_cast<r32>(-std::cos(theta))};
                    }
                    directions[index++] = rotate(q, d);
                }
            }
        }
    }
    return directions;
}

// The rays of a camera, worked out once per process: a table is two million
// lens inversions at 960 x 540 and 2 x 2 samples, and one test program draws
// the same few cameras of the same rig in many of its cases.
std::shared_ptr<const std::vector<Vec3>> shared_rays(const CameraParameters& camera, i32 width, i32 height, i32 s) {
    RayTableKey key;
    std::copy(camera.rotation, camera.rotation + 4, key.camera.begin());
    std::copy(camera.offset, camera.offset + 2, key.camera.begin() + 4);
    std::copy(camera.k, camera.k + 5, key.camera.begin() + 6);
    key.width = width;
    key.height = height;
    key.samples = s;
    static std::mutex mutex;
    static std::map<RayTableKey, std::shared_ptr<const std::vector<Vec3>>> tables;
    std::lock_guard<std::mutex> lock(mutex);
    auto it = tables.find(key);
    if (it == tables.end()) {
        it = tables.emplace(key, std::make_shared<const std::vector<Vec3>>(compute_rays(camera, width, height, s))).first;
    }
    return it->second;
}

} // namespace

struct SyntheticCameraRenderer::Impl {
    CameraParameters camera;
    i32 width = 0;
    i32 height = 0;
    i32 samples = 1;
    std::shared_ptr<const std::vector<Vec3>> directions; // rig frame, per sample, rows first
    Vec3 origin;
};

SyntheticCameraRenderer::SyntheticCameraRenderer(const CameraParameters& camera, i32 width, i32 height,
                                                 i32 supersample)
    : impl_(std::make_unique<Impl>()) {
    Impl& m = *impl_;
    m.camera = camera;
    m.width = width;
    m.height = height;
    m.samples = std::max(supersample, 1);
    m.origin = Vec3{static_cast<r32>(camera.position[0]), static_cast<r32>(camera.position[1]),
                    static_cast<r32>(camera.position[2])};
    m.directions = shared_rays(camera, width, height, m.samples);
}

SyntheticCameraRenderer::~SyntheticCameraRenderer() = default;

template <typename Value>
std::vector<u8> SyntheticCameraRenderer::renderPlane(const SyntheticBoardPose& pose, bool frontOnly, u32 seed,
                                                     r32 noise, Value value) const {
    const Impl& m = *impl_;
    const Vec3 normal = rotate(pose.rotation, Vec3{0, 0, 1});
    const Quat inverse{pose.rotation.w, -pose.rotation.x, -pose.rotation.y, -pose.rotation.z};
    const r32 planeDistance = dot(normal, pose.origin - m.origin);
    std::vector<u8> out(static_cast<size_t>(m.width) * m.height * 3);
    const i32 n = m.samples * m.samples;
    u32 state = seed * 2654435761u + 12345u;
    size_t index = 0;
    for (i32 p = 0; p < m.width * m.height; ++p) {
        r32 sum = 0.0f;
        for (i32 s = 0; s < n; ++s) {
            const Vec3 d = (*m.directions)[index++];
            const r32 facing = dot(normal, d);
            r32 sample = kBackground;
            if (frontOnly ? facing < -1e-6f : std::fabs(facing) > 1e-6f) {
                const r32 t = planeDistance / facing;
                if (t > 0.0f) {
                    const r32 g = value(rotate(inverse, m.origin + t * d - pose.origin));
                    if (g >= 0.0f) {
                        sample = g;
                    }
                }
            }
            sum += sample;
        }
        state = state * 1664525u + 1013904223u;
        const r32 jitter = (static_cast<r32>(state >> 8) / 16777216.0f * 2.0f - 1.0f) * noise;
        const u8 grey = static_cast<u8>(std::clamp(sum / static_cast<r32>(n) + jitter, 0.0f, 255.0f) + 0.5f);
        out[static_cast<size_t>(p) * 3 + 0] = grey;
        out[static_cast<size_t>(p) * 3 + 1] = grey;
        out[static_cast<size_t>(p) * 3 + 2] = grey;
    }
    return out;
}

std::vector<u8> SyntheticCameraRenderer::render(const Config::CalibrationBoard& board, const SyntheticBoardPose& pose,
                                                u32 seed, r32 noise) const {
    const PrintedBoard& printed = printed_board(board);
    return renderPlane(pose, false, seed, noise, [&printed](Vec3 local) { return sample_board(printed, local.x, local.y); });
}

std::vector<u8> SyntheticCameraRenderer::renderMarker(i32 id, i32 dictionarySize, i32 bits, r32 side,
                                                      const SyntheticBoardPose& pose, u32 seed, r32 noise) const {
    constexpr i32 kImageSide = 1024;
    cv::Mat print = render_marker_image(id, dictionarySize, bits, kImageSide);
    cv::cvtColor(print, print, cv::COLOR_BGR2GRAY);
    const r32 printed = side * 4.0f / 3.0f; // the image's side in metres
    return renderPlane(pose, true, seed, noise, [&print, printed](Vec3 local) {
        const r32 u = (local.x / printed + 0.5f) * kImageSide - 0.5f;
        const r32 v = (0.5f - local.y / printed) * kImageSide - 0.5f;
        const i32 u0 = static_cast<i32>(std::floor(u));
        const i32 v0 = static_cast<i32>(std::floor(v));
        if (u0 < 0 || v0 < 0 || u0 + 1 >= print.cols || v0 + 1 >= print.rows) {
            return -1.0f;
        }
        const r32 fu = u - static_cast<r32>(u0);
        const r32 fv = v - static_cast<r32>(v0);
        const u8* a = print.ptr<u8>(v0);
        const u8* b = print.ptr<u8>(v0 + 1);
        return (a[u0] * (1 - fu) + a[u0 + 1] * fu) * (1 - fv) + (b[u0] * (1 - fu) + b[u0 + 1] * fu) * fv;
    });
}

Config::CameraRigSettingsView rig_view_of_camera(const CameraParameters& c) {
    Config::CameraRigSettingsView v;
    v.no = c.no;
    v.k.assign(c.k, c.k + 5);
    v.offset = Vec2{static_cast<r32>(c.offset[0]), static_cast<r32>(c.offset[1])};
    v.position = Vec3{static_cast<r32>(c.position[0]), static_cast<r32>(c.position[1]), static_cast<r32>(c.position[2])};
    v.rotation = Rotation::fromQuat(Quat{static_cast<r32>(c.rotation[0]), static_cast<r32>(c.rotation[1]),
                                         static_cast<r32>(c.rotation[2]), static_cast<r32>(c.rotation[3])});
    v.max_theta = static_cast<r32>(std::min(lens_max_theta(c.k), 3.0));
    return v;
}

Vec2 SyntheticCameraRenderer::project(Vec3 rigPoint) const {
    CaptureSetPose at;
    r64 x = 0;
    r64 y = 0;
    const r64 identity[4] = {1, 0, 0, 0};
    // Position (0, 0, 0): the target origin is the rig origin.
    const r64 zero[3] = {0, 0, 0};
    (void)at;
    project_point(impl_->camera.position, impl_->camera.rotation, impl_->camera.offset, impl_->camera.k, identity,
                  zero, rigPoint, impl_->width, impl_->height, &x, &y);
    return Vec2{static_cast<r32>(x), static_cast<r32>(y)};
}

} // namespace Kavo::test
