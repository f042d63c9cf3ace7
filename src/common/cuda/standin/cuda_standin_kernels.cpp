// The stand-in's modules and kernels: a module image names the project's
// kernels (one "<entry> <implementation>" line each after the magic line),
// texture objects sample the RGBA arrays of mapped GL textures or pitched
// float memory, and a launch runs the named kernel's C++ on the CPU for
// every thread of the grid, in stream order.

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "common/cuda/cuda_types.h"
#include "common/cuda/cudasift/sift_kernels.h"
#include "common/cuda/kernel_math.h"
#include "common/cuda/rgb_to_nv12.h"
#include "common/cuda/standin/cuda_standin_internal.h"

using namespace Kavo;
using namespace Kavo::cuda_standin;

namespace {

// A view of pixels that it does not own, in one of two kinds: image is filled for an RGBA array
// and floatImage for pitched floats, with isFloat telling which. The other member stays at its
// default, so each launch checks the kind before using one.
struct StandinTexObject {
    kernel_math::TexelImage image;
    bool linear = false;
    // Pitched one-channel float memory (the SIFT level images).
    bool isFloat = false;
    // Its row step is counted in floats, not in bytes as for image.
    sift_kernels::FloatTexture floatImage;
};

// The order matters within the two groups of four: cuLaunchKernel subtracts the group's first id
// to get a variant from 0 to 3. Each group must stay contiguous and in this order.
enum class KernelId {
    Nv12ToRgb0, Nv12ToRgb1, Nv12ToRgb2, Nv12ToRgb3, RgbToGray, RgbToNchwFloat,
    RgbToNv12_0, RgbToNv12_1, RgbToNv12_2, RgbToNv12_3,
    LowPassBlock, ScaleDown, LaplaceMultiMem, FindPointsMulti, ComputeOrientations, ExtractSiftDescriptors,
    FindMaxCorr
};

// What a CUfunction handle points to: the name callers look up and the kernel it runs. The zeroed
// array ends the name, as the loader accepts at most 63 characters.
struct StandinFunction {
    char entry[64] = {};
    KernelId id = KernelId::RgbToGray;
};

// Function handles are addresses of elements in this vector, so it must not grow or be reordered
// once loading is done.
struct StandinModule {
    std::vector<StandinFunction> functions;
};

// The array includes a terminating zero that is not part of an image's first line, hence the
// sizeof minus 1 where it is used.
constexpr const char kModuleMagic[] = "KAVO-CUDA-MODULE\n";

// The name is a slice of the module text without a terminator, so its length is compared first and
// then its bytes. A prefix such as "rgb_to_gr" (9 characters) does not match "rgb_to_gray" (11).
// On false, id is left as it was.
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

} // namespace

// Unset, empty and exactly "0" mean no; any other value, even "false" or "00", means refuse.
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
    // strncmp stops at a terminator, so an image shorter than the magic line is refused without
    // reading past its end.
    if (std::strncmp(text, kModuleMagic, sizeof kModuleMagic - 1) != 0) {
        return kCudaErrorInvalidImage;
    }
    auto* m = new (std::nothrow) StandinModule();
    if (m == nullptr) {
        return kCudaErrorOutOfMemory;
    }
    const char* line = text + sizeof kModuleMagic - 1;
    // line is at the start of a line on each pass. For "gray rgb_to_gray\n" the space is at 4 and
    // the newline at 16: the entry has 4 characters and the implementation 16 - 4 - 1 = 11. An
    // image with the magic line alone loads as a module without functions.
    while (*line != '\0') {
        const char* end = std::strchr(line, '\n');
        const char* space = std::strchr(line, ' ');
        // Each line, the last included, must end in a newline. strchr searches the whole remaining
        // text, so a line without a space may find one further down; space > end catches that. The
        // limit of 64 keeps one byte of entry for the terminator.
        if (end == nullptr || space == nullptr || space > end || static_cast<size_t>(space - line) >= 64) {
            delete m;
            return kCudaErrorInvalidImage;
        }
        StandinFunction f;
        std::memcpy(f.entry, line, static_cast<size_t>(space - line));
        // Everything after the first space up to the newline is the implementation name, so a
        // second or trailing space makes it unknown. One unknown name refuses the whole module.
        if (!kernel_id_of(space + 1, static_cast<size_t>(end - space - 1), f.id)) {
            delete m;
            return static_cast<CUresult>(209); // no binary for this GPU
        }
        // Growing the vector is harmless here, because no function handle can exist before the
        // module is returned.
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
    // Function handles of this module end here. Launches already queued hold copies of what they
    // need and refer neither to the module nor to its functions, so there is no stream to wait
    // for.
    delete reinterpret_cast<StandinModule*>(module);
    return CUDA_SUCCESS;
}

