// The staged solve on capture sets detected in pictures of a synthetic rig:
// accuracy against the true rig, the labels of the run, cancel and the
// failure paths; and accuracy on pictures drawn through OpenCV's fisheye
// projection instead of the calibration's own lens model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <thread>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "calibration_fixture.h"
#include "processing/calibration/calibration_board.h"
#include "processing/calibration/staged_solve.h"
#include "utils/log_lines.h"

namespace Kavo {
namespace {

struct SolveFixture {
    Mutex<CalibrationData> data{"Calibration::data"};
    Mutex<CalibrationState> live{"Calibration::liveState"};
    Mutex<CalibrationCheckData> markers{"Calibration::calibrationCheckData"};
    std::atomic<bool> keep{true};
    std::atomic<bool> calibrating{true};

    explicit SolveFixture(const test::SyntheticRig& rig) {
        auto state = live.lock();
        for (const CameraParameters& truth : rig.cameras) {
            CameraParameters c;
            c.no = truth.no;
            state->cameras.push_back(c);
        }
    }
    void detect(const test::SyntheticRig& rig, const Config::CalibrationBoard& board) {
        detect(test::render_capture_sets(rig, board), board);
    }
    void detect(std::vector<std::vector<CaptureImage>> sets, const Config::CalibrationBoard& board) {
        for (std::vector<CaptureImage>& set : sets) {
            data.lock()->captureSetCounter++;
            detect_boards_and_markers(std::move(set), {}, board, &live, &data, &markers, false, 0.1f, 0);
        }
    }
    void solve() {
        CalibrationRunFlags flags;
        flags.keepCalibrating = &keep;
        flags.calibrating = &calibrating;
        do_calibration(&data, &live, flags);
    }
};

TEST(StagedSolve, SyntheticRigEndToEnd) {
    const test::SyntheticRig rig = test::make_three_camera_rig(15);
    const Config::CalibrationBoard board;
    SolveFixture f(rig);
    f.detect(rig, board);
    ASSERT_GE(f.live.lock()->captureSetPoses.size(), 12u);
    f.solve();
    EXPECT_FALSE(f.calibrating.load());
    const CalibrationState state = f.live.copy();
    EXPECT_EQ(state.label, "Calibration Completed");
    EXPECT_LT(state.meanError, 0.5f);
    test::expect_rig_close(state.cameras, rig);
    auto d = f.data.lock();
    EXPECT_TRUE(d->finished);
    EXPECT_EQ(d->historyIndex, static_cast<i32>(d->history.size()) - 1);
    std::vector<std::string> labels;
    for (const CalibrationState& s : d->history) {
        labels.push_back(s.label);
    }
    EXPECT_EQ(labels.front(), "Initial state");
    EXPECT_EQ(labels[1], "Reset");
    EXPECT_EQ(labels[2], "Preparing to process camera 1");
    auto has_prefix = [&](const std::string& prefix) {
        for (const std::string& l : labels) {
            if (l.rfind(prefix, 0) == 0) {
                return true;
            }
        }
        return false;
    };
    for (const char* prefix : {"Camera 1, board rotation, 0", "After processing camera 3",
                               "Preparing to align cameras, first camera is ", "Final adjustment, "}) {
        EXPECT_TRUE(has_prefix(prefix)) << prefix;
    }
    EXPECT_TRUE(has_prefix("Add 2 to [1], rotate cameras, ") || has_prefix("Add 1 to [") ||
                has_prefix("Add 3 to ["));
    EXPECT_EQ(labels.back(), "Calibration Completed");
    EXPECT_LE(static_cast<i32>(labels.size()), kDefaultMaxIterationStates + 30);
}


// A fisheye camera as OpenCV describes it: equidistant Kannala-Brandt,
// theta_d = theta (1 + k1 theta^2 + k2 theta^4 + k3 theta^6 + k4 theta^8),
// pixel = (fx theta_d cos(phi) + cx, fx theta_d sin(phi) + cy) with pixel
// centres at integer coordinates, camera x right, y down, looking along +z.
// The pose is the rig pose of the calibration's camera (which looks along -z
// with y up), so the OpenCV frame is that camera frame turned half a turn
// about x.
struct OpenCvFisheye {
    r64 fx = 0;
    r64 cx = 0;
    r64 cy = 0;
    cv::Vec4d d;
    r64 position[3] = {0, 0, 0};
    r64 rotation[4] = {1, 0, 0, 0}; // camera frame -> rig frame (w, x, y, z)

