// The CUDA, CUVID and nvjpeg binding over stub libraries that lack entries;
// the CUDA device, kernel loading and result texts over the CPU stand-in;
// the kernels run by the stand-in against their maths and known values;
// CUDA-GL images and the texture kernels on real GL.

#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/cuda/cuda_kernels.h"
#include "common/cuda/kernel_math.h"
#include "common/cuda/rgb_to_nv12.h"
#include "common/refused_module_images.h"
#include "common/standin_path.h"
#include "gl_test_env.h"
#include "utils/log.h"
#include "utils/log_lines.h"

namespace Kavo {
namespace {

using test::LogLines;

i32 occurrences(const std::string& text, const std::string& needle) {
    i32 n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        ++n;
    }
    return n;
}

TEST(CudaBinding, DriverWithoutMostEntriesBindsAndReportsEach) {
    CudaDriverTable table;
    ::testing::internal::CaptureStdout();
    const CUresult r = cuda_driver_bind_library(KAVO_TEST_CUDA_STUB, 0, 7050, table);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(r, CUDA_SUCCESS);
    EXPECT_NE(table.cuInit, nullptr);
    EXPECT_NE(table.cuDeviceGetCount, nullptr);
    // Reported once each, left empty.
    EXPECT_EQ(occurrences(out, "Failed to find required function \"cuTexRefCreate\" in "), 1) << out;
    EXPECT_EQ(table.cuTexRefCreate, nullptr);
    EXPECT_EQ(table.cuCtxCreate, nullptr);
    // API 7.05: the memory list under its "_v2" names.
    EXPECT_EQ(occurrences(out, "\"cuMemAlloc_v2\""), 1);
    EXPECT_EQ(occurrences(out, "\"cuGraphicsGLRegisterImage\""), 2); // looked up by two interop lists
    // No cuDriverGetVersion: driver version 1000, so none of the version lists, and no line for it.
    EXPECT_EQ(occurrences(out, "cuDriverGetVersion"), 0);
    EXPECT_EQ(occurrences(out, "cuLaunchKernel"), 0);
    EXPECT_EQ(occurrences(out, "cuGraphicsMapResources"), 0);
    EXPECT_EQ(occurrences(out, "cuMemAllocAsync"), 0); // optional
}

TEST(CudaBinding, MissingLibrariesAndEntries) {
    CudaDriverTable driver;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(cuda_driver_bind_library("libkavo_no_such_driver.so.1", 0, 7050, driver), 999);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "LoadLibrary \"libkavo_no_such_driver.so.1\" failed!\n");

    CuvidTable cuvidTable;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(cuvid_bind_library(KAVO_TEST_CUVID_STUB, cuvidTable), 999);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, std::string("Failed to find required function \"cuvidReconfigureDecoder\" in ") +
                       KAVO_TEST_CUVID_STUB + "\n");
    EXPECT_NE(cuvidTable.cuvidGetDecodeStatus, nullptr);
    EXPECT_EQ(cuvidTable.cuvidMapVideoFrame64, nullptr); // later entries are not looked up
    EXPECT_EQ(cuvidTable.cuvidMapVideoFrame, nullptr);

    NvjpegTable jpeg;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(nvjpeg_bind_library("libkavo_no_such_nvjpeg.so", jpeg), 999);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(nvjpeg_is_available());
}

TEST(CudaBinding, StandinServesEveryEntryAndTheFrameAliases) {
    const std::string standin = standin_library_path("libkavo_cuda_standin.so");
    ASSERT_FALSE(standin.empty());
    CudaDriverTable table;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(cuda_driver_bind_library(standin.c_str(), 0, 7050, table), CUDA_SUCCESS);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_NE(table.cuLaunchKernel, nullptr);
    EXPECT_NE(table.cuGraphicsResourceGetMappedPointer, nullptr);
    EXPECT_NE(table.cuGraphInstantiatePlain, nullptr);

    const std::string cuvidStandin = standin_library_path("libkavo_cuvid_standin.so");
    ASSERT_FALSE(cuvidStandin.empty());
    CuvidTable cuvidTable;
    EXPECT_EQ(cuvid_bind_library(cuvidStandin.c_str(), cuvidTable), CUDA_SUCCESS);
    EXPECT_EQ(cuvidTable.cuvidMapVideoFrame, cuvidTable.cuvidMapVideoFrame64);
    EXPECT_EQ(cuvidTable.cuvidUnmapVideoFrame, cuvidTable.cuvidUnmapVideoFrame64);
}

