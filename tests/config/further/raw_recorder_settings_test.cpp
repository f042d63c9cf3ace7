// Raw recorder options and the remote recorder messages exchanged as text
// between a player and a streamer.
#include <gtest/gtest.h>

#include "config/raw_recorder_settings.h"
#include "record_checks.h"

namespace Kavo::Config {
namespace {

using namespace Test;

TEST(RawRecorderSettings, DefaultsMatchTheRecorderContract) {
    const RawRecorderSettings s;
    EXPECT_EQ(s.rec_path, "");
    EXPECT_EQ(s.headroom_mb, 2048);
    EXPECT_EQ(s.size_limit_mb, -1);
    EXPECT_EQ(s.time_limit_sec, -1);
    EXPECT_FALSE(s.use_ring_buffer);
    EXPECT_FALSE(s.time_based_ring_buffer);
    EXPECT_TRUE(s.size_based_ring_buffer);
    EXPECT_EQ(s.frameskip, 0);
    const RawRecorderRemoteSettings r;
    EXPECT_TRUE(r.raw_rec_create_new_folder);
    EXPECT_TRUE(r.raw_rec_size_based);
    EXPECT_EQ(r.raw_rec_ring_buffer_size_mb, 1024);
    EXPECT_EQ(r.raw_rec_ring_buffer_limit_sec, 300);
}

class RawRecorderSettingsField : public testing::TestWithParam<FieldCase<RawRecorderSettings>> {};

TEST_P(RawRecorderSettingsField, RoundTripsAndDiffsAlone) {
    expect_case_written_alone(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Fields, RawRecorderSettingsField,
    testing::Values(
        FieldCase<RawRecorderSettings>{
            "rec_path", [](auto& s) { s.rec_path = "/data/rec \"x\""; }, {"rec_path"}},
        FieldCase<RawRecorderSettings>{"headroom", [](auto& s) { s.headroom_mb = 0; }, {"headroom_mb"}},
        FieldCase<RawRecorderSettings>{"size", [](auto& s) { s.size_limit_mb = 500; }, {"size_limit_mb"}},
        FieldCase<RawRecorderSettings>{"time", [](auto& s) { s.time_limit_sec = -7; }, {"time_limit_sec"}},
        FieldCase<RawRecorderSettings>{
            "ring", [](auto& s) { s.use_ring_buffer = true; }, {"use_ring_buffer"}},
        FieldCase<RawRecorderSettings>{
            "time_based", [](auto& s) { s.time_based_ring_buffer = true; }, {"time_based_ring_buffer"}},
        FieldCase<RawRecorderSettings>{
            "size_based", [](auto& s) { s.size_based_ring_buffer = false; }, {"size_based_ring_buffer"}},
        FieldCase<RawRecorderSettings>{"frameskip", [](auto& s) { s.frameskip = 2; }, {"frameskip"}},
        FieldCase<RawRecorderSettings>{"two",
                                       [](auto& s) {
                                           s.frameskip = 3;
                                           s.rec_path = "a";
                                       },
                                       {"rec_path", "frameskip"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RawRecorderSettings, MissingFieldsKeepTheirDefaults) {
    auto s = RawRecorderSettings::New::loadFromMemory("config : { frameskip = 2; size_limit_mb = -5; };");
    ASSERT_TRUE(s.has_value());
    RawRecorderSettings expected;
    expected.frameskip = 2;
    expected.size_limit_mb = -5;
    EXPECT_TRUE(changed_fields(s.value, expected).empty());
}

TEST(RawRecorderSettings, FieldOfTheWrongKindKeepsItsDefault) {
    auto s =
        RawRecorderSettings::New::loadFromMemory("config : { frameskip = \"two\"; use_ring_buffer = 1.5; };");
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s.value.frameskip, 0);
    EXPECT_FALSE(s.value.use_ring_buffer);
}

TEST(RawRecorderSettings, DefaultRecordSavesAnEmptyGroupThatLoadsBack) {
    const std::string text = to_text(RawRecorderSettings{}, false);
    ParsedText parsed(text);
    ASSERT_NE(parsed.find("config"), nullptr) << text;
    EXPECT_TRUE(parsed.members("config").empty());
    EXPECT_TRUE(RawRecorderSettings::New::loadFromMemory(text.c_str()).has_value());
    EXPECT_EQ(ParsedText(to_text(RawRecorderSettings{}, true)).members("config").size(), 8u);
}

TEST(RawRecorderSettings, MissingConfigGroupIsReported) {
    std::string log =
        stderr_of([] { EXPECT_FALSE(RawRecorderSettings::New::loadFromMemory("other : {};")); });
    EXPECT_NE(log.find("Failed to find field config of type Kavo::Config::RawRecorderSettings"),
              std::string::npos)
        << log;
}

TEST(RawRecorderRemoteSettings, OnlyTheChangedSizeIsWritten) {
    RawRecorderRemoteSettings r;
    r.raw_rec_ring_buffer_size_mb = 2048;
    const std::string text = to_text(r, false);
    EXPECT_EQ(ParsedText(text).members("config"), Strings{"raw_rec_ring_buffer_size_mb"});
    expect_round_trip(r);
}

// --- Requests ------------------------------------------------------------------

RawRecorderRequest request_of(RawRecorderRequestType type) {
    RawRecorderRequest request;
    request.type = type;
    return request;
}

TEST(RawRecorderRequest, EveryKindWritesItsTypeEvenTheDefault) {
    struct Case {
        RawRecorderRequestType type;
        const char* name;
        Strings members;
    };
    const Case cases[] = {
        {RawRecorderRequestType::start_recording, "start_recording", {"type"}},
        {RawRecorderRequestType::stop_recording, "stop_recording", {"type"}},
        {RawRecorderRequestType::get_recorder_settings, "get_recorder_settings", {"type"}},
        {RawRecorderRequestType::set_recorder_settings, "set_recorder_settings", {"type", "remote_settings"}},
        {RawRecorderRequestType::delete_recording, "delete_recording", {"type", "recording_path"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RawRecorderRequest request = request_of(c.type);
        ParsedText parsed(to_text(request, false));
        EXPECT_EQ(parsed.members("config"), c.members);
        EXPECT_EQ(parsed.string_at("config.type"), c.name);
        expect_round_trip(request);
    }
}

TEST(RawRecorderRequest, SetRequestCarriesOnlyChangedOptionsInItsGroup) {
    RawRecorderRequest request = request_of(RawRecorderRequestType::set_recorder_settings);
    ParsedText empty(to_text(request, false));
    EXPECT_TRUE(empty.members("config.remote_settings").empty());

    request.typeData.set_recorder_settings.remote_settings.raw_rec_frameskip = 4;
    request.typeData.set_recorder_settings.remote_settings.default_recording_path = "/rec";
    ParsedText parsed(to_text(request, false));
    EXPECT_EQ(parsed.members("config.remote_settings"),
              (Strings{"default_recording_path", "raw_rec_frameskip"}));
    expect_round_trip(request);
}

TEST(RawRecorderRequest, UnselectedMembersAreNeitherWrittenNorCompared) {
    RawRecorderRequest request = request_of(RawRecorderRequestType::stop_recording);
    request.typeData.start_recording.placeholder = true;
    request.typeData.delete_recording.recording_path = "/secret";
    EXPECT_EQ(ParsedText(to_text(request, true)).members("config"), (Strings{"type", "placeholder"}));
    EXPECT_TRUE(changed_fields(request, request_of(RawRecorderRequestType::stop_recording)).empty());

    auto loaded = RawRecorderRequest::New::loadFromMemory(to_text(request, false).c_str());
    ASSERT_TRUE(loaded.has_value());
    EXPECT_FALSE(loaded.value.typeData.start_recording.placeholder);
    EXPECT_EQ(loaded.value.typeData.delete_recording.recording_path, "");
}

TEST(RawRecorderRequest, DiffReportsTheTypeThenTheSelectedMember) {
    RawRecorderRequest request = request_of(RawRecorderRequestType::set_recorder_settings);
    request.typeData.set_recorder_settings.remote_settings.raw_rec_use_ring_buffer = true;
    request.typeData.set_recorder_settings.remote_settings.raw_rec_ring_buffer_limit_sec = 60;
    EXPECT_EQ(changed_fields(request, RawRecorderRequest{}),
              (Strings{"type", "raw_rec_use_ring_buffer", "raw_rec_ring_buffer_limit_sec"}));
}

TEST(RawRecorderRequest, TypeNamesFromAPeerAreReadSilently) {
    struct Case {
        const char* text;
        RawRecorderRequestType type;
    };
    const Case cases[] = {
        {"config : { type = \"last\"; recording_path = \"/r/1\"; };",
         RawRecorderRequestType::delete_recording},
        {"config : { type = \"no_such_request\"; };", RawRecorderRequestType::start_recording},
        {"config : { type = \"STOP_RECORDING\"; };", RawRecorderRequestType::start_recording},
        {"config : { type = 1; };", RawRecorderRequestType::start_recording},
        {"config : { };", RawRecorderRequestType::start_recording},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Option<RawRecorderRequest> request;
        const std::string log = stderr_of([&] { request = RawRecorderRequest::New::loadFromMemory(c.text); });
        ASSERT_TRUE(request.has_value());
        EXPECT_EQ(request.value.type, c.type);
        EXPECT_EQ(log, "");
    }
    auto last = RawRecorderRequest::New::loadFromMemory(cases[0].text);
    EXPECT_EQ(last.value.typeData.delete_recording.recording_path, "/r/1");
}

TEST(RawRecorderRequest, ReportingReaderNamesTheUnknownType) {
    ParsedText parsed("config : { type = \"pause\"; };");
    RawRecorderRequest request;
    const std::string log = stderr_of(
        [&] { EXPECT_FALSE(lookup_struct_raw_recorder_request(parsed.root(), "config", &request, true)); });
    EXPECT_NE(
        log.find("pause did not match any value in enum Kavo::Config::RawRecorderRequestType possible values "
                 "are start_recording, stop_recording, get_recorder_settings, set_recorder_settings, "
                 "delete_recording, last"),
        std::string::npos)
        << log;
    EXPECT_EQ(request.type, RawRecorderRequestType::start_recording);
}

// --- Responses -----------------------------------------------------------------

TEST(RawRecorderResponse, RemoteSettingsStandBesideTheType) {
    RawRecorderResponse response;
    response.type = RawRecorderResponseType::remote_settings;
    response.typeData.remote_settings.raw_rec_frameskip = 2;
    response.typeData.remote_settings.raw_rec_use_ring_buffer = true;
    ParsedText parsed(to_text(response, false));
    EXPECT_EQ(parsed.members("config"), (Strings{"type", "raw_rec_frameskip", "raw_rec_use_ring_buffer"}));
    EXPECT_EQ(parsed.string_at("config.type"), "remote_settings");
    expect_round_trip(response);
}

TEST(RawRecorderResponse, NotRecordingIsTheTypeAlone) {
    EXPECT_EQ(ParsedText(to_text(RawRecorderResponse{}, false)).members("config"), Strings{"type"});
    RawRecorderResponse recording;
    recording.typeData.zirodava_recording.recording = true;
    EXPECT_EQ(ParsedText(to_text(recording, false)).members("config"), (Strings{"type", "recording"}));
    expect_round_trip(recording);
}

TEST(RawRecorderResponse, StatisticsWriteTheirRecordingsInOrder) {
    RawRecorderResponse response;
    response.type = RawRecorderResponseType::zirodava_recording_data;
    ParsedText none(to_text(response, false));
    EXPECT_EQ(none.members("config"), Strings{"type"});

    auto& data = response.typeData.zirodava_recording_data;
    data.zirodavaFreeDiskSpaceGB = -1.0f;
    data.zirodavaRecordingTime = 12.5f;
    data.zirodavaRecordings = {"/rec/b", "/rec/a"};
    ParsedText parsed(to_text(response, false));
    EXPECT_EQ(parsed.members("config"),
              (Strings{"type", "zirodavaFreeDiskSpaceGB", "zirodavaRecordingTime", "zirodavaRecordings"}));
    EXPECT_EQ(config_setting_type(parsed.find("config.zirodavaRecordings")), CONFIG_TYPE_ARRAY);
    expect_round_trip(response);

    RawRecorderResponse other = response;
    other.typeData.zirodava_recording_data.zirodavaRecordings[1] = "/rec/c";
    EXPECT_EQ(changed_fields(other, response), Strings{"zirodavaRecordings"});
    other.typeData.zirodava_recording_data.zirodavaRecordings.pop_back();
    EXPECT_EQ(changed_fields(other, response), Strings{"zirodavaRecordings"});
}

TEST(RawRecorderResponse, LastReadsAsStatistics) {
    auto response = RawRecorderResponse::New::loadFromMemory(
        "config : { type = \"last\"; zirodavaRecordingRateMBps = 3.5; zirodavaRecordings = (\"x\", 4); };");
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response.value.type, RawRecorderResponseType::zirodava_recording_data);
    const auto& data = response.value.typeData.zirodava_recording_data;
    EXPECT_FLOAT_EQ(data.zirodavaRecordingRateMBps, 3.5f);
    // A list is accepted; the element that is no string stays empty.
    EXPECT_EQ(data.zirodavaRecordings, (Strings{"x", ""}));
}

// --- Text from a peer ------------------------------------------------------------

TEST(RawRecorderMessages, MalformedTextFromAPeerIsRefusedCleanly) {
    RawRecorderRequest stop = request_of(RawRecorderRequestType::stop_recording);
    const std::string good = to_text(stop, false);
    const char* const bad[] = {
        "",
        "config",
        "config : { type = \"stop_recording\"",
        "config : { type = \"stop_recording; };",
        "config = 5;",
        "config : [ 1, 2 ];",
        "@include \"/etc/passwd\"\nconfig : { type = \"stop_recording\"; };",
        "  @INCLUDE \"x.cfg\"\n",
        "\xff\xfe\x00",
        "config : { type = \"stop_recording\"; }; config : { };",
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        std::string log;
        log = stderr_of([&] {
            EXPECT_FALSE(RawRecorderRequest::New::loadFromMemory(text).has_value());
            EXPECT_FALSE(RawRecorderResponse::New::loadFromMemory(text).has_value());
        });
        (void)log;
    }
    // Every prefix of a real message is either refused or read as a request.
    for (size_t n = 0; n < good.size(); ++n) {
        const std::string cut = good.substr(0, n);
        stderr_of([&] { (void)RawRecorderRequest::New::loadFromMemory(cut.c_str()); });
    }
    auto whole = RawRecorderRequest::New::loadFromMemory(good.c_str());
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(whole.value.type, RawRecorderRequestType::stop_recording);
}

TEST(RawRecorderMessages, ParseErrorsAreLogged) {
    const std::string log =
        stderr_of([] { EXPECT_FALSE(RawRecorderRequest::New::loadFromMemory("config : { type = ; };")); });
    EXPECT_NE(log.find("Failed to load config from memory"), std::string::npos) << log;
}

TEST(RawRecorderMessagesDeath, WritingATypeOutsideTheEnumAborts) {
    RawRecorderRequest request;
    request.type = static_cast<RawRecorderRequestType>(17);
    std::string text;
    EXPECT_DEATH(request.saveToMemory(&text, false), "Invalid enum value");
}

} // namespace
} // namespace Kavo::Config
