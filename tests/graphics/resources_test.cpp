// Embedded resources: exact-name lookups of files, models, shader sources and
// the built-in calibrations.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "graphics/texture/image_decode.h"
#include "resources/resources.h"

namespace Kavo {
namespace {

// Looks up embedded data by name and checks it against known sizes, leading bytes and values.
// Fonts, pictures, models and shader sources each go through their own lookup, and calibrations
// are reached by index. The lookups differ in how they fail: some end the program with a message,
// others return null, and both kinds are tested. Size checks come before reads at fixed offsets,
// so a truncated resource fails a test instead of being read past its end.
TEST(EmbeddedResources, FontsKeepTheirBytes) {
    const u8 signature[4] = {0x00, 0x01, 0x00, 0x00};
    for (const char* name :
         {"DroidSans.ttf", "DroidSans_Bold.ttf", "DroidSansFallback.ttf", "Roboto_Regular.ttf",
          "alef_bold.ttf", "RobotoMono_Regular.ttf", "DejaVuSans.ttf"}) {
        const Slice<const u8> font = get_resource(name);
        // An assertion, not an expectation: the memcmp below needs at least four bytes to be
        // there.
        ASSERT_GT(font.count, 1000) << name;
        EXPECT_EQ(std::memcmp(font.data, signature, 4), 0) << name;
    }
    // The exact count catches a font cut short, which the first four bytes alone would not show.
    EXPECT_EQ(get_resource("DroidSansFallback.ttf").count, 3451744);
    EXPECT_GT(get_resource("MaterialIcons_Regular.ttf").count, 1000);
    EXPECT_GT(get_resource("forkawesome_webfont.ttf").count, 1000);
}

TEST(EmbeddedResources, ImagesAreDecodablePngsOfTheirSizes) {
    struct Case {
        const char* name;
        i32 width, height;
    } cases[] = {{"brdf_lut.png", 512, 512}, {"fire_tex.png", 128, 128}, {"water_mark.png", 1024, 360},
                 {"home.png", 35, 23},       {"cross_on.png", 35, 23},   {"gizmo_scale_off.png", 35, 23},
                 {"crosshair.png", 18, 18}};
    const u8 signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    for (const Case& c : cases) {
        const Slice<const u8> png = get_resource(c.name);
        ASSERT_GT(png.count, 8) << c.name;
        EXPECT_EQ(std::memcmp(png.data, signature, 8), 0) << c.name;
        DecodedImage image;
        std::string why;
        // Stops here on failure, since image would hold no size to compare; why carries the
        // decoder's reason into the message.
        ASSERT_TRUE(decode_picture(png.data, png.count, {}, &image, &why)) << c.name << ": " << why;
        EXPECT_EQ(image.width, c.width) << c.name;
        EXPECT_EQ(image.height, c.height) << c.name;
    }
}

TEST(EmbeddedResources, ModelsHaveTheirFloatCounts) {
    // Counts are floats, not vertices: three per position and two per texture coordinate.
    // quad.vert has 18 / 3 = 6 vertices and quad.tex 12 / 2 = 6 pairs, so the two match; a changed
    // model must keep such pairs equal.
    struct Case {
        const char* name;
        i32 floats;
    } cases[] = {{"quad.vert", 18},
                 {"quad.tex", 12},
                 {"sphere.vert", 73728},
                 {"sphereWireframe.line", 73464},
                 {"cube.vert", 108},
                 {"cube.tex", 72},
                 {"cube.line", 72},
                 {"cross.line", 18},
                 {"feature_circle.line", 66},
                 {"feature_cross.line", 18},
                 {"full_render_quad.vert", 9},
                 {"full_render_quad.tex", 6},
                 {"full_render_quad_y_flip.vert", 9},
                 {"full_render_quad_y_flip.tex", 6},
                 {"line.line", 6}};
    for (const Case& c : cases) {
        EXPECT_EQ(get_model(c.name).count, c.floats) << c.name;
    }
    const Slice<const r32> tri = get_model("full_render_quad.vert");
    // Index 3 is the x of the second vertex; at 3 it lies far outside the -1 to 1 clip range,
    // which lets one triangle cover the screen. Index 8 is the z of the third.
    EXPECT_EQ(tri[0], -1.0f);
    EXPECT_EQ(tri[3], 3.0f);
    EXPECT_EQ(tri[8], 0.5f);
    const Slice<const r32> flip = get_model("full_render_quad_y_flip.tex");
    // Indices 1 and 5 are the second coordinates of the first and third vertices.
    EXPECT_EQ(flip[1], 1.0f);
    EXPECT_EQ(flip[5], -1.0f);
}

TEST(EmbeddedResources, SphereIsOnTheUnitSphere) {
    const Slice<const r32> s = get_model("sphere.vert");
    for (i32 i = 0; i < s.count; i += 3) {
        const float len = std::sqrt(s[i] * s[i] + s[i + 1] * s[i + 1] + s[i + 2] * s[i + 2]);
        // An assertion, so a broken sphere reports one vertex rather than up to 24576.
        ASSERT_NEAR(len, 1.0f, 1e-5f);
    }
}

TEST(EmbeddedResources, ShaderSourcesCarryNoVersionAndTheirSourcePath) {
    const ShaderSource copy = get_shader_source("copy.frag");
    // Must stop on null, because building a std::string from a null pointer is undefined.
    ASSERT_NE(copy.source, nullptr);
    EXPECT_EQ(std::string(copy.source).find("#version"), std::string::npos);
    const std::string path = copy.fullPath;
    // Only the end of the path is compared, as the folders before it depend on where the project
    // lies; the leading slash shows that it is absolute.
    EXPECT_EQ(path.substr(path.size() - std::strlen("shaders/copy.frag")), "shaders/copy.frag");
    EXPECT_EQ(path[0], '/');
    // An unknown shader gives null in both fields, whereas get_resource and get_model end the
    // program.
    const ShaderSource missing = get_shader_source("not_a_shader.frag");
    EXPECT_EQ(missing.source, nullptr);
    EXPECT_EQ(missing.fullPath, nullptr);
}

TEST(EmbeddedResourcesDeathTest, UnknownNamesAreAClearError) {
    // Each death check runs its statement in a child process, so the test goes on afterwards. The
    // name differs from an embedded font only in case, which shows that lookups are
    // case-sensitive.
    EXPECT_DEATH(get_resource("dejavusans.ttf"), "no embedded resource named \"dejavusans.ttf\"");
    EXPECT_DEATH(get_model("Quad.vert"), "no embedded model named \"Quad.vert\"");
    u32 size = 0;
    EXPECT_DEATH(resources::find_resource(nullptr, &size), "assertion failed: !resource_name.is_null\\(\\)");
    EXPECT_DEATH(resources::find_resource("x", nullptr), "assertion failed: !size.is_null\\(\\)");
    // The try variant is the one for names that may be missing: it returns null and leaves a size
    // of 0.
    EXPECT_EQ(resources::try_find_resource("nothing.png", &size), nullptr);
    EXPECT_EQ(size, 0u);
}

TEST(EmbeddedCalibrations, ThreeRigsOfOneView) {
    // Checked first, since the lookups below would end the program on an index out of range.
    ASSERT_EQ(calibrations::calibration_count(), 3);
    EXPECT_STREQ(calibrations::calibration_name(0), "Orlaco 120");
    EXPECT_STREQ(calibrations::calibration_name(1), "Orlaco 180");
    EXPECT_STREQ(calibrations::calibration_name(2), "Orlaco 90");
    for (i32 i = 0; i < 3; ++i) {
        const std::string text = calibrations::calibration_config(i);
        EXPECT_EQ(text.size(), 286u) << i;
        // rfind with position 0 can match only at the start, which makes this a prefix test.
        EXPECT_EQ(text.rfind("config:{global_position:[0.0,0.0,0.0];", 0), 0u);
        EXPECT_NE(text.find("views:({no:1;"), std::string::npos);
    }
    EXPECT_NE(
        std::string(calibrations::calibration_config(2)).find("k:[1.720595,-0.034926,0.182562,-0.316676"),
        std::string::npos);
    // 3 is the first index past the end; -1 checks the lower bound.
    EXPECT_DEATH(calibrations::calibration_name(3), "index out of bounds: the len is 3 but the index is 3");
    EXPECT_DEATH(calibrations::calibration_config(-1), "index out of bounds");
}

} // namespace
} // namespace Kavo
