// Device records made from libsoundio devices: the 30-byte label never splits
// a UTF-8 character, the record owns its strings, defaults mean "no device".
#include "audio/audio_device.h"

#include <soundio/soundio.h>

#include <string>

#include <gtest/gtest.h>

namespace Kavo {
namespace {

TEST(AudioDeviceRecord, LabelIsTheNameCutAtACharacterBoundary) {
    struct Case {
        const char* what;
        std::string name;
        std::string shortDesc;
    };
    const std::string ascii29(29, 'a');
    const Case cases[] = {
        {"30 bytes", std::string(30, 'b'), std::string(30, 'b')},
        {"31 bytes", std::string(31, 'c'), std::string(30, 'c')},
        {"empty", "", ""},
        // 29 bytes and a two-byte character: the character does not fit.
        {"two-byte straddle", ascii29 + "\xc3\xa9" + "z", ascii29},
        // 28 bytes and a two-byte character end exactly at 30.
        {"two-byte fits", std::string(28, 'd') + "\xc3\xa9" + "zz", std::string(28, 'd') + "\xc3\xa9"},
        // A four-byte character starting at byte 28.
        {"four-byte straddle", std::string(28, 'e') + "\xf0\x9f\x8e\xa7", std::string(28, 'e')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string name = c.name;
        std::string id = "alsa:hw:1,0";
        SoundIoDevice device{};
        device.name = name.data();
        device.id = id.data();
        const Config::RealtimeAudioDevice record = to_realtime_audio_device(&device);
        // The record keeps its copies after the device's strings are gone.
        name.assign(name.size(), 'X');
        id.assign(id.size(), 'Y');
        EXPECT_EQ(record.description, c.name);
        EXPECT_EQ(record.short_desc, c.shortDesc);
        EXPECT_EQ(record.id, "alsa:hw:1,0");
    }
    std::string emptyName;
    std::string emptyId;
    SoundIoDevice device{};
    device.name = emptyName.data();
    device.id = emptyId.data();
    EXPECT_EQ(to_realtime_audio_device(&device).id, "");
    const Config::RealtimeAudioDevice none = no_audio_device();
    EXPECT_EQ(none.description, "None");
    EXPECT_EQ(none.short_desc, "None");
    EXPECT_EQ(none.id, "");
}

} // namespace
} // namespace Kavo
