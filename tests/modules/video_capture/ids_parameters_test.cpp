// IDS camera parameters: the comparison, the settings mapping and the calls
// that apply a record, checked against the uEye runtime's call log.
#include "modules/video_capture/ids_parameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "utils/log_lines.h"
#include "ids_fake.h"
#include "modules/video_capture/ids_camera.h"

namespace Kavo {
namespace {

TEST(IdsParameters, ComparisonFlagsWhatDiffers) {
    IdsParameters base;
    base.exposureMs = 10.0f;
    base.captureRate = 30.0;
    const struct {
        const char* what;
        void (*edit)(IdsParameters&);
        // Null when the edit must raise no flag: an exposure moved by 0.0005 counts as unchanged,
        // one moved by 0.002 as changed.
        bool (*flag)(const IdsParameterChanges&);
    } cases[] = {
        {"exposure below the step", [](IdsParameters& p) { p.exposureMs += 0.0005f; }, nullptr},
        {"exposure", [](IdsParameters& p) { p.exposureMs += 0.002f; }, [](const IdsParameterChanges& c) { return c.exposure; }},
        {"rate below the step", [](IdsParameters& p) { p.captureRate += 0.0009; }, nullptr},
        {"rate", [](IdsParameters& p) { p.captureRate += 0.5; }, [](const IdsParameterChanges& c) { return c.captureRate; }},
        {"region y", [](IdsParameters& p) { p.regionY = 4; }, [](const IdsParameterChanges& c) { return c.region; }},
        {"gain", [](IdsParameters& p) { p.gain = 7; }, [](const IdsParameterChanges& c) { return c.gain; }},
        {"trigger", [](IdsParameters& p) { p.triggerMode = 1; }, [](const IdsParameterChanges& c) { return c.triggerMode; }},
    };
    for (const auto& c : cases) {
        IdsParameters next = base;
        c.edit(next);
        const IdsParameterChanges changes = compare_ids_parameters(next, base);
        // Reads the flags as one run of 13 bools starting at autoExposure, so the loop depends on
        // the struct's layout. A flag added there has to be counted here as well.
        const bool* flags = &changes.autoExposure;
        int set = 0;
        for (int i = 0; i < 13; ++i) {
            set += flags[i] ? 1 : 0;
        }
        // The count catches an edit that raises more than its own flag, which the check below
        // would not notice.
        EXPECT_EQ(set, c.flag != nullptr ? 1 : 0) << c.what;
        if (c.flag != nullptr) {
            EXPECT_TRUE(c.flag(changes)) << c.what;
        }
    }
}

TEST(IdsParameters, FromAndToTheStreamSettings) {
    Config::PanoramaVideoStreamCaptureVideoIds ids;
    Config::PanoramaVideoStreamVideo video;
    video.width = 1920;
    video.height = 1080;
    video.image_transfer.gamma = 2.2f;
    ids.offset_x = 16;
    ids.offset_y = 8;
    // Each part of the region falls back on its own. Width 0 takes the video width 1920 and offset
    // -1 takes offset_x 16, while height 200 and offset 30 are used as given.
    ids.aoi_width = 0;
    ids.aoi_height = 200;
    ids.aoi_offset_x = -1;
    ids.aoi_offset_y = 30;
    ids.capture_rate = 25.0f;
    IdsParameters p = ids_parameters_from_settings(ids, video);
    // Gamma is held in hundredths, so 2.2 becomes 220.
    EXPECT_EQ(p.gamma, 220);
    i32 gamma = 0;
    // The float 1.8f lies slightly below 1.8, so cutting off the scaled value instead of rounding
    // it could give 179.
    EXPECT_TRUE(ids_gamma_from_transfer(1.8f, &gamma));
    EXPECT_EQ(gamma, 180);
    EXPECT_EQ(p.regionWidth, 1920);
    EXPECT_EQ(p.regionHeight, 200);
    EXPECT_EQ(p.regionX, 16);
    EXPECT_EQ(p.regionY, 30);
    // Exposure and white balance were not set above, so these two checks show what untouched
    // settings lead to.
    EXPECT_TRUE(p.autoExposure);
    EXPECT_EQ(p.wbTemperature, 5500);
    EXPECT_DOUBLE_EQ(p.captureRate, 25.0);

    p.exposureMs = 3.5f;
    p.gain = 40;
    p.triggerMode = 2;
    p.captureRate = 12.5;
    // Starts from fresh settings, so a field that still has its initial value was not written. The
    // record's region width is 1920, yet aoi_width stays -1.
    Config::PanoramaVideoStreamCaptureVideoIds back;
    ids_parameters_to_settings(p, &back);
    EXPECT_FLOAT_EQ(back.exposure_time, 3.5f);
    EXPECT_EQ(back.gain, 40);
    EXPECT_EQ(back.trigger_mode, 2);
    EXPECT_FLOAT_EQ(back.capture_rate, 12.5f);
    EXPECT_EQ(back.aoi_width, -1); // the region stays where it was

    // Values the tables cannot hold are refused with a warning.
    const struct {
        i32 wbMode;
        i32 triggerMode;
        r32 gamma;
        const char* warning;
    } bad[] = {
        {7, 0, 1.0f, "White balance mode out of range reseting to 0"},
        {-1, 0, 1.0f, "White balance mode out of range reseting to 0"},
        {0, 3, 1.0f, "Trigger mode 3 out of range reseting to 0"},
        {0, -2, 1.0f, "Trigger mode -2 out of range reseting to 0"},
        {0, 0, std::numeric_limits<r32>::quiet_NaN(), "out of range, using 1.0"},
        {0, 0, 3e8f, "out of range, using 1.0"},
    };
    for (const auto& b : bad) {
        test::LogLines log;
        // All three inputs are written in every round, because ids and video are reused and a bad
        // value from the round before would add its own warning.
        ids.wb_mode = b.wbMode;
        ids.trigger_mode = b.triggerMode;
        video.image_transfer.gamma = b.gamma;
        const IdsParameters q = ids_parameters_from_settings(ids, video);
        EXPECT_EQ(log.count(b.warning), 1) << b.warning;
        EXPECT_GE(q.wbMode, 0);
        EXPECT_LT(q.wbMode, ids_white_balance_mode_count);
        EXPECT_GE(q.triggerMode, 0);
        EXPECT_LT(q.triggerMode, ids_trigger_mode_count);
        // Picks out the two gamma rows. NaN has no integer value, and 3e8 in hundredths is 3e10,
        // past the i32 limit of 2147483647; both end as 1.0, stored as 100.
        if (!std::isfinite(b.gamma) || b.gamma > 1e7f) {
            EXPECT_EQ(q.gamma, 100);
        }
    }
}

// An open camera of the fake runtime and a control over it.
struct IdsControlFixture {
    IdsFake fake;
    IdsCamera camera;
    IdsWantedParameters wanted;
    // The starting range is wider than the 2500 to 9000 that the fake camera reports, so a test
    // can see whether the range was really read.
    std::atomic<i32> wbMin{2000};
    std::atomic<i32> wbMax{10000};
    IdsCameraControl control;
    Config::PanoramaVideoStreamCaptureVideoIds settings;

