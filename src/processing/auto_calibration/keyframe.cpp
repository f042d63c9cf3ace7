/*
 * Matches the SIFT features of every camera pair in both directions, keeps the matches both
 * directions agree on, and measures how well the configured rig explains them.
 * capture_keyframe_pair handles one pair per call, chosen by step, and fills the KeyframePair at
 * that index. match_keyframe_pairs later reads all of them using the same pair numbering, so the
 * set of cameras must not change in between. Its matches feed evaluate_keyframe, which gives each
 * camera a median ray error, and keyframe_observations, which converts them to the solver's
 * records.
 */
#include "processing/auto_calibration/keyframe.h"

#include <algorithm>
#include <set>
#include <utility>

#include "processing/auto_calibration/auto_calibration_solver.h"
#include "utils/kavo_assert.h"
#include "utils/log.h"

namespace Kavo {

namespace {

std::vector<i32> cameras_of(const SiftDetections& detections) {
    std::vector<i32> cameras;
    for (const auto& [no, set] : detections) {
        cameras.push_back(no);
    }
    return cameras;
}

// Numbers the pairs in a fixed order: cameras 1, 2, 5 give (1, 2) = 0, (1, 5) = 1 and (2, 5) = 2.
// Capture and matching both index keyframes by this number, so a change of order here affects
// both.
template <typename Visit> void for_each_pair(const std::vector<i32>& cameras, Visit&& visit) {
    i32 k = 0;
    for (size_t i = 0; i < cameras.size(); ++i) {
        for (size_t j = i + 1; j < cameras.size(); ++j) {
            visit(k++, cameras[i], cameras[j]);
        }
    }
}

r32 median_of(std::vector<r32>& values) {
    if (values.empty()) {
        // Errors are in thousandths, so having no samples counts like a gap as large as the
        // distance travelled.
        return 1000.0f;
    }
    const size_t mid = values.size() / 2;
    // Reorders the caller's vector; only the middle element is in its sorted place afterwards. For
    // an even count the lower middle value is the largest of the front part: {4, 1, 3, 2} has
    // upper 3 and lower 2, so 2.5.
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(mid), values.end());
    const r32 upper = values[mid];
    if (values.size() % 2 == 1) {
        return upper;
    }
    const r32 lower = *std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(mid));
    return (lower + upper) / 2.0f;
}

} // namespace

KeyframePair::KeyframePair() {
    sift_host_allocate(forward, kKeyframePoints);
    sift_host_allocate(backward, kKeyframePoints);
}

KeyframePair::~KeyframePair() {
    sift_host_release(forward);
    sift_host_release(backward);
}

// The source is left with empty sets, so its destructor does not release the buffers that now
// belong here.
KeyframePair::KeyframePair(KeyframePair&& other) noexcept
    : forward(std::exchange(other.forward, {})), backward(std::exchange(other.backward, {})),
      camera_a(other.camera_a), camera_b(other.camera_b) {}

KeyframePair& KeyframePair::operator=(KeyframePair&& other) noexcept {
    // On self-assignment the releases below would free the very buffers about to be taken over.
    if (this != &other) {
        sift_host_release(forward);
        sift_host_release(backward);
        forward = std::exchange(other.forward, {});
        backward = std::exchange(other.backward, {});
        camera_a = other.camera_a;
        camera_b = other.camera_b;
    }
    return *this;
}