TEST(CudaResults, TableAndUnknownCodes) {
    struct Case {
        i32 code;
        const char* name;
    };
    for (const Case& c : {Case{0, "CUDA_SUCCESS"}, Case{2, "CUDA_ERROR_OUT_OF_MEMORY"},
                          Case{219, "CUDA_ERROR_INVALID_GRAPHICS_CONTEXT"}, Case{500, "CUDA_ERROR_NOT_FOUND"},
                          Case{719, "CUDA_ERROR_LAUNCH_FAILED"}, Case{999, "CUDA_ERROR_UNKNOWN"}}) {
        const CudaResultDesc d = cuda_result_desc(c.code);
        EXPECT_STREQ(d.name, c.name);
        EXPECT_EQ(d.code, c.code);
        EXPECT_GT(std::strlen(d.description), 0u);
    }
    for (i32 code : {217, 218, 220, 710, 800, -1}) {
        LogLines log;
        const CudaResultDesc d = cuda_result_desc(code);
        EXPECT_STREQ(d.name, "UNKNOWN ERROR");
        EXPECT_STREQ(d.description, "The error code is not known! Incompatible CUDA version?!");
        EXPECT_TRUE(log.has("Unknown CUDA error code: " + std::to_string(code)));
    }
    std::atomic<bool> ok{true};
    LogLines log;
    EXPECT_TRUE(cuda_check_error(CUDA_SUCCESS, "Never", &ok));
    EXPECT_TRUE(ok.load());
    EXPECT_FALSE(cuda_check_error(kCudaErrorNotFound, "Failed to map VBO", &ok));
    EXPECT_FALSE(ok.load());
    EXPECT_TRUE(log.has("Failed to map VBO (CUDA_ERROR_NOT_FOUND)"));
}

