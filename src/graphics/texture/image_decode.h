#pragma once
// Decoding of encoded pictures from outside (PNG, JPEG, TGA, BMP, Radiance
// HDR) into tightly packed 8-bit RGB or RGBA. Every reader of picture bytes
// goes through decode_picture:
//
// - the size comes from the header and is refused above the shared bound
//   (utils/picture_limits.h) before any pixel memory is set aside;
// - the caller's admit hook sees the size next (and may refuse it, for
//   instance when the decoded-picture total is reached);
// - pixels are decoded straight to 8 bits and into the one output buffer:
//   deeper files (16-bit PNG, floating-point HDR) are narrowed row by row,
//   compressed data is inflated row by row (never past the picture), and
//   what a decoder holds beside the output stays within half the picture's
//   RGBA bytes plus kPictureDecodeOverhead (a progressive JPEG that needs
//   more is refused).
//
// GIF, PSD, PIC and PNM pictures are refused. The flip choice applies to the
// call alone; decodes may run on several threads at once.

#include <functional>
#include <string>

#include "utils/picture_limits.h"
#include "utils/types.h"

namespace Kavo {

// The formats whose decoders are ours (the others go to stb_image).
enum class PictureFormat { png, jpeg, radiance, other };

// What a decoder may hold beside its output that does not grow with the
// picture (tables, row buffers, the inflate window).
inline constexpr i64 kPictureDecodeOverhead = i64{16} << 20;

// Pixel memory from malloc, so that a decoder can grow it in place.
class PictureBuffer {
public:
    PictureBuffer() = default;
    ~PictureBuffer();
    PictureBuffer(PictureBuffer&& other) noexcept;
    PictureBuffer& operator=(PictureBuffer&& other) noexcept;
    PictureBuffer(const PictureBuffer&) = delete;
    PictureBuffer& operator=(const PictureBuffer&) = delete;

