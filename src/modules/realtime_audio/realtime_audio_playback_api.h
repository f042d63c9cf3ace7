#pragma once
// What a playing remote streamer's recording reader sees of the realtime
// audio link: an interface of its own, so the entity names it without
// linking the link (its audio is made through RemoteZirodavaServices).
#include "utils/types.h"

namespace Kavo {

// The recording reader of a playing remote streamer pushes recorded audio
// datagrams here, from its own thread.
class RealtimeAudioLinkThreadedPlaybackApi {
public:
    virtual ~RealtimeAudioLinkThreadedPlaybackApi() = default;
    virtual void pushData(const u8* data, i32 length) = 0;
};

} // namespace Kavo
