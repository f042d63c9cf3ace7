// Frame stamps: written and read back in both row orders, anywhere in a
// picture, through noise; damaged stamps rejected; the probe's log lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

#include "kavo_zirodava/stamp/frame_stamp.h"

namespace Kavo {
namespace {

// Builds stamps in plain in-memory RGBA pictures, damages or moves them by exact amounts, and
// checks the status and values that come back. Picture supplies the pixels: write_frame_stamp
// draws into its bytes, view() lends them to read_frame_stamp, and paintBlock spoils single
// blocks. The grid test fills its own buffers with cell colours whose means are known in advance.
// The log-line tests work on text alone, formatting a record and parsing it again. No test shares
// state with another, and the random ones use fixed seeds.
struct Picture {
    i32 width;
    i32 height;
    std::vector<u8> rgba;
    // The fill goes into alpha as well as the colours. Widening w first keeps the whole product in
    // size_t, so a large picture can't overflow i32.
    Picture(i32 w, i32 h, u8 fill = 90) : width(w), height(h), rgba(static_cast<size_t>(w) * h * 4, fill) {}
    i64 stride() const { return static_cast<i64>(width) * 4; }
    // The view borrows the vector's memory, so the picture must outlive it. It is marked top row
    // first; a test holding flipped rows has to set bottomUp itself.
    RgbaView view() const { return {rgba.data(), width, height, stride(), false}; }
    // The same picture stored bottom row first.
    Picture flipped() const {
        Picture out(width, height);
        for (i32 r = 0; r < height; ++r) {
            std::copy_n(rgba.begin() + r * stride(), stride(), out.rgba.begin() + (height - 1 - r) * stride());
        }
        return out;
    }
    // Fills the block (bit index) of a stamp at (x, y) with one grey value.
    void paintBlock(i32 x, i32 y, i32 bit, u8 value) {
        // Blocks are numbered along a row, then downwards. With 16 columns of 16-pixel blocks, bit
        // 77 is column 13 of row 4, so a stamp at (0, 0) has that block at x 208, y 64.
        const i32 bx = x + (bit % kStampColumns) * kStampBlockPixels;
        const i32 by = y + (bit / kStampColumns) * kStampBlockPixels;
        for (i32 r = 0; r < kStampBlockPixels; ++r) {
            for (i32 c = 0; c < kStampBlockPixels; ++c) {
                u8* p = &rgba[static_cast<size_t>((by + r) * stride() + (bx + c) * 4)];
                // Alpha keeps its old value.
                p[0] = p[1] = p[2] = value;
            }
        }
    }
    bool blockIsWhite(i32 x, i32 y, i32 bit) const {
        // The 8 steps to the middle of a 16-pixel block. One red byte decides the colour there, so
        // this suits only clean pictures, not ones with noise or blurred centres.
        const i32 bx = x + (bit % kStampColumns) * kStampBlockPixels + 8;
        const i32 by = y + (bit / kStampColumns) * kStampBlockPixels + 8;
        return rgba[static_cast<size_t>(by * stride() + bx * 4)] > 128;
    }
};

struct RoundTripCase {
    i32 width, height, x, y;
    FrameStamp stamp;
};

class StampRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(StampRoundTrip, ReadsBackWhatWasWrittenInEitherRowOrder) {
    const RoundTripCase& c = GetParam();
    Picture picture(c.width, c.height);
    ASSERT_TRUE(write_frame_stamp(c.stamp, picture.rgba.data(), c.width, c.height, picture.stride(), c.x, c.y));
    const StampReading top = read_frame_stamp(picture.view(), c.x, c.y);
    ASSERT_EQ(top.status, StampStatus::Valid);
    EXPECT_EQ(top.stamp.counter, c.stamp.counter);
    EXPECT_EQ(top.stamp.captureNanos, c.stamp.captureNanos);

