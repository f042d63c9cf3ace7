/*
 * Coded frames pass a size check and a delay queue on the pushing thread, go to a replaceable
 * Decoder, and come out as a texture on the render thread. The two sides meet in State: atomics
 * carry settings and times, the queue has its own mutex, and the current decoder is taken as a
 * shared_ptr copy so that no lock is held while it decodes. Pictures are announced through
 * hw_decoder_on_picture, and swapTextures uploads them, applies the filter and replaces a failed
 * decoder. Frames lost before the decoder leave a gap mark, which the next queued frame carries.
 */
#include "modules/video_decoder/image_transfer_hw_decoder.h"

#include <imgui.h>

#include <algorithm>
#include <mutex>
#include <string>

#include "config/field_bounds.h"
#include "graphics/im_draw/image_filter.h"
#include "gui/imgui_user.h"
#include "utils/checked_cast.h"
#include "modules/video_decoder/decoder_factory.h"
#include "video_bitstream/picture_size_limit.h"
#include "modules/video_decoder/software_video_decoder.h"
#include "sync/gpu_drop_detector.h"
#include "sync/image_transfer.h"
#include "sync/image_transfer_gui.h"
#include "utils/chrono.h"
#include "utils/kavo_assert.h"
#include "utils/log.h"
#include "utils/thread.h"
#include "utils/timer.h"

namespace Kavo {

namespace {
// Length of the decode history; the array is full from the start, so entries not yet written hold
// their default values.
constexpr i32 kHistory = 64;
} // namespace

// Lives on the heap at a fixed address, because the decoders keep a raw pointer to it for their
// picture callback. Moving the owning unique_ptr into the transfer leaves that address unchanged.
struct ImageTransferHwDecoder::State {
    ImageTransferHost* engine = nullptr;
    DecoderMaker maker;
    Timer pushTimer;
    Mutex<std::vector<CodedFrame>> frameQueue{"ImageTransferHwDecoder::frameQueue"};
    // Smoothed seconds between deliveries to the decoder, not between pushes: frames held by the
    // delay or skipped do not count as deliveries.
    std::atomic<r32> frameInterval{0.0f};
    std::atomic<r64> lastPushTime{0.0};
    std::atomic<r64> lastUploadTime{0.0};
    Mutex<PodRingbuf<r64>> frameTimeHistory;
    NewFrameSignal newFrameSignal;
    // The decoder is shared with the capture thread, which calls it outside
    // the lock; a replaced decoder is destroyed by the render thread once the
    // capture thread no longer holds it.
    std::mutex decoderLock;
    std::shared_ptr<Decoder> decoder;
    // Decoders taken out of use but perhaps still inside a call on the capture thread. Nothing
    // hands out new references to them, so their use count can only fall.
    std::vector<std::shared_ptr<Decoder>> retired;
    Timer restartTimer;
    r64 restartInterval = 1.0;
    i32 restarts = 0;
    // Set when a frame is refused, finds no valid decoder or is reported missing; the next frame
    // to enter the queue takes it and clears it.
    std::atomic<bool> gapBeforeNext{false};
    std::atomic<u64> framesDroppedHere{0};
    // Pictures the decoders handed over, over every decoder this transfer ran
    // (decode threads add, any thread reads): a frame that decodes to no
    // picture (bogus bytes) is never counted as shown.
    std::atomic<u64> picturesDecoded{0}; // handed to the render thread (decode thread writes)
    std::atomic<u64> picturesShown{0};   // uploaded by swapTextures (render thread writes)
    Mutex<DecoderCounters> retiredCounters{"ImageTransferHwDecoder::retiredCounters"};
    OptionalFrameMetadata lastMetadata;
    std::atomic<i32> delayFrames{0};
    std::unique_ptr<ImageFilter> imageFilter;
    std::unique_ptr<GpuDropDetector> dropDetector;
    i32 codec = 0;
    // MJPEG frames skipped since the last delivered one, minus one. Only push touches it, and it
    // is not atomic, so pushes must not run concurrently.
    i32 skipCounter = -1;
    std::atomic<i32> skipFrames{0};
    DecodeHistoryEntry history[kHistory];
    // Capture thread: every unit's parameter sets against the stream's
    // bound, before the decoder sees them.
    CodedSequenceCheck sizeCheck;
    std::atomic<u64> framesRefused{0};
    std::function<std::string()> senderName;
    FrameOutcomeListener outcomeListener; // handed to every decoder made

