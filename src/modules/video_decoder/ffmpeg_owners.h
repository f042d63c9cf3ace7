#pragma once
// Owners of the objects FFmpeg hands out: each frees its object with the
// call FFmpeg pairs with its allocation, so a step that gives up part way
// simply returns. An input opened by avformat_open_input has an owner of its
// own where it is opened (its close goes through modules/video_decoder/
// ffmpeg_lock.h and may wait for the input's interrupt callback).
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

namespace Kavo {

struct AvFrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct AvPacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct AvCodecContextFree {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
// A format context that was never opened (avformat_alloc_context).
struct AvFormatContextFree {
    void operator()(AVFormatContext* context) const { avformat_free_context(context); }
};

struct SwsContextFree {
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};

using AvFramePtr = std::unique_ptr<AVFrame, AvFrameFree>;
using AvPacketPtr = std::unique_ptr<AVPacket, AvPacketFree>;
using AvCodecContextPtr = std::unique_ptr<AVCodecContext, AvCodecContextFree>;
using AvAllocatedFormatPtr = std::unique_ptr<AVFormatContext, AvFormatContextFree>;
// sws_getCachedContext frees the context it is given when it makes another:
// hand it sws.release() and reset sws with what it returns.
using SwsContextPtr = std::unique_ptr<SwsContext, SwsContextFree>;

} // namespace Kavo
