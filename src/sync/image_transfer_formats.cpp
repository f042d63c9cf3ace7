/*
 * Describes how each pixel format lies in memory and turns uploaded frames into RGB or RGBA
 * textures. A table gives each format its shader and texture formats, and the free functions
 * derive transfer size, byte count and plane positions from it or from the format itself.
 * ImageTransferConverting builds its textures from these; uploadSlot then fills the input texture
 * from a pixel buffer or from shared planes, draws a quad through the shader into the output, and
 * refreshes mipmaps and filter. Formats without a shader upload straight into the output.
 */
#include "sync/image_transfer_formats.h"

#include <algorithm>

#include "graphics/gl/global.h"
#include "graphics/mesh/mesh_factory.h"
#include "utils/checked_cast.h"
#include "utils/kavo_assert.h"

namespace Kavo {

namespace {

using F = VideoCaptureFormat;
using T = TextureFormat;

// Columns: format, conversion shader, input texture format, output texture format, and whether the
// input is made by createYuv420. A null shader means that no input texture exists, hence Invalid.
// Packed formats use one-channel or integer texels so that the shader sees the stored bytes and
// unpacks them itself.
const ImageTransferFormatInfo kFormats[] = {
    {F::rgb, nullptr, T::Invalid, T::RGB, false},
    {F::bgr, "bgr_to_rgb", T::RGB, T::RGB, false},
    {F::yuv, "yuv_to_rgb", T::Red, T::RGB, true},
    {F::nv12, "nv12_to_rgb", T::Red, T::RGB, false},
    {F::yuyv, "yuyv_to_rgb", T::Red, T::RGB, false},
    {F::uyvy, "uyvy_to_rgb", T::Red, T::RGB, false},
    {F::mono16, "mono16_to_rgb", T::Red16, T::RGB, false},
    {F::mono8, "mono8_to_rgb", T::Red, T::RGB, false},
    {F::rgba, nullptr, T::Invalid, T::RGBA, false},
    {F::v210, "v210_to_rgb", T::RGBA8UI, T::RGB, false},
    {F::bgra, "bgra_to_rgba", T::RGBA, T::RGBA, false},
    {F::argb, "argb_to_rgba", T::RGBA, T::RGBA, false},
    {F::uyyvyy, "uyyvyy_to_rgb", T::Red, T::RGB, false},
    {F::raw, "bayer_to_rgb", T::Red, T::RGB, false},
    {F::raw16, "bayer_to_rgb", T::Red16, T::RGB, false},
    {F::raw10, "raw10_to_rgb", T::Red, T::RGB, false},
};

bool is_ycbcr(VideoCaptureFormat f) {
    return f == F::yuv || f == F::nv12 || f == F::yuyv || f == F::uyvy || f == F::v210 || f == F::uyyvyy;
}

// Input texture size for a transfer size.
Vec2i input_texture_size(VideoCaptureFormat f, Vec2i s) {
    // Each width times the texel size must equal the stride that image_transfer_describe_slot
    // reports, because slots are uploaded as they lie. A change here has to be made there and in
    // image_transfer_frame_bytes as well.
    switch (f) {
    case F::yuv: return s; // createYuv420 reports the picture size
    // Luma rows with half as many chroma rows below: 1920x1080 becomes 1920x1620.
    case F::nv12: return {s.x, (s.y * 3) / 2};
    case F::yuyv:
    case F::uyvy: return {2 * s.x, s.y}; // bytes, so odd widths keep the slot's rows
    // One RGBA8UI texel holds four bytes, so a row of 5120 bytes is 1280 texels wide.
    case F::v210: return {v210_row_bytes(s.x) / 4, s.y};
    // Four pixels take six bytes: a width of 640 gives 960 texels.
    case F::uyyvyy: return {(s.x * 3) / 2, s.y};
    case F::raw10: return {(s.x * 5) / 4, s.y};
    default: return s;
    }
}

// Non-empty storage for GL: textures of a zero side get no storage.
Texture make_texture(Vec2i size, TextureFormat format, TextureFilter filter) {
    return Texture::create(size, TextureKind::Tex2d, format, filter, TextureWrap::ClampToEdge);
}

} // namespace

// The result points into a static table and stays valid for the whole run. It is null for a format
// without a row, such as the invalid one.
const ImageTransferFormatInfo* image_transfer_format_info(VideoCaptureFormat format) {
    for (const ImageTransferFormatInfo& info : kFormats) {
        if (info.format == format) {
            return &info;
        }
    }
    return nullptr;
}

// Only v210 changes the size: its rows are padded in width, and the padded width then counts as
// the transfer's own.
Vec2i image_transfer_size(VideoCaptureFormat format, Vec2i sourceSize) {
    if (format == F::v210) {
        return {v210_padded_width(sourceSize.x), sourceSize.y};
    }
    return sourceSize;
}

i32 image_transfer_frame_bytes(VideoCaptureFormat format, Vec2i s) {
    // Negative sides count as 0, and the products are formed in 64 bits so that they cannot
    // overflow before the final narrowing. Multiplying comes before dividing: raw10 at 1920x1080
    // is 2073600 * 5 / 4 = 2592000 bytes.
    const i64 w = std::max(s.x, 0);
    const i64 h = std::max(s.y, 0);
    i64 bytes = 0;
    switch (format) {
    case F::rgb:
    case F::bgr: bytes = 3 * w * h; break;
    case F::yuv:
    case F::nv12:
    case F::uyyvyy: bytes = (w * h * 3) / 2; break;
    case F::yuyv:
    case F::uyvy:
    case F::mono16:
    case F::raw16: bytes = 2 * w * h; break;
    case F::mono8:
    case F::raw: bytes = w * h; break;
    case F::raw10: bytes = (w * h * 5) / 4; break;
    case F::rgba:
    case F::bgra:
    case F::argb: bytes = 4 * w * h; break;
    case F::v210: bytes = h * v210_row_bytes(static_cast<i32>(w)); break;
    default: break;
    }
    return KAVO_CAST(i32, bytes);
}

void image_transfer_describe_slot(VideoCaptureFormat format, Vec2i s, i32 frameBytes, u8* data, Frame* frame) {
    const i32 w = s.x;
    const i32 h = s.y;
    // For formats with one plane, which then spans the whole slot.
    auto single = [&](i32 stride) {
        frame->planes[0] = data;
        frame->sizes[0] = frameBytes;
        frame->strides[0] = stride;
    };
    switch (format) {
    case F::rgb:
    case F::bgr: single(3 * w); break;
    case F::rgba:
    case F::bgra:
    case F::argb: single(4 * w); break;
    case F::yuyv:
    case F::uyvy:
    case F::mono16:
    case F::raw16: single(2 * w); break;
    case F::mono8:
    case F::raw: single(w); break;
    case F::raw10: single((5 * w) / 4); break;
    case F::v210: single(v210_row_bytes(w)); break;
    case F::uyyvyy: single((3 * w) / 2); break;
    case F::yuv:
        // Chroma rows lie below the luma plane, Cb in the left and Cr in the
        // right half of each row; sizes are the bytes left after each start.
        frame->planes[0] = data;
        frame->sizes[0] = w * h;
        frame->strides[0] = w;
        // At 1920x1080 with 3110400 bytes, Cb starts at 2073600 and Cr 960 bytes later. Both step
        // by the full width although each uses only half of a row.
        frame->planes[1] = data + w * h;
        frame->sizes[1] = frameBytes - w * h;
        frame->strides[1] = w;
        frame->planes[2] = data + w * h + w / 2;
        // Kept from going negative: a slot of width 4 and height 0 would give 0 - 0 - 2 = -2.
        frame->sizes[2] = std::max(frameBytes - w * h - w / 2, 0);
        frame->strides[2] = w;
        break;
    case F::nv12:
        frame->planes[0] = data;
        frame->sizes[0] = w * h;
        frame->strides[0] = w;
        frame->planes[1] = data + w * h;
        frame->sizes[1] = frameBytes - w * h;
        frame->strides[1] = w;
        break;
    default: break;
    }
}

// The format must have a row in kFormats, as the lookup is dereferenced unchecked. The byte count
// comes from the padded size, so slots have room for the padding too.
ImageTransferConverting::ImageTransferConverting(ImageTransferHost* engine_, VideoCaptureFormat format_,
                                                 Vec2i sourceSize, TextureFilter textureFilter_, bool extras)
    : ImageTransfer(engine_, image_transfer_size(format_, sourceSize),
                    image_transfer_frame_bytes(format_, image_transfer_size(format_, sourceSize)), format_,
                    textureFilter_, extras),
      info(*image_transfer_format_info(format_)) {
    KAVO_ASSERT(size.x == image_transfer_size(format_, sourceSize).x);
    recreateTextures();
    // uploadSlot makes the same test, so it does not touch these members when they were not
    // created.
    if (info.shader != nullptr) {
        fbo = std::make_unique<Fbo>();
        quad = engine->getMeshFactory().instanceVertTex("full_render_quad");
        shader = engine->getShaderFactory().instanceVertFrag("image_transfer", info.shader, {}, {});
    }
}

ImageTransferConverting::~ImageTransferConverting() = default;

void ImageTransferConverting::recreateTextures() {
    output = make_texture(size, info.outputFormat, textureFilter);
    if (info.shader == nullptr) {
        return;
    }
    if (info.yuv420Input) {
        input = Texture::createYuv420(size);
    } else {
        // Nearest, because neighbouring texels can be bytes of different meaning, such as luma
        // beside chroma, and must not be blended.
        input = make_texture(input_texture_size(info.format, size), info.inputFormat, TextureFilter::Nearest);
    }
}

void ImageTransferConverting::describeSlotFrame(u8* data, Frame* frame) {
    image_transfer_describe_slot(info.format, size, frameBytes, data, frame);
}

// Pads first and counts bytes from the padded size, as the constructor does, so size and byte
// count stay in step.
void ImageTransferConverting::requestFrameSize(Vec2i sourceSize) {
    const Vec2i s = image_transfer_size(info.format, sourceSize);
    requestSizeAndBytes(s, image_transfer_frame_bytes(info.format, s));
}

void ImageTransferConverting::setUniforms(Shader& s, const ImageTransferSettings& settings) {
    if (is_ycbcr(info.format)) {
        s.setInt("color_format", static_cast<i32>(settings.color_format));
    }
    if (info.format == F::yuv || info.format == F::nv12) {
        // The input storage of both formats is 3h/2 rows high, so the shader is told the picture's
        // own size.
        s.setIVec2("picture_size", size);
    }
    if (info.format == F::uyvy) {
        s.setInt("do_deinterlacing", settings.deinterlace ? 1 : 0);
    }
    if (info.format == F::mono8) {
        s.setInt("color_mode", static_cast<i32>(settings.mono8_color_mode));
    }
    if (info.format == F::mono16) {
        s.setFloat("low_cut", settings.low_cut);
        s.setFloat("high_cut", settings.high_cut);
    }
}

// Decides whether a picture can be uploaded from its owner's memory without a pixel buffer. Format
// and size must match the transfer as it is now, and the planes must hold their layout, since GL
// will read every row straight from these pointers.
bool ImageTransferConverting::canUploadShared(const Frame& picture) const {
    if ((info.format != F::yuv && info.format != F::nv12) || picture.format != info.format || picture.width != size.x ||
        picture.height != size.y || !frame_planes_hold_layout(picture)) {
        return false;
    }
    for (i32 i = 0; i < frame_plane_count(picture.format); ++i) {
        if (picture.strides[i] <= 0) {
            return false; // bottom-up rows: GL reads rows top-down only
        }
    }
    return true;
}

namespace {

// A 4:2:0 picture's planes into the texels of the slot layout
// (image_transfer_describe_slot; the input texture is w x 3h/2 bytes for
// both formats): luma on top; below it, planar chroma with
// Cb in the left and Cr in the right half of each row, or NV12's
// interleaved chroma rows.
void upload_yuv420_planes(Texture& input, const Frame& picture) {
    const PlaneLayout l = frame_get_plane_layout(picture.format, picture.width, picture.height);
    Tex* tex = input.getTex();
    // Source strides may be larger than the row bytes. For yuv at 1920x1080, luma goes to (0, 0),
    // Cb as 960x540 to (0, 1080) and Cr to (960, 1080); NV12 puts one chroma block of 1920x540 at
    // (0, 1080).
    tex->uploadBytes(picture.planes[0], l.rowBytes[0], l.rows[0], 0, 0, picture.strides[0]);
    if (l.rows[1] <= 0) {
        return;
    }
    tex->uploadBytes(picture.planes[1], l.rowBytes[1], l.rows[1], 0, picture.height, picture.strides[1]);
    if (picture.format == F::yuv) {
        tex->uploadBytes(picture.planes[2], l.rowBytes[2], l.rows[2], picture.width / 2, picture.height,
                         picture.strides[2]);
    }
}

} // namespace

void ImageTransferConverting::uploadSlot(FrameSlot& slot, const ImageTransferSettings& settings) {
    if (size.x <= 0 || size.y <= 0) {
        return;
    }
    // An owner means that the picture still lies in shared memory; otherwise its bytes are in the
    // slot's pixel buffer.
    const bool inPlace = slot.owner != nullptr;
    if (inPlace && !canUploadShared(slot.shared)) {
        return; // committed at a size the transfer has left since
    }
    // An in-place picture does not get here without a shader, because canUploadShared admits only
    // yuv and nv12, which both have one.
    if (info.shader == nullptr) {
        output.uploadFromPbo(*slot.pbo);
    } else {
        if (inPlace) {
            upload_yuv420_planes(input, slot.shared);
        } else if (info.yuv420Input) {
            input.uploadYuv420FromPbo(*slot.pbo);
        } else {
            input.uploadFromPbo(*slot.pbo);
        }
        shader.setTexture("tex", input);
        // Virtual, so the Bayer classes set their own uniforms here, before the draw.
        setUniforms(shader, settings);
        // Attached for each frame, since recreateTextures may have replaced the output texture.
        fbo->attachTexture(TargetAttachment::Color, output, 0, 0);
        gl_set_viewport_size(output.getSize());
        fbo->bind(true);
        fbo->clearColorAttachments(0, 0, 0, 0);
        quad->draw(shader);
        fbo->unbind();
    }
    // Has to follow the draw or upload, as the smaller levels are made from the new picture; the
    // filter then works on the finished output.
    refresh_stream_mipmaps(output, textureFilter, settings.generate_mipmaps);
    applyFilter(settings, output);
}

// There is a single output picture, so a request for the secondary one gets an empty texture.
Texture ImageTransferConverting::getTexture(const ImageTransferSettings& settings, bool secondary) {
    if (secondary) {
        return Texture();
    }
    return outputOrFiltered(settings, output);
}

} // namespace Kavo
