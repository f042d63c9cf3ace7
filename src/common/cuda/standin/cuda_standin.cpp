// The project's CPU stand-in for the CUDA driver: one device (compute
// capability 7.5), contexts as tokens, device memory in host memory, module
// images that name the project's kernels (run on the CPU by the same C++ the
// tests use as reference), texture objects over mapped GL textures, and GL
// interop through the caller's current GL context (reads and writes of the
// registered texture or buffer at map and unmap). Every driver entry point
// the binding looks up is exported; those without a meaning here answer
// CUDA_ERROR_NOT_SUPPORTED.
//
// KAVO_CUDA_STANDIN_REFUSE_MODULES (set, not "0") makes every module load
// fail with CUDA_ERROR_INVALID_IMAGE, as a real driver refuses the project's
// module images (text naming the kernels, no machine code): the program's
// paths for a driver without its kernels run on the stand-in. Read at each
// load, so a test may switch it between engines.
//
// Streams: a stream made with a priority (cuStreamCreateWithPriority) runs
// its queued copies, sets and kernels in order on a worker thread of its own,
// so events complete later, as on a device; the default stream and plain
// streams (cuStreamCreate) do the work when it is issued, which the other
// stand-ins that read device memory on the calling thread rely on. GL
// mapping reads and writes back on the calling thread, after the stream's
// earlier work.

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "common/cuda/cuda_types.h"
#include "common/cuda/cudasift/sift_kernels.h"
#include "common/cuda/kernel_math.h"
#include "common/cuda/rgb_to_nv12.h"

#define KAVO_EXPORT extern "C" __attribute__((visibility("default")))

using namespace Kavo;

namespace {

struct StandinContext {
    int device = 0;
};
thread_local CUcontext t_current = nullptr;

int g_deviceCount = 1;
std::atomic<int> g_hostAllocsLeft{-1}; // negative: every pinned allocation succeeds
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
    // Pitched one-channel float memory (the SIFT level images).
    bool isFloat = false;
    sift_kernels::FloatTexture floatImage;
};

// ---- streams ----
struct StandinStream {
    bool worker = false;
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idle;
    std::deque<std::function<void()>> queue;
    bool busy = false;
    bool stop = false;
    std::thread thread;

    void run() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            wake.wait(lock, [this] { return stop || !queue.empty(); });
            if (queue.empty()) {
                return;
            }
            std::function<void()> work = std::move(queue.front());
            queue.pop_front();
            busy = true;
            lock.unlock();
            work();
            lock.lock();
            busy = false;
            if (queue.empty()) {
                idle.notify_all();
            }
        }
    }
    void drain() {
        std::unique_lock<std::mutex> lock(mutex);
        idle.wait(lock, [this] { return queue.empty() && !busy; });
    }
    bool isIdle() {
        std::lock_guard<std::mutex> lock(mutex);
        return queue.empty() && !busy;
    }
};

std::mutex g_streamsMutex;
std::vector<StandinStream*> g_workerStreams;

StandinStream* worker_stream(CUstream stream) {
    const auto value = reinterpret_cast<uintptr_t>(stream);
    if (value <= 2) { // the default stream, legacy or per thread
        return nullptr;
    }
    auto* s = reinterpret_cast<StandinStream*>(stream);
    return s->worker ? s : nullptr;
}

// The work in stream order: queued on a worker stream, done now otherwise.
void run_on(CUstream stream, std::function<void()> work) {
    StandinStream* s = worker_stream(stream);
    if (s == nullptr) {
        work();
        return;
    }
    std::lock_guard<std::mutex> lock(s->mutex);
    s->queue.push_back(std::move(work));
    s->wake.notify_one();
}

void drain_stream(CUstream stream) {
    if (StandinStream* s = worker_stream(stream)) {
        s->drain();
    }
}

void drain_all_streams() {
    std::lock_guard<std::mutex> lock(g_streamsMutex);
    for (StandinStream* s : g_workerStreams) {
        s->drain();
    }
}

