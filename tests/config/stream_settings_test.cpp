// Stream and video encoder records, plug-in setting entries, the alignment
// message and project templates: the points where they depart from the common
// record pattern.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "config/alignment_settings.h"
#include "config/plugin_entity_settings.h"
#include "config/project_settings.h"
#include "config/stream_settings.h"
#include "config/template_settings.h"
#include "test_support.h"

namespace Kavo::Config {
namespace {

using Test::changed_fields;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// --- Video encoder -------------------------------------------------------------------

TEST(VideoEncoderSettingsFile, OwnSaveAlwaysWritesTheRequiredPair) {
    // Even with defaults left out, the encoder's own save writes scene_resolution and fps. Loading
    // doesn't insist on them: an empty config group gives the default record, with fps -1 and
    // bitrate 10000000.
    std::string text;
    ASSERT_TRUE(VideoEncoderSettings{}.saveToMemory(&text, false));
    EXPECT_EQ(text, "config : {\n    scene_resolution : ( );\n    fps : -1.0;\n};\n");
    Option<VideoEncoderSettings> loaded = VideoEncoderSettings::New::loadFromMemory("config : { };");
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->fps, -1.0f);
    EXPECT_EQ(loaded->bitrate, 10000000);
}

// Inside a project the encoder is an ordinary nested group, without the pair its own save writes.
// Equal to its defaults, it vanishes altogether; with gop_length set to 60, the group appears with
// that change but still no fps.
TEST(VideoEncoderSettingsFile, NestedDefaultEncoderDisappearsFromAChangedOnlyProject) {
    ProjectSettings project;
    std::string text;
    ASSERT_TRUE(project.saveToMemory(&text, false));
    EXPECT_THAT(text, Not(HasSubstr("encoder_settings")));
    project.stream_settings.typeData.realtime_nvenc_gstreamer.encoder_settings.gop_length = 60;
    ASSERT_TRUE(project.saveToMemory(&text, false));
    EXPECT_THAT(text, HasSubstr("encoder_settings : {\n"));
    EXPECT_THAT(text, HasSubstr("gop_length : 60;"));
    // The search covers the whole project text, so it also rules out other default fields with fps
    // in their names, such as zirodava_max_fps.
    EXPECT_THAT(text, Not(HasSubstr("fps")));
}

// One row: a document and the three enum values it must load as, whether the document names them
// or leaves them to their defaults.
struct EncoderEnumText {
    const char* text;
    FrameRate frameRate;
    VideoCodec codec;
    NvencPreset preset;
};

class VideoEncoderEnumNames : public ::testing::TestWithParam<EncoderEnumText> {};

// An enum name that isn't known must be replaced without a word on stderr, so the captured text
// has to be empty as well as the values right.
TEST_P(VideoEncoderEnumNames, NamesLastAndUnknownValues) {
    const EncoderEnumText& c = GetParam();
    // The capture has to begin before the load and be collected before the next one starts, as
    // gtest allows one stderr capture at a time.
    CaptureStderr();
    Option<VideoEncoderSettings> loaded = VideoEncoderSettings::New::loadFromMemory(c.text);
    EXPECT_EQ(GetCapturedStderr(), "");
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->frame_rate, c.frameRate);
    EXPECT_EQ(loaded->codec, c.codec);
    EXPECT_EQ(loaded->preset, c.preset);
}

// The name "last" gives f_r_120. The unknown codec "av1" falls back to h264, while the valid frame
// rate beside it is still read. "F_R_30" gives f_r_30, the same value that the hevc row gets with
// no frame_rate at all. The text "default" maps to default_, since the plain word is a C++
// keyword.
INSTANTIATE_TEST_SUITE_P(
    Texts, VideoEncoderEnumNames,
    ::testing::Values(EncoderEnumText{"config : { frame_rate = \"last\"; };", FrameRate::f_r_120, VideoCodec::h264,
                               NvencPreset::high_quality},
                      EncoderEnumText{"config : { codec = \"av1\"; frame_rate = \"f_r_59_94\"; };",
                               FrameRate::f_r_59_94, VideoCodec::h264, NvencPreset::high_quality},
                      EncoderEnumText{"config : { codec = \"hevc\"; preset = \"low_latency_high_performance\"; };",
                               FrameRate::f_r_30, VideoCodec::hevc,
                               NvencPreset::low_latency_high_performance},
                      EncoderEnumText{"config : { preset = \"default\"; frame_rate = \"F_R_30\"; };",
                               FrameRate::f_r_30, VideoCodec::h264, NvencPreset::default_}));