    cv::Matx33d k(r64 scale = 1.0) const {
        // Pixel centres stay at integer coordinates in a picture `scale` times as fine.
        return cv::Matx33d(fx * scale, 0, (cx + 0.5) * scale - 0.5, 0, fx * scale, (cy + 0.5) * scale - 0.5, 0, 0, 1);
    }

    // Rig points into the OpenCV camera frame.
    cv::Point3d toCamera(const cv::Point3d& rig) const {
        const r64 w = rotation[0], x = rotation[1], y = rotation[2], z = rotation[3];
        const cv::Matx33d r(1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y),
                            2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x),
                            2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y));
        const cv::Vec3d c = r.t() * cv::Vec3d(rig.x - position[0], rig.y - position[1], rig.z - position[2]);
        return {c[0], -c[1], -c[2]};
    }

    std::vector<cv::Point2d> project(const std::vector<cv::Point3d>& cameraPoints, r64 scale = 1.0) const {
        std::vector<cv::Point2d> out;
        if (!cameraPoints.empty()) {
            cv::fisheye::projectPoints(cameraPoints, out, cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0), k(scale), d);
        }
        return out;
    }
};

// The cameras of the three-camera rig with OpenCV lenses of about 150 degrees
// that use all four distortion terms (the calibration's polynomial has no
// seventh or ninth power, so it can only come close).
std::vector<OpenCvFisheye> opencv_cameras(const test::SyntheticRig& rig) {
    const r64 fx[3] = {337.0, 343.5, 331.0};
    const r64 shift[3][2] = {{5.7, 3.5}, {-4.6, -3.0}, {3.2, -5.1}};
    const cv::Vec4d d[3] = {{0.048, -0.0075, 0.0012, -0.0002}, {0.040, -0.0060, 0.0008, -0.0001},
                            {0.052, -0.0090, 0.0015, -0.0003}};
    std::vector<OpenCvFisheye> out;
    for (size_t i = 0; i < rig.cameras.size(); ++i) {
        OpenCvFisheye c;
        c.fx = fx[i % 3];
        c.cx = rig.width * 0.5 + shift[i % 3][0];
        c.cy = rig.height * 0.5 + shift[i % 3][1];
        c.d = d[i % 3];
        std::copy(rig.cameras[i].position, rig.cameras[i].position + 3, c.position);
        std::copy(rig.cameras[i].rotation, rig.cameras[i].rotation + 4, c.rotation);
        out.push_back(c);
    }
    return out;
}

// What the calibration's record of an OpenCV camera must hold where both
// define the same quantity: k0 (the focal length in half image heights), the
// lens centre and the pose. Higher terms differ in kind and are compared as
// projected rays instead.
CameraParameters calibration_record_of(const OpenCvFisheye& c, const CameraParameters& geometry, i32 width,
                                       i32 height) {
    CameraParameters p = geometry;
    const r64 half = height * 0.5;
    p.k[0] = c.fx / half;
    p.k[1] = 0;
    p.k[2] = p.k[0] * c.d[0];
    p.k[3] = 0;
    p.k[4] = p.k[0] * c.d[1];
    p.offset[0] = (c.cx - width * 0.5) / half;
    p.offset[1] = (height * 0.5 - c.cy) / half;
    return p;
}

constexpr i32 kTexelsPerSquare = 24;
constexpr i32 kSupersample = 4;

