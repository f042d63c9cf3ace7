#include "graphics/texture/image_decode.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_STDIO
// TGA and BMP only: the other formats have decoders of their own here or are
// not read. Their pixels come from malloc, so the buffer can be adopted.
#define STBI_ONLY_TGA
#define STBI_ONLY_BMP
#define STBI_MAX_DIMENSIONS Kavo::kLargestDecodedPictureSide
#define STBI_MALLOC(size) std::malloc(size)
#define STBI_REALLOC(p, size) std::realloc(p, size)
#define STBI_FREE(p) std::free(p)
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace Kavo {

// --- PictureBuffer ---

PictureBuffer::~PictureBuffer() {
    std::free(data_);
}

PictureBuffer::PictureBuffer(PictureBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

PictureBuffer& PictureBuffer::operator=(PictureBuffer&& other) noexcept {
    if (this != &other) {
        std::free(data_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

bool PictureBuffer::allocate(size_t n) {
    clear();
    data_ = static_cast<u8*>(std::malloc(n == 0 ? 1 : n));
    size_ = data_ != nullptr ? n : 0;
    return data_ != nullptr;
}

bool PictureBuffer::resize(size_t n) {
    // Large blocks are their own mappings, which realloc moves without copying.
    void* p = std::realloc(data_, n == 0 ? 1 : n);
    if (p == nullptr) {
        return false;
    }
    data_ = static_cast<u8*>(p);
    size_ = n;
    return true;
}

void PictureBuffer::adopt(u8* data, size_t n) {
    clear();
    data_ = data;
    size_ = n;
}

void PictureBuffer::clear() {
    std::free(data_);
    data_ = nullptr;
    size_ = 0;
}

namespace {

// True when a JPEG's segments run from its start marker to its end marker.
// The decoder pads data that ends early and reports success, so a file cut
// inside a segment or inside the coded scan data has to be caught here.
// Coded data holds 0xFF only as 0xFF 0x00 (stuffing) or before a restart
// marker (0xD0..0xD7); any other marker ends the scan.
bool jpeg_reaches_end_marker(const u8* d, i64 n) {
    if (n < 4 || d[0] != 0xFF || d[1] != 0xD8) {
        return false;
    }
    i64 i = 2;
    while (i < n) {
        if (d[i] != 0xFF) {
            ++i; // stray bytes between segments, skipped as the decoder does
            continue;
        }
        while (i < n && d[i] == 0xFF) {
            ++i; // fill bytes
        }
        if (i >= n) {
            return false;
        }
        const u8 marker = d[i++];
        if (marker == 0xD9) {
            return true;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            continue; // markers without a length
        }
        if (i + 2 > n) {
            return false;
        }
        const i64 length = (static_cast<i64>(d[i]) << 8) | d[i + 1];
        if (length < 2 || length > n - i) {
            return false;
        }
        i += length;
        if (marker == 0xDA) {
            while (i + 1 < n && !(d[i] == 0xFF && d[i + 1] != 0x00 && d[i + 1] != 0xFF &&
                                  !(d[i + 1] >= 0xD0 && d[i + 1] <= 0xD7))) {
                ++i;
            }
            if (i + 1 >= n) {
                return false;
            }
        }
    }
    return false;
}

bool starts_with(const u8* data, i64 size, const char* text) {
    const size_t n = std::strlen(text);
    return size >= static_cast<i64>(n) && std::memcmp(data, text, n) == 0;
}

// Pixels of `from` channels (grey, grey + alpha, RGB, RGBA) turned into
// pixels of `to` channels (3 or 4) in the same buffer: grown first and
// filled from the last pixel back, or filled from the first and shrunk.
bool convert_channels_in_place(PictureBuffer* buffer, size_t pixels, i32 from, i32 to) {
    if (from == to) {
        return true;
    }
    if (to > from && !buffer->resize(pixels * static_cast<size_t>(to))) {
        return false;
    }
    u8* p = buffer->data();
    const auto convert = [&](size_t i) {
        const u8* s = p + i * static_cast<size_t>(from);
        u8 rgba[4];
        if (from <= 2) {
            rgba[0] = rgba[1] = rgba[2] = s[0];
            rgba[3] = from == 2 ? s[1] : 255;
        } else {
            rgba[0] = s[0];
            rgba[1] = s[1];
            rgba[2] = s[2];
            rgba[3] = from == 4 ? s[3] : 255;
        }
        std::memcpy(p + i * static_cast<size_t>(to), rgba, static_cast<size_t>(to));
    };
    if (to > from) {
        for (size_t i = pixels; i-- > 0;) {
            convert(i);
        }
        return true;
    }
    for (size_t i = 0; i < pixels; ++i) {
        convert(i);
    }
    return buffer->resize(pixels * static_cast<size_t>(to));
}

// TGA and BMP through stb_image, in the channels the file has, widened in
// place: the decoder's one buffer becomes the output.
bool decode_with_stb(const u8* data, i64 size, const PictureRequest& request, PictureRows* rows,
                     std::string* error) {
    if (size > 0x7FFFFFFF) {
        *error = "more than 2 GiB of encoded bytes";
        return false;
    }
    const int len = static_cast<int>(size);
    int w = 0;
    int h = 0;
    int channels = 0;
    if (!stbi_info_from_memory(data, len, &w, &h, &channels)) {
        *error = "unknown or unsupported picture format (PNG, JPEG, TGA, BMP and Radiance HDR are read)";
        return false;
    }
    if (!rows->begin(w, h, error, false)) {
        return false;
    }
    // Thread-local: a decode on another thread keeps its own flip choice.
    stbi_set_flip_vertically_on_load_thread(request.flip ? 1 : 0);
    int dw = 0;
    int dh = 0;
    stbi_uc* pixels = stbi_load_from_memory(data, len, &dw, &dh, &channels, 0);
    if (pixels == nullptr) {
        const char* reason = stbi_failure_reason();
        *error = reason ? reason : "decode failed";
        return false;
    }
    const size_t count = static_cast<size_t>(dw) * static_cast<size_t>(dh);
    PictureBuffer buffer;
    buffer.adopt(pixels, count * static_cast<size_t>(channels));
    if (dw != w || dh != h || channels < 1 || channels > 4) {
        *error = "image header and data disagree";
        return false;
    }
    if (!convert_channels_in_place(&buffer, count, channels, request.channels)) {
        *error = "out of memory";
        return false;
    }
    return rows->adopt(std::move(buffer), error);
}

} // namespace

bool picture_admitted(i64 width, i64 height, const PictureRequest& request, std::string* error) {
    std::string why = picture_size_refusal(width, height, request.largestSide);
    if (why.empty() && request.admit) {
        why = request.admit(static_cast<i32>(width), static_cast<i32>(height));
    }
    if (why.empty()) {
        return true;
    }
    *error = std::move(why);
    return false;
}

PictureFormat sniff_picture_format(const u8* data, i64 size) {
    static const u8 kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (size >= 8 && std::memcmp(data, kPng, 8) == 0) {
        return PictureFormat::png;
    }
    if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) {
        return PictureFormat::jpeg;
    }
    if (starts_with(data, size, "#?RADIANCE\n") || starts_with(data, size, "#?RGBE\n")) {
        return PictureFormat::radiance;
    }
    return PictureFormat::other;
}

// --- PictureRows ---

bool PictureRows::begin(i64 width, i64 height, std::string* error, bool rowMemory) {
    if (!picture_admitted(width, height, request_, error)) {
        return false;
    }
    width_ = static_cast<i32>(width);
    height_ = static_cast<i32>(height);
    stride_ = static_cast<size_t>(width) * static_cast<size_t>(request_.channels);
    whole_ = sink_ == nullptr;
    if (!whole_) {
        if (!sink_->begin(width_, height_, request_.channels, error)) {
            return false;
        }
        stripStart_ = 0;
        stripRows_ = std::min(kPictureStripRows, height_);
        if (rowMemory && !strip_.allocate(stride_ * static_cast<size_t>(stripRows_))) {
            *error = "out of memory";
            return false;
        }
        return true;
    }
    out_->width = width_;
    out_->height = height_;
    if (rowMemory && !out_->pixels.allocate(stride_ * static_cast<size_t>(height_))) {
        *error = "out of memory";
        return false;
    }
    return true;
}

u8* PictureRows::row(i32 y) {
    if (whole_) {
        return out_->pixels.data() + stride_ * static_cast<size_t>(outputRow(y));
    }
    // File rows [stripStart_, stripStart_ + stripRows_) in output order.
    const i32 k = request_.flip ? stripStart_ + stripRows_ - 1 - y : y - stripStart_;
    return strip_.data() + stride_ * static_cast<size_t>(k);
}

bool PictureRows::done(i32 y, std::string* error) {
    if (whole_ || deferred_ || y != stripStart_ + stripRows_ - 1) {
        return true;
    }
    return flush(error);
}

bool PictureRows::flush(std::string* error) {
    const i32 first = request_.flip ? height_ - stripStart_ - stripRows_ : stripStart_;
    if (!sink_->rows(first, stripRows_, strip_.data(), error)) {
        return false;
    }
    stripStart_ += stripRows_;
    stripRows_ = std::min(kPictureStripRows, height_ - stripStart_);
    return true;
}

bool PictureRows::keepWhole(std::string* error) {
    if (whole_) {
        return true;
    }
    deferred_ = true;
    stripStart_ = 0;
    stripRows_ = height_;
    if (!strip_.allocate(stride_ * static_cast<size_t>(height_))) {
        *error = "out of memory";
        return false;
    }
    return true;
}

bool PictureRows::finish(std::string* error) {
    if (whole_ || stripStart_ >= height_) {
        return true;
    }
    const bool ok = flush(error);
    strip_.clear();
    return ok;
}

bool PictureRows::adopt(PictureBuffer pixels, std::string* error) {
    if (pixels.size() != stride_ * static_cast<size_t>(height_)) {
        *error = "image header and data disagree";
        return false;
    }
    if (whole_) {
        out_->pixels = std::move(pixels);
        return true;
    }
    return sink_->rows(0, height_, pixels.data(), error);
}

// --- Picture files ---

namespace {

u32 be32(const u8* p) {
    return (u32{p[0]} << 24) | (u32{p[1]} << 16) | (u32{p[2]} << 8) | p[3];
}

// The bytes of a PNG's image data at most: its filtered rows (a filter byte
// before each row, each pass of an interlaced picture on its own), deflated
// into stored blocks (5 bytes each of up to 65,535, the zlib header and
// checksum), and the chunks that carry them (12 bytes each; chunks of a few
// kilobytes at least, as encoders write them).
u64 png_most_data_bytes(u64 width, u64 height, u64 bitsPerPixel, bool interlaced) {
    const auto rows = [&](u64 w, u64 h) {
        return w == 0 || h == 0 ? 0 : h * (1 + (w * bitsPerPixel + 7) / 8);
    };
    u64 raw = 0;
    if (!interlaced) {
        raw = rows(width, height);
    } else {
        // Adam7: each pass's first column and row, and its steps.
        static const u64 kPass[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                        {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
        for (const auto& p : kPass) {
            raw += rows((width + p[2] - 1 - p[0]) / p[2], (height + p[3] - 1 - p[1]) / p[3]);
        }
    }
    const u64 deflated = raw + 5 * (raw / 65535 + 1) + 6;
    return deflated + deflated / 256;
}

bool png_header(const u8* head, size_t size, PictureHeader* h, std::string* why) {
    if (size < 33 || std::memcmp(head + 12, "IHDR", 4) != 0 || be32(head + 8) != 13) {
        *why = "a PNG signature without its header";
        return false;
    }
    h->width = be32(head + 16);
    h->height = be32(head + 20);
    const u32 depth = head[24];
    const u32 colourType = head[25];
    const u32 channels = colourType == 0   ? 1
                         : colourType == 2 ? 3
                         : colourType == 3 ? 1
                         : colourType == 4 ? 2
                         : colourType == 6 ? 4
                                           : 0;
    if (channels == 0 || (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16)) {
        *why = "a PNG header of colour type " + std::to_string(colourType) + " and depth " +
               std::to_string(depth);
        return false;
    }
    h->mostFileBytes = 8 + 25 + 12 +
                       png_most_data_bytes(static_cast<u64>(h->width), static_cast<u64>(h->height),
                                           u64{channels} * depth, head[28] != 0) +
                       kPictureMetadataBytes;
    return true;
}

// A JPEG's frame header, found by walking its markers from the start (each
// segment skipped by its length) for at most as many bytes as metadata may take.
bool jpeg_header(u64 fileSize, const std::function<bool(u64, u8*, size_t)>& readAt, PictureHeader* h,
                 std::string* why) {
    u64 at = 2;
    while (at + 4 <= std::min(fileSize, kPictureMetadataBytes)) {
        u8 marker[4];
        if (!readAt(at, marker, sizeof marker)) {
            break;
        }
        if (marker[0] != 0xFF) {
            *why = "a JPEG whose markers break off at byte " + std::to_string(at);
            return false;
        }
        if (marker[1] == 0xFF) {
            ++at; // fill byte
            continue;
        }
        const u64 length = (u64{marker[2]} << 8) | marker[3];
        const bool frame = marker[1] >= 0xC0 && marker[1] <= 0xCF && marker[1] != 0xC4 && marker[1] != 0xC8 &&
                           marker[1] != 0xCC;
        if (frame) {
            u8 sof[6];
            if (length < 8 || !readAt(at + 4, sof, sizeof sof)) {
                break;
            }
            h->height = (i64{sof[1]} << 8) | sof[2];
            h->width = (i64{sof[3]} << 8) | sof[4];
            // At most two bytes for each bit of an 8 x 8 block's longest codes
            // (16 bits of code and 11 of value for each of its 64 values, every
            // 0xFF byte stuffed), for each component.
            const u64 blocks = (static_cast<u64>(h->width) + 7) / 8 * ((static_cast<u64>(h->height) + 7) / 8);
            h->mostFileBytes = blocks * sof[5] * (64 * 27 / 8 * 2) + kPictureMetadataBytes;
            return true;
        }
        if (length < 2 || marker[1] == 0xD9 || marker[1] == 0xDA) {
            break; // a scan or the end before any frame
        }
        at += 2 + length;
    }
    *why = "a JPEG without a frame header in its first " + std::to_string(kPictureMetadataBytes) + " bytes";
    return false;
}

bool radiance_header(const u8* head, size_t size, PictureHeader* h, std::string* why) {
    const std::string text(reinterpret_cast<const char*>(head), size);
    const size_t blank = text.find("\n\n");
    int height = 0;
    int width = 0;
    if (blank == std::string::npos ||
        std::sscanf(text.c_str() + blank + 2, "-Y %d +X %d", &height, &width) != 2 || width <= 0 ||
        height <= 0) {
        *why = "a Radiance picture without its size in its first " + std::to_string(size) + " bytes";
        return false;
    }
    h->width = width;
    h->height = height;
    // Four bytes a pixel, and one of a run's count for each 128 of them.
    h->mostFileBytes = static_cast<u64>(width) * static_cast<u64>(height) * 5 + kPictureMetadataBytes;
    return true;
}

} // namespace

std::string picture_file_refusal(const u8* head, size_t headSize, u64 fileSize,
                                 const std::function<bool(u64 offset, u8* to, size_t size)>& readAt,
                                 PictureHeader* header) {
    PictureHeader h;
    h.format = sniff_picture_format(head, static_cast<i64>(headSize));
    std::string why;
    bool read = false;
    switch (h.format) {
    case PictureFormat::png:
        read = png_header(head, headSize, &h, &why);
        break;
    case PictureFormat::jpeg:
        read = jpeg_header(fileSize, readAt, &h, &why);
        break;
    case PictureFormat::radiance:
        read = radiance_header(head, headSize, &h, &why);
        break;
    case PictureFormat::other: {
        if (starts_with(head, static_cast<i64>(headSize), "GIF8")) {
            return "GIF pictures are not read (PNG, JPEG, TGA, BMP and Radiance HDR are)";
        }
        int w = 0;
        int ht = 0;
        int channels = 0;
        if (!stbi_info_from_memory(head, static_cast<int>(headSize), &w, &ht, &channels)) {
            return "no picture of a format that is read (PNG, JPEG, TGA, BMP and Radiance HDR are)";
        }
        h.width = w;
        h.height = ht;
        // TGA and BMP: four bytes a pixel, and a run-length packet's byte for each.
        h.mostFileBytes = static_cast<u64>(w) * static_cast<u64>(ht) * 5 + kPictureMetadataBytes;
        read = true;
        break;
    }
    }
    if (!read) {
        return why;
    }
    if (header != nullptr) {
        *header = h;
    }
    if (std::string tooLarge = picture_size_refusal(h.width, h.height); !tooLarge.empty()) {
        return tooLarge;
    }
    if (fileSize > h.mostFileBytes) {
        return "its header's " + std::to_string(h.width) + " x " + std::to_string(h.height) +
               " picture takes at most " + std::to_string(h.mostFileBytes) + " bytes, the file holds " +
               std::to_string(fileSize);
    }
    return {};
}

// --- Dispatch ---

namespace {

bool decode_by_format(const u8* data, i64 size, const PictureRequest& request, PictureRows* rows,
                      std::string* why) {
    if (data == nullptr || size <= 0) {
        *why = "no data";
        return false;
    }
    if (request.channels != 3 && request.channels != 4) {
        *why = "3 or 4 channels may be asked for";
        return false;
    }
    switch (sniff_picture_format(data, size)) {
    case PictureFormat::png:
        return decode_png(data, size, request, rows, why);
    case PictureFormat::jpeg:
        return decode_jpeg(data, size, request, rows, !jpeg_reaches_end_marker(data, size), why);
    case PictureFormat::radiance:
        return decode_radiance(data, size, request, rows, why);
    case PictureFormat::other:
        break;
    }
    if (starts_with(data, size, "GIF8")) {
        *why = "GIF pictures are not read (PNG, JPEG, TGA, BMP and Radiance HDR are)";
        return false;
    }
    return decode_with_stb(data, size, request, rows, why);
}

// Into the rows' buffer or sink; the reason in *error (when given) on failure.
bool decode_rows(const u8* data, i64 size, const PictureRequest& request, PictureRows* rows,
                 std::string* error) {
    std::string why;
    const bool ok = decode_by_format(data, size, request, rows, &why);
    if (!ok && error != nullptr) {
        *error = why;
    }
    return ok;
}

} // namespace

bool decode_picture(const u8* data, i64 size, const PictureRequest& request, DecodedImage* out,
                    std::string* error) {
    *out = DecodedImage();
    PictureRows rows(request, out, nullptr);
    if (!decode_rows(data, size, request, &rows, error)) {
        *out = DecodedImage();
        return false;
    }
    out->channels = request.channels;
    return true;
}

bool decode_picture(const u8* data, i64 size, const PictureRequest& request, PictureSink* sink,
                    std::string* error) {
    PictureRows rows(request, nullptr, sink);
    return decode_rows(data, size, request, &rows, error);
}

} // namespace Kavo
