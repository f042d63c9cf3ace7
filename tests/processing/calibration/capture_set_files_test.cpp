// Capture-set files: the exact text of an export, export and import through
// the calibration object with identical pixels, and hostile files refused.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "calibration_fixture.h"

#include "processing/calibration/calibration.h"
#include "processing/calibration/calibration_board.h"
#include "processing/calibration/calibration_png.h"
#include "processing/calibration/capture_set_files.h"
#include "utils/log_lines.h"
#include "utils/temp_folder.h"

namespace Kavo {
namespace {

Observation observation(i32 camera, i32 set, i32 w, i32 h) {
    Observation o;
    o.camera = camera;
    o.captureSet = set;
    o.width = w;
    o.height = h;
    o.image.resize(static_cast<size_t>(w) * h * 3);
    for (size_t i = 0; i < o.image.size(); ++i) {
        o.image[i] = static_cast<u8>((i * 7 + camera * 31) & 0xff);
    }
    return o;
}

std::vector<CaptureSetPose> poses_of(std::initializer_list<i32> ids) {
    std::vector<CaptureSetPose> out;
    for (i32 id : ids) {
        CaptureSetPose p;
        p.id = id;
        out.push_back(p);
    }
    return out;
}

TEST(CaptureSetFiles, ExportTextIsExact) {
    const std::vector<Observation> one = {observation(2, 1, 1920, 1080)};
    const SavedCaptureText saved = format_calibration_captures(one, poses_of({1}), Config::CalibrationBoard{}, "042193");
    EXPECT_EQ(saved.text,
              "987654#capturedatasplit#4#capturedatasplit#7#capturedatasplit#0#capturedatasplit#0.050000#"
              "capturedatasplit#0.600000#capturedatasplit#2#bgrframedatasplit#1920#bgrframedatasplit#1080#"
              "bgrframedatasplit#5760#bgrframedatasplit#/saved_calibration_042193_image_0.png#bgrframesplit##"
              "capturesplit#");
    // Images are numbered across captures; an observation of no listed set is left out.
    const std::vector<Observation> three = {observation(1, 1, 4, 2), observation(2, 1, 4, 2), observation(1, 5, 4, 2),
                                            observation(3, 9, 4, 2)};
    const SavedCaptureText two = format_calibration_captures(three, poses_of({1, 5}), Config::CalibrationBoard{}, "1");
    ASSERT_EQ(two.images.size(), 3u);
    EXPECT_EQ(two.images[2].first, "/saved_calibration_1_image_2.png");
    size_t captures = 0;
    size_t records = 0;
    for (size_t at = two.text.find("#capturesplit#"); at != std::string::npos; at = two.text.find("#capturesplit#", at + 1)) {
        ++captures;
    }
    for (size_t at = two.text.find("#bgrframesplit#"); at != std::string::npos;
         at = two.text.find("#bgrframesplit#", at + 1)) {
        ++records;
    }
    EXPECT_EQ(captures, 2u);
    EXPECT_EQ(records, 3u);
    EXPECT_TRUE(format_calibration_captures(three, {}, Config::CalibrationBoard{}, "1").text.empty());
}

TEST(CaptureSetFiles, ParsedRecordsAndPresetHeaders) {
    test::LogLines log;
    SavedCapture capture;
    std::string error;
    ASSERT_TRUE(parse_saved_capture("2#capturedatasplit#0.08#capturedatasplit#", "/nowhere/", &capture, &error));
    EXPECT_TRUE(capture.presetForm);
    EXPECT_EQ(capture.board.rows, 4);
    EXPECT_EQ(capture.board.cols, 7);
    EXPECT_EQ(capture.board.dictionary, 0);
    EXPECT_FLOAT_EQ(capture.board.square_length, 0.08f);
    EXPECT_FLOAT_EQ(capture.board.marker_fill_ratio, 0.6f);
    // A record whose PNG is missing is dropped, with no stand-in picture; text
    // after the last record is ignored.
    ASSERT_TRUE(parse_saved_capture("987654#capturedatasplit#4#capturedatasplit#7#capturedatasplit#0#capturedatasplit#"
                                    "0.05#capturedatasplit#0.6#capturedatasplit#3#bgrframedatasplit#4#bgrframedatasplit#"
                                    "2#bgrframedatasplit#12#bgrframedatasplit#/missing.png#bgrframesplit#trailing",
                                    "/nowhere/", &capture, &error))
        << error;
    ASSERT_EQ(capture.records.size(), 1u);
    EXPECT_EQ(capture.records[0].id, 3);
    EXPECT_TRUE(capture.images.empty());
    EXPECT_TRUE(log.has("File not found \"/nowhere///missing.png\"")) << log.all();
}

TEST(CaptureSetFiles, HostileFilesAreRefused) {
    const std::string record = "#bgrframedatasplit#";
    const std::string header = "987654#capturedatasplit#4#capturedatasplit#7#capturedatasplit#0#capturedatasplit#"
                               "0.05#capturedatasplit#0.6#capturedatasplit#";
    struct Case {
        const char* name;
        std::string text;
        const char* error;
    };
    const Case cases[] = {
        {"letters for rows",
         "987654#capturedatasplit#four#capturedatasplit#7#capturedatasplit#0#capturedatasplit#"
         "0.05#capturedatasplit#0.6#capturedatasplit##capturesplit#",
         "rows"},
        {"empty header", "#capturesplit#", "board header"},
        {"number beyond i32", "99999999999#capturedatasplit#0.05#capturedatasplit##capturesplit#",
         "board header"},
        {"preset 4", "4#capturedatasplit#0.05#capturedatasplit##capturesplit#", "preset 4"},
        {"preset -1", "-1#capturedatasplit#0.05#capturedatasplit##capturesplit#", "preset -1"},
        {"square length not a number", "2#capturedatasplit#nan#capturedatasplit##capturesplit#",
         "square_length"},
        {"stride is not width x 3",
         header + "1" + record + "4" + record + "2" + record + "16" + record +
             "/a.png#bgrframesplit##capturesplit#",
         "stride"},
        {"huge image",
         header + "1" + record + "100000" + record + "100000" + record + "300000" + record +
             "/a.png#bgrframesplit##capturesplit#",
         "out of range"},
        {"negative height",
         header + "1" + record + "4" + record + "-2" + record + "12" + record +
             "/a.png#bgrframesplit##capturesplit#",
         "out of range"},
        {"name leaves the folder",
         header + "1" + record + "4" + record + "2" + record + "12" + record +
             "/../../etc/passwd#bgrframesplit##capturesplit#",
         "not a file name"},
        {"name without slash",
         header + "1" + record + "4" + record + "2" + record + "12" + record +
             "a.png#bgrframesplit##capturesplit#",
         "not a file name"},
        {"one image named twice",
         header + "1" + record + "4" + record + "2" + record + "12" + record +
             "/a.png#bgrframesplit##capturesplit#" + header + "2" + record + "4" + record + "2" + record +
             "12" + record + "/a.png#bgrframesplit##capturesplit#",
         "named twice"},
    };
    for (const Case& c : cases) {
        std::vector<SavedCapture> out;
        std::string error;
        EXPECT_FALSE(parse_calibration_captures(c.text, "/nowhere/", &out, &error)) << c.name;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
        EXPECT_TRUE(out.empty()) << c.name;
    }
    // A last capture without its closing separator is ignored, not an error.
    std::vector<SavedCapture> out;
    std::string error;
    EXPECT_TRUE(parse_calibration_captures("2#capturedatasplit#0.05#capturedatasplit##capturesplit#3#capture",
                                           "/nowhere/", &out, &error));
    EXPECT_EQ(out.size(), 1u);
}

// Parsing is linear in the text: a file of many captures and records (about
// 4 MB here) parses in one pass; erasing each field from the front of the
// text made this quadratic (seconds per few megabytes).
TEST(CaptureSetFiles, ManyCapturesParseInOnePass) {
    const std::string header =
        "987654#capturedatasplit#4#capturedatasplit#7#capturedatasplit#0#capturedatasplit#"
        "0.050000#capturedatasplit#0.600000#capturedatasplit#";
    std::string text;
    const i32 captures = 20000;
    for (i32 c = 0; c < captures; ++c) {
        text += header;
        for (i32 r = 0; r < 2; ++r) {
            text += std::to_string(r) +
                    "#bgrframedatasplit#64#bgrframedatasplit#48#bgrframedatasplit#192#"
                    "bgrframedatasplit#/saved_calibration_000000_image_" +
                    std::to_string(2 * c + r) + ".png#bgrframesplit#";
        }
        text += "#capturesplit#";
    }
    ASSERT_GT(text.size(), 4u << 20);
    std::vector<SavedCapture> out;
    std::string error;
    ASSERT_TRUE(parse_calibration_layout(text, &out, &error)) << error;
    ASSERT_EQ(out.size(), static_cast<size_t>(captures));
    EXPECT_EQ(out.back().records[1].name, "/saved_calibration_000000_image_39999.png");
}

class CaptureSetFilesRoundTrip : public test::TempFolderTest {};

// A small file that claims huge images: records whose PNG is missing, or
// whose PNG is smaller than claimed, give no picture, so nothing of the
// claimed size is ever allocated (six records of 16384 x 16384 once cost
// 4.8 GB of zeros).
TEST_F(CaptureSetFilesRoundTrip, ClaimedSizesAllocateNothingTheImagesDoNotHold) {
    test::LogLines log;
    const std::vector<u8> small(4 * 2 * 3, 200);
    ASSERT_TRUE(write_png_rgb(path("small.png"), 4, 2, small.data(), 12));
    const std::string header =
        "987654#capturedatasplit#4#capturedatasplit#7#capturedatasplit#0#capturedatasplit#"
        "0.05#capturedatasplit#0.6#capturedatasplit#";
    std::string text = header;
    for (i32 i = 0; i < 6; ++i) {
        text += "1#bgrframedatasplit#16384#bgrframedatasplit#16384#bgrframedatasplit#49152#bgrframedatasplit#"
                "/gone_" +
                std::to_string(i) + ".png#bgrframesplit#";
    }
    text += "2#bgrframedatasplit#16384#bgrframedatasplit#16384#bgrframedatasplit#49152#bgrframedatasplit#"
            "/small.png#bgrframesplit##capturesplit#";
    std::vector<SavedCapture> captures;
    std::string error;
    ASSERT_TRUE(parse_calibration_captures(text, path(""), &captures, &error)) << error;
    ASSERT_EQ(captures.size(), 1u);
    EXPECT_EQ(captures[0].records.size(), 7u);
    EXPECT_TRUE(captures[0].images.empty()) << "no stand-in for a missing or smaller image";
    EXPECT_TRUE(log.has("small.png\": 4x2 != 16384x16384")) << log.all();

    // Through the import: the board is set, nothing of the claimed size is handed over.
    const std::string dataFile = path("claims.kavodata");
    std::ofstream(dataFile) << text;
    Config::PanoramaVideoSettings pv;
    Calibration calibration(CalibrationEnv{}, pv);
    load_calibration_from_file(calibration, pv, dataFile);
    EXPECT_TRUE(calibration.data().lock()->observations.empty());
}

// A board that passes the checks but needs more markers than its dictionary
// holds (24 x 17 squares, 204 markers, of dictionary 0's 50) is refused by
// the checks, so the import leaves the board as it was and the panel's board
// picture is never asked of OpenCV.
TEST_F(CaptureSetFilesRoundTrip, ABoardBeyondItsDictionaryIsNotImported) {
    test::LogLines log;
    const std::string dataFile = path("board.kavodata");
    std::ofstream(dataFile)
        << "987654#capturedatasplit#23#capturedatasplit#16#capturedatasplit#0#capturedatasplit#"
           "0.05#capturedatasplit#0.6#capturedatasplit##capturesplit#";
    Config::PanoramaVideoSettings pv;
    Calibration calibration(CalibrationEnv{}, pv);
    const Config::CalibrationBoard before = calibration.currentBoard();
    load_calibration_from_file(calibration, pv, dataFile);
    EXPECT_EQ(calibration.currentBoard().rows, before.rows);
    EXPECT_EQ(calibration.currentBoard().dictionary, before.dictionary);
    EXPECT_TRUE(log.has("need 204 markers, dictionary 0 holds 50")) << log.all();
    i32 w = 24 * 32;
    i32 h = 17 * 32;
    Config::CalibrationBoard bad = before;
    bad.rows = 23;
    bad.cols = 16;
    EXPECT_TRUE(render_board_image(bad, &w, &h).empty()) << "an empty picture, no exception";
}

TEST_F(CaptureSetFilesRoundTrip, ExportThenImportGivesIdenticalImages) {
    test::LogLines log;
    const std::vector<Observation> observations = {observation(1, 1, 64, 48), observation(2, 1, 64, 48),
                                                   observation(1, 2, 32, 16)};
    Config::CalibrationBoard board;
    board.square_length = 0.07f;
    const std::string dataFile = save_calibration_captures(observations, poses_of({1, 2}), board, path(""));
    ASSERT_FALSE(dataFile.empty());
    std::ifstream in(dataFile);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<SavedCapture> captures;
    std::string error;
    ASSERT_TRUE(parse_calibration_captures(text, path(""), &captures, &error)) << error;
    ASSERT_EQ(captures.size(), 2u);
    ASSERT_EQ(captures[0].images.size(), 2u);
    EXPECT_EQ(captures[0].images[0].pixels, observations[0].image);
    EXPECT_EQ(captures[0].images[1].pixels, observations[1].image);
    EXPECT_EQ(captures[1].images[0].pixels, observations[2].image);
    EXPECT_EQ(captures[1].images[0].format, 3);
    EXPECT_FLOAT_EQ(captures[0].board.square_length, 0.07f);

    // Through the calibration: the first header sets the board, every capture is detected again.
    Config::PanoramaVideoSettings pv;
    for (i32 id : {1, 2}) {
        Config::PanoramaVideoStream s;
        s.id = id;
        pv.streams.push_back(s);
    }
    Calibration calibration(CalibrationEnv{}, pv);
    EXPECT_EQ(load_calibration_from_file(calibration, pv, dataFile), 2);
    EXPECT_FLOAT_EQ(calibration.currentBoard().square_length, 0.07f);
    EXPECT_TRUE(calibration.fields().lastBoardResult.searched);
    EXPECT_EQ(calibration.data().lock()->captureSetCounter, 4) << "two ids per capture: board and marker search";

    // A hostile file changes nothing.
    const std::string bad = path("bad.kavodata");
    std::ofstream(bad) << "4#capturedatasplit#0.3#capturedatasplit##capturesplit#";
    EXPECT_EQ(load_calibration_from_file(calibration, pv, bad), 0);
    EXPECT_TRUE(log.has("is not a valid capture file (capture 1: board preset 4 does not exist)")) << log.all();
    EXPECT_FLOAT_EQ(calibration.currentBoard().square_length, 0.07f);
    EXPECT_EQ(load_calibration_from_file(calibration, pv, path("missing.kavodata")), 0);
    EXPECT_TRUE(log.has("load_calibration_from_file: Failed to read file"));
}


// Render-thread updates until the import has handed over every capture and
// the last detection has ended, or a generous bound passes.
void update_until_imported(Calibration& calibration, Config::PanoramaVideoSettings& pv) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while ((calibration.isImporting() || !calibration.fields().detectionIdle) &&
           std::chrono::steady_clock::now() < deadline) {
        calibration.update(nullptr, Mat4{}, pv, {});
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// The panel's import: the file is read and its pictures decoded on the
// calibration's worker, and the render thread's updates hand each capture to
// detection; the result equals the blocking import of the same file.
TEST_F(CaptureSetFilesRoundTrip, ImportRunsOnItsWorkerAndCompletesThroughUpdates) {
    test::LogLines log;
    const test::SyntheticRig rig = test::make_three_camera_rig(3);
    Config::CalibrationBoard board;
    board.square_length = 0.05f;
    std::vector<Observation> observations;
    i32 set = 0;
    for (const std::vector<CaptureImage>& images : test::render_capture_sets(rig, board)) {
        ++set;
        for (const CaptureImage& image : images) {
            Observation o;
            o.camera = image.id;
            o.captureSet = set;
            o.width = image.width;
            o.height = image.height;
            o.image = image.pixels;
            observations.push_back(std::move(o));
        }
    }
    const std::string dataFile = save_calibration_captures(observations, poses_of({1, 2, 3}), board, path(""));
    ASSERT_FALSE(dataFile.empty());
    Config::PanoramaVideoSettings pv;
    for (const CameraParameters& c : rig.cameras) {
        Config::PanoramaVideoStream s;
        s.id = c.no;
        pv.streams.push_back(s);
        pv.typeData.panorama_video_config.camera_rig.views.push_back(test::rig_view_of_camera(c));
    }

    Calibration blocking(CalibrationEnv{}, pv);
    ASSERT_EQ(load_calibration_from_file(blocking, pv, dataFile), 3);
    const size_t boards = blocking.liveState().lock()->captureSetPoses.size();
    ASSERT_GE(boards, 2u) << "the rig sees the board in most captures";

    Calibration calibration(CalibrationEnv{}, pv);
    ASSERT_TRUE(calibration.importCaptures(dataFile));
    EXPECT_TRUE(calibration.isImporting());
    EXPECT_FALSE(calibration.importCaptures(dataFile)) << "one import at a time";
    EXPECT_TRUE(log.has("still running")) << log.all();
    update_until_imported(calibration, pv);
    ASSERT_FALSE(calibration.isImporting());
    EXPECT_EQ(calibration.liveState().lock()->captureSetPoses.size(), boards);
    EXPECT_EQ(calibration.data().lock()->observations.size(), blocking.data().lock()->observations.size());
    EXPECT_TRUE(log.has("Imported 3 capture sets from")) << log.all();
}

// Hostile files through the worker: each gives the error of the blocking
// import, changes nothing, and the updates go on meanwhile. A pipe in place
// of the file would hold any reader until a writer came; it is refused as no
// regular file.
TEST_F(CaptureSetFilesRoundTrip, HostileImportsReportTheirErrorsWithoutBlockingUpdates) {
    const std::string preset = path("preset.kavodata");
    std::ofstream(preset) << "4#capturedatasplit#0.3#capturedatasplit##capturesplit#";
    const std::string pipe = path("pipe.kavodata");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    struct Case {
        std::string path;
        std::string error;
    };
    const Case cases[] = {
        {preset, "is not a valid capture file (capture 1: board preset 4 does not exist)"},
        {path("missing.kavodata"), "load_calibration_from_file: Failed to read file"},
        {pipe, "load_calibration_from_file: Failed to read file"},
        {path(""), "load_calibration_from_file: Failed to read file"},
    };
    for (const Case& c : cases) {
        test::LogLines log;
        Config::PanoramaVideoSettings pv;
        Calibration calibration(CalibrationEnv{}, pv);
        Config::CalibrationBoard board;
        board.square_length = 0.07f;
        calibration.setBoard(board);
        ASSERT_TRUE(calibration.importCaptures(c.path)) << c.path;
        update_until_imported(calibration, pv);
        EXPECT_FALSE(calibration.isImporting()) << c.path;
        if (calibration.isImporting()) {
            // Let a worker stuck on the pipe go, so the calibration can end.
            const int writer = open(c.path.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) {
                close(writer);
            }
        }
        EXPECT_TRUE(log.has(c.error)) << c.path << "\n" << log.all();
        EXPECT_TRUE(log.has("Imported 0 capture sets from")) << c.path;
        EXPECT_FLOAT_EQ(calibration.currentBoard().square_length, 0.07f) << c.path;
        EXPECT_EQ(calibration.data().lock()->captureSetCounter, 0) << c.path;
    }
}

} // namespace
} // namespace Kavo