    IdsControlFixture() {
        fake("camera serial=4102");
        camera = IdsCamera::fromSerial(fake.table, "4102");
        EXPECT_TRUE(camera.isValid());
        // The control keeps pointers to the fixture's own members, so it is usable only while the
        // fixture lives. The last value is the shortest frame time: 1/60 makes 60 the fastest
        // rate, which the master trigger mode sends.
        control = IdsCameraControl{fake.table, camera.handle, &wanted, &wbMin, &wbMax, 1.0 / 60.0};
        settings.raw = false;
        settings.capture_rate = 30.0f;
        fake("clear_log");
    }
    std::vector<std::string> calls() {
        std::vector<std::string> all = fake.log();
        return all;
    }
};

// The numbers mostly differ from one another, so a value sent through the wrong call shows up in
// the log. Tests change single fields of this record.
IdsParameters ids_test_record() {
    IdsParameters p;
    p.autoExposure = true;
    p.exposureMs = 5.5f;
    p.autoGain = true;
    p.gain = 30;
    p.brightnessReference = 128;
    p.autoSpeed = 50;
    p.autoHysteresis = 2;
    p.gamma = 220;
    p.wbMode = 0;
    p.wbTemperature = 5500;
    p.captureRate = 30.0;
    p.triggerMode = 0;
    p.regionX = 1;
    p.regionY = 2;
    p.regionWidth = 300;
    p.regionHeight = 200;
    return p;
}

TEST(IdsCameraControl, EveryChangeAppliedInOrder) {
    IdsControlFixture f;
    const IdsParameters p = ids_test_record();
    // The wanted record starts with exposure 5.5 and gain 30, so the 10 and 20 found at the end
    // can only have come from the camera.
    f.wanted.store(p);
    // The ramp factor 0.5 turns the rate 30 into the 15 sent to is_SetFrameRate. Rate and trigger
    // mode are both flagged, yet the rate goes out once. No colour temperature is sent although
    // its flag is set, because mode 0 is automatic.
    f.control.updateParameters(IdsParameterChanges::all(), p, f.settings, 0.5f);
    EXPECT_EQ(f.calls(), (std::vector<std::string>{
                             "is_SetAutoParameter(1, 0x8802, 1, null)",
                             "is_Exposure(1, 7, 0)",
                             "is_SetAutoParameter(1, 0x8800, 1, null)",
                             "is_SetHardwareGain(1, 32768, -1, -1, -1)",
                             "is_SetAutoParameter(1, 0x8000, 128, null)",
                             "is_SetAutoParameter(1, 0x8006, 50, null)",
                             "is_SetAutoParameter(1, 0x8012, 2, null)",
                             "is_Gamma(1, 1, 220)",
                             "is_SetAutoParameter(1, 0x8804, 1, null)",
                             "is_AutoParameter(1, 3, 2)",
                             "is_IO(1, 28, 0)",
                             "is_SetExternalTrigger(1, 0x1008)",
                             "is_SetFrameRate(1, 15)",
                             "is_CaptureVideo(1, 0)",
                             "is_AOI(1, 48, {1 2 300 200})",
                             "is_AOI(1, 50, {1 2 300 200})",
                         }));
    // The camera's own exposure and gain went back into the wanted record.
    EXPECT_FLOAT_EQ(f.wanted.load().exposureMs, 10.0f);
    // With automatic gain on, the record's 30 is not sent; the camera's value replaces it in the
    // wanted record.
    EXPECT_EQ(f.wanted.load().gain, 20);
}

TEST(IdsCameraControl, SwitchingAutoExposureOffReappliesTheExposure) {
    IdsControlFixture f;
    IdsParameters p = ids_test_record();
    p.autoExposure = false;
    p.autoGain = false;
    IdsParameterChanges changes;
    // Only the automatic switch is flagged, not the exposure. The 5.5 must be sent all the same,
    // or the camera would stay at whatever its automatic control had last chosen. Gain is not
    // flagged, so no gain call follows.
    changes.autoExposure = true;
    f.control.updateParameters(changes, p, f.settings, 1.0f);
    EXPECT_EQ(f.calls(), (std::vector<std::string>{"is_SetAutoParameter(1, 0x8802, 0, null)", "is_Exposure(1, 12, 5.5)"}));
}

TEST(IdsCameraControl, WhiteBalanceModes) {
    {
        // Automatic white balance on a raw stream is switched off; its kind still goes.
        IdsControlFixture f;
        f.settings.raw = true;
        IdsParameters p = ids_test_record();
        // Mode 1 sends kind 1, where mode 0 sends 2. The switch before it is 0 only because the
        // stream is raw.
        p.wbMode = 1;
        IdsParameterChanges changes;
        changes.wbMode = true;
        f.control.applyWbMode(changes, p, f.settings);
        EXPECT_EQ(f.calls(), (std::vector<std::string>{"is_SetAutoParameter(1, 0x8804, 0, null)", "is_AutoParameter(1, 3, 1)"}));
    }
    {
        // A colour model reads the camera's range and clamps the temperature it sends.
        IdsControlFixture f;
        IdsParameters p = ids_test_record();
        p.wbMode = 3;
        // Lies above the camera's maximum of 9000, so 9000 is what goes out. The range has to be
        // read before the temperature is sent, or the clamp would use the old limit of 10000.
        p.wbTemperature = 12000;
        f.wanted.store(p);
        IdsParameterChanges changes;
        changes.wbMode = true;
        changes.wbTemperature = true;
        f.control.applyWbMode(changes, p, f.settings);
        EXPECT_EQ(f.calls(), (std::vector<std::string>{"is_SetAutoParameter(1, 0x8804, 0, null)",
                                                       "is_ColorTemperature(1, 1, 2)", "is_ColorTemperature(1, 5, 0)",
                                                       "is_ColorTemperature(1, 6, 0)", "is_ColorTemperature(1, 0, 9000)"}));
        // The range read from the camera replaces the starting 2000 and 10000 in the shared
        // atomics.
        EXPECT_EQ(f.wbMin.load(), 2500);
        EXPECT_EQ(f.wbMax.load(), 9000);
        // The clamp touches only the value sent. The wanted record keeps the requested 12000.
        EXPECT_EQ(f.wanted.load().wbTemperature, 12000);
    }
}

TEST(IdsCameraControl, TriggerModes) {
    {
        // Master: the flash output runs at the ramped rate, the camera at its fastest.
        IdsControlFixture f;
        IdsParameters p = ids_test_record();
        p.triggerMode = 1;
        // The flash output gets 30 * 0.5 = 15, while the camera gets 60 from the shortest frame
        // time. The timeout is 600 / 30 = 20, so the ramp does not lengthen it.
        f.control.applyTriggerMode(p, f.settings, 0.5f);
        EXPECT_EQ(f.calls(), (std::vector<std::string>{
                                 "is_IO(1, 28, 32768)", "is_IO(1, 26, {15 0.5})", "is_SetExternalTrigger(1, 0x1002)",
                                 "is_SetTriggerDelay(1, 0x8001)", "is_SetTriggerDelay(1, 0xf)",
                                 "is_TriggerDebounce(1, 0, 8)", "is_TriggerDebounce(1, 1, 50)", "is_SetTimeout(1, 0, 20)",
                                 "is_SetFrameRate(1, 60)", "is_CaptureVideo(1, 0)"}));
    }
    {
        // A rate so low that 600 / rate passes u32 waits as long as the runtime allows.
        IdsControlFixture f;
        IdsParameters p = ids_test_record();
        p.triggerMode = 2;
        // 600 / 1e-9 is 6e11, far above 4294967295, so the value is capped before it becomes a
        // u32. The record still holds 30, which shows that the timeout follows the settings.
        f.settings.capture_rate = 1e-9f;
        f.control.applyTriggerMode(p, f.settings, 1.0f);
        EXPECT_EQ(f.fake.calls({"is_SetTimeout"}), std::vector<std::string>{"is_SetTimeout(1, 0, 4294967295)"});
    }
    {
        // A running capture (140) is success; another status is logged; a bad mode is refused.
        IdsControlFixture f;
        IdsParameters p = ids_test_record();
        test::LogLines log;
        // With count=1 the failure is used up by the next call, so the following script starts
        // from a working runtime.
        f.fake("fail function=is_CaptureVideo status=140 count=1");
        f.control.applyTriggerMode(p, f.settings, 1.0f);
        EXPECT_EQ(log.count("Failed to start freerun mode"), 0);
        f.fake("fail function=is_CaptureVideo status=-1 count=1");
        f.control.applyTriggerMode(p, f.settings, 1.0f);
        EXPECT_EQ(log.count("Failed to start freerun mode -1, No success"), 1);
        p.triggerMode = 9;
        // Removes the calls of the two runs above, which also used mode 0, so the single trigger
        // call left belongs to the refused mode 9 falling back to 0.
        f.fake("clear_log");
        f.control.applyTriggerMode(p, f.settings, 1.0f);
        EXPECT_EQ(log.count("Trigger mode 9 out of range reseting to 0"), 1);
        EXPECT_EQ(f.fake.calls({"is_SetExternalTrigger"}), std::vector<std::string>{"is_SetExternalTrigger(1, 0x1008)"});
    }
}

TEST(IdsCameraControl, FailedCallsAreWarnedAndTheRestGoesOn) {
    IdsControlFixture f;
    // No count is given, so every call of the function fails. That matters for is_AOI, which is
    // called twice and must warn twice.
    f.fake("fail function=is_Gamma status=-1");
    f.fake("fail function=is_AOI status=-1");
    test::LogLines log;
    IdsParameters p = ids_test_record();
    f.control.updateParameters(IdsParameterChanges::all(), p, f.settings, 1.0f);
    EXPECT_EQ(log.count("Failed to set gamma"), 1);
    EXPECT_EQ(log.count("Failed to set camera auto brightness region: No success"), 1);
    EXPECT_EQ(log.count("Failed to set camera auto whitebalance region: No success"), 1);
    // The capture start comes after gamma in the order of calls, so this shows that a failed step
    // does not end the update.
    EXPECT_EQ(f.fake.count("is_CaptureVideo"), 1);
}

TEST(IdsWantedParameters, ConcurrentWriteBacksLoseNoUpdate) {
    IdsWantedParameters wanted;
    wanted.store(IdsParameters{});
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                // The whole read, change and write has to happen as one step. With a separate load
                // and store, two threads could read the same gain and one increment would be lost.
                wanted.update([](IdsParameters& p) { ++p.gain; });
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // Four threads with 10000 increments each give 40000 on top of the default gain. The threads
    // are joined first, so no update is still under way.
    EXPECT_EQ(wanted.load().gain, 40000);
}

} // namespace
} // namespace Kavo
