// The dome calibration object with injected monitors, clock and camera (the
// camera sees the desktop canvas pixel for pixel): construction from the
// monitors and the file, a run worked from the back to Calibrated, cancel,
// an invalid camera, a start with nothing to show, import and export, and
// the Mosaic tiling.

#include <gtest/gtest.h>

#include <chrono>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <opencv2/core.hpp>
#include <thread>

#include "gl_test_env.h"
#include "processing/dome_calibration/dome_calibration.h"
#include "utils/file.h"
#include "utils/log_lines.h"
#include "utils/path.h"
#include "utils/temp_folder.h"

namespace Kavo {
namespace {

using test::LogLines;

// Least squares of each direction component over (1, x, y).
class AffineFit : public DomeSurfaceFit {
public:
    // Each correspondence gives one row (1, x, y) on the left and its direction on the right, so a
    // single solve yields all three components. The stop flag is ignored because the solve is
    // short.
    void fit(std::vector<DomeCorrespondence> c, const std::atomic<bool>&) override {
        cv::Mat a(static_cast<int>(c.size()), 3, CV_64F), b(static_cast<int>(c.size()), 3, CV_64F);
        for (size_t i = 0; i < c.size(); ++i) {
            a.at<double>(static_cast<int>(i), 0) = 1.0;
            a.at<double>(static_cast<int>(i), 1) = c[i].board.x;
            a.at<double>(static_cast<int>(i), 2) = c[i].board.y;
            b.at<double>(static_cast<int>(i), 0) = c[i].direction.x;
            b.at<double>(static_cast<int>(i), 1) = c[i].direction.y;
            b.at<double>(static_cast<int>(i), 2) = c[i].direction.z;
        }
        // There are normally far more rows than the three unknowns; SVD gives the least squares
        // answer for such a system, while OpenCV's default LU needs a square one.
        cv::solve(a, b, coefficients_, cv::DECOMP_SVD);
    }
    // Needs fit() to have run, since the coefficients are empty before. The result is not scaled
    // to unit length.
    Vec3 evaluate(r32 x, r32 y) const override {
        const auto at = [&](int k) {
            return static_cast<r32>(coefficients_.at<double>(0, k) + coefficients_.at<double>(1, k) * x +
                                    coefficients_.at<double>(2, k) * y);
        };
        return Vec3{at(0), at(1), at(2)};
    }

private:
    // 3 x 3 after fit(): the rows belong to 1, x and y, the columns to the direction's x, y and z.
    cv::Mat coefficients_;
};

// Tests steer the calibration by writing the public fields and read back what it did to them. Time
// stands still unless a test moves it, so board timing does not depend on the speed of the
// machine.
class FakeHost : public DomeCalibrationHost {
public:
    std::vector<DomeMonitorRect> monitorRects() override { return monitors; }
    void setGuiHidden(bool h) override { hidden = h; }
    r64 nowSeconds() override { return now; }
    // An unknown id, or a host without a calibration yet, gives no shot. Otherwise the picture is
    // whatever board the canvas holds at the moment of the call.
    std::optional<DomeCameraShot> readCalibrationCamera(const std::string& id) override {
        if (id != "camera" || calibration == nullptr) {
            return std::nullopt;
        }
        // The camera sees the desktop canvas as it is shown (upright).
        const Texture& canvas = calibration->boardCanvas();
        cv::Mat rgb(canvas.getHeight(), canvas.getWidth(), CV_8UC3);
        Texture copy = canvas;
        // A newly allocated Mat is continuous, so the download can fill it as one block; a 1280 x
        // 360 canvas takes 1382400 bytes.
        copy.download(Slice<u8>{rgb.data, static_cast<i32>(rgb.total() * 3)});
        // Texture rows run bottom-up and Mat rows top-down.
        cv::flip(rgb, rgb, 0);
        DomeCameraShot shot;
        shot.image = rgb;
        // Counts delivered pictures only; a refused read returns earlier.
        ++shots;
        // Without the view the picture still arrives, which lets a run get through its captures
        // and fail afterwards.
        if (withView) {
            Config::CameraRigSettingsView v;
            v.k = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
            v.max_theta = 1.6f;
            shot.view = v;
        }
        return shot;
    }
    std::unique_ptr<DomeSurfaceFit> makeSurfaceFit() override { return std::make_unique<AffineFit>(); }
    bool fullscreen() override { return mosaic.has_value(); }
    std::optional<DomeMosaicTopology> mosaicTopology() override { return mosaic; }
    // A request is handed out once: exchange leaves the field empty, whatever the calibration then
    // does with it.
    std::optional<std::string> takeImportRequest() override { return std::exchange(importPath, std::nullopt); }
    std::optional<std::string> takeExportRequest() override { return std::exchange(exportPath, std::nullopt); }