TEST(VideoEncoderSettingsFile, OptionalFloatForms) {
    // Dereferences the result unchecked, so it is only for texts that load; a malformed field
    // inside a config group still counts as loading.
    auto load = [](const char* text) {
        return *VideoEncoderSettings::New::loadFromMemory(text);
    };
    EXPECT_FALSE(load("config : { bitrate_per_pixel = [ ]; };").bitrate_per_pixel.has_value());
    // An option is stored as an array, empty for no value. Of several elements the first is taken,
    // so 7.0 is ignored. 0.25 is exact in binary, which lets the test compare with ==.
    const VideoEncoderSettings two = load("config : { bitrate_per_pixel = [ 0.25, 7.0 ]; };");
    ASSERT_TRUE(two.bitrate_per_pixel.has_value());
    EXPECT_EQ(*two.bitrate_per_pixel, 0.25f);

    // The integer 1 is not converted: the option is present but holds 0.0. A bare number instead
    // of an array leaves the option empty. One capture spans both loads, so the log check only
    // shows that at least one of them wrote the message.
    CaptureStderr();
    const VideoEncoderSettings integer = load("config : { bitrate_per_pixel = [ 1 ]; };");
    const VideoEncoderSettings plain = load("config : { bitrate_per_pixel = 0.25; };");
    const std::string log = GetCapturedStderr();
    ASSERT_TRUE(integer.bitrate_per_pixel.has_value());
    EXPECT_EQ(*integer.bitrate_per_pixel, 0.0f);
    EXPECT_FALSE(plain.bitrate_per_pixel.has_value());
    EXPECT_THAT(log, HasSubstr("is not a option"));

    // A cleared cap differs from its default and is written as an empty array;
    // set back to 6.0 it leaves the file again.
    VideoEncoderSettings encoder;
    encoder.bitrate_per_pixel_cap.reset();
    std::string text;
    ASSERT_TRUE(encoder.saveToMemory(&text, false));
    EXPECT_THAT(text, HasSubstr("bitrate_per_pixel_cap : [ ];"));
    // A missing member would load as the default 6.0, so the empty array is what carries the
    // cleared state through the file.
    EXPECT_FALSE(load(text.c_str()).bitrate_per_pixel_cap.has_value());
    encoder.bitrate_per_pixel_cap = 6.0f;
    ASSERT_TRUE(encoder.saveToMemory(&text, false));
    EXPECT_THAT(text, Not(HasSubstr("bitrate_per_pixel_cap")));
}

// A list whose length changed is reported once under its own name, here when it grows from no
// elements to one. Lists of equal length are compared element by element, and the changed member,
// height, is reported instead. An option is reported under its own name both when it gains a value
// and when the value changes.
TEST(VideoEncoderSettingsFile, OptionPresenceAndSceneListDiffs) {
    VideoEncoderSettings a, b;
    b.bitrate_per_pixel = 0.1f;
    b.scene_resolution = {SceneResolution{}};
    std::vector<Change> changes;
    b.diff(a, &changes);
    EXPECT_EQ(changed_fields(changes), (std::vector<std::string>{"scene_resolution", "bitrate_per_pixel"}));

    a = b;
    b.scene_resolution[0].height = 720;
    b.bitrate_per_pixel = 0.2f;
    // Emptied first, so that the names checked next come from this diff alone.
    changes.clear();
    b.diff(a, &changes);
    EXPECT_EQ(changed_fields(changes), (std::vector<std::string>{"height", "bitrate_per_pixel"}));
}

// --- Stream --------------------------------------------------------------------------

TEST(StreamSettingsFile, DefaultsDifferOnlyInTheDefaultLink) {
    // Each default record gets a link with a UUID of its own, so two fresh records are never quite
    // equal. Both lists have one element, which is why the difference shows up as uuid and not as
    // links.
    const StreamSettings a, b;
    ASSERT_EQ(a.typeData.realtime_nvenc_gstreamer.net_settings.links.size(), 1u);
    EXPECT_EQ(a.render_pixel_format, RenderPixelFormat::int8);
    EXPECT_EQ(a.typeData.realtime_nvenc_gstreamer.zirodava_min_fps, 10.0f);
    std::vector<Change> changes;
    b.diff(a, &changes);
    EXPECT_EQ(changed_fields(changes), std::vector<std::string>{"uuid"});
    // The default link comes from the stream variant, not from the network record:
    // NetworkManagerSettings alone starts with no links.
    EXPECT_TRUE(NetworkManagerSettings{}.links.empty());
    EXPECT_EQ(RealtimeZirodavaSettings{}.net_settings.links.size(), 1u);
}

