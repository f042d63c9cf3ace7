// The stitched video of a loaded project owns its board calibration in the
// running program: the calibration works on the application settings' board,
// scene event 9 on the active scene captures an image set that is detected
// on a worker, and the stitched video's panel shows the calibration header;
// continuous calibration runs on the cameras, also on the CPU when the
// driver refuses the kernels; an imported capture-set file is read on the
// calibration's worker and handed over in frames.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include <zlib.h>

#include "common/refused_module_images.h"
#include "engine/engine_calibration_fixture.h"
#include "processing/calibration/capture_set_files.h"
#include "utils/peak_memory.h"
#include "utils/picture_files.h"

namespace Kavo {
namespace {

using test::EngineCalibrationTest;

TEST_F(EngineCalibrationTest, StitchedVideoOwnsACalibrationThatCapturesOnSceneEvent9) {
    start();
    PanoramaVideo* entity = loadRig({1, 2}, Vec2i{320, 240});
    ASSERT_NE(entity, nullptr);
    auto* cube = dynamic_cast<VideoCube*>(entity->getVideoRenderer());
    ASSERT_NE(cube, nullptr);
    Calibration* calibration = cube->getCalibration();
    ASSERT_NE(calibration, nullptr);

    // The application settings' board is the calibration's.
    engine.getSettings().calibration_board.square_length = 0.08f;
    EXPECT_FLOAT_EQ(calibration->currentBoard().square_length, 0.08f);
    EXPECT_EQ(calibration->liveState().lock()->cameras.size(), 2u);

    // Scene event 9 captures an image set at the next update.
    engine.getSceneManager()->getActiveSceneEvents().raise(SceneEventType::CalibrationCapture);
    frame();
    frame();
    Calibration::Fields& f = calibration->fields();
    if (!f.detectionIdle) {
        f.detection.wait();
        frame();
    }
    EXPECT_TRUE(f.detectionIdle);
    EXPECT_TRUE(f.lastBoardResult.searched);
    EXPECT_FALSE(f.lastBoardResult.found) << "a test picture holds no board";

    // The stitched video's panel holds the calibration header.
    const std::string text = panelText([&] {
        GuiParameters params;
        entity->drawKindGuiProperties(&params);
    });
    EXPECT_NE(text.find("Calibration"), std::string::npos) << text;
}

// Continuous calibration in the running program: the stitched video's
// calibration owns it, runs it every frame over the rig's captures (one
// detector per camera) and shows its section in the calibration panel.
// A stitched video of three test-pattern cameras with continuous
// calibration on, run until each camera's detector found features in its
// last picture (one detector per camera, fed through the capture sources);
// the entity, or null after a failed check.
PanoramaVideo* run_continuous_calibration(const std::function<PanoramaVideo*()>& load,
                                          const std::function<void()>& frame) {
    PanoramaVideo* entity = load();
    EXPECT_NE(entity, nullptr);
    auto* cube = entity != nullptr ? dynamic_cast<VideoCube*>(entity->getVideoRenderer()) : nullptr;
    EXPECT_NE(cube, nullptr);
    CalibrationAuto* continuous = cube != nullptr ? cube->getCalibration()->autoCalibration() : nullptr;
    EXPECT_NE(continuous, nullptr) << "the CUDA stand-in gives every stitched video its continuous calibration";
    if (continuous == nullptr) {
        return nullptr;
    }
    AutoCalibration& ac = continuous->autoCalibration();
    for (i32 i = 0; i < 200 && ac.detectionCounts().size() < 3; ++i) {
        frame();
    }
    EXPECT_EQ(ac.detectionCounts().size(), 3u);
    const auto all_found = [&] {
        const auto counts = ac.detectionCounts();
        return counts.size() == 3 &&
               std::all_of(counts.begin(), counts.end(), [](const auto& c) { return c.second > 0; });
    };
    for (i32 i = 0; i < 100000 && !all_found(); ++i) { // a bound on frames, not time
        frame();
    }
    EXPECT_TRUE(all_found()) << "each camera's last detection has features";
    return all_found() ? entity : nullptr;
}

TEST_F(EngineCalibrationTest, ContinuousCalibrationRunsOnTheStitchedVideosCaptures) {
    start();
    PanoramaVideo* entity = run_continuous_calibration(
        [&] {
            return loadRig({1, 2, 3}, Vec2i{640, 480}, [](Config::PanoramaVideoSettings& pv) {
                pv.auto_calibration.active = true;
                pv.auto_calibration.auto_apply_hypothesis = true;
                pv.auto_calibration.observation_batch_size = 0; // from a file: at least one
            });
        },
        [&] { frame(); });
    ASSERT_NE(entity, nullptr);
    auto* cube = dynamic_cast<VideoCube*>(entity->getVideoRenderer());
    Config::PanoramaVideoSettings* live = entity->getPanoramaVideoSettings();
    EXPECT_EQ(live->auto_calibration.observation_batch_size, 1) << "a ring of at least one";

    const std::string text = panelText([&] {
        ImGui::SetNextItemOpen(true, ImGuiCond_Always); // the "Calibration" header
        cube->getCalibration()->drawGui({}, *live);
    });
    EXPECT_NE(text.find("Continuous Calibration (Active, Auto)"), std::string::npos) << text;
}

// A driver that refuses the grey and SIFT kernels' module images (as a real
// one refuses the program's): continuous calibration still runs, its grey
// images, extraction and matching on the CPU, said once in the log.
TEST_F(EngineCalibrationTest, ContinuousCalibrationRunsOnTheCpuWhenTheDriverRefusesTheKernels) {
    test::RefusedModuleImages refused;
    start();
    PanoramaVideo* entity = run_continuous_calibration(
        [&] {
            return loadRig({1, 2, 3}, Vec2i{640, 480}, [](Config::PanoramaVideoSettings& pv) {
                pv.auto_calibration.active = true;
                pv.auto_calibration.observation_batch_size = 0;
            });
        },
        [&] { frame(); });
    EXPECT_NE(entity, nullptr);
    // Once per process, however many cases (or repeats) of it ran before.
    EXPECT_EQ(test::count_in_process_log("The SIFT kernels did not load (CUDA_ERROR_INVALID_IMAGE)"), 1);
    EXPECT_EQ(test::count_in_process_log("The rgb_to_gray kernel did not load (CUDA_ERROR_INVALID_IMAGE)"), 1);
    EXPECT_EQ(test::count_in_log("Continuous Calibration is unavailable"), 0);
}

// "Import Captures" in the running program: the stitched video's calibration
// reads and decodes the file on its worker while frames go on; the frames
// hand every capture to detection, and the file's board becomes the
// application settings' board. A hostile file reports its error the same way
// and changes nothing.
TEST_F(EngineCalibrationTest, ImportedCapturesArriveThroughFrames) {
    start();
    PanoramaVideo* entity = loadRig({1, 2}, Vec2i{320, 240});
    ASSERT_NE(entity, nullptr);
    auto* cube = dynamic_cast<VideoCube*>(entity->getVideoRenderer());
    ASSERT_NE(cube, nullptr);
    Calibration* calibration = cube->getCalibration();
    ASSERT_NE(calibration, nullptr);

    std::vector<Observation> observations;
    for (i32 set = 1; set <= 2; ++set) {
        for (i32 camera = 1; camera <= 2; ++camera) {
            Observation o;
            o.camera = camera;
            o.captureSet = set;
            o.width = 320;
            o.height = 240;
            o.image.resize(320 * 240 * 3);
            for (size_t i = 0; i < o.image.size(); ++i) {
                o.image[i] = static_cast<u8>((i * 13 + set * 7 + camera) & 0xff);
            }
            observations.push_back(std::move(o));
        }
    }
    std::vector<CaptureSetPose> poses(2);
    poses[0].id = 1;
    poses[1].id = 2;
    Config::CalibrationBoard board;
    board.square_length = 0.09f;
    const std::string file = save_calibration_captures(observations, poses, board, path(""));
    ASSERT_FALSE(file.empty());
    const std::string hostile = path("hostile.kavodata");
    test::write_text(hostile, "4#capturedatasplit#0.3#capturedatasplit##capturesplit#");

    Calibration::Fields& f = calibration->fields();
    auto import = [&](const std::string& file) { importCaptures(calibration, file); };

    import(file);
    EXPECT_FLOAT_EQ(engine.getSettings().calibration_board.square_length, 0.09f);
    EXPECT_EQ(calibration->data().lock()->captureSetCounter, 2) << "one id per capture: no marker search by default";
    EXPECT_TRUE(f.lastBoardResult.searched);
    EXPECT_EQ(test::count_in_log("Imported 2 capture sets from"), 1);

    import(hostile);
    EXPECT_EQ(test::count_in_log("is not a valid capture file (capture 1: board preset 4 does not exist)"), 1);
    EXPECT_EQ(test::count_in_log("Imported 0 capture sets from"), 1);
    EXPECT_FLOAT_EQ(engine.getSettings().calibration_board.square_length, 0.09f);
    EXPECT_EQ(calibration->data().lock()->captureSetCounter, 2);
}

// A PNG of width x height black RGB pixels, deflated at the best ratio: a few
// hundred kB that decode to width x height x 3 bytes.
void write_black_png(const std::string& path, u32 width, u32 height) {
    std::string idat;
    z_stream z{};
    ASSERT_EQ(deflateInit(&z, 9), Z_OK);
    const std::vector<u8> row(1 + static_cast<size_t>(width) * 3, 0); // filter 0, black
    std::vector<u8> out(1 << 16);
    for (u32 y = 0; y <= height; ++y) {
        z.next_in = const_cast<u8*>(row.data());
        z.avail_in = y < height ? static_cast<uInt>(row.size()) : 0;
        const int flush = y < height ? Z_NO_FLUSH : Z_FINISH;
        do {
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            deflate(&z, flush);
            idat.append(reinterpret_cast<const char*>(out.data()), out.size() - z.avail_out);
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    auto be32 = [](u32 v) {
        return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                           static_cast<char>(v)};
    };
    auto chunk = [&](const char* type, const std::string& data) {
        const std::string body = std::string(type, 4) + data;
        return be32(static_cast<u32>(data.size())) + body +
               be32(static_cast<u32>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                           static_cast<uInt>(body.size()))));
    };
    const std::string ihdr = be32(width) + be32(height) + std::string{8, 2, 0, 0, 0}; // 8-bit RGB
    std::ofstream(path, std::ios::binary) << std::string("\x89PNG\r\n\x1a\n", 8) << chunk("IHDR", ihdr)
                                          << chunk("IDAT", idat) << chunk("IEND", "");
}

// Small or foreign files in an import of the running program's calibration
// (cameras of 320 x 240): a PNG bomb (a few hundred kB that decode to
// 16384 x 16384) and a 2 GB foreign file named by records, and a 2 GB
// foreign file picked as the data file, are refused from the records and
// the files' first bytes; nothing is decoded, next to nothing read, resident
// memory stays low. 100,000 records of missing images give a few rate-limited
// lines and one summary.
TEST_F(EngineCalibrationTest, HostileImportsCostNeitherMemoryNorReads) {
    start();
    PanoramaVideo* entity = loadRig({1, 2}, Vec2i{320, 240});
    ASSERT_NE(entity, nullptr);
    auto* cube = dynamic_cast<VideoCube*>(entity->getVideoRenderer());
    ASSERT_NE(cube, nullptr);
    Calibration* calibration = cube->getCalibration();
    ASSERT_NE(calibration, nullptr);
    auto import = [&](const std::string& file) { importCaptures(calibration, file); };
    const std::string header = "987654#capturedatasplit#4#capturedatasplit#7#capturedatasplit#0#capturedatasplit#"
                               "0.05#capturedatasplit#0.6#capturedatasplit#";
    auto record = [](i32 camera, i32 side, const std::string& name) {
        return std::to_string(camera) + "#bgrframedatasplit#" + std::to_string(side) + "#bgrframedatasplit#" +
               std::to_string(side) + "#bgrframedatasplit#" + std::to_string(side * 3) + "#bgrframedatasplit#/" +
               name + "#bgrframesplit#";
    };
    write_black_png(path("bomb.png"), 16384, 16384);
    ASSERT_LT(std::filesystem::file_size(path("bomb.png")), u64{2} << 20);
    test::write_text(path("foreign.png"), "not a picture");
    std::filesystem::resize_file(path("foreign.png"), u64{2} << 30); // sparse
    test::write_text(path("images.kavodata"),
                     header + record(1, 16384, "bomb.png") + record(2, 16384, "foreign.png") + "#capturesplit#");
    test::write_text(path("foreign.kavodata"), "not a capture file");
    std::filesystem::resize_file(path("foreign.kavodata"), u64{2} << 30);

    const long start = test::start_peak_measurement();
    const u64 readBefore = test::bytes_read_so_far();
    import(path("images.kavodata"));
    import(path("foreign.kavodata"));
    EXPECT_LT(test::bytes_read_so_far() - readBefore, u64{1} << 20) << "bytes read of the hostile files";
    EXPECT_LT(test::peak_rise_kb(start), 300L * 1024) << "kB resident above the start";
    EXPECT_EQ(test::count_in_log("is larger than the 320x240 picture of camera 1; not read"), 1);
    EXPECT_EQ(test::count_in_log("2 of 2 images of"), 1) << "the second refusal held back by the rate limit";
    EXPECT_EQ(test::count_in_log("is not a capture file"), 1);
    EXPECT_TRUE(calibration->data().lock()->observations.empty());

    // The same bomb as a picture the cameras could have taken: its header
    // refuses it (a 320 x 240 record), nothing is decoded.
    test::write_text(path("small.kavodata"), header + record(1, 240, "bomb.png") + "#capturesplit#");
    import(path("small.kavodata"));
    EXPECT_EQ(test::count_in_log("bomb.png\": 16384x16384 != 240x240"), 1);
    EXPECT_LT(test::peak_rise_kb(start), 300L * 1024) << "kB resident above the start";

    std::string many = header;
    for (i32 i = 0; i < 100000; ++i) {
        many += record(1, 200, "gone_" + std::to_string(i) + ".png");
    }
    test::write_text(path("many.kavodata"), many + "#capturesplit#");
    import(path("many.kavodata"));
    EXPECT_EQ(test::count_in_log("100000 of 100000 images of"), 1);
    EXPECT_GE(test::count_in_log("File not found"), 1);
    EXPECT_LT(test::count_in_log("File not found"), 1000) << "one line a second at most";
}

// A capture set holds at most one picture of each of the rig's cameras, and
// a picture's compressed data is inflated only as far as its rows reach: an
// import of one capture set naming 300 pictures of camera 1 (1280 x 960, 3.7
// MB each decoded, 1.1 GB together) reads one and names the others (under
// the rate limit, and in the summary); the one it reads is a PNG whose data
// inflates to 1 GiB (a few hundred kB), imported at the cost of its rows.
// Resident memory stays low throughout.
TEST_F(EngineCalibrationTest, ACaptureSetHoldsOnePictureOfEachCameraAndNoInflatedDataPastItsRows) {
    start();
    PanoramaVideo* entity = loadRig({1, 2}, Vec2i{1280, 960});
    ASSERT_NE(entity, nullptr);
    auto* cube = dynamic_cast<VideoCube*>(entity->getVideoRenderer());
    ASSERT_NE(cube, nullptr);
    Calibration* calibration = cube->getCalibration();
    ASSERT_NE(calibration, nullptr);
    std::vector<u8> bomb = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<u8> header;
    test::put_u32_be(&header, 1280);
    test::put_u32_be(&header, 960);
    header.insert(header.end(), {8, 2, 0, 0, 0}); // 8-bit RGB
    test::put_chunk(&bomb, "IHDR", header);
    test::put_chunk(&bomb, "IDAT", test::zlib_zeros(u64{1} << 30));
    test::put_chunk(&bomb, "IEND", {});
    ASSERT_LT(bomb.size(), size_t{2} << 20);
    const auto write = [&](const std::string& name, const std::vector<u8>& bytes) {
        std::ofstream(path(name), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    };
    write("bomb.png", bomb);
    const std::vector<u8> plain = test::zero_png(1280, 960, 8, 2);
    std::string capture = "987654#capturedatasplit#4#capturedatasplit#7#capturedatasplit#0#capturedatasplit#"
                          "0.05#capturedatasplit#0.6#capturedatasplit#";
    for (i32 i = 0; i < 300; ++i) {
        const std::string name = i == 0 ? "bomb.png" : "plain_" + std::to_string(i) + ".png";
        if (i > 0) {
            write(name, plain);
        }
        capture += "1#bgrframedatasplit#1280#bgrframedatasplit#960#bgrframedatasplit#3840#bgrframedatasplit#/" +
                   name + "#bgrframesplit#";
    }
    test::write_text(path("many.kavodata"), capture + "#capturesplit#");

    const long start = test::start_peak_measurement();
    importCaptures(calibration, path("many.kavodata"));
    EXPECT_LT(test::peak_rise_kb(start), 150L * 1024) << "kB resident above the start";
    EXPECT_GE(test::count_in_log("a second picture of camera 1 in one capture set"), 1);
    EXPECT_EQ(test::count_in_log("299 of 300 images of"), 1);
    EXPECT_EQ(test::count_in_log("bomb.png\": "), 0) << "the picture itself was imported";
}

} // namespace
} // namespace Kavo
