#pragma once
// Kavo::RealtimeAudioLink: live audio between two stations beside the video.
// The sending side captures one input device, encodes each period with Opus
// in custom (CELT) mode and sends every frame as one datagram of link packet
// type Audio (audio_datagram.h) through the network manager. The receiving
// side takes those datagrams (or, in recording playback mode, the recorded
// ones pushed into it), puts them back in order, decodes and plays them on the
// default output device. Each direction runs on a thread of its own ("Realtime
// Audio Send Thread", "Realtime Audio Receive Thread"); echo cancellation,
// noise suppression and gain control apply with 480-frame periods.
//
// A direction is stopped, starting (thread opening its device), running, or
// ended (device lost, codec failure). While it is wanted, `update` restarts an
// ended direction every 2 s. The receive direction needs no device: what
// arrives is received, recorded and decoded with or without a sound system,
// and played while an output is there (opened when one is, dropped when it
// goes, opened again when it is back). All operations but pushData run on the render
// thread; live values (volume, bitrate, receive buffer...) reach a running
// thread at its next loop.

#include <memory>
#include <string>

#include "audio/retry_timer.h"
#include "config/realtime_audio_settings.h"
#include "modules/realtime_audio/realtime_audio_playback_api.h"
#include "utils/types.h"

namespace Kavo {

class AudioSystemThreadedApi;
class NetworkManagerThreadedApi;

enum class RealtimeAudioLinkMode : i32 {
    network = 0,            // the receive thread reads the link
    recording_playback = 1, // it reads datagrams pushed by the recording reader
};

// What the receive thread uses of a raw recorder: every received datagram is
// recorded (kind audio_datagram, stream 2) while it records.
class AudioDatagramRecorder {
public:
    virtual ~AudioDatagramRecorder() = default;
    virtual bool isRecording() = 0;
    virtual void pushAudioDatagram(const u8* data, i32 length) = 0;
};

struct RealtimeAudioLinkServices {
    AudioSystemThreadedApi* audio = nullptr;       // not owned
    NetworkManagerThreadedApi* network = nullptr;  // not owned; may be null in recording playback mode
    AudioDatagramRecorder* recorder = nullptr;     // not owned, optional
    AudioClock clock = process_audio_clock();      // the retry timers' clock
};

// What the receive direction took since the link was made: datagrams,
// decoded frames and frames played (48 kHz), and whether it plays now.
struct RealtimeAudioReceiveCounts {
    u64 datagrams = 0;
    u64 decodedFrames = 0;
    u64 playedFrames = 0;
    bool playing = false;
};

class RealtimeAudioLink {
public:
    struct Impl;

    RealtimeAudioLink();
    static RealtimeAudioLink create(const RealtimeAudioLinkServices& services, bool start,
                                    const Config::RealtimeAudioSettings& settings, RealtimeAudioLinkMode mode);
    ~RealtimeAudioLink();
    RealtimeAudioLink(RealtimeAudioLink&& other) noexcept;
    RealtimeAudioLink& operator=(RealtimeAudioLink&& other) noexcept;
    RealtimeAudioLink(const RealtimeAudioLink&) = delete;
    RealtimeAudioLink& operator=(const RealtimeAudioLink&) = delete;

    bool isValid() const { return impl_ != nullptr; }
    RealtimeAudioLinkThreadedPlaybackApi* getThreadedPlaybackApi();

    void startReceive(const Config::RealtimeAudioSettings& settings);
    void stopReceive();
    bool isReceiving() const;
    void startSend(const Config::RealtimeAudioSettings& settings);
    void stopSend();
    bool isSending() const;
    bool isSendWanted() const;
    bool isReceiveWanted() const;

    // Once per frame: restarts wanted directions (2 s apart), applies the volume.
    void update(const Config::RealtimeAudioSettings& settings);

    // The panel (render thread): "Audio Streaming" / "Audio", with
    // " (Sending)" / " (Receiving)" and the fixed id "###_audio_streaming".
    std::string getGuiLabel(bool longTitle) const;
    void drawGui(Config::RealtimeAudioSettings& settings);

    // Statistics shown by the panel.
    void setShowSendStats(bool show);
    void setShowReceiveStats(bool show);
    // Newest decode statistics: frames of the last decoded frame, 0 before one.
    i32 lastDecodedFrames() const;
    RealtimeAudioReceiveCounts receiveCounts() const;

private:
    void drawProcessingGui(Config::RealtimeAudioSettings& settings);
    void drawSendGui(Config::RealtimeAudioSettings& settings);
    void drawReceiveGui(Config::RealtimeAudioSettings& settings);
    void drawReceiveSettingsGui(Config::RealtimeAudioSettings& settings);
    void drawBitrateGui(Config::RealtimeAudioSettings& settings);

    explicit RealtimeAudioLink(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace Kavo
