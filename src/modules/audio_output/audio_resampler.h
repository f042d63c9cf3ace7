#pragma once
// The FFmpeg resampler set-up the audio streams share: interleaved samples,
// default channel layouts, no dither. A set-up failure logs "Failed to
// initialize swrconvert: %s (%d)" and ends the process (a broken build, not a
// device problem).

#include "utils/types.h"

struct SwrContext;

namespace Kavo {

struct AudioResamplerSide {
    i32 rate;
    i32 channels;
    i32 avSampleFormat; // FFmpeg's AVSampleFormat
};

// Allocates and initialises; null only when allocation fails.
SwrContext* create_audio_resampler(const AudioResamplerSide& in, const AudioResamplerSide& out);

} // namespace Kavo