// The stand-in's device count and capability, changed through its test hook.
void standin_device(int count, int major, int minor) {
    void* lib = dlopen(standin_library_path("libkavo_cuda_standin.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(lib, nullptr);
    auto set = reinterpret_cast<void (*)(int, int, int)>(dlsym(lib, "kavo_cuda_standin_set_device"));
    ASSERT_NE(set, nullptr);
    set(count, major, minor);
    dlclose(lib);
}

TEST(CudaDevice, CreationOverTheStandin) {
    {
        LogLines log;
        CudaDevice device = CudaDevice::create(0);
        ASSERT_TRUE(device.isValid());
        EXPECT_TRUE(cuda_driver_is_standin());
        EXPECT_NE(cuvid().cuvidCreateVideoParser, nullptr); // CUVID's stand-in comes with the driver's
        EXPECT_TRUE(log.has("nvjpeg not available, hardware MJPEG decoding will be unavailable"));
    }
    {
        LogLines log;
        CudaDevice device = CudaDevice::create(3);
        EXPECT_TRUE(device.isValid());
        EXPECT_TRUE(log.has("Can't get cuda device 3, falling back to using device 0"));
        CudaDevice moved = std::move(device);
        EXPECT_FALSE(device.isValid());
        EXPECT_TRUE(moved.isValid());
        moved.reset();
        EXPECT_FALSE(moved.isValid());
    }
    struct Capability {
        int major, minor;
        bool accepted;
    };
    for (const Capability& c : {Capability{2, 1, false}, Capability{3, 0, true}, Capability{7, 5, true}}) {
        standin_device(1, c.major, c.minor);
        LogLines log;
        EXPECT_EQ(CudaDevice::create(0).isValid(), c.accepted) << c.major << "." << c.minor;
        EXPECT_EQ(log.has("GPU does not have an NVIDIA encoder"), !c.accepted);
    }
    standin_device(0, 7, 5);
    {
        LogLines log;
        EXPECT_FALSE(CudaDevice::create(0).isValid());
        EXPECT_TRUE(log.has("No cuda device found"));
    }
    standin_device(1, 7, 5);
}

TEST(CudaKernels, LoadingFailuresLeaveEmptyKernels) {
    CudaDevice device = CudaDevice::create(0);
    ASSERT_TRUE(device.isValid());
    {
        LogLines log;
        CuKernel kernel;
        EXPECT_FALSE(cu_load_kernel(rgb_to_gray_image(), kernel, "no_such_kernel"));
        EXPECT_FALSE(kernel.isValid());
        EXPECT_EQ(kernel.module.get(), nullptr);
        EXPECT_TRUE(log.has("Failed to load no_such_kernel (CUDA_ERROR_NOT_FOUND)"));
    }
    {
        LogLines log;
        CuKernel kernel;
        EXPECT_FALSE(cu_load_kernel("not a module", kernel, "rgb_to_gray"));
        EXPECT_TRUE(log.has("Failed to load module with function rgb_to_gray (CUDA_ERROR_INVALID_IMAGE)"));
    }
    // The second of four images broken: the set is empty and the decoder's launch says so.
    const void* const images[4] = {nv12_to_rgb_image(0), "broken", nv12_to_rgb_image(2), nv12_to_rgb_image(3)};
    const NvdecConvertKernels broken = NvdecConvertKernels::create(images);
    EXPECT_FALSE(broken.isValid());
    EXPECT_FALSE(broken.forColorFormat(3).isValid()); // the first was unloaded again
    LogLines log;
    EXPECT_FALSE(launch_convert_kernel(&broken, 3, 0, 0, 0, 2, 2, nullptr));
    EXPECT_TRUE(log.has("NvdecConvertKernels not available"));
    EXPECT_TRUE(NvdecConvertKernels::create().isValid());

    // A driver that refuses every module image, as a real one refuses these:
    // the quiet load and the sets say why, and nothing loaded before is lost.
    {
        test::RefusedModuleImages refused;
        CuKernel kernel;
        EXPECT_EQ(cu_try_load_kernel(rgb_to_gray_image(), kernel, "rgb_to_gray"), kCudaErrorInvalidImage);
        EXPECT_FALSE(kernel.isValid());
        const Rgb2Nv12Kernels set = Rgb2Nv12Kernels::create();
        EXPECT_FALSE(set.isValid());
        EXPECT_EQ(set.loadResult(), kCudaErrorInvalidImage);
    }
    CuKernel kernel;
    EXPECT_EQ(cu_try_load_kernel(rgb_to_gray_image(), kernel, "no_such_kernel"), kCudaErrorNotFound);
    EXPECT_EQ(kernel.module.get(), nullptr);
    EXPECT_EQ(cu_try_load_kernel(rgb_to_gray_image(), kernel, "rgb_to_gray"), CUDA_SUCCESS);
    EXPECT_TRUE(kernel.isValid());
    EXPECT_EQ(Rgb2Nv12Kernels::create().loadResult(), CUDA_SUCCESS);
}

// A path that runs in place of refused kernels is warned once a process for
// each kind, however often its users are made again (interleaved, so the
// logger's folding of repeated lines cannot hide a second warning).
TEST(CudaKernels, EachFallbackIsWarnedOnceAProcess) {
    LogLines log;
    for (int i = 0; i < 3; ++i) {
        cu_warn_fallback_once("The first test kernel", kCudaErrorInvalidImage, "the first test runs on the CPU");
        cu_warn_fallback_once("The second test kernel", kCudaErrorNotFound, "the second test runs on the CPU");
    }
    EXPECT_EQ(log.count("The first test kernel did not load (CUDA_ERROR_INVALID_IMAGE): the first test runs on the CPU"),
              1);
    EXPECT_EQ(log.count("The second test kernel did not load (CUDA_ERROR_NOT_FOUND): the second test runs on the CPU"),
              1);
}

TEST(CudaKernels, Nv12ToRgbOverTheStandinEqualsTheMaths) {
    CudaDevice device = CudaDevice::create(0);
    ASSERT_TRUE(device.isValid());
    const NvdecConvertKernels kernels = NvdecConvertKernels::create();
    ASSERT_TRUE(kernels.isValid());
    // Known values: limited black, full mid-grey (truncated).
    const u8 black[] = {16, 16, 16, 16, 128, 128};
    const u8 grey[] = {128, 128, 128, 128, 128, 128};
    EXPECT_EQ(kernel_math::nv12_to_rgb_pixel(black, black + 4, 2, 1, 1, 1), 0xFF000000u);
    EXPECT_EQ(kernel_math::nv12_to_rgb_pixel(black, black + 4, 2, 0, 0, 3), 0xFF000000u);
    EXPECT_EQ(kernel_math::nv12_to_rgb_pixel(grey, grey + 4, 2, 0, 0, 0), 0xFF807F80u);
    EXPECT_EQ(kernel_math::nv12_to_rgb_pixel(grey, grey + 4, 2, 0, 0, 2), 0xFF807F80u);

    // 1920 x 1080: 120 x 68 blocks, the last block row past row 1079 writes nothing.
    const i32 width = 1920;
    const i32 height = 1080;
    const i32 pitch = 2048;
    std::vector<u8> nv12(static_cast<size_t>(pitch) * height * 3 / 2);
    for (size_t i = 0; i < nv12.size(); ++i) {
        nv12[i] = static_cast<u8>((i * 2654435761u) >> 13);
    }
    const u32 canary = 0xDEADBEEF;
    for (i32 colorFormat = 0; colorFormat < 4; ++colorFormat) {
        std::vector<u32> out(static_cast<size_t>(width) * height + 64, canary);
        ASSERT_TRUE(launch_convert_kernel(&kernels, colorFormat, reinterpret_cast<CUdeviceptr>(nv12.data()), pitch,
                                          reinterpret_cast<CUdeviceptr>(out.data()), width, height, nullptr));
        const i32 variant = 3 - colorFormat;
        const u8* chroma = nv12.data() + static_cast<size_t>(pitch) * height;
        for (i32 y = 0; y < height; y += 7) {
            for (i32 x = 0; x < width; x += 5) {
                ASSERT_EQ(out[static_cast<size_t>(y) * width + x],
                          kernel_math::nv12_to_rgb_pixel(nv12.data(), chroma, pitch, x, y, variant))
                    << x << "," << y;
            }
        }
        for (size_t i = static_cast<size_t>(width) * height; i < out.size(); ++i) {
            ASSERT_EQ(out[i], canary);
        }
    }
}

// The conversion, against its formula written out per 2 x 2 block (each
// texel's clamped Y, Cb, Cr by the format's matrix; Cb and Cr the mean of the
// block's four): the same bytes for every colour format, on random texels and
// the extremes, with widths below, at and across the row loop's tiles, row
// strides and pitches wider than the picture, with and without the helper
// threads (pictures of fewer than 128 rows are converted on the caller alone).
TEST(RgbToNv12, EqualsThePerBlockFormulaForEveryFormat) {
    struct M {
        float y[3], yOff, cb[3], cr[3], yMin, yMax, cMin, cMax;
    };
    const float k16 = 16.0f / 255.0f;
    const float k128 = 128.0f / 255.0f;
    const std::pair<ColorFormat, M> formats[] = {
        {ColorFormat::y_cb_cr_hd_full,
         {{0.213f, 0.715f, 0.072f}, 0.0f, {-0.115f, -0.385f, 0.5f}, {0.5f, -0.454f, -0.046f}, 0.0f, 1.0f, 0.0f, 1.0f}},
        {ColorFormat::y_cb_cr_hd_reduced,
         {{0.183f, 0.614f, 0.062f}, k16, {-0.101f, -0.339f, 0.439f}, {0.439f, -0.399f, -0.040f}, k16,
          235.0f / 255.0f, k16, 240.0f / 255.0f}},
        {ColorFormat::y_cb_cr_sd_full,
         {{0.299f, 0.587f, 0.114f}, 0.0f, {-0.169f, -0.331f, 0.5f}, {0.5f, -0.419f, -0.081f}, 0.0f, 1.0f, 0.0f, 1.0f}},
        {ColorFormat::y_cb_cr_sd_reduced,
         {{0.257f, 0.504f, 0.098f}, k16, {-0.148f, -0.291f, 0.439f}, {0.439f, -0.368f, -0.071f}, k16,
          235.0f / 255.0f, k16, 240.0f / 255.0f}},
    };
    const float kInv = 1.0f / 255.0f;
    auto rgb = [&](const u8* t, float* r, float* g, float* b) {
        *r = static_cast<float>(t[0]) * kInv;
        *g = static_cast<float>(t[1]) * kInv;
        *b = static_cast<float>(t[2]) * kInv;
    };
    auto clamp = [](float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); };
    struct Case {
        i32 w, h;
    };
    std::mt19937 rng(7);
    for (const Case c : {Case{2, 2}, Case{126, 4}, Case{128, 6}, Case{258, 130}, Case{1920, 256}}) {
        const i64 stride = static_cast<i64>(c.w) * 4 + 12;
        const i64 pitch = c.w + 6;
        std::vector<u8> rgba(static_cast<size_t>(stride * c.h));
        for (u8& v : rgba) {
            const u32 x = rng();
            v = x % 7 == 0 ? 0 : x % 7 == 1 ? 255 : static_cast<u8>(x >> 8);
        }
        for (const auto& [format, m] : formats) {
            SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " format " +
                         std::to_string(static_cast<i32>(format)));
            std::vector<u8> got(static_cast<size_t>(pitch * c.h * 3 / 2), 0xA5);
            rgb_to_nv12(rgba.data(), stride, got.data(), c.w, c.h, pitch, format);
            for (i32 y = 0; y < c.h; ++y) {
                for (i32 x = 0; x < c.w; ++x) {
                    float r, g, b;
                    rgb(&rgba[static_cast<size_t>(y * stride + 4 * x)], &r, &g, &b);
                    const float yy = clamp(m.y[0] * r + m.y[1] * g + m.y[2] * b + m.yOff, m.yMin, m.yMax);
                    ASSERT_EQ(got[static_cast<size_t>((c.h - 1 - y) * pitch + x)], static_cast<u8>(yy * 255.0f))
                        << "luma " << x << "," << y;
                }
            }
            const u8* chroma = got.data() + pitch * c.h;
            for (i32 y = 0; y < c.h; y += 2) {
                for (i32 x = 0; x < c.w; x += 2) {
                    float cb = 0.0f;
                    float cr = 0.0f;
                    for (const auto& [dx, dy] : {std::pair{0, 0}, {1, 0}, {0, 1}, {1, 1}}) {
                        float r, g, b;
                        rgb(&rgba[static_cast<size_t>((y + dy) * stride + 4 * (x + dx))], &r, &g, &b);
                        cb += clamp(m.cb[0] * r + m.cb[1] * g + m.cb[2] * b + k128, m.cMin, m.cMax);
                        cr += clamp(m.cr[0] * r + m.cr[1] * g + m.cr[2] * b + k128, m.cMin, m.cMax);
                    }
                    const u8* at = chroma + ((c.h - 1 - y) / 2) * pitch + x;
                    ASSERT_EQ(at[0], static_cast<u8>(cb * 0.25f * 255.0f)) << "cb " << x << "," << y;
                    ASSERT_EQ(at[1], static_cast<u8>(cr * 0.25f * 255.0f)) << "cr " << x << "," << y;
                }
            }
        }
    }
}

