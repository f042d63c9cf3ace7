#pragma once
// The `.qraw` raw recording file: one stream of an entity's recording, record
// by record, as the recorder wrote it. All numbers are little-endian.
//
//   file      RawRecordingFileHeader (16 bytes at offset 0)
//             records, each right after the previous one (a ring-buffer file
//             wraps back to offset 16)
//             [index block, only when the file was closed normally:
//              RawRecordingIndexHeader, count x RawRecordingIndexEntry,
//              RawRecordingFooter, which ends the file]
//
//   file header   u32 0xFEEDFEED | u32 start time nanoseconds | u64 start time
//                 seconds since the Unix epoch (0: no wall clock)
//
//   record    offset  width  field
//             0       u32    0xAAAAFEED
//             4       u32    stream id
//             8       u32    reserved, 0
//             12      u32    width (0 for coded pictures and data blocks)
//             16      u32    height (likewise)
//             20      i32    pixel format: a VideoCaptureFormat value or a
//                            RawRecordingBlockKind (plug-in data blocks: any
//                            32-bit kind of their own)
//             24      u64    source timestamp
//             32      u64    recorder time, ns since the recording's start
//             40      u64    payload size n
//             48      n      payload
//             48+n    u32    0xBACCDEEF | u32 metadata size m
//             56+n    m      metadata (Kavo::FrameMetadata bytes)
//             56+n+m  u32    0xBACCBEEF | u32 m again
//             a record takes 64 + n + m bytes
//
//   index header  u32 0xABCDFEED | u32 0
//   index entry   u64 record offset | u64 recorder time   (16 bytes each)
//   footer        u32 0xDCBAFEED | u32 entry count         (last 8 bytes)
//
// A picture's payload holds its planes packed row by row without padding
// (yuv: Y, then U and V of w/2 x h/2); a source with padded rows gives a
// larger payload whose tail is zero. Readers take the packed planes from the
// start.

#include <cstddef>

#include "config/panorama_video_settings_inputs.h"
#include "utils/types.h"

namespace Kavo {

constexpr u32 raw_recording_file_magic = 0xFEEDFEEDu;
constexpr u32 raw_recording_frame_magic = 0xAAAAFEEDu;
constexpr u32 raw_recording_metadata_magic = 0xBACCDEEFu;
constexpr u32 raw_recording_end_magic = 0xBACCBEEFu;
constexpr u32 raw_recording_index_magic = 0xABCDFEEDu;
constexpr u32 raw_recording_footer_magic = 0xDCBAFEEDu;

constexpr size_t raw_recording_file_header_size = 16;
constexpr size_t raw_recording_frame_header_size = 48;
constexpr size_t raw_recording_marker_size = 8; // metadata marker, end marker
constexpr size_t raw_recording_record_overhead = 64; // header + both markers
constexpr size_t raw_recording_index_header_size = 8;
constexpr size_t raw_recording_index_entry_size = 16;
constexpr size_t raw_recording_footer_size = 8;
constexpr u32 raw_recording_max_index_entries = 2147483647u;
// The largest metadata block a reader takes: a frame's metadata (its
// sender's user data and packed viewports) is a few hundred bytes; coded
// pictures and data blocks carry none. A record claiming more is refused
// before anything is allocated for it.
constexpr u64 raw_recording_max_metadata_size = u64{1} << 20;

// Pixel format values of records that hold no picture.
enum class RawRecordingBlockKind : i32 {
    coded_h264 = -4601,
    coded_h265 = -4602,
    coded_mjpeg = -4603,
    zirodava_statistics = -4701,
    audio_datagram = -4702,
    extended_statistics = -4703,
};

struct RawRecordingFileHeader {
    u32 startNanoseconds = 0;
    u64 startSeconds = 0;
};

struct RawRecordingFrameHeader {
    u32 streamId = 0;
    u32 width = 0;
    u32 height = 0;
    i32 pixelFormat = 0; // VideoCaptureFormat or RawRecordingBlockKind
    u64 sourceTimestamp = 0;
    u64 recorderTime = 0; // ns since the recording's start
    u64 payloadSize = 0;
};

struct RawRecordingIndexEntry {
    u64 offset = 0;
    u64 recorderTime = 0;
};

// --- Encoding of the fixed-size parts ---
void raw_recording_encode_file_header(const RawRecordingFileHeader& header, u8 out[16]);
// False when the magic is not the file magic.
bool raw_recording_decode_file_header(const u8 in[16], RawRecordingFileHeader* out);
void raw_recording_encode_frame_header(const RawRecordingFrameHeader& header, u8 out[48]);
// False when the magic is not the record magic.
bool raw_recording_decode_frame_header(const u8 in[48], RawRecordingFrameHeader* out);
// A two-word marker: magic, then a size.
void raw_recording_encode_marker(u32 magic, u32 size, u8 out[8]);
u32 raw_recording_read_u32(const u8* in);
u64 raw_recording_read_u64(const u8* in);
void raw_recording_write_u32(u32 value, u8* out);
void raw_recording_write_u64(u64 value, u8* out);

// --- Kinds ---
// The picture formats a recording holds: rgb, bgr, yuv, yuyv, uyvy, raw,
// mono16, raw16, mono8 and uyyvyy.
bool raw_recording_is_recorded_picture_format(i32 pixelFormat);
// A coded picture record (-4601..-4603).
bool raw_recording_is_coded_kind(i32 pixelFormat);
// The hardware decoder's codec value of a coded kind (h264 0, h265 1, mjpeg
// 2); -1 for other kinds.
i32 raw_recording_codec_of_kind(i32 pixelFormat);
// -4601 minus the codec; codec outside 0..2 is a broken invariant ("Invalid enum value").
i32 raw_recording_kind_of_codec(i32 codec);
// Bytes of the packed planes of a recorded picture format; -1 for other
// formats and for sizes whose bytes do not fit in a signed 32-bit count.
i64 raw_recording_packed_picture_bytes(i32 pixelFormat, u32 width, u32 height);

} // namespace Kavo
