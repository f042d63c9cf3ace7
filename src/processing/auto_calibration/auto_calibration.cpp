/*
 * Scores and improves a panorama's camera rig while the video runs, using features matched between
 * cameras. Each update() polls the GPU and moves a small state machine on: detectors finish, the
 * key camera is matched against the last keyframe, too few good matches start a new keyframe, and
 * its pairs yield error scores and observations. A full observation ring goes to the solver
 * thread, whose result comes back as the hypothesis and is scored beside the current rig on later
 * keyframes. The solver holds the shared mutex throughout a solve, so the render thread looks at
 * the atomic flags before locking it.
 */
#include "processing/auto_calibration/auto_calibration.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "utils/thread.h"
#include "processing/auto_calibration/auto_calibration_views.h"
#include "processing/auto_calibration/keyframe.h"
#include "utils/log.h"

namespace Kavo {

namespace {

const CudaDriverTable& cu() { return cuda_driver(); }

Config::CameraRigSettings& rig_of(Config::PanoramaVideoSettings& s) { return s.typeData.panorama_video_config.camera_rig; }

// The empty check matters: all_of is true for an empty list, which would count as full before any
// camera was scored.
bool histories_full(const std::vector<CameraQualityHistory>& histories) {
    return !histories.empty() && std::all_of(histories.begin(), histories.end(), [](const CameraQualityHistory& h) {
               return h.errors.len == h.errors.capacity;
           });
}

// A camera gets its history with its first accepted error, so cameras without one are absent from
// the list and do not hold back histories_full.
void append_error(std::vector<CameraQualityHistory>& histories, i32 camera, r32 error) {
    auto it = std::find_if(histories.begin(), histories.end(),
                           [camera](const CameraQualityHistory& h) { return h.camera == camera; });
    if (it == histories.end()) {
        histories.emplace_back();
        histories.back().camera = camera;
        // emplace_back may move the elements, so the old iterator cannot be used any more.
        it = histories.end() - 1;
    }
    it->errors.pushBack(error);
}

} // namespace

// Works on a copy, since nth_element reorders its input and the ring must keep its order.
r32 ring_median(const PodRingbuf<r32>& ring) {
    if (ring.len == 0) {
        return 0.0f;
    }
    std::vector<r32> values;
    for (i32 i = 0; i < ring.len; ++i) {
        values.push_back(ring.at(i));
    }
    const size_t mid = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(mid), values.end());
    if (values.size() % 2 == 1) {
        return values[mid];
    }
    // nth_element leaves the smaller half unsorted in front of mid, so its largest value is the
    // lower middle one. For 4, 1, 3, 2 mid is 2, values[2] becomes 3, the largest before it is 2,
    // and the median is 2.5.
    const r32 lower = *std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(mid));
    return (lower + values[mid]) / 2.0f;
}

r32 calibration_quality(const std::vector<CameraQualityHistory>& histories) {
    if (histories.empty()) {
        return 0.0f;
    }
    // One badly fitting camera sets the score for the whole rig, however well the others do. A
    // worst median of 0 gives 1; a worst median of 9 gives log10(10) = 1, a base of about 0.64 and
    // a quality of about 0.41.
    r32 m = -1.0f;
    for (const CameraQualityHistory& h : histories) {
        m = std::max(m, ring_median(h.errors));
    }
    if (m < 0.0f) {
        return 0.0f;
    }
    // Past m ~ 599 the base turns negative and its square would rise again.
    const r32 base = std::max(0.0f, 1.0f - std::log10(m + 1.0f) / 2.77815f);
    return base * base;
}

struct AutoCalibration::Impl {
    // "AutoSolverSharedData": the solver thread holds `mutex` whenever it is
    // not waiting on `wake`, the whole solve included.
    struct Shared {
        // The three flags are atomic because the render thread reads them without the mutex, which
        // it could not get during a solve without waiting for the solve to end.
        std::atomic<bool> running{true};
        std::atomic<bool> solveRequested{false};
        std::atomic<bool> resultReady{false};
        std::condition_variable wake;
        std::mutex mutex; // guards settings, observations and result; `wake` waits on it
        Config::PanoramaVideoSettings settings;
        std::vector<AutoCalibrationObservation> observations;
        AutoCalibrationResult result = AutoCalibrationResult::makeInvalid();
    };