struct StandinEventState {
    std::atomic<u64> recorded{0};
    std::atomic<u64> completed{0};
};
struct StandinEvent {
    std::shared_ptr<StandinEventState> state = std::make_shared<StandinEventState>();
};

enum class KernelId {
    Nv12ToRgb0, Nv12ToRgb1, Nv12ToRgb2, Nv12ToRgb3, RgbToGray, RgbToNchwFloat,
    RgbToNv12_0, RgbToNv12_1, RgbToNv12_2, RgbToNv12_3,
    LowPassBlock, ScaleDown, LaplaceMultiMem, FindPointsMulti, ComputeOrientations, ExtractSiftDescriptors,
    FindMaxCorr
};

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
                    {"rgb_to_gray", KernelId::RgbToGray},              {"rgb_to_nchw_float", KernelId::RgbToNchwFloat},
                    {"rgb_to_nv12.bt709_full", KernelId::RgbToNv12_0}, {"rgb_to_nv12.bt709_limited", KernelId::RgbToNv12_1},
                    {"rgb_to_nv12.bt601_full", KernelId::RgbToNv12_2}, {"rgb_to_nv12.bt601_limited", KernelId::RgbToNv12_3},
                    {"low_pass_block", KernelId::LowPassBlock},        {"scale_down", KernelId::ScaleDown},
                    {"laplace_multi_mem", KernelId::LaplaceMultiMem},  {"find_points_multi", KernelId::FindPointsMulti},
                    {"compute_orientations", KernelId::ComputeOrientations},
                    {"extract_sift_descriptors", KernelId::ExtractSiftDescriptors},
                    {"find_max_corr", KernelId::FindMaxCorr}};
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

// Test hook: the next `count` pinned allocations succeed, later ones fail
// with CUDA_ERROR_OUT_OF_MEMORY; a negative count lets all succeed.
KAVO_EXPORT void kavo_cuda_standin_fail_host_alloc_after(int count) { g_hostAllocsLeft = count; }

