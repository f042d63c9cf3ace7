// Unions and required lists nested inside input records: the pipeline input's
// source modes and camera control, V4L2 menu controls, stitch adjustments.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "config/panorama_video_settings.h"

namespace Kavo::Config {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The text mixes fields of three sources. Only url belongs to the selected rtsp source, so monitor
// = 3 and port = 7000 are passed over, and the screencap and rtp members keep their defaults 0 and
// 50004.
TEST(PipelineSources, OnlyTheActiveSourceIsReadAndWritten) {
    Kavo::Option<GstreamerCaptureGuiSettings> loaded = GstreamerCaptureGuiSettings::New::loadFromMemory(
        "config : { type = \"rtsp\"; url = \"rtsp://x/1\"; monitor = 3; port = 7000; };");
    ASSERT_TRUE(loaded.has_value());
    GstreamerCaptureGuiSettings gui = loaded.value;
    EXPECT_EQ(gui.type, GstreamerType::rtsp);
    EXPECT_EQ(gui.typeData.rtsp.url, "rtsp://x/1");
    EXPECT_EQ(gui.typeData.screencap.monitor, 0);
    EXPECT_EQ(gui.typeData.rtp.port, 50004);

    // An edit of the inactive source survives in memory but is not saved.
    gui.typeData.srt.key = "passphrase";
    std::string text;
    ASSERT_TRUE(gui.saveToMemory(&text, false));
    EXPECT_THAT(text, HasSubstr("url : \"rtsp://x/1\";"));
    EXPECT_THAT(text, Not(HasSubstr("passphrase")));

    gui.type = GstreamerType::srt;
    // Changing the type is enough to bring the earlier srt edit into the save. Defaults are
    // written this time, which is why server_uri appears. The same string is reused and has to be
    // replaced, not appended to, or the old url would still be found.
    ASSERT_TRUE(gui.saveToMemory(&text, true));
    EXPECT_THAT(text, HasSubstr("key : \"passphrase\";"));
    EXPECT_THAT(text, HasSubstr("server_uri : \"127.0.0.1:8888\";"));
    EXPECT_THAT(text, Not(HasSubstr("url")));
}

// "last" is accepted as the final value of both enums here. "RTP" in capitals matches nothing, so
// the type stays pipeline, and dummy = 4 is then read into the pipeline member instead of being
// dropped.
TEST(PipelineSources, LastNamesAndWrongCase) {
    Kavo::Option<GstreamerCaptureGuiSettings> last = GstreamerCaptureGuiSettings::New::loadFromMemory(
        "config : { type = \"last\"; pattern = \"last\"; };");
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last.value.type, GstreamerType::video_test_src);
    EXPECT_EQ(last.value.typeData.video_test_src.pattern, VideoTestSrcPattern::colors);

    Kavo::Option<GstreamerCaptureGuiSettings> wrongCase =
        GstreamerCaptureGuiSettings::New::loadFromMemory("config : { type = \"RTP\"; dummy = 4; };");
    ASSERT_TRUE(wrongCase.has_value());
    EXPECT_EQ(wrongCase.value.type, GstreamerType::pipeline);
    EXPECT_EQ(wrongCase.value.typeData.pipeline.dummy, 4);
}

// Takes a union nested in the pipeline input through save and load. Nothing but the selected
// control type and its lists differs from the defaults, so the text has to carry both for the diff
// to come out empty.
TEST(PipelineCameraControl, PropertyListsTravelWithThePipelineInput) {
    PanoramaVideoStreamCaptureVideoGstreamer input;
    input.camera_control_settings.type = GstreamerCameraControlType::the_imaging_source;
    input.camera_control_settings.typeData.the_imaging_source.int_props = {
        {.name = "Exposure", .min = 1, .max = 1000, .step = 1, .value = 33, .default_value = 10}};
    input.camera_control_settings.typeData.the_imaging_source.double_props = {
        {.name = "Gain", .value = 1.5f}};
    std::string text;
    ASSERT_TRUE(input.saveToMemory(&text, false));
    EXPECT_THAT(text, HasSubstr("type : \"the_imaging_source\";"));
    EXPECT_THAT(text, Not(HasSubstr("bool_props"))); // empty lists inside the union are left out
    Kavo::Option<PanoramaVideoStreamCaptureVideoGstreamer> loaded =
        PanoramaVideoStreamCaptureVideoGstreamer::New::loadFromMemory(text.c_str());
    ASSERT_TRUE(loaded.has_value());
    std::vector<Change> changes;
    loaded.value.diff(input, &changes);
    EXPECT_TRUE(changes.empty());
    // 33 is the current value, while default_value is 10, so mixing up the two fields would show
    // here.
    EXPECT_EQ(loaded.value.camera_control_settings.typeData.the_imaging_source.int_props.at(0).value, 33);
}