    AutoCalibrationHost* host = nullptr;
    // Errors of the rig in the settings and of the hypothesis rig, both taken from the same
    // keyframe matches so that their qualities can be compared.
    std::vector<CameraQualityHistory> currentHistories, hypothesisHistories;
    CUstream stream = nullptr;
    std::unique_ptr<SiftContext> siftContext;
    ImageSizes imageSizes;
    std::map<i32, std::unique_ptr<FeatureDetector>> detectors;
    // Device copy of the key camera's features at the last keyframe; later detections are matched
    // against it to see how far the view has changed.
    SiftFeatureSet keyframeReference;
    PodRingbuf<AutoCalibrationObservation> observations{1};
    bool readyToSolve = false;
    AutoCalibrationResult hypothesis = AutoCalibrationResult::makeInvalid();
    std::vector<KeyframePair> keyframes;
    // Host copy of the key camera's latest features with their match scores. It is read to judge
    // the match and is also the source of the next keyframeReference.
    SiftFeatureSet keyHostData;
    bool matchInFlight = false;
    CUevent keyEvent = nullptr;
    bool needKeyframe = false;
    // 0 while camera pairs are being captured, with keyframeStep as the pair index; 1 while the
    // last pair's GPU work is awaited before scoring.
    i32 keyframeState = 0;
    i32 keyframeStep = 0;
    CUevent keyframeEvent = nullptr;
    Shared shared;
    std::thread solverThread;
    i32 keyframesTaken = 0;
    i32 solvesRequested = 0;
    // Copies of the cameras' pictures at the last keyframe (the "Inspect" window).
    std::map<i32, Texture> keyframeImages;

    // Keeps pictures of its own because the sources move on to later frames. A capture without a
    // usable 2D texture is skipped, and the picture from an earlier keyframe then stays.
    void copyKeyframeImages(const std::vector<AutoCalibrationCapture>& captures) {
        for (const AutoCalibrationCapture& c : captures) {
            if (c.source == nullptr) {
                continue;
            }
            const Texture source = c.source->currentTexture();
            if (!source.isValid() || source.getKind() != TextureKind::Tex2d) {
                continue;
            }
            Texture& copy = keyframeImages[c.streamId];
            // The texture is made anew only when size or format differ; otherwise its storage is
            // reused for the next keyframe.
            if (!copy.isValid() || !(copy.getSize() == source.getSize()) || copy.getFormat() != source.getFormat()) {
                copy = Texture::create(source.getSize(), TextureKind::Tex2d, source.getFormat(), TextureFilter::Linear,
                                       TextureWrap::ClampToEdge);
            }
            copy.copyFrom(source);
        }
    }

    Impl(AutoCalibrationHost* h, u32 seed) : host(h) {
        siftContext = SiftContext::create(1024, 5, 1.0f);
        sift_device_allocate(keyframeReference, kKeyframePoints);
        sift_host_allocate(keyHostData, kKeyframePoints);
        // The thread captures `this`, so an Impl must stay at its address until the join in the
        // destructor. AutoCalibration keeps it behind a unique_ptr, and moving that leaves the
        // Impl in place.
        solverThread = std::thread([this, seed] { solverMain(seed); });
        stream = sift_create_lowest_priority_stream();
        for (CUevent* e : {&keyEvent, &keyframeEvent}) {
            const CUresult r = cu().cuEventCreate(e, 2);
            if (r != CUDA_SUCCESS) {
                KAVO_LOG_ERROR("Failed to cuEventCreate (%s)", cuda_result_name(r));
                *e = nullptr;
            }
        }
    }

