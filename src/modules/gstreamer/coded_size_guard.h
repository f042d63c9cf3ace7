#pragma once
// The picture size check (picture_size_limit.h) in front of every video
// decoder of a GStreamer pipeline: the decoders the pipeline text names
// (avdec_h264 after an RTP, RTSP or SRT source) and those a decodebin adds
// while it runs. A probe on each decoder's sink pad reads the stream's caps
// (codec, framing, codec_data) and every buffer's parameter sets; a refused
// sequence's buffers, and caps whose codec_data is refused, never reach the
// decoder. Refusals are logged at most once a second naming `source`.

#include <string>

#include "video_bitstream/picture_size_limit.h"

typedef struct _GstElement GstElement;

namespace Kavo {

// Guards the decoders in the pipeline (a bin or one element) now and those
// added to it later. Call before the pipeline plays.
void guard_pipeline_decoders(GstElement* pipeline, const PictureSizeLimit& limit, const std::string& source);

} // namespace Kavo
