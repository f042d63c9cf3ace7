// The audio processing library: echo cancellation, noise suppression and gain
// control over the system's WebRTC audio processing module, behind the plain C
// functions of audio_processing_records.h. Built as its own shared library and
// loaded by the program at run time.
#include <memory>

#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include "audio/audio_processing_records.h"

namespace {

// What the opaque handle points to. The two stream formats are fixed at creation and every frame
// is checked against them; the delay is kept here because it has to be handed over again for each
// captured frame.
struct Processing {
    std::unique_ptr<webrtc::AudioProcessing> apm;
    webrtc::StreamConfig capture;
    webrtc::StreamConfig render;
    int streamDelayMs = 0;
};

// Level 1 and every number outside 0 to 2 give the moderate setting, so an unknown level is never
// an error.
webrtc::EchoCancellation::SuppressionLevel echo_level(int32_t level) {
    switch (level) {
    case 0:
        return webrtc::EchoCancellation::kLowSuppression;
    case 2:
        return webrtc::EchoCancellation::kHighSuppression;
    default:
        return webrtc::EchoCancellation::kModerateSuppression;
    }
}

// Same fallback as echo_level, but with a fourth step: 3 is valid here, while echo_level turns it
// into moderate.
webrtc::NoiseSuppression::Level noise_level(int32_t level) {
    switch (level) {
    case 0:
        return webrtc::NoiseSuppression::kLow;
    case 2:
        return webrtc::NoiseSuppression::kHigh;
    case 3:
        return webrtc::NoiseSuppression::kVeryHigh;
    default:
        return webrtc::NoiseSuppression::kModerate;
    }
}

} // namespace

extern "C" {

// Returns a handle the caller must give back to audio_processing_delete, or null with the reason
// in *error. On success *error is not written, so the result has to be judged by the handle; error
// itself must not be null.
__attribute__((visibility("default"))) void* audio_processing_create(const AudioProcessingInitConfig* config,
                                                                     int32_t* error) {
    if (!config || config->captureChannels < 1 || config->renderChannels < 1) {
        *error = webrtc::AudioProcessing::kBadParameterError;
        return nullptr;
    }
    // Config takes ownership of the option objects set on it, so the bare new needs no matching
    // delete.
    webrtc::Config extra;
    // The echo path's delay is not measured: let the canceller find it.
    extra.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
    extra.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(true));
    auto processing = std::make_unique<Processing>();
    processing->apm.reset(webrtc::AudioProcessing::Create(extra));
    if (!processing->apm) {
        *error = webrtc::AudioProcessing::kCreationFailedError;
        return nullptr;
    }
    // The module works on 10 ms blocks: at 48000 Hz every frame passed in later must hold 480
    // samples per channel.
    processing->capture = webrtc::StreamConfig(48000, config->captureChannels);
    processing->render = webrtc::StreamConfig(48000, config->renderChannels);
    // In order: capture in, capture out, render in, render out. Equal formats on both sides mean
    // no resampling or remixing, which lets the frame functions write back into their input
    // buffers.
    const webrtc::ProcessingConfig streams = {
        {processing->capture, processing->capture, processing->render, processing->render}};
    const int result = processing->apm->Initialize(streams);
    if (result != webrtc::AudioProcessing::kNoError) {
        *error = result;
        return nullptr;
    }
    // Ownership passes to the caller only here; the earlier returns free the half-built object by
    // themselves.
    return processing.release();
}

// A null handle is accepted, since deleting null does nothing.
__attribute__((visibility("default"))) void audio_processing_delete(void* handle) {
    delete static_cast<Processing*>(handle);
}

__attribute__((visibility("default"))) void set_config(void* handle, const AudioProcessingConfig* config) {
    auto* p = static_cast<Processing*>(handle);
    webrtc::AudioProcessing& apm = *p->apm;
    // With drift compensation on, the module would expect a drift figure before each captured
    // frame, and process_capture_frame supplies none.
    apm.echo_cancellation()->enable_drift_compensation(false);
    apm.echo_cancellation()->set_suppression_level(echo_level(config->echoSuppressionLevel));
    apm.echo_cancellation()->Enable(config->echoCancellationEnabled != 0);
    // Only stored here; process_capture_frame passes it on.
    p->streamDelayMs = config->streamDelayGiven ? config->streamDelayMs : 0;
    // While gain control is off its mode, target and limiter are left as they were; the Enable
    // call after this block runs either way, so switching off still takes effect.
    if (config->gainControlEnabled) {
        apm.gain_control()->set_mode(static_cast<webrtc::GainControl::Mode>(config->gainControlMode));
        apm.gain_control()->set_target_level_dbfs(config->targetLevelDbfs);
        apm.gain_control()->set_compression_gain_db(config->compressionGainDb);
        apm.gain_control()->enable_limiter(config->limiterEnabled != 0);
    }
    apm.gain_control()->Enable(config->gainControlEnabled != 0);
    apm.noise_suppression()->set_level(noise_level(config->noiseSuppressionLevel));
    apm.noise_suppression()->Enable(config->noiseSuppressionEnabled != 0);
    apm.voice_detection()->Enable(config->voiceDetectionEnabled != 0);
    apm.high_pass_filter()->Enable(config->switch57 != 0);
}

__attribute__((visibility("default"))) int32_t process_capture_frame(void* handle, float* const* channels,
                                                                     int32_t channelCount) {
    auto* p = static_cast<Processing*>(handle);
    // The test against 1 comes first so that a negative count never reaches the comparison with
    // the channel number.
    if (channelCount < 1 || channelCount != p->capture.num_channels()) {
        return webrtc::AudioProcessing::kBadNumberChannelsError;
    }
    // The module wants the delay stated anew before every captured frame while echo cancellation
    // is on.
    p->apm->set_stream_delay_ms(p->streamDelayMs);
    return p->apm->ProcessStream(channels, p->capture, p->capture, channels);
}

// Feeds the played sound, which the canceller uses as its reference for the echo in the captured
// frames. The buffers are overwritten in place.
__attribute__((visibility("default"))) int32_t process_render_frame(void* handle, float* const* channels,
                                                                    int32_t channelCount) {
    auto* p = static_cast<Processing*>(handle);
    if (channelCount < 1 || channelCount != p->render.num_channels()) {
        return webrtc::AudioProcessing::kBadNumberChannelsError;
    }
    return p->apm->ProcessReverseStream(channels, p->render, p->render, channels);
}

// Every code but kNoError counts as failure, the module's warnings included.
__attribute__((visibility("default"))) bool is_success(int32_t code) {
    return code == webrtc::AudioProcessing::kNoError;
}

} // extern "C"