    ~Impl() {
        // Queued matches and copies still write the key and keyframe sets.
        if (stream != nullptr) {
            cu().cuStreamSynchronize(stream);
        }
        detectors.clear();
        shared.running = false;
        shared.wake.notify_all();
        // The solver looks at `running` only between solves, so the join waits for a solve in
        // progress to finish. The members the thread uses must live until then.
        solverThread.join();
        for (CUevent e : {keyEvent, keyframeEvent}) {
            if (e != nullptr) {
                cu().cuEventDestroy(e);
            }
        }
        if (stream != nullptr) {
            const CUresult r = cu().cuStreamDestroy(stream);
            if (r != CUDA_SUCCESS) {
                KAVO_LOG_ERROR("Failed to destroy CUDA stream (%s)", cuda_result_name(r));
            }
        }
        keyframes.clear();
        sift_host_release(keyHostData);
        sift_device_release(keyframeReference);
    }

    void solverMain(u32 seed) {
        set_thread_name("Auto Calibration Solver");
        lower_thread_priority();
        // One generator serves all solves of this thread, so each solve continues the random
        // sequence where the last one stopped.
        AutoCalibrationRandom random(seed);
        std::unique_lock<std::mutex> lock(shared.mutex);
        while (shared.running) {
            if (!shared.solveRequested) {
                // The wait releases the mutex, which lets the render thread store a job. The
                // predicate covers spurious wakes, and the 300 ms limit bounds how long a change
                // of `running`, made without the mutex, can go unnoticed.
                shared.wake.wait_for(lock, std::chrono::milliseconds(300),
                                     [this] { return shared.solveRequested || !shared.running; });
            }
            if (!shared.solveRequested || !shared.running) {
                continue;
            }
            AutoCalibrationResult result = solve_auto_calibration(shared.settings, shared.observations, random);
            // The result is stored before resultReady announces it, and solveRequested is cleared
            // last, so a render thread that sees no request pending also finds the result already
            // posted.
            shared.result = std::move(result);
            shared.resultReady = true;
            shared.solveRequested = false;
        }
    }

    // A CUDA step failed: calibration stops here rather than the process.
    void switchOff(Config::PanoramaVideoSettings& settings, const char* what, CUresult r) {
        KAVO_LOG_ERROR("Continuous Calibration switched off: %s (%s)", what, cuda_result_name(r));
        // With `active` off, the next update() returns at its start. Callers must return right
        // after this call, since the step they were in did not complete.
        settings.auto_calibration.active = false;
    }

    // An event that was never recorded queries as complete, so the first keyframe pair need not
    // wait for earlier work.
    bool eventDone(CUevent e) const { return e == nullptr || cu().cuEventQuery(e) == CUDA_SUCCESS; }

    void emptyRing() {
        observations.len = 0;
        observations.head = 0;
    }

    void resetDetectors() {
        for (auto& [no, d] : detectors) {
            d->reset();
        }
    }

    // Both qualities lie in 0..1 and are logged as percentages.
    void applyAutomatically(Config::PanoramaVideoSettings& settings, r32 q, r32 h) {
        KAVO_LOG_INFO("Continuous Calibration applying new calibration, old quality %.01f %%, hypothesis quality %.01f %%",
                      q * 100.0f, h * 100.0f);
        rig_of(settings) = hypothesis.rig;
        // The observations and both histories belong to the rig just replaced. Clearing them makes
        // the new rig earn its score from fresh keyframes, and the invalid hypothesis lets a full
        // ring ask for the next solve.
        emptyRing();
        currentHistories.clear();
        hypothesisHistories.clear();
        hypothesis = AutoCalibrationResult::makeInvalid();
        // Saved after the rig was written, so the project holds the new calibration.
        if (settings.auto_calibration.save_on_change && host != nullptr) {
            host->saveProject();
        }
    }