TEST(V4l2Controls, MenuControlsKeepTheirEntriesList) {
    PanoramaVideoStreamCaptureVideoV4l2 v4l2;
    EXPECT_EQ(v4l2.max_timeouts, -1);
    v4l2.ctrls.menu_configs = {V4l2MenuConfig{.name = "a"},
                               V4l2MenuConfig{.name = "b", .entries = {{"x", 2}}}};
    std::string text;
    ASSERT_TRUE(v4l2.saveToMemory(&text, false));
    // This text comes from control "a", which has no entries. The list is required in each menu
    // control, so it is written as an empty list even when defaults are left out.
    EXPECT_THAT(text, HasSubstr("entries : ( );"));
    Kavo::Option<PanoramaVideoStreamCaptureVideoV4l2> loaded =
        PanoramaVideoStreamCaptureVideoV4l2::New::loadFromMemory(text.c_str());
    ASSERT_TRUE(loaded.has_value());
    ASSERT_EQ(loaded.value.ctrls.menu_configs.size(), 2u);
    EXPECT_TRUE(loaded.value.ctrls.menu_configs[0].entries.empty());
    EXPECT_EQ(loaded.value.ctrls.menu_configs[1].entries.at(0).index, 2);

    // A control without `entries` still loads, with no entries.
    Kavo::Option<PanoramaVideoStreamCaptureVideoV4l2> missing =
        PanoramaVideoStreamCaptureVideoV4l2::New::loadFromMemory(
            "config : { ctrls : { menu_configs = ( { name = \"m\"; id = 9; } ); }; };");
    ASSERT_TRUE(missing.has_value());
    // at() throws when the list is empty, so a control dropped for its missing list fails the test
    // instead of being read out of bounds.
    EXPECT_EQ(missing.value.ctrls.menu_configs.at(0).id, 9);
}

// The one element is all defaults, yet both camera ids are written with defaults off. They are the
// element's required fields; the optional asymmetric_adjustment is left out.
TEST(StitchAdjustments, ElementsAlwaysHoldTheCameraPair) {
    PanoramaVideoPanoramaVideoConfig stitched;
    stitched.stitch_adjustments.resize(1);
    std::string text;
    ASSERT_TRUE(stitched.saveToMemory(&text, false));
    EXPECT_THAT(text, HasSubstr("cam_id_1 : 0;"));
    EXPECT_THAT(text, HasSubstr("cam_id_2 : 0;"));
    EXPECT_THAT(text, Not(HasSubstr("asymmetric_adjustment")));
}

// Each record is loaded from a group with a single field, so the other values must come from the
// record's own defaults and not from zero. Lltp, for example, keeps true and 500 although only
// max_reorder_frames is given.
TEST(InputDefaults, MissingMembersKeepTheirNonZeroDefaults) {
    Kavo::Option<PanoramaVideoStreamCaptureVideoLltp> lltp =
        PanoramaVideoStreamCaptureVideoLltp::New::loadFromMemory("config : { max_reorder_frames = 4; };");
    ASSERT_TRUE(lltp.has_value());
    EXPECT_TRUE(lltp.value.wait_for_reorder);
    EXPECT_EQ(lltp.value.max_invalid_packets_in_a_row, 500);
    Kavo::Option<PanoramaVideoStreamCaptureVideoClone> clone =
        PanoramaVideoStreamCaptureVideoClone::New::loadFromMemory("config : { use_texture = true; };");
    ASSERT_TRUE(clone.has_value());
    EXPECT_EQ(clone.value.auto_video_crop_id, 1);
    EXPECT_EQ(clone.value.focus_region.size.x, 100);
    const VideoCaptureFormatSubtypeGuid yv12;
    EXPECT_EQ(yv12.data1, 842094169);
    EXPECT_EQ(yv12.data40, 128);
    EXPECT_EQ(yv12.data47, 113);
    Kavo::Option<PanoramaVideoStreamCaptureVideoIds> ids =
        PanoramaVideoStreamCaptureVideoIds::New::loadFromMemory("config : { wb_mode = 9; };");
    ASSERT_TRUE(ids.has_value());
    // The given field is taken over while raw and aoi_width, absent from the text, stay at true
    // and -1.
    EXPECT_EQ(ids.value.wb_mode, 9);
    EXPECT_TRUE(ids.value.raw);
    EXPECT_EQ(ids.value.aoi_width, -1);
}

} // namespace
} // namespace Kavo::Config
