#pragma once
// Serialised FFmpeg calls: opening and closing inputs, finding stream
// information, looking up decoders and opening codec contexts go through
// these wrappers, which hold one process-wide mutex for the duration of the
// call. Reading packets, decoding, seeking and freeing are called without it.
// The mutex is not recursive and no other lock is taken while it is held.

#include <functional>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace Kavo {

// onLocked runs after the mutex is taken and before the open (an open
// timeout starts there); an empty callable throws std::bad_function_call.
int locked_avformat_open_input(AVFormatContext** context, const char* url, const AVInputFormat* format,
                               AVDictionary** options, const std::function<void()>& onLocked);
void locked_avformat_close_input(AVFormatContext** context);
int locked_avformat_find_stream_info(AVFormatContext* context, AVDictionary** options);
int locked_avcodec_open2(AVCodecContext* context, const AVCodec* codec, AVDictionary** options);
const AVCodec* locked_avcodec_find_decoder(AVCodecID id);
// A decoder takes no picture of more pixels than the bound of every decoded
// picture (utils/picture_limits.h); locked_avcodec_open2 and the probe of
// locked_avformat_find_stream_info set it themselves.
void bound_decoded_pictures(AVCodecContext* context);
const AVCodec* locked_avcodec_find_decoder_by_name(const char* name);

// FFmpeg's device inputs (v4l2, lavfi, x11grab, ...) live in libavdevice,
// which brings some eighty libraries of its own (sound servers, SDL, camera
// buses) that every process would map and relocate at start. It is loaded
// and its inputs registered the first time an input names a format. False
// when it cannot be loaded (logged once); libavformat's own formats work
// either way. Thread-safe; later calls return the first one's result.
bool ffmpeg_register_devices();

} // namespace Kavo
