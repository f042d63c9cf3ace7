// Realtime audio link settings with their device, processing and encoder
// records.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "config/realtime_audio_settings.h"
#include "record_checks.h"

namespace Kavo::Config {
namespace {

using namespace Test;

// Pins down how a RealtimeAudioSettings record turns into text and back: what a fresh record
// holds, in which order members are written, and what the reader makes of wrong names, wrong kinds
// and unusable numbers. A test either changes a default record and inspects its saved text through
// ParsedText, or loads hand-written text and compares the fields. The parameterised suite hands
// its mutations to expect_case_alone, which covers both save modes and the diff. Log output is
// caught with stderr_of, so a test can demand silence or a certain warning. Each test builds its
// own records, so their order does not matter.
TEST(RealtimeAudioSettings, DefaultsAreTheLinkDefaults) {
    const RealtimeAudioSettings a;
    // A save without defaults leaves out fields that equal these values. Changing one here
    // therefore changes what such a text means when it is loaded again.
    EXPECT_EQ(a.buffer_limit_ms, 90);
    EXPECT_FALSE(a.enable_reorder_buffer);
    EXPECT_EQ(a.reorder_buffer_packets, 5);
    EXPECT_EQ(a.max_invalid_packets_in_a_row, 200);
    EXPECT_TRUE(a.auto_start_sender);
    EXPECT_FALSE(a.auto_start_receiver);
    EXPECT_TRUE(a.enable_audio_processing);
    EXPECT_EQ(a.audio_processor_settings.echo_cancellation_level,
              AudioProcessingEchoCancellationLevel::moderate);
    EXPECT_EQ(a.audio_processor_settings.noise_suppression_level, AudioProcessingNoiseSuppressionLevel::low);
    EXPECT_EQ(a.audio_processor_settings.gain_control_compression_db, 0);
    // The two display texts start as the word "None" while the id starts empty, so an emptiness
    // test on the texts does not reveal an unset device.
    EXPECT_EQ(a.device.description, "None");
    EXPECT_EQ(a.device.short_desc, "None");
    EXPECT_EQ(a.device.id, "");
    EXPECT_EQ(a.encoder_settings.bitrate, 64000);
    EXPECT_EQ(a.encoder_settings.period, RealtimeAudioSamplePeriod::p_e_r_i_o_d_480);
    EXPECT_EQ(a.encoder_settings.mode, AudioEncodeMode::v_b_r);
    EXPECT_EQ(a.capture_source, AudioCaptureSource::system);
    EXPECT_FALSE(a.use_default_capture_device);
    EXPECT_EQ(a.outputVolume, 1.0f);
}

TEST(RealtimeAudioSettings, AllMembersWrittenInTableOrder) {
    // Saving with defaults forces untouched members out too, which makes the whole order visible
    // from a fresh record.
    ParsedText all(to_text(RealtimeAudioSettings{}, true));
    // members lists direct children only, so each nested record shows up as one name between the
    // plain fields.
    EXPECT_EQ(all.members("config"),
              (Strings{"buffer_limit_ms", "enable_reorder_buffer", "reorder_buffer_packets",
                       "max_invalid_packets_in_a_row", "auto_start_sender", "auto_start_receiver",
                       "enable_audio_processing", "audio_processor_settings", "device", "encoder_settings",
                       "capture_source", "use_default_capture_device", "outputVolume"}));
    // Enums are stored by enumerator name rather than by number, so renaming an enumerator changes
    // the file format.
    EXPECT_EQ(all.string_at("config.encoder_settings.period"), "p_e_r_i_o_d_480");
    EXPECT_EQ(all.string_at("config.encoder_settings.mode"), "v_b_r");
    // members gives an empty list for an empty group as well as for an absent one, so the check
    // holds in either case.
    EXPECT_EQ(ParsedText(to_text(RealtimeAudioSettings{}, false)).members("config"), Strings{});
}

// An empty fixture: it only ties the suite name to the parameter type that TEST_P and the
// instantiation below share.
class RealtimeAudioField : public testing::TestWithParam<FieldCase<RealtimeAudioSettings>> {};

TEST_P(RealtimeAudioField, RoundTripsAndDiffsAlone) {
    expect_case_alone(GetParam());
}

// Each value must differ from its default, or the diff would come back empty and miss the listed
// names. It must also lie inside the range the reader clamps to, or the round trip would change
// it: 4096 packets, a gain of 90 and a bitrate of 510000 sit right on their upper ends. The quotes
// inside the device name make the writer escape them. The final lambda turns the case name into
// the test name, so names must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Fields, RealtimeAudioField,
    testing::Values(
        FieldCase<RealtimeAudioSettings>{
            "buffer", [](auto& a) { a.buffer_limit_ms = 120; }, {"buffer_limit_ms"}},
        FieldCase<RealtimeAudioSettings>{
            "reorder", [](auto& a) { a.enable_reorder_buffer = true; }, {"enable_reorder_buffer"}},
        FieldCase<RealtimeAudioSettings>{
            "packets", [](auto& a) { a.reorder_buffer_packets = 4096; }, {"reorder_buffer_packets"}},
        FieldCase<RealtimeAudioSettings>{
            "invalid", [](auto& a) { a.max_invalid_packets_in_a_row = 1; }, {"max_invalid_packets_in_a_row"}},
        FieldCase<RealtimeAudioSettings>{
            "sender", [](auto& a) { a.auto_start_sender = false; }, {"auto_start_sender"}},
        FieldCase<RealtimeAudioSettings>{
            "receiver", [](auto& a) { a.auto_start_receiver = true; }, {"auto_start_receiver"}},
        FieldCase<RealtimeAudioSettings>{
            "processing", [](auto& a) { a.enable_audio_processing = false; }, {"enable_audio_processing"}},
        FieldCase<RealtimeAudioSettings>{"echo",
                                         [](auto& a) {
                                             // The diff names the innermost field that changed,
                                             // not a dotted path, so the expected name is the leaf
                                             // without its group.
                                             a.audio_processor_settings.echo_cancellation_level =
                                                 AudioProcessingEchoCancellationLevel::high;
                                         },
                                         {"echo_cancellation_level"}},
        FieldCase<RealtimeAudioSettings>{"noise",
                                         [](auto& a) {
                                             a.audio_processor_settings.noise_suppression_level =
                                                 AudioProcessingNoiseSuppressionLevel::very_high;
                                         },
                                         {"noise_suppression_level"}},
        FieldCase<RealtimeAudioSettings>{
            "gain",
            [](auto& a) { a.audio_processor_settings.gain_control_compression_db = 90; },
            {"gain_control_compression_db"}},
        FieldCase<RealtimeAudioSettings>{"device_id", [](auto& a) { a.device.id = "hw:1,0"; }, {"id"}},
        FieldCase<RealtimeAudioSettings>{
            "device_name", [](auto& a) { a.device.description = "USB Headset \"Pro\""; }, {"description"}},
        FieldCase<RealtimeAudioSettings>{
            "bitrate", [](auto& a) { a.encoder_settings.bitrate = 510000; }, {"bitrate"}},
        FieldCase<RealtimeAudioSettings>{
            "period",
            [](auto& a) { a.encoder_settings.period = RealtimeAudioSamplePeriod::p_e_r_i_o_d_1024; },
            {"period"}},
        FieldCase<RealtimeAudioSettings>{
            "mode", [](auto& a) { a.encoder_settings.mode = AudioEncodeMode::c_b_r; }, {"mode"}},
        FieldCase<RealtimeAudioSettings>{"capture_source",
                                         [](auto& a) { a.capture_source = AudioCaptureSource::ethernet; },
                                         {"capture_source"}},
        FieldCase<RealtimeAudioSettings>{"default_device",
                                         [](auto& a) { a.use_default_capture_device = true; },
                                         {"use_default_capture_device"}},
        FieldCase<RealtimeAudioSettings>{"volume", [](auto& a) { a.outputVolume = 0.35f; }, {"outputVolume"}},
        FieldCase<RealtimeAudioSettings>{"nested_order",
                                         [](auto& a) {
                                             // The fields are set in the reverse of their table
                                             // order, which shows that the diff follows the table
                                             // and not the order of assignment. This is also the
                                             // one case that touches short_desc.
                                             a.capture_source = AudioCaptureSource::ethernet;
                                             a.device.short_desc = "USB";
                                             a.enable_audio_processing = false;
                                         },
                                         {"enable_audio_processing", "short_desc", "capture_source"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RealtimeAudioSettings, ChangedDeviceIdIsTheOnlyThingWritten) {
    RealtimeAudioSettings a;
    a.device.id = "alsa_input.usb";
    ParsedText parsed(to_text(a, false));
    // One changed leaf brings its enclosing group into the text, but neither the group's other
    // members nor the record's other groups.
    EXPECT_EQ(parsed.members("config"), Strings{"device"});
    EXPECT_EQ(parsed.members("config.device"), Strings{"id"});
}

TEST(RealtimeAudioSettings, PartialGroupKeepsTheOtherDefaults) {
    auto a = RealtimeAudioSettings::New::loadFromMemory("config : { buffer_limit_ms = 120; };");
    ASSERT_TRUE(a.has_value());
    RealtimeAudioSettings expected;
    expected.buffer_limit_ms = 120;
    // An empty diff against a record with the same single change compares the remaining fields in
    // one go, nested ones included.
    EXPECT_TRUE(changed_fields(a.value, expected).empty());
}

TEST(RealtimeAudioSettings, EnumNamesAreExactAndLastIsTheFinalValue) {
    struct Case {
        const char* text;
        AudioCaptureSource source;
        AudioProcessingNoiseSuppressionLevel noise;
        RealtimeAudioSamplePeriod period;
    };
    // In the first text "last" reads as the final enumerator of each enum. In the second, names
    // that differ in case, spacing or spelling match nothing and leave the defaults. In the third,
    // plain numbers are not taken as enum values, and the upper-case period name fails as well.
    const Case cases[] = {
        {"config : { capture_source = \"last\"; audio_processor_settings : { noise_suppression_level = "
         "\"last\"; };"
         " encoder_settings : { period = \"last\"; }; };",
         AudioCaptureSource::ethernet, AudioProcessingNoiseSuppressionLevel::very_high,
         RealtimeAudioSamplePeriod::p_e_r_i_o_d_1024},
        {"config : { capture_source = \"Ethernet\"; audio_processor_settings : { noise_suppression_level = "
         "\"Very "
         "High\"; }; encoder_settings : { period = \"period_480\"; }; };",
         AudioCaptureSource::system, AudioProcessingNoiseSuppressionLevel::low,
         RealtimeAudioSamplePeriod::p_e_r_i_o_d_480},
        {"config : { capture_source = 1; audio_processor_settings : { noise_suppression_level = 4; };"
         " encoder_settings : { period = \"P_E_R_I_O_D_120\"; }; };",
         AudioCaptureSource::system, AudioProcessingNoiseSuppressionLevel::low,
         RealtimeAudioSamplePeriod::p_e_r_i_o_d_480},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Declared outside the lambda so that the loaded record outlives the capture of the log.
        Option<RealtimeAudioSettings> a;
        // Loading a whole record says nothing about an enum name it does not know; the value just
        // stays at its default.
        EXPECT_EQ(stderr_of([&] { a = RealtimeAudioSettings::New::loadFromMemory(c.text); }), "");
        ASSERT_TRUE(a.has_value());
        EXPECT_EQ(a.value.capture_source, c.source);
        EXPECT_EQ(a.value.audio_processor_settings.noise_suppression_level, c.noise);
        EXPECT_EQ(a.value.encoder_settings.period, c.period);
    }
    RealtimeAudioSettings ethernet;
    ethernet.capture_source = AudioCaptureSource::ethernet;
    // Writing uses the enumerator's own name, so a value that was read through "last" is saved as
    // "ethernet".
    EXPECT_EQ(ParsedText(to_text(ethernet, false)).string_at("config.capture_source"), "ethernet");
}

TEST(RealtimeAudioSettings, ReportingEnumReaderGivesTheRuntimeMessage) {
    // The setting sits directly under the root here, because the reader function is called on a
    // parsed group without a record around it.
    ParsedText parsed("level = \"Very High\";");
    AudioProcessingNoiseSuppressionLevel level = AudioProcessingNoiseSuppressionLevel::low;
    const std::string log = stderr_of([&] {
        // The final argument true asks for the message that the record loader above leaves out.
        EXPECT_FALSE(
            lookup_enum_audio_processing_noise_suppression_level(parsed.root(), "level", &level, true));
    });
    EXPECT_NE(
        log.find(
            "Very High did not match any value in enum Kavo::Config::AudioProcessingNoiseSuppressionLevel "
            "possible values are none, low, moderate, high, very_high, last"),
        std::string::npos)
        << log;
    // A failed lookup leaves the output as it was, so callers can preset it with a default.
    EXPECT_EQ(level, AudioProcessingNoiseSuppressionLevel::low);
}

TEST(RealtimeAudioSettings, DeviceThatIsNoGroupKeepsTheDevice) {
    Option<RealtimeAudioSettings> a;
    const std::string log = stderr_of([&] {
        a = RealtimeAudioSettings::New::loadFromMemory(
            "config : { device = \"hw:0\"; buffer_limit_ms = 7; };");
    });
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a.value.device.description, "None");
    EXPECT_EQ(a.value.buffer_limit_ms, 7);
    EXPECT_NE(log.find("is not a group"), std::string::npos) << log;
}

TEST(RealtimeAudioSettings, NonFiniteVolumeIsSavedAsTheDefault) {
    // NaN is unequal even to itself, so a plain comparison with the default would count it as
    // changed. Neither NaN nor infinity has a spelling in libconfig's number syntax.
    for (r32 volume : {std::numeric_limits<r32>::quiet_NaN(), std::numeric_limits<r32>::infinity()}) {
        RealtimeAudioSettings a;
        a.outputVolume = volume;
        EXPECT_EQ(ParsedText(to_text(a, false)).members("config"), Strings{});
        // With defaults written the field has to appear in the text, so this covers the value that
        // is put in place of the non-finite one.
        auto loaded = RealtimeAudioSettings::New::loadFromMemory(to_text(a, true).c_str());
        ASSERT_TRUE(loaded.has_value());
        EXPECT_EQ(loaded.value.outputVolume, 1.0f);
    }
}

TEST(RealtimeAudioSettings, VolumeBeyondAFloatKeepsItsValueInsteadOfAborting) {
    Option<RealtimeAudioSettings> a;
    const std::string log = stderr_of([&] {
        // 1e300 is a valid double but lies far beyond the largest finite float, about 3.4e38. The
        // second field shows that reading goes on afterwards.
        a = RealtimeAudioSettings::New::loadFromMemory(
            "config : { outputVolume = 1e300; buffer_limit_ms = 9; };");
    });
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a.value.outputVolume, 1.0f);
    EXPECT_EQ(a.value.buffer_limit_ms, 9);
    EXPECT_NE(log.find("outputVolume"), std::string::npos) << log;
}

TEST(RealtimeAudioSettingsDeath, WritingALevelOutsideTheEnumAborts) {
    RealtimeAudioSettings a;
    a.audio_processor_settings.echo_cancellation_level = static_cast<AudioProcessingEchoCancellationLevel>(4);
    std::string text;
    // Reading falls back on an unknown level, but writing one ends the process, since there is no
    // name to store. EXPECT_DEATH runs the call in a child process and matches its error output,
    // so the test itself survives.
    EXPECT_DEATH(a.saveToMemory(&text, false), "Invalid enum value");
}

} // namespace
} // namespace Kavo::Config
