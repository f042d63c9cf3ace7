// Flexbox layout data and the NvMedia and Tegra encoder records: defaults,
// round trips, single-field diffs, enum names and the undo flags.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "config/flexbox_settings.h"
#include "config/video_encoder_settings_nvmedia.h"
#include "config/video_encoder_settings_tegra.h"
#include "record_checks.h"

namespace Kavo::Config {
namespace {

using namespace Test;

// --- Flexbox data ----------------------------------------------------------------

TEST(FlexboxData, EmptyGroupReadsAsTheDefaultLayout) {
    auto f = FlexboxData::New::loadFromMemory("config : { };");
    ASSERT_TRUE(f.has_value());
    const FlexboxData& d = f.value;
    EXPECT_EQ(d.justification, FlexJustification::space_around);
    EXPECT_EQ(d.align_items, FlexAlignItems::center);
    EXPECT_EQ(d.position, FlexPositioning::relative);
    EXPECT_EQ(d.direction, FlexDirection::row);
    EXPECT_EQ(d.flex_grow, 1.0f);
    EXPECT_EQ(d.flex_shrink, 1.0f);
    for (r32 v : {d.inset_top, d.inset_right, d.inset_bottom, d.inset_left, d.gap_width, d.gap_height,
                  d.width, d.height, d.min_width, d.min_height, d.max_width}) {
        EXPECT_EQ(v, 0.0f);
    }
    EXPECT_EQ(d.max_height, 1.0f);
    EXPECT_EQ(d.rot, RotationSetting::zero);
    EXPECT_FALSE(d.mirror);
    EXPECT_TRUE(d.highlight_name);
}

TEST(FlexboxData, EveryFieldMergesEditsAndWritesInTableOrder) {
    const FieldTable table = FlexboxData::fieldTable();
    ASSERT_EQ(table.count, 21);
    Strings names;
    for (i32 i = 0; i < table.count; ++i) {
        EXPECT_TRUE(table.fields[i].mergeEdits) << table.fields[i].name;
        EXPECT_FALSE(table.fields[i].ignoredByUndo) << table.fields[i].name;
        names.emplace_back(table.fields[i].name);
    }
    ParsedText all(to_text(FlexboxData{}, true));
    EXPECT_EQ(all.members("config"), names);
    EXPECT_EQ(all.string_at("config.justification"), "space_around");
    EXPECT_EQ(names.back(), "highlight_name");
}

class FlexboxDataField : public testing::TestWithParam<FieldCase<FlexboxData>> {};

TEST_P(FlexboxDataField, RoundTripsAndDiffsAlone) {
    expect_case_written_alone(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Fields, FlexboxDataField,
    testing::Values(
        FieldCase<FlexboxData>{
            "justification", [](auto& f) { f.justification = FlexJustification::start; }, {"justification"}},
        FieldCase<FlexboxData>{
            "align_items", [](auto& f) { f.align_items = FlexAlignItems::baseline; }, {"align_items"}},
        FieldCase<FlexboxData>{
            "position", [](auto& f) { f.position = FlexPositioning::absolute; }, {"position"}},
        FieldCase<FlexboxData>{
            "direction", [](auto& f) { f.direction = FlexDirection::column; }, {"direction"}},
        FieldCase<FlexboxData>{"flex_grow", [](auto& f) { f.flex_grow = 2.5f; }, {"flex_grow"}},
        FieldCase<FlexboxData>{"inset_left", [](auto& f) { f.inset_left = 0.25f; }, {"inset_left"}},
        FieldCase<FlexboxData>{"gap_height", [](auto& f) { f.gap_height = 0.01f; }, {"gap_height"}},
        FieldCase<FlexboxData>{"width", [](auto& f) { f.width = 0.002f; }, {"width"}},
        FieldCase<FlexboxData>{"max_height", [](auto& f) { f.max_height = 0.0f; }, {"max_height"}},
        FieldCase<FlexboxData>{"rot", [](auto& f) { f.rot = RotationSetting::two_hundred_seventy; }, {"rot"}},
        FieldCase<FlexboxData>{"mirror", [](auto& f) { f.mirror = true; }, {"mirror"}},
        FieldCase<FlexboxData>{
            "highlight_name", [](auto& f) { f.highlight_name = false; }, {"highlight_name"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FlexboxData, EnumNamesAreReadByNameAndLastIsTheFinalValue) {
    auto f = FlexboxData::New::loadFromMemory("config : { justification = \"last\"; align_items = \"last\"; "
                                              "position = \"last\"; direction = \"last\";"
                                              " rot = \"ninety\"; };");
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f.value.justification, FlexJustification::space_around);
    EXPECT_EQ(f.value.align_items, FlexAlignItems::stretch);
    EXPECT_EQ(f.value.position, FlexPositioning::absolute);
    EXPECT_EQ(f.value.direction, FlexDirection::row);
    EXPECT_EQ(f.value.rot, RotationSetting::ninety);
    EXPECT_EQ(ParsedText(to_text(f.value, true)).string_at("config.justification"), "space_around");
}

TEST(FlexboxData, UnknownOrMistypedEnumKeepsTheDefaultSilently) {
    for (const char* text : {"config : { align_items = \"Middle\"; };", "config : { align_items = 2; };",
                             "config : { align_items = \"START\"; };"}) {
        SCOPED_TRACE(text);
        Option<FlexboxData> f;
        EXPECT_EQ(stderr_of([&] { f = FlexboxData::New::loadFromMemory(text); }), "");
        ASSERT_TRUE(f.has_value());
        EXPECT_EQ(f.value.align_items, FlexAlignItems::center);
    }
}

TEST(FlexboxData, ReportingEnumReaderGivesTheRuntimeMessage) {
    ParsedText parsed("rot = \"sideways\";");
    RotationSetting rot = RotationSetting::ninety;
    const std::string log =
        stderr_of([&] { EXPECT_FALSE(lookup_enum_rotation_setting(parsed.root(), "rot", &rot, true)); });
    EXPECT_NE(
        log.find("sideways did not match any value in enum Kavo::Config::RotationSetting possible values are "
                 "zero, ninety, hundred_eighty, two_hundred_seventy, last"),
        std::string::npos)
        << log;
    EXPECT_EQ(rot, RotationSetting::ninety);
    EXPECT_STREQ(rotation_setting_display_name(static_cast<i32>(RotationSetting::hundred_eighty)), "180°");
}

TEST(FlexboxData, NanNeverReachesTheFileAndACopyNeverDiffers) {
    FlexboxData f;
    f.width = std::numeric_limits<r32>::quiet_NaN();
    f.height = std::numeric_limits<r32>::infinity();
    EXPECT_TRUE(changed_fields(f, f).empty());
    auto loaded = FlexboxData::New::loadFromMemory(to_text(f, true).c_str());
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded.value.width, 0.0f);
    EXPECT_EQ(loaded.value.height, 0.0f);
}

TEST(FlexboxDataDeath, WritingARotationOutsideTheEnumAborts) {
    FlexboxData f;
    f.rot = static_cast<RotationSetting>(4);
    std::string text;
    EXPECT_DEATH(f.saveToMemory(&text, false), "Invalid enum value");
}

// --- NvMedia and Tegra encoders -----------------------------------------------------

TEST(HardwareEncoderSettings, EmptyGroupsReadAsTheDefaults) {
    auto n = NvMediaEncoderSettings::New::loadFromMemory("config : { };");
    ASSERT_TRUE(n.has_value());
    EXPECT_TRUE(n.value.ultra_fast_encode);
    EXPECT_EQ(n.value.instance_id, KavoNvMediaEncoderInstanceId::instance0);
    EXPECT_EQ(n.value.encode_quality, KavoNvMediaEncodeQuality::l0);
    EXPECT_EQ(n.value.profile_h264, KavoNvMediaProfileH264::auto_);
    EXPECT_EQ(n.value.profile_h265, KavoNvMediaProfileH265::auto_);
    EXPECT_EQ(n.value.level_h264, KavoNvMediaLevelH264::auto_);
    EXPECT_EQ(n.value.level_h265, KavoNvMediaLevelH265::auto_);
    auto t = TegraEncoderSettings::New::loadFromMemory("config : { };");
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t.value.tegra_hw_preset, V4l2HwPresetType::ultra_fast);
    EXPECT_EQ(t.value.profile_h264, V4l2H264Profile::baseline);
    EXPECT_EQ(t.value.profile_h265, V4l2H265Profile::main);
    EXPECT_EQ(NvMediaEncoderSettings::fieldTable().count, 7);
    EXPECT_EQ(TegraEncoderSettings::fieldTable().count, 3);
}

class NvMediaField : public testing::TestWithParam<FieldCase<NvMediaEncoderSettings>> {};

TEST_P(NvMediaField, RoundTripsAndDiffsAlone) {
    expect_case_written_alone(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Fields, NvMediaField,
    testing::Values(
        FieldCase<NvMediaEncoderSettings>{
            "ultra_fast", [](auto& n) { n.ultra_fast_encode = false; }, {"ultra_fast_encode"}},
        FieldCase<NvMediaEncoderSettings>{
            "instance",
            [](auto& n) { n.instance_id = KavoNvMediaEncoderInstanceId::auto_; },
            {"instance_id"}},
        FieldCase<NvMediaEncoderSettings>{
            "quality", [](auto& n) { n.encode_quality = KavoNvMediaEncodeQuality::l2; }, {"encode_quality"}},
        FieldCase<NvMediaEncoderSettings>{"profile264",
                                          [](auto& n) { n.profile_h264 = KavoNvMediaProfileH264::high444; },
                                          {"profile_h264"}},
        FieldCase<NvMediaEncoderSettings>{
            "profile265", [](auto& n) { n.profile_h265 = KavoNvMediaProfileH265::main; }, {"profile_h265"}},
        FieldCase<NvMediaEncoderSettings>{
            "level264", [](auto& n) { n.level_h264 = KavoNvMediaLevelH264::h264_1b; }, {"level_h264"}},
        FieldCase<NvMediaEncoderSettings>{
            "level265", [](auto& n) { n.level_h265 = KavoNvMediaLevelH265::hevc_62; }, {"level_h265"}}),
    [](const auto& info) { return std::string(info.param.name); });

class TegraField : public testing::TestWithParam<FieldCase<TegraEncoderSettings>> {};

TEST_P(TegraField, RoundTripsAndDiffsAlone) {
    expect_case_written_alone(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Fields, TegraField,
    testing::Values(
        FieldCase<TegraEncoderSettings>{
            "preset", [](auto& t) { t.tegra_hw_preset = V4l2HwPresetType::disable; }, {"tegra_hw_preset"}},
        FieldCase<TegraEncoderSettings>{
            "profile264", [](auto& t) { t.profile_h264 = V4l2H264Profile::high422; }, {"profile_h264"}},
        FieldCase<TegraEncoderSettings>{
            "profile265", [](auto& t) { t.profile_h265 = V4l2H265Profile::main10; }, {"profile_h265"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HardwareEncoderSettings, LevelNamesReadAndWriteBack) {
    struct Case {
        const char* stored;
        KavoNvMediaLevelH264 level;
        const char* written;
    };
    for (const Case& c : {Case{"h264_31", KavoNvMediaLevelH264::h264_31, "h264_31"},
                          Case{"last", KavoNvMediaLevelH264::h264_52, "h264_52"},
                          Case{"h264_1b", KavoNvMediaLevelH264::h264_1b, "h264_1b"}}) {
        SCOPED_TRACE(c.stored);
        const std::string text = std::string("config : { level_h264 = \"") + c.stored + "\"; };";
        auto n = NvMediaEncoderSettings::New::loadFromMemory(text.c_str());
        ASSERT_TRUE(n.has_value());
        EXPECT_EQ(n.value.level_h264, c.level);
        EXPECT_EQ(ParsedText(to_text(n.value, false)).string_at("config.level_h264"), c.written);
    }
    EXPECT_EQ(static_cast<i32>(KavoNvMediaLevelH264::h264_31), 10);
    EXPECT_EQ(static_cast<i32>(KavoNvMediaLevelH265::hevc_62), 13);
}

TEST(HardwareEncoderSettings, UnknownLevelIsSilentInTheRecordAndReportedAlone) {
    Option<NvMediaEncoderSettings> n;
    EXPECT_EQ(stderr_of([&] {
                  n = NvMediaEncoderSettings::New::loadFromMemory("config : { level_h265 = \"hevc_7\"; "
                                                                  "tegra = 1; };");
              }),
              "");
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(n.value.level_h265, KavoNvMediaLevelH265::auto_);

    ParsedText parsed("level_h265 = \"hevc_7\";");
    KavoNvMediaLevelH265 level = KavoNvMediaLevelH265::hevc_5;
    const std::string log = stderr_of([&] {
        EXPECT_FALSE(lookup_enum_kavo_nv_media_level_h265(parsed.root(), "level_h265", &level, true));
    });
    EXPECT_NE(
        log.find(
            "hevc_7 did not match any value in enum Kavo::Config::KavoNvMediaLevelH265 possible values are "
            "auto, hevc_1, hevc_2, hevc_21, hevc_3, hevc_31, hevc_4, hevc_41, hevc_5, hevc_51, hevc_52, "
            "hevc_6, hevc_61, hevc_62, last"),
        std::string::npos)
        << log;
    EXPECT_EQ(level, KavoNvMediaLevelH265::hevc_5);

    auto t = TegraEncoderSettings::New::loadFromMemory("config : { tegra_hw_preset = 1; };");
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t.value.tegra_hw_preset, V4l2HwPresetType::ultra_fast);
}

TEST(HardwareEncoderSettingsDeath, WritingAProfileOutsideTheEnumAborts) {
    TegraEncoderSettings t;
    t.profile_h264 = static_cast<V4l2H264Profile>(6);
    std::string text;
    EXPECT_DEATH(t.saveToMemory(&text, false), "Invalid enum value");
}

} // namespace
} // namespace Kavo::Config
