#pragma once
// Shared pieces of the encoder and streamer tests: a moving, detailed test
// pattern written into the encoder's input texture (rows bottom-up, as GL
// renders), an H.264 decoder (libavcodec) that converts decoded pictures back
// to RGB by the stream's own colour description, PSNR, NAL unit types, and a
// capture of the log lines.

#include <memory>
#include <string>
#include <vector>

#include "graphics/texture/texture.h"
#include <gtest/gtest.h>

#include "utils/types.h"

namespace Kavo::test {

// RGBA, first row = top of the picture.
std::vector<u8> make_pattern(i32 width, i32 height, i32 frame);
// Writes the pattern into the texture as GL would have rendered it (bottom row first).
void upload_pattern(Texture texture, const std::vector<u8>& rgbaTopFirst, i32 width, i32 height);

struct DecodedPicture {
    i32 width = 0;
    i32 height = 0;
    bool key = false;
    i32 colorspace = 0;  // AVColorSpace
    i32 colorRange = 0;  // AVColorRange
    std::vector<u8> rgba; // first row = top
    std::vector<std::vector<u8>> unregisteredSei; // payloads (identifier first)
};

class H264Decoder {
public:
    explicit H264Decoder(bool hevc = false);
    ~H264Decoder();
    // Decodes one access unit; false on a decoder error. Pictures gathered in pictures().
    bool decode(const u8* data, size_t size);
    // Splits an Annex B stream into access units (libavcodec's parser) and decodes them.
    bool decodeStream(const u8* data, size_t size);
    void flush();
    std::vector<DecodedPicture>& pictures() { return pictures_; }
    i32 hasBFrames() const;

private:
    void receive();
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::vector<DecodedPicture> pictures_;
};

r64 psnr_rgb(const std::vector<u8>& a, const std::vector<u8>& b);
// NAL unit types of an Annex B stream in order.
std::vector<i32> nal_types(const u8* data, size_t size, bool hevc = false);

// Captures standard error (where log lines go without a log file) from
// construction until the first query.
class LogLines {
public:
    LogLines() { ::testing::internal::CaptureStderr(); }
    ~LogLines() { (void)all(); }
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;
    const std::string& all() {
        if (!taken_) {
            text_ = ::testing::internal::GetCapturedStderr();
            taken_ = true;
        }
        return text_;
    }
    bool contains(const std::string& part) { return all().find(part) != std::string::npos; }

private:
    bool taken_ = false;
    std::string text_;
};

} // namespace Kavo::test
