#include "kavo_zirodava/streamer_audio.h"

#include "engine/engine.h"

namespace Kavo {

std::unique_ptr<RealtimeAudioLink> create_streamer_audio_link(Engine& engine, bool autoStart,
                                                              const Config::RealtimeAudioSettings& settings) {
    RealtimeAudioLinkServices services;
    services.audio = engine.getAudioSystem()->getThreadedApi();
    services.network = engine.getNetworkManagerThreadedApi();
    return std::make_unique<RealtimeAudioLink>(
        RealtimeAudioLink::create(services, autoStart, settings, RealtimeAudioLinkMode::network));
}

} // namespace Kavo
