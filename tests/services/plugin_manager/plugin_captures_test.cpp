// Captures as the fixture plug-in sees them: start, stop and state, camera
// readings, metadata and serial numbers, labels and decode tables.

#include "plugin_application_fixture.h"

namespace Kavo::test {
namespace {

TEST_F(PluginApplicationTest, CapturesStartStopAndReportTheirState) {
    FakeCapture rtsp;
    FakeCapture gige;
    gige.hasSerial = true;
    gige.serial = "12345";
    FakeCapture image; // no run state, no texture
    image.hasState = false;
    image.hasTexture = false;
    host_.captures = {{"camera:0", &rtsp}, {"camera:1", &gige}, {"still:0", &image}};
    inDraw([&](KavoPluginDrawParams_s& r) {
        struct StateCase {
            i32 own;
            int32_t reported;
        };
        for (const StateCase& c : {StateCase{1, 1}, StateCase{2, 3}, StateCase{3, 2}, StateCase{0, 0}}) {
            rtsp.state = c.own;
            int32_t state = -1;
            EXPECT_TRUE(r.capture_state("camera", 0, &state));
            EXPECT_EQ(state, c.reported) << c.own;
        }
        rtsp.state = 1;
        EXPECT_TRUE(r.set_capture_state("camera", 0, KAVO_CAPTURE_RUNNING));
        EXPECT_EQ(rtsp.state, 2);
        EXPECT_TRUE(r.set_capture_state("camera", 0, KAVO_CAPTURE_RUNNING)); // already running: no command
        EXPECT_EQ(rtsp.commands, 1);
        EXPECT_TRUE(r.set_capture_state("camera", 0, KAVO_CAPTURE_STOPPED));
        EXPECT_EQ(rtsp.state, 1);
        for (int32_t other : {0, 2, 4, -1}) {
            EXPECT_FALSE(r.set_capture_state("camera", 0, other)) << other;
        }
        int32_t state = -1;
        EXPECT_FALSE(r.capture_state("still", 0, &state));
        EXPECT_FALSE(r.set_capture_state("still", 0, KAVO_CAPTURE_RUNNING));
        EXPECT_FALSE(r.capture_state("camera", 7, &state));
        EXPECT_FALSE(r.capture_state(nullptr, 0, &state));
        EXPECT_FALSE(r.capture_state("camera", 0, nullptr));
        EXPECT_EQ(state, -1);

        int32_t size[2] = {-1, -1};
        EXPECT_TRUE(r.capture_texture_size("camera", 0, size));
        EXPECT_EQ(size[1], 360);
        size[0] = -1;
        EXPECT_FALSE(r.capture_texture_size("still", 0, size));
        EXPECT_EQ(size[0], -1);

        uint64_t serial = 7;
        EXPECT_TRUE(r.camera_serial_number("camera", 1, &serial));
        EXPECT_EQ(serial, 12345u);
        gige.serial = "A-17";
        EXPECT_TRUE(r.camera_serial_number("camera", 1, &serial));
        EXPECT_EQ(serial, 0u);
        serial = 7;
        EXPECT_FALSE(r.camera_serial_number("camera", 0, &serial));
        EXPECT_FALSE(r.camera_serial_number("camera", -1, &serial));
        EXPECT_EQ(serial, 7u);

        uint64_t ns = 0;
        EXPECT_TRUE(r.camera_current_timestamp("camera", 0, &ns));
        EXPECT_EQ(ns, 1234u);
        EXPECT_FALSE(r.camera_last_frame_timestamp("camera", 0, &ns));
        EXPECT_FALSE(r.capture_control_float("camera", 0, 1.0f));
        EXPECT_FALSE(r.capture_control_two_values("camera", 0, 1, 2));
        uint8_t out[20];
        std::memset(out, 0xcd, sizeof(out));
        EXPECT_FALSE(r.clone_remote_stream("camera", 0, out));
        EXPECT_EQ(out[0], 0xcd);
    });
}

TEST_F(PluginApplicationTest, CameraReadingsOfTheCaptureServingAStream) {
    FakeCapture camera, idle;
    idle.statsValid = false;
    host_.streamCaptures = {{"rig:2", &camera}, {"rig:3", &idle}};
    inUpdate([&](KavoPluginUpdateParams_s& r) {
        float value = 0.0f;
        uint64_t ns = 0;
        EXPECT_TRUE(r.camera_frame_rate("rig", 2, &value));
        EXPECT_EQ(value, 29.5f);
        EXPECT_TRUE(r.camera_device_reading("rig", 2, &value));
        EXPECT_EQ(value, 41.0f);
        EXPECT_TRUE(r.camera_last_valid_timestamp("rig", 2, &ns));
        EXPECT_EQ(ns, 5'000'000'000ull);
        EXPECT_TRUE(r.set_camera_brightness_target("rig", 2, 120));
        struct Case {
            const char* what;
            const char* selector;
            uint32_t stream;
        } refused[] = {
            {"statistics not valid", "rig", 3},
            {"no capture for the stream", "rig", 7},
            {"stream id beyond i32", "rig", 0x80000002u},
            {"unknown entity", "other", 2},
            {"null selector", nullptr, 2},
        };
        for (const Case& c : refused) {
            value = -7.0f;
            EXPECT_FALSE(r.camera_frame_rate(c.selector, c.stream, &value)) << c.what;
            EXPECT_FALSE(r.camera_last_valid_timestamp(c.selector, c.stream, &ns)) << c.what;
            EXPECT_EQ(value, -7.0f) << c.what;
        }
        EXPECT_FALSE(r.camera_frame_rate("rig", 2, nullptr));
        EXPECT_FALSE(r.set_camera_brightness_target("rig", 7, 5));
        EXPECT_TRUE(r.set_camera_brightness_target("rig", 3, 90)); // handed over even without statistics
    });
    EXPECT_EQ(camera.brightness, (std::vector<i32>{120}));
    EXPECT_EQ(idle.brightness, (std::vector<i32>{90}));
}

TEST_F(PluginApplicationTest, CameraMetadataOfTheLastUploadedPicture) {
    FakeCapture camera, long_data, empty, none;
    camera.hasMetadata = long_data.hasMetadata = empty.hasMetadata = true;
    camera.metadata = {7, 8, 9};
    camera.metadataValue = 0x1122334455667788ull;
    long_data.metadata.resize(250);
    for (size_t i = 0; i < long_data.metadata.size(); ++i) {
        long_data.metadata[i] = static_cast<u8>(i);
    }
    host_.streamCaptures = {{"rig:1", &camera}, {"rig:2", &long_data}, {"rig:3", &empty}, {"rig:4", &none}};
    inUpdate([&](KavoPluginUpdateParams_s& r) {
        KavoCameraMetadata_s out;
        std::memset(&out, 0xcd, sizeof(out));
        ASSERT_TRUE(r.camera_temperature("rig", 1, &out));
        EXPECT_EQ(out.byte_count, 3);
        EXPECT_EQ(std::vector<u8>(out.bytes, out.bytes + 3), (std::vector<u8>{7, 8, 9}));
        EXPECT_EQ(out.bytes[3], 0xcd); // nothing beyond the count is written
        EXPECT_EQ(out.value, 0x1122334455667788ull);

        std::memset(&out, 0xcd, sizeof(out));
        ASSERT_TRUE(r.camera_temperature("rig", 2, &out));
        EXPECT_EQ(out.byte_count, 200);
        EXPECT_EQ(out.bytes[199], 199);
        EXPECT_EQ(out.pad_204[0], 0xcd); // the longer data is cut at the record's room

        struct Case {
            const char* what;
            const char* selector;
            uint32_t stream;
        } refused[] = {
            {"empty user data", "rig", 3},
            {"no metadata kept", "rig", 4},
            {"no capture for the stream", "rig", 9},
            {"stream id beyond i32", "rig", 0x80000001u},
            {"unknown entity", "other", 1},
            {"null selector", nullptr, 1},
        };
        for (const Case& c : refused) {
            std::memset(&out, 0xcd, sizeof(out));
            EXPECT_FALSE(r.camera_temperature(c.selector, c.stream, &out)) << c.what;
            EXPECT_EQ(out.byte_count, static_cast<int32_t>(0xcdcdcdcd)) << c.what;
        }
        EXPECT_FALSE(r.camera_temperature("rig", 1, nullptr));
    });
}

TEST_F(PluginApplicationTest, CameraSerialNumbersCountEveryEntryButCopyOnlyNumbers) {
    // The IDS list, then the discovery list, as the host reports them.
    host_.serialTexts = {"4103", "A-17", "", "18446744073709551615", "18446744073709551616", " 12", "0", "77"};
    inGui([&](KavoPluginGuiParams_s& r) {
        int32_t count = -1;
        r.camera_serial_numbers(nullptr, &count);
        EXPECT_EQ(count, 8);
        r.camera_serial_numbers(nullptr, nullptr); // nothing to report into

        struct Case {
            int32_t room;
            std::vector<uint64_t> written;
        } cases[] = {
            {8, {4103, 18446744073709551615ull, 77}},
            {3, {4103, 18446744073709551615ull, 77}},
            {2, {4103, 18446744073709551615ull}},
            {0, {}},
            {-5, {}}, // a negative room writes nothing
        };
        for (const Case& c : cases) {
            uint64_t serials[8];
            std::fill(std::begin(serials), std::end(serials), 5u);
            count = c.room;
            r.camera_serial_numbers(serials, &count);
            ASSERT_EQ(count, static_cast<int32_t>(c.written.size())) << c.room;
            EXPECT_EQ(std::vector<uint64_t>(serials, serials + count), c.written) << c.room;
            EXPECT_EQ(serials[count], 5u) << c.room;
        }
    });
    host_.serialTexts.clear();
    inDraw([&](KavoPluginDrawParams_s& r) {
        int32_t count = 4;
        uint64_t serial = 5;
        r.camera_serial_numbers(&serial, &count);
        EXPECT_EQ(count, 0);
        EXPECT_EQ(serial, 5u);
    });
}

TEST_F(PluginApplicationTest, CaptureLabelsFollowTheTwoCallRule) {
    app_.labels["rig"] = {"Front camera", ""};
    inGui([&](KavoPluginGuiParams_s& r) {
        int32_t len = -1;
        ParamRecord label(33);
        label.put<const char*>(16, "rig");
        label.put<u32>(24, 0);
        label.put<int32_t*>(40, &len);
        ASSERT_EQ(r.plugin_get_scene_param(label.param()), KAVO_SCENE_PARAM_OK);
        EXPECT_EQ(len, 13);

        // A room larger than the label never reads past it; a smaller one cuts and ends with a zero.
        struct Case {
            int32_t room;
            std::string text;
            int32_t len;
        } copies[] = {{13, "Front camera", 13}, {64, "Front camera", 13}, {5, "Fron", 5}, {1, "", 1}};
        for (const Case& c : copies) {
            char buf[64];
            std::memset(buf, 'x', sizeof(buf));
            len = c.room;
            label.put<char*>(32, buf);
            ASSERT_EQ(r.plugin_get_scene_param(label.param()), KAVO_SCENE_PARAM_OK) << c.room;
            EXPECT_EQ(std::string(buf), c.text) << c.room;
            EXPECT_EQ(len, c.len) << c.room;
            EXPECT_EQ(buf[c.len], 'x') << c.room;
        }

        char buf[8];
        struct Refusal {
            const char* what;
            const char* selector;
            u32 index;
            int32_t* len;
            i32 code;
        } refused[] = {
            {"no room", "rig", 0, &len, KAVO_SCENE_PARAM_OUT_OF_RANGE},
            {"null length", "rig", 0, nullptr, KAVO_SCENE_PARAM_NULL},
            {"empty label", "rig", 1, &len, KAVO_SCENE_PARAM_NO_DATA},
            {"missing capture", "rig", 2, &len, KAVO_SCENE_PARAM_NO_DATA},
            {"index beyond i32", "rig", 0x80000000u, &len, KAVO_SCENE_PARAM_NO_DATA},
            {"unknown entity", "other", 0, &len, KAVO_SCENE_PARAM_NOT_FOUND},
            {"null selector", nullptr, 0, &len, KAVO_SCENE_PARAM_NOT_FOUND},
        };
        for (const Refusal& c : refused) {
            len = 0;
            ParamRecord refusal(33);
            refusal.put<const char*>(16, c.selector);
            refusal.put<u32>(24, c.index);
            refusal.put<char*>(32, buf);
            refusal.put<int32_t*>(40, c.len);
            EXPECT_EQ(r.plugin_get_scene_param(refusal.param()), c.code) << c.what;
        }
        EXPECT_EQ(r.plugin_set_scene_param(label.param()), KAVO_SCENE_PARAM_GET_ONLY);
    });
}

TEST_F(PluginApplicationTest, HardwareDecoderTablesCopyTheDecodeHistoryOldestFirst) {
    // Capture 0 decodes in hardware; 1 has no stream or transfer; 2 decodes
    // in software.
    std::vector<PluginApplication::DecodedPicture> history(64);
    for (size_t i = 0; i < history.size(); ++i) {
        history[i] = {static_cast<u16>(1000 + i), static_cast<u8>(i % 2)};
    }
    history.front() = {0xffff, 1}; // the oldest: zero-extended, never sign-extended
    history.back() = {0x8001, 0};
    app_.decoders["rig"] = {{0, history}, {4, {}}, {3, {}}};
    inDraw([&](KavoPluginDrawParams_s& r) {
        ParamRecord table(5);
        table.put<const char*>(16, "rig");
        table.put<u32>(24, 0);
        std::memset(table.bytes + 28, 0xab, sizeof(table.bytes) - 28);
        ParamRecord after(22, nullptr);
        table.param()->next = after.param();
        view_.guiVisible = true;
        ASSERT_EQ(r.plugin_get_scene_param(table.param()), KAVO_SCENE_PARAM_OK);
        for (size_t i = 0; i < history.size(); ++i) {
            const size_t at = 28 + 8 * i;
            EXPECT_EQ(table.get<uint32_t>(at), history[i].value16) << i;
            EXPECT_EQ(table.bytes[at + 4], history[i].frameStatus) << i;
            for (size_t pad = 5; pad < 8; ++pad) {
                EXPECT_EQ(table.bytes[at + pad], 0xab) << "entry " << i << " byte " << pad;
            }
        }
        EXPECT_EQ(table.get<uint32_t>(28), 0xffffu);
        EXPECT_EQ(table.bytes[540], 0xab); // nothing past the 64th entry
        EXPECT_TRUE(after.get<bool>(16));  // the walk went on

        struct Refusal {
            const char* what;
            const char* selector;
            u32 index;
            i32 code;
        } refused[] = {
            {"null selector", nullptr, 0, KAVO_SCENE_PARAM_NOT_FOUND},
            {"unknown entity", "other", 0, KAVO_SCENE_PARAM_NOT_FOUND},
            {"missing capture", "rig", 3, KAVO_SCENE_PARAM_OUT_OF_RANGE},
            {"index beyond i32", "rig", 0x80000000u, KAVO_SCENE_PARAM_OUT_OF_RANGE},
            {"no stream or image transfer", "rig", 1, KAVO_SCENE_PARAM_OUT_OF_RANGE},
            {"decoded in software", "rig", 2, KAVO_SCENE_PARAM_NOT_FOUND},
        };
        for (const Refusal& c : refused) {
            ParamRecord refusal(5);
            refusal.put<const char*>(16, c.selector);
            refusal.put<u32>(24, c.index);
            std::memset(refusal.bytes + 28, 0xab, sizeof(refusal.bytes) - 28);
            ParamRecord next(22, nullptr);
            refusal.param()->next = next.param();
            EXPECT_EQ(r.plugin_get_scene_param(refusal.param()), c.code) << c.what;
            // A refused record writes no table and ends the walk.
            EXPECT_EQ(refusal.bytes[28], 0xab) << c.what;
            EXPECT_FALSE(next.get<bool>(16)) << c.what;
        }
        EXPECT_EQ(r.plugin_set_scene_param(table.param()), KAVO_SCENE_PARAM_GET_ONLY);
    });
}

} // namespace
} // namespace Kavo::test
