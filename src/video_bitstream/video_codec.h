#pragma once
// Kavo::VideoCodec: the codecs of coded inputs.

#include "utils/types.h"

namespace Kavo {

// Codec numbers: the values of the settings enum NvdecCodec.
enum class VideoCodec : i32 { H264 = 0, H265 = 1, Mjpeg = 2 };

} // namespace Kavo
