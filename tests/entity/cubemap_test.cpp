// The cubemap camera on llvmpipe: flat sizes, the pixel rays of the
// equirectangular and cylindrical images, the camera pose, the atlas and the
// equirectangular image of a scene with one coloured marker per axis, the
// read-back and the PNG it saves, and the Spout share through the fake Spout
// library (tests/fakes/spout).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include <stb/stb_image.h>

#include "entity/cubemap.h"
#include "fakes/spout/fake_spout_control.h"
#include "graphics/gl/gl_api.h"
#include "graphics/gl/global.h"
#include "math/matrix.h"
#include "utils/log_lines.h"
#include "utils/temp_folder.h"
#include "video_test_support.h"

namespace Kavo {
namespace {

constexpr r32 kCubeTestPi = 3.14159265f;

// Seen from the centre, fills the upper half (world +y side, or +z for the
// up and down faces) of the cube face that looks along its direction.
class AxisMarker : public Entity {
public:
    AxisMarker(SceneHost* host, Config::EntitySettings* s, Vec3 direction, Vec3 up, Vec4 colour)
        : Entity(host, s), direction_(direction), up_(up), colour_(colour) {}

protected:
    // Draws no geometry: it projects its own axis with the matrices of the current face and, if
    // that lands near the middle, clears half of the target to its colour. The result is a flat
    // colour with an exact edge, which the tests can sample without caring about shading.
    void doDraw(DrawParameters* params, const Mat4* model, const Mat4* projection) override {
        const Mat4 m = mat4_mul(*projection, *model);
        auto ndc = [&](Vec3 p) {
            const Vec4 c = m * Vec4{p.x, p.y, p.z, 1.0f};
            // The third component carries w, not depth. The caller needs its sign, which the
            // division by w would otherwise hide.
            return Vec3{c.x / c.w, c.y / c.w, c.w};
        };
        const Vec3 centre = ndc(direction_);
        // On a 90 degree face the marker's own axis projects to (0, 0). A neighbouring axis has w
        // near 0 and the opposite one a negative w, whose divided x and y would look centred as
        // well. So the marker shows on one face only.
        if (centre.z <= 0.0f || std::fabs(centre.x) > 0.5f || std::fabs(centre.y) > 0.5f) {
            return;
        }
        const Vec3 upward = ndc(Vec3{direction_.x + up_.x * 0.5f, direction_.y + up_.y * 0.5f,
                                     direction_.z + up_.z * 0.5f});
        const i32 n = params->targetSize.y;
        glEnable(GL_SCISSOR_TEST);
        // A point half a unit along up_ tells which half of the image is up. Scissor rows count
        // from the bottom, so with a 32-pixel face and a positive y the marker fills rows 16 to
        // 31.
        glScissor(0, upward.y > 0.0f ? n / 2 : 0, params->targetSize.x, n / 2);
        gl_set_clear_color(colour_);
        glClear(GL_COLOR_BUFFER_BIT);
        // The scissor test also limits later clears and draws, so it must not stay on for the next
        // entity or face.
        glDisable(GL_SCISSOR_TEST);
    }

private:
    Vec3 direction_;
    Vec3 up_;
    Vec4 colour_;
};

struct Axis {
    const char* name;
    Vec3 direction;
    Vec3 up;
    u8 r, g, b;
};
// The tests pick markers by index, and -z (4) stands before +z (5). For the two y axes, up lies
// along z, because world y is the viewing direction itself there.
const Axis kAxes[6] = {
    {"+x", {1, 0, 0}, {0, 1, 0}, 255, 0, 0},     {"-x", {-1, 0, 0}, {0, 1, 0}, 0, 255, 0},
    {"+y", {0, 1, 0}, {0, 0, 1}, 0, 0, 255},     {"-y", {0, -1, 0}, {0, 0, -1}, 255, 255, 0},
    {"-z", {0, 0, -1}, {0, 1, 0}, 255, 0, 255},  {"+z", {0, 0, 1}, {0, 1, 0}, 0, 255, 255},
};


// Builds a root with six axis markers and a record for a cubemap of side 32. The cubemap itself is
// added by each test, so that the test can change the record before the entity is created from it.
class CubemapTest : public test::VideoGlTest {
protected:
    void SetUp() override {
        test::VideoGlTest::SetUp();
        rootRecord.id = "root";
        root = std::make_unique<Entity>(&scene, &rootRecord);
        // Sized once before the loop: the markers are given pointers to these records, and growing
        // the vector later would move them.
        markerRecords.resize(6);
        for (i32 i = 0; i < 6; ++i) {
            const Axis& a = kAxes[i];
            markerRecords[i].id = a.name;
            root->appendChild(std::make_unique<AxisMarker>(
                &scene, &markerRecords[i], a.direction, a.up,
                Vec4{a.r / 255.0f, a.g / 255.0f, a.b / 255.0f, 1.0f}));
        }
        cubeRecord.id = "cubemap";
        cubeRecord.type = Config::EntityType::cubemap;
        cubeRecord.typeData.cubemap.side_px = 32;
    }
    // The root takes ownership; the returned pointer is valid only until root is reset.
    Cubemap* addCubemap() {
        auto made = Cubemap::create(&scene, &cubeRecord);
        Cubemap* c = made.get();
        root->appendChild(std::move(made));
        return c;
    }
    void frame() {
        UpdateParameters params;
        root->update(&params, Mat4::identity());
    }
    // The flat image, first row = bottom.
    std::vector<u8> flat(Cubemap* c) {
        gl_finish();
        return test::read_rgba(c->getFlatTexture());
    }
    // u and v run from 0 to 1 from the bottom left, and the min keeps a value of 1 on the last
    // pixel. The tolerance of 40 allows for blending in the flat image, yet still separates the
    // markers, whose channels are either 0 or 255.
    void expectColour(const std::vector<u8>& px, Vec2i size, r32 u, r32 v, const Axis& a, const char* what) {
        const i32 x = std::min(size.x - 1, static_cast<i32>(u * size.x));
        const i32 y = std::min(size.y - 1, static_cast<i32>(v * size.y));
        const u8* p = &px[(static_cast<size_t>(y) * size.x + x) * 4];
        EXPECT_NEAR(p[0], a.r, 40) << what << " at " << u << "," << v << " expected " << a.name;
        EXPECT_NEAR(p[1], a.g, 40) << what << " at " << u << "," << v << " expected " << a.name;
        EXPECT_NEAR(p[2], a.b, 40) << what << " at " << u << "," << v << " expected " << a.name;
    }

