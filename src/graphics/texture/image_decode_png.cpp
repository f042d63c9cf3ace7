// PNG through libpng, one row at a time into the output: a 16-bit file is
// narrowed to 8 bits and a 1-bit file widened as each row arrives, and the
// compressed data is inflated only as far as the picture's rows reach (a
// stream that runs on past them is cut off after kPngTailBytes).
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "graphics/texture/image_decode.h"

namespace Kavo {

namespace {

// Compressed bytes read once the last row is decoded: the end of the zlib
// stream and the rest of a read block take a few kilobytes, while data that
// runs on inflates to a thousand times its size.
constexpr size_t kPngTailBytes = 64 * 1024;

struct PngJob {
    const u8* data = nullptr;
    size_t size = 0;
    size_t at = 0;
    const PictureRequest* request = nullptr;
    PictureRows* rows = nullptr;
    std::string* error = nullptr; // set for refusals made here
    char message[200] = {};       // libpng's reason for a failure
    png_uint_32 height = 0;
    int passes = 1;
    bool lastRowDecoded = false; // its pixels are in place; what follows is the stream's end
    size_t atLastRow = 0;
};

void png_read_bytes(png_structp png, png_bytep to, size_t n) {
    auto* job = static_cast<PngJob*>(png_get_io_ptr(png));
    if (job->lastRowDecoded && job->at - job->atLastRow > kPngTailBytes) {
        png_error(png, "compressed data runs on past the picture");
    }
    if (n > job->size - job->at) {
        png_error(png, "the file ends inside the picture");
    }
    std::memcpy(to, job->data + job->at, n);
    job->at += n;
}

[[noreturn]] void png_fail(png_structp png, png_const_charp message) {
    auto* job = static_cast<PngJob*>(png_get_error_ptr(png));
    std::snprintf(job->message, sizeof job->message, "%s", message);
    png_longjmp(png, 1);
}

void png_ignore_warning(png_structp, png_const_charp) {}

// Runs on each row once it is decoded, before the stream's end is looked for.
void png_note_row(png_structp png, png_row_infop, png_bytep) {
    auto* job = static_cast<PngJob*>(png_get_io_ptr(png));
    if (png_get_current_row_number(png) + 1 >= job->height &&
        static_cast<int>(png_get_current_pass_number(png)) + 1 >= job->passes) {
        job->lastRowDecoded = true;
        job->atLastRow = job->at;
    }
}

// libpng leaves this frame by longjmp on a damaged file: nothing here may
// need a destructor. False with job->message (libpng's reason) or
// *job->error (a refusal) set.
bool png_decode_rows(png_structp png, png_infop info, PngJob* job) {
    if (setjmp(png_jmpbuf(png))) {
        // A stream cut off after its last row still gave the whole picture.
        if (!job->lastRowDecoded || !job->error->empty()) {
            return false;
        }
        job->message[0] = '\0';
        return job->rows->done(static_cast<i32>(job->height) - 1, job->error) &&
               job->rows->finish(job->error);
    }
    // Chunk checksums are not checked, as other readers do not: a picture
    // with a damaged checksum still shows.
    png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
    png_set_benign_errors(png, 1);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    PictureRows* rows = job->rows;
    if (!rows->begin(width, height, job->error)) {
        return false;
    }
    const int colourType = png_get_color_type(png, info);
    const i32 channels = job->request->channels;
    png_set_expand(png); // palette to RGB, fewer bits to 8, a transparent colour to alpha
    png_set_strip_16(png);
    if ((colourType & PNG_COLOR_MASK_COLOR) == 0) {
        png_set_gray_to_rgb(png);
    }
    if (channels == 4) {
        png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER); // only where there is none
    } else {
        png_set_strip_alpha(png);
    }
    const int passes = png_set_interlace_handling(png);
    job->height = height;
    job->passes = passes;
    png_set_read_user_transform_fn(png, png_note_row);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != static_cast<size_t>(width) * static_cast<size_t>(channels)) {
        png_error(png, "unexpected row layout");
    }
    // Interlaced files fill each row over several passes, in place.
    if (passes > 1 && !rows->keepWhole(job->error)) {
        return false;
    }
    for (int pass = 0; pass < passes; ++pass) {
        for (png_uint_32 y = 0; y < height; ++y) {
            png_read_row(png, rows->row(static_cast<i32>(y)), nullptr);
            if (passes == 1 && !rows->done(static_cast<i32>(y), job->error)) {
                return false;
            }
        }
    }
    return rows->finish(job->error);
}

} // namespace

bool decode_png(const u8* data, i64 size, const PictureRequest& request, PictureRows* rows,
                std::string* error) {
    PngJob job;
    job.data = data;
    job.size = static_cast<size_t>(size);
    job.request = &request;
    job.rows = rows;
    job.error = error;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &job, png_fail, png_ignore_warning);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        *error = "out of memory";
        return false;
    }
    png_set_read_fn(png, &job, png_read_bytes);
    error->clear();
    const bool ok = png_decode_rows(png, info, &job);
    png_destroy_read_struct(&png, &info, nullptr);
    if (!ok && error->empty()) {
        *error = job.message[0] != '\0' ? job.message : "decode failed";
    }
    return ok;
}

} // namespace Kavo
