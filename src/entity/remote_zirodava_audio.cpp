/*
 * Runs a remote streamer's audio on one realtime audio link, whose mode the constructor fixes: a
 * null network means playback, any other network means live. Settings and panel calls go straight
 * through to the link. Live datagrams can also reach the entity's raw recorder through a small
 * adapter that the link calls while receiving.
 */
#include "entity/remote_zirodava_audio.h"

#include "modules/realtime_audio/realtime_audio_link.h"
#include "processing/raw_recording/raw_recorder.h"

namespace Kavo {

namespace {

// The receive thread's view of the entity's raw recorder: each received
// datagram becomes an audio record of the audio file (stream 2).
class RecordedAudioDatagrams final : public AudioDatagramRecorder {
public:
    // The recorder is borrowed and used without a null test, so it must exist and outlive this
    // object.
    explicit RecordedAudioDatagrams(RawRecorder* recorder) : recorder_(recorder) {}
    bool isRecording() override { return recorder_->isRecording(); }
    void pushAudioDatagram(const u8* data, i32 length) override {
        RawRecorderDataBlock block;
        block.kind = static_cast<i32>(RawRecordingBlockKind::audio_datagram);
        // The block points at the caller's buffer; no copy is made here.
        block.bytes = data;
        block.size = length;
        recorder_->pushDataBlock(block, 2);
    }

private:
    RawRecorder* recorder_;
};

class RealtimeRemoteAudio final : public RemoteZirodavaAudio {
public:
    RealtimeRemoteAudio(AudioSystemThreadedApi* audio, NetworkManagerThreadedApi* network,
                        const Config::RealtimeAudioSettings& settings, RawRecorder* recorder)
        : playback_(network == nullptr) {
        // Playback gets no adapter, so the link is handed a null recorder and replayed audio is
        // not recorded again.
        if (recorder != nullptr && !playback_) {
            datagrams_ = std::make_unique<RecordedAudioDatagrams>(recorder);
        }
        link_ = RealtimeAudioLink::create(RealtimeAudioLinkServices{audio, network, datagrams_.get()}, true, settings,
                                          playback_ ? RealtimeAudioLinkMode::recording_playback
                                                    : RealtimeAudioLinkMode::network);
    }
    void update(const Config::RealtimeAudioSettings& settings) override { link_.update(settings); }
    std::string getGuiLabel() override { return link_.getGuiLabel(true); }
    void drawGui(Config::RealtimeAudioSettings& settings) override { link_.drawGui(settings); }
    RealtimeAudioLinkThreadedPlaybackApi* getPlaybackApi() override {
        return playback_ ? link_.getThreadedPlaybackApi() : nullptr;
    }
    // Acts only on a change of state: settings passed while already sending are ignored here and
    // reach the link through update.
    void setSending(bool enable, const Config::RealtimeAudioSettings& settings) override {
        if (enable && !link_.isSending()) {
            link_.startSend(settings);
        } else if (!enable && link_.isSending()) {
            link_.stopSend();
        }
    }
    void setReceiving(bool enable, const Config::RealtimeAudioSettings& settings) override {
        if (enable && !link_.isReceiving()) {
            link_.startReceive(settings);
        } else if (!enable && link_.isReceiving()) {
            link_.stopReceive();
        }
    }

private:
    bool playback_;
    // Before the link: its receive thread uses it until the link is gone.
    std::unique_ptr<RecordedAudioDatagrams> datagrams_;
    // Assigned in the constructor body, after datagrams_ is made, because create takes that raw
    // pointer. As the last member it is destroyed first.
    RealtimeAudioLink link_;
};

} // namespace

RemoteZirodavaAudioMaker remote_zirodava_audio_maker(AudioSystemThreadedApi* audio) {
    return [audio](NetworkManagerThreadedApi* network, const Config::RealtimeAudioSettings& settings,
                   RawRecorder* recorder) -> std::unique_ptr<RemoteZirodavaAudio> {
        // Without an audio system the maker yields null, so callers must test the result.
        if (audio == nullptr) {
            return nullptr;
        }
        return std::make_unique<RealtimeRemoteAudio>(audio, network, settings, recorder);
    };
}

} // namespace Kavo