// One picture: every texel of the printed board (white or black) is a quad
// whose corners OpenCV projects into a picture kSupersample times as fine,
// filled there and averaged down; grey elsewhere, light noise on top.
// `maxTheta` grows to the largest ray angle of a board corner inside the picture.
CaptureImage render_with_opencv(const OpenCvFisheye& camera, const cv::Mat& print,
                                const Config::CalibrationBoard& board, const test::SyntheticBoardPose& pose, i32 id,
                                i32 width, i32 height, u32 seed, r64* maxTheta) {
    // Texel edge (a, b) of the print (column a, row b): corner (i, j) of the
    // board sits at a = (i + 1) p, b = (j + 1) p and lies on the board plane
    // at (((cols - 1) / 2 - j) L, (i - (rows - 1) / 2) L).
    const i32 columns = print.cols + 1;
    const i32 rowsOfEdges = print.rows + 1;
    const r64 l = board.square_length;
    std::vector<cv::Point3d> cameraPoints;
    cameraPoints.reserve(static_cast<size_t>(columns) * rowsOfEdges);
    std::vector<u8> usable;
    constexpr r64 kFieldLimit = 1.45; // radians from the axis; OpenCV's model holds in front of the camera only
    for (i32 b = 0; b < rowsOfEdges; ++b) {
        for (i32 a = 0; a < columns; ++a) {
            const r64 i = static_cast<r64>(a) / kTexelsPerSquare - 1.0;
            const r64 j = static_cast<r64>(b) / kTexelsPerSquare - 1.0;
            const Vec3 local{static_cast<r32>(((board.cols - 1) * 0.5 - j) * l),
                             static_cast<r32>((i - (board.rows - 1) * 0.5) * l), 0.0f};
            const Vec3 rig = test::board_to_rig(pose, local);
            const cv::Point3d c = camera.toCamera({rig.x, rig.y, rig.z});
            const r64 theta = std::atan2(std::hypot(c.x, c.y), c.z);
            usable.push_back(c.z > 0 && theta < kFieldLimit ? 1 : 0);
            cameraPoints.push_back(c);
        }
    }
    const std::vector<cv::Point2d> fine = camera.project(cameraPoints, kSupersample);

    cv::Mat picture(height * kSupersample, width * kSupersample, CV_8UC1, cv::Scalar(150));
    constexpr i32 kShift = 8;
    auto fixed = [&](i32 index) {
        return cv::Point(static_cast<i32>(std::lround(fine[index].x * (1 << kShift))),
                         static_cast<i32>(std::lround(fine[index].y * (1 << kShift))));
    };
    const r64 limit = 4.0 * width * kSupersample; // far outside: skip rather than overflow fixed point
    for (i32 b = 0; b < print.rows; ++b) {
        for (i32 a = 0; a < print.cols; ++a) {
            const i32 q[4] = {b * columns + a, b * columns + a + 1, (b + 1) * columns + a + 1, (b + 1) * columns + a};
            bool ok = true;
            for (i32 v : q) {
                ok = ok && usable[v] && std::fabs(fine[v].x) < limit && std::fabs(fine[v].y) < limit;
            }
            if (!ok) {
                continue;
            }
            const cv::Point quad[4] = {fixed(q[0]), fixed(q[1]), fixed(q[2]), fixed(q[3])};
            cv::fillConvexPoly(picture, quad, 4, cv::Scalar(print.at<u8>(b, a) < 128 ? 0 : 255), cv::LINE_8, kShift);
        }
    }
    cv::Mat coarse;
    cv::resize(picture, coarse, cv::Size(width, height), 0, 0, cv::INTER_AREA);

    // The largest angle of a board corner the camera sees.
    for (i32 j = 0; j < board.cols; ++j) {
        for (i32 i = 0; i < board.rows; ++i) {
            const i32 v = (j + 1) * kTexelsPerSquare * columns + (i + 1) * kTexelsPerSquare;
            const cv::Point2d p = fine[v] / kSupersample;
            if (usable[v] && p.x >= 0 && p.y >= 0 && p.x < width && p.y < height) {
                const cv::Point3d& c = cameraPoints[v];
                *maxTheta = std::max(*maxTheta, std::atan2(std::hypot(c.x, c.y), c.z));
            }
        }
    }

    CaptureImage image;
    image.id = id;
    image.width = width;
    image.height = height;
    image.stride = width * 3;
    image.format = 3;
    image.pixels.resize(static_cast<size_t>(width) * height * 3);
    std::mt19937 random(seed);
    std::uniform_real_distribution<r32> noise(-2.0f, 2.0f);
    for (i32 y = 0; y < height; ++y) {
        for (i32 x = 0; x < width; ++x) {
            const u8 g = cv::saturate_cast<u8>(coarse.at<u8>(y, x) + noise(random));
            u8* out = &image.pixels[(static_cast<size_t>(y) * width + x) * 3];
            out[0] = out[1] = out[2] = g;
        }
    }
    return image;
}

