#pragma once
// The streamer's own realtime audio link, as the render loop makes and
// switches it: capture and playback devices through the engine's audio
// system, datagrams through the network manager of the project's links.

#include <memory>

#include "config/realtime_audio_settings.h"
#include "modules/realtime_audio/realtime_audio_link.h"
#include "scene/camera_control.h"

namespace Kavo {

class Engine;

// Made after the engine's render-thread start (the network manager exists
// from then on); autoStart starts the directions the settings ask for.
std::unique_ptr<RealtimeAudioLink> create_streamer_audio_link(Engine& engine, bool autoStart,
                                                              const Config::RealtimeAudioSettings& settings);

// The frame state's audio switches (plug-in requests) on the link. A
// direction that is wanted but waits for its retry counts as on, so a request
// to turn it on does not restart it.
class StreamerAudioSwitch : public AudioLinkSwitch {
public:
    StreamerAudioSwitch(RealtimeAudioLink& link, const Config::RealtimeAudioSettings& settings)
        : link_(link), settings_(settings) {}
    bool isReceiving() override { return link_.isReceiving() || link_.isReceiveWanted(); }
    void startReceiving() override { link_.startReceive(settings_); }
    void stopReceiving() override { link_.stopReceive(); }
    bool isSending() override { return link_.isSending() || link_.isSendWanted(); }
    void startSending() override { link_.startSend(settings_); }
    void stopSending() override { link_.stopSend(); }

private:
    RealtimeAudioLink& link_;
    const Config::RealtimeAudioSettings& settings_;
};

} // namespace Kavo
