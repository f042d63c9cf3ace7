#pragma once
// The per-format image transfers of the non-Bayer pixel formats. Two upload
// the slot as it is (RGB, RGBA); the others upload it into an input texture
// and convert it with a fragment shader over the full-screen quad into an
// RGB or RGBA output texture (mipmaps when the texture filter is linear with
// mipmaps, then the optional image filter).
//
//   class                 format  input texture            shader
//   ImageTransferRgb        0     (none, straight to RGB)
//   ImageTransferBgr        1     RGB w x h                "bgr_to_rgb"
//   ImageTransferYuv        2     Red w x (3h)/2 (4:2:0)   "yuv_to_rgb"
//   ImageTransferNv12       3     Red w x (3h)/2           "nv12_to_rgb"
//   ImageTransferYuyv       4     Red 2w x h (bytes)       "yuyv_to_rgb"
//   ImageTransferUyvy       5     Red 2w x h (bytes)       "uyvy_to_rgb" (+ deinterlace)
//   ImageTransferMono16     7     Red16 w x h              "mono16_to_rgb" (low/high cut)
//   ImageTransferMono8      9     Red w x h                "mono8_to_rgb" (grey or heat)
//   ImageTransferRgba      11     (none, straight to RGBA)
//   ImageTransferV210      12     RGBA8UI rowbytes/4 x h   "v210_to_rgb" (padded to 48 pixels)
//   ImageTransferBgra      13     RGBA w x h               "bgra_to_rgba"
//   ImageTransferArgb      14     RGBA w x h               "argb_to_rgba"
//   ImageTransferUyyvyy    15     Red (3w)/2 x h           "uyyvyy_to_rgb"
// YCbCr formats convert by the settings' color_format (BT.601/BT.709,
// limited/full range). Render thread for everything but the capture side.
// A picture committed by reference (commitSharedFrame) is uploaded from its
// own memory into the same texels a slot's bytes would fill.

#include <memory>

#include "graphics/gl/fbo.h"
#include "graphics/mesh/mesh_handle.h"
#include "graphics/shader/shader.h"
#include "sync/image_transfer.h"

namespace Kavo {

// How one pixel format lies in a slot and converts (one row of the table above).
struct ImageTransferFormatInfo {
    VideoCaptureFormat format;
    const char* shader;           // null: uploaded straight into the output
    TextureFormat inputFormat;    // Invalid for the direct formats
    TextureFormat outputFormat;
    bool yuv420Input;             // planar 4:2:0 input texture
};

const ImageTransferFormatInfo* image_transfer_format_info(VideoCaptureFormat format);
// Transfer size of a source size (v210 pads the width to a multiple of 48).
Vec2i image_transfer_size(VideoCaptureFormat format, Vec2i sourceSize);
// Bytes of one frame in the slot layout.
i32 image_transfer_frame_bytes(VideoCaptureFormat format, Vec2i transferSize);
// Slot planes over data for a transfer size (offsets, sizes = bytes available, strides).
void image_transfer_describe_slot(VideoCaptureFormat format, Vec2i transferSize, i32 frameBytes, u8* data,
                                  Frame* frame);

class ImageTransferConverting : public ImageTransfer {
public:
    ImageTransferConverting(ImageTransferHost* engine, VideoCaptureFormat format, Vec2i sourceSize,
                            TextureFilter textureFilter, bool extras);
    ~ImageTransferConverting() override;

    Texture getTexture(const ImageTransferSettings& settings, bool secondary) override;
    void requestFrameSize(Vec2i size) override;
    Texture getOutputTexture() const { return output; }
    Texture getInputTexture() const { return input; }

protected:
    void recreateTextures() override;
    void describeSlotFrame(u8* data, Frame* frame) override;
    void uploadSlot(FrameSlot& slot, const ImageTransferSettings& settings) override;
    // The 4:2:0 formats (planar YUV, NV12) read a picture of the transfer's
    // size in place, plane by plane at its own strides (rows top-down).
    bool canUploadShared(const Frame& picture) const override;
    // Format uniforms (colour format, grey mapping...).
    virtual void setUniforms(Shader& shader, const ImageTransferSettings& settings);

    const ImageTransferFormatInfo& info;
    Texture input;
    Texture output;
    std::unique_ptr<Fbo> fbo;
    std::shared_ptr<MeshHandleBase> quad;
    Shader shader;
};

#define KAVO_IMAGE_TRANSFER_CLASS(Name, fmt)                                                                  \
    class Name final : public ImageTransferConverting {                                                       \
    public:                                                                                                    \
        Name(ImageTransferHost* engine, Vec2i size, TextureFilter textureFilter, bool extras)                 \
            : ImageTransferConverting(engine, VideoCaptureFormat::fmt, size, textureFilter, extras) {}        \
    }

KAVO_IMAGE_TRANSFER_CLASS(ImageTransferRgb, rgb);
KAVO_IMAGE_TRANSFER_CLASS(ImageTransferBgr, bgr);
KAVO_IMAGE_TRANSFER_CLASS(ImageTransferYuv, yuv);
KAVO_IMAGE_TRANSFER_CLASS(ImageTransferNv12, nv12);
KAVO_IMAGE_TRANSFER_CLASS(ImageTransferYuyv, yuyv);
KAVO_IMAGE_TRANSFER_CLASS(ImageTransferUyvy, uyvy);
KAVO_IMAGE_TRANSFER_CLASS(ImageTransferMono16, mono16);
KAVO_IMAGE_TRANSFER_CLASS(ImageTransferMono8, mono8);
KAVO_IMAGE_TRANSFER_CLASS(ImageTransferRgba, rgba);
KAVO_IMAGE_TRANSFER_CLASS(ImageTransferV210, v210);
KAVO_IMAGE_TRANSFER_CLASS(ImageTransferBgra, bgra);
KAVO_IMAGE_TRANSFER_CLASS(ImageTransferArgb, argb);
KAVO_IMAGE_TRANSFER_CLASS(ImageTransferUyyvyy, uyyvyy);

#undef KAVO_IMAGE_TRANSFER_CLASS

} // namespace Kavo
