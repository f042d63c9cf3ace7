// Sample format codes between libsoundio and the resampler.
#include "audio/audio_format.h"

#include <gtest/gtest.h>
#include <soundio/soundio.h>

namespace Kavo {
namespace {

TEST(AudioFormatTest, KnownCodesMapToTheResamplerFormats) {
    EXPECT_EQ(soundio_to_av_sample_format(SoundIoFormatFloat32LE), 3);
    EXPECT_EQ(soundio_to_av_sample_format(SoundIoFormatS16LE), 1);
}

TEST(AudioFormatDeathTest, OtherCodesEndTheProcess) {
    for (i32 code : {0, 4, 16, -1}) {
        EXPECT_DEATH(soundio_to_av_sample_format(code), "Invalid sound format") << code;
    }
}

} // namespace
} // namespace Kavo