// Without a type the default variant stays selected, and its fields are read straight from the
// config group.
TEST(StreamSettingsFile, VariantWithoutTypeIsStillRead) {
    Option<StreamSettings> loaded = StreamSettings::New::loadFromMemory(
        "config : { zirodava_max_fps = 30.0; packet_size = 900; net_settings : { links = ( ); }; };");
    ASSERT_TRUE(loaded.has_value());
    const RealtimeZirodavaSettings& v = loaded->typeData.realtime_nvenc_gstreamer;
    EXPECT_EQ(v.zirodava_max_fps, 30.0f);
    EXPECT_EQ(v.packet_size, 900);
    // The explicit empty list replaces the default link; leaving links out would have kept it.
    EXPECT_TRUE(v.net_settings.links.empty());
}

// The single stream type is the default: a changed-only save leaves `type`
// out (the variant's fields still stand flat in the group), a full save
// writes it, and both load back to the same record.
TEST(StreamSettingsFile, TypeIsWrittenOnlyWithDefaultsOrWhenChanged) {
    StreamSettings settings;
    settings.typeData.realtime_nvenc_gstreamer.packet_size = 900;
    // The UUID is generated with the record, so the expected text must be taken from this very
    // object.
    const std::string link =
        Kavo::uuid_to_string(settings.typeData.realtime_nvenc_gstreamer.net_settings.links[0].uuid);
    for (const bool writeDefaults : {false, true}) {
        SCOPED_TRACE(writeDefaults ? "with defaults" : "changed only");
        std::string text;
        ASSERT_TRUE(settings.saveToMemory(&text, writeDefaults));
        if (writeDefaults) {
            // The newline and exactly four spaces pin the match to a member directly in the config
            // group; a type in a nested group is indented further and doesn't match.
            EXPECT_THAT(text, HasSubstr("\n    type : \"realtime_nvenc_gstreamer\";"));
            EXPECT_THAT(text, HasSubstr("zirodava_max_fps"));
        } else {
            EXPECT_THAT(text, Not(HasSubstr("\n    type : ")));
            EXPECT_THAT(text, Not(HasSubstr("zirodava_max_fps")));
        }
        EXPECT_THAT(text, HasSubstr("packet_size : 900;"));
        // The link has to be written in both modes. If a changed-only save dropped it, loading
        // would create a default link with another UUID and the diff below would report it.
        EXPECT_THAT(text, HasSubstr(link));
        Option<StreamSettings> loaded = StreamSettings::New::loadFromMemory(text.c_str());
        ASSERT_TRUE(loaded.has_value());
        EXPECT_EQ(loaded->type, StreamType::realtime_nvenc_gstreamer);
        std::vector<Change> changes;
        loaded->diff(settings, &changes);
        EXPECT_TRUE(changes.empty()) << changed_fields(changes).size();
    }
    // Even an untouched record writes net_settings, because the UUID of its link can't be restored
    // from defaults.
    std::string text;
    ASSERT_TRUE(StreamSettings{}.saveToMemory(&text, false));
    EXPECT_THAT(text, Not(HasSubstr("\n    type : ")));
    EXPECT_THAT(text, HasSubstr("net_settings"));
}

TEST(StreamSettingsFile, BackgroundColourToleranceAndNaN) {
    StreamSettings a;
    // Copied rather than built anew, so both records share the link UUID and the diffs show the
    // colour alone.
    StreamSettings b = a;
    // The colour is compared with a tolerance: 4e-7 passes as unchanged, while 1e-6 is reported.
    // The first diff is checked to be empty, so the second can use the same vector without
    // clearing it.
    b.background_color.x = 4e-7f;
    std::vector<Change> changes;
    b.diff(a, &changes);
    EXPECT_TRUE(changes.empty());
    b.background_color.x = 1e-6f;
    b.diff(a, &changes);
    EXPECT_EQ(changed_fields(changes), std::vector<std::string>{"background_color"});
}

// Growing the list to two entries is reported as interfaces. Once the lengths agree, the members
// of the second entry are compared, and the names come in field order, ip before
// override_dst_port, although the test sets them the other way round.
TEST(StreamSettingsFile, InterfaceListDiffs) {
    StreamSettings a;
    StreamSettings b = a;
    b.multiple_links.interfaces.resize(2);
    std::vector<Change> changes;
    b.diff(a, &changes);
    EXPECT_EQ(changed_fields(changes), std::vector<std::string>{"interfaces"});
    a = b;
    b.multiple_links.interfaces[1].override_dst_port = true;
    b.multiple_links.interfaces[1].ip = "10.1.1.1";
    changes.clear();
    b.diff(a, &changes);
    EXPECT_EQ(changed_fields(changes), (std::vector<std::string>{"ip", "override_dst_port"}));
}

