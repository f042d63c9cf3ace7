#include "audio/audio_device.h"

#include <soundio/soundio.h>

namespace Kavo {

Config::RealtimeAudioDevice no_audio_device() {
    return Config::RealtimeAudioDevice{};
}

std::string utf8_prefix(const std::string& text, size_t maxBytes) {
    if (text.size() <= maxBytes) {
        return text;
    }
    size_t cut = maxBytes;
    // A continuation byte (10xxxxxx) right after the cut belongs to a character that started before it.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    return text.substr(0, cut);
}

Config::RealtimeAudioDevice to_realtime_audio_device(const SoundIoDevice* device) {
    Config::RealtimeAudioDevice record;
    record.description = device->name ? device->name : "";
    record.short_desc = utf8_prefix(record.description, 30);
    record.id = device->id ? device->id : "";
    return record;
}

} // namespace Kavo
