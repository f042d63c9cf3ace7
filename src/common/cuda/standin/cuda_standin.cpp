// The project's CPU stand-in for the CUDA driver: one device (compute
// capability 7.5), contexts as tokens, device memory in host memory, module
// images that name the project's kernels (run on the CPU by the same C++ the
// tests use as reference), texture objects over mapped GL textures, and GL
// interop through the caller's current GL context (reads and writes of the
// registered texture or buffer at map and unmap). Every driver entry point
// the binding looks up is exported; those without a meaning here answer
// CUDA_ERROR_NOT_SUPPORTED.

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "common/cuda/cuda_types.h"
#include "common/cuda/kernel_math.h"

#define KAVO_EXPORT extern "C" __attribute__((visibility("default")))

using namespace Kavo;

namespace {

struct StandinContext {
    int device = 0;
};
thread_local CUcontext t_current = nullptr;

int g_deviceCount = 1;
int g_major = 7;
int g_minor = 5;

// ---- GL through the dispatch library (the caller's current context) ----
constexpr unsigned kGlTextureWidth = 0x1000;
constexpr unsigned kGlTextureHeight = 0x1001;
constexpr unsigned kGlRgba = 0x1908;
constexpr unsigned kGlUnsignedByte = 0x1401;
constexpr unsigned kGlBufferSize = 0x8764;
constexpr unsigned kGlPixelPackBuffer = 0x88EB;
constexpr unsigned kGlPixelUnpackBuffer = 0x88EC;
constexpr unsigned kGlPixelPackBufferBinding = 0x88ED;
constexpr unsigned kGlPixelUnpackBufferBinding = 0x88EF;
constexpr unsigned kGlUnpackRowLength = 0x0CF2;
constexpr unsigned kGlUnpackAlignment = 0x0CF5;
constexpr unsigned kGlPackRowLength = 0x0D02;
constexpr unsigned kGlPackAlignment = 0x0D05;

struct Gl {
    void (*getTextureLevelParameteriv)(unsigned, int, unsigned, int*) = nullptr;
    void (*getTextureImage)(unsigned, int, unsigned, unsigned, int, void*) = nullptr;
    void (*textureSubImage2D)(unsigned, int, int, int, int, int, unsigned, unsigned, const void*) = nullptr;
    void (*getNamedBufferParameteriv)(unsigned, unsigned, int*) = nullptr;
    void (*getNamedBufferSubData)(unsigned, long, long, void*) = nullptr;
    void (*namedBufferSubData)(unsigned, long, long, const void*) = nullptr;
    void (*getIntegerv)(unsigned, int*) = nullptr;
    void (*bindBuffer)(unsigned, unsigned) = nullptr;
    void (*pixelStorei)(unsigned, int) = nullptr;
    bool ok = false;
};

const Gl& gl() {
    static Gl g;
    static std::once_flag once;
    std::call_once(once, [] {
        void* lib = dlopen("libOpenGL.so.0", RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr) {
            return;
        }
        const auto get = [lib](auto& fn, const char* name) {
            void* p = dlsym(lib, name);
            std::memcpy(&fn, &p, sizeof p);
            return p != nullptr;
        };
        g.ok = get(g.getTextureLevelParameteriv, "glGetTextureLevelParameteriv") &
               get(g.getTextureImage, "glGetTextureImage") & get(g.textureSubImage2D, "glTextureSubImage2D") &
               get(g.getNamedBufferParameteriv, "glGetNamedBufferParameteriv") &
               get(g.getNamedBufferSubData, "glGetNamedBufferSubData") &
               get(g.namedBufferSubData, "glNamedBufferSubData") & get(g.getIntegerv, "glGetIntegerv") &
               get(g.bindBuffer, "glBindBuffer") & get(g.pixelStorei, "glPixelStorei");
    });
    return g;
}

// Client-memory transfers with no pixel buffer bound and tight rows; the
// caller's state is put back afterwards.
struct PixelStoreScope {
    int pack = 0, unpack = 0, packRow = 0, unpackRow = 0, packAlign = 4, unpackAlign = 4;
    PixelStoreScope() {
        const Gl& g = gl();
        g.getIntegerv(kGlPixelPackBufferBinding, &pack);
        g.getIntegerv(kGlPixelUnpackBufferBinding, &unpack);
        g.getIntegerv(kGlPackRowLength, &packRow);
        g.getIntegerv(kGlUnpackRowLength, &unpackRow);
        g.getIntegerv(kGlPackAlignment, &packAlign);
        g.getIntegerv(kGlUnpackAlignment, &unpackAlign);
        g.bindBuffer(kGlPixelPackBuffer, 0);
        g.bindBuffer(kGlPixelUnpackBuffer, 0);
        g.pixelStorei(kGlPackRowLength, 0);
        g.pixelStorei(kGlUnpackRowLength, 0);
        g.pixelStorei(kGlPackAlignment, 4);
        g.pixelStorei(kGlUnpackAlignment, 4);
    }
    ~PixelStoreScope() {
        const Gl& g = gl();
        g.bindBuffer(kGlPixelPackBuffer, static_cast<unsigned>(pack));
        g.bindBuffer(kGlPixelUnpackBuffer, static_cast<unsigned>(unpack));
        g.pixelStorei(kGlPackRowLength, packRow);
        g.pixelStorei(kGlUnpackRowLength, unpackRow);
        g.pixelStorei(kGlPackAlignment, packAlign);
        g.pixelStorei(kGlUnpackAlignment, unpackAlign);
    }
};

// An 8-bit RGBA array (the mapped level of a GL texture).
struct StandinArray {
    std::vector<u8> data;
    i32 width = 0;
    i32 height = 0;
    i64 pitch() const { return static_cast<i64>(width) * 4; }
};

struct StandinResource {
    bool image = false;
    unsigned name = 0;
    unsigned flags = 0;
    bool mapped = false;
    StandinArray array;    // images
    std::vector<u8> bytes; // buffers
};

struct StandinTexObject {
    kernel_math::TexelImage image;
    bool linear = false;
};

enum class KernelId { Nv12ToRgb0, Nv12ToRgb1, Nv12ToRgb2, Nv12ToRgb3, RgbToGray, RgbToNchwFloat };

struct StandinFunction {
    char entry[64] = {};
    KernelId id = KernelId::RgbToGray;
};

struct StandinModule {
    std::vector<StandinFunction> functions;
};

constexpr const char kModuleMagic[] = "KAVO-CUDA-MODULE\n";

bool kernel_id_of(const char* impl, size_t length, KernelId& id) {
    static const struct {
        const char* name;
        KernelId id;
    } kKernels[] = {{"nv12_to_rgb.bt709_full", KernelId::Nv12ToRgb0},  {"nv12_to_rgb.bt709_limited", KernelId::Nv12ToRgb1},
                    {"nv12_to_rgb.bt601_full", KernelId::Nv12ToRgb2},  {"nv12_to_rgb.bt601_limited", KernelId::Nv12ToRgb3},
                    {"rgb_to_gray", KernelId::RgbToGray},              {"rgb_to_nchw_float", KernelId::RgbToNchwFloat}};
    for (const auto& k : kKernels) {
        if (std::strlen(k.name) == length && std::strncmp(k.name, impl, length) == 0) {
            id = k.id;
            return true;
        }
    }
    return false;
}

template <typename T> T param(void** params, int i) {
    T v;
    std::memcpy(&v, params[i], sizeof v);
    return v;
}

u8* host(CUdeviceptr p) { return reinterpret_cast<u8*>(static_cast<uintptr_t>(p)); }

} // namespace