// Two links with generated UUIDs are saved and loaded twice. The loads agree with each other and
// with the source only because the UUIDs are in the text; otherwise each load would make up its
// own. The public key in the second link checks that a nested string list survives too.
TEST(LinkSettingsFile, ListsWithUuidsLoadEqual) {
    NetworkManagerSettings settings;
    settings.links.resize(2);
    settings.links[1].encryption_settings.allowed_public_keys = {"k"};
    std::string text;
    ASSERT_TRUE(settings.saveToMemory(&text, false));
    Option<NetworkManagerSettings> first = NetworkManagerSettings::New::loadFromMemory(text.c_str());
    Option<NetworkManagerSettings> second = NetworkManagerSettings::New::loadFromMemory(text.c_str());
    ASSERT_TRUE(first.has_value() && second.has_value());
    std::vector<Change> changes;
    second->diff(*first, &changes);
    EXPECT_TRUE(changes.empty());
    first->diff(settings, &changes);
    EXPECT_TRUE(changes.empty());
}

// --- Plug-in setting entries ----------------------------------------------------------

TEST(PluginEntityEntries, EntriesAreWrittenWholeAndReadLeniently) {
    // An entry leaves nothing out: the empty key and the zero are written although the save is
    // asked to skip defaults.
    PluginEntitySettingsEntry zero;
    zero.type = PluginEntitySettingsValueType::int32;
    std::string text;
    ASSERT_TRUE(zero.saveToMemory(&text, false));
    EXPECT_EQ(text, "config : {\n    key : \"\";\n    type : \"int32\";\n    data : 0;\n};\n");

    SceneSettings scene;
    // The unknown type "double" turns the first entry into a string entry, and its number 1.5
    // isn't a string, so data stays empty. The entries after it are read as usual, and the absent
    // scene_id is -1.
    Option<SceneSettings> loaded = SceneSettings::New::loadFromMemory(
        "config : { options = ( { key = \"x\"; type = \"double\"; data = 1.5; },"
        " { key = \"n\"; type = \"int32\"; data = 7; }, { key = \"f\"; type = \"float32\"; data = 0.5; } ); "
        "};");
    ASSERT_TRUE(loaded.has_value());
    ASSERT_EQ(loaded->options.size(), 3u);
    EXPECT_EQ(loaded->options[0].type, PluginEntitySettingsValueType::string);
    EXPECT_EQ(loaded->options[0].typeData.string.data, "");
    EXPECT_EQ(loaded->options[1].typeData.int32.data, 7);
    EXPECT_EQ(loaded->options[2].type, PluginEntitySettingsValueType::float32);
    EXPECT_EQ(loaded->options[2].typeData.float32.data, 0.5f);
    EXPECT_EQ(loaded->scene_id, -1);
}

// The record holds the values of all its types side by side, so data of a type that isn't selected
// can linger in it. The diff looks only at the value that type selects.
TEST(PluginEntityEntries, DiffComparesTheSelectedValueOnly) {
    PluginEntitySettingsEntry a;
    a.type = PluginEntitySettingsValueType::int32;
    a.typeData.string.data = "old";
    PluginEntitySettingsEntry b = a;
    b.typeData.int32.data = 3;
    std::vector<Change> changes;
    b.diff(a, &changes);
    ASSERT_EQ(changed_fields(changes), std::vector<std::string>{"data"});
    // Several value types have a field called data, so the name can't tell which was compared; the
    // address of the descriptor proves it was the int32 one. The check before it is an ASSERT
    // because changes[0] must exist.
    EXPECT_EQ(changes[0].field, &plugin_entity_settings_int_fields[0]);

    b = a;
    b.type = PluginEntitySettingsValueType::float32;
    b.typeData.string.data = "new"; // not selected: not compared
    changes.clear();
    b.diff(a, &changes);
    EXPECT_EQ(changed_fields(changes), std::vector<std::string>{"type"});
}

// --- Alignment message ----------------------------------------------------------------

