/*
 * Builds a swresample context for one pair of formats: allocate, describe both sides through
 * options, initialise. The caller owns the returned context and has to release it with swr_free.
 */
#include "modules/audio_output/audio_resampler.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "utils/kavo_assert.h"
#include "utils/log.h"

namespace Kavo {

SwrContext* create_audio_resampler(const AudioResamplerSide& in, const AudioResamplerSide& out) {
    SwrContext* resampler = swr_alloc();
    if (!resampler) {
        return nullptr;
    }
    // Default layouts hold no heap data, so these locals need no uninit on any path.
    AVChannelLayout inLayout{};
    AVChannelLayout outLayout{};
    av_channel_layout_default(&inLayout, in.channels); // mono: front centre; stereo: front left and right
    av_channel_layout_default(&outLayout, out.channels);
    // The options go in before swr_init, which reads them to set up the conversion; a rate or
    // format set afterwards would have no effect until another init.
    av_opt_set_chlayout(resampler, "in_chlayout", &inLayout, 0);
    av_opt_set_chlayout(resampler, "out_chlayout", &outLayout, 0);
    av_opt_set_int(resampler, "in_sample_rate", in.rate, 0);
    av_opt_set_int(resampler, "out_sample_rate", out.rate, 0);
    av_opt_set_sample_fmt(resampler, "in_sample_fmt", static_cast<AVSampleFormat>(in.avSampleFormat), 0);
    av_opt_set_sample_fmt(resampler, "out_sample_fmt", static_cast<AVSampleFormat>(out.avSampleFormat), 0);
    av_opt_set_int(resampler, "resampler", 0, 0);
    av_opt_set_int(resampler, "dither_method", 0, 0);
    // swr_init gives 0 on success and a negative AVERROR code otherwise, so non-zero means
    // failure.
    if (int err = swr_init(resampler)) {
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(err, text, sizeof(text));
        KAVO_LOG_ERROR("Failed to initialize swrconvert: %s (%d)", text, err);
        dump_core_and_abort("Assertion failed: src/modules/audio_output/audio_resampler, swr_init");
    }
    return resampler;
}

} // namespace Kavo
