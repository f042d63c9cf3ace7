// The IDS capture on real GL against the scriptable uEye runtime: pictures,
// the sensor-size restart, a camera held by another program, reception errors
// and parameter application; the "Device" combo switching cameras; and the
// capture without the runtime.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <functional>

#include "capture_test_support.h"
#include "utils/log_lines.h"
#include "ids_fake.h"
#include "modules/video_capture/video_capture_factory.h"
#include "modules/video_capture/video_capture_ids.h"
#include "services/ids_device_list/ids_device_list.h"
#include "utils/chrono.h"

namespace Kavo {
namespace {

class IdsCaptureEngine final : public test::FakeCaptureEngine {
public:
    IdsCaptureEngine(ImageTransferHost* host, IdsInterface* table_) : FakeCaptureEngine(host), table(table_), list(table_) {}
    IdsInterface* getIdsInterface() override { return table; }
    // Asks for a scan and returns at once with whatever the list holds. The scan runs on its own
    // thread, so an early call can return a list without the cameras; a test that needs them has
    // to call this repeatedly, as the device combo test does.
    std::vector<IdsCameraInfo> scanIdsCameras() override {
        list.requestScan();
        return list.getDevices();
    }
    IdsInterface* table;
    IdsDeviceList list;
};

class IdsCaptureTest : public test::GlCaptureTest {
protected:
    // The context has to exist before a test draws the stream panel. The camera added here has the
    // serial that addStream() asks for, so a test that changes nothing finds its camera.
    void SetUp() override {
        ImGui::CreateContext();
        // Without an ini file ImGui neither loads nor saves window positions, so no layout passes
        // from one run to the next.
        ImGui::GetIO().IniFilename = nullptr;
        fake("camera serial=4102 width=64 height=32");
    }
    void TearDown() override { ImGui::DestroyContext(); }

    // Appends an IDS stream with id 3 for camera 4102 and returns a reference into
    // settings.streams. Another push_back may move the elements and leave that reference dangling,
    // so a test with two streams goes through settings.streams[i] instead.
    Config::PanoramaVideoStream& addStream(i32 width, i32 height, bool raw) {
        Config::PanoramaVideoStream stream;
        stream.id = 3;
        stream.type = Config::PanoramaVideoStreamType::video;
        stream.typeData.video.width = width;
        stream.typeData.video.height = height;
        stream.typeData.video.capture.impl = Config::PanoramaVideoStreamCaptureVideoType::ids;
        Config::PanoramaVideoStreamCaptureVideoIds& ids = stream.typeData.video.capture.implData.ids;
        ids.serial = "4102";
        ids.raw = raw;
        ids.capture_rate = 30.0f;
        settings.streams.push_back(stream);
        return settings.streams.back();
    }
    // Builds the capture for the stream added last. The factory gets plain pointers to the engine
    // and the owner, so the engine must be declared before the capture in a test, to be destroyed
    // after it.
    std::unique_ptr<VideoCaptureBase> make(IdsCaptureEngine& engine) {
        return instance_video_capture(&engine, settings.streams.back().id, &owner, settings);
    }
    // Runs the render side (update) until done() holds; false after 30 s.
    bool renderUntil(VideoCaptureBase& capture, const std::function<bool()>& done) {
        const r64 deadline = time_now_seconds() + 30.0;
        // The condition is checked before the first update, so one that already holds returns true
        // without rendering.
        while (!done()) {
            if (time_now_seconds() > deadline) {
                return false;
            }
            // Each round passes the last stream in settings, whose fields the capture may rewrite,
            // for example the size or the exposure time.
            capture.update(CaptureUpdateParams{}, &settings.streams.back());
            time_sleep_ms(5);
        }
        return true;
    }

