#pragma once
// Internals of Kavo::RealtimeAudioLink shared by the link (threads) and its
// panel: the flags, live values and statistics both sides touch.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "audio/audio_processor.h"
#include "audio/audio_system.h"
#include "modules/realtime_audio/audio_datagram.h"
#include "modules/realtime_audio/realtime_audio_capture.h"
#include "modules/realtime_audio/realtime_audio_link.h"
#include "utils/mutex.h"
#include "utils/pod_ringbuf.h"

namespace Kavo {

struct AudioStats {
    PodRingbuf<float> timeUs{256, 0.0f};
    PodRingbuf<float> kbps{256, 0.0f};
    i32 lastFrames = 0;
};

struct SendThreadShared {
    std::atomic<bool> keepRunning{false};
    std::atomic<bool> active{false};
    std::atomic<bool> running{false};
    // The open capture, so a stop can interrupt its read; guarded by captureMutex.
    std::mutex captureMutex;
    RealtimeAudioCapture* capture = nullptr;
    std::atomic<bool> showStatistics{false};
    Mutex<AudioStats> stats{"SendThreadShared::stats"};
    std::atomic<u64> deviceLatencyNs{0};
    std::atomic<i32> bitrate{64000};
};

struct ReceiveThreadShared {
    std::atomic<bool> keepRunning{false};
    std::atomic<bool> active{false};
    std::atomic<bool> running{false};
    std::atomic<bool> showStatistics{false};
    Mutex<AudioStats> stats{"ReceiveThreadShared::stats"};
    std::atomic<float> outputVolume{1.0f};
    std::atomic<i32> bufferLimitMs{50};
    std::atomic<i32> reorderPackets{5};
    std::atomic<bool> reorderEnabled{false};
    std::atomic<i32> maxInvalidInARow{1000};
    // Counted whether an output is there or not (RealtimeAudioReceiveCounts).
    std::atomic<u64> receivedDatagrams{0};
    std::atomic<u64> decodedFrames{0};
    std::atomic<u64> playedFrames{0};
    std::atomic<bool> playing{false};
};

struct RawRecordingShared {
    std::mutex mutex; // guards queue; `changed` waits on it
    std::condition_variable changed;
    std::deque<AudioQueueRecord> queue; // guarded by mutex; "RawRecordingShared::queue"
};

struct RealtimeAudioLink::Impl final : RealtimeAudioLinkThreadedPlaybackApi {
    Impl(const RealtimeAudioLinkServices& s, const Config::RealtimeAudioSettings& settings, RealtimeAudioLinkMode m);
    ~Impl() override;
    void pushData(const u8* data, i32 length) override;

    Config::RealtimeAudioDevice resolveCaptureDevice(const Config::RealtimeAudioSettings& settings);
    void sendThread(Config::RealtimeAudioEncoderSettings encoder, i32 periodFrames, bool useDefault,
                    Config::RealtimeAudioDevice device);
    void receiveThread();
    void applyProcessorConfigIfChanged();

    AudioSystemThreadedApi* audio;
    NetworkManagerThreadedApi* network;
    Mutex<Config::AudioProcessorSettings> audioProcessorConfig{"RealtimeAudioLink::audioProcessorConfig"};
    AudioProcessor processor;
    std::atomic<bool> processorConfigChanged{false};
    std::atomic<bool> processingEnabled{true};
    AudioDatagramRecorder* recorder;
    RawRecordingShared recording;
    RealtimeAudioLinkMode mode;
    AudioClock clock; // the retry timers' and the receive output's
    std::thread sendThreadHandle;
    std::thread receiveThreadHandle;
    SendThreadShared send;
    ReceiveThreadShared receive;
    std::atomic<bool> sendWanted{false};
    std::atomic<bool> receiveWanted{false};
    RetryTimer sendRetry;
    RetryTimer receiveRetry;
    // The chosen capture device was named missing (render thread): said once
    // until it is found again.
    bool captureMissingSaid = false;
};

} // namespace Kavo