KAVO_EXPORT void kavo_cuda_standin_set_device(int count, int major, int minor) {
    g_deviceCount = count;
    g_major = major;
    g_minor = minor;
}

KAVO_EXPORT CUresult cuInit(unsigned int) { return CUDA_SUCCESS; }
KAVO_EXPORT CUresult cuDriverGetVersion(int* version) {
    if (version == nullptr) {
        return kCudaErrorInvalidValue;
    }
    *version = 12000;
    return CUDA_SUCCESS;
}

KAVO_EXPORT CUresult cuDeviceGetCount(int* count) {
    if (count == nullptr) {
        return kCudaErrorInvalidValue;
    }
    *count = g_deviceCount;
    return CUDA_SUCCESS;
}

KAVO_EXPORT CUresult cuDeviceGet(CUdevice* device, int ordinal) {
    if (device == nullptr) {
        return kCudaErrorInvalidValue;
    }
    if (ordinal < 0 || ordinal >= g_deviceCount) {
        return kCudaErrorInvalidDevice;
    }
    *device = ordinal;
    return CUDA_SUCCESS;
}

KAVO_EXPORT CUresult cuDeviceGetName(char* name, int length, CUdevice) {
    if (name == nullptr || length < 1) {
        return kCudaErrorInvalidValue;
    }
    std::strncpy(name, "Software CUDA stand-in", static_cast<size_t>(length) - 1);
    name[length - 1] = '\0';
    return CUDA_SUCCESS;
}

KAVO_EXPORT CUresult cuDeviceComputeCapability(int* major, int* minor, CUdevice device) {
    if (major == nullptr || minor == nullptr) {
        return kCudaErrorInvalidValue;
    }
    if (device < 0 || device >= g_deviceCount) {
        return kCudaErrorInvalidDevice;
    }
    *major = g_major;
    *minor = g_minor;
    return CUDA_SUCCESS;
}

KAVO_EXPORT CUresult cuCtxCreate_v2(CUcontext* ctx, unsigned int, CUdevice dev) {
    if (ctx == nullptr) {
        return kCudaErrorInvalidValue;
    }
    auto* c = new (std::nothrow) StandinContext{dev};
    if (c == nullptr) {
        return kCudaErrorOutOfMemory;
    }
    *ctx = reinterpret_cast<CUcontext>(c);
    t_current = *ctx;
    return CUDA_SUCCESS;
}

KAVO_EXPORT CUresult cuCtxDestroy_v2(CUcontext ctx) {
    if (ctx == nullptr) {
        return kCudaErrorInvalidContext;
    }
    if (t_current == ctx) {
        t_current = nullptr;
    }
    delete reinterpret_cast<StandinContext*>(ctx);
    return CUDA_SUCCESS;
}

KAVO_EXPORT CUresult cuCtxPushCurrent_v2(CUcontext ctx) {
    t_current = ctx;
    return CUDA_SUCCESS;
}

