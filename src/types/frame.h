#pragma once
// Kavo::Frame: the plain record every captured picture travels as. It names a
// pixel format, a size, a timestamp and up to three planes of pixel memory
// that it does not own (a view); Kavo::OwnedFrame holds a frame together with
// the heap buffers of its planes.
//
// The plane layout table (frame_get_plane_layout) is the single source of
// every size computation on the video path: frame checks, copies, image
// transfer slots, recorder row sizes and capture buffers.
//
//   format  planes  plane 0 (row bytes x rows)  plane 1        plane 2
//   rgb/bgr   1     3w x h
//   yuv       3     w x h                       w/2 x h/2      w/2 x h/2
//   nv12      2     w x h                       w x h/2
//   yuyv/uyvy 1     2w x h
//   raw/mono8 1     w x h
//   mono16/raw16 1  2w x h
//   raw10     1     (5w)/4 x h
//   rgba/bgra/argb 1 4w x h
//   v210      1     v210_row_bytes(w) x h  (128 bytes per 48 pixels)
//   uyyvyy    1     (3w)/2 x h
// Divisions truncate; odd heights lose their last chroma row.
//
// Strides may be negative (bottom-up pictures): row j of a plane starts at
// plane + j x stride. A plane's size is the number of bytes available from
// its lowest row address; a well-formed plane holds
// (rows - 1) x |stride| + row bytes of them.

#include <memory>

#include "config/panorama_video_settings_inputs.h"
#include "utils/types.h"

namespace Kavo {

struct Frame {
    i32 width = 0;
    i32 height = 0;
    u64 timestamp = 0; // in the source's own units; copies carry it
    VideoCaptureFormat format = VideoCaptureFormat::invalid;
    u8* planes[3] = {nullptr, nullptr, nullptr};
    i32 sizes[3] = {0, 0, 0};
    i32 strides[3] = {0, 0, 0};
};

// A frame that owns its plane buffers. Move-only; an empty one has format
// invalid and no planes.
struct OwnedFrame {
    Frame frame;
    std::unique_ptr<u8[]> buffers[3];

    OwnedFrame() = default;
    OwnedFrame(OwnedFrame&& other) noexcept;
    OwnedFrame& operator=(OwnedFrame&& other) noexcept;
    OwnedFrame(const OwnedFrame&) = delete;
    OwnedFrame& operator=(const OwnedFrame&) = delete;
};

struct PlaneLayout {
    i32 rowBytes[3] = {0, 0, 0};
    i32 rows[3] = {0, 0, 0};
};

// --- The layout table as functions ---
// Zeros for an invalid format or a negative size; a layout whose bytes do not
// fit in 32 bits is a broken invariant (check frame_layout_fits first for
// sizes from outside data).
PlaneLayout frame_get_plane_layout(VideoCaptureFormat format, i32 width, i32 height);
// False when the format is outside 0..15, a side is negative or the frame's
// bytes would not fit in a signed 32-bit count.
bool frame_layout_fits(VideoCaptureFormat format, i32 width, i32 height);
i32 frame_total_bytes(VideoCaptureFormat format, i32 width, i32 height);
i32 frame_plane_row_bytes(const Frame& frame, i32 plane);
i32 frame_plane_count(VideoCaptureFormat format);
i32 v210_row_bytes(i32 width);
i32 v210_padded_width(i32 width);
const char* video_capture_format_name(VideoCaptureFormat format);
bool video_capture_format_is_valid(VideoCaptureFormat format); // 0..15

// --- Views ---
// A view over caller-owned planes described by outside data (a camera SDK,
// a decoder, a file). Only the planes the format uses are taken. A plane
// whose size cannot hold its rows at its stride, a missing plane or a size
// that does not fit is refused with a logged error: the frame then has no
// planes, so copies from it fail. The timestamp is 0. For nv12 the stored
// sizes are rows x |stride| of each plane (clamped to the given sizes).
Frame frame_new_from_external_data(VideoCaptureFormat format, i32 width, i32 height, const i32 sizes[3],
                                   const i32 strides[3], u8* const planes[3]);
// A view for sources that give strides but no sizes: each used plane's size
// is its rows x |stride|. Nothing is checked.
Frame frame_new_from_strides(VideoCaptureFormat format, i32 width, i32 height, const i32 strides[3],
                             u8* const planes[3]);
// True when every plane the format uses is present and holds its rows at its stride.
bool frame_planes_hold_layout(const Frame& frame);

// --- Copies ---
// Copies the source's pixels into a frame whose planes are allocated (an
// image transfer slot, an owned frame). dst.timestamp = src.timestamp first,
// always. Fails (false, nothing else changed) unless the formats are equal,
// src.width <= dst.width, the heights are equal, each plane is present in
// both or in neither, and both hold the source's rows at their strides
// (checked in 64 bits). Row j of plane i: source row bytes from
// src.planes[i] + j x src.strides[i] to dst.planes[i] + j x dst.strides[i].
bool frame_copy_image_data(const Frame& src, Frame* dst);
// A frame owning copies of the source's planes (sizes and strides taken from
// the source). A source whose planes do not hold their layout is a broken
// invariant of the caller.
OwnedFrame frame_new_owned_copy(const Frame& src);
// Releases the buffers; the frame keeps its size and format with null planes.
void frame_free(OwnedFrame* frame);

// --- RGB for plug-ins ---
// Scales and converts into packed 8-bit RGB rows of dstWidth x 3 bytes with
// libswscale (nearest neighbour). False for raw10, v210 and invalid frames,
// a destination too small, or a source whose planes do not hold their layout.
bool frame_convert_to_rgb24(const Frame& src, i32 dstWidth, i32 dstHeight, u8* dst, i32 dstSize);

} // namespace Kavo
