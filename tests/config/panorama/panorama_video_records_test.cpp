// Panorama video records: defaults as stored, the root record's three video
// kinds, required members, lists of streams, regions and adjustments.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "config/panorama_video_settings.h"

namespace Kavo::Config {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Works for any record with saveToMemory. A failed save is recorded without ending the test, since
// a function with a return value cannot use ASSERT.
template <typename T> std::string saved(const T& record, bool writeDefaults) {
    std::string text;
    EXPECT_TRUE(record.saveToMemory(&text, writeDefaults));
    return text;
}

// Keeps the order in which diff reports the changes, so tests can compare whole lists. The names
// carry no path, and an empty list means the records are equal.
template <typename T> std::vector<std::string> diff_names(const T& newer, const T& older) {
    std::vector<Change> changes;
    newer.diff(older, &changes);
    std::vector<std::string> names;
    for (const Change& change : changes) {
        names.emplace_back(change.field->name);
    }
    return names;
}

TEST(StreamDefaults, DefaultStreamValuesAndStoredForm) {
    const PanoramaVideoStream a;
    const PanoramaVideoStream b;
    EXPECT_EQ(a.id, 0);
    EXPECT_EQ(a.type, PanoramaVideoStreamType::video);
    EXPECT_EQ(a.typeData.video.width, 0);
    EXPECT_FLOAT_EQ(a.typeData.video.fps, -1.0f);
    EXPECT_FLOAT_EQ(a.typeData.video.crop.vignetting_linearity, 0.5f);
    EXPECT_EQ(a.typeData.video.visible_in_eye, StereoEye::both);
    EXPECT_EQ(a.typeData.video.capture.impl, PanoramaVideoStreamCaptureVideoType::unspecified);
    EXPECT_EQ(a.typeData.video.capture_src.impl, PanoramaVideoStreamCaptureVideoType::unspecified);
    EXPECT_NEAR(a.color.x, 0.98f, 1e-4f);
    EXPECT_NEAR(a.color.y, 0.66444f, 1e-4f);
    EXPECT_NEAR(a.color.z, 0.3038f, 1e-4f);
    // Each default stream draws its own uuid, so two of them are never fully equal. Tests that
    // compare streams therefore copy one or load a saved uuid.
    EXPECT_EQ(diff_names(a, b), std::vector<std::string>{"uuid"});

    // Only id, uuid, type and the one default exposure region are stored.
    const std::string text = saved(a, false);
    EXPECT_THAT(text, HasSubstr("id : 0;"));
    EXPECT_THAT(text, HasSubstr("uuid : "));
    EXPECT_THAT(text, HasSubstr("type : \"video\";"));
    EXPECT_THAT(text, HasSubstr("regions : ("));
    // These are searched as plain substrings of the whole text, so "capture" also covers
    // capture_src. Any required field added later whose name contains one of these words would
    // fail here. The uuid's hex digits cannot form them.
    for (const char* absent : {"crop", "image_transfer", "capture", "width", "fps", "name"}) {
        EXPECT_THAT(text, Not(HasSubstr(absent))) << absent << "\n" << text;
    }
}

// A stream stored without a uuid gets a different one on each load, even from the same text. The
// identity becomes stable only once the stream has been saved, because a save always holds the
// uuid.
TEST(StreamDefaults, MissingUuidDrawsANewOne) {
    const char* text = "config : { id = 2; type = \"video\"; };";
    const Kavo::Option<PanoramaVideoStream> a = PanoramaVideoStream::New::loadFromMemory(text);
    const Kavo::Option<PanoramaVideoStream> b = PanoramaVideoStream::New::loadFromMemory(text);
    ASSERT_TRUE(a.has_value() && b.has_value());
    EXPECT_EQ(a.value.id, 2);
    EXPECT_NE(a.value.uuid, b.value.uuid);
}

// id and type count as required when saving, but a load does without them: id stays 0, and the
// type stays video, so width still finds its member. Only a missing config group gives an empty
// result.
TEST(StreamDefaults, GroupWithoutRequiredMembersStillLoads) {
    const Kavo::Option<PanoramaVideoStream> loaded =
        PanoramaVideoStream::New::loadFromMemory("config : { width = 1280; };");
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded.value.id, 0);
    EXPECT_EQ(loaded.value.typeData.video.width, 1280);
    // No config group at all: empty, silently.
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(PanoramaVideoStream::New::loadFromMemory("other : { id = 1; };").has_value());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// Pins the exact text of a save in which nothing differs from the defaults. The group has to be
// there even when empty: as the later check shows, a CropData text without a config group does not
// load and logs an error, unlike a stream, which fails silently.
TEST(RecordDefaults, DefaultRecordsWriteAnEmptyGroupThatLoadsBack) {
    // An empty group keeps the file loadable: it reads back as the defaults.
    EXPECT_EQ(saved(CropData{}, false), "config : {\n};\n");
    EXPECT_EQ(saved(ImageTransferSettings{}, false), "config : {\n};\n");
    EXPECT_EQ(saved(PanoramaVideoStreamCaptureVideoNvdec{}, false), "config : {\n};\n");
    EXPECT_THAT(saved(PanoramaVideoStreamCaptureVideoNvdec{}, true), HasSubstr("dummy : 0;"));
    const Kavo::Option<CropData> loaded = CropData::New::loadFromMemory(saved(CropData{}, false).c_str());
    ASSERT_TRUE(loaded.has_value());
    EXPECT_FLOAT_EQ(loaded.value.vignetting_linearity, 0.5f);

    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(CropData::New::loadFromMemory("other : { left = 0.5; };").has_value());
    EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                HasSubstr("Failed to find field config of type Kavo::Config::CropData"));