KAVO_EXPORT CUresult cuModuleGetFunction(CUfunction* function, CUmodule module, const char* name) {
    if (function == nullptr || module == nullptr || name == nullptr) {
        return kCudaErrorInvalidValue;
    }
    // The first match wins if an image lists the same entry twice. The loop variable is a
    // reference because its address becomes the handle; a copy would be gone on return.
    for (StandinFunction& f : reinterpret_cast<StandinModule*>(module)->functions) {
        if (std::strcmp(f.entry, name) == 0) {
            *function = reinterpret_cast<CUfunction>(&f);
            return CUDA_SUCCESS;
        }
    }
    return kCudaErrorNotFound;
}

// Builds the view from either kind of source without copying pixels, so the memory or array behind
// it must outlive its use by kernels. Of the texture description only the filter mode is read.
KAVO_EXPORT CUresult cuTexObjectCreate(CUtexObject* object, const CUDA_RESOURCE_DESC* res, const CUDA_TEXTURE_DESC* tex,
                                       const CUDA_RESOURCE_VIEW_DESC*) {
    if (object == nullptr || res == nullptr || tex == nullptr) {
        return kCudaErrorInvalidValue;
    }
    if (res->resType == CU_RESOURCE_TYPE_PITCH2D) {
        const auto& p = res->res.pitch2D;
        // Widths are in floats and the pitch in bytes: a width of 100 needs a pitch of at least
        // 400. The pitch must be a multiple of 4 because it is kept as a count of floats, 512
        // bytes becoming 128.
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
    // An array's storage is empty until its resource is first mapped, and there is then nothing to
    // point at.
    if (array == nullptr || array->data.empty()) {
        return kCudaErrorInvalidValue;
    }
    auto* t = new (std::nothrow) StandinTexObject();
    if (t == nullptr) {
        return kCudaErrorOutOfMemory;
    }
    // Takes the address as it is now. Later maps refill the same storage, so the object then shows
    // the new picture without being made again.
    t->image = {array->data.data(), array->width, array->height, array->pitch()};
    t->linear = tex->filterMode == CU_TR_FILTER_MODE_LINEAR;
    *object = reinterpret_cast<CUtexObject>(t);
    return CUDA_SUCCESS;
}

KAVO_EXPORT CUresult cuTexObjectDestroy(CUtexObject object) {
    // A null object is accepted, as delete ignores it. Queued kernels work on their own copy of
    // the view, so the object may go before they run; the pixels may not.
    delete reinterpret_cast<StandinTexObject*>(object);
    return CUDA_SUCCESS;
}

namespace {

// The launch's own answer to a null pointer or to a texture object of the wrong kind, given before
// anything is queued.
constexpr CUresult kIllegalAddress = static_cast<CUresult>(700);

// The launch shape handed to the SIFT kernels: g counts blocks and b counts threads in a block.
struct Launch {
    unsigned int gx, gy, bx, by, bz;
    sift_kernels::Grid grid() const { return {gx, gy}; }
    // True only for the exact block shape; block(68) means 68 x 1 x 1.
    bool block(unsigned int x, unsigned int y = 1) const { return bx == x && by == y && bz == 1; }
};

// Gives the float view only if the object is of the float kind and filters linearly. Anything else
// comes back as null, which the callers report as an illegal address.
const sift_kernels::FloatTexture* float_texture(CUtexObject object) {
    const auto* t = reinterpret_cast<const StandinTexObject*>(object);
    return t != nullptr && t->isFloat && t->linear ? &t->floatImage : nullptr;
}

// The SIFT kernels, with their block shapes checked; the grid is the caller's.
CUresult launch_sift(KernelId id, const Launch& l, void** params, CUstream stream) {
    using namespace sift_kernels;
    // Parameter i as a host pointer. Parameters are known by position and size alone, so the
    // indices and types in each case must match what the caller packed.
    const auto ptr = [&](int i) { return host(param<CUdeviceptr>(params, i)); };
    switch (id) {
    // The cases share one order: unpack the parameters, check the block shape, check the pointers,
    // then queue. Errors are thus returned by the launch itself, and a refused launch leaves
    // nothing on the stream.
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
        // Captured by value throughout, l included: on a worker stream this runs after the launch
        // has returned, when the caller's params array and the temporary Launch may be gone.
        run_on(stream, [=] { low_pass_block(table, src, dst, w, p, h, l.grid()); });
        return CUDA_SUCCESS;
    }
    case KernelId::ScaleDown: {
        const auto* table = reinterpret_cast<const float*>(ptr(0));
        // The destination comes before the source here, the reverse of the low-pass kernel. Both
        // are float pointers, so the compiler would not notice a swap.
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
        // The table is the last parameter of this kernel, not the first as in the two cases above.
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
        // param copies as many bytes as its type has, so a float must be read as float; read as
        // i32 it would give the bit pattern.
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
        // The view is copied out of the texture object now, so the object may be destroyed while
        // the work is still queued.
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
        // The first set is also the output and so is not const; the second is only read.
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
    // Reached by ids that belong to neither this switch nor the one in cuLaunchKernel.
    default: return kCudaErrorInvalidValue;
    }
}

} // namespace

KAVO_EXPORT CUresult cuLaunchKernel(CUfunction function, unsigned int gx, unsigned int gy, unsigned int gz,
                                    unsigned int bx, unsigned int by, unsigned int bz, unsigned int, CUstream stream,
                                    void** params, void**) {
    // Every extent must be at least 1, which is checked before the handle is used.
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
        // Nv12ToRgb2, the "nv12_to_rgb.bt601_full" kernel, gives variant 2.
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
        // A float object has no RGBA view to read, so it is refused like a missing one.
        if (t == nullptr || t->isFloat || out == nullptr) {
            return kIllegalAddress;
        }
        // Copied for the queued work, which then does not depend on the texture object; the pixels
        // it points to are still shared.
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
        // As for the grey kernel, only the view is copied and not the pixels.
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
        // The conversion takes the picture's size from the parameters, so a texture smaller than
        // that would be read past its end; a larger one is fine. Comparing as i64 keeps a huge
        // unsigned size from turning negative and passing.
        if (t == nullptr || t->isFloat || surface == nullptr || t->image.width < static_cast<i64>(width) ||
            t->image.height < static_cast<i64>(height)) {
            return kIllegalAddress;
        }
        // The grid's blocks are independent: the whole grid at once, rows
        // shared among the conversion's workers (the threads' arithmetic).
        const i32 variant = static_cast<i32>(f->id) - static_cast<i32>(KernelId::RgbToNv12_0);
        const kernel_math::TexelImage image = t->image;
        run_on(stream, [=] {
            // The kernel variants count in the opposite direction to ColorFormat: variant 0
            // (bt709_full) becomes value 3 and variant 3 (bt601_limited) value 0. The area
            // converted comes from width and height, not from the launch grid.
            rgb_to_nv12(image.rgba, image.pitch, surface, static_cast<i32>(width), static_cast<i32>(height), pitch,
                        static_cast<ColorFormat>(3 - variant));
        });
        return CUDA_SUCCESS;
    }
    // All other ids are SIFT kernels, which do their own block shape checks and take the grid in
    // blocks instead of being called once per thread from here.
    default: return launch_sift(f->id, Launch{gx, gy, bx, by, bz}, params, stream);
    }
}
