// dome_calibration.bin on real files and a real float texture: the layout,
// the three load errors in the reader's order, short files, round trips, and
// the inspection images' names, deletion and PNG round trip.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "gl_test_env.h"
#include "processing/dome_calibration/dome_calibration_file.h"
#include "utils/file.h"
#include "utils/log_lines.h"
#include "utils/path.h"
#include "utils/peak_memory.h"
#include "utils/temp_folder.h"

namespace Kavo {
namespace {

using test::LogLines;

// Checks the file code on three levels: encoded bytes in memory, files in a temporary folder, and
// the RGB32 texture that a load fills. ramp() gives every pixel its own value, so a shifted or
// swapped entry shows in the comparison. A refused load reports through its return value and at
// most a log line, so the disk tests prefill the data with 7 and look for that 7 afterwards. The
// last test takes inspection images from texture to PNG and back; it and both disk tests need GL,
// the two format tests do not.
class DomeFileTest : public test::TempFolderTest {};

// Entry i is (i, -i/2, 0.25), row after row; entry 5 is (5, -2.5, 0.25). Halves and small integers
// are exact in a float, so the tests can compare with EXPECT_EQ instead of a tolerance.
std::vector<Vec3> ramp(Vec2i desktop) {
    std::vector<Vec3> v(static_cast<size_t>(desktop.x * desktop.y));
    for (size_t i = 0; i < v.size(); ++i) {
        v[i] = Vec3{static_cast<r32>(i), -static_cast<r32>(i) / 2.0f, 0.25f};
    }
    return v;
}

TEST(DomeFileFormat, LayoutIs12PlusTwelvePerPixel) {
    const Vec2i desktop{3, 2};
    const std::vector<u8> bytes = encode_dome_calibration(ramp(desktop), desktop);
    ASSERT_EQ(bytes.size(), 12u + 12u * 6u);
    // Four bytes of magic, then width 3 and height 2 as four-byte integers, low byte first.
    const u8 header[] = {0xEF, 0xBE, 0x34, 0x12, 3, 0, 0, 0, 2, 0, 0, 0};
    EXPECT_EQ(std::memcmp(bytes.data(), header, 12), 0);
    r32 last[3];
    std::memcpy(last, bytes.data() + 12 + 12 * 5, 12); // pixel (2, 1): entry 1 x 3 + 2
    EXPECT_EQ(last[0], 5.0f);
    EXPECT_EQ(last[1], -2.5f);
    // Starts empty on purpose: the parser has to size its output to the six pixels.
    std::vector<Vec3> back;
    EXPECT_EQ(parse_dome_calibration(bytes.data(), bytes.size(), desktop, &back), DomeFileStatus::loaded);
    EXPECT_EQ(back.size(), 6u);
    EXPECT_EQ(back[5].x, 5.0f);
}

TEST(DomeFileFormat, ChecksInTheReadersOrder) {
    const Vec2i desktop{4, 3};
    const std::vector<u8> good = encode_dome_calibration(ramp(desktop), desktop);
    // Each case changes its own copy of the 156-byte file (12 + 12 * 12). The null output asks for
    // the status alone.
    const auto with = [&](auto&& change) {
        std::vector<u8> b = good;
        change(b);
        return parse_dome_calibration(b.data(), b.size(), desktop, nullptr);
    };
    // Cases with two defects pin the order: a wrong magic wins over a wrong size, and a wrong
    // width does too. Twelve bytes of header alone still count as too short. Four 0xFF bytes make
    // the height -1, which differs from 3 and is refused as another desktop.
    const struct {
        const char* name;
        std::function<void(std::vector<u8>&)> change;
        DomeFileStatus expect;
    } cases[] = {
        {"empty", [](std::vector<u8>& b) { b.clear(); }, DomeFileStatus::too_short},
        {"header only", [](std::vector<u8>& b) { b.resize(12); }, DomeFileStatus::too_short},
        {"bad magic and size", [](std::vector<u8>& b) { b[0] = 0; b.pop_back(); }, DomeFileStatus::bad_magic},
        {"other desktop, wrong size", [](std::vector<u8>& b) { b[4] = 5; b.pop_back(); }, DomeFileStatus::other_desktop},
        {"negative height", [](std::vector<u8>& b) { b[8] = 0xFF; b[9] = 0xFF; b[10] = 0xFF; b[11] = 0xFF; }, DomeFileStatus::other_desktop},
        {"one byte long", [](std::vector<u8>& b) { b.push_back(0); }, DomeFileStatus::size_mismatch},
        {"truncated", [](std::vector<u8>& b) { b.resize(b.size() - 12); }, DomeFileStatus::size_mismatch},
        {"intact", [](std::vector<u8>&) {}, DomeFileStatus::loaded},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(with(c.change), c.expect) << c.name;
    }
}

TEST_F(DomeFileTest, RoundTripThroughDiskAndTextureAndErrorsLeaveDataAlone) {
    KAVO_REQUIRE_GL();
    const Vec2i desktop{8, 4};
    Texture texture = Texture::create(desktop, TextureKind::Tex2d, TextureFormat::RGB32, TextureFilter::Nearest,
                                      TextureWrap::ClampToEdge);
    DomeCalibrationData source("DomeCalibration::calibrationData", ramp(desktop));
    const std::string path = this->path("dome_calibration.bin");
    save_calibration_data_to_disk(path, source, desktop);
    EXPECT_EQ(read_entire_file(path).size(), 12u + 12u * 32u);

    DomeCalibrationData loaded("DomeCalibration::calibrationData", std::vector<Vec3>(32));
    ASSERT_TRUE(load_calibration_data_from_disk(path, loaded, desktop, texture));
    // The target began with default entries, so 31 can only have come from the file.
    EXPECT_EQ((*loaded.lock())[31].x, 31.0f);
    std::vector<u8> texels(static_cast<size_t>(32 * 12));
    texture.download(Slice<u8>{texels.data(), static_cast<i32>(texels.size())});
    r32 t31[3];
    // Texel 31 starts at byte 372 and must equal entry 31. Rows go up in file order: with the rows
    // flipped, entry 7 would stand here.
    std::memcpy(t31, texels.data() + 31 * 12, 12);
    EXPECT_EQ(t31[0], 31.0f);
    EXPECT_EQ(t31[1], -15.5f);

    // Errors: logged (except a short or missing file), data unchanged.
    const struct {
        const char* name;
        // The 4x8 setup also has 32 pixels and thus the same 396 bytes as 8x4, so only its header
        // gives it away. The foreign file has the wrong size as well, yet the magic is what gets
        // reported.
        std::vector<u8> bytes;
        // Null means that the load must fail without logging a line of its own.
        const char* line;
    } cases[] = {
        {"missing", {}, nullptr},
        {"foreign", std::vector<u8>(400, 0x41), "Dome Calibration Load: Bad header magic"},
        {"other setup", encode_dome_calibration(ramp({4, 8}), {4, 8}),
         "Dome Calibration Load: Data does not match current monitor setup"},
        {"oversized", [&] { auto b = encode_dome_calibration(ramp(desktop), desktop); b.push_back(1); return b; }(),
         "Dome Calibration Load: Data size mismatch"},
    };
    for (const auto& c : cases) {
        const std::string bad = this->path(std::string(c.name) + ".bin");
        // Empty bytes stand for no file at all, so the load meets a path that does not exist.
        if (!c.bytes.empty()) {
            write_entire_file(bad, c.bytes);
        }
        DomeCalibrationData data("DomeCalibration::calibrationData", std::vector<Vec3>(32, Vec3{7, 7, 7}));
        LogLines log;
        EXPECT_FALSE(load_calibration_data_from_disk(bad, data, desktop, texture)) << c.name;
        EXPECT_EQ((*data.lock())[0].x, 7.0f) << c.name;
        if (c.line != nullptr) {
            EXPECT_TRUE(log.has(c.line)) << c.name;
        } else {
            EXPECT_FALSE(log.has("Dome Calibration Load")) << c.name;
        }
    }
    // The texture still holds the good load.
    texture.download(Slice<u8>{texels.data(), static_cast<i32>(texels.size())});
    // The refused loads above were handed this same texture; an upload ahead of the checks would
    // have replaced the 31.
    std::memcpy(t31, texels.data() + 31 * 12, 12);
    EXPECT_EQ(t31[0], 31.0f);
}

// Large files that are not this desktop's calibration (sparse, 256 MiB on
// paper): the header and the size refuse them before the rest is read, so
// loading any of them reads next to nothing.
TEST_F(DomeFileTest, LargeFilesAreRefusedByTheirHeaderAndSizeAlone) {
    KAVO_REQUIRE_GL();
    // If the counter stayed at zero, the difference taken below would be zero too and the test
    // would pass without measuring anything.
    ASSERT_GT(test::bytes_read_so_far(), 0u) << "/proc/self/io is readable";
    const Vec2i desktop{8, 4};
    Texture texture = Texture::create(desktop, TextureKind::Tex2d, TextureFormat::RGB32,
                                      TextureFilter::Nearest, TextureWrap::ClampToEdge);
    const u64 large = u64{256} << 20;
    const std::vector<u8> good = encode_dome_calibration(ramp(desktop), desktop);
    // The last case has a matching header, so only the length can refuse it: 268435456 bytes
    // against the expected 396.
    const struct {
        const char* name;
        std::vector<u8> header;
        const char* line;
    } cases[] = {
        {"foreign", std::vector<u8>(12, 0x41), "Bad header magic"},
        {"other desktop", encode_dome_calibration(ramp({4, 8}), {4, 8}),
         "does not match current monitor setup"},
        {"this desktop, too long", good, "Data size mismatch"},
    };
    for (const auto& c : cases) {
        const std::string file = path(std::string(c.name) + ".bin");
        // Two of the headers come from a full encoding, so just their first 12 bytes are written;
        // resize_file then extends the file with zeros.
        write_entire_file(file, std::vector<u8>(c.header.begin(), c.header.begin() + 12));
        std::filesystem::resize_file(file, large);
        DomeCalibrationData data("DomeCalibration::calibrationData", std::vector<Vec3>(32, Vec3{7, 7, 7}));
        LogLines log;
        // Taken after the file is in place, so that preparing it does not count towards the load.
        const u64 before = test::bytes_read_so_far();
        EXPECT_FALSE(load_calibration_data_from_disk(file, data, desktop, texture)) << c.name;
        // One MiB leaves room for small reads elsewhere in the process and is still 256 times less
        // than the file.
        EXPECT_LT(test::bytes_read_so_far() - before, u64{1} << 20) << c.name << ": read past the header";
        EXPECT_TRUE(log.has(c.line)) << c.name << "\n" << log.all();
        EXPECT_EQ((*data.lock())[0].x, 7.0f) << c.name;
    }
}

TEST_F(DomeFileTest, InspectionImageNamesDeletionAndPngRoundTrip) {
    // The ".bin" goes from the folder name as well as from the file name.
    EXPECT_EQ(dome_inspection_base("/data/x.bin/dome_calibration.bin"), "/data/x/dome_calibration");
    // The two numbers are the monitor and the board position, in the order of the indices in
    // captured[monitor][position].
    const auto names = dome_image_file_names("/d/dome_calibration", 12, 2);
    EXPECT_EQ(names.first, "/d/dome_calibration_cam_12_2.png");
    EXPECT_EQ(names.second, "/d/dome_calibration_board_12_2.png");

    KAVO_REQUIRE_GL();
    const std::string base = dome_inspection_base(path("dome_calibration.bin"));
    // Only the middle board of monitor 0: two pixels tall, red over green (texture rows bottom-up).
    const u8 rgb[] = {0, 255, 0, 0, 255, 0, 255, 0, 0, 255, 0, 0};
    Texture cam = Texture::create({2, 2}, TextureKind::Tex2d, TextureFormat::RGB, TextureFilter::Nearest,
                                  TextureWrap::ClampToEdge);
    cam.uploadBytes(Slice<const u8>{rgb, 12});
    // One monitor with three positions. Textures left unset are invalid, and saving writes no file
    // for them.
    DomeInspectionTextures captured(1, std::vector<Texture>(3)), boards(1, std::vector<Texture>(3));
    captured[0][1] = cam;
    boards[0][1] = cam;
    save_inspection_images(base, captured, boards);
    EXPECT_TRUE(is_file(dome_image_file_names(base, 0, 1).first));
    EXPECT_FALSE(is_file(dome_image_file_names(base, 0, 0).first));

    DomeInspectionTextures c2(1, std::vector<Texture>(3)), b2(1, std::vector<Texture>(3));
    // Positions 0 and 2 have no files, yet the load succeeds: a missing position is passed over
    // and its texture stays invalid.
    ASSERT_TRUE(load_inspection_images(base, 1, c2, b2));
    EXPECT_FALSE(c2[0][0].isValid());
    ASSERT_TRUE(c2[0][1].isValid());
    u8 back[12];
    c2[0][1].download(Slice<u8>{back, 12});
    EXPECT_EQ(std::memcmp(back, rgb, 12), 0) << "upright on disk, bottom-up again in the texture";

    // A broken PNG ends the load with false.
    write_entire_file(dome_image_file_names(base, 0, 2).first, std::string("not a png"));
    // Both images of the pair are broken, so the result does not depend on which one is read
    // first.
    write_entire_file(dome_image_file_names(base, 0, 2).second, std::string("not a png"));
    EXPECT_FALSE(load_inspection_images(base, 1, c2, b2));

    // Covers the good pair, the broken pair and position 0, which never had files.
    delete_inspection_images(base, 1);
    for (i32 k = 0; k < 3; ++k) {
        EXPECT_FALSE(is_file(dome_image_file_names(base, 0, k).first));
        EXPECT_FALSE(is_file(dome_image_file_names(base, 0, k).second));
    }
    // With no image left the load returns false, unlike the partly filled set above.
    EXPECT_FALSE(load_inspection_images(base, 1, c2, b2));
}

} // namespace
} // namespace Kavo