    u8* data() { return data_; }
    const u8* data() const { return data_; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // A buffer of n bytes, contents unset; false (buffer empty) when out of memory.
    bool allocate(size_t n);
    // Grows or shrinks in place where the allocator can; contents kept up to the smaller size.
    bool resize(size_t n);
    // Takes a block from malloc of n bytes.
    void adopt(u8* data, size_t n);
    void clear();

private:
    u8* data_ = nullptr;
    size_t size_ = 0;
};

struct DecodedImage {
    i32 width = 0;
    i32 height = 0;
    i32 channels = 0;     // 3 or 4, as requested
    PictureBuffer pixels; // width * height * channels bytes, first row first (after the flip choice)
};

struct PictureRequest {
    i32 channels = 4;                             // 3: RGB; 4: RGBA (alpha 255 where the file has none)
    bool flip = false;                            // last picture row first
    i32 largestSide = kLargestDecodedPictureSide; // may lower the shared bound, never raise it
    // Called with the picture's size once the header is read, before any
    // pixel memory: an empty answer lets the decode go on, anything else is
    // the reason it is refused.
    std::function<std::string(i32 width, i32 height)> admit;
};

// Where decoded rows go instead of one buffer (a texture, filled as the rows
// come): begin once the size is admitted, then strips of rows in output
// order (after the flip choice) but not necessarily top to bottom.
class PictureSink {
public:
    virtual ~PictureSink() = default;
    // False (with *why) refuses the picture.
    virtual bool begin(i32 width, i32 height, i32 channels, std::string* why) = 0;
    // count rows of width * channels bytes each, the first at output row first.
    virtual bool rows(i32 first, i32 count, const u8* pixels, std::string* why) = 0;
};

// False on failure, with the reason in *error when given (and *out empty).
bool decode_picture(const u8* data, i64 size, const PictureRequest& request, DecodedImage* out,
                    std::string* error);
// The same into a sink: pictures whose rows come one after another (PNG
// without interlacing, JPEG, Radiance) pass through a strip of
// kPictureStripRows rows, so the picture is never held whole beside what the
// sink makes of it; the others arrive as one strip.
bool decode_picture(const u8* data, i64 size, const PictureRequest& request, PictureSink* sink,
                    std::string* error);

// --- Picture files ---

// What a picture file's header says, read before the rest of the file.
struct PictureHeader {
    PictureFormat format{};
    i64 width = 0;
    i64 height = 0;
    // The most bytes a file of this picture may hold: its pixels as the
    // format stores them uncompressed at worst (deflate's stored blocks, a
    // run-length code that runs nowhere, JPEG's longest codes), and
    // kPictureMetadataBytes beside them.
    u64 mostFileBytes = 0;
};
// Room for what a picture file holds beside its pixels (profiles, Exif,
// thumbnails, text): more than any camera or editor writes.
inline constexpr u64 kPictureMetadataBytes = u64{16} << 20;

// Empty when the picture file of fileSize bytes, whose first bytes are head
// (at most kPictureHeadBytes; readAt reads others, for the markers a JPEG
// may put before its frame), is of a format that is read, of a size within
// the bound, and no larger than its header's picture takes; otherwise why
// not ("its header's 8192 x 8192 RGBA picture takes at most 286072320
// bytes, the file holds 536870912"). *header (optional) receives what the
// header says.
inline constexpr size_t kPictureHeadBytes = 64 * 1024;
std::string picture_file_refusal(const u8* head, size_t headSize, u64 fileSize,
                                 const std::function<bool(u64 offset, u8* to, size_t size)>& readAt,
                                 PictureHeader* header = nullptr);

// --- For the decoders of the formats (image_decode_*.cpp) ---

inline constexpr i32 kPictureStripRows = 64;

// Where a decoder writes its rows: straight into the output buffer, or into
// a strip handed to the sink whenever it is full.
class PictureRows {
public:
    PictureRows(const PictureRequest& request, DecodedImage* out, PictureSink* sink)
        : request_(request), out_(out), sink_(sink) {}
    // Checks the size (picture_admitted), then sets the rows up; a decoder
    // that brings its own buffer (adopt) asks for no row memory. False with
    // *error set.
    bool begin(i64 width, i64 height, std::string* error, bool rowMemory = true);
    // Memory for row y of the file (first row 0), width * channels bytes.
    u8* row(i32 y);
    // Row y is written; false (with *error set) when the sink refuses it.
    bool done(i32 y, std::string* error);
    // For decoders that need the whole picture at once (interlaced PNG):
    // every row's memory stays valid until finish, which hands them over.
    bool keepWhole(std::string* error);
    bool finish(std::string* error);
    // For decoders with a buffer of their own (TGA, BMP): the whole picture,
    // width * height * channels bytes in output order.
    bool adopt(PictureBuffer pixels, std::string* error);
    i32 width() const { return width_; }
    i32 height() const { return height_; }

private:
    i32 outputRow(i32 y) const { return request_.flip ? height_ - 1 - y : y; }
    bool flush(std::string* error);

    const PictureRequest& request_;
    DecodedImage* out_;
    PictureSink* sink_;
    i32 width_ = 0;
    i32 height_ = 0;
    size_t stride_ = 0;
    bool whole_ = true;     // rows live in out_->pixels
    bool deferred_ = false; // sink: rows kept whole in strip_ until finish
    PictureBuffer strip_;
    i32 stripStart_ = 0; // first file row of the strip
    i32 stripRows_ = 0;  // rows of the strip (fewer at the end)
};

// The decoders of the formats, for decode_picture.
PictureFormat sniff_picture_format(const u8* data, i64 size);
bool decode_png(const u8* data, i64 size, const PictureRequest& request, PictureRows* rows,
                std::string* error);
// truncated: the data ends before its end marker (refused once its size is
// known to be within the bound, so that a claim past the bound is named as such).
bool decode_jpeg(const u8* data, i64 size, const PictureRequest& request, PictureRows* rows, bool truncated,
                 std::string* error);
bool decode_radiance(const u8* data, i64 size, const PictureRequest& request, PictureRows* rows,
                     std::string* error);
// The shared bound, then the request's own, then its admit hook; the reason in *error when refused.
bool picture_admitted(i64 width, i64 height, const PictureRequest& request, std::string* error);

} // namespace Kavo