    // Runs after each scored keyframe. Without a hypothesis it waits for a full ring; with one it
    // waits until both histories are full, then applies the hypothesis, asks for another solve or
    // leaves things as they are. It only sets readyToSolve; update() sends the job.
    void decide(Config::PanoramaVideoSettings& settings) {
        const Config::AutoCalibrationSettings& ac = settings.auto_calibration;
        if (hypothesis.invalid != 0) {
            // A full ring asks for a solve, unless one runs or its result
            // waits to be taken: that result empties the ring and is scored
            // next, and a request made meanwhile would start a second solve
            // once the ring refills, throwing the first one's scores away.
            if (observations.len == observations.capacity && !shared.solveRequested && !shared.resultReady) {
                readyToSolve = true;
            }
            return;
        }
        if (!histories_full(currentHistories) || !histories_full(hypothesisHistories)) {
            return;
        }
        const r32 q = calibration_quality(currentHistories);
        const r32 t = ac.auto_improvement_threshold;
        if (ac.auto_apply_hypothesis) {
            // Nothing happens while the current rig reaches the threshold. With t = 0.8 and q =
            // 0.7, a hypothesis at 0.85 is applied, while one at 0.75, or at exactly 0.8, leads to
            // another solve.
            if (t > q) {
                const r32 h = calibration_quality(hypothesisHistories);
                if (h > t) {
                    applyAutomatically(settings, q, h);
                } else {
                    readyToSolve = true;
                }
            }
        } else if (t > calibration_quality(hypothesisHistories)) {
            // Without automatic apply, the hypothesis stays available for applyHypothesis(), and a
            // new solve is asked for only when its own quality is below the threshold.
            readyToSolve = true;
        }
    }

    void update(Config::PanoramaVideoSettings& settings, const std::vector<AutoCalibrationCapture>& captures);
};

