#include "audio/audio_device.h"

#include <soundio/soundio.h>

namespace Kavo {

Config::RealtimeAudioDevice no_audio_device() {
    return Config::RealtimeAudioDevice{};
}

Config::RealtimeAudioDevice device_record_from_soundio(const SoundIoDevice* device) {
    Config::RealtimeAudioDevice record;
    record.description = device->name ? device->name : "";
    record.short_desc = record.description.substr(0, 30);
    record.id = device->id ? device->id : "";
    return record;
}

} // namespace Kavo
