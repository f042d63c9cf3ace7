// JPEG through libjpeg-turbo, one scanline at a time into the output. A
// progressive file keeps its coefficients until its last scan: they may take
// at most half the picture's RGBA bytes (plus the fixed overhead), and more
// than kMaxJpegScans scans are refused.
#include <cstdio> // jpeglib.h needs FILE and size_t first
#include <jerror.h>
#include <jpeglib.h>

#include <csetjmp>
#include <cstring>

#include "graphics/texture/image_decode.h"

namespace Kavo {

namespace {

constexpr int kMaxJpegScans = 500;

struct JpegJob {
    jpeg_error_mgr errors{};
    jpeg_progress_mgr progress{};
    std::jmp_buf jump{};
    char message[JMSG_LENGTH_MAX] = {};
    const PictureRequest* request = nullptr;
    PictureRows* rows = nullptr;
    bool truncated = false;
    std::string* error = nullptr;
};

[[noreturn]] void jpeg_fail(j_common_ptr cinfo) {
    auto* job = reinterpret_cast<JpegJob*>(cinfo->err);
    if (cinfo->err->msg_code == JERR_NO_BACKING_STORE) {
        // The coefficients would pass max_memory_to_use.
        std::snprintf(job->message, sizeof job->message,
                      "progressive JPEG that needs more memory to decode than a picture of its size may");
    } else {
        (*cinfo->err->format_message)(cinfo, job->message);
    }
    std::longjmp(job->jump, 1);
}

// Warnings are passed over, but for data that ends early: the decoder would
// fill the rest of the picture in grey and call it a success.
void jpeg_message(j_common_ptr cinfo, int level) {
    auto* job = reinterpret_cast<JpegJob*>(cinfo->err);
    if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) {
        std::snprintf(job->message, sizeof job->message,
                      "truncated JPEG: the data ends before the image does");
        std::longjmp(job->jump, 1);
    }
}

void jpeg_count_scans(j_common_ptr cinfo) {
    auto* job = reinterpret_cast<JpegJob*>(cinfo->err);
    if (cinfo->is_decompressor &&
        reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMaxJpegScans) {
        std::snprintf(job->message, sizeof job->message, "JPEG of more than %d scans", kMaxJpegScans);
        std::longjmp(job->jump, 1);
    }
}

// Adobe's CMYK (stored inverted): each colour times black.
void cmyk_to_rgb(const u8* cmyk, u8* out, i32 width, i32 channels) {
    for (i32 x = 0; x < width; ++x, cmyk += 4, out += channels) {
        const u32 k = cmyk[3];
        for (int c = 0; c < 3; ++c) {
            out[c] = static_cast<u8>((cmyk[c] * k + 127) / 255);
        }
        if (channels == 4) {
            out[3] = 255;
        }
    }
}

// libjpeg leaves this frame by longjmp on a damaged file: nothing here may
// need a destructor.
bool jpeg_decode_rows(jpeg_decompress_struct* cinfo, JpegJob* job, const u8* data, i64 size) {
    if (setjmp(job->jump)) {
        return false;
    }
    jpeg_mem_src(cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(cinfo, TRUE);
    const i64 width = cinfo->image_width;
    const i64 height = cinfo->image_height;
    if (job->truncated) {
        *job->error = picture_size_refusal(width, height, job->request->largestSide);
        if (job->error->empty()) {
            *job->error = "truncated JPEG: the data ends before the image does";
        }
        return false;
    }
    PictureRows* rows = job->rows;
    if (!rows->begin(width, height, job->error)) {
        return false;
    }
    const i32 channels = job->request->channels;
    const bool cmyk = cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK;
    cinfo->out_color_space = cmyk ? JCS_CMYK : channels == 4 ? JCS_EXT_RGBA : JCS_EXT_RGB;
    // What the decoder may hold beside the output (a progressive file's
    // coefficients): beyond it, it stops with "backing store not supported".
    cinfo->mem->max_memory_to_use = static_cast<long>(width * height * 2 + kPictureDecodeOverhead);
    jpeg_start_decompress(cinfo);
    if (cinfo->output_width != width || cinfo->output_height != height ||
        cinfo->output_components != (cmyk ? 4 : channels)) {
        std::snprintf(job->message, sizeof job->message, "unexpected output layout");
        return false;
    }
    JSAMPARRAY cmykRow = cmyk
                             ? (*cinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE,
                                                           static_cast<JDIMENSION>(width * 4), 1)
                             : nullptr;
    while (cinfo->output_scanline < cinfo->output_height) {
        const i32 y = static_cast<i32>(cinfo->output_scanline);
        u8* row = rows->row(y);
        JSAMPROW target = cmyk ? cmykRow[0] : row;
        if (jpeg_read_scanlines(cinfo, &target, 1) != 1) {
            std::snprintf(job->message, sizeof job->message, "decode failed");
            return false;
        }
        if (cmyk) {
            cmyk_to_rgb(cmykRow[0], row, static_cast<i32>(width), channels);
        }
        if (!rows->done(y, job->error)) {
            return false;
        }
    }
    return rows->finish(job->error);
}

} // namespace

bool decode_jpeg(const u8* data, i64 size, const PictureRequest& request, PictureRows* rows, bool truncated,
                 std::string* error) {
    JpegJob job;
    job.request = &request;
    job.rows = rows;
    job.truncated = truncated;
    job.error = error;
    jpeg_decompress_struct cinfo{};
    cinfo.err = jpeg_std_error(&job.errors);
    job.errors.error_exit = jpeg_fail;
    job.errors.emit_message = jpeg_message;
    job.progress.progress_monitor = jpeg_count_scans;
    if (setjmp(job.jump)) {
        *error = job.message;
        return false; // jpeg_create_decompress failed: nothing to destroy
    }
    jpeg_create_decompress(&cinfo);
    cinfo.progress = &job.progress;
    error->clear();
    const bool ok = jpeg_decode_rows(&cinfo, &job, data, size);
    jpeg_destroy_decompress(&cinfo);
    if (!ok && error->empty()) {
        *error = job.message[0] != '\0' ? job.message : "decode failed";
    }
    return ok;
}

} // namespace Kavo
