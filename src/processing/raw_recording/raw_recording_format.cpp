/*
 * Converts the fixed-size parts of a recording file to bytes and back, and sorts pixel format
 * values into recorded pictures, coded pictures and the rest. Encoders and decoders go through the
 * read and write helpers, which move single bytes by shifting, so the byte order does not depend
 * on the machine and buffers need no alignment. The decoders test the magic first and leave the
 * output untouched when it differs. No function checks a buffer's length; the caller provides the
 * full size.
 */
#include "processing/raw_recording/raw_recording_format.h"

#include "types/frame.h"
#include "utils/kavo_assert.h"

namespace Kavo {

u32 raw_recording_read_u32(const u8* in) {
    // Each byte is widened before its shift; as a promoted int, a top byte of 0x80 or more would
    // not fit after << 24. The bytes ED FE ED FE give 0xFEEDFEED.
    return static_cast<u32>(in[0]) | static_cast<u32>(in[1]) << 8 | static_cast<u32>(in[2]) << 16 |
           static_cast<u32>(in[3]) << 24;
}

u64 raw_recording_read_u64(const u8* in) {
    return static_cast<u64>(raw_recording_read_u32(in)) | static_cast<u64>(raw_recording_read_u32(in + 4)) << 32;
}

void raw_recording_write_u32(u32 value, u8* out) {
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<u8>(value >> (8 * i));
    }
}

void raw_recording_write_u64(u64 value, u8* out) {
    for (int i = 0; i < 8; ++i) {
        out[i] = static_cast<u8>(value >> (8 * i));
    }
}

void raw_recording_encode_file_header(const RawRecordingFileHeader& header, u8 out[16]) {
    raw_recording_write_u32(raw_recording_file_magic, out);
    raw_recording_write_u32(header.startNanoseconds, out + 4);
    raw_recording_write_u64(header.startSeconds, out + 8);
}

bool raw_recording_decode_file_header(const u8 in[16], RawRecordingFileHeader* out) {
    if (raw_recording_read_u32(in) != raw_recording_file_magic) {
        return false;
    }
    out->startNanoseconds = raw_recording_read_u32(in + 4);
    out->startSeconds = raw_recording_read_u64(in + 8);
    return true;
}

void raw_recording_encode_frame_header(const RawRecordingFrameHeader& header, u8 out[48]) {
    raw_recording_write_u32(raw_recording_frame_magic, out);
    raw_recording_write_u32(header.streamId, out + 4);
    raw_recording_write_u32(0, out + 8);
    raw_recording_write_u32(header.width, out + 12);
    raw_recording_write_u32(header.height, out + 16);
    // Block kinds are negative and survive the trip through u32: -4601 is stored as 0xFFFFEE07,
    // and the decoder's cast restores it.
    raw_recording_write_u32(static_cast<u32>(header.pixelFormat), out + 20);
    raw_recording_write_u64(header.sourceTimestamp, out + 24);
    raw_recording_write_u64(header.recorderTime, out + 32);
    raw_recording_write_u64(header.payloadSize, out + 40);
}

bool raw_recording_decode_frame_header(const u8 in[48], RawRecordingFrameHeader* out) {
    if (raw_recording_read_u32(in) != raw_recording_frame_magic) {
        return false;
    }
    // The reserved word at offset 8 is skipped, so its value does not matter to a reader. Sizes
    // are returned as the file states them.
    out->streamId = raw_recording_read_u32(in + 4);
    out->width = raw_recording_read_u32(in + 12);
    out->height = raw_recording_read_u32(in + 16);
    out->pixelFormat = static_cast<i32>(raw_recording_read_u32(in + 20));
    out->sourceTimestamp = raw_recording_read_u64(in + 24);
    out->recorderTime = raw_recording_read_u64(in + 32);
    out->payloadSize = raw_recording_read_u64(in + 40);
    return true;
}

void raw_recording_encode_marker(u32 magic, u32 size, u8 out[8]) {
    raw_recording_write_u32(magic, out);
    raw_recording_write_u32(size, out + 4);
}

bool raw_recording_is_recorded_picture_format(i32 pixelFormat) {
    switch (static_cast<VideoCaptureFormat>(pixelFormat)) {
    case VideoCaptureFormat::rgb:
    case VideoCaptureFormat::bgr:
    case VideoCaptureFormat::yuv:
    case VideoCaptureFormat::yuyv:
    case VideoCaptureFormat::uyvy:
    case VideoCaptureFormat::raw:
    case VideoCaptureFormat::mono16:
    case VideoCaptureFormat::raw16:
    case VideoCaptureFormat::mono8:
    case VideoCaptureFormat::uyyvyy: return true;
    // Block kinds and unknown values end here. A format not listed above also gets no size from
    // raw_recording_packed_picture_bytes.
    default: return false;
    }
}

bool raw_recording_is_coded_kind(i32 pixelFormat) {
    return raw_recording_codec_of_kind(pixelFormat) >= 0;
}

i32 raw_recording_codec_of_kind(i32 pixelFormat) {
    // In 64 bits: the kind comes from the file and may be any i32.
    const i64 codec = static_cast<i64>(RawRecordingBlockKind::coded_h264) - static_cast<i64>(pixelFormat);
    // Kinds count downwards: -4602 gives 1, while -4701 gives 100 and falls outside the range.
    return codec >= 0 && codec <= 2 ? static_cast<i32>(codec) : -1;
}

i32 raw_recording_kind_of_codec(i32 codec) {
    // A codec comes from the program and not from a file, so a wrong one aborts where
    // raw_recording_codec_of_kind just returns -1.
    if (codec < 0 || codec > 2) {
        dump_core_and_abort("Invalid enum value");
    }
    return static_cast<i32>(RawRecordingBlockKind::coded_h264) - codec;
}

i64 raw_recording_packed_picture_bytes(i32 pixelFormat, u32 width, u32 height) {
    // Tested before the casts below, since a larger width or height would turn negative as an i32.
    if (!raw_recording_is_recorded_picture_format(pixelFormat) || width > 0x7fffffffu || height > 0x7fffffffu) {
        return -1;
    }
    const auto format = static_cast<VideoCaptureFormat>(pixelFormat);
    const auto w = static_cast<i32>(width);
    const auto h = static_cast<i32>(height);
    // Each side can fit while the product does not: mono8 at 65536 x 65536 needs 2^32 bytes. This
    // has to come before frame_total_bytes.
    if (!frame_layout_fits(format, w, h)) {
        return -1;
    }
    return frame_total_bytes(format, w, h);
}

} // namespace Kavo
