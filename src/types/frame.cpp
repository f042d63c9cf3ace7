/*
 * Works out the row bytes and rows of each plane for a pixel format and size, and builds, checks,
 * copies and converts frames from those numbers. layout64 holds the table; the size functions
 * narrow its results to i32, while checks and copies use the 64-bit values directly. Views point
 * into the caller's memory, and owned frames carry heap buffers that their plane pointers point
 * into. Pixels are read in frame_copy_image_data and frame_convert_to_rgb24, and both run
 * plane_holds on the planes they read first. A plane pointer marks row 0, which with a negative
 * stride is the highest row in memory, not the start of the block.
 */
#include "types/frame.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include "utils/checked_cast.h"
#include "utils/kavo_assert.h"
#include "utils/log.h"

namespace Kavo {

namespace {

// Entries stay 0 for planes the format does not use, and plane_holds asks nothing of such a plane.
struct Layout64 {
    i64 rowBytes[3] = {0, 0, 0};
    i64 rows[3] = {0, 0, 0};
};

// The layout table in 64 bits, so that no side of i32 range overflows.
Layout64 layout64(VideoCaptureFormat format, i64 w, i64 h) {
    Layout64 l;
    if (w < 0 || h < 0) {
        return l;
    }
    auto one = [&](i64 rowBytes) {
        l.rowBytes[0] = rowBytes;
        l.rows[0] = h;
    };
    switch (format) {
    case VideoCaptureFormat::rgb:
    case VideoCaptureFormat::bgr: one(3 * w); break;
    case VideoCaptureFormat::yuv:
        // Both chroma sides truncate: 5 x 5 gives 25 luma bytes and two planes of 2 x 2, 33 bytes
        // in all.
        one(w);
        l.rowBytes[1] = l.rowBytes[2] = w / 2;
        l.rows[1] = l.rows[2] = h / 2;
        break;
    case VideoCaptureFormat::nv12:
        // U and V share one plane as byte pairs, so a chroma row is as long as a luma row: 6 x 4
        // gives 24 + 6 * 2 = 36 bytes.
        one(w);
        l.rowBytes[1] = w;
        l.rows[1] = h / 2;
        break;
    case VideoCaptureFormat::yuyv:
    case VideoCaptureFormat::uyvy:
    case VideoCaptureFormat::mono16:
    case VideoCaptureFormat::raw16: one(2 * w); break;
    case VideoCaptureFormat::raw:
    case VideoCaptureFormat::mono8: one(w); break;
    // Four pixels share five bytes. Multiplying first keeps the part group: w = 6 gives 30 / 4 =
    // 7, while 5 * (6 / 4) would give 5.
    case VideoCaptureFormat::raw10: one((5 * w) / 4); break;
    case VideoCaptureFormat::rgba:
    case VideoCaptureFormat::bgra:
    case VideoCaptureFormat::argb: one(4 * w); break;
    // Rows are made of whole 48-pixel groups of 128 bytes: w = 1280 gives 1327 / 48 = 27 groups,
    // so 3456 bytes. v210_row_bytes must agree with this.
    case VideoCaptureFormat::v210: one(((w + 47) / 48) * 128); break;
    case VideoCaptureFormat::uyyvyy: one((3 * w) / 2); break;
    default: break;
    }
    return l;
}

i64 total64(const Layout64& l) {
    return l.rowBytes[0] * l.rows[0] + l.rowBytes[1] * l.rows[1] + l.rowBytes[2] * l.rows[2];
}

// Bytes a plane must hold: (rows - 1) x |stride| + row bytes; 0 for no rows.
i64 plane_extent(i64 rows, i64 stride, i64 rowBytes) {
    if (rows <= 0 || rowBytes <= 0) {
        return 0;
    }
    // The last row needs no padding behind it: 4 rows of 80 bytes at stride 100 or -100 take 3 *
    // 100 + 80 = 380 bytes, not 400.
    return (rows - 1) * std::llabs(stride) + rowBytes;
}

// A plane holds its rows when it exists, each row fits between two row
// starts (so rows never overlap) and its size covers the extent.
bool plane_holds(const u8* plane, i64 size, i64 stride, i64 rows, i64 rowBytes) {
    // An empty plane passes even with a null pointer, such as the chroma planes of a yuv frame one
    // row high.
    if (rows <= 0 || rowBytes <= 0) {
        return true;
    }
    if (plane == nullptr || size < 0) {
        return false;
    }
    // A single row has no neighbour to run into, so its stride may be anything, 0 included.
    if (rows > 1 && std::llabs(stride) < rowBytes) {
        return false;
    }
    return size >= plane_extent(rows, stride, rowBytes);
}

// Address of row 0 relative to the lowest row address of the plane.
const u8* lowest_row(const u8* plane, i64 stride, i64 rows) {
    // With a negative stride the last row lies lowest: 4 rows at stride -100 put it 300 bytes
    // before plane.
    return stride < 0 ? plane + (rows - 1) * stride : plane;
}

} // namespace

// --- Owned frames ---

OwnedFrame::OwnedFrame(OwnedFrame&& other) noexcept : frame(other.frame) {
    // Moving a unique_ptr keeps the heap address, so the plane pointers copied with the frame stay
    // right. The source's pointers are cleared because it no longer owns that memory; its size and
    // format remain.
    for (int i = 0; i < 3; ++i) {
        buffers[i] = std::move(other.buffers[i]);
        other.frame.planes[i] = nullptr;
    }
}

// The old buffers are released before the new ones are taken over. Without the self check,
// assigning a frame to itself would free the very pixels it should keep.
OwnedFrame& OwnedFrame::operator=(OwnedFrame&& other) noexcept {
    if (this != &other) {
        frame_free(this);
        frame = other.frame;
        for (int i = 0; i < 3; ++i) {
            buffers[i] = std::move(other.buffers[i]);
            other.frame.planes[i] = nullptr;
        }
    }
    return *this;
}

// --- Layout ---

bool video_capture_format_is_valid(VideoCaptureFormat format) {
    // Compares the number itself, since a value cast from outside data may match no enumerator.
    const i32 v = static_cast<i32>(format);
    return v >= 0 && v <= 15;
}

bool frame_layout_fits(VideoCaptureFormat format, i32 width, i32 height) {
    if (!video_capture_format_is_valid(format) || width < 0 || height < 0) {
        return false;
    }
    // The limit applies to the sum of all planes, not to each plane alone.
    return total64(layout64(format, width, height)) <= 0x7FFFFFFF;
}

PlaneLayout frame_get_plane_layout(VideoCaptureFormat format, i32 width, i32 height) {
    const Layout64 l = layout64(format, width, height);
    KAVO_ASSERT(total64(l) <= 0x7FFFFFFF);
    PlaneLayout out;
    for (int i = 0; i < 3; ++i) {
        out.rowBytes[i] = static_cast<i32>(l.rowBytes[i]);
        out.rows[i] = static_cast<i32>(l.rows[i]);
    }
    return out;
}

// For example, nv12 at 1920 x 1080 gives 2073600 luma and 1036800 chroma bytes, 3110400 in total.
// Stride padding is not counted.
i32 frame_total_bytes(VideoCaptureFormat format, i32 width, i32 height) {
    const i64 total = total64(layout64(format, width, height));
    return KAVO_CAST(i32, total);
}

// Gives the bytes of pixels in a row, not the stride. A plane index outside 0..2 and a plane the
// format does not use both give 0.
i32 frame_plane_row_bytes(const Frame& frame, i32 plane) {
    if (plane < 0 || plane > 2) {
        return 0;
    }
    return KAVO_CAST(i32, layout64(frame.format, frame.width, frame.height).rowBytes[plane]);
}

// The plane loops of the view builders, the layout check and the RGB conversion run to this count,
// so a new format with several planes needs a case here as well as in layout64.
i32 frame_plane_count(VideoCaptureFormat format) {
    switch (format) {
    case VideoCaptureFormat::yuv: return 3;
    case VideoCaptureFormat::nv12: return 2;
    case VideoCaptureFormat::invalid: return 0;
    default: return video_capture_format_is_valid(format) ? 1 : 0;
    }
}

// Rounds up to whole groups of 48 pixels: 1280 becomes 27 * 48 = 1296, and 1920 stays 1920.
i32 v210_padded_width(i32 width) {
    return KAVO_CAST(i32, ((static_cast<i64>(width) + 47) / 48) * 48);
}

// Eight bytes hold three pixels. The division leaves no remainder because the padded width is a
// multiple of 48: 1296 * 8 / 3 = 3456.
i32 v210_row_bytes(i32 width) {
    return KAVO_CAST(i32, (static_cast<i64>(v210_padded_width(width)) * 8) / 3);
}

// Gives a string literal for every value, also one outside the enumerators, so the result can go
// straight into a %s.
const char* video_capture_format_name(VideoCaptureFormat format) {
    switch (format) {
    case VideoCaptureFormat::rgb: return "RGB";
    case VideoCaptureFormat::bgr: return "BGR";
    case VideoCaptureFormat::yuv: return "YUV";
    case VideoCaptureFormat::nv12: return "NV12";
    case VideoCaptureFormat::yuyv: return "YUYV";
    case VideoCaptureFormat::uyvy: return "UYVY";
    case VideoCaptureFormat::raw: return "RAW (Bayer 8)";
    case VideoCaptureFormat::mono16: return "Mono16";
    case VideoCaptureFormat::raw16: return "RAW16 (Bayer 16)";
    case VideoCaptureFormat::mono8: return "Mono8";
    case VideoCaptureFormat::raw10: return "Raw10";
    case VideoCaptureFormat::rgba: return "RGBA";
    case VideoCaptureFormat::v210: return "v210";
    case VideoCaptureFormat::bgra: return "BGRA";
    case VideoCaptureFormat::argb: return "ARGB";
    case VideoCaptureFormat::uyyvyy: return "UYYVYY (YCbCr411)";
    default: return "INVALID";
    }
}

// --- Views ---

static Frame frame_without_planes(VideoCaptureFormat format, i32 width, i32 height) {
    Frame frame;
    frame.width = width;
    frame.height = height;
    frame.format = format;
    return frame;
}

// All planes are checked before the first one is stored, so a refused frame has no planes rather
// than some of them.
Frame frame_new_from_external_data(VideoCaptureFormat format, i32 width, i32 height, const i32 sizes[3],
                                   const i32 strides[3], u8* const planes[3]) {
    Frame frame = frame_without_planes(format, width, height);
    if (!video_capture_format_is_valid(format)) {
        return frame;
    }
    if (!frame_layout_fits(format, width, height)) {
        KAVO_LOG_ERROR("Refusing %s frame of %d x %d: size out of range", video_capture_format_name(format),
                       width, height);
        return frame;
    }
    const Layout64 l = layout64(format, width, height);
    const i32 count = frame_plane_count(format);
    for (i32 i = 0; i < count; ++i) {
        if (!plane_holds(planes[i], sizes[i], strides[i], l.rows[i], l.rowBytes[i])) {
            KAVO_LOG_ERROR("Refusing %s frame of %d x %d: plane %d (size %d, stride %d) cannot hold %lld rows "
                           "of %lld bytes",
                           video_capture_format_name(format), width, height, i, sizes[i], strides[i],
                           static_cast<long long>(l.rows[i]), static_cast<long long>(l.rowBytes[i]));
            return frame;
        }
    }
    // This only logs; the frame is still accepted with the stride as given. At width 1280 a stride
    // of 3500 passes plane_holds, which needs 3456, but is reported here.
    if (format == VideoCaptureFormat::v210 && strides[0] % 128 != 0) {
        KAVO_LOG_ERROR("v210 frame stride not a multiple of 128 bytes, which v210 rows must be; "
                       "the picture may show wrongly");
    }
    for (i32 i = 0; i < count; ++i) {
        frame.planes[i] = planes[i];
        frame.strides[i] = strides[i];
        frame.sizes[i] = sizes[i];
    }
    // Cuts off surplus bytes behind the rows. With 4 luma rows at stride 100, a given size of 500
    // is stored as 400, while 380, which leaves out the last row's padding, stays 380.
    if (format == VideoCaptureFormat::nv12) {
        for (i32 i = 0; i < 2; ++i) {
            const i64 full = l.rows[i] * std::llabs(strides[i]);
            frame.sizes[i] = static_cast<i32>(std::min<i64>(full, sizes[i]));
        }
    }
    return frame;
}

Frame frame_new_from_strides(VideoCaptureFormat format, i32 width, i32 height, const i32 strides[3],
                             u8* const planes[3]) {
    Frame frame = frame_without_planes(format, width, height);
    if (!video_capture_format_is_valid(format)) {
        return frame;
    }
    const Layout64 l = layout64(format, width, height);
    const i32 count = frame_plane_count(format);
    for (i32 i = 0; i < count; ++i) {
        // Multiplied in 64 bits because rows times stride can pass the i32 range; the stored size
        // is then capped at the largest i32.
        const i64 size = l.rows[i] * std::llabs(static_cast<i64>(strides[i]));
        frame.planes[i] = planes[i];
        frame.strides[i] = strides[i];
        frame.sizes[i] = static_cast<i32>(std::min<i64>(size, 0x7FFFFFFF));
    }
    return frame;
}

// A frame without rows passes even with null planes, so a caller that needs pixels must test the
// size as well, as frame_convert_to_rgb24 does.
bool frame_planes_hold_layout(const Frame& frame) {
    if (!video_capture_format_is_valid(frame.format) || !frame_layout_fits(frame.format, frame.width, frame.height)) {
        return false;
    }
    const Layout64 l = layout64(frame.format, frame.width, frame.height);
    for (i32 i = 0; i < frame_plane_count(frame.format); ++i) {
        if (!plane_holds(frame.planes[i], frame.sizes[i], frame.strides[i], l.rows[i], l.rowBytes[i])) {
            return false;
        }
    }
    return true;
}

// --- Copies ---

bool frame_copy_image_data(const Frame& src, Frame* dst) {
    dst->timestamp = src.timestamp;
    if (src.format != dst->format || src.width > dst->width || src.height != dst->height ||
        !frame_layout_fits(src.format, src.width, src.height)) {
        return false;
    }
    // The source's rows are copied: a narrower source never pulls in bytes
    // from beyond its own rows.
    const Layout64 l = layout64(src.format, src.width, src.height);
    // Every plane is checked before any byte is copied, so a failure on a later plane cannot leave
    // a half-written picture. All three slots are compared, including those the format does not
    // use: a pointer set there on one side only also fails the copy.
    for (int i = 0; i < 3; ++i) {
        const bool hasSrc = src.planes[i] != nullptr;
        const bool hasDst = dst->planes[i] != nullptr;
        if (hasSrc != hasDst) {
            return false;
        }
        if (!hasSrc) {
            continue;
        }
        if (!plane_holds(src.planes[i], src.sizes[i], src.strides[i], l.rows[i], l.rowBytes[i]) ||
            !plane_holds(dst->planes[i], dst->sizes[i], dst->strides[i], l.rows[i], l.rowBytes[i])) {
            return false;
        }
    }
    for (int i = 0; i < 3; ++i) {
        if (src.planes[i] == nullptr || l.rows[i] <= 0 || l.rowBytes[i] <= 0) {
            continue;
        }
        const size_t rowBytes = static_cast<size_t>(l.rowBytes[i]);
        // Rows without gaps on both sides form one block and go in a single copy. Negative strides
        // never match the row bytes, so bottom-up pictures take the loop below.
        if (src.strides[i] == dst->strides[i] && src.strides[i] == l.rowBytes[i]) {
            std::memcpy(dst->planes[i], src.planes[i], rowBytes * static_cast<size_t>(l.rows[i]));
            continue;
        }
        // Each side steps by its own stride, so a bottom-up source can fill a top-down
        // destination. Padding, and destination pixels to the right of a narrower source, stay
        // untouched.
        for (i64 j = 0; j < l.rows[i]; ++j) {
            std::memcpy(dst->planes[i] + j * dst->strides[i], src.planes[i] + j * src.strides[i], rowBytes);
        }
    }
    return true;
}

OwnedFrame frame_new_owned_copy(const Frame& src) {
    OwnedFrame owned;
    owned.frame.width = src.width;
    owned.frame.height = src.height;
    owned.frame.timestamp = src.timestamp;
    owned.frame.format = src.format;
    const i64 rows[3] = {layout64(src.format, src.width, src.height).rows[0],
                         layout64(src.format, src.width, src.height).rows[1],
                         layout64(src.format, src.width, src.height).rows[2]};
    for (int i = 0; i < 3; ++i) {
        if (src.planes[i] == nullptr) {
            continue;
        }
        const size_t size = KAVO_CAST(size_t, src.sizes[i]);
        // make_unique zero-fills the buffer, so the gaps between rows, which the copy skips, hold
        // zeros and not the source's bytes. A plane of size 0 still gets one byte.
        owned.buffers[i] = std::make_unique<u8[]>(std::max<size_t>(size, 1));
        owned.frame.sizes[i] = src.sizes[i];
        owned.frame.strides[i] = src.strides[i];
        // Row 0 sits as far into the buffer as it sits above the lowest row in the source.
        const u8* low = lowest_row(src.planes[i], src.strides[i], rows[i]);
        // With 4 rows at stride -100, low is 300 bytes before row 0. Row 0 therefore starts at
        // offset 300 of the buffer and row 3 at offset 0, and the source's negative stride works
        // unchanged.
        owned.frame.planes[i] = owned.buffers[i].get() + (src.planes[i] - low);
    }
    KAVO_ASSERT(frame_copy_image_data(src, &owned.frame));
    return owned;
}

// The plane pointers lead into the buffers, so they are cleared along with them. Sizes and strides
// stay, and a second call does nothing more.
void frame_free(OwnedFrame* frame) {
    for (int i = 0; i < 3; ++i) {
        frame->buffers[i].reset();
        frame->frame.planes[i] = nullptr;
    }
}

// --- RGB for plug-ins ---

bool frame_convert_to_rgb24(const Frame& src, i32 dstWidth, i32 dstHeight, u8* dst, i32 dstSize) {
    // The destination has no row padding: 640 x 360 needs 691200 bytes.
    const i64 needed = static_cast<i64>(std::max(dstWidth, 0)) * std::max(dstHeight, 0) * 3;
    if (dst == nullptr || dstSize < needed || dstWidth <= 0 || dstHeight <= 0) {
        return false;
    }
    // raw and raw16 are read as an RGGB mosaic, and the 16-bit formats as little-endian.
    AVPixelFormat pixelFormat = AV_PIX_FMT_NONE;
    switch (src.format) {
    case VideoCaptureFormat::rgb: pixelFormat = AV_PIX_FMT_RGB24; break;
    case VideoCaptureFormat::bgr: pixelFormat = AV_PIX_FMT_BGR24; break;
    case VideoCaptureFormat::yuv: pixelFormat = AV_PIX_FMT_YUV420P; break;
    case VideoCaptureFormat::nv12: pixelFormat = AV_PIX_FMT_NV12; break;
    case VideoCaptureFormat::yuyv: pixelFormat = AV_PIX_FMT_YUYV422; break;
    case VideoCaptureFormat::uyvy: pixelFormat = AV_PIX_FMT_UYVY422; break;
    case VideoCaptureFormat::raw: pixelFormat = AV_PIX_FMT_BAYER_RGGB8; break;
    case VideoCaptureFormat::mono16: pixelFormat = AV_PIX_FMT_GRAY16LE; break;
    case VideoCaptureFormat::raw16: pixelFormat = AV_PIX_FMT_BAYER_RGGB16LE; break;
    case VideoCaptureFormat::mono8: pixelFormat = AV_PIX_FMT_GRAY8; break;
    case VideoCaptureFormat::rgba: pixelFormat = AV_PIX_FMT_RGBA; break;
    case VideoCaptureFormat::bgra: pixelFormat = AV_PIX_FMT_BGRA; break;
    case VideoCaptureFormat::argb: pixelFormat = AV_PIX_FMT_ARGB; break;
    case VideoCaptureFormat::uyyvyy: pixelFormat = AV_PIX_FMT_UYYVYY411; break;
    default: return false;
    }
    // libswscale reads whole chroma rows of its own rounding: only sizes it
    // cannot over-read (even sides for subsampled formats) are accepted.
    if (src.width <= 0 || src.height <= 0 || !frame_planes_hold_layout(src)) {
        return false;
    }
    const bool planar420 = src.format == VideoCaptureFormat::yuv || src.format == VideoCaptureFormat::nv12;
    const bool pairs = planar420 || src.format == VideoCaptureFormat::yuyv || src.format == VideoCaptureFormat::uyvy;
    // At width 5 the layout table gives a yuv chroma row 5 / 2 = 2 bytes, but libswscale rounds up
    // and reads 3. uyyvyy packs four pixels into six bytes, hence its multiple of four.
    if ((pairs && src.width % 2 != 0) || (planar420 && src.height % 2 != 0) ||
        (src.format == VideoCaptureFormat::uyyvyy && src.width % 4 != 0)) {
        return false;
    }
    // libswscale reads and writes whole SIMD blocks past the ends of rows and
    // planes: it works on padded copies, and only the picture's bytes go back
    // into the caller's buffer.
    AVFrame* in = av_frame_alloc();
    AVFrame* out = av_frame_alloc();
    SwsContext* context = sws_getContext(src.width, src.height, pixelFormat, dstWidth, dstHeight, AV_PIX_FMT_RGB24,
                                         SWS_POINT, nullptr, nullptr, nullptr);
    // A failure from here on only clears ok, so every path reaches the release calls at the end.
    bool ok = in != nullptr && out != nullptr && context != nullptr;
    if (ok) {
        in->width = src.width;
        in->height = src.height;
        in->format = pixelFormat;
        out->width = dstWidth;
        out->height = dstHeight;
        out->format = AV_PIX_FMT_RGB24;
        // av_frame_get_buffer sizes the planes from the width, height and format set above, so
        // those must come first.
        ok = av_frame_get_buffer(in, 64) >= 0 && av_frame_get_buffer(out, 64) >= 0;
    }
    if (ok) {
        const Layout64 l = layout64(src.format, src.width, src.height);
        // Row by row, because the line size libav chose may differ from the source stride. A
        // bottom-up source is turned top-down here, as the line sizes of in are positive.
        for (int i = 0; i < frame_plane_count(src.format); ++i) {
            for (i64 j = 0; j < l.rows[i]; ++j) {
                std::memcpy(in->data[i] + j * in->linesize[i], src.planes[i] + j * src.strides[i],
                            static_cast<size_t>(l.rowBytes[i]));
            }
        }
        const int rows = sws_scale(context, in->data, in->linesize, 0, src.height, out->data, out->linesize);
        // sws_scale returns the number of rows written; fewer than asked for counts as failure,
        // and dst is then left untouched.
        ok = rows == dstHeight;
        for (i32 j = 0; ok && j < dstHeight; ++j) {
            std::memcpy(dst + static_cast<i64>(j) * dstWidth * 3, out->data[0] + static_cast<i64>(j) * out->linesize[0],
                        static_cast<size_t>(dstWidth) * 3);
        }
    }
    // These calls accept null, so whichever of the three could not be made needs no test.
    sws_freeContext(context);
    av_frame_free(&in);
    av_frame_free(&out);
    return ok;
}

} // namespace Kavo