KAVO_EXPORT CUresult cuCtxPopCurrent_v2(CUcontext* ctx) {
    if (ctx != nullptr) {
        *ctx = t_current;
    }
    t_current = nullptr;
    return CUDA_SUCCESS;
}

KAVO_EXPORT CUresult cuCtxSetCurrent(CUcontext ctx) {
    t_current = ctx;
    return CUDA_SUCCESS;
}

KAVO_EXPORT CUresult cuCtxGetCurrent(CUcontext* ctx) {
    if (ctx == nullptr) {
        return kCudaErrorInvalidValue;
    }
    *ctx = t_current;
    return CUDA_SUCCESS;
}

KAVO_EXPORT CUresult cuCtxGetDevice(CUdevice* device) {
    if (device == nullptr) {
        return kCudaErrorInvalidValue;
    }
    if (t_current == nullptr) {
        return kCudaErrorInvalidContext;
    }
    *device = reinterpret_cast<StandinContext*>(t_current)->device;
    return CUDA_SUCCESS;
}

KAVO_EXPORT CUresult cuCtxSynchronize() { return CUDA_SUCCESS; }

// ---- memory ----

KAVO_EXPORT CUresult cuMemAlloc_v2(CUdeviceptr* dptr, size_t bytes) {
    if (dptr == nullptr || bytes == 0) {
        return kCudaErrorInvalidValue;
    }
    void* mem = std::aligned_alloc(256, (bytes + 255) / 256 * 256);
    if (mem == nullptr) {
        return kCudaErrorOutOfMemory;
    }
    *dptr = reinterpret_cast<CUdeviceptr>(mem);
    return CUDA_SUCCESS;
}

KAVO_EXPORT CUresult cuMemAllocPitch_v2(CUdeviceptr* dptr, size_t* pitch, size_t widthInBytes, size_t height,
                                        unsigned int elementSize) {
    if (dptr == nullptr || pitch == nullptr || widthInBytes == 0 || height == 0 ||
        (elementSize != 4 && elementSize != 8 && elementSize != 16)) {
        return kCudaErrorInvalidValue;
    }
    const size_t p = (widthInBytes + 255) / 256 * 256;
    if (height > static_cast<size_t>(-1) / p) {
        return kCudaErrorOutOfMemory;
    }
    void* mem = std::aligned_alloc(256, p * height);
    if (mem == nullptr) {
        return kCudaErrorOutOfMemory;
    }
    std::memset(mem, 0, p * height);
    *dptr = reinterpret_cast<CUdeviceptr>(mem);
    *pitch = p;
    return CUDA_SUCCESS;
}

KAVO_EXPORT CUresult cuMemFree_v2(CUdeviceptr dptr) {
    std::free(reinterpret_cast<void*>(dptr));
    return CUDA_SUCCESS;
}

KAVO_EXPORT CUresult cuMemAllocHost_v2(void** pp, size_t bytes) {
    if (pp == nullptr || bytes == 0) {
        return kCudaErrorInvalidValue;
    }
    *pp = std::malloc(bytes);
    return *pp == nullptr ? kCudaErrorOutOfMemory : CUDA_SUCCESS;
}

KAVO_EXPORT CUresult cuMemHostAlloc(void** pp, size_t bytes, unsigned int) { return cuMemAllocHost_v2(pp, bytes); }

KAVO_EXPORT CUresult cuMemFreeHost(void* p) {
    std::free(p);
    return CUDA_SUCCESS;
}

KAVO_EXPORT CUresult cuMemcpy(CUdeviceptr dst, CUdeviceptr src, size_t bytes) {
    if ((dst == 0 || src == 0) && bytes != 0) {
        return kCudaErrorInvalidValue;
    }
    std::memmove(host(dst), host(src), bytes);
    return CUDA_SUCCESS;
}
KAVO_EXPORT CUresult cuMemcpyHtoD_v2(CUdeviceptr dst, const void* src, size_t bytes) {
    return cuMemcpy(dst, reinterpret_cast<CUdeviceptr>(src), bytes);
}
KAVO_EXPORT CUresult cuMemcpyDtoH_v2(void* dst, CUdeviceptr src, size_t bytes) {
    return cuMemcpy(reinterpret_cast<CUdeviceptr>(dst), src, bytes);
}
KAVO_EXPORT CUresult cuMemcpyDtoD_v2(CUdeviceptr dst, CUdeviceptr src, size_t bytes) { return cuMemcpy(dst, src, bytes); }
KAVO_EXPORT CUresult cuMemcpyHtoDAsync_v2(CUdeviceptr dst, const void* src, size_t bytes, CUstream) {
    return cuMemcpyHtoD_v2(dst, src, bytes);
}
KAVO_EXPORT CUresult cuMemcpyDtoHAsync_v2(void* dst, CUdeviceptr src, size_t bytes, CUstream) {
    return cuMemcpyDtoH_v2(dst, src, bytes);
}
KAVO_EXPORT CUresult cuMemcpyDtoDAsync_v2(CUdeviceptr dst, CUdeviceptr src, size_t bytes, CUstream) {
    return cuMemcpy(dst, src, bytes);
}
KAVO_EXPORT CUresult cuMemcpyDtoDAsync(CUdeviceptr dst, CUdeviceptr src, size_t bytes, CUstream stream) {
    return cuMemcpyDtoDAsync_v2(dst, src, bytes, stream);
}

