#include "audio/audio_processor.h"

#include <memory>
#include <mutex>
#include <vector>

#include "platform/dynamic_library.h"
#include "utils/kavo_assert.h"
#include "utils/log.h"
#include "utils/str.h"

namespace Kavo {

namespace {

constexpr const char* log_tag = "audio::audio_processor";
constexpr const char* library_name = "libwebrtc_audio_processing_wrapper.so";

// The loaded library and its entry points; loaded once per process.
struct ProcessingLibrary {
    platform::DynamicLibrary library;
    AudioProcessingCreateFn create = nullptr;
    AudioProcessingDeleteFn destroy = nullptr;
    AudioProcessingSetConfigFn setConfig = nullptr;
    AudioProcessingFrameFn captureFrame = nullptr;
    AudioProcessingFrameFn renderFrame = nullptr;
    AudioProcessingIsSuccessFn isSuccess = nullptr;
};

std::mutex library_mutex; // guards library_path_override, library_tried and library
std::string library_path_override;
bool library_tried = false;
std::unique_ptr<ProcessingLibrary> library;

bool bind(ProcessingLibrary& lib) {
    lib.create = lib.library.function<AudioProcessingCreateFn>("audio_processing_create");
    lib.destroy = lib.library.function<AudioProcessingDeleteFn>("audio_processing_delete");
    lib.setConfig = lib.library.function<AudioProcessingSetConfigFn>("set_config");
    lib.captureFrame = lib.library.function<AudioProcessingFrameFn>("process_capture_frame");
    lib.renderFrame = lib.library.function<AudioProcessingFrameFn>("process_render_frame");
    lib.isSuccess = lib.library.function<AudioProcessingIsSuccessFn>("is_success");
    return lib.create && lib.destroy && lib.setConfig && lib.captureFrame && lib.renderFrame && lib.isSuccess;
}

ProcessingLibrary* load_library() {
    std::lock_guard<std::mutex> guard(library_mutex);
    if (library_tried) {
        return library.get();
    }
    library_tried = true;
    std::vector<std::string> candidates;
    if (!library_path_override.empty()) {
        candidates.push_back(library_path_override);
    } else {
        candidates.push_back(library_name);
#ifdef KAVO_AUDIO_PROCESSING_BUILD_DIR
        candidates.push_back(std::string(KAVO_AUDIO_PROCESSING_BUILD_DIR) + "/" + library_name);
#endif
    }
    std::string errors;
    for (const auto& candidate : candidates) {
        auto lib = std::make_unique<ProcessingLibrary>();
        if (lib->library.open(candidate.c_str()) && bind(*lib)) {
            library = std::move(lib);
            return library.get();
        }
        errors += (errors.empty() ? "" : "; ") + lib->library.errorText();
    }
    KAVO_LOG_WARN("Audio processing library not available (%s): audio is sent and played unprocessed",
                  errors.c_str());
    return nullptr;
}

// The library handle with one buffer of 480 floats per channel and direction.
struct ProcessingWrapper {
    ProcessingLibrary* lib = nullptr;
    void* handle = nullptr;
    std::vector<std::vector<float>> captureBuffers;
    std::vector<std::vector<float>> renderBuffers;

    ~ProcessingWrapper() {
        if (handle) {
            lib->destroy(handle);
        }
    }

