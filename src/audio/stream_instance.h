#pragma once
// What the audio streams (output, capture) share: each opens its own
// libsoundio instance on the audio system's back-end. Its disconnect callback
// clears the stream's ok flag and logs "Audio stream's back-end disconnected: %s" with what follows.

#include <atomic>

struct SoundIo;

namespace Kavo {

class AudioSystemThreadedApi;

// A connected instance (application "Kavo", user data the ok flag) with its
// device lists filled, or null when the audio system has no back-end or the
// connection fails. Ends the process when libsoundio cannot make an instance.
SoundIo* open_stream_instance(AudioSystemThreadedApi* audio, std::atomic<bool>* ok);
void close_stream_instance(SoundIo* soundio);

} // namespace Kavo
