#pragma once
// The audio device record (description, short description, id) as the
// settings store it, and how a libsoundio device becomes one.

#include <string>

#include "config/realtime_audio_settings.h"

struct SoundIoDevice;

namespace Kavo {

// "None", "None" and an empty id: no device.
Config::RealtimeAudioDevice no_audio_device();

// The device's name, its short label (the name cut to at most 30 bytes at a
// character boundary, so a UTF-8 character is never split), and its back-end
// id. The record owns copies; the device's reference count is left alone.
Config::RealtimeAudioDevice to_realtime_audio_device(const SoundIoDevice* device);

// The first at most `maxBytes` bytes of UTF-8 text, cut before a character
// that would not fit whole.
std::string utf8_prefix(const std::string& text, size_t maxBytes);

} // namespace Kavo