    // 0 or the library's error code; the samples stay untouched on an error.
    i32 step(std::vector<std::vector<float>>& buffers, AudioProcessingFrameFn fn, float* samples, i32 count) {
        const i32 channels = static_cast<i32>(buffers.size());
        KAVO_ASSERT(channels != 0 && count == channels * audio_processing_frame_samples);
        float* pointers[8];
        KAVO_ASSERT(channels <= 8);
        for (i32 c = 0; c < channels; ++c) {
            pointers[c] = buffers[static_cast<size_t>(c)].data();
            for (i32 i = 0; i < audio_processing_frame_samples; ++i) {
                pointers[c][i] = samples[i * channels + c];
            }
        }
        const i32 code = fn(handle, pointers, channels);
        if (!lib->isSuccess(code)) {
            return code == 0 ? -1 : code;
        }
        for (i32 c = 0; c < channels; ++c) {
            for (i32 i = 0; i < audio_processing_frame_samples; ++i) {
                samples[i * channels + c] = pointers[c][i];
            }
        }
        return 0;
    }
};

struct SharedProcessor {
    std::mutex mutex; // guards wrapper: one call into the processor at a time, from either direction
    ProcessingWrapper wrapper;
};

} // namespace

// Two references to one processor: one for each direction.
struct AudioProcessorHandle {
    std::shared_ptr<SharedProcessor> capture;
    std::shared_ptr<SharedProcessor> render;
};

AudioProcessingConfig audio_processing_config(const Config::AudioProcessorSettings& settings) {
    const i32 echo = static_cast<i32>(settings.echo_cancellation_level);
    const i32 noise = static_cast<i32>(settings.noise_suppression_level);
    if (echo < 0 || echo > 3) {
        dump_core_and_abort(string_format("Invalid echo_cancellation_level: %d", echo).c_str());
    }
    if (noise < 0 || noise > 4) {
        dump_core_and_abort(string_format("Invalid noise_suppression_level: %d", noise).c_str());
    }
    AudioProcessingConfig config{};
    const bool echoOn = echo >= 1;
    config.echoCancellationEnabled = echoOn ? 1 : 0;
    config.echoSuppressionLevel = echoOn ? echo - 1 : 0;
    config.echoSwitch0 = echoOn ? 1 : 0;
    config.echoSwitch1 = echoOn ? 1 : 0;
    const bool gainOn = settings.gain_control_compression_db > 0;
    config.gainControlEnabled = gainOn ? 1 : 0;
    config.gainControlMode = gainOn ? 2 : 0;
    config.compressionGainDb = gainOn ? settings.gain_control_compression_db : 0;
    config.limiterEnabled = gainOn ? 1 : 0;
    const bool noiseOn = noise >= 1;
    config.noiseSuppressionEnabled = noiseOn ? 1 : 0;
    config.noiseSuppressionLevel = noiseOn ? noise - 1 : 0;
    config.switch57 = 1;
    return config;
}

void set_audio_processing_library_path(const std::string& path) {
    std::lock_guard<std::mutex> guard(library_mutex);
    library_path_override = path;
    library_tried = false;
    library.reset();
}

AudioProcessorHandle* audio_processor_new(i32 captureChannels, i32 renderChannels,
                                          const Config::AudioProcessorSettings& settings) {
    ProcessingLibrary* lib = load_library();
    if (!lib) {
        return nullptr;
    }
    AudioProcessingInitConfig init{captureChannels, renderChannels, 0, 0};
    i32 error = 0;
    void* libraryHandle = lib->create(&init, &error);
    if (!libraryHandle) {
        dump_core_and_abort(string_format("Failed to create audio processing: %d", error).c_str());
    }
    auto shared = std::make_shared<SharedProcessor>();
    shared->wrapper.lib = lib;
    shared->wrapper.handle = libraryHandle;
    shared->wrapper.captureBuffers.assign(static_cast<size_t>(captureChannels),
                                          std::vector<float>(audio_processing_frame_samples, 0.0f));
    shared->wrapper.renderBuffers.assign(static_cast<size_t>(renderChannels),
                                         std::vector<float>(audio_processing_frame_samples, 0.0f));
    auto* handle = new AudioProcessorHandle{shared, shared};
    audio_processor_configure(handle, settings);
    return handle;
}

namespace {

// One capture or render step under the processor's lock; errors are logged.
bool process_step(SharedProcessor& shared, bool capture, float* samples, i32 count) {
    KAVO_ASSERT(count >= 0);
    i32 code;
    {
        std::lock_guard<std::mutex> guard(shared.mutex);
        ProcessingWrapper& w = shared.wrapper;
        code = capture ? w.step(w.captureBuffers, w.lib->captureFrame, samples, count)
                       : w.step(w.renderBuffers, w.lib->renderFrame, samples, count);
    }
    if (code != 0) {
        KAVO_TAG_LOG(4, log_tag, capture ? "Failed to process capture frame: %d" : "Failed to process render frame: %d",
                     code);
        return false;
    }
    return true;
}

} // namespace

bool audio_processor_capture(AudioProcessorHandle* handle, float* samples, i32 count) {
    return process_step(*handle->capture, true, samples, count);
}

bool audio_processor_render(AudioProcessorHandle* handle, float* samples, i32 count) {
    return process_step(*handle->render, false, samples, count);
}

void audio_processor_configure(AudioProcessorHandle* handle, const Config::AudioProcessorSettings& settings) {
    const AudioProcessingConfig config = audio_processing_config(settings);
    std::lock_guard<std::mutex> guard(handle->capture->mutex);
    handle->capture->wrapper.lib->setConfig(handle->capture->wrapper.handle, &config);
}

void audio_processor_free(AudioProcessorHandle* handle) {
    delete handle;
}

AudioProcessor AudioProcessor::create(i32 captureChannels, i32 renderChannels,
                                      const Config::AudioProcessorSettings& settings) {
    AudioProcessor processor;
    processor.handle_ = audio_processor_new(captureChannels, renderChannels, settings);
    return processor;
}

AudioProcessor::AudioProcessor(AudioProcessor&& other) noexcept : handle_(other.handle_) {
    other.handle_ = nullptr;
}

AudioProcessor& AudioProcessor::operator=(AudioProcessor&& other) noexcept {
    if (this != &other) {
        destroy();
        handle_ = other.handle_;
        other.handle_ = nullptr;
    }
    return *this;
}

void AudioProcessor::processCaptureFrame(float* samples, i32 count) {
    KAVO_ASSERT(handle_ != nullptr);
    audio_processor_capture(handle_, samples, count);
}

void AudioProcessor::processRenderFrame(float* samples, i32 count) {
    KAVO_ASSERT(handle_ != nullptr);
    audio_processor_render(handle_, samples, count);
}

void AudioProcessor::setConfig(const Config::AudioProcessorSettings& settings) {
    KAVO_ASSERT(handle_ != nullptr);
    audio_processor_configure(handle_, settings);
}

void AudioProcessor::destroy() {
    if (handle_) {
        audio_processor_free(handle_);
        handle_ = nullptr;
    }
}

} // namespace Kavo