namespace {
// Start and pitch of one side of a 2D copy; arrays are the stand-in's RGBA arrays.
bool copy_side(CUmemorytype type, const void* hostPtr, CUdeviceptr device, CUarray array, size_t pitch, u8*& base,
               size_t& rowPitch, size_t& limitRows, size_t& limitBytes) {
    limitRows = static_cast<size_t>(-1);
    limitBytes = static_cast<size_t>(-1);
    switch (type) {
    case CU_MEMORYTYPE_HOST: base = static_cast<u8*>(const_cast<void*>(hostPtr)); rowPitch = pitch; break;
    case CU_MEMORYTYPE_DEVICE: base = host(device); rowPitch = pitch; break;
    
    case CU_MEMORYTYPE_ARRAY: {
        auto* a = reinterpret_cast<StandinArray*>(array);
        if (a == nullptr || a->data.empty()) {
            return false;
        }
        base = a->data.data();
        rowPitch = static_cast<size_t>(a->pitch());
        limitRows = static_cast<size_t>(a->height);
        limitBytes = rowPitch;
        break;
    }
    default: return false;
    }
    return base != nullptr;
}
} // namespace

KAVO_EXPORT CUresult cuMemcpy2D_v2(const CUDA_MEMCPY2D* c) {
    if (c == nullptr) {
        return kCudaErrorInvalidValue;
    }
    u8* src = nullptr;
    u8* dst = nullptr;
    size_t srcPitch = 0, dstPitch = 0, srcRows = 0, dstRows = 0, srcBytes = 0, dstBytes = 0;
    if (!copy_side(c->srcMemoryType, c->srcHost, c->srcDevice, c->srcArray, c->srcPitch, src, srcPitch, srcRows,
                   srcBytes) ||
        !copy_side(c->dstMemoryType, c->dstHost, c->dstDevice, c->dstArray, c->dstPitch, dst, dstPitch, dstRows,
                   dstBytes)) {
        return kCudaErrorInvalidValue;
    }
    if (c->srcY + c->Height > srcRows || c->dstY + c->Height > dstRows || c->srcXInBytes + c->WidthInBytes > srcBytes ||
        c->dstXInBytes + c->WidthInBytes > dstBytes) {
        return kCudaErrorInvalidValue;
    }
    src += c->srcY * srcPitch + c->srcXInBytes;
    dst += c->dstY * dstPitch + c->dstXInBytes;
    for (size_t row = 0; row < c->Height; ++row) {
        std::memcpy(dst + row * dstPitch, src + row * srcPitch, c->WidthInBytes);
    }
    return CUDA_SUCCESS;
}

KAVO_EXPORT CUresult cuMemcpy2DAsync_v2(const CUDA_MEMCPY2D* c, CUstream) { return cuMemcpy2D_v2(c); }

KAVO_EXPORT CUresult cuMemsetD8Async(CUdeviceptr dst, unsigned char value, size_t n, CUstream) {
    if (dst == 0 && n != 0) {
        return kCudaErrorInvalidValue;
    }
    std::memset(host(dst), value, n);
    return CUDA_SUCCESS;
}

KAVO_EXPORT CUresult cuMemsetD32Async(CUdeviceptr dst, unsigned int value, size_t n, CUstream) {
    if (dst == 0 && n != 0) {
        return kCudaErrorInvalidValue;
    }
    auto* p = reinterpret_cast<unsigned int*>(host(dst));
    for (size_t i = 0; i < n; ++i) {
        p[i] = value;
    }
    return CUDA_SUCCESS;
}

// ---- streams and events: work is done when it is issued ----

KAVO_EXPORT CUresult cuStreamCreate(CUstream* stream, unsigned int) {
    if (stream == nullptr) {
        return kCudaErrorInvalidValue;
    }
    *stream = reinterpret_cast<CUstream>(new (std::nothrow) char(0));
    return CUDA_SUCCESS;
}
KAVO_EXPORT CUresult cuStreamCreateWithPriority(CUstream* stream, unsigned int flags, int) {
    return cuStreamCreate(stream, flags);
}
KAVO_EXPORT CUresult cuCtxGetStreamPriorityRange(int* least, int* greatest) {
    if (least != nullptr) {
        *least = 0;
    }
    if (greatest != nullptr) {
        *greatest = 0;
    }
    return CUDA_SUCCESS;
}
KAVO_EXPORT CUresult cuStreamDestroy_v2(CUstream stream) {
    delete reinterpret_cast<char*>(stream);
    return CUDA_SUCCESS;
}
KAVO_EXPORT CUresult cuStreamDestroy(CUstream stream) { return cuStreamDestroy_v2(stream); }
KAVO_EXPORT CUresult cuStreamSynchronize(CUstream) { return CUDA_SUCCESS; }
KAVO_EXPORT CUresult cuStreamQuery(CUstream) { return CUDA_SUCCESS; }
KAVO_EXPORT CUresult cuEventCreate(CUevent* event, unsigned int) {
    if (event == nullptr) {
        return kCudaErrorInvalidValue;
    }
    *event = reinterpret_cast<CUevent>(new (std::nothrow) char(0));
    return CUDA_SUCCESS;
}
KAVO_EXPORT CUresult cuEventDestroy_v2(CUevent event) {
    delete reinterpret_cast<char*>(event);
    return CUDA_SUCCESS;
}
KAVO_EXPORT CUresult cuEventDestroy(CUevent event) { return cuEventDestroy_v2(event); }
KAVO_EXPORT CUresult cuEventRecord(CUevent, CUstream) { return CUDA_SUCCESS; }
KAVO_EXPORT CUresult cuEventQuery(CUevent) { return CUDA_SUCCESS; }
KAVO_EXPORT CUresult cuEventSynchronize(CUevent) { return CUDA_SUCCESS; }

