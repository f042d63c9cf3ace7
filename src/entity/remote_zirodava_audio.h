#pragma once
// The remote streamer's audio on the realtime audio link: the maker to put
// in RemoteZirodavaServices::makeAudio. Live entities send and receive over
// their own network; replaying ones play what the recording reader pushes.
// A library of its own (kavo_entity_remote_zirodava_audio), so that only
// programs with real audio devices link the audio link.
#include "entity/remote_zirodava.h"

namespace Kavo {

class AudioSystemThreadedApi;

// `audio` must outlive every entity made with the maker.
RemoteZirodavaAudioMaker remote_zirodava_audio_maker(AudioSystemThreadedApi* audio);

} // namespace Kavo
