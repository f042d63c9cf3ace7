#include "modules/video_encoder/nvenc/nvenc_encoder.h"

#include <cstring>
#include <mutex>
#include <utility>

#include "common/cuda/rgb_to_nv12.h"
#include "common/standin_path.h"
#include "graphics/gl/gl_api.h"
#include "utils/kavo_assert.h"
#include "utils/log.h"

namespace Kavo {

// Put ahead of the metadata bytes in the SEI payload that IoBuffer::encode() builds. Whatever
// reads the metadata out of the stream has to look for these same 16 bytes.
const std::array<u8, 16> kMetadataSeiUuid = {0x55, 0x82, 0x7E, 0x0E, 0x44, 0x64, 0x4E, 0x7A,
                                             0x92, 0x6A, 0xC9, 0x32, 0xBE, 0xC2, 0xA3, 0x37};

// Looks the status up by position, so the table must keep one row per code, in order and without
// holes: status 10 reads row 10, NV_ENC_ERR_OUT_OF_MEMORY. A new code needs its row at the end and
// a higher upper bound in the test below.
NvencStatusText nvenc_status_text(i32 status) {
    static const NvencStatusText table[] = {
        {0, "NV_ENC_SUCCESS", "This indicates that API call returned with no errors."},
        {1, "NV_ENC_ERR_NO_ENCODE_DEVICE", "This indicates that no encode capable devices were detected."},
        {2, "NV_ENC_ERR_UNSUPPORTED_DEVICE", "This indicates that devices pass by the client is not supported."},
        {3, "NV_ENC_ERR_INVALID_ENCODERDEVICE", "This indicates that the encoder device supplied by the client is not valid."},
        {4, "NV_ENC_ERR_INVALID_DEVICE", "This indicates that device passed to the API call is invalid."},
        {5, "NV_ENC_ERR_DEVICE_NOT_EXIST", "This indicates that device passed to the API call is no longer available and needs to be reinitialized."},
        {6, "NV_ENC_ERR_INVALID_PTR", "This indicates that one or more of the pointers passed to the API call is invalid."},
        {7, "NV_ENC_ERR_INVALID_EVENT", "This indicates that completion event passed in the encode picture call is invalid."},
        {8, "NV_ENC_ERR_INVALID_PARAM", "This indicates that one or more of the parameter passed to the API call is invalid."},
        {9, "NV_ENC_ERR_INVALID_CALL", "This indicates that an API call was made in wrong sequence/order."},
        {10, "NV_ENC_ERR_OUT_OF_MEMORY", "This indicates that the API call failed because it was unable to allocate enough memory to perform the requested operation."},
        {11, "NV_ENC_ERR_ENCODER_NOT_INITIALIZED", "This indicates that the encoder has not been initialized or initialization has failed."},
        {12, "NV_ENC_ERR_UNSUPPORTED_PARAM", "This indicates that an unsupported parameter was passed by the client."},
        {13, "NV_ENC_ERR_LOCK_BUSY", "This indicates that the encoder is still busy with the bitstream or input buffer."},
        {14, "NV_ENC_ERR_NOT_ENOUGH_BUFFER", "This indicates that the size of the user buffer passed by the client is insufficient."},
        {15, "NV_ENC_ERR_INVALID_VERSION", "This indicates that an invalid struct version was used by the client."},
        {16, "NV_ENC_ERR_MAP_FAILED", "This indicates that the encoder failed to map the input resource."},
        {17, "NV_ENC_ERR_NEED_MORE_INPUT", "This indicates that the encode driver requires more input buffers to produce an output bitstream."},
        {18, "NV_ENC_ERR_ENCODER_BUSY", "This indicates that the hardware encoder is busy encoding and is unable to encode the input."},
        {19, "NV_ENC_ERR_EVENT_NOT_REGISTERD", "This indicates that the completion event passed was not registered."},
        {20, "NV_ENC_ERR_GENERIC", "This indicates that an unknown internal error has occurred."},
        {21, "NV_ENC_ERR_INCOMPATIBLE_CLIENT_KEY", "This indicates that the client is attempting to use a feature that is not available for the license type."},
        {22, "NV_ENC_ERR_UNIMPLEMENTED", "This indicates that the client is attempting to use a feature that is not implemented for the current version."},
        {23, "NV_ENC_ERR_RESOURCE_REGISTER_FAILED", "This indicates that the resource could not be registered."},
        {24, "NV_ENC_ERR_RESOURCE_NOT_REGISTERED", "This indicates that the resource was not registered."},
        {25, "NV_ENC_ERR_RESOURCE_NOT_MAPPED", "This indicates that the resource was not mapped."},
    };
    if (status >= 0 && status <= 25) {
        return table[status];
    }
    // Codes outside 0 to 25 come back under number 20, the one NV_ENC_ERR_GENERIC has, but with
    // their own text. A status of -1 or 26 thus gives {20, "Unknown error", "Unknown error"}, and
    // the number received is lost.
    return {20, "Unknown error", "Unknown error"};
}

// --- NvencEncoder -------------------------------------------------------------------

namespace {
std::mutex g_namesMutex; // guards g_libraryName and g_standinFile
std::string g_libraryName = kNvencLibraryName;
std::string g_standinFile = kNvencStandinFile;
std::once_flag g_standinLogged;
} // namespace

// Takes effect for encoders created afterwards; those already open keep the library they loaded.
// An empty standinFile turns the fallback off, since create() then gives up as soon as the first
// library fails to load.
void NvencEncoder::setLibraryNames(std::string libraryName, std::string standinFile) {
    std::lock_guard lock(g_namesMutex);
    g_libraryName = std::move(libraryName);
    g_standinFile = std::move(standinFile);
}

NvencEncoder::~NvencEncoder() { release(); }

// The session handle is taken out of the source, so that just one object destroys it. The function
// table is merely copied: it is plain pointers into the library, whose handle moves along with it.
NvencEncoder::NvencEncoder(NvencEncoder&& other) noexcept
    : library_(std::move(other.library_)), api_(other.api_), session_(std::exchange(other.session_, nullptr)) {}

NvencEncoder& NvencEncoder::operator=(NvencEncoder&& other) noexcept {
    // Without this test a self-assignment would destroy the session and close the library it is
    // about to take over.
    if (this != &other) {
        release();
        library_ = std::move(other.library_);
        api_ = other.api_;
        session_ = std::exchange(other.session_, nullptr);
    }
    return *this;
}

void NvencEncoder::release() {
    // The session goes before the library is closed, because nvEncDestroyEncoder is code inside
    // that library. With session_ null, as after a move or a failed create(), no API call is made,
    // and a second release() has no session left to destroy.
    if (session_ != nullptr && api_.nvEncDestroyEncoder != nullptr) {
        api_.nvEncDestroyEncoder(session_);
    }
    session_ = nullptr;
    library_.close();
}

NvencEncoder NvencEncoder::create(CUcontext context) {
    NvencEncoder e;
    std::string libraryName;
    std::string standinFile;
    {
        // The names are copied out so that the lock is not held while libraries are loaded and a
        // session is opened, and so that setLibraryNames() on another thread can't change them
        // midway.
        std::lock_guard lock(g_namesMutex);
        libraryName = g_libraryName;
        standinFile = g_standinFile;
    }
    bool standin = false;
    std::string standinPath;
    if (!e.library_.open(libraryName.c_str())) {
        KAVO_LOG_WARN("Failed to load NVIDIA encoder lib");
        standinPath = standinFile.empty() ? std::string() : standin_library_path(standinFile.c_str());
        if (standinPath.empty()) {
            return e;
        }
        if (!e.library_.open(standinPath.c_str())) {
            KAVO_LOG_WARN("Failed to load the software encoder stand-in %s (%s)", standinPath.c_str(),
                          e.library_.errorText().c_str());
            return e;
        }
        standin = true;
    }
    using CreateInstance = NVENCSTATUS(NVENCAPI*)(NV_ENCODE_API_FUNCTION_LIST*);
    auto create = reinterpret_cast<CreateInstance>(e.library_.symbol("NvEncodeAPICreateInstance"));
    if (create == nullptr) {
        KAVO_LOG_WARN("Failed to load NVIDIA encoder api create func");
        e.release();
        return e;
    }
    // The table is zeroed first so that an entry the library leaves unfilled stays null, which is
    // what the null tests on its functions look for. The version is set before the call because
    // the library reads it to check the structure's layout.
    e.api_ = {};
    e.api_.version = NV_ENCODE_API_FUNCTION_LIST_VER;
    NVENCSTATUS st = create(&e.api_);
    if (st != NV_ENC_SUCCESS || e.api_.nvEncOpenEncodeSessionEx == nullptr) {
        KAVO_LOG_WARN("Failed to load NVIDIA encoder api (%s)", nvenc_status_name(st));
        e.release();
        return e;
    }
    // The session is opened on the caller's CUDA context, the device type being CUDA. The surfaces
    // registered later are CUDA device addresses and must belong to this context.
    NV_ENC_OPEN_ENCODE_SESSION_EX_PARAMS params{};
    params.version = NV_ENC_OPEN_ENCODE_SESSION_EX_PARAMS_VER;
    params.deviceType = NV_ENC_DEVICE_TYPE_CUDA;
    params.device = context;
    params.apiVersion = kNvencApiVersion;
    void* session = nullptr;
    st = e.api_.nvEncOpenEncodeSessionEx(&params, &session);
    if (st != NV_ENC_SUCCESS) {
        // A failed open may still hand back a session handle. It has not been stored in session_
        // yet, so release() would not destroy it; that has to happen here, while the library is
        // still loaded.
        if (session != nullptr && e.api_.nvEncDestroyEncoder != nullptr) {
            e.api_.nvEncDestroyEncoder(session);
        }
        KAVO_LOG_WARN("Failed to open encoder session (%s)", nvenc_status_name(st));
        e.release();
        return e;
    }
    // From here on the object owns the session and release() destroys it.
    e.session_ = session;
    if (standin) {
        std::call_once(g_standinLogged, [&] {
            KAVO_LOG_INFO("No hardware encoder found: using the software encoder stand-in (%s)",
                          standinPath.c_str());
        });
    }
    return e;
}

// Asks the open session for one capability of H.264 or HEVC. On false, *value is left as it was,
// so a caller's default set beforehand survives; the result goes through a local for that reason.
bool NvencEncoder::getCap(bool hevc, NV_ENC_CAPS capability, i32* value) const {
    if (!isValid() || api_.nvEncGetEncodeCaps == nullptr) {
        return false;
    }
    NV_ENC_CAPS_PARAM caps{};
    caps.version = NV_ENC_CAPS_PARAM_VER;
    caps.capsToQuery = capability;
    int v = 0;
    const NVENCSTATUS st =
        api_.nvEncGetEncodeCaps(session_, hevc ? NV_ENC_CODEC_HEVC_GUID : NV_ENC_CODEC_H264_GUID, &caps, &v);
    if (st != NV_ENC_SUCCESS) {
        return false;
    }
    *value = v;
    return true;
}

// --- GlInputBuffer ------------------------------------------------------------------

GlInputBuffer::~GlInputBuffer() { release(); }

// Built on move assignment, which releases the target first. The members' initial values must
// therefore describe an empty buffer, or release() would act on garbage handles.
GlInputBuffer::GlInputBuffer(GlInputBuffer&& other) noexcept { *this = std::move(other); }

GlInputBuffer& GlInputBuffer::operator=(GlInputBuffer&& other) noexcept {
    if (this != &other) {
        release();
        // The handles that release() acts on are swapped for null or zero in the source, so its
        // destructor has nothing to unmap, unregister or free. Plain values such as sizes and
        // flags are copied and mean nothing in the source afterwards.
        encoder_ = std::exchange(other.encoder_, nullptr);
        texture_ = std::move(other.texture_);
        other.texture_ = Texture();
        image_ = std::move(other.image_);
        mappedForGl_ = other.mappedForGl_;
        surface_ = std::exchange(other.surface_, 0);
        inputUnmapped_ = other.inputUnmapped_;
        registered_ = std::exchange(other.registered_, nullptr);
        mappedInput_ = std::exchange(other.mappedInput_, nullptr);
        mappedFormat_ = other.mappedFormat_;
        width_ = other.width_;
        height_ = other.height_;
        pitch_ = other.pitch_;
    }
    return *this;
}

// Undoes create() in reverse: unmap, unregister, free the surface, then drop the CUDA image and
// the texture. Each handle is tested first, so it also serves a buffer that is only partly built.
// If the encoder is no longer valid, its handles are just forgotten, but the surface is still
// freed. The encoder object itself must still exist, as it is asked whether it is valid.
void GlInputBuffer::release() {
    if (encoder_ != nullptr && encoder_->isValid()) {
        const auto& api = encoder_->api();
        // mappedInput_ keeps its old value after unmapInput(), so the flag, not the pointer, tells
        // whether there is a mapping left to undo.
        if (mappedInput_ != nullptr && !inputUnmapped_) {
            api.nvEncUnmapInputResource(encoder_->session(), mappedInput_);
        }
        if (registered_ != nullptr) {
            api.nvEncUnregisterResource(encoder_->session(), registered_);
        }
    }
    mappedInput_ = nullptr;
    registered_ = nullptr;
    if (surface_ != 0 && cuda_driver().cuMemFree != nullptr) {
        cuda_driver().cuMemFree(surface_);
    }
    surface_ = 0;
    image_.reset(); // unmapped and unregistered before the texture goes
    texture_ = Texture();
    encoder_ = nullptr;
}

GlInputBuffer GlInputBuffer::create(const NvencEncoder* encoder, i32 width, i32 height) {
    GlInputBuffer b;
    // Odd sizes are refused because NV12 stores one chroma pair for each 2x2 block of pixels:
    // 1280x720 passes, 1280x721 does not.
    if (encoder == nullptr || !encoder->isValid() || width <= 0 || height <= 0 || (width & 1) != 0 ||
        (height & 1) != 0) {
        KAVO_LOG_ERROR("Failed to allocate image memory (resolution: %dx%d) (%s)", width, height,
                       "CUDA_ERROR_INVALID_VALUE");
        return b;
    }
    // Set before anything is acquired, so that release() on the failure paths below can reach the
    // session.
    b.encoder_ = encoder;
    b.width_ = width;
    b.height_ = height;
    b.texture_ = Texture::create({width, height}, TextureKind::Tex2d, TextureFormat::RGBA, TextureFilter::Nearest,
                                 TextureWrap::ClampToEdge);
    if (!b.texture_.isValid()) {
        KAVO_LOG_ERROR("Failed to register image (%s)", "CUDA_ERROR_INVALID_VALUE");
        b.release();
        return b;
    }
    b.image_ = CudaGlImage::create(b.texture_); // logs its failure
    if (!b.image_) {
        b.release();
        return b;
    }
    const CudaDriverTable& cu = cuda_driver();
    if (cu.cuMemAllocPitch == nullptr) {
        KAVO_LOG_ERROR("Failed to allocate image memory (resolution: %dx%d) (%s)", width, height,
                       cuda_result_name(kCudaErrorNotInitialized));
        b.release();
        return b;
    }
    size_t pitch = 0;
    // One allocation holds both NV12 planes: a row of width bytes for each luma line, then half as
    // many rows of interleaved chroma. For 1920x1080 that is 1620 rows of at least 1920 bytes. The
    // driver chooses the pitch, which may be wider than the picture and must be used for all row
    // addressing.
    const CUresult r = cu.cuMemAllocPitch(&b.surface_, &pitch, static_cast<size_t>(width),
                                          static_cast<size_t>(height) * 3 / 2, 16);
    if (r != CUDA_SUCCESS) {
        KAVO_LOG_ERROR("Failed to allocate image memory (resolution: %dx%d) (%s)", width, height,
                       cuda_result_name(r));
        // Nothing was allocated, so the address is cleared to keep release() from passing it to
        // cuMemFree.
        b.surface_ = 0;
        b.release();
        return b;
    }
    b.pitch_ = pitch;
    // The registration below has a 32-bit pitch field. A larger value would be cut short by the
    // cast and describe the wrong row spacing to the encoder.
    if (pitch > 0xFFFFFFFFu) {
        KAVO_LOG_ERROR("Failed to map input buffer (%s)", nvenc_status_name(NV_ENC_ERR_INVALID_PARAM));
        b.release();
        return b;
    }
    const auto& api = encoder->api();
    NV_ENC_REGISTER_RESOURCE reg{};
    reg.version = NV_ENC_REGISTER_RESOURCE_VER;
    reg.resourceType = NV_ENC_INPUT_RESOURCE_TYPE_CUDADEVICEPTR;
    reg.width = static_cast<u32>(width);
    reg.height = static_cast<u32>(height);
    reg.pitch = static_cast<u32>(pitch);
    // A device address carried in a pointer field; it must not be dereferenced on the CPU.
    reg.resourceToRegister = reinterpret_cast<void*>(b.surface_);
    reg.bufferFormat = NV_ENC_BUFFER_FORMAT_NV12;
    NVENCSTATUS st = api.nvEncRegisterResource(encoder->session(), &reg);
    if (st != NV_ENC_SUCCESS) {
        KAVO_LOG_ERROR("Failed to map input buffer (%s)", nvenc_status_name(st));
        b.release();
        return b;
    }
    b.registered_ = reg.registeredResource;
    // Registration only makes the surface known to the session; mapping yields the handle that
    // encode() passes as its input. A new buffer thus starts out mapped.
    NV_ENC_MAP_INPUT_RESOURCE map{};
    map.version = NV_ENC_MAP_INPUT_RESOURCE_VER;
    map.registeredResource = b.registered_;
    st = api.nvEncMapInputResource(encoder->session(), &map);
    if (st != NV_ENC_SUCCESS) {
        KAVO_LOG_ERROR("Failed to map input buffer (%s)", nvenc_status_name(st));
        b.release();
        return b;
    }
    b.mappedInput_ = map.mappedResource;
    b.mappedFormat_ = map.mappedBufferFmt;
    return b;
}

// Call before drawing into the texture. If CUDA holds the image after a conversion, it is handed
// back to GL here; if GL has it already, only the flag changes. The flag stays set until
// unmapGlTexture(), and packTextureForEncode() asserts that it is clear.
void GlInputBuffer::mapGlTexture() {
    mappedForGl_ = true;
    if (image_ && !image_->isOwnedByGl()) {
        transitionTextureToGl(*image_, nullptr);
    }
}

void GlInputBuffer::unmapGlTexture() {
    mappedForGl_ = false;
    // The conversion maps the texture for CUDA and gives it back to GL.
}

// Takes the surface back from the encoder so that it can be rewritten. The registration stays, so
// unmapCudaImage() can map it again without registering anew.
void GlInputBuffer::unmapInput() {
    inputUnmapped_ = true;
    if (mappedInput_ != nullptr) {
        encoder_->api().nvEncUnmapInputResource(encoder_->session(), mappedInput_);
    }
}

// Fills the NV12 surface from the texture, either by a CUDA kernel or, when the kernels are not
// valid, by reading the picture back and converting it on the CPU. Both routes write to surface_
// with the same pitch, so the encoder sees the same layout. A false return means the surface
// doesn't hold the new picture.
bool GlInputBuffer::packTextureForEncode(const Rgb2Nv12Kernels& kernels, ColorFormat format) {
    KAVO_ASSERT(!mappedForGl_);
    if (kernels.isValid()) {
        // Texture (mapped for CUDA) to surface on the default stream; the
        // encoder reads the surface in stream order.
        return launch_rgb_to_nv12(kernels, static_cast<i32>(format), *image_, surface_, width_, height_,
                                  static_cast<u32>(pitch_), nullptr);
    }
    // No kernels: the picture as GL stores it (rows bottom-up, which the
    // conversion flips as the kernel does), converted here and copied whole.
    if (cuda_driver().cuMemcpyHtoD == nullptr) {
        KAVO_LOG_ERROR("Failed to launch conversion (%s)", cuda_result_name(kCudaErrorNotInitialized));
        return false;
    }
    // The read-back below is a GL operation, so GL must own the texture first; a mapping held by
    // CUDA would make its contents undefined to GL.
    if (!image_->isOwnedByGl()) {
        transitionTextureToGl(*image_, nullptr);
    }
    // Both buffers are members, so later frames of the same size reuse their memory. At 1920x1080
    // the RGBA copy takes 1920 * 1080 * 4 = 8294400 bytes.
    readBack_.resize(static_cast<size_t>(width_) * static_cast<size_t>(height_) * 4);
    // Laid out with the surface's own pitch, padding included, so one linear copy fills the
    // surface. With a pitch of 2048 and 1080 lines that is 2048 * 1080 * 3 / 2 = 3317760 bytes.
    // Using the width instead would shift each row after the first.
    nv12_.resize(static_cast<size_t>(pitch_) * static_cast<size_t>(height_) * 3 / 2);
    texture_.downloadRgba8(Slice<u8>{readBack_.data(), static_cast<i32>(readBack_.size())});
    rgb_to_nv12(readBack_.data(), static_cast<i64>(width_) * 4, nv12_.data(), width_, height_,
                static_cast<i64>(pitch_), format);
    const CUresult r = cuda_driver().cuMemcpyHtoD(surface_, nv12_.data(), nv12_.size());
    if (r != CUDA_SUCCESS) {
        KAVO_LOG_ERROR("Failed to launch conversion (%s)", cuda_result_name(r));
        return false;
    }
    return true;
}

// Maps the registered surface as encoder input again, the counterpart of unmapInput(); the CUDA
// image is not touched. It returns nothing, so a failure shows only in the log and in the flag,
// which is set back so that release() doesn't unmap the old handle.
void GlInputBuffer::unmapCudaImage() {
    inputUnmapped_ = false;
    NV_ENC_MAP_INPUT_RESOURCE map{};
    map.version = NV_ENC_MAP_INPUT_RESOURCE_VER;
    map.registeredResource = registered_;
    const NVENCSTATUS st = encoder_->api().nvEncMapInputResource(encoder_->session(), &map);
    if (st != NV_ENC_SUCCESS) {
        KAVO_LOG_ERROR("Failed to map input buffer (%s)", nvenc_status_name(st));
        inputUnmapped_ = true;
        return;
    }
    // The new mapping may have another handle than the last one, so both the handle and the format
    // are taken afresh for the next encode().
    mappedInput_ = map.mappedResource;
    mappedFormat_ = map.mappedBufferFmt;
}

// --- Output buffers -----------------------------------------------------------------

OutputBuffer::~OutputBuffer() { release(); }

// Emptying the source leaves one owner for the bitstream buffer. A LockedOutputBuffer points at
// the OutputBuffer object itself, so don't move one while it is locked.
OutputBuffer::OutputBuffer(OutputBuffer&& other) noexcept
    : encoder_(std::exchange(other.encoder_, nullptr)), buffer_(std::exchange(other.buffer_, nullptr)) {}

OutputBuffer& OutputBuffer::operator=(OutputBuffer&& other) noexcept {
    if (this != &other) {
        release();
        encoder_ = std::exchange(other.encoder_, nullptr);
        buffer_ = std::exchange(other.buffer_, nullptr);
    }
    return *this;
}

// The buffer belongs to the session, so it is destroyed through it only while the encoder is
// valid. Clearing buffer_ makes a repeated call harmless.
void OutputBuffer::release() {
    if (buffer_ != nullptr && encoder_ != nullptr && encoder_->isValid()) {
        encoder_->api().nvEncDestroyBitstreamBuffer(encoder_->session(), buffer_);
    }
    buffer_ = nullptr;
}

// The encoder must be non-null with an open session, as it is used without a test. On failure the
// returned object has neither encoder nor buffer, so its destructor makes no API call.
OutputBuffer OutputBuffer::create(const NvencEncoder* encoder) {
    OutputBuffer o;
    NV_ENC_CREATE_BITSTREAM_BUFFER params{};
    params.version = NV_ENC_CREATE_BITSTREAM_BUFFER_VER;
    const NVENCSTATUS st = encoder->api().nvEncCreateBitstreamBuffer(encoder->session(), &params);
    if (st != NV_ENC_SUCCESS) {
        KAVO_LOG_ERROR("Failed to create output buffer (%s)", nvenc_status_name(st));
        return o;
    }
    o.encoder_ = encoder;
    o.buffer_ = params.bitstreamBuffer;
    return o;
}

bool LockedOutputBuffer::create(const OutputBuffer* output, LockedOutputBuffer* out) {
    // Unlocks whatever *out still held before the new lock, so one object can be reused from frame
    // to frame. After a failure it is left empty.
    out->reset();
    const NvencEncoder* enc = output->encoder();
    NV_ENC_LOCK_BITSTREAM lock{};
    lock.version = NV_ENC_LOCK_BITSTREAM_VER;
    // Zero makes the lock call wait until the encoder has finished writing this buffer, so the
    // calling thread may block here.
    lock.doNotWait = 0;
    lock.outputBitstream = output->buffer();
    const NVENCSTATUS st = enc->api().nvEncLockBitstream(enc->session(), &lock);
    // The size is kept as an i32, so a bitstream above 0x7FFFFFFF bytes is refused even when the
    // lock itself succeeded.
    if (st != NV_ENC_SUCCESS || lock.bitstreamSizeInBytes > 0x7FFFFFFFu) {
        KAVO_LOG_ERROR("Failed to lock nvenc bitstream (%s)", nvenc_status_name(st));
        // A non-null pointer means the buffer may be locked although this call fails. output_ is
        // not set yet, so reset() would not unlock it later.
        if (lock.bitstreamBufferPtr != nullptr) {
            const NVENCSTATUS u = enc->api().nvEncUnlockBitstream(enc->session(), output->buffer());
            if (u != NV_ENC_SUCCESS) {
                KAVO_LOG_ERROR("Failed to unlock output buffer (%s)", nvenc_status_name(u));
            }
        }
        return false;
    }
    // Setting output_ is what makes reset() unlock. The data is not copied: data_ points into the
    // encoder's memory and may be read only until reset(), and the OutputBuffer must stay in place
    // until then.
    out->output_ = output;
    out->data_ = static_cast<const u8*>(lock.bitstreamBufferPtr);
    out->size_ = static_cast<i32>(lock.bitstreamSizeInBytes);
    return true;
}

// Does nothing to the encoder when no lock is held. The fields are cleared even if unlocking
// fails, so the unlock is not tried twice.
void LockedOutputBuffer::reset() {
    if (output_ != nullptr) {
        const NvencEncoder* enc = output_->encoder();
        const NVENCSTATUS st = enc->api().nvEncUnlockBitstream(enc->session(), output_->buffer());
        if (st != NV_ENC_SUCCESS) {
            KAVO_LOG_ERROR("Failed to unlock output buffer (%s)", nvenc_status_name(st));
        }
    }
    output_ = nullptr;
    data_ = nullptr;
    size_ = 0;
}

// --- IoBuffer -----------------------------------------------------------------------

bool IoBuffer::encode(const NvencEncoder& encoder, Slice<const u8> metadata, i32 codec, bool forceIntra) {
    // Submits the picture in the input surface, with its bitstream going to this object's output
    // buffer. The input must be mapped at this point, so unmapCudaImage() has to have succeeded
    // after any unmapInput().
    if (!input.inputMapped() || input.mappedInput() == nullptr) {
        KAVO_LOG_ERROR("Failed to encode frame (%s)", nvenc_status_name(NV_ENC_ERR_RESOURCE_NOT_MAPPED));
        return false;
    }
    NV_ENC_PIC_PARAMS pic{};
    pic.version = NV_ENC_PIC_PARAMS_VER;
    pic.inputWidth = static_cast<u32>(input.width());
    pic.inputHeight = static_cast<u32>(input.height());
    pic.inputPitch = 0;
    pic.inputBuffer = input.mappedInput();
    pic.outputBitstream = output.buffer();
    pic.bufferFmt = input.mappedFormat();
    pic.pictureStruct = NV_ENC_PIC_STRUCT_FRAME;
    // Without the request the zeroed field reads as NV_ENC_PIC_TYPE_P, whose value is 0.
    if (forceIntra) {
        pic.pictureType = NV_ENC_PIC_TYPE_I;
    }
    // Declared outside the block below because pic keeps pointers to both until nvEncEncodePicture
    // is called; inside it they would be gone by then.
    std::vector<u8> seiBuffer;
    NV_ENC_SEI_PAYLOAD sei{};
    // Null data means no SEI message at all, while non-null data with a count of 0 still sends one
    // holding just the UUID. With 20 bytes of metadata the payload is 16 + 20 = 36 bytes.
    if (metadata.data != nullptr && metadata.count >= 0) {
        seiBuffer.resize(static_cast<size_t>(metadata.count) + kMetadataSeiUuid.size());
        std::memcpy(seiBuffer.data(), kMetadataSeiUuid.data(), kMetadataSeiUuid.size());
        if (metadata.count > 0) {
            std::memcpy(seiBuffer.data() + kMetadataSeiUuid.size(), metadata.data,
                        static_cast<size_t>(metadata.count));
        }
        sei.payloadSize = static_cast<u32>(seiBuffer.size());
        sei.payloadType = 5;
        sei.payload = seiBuffer.data();
        // The codec parameters are a union, so only the member for the codec in use may be filled:
        // 0 for H.264, 1 for HEVC. For other values the message is built but not attached.
        if (codec == 0) {
            pic.codecPicParams.h264PicParams.seiPayloadArrayCnt = 1;
            pic.codecPicParams.h264PicParams.seiPayloadArray = &sei;
        } else if (codec == 1) {
            pic.codecPicParams.hevcPicParams.seiPayloadArrayCnt = 1;
            pic.codecPicParams.hevcPicParams.seiPayloadArray = &sei;
        }
    }
    const NVENCSTATUS st = encoder.api().nvEncEncodePicture(encoder.session(), &pic);
    // Any status but success counts as failure, NV_ENC_ERR_NEED_MORE_INPUT included. On true the
    // picture has been submitted; the coded bytes are fetched by locking the output buffer.
    if (st != NV_ENC_SUCCESS) {
        KAVO_LOG_ERROR("Failed to encode frame (%s)", nvenc_status_name(st));
        return false;
    }
    return true;
}

} // namespace Kavo
