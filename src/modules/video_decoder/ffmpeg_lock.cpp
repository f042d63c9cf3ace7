#include "modules/video_decoder/ffmpeg_lock.h"

#include <mutex>

namespace Kavo {

namespace {
// Static storage: usable from the first call, never destroyed while threads run.
std::mutex& ffmpeg_global_mutex() {
    static std::mutex* m = new std::mutex();
    return *m;
}
} // namespace

int locked_avformat_open_input(AVFormatContext** context, const char* url, const AVInputFormat* format,
                               AVDictionary** options, const std::function<void()>& onLocked) {
    std::lock_guard<std::mutex> g(ffmpeg_global_mutex());
    onLocked();
    return avformat_open_input(context, url, format, options);
}

void locked_avformat_close_input(AVFormatContext** context) {
    std::lock_guard<std::mutex> g(ffmpeg_global_mutex());
    avformat_close_input(context);
}

int locked_avformat_find_stream_info(AVFormatContext* context, AVDictionary** options) {
    std::lock_guard<std::mutex> g(ffmpeg_global_mutex());
    return avformat_find_stream_info(context, options);
}

int locked_avcodec_open2(AVCodecContext* context, const AVCodec* codec, AVDictionary** options) {
    std::lock_guard<std::mutex> g(ffmpeg_global_mutex());
    return avcodec_open2(context, codec, options);
}

const AVCodec* locked_avcodec_find_decoder(AVCodecID id) {
    std::lock_guard<std::mutex> g(ffmpeg_global_mutex());
    return avcodec_find_decoder(id);
}

const AVCodec* locked_avcodec_find_decoder_by_name(const char* name) {
    std::lock_guard<std::mutex> g(ffmpeg_global_mutex());
    return avcodec_find_decoder_by_name(name);
}

} // namespace Kavo