void AutoCalibration::Impl::update(Config::PanoramaVideoSettings& settings,
                                   const std::vector<AutoCalibrationCapture>& captures) {
    Config::AutoCalibrationSettings& ac = settings.auto_calibration;
    if (!ac.active) {
        return;
    }
    const Config::CameraRigSettings& rig = rig_of(settings);
    // Finds the source of a stream number; the first capture with that number wins, and null means
    // the view has no capture this frame.
    const auto capture_of = [&](i32 id) -> FeatureDetectorSource* {
        for (const AutoCalibrationCapture& c : captures) {
            if (c.streamId == id) {
                return c.source;
            }
        }
        return nullptr;
    };
    const auto has_view = [&](i32 no) {
        return std::any_of(rig.views.begin(), rig.views.end(), [no](const auto& v) { return v.no == no; });
    };

    // 2. one detector per view
    if (std::any_of(rig.views.begin(), rig.views.end(), [&](const auto& v) { return detectors.count(v.no) == 0; })) {
        detectors.clear();
        for (const auto& v : rig.views) {
            if (auto d = FeatureDetector::create()) {
                detectors[v.no] = std::move(d);
            }
        }
    }
    // 3. the ring holds a batch, of at least one observation (also from files)
    ac.observation_batch_size = std::max(1, ac.observation_batch_size);
    // A changed batch size replaces the ring, and the observations gathered so far go with it.
    if (ac.observation_batch_size != observations.capacity) {
        observations = PodRingbuf<AutoCalibrationObservation>(ac.observation_batch_size);
    }
    // 4. detections
    SiftDetections detections;
    for (auto& [no, detector] : detectors) {
        FeatureDetectorSource* source = capture_of(no);
        if (source != nullptr && has_view(no)) {
            detector->detect(*siftContext, ac, *source);
            if (detector->hasFailed()) {
                // The detector reports failure as a plain flag, so a general CUDA code is passed
                // for the log line.
                switchOff(settings, "feature detection failed", kCudaErrorUnknown);
                return;
            }
            detections[no] = detector->getFeatures();
        }
    }
    // 5. image sizes
    ImageSizes sizes;
    for (const auto& v : rig.views) {
        FeatureDetectorSource* source = capture_of(v.no);
        const Texture texture = source != nullptr ? source->currentTexture() : Texture();
        // A view without a valid picture gets 1x1, so each view has an entry with a non-zero size.
        sizes[v.no] = texture.isValid() ? texture.getSize() : Vec2i{1, 1};
    }
    imageSizes = std::move(sizes);
    // 6. result intake
    if (shared.resultReady.exchange(false)) {
        std::lock_guard<std::mutex> lock(shared.mutex);
        hypothesis = std::move(shared.result);
        // Drops what was gathered while the solver ran; the next solve needs a full ring of newer
        // observations.
        emptyRing();
    }
    // 7. solve request
    if (readyToSolve && observations.len == observations.capacity && !shared.solveRequested) {
        // A request made early, by decide() or through setReadyToSolve(), stays pending until the
        // ring is full and the solver is free.
        readyToSolve = false;
        Config::PanoramaVideoSettings copy = settings;
        // The solver starts from the hypothesis rig only when full histories show it to be better
        // than the current one. The change goes into a copy, so the live settings keep their rig.
        if (hypothesis.invalid == 0 && histories_full(currentHistories) && histories_full(hypothesisHistories) &&
            calibration_quality(hypothesisHistories) > calibration_quality(currentHistories)) {
            rig_of(copy) = hypothesis.rig;
        }
        hypothesisHistories.clear();
        {
            // The solver gets copies of the settings and observations, so the render thread can go
            // on changing its own during the solve. Setting solveRequested under the mutex keeps
            // the request from slipping between the solver's check and its sleep.
            std::lock_guard<std::mutex> lock(shared.mutex);
            shared.settings = std::move(copy);
            shared.observations.clear();
            for (i32 i = 0; i < observations.len; ++i) {
                shared.observations.push_back(observations.at(i));
            }
            shared.result = AutoCalibrationResult::makeInvalid();
            shared.solveRequested = true;
        }
        shared.wake.notify_all();
        ++solvesRequested;
    }
    // 8.
    const bool allDone = !detectors.empty() && std::all_of(detectors.begin(), detectors.end(), [](const auto& d) {
                             return d.second->isDone();
                         });
    // 9. the key camera's match against the keyframe finished
    if (matchInFlight && eventDone(keyEvent)) {
        matchInFlight = false;
        const CUresult r = cu().cuStreamSynchronize(stream);
        if (r != CUDA_SUCCESS) {
            switchOff(settings, "Failed to synchronize CUDA stream", r);
            return;
        }
        i32 good = 0;
        // The count is limited to the capacity so that the loop stays inside the host storage.
        const i32 n = std::min(keyHostData.count, keyHostData.capacity);
        for (i32 i = 0; i < n; ++i) {
            good += keyHostData.storage[i].score > ac.min_match_score &&
                    keyHostData.storage[i].ambiguity < ac.max_match_ambiguity;
        }
        // With a ratio of 0.5, 40 good matches out of 100 give 0.4 and start a keyframe; 50 give
        // 0.5 and do not. Testing n == 0 first avoids a division by zero and treats a view without
        // features as changed.
        if (n == 0 || ac.new_keyframe_ratio > static_cast<r32>(good) / static_cast<r32>(n)) {
            needKeyframe = true;
        } else {
            resetDetectors();
        }
    }
    // 10. start the key camera's match
    if (!matchInFlight && !needKeyframe && allDone) {
        auto key = detectors.find(ac.key_camera_number);
        if (key == detectors.end()) {
            // The configured key camera has no detector, so the lowest view number takes over and
            // is written back to the settings. allDone has already ruled out an empty map.
            key = detectors.begin();
            ac.key_camera_number = key->first;
        }
        SiftFeatureSet& keyData = key->second->getFeatures();
        // Ten features or fewer are too few to judge the view: the detectors start over and no
        // match is queued.
        if (keyData.count <= 10) {
            resetDetectors();
        } else {
            if (keyframeReference.count > 0) {
                // Must be queued before the download, because step 9 reads the match scores and
                // ambiguities from the host copy.
                matchSiftData(*siftContext, keyData, keyframeReference, stream);
            } else {
                // There is nothing to compare with before the first keyframe, so one is taken
                // without judging a match.
                needKeyframe = true;
            }
            sift_download(keyData, keyHostData, stream);
            const CUresult r = cu().cuEventRecord(keyEvent, stream);
            if (r != CUDA_SUCCESS) {
                switchOff(settings, "Failed to record the key camera event", r);
                return;
            }
            matchInFlight = true;
        }
    }
    // 11. keyframe, one camera pair per completed step
    if (needKeyframe) {
        if (keyframeState == 0) {
            if (keyframeStep == 0) {
                // Makes the key camera's features the reference for later matches. Uploading only
                // at step 0 keeps one reference for all pairs of the keyframe.
                sift_upload(keyHostData, keyframeReference, stream);
            }
            if (eventDone(keyframeEvent)) {
                CUresult r = cu().cuStreamSynchronize(stream);
                if (r != CUDA_SUCCESS) {
                    switchOff(settings, "Failed to synchronize CUDA stream", r);
                    return;
                }
                // The pictures are taken once, with the first pair, rather than again for each
                // later pair.
                if (keyframeStep == 0) {
                    copyKeyframeImages(captures);
                }
                // Each update queues at most one pair and records the event behind it; the next
                // pair waits for that event. When no pair was queued, scoring follows in a later
                // update().
                if (capture_keyframe_pair(*siftContext, stream, keyframes, detections, keyframeStep)) {
                    r = cu().cuEventRecord(keyframeEvent, stream);
                    if (r != CUDA_SUCCESS) {
                        switchOff(settings, "Failed to record the keyframe event", r);
                        return;
                    }
                    ++keyframeStep;
                } else {
                    keyframeState = 1;
                    keyframeStep = 0;
                }
            }
        } else if (eventDone(keyframeEvent)) {
            const CUresult r = cu().cuStreamSynchronize(stream);
            if (r != CUDA_SUCCESS) {
                switchOff(settings, "Failed to synchronize CUDA stream", r);
                return;
            }
            keyframeState = 0;
            needKeyframe = false;
            resetDetectors();
            ++keyframesTaken;
            const std::vector<KeyframeMatch> matches = match_keyframe_pairs(keyframes, ac, imageSizes, detections);
            // Adds one keyframe's errors for the given rig to its histories. An evaluation with a
            // non-zero status adds nothing, and a camera with fewer than 5 samples is left out
            // because its median would say little.
            const auto score = [&](const Config::PanoramaVideoSettings& s, std::vector<CameraQualityHistory>& h) {
                const KeyframeEvaluation e = evaluate_keyframe(matches, imageSizes, s);
                if (e.status != 0) {
                    return;
                }
                for (const KeyframeCameraError& c : e.cameras) {
                    if (c.samples >= 5) {
                        append_error(h, c.camera, c.median_error);
                    }
                }
            };
            score(settings, currentHistories);
            if (hypothesis.invalid == 0) {
                // The hypothesis rig is tried in a copy of the settings, so scoring it does not
                // change the picture on screen.
                Config::PanoramaVideoSettings withHypothesis = settings;
                rig_of(withHypothesis) = hypothesis.rig;
                score(withHypothesis, hypothesisHistories);
            }
            for (const AutoCalibrationObservation& o : keyframe_observations(matches, imageSizes)) {
                observations.pushBack(o);
            }
            // Comes last because it looks at the histories and the ring that this keyframe has
            // just filled.
            decide(settings);
        }
    }
}

