#pragma once
// Audio processing of the realtime audio link: echo cancellation (against the
// audio being played), noise suppression and gain control on 10 ms frames of
// 48 kHz interleaved float audio (480 frames: 960 samples in stereo).
//
// Three layers:
//   Kavo::AudioProcessor      the link's owning handle (three operations);
//   audio_processor_*         flat functions: settings -> library record, one
//                             lock around the shared processor, error logging;
//   the processing library    libwebrtc_audio_processing_wrapper.so, loaded at
//                             run time (audio_processing_records.h). Without it
//                             the processor is empty and audio goes on
//                             unprocessed, with one warning.

#include <string>

#include "audio/audio_processing_records.h"
#include "config/realtime_audio_settings.h"
#include "utils/types.h"

namespace Kavo {

// The library record for the settings. Echo levels above 3 end the process
// with "Invalid echo_cancellation_level: <n>", noise levels above 4 with
// "Invalid noise_suppression_level: <n>".
AudioProcessingConfig audio_processing_config(const Config::AudioProcessorSettings& settings);

// Where the processing library is loaded from: by default its name as the
// system finds it, then the build's own copy. Set before the first processor.
void set_audio_processing_library_path(const std::string& path);

struct AudioProcessorHandle;

// Null when the library cannot be loaded (logged once as a warning). A
// creation error inside the library ends the process.
AudioProcessorHandle* audio_processor_new(i32 captureChannels, i32 renderChannels,
                                          const Config::AudioProcessorSettings& settings);
// In place; false (logged "Failed to process capture frame: <code>") leaves the
// samples untouched. A negative count or one other than channels x 480 ends
// the process.
bool audio_processor_capture(AudioProcessorHandle* handle, float* samples, i32 count);
bool audio_processor_render(AudioProcessorHandle* handle, float* samples, i32 count);
void audio_processor_configure(AudioProcessorHandle* handle, const Config::AudioProcessorSettings& settings);
void audio_processor_free(AudioProcessorHandle* handle);

class AudioProcessor {
public:
    AudioProcessor() = default;
    static AudioProcessor create(i32 captureChannels, i32 renderChannels,
                                 const Config::AudioProcessorSettings& settings);
    ~AudioProcessor() { destroy(); }
    AudioProcessor(AudioProcessor&& other) noexcept;
    AudioProcessor& operator=(AudioProcessor&& other) noexcept;
    AudioProcessor(const AudioProcessor&) = delete;
    AudioProcessor& operator=(const AudioProcessor&) = delete;

    // False when the processing library is missing: callers skip processing.
    bool isValid() const { return handle_ != nullptr; }
    // Any thread; the calls are serialised inside. Without a handle the
    // process ends.
    void processCaptureFrame(float* samples, i32 count);
    void processRenderFrame(float* samples, i32 count);
    void setConfig(const Config::AudioProcessorSettings& settings);
    void destroy();

private:
    AudioProcessorHandle* handle_ = nullptr;
};

} // namespace Kavo
