#pragma once
// The binding to the hardware encoder library and the buffers that carry a
// rendered texture into it and the bitstream out.
//
// NvencEncoder loads "libnvidia-encode.so.1" by name and its export
// "NvEncodeAPICreateInstance"; without it, the project's stand-in
// (standins/libkavo_nvenc_standin.so, libx264) by explicit path, with one log
// line that the software encoder is in use. GlInputBuffer owns the RGBA
// texture the output is rendered into, registered with CUDA, and the NV12
// surface (CUDA pitched memory) registered with the encoder; per frame the
// texture is mapped for CUDA and the rgb_to_nv12 kernel of the colour format
// (flipped, per colour matrix) writes the surface on the stream, so the
// picture never leaves device memory (the CUDA stand-in runs the same kernel
// on the CPU over its host-memory device memory). When the driver refused the
// kernels' module images, the texture is read back from GL instead,
// converted by the same C++ on the CPU (rgb_to_nv12.h) and copied into the
// surface: slower, the same bytes. IoBuffer submits a picture
// with its metadata SEI; OutputBuffer and LockedOutputBuffer carry the
// bitstream.

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "common/cuda/cuda_driver.h"
#include "common/cuda/cuda_kernels.h"
#include "common/cuda/gl_to_cuda.h"
#include "graphics/texture/texture.h"
#include "modules/video_encoder/nvenc/nvenc_api.h"
#include "platform/dynamic_library.h"
#include "math/color.h"
#include "utils/pod_vec.h"
#include "utils/types.h"

namespace Kavo {

struct NvencStatusText {
    i32 code;
    const char* name;
    const char* description;
};
// Name and description of a status; values outside 0..25 give code 20 and "Unknown error".
NvencStatusText nvenc_status_text(i32 status);
inline const char* nvenc_status_name(NVENCSTATUS s) { return nvenc_status_text(static_cast<i32>(s)).name; }

// The identifier that starts every metadata SEI payload.
extern const std::array<u8, 16> kMetadataSeiUuid;

class NvencEncoder {
public:
    NvencEncoder() = default;
    ~NvencEncoder();
    NvencEncoder(NvencEncoder&& other) noexcept;
    NvencEncoder& operator=(NvencEncoder&& other) noexcept;
    NvencEncoder(const NvencEncoder&) = delete;
    NvencEncoder& operator=(const NvencEncoder&) = delete;

    static NvencEncoder create(CUcontext context);
    bool isValid() const { return library_.isOpen() && session_ != nullptr; }
    const NV_ENCODE_API_FUNCTION_LIST& api() const { return api_; }
    void* session() const { return session_; }
    bool getCap(bool hevc, NV_ENC_CAPS capability, i32* value) const;

    // Test hook: the library name and stand-in file tried (empty: none).
    static void setLibraryNames(std::string libraryName, std::string standinFile);

private:
    void release();

    platform::DynamicLibrary library_;
    NV_ENCODE_API_FUNCTION_LIST api_{};
    void* session_ = nullptr;
};

class GlInputBuffer {
public:
    GlInputBuffer() = default;
    ~GlInputBuffer();
    GlInputBuffer(GlInputBuffer&& other) noexcept;
    GlInputBuffer& operator=(GlInputBuffer&& other) noexcept;
    GlInputBuffer(const GlInputBuffer&) = delete;
    GlInputBuffer& operator=(const GlInputBuffer&) = delete;

    static GlInputBuffer create(const NvencEncoder* encoder, i32 width, i32 height);
    bool isValid() const { return mappedInput_ != nullptr; }
    i32 width() const { return width_; }
    i32 height() const { return height_; }
    Texture texture() const { return texture_; }

    void mapGlTexture();      // the texture belongs to GL (before rendering)
    void unmapGlTexture();    // the texture goes to CUDA for the conversion
    void unmapInput();        // releases the encoder's input mapping
    // The kernel of the format writes the surface, or without a kernel set the
    // CPU from a read-back of the texture (GL context current); false when it
    // could not run.
    bool packTextureForEncode(const Rgb2Nv12Kernels& kernels, ColorFormat format);
    void unmapCudaImage();    // maps the surface as encoder input again
    NV_ENC_INPUT_PTR mappedInput() const { return mappedInput_; }
    NV_ENC_BUFFER_FORMAT mappedFormat() const { return mappedFormat_; }
    bool inputMapped() const { return !inputUnmapped_; }

private:
    void release();

    const NvencEncoder* encoder_ = nullptr;
    Texture texture_;
    std::unique_ptr<CudaGlImage> image_; // the texture as CUDA reads it
    bool mappedForGl_ = false;
    CUdeviceptr surface_ = 0;
    bool inputUnmapped_ = false;
    NV_ENC_REGISTERED_PTR registered_ = nullptr;
    NV_ENC_INPUT_PTR mappedInput_ = nullptr;
    NV_ENC_BUFFER_FORMAT mappedFormat_ = NV_ENC_BUFFER_FORMAT_UNDEFINED;
    i32 width_ = 0;
    i32 height_ = 0;
    u64 pitch_ = 0;
    // The CPU conversion's read-back and NV12 picture, kept between frames.
    std::vector<u8> readBack_;
    std::vector<u8> nv12_;
};

class OutputBuffer {
public:
    OutputBuffer() = default;
    ~OutputBuffer();
    OutputBuffer(OutputBuffer&& other) noexcept;
    OutputBuffer& operator=(OutputBuffer&& other) noexcept;
    OutputBuffer(const OutputBuffer&) = delete;
    OutputBuffer& operator=(const OutputBuffer&) = delete;

    static OutputBuffer create(const NvencEncoder* encoder);
    bool isValid() const { return buffer_ != nullptr; }
    NV_ENC_OUTPUT_PTR buffer() const { return buffer_; }
    const NvencEncoder* encoder() const { return encoder_; }

private:
    void release();
    const NvencEncoder* encoder_ = nullptr;
    NV_ENC_OUTPUT_PTR buffer_ = nullptr;
};

class LockedOutputBuffer {
public:
    LockedOutputBuffer() = default;
    ~LockedOutputBuffer() { reset(); }
    LockedOutputBuffer(const LockedOutputBuffer&) = delete;
    LockedOutputBuffer& operator=(const LockedOutputBuffer&) = delete;

    // Empty (data null) on failure, after the error line.
    static bool create(const OutputBuffer* output, LockedOutputBuffer* out);
    const u8* data() const { return data_; }
    i32 size() const { return size_; }
    void reset();

private:
    const OutputBuffer* output_ = nullptr;
    const u8* data_ = nullptr;
    i32 size_ = 0;
};

struct IoBuffer {
    GlInputBuffer input;
    OutputBuffer output;
    PodVec<u8> scratch;

    // Submits the mapped input; codec 0 H.264, 1 HEVC.
    bool encode(const NvencEncoder& encoder, Slice<const u8> metadata, i32 codec, bool forceIntra);
};

} // namespace Kavo
