#pragma once
// The two sides of every image transfer.
//
// Kavo::ImageTransferApi (render thread): swapTextures once per rendered
// frame uploads the newest picture; getTexture gives what to draw.
// Kavo::ImageTransferThreadedApi (one capture thread): acquireFrame hands out
// GPU-mapped memory in the format's layout, the capture fills it
// (frame_copy_image_data) and commitFrame publishes it with its optional
// metadata. Capture threads never call GL. Implementations: Kavo::ImageTransfer
// and its per-format classes (image_transfer.h, image_transfer_formats.h), the
// hardware-decoder transfer (modules/video_decoder).

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "config/panorama_video_settings.h"
#include "graphics/texture/texture.h"
#include "math/vec.h"
#include "types/frame.h"
#include "types/frame_metadata.h"
#include "utils/mutex.h"
#include "utils/pod_ringbuf.h"

namespace Kavo {

class GpuDropDetector;

using ImageTransferSettings = Config::ImageTransferSettings;

// Counts commits (or decoded pictures); the input synchronisation waits on it.
struct NewFrameSignal {
    std::atomic<i32> count{0};
    std::mutex mutex; // pairs the count's increment with the waiter's check of it, so no notify is lost
    std::condition_variable condition;

    void notify() {
        {
            std::lock_guard<std::mutex> g(mutex);
            count.fetch_add(1);
        }
        condition.notify_one();
    }
};

struct ImageTransferStatistics {
    i32 delayFrames = 0;
    i32 bufferedFrames = 0;
    Mutex<PodRingbuf<r64>>* frameTimeHistory = nullptr; // times of the last 200 commits; lock to read
    bool receiving = false;
};

class ImageTransferApi {
public:
    virtual ~ImageTransferApi() = default;
    // True when a new picture was uploaded. now: the frame time (time_now_seconds).
    virtual bool swapTextures(const ImageTransferSettings& settings, r64 now) = 0;
    virtual Texture getTexture(const ImageTransferSettings& settings, bool secondary) = 0;
    virtual i32 getWidth() = 0;
    virtual i32 getHeight() = 0;
    virtual Vec2i getSize() = 0;
    virtual ImageTransferStatistics getStatistics() = 0;
    // Smoothed seconds between pictures; -1 when none came for ten intervals.
    virtual r32 getFrameInterval() = 0;
    virtual r64 getLastPushTime() = 0;
    virtual r64 getLastUploadTime() = 0;
    virtual OptionalFrameMetadata getLastUploadedMetadata() = 0;
    virtual NewFrameSignal* getNewFrameSignal() = 0;
    // Commits (pictures) since the last call.
    virtual i32 takeNewFrameCount() = 0;
    virtual void drawGui(ImageTransferSettings& settings) = 0;
    virtual std::unique_ptr<GpuDropDetector>* getDropDetector() = 0;
    virtual const char* getFormatName() = 0;
    // Pictures swapTextures uploaded since the transfer was made: the
    // pictures shown (one committed and replaced by a newer before the next
    // frame is never shown). 0 for a transfer that does not count them.
    virtual u64 getPicturesShown() { return 0; }
};

class ImageTransferThreadedApi {
public:
    virtual ~ImageTransferThreadedApi() = default;
    virtual VideoCaptureFormat getFormat() = 0;
    // The source's picture size changed; applied at the next swapTextures.
    virtual void requestFrameSize(Vec2i size) = 0;
    // A frame to fill, or null (the picture is dropped, no commit follows).
    virtual Frame* acquireFrame() = 0;
    virtual bool analyseFrame(const Frame& frame) = 0;
    // Exactly one commit follows every non-null acquire.
    virtual void commitFrame(OptionalFrameMetadata metadata) = 0;
};

} // namespace Kavo
