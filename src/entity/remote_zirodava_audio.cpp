#include "entity/remote_zirodava_audio.h"

#include "modules/realtime_audio/realtime_audio_link.h"

namespace Kavo {

namespace {

class RealtimeRemoteAudio final : public RemoteZirodavaAudio {
public:
    explicit RealtimeRemoteAudio(RealtimeAudioLink link, bool playback) : link_(std::move(link)), playback_(playback) {}
    void update(const Config::RealtimeAudioSettings& settings) override { link_.update(settings); }
    std::string getGuiLabel() override { return link_.getGuiLabel(true); }
    void drawGui(Config::RealtimeAudioSettings& settings) override { link_.drawGui(settings); }
    RealtimeAudioLinkThreadedPlaybackApi* getPlaybackApi() override {
        return playback_ ? link_.getThreadedPlaybackApi() : nullptr;
    }

private:
    RealtimeAudioLink link_;
    bool playback_;
};

} // namespace

RemoteZirodavaAudioMaker remote_zirodava_audio_maker(AudioSystemThreadedApi* audio) {
    return [audio](NetworkManagerThreadedApi* network,
                   const Config::RealtimeAudioSettings& settings) -> std::unique_ptr<RemoteZirodavaAudio> {
        if (audio == nullptr) {
            return nullptr;
        }
        const bool playback = network == nullptr;
        return std::make_unique<RealtimeRemoteAudio>(
            RealtimeAudioLink::create(RealtimeAudioLinkServices{audio, network, nullptr}, true, settings,
                                      playback ? RealtimeAudioLinkMode::recording_playback
                                               : RealtimeAudioLinkMode::network),
            playback);
    };
}

} // namespace Kavo
