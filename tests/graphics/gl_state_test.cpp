// OpenGL start-up policy and the global state functions, on a real context.
#include <gtest/gtest.h>

#include "gl_test_env.h"
#include "graphics/gl/gl_api.h"
#include "graphics/gl/global.h"

namespace Kavo {
namespace {

// Tests the decision whether a GPU may be used, and then the functions that set global OpenGL
// state. The decision works on three texts passed as arguments, so the table of vendors runs
// without a context and on any machine. The state tests start with KAVO_REQUIRE_GL, call a setter
// and mostly read the result back from OpenGL itself. That state belongs to the context and
// outlasts a test, so each test first sets what it is going to check. Calls that end the process
// are run as death tests.
struct VendorCase {
    const char* vendor;
    const char* renderer;
    const char* version;
    GpuVerdict verdict;
    GpuVendor vendorKind;
    bool outdated;
};

class GpuCheckTable : public ::testing::TestWithParam<VendorCase> {};

TEST_P(GpuCheckTable, DecidesFromVendorRendererAndVersion) {
    const VendorCase& c = GetParam();
    const GpuCheck check = gl_check_gpu(c.vendor, c.renderer, c.version);
    EXPECT_EQ(check.verdict, c.verdict);
    EXPECT_EQ(check.vendor, c.vendorKind);
    EXPECT_EQ(check.driverOutdated, c.outdated);
}

INSTANTIATE_TEST_SUITE_P(
    Vendors, GpuCheckTable,
    ::testing::Values(
        VendorCase{"ATI Technologies Inc.", "Radeon", "4.5", GpuVerdict::RefuseAmd, GpuVendor::Amd, false},
        VendorCase{"Advanced Micro Devices (AMD)", "Radeon", "4.5", GpuVerdict::RefuseAmd, GpuVendor::Amd,
                   false},
        // AMD is tested first: a vendor naming both is refused as AMD.
        VendorCase{"AMD Intel", "x", "4.5", GpuVerdict::RefuseAmd, GpuVendor::Amd, false},
        VendorCase{"Intel", "UHD 630", "4.5", GpuVerdict::RefuseIntel, GpuVendor::Intel, false},
        VendorCase{"NVIDIA Corporation", "RTX", "4.6.0 NVIDIA 445.86", GpuVerdict::Accept, GpuVendor::Nvidia,
                   true},
        VendorCase{"NVIDIA Corporation", "RTX", "4.6.0 NVIDIA 445.87", GpuVerdict::Accept, GpuVendor::Nvidia,
                   false},
        VendorCase{"NVIDIA Corporation", "RTX", "4.6.0 NVIDIA 446.0", GpuVerdict::Accept, GpuVendor::Nvidia,
                   false},
        VendorCase{"NVIDIA Corporation", "RTX", "4.6.0 NVIDIA 300.1 extra", GpuVerdict::Accept,
                   GpuVendor::Nvidia, false},
        VendorCase{"NVIDIA Corporation", "RTX", "4.6.0 NVIDIA 300", GpuVerdict::Accept, GpuVendor::Nvidia,
                   false},
        VendorCase{"NVIDIA Corp", "RTX", "4.6.0 NVIDIA 300.1", GpuVerdict::Accept, GpuVendor::Nvidia, false},
        VendorCase{"Mesa/X.org", "llvmpipe (LLVM 15.0.6, 256 bits)", "4.5 (Core Profile) Mesa 22.3.6",
                   GpuVerdict::AcceptSoftware, GpuVendor::Other, false},
        VendorCase{"Someone", "Something", "4.5", GpuVerdict::Accept, GpuVendor::Other, false}));

TEST(GpuCheck, RefusalMessagesNameTheRenderer) {
    EXPECT_EQ(gl_check_gpu("AMD", "R9", "").message,
              "AMD GPUs are not supported on Windows\n\nGPU drivers detected: R9");
    const std::string intel = gl_check_gpu("Intel", "UHD", "").message;
    // rfind with position 0 can match only at the start, so this compares a prefix and leaves the
    // rest of the advice open.
    EXPECT_EQ(
        intel.rfind("Intel GPUs are not supported\n\nGPU drivers detected: UHD\n\nIf you have a laptop", 0),
        0u);
    // An outdated driver is accepted and still gets a message: 400.1 is below 445.87.
    EXPECT_EQ(gl_check_gpu("NVIDIA Corporation", "x", "4.6 NVIDIA 400.1").message,
              "The NVIDIA graphics drivers are outdated. The minimum required version is 445.87. Please "
              "upgrade to the "
              "latest version.");
}

TEST(GpuCheckDeathTest, RefusedVendorsEndTheProcessWithAFailureStatus) {
    // EXPECT_EXIT runs the call in a child process, so the exit does not end the test program; the
    // text is matched against what the child wrote to stderr.
    EXPECT_EXIT(gl_refuse_unsupported_gpu(gl_check_gpu("AMD", "R9", "4.5")), ::testing::ExitedWithCode(1),
                "AMD GPUs are not supported on Windows");
    EXPECT_EXIT(gl_refuse_unsupported_gpu(gl_check_gpu("Intel Inc.", "UHD", "4.5")),
                ::testing::ExitedWithCode(1), "Intel GPUs are not supported");
    gl_refuse_unsupported_gpu(gl_check_gpu("Mesa/X.org", "llvmpipe", "4.5")); // returns
}

TEST(GlInit, RecordsTextsAndAcceptsTheSoftwareRenderer) {
    KAVO_REQUIRE_GL();
    EXPECT_GT(std::string(gl_vendor_text).size(), 0u);
    EXPECT_GT(std::string(gl_renderer_text).size(), 0u);
    EXPECT_LT(std::string(gl_renderer_text).size(), 128u);
    EXPECT_TRUE(gl_gpu_accepted());
}

TEST(GlState, ViewportIsAtLeastOnePixel) {
    KAVO_REQUIRE_GL();
    // Both sizes are raised to 1, from 0 and from -5. Passed on unchanged, the negative height
    // would make glViewport raise GL_INVALID_VALUE and keep the old viewport.
    gl_set_viewport(0, 0, 0, -5);
    const Vec4i v = gl_get_viewport();
    EXPECT_EQ(v.z, 1);
    EXPECT_EQ(v.w, 1);
    gl_set_viewport_rect({3, 4, 20, 30});
    Vec2i size;
    gl_get_viewport_size(&size);
    EXPECT_EQ(size.x, 20);
    EXPECT_EQ(size.y, 30);
}

TEST(GlState, PolygonOffsetZeroFactorDisablesButStillSetsUnits) {
    KAVO_REQUIRE_GL();
    gl_set_polygon_offset(0.0f, 4.0f);
    // The factor alone decides whether the offset is enabled; the units of 4 are stored all the
    // same.
    EXPECT_FALSE(glIsEnabled(GL_POLYGON_OFFSET_FILL));
    GLfloat units = 0;
    glGetFloatv(GL_POLYGON_OFFSET_UNITS, &units);
    EXPECT_FLOAT_EQ(units, 4.0f);
    gl_set_polygon_offset(1.0f, 2.0f);
    EXPECT_TRUE(glIsEnabled(GL_POLYGON_OFFSET_FILL));
}

TEST(GlState, BlendSetsFactorsAndEquation) {
    KAVO_REQUIRE_GL();
    gl_set_blend(true, BlendFactor::One, BlendFactor::OneMinusSrcAlpha);
    GLint src = 0;
    GLint dst = 0;
    glGetIntegerv(GL_BLEND_SRC_RGB, &src);
    glGetIntegerv(GL_BLEND_DST_RGB, &dst);
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    EXPECT_EQ(src, GL_ONE);
    EXPECT_EQ(dst, GL_ONE_MINUS_SRC_ALPHA);
    gl_set_blend(false, BlendFactor::Zero, BlendFactor::Zero);
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
}

TEST(GlState, RenderThreadStateIsReversedDepth) {
    KAVO_REQUIRE_GL();
    gl_set_render_thread_state(false);
    GLint func = 0;
    // The start values differ from the expected ones, so a query that wrote nothing could not
    // pass.
    GLfloat clearDepth = 1;
    GLint clipDepth = 0;
    glGetIntegerv(GL_DEPTH_FUNC, &func);
    glGetFloatv(GL_DEPTH_CLEAR_VALUE, &clearDepth);
    glGetIntegerv(GL_CLIP_DEPTH_MODE, &clipDepth);
    // With reversed depth the near plane is at 1 and the far end at 0. The buffer is cleared to 0,
    // the farthest value, and greater-or-equal lets nearer fragments win: 0.3 passes against the
    // cleared 0, and a later 0.2 fails against 0.3.
    EXPECT_EQ(func, GL_GEQUAL);
    EXPECT_EQ(clearDepth, 0.0f);
    EXPECT_EQ(clipDepth, GL_ZERO_TO_ONE);
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_CUBE_MAP_SEAMLESS));
}