// How many threads of this process the system shows under `osName`.
i32 threads_named(const std::string& osName) {
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr) {
        return 0;
    }
    i32 count = 0;
    while (const dirent* entry = ::readdir(tasks)) {
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        count += std::getline(comm, name) && name == osName ? 1 : 0;
    }
    ::closedir(tasks);
    return count;
}

// Waits until `count` threads show `osName` (a new thread names itself once
// it runs); false when they never do.
bool await_threads_named(const std::string& osName, i32 count) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (threads_named(osName) < count) {
        if (std::chrono::steady_clock::now() > giveUp) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

// The helpers of the conversion and the worker of a stream with a priority
// carry names of their own in the system's thread list (and so in a crash
// report), not the name of the thread that started them.
TEST(StandinThreads, RowWorkersAndStreamWorkersAreNamed) {
    const i32 w = 256;
    const i32 h = 256;
    std::vector<u8> rgba(static_cast<size_t>(w) * h * 4, 0x40);
    std::vector<u8> nv12(static_cast<size_t>(w) * h * 3 / 2);
    rgb_to_nv12(rgba.data(), static_cast<i64>(w) * 4, nv12.data(), w, h, w, ColorFormat::y_cb_cr_hd_full);
    const i32 helpers = std::clamp(static_cast<i32>(std::thread::hardware_concurrency()) - 1, 0, 7);
    // The stand-in carries a conversion of its own, with its own helpers.
    EXPECT_TRUE(await_threads_named("RGB to NV12 Row", helpers)) << threads_named("RGB to NV12 Row") << " of "
                                                                  << helpers;

    CudaDevice device = CudaDevice::create(0);
    ASSERT_TRUE(device.isValid());
    const i32 before = threads_named("CUDA Stream");
    CUstream stream = nullptr;
    ASSERT_EQ(cuda_driver().cuStreamCreateWithPriority(&stream, 1, 0), CUDA_SUCCESS);
    EXPECT_TRUE(await_threads_named("CUDA Stream", before + 1));
    EXPECT_EQ(cuda_driver().cuStreamDestroy(stream), CUDA_SUCCESS);
}

// An RGBA texture with the given texels (first row first).
Texture texture_with(i32 width, i32 height, const std::vector<u8>& rgba) {
    Texture t = Texture::create({width, height}, TextureKind::Tex2d, TextureFormat::RGBA, TextureFilter::Nearest,
                                TextureWrap::ClampToEdge);
    t.uploadBytes(Slice<const u8>{rgba.data(), static_cast<i32>(rgba.size())});
    return t;
}

TEST(CudaGlImage, StatesAndTextureKernelsOnRealGl) {
    KAVO_REQUIRE_GL();
    CudaDevice device = CudaDevice::create(0);
    ASSERT_TRUE(device.isValid());
    const i32 w = 64;
    const i32 h = 32;
    std::vector<u8> rgba(static_cast<size_t>(w) * h * 4);
    for (size_t i = 0; i < rgba.size(); ++i) {
        rgba[i] = static_cast<u8>((i * 37 + i / 256) & 0xFF);
    }
    Texture texture = texture_with(w, h, rgba);
    std::unique_ptr<CudaGlImage> image = CudaGlImage::create(texture);
    ASSERT_NE(image, nullptr);
    EXPECT_TRUE(image->isOwnedByGl());
    transitionTextureToGl(*image, nullptr); // already GL's: nothing
    EXPECT_TRUE(image->isOwnedByGl());
    {
        LogLines log;
        transitionTextureToCuda(*image, nullptr);
        transitionTextureToCuda(*image, nullptr); // maps once: a second map would fail and be logged
        EXPECT_FALSE(image->isOwnedByGl());
        EXPECT_FALSE(log.has("Failed to map input buffer"));
        EXPECT_NE(getMappedResource(*image), nullptr);
        transitionTextureToGl(*image, nullptr);
        EXPECT_TRUE(image->isOwnedByGl());
    }

    // rgb_to_gray: sums of 2 x 2 blocks, flipped; a white texture gives 1020.
    CuKernel gray;
    ASSERT_TRUE(cu_load_kernel(rgb_to_gray_image(), gray, "rgb_to_gray"));
    const i32 gw = w / 2;
    const i32 gh = h / 2;
    const i32 gpitch = gw + 3;
    std::vector<float> grey(static_cast<size_t>(gpitch) * gh, -1.0f);
    rgb_to_gray(gray, *image, {gw, gh, gpitch, reinterpret_cast<CUdeviceptr>(grey.data())}, nullptr);
    EXPECT_TRUE(image->isOwnedByGl());
    const kernel_math::TexelImage texels{rgba.data(), w, h, static_cast<i64>(w) * 4};
    std::vector<float> expected(grey.size(), -1.0f);
    for (i32 y = 0; y < gh; ++y) {
        for (i32 x = 0; x < gw; ++x) {
            kernel_math::rgb_to_gray(texels, expected.data(), gw, gh, gpitch, x, y);
        }
    }
    EXPECT_EQ(grey, expected);
    const float* topLeftBlock = &grey[static_cast<size_t>(gh - 1) * gpitch]; // flipped: the top texel rows
    float sum = 0.0f;
    for (int i = 0; i < 4; ++i) {
        const u8* p = &rgba[(static_cast<size_t>(i >> 1) * w + (i & 1)) * 4];
        sum += 0.299f * (p[0] / 255.0f) + 0.587f * (p[1] / 255.0f) + 0.114f * (p[2] / 255.0f);
    }
    EXPECT_NEAR(*topLeftBlock, sum * 255.0f, 1e-3f);

    std::vector<u8> white(static_cast<size_t>(4) * 4 * 4, 255);
    std::unique_ptr<CudaGlImage> whiteImage = CudaGlImage::create(texture_with(4, 4, white));
    ASSERT_NE(whiteImage, nullptr);
    std::vector<float> whiteGrey(4, 0.0f);
    rgb_to_gray(gray, *whiteImage, {2, 2, 2, reinterpret_cast<CUdeviceptr>(whiteGrey.data())}, nullptr);
    for (float v : whiteGrey) {
        EXPECT_NEAR(v, 1020.0f, 1e-3f);
    }

    // rgb_to_nchw_float: the whole texture resampled; channels 4 writes nothing.
    CuKernel nchw;
    ASSERT_TRUE(cu_load_kernel(rgb_to_nchw_float_image(), nchw, "rgb_to_nchw_float"));
    struct Case {
        i32 channels;
        i32 width, height;
    };
    for (const Case& c : {Case{3, 32, 16}, Case{1, 20, 10}, Case{4, 32, 16}}) {
        std::vector<float> tensor(static_cast<size_t>(c.width) * c.height * 3, -7.0f);
        rgb_to_nchw_float(nchw, *image, reinterpret_cast<CUdeviceptr>(tensor.data()), c.width, c.height, c.channels,
                          nullptr);
        EXPECT_TRUE(image->isOwnedByGl());
        std::vector<float> ref(tensor.size(), -7.0f);
        for (i32 y = 0; y < c.height; ++y) {
            for (i32 x = 0; x < c.width; ++x) {
                kernel_math::rgb_to_nchw_float(texels, ref.data(), static_cast<float>(w) / c.width,
                                               static_cast<float>(h) / c.height, c.width, c.height, c.channels, x, y);
            }
        }
        EXPECT_EQ(tensor, ref) << c.channels;
        if (c.channels == 4) {
            EXPECT_EQ(tensor, std::vector<float>(tensor.size(), -7.0f));
        }
    }
    // Scale 2: element (x, y) samples texel coordinates (2x, 2y), between texels 2x - 1 and 2x.
    float at[4];
    kernel_math::tex_fetch(texels, 2.0f, 2.0f, true, at);
    const u8* t11 = &rgba[(static_cast<size_t>(1) * w + 1) * 4];
    const u8* t22 = &rgba[(static_cast<size_t>(2) * w + 2) * 4];
    EXPECT_NEAR(at[0], (t11[0] + t22[0] + rgba[(static_cast<size_t>(1) * w + 2) * 4] + rgba[(static_cast<size_t>(2) * w + 1) * 4]) / (4 * 255.0f), 1e-5f);
}

} // namespace
} // namespace Kavo