// Returns true when step names an existing pair, even one without features, and false once step
// reaches the number of pairs: 3 cameras accept steps 0 to 2.
bool capture_keyframe_pair(const SiftContext& context, CUstream stream, std::vector<KeyframePair>& keyframes,
                           SiftDetections& detections, i32 step) {
    const std::vector<i32> cameras = cameras_of(detections);
    const size_t n = cameras.size();
    const size_t pairs = n < 2 ? 0 : n * (n - 1) / 2;
    // Adjusting at the end keeps the host buffers of the remaining entries, so they are reused
    // from keyframe to keyframe.
    while (keyframes.size() > pairs) {
        keyframes.pop_back();
    }
    while (keyframes.size() < pairs) {
        keyframes.emplace_back();
    }
    bool queued = false;
    for_each_pair(cameras, [&](i32 k, i32 a, i32 b) {
        if (k != step) {
            return;
        }
        if (a == b) {
            dump_core_and_abort("capture_keyframe_pair: a camera paired with itself");
        }
        KeyframePair& pair = keyframes[static_cast<size_t>(k)];
        SiftFeatureSet& setA = detections[a];
        SiftFeatureSet& setB = detections[b];
        // Recorded so that match_keyframe_pairs can tell whether the entry still belongs to the
        // same two cameras.
        pair.camera_a = a;
        pair.camera_b = b;
        if (setA.count > 0 && setB.count > 0) {
            // Results are downloaded from the set passed first: forward holds the features of A
            // with indices into B, backward those of B with indices into A.
            matchSiftData(context, setA, setB, stream);
            sift_download(setA, pair.forward, stream);
            matchSiftData(context, setB, setA, stream);
            sift_download(setB, pair.backward, stream);
        } else {
            // The entry may still hold an earlier keyframe's features; zero counts keep them from
            // being matched again.
            pair.forward.count = 0;
            pair.backward.count = 0;
        }
        queued = true;
    });
    return queued;
}

std::vector<KeyframeMatch> match_keyframe_pairs(const std::vector<KeyframePair>& keyframes,
                                                const Config::AutoCalibrationSettings& settings,
                                                const ImageSizes& imageSizes, const SiftDetections& detections) {
    const std::vector<i32> cameras = cameras_of(detections);
    const size_t n = cameras.size();
    const size_t pairs = n < 2 ? 0 : n * (n - 1) / 2;
    bool fits = keyframes.size() == pairs;
    for_each_pair(cameras, [&](i32 k, i32 a, i32 b) {
        // The size comparison must come first: once fits is false, the short circuit skips the
        // indexing, which could otherwise run past the end of keyframes.
        fits = fits && keyframes[static_cast<size_t>(k)].camera_a == a &&
               keyframes[static_cast<size_t>(k)].camera_b == b && imageSizes.count(a) != 0 &&
               imageSizes.count(b) != 0;
    });
    std::vector<KeyframeMatch> out;
    if (!fits) {
        KAVO_LOG_WARN("Keyframe dropped: the cameras changed between its capture and its matching");
        return out;
    }
    const r32 s = settings.min_match_score;
    const r32 m = settings.max_match_ambiguity;
    // Both limits are strict, so a feature exactly on a limit is rejected.
    const auto good = [s, m](const SiftFeature& f) { return f.ambiguity < m && f.score > s; };
    for_each_pair(cameras, [&](i32 k, i32 a, i32 b) {
        if (a == b) {
            dump_core_and_abort("match_keyframe_pairs: a camera paired with itself");
        }
        const r32 heightA = static_cast<r32>(imageSizes.at(a).y);
        const r32 heightB = static_cast<r32>(imageSizes.at(b).y);
        const SiftFeatureSet& f = keyframes[static_cast<size_t>(k)].forward;
        const SiftFeatureSet& r = keyframes[static_cast<size_t>(k)].backward;
        const i32 countF = std::min(f.count, f.capacity);
        const i32 countR = std::min(r.count, r.capacity);
        for (i32 p = 0; p < countF; ++p) {
            const SiftFeature& q = f.storage[p];
            // The match index is checked against the backward count before it is used to index
            // that storage.
            if (q.match < 0 || q.match >= countR || !good(q)) {
                continue;
            }
            const SiftFeature& back = r.storage[q.match];
            // Only mutual matches count: if feature 5 of A points to feature 12 of B, feature 12
            // must point back to 5. Both directions must also pass the score limits.
            if (!good(back) || back.match != p) {
                continue;
            }
            // Features were found in the half-size image with y running the other way. With a full
            // height of 1080, a feature at (50, 100) becomes (100, 1080 - 200 - 1) = (100, 879).
            out.push_back(KeyframeMatch{a, b, Vec2{2.0f * q.x, heightA - 2.0f * q.y - 1.0f},
                                        Vec2{2.0f * back.x, heightB - 2.0f * back.y - 1.0f}});
        }
    });
    return out;
}

