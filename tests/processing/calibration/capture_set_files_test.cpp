// Capture-set files: the exact text of an export, export and import through
// the calibration object with identical pixels, and hostile files refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "processing/calibration/calibration.h"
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
    // A record whose PNG is missing keeps zero pixels; text after the last record is ignored.
    ASSERT_TRUE(parse_saved_capture("987654#capturedatasplit#4#capturedatasplit#7#capturedatasplit#0#capturedatasplit#"
                                    "0.05#capturedatasplit#0.6#capturedatasplit#3#bgrframedatasplit#4#bgrframedatasplit#"
                                    "2#bgrframedatasplit#12#bgrframedatasplit#/missing.png#bgrframesplit#trailing",
                                    "/nowhere/", &capture, &error))
        << error;
    ASSERT_EQ(capture.images.size(), 1u);
    EXPECT_EQ(capture.images[0].id, 3);
    EXPECT_EQ(capture.images[0].pixels, std::vector<u8>(24, 0));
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
        {"letters for rows", "987654#capturedatasplit#four#capturedatasplit#7#capturedatasplit#0#capturedatasplit#"
                             "0.05#capturedatasplit#0.6#capturedatasplit##capturesplit#", "rows"},
        {"empty header", "#capturesplit#", "board header"},
        {"number beyond i32", "99999999999#capturedatasplit#0.05#capturedatasplit##capturesplit#", "board header"},
        {"preset 4", "4#capturedatasplit#0.05#capturedatasplit##capturesplit#", "preset 4"},
        {"preset -1", "-1#capturedatasplit#0.05#capturedatasplit##capturesplit#", "preset -1"},
        {"square length not a number", "2#capturedatasplit#nan#capturedatasplit##capturesplit#", "square_length"},
        {"stride is not width x 3", header + "1" + record + "4" + record + "2" + record + "16" + record +
                                        "/a.png#bgrframesplit##capturesplit#", "stride"},
        {"huge image", header + "1" + record + "100000" + record + "100000" + record + "300000" + record +
                           "/a.png#bgrframesplit##capturesplit#", "out of range"},
        {"negative height", header + "1" + record + "4" + record + "-2" + record + "12" + record +
                                "/a.png#bgrframesplit##capturesplit#", "out of range"},
        {"name leaves the folder", header + "1" + record + "4" + record + "2" + record + "12" + record +
                                       "/../../etc/passwd#bgrframesplit##capturesplit#", "not a file name"},
        {"name without slash", header + "1" + record + "4" + record + "2" + record + "12" + record +
                                   "a.png#bgrframesplit##capturesplit#", "not a file name"},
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

class CaptureSetFilesRoundTrip : public test::TempFolderTest {};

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

} // namespace
} // namespace Kavo