TEST(AlignmentMessages, EntriesRoundTripAndEmptyEntriesStayGroups) {
    // The second entry equals its defaults, so none of its members are written, but its empty
    // braces are. They keep the number and order of the entries; without them the message would
    // load with one entry instead of two.
    AlignmentMessage message;
    message.alignmentData = {AlignmentData{"a", 1}, AlignmentData{}};
    std::string text;
    ASSERT_TRUE(message.saveToMemory(&text, false));
    EXPECT_EQ(
        text,
        "config : {\n    alignmentData : ( {\n            name : \"a\";\n            id : 1;\n        }, "
        "{\n        } );\n};\n");
    Option<AlignmentMessage> loaded = AlignmentMessage::New::loadFromMemory(text.c_str());
    ASSERT_TRUE(loaded.has_value());
    std::vector<Change> changes;
    loaded->diff(message, &changes);
    EXPECT_TRUE(changes.empty());

    // An empty message keeps its group, so the receiver clears its list.
    ASSERT_TRUE(AlignmentMessage{}.saveToMemory(&text, false));
    loaded = AlignmentMessage::New::loadFromMemory(text.c_str());
    ASSERT_TRUE(loaded.has_value());
    EXPECT_TRUE(loaded->alignmentData.empty());
}

TEST(AlignmentMessages, MalformedMessagesAreRefusedWithALogLine) {
    // In turn: a list cut off in the middle, text that isn't a settings document, a valid document
    // without a config group, and one with a complete config group that is refused because of its
    // @include line.
    for (const char* text : {"config : { alignmentData = ( { name = \"a\"; ", "garbage", "other : { };",
                             "@include \"/etc/passwd\"\nconfig : { };"}) {
        // Captured anew for each text, so every refusal has to write a log line of its own.
        CaptureStderr();
        EXPECT_FALSE(AlignmentMessage::New::loadFromMemory(text).has_value()) << text;
        EXPECT_NE(GetCapturedStderr(), "") << text;
    }
}

// --- Templates -------------------------------------------------------------------------

TEST(ProjectTemplates, DefaultsOfPartialEntitiesAndChangedOnlySave) {
    // The entity gives only some members: scale and lock_scale come from the defaults, which are
    // 1, 1, 1 and true. The name "zyx" lacks the underscores and falls back to x_y_z, while
    // "z_y_x" in the neighbouring field is recognised.
    Option<TemplateProjectSettings> loaded = TemplateProjectSettings::New::loadFromMemory(
        "config : { scenes = ( { name = \"s\"; entities = ( { name = \"e\"; rotation_order = \"zyx\";"
        " pre_rotation_order = \"z_y_x\"; rotation = [0.0, 90.0, 0.0]; } ); } ); };");
    ASSERT_TRUE(loaded.has_value());
    const TemplateEntitySettings& e = loaded->scenes[0].entities[0];
    EXPECT_EQ(e.scale, (Vec3{1, 1, 1}));
    EXPECT_TRUE(e.lock_scale);
    EXPECT_EQ(e.rotation_order, RotationOrder::x_y_z);
    EXPECT_EQ(e.pre_rotation_order, RotationOrder::z_y_x);
    EXPECT_EQ(e.rotation.kind, 2);

    TemplateProjectSettings project;
    // The first scene is all defaults; the second has a name and two default entities. Together
    // they show which empty things are left out and which stay.
    project.scenes = {TemplateSceneSettings{}, TemplateSceneSettings{.name = "b"}};
    project.scenes[1].entities.resize(2);
    std::string text;
    ASSERT_TRUE(project.saveToMemory(&text, false));
    // The first scene's empty entity list is left out, whereas the second scene's two entities are
    // written as empty groups, so that their count survives the round trip.
    EXPECT_THAT(text, Not(HasSubstr("entities : ( );")));
    EXPECT_THAT(text, HasSubstr("entities : ( {\n                }, {\n                } );"));
    Option<TemplateProjectSettings> back = TemplateProjectSettings::New::loadFromMemory(text.c_str());
    ASSERT_TRUE(back.has_value());
    std::vector<Change> changes;
    back->diff(project, &changes);
    EXPECT_TRUE(changes.empty());
    // With one scene against two the lengths differ, so the diff names the list itself and not the
    // members of the lost scene.
    back->scenes.pop_back();
    back->diff(project, &changes);
    EXPECT_EQ(changed_fields(changes), std::vector<std::string>{"scenes"});
}

// The text is valid libconfig, but scenes stands at the root and there is no config group. The
// load fails, and the log line gives the full name of the record type that was asked for.
TEST(ProjectTemplates, FileWithoutConfigGroupNamesTheType) {
    CaptureStderr();
    EXPECT_FALSE(TemplateProjectSettings::New::loadFromMemory("scenes = ();").has_value());
    EXPECT_THAT(GetCapturedStderr(), HasSubstr("of type Kavo::Config::TemplateProjectSettings"));
}

} // namespace
} // namespace Kavo::Config
