/*
 * Makes synthetic pictures, puts them into a GL texture, turns encoded H.264 or HEVC bytes back
 * into RGBA and scores the difference. Bytes enter the decoder through decode(), or through
 * decodeStream(), which cuts them into access units and passes each to decode(). Both end in
 * receive(), which converts the frames that are ready and appends them to pictures_ in output
 * order. One packet and one frame are reused for all calls, so a decoder object is stateful and
 * must see its stream in order.
 */
#include "encoder_test_support.h"

#include <algorithm>
#include <cmath>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include "graphics/gl/gl_api.h"

namespace Kavo::test {

// The result depends only on the arguments, so a test can rebuild the expected picture of frame i
// after decoding instead of storing it.
std::vector<u8> make_pattern(i32 width, i32 height, i32 frame) {
    std::vector<u8> p(static_cast<size_t>(width) * height * 4);
    const r32 t = static_cast<r32>(frame) * 0.15f;
    for (i32 y = 0; y < height; ++y) {
        for (i32 x = 0; x < width; ++x) {
            const r32 fx = static_cast<r32>(x) / static_cast<r32>(width);
            const r32 fy = static_cast<r32>(y) / static_cast<r32>(height);
            // Smooth plasma plus a moving bar: detail at several scales, colour everywhere.
            const r32 v = std::sin(fx * 12.0f + t) + std::sin(fy * 9.0f - t * 0.7f) +
                          std::sin((fx + fy) * 7.0f + t * 1.3f);
            u8* px = &p[(static_cast<size_t>(y) * width + x) * 4];
            // v lies between -3 and 3, so this sum can reach 308. The clamp is needed because
            // converting an out-of-range float to u8 is undefined.
            px[0] = static_cast<u8>(std::clamp(128.0f + 40.0f * v + 60.0f * fx, 0.0f, 255.0f));
            px[1] = static_cast<u8>(std::clamp(128.0f + 40.0f * std::sin(v * 1.7f) - 50.0f * fy, 0.0f, 255.0f));
            px[2] = static_cast<u8>(std::clamp(128.0f - 40.0f * v + 40.0f * std::cos(fx * 5.0f), 0.0f, 255.0f));
            px[3] = 255;
            // The bar moves 8 pixels a frame and starts again at the left: at width 640, frame 12
            // covers columns 96 to 111 and frame 80 is back at 0. Near the right edge it is cut
            // off, not wrapped.
            const i32 bar = (frame * 8) % width;
            if (x >= bar && x < bar + 16 && y < height / 4) {
                px[0] = 250;
                px[1] = 250;
                px[2] = 20;
            }
        }
    }
    return p;
}

void upload_pattern(Texture texture, const std::vector<u8>& rgba, i32 width, i32 height) {
    std::vector<u8> flipped(rgba.size());
    const size_t row = static_cast<size_t>(width) * 4;
    for (i32 y = 0; y < height; ++y) {
        // Reverses the row order: at height 360, texture row 0 receives picture row 359.
        std::copy_n(&rgba[static_cast<size_t>(height - 1 - y) * row], row, &flipped[static_cast<size_t>(y) * row]);
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTextureSubImage2D(texture.getGlName(), 0, 0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, flipped.data());
}

struct H264Decoder::Impl {
    AVCodecParserContext* parser = nullptr;
    AVCodecContext* ctx = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
};

H264Decoder::H264Decoder(bool hevc) : impl_(std::make_unique<Impl>()) {
    const AVCodec* codec = avcodec_find_decoder(hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
    impl_->ctx = avcodec_alloc_context3(codec);
    // Frame threading would delay output by some frames, while the tests count one picture right
    // after each access unit.
    impl_->ctx->thread_count = 1;
    avcodec_open2(impl_->ctx, codec, nullptr);
    impl_->packet = av_packet_alloc();
    impl_->frame = av_frame_alloc();
    impl_->parser = av_parser_init(codec->id);
}

// Defined here because Impl is complete only in this file, and destroying the unique_ptr needs the
// complete type.
H264Decoder::~H264Decoder() {
    av_frame_free(&impl_->frame);
    av_packet_free(&impl_->packet);
    av_parser_close(impl_->parser);
    avcodec_free_context(&impl_->ctx);
}

bool H264Decoder::decodeStream(const u8* data, size_t size) {
    // libavcodec may read past the end of its input, so the copy carries the required zeroed
    // padding.
    std::vector<u8> padded(size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    std::copy_n(data, size, padded.data());
    const u8* p = padded.data();
    int left = static_cast<int>(size);
    while (left > 0) {
        u8* out = nullptr;
        int outSize = 0;
        // Returns the bytes consumed. outSize stays 0 until a whole access unit has been gathered.
        const int used = av_parser_parse2(impl_->parser, impl_->ctx, &out, &outSize, p, left, AV_NOPTS_VALUE,
                                          AV_NOPTS_VALUE, 0);
        if (used < 0) {
            return false;
        }
        p += used;
        left -= used;
        if (outSize > 0 && !decode(out, static_cast<size_t>(outSize))) {
            return false;
        }
    }
    u8* out = nullptr;
    int outSize = 0;
    // The parser recognises the end of a unit by the start of the next, so empty input is needed
    // to release the last one. This empties the parser only; flush() drains the decoder.
    av_parser_parse2(impl_->parser, impl_->ctx, &out, &outSize, nullptr, 0, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
    return outSize == 0 || decode(out, static_cast<size_t>(outSize));
}

i32 H264Decoder::hasBFrames() const { return impl_->ctx->has_b_frames; }

bool H264Decoder::decode(const u8* data, size_t size) {
    std::vector<u8> padded(size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    std::copy_n(data, size, padded.data());
    impl_->packet->data = padded.data();
    impl_->packet->size = static_cast<int>(size);
    const int r = avcodec_send_packet(impl_->ctx, impl_->packet);
    // The packet owns no buffer, so libavcodec copies what it keeps. Clearing the fields stops the
    // reused packet from pointing into padded after it is gone.
    impl_->packet->data = nullptr;
    impl_->packet->size = 0;
    if (r < 0) {
        return false;
    }
    receive();
    return true;
}

// A null packet starts draining, after which the decoder accepts no further packets, so call this
// last.
void H264Decoder::flush() {
    avcodec_send_packet(impl_->ctx, nullptr);
    receive();
}

void H264Decoder::receive() {
    AVFrame* f = impl_->frame;
    while (avcodec_receive_frame(impl_->ctx, f) == 0) {
        DecodedPicture pic;
        pic.width = f->width;
        pic.height = f->height;
        pic.key = f->key_frame != 0;
        pic.colorspace = f->colorspace;
        pic.colorRange = f->color_range;
        for (int i = 0; i < f->nb_side_data; ++i) {
            if (f->side_data[i]->type == AV_FRAME_DATA_SEI_UNREGISTERED) {
                // Copied because the side data belongs to the frame and is released by the unref
                // below.
                pic.unregisteredSei.emplace_back(f->side_data[i]->data, f->side_data[i]->data + f->side_data[i]->size);
            }
        }
        // Back to RGB by the stream's declared matrix and range.
        const bool full = f->color_range == AVCOL_RANGE_JPEG;
        // Any other colour space, including an unspecified one, is converted with the BT.709
        // weights.
        const bool sd = f->colorspace == AVCOL_SPC_SMPTE170M || f->colorspace == AVCOL_SPC_BT470BG;
        r32 kr = sd ? 0.299f : 0.2126f;
        r32 kb = sd ? 0.114f : 0.0722f;
        const r32 kg = 1.0f - kr - kb;
        pic.rgba.resize(static_cast<size_t>(f->width) * f->height * 4);
        for (int y = 0; y < f->height; ++y) {
            for (int x = 0; x < f->width; ++x) {
                r32 Y = f->data[0][y * f->linesize[0] + x];
                // Planes are read as 8-bit 4:2:0: each 2x2 block of pixels shares one chroma
                // sample, without interpolation. Rows are linesize bytes apart, which can exceed
                // the width.
                r32 U = f->data[1][(y / 2) * f->linesize[1] + x / 2];
                r32 V = f->data[2][(y / 2) * f->linesize[2] + x / 2];
                // Limited range maps 16 to 0.0 and 235 to 1.0.
                r32 yn = full ? Y / 255.0f : (Y - 16.0f) / 219.0f;
                r32 un = full ? (U - 128.0f) / 255.0f : (U - 128.0f) / 224.0f;
                r32 vn = full ? (V - 128.0f) / 255.0f : (V - 128.0f) / 224.0f;
                const r32 r = yn + 2.0f * (1.0f - kr) * vn;
                const r32 b = yn + 2.0f * (1.0f - kb) * un;
                // Solves Y = kr*R + kg*G + kb*B for G, so R and B must be computed first.
                const r32 g = (yn - kr * r - kb * b) / kg;
                u8* px = &pic.rgba[(static_cast<size_t>(y) * f->width + x) * 4];
                px[0] = static_cast<u8>(std::clamp(r * 255.0f + 0.5f, 0.0f, 255.0f));
                px[1] = static_cast<u8>(std::clamp(g * 255.0f + 0.5f, 0.0f, 255.0f));
                px[2] = static_cast<u8>(std::clamp(b * 255.0f + 0.5f, 0.0f, 255.0f));
                px[3] = 255;
            }
        }
        pictures_.push_back(std::move(pic));
        av_frame_unref(f);
    }
}

// Mismatched or empty inputs score 0.0, which fails a minimum-quality check. If every colour byte
// is off by one, the mean squared error is 1 and the score about 48.1 dB.
r64 psnr_rgb(const std::vector<u8>& a, const std::vector<u8>& b) {
    if (a.size() != b.size() || a.empty()) {
        return 0.0;
    }
    r64 sum = 0.0;
    size_t n = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        // Alpha is 255 in both the pattern and the decoded picture, so counting it would raise the
        // score.
        if (i % 4 == 3) {
            continue;
        }
        const r64 d = static_cast<r64>(a[i]) - static_cast<r64>(b[i]);
        sum += d * d;
        ++n;
    }
    const r64 mse = sum / static_cast<r64>(n);
    // Identical pictures would divide by zero, so they get a fixed 99.
    return mse <= 0.0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

std::vector<i32> nal_types(const u8* data, size_t size, bool hevc) {
    std::vector<i32> types;
    // The bound guarantees a header byte after the start code. A four-byte start code matches at
    // its last three bytes.
    for (size_t i = 0; i + 3 < size; ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            // H.264 keeps the type in the low five bits (0x67 gives 7), HEVC in the six bits above
            // the lowest (0x40 gives 32).
            types.push_back(hevc ? (data[i + 3] >> 1) & 0x3F : data[i + 3] & 0x1F);
            i += 2;
        }
    }
    return types;
}

} // namespace Kavo::test