    std::vector<DomeMonitorRect> monitors;
    bool hidden = false;
    r64 now = 10.0;
    // Not owned. make() points it at the newest object, which has to be alive whenever the camera
    // is read.
    DomeCalibration* calibration = nullptr;
    bool withView = true;
    i32 shots = 0;
    std::optional<DomeMosaicTopology> mosaic;
    std::optional<std::string> importPath, exportPath;
};

class DomeCalibrationTest : public test::TempFolderTest {
protected:
    // Two 640 x 360 monitors side by side, the left one at negative x, so the desktop's origin is
    // not at its top-left pixel. With GUI index -1 no monitor is left out of the calibration.
    void SetUp() override {
        test::TempFolderTest::SetUp();
        KAVO_REQUIRE_GL();
        host_.monitors = {{-640, 0, 640, 360}, {0, 0, 640, 360}};
        settings_.calibration_camera_id = "camera";
        settings_.gui_monitor_index = -1;
        settings_.dictionary = Config::DomeCalibrationDictionary::dict4x4;
    }
    // Each call reads the same path, so a second call after the first object is gone acts as a
    // restart of the program. The host gets its pointer only after construction, so no camera
    // picture is available during it.
    std::unique_ptr<DomeCalibration> make() {
        auto c = std::make_unique<DomeCalibration>(host_, path("dome_calibration.bin"));
        host_.calibration = c.get();
        return c;
    }
    // Frames 2 s apart until the run is over (the worker runs on its own thread).
    void runToEnd(DomeCalibration& c) {
        // The cap makes a stuck run end in a failed check instead of a hang. It returns at once if
        // no run is going on.
        for (i32 i = 0; i < 20000 && c.state() == DomeCalibrationState::Calibrating; ++i) {
            host_.now += 2.0;
            c.update(settings_);
            // No boards left means that only the worker is still busy. The pause keeps the loop
            // from using up its 20000 turns before the worker is done; at 1 ms each they last at
            // least 20 s.
            if (c.pendingSteps().empty()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    }

    FakeHost host_;
    Config::DomeOutputSettings settings_;
};

TEST_F(DomeCalibrationTest, ARunFromTheBackEndsCalibratedAndIsLoadedAtTheNextStart) {
    auto c = make();
    EXPECT_EQ(c->desktopSize(), (Vec2i{1280, 360}));
    // The origin is what is added to a monitor coordinate to get a desktop pixel: the left
    // monitor's x of -640 becomes 0.
    EXPECT_EQ(c->desktopOrigin(), (Vec2i{640, 0}));
    EXPECT_EQ(c->data().lock()->size(), 1280u * 360u);
    EXPECT_EQ(c->state(), DomeCalibrationState::NotCalibrated);
    c->boards()[0].selected = 0; // first option: positions 1 and 2 only
    settings_.draw_to_gui_monitor = true;
    c->startCalibration(settings_);
    EXPECT_EQ(c->state(), DomeCalibrationState::Calibrating);
    EXPECT_TRUE(host_.hidden);
    EXPECT_FALSE(settings_.draw_to_gui_monitor);
    // Monitor 1 keeps its default option, which has two or three boards, so the expected count is
    // taken from the selection.
    const size_t monitor1Steps = c->boards()[1].selected == 0 ? 2u : 3u;
    ASSERT_EQ(c->pendingSteps().size(), 2u + monitor1Steps);
    EXPECT_EQ(c->pendingSteps().front().position, 1);
    EXPECT_EQ(c->pendingSteps().back().monitor, 1) << "the last monitor's board is shown first";
    // A board stays up until 1.5 s have passed.
    c->update(settings_);
    host_.now += 1.0;
    // Only 1 s has gone by since the first update, so the board stays up and no picture is taken.
    c->update(settings_);
    EXPECT_EQ(host_.shots, 0);
    runToEnd(*c);
    EXPECT_EQ(c->state(), DomeCalibrationState::Calibrated);
    EXPECT_FALSE(host_.hidden);
    // One picture for each step; the two updates spent waiting added none.
    EXPECT_EQ(host_.shots, static_cast<i32>(2u + monitor1Steps));
    EXPECT_EQ(read_entire_file(path("dome_calibration.bin")).size(), 12u + 12u * 1280u * 360u);
    {
        // The block ends the lock before the calibration is used again and destroyed below.
        auto data = c->data().lock();
        // Left monitor looks left of the right one: the camera's x grows with the desktop's.
        const Vec3 left = (*data)[180 * 1280 + 320];
        // Row 180, column 960 is the middle of the right monitor; column 320 above is the middle
        // of the left one.
        const Vec3 right = (*data)[180 * 1280 + 960];
        // Pixels that were never solved stay at zero length.
        EXPECT_NE(length(left), 0.0f);
        EXPECT_LT(left.x, right.x);
    }
    EXPECT_TRUE(c->inspectionImagesValid());
    // The first object has to go before the restart, so that the second one can take its state
    // only from disk.
    c.reset();
    auto again = make();
    EXPECT_EQ(again->state(), DomeCalibrationState::Calibrated);
    EXPECT_TRUE(again->inspectionImagesValid());
}

TEST_F(DomeCalibrationTest, CancelAbortsAndKeepsWhatWasSolved) {
    auto c = make();
    settings_.gui_monitor_index = 1; // only monitor 0 is calibrated
    c->startCalibration(settings_);
    for (const DomeCaptureStep& s : c->pendingSteps()) {
        EXPECT_EQ(s.monitor, 0);
    }
    while (!c->pendingSteps().empty()) {
        host_.now += 2.0;
        c->update(settings_);
    }
    // Every board has been captured by now, so the cancel meets the run after its last picture,
    // not between two boards.
    c->cancel();
    runToEnd(*c);
    EXPECT_EQ(c->state(), DomeCalibrationState::Error);
    EXPECT_EQ(c->errorMessage(), "Calibration Aborted");
    EXPECT_FALSE(host_.hidden);
    EXPECT_TRUE(is_file(path("dome_calibration.bin"))) << "partial data saved";
    c.reset();
    // The run ended in an error, yet its file loads. The reader insists on the exact size, so even
    // partial data is saved for the whole desktop, monitor 1 included.
    EXPECT_EQ(make()->state(), DomeCalibrationState::Calibrated);
}

TEST_F(DomeCalibrationTest, InvalidCameraAndAStartWithNothingToShowEndInErrors) {
    {
        auto c = make();
        // FakeHost knows only "camera", so the first read already comes back empty.
        settings_.calibration_camera_id = "gone";
        c->startCalibration(settings_);
        runToEnd(*c);
        EXPECT_EQ(c->state(), DomeCalibrationState::Error);
        EXPECT_EQ(c->errorMessage(), "Calibration camera is invalid.");
        EXPECT_FALSE(host_.hidden);
    }
    {
        settings_.calibration_camera_id = "camera";
        host_.withView = false;
        auto c = make();
        // Does nothing here, because a newly made calibration is not in a run.
        runToEnd(*c);
        c->startCalibration(settings_);
        runToEnd(*c);
        EXPECT_EQ(c->errorMessage(), "Calibration camera is invalid.") << "no rig view after the last capture";
        // The host is shared by the blocks of this test, so the view is put back for the next one.
        host_.withView = true;
    }
    {
        // The only monitor is the GUI's: nothing to show, refused, the GUI stays visible.
        host_.monitors = {{0, 0, 640, 360}};
        settings_.gui_monitor_index = 0;
        auto c = make();
        LogLines log;
        c->startCalibration(settings_);
        EXPECT_EQ(c->state(), DomeCalibrationState::Error);
        EXPECT_FALSE(host_.hidden);
        EXPECT_TRUE(log.has("Dome calibration not started"));
    }
}

TEST_F(DomeCalibrationTest, ImportAndExportRequests) {
    auto c = make();
    host_.exportPath = path("out.bin");
    c->update(settings_);
    EXPECT_FALSE(is_file(path("out.bin"))) << "nothing to export while not calibrated";
    EXPECT_FALSE(host_.exportPath.has_value()) << "the request is cleared anyway";

    const Vec2i desktop{1280, 360};
    std::vector<Vec3> entries(1280 * 360, Vec3{0.5f, 0.25f, -1.0f});
    write_entire_file(path("in.bin"), encode_dome_calibration(entries, desktop));
    host_.importPath = path("in.bin");
    c->update(settings_);
    EXPECT_EQ(c->state(), DomeCalibrationState::Calibrated);
    EXPECT_EQ((*c->data().lock())[77].x, 0.5f);
    // An import also replaces the calibration's own file, byte for byte, so the next start would
    // load the imported data.
    EXPECT_EQ(read_entire_file(path("dome_calibration.bin")), read_entire_file(path("in.bin")));
    host_.exportPath = path("out.bin");
    c->update(settings_);
    EXPECT_EQ(read_entire_file(path("out.bin")), read_entire_file(path("in.bin")));

    write_entire_file(path("bad.bin"), std::string("not a calibration file"));
    host_.importPath = path("bad.bin");
    c->update(settings_);
    // A failed import does not fall back to the calibration that was loaded before; the state
    // leaves Calibrated.
    EXPECT_EQ(c->state(), DomeCalibrationState::NotCalibrated);
}

// Lets a reader stuck on a named pipe go, so that a failing test ends: when
// the guarded step has not finished within a minute, a writer comes and goes
// until it has. fired() tells whether it had to.
class PipeWatchdog {
public:
    explicit PipeWatchdog(std::string pipe) : pipe_(std::move(pipe)), thread_([this] { run(); }) {}
    // Also ends the thread when a test leaves the block without calling finish(). Setting done_
    // twice does no harm, but a std::thread destroyed without a join would terminate the program.
    ~PipeWatchdog() {
        {
            // done_ changes under the mutex so that the notification cannot fall between the
            // thread's check of done_ and its wait.
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    // True if the guarded step came back without help. run() sets fired_ under the same mutex and
    // only while done_ is false, so the value is final once done_ is set.
    bool finish() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        return !fired_;
    }

private:
    void run() {
        std::unique_lock<std::mutex> lock(mutex_);
        // wait_for returns the predicate: true when the step is done, false when the minute has
        // run out.
        if (wake_.wait_for(lock, std::chrono::seconds(60), [this] { return done_; })) {
            return;
        }
        fired_ = true;
        // Tries again every 50 ms, since one writer frees only a reader that is waiting at that
        // moment.
        while (!wake_.wait_for(lock, std::chrono::milliseconds(50), [this] { return done_; })) {
            // With O_NONBLOCK, opening a pipe that has no reader for writing fails at once, so the
            // watchdog cannot get stuck itself. When it succeeds, a reader blocked in open()
            // continues, and the close then gives it the end of the file.
            const int writer = open(pipe_.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) {
                close(writer);
            }
        }
    }
    const std::string pipe_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    // Atomic because finish() reads it after letting go of the mutex.
    std::atomic<bool> fired_{false};
    // Declared last: members are initialised in order, and run() uses all of the others as soon as
    // the thread starts.
    std::thread thread_;
};

// A named pipe where the calibration file belongs (at the start, and picked
// for import): refused at once as no regular file, never waited on for a
// writer; the calibration starts uncalibrated and keeps working.
TEST_F(DomeCalibrationTest, APipeInPlaceOfTheFileIsRefusedWithoutWaiting) {
    LogLines log;
    // The pipe has to exist before make(), because the constructor is what loads the file.
    ASSERT_EQ(mkfifo(path("dome_calibration.bin").c_str(), 0600), 0);
    std::unique_ptr<DomeCalibration> c;
    {
        PipeWatchdog watchdog(path("dome_calibration.bin"));
        c = make();
        EXPECT_TRUE(watchdog.finish()) << "the start waited on the pipe";
    }
    EXPECT_EQ(c->state(), DomeCalibrationState::NotCalibrated);
    // The refused load still leaves a full-size array, one entry for each desktop pixel.
    EXPECT_EQ(c->data().lock()->size(), 1280u * 360u);
    EXPECT_TRUE(log.has("Dome Calibration Load: not a regular file")) << log.all();

    ASSERT_EQ(mkfifo(path("picked.bin").c_str(), 0600), 0);
    host_.importPath = path("picked.bin");
    {
        PipeWatchdog watchdog(path("picked.bin"));
        c->update(settings_);
        EXPECT_TRUE(watchdog.finish()) << "the import waited on the pipe";
    }
    EXPECT_EQ(c->state(), DomeCalibrationState::NotCalibrated);
    // One line from the start and one from the import; the log has been collecting since before
    // make().
    EXPECT_EQ(log.count("Dome Calibration Load: not a regular file"), 2) << log.all();
}

TEST_F(DomeCalibrationTest, MosaicOfThreeColumnsTilesTheDesktop) {
    // The system reports one wide display, and the topology splits it into three columns of 5760 /
    // 3 = 1920 pixels. The third one starts at 2 * 1920 = 3840.
    host_.monitors = {{0, 0, 5760, 1080}};
    host_.mosaic = DomeMosaicTopology{3, 1, 0, 0, 1};
    auto c = make();
    ASSERT_EQ(c->monitors().size(), 3u);
    EXPECT_EQ(c->monitors()[2].x, 3840);
    EXPECT_EQ(c->monitors()[2].width, 1920);
    EXPECT_EQ(c->boards().size(), 3u);
    host_.monitors = {{0, 0, 1920, 360}};
    // The same three columns with an overlap of 8 pixels: the split is refused with a log line and
    // the display stays one monitor.
    host_.mosaic = DomeMosaicTopology{3, 1, 8, 0, 1};
    LogLines log;
    EXPECT_EQ(make()->monitors().size(), 1u);
    EXPECT_TRUE(log.has("Dome calibration does not support Surround/Mosaic pixel overlap"));
}

} // namespace
} // namespace Kavo
