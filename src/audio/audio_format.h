#pragma once
// Sample format codes: libsoundio's numbering as FFmpeg's, for the resampler
// options "in_sample_fmt" / "out_sample_fmt" of the audio streams.

#include "utils/types.h"

namespace Kavo {

// 15 (float 32-bit LE) gives 3 (interleaved float), 3 (signed 16-bit LE)
// gives 1 (interleaved s16). Any other code is a caller's broken invariant
// and ends the process with "Invalid sound format".
i32 soundio_to_av_sample_format(i32 soundioFormat);

} // namespace Kavo
