#include "modules/video_decoder/software_video_decoder.h"

#include <atomic>
#include <deque>
#include <thread>
#include <utility>

#include "video_bitstream/picture_recovery_gate.h"
#include "video_bitstream/picture_size_limit.h"
#include "modules/video_decoder/software_picture_decoder.h"
#include "platform/wake_word.h"
#include "sync/image_transfer_formats.h"
#include "utils/chrono.h"
#include "math/color.h"
#include "utils/kavo_assert.h"
#include "utils/log.h"
#include "utils/log_rate_limit.h"
#include "utils/mutex.h"
#include "utils/thread.h"
#include "utils/timer.h"

namespace Kavo {

namespace {

// Coded frames waiting for the decode thread. A predicted stream cannot lose
// a frame without spoiling the pictures after it (held back until the stream
// recovers, a second or two with intra refresh), so the queue rides out a
// decode thread that was not scheduled for a while (half a second at 30 fps;
// on a loaded machine four frames were not enough); the decoder catches up
// in a burst. Beyond it the oldest frame is dropped.
constexpr size_t kSoftwareDecodeQueue = 16;

// Waiting frames beyond which the decoder counts as fallen behind.
constexpr size_t kBacklogFrames = 4;
constexpr r64 kSkipLogSeconds = 1.0;

struct PictureInfo {
    Vec2i size;
    VideoCaptureFormat format = VideoCaptureFormat::invalid;
};

struct HandOver {
    std::deque<CodedFrame> frames;
    bool gapBeforeNext = false; // a frame was dropped after the last one queued
};

// A decoded picture kept past the decoder's callback: its planes and what
// keeps them (libavcodec's buffers, or a copy where no reference could be made).
struct HeldPicture {
    Frame frame;
    std::shared_ptr<const void> owner;
};

HeldPicture hold_picture(const DecodedPicture& picture) {
    if (picture.owner != nullptr) {
        return {picture.frame, picture.owner};
    }
    auto copy = std::make_shared<OwnedFrame>(frame_new_owned_copy(picture.frame));
    return {copy->frame, copy};
}

// Hands a picture to the transfer by reference (the render thread's upload
// reads it and lets the reference go) and commits it (any thread that holds
// the transfer's owner lock).
void commit_picture(ImageTransferConverting* transfer, HeldPicture picture, const OptionalFrameMetadata& metadata) {
    if (!transfer->commitSharedFrame(picture.frame, std::move(picture.owner), metadata)) {
        KAVO_LOG_ERROR("Decoded picture does not fit the transfer slot");
    }
}

} // namespace

size_t skip_to_refresh_point(std::deque<CodedFrame>& frames, VideoCodec codec) {
    if (frames.size() <= kBacklogFrames || codec == VideoCodec::Mjpeg) {
        return 0;
    }
    for (size_t i = frames.size(); i-- > 1;) {
        const CodedFrame& f = frames[i];
        if (opens_decoding(codec, f.bytes.data, f.bytes.len)) {
            frames.erase(frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(i));
            frames.front().followsGap = true;
            return i;
        }
    }
    return 0;
}

struct SoftwareVideoDecoder::Impl {
    ImageTransferHost* engine = nullptr;
    i32 codec = 0;
    TextureFilter textureFilter = TextureFilter::LinearMipmap;
    DecoderNotifyCallback notify = nullptr;
    void* notifyContext = nullptr;
    // Set before the first frame is queued; read by the decode thread.
    FrameOutcomeListener outcome;
    r64 creationTime = 0.0;

    std::atomic<bool> running{true};
    std::atomic<bool> started{false};
    std::atomic<bool> failed{false};
    std::atomic<bool> lastFrameOk{false};
    std::atomic<i32> colorFormat{static_cast<i32>(ColorFormat::y_cb_cr_hd_reduced)};
    Mutex<HandOver> frameAndMetadata{"DecodeThreadShared::frameAndMetadata"};
    std::atomic<u64> framesDropped{0};
    std::atomic<bool> pendingGap{false}; // a frame was dropped without the hand-over lock
    std::atomic<u64> decodeErrors{0};
    std::atomic<u64> picturesHeldBack{0};
    std::atomic<u64> framesSkipped{0};
    std::atomic<bool> awaitingStartPoint{true}; // the gate's state after the last frame decoded
    r64 lastSkipLog = -1.0; // decode thread
    // Bumped after every frame queued and at the end; the decode thread
    // sleeps on it while the queue is empty. No lock is taken to wake it: a
    // pusher preempted while holding one would leave the woken decode thread
    // blocked on it, and each such wait costs a turn of a busy core.
    std::atomic<uint32_t> wakeups{0};
    Mutex<PictureInfo> pictureInfo{"DecodeThreadShared::pictureInfo"};
    // The conversion transfer, replaced by the render thread and written by
    // the decode thread, which hands each picture over by reference (no
    // copy on the decode thread); a picture decoded while no fitting
    // transfer exists waits here, still by reference, and is committed when
    // the render thread makes one.
    struct Output {
        std::unique_ptr<ImageTransferConverting> transfer;
        HeldPicture pending;
        OptionalFrameMetadata pendingMetadata;
        bool hasPending = false;
    };
    Mutex<Output> transfer{"DecodeThreadShared::transfer"};
    std::thread thread;

