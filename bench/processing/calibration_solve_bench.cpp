// The staged calibration solve on a ring of 4 fisheye cameras (1920 x 1080)
// and 20 board poses, beside OpenCV's fisheye calibration on the same
// detected corners (cv::fisheye::calibrate per camera, then
// cv::fisheye::stereoCalibrate per neighbouring pair with the intrinsics
// fixed). Both are scored against the true rig: the relative rotation and
// translation of each neighbouring pair, the lens centre and the lens curve
// r(theta) in pixels up to 70 degrees. Goal: at least as close, under 30 s
// on one core. Counters carry the scores; the time is the solve's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <map>
#include <memory>

#include <opencv2/calib3d.hpp>

#include "math/quaternion.h"
#include "processing/calibration/board_detection.h"
#include "processing/calibration/staged_solve.h"
#include "support/synthetic_rig.h"

namespace Kavo {
namespace {

constexpr i32 kCameras = 4;
constexpr i32 kPoses = 20;
constexpr i32 kImageWidth = 1920;
constexpr i32 kImageHeight = 1080;

// The shared input of both benchmarks: the true rig for scoring, the detected corners as
// observations, and the camera state a solve starts from. Both read it through a const reference,
// so neither can change what the other gets.
struct Detected {
    test::SyntheticRig rig;
    CalibrationData data;
    CalibrationState live;
};

// Rendering and detection run once, on the first call, because the result is a function-local
// static. Both benchmarks call this ahead of their timed loop, which keeps that work out of the
// measured time; the later calls in views_of and score_pairs just return the same object.
const Detected& detected() {
    static const Detected d = [] {
        Detected out;
        out.rig = test::make_ring_rig(kCameras, kPoses, kImageWidth, kImageHeight);
        Mutex<CalibrationData> data{"Calibration::data"};
        Mutex<CalibrationState> live{"Calibration::liveState"};
        Mutex<CalibrationCheckData> check{"Calibration::calibrationCheckData"};
        for (const CameraParameters& truth : out.rig.cameras) {
            // The starting cameras carry over the number from the true rig and nothing else, so
            // the staged solve gets no hint of the pose or lens it is scored on. They are added in
            // rig order, which BM_StagedSolve relies on when it compares cameras by index.
            CameraParameters c;
            c.no = truth.no;
            live.lock()->cameras.push_back(c);
        }
        std::vector<std::unique_ptr<test::SyntheticCameraRenderer>> renderers;
        for (const CameraParameters& c : out.rig.cameras) {
            renderers.push_back(std::make_unique<test::SyntheticCameraRenderer>(c, kImageWidth, kImageHeight));
        }
        const Config::CalibrationBoard board;
        for (size_t p = 0; p < out.rig.poses.size(); ++p) {
            std::vector<CaptureImage> set;
            for (size_t c = 0; c < renderers.size(); ++c) {
                CaptureImage image;
                image.id = out.rig.cameras[c].no;
                image.width = kImageWidth;
                image.height = kImageHeight;
                // Rows are packed without padding: 1920 pixels of 3 bytes make 5760 bytes per row.
                image.stride = kImageWidth * 3;
                image.format = 3;
                // The last argument differs for every picture because c stays below 31: pose 0
                // with camera 3 gives 3, pose 1 with camera 0 gives 31.
                image.pixels = renderers[c]->render(board, out.rig.poses[p], static_cast<u32>(p * 31 + c));
                set.push_back(std::move(image));
            }
            // Each pose counts as its own capture set, the number by which corners of different
            // cameras are matched later. The lock is a temporary that ends with this statement, so
            // data is not held when the detection below is handed the same mutex.
            data.lock()->captureSetCounter++;
            detect_boards_and_markers(std::move(set), {}, board, &live, &data, &check, false, 0.1f, 0);
        }
        out.data = data.copy();
        out.live = live.copy();
        return out;
    }();
    return d;
}

// OpenCV's camera frame: x right, y down, looking along +z; ours looks
// along -z with y up.
cv::Matx33d to_cv_frame() {
    // This diagonal matrix is its own inverse and its own transpose, so the same factor converts
    // in both directions.
    return cv::Matx33d(1, 0, 0, 0, -1, 0, 0, 0, -1);
}

// The quaternion is ordered w, x, y, z and must have unit length, otherwise the result is not a
// rotation. For example (0.7071, 0, 0, 0.7071) gives the rows (0, -1, 0), (1, 0, 0), (0, 0, 1), a
// turn of 90 degrees about z.
cv::Matx33d rotation_matrix(const r64 q[4]) {
    const r64 w = q[0], x = q[1], y = q[2], z = q[3];
    return cv::Matx33d(1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y), 2 * (x * y + w * z),
                       1 - 2 * (x * x + z * z), 2 * (y * z - w * x), 2 * (x * z - w * y), 2 * (y * z + w * x),
                       1 - 2 * (x * x + y * y));
}

// x2 = R x1 + T between the OpenCV frames of two cameras of a rig.
void pair_transform(const CameraParameters& a, const CameraParameters& b, cv::Matx33d* r, cv::Vec3d* t) {
    // A camera's rotation takes its own axes to the world and its position is in the world, so a
    // point goes to the world by qa and pa and into camera b by the transpose of qb after
    // subtracting pb. The factor c on each side changes to OpenCV axes. With both cameras
    // unrotated, a at the origin and b at (1, 0, 0), R is the identity and T is (-1, 0, 0).
    const cv::Matx33d c = to_cv_frame();
    const cv::Matx33d qa = rotation_matrix(a.rotation);
    const cv::Matx33d qb = rotation_matrix(b.rotation);
    *r = c * qb.t() * qa * c;
    const cv::Vec3d pa(a.position[0], a.position[1], a.position[2]);
    const cv::Vec3d pb(b.position[0], b.position[1], b.position[2]);
    *t = c * (qb.t() * (pa - pb));
}

// From the chord: |A - B| (Frobenius) = 2 sqrt(2) sin(angle / 2), exact for small angles too.
r64 rotation_angle(const cv::Matx33d& a, const cv::Matx33d& b) {
    // For two rotations 90 degrees apart the norm is 2, the ratio 0.7071, its arcsine 45 degrees
    // and the result 90 degrees, in radians. The min matters near 180 degrees, where rounding can
    // lift the ratio just above 1 and asin would return NaN.
    return 2.0 * std::asin(std::min(cv::norm(a - b) / (2.0 * std::sqrt(2.0)), 1.0));
}

// Every field is a running maximum raised by score_pairs and score_lens, so each solve has to
// start from a fresh Score or it would keep the worst values of the one before.
struct Score {
    r64 rotationDeg = 0; // worst neighbouring pair
    // Length of the difference between the two translation vectors, so an error in distance and
    // one in direction both count.
    r64 translationMm = 0;
    r64 centrePx = 0;  // worst camera
    r64 lensPx = 0;    // worst camera, worst angle up to 70 degrees
};

// A common form for two different lens models, in pixels with y pointing down, so that score_lens
// can compare them without knowing their parameters.
struct Lens {
    r64 cx = 0, cy = 0;
    std::function<r64(r64)> radius; // pixels at theta
};

// Both offsets are in units of half the image height, also the horizontal one, and the vertical
// one points up. An offset of (0.1, 0.1) puts the centre at 960 + 54 = 1014 and 540 * 0.9 = 486.
Lens our_lens(const CameraParameters& c) {
    Lens l;
    l.cx = kImageWidth * 0.5 + c.offset[0] * kImageHeight * 0.5;
    l.cy = kImageHeight * 0.5 * (1.0 - c.offset[1]);
    // The lambda outlives this call, so it holds its own copy of the parameters instead of the
    // caller's reference.
    const CameraParameters copy = c;
    l.radius = [copy](r64 theta) { return lens_radius(copy.k, theta) * kImageHeight * 0.5; };
    return l;
}

void score_lens(const Lens& got, const Lens& truth, Score* s) {
    s->centrePx = std::max(s->centrePx, std::hypot(got.cx - truth.cx, got.cy - truth.cy));
    // Samples the curve every 0.01 radians, about 0.57 degrees; the last sample lies at about 1.22
    // radians, just under the limit.
    for (r64 theta = 0.0; theta <= 70.0 * CV_PI / 180.0; theta += 0.01) {
        s->lensPx = std::max(s->lensPx, std::fabs(got.radius(theta) - truth.radius(theta)));
    }
}

// Entry i of r and t must describe the step from camera i to camera i + 1, so both need one entry
// less than there are cameras. Four cameras give the pairs 0-1, 1-2 and 2-3; the pair that would
// close the ring, 3-0, is not scored.
void score_pairs(const std::vector<cv::Matx33d>& r, const std::vector<cv::Vec3d>& t, Score* s) {
    const std::vector<CameraParameters>& truth = detected().rig.cameras;
    for (size_t i = 0; i + 1 < truth.size(); ++i) {
        cv::Matx33d tr;
        cv::Vec3d tt;
        pair_transform(truth[i], truth[i + 1], &tr, &tt);
        s->rotationDeg = std::max(s->rotationDeg, rotation_angle(r[i], tr) * 180.0 / CV_PI);
        s->translationMm = std::max(s->translationMm, cv::norm(t[i] - tt) * 1000.0);
    }
}

void report(benchmark::State& state, const Score& s) {
    state.counters["rot_deg"] = s.rotationDeg;
    state.counters["trans_mm"] = s.translationMm;
    state.counters["centre_px"] = s.centrePx;
    state.counters["lens_px"] = s.lensPx;
}

void BM_StagedSolve(benchmark::State& state) {
    const Detected& d = detected();
    Score score;
    for (auto _ : state) {
        Mutex<CalibrationData> data{"Calibration::data"};
        Mutex<CalibrationState> live{"Calibration::liveState"};
        // Each iteration solves its own copy of the input, since the solve writes its result into
        // live.
        data.set(d.data);
        live.set(d.live);
        std::atomic<bool> keep{true};
        std::atomic<bool> calibrating{true};
        CalibrationRunFlags flags;
        // The flags point at locals of this iteration, which stay alive until the result has been
        // read. Nothing here clears keep, so the solve is not asked to stop early.
        flags.keepCalibrating = &keep;
        flags.calibrating = &calibrating;
        do_calibration(&data, &live, flags);
        state.PauseTiming();
        const CalibrationState solved = live.copy();
        score = Score{};
        std::vector<cv::Matx33d> r;
        std::vector<cv::Vec3d> t;
        for (size_t i = 0; i + 1 < solved.cameras.size(); ++i) {
            cv::Matx33d pr;
            cv::Vec3d pt;
            pair_transform(solved.cameras[i], solved.cameras[i + 1], &pr, &pt);
            r.push_back(pr);
            t.push_back(pt);
        }
        score_pairs(r, t, &score);
        for (size_t i = 0; i < solved.cameras.size(); ++i) {
            score_lens(our_lens(solved.cameras[i]), our_lens(d.rig.cameras[i]), &score);
        }
        state.counters["mean_error_px"] = solved.meanError;
        state.ResumeTiming();
    }
    report(state, score);
}
BENCHMARK(BM_StagedSolve)->Unit(benchmark::kSecond)->Iterations(1);

// One camera's corners per capture set: board points (z = 0) and pixels.
struct Views {
    // The two maps run in parallel: entry i of a set in object is the board point seen at pixel i
    // of the same set in image. Their ascending key order also fixes the order of the views passed
    // to OpenCV.
    std::map<i32, std::vector<cv::Point3f>> object; // by capture set
    std::map<i32, std::vector<cv::Point2f>> image;
};

Views views_of(i32 camera) {
    Views v;
    for (const Observation& o : detected().data.observations) {
        if (o.camera != camera || o.points.size() < 8) {
            continue;
        }
        for (const ObservationPoint& p : o.points) {
            v.object[o.captureSet].emplace_back(p.board.x, p.board.y, p.board.z);
            v.image[o.captureSet].emplace_back(p.image.x, p.image.y);
        }
    }
    return v;
}

void BM_OpenCvFisheyeBaseline(benchmark::State& state) {
    const Detected& d = detected();
    Score score;
    // Counts the pairs that took the fallback in the catch block and is reported as stereo_failed,
    // so a reader can tell which method produced the pair scores.
    i32 stereoFailures = 0;
    for (auto _ : state) {
        std::vector<cv::Mat> k(kCameras);
        std::vector<cv::Mat> dist(kCameras);
        std::vector<Views> views;
        std::vector<std::map<i32, cv::Matx33d>> boardRotations(kCameras); // per capture set, board -> camera
        std::vector<std::map<i32, cv::Vec3d>> boardTranslations(kCameras);
        for (i32 c = 0; c < kCameras; ++c) {
            views.push_back(views_of(d.rig.cameras[static_cast<size_t>(c)].no));
            std::vector<std::vector<cv::Point3f>> object;
            std::vector<std::vector<cv::Point2f>> image;
            for (const auto& [set, points] : views.back().object) {
                object.push_back(points);
                image.push_back(views.back().image[set]);
            }
            std::vector<cv::Mat> rvecs;
            std::vector<cv::Mat> tvecs;
            // Without an intrinsic guess flag OpenCV picks its own starting values, so the empty
            // matrices are fine as input. It returns one rotation and one translation vector per
            // view, in the order the views were pushed.
            cv::fisheye::calibrate(object, image, cv::Size(kImageWidth, kImageHeight), k[static_cast<size_t>(c)],
                                   dist[static_cast<size_t>(c)], rvecs, tvecs,
                                   cv::fisheye::CALIB_RECOMPUTE_EXTRINSIC | cv::fisheye::CALIB_FIX_SKEW,
                                   cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 100, 1e-9));
            // Walks the same map in the same order as the loop that filled object, so n finds the
            // pose of each set: sets 2, 5 and 9 belong to rvecs 0, 1 and 2.
            size_t n = 0;
            for (const auto& entry : views.back().object) {
                cv::Matx33d rotation;
                cv::Rodrigues(rvecs[n], rotation);
                boardRotations[static_cast<size_t>(c)][entry.first] = rotation;
                boardTranslations[static_cast<size_t>(c)][entry.first] = cv::Vec3d(tvecs[n]);
                ++n;
            }
        }
        std::vector<cv::Matx33d> r;
        std::vector<cv::Vec3d> t;
        for (i32 c = 0; c + 1 < kCameras; ++c) {
            // Corners both cameras saw in the same capture set.
            std::vector<std::vector<cv::Point3f>> object;
            std::vector<std::vector<cv::Point2f>> first;
            std::vector<std::vector<cv::Point2f>> second;
            const Views& a = views[static_cast<size_t>(c)];
            const Views& b = views[static_cast<size_t>(c + 1)];
            for (const auto& [set, points] : a.object) {
                const auto other = b.object.find(set);
                if (other == b.object.end()) {
                    continue;
                }
                std::vector<cv::Point3f> common;
                std::vector<cv::Point2f> pa;
                std::vector<cv::Point2f> pb;
                for (size_t i = 0; i < points.size(); ++i) {
                    for (size_t j = 0; j < other->second.size(); ++j) {
                        // The comparison is exact, so a corner pairs up only if both cameras'
                        // detections carry identical board coordinates for it. The indices i and j
                        // then pick the matching pixels, as the two cameras may list their corners
                        // in different orders.
                        if (points[i] == other->second[j]) {
                            common.push_back(points[i]);
                            pa.push_back(a.image.at(set)[i]);
                            pb.push_back(b.image.at(set)[j]);
                        }
                    }
                }
                // Each view had 8 corners or more, but the shared part can be smaller: two views
                // of 12 corners with 6 in common are left out for this pair.
                if (common.size() >= 8) {
                    object.push_back(common);
                    first.push_back(pa);
                    second.push_back(pb);
                }
            }
            // A pair without any usable shared set keeps these values and is scored as if the two
            // cameras coincided.
            cv::Mat pr = cv::Mat::eye(3, 3, CV_64F);
            cv::Mat pt = cv::Mat::zeros(3, 1, CV_64F);
            if (!object.empty()) {
                // Copying a cv::Mat shares its data and stereoCalibrate takes these as input and
                // output, so it gets clones. The middle cameras belong to two pairs, and
                // score_lens later reads the values the single-camera calibration found.
                cv::Mat k1 = k[static_cast<size_t>(c)].clone();
                cv::Mat k2 = k[static_cast<size_t>(c + 1)].clone();
                cv::Mat d1 = dist[static_cast<size_t>(c)].clone();
                cv::Mat d2 = dist[static_cast<size_t>(c + 1)].clone();
                try {
                    cv::fisheye::stereoCalibrate(object, first, second, k1, d1, k2, d2, cv::Size(kImageWidth, kImageHeight), pr,
                                                 pt, cv::fisheye::CALIB_FIX_INTRINSIC,
                                                 cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 100,
                                                                  1e-9));
                } catch (const cv::Exception&) {
                    // Debian's OpenCV 4.6 fails writing its results here; the pair
                    // then comes from each camera's own board poses, averaged.
                    ++stereoFailures;
                    cv::Matx33d sum = cv::Matx33d::zeros();
                    cv::Vec3d shift(0, 0, 0);
                    i32 count = 0;
                    for (const auto& [set, ra] : boardRotations[static_cast<size_t>(c)]) {
                        const auto rb = boardRotations[static_cast<size_t>(c + 1)].find(set);
                        if (rb == boardRotations[static_cast<size_t>(c + 1)].end()) {
                            continue;
                        }
                        // With xa = Ra X + Ta and xb = Rb X + Tb for a board point X, eliminating
                        // X gives xb = Rb Ra^T xa + (Tb - Rb Ra^T Ta). Each set seen by both
                        // cameras thus yields its own estimate of the pair.
                        const cv::Matx33d rab = rb->second * ra.t();
                        sum += rab;
                        shift += boardTranslations[static_cast<size_t>(c + 1)][set] -
                                 rab * boardTranslations[static_cast<size_t>(c)][set];
                        ++count;
                    }
                    if (count > 0) {
                        // A sum of rotations is not a rotation, so U * Vt takes the nearest
                        // orthogonal matrix. Scale drops out, which is why the sum is not divided
                        // by count while the shift is. Turns of +10 and -10 degrees about one axis
                        // give the identity.
                        const cv::SVD svd{cv::Mat(sum)};
                        pr = svd.u * svd.vt;
                        pt = cv::Mat(shift * (1.0 / count));
                    }
                }
            }
            r.push_back(cv::Matx33d(pr));
            t.push_back(cv::Vec3d(pt));
        }
        state.PauseTiming();
        score = Score{};
        score_pairs(r, t, &score);
        for (size_t c = 0; c < static_cast<size_t>(kCameras); ++c) {
            Lens l;
            l.cx = k[c].at<r64>(0, 2);
            l.cy = k[c].at<r64>(1, 2);
            // The curve is scaled by the horizontal focal length alone; the vertical one does not
            // enter the score.
            const r64 f = k[c].at<r64>(0, 0);
            const cv::Vec4d dc(dist[c].at<r64>(0), dist[c].at<r64>(1), dist[c].at<r64>(2), dist[c].at<r64>(3));
            l.radius = [f, dc](r64 theta) {
                const r64 t2 = theta * theta;
                // OpenCV's fisheye model, with the four coefficients on even powers of theta. For
                // f = 500, theta = 1 and a first coefficient of 0.1 with the others 0, the radius
                // is 550 pixels.
                return f * theta * (1 + dc[0] * t2 + dc[1] * t2 * t2 + dc[2] * t2 * t2 * t2 + dc[3] * t2 * t2 * t2 * t2);
            };
            score_lens(l, our_lens(d.rig.cameras[c]), &score);
        }
        state.ResumeTiming();
    }
    report(state, score);
    state.counters["stereo_failed"] = stereoFailures;
}
BENCHMARK(BM_OpenCvFisheyeBaseline)->Unit(benchmark::kSecond)->Iterations(1);

} // namespace
} // namespace Kavo
