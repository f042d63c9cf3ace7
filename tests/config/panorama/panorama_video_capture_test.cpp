// The capture union of a stream over every input kind: only the selected
// member is stored, read back and compared; input kinds this build cannot open
// keep their stored kind and settings through load and save.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libconfig.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "config/panorama_video_settings.h"
#include "config/panorama_video_settings_helpers.h"

namespace Kavo::Config {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using Kind = PanoramaVideoStreamCaptureVideoType;

// Drives both CaptureKinds tests and the table check. The kind picks the union member, edit moves
// a field of that member off its default, and stored is the text this must put into a save. An
// edit that left the field at its default would break both tests: a save without defaults would
// lack the text, and the diff would report nothing.
struct CaptureKindCase {
    Kind kind;
    // Used twice, as the value expected after impl in the saved text and as the suffix of the
    // generated test's name, so it must equal the enum's stored name and hold only letters, digits
    // and underscores.
    const char* name;
    // Sets one field of the kind's member away from its default.
    std::function<void(PanoramaVideoStreamCaptureVideoUnion*)> edit;
    // Text that the saved stream must hold for that field.
    const char* stored;
};

// Captures that receive a stream or read one a library opens: pipelines,
// URLs, links.
std::vector<CaptureKindCase> streamed_kind_cases() {
    using U = PanoramaVideoStreamCaptureVideoUnion;
    return {
        {Kind::gstreamer, "gstreamer",
         [](U* u) {
             // The source type has to be set along with the url. The GUI settings hold a union of
             // their own and save only the active source, so the url alone would not reach the
             // text.
             u->gstreamer.pipeline = "videotestsrc";
             u->gstreamer.gui_settings.type = GstreamerType::rtsp;
             u->gstreamer.gui_settings.typeData.rtsp.url = "rtsp://cam/1";
         },
         "url : \"rtsp://cam/1\""},
        {Kind::ffmpeg, "ffmpeg",
         [](U* u) {
             u->ffmpeg.options = {{"rtsp_transport", "tcp"}};
         },
         "value : \"tcp\""},
        {Kind::ndi, "ndi", [](U* u) { u->ndi.quality = NdiQuality::lowest; }, "quality : \"lowest\""},
        {Kind::spout, "spout", [](U* u) { u->spout.source = "Sender"; }, "source : \"Sender\""},
        {Kind::lltp, "lltp", [](U* u) { u->lltp.wait_for_reorder = false; }, "wait_for_reorder : false"},
        {Kind::rtsp, "rtsp", [](U* u) { u->rtsp.password = "secret"; }, "password : \"secret\""},
        {Kind::rtp, "rtp", [](U* u) { u->rtp.port = 5000; }, "port : 5000"},
    };
}

// Cameras and capture devices.
std::vector<CaptureKindCase> camera_kind_cases() {
    using U = PanoramaVideoStreamCaptureVideoUnion;
    return {
        {Kind::ids, "ids", [](U* u) { u->ids.serial = "4103"; }, "serial : \"4103\""},
        {Kind::dshow, "dshow",
         [](U* u) {
             // Two fields change here, but only data1 is looked for. Its saved form ends in L, the
             // libconfig mark of a 64-bit integer, so the expected text needs that suffix too.
             u->dshow.device_name = "USB Camera";
             u->dshow.pixel_format.data1 = 844715353; // YUY2
         },
         "data1 : 844715353L"},
        {Kind::v4l2, "v4l2",
         [](U* u) {
             u->v4l2.ctrls.menu_configs = {{.name = "power_line", .entries = {{"50 Hz", 1}}}};
         },
         "name : \"50 Hz\""},
        {Kind::spinnaker, "spinnaker",
         [](U* u) { u->spinnaker.pixel_format = Kavo::VideoCaptureFormat::mono16; },
         "pixel_format : \"mono16\""},
        {Kind::gig_e, "gig_e",
         [](U* u) {
             u->gig_e.genicam_config.integer_configs = {
                 {"BrightnessAutoTarget", 120, 0, GenicamSyncMethod::none}};
             u->gig_e.access_mode = GigEAccessMode::monitor;
         },
         "access_mode : \"monitor\""},
        {Kind::usb3, "usb3", [](U* u) { u->usb3.camera_serial = "U3-77"; }, "camera_serial : \"U3-77\""},
        {Kind::argus, "argus", [](U* u) { u->argus.awb_mode = ArgusAwbMode::daylight; },
         "awb_mode : \"daylight\""},
        {Kind::open_vr, "open_vr", [](U* u) { u->open_vr.monochrome = true; }, "monochrome : true"},
        {Kind::lucid, "lucid", [](U* u) { u->lucid.ip = "10.0.0.8"; }, "ip : \"10.0.0.8\""},
    };
}

// Pictures the program makes or reads itself: clones, recordings, images,
// compositions, plug-ins, generators and the hardware decoder.
std::vector<CaptureKindCase> produced_kind_cases() {
    using U = PanoramaVideoStreamCaptureVideoUnion;
    // Four of these members share the field name dummy, so the name alone would not show which one
    // was saved. The value does: "dummy : 3" in the nvdec case can only come from the nvdec
    // member, as no other dummy is touched there.
    return {
        {Kind::unspecified, "unspecified", [](U* u) { u->unspecified.dummy = 7; }, "dummy : 7"},
        {Kind::clone, "clone", [](U* u) { u->clone.focus_region.enable = true; }, "enable : true"},
        {Kind::raw_recording, "raw_recording", [](U* u) { u->raw_recording.recoring_path = "/rec/a.qraw"; },
         "recoring_path : \"/rec/a.qraw\""},
        {Kind::nvdec, "nvdec", [](U* u) { u->nvdec.dummy = 3; }, "dummy : 3"},
        {Kind::virtual_camera, "virtual_camera", [](U* u) { u->virtual_camera.dummy = 2; }, "dummy : 2"},
        {Kind::video_composition, "video_composition", [](U* u) { u->video_composition.dummy = 5; },
         "dummy : 5"},
        {Kind::image, "image", [](U* u) { u->image.image_path = "/pics/a.png"; },
         "image_path : \"/pics/a.png\""},
        {Kind::plugin, "plugin", [](U* u) { u->plugin.type_id = "acme.cam"; }, "type_id : \"acme.cam\""},
        {Kind::encoder_test, "encoder_test",
         [](U* u) { u->encoder_test.generator_type = GeneratorType::shadertoy; },
         "generator_type : \"shadertoy\""},
    };
}

// Every kind's case, in the order of the kinds.
std::vector<CaptureKindCase> capture_kind_cases() {
    // The groups are listed by theme, not in enum order. Joining and then sorting them puts the
    // kind with value i at position i, which CoversEveryKindOnce relies on: unspecified ends up
    // first although its group is added last.
    std::vector<CaptureKindCase> cases;
    for (const std::vector<CaptureKindCase>& group :
         {streamed_kind_cases(), camera_kind_cases(), produced_kind_cases()}) {
        cases.insert(cases.end(), group.begin(), group.end());
    }
    std::stable_sort(cases.begin(), cases.end(),
                     [](const CaptureKindCase& x, const CaptureKindCase& y) { return x.kind < y.kind; });
    return cases;
}

// Uses EXPECT because a function that returns a value cannot hold an ASSERT. A failed save is
// recorded, and the caller goes on with whatever text there is.
std::string save_text(const PanoramaVideoStream& stream, bool writeDefaults) {
    std::string text;
    EXPECT_TRUE(stream.saveToMemory(&text, writeDefaults));
    return text;
}

// Prints the whole text when it does not load, then hands back a default stream so that the caller
// can finish its checks without reading an empty option.
PanoramaVideoStream reload(const std::string& text) {
    Kavo::Option<PanoramaVideoStream> loaded = PanoramaVideoStream::New::loadFromMemory(text.c_str());
    EXPECT_TRUE(loaded.has_value()) << text;
    return loaded.has_value() ? loaded.value : PanoramaVideoStream{};
}

// Gives leaf names without their path, in the order diff reports them. A changed rtp port is just
// "port", so the result tells that something differs but not which member holds it.
std::vector<std::string> changed_fields(const PanoramaVideoStream& newer, const PanoramaVideoStream& older) {
    std::vector<Change> changes;
    newer.diff(older, &changes);
    std::vector<std::string> names;
    for (const Change& change : changes) {
        names.emplace_back(change.field->name);
    }
    return names;
}

class CaptureKinds : public ::testing::TestWithParam<CaptureKindCase> {};

// Saves, loads and saves again, once with differences only and once with defaults. The comparison
// runs both ways, since equality must not depend on which side is asked.
TEST_P(CaptureKinds, SelectedMemberRoundTripsAndOthersStayOut) {
    const CaptureKindCase& c = GetParam();
    PanoramaVideoStream stream;
    stream.id = 4;
    PanoramaVideoStreamCaptureVideo& capture = stream.typeData.video.capture;
    capture.impl = c.kind;
    c.edit(&capture.implData);
    // An edit of another member must neither be stored nor compared.
    const bool rtpSelected = c.kind == Kind::rtp;
    // The members exist side by side, so rtp can be edited while another kind is selected. 6001 is
    // neither the default 50004 nor the 5000 of the rtp case, which makes a leak visible. When rtp
    // itself is tested the port stays 5000, as its stored text requires.
    capture.implData.rtp.port = rtpSelected ? capture.implData.rtp.port : 6001;

    for (bool writeDefaults : {false, true}) {
        const std::string text = save_text(stream, writeDefaults);
        // unspecified is the default kind, so a save of differences only may leave impl out. The
        // check is skipped for that one combination.
        if (c.kind != Kind::unspecified || writeDefaults) {
            EXPECT_THAT(text, HasSubstr(std::string("impl : \"") + c.name + "\"")) << text;
        }
        EXPECT_THAT(text, HasSubstr(c.stored)) << text;
        if (!rtpSelected) {
            // The field as it would be written: the stream's random uuid may
            // hold the digits themselves.
            EXPECT_THAT(text, Not(HasSubstr("port : 6001"))) << text;
        }
        const PanoramaVideoStream loaded = reload(text);
        EXPECT_EQ(loaded.typeData.video.capture.impl, c.kind);
        EXPECT_TRUE(changed_fields(loaded, stream).empty())
            << ::testing::PrintToString(changed_fields(loaded, stream));
        EXPECT_TRUE(changed_fields(stream, loaded).empty());
        if (!rtpSelected) {
            // The unselected port was 6001 in memory but was not written, so loading gives the
            // default 50004. The diffs above were still empty, because only the selected member is
            // compared.
            EXPECT_EQ(loaded.typeData.video.capture.implData.rtp.port, 50004);
        }
        // A second save of what was read is the same text.
        EXPECT_EQ(save_text(loaded, writeDefaults), text);
    }
}

TEST_P(CaptureKinds, DiffReportsTheSelectedMemberOnly) {
    const CaptureKindCase& c = GetParam();
    PanoramaVideoStream older;
    older.typeData.video.capture.impl = c.kind;
    // Copying keeps the uuid. Two streams built separately differ in it, so the first check would
    // pass without any capture change and the second could not find an empty list.
    PanoramaVideoStream newer = older;
    c.edit(&newer.typeData.video.capture.implData);
    EXPECT_FALSE(changed_fields(newer, older).empty());

    PanoramaVideoStream other = older;
    // Both edits must lie outside the selected member, so each falls back to its default when its
    // own kind is tested: 50004 for rtp, 0 for unspecified. For the other kinds 7000 and 9 are
    // real differences that must not be reported.
    other.typeData.video.capture.implData.rtp.port = c.kind == Kind::rtp ? 50004 : 7000;
    other.typeData.video.capture.implData.unspecified.dummy = c.kind == Kind::unspecified ? 0 : 9;
    EXPECT_TRUE(changed_fields(other, older).empty());
}

// The last argument names each instance after its kind, so a failure ends in "gstreamer" and not
// in an index. Test names must be unique, hence one case per kind.
INSTANTIATE_TEST_SUITE_P(EveryKind, CaptureKinds, ::testing::ValuesIn(capture_kind_cases()),
                         [](const ::testing::TestParamInfo<CaptureKindCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(CaptureKindTable, CoversEveryKindOnce) {
    const std::vector<CaptureKindCase> cases = capture_kind_cases();
    // 7 streamed, 9 camera and 9 produced cases make 25. A new kind needs both a case and a higher
    // count here, or it would go untested.
    ASSERT_EQ(cases.size(), 25u);
    for (size_t i = 0; i < cases.size(); ++i) {
        // With the count right, a missing kind shows up as a wrong position: were 3 left out and 4
        // listed twice, position 3 would hold 4.
        EXPECT_EQ(static_cast<size_t>(cases[i].kind), i);
        EXPECT_STREQ(panorama_video_stream_capture_video_type_name(cases[i].kind), cases[i].name);
    }
}

// newer is a copy, so the rtsp url is equal in both, and the port of the newly selected member
// moves from the default 50004 to 5000. impl is reported first, then the difference inside the new
// member.
TEST(CaptureUnionDiff, KindChangeIsOneChangePlusTheNewMembersFields) {
    PanoramaVideoStreamCaptureVideo older;
    older.impl = Kind::rtsp;
    older.implData.rtsp.url = "rtsp://a";
    PanoramaVideoStreamCaptureVideo newer = older;
    newer.impl = Kind::rtp;
    newer.implData.rtp.port = 5000;
    std::vector<Change> changes;
    newer.diff(older, &changes);
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_STREQ(changes[0].field->name, "impl");
    EXPECT_STREQ(changes[1].field->name, "port");
}

// --- Input kinds this build cannot open ---------------------------------------------

constexpr const char* kDirectShowProject = R"(config : {
    streams : ( {
        id = 3;
        uuid = "4f0b3c2e-9c1d-4a53-8a55-0b2f1f6f7a10";
        type = "video";
        width = 1920;
        height = 1080;
        capture : {
            impl = "dshow";
            device_name = "Studio Cam";
            device_path = "\\\\?\\usb#vid_046d&pid_0892";
            capture_rate = 59.94;
            min_interval = 166833L;
            max_interval = 333667L;
            pixel_format : { data1 = 844715353L; data3 = 16; };
            retry_until_connected = false;
            mode = "preview";
        };
    } );
};
)";

// Loads a project with a dshow camera, runs the stream lookups on it, then saves and loads it
// again. The literal checks catch a field misread the same way in both loads, which the final diff
// cannot show; the diff covers fields not listed one by one, such as data3.
TEST(UnavailableInputs, DirectShowStreamSurvivesLookupsSaveAndReload) {
    Kavo::Option<PanoramaVideoSettings> first =
        PanoramaVideoSettings::New::loadFromMemory(kDirectShowProject);
    ASSERT_TRUE(first.has_value());
    PanoramaVideoSettings settings = first.value;

    // Everything that looks streams up for captures and calibration.
    ::testing::internal::CaptureStderr();
    const std::vector<PanoramaVideoStream*> streams = Kavo::get_panorama_video_streams(settings);
    ASSERT_EQ(streams.size(), 1u);
    // Compares addresses, so the lookup has to return the stream inside settings and not a copy of
    // it.
    EXPECT_EQ(Kavo::find_stream_by_id({settings.streams.data(), 1}, 3), &settings.streams[0]);
    Kavo::reset_camera_rig_from_streams(&settings, 3);
    EXPECT_TRUE(Kavo::is_stream_type_activated_in_build(settings.streams[0]));
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(log, Not(HasSubstr("not activated in this build")));

    // Local capture devices are served in this build; the record keeps the camera.
    EXPECT_EQ(Kavo::effective_capture_kind(settings.streams[0]), Kind::dshow);
    EXPECT_EQ(Kavo::stream_capture_kind(settings.streams[0]), Kind::dshow);

    std::string saved;
    ASSERT_TRUE(settings.saveToMemory(&saved, false));
    Kavo::Option<PanoramaVideoSettings> second = PanoramaVideoSettings::New::loadFromMemory(saved.c_str());
    ASSERT_TRUE(second.has_value()) << saved;
    const PanoramaVideoStream& stream = second.value.streams.at(0);
    const PanoramaVideoStreamCaptureVideo& capture = stream.typeData.video.capture;
    EXPECT_EQ(capture.impl, Kind::dshow);
    EXPECT_EQ(capture.implData.dshow.device_name, "Studio Cam");
    // The raw project text holds libconfig escapes, where each doubled backslash means one. After
    // parsing, the path starts with two backslashes, and this C++ literal spells the same path
    // with escapes of its own.
    EXPECT_EQ(capture.implData.dshow.device_path, "\\\\?\\usb#vid_046d&pid_0892");
    EXPECT_FLOAT_EQ(capture.implData.dshow.capture_rate, 59.94f);
    EXPECT_EQ(capture.implData.dshow.min_interval, 166833);
    EXPECT_EQ(capture.implData.dshow.max_interval, 333667);
    EXPECT_EQ(capture.implData.dshow.pixel_format.data1, 844715353);
    EXPECT_FALSE(capture.implData.dshow.retry_until_connected);
    EXPECT_EQ(capture.implData.dshow.mode, DShowMode::preview);

    // Loaded, saved and loaded again: no field differs from the first load.
    std::vector<Change> changes;
    // The uuid takes part in this comparison. The project sets one, so no random uuid is drawn
    // that could differ between the loads.
    second.value.streams[0].diff(first.value.streams[0], &changes);
    EXPECT_TRUE(changes.empty());
}

// An unavailable kind must come with a message as well as the false answer, so that a caller
// always has a text to show for it.
TEST(UnavailableInputs, KindsThisBuildCannotOpen) {
    for (Kind kind : {Kind::v4l2, Kind::usb3, Kind::argus, Kind::open_vr}) {
        EXPECT_FALSE(Kavo::is_capture_kind_available(kind))
            << panorama_video_stream_capture_video_type_name(kind);
        EXPECT_NE(Kavo::capture_kind_unavailable_message(kind), nullptr);
    }
    for (Kind kind : {Kind::unspecified, Kind::gstreamer, Kind::ffmpeg, Kind::spinnaker, Kind::lucid,
                      Kind::rtsp, Kind::rtp, Kind::lltp, Kind::gig_e, Kind::clone, Kind::ndi, Kind::dshow,
                      Kind::spout}) {
        EXPECT_TRUE(Kavo::is_capture_kind_available(kind))
            << panorama_video_stream_capture_video_type_name(kind);
    }
    // The exact wording is fixed for three of the four kinds; argus only has to have some message.
    // The OpenVR text lacks the word "input", so the messages do not share one pattern.
    EXPECT_STREQ(Kavo::capture_kind_unavailable_message(Kind::v4l2),
                 "V4L2 input not activated in this build");
    EXPECT_STREQ(Kavo::capture_kind_unavailable_message(Kind::usb3),
                 "USB3 input not activated in this build");
    EXPECT_STREQ(Kavo::capture_kind_unavailable_message(Kind::open_vr), "OpenVR not activated in this build");
}

// --- Enum names ------------------------------------------------------------------

struct ParsedGroup {
    // Owns the parsed tree. The settings reached through root() live inside it and are valid only
    // as long as this object. Use it in place: a copy would destroy the same tree a second time.
    config_t config;
    explicit ParsedGroup(const char* text) {
        config_init(&config);
        // A parse error does not throw but leaves ok false, so a test asserts ok before it uses
        // root(). config_init has already run, which lets the destructor clean up in that case
        // too.
        ok = config_read_string(&config, text) == CONFIG_TRUE;
    }
    ~ParsedGroup() { config_destroy(&config); }
    config_setting_t* root() { return config_root_setting(&config); }
    bool ok = false;
};

// Reads one group twice. The last argument decides both the log and the result: when it is true
// the unknown kind fails the read, when it is false the same text counts as read.
TEST(CaptureEnumNames, UnknownKindIsReportedAndKeepsTheDefault) {
    ParsedGroup doc("capture : { impl = \"webcam\"; port = 5000; };");
    ASSERT_TRUE(doc.ok);
    PanoramaVideoStreamCaptureVideo capture;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(lookup_struct_panorama_video_stream_capture_video(doc.root(), "capture", &capture, true));
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(
        log, HasSubstr("webcam did not match any value in enum "
                       "Kavo::Config::PanoramaVideoStreamCaptureVideoType possible values are unspecified, "
                       "gstreamer, ids, ffmpeg, clone, dshow, ndi, v4l2, raw_recording, nvdec, spinnaker, "
                       "virtual_camera, video_composition, image, spout, gig_e, usb3, argus, open_vr, lltp, "
                       "plugin, encoder_test, rtsp, rtp, lucid"));
    EXPECT_EQ(capture.impl, Kind::unspecified);

    // Without reporting (a stream's nested capture) the read goes on silently.
    PanoramaVideoStreamCaptureVideo quiet;
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(lookup_struct_panorama_video_stream_capture_video(doc.root(), "capture", &quiet, false));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(quiet.impl, Kind::unspecified);
    // The group says port = 5000, but the kind stayed unspecified, so the rtp member was not read
    // and keeps its default.
    EXPECT_EQ(quiet.implData.rtp.port, 50004);
}

// The member enums in the next test accept "last" for their final value; the capture kind does
// not. The load still succeeds and the kind keeps its default.
TEST(CaptureEnumNames, LastIsNotAKindName) {
    Kavo::Option<PanoramaVideoStreamCaptureVideo> loaded =
        PanoramaVideoStreamCaptureVideo::New::loadFromMemory("config : { impl = \"last\"; };");
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded.value.impl, Kind::unspecified);
}