    // The history starts with 200 entries' room and the creation time, so it needs the clock
    // before the first frame arrives.
    explicit State(r64 now) : frameTimeHistory("ImageTransferHwDecoder::frameTimeHistory", PodRingbuf<r64>(200, now)) {}

    // The copy keeps the decoder alive for as long as the caller uses it, even if swapTextures
    // replaces it meanwhile. Take one copy per operation; two calls may return different decoders.
    std::shared_ptr<Decoder> currentDecoder() {
        std::lock_guard<std::mutex> g(decoderLock);
        return decoder;
    }
    // Needs engine, codec and maker to be set already. Returns null when the maker yields nothing
    // or an invalid decoder, so a non-null result was valid when made. The outcome listener is
    // attached before the decoder is shared, so a replacement reports outcomes as its predecessor
    // did.
    std::shared_ptr<Decoder> makeDecoder() {
        std::unique_ptr<Decoder> d = maker(engine, codec, static_cast<i32>(TextureFilter::LinearMipmap),
                                           hw_decoder_on_picture, this);
        if (!d || !d->isValid()) {
            return nullptr;
        }
        if (outcomeListener) {
            d->setOutcomeListener(outcomeListener);
        }
        return std::shared_ptr<Decoder>(std::move(d));
    }
};

// Runs on a decode thread, so it touches only the atomic counter and the signal. The count goes up
// before the notify, so whoever wakes can expect the picture to have been counted.
void hw_decoder_on_picture(void* transferState) {
    auto* state = static_cast<ImageTransferHwDecoder::State*>(transferState);
    state->picturesDecoded.fetch_add(1, std::memory_order_relaxed);
    state->newFrameSignal.notify();
}

ImageTransferHwDecoder::ImageTransferHwDecoder(std::unique_ptr<State> s) : state(std::move(s)) {}

// Never returns null: when no decoder can be made, the transfer has a null state, and its methods
// then do nothing or return neutral values. That is why each of them tests state first.
std::unique_ptr<ImageTransferHwDecoder> ImageTransferHwDecoder::create(ImageTransferHost* engine,
                                                                       const ImageTransferSettings& settings,
                                                                       DecoderMaker maker,
                                                                       r64 restartIntervalSeconds) {
    KAVO_ASSERT(get_thread_info() == thread_role_render);
    auto s = std::make_unique<State>(time_now_seconds());
    s->engine = engine;
    s->maker = maker ? std::move(maker) : DecoderMaker(instance_video_decoder);
    s->restartInterval = restartIntervalSeconds;
    // Counting from creation keeps getFrameInterval from measuring the time since clock zero
    // before the first frame is delivered.
    s->lastPushTime.store(time_now_seconds());
    s->codec = static_cast<i32>(settings.nvdec_codec);
    s->sizeCheck.setCodec(static_cast<VideoCodec>(s->codec));
    s->decoder = s->makeDecoder();
    if (!s->decoder) {
        KAVO_LOG_ERROR("Failed to create video decoder");
        return std::unique_ptr<ImageTransferHwDecoder>(new ImageTransferHwDecoder(nullptr));
    }
    s->skipFrames.store(settings.skip_frames);
    s->imageFilter = ImageFilter::create();
    s->dropDetector = GpuDropDetector::create(engine);
    return std::unique_ptr<ImageTransferHwDecoder>(new ImageTransferHwDecoder(std::move(s)));
}

ImageTransferHwDecoder::~ImageTransferHwDecoder() {
    if (!state) {
        return;
    }
    state->dropDetector.reset();
    state->imageFilter.reset();
    // Must happen while the rest of State is still whole, since the decode thread may call
    // hw_decoder_on_picture until it is joined.
    state->decoder.reset(); // stops and joins its decode thread
    state->retired.clear();
}

// Queues the frame, takes out whatever exceeds the delay and hands that to the decoder. With
// blocking set, each hand-over may wait a bounded time; without it, tryDecode is used. The tag
// travels with its own frame, which the delay may hold back until later pushes.
void ImageTransferHwDecoder::push(Slice<const u8> bytes, OptionalFrameMetadata metadata, bool blocking,
                                  std::optional<u32> tag) {
    if (!state) {
        return;
    }
    if (!state->sizeCheck.admit(bytes.data, bytes.count, state->senderName)) {
        // Never decoded: the decoder goes on after a gap, at the next start point.
        state->framesRefused.fetch_add(1);
        state->gapBeforeNext.store(true);
        return;
    }
    // Taken before decoding, so time spent waiting for the decoder does not shift the recorded
    // push time.
    const r64 t = time_now_seconds();
    std::vector<CodedFrame> taken;
    {
        auto queue = state->frameQueue.lock();
        CodedFrame frame;
        frame.bytes.append(bytes.data, bytes.count);
        frame.metadata = std::move(metadata);
        // The mark is bound to this frame's place in the queue, so a delay does not move the gap
        // onto frames queued earlier.
        frame.followsGap = state->gapBeforeNext.exchange(false);
        frame.outcomeTag = tag;
        queue->push_back(std::move(frame));
        const i32 delay = state->delayFrames.load();
        i32 n = KAVO_CAST(i32, queue->size());
        // The newest delay frames stay behind. With 5 queued and a delay of 3, n is 2 and the two
        // oldest leave; with 2 queued, n is -1 and nothing does. Lowering the delay to 0 releases
        // the whole queue at the next push.
        if (delay > 0) {
            n -= delay;
        }
        if (n > 0) {
            taken.insert(taken.end(), std::make_move_iterator(queue->begin()),
                         std::make_move_iterator(queue->begin() + n));
            queue->erase(queue->begin(), queue->begin() + n);
        }
    }
    // The queue lock is already released here, so a decoder that blocks does not hold up
    // getStatistics.
    const std::shared_ptr<Decoder> decoder = state->currentDecoder();
    bool delivered = false;
    if (decoder && decoder->isValid()) {
        for (CodedFrame& frame : taken) {
            if (state->codec == static_cast<i32>(VideoCodec::Mjpeg)) {
                state->skipCounter += 1;
                // With a skip of 2 the counter goes from -1 to 0 and 1, both skipped, then to 2,
                // which is delivered and resets it: every third frame is decoded. A skip of 0
                // delivers every frame. Non-blocking pushes use 2 whatever the setting.
                const i32 skip = blocking ? state->skipFrames.load() : 2;
                if (state->skipCounter < skip) {
                    continue;
                }
                state->skipCounter = -1;
            }
            if (blocking) {
                // Waits at most half the usual interval, so that a slow decoder does not stall the
                // pushing thread for long. An interval of 0.04 s gives 20 ms; the initial 0 is
                // raised to 1 ms, and 0.3 s is cut from 150 to 100 ms.
                const r32 ms = std::clamp(state->frameInterval.load() * 0.5f * 1000.0f, 1.0f, 100.0f);
                decoder->decode(std::move(frame), KAVO_CAST(i32, ms));
            } else {
                decoder->tryDecode(std::move(frame));
            }
            delivered = true;
        }
    } else if (!taken.empty()) {
        // No decoder takes them: the next decoder starts after a gap.
        state->framesDroppedHere.fetch_add(taken.size());
        state->gapBeforeNext.store(true);
    }
    if (delivered) {
        state->frameTimeHistory.lock()->pushBack(t);
        state->lastPushTime.store(t);
        // The lap runs from one delivering push to the next. A tenth of the difference is blended
        // in: an average of 0.040 s and a lap of 0.060 s give 0.042 s, so one late frame hardly
        // moves it.
        const r32 dt = KAVO_CAST(r32, state->pushTimer.lapSeconds());
        const r32 i = state->frameInterval.load();
        state->frameInterval.store(i + 0.1f * (dt - i));
    }
}

void ImageTransferHwDecoder::pushCodedFrame(Slice<const u8> bytes, OptionalFrameMetadata metadata) {
    push(bytes, std::move(metadata), true);
}

void ImageTransferHwDecoder::tryPushCodedFrame(Slice<const u8> bytes, OptionalFrameMetadata metadata) {
    push(bytes, std::move(metadata), false);
}

void ImageTransferHwDecoder::pushTaggedFrame(Slice<const u8> bytes, OptionalFrameMetadata metadata, u32 tag) {
    push(bytes, std::move(metadata), true, tag);
}

void ImageTransferHwDecoder::markMissingFrame() {
    if (state) {
        state->gapBeforeNext.store(true);
    }
}

void ImageTransferHwDecoder::wakePictureWaiters() {
    if (state) {
        state->newFrameSignal.notify();
    }
}

i32 ImageTransferHwDecoder::getCodec() {
    return state ? state->codec : 0;
}

// Runs once per rendered frame: frees retired decoders, replaces a failed one, then uploads a new
// picture if there is one. Returns true only when the texture changed.
bool ImageTransferHwDecoder::swapTextures(const ImageTransferSettings& settings, r64) {
    if (!state) {
        return false;
    }
    // Negative delays become 0; push reads this atomic instead of the settings.
    state->delayFrames.store(std::max(settings.delay_frames, 0));
    // Replaced decoders go once the capture thread has let go of them.
    std::erase_if(state->retired, [](const std::shared_ptr<Decoder>& d) { return d.use_count() == 1; });
    std::shared_ptr<Decoder> decoder = state->currentDecoder();
    // A hardware decoder that failed is replaced by the software decoder at
    // once and for good; any other is restarted at most once an interval.
    const bool fallBack = decoder && decoder->hasFailed() && decoder->fallsBackToSoftware();
    // The interval keeps a decoder that fails immediately from being rebuilt on every rendered
    // frame. The timer restarts before the attempt, so a failed attempt waits its turn as well.
    if (decoder && decoder->hasFailed() &&
        (fallBack || state->restartTimer.elapsedSeconds() >= state->restartInterval)) {
        state->restartTimer.start();
        if (fallBack) {
            KAVO_LOG_ERROR("The %s video decoder failed; decoding this input in software from now on",
                           decoder->getName());
            // Changing the maker, not just this one decoder, makes later restarts use software
            // too.
            state->maker = DecoderMaker(SoftwareVideoDecoder::create);
        } else {
            KAVO_LOG_ERROR("The %s video decoder stopped; starting a new one", decoder->getName());
        }
        std::shared_ptr<Decoder> fresh = state->makeDecoder();
        // If no new decoder could be made, the failed one stays current, so state->decoder is not
        // left null.
        if (fresh) {
            std::lock_guard<std::mutex> g(state->decoderLock);
            // The old decoder's totals are saved before it is retired, since getDecoderCounters
            // asks only the current decoder. Without this the sums would fall back at each
            // restart.
            const DecoderCounters old = state->decoder->getCounters();
            {
                auto sum = state->retiredCounters.lock();
                add_decoder_counters(*sum, old);
            }
            state->retired.push_back(std::move(state->decoder));
            state->decoder = fresh;
            state->restarts += 1;
            // Also drops this function's reference to the old decoder, leaving the retired list
            // and possibly the capture thread as holders.
            decoder = fresh;
        }
    }
    if (!decoder || !decoder->isValid()) {
        return false;
    }
    // Set on every call, so a decoder that has just replaced another gets the setting before its
    // first upload.
    decoder->setGenerateMipmaps(settings.generate_mipmaps);
    const bool changed = decoder->uploadDecodedImageToGl();
    if (changed) {
        if (settings.apply_filter && state->imageFilter) {
            state->imageFilter->apply(image_filter_settings(settings.filter), decoder->getTexture());
        }
        state->lastMetadata = decoder->getLastMetadata();
        if (state->lastMetadata.has_value()) {
            // Shifts the history left by one, dropping the oldest entry, so the newest is at the
            // end. Pictures without metadata add no entry.
            std::move(state->history + 1, state->history + kHistory, state->history);
            state->history[kHistory - 1] = {state->lastMetadata->value16,
                                            static_cast<u8>(decoder->getFrameStatus() ? 1 : 0)};
        }
        state->lastUploadTime.store(time_now_seconds());
        state->picturesShown.fetch_add(1, std::memory_order_relaxed);
    }
    if (state->dropDetector) {
        // Called even when nothing changed, with the flag telling the detector so. It is given the
        // texture getTexture would show, filtered if the filter is on.
        state->dropDetector->update(getTexture(settings, false), settings, changed);
    }
    return changed;
}

Texture ImageTransferHwDecoder::getTexture(const ImageTransferSettings& settings, bool secondary) {
    if (secondary) {
        return Texture();
    }
    if (!state) {
        return Texture();
    }
    const std::shared_ptr<Decoder> decoder = state->currentDecoder();
    if (!decoder || !decoder->isValid()) {
        return state->engine->getPlaceholderTexture();
    }
    // Until the filter has produced an output, the unfiltered decoder texture is shown instead.
    if (settings.apply_filter && state->imageFilter && state->imageFilter->getOutput().isValid()) {
        return state->imageFilter->getOutput();
    }
    return decoder->getTexture();
}

Vec2i ImageTransferHwDecoder::getSize() {
    if (!state) {
        return {0, 0};
    }
    const std::shared_ptr<Decoder> decoder = state->currentDecoder();
    if (!decoder || !decoder->isValid()) {
        return {0, 0};
    }
    return texture_size(decoder->getTexture());
}

ImageTransferStatistics ImageTransferHwDecoder::getStatistics() {
    ImageTransferStatistics s;
    if (!state) {
        return s;
    }
    s.delayFrames = state->delayFrames.load();
    const i32 queued = KAVO_CAST(i32, state->frameQueue.lock()->size());
    // A delay that was just lowered leaves more frames queued than it allows until the next push:
    // with 5 queued and a delay of 2, this reports 2.
    s.bufferedFrames = std::clamp(queued, 0, s.delayFrames);
    s.frameTimeHistory = &state->frameTimeHistory;
    // The pointer set above refers into this transfer's state, so the statistics must not outlive
    // the transfer.
    const std::shared_ptr<Decoder> decoder = state->currentDecoder();
    s.receiving = decoder && decoder->isValid() && decoder->isReady();
    return s;
}

r32 ImageTransferHwDecoder::getFrameInterval() {
    if (!state) {
        return -1.0f;
    }
    // The time since the last delivery is passed along with the average, because the average alone
    // stays frozen once frames stop coming.
    return image_transfer_frame_interval(state->frameInterval.load(),
                                         KAVO_CAST(r32, time_now_seconds() - state->lastPushTime.load()));
}

r64 ImageTransferHwDecoder::getLastPushTime() {
    return state ? state->lastPushTime.load() : 0.0;
}

r64 ImageTransferHwDecoder::getLastUploadTime() {
    return state ? state->lastUploadTime.load() : 0.0;
}

OptionalFrameMetadata ImageTransferHwDecoder::getLastUploadedMetadata() {
    return state ? state->lastMetadata : OptionalFrameMetadata();
}

NewFrameSignal* ImageTransferHwDecoder::getNewFrameSignal() {
    return state ? &state->newFrameSignal : nullptr;
}

i32 ImageTransferHwDecoder::takeNewFrameCount() {
    // Reading and clearing are one atomic step, so a picture announced in between is not lost;
    // with several callers, each count goes to just one of them.
    return state ? state->newFrameSignal.count.exchange(0) : 0;
}

void ImageTransferHwDecoder::drawGui(ImageTransferSettings& settings) {
    if (!state) {
        return;
    }
    draw_image_filter_and_drop_detector_gui(state->imageFilter.get(), state->dropDetector.get(), settings);
    const bool open = ImGui::TreeNode("HW Decoder");
    KavoProbeItem("HW Decoder");
    if (!open) {
        return;
    }
    const std::shared_ptr<Decoder> decoder = state->currentDecoder();
    // The line is its own probe label: a panel test reads what it says.
    const std::string colorFormat = std::string("Color Format: ") + (decoder ? decoder->getColorFormatName() : "");
    ImGui::TextUnformatted(colorFormat.c_str());
    KavoProbeItem(("HW Decoder/" + colorFormat).c_str());
    if (state->codec == static_cast<i32>(VideoCodec::Mjpeg)) {
        const auto skip = KAVO_FIELD_BOUNDS(Config::ImageTransferSettings, skip_frames);
        if (ImGui::DragInt("Skip Frame", &settings.skip_frames, 0.1f, skip.low, skip.high, "%i frames",
                           ImGuiSliderFlags_AlwaysClamp)) {
            // push reads this copy on its own thread, so the settings object is never shared with
            // it.
            state->skipFrames.store(std::clamp(settings.skip_frames, skip.low, skip.high));
        }
        KavoProbeItem("HW Decoder/Skip Frame");
        if (ImGui::IsItemHovered()) {
            ImGui::SetTooltip("Skips the set number of frames in row(MJPEG only).");
        }
    }
    ImGui::TreePop();
}

// Points to the owner inside this transfer, so it is valid only while the transfer lives; the
// detector it holds may be null.
std::unique_ptr<GpuDropDetector>* ImageTransferHwDecoder::getDropDetector() {
    return state ? &state->dropDetector : nullptr;
}

const char* ImageTransferHwDecoder::getFormatName() {
    if (!state) {
        return "Invalid Decoder";
    }
    const std::shared_ptr<Decoder> decoder = state->currentDecoder();
    return decoder && decoder->isValid() ? decoder->getName() : "Invalid Decoder";
}

std::vector<DecodeHistoryEntry> ImageTransferHwDecoder::getDecodeHistory() {
    if (!state) {
        return {};
    }
    return std::vector<DecodeHistoryEntry>(state->history, state->history + kHistory);
}

i32 ImageTransferHwDecoder::getDecoderRestarts() {
    return state ? state->restarts : 0;
}

void ImageTransferHwDecoder::setSenderName(std::function<std::string()> senderName) {
    if (state) {
        state->senderName = std::move(senderName);
    }
}

void ImageTransferHwDecoder::setDeclaredPictureSize(i32 width, i32 height) {
    if (state) {
        state->sizeCheck.setLimit(PictureSizeLimit::declared(width, height));
    }
}

// Kept for decoders made later and also given to the current one. The lock keeps swapTextures from
// exchanging the decoder between the two steps.
void ImageTransferHwDecoder::setOutcomeListener(FrameOutcomeListener listener) {
    if (!state) {
        return;
    }
    std::lock_guard<std::mutex> g(state->decoderLock);
    state->outcomeListener = std::move(listener);
    if (state->decoder) {
        state->decoder->setOutcomeListener(state->outcomeListener);
    }
}

bool ImageTransferHwDecoder::awaitsStartPoint() {
    if (!state) {
        return false;
    }
    const std::shared_ptr<Decoder> decoder = state->currentDecoder();
    return decoder != nullptr && decoder->awaitsStartPoint();
}

// Adds up the retired decoders, the current one and what this transfer counted itself. A refused
// frame never reaches a decoder, so it is added here, both as a decode error and as refused: 3
// refusals raise each of the two by 3.
DecoderCounters ImageTransferHwDecoder::getDecoderCounters() {
    if (!state) {
        return {};
    }
    DecoderCounters sum = state->retiredCounters.copy();
    if (const std::shared_ptr<Decoder> decoder = state->currentDecoder()) {
        add_decoder_counters(sum, decoder->getCounters());
    }
    sum.framesDropped += state->framesDroppedHere.load();
    sum.decodeErrors += state->framesRefused.load();
    sum.framesRefused += state->framesRefused.load();
    sum.picturesDecoded += state->picturesDecoded.load(std::memory_order_relaxed);
    sum.picturesShown += state->picturesShown.load(std::memory_order_relaxed);
    return sum;
}

u64 ImageTransferHwDecoder::getPicturesShown() {
    return state ? state->picturesShown.load(std::memory_order_relaxed) : 0;
}

} // namespace Kavo