AutoCalibration::AutoCalibration() = default;
// Defined here, where Impl and the views class are complete types, as destroying their unique_ptrs
// requires.
AutoCalibration::~AutoCalibration() = default;
AutoCalibration::AutoCalibration(AutoCalibration&&) noexcept = default;
AutoCalibration& AutoCalibration::operator=(AutoCalibration&&) noexcept = default;

AutoCalibration AutoCalibration::create(AutoCalibrationHost* host, bool cudaDeviceValid, u32 randomSeed) {
    AutoCalibration out;
    if (!cudaDeviceValid) {
        return out;
    }
    auto impl = std::make_unique<Impl>(host, randomSeed);
    // The constructor does not report failure, so its results are checked here. Returning early
    // destroys the Impl, whose destructor stops the solver thread and copes with a null stream or
    // null events.
    if (!impl->siftContext || impl->stream == nullptr || impl->keyHostData.storage == nullptr ||
        impl->keyframeReference.storage == nullptr) {
        KAVO_LOG_ERROR("Continuous Calibration is unavailable: the GPU feature matching could not be set up");
        return out;
    }
    out.impl_ = std::move(impl);
    return out;
}

void AutoCalibration::update(Config::PanoramaVideoSettings& settings, const std::vector<AutoCalibrationCapture>& captures) {
    if (impl_) {
        impl_->update(settings, captures);
    }
}