    CropData crop;
    crop.left = 0.25f;
    const std::string text = saved(crop, false);
    EXPECT_THAT(text, HasSubstr("left : 0.25;"));
    // vignetting_linearity has the non-zero default 0.5 and is still left out, as a field is
    // judged against its own default and not against zero.
    EXPECT_THAT(text, Not(HasSubstr("vignetting_linearity")));
}

// Required fields are written even when they equal their defaults. In a region these are left and
// right, while y is optional and stays out. The same double_props list is handled differently
// inside the camera control union, where an empty list is not written.
TEST(RecordDefaults, RequiredListsAreAlwaysWritten) {
    EXPECT_THAT(saved(V4l2MenuConfig{}, false), HasSubstr("entries : ( );"));
    EXPECT_THAT(saved(GstreamerCameraControlSettingsTheImagingSource{}, false),
                HasSubstr("double_props : ( );"));
    const std::string region = saved(ExposureAlgoRegion{}, false);
    EXPECT_THAT(region, HasSubstr("left : [ 0.0, 0.0 ];"));
    EXPECT_THAT(region, HasSubstr("right : [ 0.0, 1.0 ];"));
    EXPECT_THAT(region, Not(HasSubstr("y : ")));
}

// The exposure record gives its nested PID settings defaults of its own: pid_state_clamp_high is
// 90 there but 500 in a PidSettings built alone. A change to PidSettings defaults therefore need
// not reach the exposure record.
TEST(RecordDefaults, ExposureRegionsAndNestedPidDefaults) {
    const ExposureAlgoSettings exposure;
    ASSERT_EQ(exposure.regions.size(), 1u);
    EXPECT_FLOAT_EQ(exposure.pid_settings.pid_p, 0.05f);
    EXPECT_FLOAT_EQ(exposure.pid_settings.pid_state_clamp_high, 90.0f);
    EXPECT_FLOAT_EQ(PidSettings{}.pid_state_clamp_high, 500.0f);

    // The emptied list differs from its default: it is written (as an empty
    // list) with only differences too, and reads back empty either way.
    ExposureAlgoSettings none;
    // The default list has one region, so an empty list is a real setting. Were it left out of the
    // save, loading would bring the default region back.
    none.regions.clear();
    none.mode = ExposureAlgoMode::average;
    Kavo::Option<ExposureAlgoSettings> a =
        ExposureAlgoSettings::New::loadFromMemory(saved(none, false).c_str());
    ASSERT_TRUE(a.has_value());
    EXPECT_TRUE(a.value.regions.empty());
    Kavo::Option<ExposureAlgoSettings> b =
        ExposureAlgoSettings::New::loadFromMemory(saved(none, true).c_str());
    ASSERT_TRUE(b.has_value());
    EXPECT_TRUE(b.value.regions.empty());
    EXPECT_EQ(b.value.mode, ExposureAlgoMode::average);
}