// ---- modules and kernels ----

// A module image: the magic line, then one line per kernel, "<entry> <implementation>".
KAVO_EXPORT CUresult cuModuleLoadData(CUmodule* module, const void* image) {
    if (module == nullptr || image == nullptr) {
        return kCudaErrorInvalidValue;
    }
    const char* text = static_cast<const char*>(image);
    if (std::strncmp(text, kModuleMagic, sizeof kModuleMagic - 1) != 0) {
        return kCudaErrorInvalidImage;
    }
    auto* m = new (std::nothrow) StandinModule();
    if (m == nullptr) {
        return kCudaErrorOutOfMemory;
    }
    const char* line = text + sizeof kModuleMagic - 1;
    while (*line != '\0') {
        const char* end = std::strchr(line, '\n');
        const char* space = std::strchr(line, ' ');
        if (end == nullptr || space == nullptr || space > end || static_cast<size_t>(space - line) >= 64) {
            delete m;
            return kCudaErrorInvalidImage;
        }
        StandinFunction f;
        std::memcpy(f.entry, line, static_cast<size_t>(space - line));
        if (!kernel_id_of(space + 1, static_cast<size_t>(end - space - 1), f.id)) {
            delete m;
            return static_cast<CUresult>(209); // no binary for this GPU
        }
        m->functions.push_back(f);
        line = end + 1;
    }
    *module = reinterpret_cast<CUmodule>(m);
    return CUDA_SUCCESS;
}

KAVO_EXPORT CUresult cuModuleUnload(CUmodule module) {
    if (module == nullptr) {
        return kCudaErrorInvalidHandle;
    }
    delete reinterpret_cast<StandinModule*>(module);
    return CUDA_SUCCESS;
}

KAVO_EXPORT CUresult cuModuleGetFunction(CUfunction* function, CUmodule module, const char* name) {
    if (function == nullptr || module == nullptr || name == nullptr) {
        return kCudaErrorInvalidValue;
    }
    for (StandinFunction& f : reinterpret_cast<StandinModule*>(module)->functions) {
        if (std::strcmp(f.entry, name) == 0) {
            *function = reinterpret_cast<CUfunction>(&f);
            return CUDA_SUCCESS;
        }
    }
    return kCudaErrorNotFound;
}

KAVO_EXPORT CUresult cuTexObjectCreate(CUtexObject* object, const CUDA_RESOURCE_DESC* res, const CUDA_TEXTURE_DESC* tex,
                                       const CUDA_RESOURCE_VIEW_DESC*) {
    if (object == nullptr || res == nullptr || tex == nullptr || res->resType != CU_RESOURCE_TYPE_ARRAY) {
        return kCudaErrorInvalidValue;
    }
    const auto* array = reinterpret_cast<const StandinArray*>(res->res.array.hArray);
    if (array == nullptr || array->data.empty()) {
        return kCudaErrorInvalidValue;
    }
    auto* t = new (std::nothrow) StandinTexObject();
    if (t == nullptr) {
        return kCudaErrorOutOfMemory;
    }
    t->image = {array->data.data(), array->width, array->height, array->pitch()};
    t->linear = tex->filterMode == CU_TR_FILTER_MODE_LINEAR;
    *object = reinterpret_cast<CUtexObject>(t);
    return CUDA_SUCCESS;
}

KAVO_EXPORT CUresult cuTexObjectDestroy(CUtexObject object) {
    delete reinterpret_cast<StandinTexObject*>(object);
    return CUDA_SUCCESS;
}