KAVO_EXPORT CUresult cuMemAllocHost_v2(void** pp, size_t bytes) {
    if (pp == nullptr || bytes == 0) {
        return kCudaErrorInvalidValue;
    }
    for (int left = g_hostAllocsLeft.load(); left >= 0;) {
        if (left == 0) {
            return kCudaErrorOutOfMemory;
        }
        if (g_hostAllocsLeft.compare_exchange_weak(left, left - 1)) {
            break;
        }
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
namespace {
CUresult copy_on(CUstream stream, CUdeviceptr dst, CUdeviceptr src, size_t bytes) {
    if ((dst == 0 || src == 0) && bytes != 0) {
        return kCudaErrorInvalidValue;
    }
    run_on(stream, [dst, src, bytes] { std::memmove(host(dst), host(src), bytes); });
    return CUDA_SUCCESS;
}
} // namespace
KAVO_EXPORT CUresult cuMemcpyHtoDAsync_v2(CUdeviceptr dst, const void* src, size_t bytes, CUstream stream) {
    return copy_on(stream, dst, reinterpret_cast<CUdeviceptr>(src), bytes);
}
KAVO_EXPORT CUresult cuMemcpyDtoHAsync_v2(void* dst, CUdeviceptr src, size_t bytes, CUstream stream) {
    return copy_on(stream, reinterpret_cast<CUdeviceptr>(dst), src, bytes);
}
KAVO_EXPORT CUresult cuMemcpyDtoDAsync_v2(CUdeviceptr dst, CUdeviceptr src, size_t bytes, CUstream stream) {
    return copy_on(stream, dst, src, bytes);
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

namespace {
CUresult copy_2d_on(const CUDA_MEMCPY2D* c, CUstream stream) {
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
    const size_t rows = c->Height;
    const size_t width = c->WidthInBytes;
    run_on(stream, [=] {
        for (size_t row = 0; row < rows; ++row) {
            std::memcpy(dst + row * dstPitch, src + row * srcPitch, width);
        }
    });
    return CUDA_SUCCESS;
}
} // namespace

KAVO_EXPORT CUresult cuMemcpy2D_v2(const CUDA_MEMCPY2D* c) { return copy_2d_on(c, nullptr); }
KAVO_EXPORT CUresult cuMemcpy2DAsync_v2(const CUDA_MEMCPY2D* c, CUstream stream) { return copy_2d_on(c, stream); }

KAVO_EXPORT CUresult cuMemsetD8Async(CUdeviceptr dst, unsigned char value, size_t n, CUstream stream) {
    if (dst == 0 && n != 0) {
        return kCudaErrorInvalidValue;
    }
    run_on(stream, [=] { std::memset(host(dst), value, n); });
    return CUDA_SUCCESS;
}

KAVO_EXPORT CUresult cuMemsetD32Async(CUdeviceptr dst, unsigned int value, size_t n, CUstream stream) {
    if (dst == 0 && n != 0) {
        return kCudaErrorInvalidValue;
    }
    run_on(stream, [=] {
        auto* p = reinterpret_cast<unsigned int*>(host(dst));
        for (size_t i = 0; i < n; ++i) {
            p[i] = value;
        }
    });
    return CUDA_SUCCESS;
}

// ---- streams and events ----

namespace {
CUresult make_stream(CUstream* stream, bool worker) {
    if (stream == nullptr) {
        return kCudaErrorInvalidValue;
    }
    auto* s = new (std::nothrow) StandinStream();
    if (s == nullptr) {
        return kCudaErrorOutOfMemory;
    }
    s->worker = worker;
    if (worker) {
        s->thread = std::thread([s] { s->run(); });
        std::lock_guard<std::mutex> lock(g_streamsMutex);
        g_workerStreams.push_back(s);
    }
    *stream = reinterpret_cast<CUstream>(s);
    return CUDA_SUCCESS;
}
} // namespace

KAVO_EXPORT CUresult cuStreamCreate(CUstream* stream, unsigned int) { return make_stream(stream, false); }
KAVO_EXPORT CUresult cuStreamCreateWithPriority(CUstream* stream, unsigned int, int) { return make_stream(stream, true); }
KAVO_EXPORT CUresult cuCtxGetStreamPriorityRange(int* least, int* greatest) {
    if (least != nullptr) {
        *least = 0;
    }
    if (greatest != nullptr) {
        *greatest = -1;
    }
    return CUDA_SUCCESS;
}
KAVO_EXPORT CUresult cuStreamDestroy_v2(CUstream stream) {
    if (reinterpret_cast<uintptr_t>(stream) <= 2) {
        return kCudaErrorInvalidHandle;
    }
    auto* s = reinterpret_cast<StandinStream*>(stream);
    if (s->worker) {
        {
            std::lock_guard<std::mutex> lock(g_streamsMutex);
            g_workerStreams.erase(std::remove(g_workerStreams.begin(), g_workerStreams.end(), s),
                                  g_workerStreams.end());
        }
        // Queued work still completes, as on a device.
        {
            std::lock_guard<std::mutex> lock(s->mutex);
            s->stop = true;
            s->wake.notify_one();
        }
        s->thread.join();
    }
    delete s;
    return CUDA_SUCCESS;
}
KAVO_EXPORT CUresult cuStreamDestroy(CUstream stream) { return cuStreamDestroy_v2(stream); }
KAVO_EXPORT CUresult cuStreamSynchronize(CUstream stream) {
    drain_stream(stream);
    return CUDA_SUCCESS;
}
KAVO_EXPORT CUresult cuStreamQuery(CUstream stream) {
    StandinStream* s = worker_stream(stream);
    return s == nullptr || s->isIdle() ? CUDA_SUCCESS : CUDA_ERROR_NOT_READY;
}
KAVO_EXPORT CUresult cuEventCreate(CUevent* event, unsigned int) {
    if (event == nullptr) {
        return kCudaErrorInvalidValue;
    }
    auto* e = new (std::nothrow) StandinEvent();
    if (e == nullptr) {
        return kCudaErrorOutOfMemory;
    }
    *event = reinterpret_cast<CUevent>(e);
    return CUDA_SUCCESS;
}
KAVO_EXPORT CUresult cuEventDestroy_v2(CUevent event) {
    delete reinterpret_cast<StandinEvent*>(event);
    return CUDA_SUCCESS;
}
KAVO_EXPORT CUresult cuEventDestroy(CUevent event) { return cuEventDestroy_v2(event); }
namespace {
std::atomic<bool> g_failEventRecords{false};
}
// Test hook: while set, every event record fails with CUDA_ERROR_UNKNOWN.
KAVO_EXPORT void kavo_cuda_standin_fail_event_records(bool fail) { g_failEventRecords = fail; }

KAVO_EXPORT CUresult cuEventRecord(CUevent event, CUstream stream) {
    if (event == nullptr) {
        return kCudaErrorInvalidHandle;
    }
    if (g_failEventRecords) {
        return kCudaErrorUnknown;
    }
    std::shared_ptr<StandinEventState> state = reinterpret_cast<StandinEvent*>(event)->state;
    const u64 generation = ++state->recorded;
    run_on(stream, [state, generation] {
        u64 done = state->completed.load();
        while (done < generation && !state->completed.compare_exchange_weak(done, generation)) {
        }
    });
    return CUDA_SUCCESS;
}
// Complete, or never recorded.
KAVO_EXPORT CUresult cuEventQuery(CUevent event) {
    if (event == nullptr) {
        return kCudaErrorInvalidHandle;
    }
    const StandinEventState& state = *reinterpret_cast<StandinEvent*>(event)->state;
    return state.completed.load() >= state.recorded.load() ? CUDA_SUCCESS : CUDA_ERROR_NOT_READY;
}
KAVO_EXPORT CUresult cuEventSynchronize(CUevent event) {
    while (cuEventQuery(event) == CUDA_ERROR_NOT_READY) {
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return CUDA_SUCCESS;
}

// ---- modules and kernels ----

static bool refuse_modules() {
    const char* refuse = std::getenv("KAVO_CUDA_STANDIN_REFUSE_MODULES");
    return refuse != nullptr && refuse[0] != '\0' && std::strcmp(refuse, "0") != 0;
}

// A module image: the magic line, then one line per kernel, "<entry> <implementation>".
KAVO_EXPORT CUresult cuModuleLoadData(CUmodule* module, const void* image) {
    if (module == nullptr || image == nullptr) {
        return kCudaErrorInvalidValue;
    }
    if (refuse_modules()) {
        return kCudaErrorInvalidImage;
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
    if (object == nullptr || res == nullptr || tex == nullptr) {
        return kCudaErrorInvalidValue;
    }
    if (res->resType == CU_RESOURCE_TYPE_PITCH2D) {
        const auto& p = res->res.pitch2D;
        if (p.devPtr == 0 || p.format != CU_AD_FORMAT_FLOAT || p.numChannels != 1 || p.width == 0 || p.height == 0 ||
            p.pitchInBytes < p.width * 4 || p.pitchInBytes % 4 != 0) {
            return kCudaErrorInvalidValue;
        }
        auto* t = new (std::nothrow) StandinTexObject();
        if (t == nullptr) {
            return kCudaErrorOutOfMemory;
        }
        t->isFloat = true;
        t->linear = tex->filterMode == CU_TR_FILTER_MODE_LINEAR;
        t->floatImage = {reinterpret_cast<const float*>(host(p.devPtr)), static_cast<i32>(p.width),
                         static_cast<i32>(p.height), static_cast<i64>(p.pitchInBytes / 4)};
        *object = reinterpret_cast<CUtexObject>(t);
        return CUDA_SUCCESS;
    }
    if (res->resType != CU_RESOURCE_TYPE_ARRAY) {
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

namespace {

constexpr CUresult kIllegalAddress = static_cast<CUresult>(700);

struct Launch {
    unsigned int gx, gy, bx, by, bz;
    sift_kernels::Grid grid() const { return {gx, gy}; }
    bool block(unsigned int x, unsigned int y = 1) const { return bx == x && by == y && bz == 1; }
};

const sift_kernels::FloatTexture* float_texture(CUtexObject object) {
    const auto* t = reinterpret_cast<const StandinTexObject*>(object);
    return t != nullptr && t->isFloat && t->linear ? &t->floatImage : nullptr;
}

// The SIFT kernels, with their block shapes checked; the grid is the caller's.
CUresult launch_sift(KernelId id, const Launch& l, void** params, CUstream stream) {
    using namespace sift_kernels;
    const auto ptr = [&](int i) { return host(param<CUdeviceptr>(params, i)); };
    switch (id) {
    case KernelId::LowPassBlock: {
        const auto* table = reinterpret_cast<const float*>(ptr(0));
        const auto* src = reinterpret_cast<const float*>(ptr(1));
        auto* dst = reinterpret_cast<float*>(ptr(2));
        const i32 w = param<i32>(params, 3), p = param<i32>(params, 4), h = param<i32>(params, 5);
        if (!l.block(32, 4)) {
            return kCudaErrorInvalidValue;
        }
        if (table == nullptr || src == nullptr || dst == nullptr) {
            return kIllegalAddress;
        }
        run_on(stream, [=] { low_pass_block(table, src, dst, w, p, h, l.grid()); });
        return CUDA_SUCCESS;
    }
    case KernelId::ScaleDown: {
        const auto* table = reinterpret_cast<const float*>(ptr(0));
        auto* dst = reinterpret_cast<float*>(ptr(1));
        const auto* src = reinterpret_cast<const float*>(ptr(2));
        const i32 w = param<i32>(params, 3), p = param<i32>(params, 4), h = param<i32>(params, 5);
        const i32 dp = param<i32>(params, 6);
        if (!l.block(68)) {
            return kCudaErrorInvalidValue;
        }
        if (table == nullptr || src == nullptr || dst == nullptr) {
            return kIllegalAddress;
        }
        run_on(stream, [=] { scale_down(table, dst, src, w, p, h, dp, l.grid()); });
        return CUDA_SUCCESS;
    }
    case KernelId::LaplaceMultiMem: {
        const auto* image = reinterpret_cast<const float*>(ptr(0));
        auto* scratch = reinterpret_cast<float*>(ptr(1));
        const i32 w = param<i32>(params, 2), p = param<i32>(params, 3), h = param<i32>(params, 4);
        const i32 o = param<i32>(params, 5);
        const auto* table = reinterpret_cast<const float*>(ptr(6));
        if (!l.block(136)) {
            return kCudaErrorInvalidValue;
        }
        if (image == nullptr || scratch == nullptr || table == nullptr) {
            return kIllegalAddress;
        }
        run_on(stream, [=] { laplace_multi_mem(image, scratch, w, p, h, o, table, l.grid()); });
        return CUDA_SUCCESS;
    }
    case KernelId::FindPointsMulti: {
        const auto* scratch = reinterpret_cast<const float*>(ptr(0));
        auto* features = reinterpret_cast<SiftFeature*>(ptr(1));
        auto* counters = reinterpret_cast<u32*>(ptr(2));
        const i32 w = param<i32>(params, 3), p = param<i32>(params, 4), h = param<i32>(params, 5);
        const float f = param<float>(params, 6), lowest = param<float>(params, 7), t = param<float>(params, 8);
        const float factor = param<float>(params, 9), edge = param<float>(params, 10);
        const i32 o = param<i32>(params, 11), c = param<i32>(params, 12);
        if (!l.block(32)) {
            return kCudaErrorInvalidValue;
        }
        if (scratch == nullptr || features == nullptr || counters == nullptr) {
            return kIllegalAddress;
        }
        run_on(stream, [=] {
            find_points_multi(scratch, features, counters, w, p, h, f, lowest, t, factor, edge, o, c, l.grid());
        });
        return CUDA_SUCCESS;
    }
    case KernelId::ComputeOrientations: {
        const FloatTexture* tex = float_texture(param<CUtexObject>(params, 0));
        auto* features = reinterpret_cast<SiftFeature*>(ptr(1));
        auto* counters = reinterpret_cast<u32*>(ptr(2));
        const i32 o = param<i32>(params, 3), c = param<i32>(params, 4);
        if (!l.block(121)) {
            return kCudaErrorInvalidValue;
        }
        if (tex == nullptr || features == nullptr || counters == nullptr) {
            return kIllegalAddress;
        }
        const FloatTexture texture = *tex;
        run_on(stream, [=] { compute_orientations(texture, features, counters, o, c, l.grid()); });
        return CUDA_SUCCESS;
    }
    case KernelId::ExtractSiftDescriptors: {
        const FloatTexture* tex = float_texture(param<CUtexObject>(params, 0));
        auto* features = reinterpret_cast<SiftFeature*>(ptr(1));
        const auto* normalizer = reinterpret_cast<const DescriptorNormalizerData*>(ptr(2));
        auto* counters = reinterpret_cast<u32*>(ptr(3));
        const float f = param<float>(params, 4);
        const i32 o = param<i32>(params, 5), c = param<i32>(params, 6);
        if (!l.block(16, 8)) {
            return kCudaErrorInvalidValue;
        }
        if (tex == nullptr || features == nullptr || normalizer == nullptr || counters == nullptr) {
            return kIllegalAddress;
        }
        const FloatTexture texture = *tex;
        run_on(stream, [=] {
            extract_sift_descriptors(texture, features, normalizer, counters, f, o, c, l.grid());
        });
        return CUDA_SUCCESS;
    }
    case KernelId::FindMaxCorr: {
        auto* set1 = reinterpret_cast<SiftFeature*>(ptr(0));
        const auto* set2 = reinterpret_cast<const SiftFeature*>(ptr(1));
        const i32 c1 = param<i32>(params, 2), c2 = param<i32>(params, 3);
        if (!l.block(32, 8)) {
            return kCudaErrorInvalidValue;
        }
        if (set1 == nullptr || set2 == nullptr) {
            return kIllegalAddress;
        }
        run_on(stream, [=] { find_max_corr(set1, set2, c1, c2, l.grid()); });
        return CUDA_SUCCESS;
    }
    default: return kCudaErrorInvalidValue;
    }
}

} // namespace

KAVO_EXPORT CUresult cuLaunchKernel(CUfunction function, unsigned int gx, unsigned int gy, unsigned int gz,
                                    unsigned int bx, unsigned int by, unsigned int bz, unsigned int, CUstream stream,
                                    void** params, void**) {
    if (function == nullptr || params == nullptr || gx == 0 || gy == 0 || gz == 0 || bx == 0 || by == 0 || bz == 0) {
        return kCudaErrorInvalidValue;
    }
    const auto* f = reinterpret_cast<const StandinFunction*>(function);
    // Every thread of the grid, as the device would run them.
    const auto each_thread = [gx, gy, bx, by](auto&& body) {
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
            return kIllegalAddress;
        }
        const i32 variant = static_cast<i32>(f->id) - static_cast<i32>(KernelId::Nv12ToRgb0);
        run_on(stream, [=] {
            each_thread([&](i32 x, i32 y) { kernel_math::nv12_to_rgb(luma, chroma, pitch, out, width, height, variant, x, y); });
        });
        return CUDA_SUCCESS;
    }
    case KernelId::RgbToGray: {
        const auto* t = reinterpret_cast<const StandinTexObject*>(param<CUtexObject>(params, 0));
        auto* out = reinterpret_cast<float*>(host(param<CUdeviceptr>(params, 1)));
        const i32 width = param<i32>(params, 2);
        const i32 height = param<i32>(params, 3);
        const i32 pitch = param<i32>(params, 4);
        if (t == nullptr || t->isFloat || out == nullptr) {
            return kIllegalAddress;
        }
        const kernel_math::TexelImage image = t->image;
        run_on(stream, [=] {
            each_thread([&](i32 x, i32 y) { kernel_math::rgb_to_gray(image, out, width, height, pitch, x, y); });
        });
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
        if (t == nullptr || t->isFloat || out == nullptr) {
            return kIllegalAddress;
        }
        const kernel_math::TexelImage image = t->image;
        run_on(stream, [=] {
            each_thread([&](i32 x, i32 y) {
                kernel_math::rgb_to_nchw_float(image, out, sx, sy, width, height, channels, x, y);
            });
        });
        return CUDA_SUCCESS;
    }
    case KernelId::RgbToNv12_0:
    case KernelId::RgbToNv12_1:
    case KernelId::RgbToNv12_2:
    case KernelId::RgbToNv12_3: {
        const auto* t = reinterpret_cast<const StandinTexObject*>(param<CUtexObject>(params, 0));
        u8* surface = host(param<CUdeviceptr>(params, 1));
        const u32 width = param<u32>(params, 2);
        const u32 height = param<u32>(params, 3);
        const u32 pitch = param<u32>(params, 4);
        if (t == nullptr || t->isFloat || surface == nullptr || t->image.width < static_cast<i64>(width) ||
            t->image.height < static_cast<i64>(height)) {
            return kIllegalAddress;
        }
        // The grid's blocks are independent: the whole grid at once, rows
        // shared among the conversion's workers (the threads' arithmetic).
        const i32 variant = static_cast<i32>(f->id) - static_cast<i32>(KernelId::RgbToNv12_0);
        const kernel_math::TexelImage image = t->image;
        run_on(stream, [=] {
            rgb_to_nv12(image.rgba, image.pitch, surface, static_cast<i32>(width), static_cast<i32>(height), pitch,
                        static_cast<ColorFormat>(3 - variant));
        });
        return CUDA_SUCCESS;
    }
    default: return launch_sift(f->id, Launch{gx, gy, bx, by, bz}, params, stream);
    }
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
    // Queued work may still read the mapped array.
    drain_all_streams();
    delete reinterpret_cast<StandinResource*>(resource);
    return CUDA_SUCCESS;
}

KAVO_EXPORT CUresult cuGraphicsMapResources(unsigned int count, CUgraphicsResource* resources, CUstream stream) {
    if (resources == nullptr) {
        return kCudaErrorInvalidValue;
    }
    // The stream's earlier work may still read the arrays refilled here.
    drain_stream(stream);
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
            // The array's storage stays from map to map (a frame's worth of
            // pages is not faulted in again every frame).
            const size_t bytes = static_cast<size_t>(r->array.pitch()) * static_cast<size_t>(r->array.height);
            if (read) {
                r->array.data.resize(bytes);
                gl().getTextureImage(r->name, 0, kGlRgba, kGlUnsignedByte, static_cast<int>(r->array.data.size()),
                                     r->array.data.data());
            } else {
                r->array.data.assign(bytes, 0);
            }
        } else if (read) {
            gl().getNamedBufferSubData(r->name, 0, static_cast<long>(r->bytes.size()), r->bytes.data());
        }
        r->mapped = true;
    }
    return CUDA_SUCCESS;
}

KAVO_EXPORT CUresult cuGraphicsUnmapResources(unsigned int count, CUgraphicsResource* resources, CUstream stream) {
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
        if (write) {
            drain_stream(stream); // what the stream's kernels wrote goes back to GL
        }
        PixelStoreScope scope;
        if (r->image) {
            if (write) {
                gl().textureSubImage2D(r->name, 0, 0, 0, r->array.width, r->array.height, kGlRgba, kGlUnsignedByte,
                                       r->array.data.data());
            }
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
