/*
 * Pins down how a Frame describes its planes and how pixels are copied, owned and converted. The
 * helper view wraps a byte vector without copying it, so the vector must outlive the frame. A
 * description that cannot hold its rows yields a frame with null planes, while copying and
 * converting report failure by returning false. Only frame_new_owned_copy makes a frame with
 * memory of its own, released by frame_free or handed on by a move.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "types/frame.h"

namespace Kavo {
namespace {

using F = VideoCaptureFormat;

// Fills in the first plane only, so it suits single-plane formats. The size is passed apart from
// the vector's length, which lets a test claim a size that does not fit the stride.
Frame view(F format, i32 w, i32 h, std::vector<u8>& bytes, i32 stride, i32 size) {
    const i32 sizes[3] = {size, 0, 0};
    const i32 strides[3] = {stride, 0, 0};
    u8* planes[3] = {bytes.data(), nullptr, nullptr};
    return frame_new_from_external_data(format, w, h, sizes, strides, planes);
}

TEST(FrameLayout, TableOfFormats) {
    // Each layout lists bytes per row, then rows, for three planes. Odd sizes round down: yuv at 5
    // x 5 has chroma of 5 / 2 = 2, raw10 at width 7 takes 70 / 8 = 8 bytes, and uyyvyy takes 7 x 3
    // / 2 = 10. The nv12 chroma row stays 6 bytes wide because Cb and Cr are interleaved.
    struct Case {
        F format;
        i32 w, h;
        PlaneLayout layout;
    } cases[] = {
        {F::rgb, 5, 3, {{15, 0, 0}, {3, 0, 0}}},
        {F::yuv, 5, 5, {{5, 2, 2}, {5, 2, 2}}},
        {F::nv12, 6, 4, {{6, 6, 0}, {4, 2, 0}}},
        {F::raw10, 7, 2, {{8, 0, 0}, {2, 0, 0}}},
        {F::v210, 1920, 2, {{5120, 0, 0}, {2, 0, 0}}},
        {F::v210, 1280, 2, {{3456, 0, 0}, {2, 0, 0}}},
        {F::uyyvyy, 7, 1, {{10, 0, 0}, {1, 0, 0}}},
        {F::invalid, 7, 1, {{0, 0, 0}, {0, 0, 0}}},
    };
    for (const Case& c : cases) {
        const PlaneLayout l = frame_get_plane_layout(c.format, c.w, c.h);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(l.rowBytes[i], c.layout.rowBytes[i]) << video_capture_format_name(c.format) << " plane " << i;
            EXPECT_EQ(l.rows[i], c.layout.rows[i]) << video_capture_format_name(c.format) << " plane " << i;
        }
    }
    EXPECT_STREQ(video_capture_format_name(F::invalid), "INVALID");
    EXPECT_STREQ(video_capture_format_name(static_cast<F>(99)), "INVALID");
    // v210 widths grow to a multiple of 48: 1280 becomes 27 x 48 = 1296, and 27 x 128 gives the
    // 3456 row bytes in the table.
    EXPECT_EQ(v210_padded_width(1280), 1296);
    // 65536 x 65536 x 4 is 2^34 bytes, more than an i32 size can state.
    EXPECT_FALSE(frame_layout_fits(F::rgba, 65536, 65536));
}

TEST(FrameExternal, RefusesPlanesThatCannotHoldTheirRows) {
    std::vector<u8> bytes(100);
    // Size covers rows x row bytes but not the stride: refused, no planes, no abort.
    Frame f = view(F::rgb, 4, 4, bytes, 20, 48);
    EXPECT_EQ(f.planes[0], nullptr);
    // Exactly (rows - 1) x stride + row bytes is enough.
    f = view(F::rgb, 4, 4, bytes, 20, 3 * 20 + 12);
    EXPECT_EQ(f.planes[0], bytes.data());
    // A stride below the row bytes would overlap rows.
    f = view(F::rgb, 4, 4, bytes, 8, 100);
    EXPECT_EQ(f.planes[0], nullptr);
    // Absurd sizes and a missing plane.
    f = view(F::rgba, 1 << 30, 1 << 30, bytes, 4, 100);
    EXPECT_EQ(f.planes[0], nullptr);
    f = view(F::rgb, -1, 4, bytes, 12, 100);
    EXPECT_EQ(f.planes[0], nullptr);
    const i32 sizes[3] = {16, 0, 0};
    const i32 strides[3] = {4, 4, 0};
    u8* planes[3] = {bytes.data(), nullptr, nullptr};
    // nv12 needs a second plane. With that one null the whole frame is refused, including the luma
    // plane that was given correctly.
    f = frame_new_from_external_data(F::nv12, 4, 4, sizes, strides, planes);
    EXPECT_EQ(f.planes[0], nullptr);
    // An invalid format gives no planes.
    f = view(F::invalid, 4, 4, bytes, 12, 100);
    EXPECT_EQ(f.planes[0], nullptr);
}

TEST(FrameExternal, V210StrideAndNv12Sizes) {
    std::vector<u8> bytes(5124 * 2);
    EXPECT_NE(view(F::v210, 1920, 2, bytes, 5120, 5120 * 2).planes[0], nullptr);
    EXPECT_NE(view(F::v210, 1920, 2, bytes, 5124, 5124 * 2).planes[0], nullptr); // logs, still built
    std::vector<u8> nv(64 * 64);
    const i32 sizes[3] = {16 * 16, 1000, 0};
    const i32 strides[3] = {16, 16, 0};
    u8* planes[3] = {nv.data(), nv.data() + 256, nullptr};
    const Frame f = frame_new_from_external_data(F::nv12, 16, 16, sizes, strides, planes);
    // The stated 1000 bytes are cut to what the layout uses: 8 chroma rows of 16 bytes.
    EXPECT_EQ(f.sizes[1], 8 * 16);
}

TEST(FrameCopy, NarrowSourceCopiesOnlyItsOwnRows) {
    // Source 2 pixels wide (6 bytes per row, stride 6); destination 4 wide.
    std::vector<u8> src(12);
    for (size_t i = 0; i < src.size(); ++i) {
        // Bytes 1 to 12 name their own position, so a misplaced byte shows in the comparison.
        src[i] = static_cast<u8>(i + 1);
    }
    std::vector<u8> dst(24, 0xEE);
    Frame s = view(F::rgb, 2, 2, src, 6, 12);
    Frame d = view(F::rgb, 4, 2, dst, 12, 24);
    s.timestamp = 77;
    ASSERT_TRUE(frame_copy_image_data(s, &d));
    EXPECT_EQ(d.timestamp, 77u);
    for (int row = 0; row < 2; ++row) {
        for (int b = 0; b < 12; ++b) {
            // Bytes 6 to 11 of each destination row must keep the 0xEE fill; a copy by destination
            // width would overwrite them with bytes of the next source row.
            const u8 expected = b < 6 ? static_cast<u8>(row * 6 + b + 1) : 0xEE;
            EXPECT_EQ(dst[row * 12 + b], expected) << "row " << row << " byte " << b;
        }
    }
    // Narrower destination fails; the timestamp is still written.
    Frame narrow = view(F::rgb, 1, 2, dst, 3, 6);
    narrow.timestamp = 0;
    EXPECT_FALSE(frame_copy_image_data(s, &narrow));
    EXPECT_EQ(narrow.timestamp, 77u);
}

TEST(FrameCopy, ChecksSizesWithTheStride) {
    // A destination whose size holds rows x row bytes but not its stride.
    std::vector<u8> src(4 * 3 * 4);
    std::vector<u8> dst(200);
    Frame s = view(F::rgb, 4, 4, src, 12, 48);
    // Filled in by hand, because frame_new_from_external_data would refuse this size and stride
    // and leave no plane to copy into.
    Frame d;
    d.width = 4;
    d.height = 4;
    d.format = F::rgb;
    d.planes[0] = dst.data();
    d.sizes[0] = 48;  // would need 3 x 40 + 12
    d.strides[0] = 40;
    EXPECT_FALSE(frame_copy_image_data(s, &d));
    // 3 x 40 + 12 = 132, the smallest size that holds four rows at this stride.
    d.sizes[0] = 132;
    EXPECT_TRUE(frame_copy_image_data(s, &d));
}

TEST(FrameCopy, BottomUpSourceKeepsRowAddresses) {
    const i32 w = 3, h = 4, stride = 9;
    std::vector<u8> buffer(stride * h);
    for (size_t i = 0; i < buffer.size(); ++i) {
        buffer[i] = static_cast<u8>(i * 7);
    }
    // Row 0 is the last row in memory.
    const i32 strides[3] = {-stride, 0, 0};
    // The plane pointer starts at byte 27, and the stride of -9 walks back to byte 0 at the fourth
    // row.
    u8* planes[3] = {buffer.data() + (h - 1) * stride, nullptr, nullptr};
    const Frame s = frame_new_from_strides(F::bgr, w, h, strides, planes);
    std::vector<u8> out(stride * h);
    Frame d = view(F::bgr, w, h, out, stride, stride * h);
    ASSERT_TRUE(frame_copy_image_data(s, &d));
    for (int j = 0; j < h; ++j) {
        // Row j is found through each frame's own stride, so the first output row must equal
        // buffer bytes 27 to 35.
        EXPECT_EQ(0, std::memcmp(out.data() + j * stride, s.planes[0] + j * s.strides[0], 9)) << j;
    }
    const OwnedFrame owned = frame_new_owned_copy(s);
    for (int j = 0; j < h; ++j) {
        // The copy may choose another stride or direction, hence the lookup through its own
        // stride.
        EXPECT_EQ(0, std::memcmp(owned.frame.planes[0] + j * owned.frame.strides[0], s.planes[0] + j * s.strides[0], 9));
    }
}

TEST(FrameCopy, NullPlaneMismatchFails) {
    std::vector<u8> a(64), b(64);
    const i32 sizes[3] = {16, 8, 0};
    const i32 strides[3] = {4, 4, 0};
    u8* planesA[3] = {a.data(), nullptr, nullptr};
    u8* planesB[3] = {b.data(), b.data() + 16, nullptr};
    const Frame s = frame_new_from_strides(F::nv12, 4, 4, strides, planesA);
    Frame d = frame_new_from_external_data(F::nv12, 4, 4, sizes, strides, planesB);
    // Makes sure the destination does have a chroma plane, so that the refusal below comes from
    // the source lacking one.
    ASSERT_NE(d.planes[1], nullptr);
    EXPECT_FALSE(frame_copy_image_data(s, &d));
}

TEST(FrameOwned, MoveAndFree) {
    std::vector<u8> src(12, 5);
    const Frame s = view(F::rgb, 2, 2, src, 6, 12);
    OwnedFrame a = frame_new_owned_copy(s);
    OwnedFrame b = std::move(a);
    // The moved-from frame must drop its pointers, or both objects would refer to one buffer.
    EXPECT_EQ(a.frame.planes[0], nullptr);
    ASSERT_NE(b.frame.planes[0], nullptr);
    EXPECT_EQ(b.frame.planes[0][11], 5);
    frame_free(&b);
    EXPECT_EQ(b.frame.planes[0], nullptr);
    EXPECT_EQ(OwnedFrame().frame.format, F::invalid);
}

TEST(FrameConvert, Rgb24) {
    std::vector<u8> src = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};
    const Frame s = view(F::bgr, 2, 2, src, 6, 12);
    std::vector<u8> out(12);
    ASSERT_TRUE(frame_convert_to_rgb24(s, 2, 2, out.data(), 12));
    // The source is BGR, so red is its third byte: out[0] = 30 and out[2] = 10.
    EXPECT_EQ(out[0], 30);
    EXPECT_EQ(out[2], 10);
    // 2 x 2 pixels of 3 bytes need 12, so a capacity of 11 is refused.
    EXPECT_FALSE(frame_convert_to_rgb24(s, 2, 2, out.data(), 11));
    std::vector<u8> raw10(5 * 4);
    const Frame r = view(F::raw10, 4, 4, raw10, 5, 20);
    // The frame itself is well formed, as four 10-bit pixels fill 5 bytes; it is the conversion
    // that refuses it.
    EXPECT_FALSE(frame_convert_to_rgb24(r, 4, 4, out.data(), 48 * 4));
    std::vector<u8> v210(128 * 2);
    const Frame v = view(F::v210, 6, 2, v210, 128, 256);
    EXPECT_FALSE(frame_convert_to_rgb24(v, 2, 2, out.data(), 12));
    // Planar 4:2:0 converts at even sizes; an odd width (chroma rows of its
    // own rounding that the layout does not hold) is refused, not over-read.
    std::vector<u8> yuv(6 * 4 + 2 * 3 * 2, 128);
    const i32 ys[3] = {24, 6, 6};
    const i32 yst[3] = {6, 3, 3};
    u8* yp[3] = {yuv.data(), yuv.data() + 24, yuv.data() + 30};
    const Frame even = frame_new_from_external_data(F::yuv, 6, 4, ys, yst, yp);
    std::vector<u8> rgbOut(6 * 4 * 3);
    EXPECT_TRUE(frame_convert_to_rgb24(even, 6, 4, rgbOut.data(), static_cast<i32>(rgbOut.size())));
    // The layout gives chroma rows of 5 / 2 = 2 bytes, where rounding up would read 3.
    const i32 os[3] = {20, 4, 4};
    const i32 ost[3] = {5, 2, 2};
    const Frame odd = frame_new_from_external_data(F::yuv, 5, 4, os, ost, yp);
    EXPECT_FALSE(frame_convert_to_rgb24(odd, 5, 4, rgbOut.data(), static_cast<i32>(rgbOut.size())));
    // An 8-bit Bayer mosaic is demosaiced (RGGB): a uniform mosaic stays uniform.
    std::vector<u8> bayer(16, 128);
    const Frame b = view(F::raw, 4, 4, bayer, 4, 16);
    std::vector<u8> rgb(4 * 4 * 3);
    ASSERT_TRUE(frame_convert_to_rgb24(b, 4, 4, rgb.data(), 48));
    // Index 16 is the green value of pixel 5, at column 1 and row 1, so it has neighbours on all
    // sides.
    EXPECT_NEAR(rgb[3 * 5 + 1], 128, 2);
}

} // namespace
} // namespace Kavo