KAVO_EXPORT CUresult cuLaunchKernel(CUfunction function, unsigned int gx, unsigned int gy, unsigned int gz,
                                    unsigned int bx, unsigned int by, unsigned int bz, unsigned int, CUstream,
                                    void** params, void**) {
    if (function == nullptr || params == nullptr || gx == 0 || gy == 0 || gz == 0 || bx == 0 || by == 0 || bz == 0) {
        return kCudaErrorInvalidValue;
    }
    const auto* f = reinterpret_cast<const StandinFunction*>(function);
    // Every thread of the grid, as the device would run them.
    const auto each_thread = [&](auto&& body) {
        for (unsigned int y = 0; y < gy * by; ++y) {
            for (unsigned int x = 0; x < gx * bx; ++x) {
                body(static_cast<i32>(x), static_cast<i32>(y));
            }
        }
    };
    switch (f->id) {
    case KernelId::Nv12ToRgb0:
    case KernelId::Nv12ToRgb1:
    case KernelId::Nv12ToRgb2:
    case KernelId::Nv12ToRgb3: {
        const u8* luma = host(param<CUdeviceptr>(params, 0));
        const u8* chroma = host(param<CUdeviceptr>(params, 1));
        const i32 pitch = param<i32>(params, 2);
        auto* out = reinterpret_cast<u32*>(host(param<CUdeviceptr>(params, 3)));
        const i32 width = param<i32>(params, 4);
        const i32 height = param<i32>(params, 5);
        if (luma == nullptr || chroma == nullptr || out == nullptr) {
            return static_cast<CUresult>(700); // illegal address
        }
        const i32 variant = static_cast<i32>(f->id) - static_cast<i32>(KernelId::Nv12ToRgb0);
        each_thread([&](i32 x, i32 y) { kernel_math::nv12_to_rgb(luma, chroma, pitch, out, width, height, variant, x, y); });
        return CUDA_SUCCESS;
    }
    case KernelId::RgbToGray: {
        const auto* t = reinterpret_cast<const StandinTexObject*>(param<CUtexObject>(params, 0));
        auto* out = reinterpret_cast<float*>(host(param<CUdeviceptr>(params, 1)));
        const i32 width = param<i32>(params, 2);
        const i32 height = param<i32>(params, 3);
        const i32 pitch = param<i32>(params, 4);
        if (t == nullptr || out == nullptr) {
            return static_cast<CUresult>(700);
        }
        each_thread([&](i32 x, i32 y) { kernel_math::rgb_to_gray(t->image, out, width, height, pitch, x, y); });
        return CUDA_SUCCESS;
    }
    case KernelId::RgbToNchwFloat: {
        const auto* t = reinterpret_cast<const StandinTexObject*>(param<CUtexObject>(params, 0));
        auto* out = reinterpret_cast<float*>(host(param<CUdeviceptr>(params, 1)));
        const float sx = param<float>(params, 2);
        const float sy = param<float>(params, 3);
        const i32 width = param<i32>(params, 4);
        const i32 height = param<i32>(params, 5);
        const i32 channels = param<i32>(params, 6);
        if (t == nullptr || out == nullptr) {
            return static_cast<CUresult>(700);
        }
        each_thread([&](i32 x, i32 y) {
            kernel_math::rgb_to_nchw_float(t->image, out, sx, sy, width, height, channels, x, y);
        });
        return CUDA_SUCCESS;
    }
    }
    return kCudaErrorInvalidValue;
}

// ---- GL interop ----

KAVO_EXPORT CUresult cuGraphicsGLRegisterImage(CUgraphicsResource* resource, GLuint image, GLenum target,
                                               unsigned int flags) {
    if (resource == nullptr || image == 0 || target != 0x0DE1) {
        return kCudaErrorInvalidValue;
    }
    if (!gl().ok) {
        return static_cast<CUresult>(219); // invalid graphics context
    }
    int width = 0;
    int height = 0;
    gl().getTextureLevelParameteriv(image, 0, kGlTextureWidth, &width);
    gl().getTextureLevelParameteriv(image, 0, kGlTextureHeight, &height);
    if (width < 1 || height < 1) {
        return kCudaErrorInvalidValue;
    }
    auto* r = new (std::nothrow) StandinResource();
    if (r == nullptr) {
        return kCudaErrorOutOfMemory;
    }
    r->image = true;
    r->name = image;
    r->flags = flags;
    r->array.width = width;
    r->array.height = height;
    *resource = reinterpret_cast<CUgraphicsResource>(r);
    return CUDA_SUCCESS;
}

KAVO_EXPORT CUresult cuGraphicsGLRegisterBuffer(CUgraphicsResource* resource, GLuint buffer, unsigned int flags) {
    if (resource == nullptr || buffer == 0) {
        return kCudaErrorInvalidValue;
    }
    if (!gl().ok) {
        return static_cast<CUresult>(219);
    }
    int size = 0;
    gl().getNamedBufferParameteriv(buffer, kGlBufferSize, &size);
    if (size < 1) {
        return kCudaErrorInvalidValue;
    }
    auto* r = new (std::nothrow) StandinResource();
    if (r == nullptr) {
        return kCudaErrorOutOfMemory;
    }
    r->name = buffer;
    r->flags = flags;
    r->bytes.resize(static_cast<size_t>(size));
    *resource = reinterpret_cast<CUgraphicsResource>(r);
    return CUDA_SUCCESS;
}

KAVO_EXPORT CUresult cuGraphicsUnregisterResource(CUgraphicsResource resource) {
    if (resource == nullptr) {
        return kCudaErrorInvalidHandle;
    }
    delete reinterpret_cast<StandinResource*>(resource);
    return CUDA_SUCCESS;
}