// The number 5 stands where a group is expected. It is logged, but its place is kept with a
// default region, so the third region stays at index 2 and does not move up.
TEST(RecordDefaults, ListElementThatIsNotAGroupKeepsItsDefaults) {
    const char* text = R"(config : { regions = ( { y = [ 0.5, 1.0 ]; }, 5, { left = [ 0.1, 0.2 ]; } ); };)";
    ::testing::internal::CaptureStderr();
    Kavo::Option<ExposureAlgoSettings> loaded = ExposureAlgoSettings::New::loadFromMemory(text);
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("is not a group"));
    ASSERT_TRUE(loaded.has_value());
    ASSERT_EQ(loaded.value.regions.size(), 3u);
    EXPECT_FLOAT_EQ(loaded.value.regions[0].y.x, 0.5f);
    EXPECT_FLOAT_EQ(loaded.value.regions[1].right.y, 1.0f);
    EXPECT_FLOAT_EQ(loaded.value.regions[2].left.y, 0.2f);
}

// Mixes accepted and rejected values in one load. "last" becomes histogram, the unknown "vp9"
// leaves h265, and the negative timeout is kept as it is. p2 has three numbers where two are
// needed, so it stays at its default, while p3 beside it is read.
TEST(RecordDefaults, ImageTransferEnumsAndNegativeTimeout) {
    const Kavo::Option<ImageTransferSettings> loaded = ImageTransferSettings::New::loadFromMemory(
        "config : { raw10_color_mode = \"last\"; nvdec_codec = \"vp9\"; black_frame_timeout_ms = -1.0; "
        "raw10_curve : { p2 = [ 0.1, 0.2, 0.3 ]; p3 = [ 0.5, 0.6 ]; }; };");
    ASSERT_TRUE(loaded.has_value());
    const ImageTransferSettings& t = loaded.value;
    EXPECT_EQ(t.raw10_color_mode, Raw10ColorMode::histogram);
    EXPECT_EQ(t.nvdec_codec, NvdecCodec::h265);
    EXPECT_FLOAT_EQ(t.black_frame_timeout_ms, -1.0f);
    EXPECT_FLOAT_EQ(t.raw10_curve.p2.x, 0.25f);
    EXPECT_FLOAT_EQ(t.raw10_curve.p3.y, 0.6f);
    const std::string text = saved(t, false);
    EXPECT_THAT(text, HasSubstr("raw10_color_mode : \"histogram\";"));
    EXPECT_THAT(text, HasSubstr("black_frame_timeout_ms : -1.0;"));
    // Since "vp9" was not taken, the codec still equals its default and does not appear in a save
    // of differences.
    EXPECT_THAT(text, Not(HasSubstr("nvdec_codec")));
}

TEST(RecordDefaults, GenicamIntegerKeepsBothHalvesAndEnumerationsKeep64Bits) {
    GigEFrameCompletionSettings completion;
    EXPECT_FLOAT_EQ(completion.acceptable_issue_ratio, 0.7f);
    PanoramaVideoStreamCaptureVideoGigE gige;
    gige.genicam_config.integer_configs = {{"Width", 705032704, 1, GenicamSyncMethod::poll_from_device}};
    gige.genicam_config.enumeration_configs = {{"PixelFormat", 4294967296LL}};
    gige.genicam_config.command_configs = {{"TriggerSoftware"}};
    Kavo::Option<PanoramaVideoStreamCaptureVideoGigE> loaded =
        PanoramaVideoStreamCaptureVideoGigE::New::loadFromMemory(saved(gige, false).c_str());
    ASSERT_TRUE(loaded.has_value());
    EXPECT_TRUE(diff_names(loaded.value, gige).empty());
    // 4294967296 is 2 to the power of 32, the first value past the 32-bit range. If it were cut to
    // 32 bits on the way, it would come back as 0.
    EXPECT_EQ(loaded.value.genicam_config.enumeration_configs[0].value, 4294967296LL);
    // The command was built from its name alone, so 2 is the field's default and has to survive a
    // save that leaves defaults out.
    EXPECT_EQ(loaded.value.genicam_config.command_configs[0].fire_command_on_every_x_update_x, 2);
}

// --- Root record ---------------------------------------------------------------