    // Render thread only.
    ImageTransferSettings transferSettings;
    OptionalFrameMetadata lastMetadata;

    // Decode thread only.
    std::unique_ptr<SoftwarePictureDecoder> decoder;
    std::unique_ptr<PictureRecoveryGate> gate;
    u64 sequencePixels = 0; // of the last sequence parameter set seen
    Vec2i codedSize{0, 0};  // what libavcodec works at
    LogRateLimit codedSizeLog;

    // Queues the frame; with the queue full, the oldest frame makes room.
    // Under the hand-over lock.
    void enqueue(HandOver& slot, CodedFrame frame) {
        frame.followsGap = frame.followsGap || slot.gapBeforeNext;
        slot.gapBeforeNext = false;
        if (slot.frames.size() >= kSoftwareDecodeQueue) {
            slot.frames.pop_front();
            framesDropped.fetch_add(1);
            if (time_now_seconds() - creationTime > 5.0) {
                KAVO_LOG_WARN("Dropping data in Software decoder (is the decode load higher than the CPU can handle?)");
            }
            if (!slot.frames.empty()) {
                slot.frames.front().followsGap = true;
            } else {
                frame.followsGap = true;
            }
        }
        slot.frames.push_back(std::move(frame));
    }
    // After the hand-over lock is let go.
    void wake() {
        wakeups.fetch_add(1, std::memory_order_release);
        platform::wake_one(wakeups);
    }

