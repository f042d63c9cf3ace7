#pragma once
// The audio device record (description, short description, id) as the
// settings store it, and how a libsoundio device becomes one.

#include "config/realtime_audio_settings.h"

struct SoundIoDevice;

namespace Kavo {

// "None", "None" and an empty id: no device.
Config::RealtimeAudioDevice no_audio_device();

// The device's name, its first 30 bytes, and its back-end id.
Config::RealtimeAudioDevice device_record_from_soundio(const SoundIoDevice* device);

} // namespace Kavo
