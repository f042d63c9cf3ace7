// The calibration sphere, the encoder test and the equirectangular image on
// llvmpipe: which meshes the settings ask for (file values clamped), grid
// lines at their angles, the encoder test's pattern and flicker, and the
// equirectangular picture seen in each direction.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include "entity/calibration_sphere.h"
#include "entity/encoder_test.h"
#include "entity/entity_factory.h"
#include "entity/equirectangular_image.h"
#include "graphics/gl/global.h"
#include "math/matrix.h"
#include "video_test_support.h"

namespace Kavo {
namespace {

constexpr r32 kShapesPi = 3.14159265f;

// The capture engine of the renderer tests, loading pictures with stb_image
// and remembering the paths it was asked for.
class PictureLoadingEngine : public test::FakeCaptureEngine {
public:
    using test::FakeCaptureEngine::FakeCaptureEngine;
    Texture loadPictureTexture(const std::string& path, const std::string&) override {
        requested.push_back(path);
        int w = 0, h = 0, n = 0;
        stbi_uc* data = stbi_load(path.c_str(), &w, &h, &n, 4);
        if (data == nullptr) {
            return Texture();
        }
        Texture t = Texture::create({w, h}, TextureKind::Tex2d, TextureFormat::RGBA, TextureFilter::LinearMipmap,
                                    TextureWrap::ClampToEdge);
        t.uploadBytes({data, w * h * 4});
        stbi_image_free(data);
        return t;
    }
    std::vector<std::string> requested;
};

class EntityShapesTest : public test::VideoGlTest {
protected:
    // Draws the entity from the origin looking along `forward` into a square target.
    test::Picture render(Entity& entity, Vec3 forward, Vec3 up = {0, 1, 0}, i32 size = 64) {
        test::OffscreenTarget target(size, size);
        gl_set_blend(false, BlendFactor::One, BlendFactor::Zero);
        UpdateParameters update;
        entity.update(&update, Mat4::identity());
        const Mat4 vp = mat4_mul(test::perspective(kShapesPi / 2.0f, 1.0f), mat4_look_at({0, 0, 0}, forward, up));
        DrawParameters params({size, size}, {0, 0, size, size}, 1, 0, nullptr, 0);
        entity.draw(&params, Mat4::identity(), vp);
        return target.read();
    }
    static Config::EntitySettings record(Config::EntityType type) {
        Config::EntitySettings r;
        r.id = "shape";
        r.type = type;
        return r;
    }
};

TEST(CalibrationSphereMeshes, GridDivisionsFollowTheAnglesAndFileValuesAreClamped) {
    struct Case {
        i32 fine, coarse;
        i32 fineBands, fineMeridians, coarseBands, coarseMeridians;
    };
    const Case cases[] = {
        {1, 10, 180, 360, 18, 36},   // the defaults
        {7, 10, 25, 51, 18, 36},     // integer division
        {0, 0, 180, 360, 90, 180},   // from a file: fine raised to 1, coarse to fine + 1
        {-5, 400, 180, 360, 1, 2},   // coarse lowered to 180
        {200, 10, 1, 2, 1, 2},       // fine at most 179, coarse above it
    };
    for (const Case& c : cases) {
        Config::CalibrationSphereSettings s;
        s.fine_grid_angle = c.fine;
        s.coarse_grid_angle = c.coarse;
        const CalibrationSphereMeshes m = calibration_sphere_meshes(&s);
        EXPECT_EQ(m.fineGenerator.words[0].i, c.fineBands) << c.fine << "/" << c.coarse;
        EXPECT_EQ(m.fineGenerator.words[1].i, c.fineMeridians) << c.fine << "/" << c.coarse;
        EXPECT_EQ(m.coarseGenerator.words[0].i, c.coarseBands) << c.fine << "/" << c.coarse;
        EXPECT_EQ(m.coarseGenerator.words[1].i, c.coarseMeridians) << c.fine << "/" << c.coarse;
        EXPECT_EQ(m.mainGenerator.words[0].i, 2);
        EXPECT_EQ(m.mainGenerator.words[1].i, 4);
    }
    // Without settings: the built-in sphere with every grid shown.
    const CalibrationSphereMeshes builtin = calibration_sphere_meshes(nullptr);
    EXPECT_TRUE(builtin.fine && builtin.coarse && builtin.centerLines && !builtin.cylinder);
    EXPECT_EQ(builtin.fineGenerator.words[0].i, 180);

    Config::CalibrationSphereSettings cylinder;
    cylinder.geometry_type = Config::CalibrationSphereType::cylinder;
    cylinder.vertical_segments = 0;
    cylinder.horizontal_segments = 20000;
    cylinder.aspect = 0.0f;
    const CalibrationSphereMeshes c = calibration_sphere_meshes(&cylinder);
    EXPECT_TRUE(c.cylinder);
    EXPECT_EQ(c.mainGenerator.kind, MeshGeneratorKind::CalibrationCylinder);
    EXPECT_EQ(c.mainGenerator.words[0].i, 10000);
    EXPECT_EQ(c.mainGenerator.words[1].i, 5);
    EXPECT_FLOAT_EQ(c.mainGenerator.words[2].f, 0.0001f);

    Config::CalibrationSphereSettings unknown;
    unknown.geometry_type = static_cast<Config::CalibrationSphereType>(7);
    const CalibrationSphereMeshes none = calibration_sphere_meshes(&unknown);
    EXPECT_FALSE(none.cylinder || none.fine || none.coarse || none.centerLines);
}

// Rows of column x whose red byte is lit, in the upper half of the picture.
std::vector<i32> lit_rows(const test::Picture& p, i32 x) {
    std::vector<i32> rows;
    for (i32 y = 0; y < p.height / 2 - 2; ++y) {
        if (p.at(x, y)[0] > 40) {
            rows.push_back(y);
        }
    }
    return rows;
}

TEST_F(EntityShapesTest, CalibrationGridLinesLieAtTheirAngles) {
    Config::EntitySettings r = record(Config::EntityType::calibration_sphere);
    Config::CalibrationSphereSettings& s = r.typeData.calibration_sphere;
    s.show_fine_grid = false;
    s.show_coarse_grid = false;
    s.line_color = Vec4{1, 0, 0, 0.5f};
    register_calibration_sphere_entity_kind();
    std::unique_ptr<Entity> sphere = instantiate_entity(&scene, &r, 2);
    ASSERT_NE(dynamic_cast<CalibrationSphere*>(sphere.get()), nullptr);

    // Centre lines: the equator across the middle and the meridian straight
    // ahead down the middle, colour premultiplied by its alpha.
    test::Picture p = render(*sphere, {0, 0, -1});
    const u8* equator = p.at(10, 31)[0] > 0 ? p.at(10, 31) : p.at(10, 32);
    EXPECT_NEAR(equator[0], 128, 2); // 1 x 0.5 (alpha carries line smoothing's coverage)
    EXPECT_GT(equator[3], 0);
    EXPECT_GT(std::max(p.at(31, 10)[0], p.at(32, 10)[0]), 100);
    EXPECT_EQ(p.at(16, 16)[0], 0) << "nothing between the centre lines";

    // A coarse grid every 30 degrees: at column 40 the 30-degree latitude
    // circle is the only line above the equator, where its projection puts it.
    s.show_center_lines = false;
    s.show_coarse_grid = true;
    s.coarse_grid_angle = 30;
    s.coarse_line_color = Vec4{1, 1, 1, 1};
    static_cast<CalibrationSphere*>(sphere.get())->rebuildMeshes(&s);
    p = render(*sphere, {0, 0, -1});
    const r32 dx = (40.5f - 32.0f) / 32.0f;
    const r32 expectedRow = 32.0f - std::tan(kShapesPi / 6.0f) * std::sqrt(1.0f + dx * dx) * 32.0f;
    const std::vector<i32> rows = lit_rows(p, 40);
    ASSERT_FALSE(rows.empty());
    for (i32 row : rows) {
        // The circle is drawn as chords between the meridians, a little higher.
        EXPECT_NEAR(static_cast<r32>(row), expectedRow, 2.5f);
    }
    // Meridians every 30 degrees: one 30 degrees right of straight ahead.
    const i32 meridianX = static_cast<i32>(32.0f + std::tan(kShapesPi / 6.0f) * 32.0f);
    EXPECT_GT(std::max({p.at(meridianX - 1, 40)[0], p.at(meridianX, 40)[0], p.at(meridianX + 1, 40)[0]}), 100);

    // A cylinder from a file with zero segments still draws (clamped), and
    // turning back to the sphere with every flag off draws nothing.
    s.geometry_type = Config::CalibrationSphereType::cylinder;
    s.vertical_segments = 0;
    s.horizontal_segments = 0;
    s.line_color = Vec4{1, 0, 0, 1};
    static_cast<CalibrationSphere*>(sphere.get())->rebuildMeshes(&s);
    p = render(*sphere, {0, 0, -1});
    i32 litCount = 0;
    for (size_t i = 0; i < p.rgba.size(); i += 4) {
        litCount += p.rgba[i] > 0 ? 1 : 0;
    }
    EXPECT_GT(litCount, 20);
    s.geometry_type = Config::CalibrationSphereType::sphere;
    s.show_coarse_grid = false;
    static_cast<CalibrationSphere*>(sphere.get())->rebuildMeshes(&s);
    p = render(*sphere, {0, 0, -1});
    for (size_t i = 0; i < p.rgba.size(); ++i) {
        ASSERT_EQ(p.rgba[i], 0) << "the cylinder mesh is not drawn as centre lines";
    }
    register_entity_kind(Config::EntityType::calibration_sphere, {});
}

TEST_F(EntityShapesTest, EncoderTestPatternMovesWithItsClockAndFlickers) {
    Config::EncoderTestSettings s;
    s.speed = 15.0f;
    s.noise = 100.0f;
    const EncoderTestUniforms u = encoder_test_uniforms(s, 2.0);
    EXPECT_FLOAT_EQ(u.speed, 0.15f);
    EXPECT_FLOAT_EQ(u.noiseAmount, 100.0f) << "the flicker amplitude is noise x 0.004 in the shader";
    EXPECT_FLOAT_EQ(u.time, 2.0f);

    Config::EntitySettings r = record(Config::EntityType::encoder_test);
    r.typeData.encoder_test.speed = 50.0f;
    r.typeData.encoder_test.noise = 0.0f;
    std::unique_ptr<EncoderTest> test = EncoderTest::create(&scene, &r);
    UpdateParameters frame;
    frame.dt = 0.25;
    for (i32 i = 0; i < 4; ++i) {
        test->update(&frame, Mat4::identity());
    }
    EXPECT_DOUBLE_EQ(test->getTime(), 1.0);

    const test::Picture first = render(*test, {0, 0, -1});
    // Opaque, saturated colours from the hue ramp (value 0.7, saturation 0.9).
    for (i32 y = 8; y < 64; y += 16) {
        for (i32 x = 8; x < 64; x += 16) {
            const u8* px = first.at(x, y);
            EXPECT_EQ(px[3], 255);
            EXPECT_NEAR(std::max({px[0], px[1], px[2]}), 178, 3) << x << "," << y;
            EXPECT_NEAR(std::min({px[0], px[1], px[2]}), 18, 3) << x << "," << y;
        }
    }
    frame.dt = 3.0;
    test->update(&frame, Mat4::identity());
    const test::Picture later = render(*test, {0, 0, -1});
    EXPECT_NE(first.rgba, later.rgba) << "the pattern moves";

    // Full flicker at frequency 0 adds up to 0.4 per channel.
    r.typeData.encoder_test.noise = 100.0f;
    const test::Picture noisy = render(*test, {0, 0, -1});
    i32 changed = 0;
    i32 maxDelta = 0;
    for (size_t i = 0; i < noisy.rgba.size(); ++i) {
        const i32 d = std::abs(static_cast<i32>(noisy.rgba[i]) - static_cast<i32>(later.rgba[i]));
        changed += d > 2 ? 1 : 0;
        maxDelta = std::max(maxDelta, d);
    }
    EXPECT_GT(changed, 1000);
    EXPECT_LE(maxDelta, 103);
}

// A 64 x 32 picture: longitude bands by direction (forward -z red, +x green,
// -x blue, +z white), the top eighth yellow and the bottom eighth magenta.
void write_direction_picture(const std::string& path) {
    const i32 w = 64, h = 32;
    std::vector<u8> rgba(static_cast<size_t>(w) * h * 4);
    for (i32 y = 0; y < h; ++y) {
        for (i32 x = 0; x < w; ++x) {
            const r32 u = (static_cast<r32>(x) + 0.5f) / w;
            u8 c[4] = {255, 255, 255, 255};
            if (y < h / 8) {
                c[2] = 0;
            } else if (y >= h - h / 8) {
                c[1] = 0;
            } else if (u >= 0.375f && u < 0.625f) {
                c[1] = c[2] = 0;
            } else if (u >= 0.625f && u < 0.875f) {
                c[0] = c[2] = 0;
            } else if (u >= 0.125f && u < 0.375f) {
                c[0] = c[1] = 0;
            }
            std::copy(c, c + 4, &rgba[(static_cast<size_t>(y) * w + x) * 4]);
        }
    }
    ASSERT_NE(stbi_write_png(path.c_str(), w, h, 4, rgba.data(), w * 4), 0);
}

TEST_F(EntityShapesTest, EquirectangularImageShowsEachDirectionsColour) {
    PictureLoadingEngine loader(gl);
    test::VideoSceneHost host(&loader);
    const test::ScopedTempFolder folder("equirect_image_test");
    const std::filesystem::path dir = folder.root();
    std::filesystem::create_directories(dir / "pictures");
    write_direction_picture((dir / "pictures" / "room.png").string());
    loader.projectPath = dir.string() + "/";

    Config::EntitySettings r = record(Config::EntityType::equirectangular_image);
    r.typeData.equirectangular_image.texture = "pictures/room.png";
    std::unique_ptr<EquirectangularImage> image = EquirectangularImage::create(&host, &r);
    ASSERT_EQ(loader.requested.size(), 1u);
    EXPECT_EQ(loader.requested[0], (dir / "pictures" / "room.png").string()) << "relative to the project";
    ASSERT_TRUE(image->getTexture().isValid());

    struct View {
        Vec3 forward;
        Vec3 up;
        u8 r, g, b;
    };
    const View views[] = {
        {{0, 0, -1}, {0, 1, 0}, 255, 0, 0}, {{1, 0, 0}, {0, 1, 0}, 0, 255, 0},
        {{-1, 0, 0}, {0, 1, 0}, 0, 0, 255}, {{0, 0, 1}, {0, 1, 0}, 255, 255, 255},
        {{0, 1, 0}, {0, 0, 1}, 255, 255, 0}, {{0, -1, 0}, {0, 0, 1}, 255, 0, 255},
    };
    for (const View& v : views) {
        const test::Picture p = render(*image, v.forward, v.up, 32);
        const u8* c = p.at(16, 16);
        EXPECT_NEAR(c[0], v.r, 8) << v.forward.x << "," << v.forward.y << "," << v.forward.z;
        EXPECT_NEAR(c[1], v.g, 8) << v.forward.x << "," << v.forward.y << "," << v.forward.z;
        EXPECT_NEAR(c[2], v.b, 8) << v.forward.x << "," << v.forward.y << "," << v.forward.z;
    }
    EXPECT_EQ(image->getTexture().getFilter(), TextureFilter::Linear) << "mipmaps dropped at the first draw";

    // An absolute path is used unchanged; an empty one draws nothing.
    image->loadTexture((dir / "pictures" / "room.png").string());
    EXPECT_EQ(loader.requested.back(), (dir / "pictures" / "room.png").string());
    image->loadTexture("");
    EXPECT_FALSE(image->getTexture().isValid());
    const test::Picture empty = render(*image, {0, 0, -1}, {0, 1, 0}, 16);
    for (u8 b : empty.rgba) {
        ASSERT_EQ(b, 0);
    }
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace Kavo