// Progress is the share of filled history slots over all cameras: 30 and 50 errors in two rings of
// 100 give 80 / 200 = 0.4. Without an Impl both values are 0.
r32 AutoCalibration::getQuality(r32* progress) const {
    if (!impl_) {
        if (progress != nullptr) {
            *progress = 0.0f;
        }
        return 0.0f;
    }
    const auto& h = impl_->currentHistories;
    if (progress != nullptr) {
        i64 count = 0, capacity = 0;
        for (const CameraQualityHistory& c : h) {
            count += c.errors.len;
            capacity += c.errors.capacity;
        }
        *progress = h.empty() ? 0.0f : (histories_full(h) ? 1.0f : static_cast<r32>(count) / static_cast<r32>(capacity));
    }
    return calibration_quality(h);
}

// Needs a valid object, as do the two history getters below: they return references into the Impl
// and have no fallback.
const AutoCalibrationResult& AutoCalibration::hypothesis() const { return impl_->hypothesis; }
// Writes only the rig. Unlike the automatic apply, it leaves the hypothesis, histories and
// observations in place and does not save the project.
void AutoCalibration::applyHypothesis(Config::PanoramaVideoSettings& settings) {
    if (impl_ && impl_->hypothesis.invalid == 0) {
        rig_of(settings) = impl_->hypothesis.rig;
    }
}
i32 AutoCalibration::observationCount() const { return impl_ ? impl_->observations.len : 0; }
void AutoCalibration::clearObservations() {
    if (impl_) {
        impl_->emptyRing();
    }
}
bool AutoCalibration::readyToSolve() const { return impl_ && impl_->readyToSolve; }
// Takes effect in a later update(), once the ring is full and no solve is running.
void AutoCalibration::setReadyToSolve(bool ready) {
    if (impl_) {
        impl_->readyToSolve = ready;
    }
}
const std::vector<CameraQualityHistory>& AutoCalibration::currentHistories() const { return impl_->currentHistories; }
const std::vector<CameraQualityHistory>& AutoCalibration::hypothesisHistories() const {
    return impl_->hypothesisHistories;
}
const std::map<i32, Texture>& AutoCalibration::keyframeImages() const {
    // Static, so the returned reference stays valid when there is no Impl.
    static const std::map<i32, Texture> none;
    return impl_ ? impl_->keyframeImages : none;
}
i32 AutoCalibration::keyframesTaken() const { return impl_ ? impl_->keyframesTaken : 0; }
i32 AutoCalibration::solvesRequested() const { return impl_ ? impl_->solvesRequested : 0; }
std::vector<std::pair<i32, i32>> AutoCalibration::detectionCounts() const {
    std::vector<std::pair<i32, i32>> out;
    if (impl_) {
        for (auto& [camera, detector] : impl_->detectors) {
            out.emplace_back(camera, detector->getFeatures().count);
        }
    }
    return out;
}

} // namespace Kavo