    // The rows change places but the origin passed to the reader does not: x and y count from the
    // picture's top left in both storages.
    const Picture flipped = picture.flipped();
    RgbaView bottomUp = flipped.view();
    bottomUp.bottomUp = true;
    const StampReading bottom = read_frame_stamp(bottomUp, c.x, c.y);
    ASSERT_EQ(bottom.status, StampStatus::Valid);
    EXPECT_EQ(bottom.stamp.counter, c.stamp.counter);
    EXPECT_EQ(bottom.stamp.captureNanos, c.stamp.captureNanos);
    // Pixels outside the area are untouched.
    i64 touched = 0;
    // 90 is Picture's default fill, so a changed byte outside the stamp, alpha included, counts.
    // Counting first gives one failure with a total instead of one for each pixel.
    for (i32 r = 0; r < c.height; ++r) {
        for (i32 col = 0; col < c.width; ++col) {
            const bool inside = r >= c.y && r < c.y + kStampHeight && col >= c.x && col < c.x + kStampWidth;
            const u8* p = &picture.rgba[static_cast<size_t>(r * picture.stride() + col * 4)];
            if (!inside && (p[0] != 90 || p[1] != 90 || p[2] != 90 || p[3] != 90)) {
                ++touched;
            }
        }
    }
    EXPECT_EQ(touched, 0);
}

// The values cover zero, the largest counter and time, and both end bits set at once. One picture
// is exactly the stamp's size, and the last has odd sides with the stamp flush in the bottom right
// corner: 385 + 256 = 641 and 233 + 128 = 361.
INSTANTIATE_TEST_SUITE_P(
    Cases, StampRoundTrip,
    ::testing::Values(RoundTripCase{640, 360, 0, 0, {0, 0}}, RoundTripCase{640, 360, 0, 0, {1, 1}},
                      RoundTripCase{1280, 720, 0, 0, {0xFFFFFFFFu, 0xFFFFFFFFFFFFFFFFull}},
                      RoundTripCase{1280, 720, 16, 32, {123456, 987654321012345ull}},
                      RoundTripCase{kStampWidth, kStampHeight, 0, 0, {0x80000001u, 0x8000000000000001ull}},
                      RoundTripCase{641, 361, 385, 233, {42, 42}}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(FrameStamp, AnAreaOutsideThePictureIsNeitherWrittenNorRead) {
    Picture picture(300, 200);
    const std::vector<u8> before = picture.rgba;
    // Each origin misses by a single pixel: one left, one above, 45 + 256 = 301 in a width of 300,
    // and 73 + 128 = 201 in a height of 200.
    for (auto [x, y] : {std::pair{-1, 0}, std::pair{0, -1}, std::pair{45, 0}, std::pair{0, 73}}) {
        EXPECT_FALSE(write_frame_stamp({1, 2}, picture.rgba.data(), 300, 200, picture.stride(), x, y));
        EXPECT_EQ(read_frame_stamp(picture.view(), x, y).status, StampStatus::OutOfPicture);
    }
    // A refused write must leave the picture whole, with no part of a stamp drawn before the
    // bounds were found wrong.
    EXPECT_EQ(picture.rgba, before);
    // One column too narrow even at the default origin.
    Picture small(255, 128);
    EXPECT_FALSE(write_frame_stamp({1, 2}, small.rgba.data(), 255, 128, small.stride()));
    EXPECT_EQ(read_frame_stamp(RgbaView{}).status, StampStatus::OutOfPicture);
}

TEST(FrameStamp, EveryBlockTurnedOverIsRejectedByTheCheck) {
    Picture picture(kStampWidth, kStampHeight);
    ASSERT_TRUE(write_frame_stamp({0x12345678u, 0x0123456789ABCDEFull}, picture.rgba.data(), kStampWidth,
                                  kStampHeight, picture.stride()));
    for (i32 bit = 0; bit < kStampColumns * kStampRows; ++bit) {
        Picture damaged = picture;
        // The colour is taken from the undamaged picture and reversed, so the block really
        // changes. Full black or white keeps it clear to read, which is why the expected status is
        // BadCrc and not Unclear.
        damaged.paintBlock(0, 0, bit, picture.blockIsWhite(0, 0, bit) ? 0 : 255);
        EXPECT_EQ(read_frame_stamp(damaged.view()).status, StampStatus::BadCrc) << "block " << bit;
    }
    // Several blocks at once, at random.
    std::mt19937 rng(7);
    for (int trial = 0; trial < 2000; ++trial) {
        Picture damaged = picture;
        // Two to seven blocks.
        const int flips = 2 + static_cast<int>(rng() % 6);
        std::vector<int> bits(128);
        std::iota(bits.begin(), bits.end(), 0);
        // Taking the first few of a shuffled list gives distinct blocks. The list must run over
        // exactly the stamp's 16 x 8 = 128 blocks, or paintBlock would paint outside the picture.
        std::shuffle(bits.begin(), bits.end(), rng);
        for (int k = 0; k < flips; ++k) {
            damaged.paintBlock(0, 0, bits[static_cast<size_t>(k)],
                               picture.blockIsWhite(0, 0, bits[static_cast<size_t>(k)]) ? 0 : 255);
        }
        EXPECT_EQ(read_frame_stamp(damaged.view()).status, StampStatus::BadCrc) << "trial " << trial;
    }
}

TEST(FrameStamp, UnstampedOrUnclearPicturesAreNotValid) {
    // Plain black and plain white are perfectly clear blocks, so they get as far as the check and
    // must fail there. An all-zero or all-one pattern must never pass as a stamp.
    for (u8 fill : {u8{0}, u8{255}}) {
        Picture plain(kStampWidth, kStampHeight, fill);
        EXPECT_EQ(read_frame_stamp(plain.view()).status, StampStatus::BadCrc) << int(fill);
    }
    Picture grey(kStampWidth, kStampHeight, 128);
    EXPECT_EQ(read_frame_stamp(grey.view()).status, StampStatus::Unclear);

    // One block half-way between black and white, as a fading or smeared stamp.
    Picture picture(kStampWidth, kStampHeight);
    ASSERT_TRUE(write_frame_stamp({5, 6}, picture.rgba.data(), kStampWidth, kStampHeight, picture.stride()));
    // One doubtful block among 128 is enough to make the whole reading Unclear; the reader must
    // not guess its bit.
    picture.paintBlock(0, 0, 77, 127);
    EXPECT_EQ(read_frame_stamp(picture.view()).status, StampStatus::Unclear);
}

TEST(FrameStamp, CodingNoiseAndSmearedEdgesAreTolerated) {
    Picture picture(kStampWidth, kStampHeight);
    const FrameStamp stamp{31337, 5555555555ull};
    ASSERT_TRUE(write_frame_stamp(stamp, picture.rgba.data(), kStampWidth, kStampHeight, picture.stride()));
    std::mt19937 rng(3);
    // A byte at 0 can rise to 50 and one at 255 can fall to 205, so black and white stay well
    // apart.
    std::uniform_int_distribution<int> noise(-50, 50);
    for (u8& v : picture.rgba) {
        // The sum is an int, so it can leave 0 to 255 before the clamp. Cast without it, 0 - 1
        // would wrap to 255 and turn black into white.
        v = static_cast<u8>(std::clamp(v + noise(rng), 0, 255));
    }
    // Edges of every block blurred to grey: only the centres are read.
    for (i32 r = 0; r < kStampHeight; ++r) {
        for (i32 c = 0; c < kStampWidth; ++c) {
            // Greys a border two pixels wide in each block, leaving offsets 2 to 13, a 12 x 12
            // centre. A reader that sampled nearer the edge would mix in the grey.
            if (r % 16 < 2 || r % 16 > 13 || c % 16 < 2 || c % 16 > 13) {
                u8* p = &picture.rgba[static_cast<size_t>(r * picture.stride() + c * 4)];
                p[0] = p[1] = p[2] = 128;
            }
        }
    }
    const StampReading reading = read_frame_stamp(picture.view());
    ASSERT_EQ(reading.status, StampStatus::Valid);
    EXPECT_EQ(reading.stamp.counter, stamp.counter);
    EXPECT_EQ(reading.stamp.captureNanos, stamp.captureNanos);
}

TEST(FrameStamp, TheClockIsMonotonic) {
    const u64 a = stamp_clock_nanos();
    const u64 b = stamp_clock_nanos();
    EXPECT_GT(a, 0u);
    // Equal readings are allowed, as two calls can fall within one tick of the clock.
    EXPECT_LE(a, b);
}

// The grid of a picture is its cells' mean colours, top row first, in
// either row order of storage; a picture smaller than the grid has none.
TEST(PictureGrid, CellMeansTopRowFirstInEitherRowOrder) {
    // Cells are 4 x 2 pixels, so the sides divide evenly and each mean is an exact whole number.
    const i32 w = kPictureGridColumns * 4;
    const i32 h = kPictureGridRows * 2;
    std::vector<u8> topFirst(static_cast<size_t>(w * h * 4));
    std::vector<u8> bottomUp(topFirst.size());
    for (i32 y = 0; y < h; ++y) {
        for (i32 x = 0; x < w; ++x) {
            u8* p = &topFirst[static_cast<size_t>((y * w + x) * 4)];
            // Pixel x = 5 lies in column 1 and gets red 10. The values must fit a byte for the
            // comparisons below to hold: at most 26 columns (25 * 10 = 250) and 13 rows (12 * 20 =
            // 240).
            p[0] = static_cast<u8>(x / 4 * 10);    // each column of cells its red
            p[1] = static_cast<u8>(y / 2 * 20);    // each row its green
            p[2] = static_cast<u8>(x % 2 ? 100 : 50); // mean 75 in every cell
            p[3] = 255;
            std::copy(p, p + 4, &bottomUp[static_cast<size_t>(((h - 1 - y) * w + x) * 4)]);
        }
    }
    const std::vector<u8> a = picture_grid(RgbaView{topFirst.data(), w, h, w * 4, false});
    ASSERT_EQ(a.size(), static_cast<size_t>(kPictureGridColumns * kPictureGridRows * 3));
    for (i32 row = 0; row < kPictureGridRows; ++row) {
        for (i32 column = 0; column < kPictureGridColumns; ++column) {
            // Three bytes a cell, row by row, with no alpha.
            const size_t i = static_cast<size_t>((row * kPictureGridColumns + column) * 3);
            EXPECT_EQ(a[i], column * 10);
            EXPECT_EQ(a[i + 1], row * 20);
            EXPECT_EQ(a[i + 2], 75);
        }
    }
    EXPECT_EQ(picture_grid(RgbaView{bottomUp.data(), w, h, w * 4, true}), a);
    // One pixel fewer than there are columns would leave a cell with nothing to average, so the
    // result is empty. The stride stays that of the full buffer.
    EXPECT_TRUE(picture_grid(RgbaView{topFirst.data(), kPictureGridColumns - 1, h, w * 4, false}).empty());
}

TEST(ProbeRecord, LinesRoundTripAndOtherLinesAreRefused) {
    ProbeRecord valid;
    valid.valid = true;
    // Both values are too large for signed types of their width, so a parser going through i32 or
    // i64 would fail here.
    valid.stamp = {4000000000u, 18000000000000000000ull};
    valid.renderNanos = 18000000000033000000ull;
    ProbeRecord invalid;
    invalid.status = StampStatus::Unclear;
    invalid.renderNanos = 77;
    for (const ProbeRecord& r : {valid, invalid}) {
        const std::string line = format_probe_record(r);
        ProbeRecord back;
        // A line is accepted with its newline here and without one further down.
        ASSERT_TRUE(parse_probe_record(line + "\n", &back)) << line;
        EXPECT_EQ(back.valid, r.valid);
        EXPECT_EQ(back.stamp.counter, r.stamp.counter);
        EXPECT_EQ(back.stamp.captureNanos, r.stamp.captureNanos);
        EXPECT_EQ(back.renderNanos, r.renderNanos);
        EXPECT_EQ(back.status, r.status);
    }
    // Pins the exact text: with no grid and no decoded count set, neither word appears.
    EXPECT_EQ(format_probe_record(invalid), "unreadable unclear 77");
    for (ProbeRecord r : {valid, invalid}) {
        // 0x00 and 0x10 catch lost zero digits. Four bytes aren't a whole number of cells, so the
        // parser takes any count of whole bytes.
        r.grid = {0x00, 0x7f, 0xff, 0x10};
        // Zero has to come back as zero too, and the largest value needs all of u64.
        for (u64 decoded : {u64{0}, u64{1}, u64{18000000000000000000ull}}) {
            r.decoded = decoded;
            const std::string line = format_probe_record(r);
            ProbeRecord back;
            ASSERT_TRUE(parse_probe_record(line, &back)) << line;
            EXPECT_EQ(back.grid, r.grid) << line;
            EXPECT_EQ(back.decoded, r.decoded) << line;
        }
    }
    ProbeRecord out;
    // A grid needs pairs of hex digits and at least one pair. A decoded count must be unsigned,
    // appear once and stand before the grid.
    for (const char* bad : {"stamp 1 2 3 grid", "stamp 1 2 3 grid abc", "stamp 1 2 3 grid 0g", "stamp 1 2 3 grid 00 1",
                            "unreadable unclear 3 grid 0", "stamp 1 2 3 grids 00", "stamp 1 2 3 decoded",
                            "stamp 1 2 3 decoded -1", "stamp 1 2 3 decoded 5x", "stamp 1 2 3 grid 00 decoded 5",
                            "unreadable unclear 3 decoded 1 decoded 2"}) {
        EXPECT_FALSE(parse_probe_record(bad, &out)) << bad;
    }
    // Covers missing and extra fields, signs, a counter beyond 32 bits, unknown status words,
    // valid given as a reason for being unreadable, and text ahead of the first word.
    for (const char* bad : {"", "stamp", "stamp 1 2", "stamp 1 2 3 4", "stamp -1 2 3", "stamp 1 2 x",
                            "stamp 99999999999 2 3", "unreadable valid 3", "unreadable bogus 3", "unreadable unclear",
                            "2026-12-14T15:00:00.000Z [info] stamp 1 2 3"}) {
        EXPECT_FALSE(parse_probe_record(bad, &out)) << bad;
    }
}

} // namespace
} // namespace Kavo