KAVO_EXPORT CUresult cuGraphicsMapResources(unsigned int count, CUgraphicsResource* resources, CUstream) {
    if (resources == nullptr) {
        return kCudaErrorInvalidValue;
    }
    for (unsigned int i = 0; i < count; ++i) {
        auto* r = reinterpret_cast<StandinResource*>(resources[i]);
        if (r == nullptr) {
            return kCudaErrorInvalidHandle;
        }
        if (r->mapped) {
            return kCudaErrorAlreadyMapped;
        }
        const bool read = (r->flags & kCudaGraphicsRegisterWriteDiscard) == 0;
        PixelStoreScope scope;
        if (r->image) {
            r->array.data.assign(static_cast<size_t>(r->array.pitch()) * static_cast<size_t>(r->array.height), 0);
            if (read) {
                gl().getTextureImage(r->name, 0, kGlRgba, kGlUnsignedByte, static_cast<int>(r->array.data.size()),
                                     r->array.data.data());
            }
        } else if (read) {
            gl().getNamedBufferSubData(r->name, 0, static_cast<long>(r->bytes.size()), r->bytes.data());
        }
        r->mapped = true;
    }
    return CUDA_SUCCESS;
}

KAVO_EXPORT CUresult cuGraphicsUnmapResources(unsigned int count, CUgraphicsResource* resources, CUstream) {
    if (resources == nullptr) {
        return kCudaErrorInvalidValue;
    }
    for (unsigned int i = 0; i < count; ++i) {
        auto* r = reinterpret_cast<StandinResource*>(resources[i]);
        if (r == nullptr) {
            return kCudaErrorInvalidHandle;
        }
        if (!r->mapped) {
            return kCudaErrorNotMapped;
        }
        const bool write = (r->flags & kCudaGraphicsRegisterReadOnly) == 0;
        PixelStoreScope scope;
        if (r->image) {
            if (write) {
                gl().textureSubImage2D(r->name, 0, 0, 0, r->array.width, r->array.height, kGlRgba, kGlUnsignedByte,
                                       r->array.data.data());
            }
            r->array.data.clear();
            r->array.data.shrink_to_fit();
        } else if (write) {
            gl().namedBufferSubData(r->name, 0, static_cast<long>(r->bytes.size()), r->bytes.data());
        }
        r->mapped = false;
    }
    return CUDA_SUCCESS;
}

KAVO_EXPORT CUresult cuGraphicsSubResourceGetMappedArray(CUarray* array, CUgraphicsResource resource,
                                                         unsigned int arrayIndex, unsigned int mipLevel) {
    auto* r = reinterpret_cast<StandinResource*>(resource);
    if (array == nullptr || r == nullptr) {
        return kCudaErrorInvalidValue;
    }
    if (!r->mapped) {
        return kCudaErrorNotMapped;
    }
    if (!r->image || arrayIndex != 0 || mipLevel != 0) {
        return static_cast<CUresult>(212); // not mapped as array
    }
    *array = reinterpret_cast<CUarray>(&r->array);
    return CUDA_SUCCESS;
}

KAVO_EXPORT CUresult cuGraphicsResourceGetMappedPointer_v2(CUdeviceptr* pointer, size_t* size,
                                                           CUgraphicsResource resource) {
    auto* r = reinterpret_cast<StandinResource*>(resource);
    if (pointer == nullptr || r == nullptr) {
        return kCudaErrorInvalidValue;
    }
    if (!r->mapped) {
        return kCudaErrorNotMapped;
    }
    if (r->image) {
        return static_cast<CUresult>(213); // not mapped as pointer
    }
    *pointer = reinterpret_cast<CUdeviceptr>(r->bytes.data());
    if (size != nullptr) {
        *size = r->bytes.size();
    }
    return CUDA_SUCCESS;
}

// ---- entry points without a meaning here ----
#define KAVO_UNSUPPORTED(name) \
    KAVO_EXPORT CUresult name() { return kCudaErrorNotSupported; }
