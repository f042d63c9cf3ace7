/*
 * Feeds coded frames from a derived class's receiver into a hardware decoder and the frame cache.
 * init checks the settings, stops the old receiver, replaces the decoder and then starts the
 * receiver with context_, through which push_coded_network_frame finds its targets. update runs
 * init when a start was requested and copies the decoded picture's size into the stream record.
 * Since the callback uses the decoder through a raw pointer, the receiver has to be stopped
 * whenever decoder_ is released.
 */
#include "modules/video_capture/coded_network_capture.h"

#include "utils/log.h"

namespace Kavo {

// Relies on init having filled the context before the receiver starts; the decoder pointer is used
// without a null test.
void push_coded_network_frame(void* context, const u8* data, u32 size) {
    auto* ctx = static_cast<CodedFrameContext*>(context);
    const Slice<const u8> bytes{data, static_cast<i32>(size)};
    ctx->decoder->pushCodedFrame(bytes, OptionalFrameMetadata::none());
    // The local shared_ptr keeps the manager alive until the push is done.
    std::shared_ptr<FrameCacheManager> cache = ctx->capture->getFrameCacheManager();
    if (cache != nullptr && cache->isValid()) {
        cache->pushCodedFrame(bytes, ctx->codec, ctx->capture->getStreamId());
    }
}

CodedNetworkCapture::CodedNetworkCapture(CaptureEngine* engine, Config::PanoramaVideoStream* stream)
    : VideoCaptureBase(stream->id, stream->uuid, engine, nullptr) {}

// receiverStop is pure virtual here and the derived part is already gone, so this destructor
// cannot stop the receiver itself.
CodedNetworkCapture::~CodedNetworkCapture() {
    // The twins stop their receiver in their own destructors; the decoder goes last.
    decoder_.reset();
}

ImageTransferApi* CodedNetworkCapture::getImageTransfer(const Config::PanoramaVideoStream*) {
    return decoder_ != nullptr && decoder_->isValid() ? decoder_.get() : nullptr;
}

void CodedNetworkCapture::update(const CaptureUpdateParams&, Config::PanoramaVideoStream* stream) {
    if (restartRequested_ && hasSource(*stream)) {
        init(stream);
    }
    // Cleared whether init ran, failed or was skipped, so that a bad source is not tried again on
    // each update.
    restartRequested_ = false;
    if (decoder_ != nullptr && decoder_->isValid()) {
        const Texture texture = decoder_->getTexture(stream->typeData.video.image_transfer, false);
        if (texture.isValid()) {
            // init hands the recorded size to the next decoder as its declared picture size.
            stream->typeData.video.width = texture.getWidth();
            stream->typeData.video.height = texture.getHeight();
        }
    }
}

bool CodedNetworkCapture::init(Config::PanoramaVideoStream* stream) {
    // Both checks come before receiverStop, so a refused source or codec leaves a running
    // reception as it is.
    if (const char* error = sourceError(*stream)) {
        KAVO_LOG_ERROR("%s", error);
        return false;
    }
    const Config::NvdecCodec codec = stream->typeData.video.image_transfer.nvdec_codec;
    if (codec != Config::NvdecCodec::h264 && codec != Config::NvdecCodec::m_j_p_e_g) {
        KAVO_LOG_ERROR("%s", codecError());
        return false;
    }
    // The running receiver still calls into the decoder: stop it first.
    receiverStop();
    decoder_.reset();
    decoder_ = ImageTransferHwDecoder::create(engine_->getImageTransferHost(), stream->typeData.video.image_transfer);
    if (decoder_ == nullptr || !decoder_->isValid()) {
        decoder_.reset();
        KAVO_LOG_ERROR("Failed to initialize hardware decoder");
        return false;
    }
    decoder_->setDeclaredPictureSize(stream->typeData.video.width, stream->typeData.video.height);
    // The lambda owns a copy of the name and does not depend on the stream record afterwards.
    decoder_->setSenderName([name = sourceName(*stream)] { return name; });
    // Filled before receiverStart because frames may arrive on the receiver's thread at once. It
    // is a member, so its address outlasts this call.
    context_ = CodedFrameContext{decoder_.get(), this, static_cast<i32>(codec)};
    return receiverStart(*stream, &context_, codec == Config::NvdecCodec::h264);
}

void CodedNetworkCapture::stopReception() {
    receiverStop();
    decoder_.reset();
}

CaptureState CodedNetworkCapture::getCaptureState() {
    return receiverRunning() ? CaptureState::Running : CaptureState::Stopped;
}

bool CodedNetworkCapture::sendCaptureCommand(CaptureCommand command) {
    check_capture_command(command);
    switch (command) {
    case CaptureCommand::Stop: stopReception(); return true;
    // init needs the stream record, which a command does not carry, so Start is left to the next
    // update.
    case CaptureCommand::Start: restartRequested_ = true; return true;
    default: return false; // None; Pause: these inputs cannot pause
    }
}

const char* CodedNetworkCapture::codecName(const Config::PanoramaVideoStream& stream) const {
    const i32 codec = static_cast<i32>(stream.typeData.video.image_transfer.nvdec_codec);
    // The range test keeps a codec value outside 0..2 away from the name lookup.
    return codec >= 0 && codec <= 2 ? Config::nvdec_codec_display_name(codec) : "";
}

} // namespace Kavo