TEST(GlState, ErrorStringNamesOneErrorPerCall) {
    KAVO_REQUIRE_GL();
    // GL keeps errors until they are fetched, so leftovers of earlier calls are emptied first;
    // otherwise one of them could be returned in place of the error provoked below.
    while (!gl_get_error_string().empty()) {
    }
    glEnable(0xFFFF); // invalid enum
    EXPECT_EQ(gl_get_error_string(), "GL_INVALID_ENUM");
    EXPECT_EQ(gl_get_error_string(), "");
}

TEST(GlStateDeathTest, InvalidEnumsAbort) {
    KAVO_REQUIRE_GL();
    EXPECT_DEATH(gl_set_blend(true, static_cast<BlendFactor>(11), BlendFactor::One), "Invalid enum value");
    // Both is a proper enumerator, but this function takes a single eye.
    EXPECT_DEATH(gl_draw_to_stereo_eye(StereoEye::Both), "Unexpected stereo eye");
    EXPECT_DEATH(gl_set_clip_control(ClipOrigin::LowerLeft, static_cast<ClipDepth>(7)), "Invalid enum value");
    // Converted without a check, -1 would become 4294967295 work groups.
    EXPECT_DEATH(gl_dispatch_compute(1, 1, -1), "Unable to cast -1 to u32");
}

TEST(GlState, DepthFuncOutsideTheEnumChangesNothing) {
    KAVO_REQUIRE_GL();
    gl_set_depth_func(DepthFunc::Less);
    // Unlike the blend and clip setters, this one ignores a value outside the enum instead of
    // aborting, so the Less set just before must survive.
    gl_set_depth_func(static_cast<DepthFunc>(9));
    GLint func = 0;
    glGetIntegerv(GL_DEPTH_FUNC, &func);
    EXPECT_EQ(func, GL_LESS);
    // Puts back the comparison that reversed depth needs, since later tests may use the same
    // context.
    gl_set_depth_func(DepthFunc::GreaterOrEqual);
}

} // namespace
} // namespace Kavo