KAVO_UNSUPPORTED(cuDeviceGetProperties)
KAVO_UNSUPPORTED(cuDeviceGetAttribute)
KAVO_UNSUPPORTED(cuCtxAttach)
KAVO_UNSUPPORTED(cuCtxDetach)
KAVO_UNSUPPORTED(cuCtxDestroy)
KAVO_UNSUPPORTED(cuCtxPushCurrent)
KAVO_UNSUPPORTED(cuCtxPopCurrent)
KAVO_UNSUPPORTED(cuModuleLoad)
KAVO_UNSUPPORTED(cuModuleGetTexRef)
KAVO_UNSUPPORTED(cuFuncSetBlockShape)
KAVO_UNSUPPORTED(cuFuncSetSharedSize)
KAVO_UNSUPPORTED(cuFuncGetAttribute)
KAVO_UNSUPPORTED(cuArrayDestroy)
KAVO_UNSUPPORTED(cuTexRefCreate)
KAVO_UNSUPPORTED(cuTexRefDestroy)
KAVO_UNSUPPORTED(cuTexRefSetArray)
KAVO_UNSUPPORTED(cuTexRefSetFormat)
KAVO_UNSUPPORTED(cuTexRefSetAddressMode)
KAVO_UNSUPPORTED(cuTexRefSetFilterMode)
KAVO_UNSUPPORTED(cuTexRefSetFlags)
KAVO_UNSUPPORTED(cuTexRefGetArray)
KAVO_UNSUPPORTED(cuTexRefGetAddressMode)
KAVO_UNSUPPORTED(cuTexRefGetFilterMode)
KAVO_UNSUPPORTED(cuTexRefGetFormat)
KAVO_UNSUPPORTED(cuTexRefGetFlags)
KAVO_UNSUPPORTED(cuParamSetSize)
KAVO_UNSUPPORTED(cuParamSeti)
KAVO_UNSUPPORTED(cuParamSetf)
KAVO_UNSUPPORTED(cuParamSetv)
KAVO_UNSUPPORTED(cuParamSetTexRef)
KAVO_UNSUPPORTED(cuLaunch)
KAVO_UNSUPPORTED(cuLaunchGrid)
KAVO_UNSUPPORTED(cuLaunchGridAsync)
KAVO_UNSUPPORTED(cuEventElapsedTime)
KAVO_UNSUPPORTED(cuStreamWaitEvent)
KAVO_UNSUPPORTED(cuDeviceTotalMem_v2)
KAVO_UNSUPPORTED(cuModuleGetGlobal_v2)
KAVO_UNSUPPORTED(cuMemGetInfo_v2)
KAVO_UNSUPPORTED(cuMemGetAddressRange_v2)
KAVO_UNSUPPORTED(cuMemHostGetDevicePointer_v2)
KAVO_UNSUPPORTED(cuMemcpyDtoA_v2)
KAVO_UNSUPPORTED(cuMemcpyAtoD_v2)
KAVO_UNSUPPORTED(cuMemcpyHtoA_v2)
KAVO_UNSUPPORTED(cuMemcpyAtoH_v2)
KAVO_UNSUPPORTED(cuMemcpyAtoA_v2)
KAVO_UNSUPPORTED(cuMemcpy2DUnaligned_v2)
KAVO_UNSUPPORTED(cuMemcpy3D_v2)
KAVO_UNSUPPORTED(cuMemcpyHtoAAsync_v2)
KAVO_UNSUPPORTED(cuMemcpyAtoHAsync_v2)
KAVO_UNSUPPORTED(cuMemcpy3DAsync_v2)
KAVO_UNSUPPORTED(cuMemsetD8_v2)
KAVO_UNSUPPORTED(cuMemsetD16_v2)
KAVO_UNSUPPORTED(cuMemsetD32_v2)
KAVO_UNSUPPORTED(cuMemsetD2D8_v2)
KAVO_UNSUPPORTED(cuMemsetD2D16_v2)
KAVO_UNSUPPORTED(cuMemsetD2D32_v2)
KAVO_UNSUPPORTED(cuArrayCreate_v2)
KAVO_UNSUPPORTED(cuArrayGetDescriptor_v2)
KAVO_UNSUPPORTED(cuArray3DCreate_v2)
KAVO_UNSUPPORTED(cuArray3DGetDescriptor_v2)
KAVO_UNSUPPORTED(cuTexRefSetAddress_v2)
KAVO_UNSUPPORTED(cuTexRefSetAddress2D_v2)
KAVO_UNSUPPORTED(cuTexRefGetAddress_v2)
KAVO_UNSUPPORTED(cuMemsetD16Async)
KAVO_UNSUPPORTED(cuModuleLoadDataEx)
KAVO_UNSUPPORTED(cuModuleLoadFatBinary)
KAVO_UNSUPPORTED(cuMemHostGetFlags)
KAVO_UNSUPPORTED(cuFuncSetCacheConfig)
KAVO_UNSUPPORTED(cuGraphicsResourceSetMapFlags)
KAVO_UNSUPPORTED(cuGetExportTable)
KAVO_UNSUPPORTED(cuModuleGetSurfRef)
KAVO_UNSUPPORTED(cuSurfRefSetArray)
KAVO_UNSUPPORTED(cuSurfRefGetArray)
KAVO_UNSUPPORTED(cuCtxSetLimit)
KAVO_UNSUPPORTED(cuCtxGetLimit)
KAVO_UNSUPPORTED(cuMemHostRegister)
KAVO_UNSUPPORTED(cuMemHostUnregister)
KAVO_UNSUPPORTED(cuMemcpyPeer)
KAVO_UNSUPPORTED(cuMemcpyPeerAsync)
KAVO_UNSUPPORTED(cuGraphCreate)
KAVO_UNSUPPORTED(cuGraphDestroy)
KAVO_UNSUPPORTED(cuGraphExecDestroy)
KAVO_UNSUPPORTED(cuGraphInstantiate)
KAVO_UNSUPPORTED(cuGraphLaunch)
KAVO_UNSUPPORTED(cuStreamBeginCapture)
KAVO_UNSUPPORTED(cuStreamEndCapture)
KAVO_UNSUPPORTED(cuStreamBeginCapture_v2)
KAVO_UNSUPPORTED(cuGraphInstantiate_v2)
KAVO_UNSUPPORTED(cuGLCtxCreate)
KAVO_UNSUPPORTED(cuWGLGetDevice)
KAVO_UNSUPPORTED(cuGLGetDevices)
KAVO_UNSUPPORTED(cuGLCtxCreate_v2)
KAVO_UNSUPPORTED(cuGLMapBufferObject_v2)
KAVO_UNSUPPORTED(cuGLUnmapBufferObject)
KAVO_UNSUPPORTED(cuGLMapBufferObjectAsync)
KAVO_UNSUPPORTED(cuGLUnmapBufferObjectAsync)
KAVO_UNSUPPORTED(cuGLRegisterBufferObject)
KAVO_UNSUPPORTED(cuGLUnregisterBufferObject)
KAVO_UNSUPPORTED(cuGLSetBufferObjectMapFlags)