    // As a fixture member this outlives the captures, which are locals of the test bodies, so they
    // can still close their cameras through the fake's table when they are destroyed.
    IdsFake fake;
    Config::PanoramaVideoSettings settings;
};

TEST_F(IdsCaptureTest, WithoutTheRuntimeTheCaptureIsMadeAndDeliversNothing) {
    IdsCaptureEngine engine(host, nullptr);
    Config::PanoramaVideoStream& stream = addStream(64, 32, false);
    std::unique_ptr<VideoCaptureBase> capture = make(engine);
    ASSERT_NE(capture, nullptr);
    EXPECT_STREQ(capture->getName(), "IDS");
    auto* ids = dynamic_cast<VideoCaptureIds*>(capture.get());
    ASSERT_NE(ids, nullptr);
    test::draw_stream_panel(*capture, stream);
    capture->update(CaptureUpdateParams{}, &stream);
    EXPECT_FALSE(ids->isInitialised());
    // The fake is there but its table was not given to the engine; a count of 0 shows that neither
    // drawing the panel nor updating tried to open a camera.
    EXPECT_EQ(fake.count("is_InitCamera"), 0);
}

TEST_F(IdsCaptureTest, PicturesAreTheCamerasMovingPattern) {
    IdsCaptureEngine engine(host, fake.table);
    Config::PanoramaVideoStream& stream = addStream(64, 32, false);
    std::unique_ptr<VideoCaptureBase> capture = make(engine);
    auto* ids = dynamic_cast<VideoCaptureIds*>(capture.get());
    ASSERT_NE(ids, nullptr);
    ASSERT_TRUE(test::run_until_pictures(*capture, stream, 3)) << "no pictures within 60 s";
    const std::vector<u8> rgba =
        test::read_rgba(capture->getImageTransfer(&stream)->getTexture(stream.typeData.video.image_transfer, false));
    // Has to stop the test on failure, because the loops below index the buffer as 64 pixels per
    // row with 4 bytes each.
    ASSERT_EQ(rgba.size(), 64u * 32u * 4u);
    // The camera writes (x + k, y + k, x + y) for frame k.
    const u8 k = rgba[0];
    for (i32 y = 0; y < 32; y += 7) {
        for (i32 x = 0; x < 64; x += 9) {
            const u8* pixel = &rgba[(static_cast<size_t>(y) * 64 + static_cast<size_t>(x)) * 4];
            EXPECT_EQ(pixel[0], static_cast<u8>(x + k)) << x << "," << y;
            EXPECT_EQ(pixel[1], static_cast<u8>(y + k)) << x << "," << y;
            EXPECT_EQ(pixel[2], static_cast<u8>(x + y)) << x << "," << y;
        }
    }
    // The list holds calls of both functions in the order made, so checking its first entry also
    // shows that the colour mode was set before any area of interest.
    EXPECT_EQ(fake.calls({"is_SetColorMode", "is_AOI"}).front(), "is_SetColorMode(1, 129)");
    // The measured rate and the temperature reach the statistics.
    ASSERT_TRUE(renderUntil(*capture, [&] { return ids->getMeasuredRate() > 0.0; })) << "no rate within 30 s";
    EXPECT_FLOAT_EQ(ids->getTemperature(), 40.0f);
    test::draw_stream_panel(*capture, stream);
    // Destroyed here rather than at the end of the test, so that the fake can then be asked
    // whether all image memory was freed and the camera closed.
    capture.reset();
    EXPECT_EQ(fake("memories"), 0);
    EXPECT_EQ(fake("open serial=4102"), 0);
}

TEST_F(IdsCaptureTest, ASizeAboveTheSensorRestartsAtTheSensorSize) {
    IdsCaptureEngine engine(host, fake.table);
    Config::PanoramaVideoStream& stream = addStream(200, 100, true);
    test::LogLines log;
    std::unique_ptr<VideoCaptureBase> capture = make(engine);
    auto* ids = dynamic_cast<VideoCaptureIds*>(capture.get());
    ASSERT_TRUE(renderUntil(*capture, [&] { return ids->isInitialised(); })) << "no camera within 30 s";
    // Exactly one such line: the oversized request leads to one correction, not to a series of
    // restarts. The corrected size is also written back to the stream, so the settings no longer
    // ask for 200x100.
    EXPECT_EQ(log.count("Camera resolution set to 64x32"), 1);
    EXPECT_EQ(stream.typeData.video.width, 64);
    EXPECT_EQ(stream.typeData.video.height, 32);
    EXPECT_EQ(owner.calls, 1);
    ASSERT_TRUE(test::run_until_pictures(*capture, stream, 2)) << "no pictures within 60 s";
    // The first allocation already has the sensor size, so no buffer was ever requested at
    // 200x100.
    EXPECT_EQ(fake.calls({"is_AllocImageMem"}).front(), "is_AllocImageMem(1, 64, 32, 8)");
}

TEST_F(IdsCaptureTest, ACameraInUseIsReportedAfterThreeSecondsAndOpensOnceFreed) {
    // Set before the capture is made, so that its first attempt to open finds the camera taken.
    fake("set serial=4102 in_use=1");
    IdsCaptureEngine engine(host, fake.table);
    addStream(64, 32, true);
    std::unique_ptr<VideoCaptureBase> capture = make(engine);
    auto* ids = dynamic_cast<VideoCaptureIds*>(capture.get());
    ASSERT_TRUE(renderUntil(*capture, [&] { return ids->isCameraInUse(); })) << "not reported in use within 30 s";
    EXPECT_FALSE(ids->isInitialised());
    fake("set serial=4102 in_use=0");
    // The same capture object gets the camera once it is free; nobody has to recreate it.
    ASSERT_TRUE(renderUntil(*capture, [&] { return ids->isInitialised(); })) << "not opened within 30 s";
    EXPECT_FALSE(ids->isCameraInUse());
}

TEST_F(IdsCaptureTest, ReceptionErrorsRunTheTriggerModeCycleOnlyWhenTheyKeepComing) {
    // Five time-outs occur in every case. They run the cycle when they come in one burst with
    // reconnecting enabled; with the option off, or with good pictures in between, they must not.
    const struct {
        bool reconnect;
        bool spaced;
        bool cycles;
    } cases[] = {{true, false, true}, {false, false, false}, {true, true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "reconnect " << c.reconnect << " spaced " << c.spaced);
        // Each round starts with a fresh fake, its camera added again, and a single stream, so
        // nothing from the round before can affect the result.
        fake("reset");
        fake("camera serial=4102 width=64 height=32");
        settings.streams.clear();
        IdsCaptureEngine engine(host, fake.table);
        Config::PanoramaVideoStream& stream = addStream(64, 32, true);
        stream.typeData.video.capture.implData.ids.attempt_reconnect_on_receive_error = c.reconnect;
        // Created before the capture and anew for each round, so a message from an earlier case
        // cannot count for this one.
        test::LogLines log;
        std::unique_ptr<VideoCaptureBase> capture = make(engine);
        auto* ids = dynamic_cast<VideoCaptureIds*>(capture.get());
        ASSERT_TRUE(renderUntil(*capture, [&] { return ids->isInitialised(); })) << "no camera within 30 s";
        if (c.spaced) {
            // Five time-outs with enough good images between them.
            for (int i = 0; i < 5; ++i) {
                const long long frames = fake("frames serial=4102");
                fake("set serial=4102 timeouts=1");
                // Waits for 60 more frames before the next time-out, which keeps the errors from
                // counting as consecutive.
                ASSERT_TRUE(renderUntil(*capture, [&] { return fake("frames serial=4102") >= frames + 60; }));
            }
        } else {
            const long long frames = fake("frames serial=4102");
            fake("set serial=4102 timeouts=5");
            // Waiting for more than 20 further frames shows that pictures resume after the burst.
            // It also gives the capture time to react, without which the check that nothing was
            // logged could pass too early.
            ASSERT_TRUE(renderUntil(*capture, [&] { return fake("frames serial=4102") > frames + 20; }));
        }
        if (c.cycles) {
            ASSERT_TRUE(renderUntil(*capture, [&] { return log.has("Lost connection to camera"); }));
            const std::vector<std::string> triggers = fake.calls({"is_SetExternalTrigger"});
            // Guarantees that end() - 3 is valid and that at least one trigger call came before
            // the three compared. Only the tail is compared, since setting up the camera makes
            // trigger calls too.
            ASSERT_GE(triggers.size(), 4u);
            EXPECT_EQ(std::vector<std::string>(triggers.end() - 3, triggers.end()),
                      (std::vector<std::string>{"is_SetExternalTrigger(1, 0x1002)", "is_SetExternalTrigger(1, 0x1008)",
                                                "is_SetExternalTrigger(1, 0x1008)"}));
        } else {
            EXPECT_FALSE(log.has("Lost connection to camera"));
        }
    }
}

TEST_F(IdsCaptureTest, WantedParametersReachTheCameraAndTheSettings) {
    IdsCaptureEngine engine(host, fake.table);
    Config::PanoramaVideoStream& stream = addStream(64, 32, true);
    std::unique_ptr<VideoCaptureBase> capture = make(engine);
    auto* ids = dynamic_cast<VideoCaptureIds*>(capture.get());
    ASSERT_TRUE(renderUntil(*capture, [&] { return ids->isInitialised(); })) << "no camera within 30 s";
    capture->setBrightnessAutoTarget(77);
    ASSERT_TRUE(renderUntil(*capture, [&] {
        // Searches all recorded calls for the exact text, because other automatic parameters are
        // set through the same function.
        for (const std::string& call : fake.calls({"is_SetAutoParameter"})) {
            if (call == "is_SetAutoParameter(1, 0x8000, 77, null)") {
                return true;
            }
        }
        return false;
    })) << "brightness reference not applied within 30 s";
    // One more update, so the checks on the stream do not depend on whether the loop's last update
    // ran before or after the camera call.
    capture->update(CaptureUpdateParams{}, &stream);
    EXPECT_EQ(stream.typeData.video.capture.implData.ids.brightness_reference, 77);
    // With auto exposure on, the camera's exposure is written back.
    EXPECT_FLOAT_EQ(stream.typeData.video.capture.implData.ids.exposure_time, 10.0f);
    // The stream's gamma goes into the wanted record (raw: not sent to the camera).
    stream.typeData.video.image_transfer.gamma = 1.5f;
    capture->update(CaptureUpdateParams{}, &stream);
    // Gamma is held as a whole number of hundredths: 1.5 becomes 150.
    EXPECT_EQ(ids->getWantedParameters().gamma, 150);
}

TEST_F(IdsCaptureTest, RampingStartsAtHalfTheCaptureRate) {
    IdsCaptureEngine engine(host, fake.table);
    Config::PanoramaVideoStream& stream = addStream(64, 32, true);
    stream.typeData.video.capture.implData.ids.ramp_capture_rate = true;
    std::unique_ptr<VideoCaptureBase> capture = make(engine);
    auto* ids = dynamic_cast<VideoCaptureIds*>(capture.get());
    ASSERT_TRUE(renderUntil(*capture, [&] { return ids->isInitialised(); })) << "no camera within 30 s";
    const std::vector<std::string> rates = fake.calls({"is_SetFrameRate"});
    ASSERT_FALSE(rates.empty());
    // addStream() sets a capture rate of 30, so the ramp begins at 30 / 2 = 15. Only the first
    // call is checked, as later ones may raise the rate.
    EXPECT_EQ(rates.front(), "is_SetFrameRate(1, 15)");
}

// An owner that lists its captures, for slaved cameras.
struct IdsCaptureOwner : test::FakeCaptureOwner {
    std::vector<VideoCaptureBase*> listCaptures() override { return captures; }
    // Returns null when no listed capture has the id, which is how a slave's master can be
    // missing.
    VideoCaptureBase* findCaptureByStreamId(i32 streamId) override {
        for (VideoCaptureBase* capture : captures) {
            if (capture->getStreamId() == streamId) {
                return capture;
            }
        }
        return nullptr;
    }
    // Not owning: the test holds the captures and must update this list itself when one should no
    // longer be found.
    std::vector<VideoCaptureBase*> captures;
};

TEST_F(IdsCaptureTest, ASlaveTakesTheMastersValuesAndKeepsItsTriggerMode) {
    fake("camera serial=5000 width=64 height=32");
    IdsCaptureEngine engine(host, fake.table);
    IdsCaptureOwner owners;
    addStream(64, 32, false);
    // A copy, so only what must differ is changed below: id, uuid, serial and the slave settings.
    Config::PanoramaVideoStream slaveStream = settings.streams.back();
    slaveStream.id = 4;
    slaveStream.uuid = generate_uuid();
    Config::PanoramaVideoStreamCaptureVideoIds& slaveIds = slaveStream.typeData.video.capture.implData.ids;
    slaveIds.serial = "5000";
    // Refers to the master by its stream id, the 3 from addStream(), not by its position or
    // serial.
    slaveIds.slave_to = 3;
    slaveIds.trigger_mode = 2;
    settings.streams.push_back(slaveStream);
    settings.streams[0].typeData.video.capture.implData.ids.exposure_time = 3.0f;
    settings.streams[0].typeData.video.image_transfer.gamma = 1.8f;
    std::unique_ptr<VideoCaptureBase> master = instance_video_capture(&engine, 3, &owners, settings);
    std::unique_ptr<VideoCaptureBase> slave = instance_video_capture(&engine, 4, &owners, settings);
    // Can only be filled once both captures exist, so the slave is constructed while its master
    // cannot be found yet.
    owners.captures = {master.get(), slave.get()};
    auto* masterIds = dynamic_cast<VideoCaptureIds*>(master.get());
    auto* slaveCapture = dynamic_cast<VideoCaptureIds*>(slave.get());
    ASSERT_TRUE(renderUntil(*master, [&] { return masterIds->isInitialised() && slaveCapture->isInitialised(); }))
        << "cameras not open within 30 s";
    // The master goes first, so that the slave's update works from the master's current values.
    master->update(CaptureUpdateParams{}, &settings.streams[0]);
    slave->update(CaptureUpdateParams{}, &settings.streams[1]);
    const IdsParameters theirs = masterIds->getWantedParameters();
    const IdsParameters mine = slaveCapture->getWantedParameters();
    // The slave uses the master's exposure and gain as fixed values, so its own automatic control
    // is off for both.
    EXPECT_FALSE(mine.autoExposure);
    EXPECT_FALSE(mine.autoGain);
    EXPECT_FLOAT_EQ(mine.exposureMs, theirs.exposureMs);
    EXPECT_EQ(mine.gain, theirs.gain);
    EXPECT_EQ(mine.gamma, 180);
    EXPECT_EQ(mine.triggerMode, 2);
    EXPECT_FLOAT_EQ(settings.streams[1].typeData.video.image_transfer.gamma, 1.8f);
    EXPECT_EQ(settings.streams[1].typeData.video.capture.implData.ids.trigger_mode, 2);
    EXPECT_FALSE(settings.streams[1].typeData.video.capture.implData.ids.use_auto_exposure);

    // The panel resets a master that no longer exists.
    owners.captures = {slave.get()};
    test::draw_stream_panel(*slave, settings.streams[1]);
    // -1 means no master. The master object is still alive here; what counts is that the owner no
    // longer lists it.
    EXPECT_EQ(settings.streams[1].typeData.video.capture.implData.ids.slave_to, -1);
}

// One panel frame with the mouse at (x, y), the left button down or up.
void panel_frame_with_mouse(VideoCaptureBase& capture, Config::PanoramaVideoStream& stream, ImVec2 at, bool down) {
    ImGuiIO& io = ImGui::GetIO();
    // ImGui takes in the mouse state when a frame begins, so it is set before the panel is drawn.
    io.MousePos = at;
    io.MouseDown[0] = down;
    test::draw_stream_panel(capture, stream);
}
// Takes three frames, because ImGui derives clicks from changes between frames: the first only
// moves the mouse there, the second presses the button and the third releases it.
void click_in_panel(VideoCaptureBase& capture, Config::PanoramaVideoStream& stream, ImVec2 at) {
    panel_frame_with_mouse(capture, stream, at, false);
    panel_frame_with_mouse(capture, stream, at, true);
    panel_frame_with_mouse(capture, stream, at, false);
}

// Picking the other camera in the panel's "Device" combo: the capture starts
// over on it, first asking for an oversized picture, then at that camera's
// sensor size.
TEST_F(IdsCaptureTest, TheDeviceComboSwitchesToTheOtherCameraAtItsSensorSize) {
    // The panel's window where a fresh GUI puts it, whatever earlier tests saved.
    ImGui::GetIO().IniFilename = nullptr;
    // Its size differs from the first camera's 64x32, so the picture size tells which camera is
    // running.
    fake("camera serial=5203 width=96 height=48");
    IdsCaptureEngine engine(host, fake.table);
    Config::PanoramaVideoStream& stream = addStream(64, 32, false);
    test::LogLines log;
    std::unique_ptr<VideoCaptureBase> capture = make(engine);
    auto* ids = dynamic_cast<VideoCaptureIds*>(capture.get());
    ASSERT_TRUE(renderUntil(*capture, [&] { return ids->isInitialised(); })) << "no camera within 30 s";
    // Taken as a baseline, since starting the first camera may already have called the owner.
    const i32 renewals = owner.calls;
    // The device list scans on a thread of its own: both cameras listed.
    std::vector<IdsCameraInfo> listed;
    ASSERT_TRUE(renderUntil(*capture, [&] {
        listed = engine.scanIdsCameras();
        return listed.size() == 2;
    })) << "the device list did not list both cameras within 30 s";

    // The combo is the panel's first widget while the chosen camera is listed.
    test::draw_stream_panel(*capture, stream);
    ImGuiWindow* panel = ImGui::FindWindowByName("stream");
    ASSERT_NE(panel, nullptr);
    // The top left corner of the window's content. From there, 20 pixels right and half a frame
    // height down lands inside the first widget.
    const ImVec2 combo = panel->DC.CursorStartPos;
    const r32 line = ImGui::GetFrameHeight();
    click_in_panel(*capture, stream, ImVec2(combo.x + 20.0f, combo.y + line * 0.5f));
    // The popup takes its place in the frame after it opened.
    panel_frame_with_mouse(*capture, stream, ImVec2(combo.x + 20.0f, combo.y + line * 0.5f), false);
    // ImGui's own name for a combo popup at the first nesting level.
    ImGuiWindow* popup = ImGui::FindWindowByName("##Combo_00");
    ASSERT_NE(popup, nullptr) << "the combo did not open";
    // Finding the window by name is not enough, because ImGui keeps closed windows; it must also
    // have been shown in this frame or the last.
    ASSERT_TRUE(popup->Active || popup->WasActive);
    // Entries in the order the device list gives them.
    const i32 entry = listed[0].serial == "5203" ? 0 : 1;
    const ImVec2 first = popup->DC.CursorStartPos;
    const r32 row = ImGui::GetTextLineHeightWithSpacing();
    // Rows are one text line plus spacing apart, and half a text line more aims at the middle of
    // the entry. For entry 1 that is first.y + row + half a line.
    click_in_panel(*capture, stream,
                   ImVec2(first.x + 10.0f, first.y + row * static_cast<r32>(entry) + ImGui::GetTextLineHeight() * 0.5f));
    EXPECT_EQ(stream.typeData.video.capture.implData.ids.serial, "5203");
    EXPECT_GT(owner.calls, renewals); // the frame cache managers follow the new transfer

    // The flag alone does not tell which camera is open; a width of 96 can only come from the new
    // one.
    ASSERT_TRUE(renderUntil(*capture, [&] { return ids->isInitialised() && stream.typeData.video.width == 96; }))
        << "the other camera did not start at its sensor size within 30 s: " << log.all();
    EXPECT_EQ(stream.typeData.video.height, 48);
    EXPECT_EQ(log.count("Camera resolution set to 96x48"), 1) << log.all();
    ASSERT_TRUE(test::run_until_pictures(*capture, stream, 2)) << "no pictures within 60 s";
    EXPECT_EQ(capture->getImageTransfer(&stream)->getSize(), (Vec2i{96, 48}));
    EXPECT_EQ(fake("open serial=4102"), 0); // the first camera was let go
}

TEST(IdsTemperature, DecodesTheDeviceWord) {
    // The low bits count sixteenths of a degree: 0x0280 is 640, and 640 / 16 = 40; 0x0288 is 648,
    // giving 40.5.
    EXPECT_FLOAT_EQ(ids_temperature_from_word(0x0280), 40.0f);
    EXPECT_FLOAT_EQ(ids_temperature_from_word(0x0288), 40.5f);
    // The top bit is a sign beside a plain magnitude, not two's complement: 0x50 is 80, 80 / 16 =
    // 5, and the sign makes it -5.
    EXPECT_FLOAT_EQ(ids_temperature_from_word(0x8050), -5.0f);
}

} // namespace
} // namespace Kavo