PanoramaVideoSettings sample_settings(PanoramaVideoType type) {
    PanoramaVideoSettings s;
    s.type = type;
    s.use_lut = true;
    s.curve.p2 = Vec2{0.2f, 0.3f};
    s.chroma_key.threshold_cut = 0.5f;
    s.matte_key.matte_type = MatteKeyType::image;
    s.raw_recorder_settings.frameskip = 2;
    s.frame_sync_synthetic_frame_time_ns = 16666667;
    s.auto_calibration.key_camera_number = 3;
    PanoramaVideoPanoramaVideoConfig& stitched = s.typeData.panorama_video_config;
    stitched.geometry = Kavo::GeometryType::gpu_auto;
    stitched.gpu_auto_settings.quality = GpuAutoQuality::ultra_high;
    stitched.manual_adjustment.slices = {AdjustmentSliceConfig{}, AdjustmentSliceConfig{.size_deg = 40.0f}};
    stitched.stitch_adjustments = {StitchAdjustment{.cam_id_1 = 1, .cam_id_2 = 2}};
    stitched.model_geometry_settings.models = {ModelGeometryModelSettings{.type = ModelGeometryType::quad}};
    stitched.camera_rig.views.resize(2);
    PanoramaVideoEquirectangularVideoConfig& equirect = s.typeData.equirectangular_video_config;
    equirect.projection = EquirectangularVideoProjection::cubemap3x2;
    equirect.video_stereo_mode = Kavo::VideoStereoMode::left_right;
    PanoramaVideoFlatVideoConfig& flat = s.typeData.flat_video_config;
    flat.border.active = true;
    flat.view_fixed_data.percent_size_mode = ViewFixedPercentSizeMode::height;
    flat.output_alignment_data.rot = RotationSetting::ninety;
    flat.flexbox_data.direction = FlexDirection::column;
    flat.dewarping_view.k = {2.0f, 0.1f, 0.0f, 0.0f, 0.0f};
    for (i32 i = 0; i < 3; ++i) {
        PanoramaVideoStream stream;
        stream.id = i;
        stream.name = "cam " + std::to_string(i);
        stream.typeData.video.capture.impl = PanoramaVideoStreamCaptureVideoType::rtsp;
        stream.typeData.video.capture.implData.rtsp.url = "rtsp://10.1.1." + std::to_string(i);
        s.streams.push_back(stream);
    }
    return s;
}

class RootKinds : public ::testing::TestWithParam<PanoramaVideoType> {};

