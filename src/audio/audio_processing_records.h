#pragma once
// The records and functions the audio processing library exports
// (libwebrtc_audio_processing_wrapper.so). Shared by the library and by the
// engine side that loads it at run time, so both read one layout.
//
// AudioProcessingInitConfig (12 bytes):
//   0  i32 capture channels     4  i32 render channels
//   8  u8  switch (0)           9  u8  switch (0)
// AudioProcessingConfig (58 bytes written, 60 with padding):
//   0  echo cancellation on     4  i32 echo suppression level (0 low .. 2 high)
//   8  echo switch              9  echo switch
//  12  stream delay given      16  i32 stream delay, ms
//  20  gain control on         24  i32 gain control mode (2 fixed digital)
//  28  i32 target level, dBFS  32  i32 compression gain, dB
//  36  limiter on              40  noise suppression on
//  44  i32 noise level (0 low .. 3 very high)
//  48  voice detection on      52  i32 voice likelihood
//  56  switch (0)              57  switch (1: high-pass filter)
// Frames are 10 ms at 48 kHz: 480 floats per channel, in [-1, 1].

#include <cstddef>
#include <cstdint>

extern "C" {

struct AudioProcessingInitConfig {
    int32_t captureChannels;
    int32_t renderChannels;
    uint8_t switch0;
    uint8_t switch1;
};

struct AudioProcessingConfig {
    uint8_t echoCancellationEnabled;
    int32_t echoSuppressionLevel;
    uint8_t echoSwitch0;
    uint8_t echoSwitch1;
    uint8_t padding10[2];
    uint8_t streamDelayGiven;
    int32_t streamDelayMs;
    uint8_t gainControlEnabled;
    int32_t gainControlMode;
    int32_t targetLevelDbfs;
    int32_t compressionGainDb;
    uint8_t limiterEnabled;
    uint8_t padding37[3];
    uint8_t noiseSuppressionEnabled;
    int32_t noiseSuppressionLevel;
    uint8_t voiceDetectionEnabled;
    int32_t voiceDetectionLikelihood;
    uint8_t switch56;
    uint8_t switch57;
};

typedef void* (*AudioProcessingCreateFn)(const AudioProcessingInitConfig* config, int32_t* error);
typedef void (*AudioProcessingDeleteFn)(void* handle);
typedef void (*AudioProcessingSetConfigFn)(void* handle, const AudioProcessingConfig* config);
typedef int32_t (*AudioProcessingFrameFn)(void* handle, float* const* channels, int32_t channelCount);
typedef bool (*AudioProcessingIsSuccessFn)(int32_t code);

} // extern "C"

static_assert(offsetof(AudioProcessingInitConfig, switch1) == 9);
static_assert(offsetof(AudioProcessingConfig, streamDelayGiven) == 12);
static_assert(offsetof(AudioProcessingConfig, streamDelayMs) == 16);
static_assert(offsetof(AudioProcessingConfig, noiseSuppressionEnabled) == 40);
static_assert(offsetof(AudioProcessingConfig, compressionGainDb) == 32);
static_assert(offsetof(AudioProcessingConfig, noiseSuppressionLevel) == 44);
static_assert(offsetof(AudioProcessingConfig, voiceDetectionLikelihood) == 52);
static_assert(offsetof(AudioProcessingConfig, switch57) == 57);

namespace Kavo {
constexpr int32_t audio_processing_frame_samples = 480; // per channel: 10 ms at 48 kHz
}
