#pragma once
// Kavo::ImageTransferHwDecoder: the image transfer of inputs that deliver
// coded video (LLTP, RTP, RTSP, coded pipelines, raw recordings). Toward the
// engine it is an ordinary Kavo::ImageTransferApi; toward the capture thread
// it offers Kavo::ImageTransferHwDecThreadedApi, which takes one coded access
// unit at a time with its metadata. Between them: a fixed-delay queue, one
// decoder from the decoder factory (its own decode thread), frame timing,
// the optional image filter and a history of the last 64 decoded pictures'
// 16-bit values and frame status.
//
// A decoder whose decode thread failed is replaced by the render thread, at
// most once a second; meanwhile pushes drop their frames at once.
//
// Threads: capture thread (push, getCodec, isValid), render thread (the
// ImageTransferApi side), decode thread (the notify callback only).
//
// A sequence of pictures larger than the stream's bound (picture_size_limit.h:
// its declared size with a margin, or the largest level) is refused before it
// reaches the decoder: its frames are counted as decode errors and as
// refused, logged at most once a second with the sender, and decoding goes
// on at the next sequence of a size within the bound.

#include <functional>
#include <memory>
#include <string>

#include "modules/video_decoder/decoder.h"
#include "sync/image_transfer_api.h"
#include "sync/image_transfer_host.h"

namespace Kavo {

class ImageTransferHwDecThreadedApi {
public:
    virtual ~ImageTransferHwDecThreadedApi() = default;
    // Copies the bytes; may wait up to half a frame interval for the decoder.
    virtual void pushCodedFrame(Slice<const u8> bytes, OptionalFrameMetadata metadata) = 0;
    // Never waits: the frame is dropped when the decoder is busy.
    virtual void tryPushCodedFrame(Slice<const u8> bytes, OptionalFrameMetadata metadata) = 0;
    // As pushCodedFrame; what the frame gives is reported under `tag` to the
    // transfer's outcome listener (ImageTransferHwDecoder::setOutcomeListener).
    virtual void pushTaggedFrame(Slice<const u8> bytes, OptionalFrameMetadata metadata, u32 tag) = 0;
    // A coded frame of the stream went missing before the next push (lost
    // or given up on the way): the pictures that reference it are damaged.
    virtual void markMissingFrame() = 0;
    // Wakes whoever waits for this transfer's next picture (the render loop
    // synced to it) without a picture: the stream lost a frame and the
    // player's next report must ask for a start point now, not when a
    // picture shows again.
    virtual void wakePictureWaiters() = 0;
    virtual i32 getCodec() = 0;
    virtual bool isValid() = 0;
};

// Makes a decoder (instance_video_decoder unless a test supplies another).
using DecoderMaker = std::function<std::unique_ptr<Decoder>(ImageTransferHost* engine, i32 codec, i32 textureFilter,
                                                            DecoderNotifyCallback notify, void* notifyContext)>;

struct DecodeHistoryEntry {
    u16 value16 = 0;
    u8 frameStatus = 0;
};

class ImageTransferHwDecoder final : public ImageTransferApi, public ImageTransferHwDecThreadedApi {
public:
    // Render thread. Invalid ("Failed to create video decoder" logged) when
    // no working decoder could be made.
    static std::unique_ptr<ImageTransferHwDecoder> create(ImageTransferHost* engine,
                                                          const ImageTransferSettings& settings,
                                                          DecoderMaker maker = {},
                                                          r64 restartIntervalSeconds = 1.0);
    ~ImageTransferHwDecoder() override;

    // --- ImageTransferHwDecThreadedApi ---
    void pushCodedFrame(Slice<const u8> bytes, OptionalFrameMetadata metadata) override;
    void tryPushCodedFrame(Slice<const u8> bytes, OptionalFrameMetadata metadata) override;
    void pushTaggedFrame(Slice<const u8> bytes, OptionalFrameMetadata metadata, u32 tag) override;
    void markMissingFrame() override;
    void wakePictureWaiters() override;
    i32 getCodec() override;
    bool isValid() override { return state != nullptr; }

    // --- ImageTransferApi ---
    bool swapTextures(const ImageTransferSettings& settings, r64 now) override;
    u64 getPicturesShown() override;
    Texture getTexture(const ImageTransferSettings& settings, bool secondary) override;
    i32 getWidth() override { return getSize().x; }
    i32 getHeight() override { return getSize().y; }
    Vec2i getSize() override;
    ImageTransferStatistics getStatistics() override;
    r32 getFrameInterval() override;
    r64 getLastPushTime() override;
    r64 getLastUploadTime() override;
    OptionalFrameMetadata getLastUploadedMetadata() override;
    NewFrameSignal* getNewFrameSignal() override;
    i32 takeNewFrameCount() override;
    void drawGui(ImageTransferSettings& settings) override;
    std::unique_ptr<GpuDropDetector>* getDropDetector() override;
    const char* getFormatName() override;

    // The last 64 pictures that carried metadata, oldest first.
    std::vector<DecodeHistoryEntry> getDecodeHistory();
    // How often the failed decoder was replaced (for statistics and tests).
    i32 getDecoderRestarts();
    // Frames lost on the way into the decoder (here: no working decoder) and
    // inside it, pictures held back, pictures decoded (handed to the render
    // thread) and shown (uploaded), summed over the decoders it ran. Any thread.
    DecoderCounters getDecoderCounters();
    // The decoder holds its pictures back until the stream gives a start
    // point (Decoder::awaitsStartPoint). Any thread.
    bool awaitsStartPoint();
    // Names the sender of the coded frames in the line that refuses a
    // sequence of pictures larger than the stream allows (set before the
    // first push; called on the pushing thread).
    void setSenderName(std::function<std::string()> senderName);
    // The size the stream declared (its settings' width and height; 0 or
    // less: nothing declared, the largest level holds). Before the first push.
    void setDeclaredPictureSize(i32 width, i32 height);
    // Where the outcomes of tagged frames go (pushTaggedFrame), from every
    // decoder the transfer runs; set before the first push. Decode threads.
    void setOutcomeListener(FrameOutcomeListener listener);

    struct State;

private:
    explicit ImageTransferHwDecoder(std::unique_ptr<State> state);
    void push(Slice<const u8> bytes, OptionalFrameMetadata metadata, bool blocking, std::optional<u32> tag = {});
    std::unique_ptr<State> state;
};

// Notify callback of the decoders (context: the transfer's State): counts a
// picture shown and on the transfer's new-frame signal.
void hw_decoder_on_picture(void* transferState);

} // namespace Kavo