// The diff is expected to be empty although the unselected configurations do differ: settings
// holds the sample values there, and the loaded record holds defaults. Only the selected
// configuration is compared.
TEST_P(RootKinds, RoundTripStoresOnlyTheSelectedConfiguration) {
    const PanoramaVideoSettings settings = sample_settings(GetParam());
    for (bool writeDefaults : {false, true}) {
        const std::string text = saved(settings, writeDefaults);
        Kavo::Option<PanoramaVideoSettings> loaded = PanoramaVideoSettings::New::loadFromMemory(text.c_str());
        ASSERT_TRUE(loaded.has_value()) << text;
        EXPECT_TRUE(diff_names(loaded.value, settings).empty())
            << ::testing::PrintToString(diff_names(loaded.value, settings));
        ASSERT_EQ(loaded.value.streams.size(), 3u);
        EXPECT_EQ(loaded.value.streams[2].typeData.video.capture.implData.rtsp.url, "rtsp://10.1.1.2");
        // The uuid was random when the sample was built, so equality shows that it came from the
        // text and was not drawn again.
        EXPECT_EQ(loaded.value.streams[1].uuid, settings.streams[1].uuid);
        const bool stitched = GetParam() == PanoramaVideoType::panorama_video_config;
        const bool flat = GetParam() == PanoramaVideoType::flat_video_config;
        // Each searched word belongs to one configuration: a field name for the stitched and the
        // flat one, an enum value for the equirectangular one. It must be in the text exactly when
        // that kind is selected, also when defaults are written.
        EXPECT_EQ(text.find("stitch_adjustments") != std::string::npos, stitched) << text;
        EXPECT_EQ(text.find("cubemap3x2") != std::string::npos,
                  GetParam() == PanoramaVideoType::equirectangular_video_config);
        EXPECT_EQ(text.find("border") != std::string::npos, flat);
        // Unselected configurations come back at their defaults.
        if (!stitched) {
            EXPECT_TRUE(loaded.value.typeData.panorama_video_config.stitch_adjustments.empty());
        }
        if (!flat) {
            EXPECT_FALSE(loaded.value.typeData.flat_video_config.border.active);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(AllKinds, RootKinds,
                         ::testing::Values(PanoramaVideoType::panorama_video_config,
                                           PanoramaVideoType::equirectangular_video_config,
                                           PanoramaVideoType::flat_video_config));

// These three fields are written even when the record is all defaults. With no streams there is no
// random uuid, so a loaded copy can be compared with a freshly built record.
TEST(RootRecord, DefaultSaveKeepsTypeStreamsAndHorizonMarker) {
    const std::string text = saved(PanoramaVideoSettings{}, false);
    EXPECT_THAT(text, HasSubstr("type : \"panorama_video_config\";"));
    EXPECT_THAT(text, HasSubstr("streams : ( );"));
    EXPECT_THAT(text, HasSubstr("horizon_marker"));
    Kavo::Option<PanoramaVideoSettings> loaded = PanoramaVideoSettings::New::loadFromMemory(text.c_str());
    ASSERT_TRUE(loaded.has_value());
    EXPECT_TRUE(diff_names(loaded.value, PanoramaVideoSettings{}).empty());
}

TEST(RootRecord, ChangesNameTheChangedLeaves) {
    const PanoramaVideoSettings older = sample_settings(PanoramaVideoType::panorama_video_config);
    PanoramaVideoSettings newer = older;
    newer.streams[1].typeData.video.capture.implData.rtsp.url = "rtsp://changed";
    newer.typeData.panorama_video_config.manual_adjustment.slices[1].blend = 0.7f;
    newer.typeData.flat_video_config.alpha = 0.1f; // not the selected kind
    // The order is part of the check: the selected configuration's blend comes before the streams'
    // url. The flat alpha was changed too but is missing from the list, as that configuration is
    // not selected.
    EXPECT_EQ(diff_names(newer, older), (std::vector<std::string>{"blend", "url"}));
    newer.type = PanoramaVideoType::flat_video_config;
    // With another kind selected, the flat configuration's own differences, such as alpha, may be
    // listed as well, so the test only asks that "type" be among the names.
    EXPECT_THAT(diff_names(newer, older), ::testing::Contains("type"));
}

// Names are case-sensitive, so the capital F makes the type unknown and the default kind stays.
// alpha is then read into the panorama configuration, and 0.5 ends up there and not in the flat
// one.
TEST(RootRecord, UnknownTypeNameKeepsTheCurrentKind) {
    Kavo::Option<PanoramaVideoSettings> loaded = PanoramaVideoSettings::New::loadFromMemory(
        "config : { type = \"Flat_video_config\"; alpha = 0.5; streams = ( ); };");
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded.value.type, PanoramaVideoType::panorama_video_config);
    EXPECT_FLOAT_EQ(loaded.value.typeData.panorama_video_config.alpha, 0.5f);
}

// The element 7 is not a group, yet it still takes up a place as a default stream with id 0. Later
// streams in such a list would thus keep their index.
TEST(RootRecord, StreamListWithANonGroupElementKeepsItsLength) {
    ::testing::internal::CaptureStderr();
    Kavo::Option<PanoramaVideoSettings> loaded = PanoramaVideoSettings::New::loadFromMemory(
        "config : { streams = ( { id = 4; type = \"video\"; }, 7 ); };");
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(loaded.has_value());
    ASSERT_EQ(loaded.value.streams.size(), 2u);
    EXPECT_EQ(loaded.value.streams[0].id, 4);
    EXPECT_EQ(loaded.value.streams[1].id, 0);
}

// A slice given only its size keeps distance 3.5 and blend 0.5. The region has its own blend
// default of 0.9, so the two records must not be assumed to share defaults.
TEST(Adjustments, SliceAndRegionDefaults) {
    Kavo::Option<AdjustmentSliceConfig> slice =
        AdjustmentSliceConfig::New::loadFromMemory("config : { size_deg = 40.0; };");
    ASSERT_TRUE(slice.has_value());
    EXPECT_FLOAT_EQ(slice.value.size_deg, 40.0f);
    EXPECT_FLOAT_EQ(slice.value.distance, 3.5f);
    EXPECT_FLOAT_EQ(slice.value.blend, 0.5f);
    ::testing::internal::CaptureStderr();
    Kavo::Option<AdjustmentRegionConfig> region = AdjustmentRegionConfig::New::loadFromMemory(
        "config : { center_position = [ 1.0, 2.0 ]; radius = 0.3; };");
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("must contain exactly"));
    ASSERT_TRUE(region.has_value());
    // The list has two numbers and is rejected as a whole: x stays 0 and does not become 1. The
    // error is logged but does not end the load, so radius after it is still read.
    EXPECT_FLOAT_EQ(region.value.center_position.x, 0.0f);
    EXPECT_FLOAT_EQ(region.value.radius, 0.3f);
    EXPECT_FLOAT_EQ(region.value.blend, 0.9f);
}

} // namespace
} // namespace Kavo::Config