// Four values are given as "last" and load as the final value of their enum, such as
// get_from_master for sync. A save writes that value's real name, so "last" does not survive a
// round trip.
TEST(CaptureEnumNames, MemberEnumsByNameWithLastAsTheFinalValue) {
    const char* text = R"(config : {
        id = 1; type = "video"; visible_in_eye = "last";
        capture : { impl = "gig_e"; pixel_format = "invalid"; capture_type = "last"; access_mode = "Monitor";
                    genicam_config : { float_configs = ( { name = "Gain"; value = 2.5; sync = "last"; } ); }; };
        capture_src : { impl = "argus"; ae_antibanding_mode = "manual50_hz"; denoise_mode = "last"; };
    };)";
    Kavo::Option<PanoramaVideoStream> loaded = PanoramaVideoStream::New::loadFromMemory(text);
    ASSERT_TRUE(loaded.has_value());
    const PanoramaVideoStreamVideo& video = loaded.value.typeData.video;
    EXPECT_EQ(video.visible_in_eye, StereoEye::none);
    EXPECT_EQ(video.capture.implData.gig_e.pixel_format, Kavo::VideoCaptureFormat::invalid);
    EXPECT_EQ(video.capture.implData.gig_e.capture_type, GigECaptureType::kavo_filter_driver);
    EXPECT_EQ(video.capture.implData.gig_e.access_mode,
              GigEAccessMode::exclusive); // names are case-sensitive
    ASSERT_EQ(video.capture.implData.gig_e.genicam_config.float_configs.size(), 1u);
    EXPECT_EQ(video.capture.implData.gig_e.genicam_config.float_configs[0].sync,
              GenicamSyncMethod::get_from_master);
    EXPECT_EQ(video.capture_src.impl, Kind::argus);
    EXPECT_EQ(video.capture_src.implData.argus.ae_antibanding_mode, ArgusAeAntibandingMode::manual50_hz);
    EXPECT_EQ(video.capture_src.implData.argus.denoise_mode, ArgusDenoiseMode::high_quality);

    std::string saved;
    ASSERT_TRUE(loaded.value.saveToMemory(&saved, false));
    EXPECT_THAT(saved, HasSubstr("visible_in_eye : \"none\""));
    EXPECT_THAT(saved, HasSubstr("pixel_format : \"invalid\""));
    EXPECT_THAT(saved, HasSubstr("capture_type : \"kavo_filter_driver\""));
    EXPECT_THAT(saved, HasSubstr("sync : \"get_from_master\""));
    EXPECT_THAT(saved, HasSubstr("denoise_mode : \"high_quality\""));
    EXPECT_THAT(saved, Not(HasSubstr("\"last\"")));
}

TEST(StreamType, UnknownTypeFailsTheReportedReadOnly) {
    ParsedGroup doc("stream : { id = 2; type = \"audio\"; width = 640; };");
    ASSERT_TRUE(doc.ok);
    PanoramaVideoStream reported;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(lookup_struct_panorama_video_stream(doc.root(), "stream", &reported, true));
    EXPECT_THAT(
        ::testing::internal::GetCapturedStderr(),
        HasSubstr("audio did not match any value in enum Kavo::Config::PanoramaVideoStreamType possible "
                  "values are video"));
    PanoramaVideoStream quiet;
    EXPECT_TRUE(lookup_struct_panorama_video_stream(doc.root(), "stream", &quiet, false));
    EXPECT_EQ(quiet.type, PanoramaVideoStreamType::video);
    // width belongs to the video member. It is still read, because the type stayed video after the
    // unknown name.
    EXPECT_EQ(quiet.typeData.video.width, 640);
}

} // namespace
} // namespace Kavo::Config