// Each camera is rated by the largest group of matches it belongs to. With 50 matches for (1, 2),
// 30 for (2, 3) and 20 for (1, 3), cameras 1 and 2 get the first group's median, camera 3 the
// second's, and the third group is not evaluated.
KeyframeEvaluation evaluate_keyframe(const std::vector<KeyframeMatch>& matches, const ImageSizes& imageSizes,
                                     const Config::PanoramaVideoSettings& settings) {
    KeyframeEvaluation evaluation;
    if (matches.empty()) {
        evaluation.status = 1;
        return evaluation;
    }
    std::map<std::pair<i32, i32>, std::vector<const KeyframeMatch*>> byPair;
    for (const KeyframeMatch& m : matches) {
        // The smaller number goes first, so matches listed as (2, 1) and (1, 2) share a group. The
        // pointers refer into matches.
        byPair[{std::min(m.camera_a, m.camera_b), std::max(m.camera_a, m.camera_b)}].push_back(&m);
    }
    std::vector<std::pair<std::pair<i32, i32>, std::vector<const KeyframeMatch*>>> groups(byPair.begin(),
                                                                                         byPair.end());
    // Groups of equal size keep the map's order, lower camera numbers first, which makes the
    // outcome repeatable.
    std::stable_sort(groups.begin(), groups.end(),
                     [](const auto& x, const auto& y) { return x.second.size() > y.second.size(); });
    std::set<i32> all, done;
    for (const auto& g : groups) {
        all.insert(g.first.first);
        all.insert(g.first.second);
    }
    const auto view_of = [&](i32 no) -> const Config::CameraRigSettingsView* {
        for (const Config::CameraRigSettingsView& v : settings.typeData.panorama_video_config.camera_rig.views) {
            if (v.no == no) {
                return &v;
            }
        }
        return nullptr;
    };
    while (done.size() < all.size()) {
        // A group is found in every round because all was collected from these groups, and each
        // round finishes at least one camera, so the loop ends.
        const auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& g) {
            return done.count(g.first.first) == 0 || done.count(g.first.second) == 0;
        });
        std::vector<r32> errors;
        for (const KeyframeMatch* m : group->second) {
            const Config::CameraRigSettingsView* va = view_of(m->camera_a);
            const Config::CameraRigSettingsView* vb = view_of(m->camera_b);
            const auto sa = imageSizes.find(m->camera_a);
            const auto sb = imageSizes.find(m->camera_b);
            // Such matches add no error. If that leaves none, the cameras are still listed, with 0
            // samples and the median's fallback value.
            if (va == nullptr || vb == nullptr || sa == imageSizes.end() || sb == imageSizes.end()) {
                continue;
            }
            const Ray ra = pixel_to_ray(*va, sa->second, m->point_a, 16, true);
            const Ray rb = pixel_to_ray(*vb, sb->second, m->point_b, 16, true);
            Vec3 mid, pa, pb;
            r32 ta = 0.0f, tb = 0.0f;
            r32 e;
            if (ray_closest_points(ra, rb, &mid, &pa, &pb, &ta, &tb)) {
                // Dividing by the distance travelled makes near and far features comparable: a gap
                // of 0.01 with ta = 2 and tb = 3 gives 0.002, stored as 2.
                e = length(pa - pb) / (ta + tb);
            } else {
                e = length(ra.direction * 10.0f - rb.direction * 10.0f) / 50.0f + length(ra.origin - rb.origin);
            }
            errors.push_back(e * 1000.0f);
        }
        const i32 samples = static_cast<i32>(errors.size());
        const r32 median = median_of(errors);
        for (const i32 camera : {group->first.first, group->first.second}) {
            // insert reports whether the camera is new, so a rating from a larger group is not
            // followed by a second one.
            if (done.insert(camera).second) {
                evaluation.cameras.push_back({camera, median, samples});
            }
        }
    }
    evaluation.status = 0;
    return evaluation;
}

std::vector<AutoCalibrationObservation> keyframe_observations(const std::vector<KeyframeMatch>& matches,
                                                              const ImageSizes& imageSizes) {
    std::vector<AutoCalibrationObservation> out;
    out.reserve(matches.size());
    const auto size_of = [&](i32 no) {
        const auto it = imageSizes.find(no);
        // A camera without a known size gets (1, 1) instead of being dropped, so there is one
        // observation per match, in the same order.
        return it == imageSizes.end() ? Vec2i{1, 1} : it->second;
    };
    for (const KeyframeMatch& m : matches) {
        out.push_back({m.camera_a, m.camera_b, m.point_a, m.point_b, size_of(m.camera_a), size_of(m.camera_b)});
    }
    return out;
}

} // namespace Kavo
