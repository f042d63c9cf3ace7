// The stamp probe on the headless EGL context: output textures holding
// stamps in either row order, read back one frame late, logged in frame
// order; textures without a readable stamp logged as such; the environment
// switch.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "gl_test_env.h"
#include "kavo_zirodava/stamp/stamp_probe.h"
#include "platform/environment.h"

namespace Kavo {
namespace {

// Drives the probe with textures made on the CPU and judges it by the log file it leaves.
// stamped_texture draws and uploads a picture, onOutputRendered takes it, and lines_of with
// parse_probe_record turns the log back into values. A frame's line is written at the next call or
// when the probe is destroyed, so the tests close the probe's scope before they read the complete
// log. A log that can't be opened reads as no lines, the same as an empty one.
std::vector<std::string> lines_of(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

// A w x h RGBA texture holding a grey picture with the stamp at (x, y),
// stored top row first (GL row 0 is the picture's top) or the GL way round.
Texture stamped_texture(i32 w, i32 h, const FrameStamp* stamp, i32 x, i32 y, bool bottomUp) {
    // A flat mid grey is neither black nor white, so a picture without a stamp reads as unclear
    // and not as a failed check.
    std::vector<u8> rgba(static_cast<size_t>(w) * h * 4, 100);
    if (stamp != nullptr) {
        // EXPECT and not ASSERT, because ASSERT returns without a value and can't be used in a
        // function that returns a Texture.
        EXPECT_TRUE(write_frame_stamp(*stamp, rgba.data(), w, h, static_cast<i64>(w) * 4, x, y));
    }
    if (bottomUp) {
        std::vector<u8> flipped(rgba.size());
        for (i32 r = 0; r < h; ++r) {
            // Row r goes to h - 1 - r, so the stamp's y still counts from the picture's top
            // although that row is now stored last.
            std::copy_n(rgba.begin() + static_cast<i64>(r) * w * 4, w * 4,
                        flipped.begin() + static_cast<i64>(h - 1 - r) * w * 4);
        }
        rgba.swap(flipped);
    }
    Texture t = Texture::create({w, h}, TextureKind::Tex2d, TextureFormat::RGBA, TextureFilter::Nearest,
                                TextureWrap::ClampToEdge);
    t.uploadBytes(Slice<const u8>{rgba.data(), static_cast<i32>(rgba.size())});
    return t;
}

class StampProbeTest : public ::testing::Test {
protected:
    void SetUp() override {
        KAVO_REQUIRE_GL();
        dir = test::make_temp_dir("stamp_probe");
        log = dir + "/probe.log";
    }
    void TearDown() override {
        // TearDown runs even when SetUp stops early, and dir is then still empty, with nothing to
        // remove.
        if (!dir.empty()) {
            std::filesystem::remove_all(dir);
        }
    }
    std::string dir;
    std::string log;
};

// The origin is measured from the picture's top left whichever way the rows are stored.
struct OrderCase {
    bool bottomUp;
    i32 x, y;
};

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test beside the one StampProbeTest already has.
class StampProbeOrder : public StampProbeTest, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(StampProbeOrder, LogsEachFramesStampOneFrameLateInFrameOrder) {
    const OrderCase c = GetParam();
    std::vector<Texture> frames;
    for (u32 i = 0; i < 5; ++i) {
        // Counter and time both differ from frame to frame, so a lost, repeated or swapped frame
        // shows up in the lines.
        const FrameStamp stamp{100 + i, 1000000000ull * (i + 1)};
        frames.push_back(stamped_texture(640, 360, &stamp, c.x, c.y, c.bottomUp));
    }
    {
        auto probe = StampProbe::New::create(log, c.x, c.y);
        ASSERT_NE(probe, nullptr);
        // The program's count of pictures decoded by each render goes with that render's line.
        probe->onOutputRendered(frames[0], 7);
        EXPECT_TRUE(lines_of(log).empty()) << "the first read-back is decoded only at the next frame";
        for (size_t i = 1; i < frames.size(); ++i) {
            // The counts run 7, 9, 11, 13, 15. As they differ, a count logged with its neighbour's
            // stamp would be noticed. After call i the log holds i lines, which also shows that
            // lines reach the file while the probe is still running.
            probe->onOutputRendered(frames[i], 7 + 2 * i);
            EXPECT_EQ(lines_of(log).size(), i);
        }
        // Five frames were given but the last is still waiting, so four are counted.
        EXPECT_EQ(probe->validCount(), 4u);
    }
    const auto lines = lines_of(log);
    ASSERT_EQ(lines.size(), 5u) << "the last frame is decoded when the probe goes";
    u64 lastRender = 0;
    for (u32 i = 0; i < 5; ++i) {
        ProbeRecord r;
        ASSERT_TRUE(parse_probe_record(lines[i], &r)) << lines[i];
        ASSERT_TRUE(r.valid) << lines[i];
        EXPECT_EQ(r.stamp.counter, 100 + i);
        EXPECT_EQ(r.stamp.captureNanos, 1000000000ull * (i + 1));
        EXPECT_EQ(r.decoded, 7u + 2 * i);
        // Render times may be equal but must not go back.
        EXPECT_GE(r.renderNanos, lastRender);
        lastRender = r.renderNanos;
    }
}

// The last case puts the stamp flush in the bottom right corner: 384 + 256 = 640 and 232 + 128 =
// 360.
INSTANTIATE_TEST_SUITE_P(Cases, StampProbeOrder,
                         ::testing::Values(OrderCase{false, 0, 0}, OrderCase{true, 0, 0}, OrderCase{false, 32, 48},
                                           OrderCase{true, 384, 232}),
                         [](const auto& info) {
                             // Gives names such as BottomUpAt384_232. Test names allow only
                             // letters, digits and underscores, so a negative origin would need
                             // other wording here.
                             return std::string(info.param.bottomUp ? "BottomUp" : "TopFirst") + "At" +
                                    std::to_string(info.param.x) + "_" + std::to_string(info.param.y);
                         });

// Asked for the whole picture, each line carries its grid, top row first in
// either storage (the row order the stamp was found in); without, none.
TEST_F(StampProbeTest, TheWholePicturesGridComesWithEachLineWhenAskedFor) {
    const FrameStamp stamp{9, 9};
    std::vector<u8> picture(static_cast<size_t>(640) * 360 * 4, 100);
    ASSERT_TRUE(write_frame_stamp(stamp, picture.data(), 640, 360, 640 * 4, 0, 0));
    // The expected grid comes from the same bytes on the CPU, top row first, and has to match for
    // both storages.
    const std::vector<u8> want = picture_grid(RgbaView{picture.data(), 640, 360, 640 * 4, false});
    for (bool whole : {true, false}) {
        // The probe appends to a log it finds, so without this the second pass would see six lines
        // instead of three.
        std::filesystem::remove(log);
        {
            auto probe = StampProbe::New::create(log, 0, 0, whole);
            ASSERT_NE(probe, nullptr);
            // The texture is a temporary and is gone when the statement ends, before its line is
            // written. The probe must therefore take what it needs during the call and keep no
            // reference to the texture.
            probe->onOutputRendered(stamped_texture(640, 360, &stamp, 0, 0, false));
            probe->onOutputRendered(stamped_texture(640, 360, &stamp, 0, 0, true));
            probe->onOutputRendered(stamped_texture(640, 360, nullptr, 0, 0, true));
        }
        const auto lines = lines_of(log);
        ASSERT_EQ(lines.size(), 3u);
        for (size_t i = 0; i < lines.size(); ++i) {
            ProbeRecord r;
            ASSERT_TRUE(parse_probe_record(lines[i], &r)) << lines[i];
            EXPECT_EQ(r.valid, i < 2) << lines[i];
            if (!whole) {
                EXPECT_TRUE(r.grid.empty()) << lines[i];
            } else if (i < 2) {
                EXPECT_EQ(r.grid, want) << lines[i];
            } else {
                // Only the size is compared, as there is no stamp here to tell which way up the
                // rows are.
                EXPECT_EQ(r.grid.size(), want.size()) << "an unreadable picture's grid too";
            }
        }
    }
}

TEST_F(StampProbeTest, FramesWithoutAReadableStampAreLoggedAsSuch) {
    const FrameStamp stamp{7, 7};
    {
        auto probe = StampProbe::New::create(log, 0, 0);
        ASSERT_NE(probe, nullptr);
        probe->onOutputRendered(stamped_texture(640, 360, nullptr, 0, 0, false)); // no stamp: grey
        probe->onOutputRendered(stamped_texture(200, 100, nullptr, 0, 0, false)); // too small
        // Even an empty texture gets its line, so lines and calls stay one to one.
        probe->onOutputRendered(Texture());                                       // nothing drawn
        // The stamp is one block to the right of where the probe looks. Its line is checked below
        // only for being unreadable, leaving the reason open.
        probe->onOutputRendered(stamped_texture(640, 360, &stamp, 16, 0, false)); // stamp elsewhere
        probe->onOutputRendered(stamped_texture(640, 360, &stamp, 0, 0, true));
        // The fifth call has just completed the fourth frame; the fifth, with the good stamp, is
        // still waiting.
        EXPECT_EQ(probe->unreadableCount(), 4u);
    }
    const auto lines = lines_of(log);
    ASSERT_EQ(lines.size(), 5u);
    // rfind with position 0 tests for a prefix. The render time that follows changes from run to
    // run, so it is left out.
    EXPECT_EQ(lines[0].rfind("unreadable unclear ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("unreadable out_of_picture ", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2].rfind("unreadable out_of_picture ", 0), 0u) << lines[2];
    EXPECT_EQ(lines[3].rfind("unreadable ", 0), 0u) << lines[3];
    EXPECT_EQ(lines[4].rfind("stamp 7 7 ", 0), 0u) << lines[4];
}

TEST_F(StampProbeTest, TheEnvironmentSwitchesItOnAndARestartAppends) {
    // The environment belongs to the whole process, so both variables are put into a known state
    // before the first check.
    platform::environment_set(kStampProbeLogVariable, nullptr);
    platform::environment_set(kStampProbeOriginVariable, nullptr);
    EXPECT_EQ(StampProbe::New::fromEnvironment(), nullptr);

    // The folders in this path don't exist.
    platform::environment_set(kStampProbeLogVariable, (dir + "/missing/folder/probe.log").c_str());
    EXPECT_EQ(StampProbe::New::fromEnvironment(), nullptr) << "a log that cannot be opened: no probe";

    platform::environment_set(kStampProbeLogVariable, log.c_str());
    // The log path is good by now, so the origin alone causes the refusal: one number, letters, a
    // negative, and three numbers. A bad origin gives no probe instead of falling back to (0, 0).
    for (const char* bad : {"1", "a,b", "-1,0", "1,2,3"}) {
        platform::environment_set(kStampProbeOriginVariable, bad);
        EXPECT_EQ(StampProbe::New::fromEnvironment(), nullptr) << bad;
    }
    platform::environment_set(kStampProbeOriginVariable, "16,32");
    const FrameStamp stamp{9, 99};
    const Texture frame = stamped_texture(640, 360, &stamp, 16, 32, true);
    for (int run = 0; run < 2; ++run) {
        // Each pass destroys its probe at the end of the loop body, which writes the one waiting
        // frame. Two lines afterwards mean that the second probe kept the first one's log.
        auto probe = StampProbe::New::fromEnvironment();
        ASSERT_NE(probe, nullptr);
        probe->onOutputRendered(frame);
    }
    // Cleared before the checks below, so that a failure there can't leave the probe switched on
    // for later tests in this process.
    platform::environment_set(kStampProbeLogVariable, nullptr);
    platform::environment_set(kStampProbeOriginVariable, nullptr);
    const auto lines = lines_of(log);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("stamp 9 99 ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("stamp 9 99 ", 0), 0u) << lines[1];
}

} // namespace
} // namespace Kavo