    void run();
    void decodeOne(CodedFrame frame);
    void publish(const DecodedPicture& picture, const OptionalFrameMetadata& metadata);
};

void SoftwareVideoDecoder::Impl::run() {
    set_thread_info("Software Decode", thread_role_other);
    decoder = SoftwarePictureDecoder::create(codec);
    if (!decoder) {
        KAVO_LOG_ERROR("Software video decoder stopped: the decoder could not be started");
        failed.store(true);
        return;
    }
    gate = std::make_unique<PictureRecoveryGate>(static_cast<VideoCodec>(codec));
    started.store(true);
    while (running.load()) {
        // Read before the queue: a frame queued after the look below bumps
        // the count, and the wait returns at once.
        const uint32_t seen = wakeups.load(std::memory_order_acquire);
        CodedFrame frame;
        bool have = false;
        size_t skipped = 0;
        size_t behind = 0;
        {
            auto slot = frameAndMetadata.lock();
            if (!slot->frames.empty()) {
                behind = slot->frames.size();
                skipped = Kavo::skip_to_refresh_point(slot->frames, static_cast<VideoCodec>(codec));
                frame = std::move(slot->frames.front());
                slot->frames.pop_front();
                have = true;
            }
        }
        if (skipped > 0) {
            framesSkipped.fetch_add(skipped);
            const r64 now = time_now_seconds();
            if (lastSkipLog < 0.0 || now - lastSkipLog >= kSkipLogSeconds) {
                lastSkipLog = now;
                KAVO_LOG_WARN(
                    "Software decoder fell behind by %d frames: skipped %d to the next refresh point "
                    "(%llu skipped in all)",
                    static_cast<i32>(behind), static_cast<i32>(skipped),
                    static_cast<unsigned long long>(framesSkipped.load()));
            }
        }
        if (have) {
            decodeOne(std::move(frame));
        } else {
            // Asleep with the shortest slice, so that on a busy machine a
            // push lets this thread on a core at once; it decodes in the
            // default slice.
            use_waking_time_slice();
            platform::wait_while_equal(wakeups, seen);
            use_working_time_slice();
        }
    }
    decoder.reset();
}

void SoftwareVideoDecoder::Impl::decodeOne(CodedFrame frame) {
    if (frame.followsGap) {
        gate->noteGap();
    }
    if (frame.bytes.len <= 0) {
        return;
    }
    if (const std::optional<SequenceSize> size =
            find_sequence_size(static_cast<VideoCodec>(codec), frame.bytes.data, frame.bytes.len)) {
        // A sequence of smaller pictures: a new decoder, so that the buffers
        // of the larger ones go back to the system.
        const u64 pixels = u64{size->width} * size->height;
        if (pixels < sequencePixels) {
            if (std::unique_ptr<SoftwarePictureDecoder> fresh = SoftwarePictureDecoder::create(codec)) {
                decoder = std::move(fresh);
            }
        }
        sequencePixels = pixels;
    }
    // Bad data is dropped; decoding recovers at the next keyframe. Pictures
    // that reference a missing or damaged frame are decoded (they rebuild
    // the references) but not shown until the stream recovers.
    const bool whole = gate->admit(frame.bytes.data, frame.bytes.len);
    bool damaged = false;
    const PictureDecodeResult result =
        decoder->decode(frame.bytes.data, frame.bytes.len, [&](const DecodedPicture& picture) {
            if (!whole || picture.damaged) {
                damaged = damaged || picture.damaged;
                picturesHeldBack.fetch_add(1);
                return;
            }
            lastFrameOk.store(true);
            publish(picture, frame.metadata);
        });
    if (result.codedWidth != codedSize.x || result.codedHeight != codedSize.y) {
        codedSize = {result.codedWidth, result.codedHeight};
        if (u64 held = 0; codedSize.x > 0 && codedSize.y > 0 && codedSizeLog.allow(&held)) {
            KAVO_LOG_INFO("Software decoder: decoding a sequence of %dx%d coded pictures%s", codedSize.x,
                          codedSize.y, log_suppressed_note(held).c_str());
        }
    }
    if (result.failed || damaged) {
        decodeErrors.fetch_add(1);
        gate->noteDamaged();
    }
    if (result.failed) {
        lastFrameOk.store(false);
    } else if (result.pictures > 0 && whole && !damaged) {
        lastFrameOk.store(true);
    }
    awaitingStartPoint.store(gate->recovering());
    if (frame.outcomeTag && outcome) {
        outcome(*frame.outcomeTag, !result.failed && result.pictures > 0 && !damaged);
    }
}

void SoftwareVideoDecoder::Impl::publish(const DecodedPicture& picture, const OptionalFrameMetadata& metadata) {
    const Frame& source = picture.frame;
    const VideoCaptureFormat format = source.format;
    const Vec2i size{source.width, source.height};
    colorFormat.store(static_cast<i32>(picture.colorFormat));
    pictureInfo.set(PictureInfo{size, format});

    HeldPicture held = hold_picture(picture);
    HeldPicture replaced; // an older pending picture, let go after the lock
    auto out = transfer.lock();
    if (!out->transfer || out->transfer->getFormat() != format || out->transfer->getSize() != size) {
        // The render thread makes a fitting transfer at its next upload; the
        // picture is made available all the same.
        replaced = std::exchange(out->pending, std::move(held));
        out->pendingMetadata = metadata;
        out->hasPending = true;
    } else {
        replaced = std::exchange(out->pending, HeldPicture{});
        out->hasPending = false;
        commit_picture(out->transfer.get(), std::move(held), metadata);
    }
    out.unlock();
    if (notify != nullptr) {
        notify(notifyContext);
    }
}

SoftwareVideoDecoder::SoftwareVideoDecoder(std::unique_ptr<Impl> i) : impl(std::move(i)) {}

std::unique_ptr<SoftwareVideoDecoder> SoftwareVideoDecoder::create(ImageTransferHost* engine, i32 codec,
                                                                   i32 textureFilter, DecoderNotifyCallback notify,
                                                                   void* notifyContext) {
    KAVO_ASSERT(get_thread_info() == thread_role_render);
    if (!software_decoder_supports_codec(codec)) {
        KAVO_LOG_ERROR("Invalid codec %d", codec);
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    impl->engine = engine;
    impl->codec = codec;
    impl->textureFilter = static_cast<TextureFilter>(textureFilter);
    impl->notify = notify;
    impl->notifyContext = notifyContext;
    impl->creationTime = time_now_seconds();
    impl->awaitingStartPoint.store(static_cast<VideoCodec>(codec) != VideoCodec::Mjpeg);
    Impl* raw = impl.get();
    impl->thread = std::thread([raw] { raw->run(); });
    return std::unique_ptr<SoftwareVideoDecoder>(new SoftwareVideoDecoder(std::move(impl)));
}

SoftwareVideoDecoder::~SoftwareVideoDecoder() {
    if (!impl) {
        return;
    }
    impl->running.store(false);
    impl->wake();
    if (impl->thread.joinable()) {
        impl->thread.join();
    }
}

void SoftwareVideoDecoder::decode(CodedFrame frame, i32 timeoutMs) {
    if (!impl || impl->failed.load()) {
        return; // a dead decoder drops the frame at once instead of waiting out the timeout
    }
    const Timer timer;
    while (impl->frameAndMetadata.lock()->frames.size() >= kSoftwareDecodeQueue && timer.elapsedMillis() < timeoutMs &&
           !impl->failed.load()) {
        time_sleep_ms(1);
    }
    impl->enqueue(*impl->frameAndMetadata.lock(), std::move(frame));
    impl->wake();
}

void SoftwareVideoDecoder::tryDecode(CodedFrame frame) {
    if (!impl || impl->failed.load()) {
        return;
    }
    {
        auto slot = impl->frameAndMetadata.tryLock();
        if (!slot.ownsLock()) {
            // Dropped: the next frame that gets in follows a gap.
            impl->framesDropped.fetch_add(1);
            impl->pendingGap.store(true);
            return;
        }
        frame.followsGap = frame.followsGap || impl->pendingGap.exchange(false);
        impl->enqueue(*slot, std::move(frame));
    }
    impl->wake();
}

bool SoftwareVideoDecoder::uploadDecodedImageToGl() {
    KAVO_ASSERT(get_thread_info() == thread_role_render);
    if (!impl) {
        return false;
    }
    const PictureInfo info = impl->pictureInfo.copy();
    if (info.size.x <= 0 || info.size.y <= 0) {
        return false;
    }
    auto out = impl->transfer.lock();
    std::unique_ptr<ImageTransferConverting>& t = out->transfer;
    if (!t || t->getFormat() != info.format || t->getSize() != info.size) {
        if (info.format == VideoCaptureFormat::nv12) {
            t = std::make_unique<ImageTransferNv12>(impl->engine, info.size, impl->textureFilter, false);
        } else {
            t = std::make_unique<ImageTransferYuv>(impl->engine, info.size, impl->textureFilter, false);
        }
    }
    if (out->hasPending && out->pending.frame.format == info.format &&
        Vec2i{out->pending.frame.width, out->pending.frame.height} == info.size) {
        commit_picture(t.get(), std::exchange(out->pending, HeldPicture{}), out->pendingMetadata);
        out->hasPending = false;
    }
    impl->transferSettings.color_format = static_cast<ColorFormat>(impl->colorFormat.load());
    impl->transferSettings.generate_mipmaps = generateMipmaps_;
    const bool changed = t->swapTextures(impl->transferSettings, time_now_seconds());
    if (changed) {
        impl->lastMetadata = t->getLastUploadedMetadata();
    }
    return changed;
}

Texture SoftwareVideoDecoder::getTexture() {
    if (impl) {
        auto out = impl->transfer.lock();
        if (out->transfer) {
            return out->transfer->getTexture(impl->transferSettings, false);
        }
        return impl->engine->getPlaceholderTexture();
    }
    return Texture();
}

bool SoftwareVideoDecoder::isReady() {
    return impl && impl->started.load() && !impl->failed.load();
}

const char* SoftwareVideoDecoder::getColorFormatName() {
    return ycbcr_range_name(static_cast<ColorFormat>(impl ? impl->colorFormat.load() : 2));
}

OptionalFrameMetadata SoftwareVideoDecoder::getLastMetadata() {
    return impl ? impl->lastMetadata : OptionalFrameMetadata();
}

bool SoftwareVideoDecoder::getFrameStatus() {
    return impl && impl->lastFrameOk.load();
}

bool SoftwareVideoDecoder::hasFailed() {
    return impl && impl->failed.load();
}

void SoftwareVideoDecoder::setOutcomeListener(FrameOutcomeListener listener) {
    if (impl) {
        impl->outcome = std::move(listener);
    }
}

bool SoftwareVideoDecoder::awaitsStartPoint() {
    return impl && impl->awaitingStartPoint.load();
}

DecoderCounters SoftwareVideoDecoder::getCounters() {
    DecoderCounters c;
    if (impl) {
        c.framesDropped = impl->framesDropped.load();
        c.decodeErrors = impl->decodeErrors.load();
        c.picturesHeldBack = impl->picturesHeldBack.load();
        c.framesSkipped = impl->framesSkipped.load();
    }
    return c;
}

} // namespace Kavo