    Config::EntitySettings rootRecord;
    std::unique_ptr<Entity> root;
    std::vector<Config::EntitySettings> markerRecords;
    Config::EntitySettings cubeRecord;
};

TEST(CubemapGeometry, FlatSizesFollowTheProjectionAndAreClamped) {
    struct Case {
        Config::CubemapFlatProjection projection;
        i32 side;
        Vec2i cylindrical;
        Vec2i expected;
    };
    using P = Config::CubemapFlatProjection;
    // The atlas is 3 x 2 faces and the equirectangular image 2 x 1, so side 256 gives 768 x 512
    // and 512 x 256. The cylindrical image ignores the side and uses its own size. Sides below 1
    // count as 1, hence 2 x 1 and 3 x 2, and the cylindrical size is held within 1 to 8192.
    const Case cases[] = {
        {P::cubemap, 256, {640, 320}, {768, 512}},   {P::equirect, 256, {640, 320}, {512, 256}},
        {P::cylindrical, 256, {640, 320}, {640, 320}}, {P::equirect, 0, {640, 320}, {2, 1}},
        {P::cubemap, -5, {640, 320}, {3, 2}},        {P::cylindrical, 256, {0, 90000}, {1, 8192}},
    };
    for (const Case& c : cases) {
        Config::CubemapSettings s;
        s.flat_projection = c.projection;
        s.side_px = c.side;
        s.cylindrical_texture_size = c.cylindrical;
        EXPECT_EQ(cubemap_flat_size(s), c.expected) << static_cast<i32>(c.projection) << " " << c.side;
    }
}

TEST(CubemapGeometry, PixelRaysOfThePanoramas) {
    Config::CubemapSettings s;
    s.flat_projection = Config::CubemapFlatProjection::equirect;
    // In the equirectangular cases 512 pixels span 360 degrees, so x = 384 is 128 pixels or 90
    // degrees right of the centre. Coordinates are positions, not pixel indices: 512 and 256 are
    // the far edges and still give a ray, while 513 below does not.
    const Vec2i size{512, 256};
    const Mat4 pose = Mat4::translation(Vec3{1, 2, 3});
    struct Case {
        Config::CubemapFlatProjection projection;
        Vec2 pixel;
        Vec3 direction;
    };
    using P = Config::CubemapFlatProjection;
    // The sine and cosine of 45 degrees, the two parts of a ray pitched halfway down.
    const r32 h = std::sqrt(0.5f);
    const Case cases[] = {
        {P::equirect, {256, 128}, {0, 0, -1}},        // the centre looks ahead
        {P::equirect, {384, 128}, {1, 0, 0}},         // three quarters across: +x
        {P::equirect, {128, 128}, {-1, 0, 0}},
        {P::equirect, {256, 0}, {0, -1, 0}},          // the bottom row looks down
        {P::equirect, {256, 256}, {0, 1, 0}},
        {P::cylindrical, {0, 128}, {-1, 0, 0}},       // extent 180: u = 0 is yaw +90
        {P::cylindrical, {512, 128}, {1, 0, 0}},
        {P::cylindrical, {256, 0}, {0, -h, -h}},      // vertical extent 90: v = 1 is pitch -45
    };
    for (const Case& c : cases) {
        s.flat_projection = c.projection;
        const Option<Ray> ray = cubemap_pixel_ray(s, size, pose, c.pixel);
        ASSERT_TRUE(ray) << c.pixel.x << "," << c.pixel.y;
        EXPECT_NEAR(ray->origin.x, 1.0f, 1e-6f);
        EXPECT_NEAR(ray->origin.z, 3.0f, 1e-6f);
        EXPECT_NEAR(ray->direction.x, c.direction.x, 1e-4f) << c.pixel.x << "," << c.pixel.y;
        EXPECT_NEAR(ray->direction.y, c.direction.y, 1e-4f) << c.pixel.x << "," << c.pixel.y;
        EXPECT_NEAR(ray->direction.z, c.direction.z, 1e-4f) << c.pixel.x << "," << c.pixel.y;
    }
    // The pose's rotation turns the rays (scale removed); outside the image and
    // for the atlas there is no ray.
    s.flat_projection = P::equirect;
    const Mat4 turned = mat4_mul(mat4_rotation(kCubeTestPi / 2.0f, Vec3{0, 1, 0}), Mat4::scale(Vec3{3, 3, 3}));
    const Option<Ray> ahead = cubemap_pixel_ray(s, size, turned, Vec2{256, 128});
    ASSERT_TRUE(ahead);
    // A quarter turn about y takes the forward ray from -z to -x. It has length 1 and not 3, so
    // the scale in the pose did not reach the direction.
    EXPECT_NEAR(ahead->direction.x, -1.0f, 1e-4f);
    EXPECT_NEAR(ahead->direction.z, 0.0f, 1e-4f);
    EXPECT_FALSE(cubemap_pixel_ray(s, size, pose, Vec2{-1, 10}));
    EXPECT_FALSE(cubemap_pixel_ray(s, size, pose, Vec2{513, 10}));
    s.flat_projection = P::cubemap;
    EXPECT_FALSE(cubemap_pixel_ray(s, size, pose, Vec2{10, 10}));
}

TEST(CubemapGeometry, CameraFollowsTheEntityUntilItHasItsOwn) {
    Config::CubemapSettings s;
    const Mat4 world = Mat4::translation(Vec3{4, 5, 6});
    // Elements 12 to 14 of the matrix hold the translation, so 12 is x and 14 is z.
    EXPECT_EQ(cubemap_camera_pose(s, world).m[12], 4.0f);
    s.camera_position = Vec3{0, 0, 1};
    const Mat4 own = cubemap_camera_pose(s, world);
    EXPECT_EQ(own.m[12], 0.0f);
    EXPECT_EQ(own.m[14], 1.0f);
    s.camera_position = Vec3{0, 0, 0};
    s.view_mode = Config::CubemapViewMode::cube;
    // In cube view mode a position of zero is taken as it stands; the entity's x of 4 must not
    // show.
    EXPECT_EQ(cubemap_camera_pose(s, world).m[12], 0.0f);
}

TEST_F(CubemapTest, AtlasAndEquirectangularShowEachAxisUpright) {
    cubeRecord.typeData.cubemap.flat_projection = Config::CubemapFlatProjection::cubemap;
    Cubemap* cube = addCubemap();
    frame();
    const Vec2i atlasSize = cube->getFlatTexture().getSize();
    ASSERT_EQ(atlasSize, (Vec2i{96, 64}));
    const std::vector<u8> atlas = flat(cube);
    // Cells: bottom row +x, -x, -y; top row +y, -z, +z. The marker fills the
    // upper half of its cell, the lower half stays black.
    const i32 cellOrder[6] = {0, 1, 3, 2, 4, 5};
    const Axis black{"black", {}, {}, 0, 0, 0};
    for (i32 cell = 0; cell < 6; ++cell) {
        // Aims at the middle of the cell, then 0.15 up and down. Cell 4 is column 1 of the top
        // row: u = 0.5 and v = 0.75, so the samples fall on rows 57 and 38, on either side of the
        // marker's edge at row 48.
        const r32 u = (static_cast<r32>(cell % 3) + 0.5f) / 3.0f;
        const r32 v = (static_cast<r32>(cell / 3) + 0.5f) / 2.0f;
        expectColour(atlas, atlasSize, u, v + 0.15f, kAxes[cellOrder[cell]], "atlas upper half");
        expectColour(atlas, atlasSize, u, v - 0.15f, black, "atlas lower half");
    }

    cubeRecord.typeData.cubemap.flat_projection = Config::CubemapFlatProjection::equirect;
    // Changing the projection in the record is not enough, as the flat image has another size now.
    // The request is carried out by the next frame, so the texture is fetched again after it.
    cube->requestRecreate();
    frame();
    const Vec2i size = cube->getFlatTexture().getSize();
    ASSERT_EQ(size, (Vec2i{64, 32}));
    const std::vector<u8> equirect = flat(cube);
    // Slightly above the horizon: each side's marker.
    expectColour(equirect, size, 0.5f, 0.6f, kAxes[4], "ahead");
    expectColour(equirect, size, 0.75f, 0.6f, kAxes[0], "right");
    expectColour(equirect, size, 0.25f, 0.6f, kAxes[1], "left");
    // u = 0.02 is about 173 degrees left of the centre, which is almost straight back. v = 0.6 is
    // 18 degrees above the horizon, inside the marker's upper half of the face.
    expectColour(equirect, size, 0.02f, 0.6f, kAxes[5], "behind");
    expectColour(equirect, size, 0.5f, 0.4f, black, "below the horizon ahead");
    // Straight up looking back (+z half of the up face), straight down looking ahead.
    expectColour(equirect, size, 0.02f, 0.98f, kAxes[2], "up");
    // v = 0.02 is about 86 degrees down. At u = 0.5 the ray still leans towards -z, the half of
    // the down face that its marker fills.
    expectColour(equirect, size, 0.5f, 0.02f, kAxes[3], "down");
}

TEST_F(CubemapTest, ReadBackAndSavedPngMatchTheFlatImage) {
    Cubemap* cube = addCubemap();
    frame();
    // This call returns nothing yet but also asks for the read-back, which arrives during later
    // frames.
    EXPECT_EQ(cube->getDownloadedImage().data, nullptr) << "no read-back before one was asked for";
    CubemapImage image;
    // The frame limit turns a read-back that never arrives into a failed test instead of an
    // endless loop.
    for (i32 i = 0; i < 40 && image.data == nullptr; ++i) {
        frame();
        image = cube->getDownloadedImage();
    }
    ASSERT_NE(image.data, nullptr) << "no read-back within 40 frames";
    ASSERT_EQ(image.width, 64);
    ASSERT_EQ(image.height, 32);
    const std::vector<u8> expected = flat(cube);
    // The downloaded image has 3 bytes per pixel and the flat one 4, so pixel 37 starts at bytes
    // 111 and 148. Both begin with the bottom row. The odd step shares no factor with the width of
    // 64, so the samples wander over the columns.
    for (i32 i = 0; i < image.width * image.height; i += 37) {
        EXPECT_EQ(image.data[i * 3], expected[static_cast<size_t>(i) * 4]) << i;
        EXPECT_EQ(image.data[i * 3 + 1], expected[static_cast<size_t>(i) * 4 + 1]) << i;
    }
    const Option<Ray> ray = cube->getRayForDownloadedImageCoord(Vec2{32, 16});
    ASSERT_TRUE(ray);
    EXPECT_NEAR(ray->direction.z, -1.0f, 1e-4f);

    const test::ScopedTempFolder folder("cubemap_test");
    const std::filesystem::path dir = folder.root();
    // The path has no extension here; the file is read back below as flat.png.
    cube->requestSaveImage((dir / "flat").string());
    // Saving runs over several frames. State 1 means still under way, 2 saved and 3 failed.
    for (i32 i = 0; i < 100 && cube->getSaveState() == 1; ++i) {
        frame();
    }
    ASSERT_EQ(cube->getSaveState(), 2) << "no PNG within 100 frames";
    int w = 0, h = 0, n = 0;
    stbi_uc* png = stbi_load((dir / "flat.png").string().c_str(), &w, &h, &n, 3);
    ASSERT_NE(png, nullptr);
    ASSERT_EQ(w, 64);
    ASSERT_EQ(h, 32);
    // The file is upright: its first row is the image's top row.
    const size_t top = static_cast<size_t>(h - 1) * w;
    // Row 0 of the file is compared with row 31 of the flat image, which starts at pixel 31 * 64 =
    // 1984.
    for (i32 x = 0; x < w; x += 5) {
        EXPECT_EQ(png[x * 3], expected[(top + x) * 4]) << x;
        EXPECT_EQ(png[x * 3 + 2], expected[(top + x) * 4 + 2]) << x;
    }
    stbi_image_free(png);
    // A folder that does not exist: reported as failed, not silently dropped.
    cube->requestSaveImage((dir / "missing" / "flat.png").string());
    for (i32 i = 0; i < 100 && cube->getSaveState() == 1; ++i) {
        frame();
    }
    EXPECT_EQ(cube->getSaveState(), 3);
    std::filesystem::remove_all(dir);
}

TEST_F(CubemapTest, SpoutSharesTheFlatImageUnderItsNameOrSwitchesOff) {
    // The fake library's counters and failure switches live outside the fixture, so they are reset
    // before calls are counted.
    test::fake_spout_control("reset");
    cubeRecord.typeData.cubemap.share_via_spout = true;
    cubeRecord.typeData.cubemap.spout_share_name = "Dome";
    Cubemap* cube = addCubemap();
    frame();
    frame();
    // One sender for two frames: it is made once and then reused for each send.
    EXPECT_EQ(test::fake_spout_control("calls", "createSender"), 1);
    EXPECT_EQ(test::fake_spout_control("calls", "sendTexture"), 2);
    test::ReceivedShare share = test::receive_fake_spout_share("Dome");
    ASSERT_EQ(share.size.x, 64) << "the 3 x 2 atlas of 32-pixel faces";
    ASSERT_EQ(share.size.y, 32);
    EXPECT_EQ(share.rgba, flat(cube)) << "the share carries the flat image";

    // A new name or size makes the sender anew; switching off takes the share away.
    cubeRecord.typeData.cubemap.spout_share_name = "Dome 2";
    frame();
    // A size of 0 means that no share of that name exists.
    EXPECT_EQ(test::receive_fake_spout_share("Dome").size.x, 0) << "the old name is gone";
    EXPECT_EQ(test::receive_fake_spout_share("Dome 2").size.x, 64);
    cubeRecord.typeData.cubemap.side_px = 16;
    cube->requestRecreate(); // as the panel does after a size edit
    frame();
    EXPECT_EQ(test::receive_fake_spout_share("Dome 2").size.x, 32);
    // No recreate is requested here: the flag is read from the record during the next update.
    cubeRecord.typeData.cubemap.share_via_spout = false;
    frame();
    EXPECT_EQ(test::receive_fake_spout_share("Dome 2").size.x, 0);

    // The library makes no object: sharing goes off with "Failed to init Spout", the rest works.
    test::fake_spout_control("fail_get_spout", nullptr, 1);
    // The copy gives this entity its own sharing flag. The failure is switched on before create,
    // because create already tries to start the sharing.
    Config::EntitySettings lonelyRecord = cubeRecord;
    lonelyRecord.typeData.cubemap.share_via_spout = true;
    test::LogLines log;
    auto lonely = Cubemap::create(&scene, &lonelyRecord);
    // The failure is written back into the record, so the setting shows that sharing is off.
    EXPECT_FALSE(lonelyRecord.typeData.cubemap.share_via_spout);
    EXPECT_GE(log.count("Failed to init Spout"), 1);
    lonelyRecord.typeData.cubemap.share_via_spout = true; // switched on again from the panel
    UpdateParameters params;
    // This entity is not in the root's tree, so it is updated by hand. Switching the flag on makes
    // it try again, fail again and clear the flag.
    lonely->update(&params, Mat4::identity());
    EXPECT_FALSE(lonelyRecord.typeData.cubemap.share_via_spout);
    test::fake_spout_control("fail_get_spout", nullptr, 0);
    lonely.reset();
    // Destroying the root also destroys the first cubemap, which must be gone before the library's
    // objects are counted.
    root.reset();
    EXPECT_EQ(test::fake_spout_control("objects"), 0) << "every library object is released with its entity";
}

} // namespace
} // namespace Kavo