// Where a camera's solved lens puts rays, against OpenCV's projection of the
// same rays: every direction out to `maxTheta` whose true pixel lies in the
// picture. The largest distance in pixels.
r64 worst_ray_error(const CameraParameters& solved, const OpenCvFisheye& truth, i32 width, i32 height,
                    r64 maxTheta) {
    std::vector<cv::Point3d> rays;
    for (r64 theta = 0.0; theta <= maxTheta; theta += 0.025) {
        for (i32 n = 0; n < 48; ++n) {
            const r64 phi = n * (2.0 * CV_PI / 48.0);
            rays.emplace_back(std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta));
        }
    }
    const std::vector<cv::Point2d> expected = truth.project(rays);
    const r64 origin[3] = {0, 0, 0};
    const r64 identity[4] = {1, 0, 0, 0};
    r64 worst = 0.0;
    for (size_t i = 0; i < rays.size(); ++i) {
        const cv::Point2d e = expected[i];
        if (e.x < 0 || e.y < 0 || e.x > width - 1 || e.y > height - 1) {
            continue;
        }
        // The same ray in the calibration's camera frame (y up, looking along -z).
        const Vec3 ray{static_cast<r32>(rays[i].x), static_cast<r32>(-rays[i].y), static_cast<r32>(-rays[i].z)};
        r64 x = 0;
        r64 y = 0;
        project_point(origin, identity, solved.offset, solved.k, identity, origin, ray, width, height, &x, &y);
        worst = std::max(worst, std::hypot(x - e.x, y - e.y));
    }
    return worst;
}

TEST(StagedSolve, RecoversRigDrawnThroughOpenCvFisheye) {
    const test::SyntheticRig geometry = test::make_three_camera_rig(15);
    const Config::CalibrationBoard board;
    const std::vector<OpenCvFisheye> cameras = opencv_cameras(geometry);
    cv::Mat print;
    make_charuco_board(board)->draw(cv::Size((board.rows + 1) * kTexelsPerSquare, (board.cols + 1) * kTexelsPerSquare),
                                    print, 0, 1);

    std::vector<std::vector<CaptureImage>> sets(geometry.poses.size());
    std::vector<r64> maxTheta(cameras.size(), 0.0);
    for (size_t p = 0; p < geometry.poses.size(); ++p) {
        for (size_t c = 0; c < cameras.size(); ++c) {
            sets[p].push_back(render_with_opencv(cameras[c], print, board, geometry.poses[p], geometry.cameras[c].no,
                                                 geometry.width, geometry.height, static_cast<u32>(p * 31 + c),
                                                 &maxTheta[c]));
        }
    }

    test::SyntheticRig truth = geometry;
    for (size_t c = 0; c < cameras.size(); ++c) {
        truth.cameras[c] = calibration_record_of(cameras[c], geometry.cameras[c], geometry.width, geometry.height);
        // The boards must reach well out into the field, or the ray check below says little.
        EXPECT_GT(maxTheta[c], 1.0) << "camera " << truth.cameras[c].no;
    }
    SolveFixture f(truth);
    f.detect(std::move(sets), board);
    ASSERT_GE(f.live.lock()->captureSetPoses.size(), 12u);
    f.solve();
    const CalibrationState state = f.live.copy();
    EXPECT_EQ(state.label, "Calibration Completed");
    EXPECT_LT(state.meanError, 0.5f);
    // Focal length (k0) within 1 %, lens centres within 2 px, camera
    // rotations within 0.2 degrees and positions within 1 cm of each other.
    test::expect_rig_close(state.cameras, truth);
    for (size_t c = 0; c < cameras.size(); ++c) {
        const CameraParameters& solved = state.cameras[c];
        // The lens curve: r(theta) in pixels against OpenCV's fx theta_d.
        r64 worstCurve = 0.0;
        for (r64 theta = 0.0; theta <= maxTheta[c]; theta += 0.01) {
            const r64 t2 = theta * theta;
            const cv::Vec4d& d = cameras[c].d;
            const r64 thetaD = theta * (1 + t2 * (d[0] + t2 * (d[1] + t2 * (d[2] + t2 * d[3]))));
            worstCurve = std::max(worstCurve, std::fabs(lens_radius(solved.k, theta) * geometry.height * 0.5 -
                                                        cameras[c].fx * thetaD));
        }
        EXPECT_LT(worstCurve, 1.5) << "camera " << solved.no;
        // Rays across the field: centre and curve together.
        const r64 worstRay = worst_ray_error(solved, cameras[c], geometry.width, geometry.height, maxTheta[c]);
        EXPECT_LT(worstRay, 1.5) << "camera " << solved.no;
        std::printf("camera %d: field out to %.2f rad, worst curve %.3f px, worst ray %.3f px\n", solved.no,
                    maxTheta[c], worstCurve, worstRay);
    }
}

} // namespace
} // namespace Kavo
