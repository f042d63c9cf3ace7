// The virtual camera entity on llvmpipe: pictures of boxes placed in the
// scene read back with row 0 at the top, corner rays, the legacy pose, the
// entity filter, screens never drawn into pictures, stereo pictures, the
// capture face, the Spout share through the fake Spout library
// (tests/fakes/spout; and its switch-off when the library makes no object),
// and the panel's geometry (resolution editor, view placement).
#include <gtest/gtest.h>

#include <cmath>

#include "entity/entity_factory.h"
#include "entity/virtual_camera.h"
#include "fakes/spout/fake_spout_control.h"
#include "graphics/gl/global.h"
#include "graphics/mesh/mesh_factory.h"
#include "graphics/shader/shader.h"
#include "math/gizmo_math.h"
#include "math/matrix.h"
#include "math/quaternion.h"
#include "scene/scene.h"
#include "utils/chrono.h"
#include "utils/log_lines.h"
#include "video_test_support.h"

namespace Kavo {
namespace {

// A flat square (2 x 2 before scale) of one colour at the entity's place.
class Box final : public Entity {
public:
    Box(SceneHost* host, Config::EntitySettings* s, RendererEnv env, Vec4 c) : Entity(host, s), color(c) {
        quad = env.graphics->getMeshFactory().instanceVertTex("quad");
        shader = env.graphics->getShaderFactory().instanceVertFrag("passthrough");
        test::Picture p = test::solid_picture(1, 1, 255, 255, 255, 255);
        pixel = test::PictureTransfer(p).texture;
    }
    void doDraw(DrawParameters* params, const Mat4* model, const Mat4* vp) override {
        ++draws;
        lastOffscreen = params->offscreen;
        shader.setTexture("tex", pixel);
        shader.setVec4("tint", color);
        shader.setMat4("mvp", mat4_mul(*vp, *model));
        quad->draw(shader);
    }
    Vec4 color;
    std::shared_ptr<MeshHandleBase> quad;
    Shader shader;
    Texture pixel;
    i32 draws = 0;
    i32 lastOffscreen = -1;
};

Config::EntitySettings camera_record(i32 width, i32 height) {
    Config::EntitySettings r;
    r.id = "camera";
    r.type = Config::EntityType::virtual_camera;
    r.typeData.virtual_camera.width = width;
    r.typeData.virtual_camera.height = height;
    return r;
}

bool near_vec(Vec3 a, Vec3 b, r32 tolerance = 1e-4f) {
    return std::fabs(a.x - b.x) < tolerance && std::fabs(a.y - b.y) < tolerance && std::fabs(a.z - b.z) < tolerance;
}

class VirtualCameraTest : public test::VideoGlTest {
protected:
    // The read-back thread's context shares with a window's (X display), so
    // the window is made current before any texture exists.
    static void SetUpTestSuite() {
        ASSERT_TRUE(test::render_thread_with_gl());
        test::gl_test_window();
        gl = new test::TestHost();
    }
    void SetUp() override {
        VideoGlTest::SetUp();
        scene.manager.init(&scene);
        root = scene.manager.getActiveScene()->getRootEntity();
        register_virtual_camera_entity_kind(services);
    }
    void TearDown() override {
        scene.manager.clearScenes();
        register_entity_kind(Config::EntityType::virtual_camera, {});
    }

    Box* addBox(const char* name, Vec3 position, r32 scale, Vec4 color) {
        Config::EntitySettings r;
        r.id = name;
        r.position = position;
        r.scale = Vec3{scale, scale, scale};
        auto box = std::make_unique<Box>(&scene, nullptr, env(), color);
        Box* raw = box.get();
        root->addChild(std::move(box), r);
        return raw;
    }
    VirtualCamera* addCamera(Config::EntitySettings r) {
        register_virtual_camera_entity_kind(services);
        // Made on a copy of the record (what construction writes stays in it), then added with it.
        Config::EntitySettings copy = r;
        std::unique_ptr<Entity> made = instantiate_entity(&scene, &copy, 2);
        auto* camera = dynamic_cast<VirtualCamera*>(made.get());
        EXPECT_NE(camera, nullptr);
        root->addChild(std::move(made), copy);
        return camera;
    }
    // One frame: register, scene update, deferred renders.
    void frame() {
        scene.reg.rebuild(scene.manager);
        scene.manager.update(nullptr, nullptr, 0);
        gl_finish();
    }
    static test::Picture picture(const Texture& t) {
        test::Picture p{t.getWidth(), t.getHeight(), test::read_rgba(t)};
        return p; // row 0 of the texture is the top of the view
    }
    static bool is(const test::Picture& p, i32 x, i32 y, u8 r, u8 g, u8 b) {
        const u8* px = p.at(x, y);
        return std::abs(px[0] - r) < 8 && std::abs(px[1] - g) < 8 && std::abs(px[2] - b) < 8;
    }

    VirtualCameraServices services;
    Entity* root = nullptr;
};

TEST_F(VirtualCameraTest, PictureRowZeroIsTheTopAndBoxesSitWhereTheProjectionPutsThem) {
    // At 5 m a 90 degree camera of 128 x 72 sees x in -5..5 and y in -2.8125..2.8125.
    Box* red = addBox("red", Vec3{-3.5f, 2.0f, -5.0f}, 0.5f, Vec4{1, 0, 0, 1});
    Box* green = addBox("green", Vec3{3.5f, -2.0f, -5.0f}, 0.5f, Vec4{0, 1, 0, 1});
    VirtualCamera* camera = addCamera(camera_record(128, 72));
    ASSERT_NE(camera, nullptr);
    EXPECT_STREQ(camera->getTypeName(), "Virtual Camera");
    EXPECT_FALSE(camera->getSettings()->typeData.virtual_camera.draw_im_draw.has_value());
    frame();

    const test::Picture p = picture(camera->getDownloadTexture(0));
    ASSERT_EQ(p.width, 128);
    ASSERT_EQ(p.height, 72);
    // Red centre: column (1 - 0.7) / 2 x 128 = 19.2, row (1 - 2 / 2.8125) / 2 x 72 = 10.4.
    EXPECT_TRUE(is(p, 19, 10, 255, 0, 0)) << "red box in the top left";
    EXPECT_TRUE(is(p, 108, 61, 0, 255, 0)) << "green box in the bottom right";
    EXPECT_TRUE(is(p, 19, 61, 0, 0, 0)) << "nothing where a flipped red box would be";
    EXPECT_EQ(p.at(64, 36)[3], 0) << "background is the clear colour (0, 0, 0, 0)";
    EXPECT_EQ(red->lastOffscreen, 1) << "entities see the off-screen flag in the pass";
    EXPECT_GE(green->draws, 1);
    ASSERT_TRUE(camera->getSettings()->typeData.virtual_camera.draw_im_draw.has_value());
    EXPECT_TRUE(*camera->getSettings()->typeData.virtual_camera.draw_im_draw) << "stored at the first render";

    // The capture hands out the same picture; the stream describes a virtual camera.
    VideoCaptureBase* capture = camera->getVideoCapture(0);
    ASSERT_NE(capture, nullptr);
    EXPECT_EQ(camera->getVideoCapture(1), nullptr);
    EXPECT_EQ(capture->getCaptureUuid(), camera->getSettings()->typeData.virtual_camera.capture_uuid);
    const auto streams = camera->getStreams();
    ASSERT_EQ(streams.size(), 1u);
    Config::PanoramaVideoStream* stream = camera->getStreamSettings(streams[0].first);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->typeData.video.capture.impl, Config::PanoramaVideoStreamCaptureVideoType::virtual_camera);
    ImageTransferApi* transfer = capture->getImageTransfer(stream);
    ASSERT_NE(transfer, nullptr);
    EXPECT_EQ(transfer->getTexture(stream->typeData.video.image_transfer, false).getGlNameConst(),
              camera->getDownloadTexture(0).getGlNameConst());
    EXPECT_EQ(transfer->getSize(), (Vec2i{128, 72}));
    EXPECT_EQ(camera->getStreamTextureSize(0), (Vec2i{128, 72}));
    EXPECT_EQ(camera->getDownloadTexture(1).getFormat(), TextureFormat::RGBA16UI);
    EXPECT_FALSE(camera->getDownloadTexture(2).isValid());

    // A new width reaches the textures at the next render.
    camera->setResolution(Vec2i{96, 72});
    EXPECT_EQ(camera->getDownloadTexture(0).getWidth(), 128);
    frame();
    EXPECT_EQ(camera->getDownloadTexture(0).getWidth(), 96);
    EXPECT_EQ(camera->getResolution(), (Vec2i{96, 72}));

    // Sizes from edited files that no texture can have give no picture, and no crash.
    for (const Vec2i bad : {Vec2i{0, 72}, Vec2i{-5, 72}, Vec2i{96, 100000}}) {
        camera->setResolution(bad);
        frame();
        EXPECT_FALSE(camera->getDownloadTexture(0).isValid()) << bad.x << "x" << bad.y;
        EXPECT_EQ(camera->getStreamTextureSize(0), (Vec2i{0, 0}));
    }
    camera->setResolution(Vec2i{32, 18});
    frame();
    EXPECT_EQ(camera->getDownloadTexture(0).getSize(), (Vec2i{32, 18}));
}

TEST_F(VirtualCameraTest, CornerRaysFollowTheCameraPoseAndStopOutsideThePicture) {
    Config::EntitySettings r = camera_record(160, 90);
    r.position = Vec3{1, 2, 3};
    r.pre_rotation = Rotation::fromEulerDeg(Vec3{0, 90, 0}); // looks along -X
    VirtualCamera* camera = addCamera(r);
    frame();
    const r32 h = 90.0f / 160.0f;
    struct Case {
        Vec2 pixel;
        Vec3 localDirection;
    };
    const Case cases[] = {
        {{0, 0}, {-1, h, -1}},     // top left
        {{160, 0}, {1, h, -1}},    // top right
        {{0, 90}, {-1, -h, -1}},   // bottom left
        {{160, 90}, {1, -h, -1}},  // bottom right
        {{80, 45}, {0, 0, -1}},    // centre
    };
    const Quat turn = Rotation::fromEulerDeg(Vec3{0, 90, 0}).toQuat(RotationOrder::x_y_z);
    for (const Case& c : cases) {
        const auto ray = camera->getRayForDownloadedImageCoord(c.pixel);
        ASSERT_TRUE(ray.has_value()) << c.pixel.x << "," << c.pixel.y;
        const Vec3 expected = normalize(rotate(turn, c.localDirection));
        EXPECT_TRUE(near_vec(ray->direction, expected))
            << "pixel " << c.pixel.x << "," << c.pixel.y << " got " << ray->direction.x << " " << ray->direction.y
            << " " << ray->direction.z;
        // The origin lies on the line through the camera's position.
        const Vec3 toOrigin = ray->origin - Vec3{1, 2, 3};
        EXPECT_LT(length(cross(toOrigin, ray->direction)), 1e-3f);
    }
    EXPECT_FALSE(camera->getRayForDownloadedImageCoord(Vec2{161, 0}).has_value());
    EXPECT_FALSE(camera->getRayForDownloadedImageCoord(Vec2{0, -1}).has_value());
}

TEST_F(VirtualCameraTest, LegacyPoseOnlyWithACircularCrop) {
    Config::EntitySettings r = camera_record(64, 36);
    r.position = Vec3{5, 0, 0};
    r.typeData.virtual_camera.camera_position = Vec3{1, 2, 3};
    VirtualCamera* uncropped = addCamera(r);
    r.typeData.virtual_camera.circular_crop = 0.9f;
    VirtualCamera* cropped = addCamera(r);
    frame();
    const Mat4 a = uncropped->getCameraWorldMatrix();
    const Mat4 b = cropped->getCameraWorldMatrix();
    EXPECT_TRUE(near_vec(Vec3{a.m[12], a.m[13], a.m[14]}, Vec3{5, 0, 0})) << "crop 1.0: the entity places the camera";
    EXPECT_TRUE(near_vec(Vec3{b.m[12], b.m[13], b.m[14]}, Vec3{1, 2, 3})) << "crop 0.9: camera_position holds";

    // The plug-in setters write the field the pose reads.
    cropped->setCameraPosition(Vec3{7, 8, 9});
    EXPECT_TRUE(near_vec(cropped->getSettings()->typeData.virtual_camera.camera_position, Vec3{7, 8, 9}));
    uncropped->setCameraPosition(Vec3{4, 4, 4});
    EXPECT_TRUE(near_vec(uncropped->getSettings()->position, Vec3{4, 4, 4}));
    uncropped->setCameraRotation(Vec3{0.1f, 0.2f, 0.3f});
    EXPECT_EQ(uncropped->getSettings()->pre_rotation.kind, 1);
    uncropped->setFieldOfView(60.0f);
    EXPECT_EQ(uncropped->getSettings()->typeData.virtual_camera.fov, 60.0f);
}

TEST_F(VirtualCameraTest, OnlyListedEntitiesAreRenderedAndImmediateDrawingFollows) {
    Box* red = addBox("red", Vec3{0, 0, -5}, 1.0f, Vec4{1, 0, 0, 1});
    Box* green = addBox("green", Vec3{0, 0, -4}, 0.5f, Vec4{0, 1, 0, 1});
    Config::EntitySettings r = camera_record(64, 64);
    r.typeData.virtual_camera.only_render_entity = "green"; // older projects name it
    VirtualCamera* camera = addCamera(r);
    frame();
    // The name becomes the uuid at the first update that finds it; the render follows.
    const auto& list = camera->getSettings()->typeData.virtual_camera.only_render_entities;
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0], green->getUuid());
    EXPECT_TRUE(camera->getSettings()->typeData.virtual_camera.only_render_entity.empty());
    const i32 redDraws = red->draws;
    frame();
    EXPECT_EQ(red->draws, redDraws) << "the red box is not in the list";
    const test::Picture p = picture(camera->getDownloadTexture(0));
    EXPECT_TRUE(is(p, 32, 32, 0, 255, 0));
    EXPECT_EQ(p.at(2, 2)[3], 0) << "the red box around it is not drawn";
    EXPECT_FALSE(*camera->getSettings()->typeData.virtual_camera.draw_im_draw);

    // Unknown uuids are skipped.
    camera->getSettings()->typeData.virtual_camera.only_render_entities.push_back(generate_uuid());
    frame();
    EXPECT_TRUE(is(picture(camera->getDownloadTexture(0)), 32, 32, 0, 255, 0));
}

TEST_F(VirtualCameraTest, ScreensShowThePictureInTheMainViewButNeverInAnyPicture) {
    // Camera "inner" renders only its own red background; its screen stands in front of camera "outer".
    Config::EntitySettings innerRecord = camera_record(64, 32);
    innerRecord.id = "inner";
    innerRecord.position = Vec3{0, 0, -3};
    innerRecord.typeData.virtual_camera.show_screen = true;
    innerRecord.typeData.virtual_camera.clear_color = Vec4{1, 0, 0, 1};
    innerRecord.typeData.virtual_camera.only_render_entities.push_back(generate_uuid());
    VirtualCamera* inner = addCamera(innerRecord);
    Config::EntitySettings outerRecord = camera_record(64, 64);
    outerRecord.typeData.virtual_camera.show_screen = true;
    VirtualCamera* outer = addCamera(outerRecord);
    frame();
    EXPECT_TRUE(is(picture(inner->getDownloadTexture(0)), 10, 10, 255, 0, 0));
    const test::Picture seen = picture(outer->getDownloadTexture(0));
    EXPECT_EQ(seen.at(32, 32)[3], 0) << "no screen in a picture";

    // The main view (not off-screen) shows the screen: 2 units wide, half as high.
    test::OffscreenTarget view(64, 64);
    DrawParameters params(Vec2i{64, 64}, Vec4i{0, 0, 64, 64}, 1, 0, nullptr, 0);
    const Mat4 projection = test::perspective(1.5707964f, 1.0f);
    root->draw(&params, Mat4::identity(), projection);
    const test::Picture main = view.read();
    EXPECT_TRUE(is(main, 32, 32, 255, 0, 0)) << "the inner screen is red";
    // At 3 m with a 90 degree view the screen covers x in -1..1 (columns 21..42) and y in -0.5..0.5.
    EXPECT_TRUE(is(main, 32, 24, 0, 0, 0)) << "above the screen's top edge (y 0.5 at row 26.7)";
    EXPECT_TRUE(is(main, 24, 32, 255, 0, 0));
}

TEST_F(VirtualCameraTest, TheScreenShowsThePictureUpright) {
    // The camera at (0, 0, -3) sees only a green box in the top middle of its picture (rows 0..12 of 32).
    Box* green = addBox("green", Vec3{0, 1.5f, -8}, 1.0f, Vec4{0, 1, 0, 1});
    Config::EntitySettings r = camera_record(64, 32);
    r.position = Vec3{0, 0, -3};
    r.typeData.virtual_camera.show_screen = true;
    r.typeData.virtual_camera.clear_color = Vec4{1, 0, 0, 1};
    r.typeData.virtual_camera.only_render_entities.push_back(green->getUuid());
    VirtualCamera* camera = addCamera(r);
    frame();
    const test::Picture p = picture(camera->getDownloadTexture(0));
    ASSERT_TRUE(is(p, 32, 6, 0, 255, 0));
    ASSERT_TRUE(is(p, 32, 25, 255, 0, 0));

    // Seen from the origin the screen spans y -0.5..0.5 at 3 m (rows 27..37
    // of the view); the green rows are at its top edge (y 0.1..0.5, rows 27..31).
    // The screen samples a minified picture: colours are mixed at the edges.
    test::OffscreenTarget view(64, 64);
    DrawParameters params(Vec2i{64, 64}, Vec4i{0, 0, 64, 64}, 1, 0, nullptr, 0);
    root->draw(&params, Mat4::identity(), test::perspective(1.5707964f, 1.0f));
    const test::Picture main = view.read();
    const u8* top = main.at(32, 28);
    const u8* bottom = main.at(32, 35);
    EXPECT_TRUE(top[1] > 200 && top[0] < 60) << "the picture's top rows at the screen's top: " << int(top[0]) << ","
                                             << int(top[1]);
    EXPECT_TRUE(bottom[0] > 200 && bottom[1] < 60) << int(bottom[0]) << "," << int(bottom[1]);
}

TEST_F(VirtualCameraTest, StereoProjectsRenderTheRightEyeIntoTheSecondPicture) {
    scene.project.stereo_mode = Config::OutputStereoMode::top_bottom;
    addBox("red", Vec3{0, 0, -5}, 1.0f, Vec4{1, 0, 0, 1});
    VirtualCamera* camera = addCamera(camera_record(32, 32));
    frame();
    ASSERT_TRUE(camera->getRightEyeTexture().isValid());
    EXPECT_TRUE(is(picture(camera->getDownloadTexture(0)), 16, 16, 255, 0, 0));
    EXPECT_TRUE(is(picture(camera->getRightEyeTexture()), 16, 16, 255, 0, 0));
}

TEST_F(VirtualCameraTest, SpoutSharesThePictureUnderItsNameOrSwitchesOff) {
    test::fake_spout_control("reset");
    addBox("red", Vec3{0.0f, 0.0f, -5.0f}, 1.0f, Vec4{1, 0, 0, 1});
    Config::EntitySettings r = camera_record(48, 24);
    r.typeData.virtual_camera.share_via_spout = true;
    r.typeData.virtual_camera.spout_share_name = "Stage Left";
    VirtualCamera* shared = addCamera(r);
    frame();
    test::ReceivedShare share = test::receive_fake_spout_share("Stage Left");
    ASSERT_EQ(share.size.x, 48);
    ASSERT_EQ(share.size.y, 24);
    EXPECT_EQ(share.rgba, test::read_rgba(shared->getDownloadTexture(0))) << "the share carries the picture";
    frame();
    EXPECT_EQ(test::fake_spout_control("calls", "createSender"), 1) << "one sender while name and size stay";
    EXPECT_EQ(test::fake_spout_control("calls", "sendTexture"), 2);

    // Renamed, then switched off: the share follows.
    shared->getSettings()->typeData.virtual_camera.spout_share_name = "Stage Right";
    frame();
    EXPECT_EQ(test::receive_fake_spout_share("Stage Left").size.x, 0);
    EXPECT_EQ(test::receive_fake_spout_share("Stage Right").size.x, 48);
    shared->getSettings()->typeData.virtual_camera.share_via_spout = false;
    frame();
    EXPECT_EQ(test::receive_fake_spout_share("Stage Right").size.x, 0);

    // The library makes no object: sharing goes off with "Failed to init Spout", the picture is still made.
    test::fake_spout_control("fail_get_spout", nullptr, 1);
    test::LogLines log;
    VirtualCamera* lonely = addCamera(r);
    EXPECT_FALSE(lonely->getSettings()->typeData.virtual_camera.share_via_spout);
    EXPECT_GE(log.count("Failed to init Spout"), 1);
    lonely->getSettings()->typeData.virtual_camera.share_via_spout = true; // switched on again from the panel
    frame();
    EXPECT_FALSE(lonely->getSettings()->typeData.virtual_camera.share_via_spout);
    EXPECT_TRUE(lonely->getDownloadTexture(0).isValid());
    test::fake_spout_control("fail_get_spout", nullptr, 0);
    scene.manager.clearScenes();
    EXPECT_EQ(test::fake_spout_control("objects"), 0) << "every library object is released with its entity";
}

TEST_F(VirtualCameraTest, ReadBackGivesRgbRowsTopFirstAfterItWasAskedFor) {
    addBox("red", Vec3{-3.5f, 2.0f, -5.0f}, 0.5f, Vec4{1, 0, 0, 1});
    VirtualCamera* camera = addCamera(camera_record(128, 72));
    EXPECT_EQ(camera->getImage().pixels, nullptr) << "nothing before a render";
    frame();
    VirtualCamera::DownloadedImage image;
    i32 frames = 0;
    const r64 deadline = time_now_seconds() + 20.0;
    while (image.pixels == nullptr && time_now_seconds() < deadline) {
        image = camera->getImage();
        frame();
        ++frames;
        if (image.pixels == nullptr) {
            time_sleep_ms(5); // the download thread reads the previous conversion
        }
    }
    ASSERT_NE(image.pixels, nullptr) << "no picture read back within 20 s (" << frames << " frames)";
    ASSERT_EQ(image.width, 128);
    ASSERT_EQ(image.height, 72);
    auto rgb = [&](i32 x, i32 y) {
        const u8* p = image.pixels + (static_cast<size_t>(y) * 128 + static_cast<size_t>(x)) * 3;
        return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]);
    };
    EXPECT_EQ(rgb(19, 10), "255,0,0") << "the box in the top left";
    EXPECT_EQ(rgb(19, 61), "0,0,0");
    // The ray of that pixel passes through the box's centre.
    const auto ray = camera->getRayForDownloadedImageCoord(Vec2{19.2f, 10.4f});
    ASSERT_TRUE(ray.has_value());
    const Vec3 toBox = normalize(Vec3{-3.5f, 2.0f, -5.0f} - ray->origin);
    EXPECT_GT(dot(toBox, ray->direction), 0.9999f);

    // A new size ends the read-back: no image of the old size is handed out.
    camera->setResolution(Vec2i{64, 36});
    frame();
    EXPECT_EQ(camera->getImage().pixels, nullptr);
}

TEST(VirtualCameraGeometry, ProjectionsMapTheirNearPlanesToDepthOne) {
    Config::VirtualCameraSettings s;
    const Mat4 p = virtual_camera_projection(s);
    const Vec4 nearPoint = p * Vec4{0, 0, -0.01f, 1};
    EXPECT_NEAR(nearPoint.z / nearPoint.w, 1.0f, 1e-5f);
    const Vec4 edge = p * Vec4{1, 0.5625f, -1, 1}; // the top right corner at 1 m
    EXPECT_NEAR(edge.x / edge.w, 1.0f, 1e-5f);
    EXPECT_NEAR(edge.y / edge.w, 1.0f, 1e-5f);

    s.orthographic_projection = true; // 6 units across 1280 pixels, near 0, far 1000
    const Mat4 o = virtual_camera_projection(s);
    EXPECT_NEAR((o * Vec4{3, 1.6875f, 0, 1}).x, 1.0f, 1e-5f);
    EXPECT_NEAR((o * Vec4{3, 1.6875f, 0, 1}).y, 1.0f, 1e-5f);
    EXPECT_NEAR((o * Vec4{0, 0, 0, 1}).z, 1.0f, 1e-5f);
    EXPECT_NEAR((o * Vec4{0, 0, 1000, 1}).z, 3.0f, 1e-4f);
}

TEST(VirtualCameraGeometry, ResolutionEditorKeepsTheAspectWhenAsked) {
    struct Case {
        Vec2i edited;
        bool keep;
        Vec2i expected;
    };
    const r32 aspect = 1280.0f / 720.0f;
    const Case cases[] = {
        {{1000, 720}, true, {1000, 562}}, // 562.5 truncated
        {{1280, 360}, true, {640, 360}},
        {{1000, 360}, false, {1000, 360}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(virtual_camera_edit_resolution(Vec2i{1280, 720}, c.edited, c.keep, aspect), c.expected)
            << c.edited.x << "x" << c.edited.y;
    }
    Config::VirtualCameraSettings s;
    EXPECT_NEAR(static_cast<r32>(s.width) * s.ortho_size, 6.0f, 1e-6f) << "the panel's Orth. Size";
}

TEST(VirtualCameraGeometry, PlacementUnderARotatedParentMatchesTheViewerAndBack) {
    const Mat4 parent = mat4_mul(Mat4::translation(Vec3{2, 0, -1}),
                                 quat_to_mat4(Rotation::fromEulerDeg(Vec3{0, 30, 10}).toQuat(RotationOrder::x_y_z)));
    const Vec3 viewer{0.5f, 1.5f, 4.0f};
    const r32 yaw = 0.7f;
    const r32 pitch = -0.3f;
    const VirtualCameraPlacement placed = virtual_camera_placement_for_view(parent, viewer, yaw, pitch);
    const Mat4 local = mat4_mul(Mat4::translation(placed.position), quat_to_mat4(placed.rotation));
    const Mat4 world = mat4_mul(parent, local);
    EXPECT_TRUE(near_vec(Vec3{world.m[12], world.m[13], world.m[14]}, viewer));
    const YawPitchBasis basis = yaw_pitch_basis(yaw, pitch);
    EXPECT_TRUE(near_vec(transform_direction(world, Vec3{0, 0, -1}), basis.forward));
    EXPECT_TRUE(near_vec(transform_direction(world, Vec3{1, 0, 0}), basis.right));
    const Vec2 angles = virtual_camera_view_angles(world);
    EXPECT_NEAR(angles.x, yaw, 1e-4f);
    EXPECT_NEAR(angles.y, pitch, 1e-4f);
    EXPECT_TRUE(virtual_camera_uses_legacy_pose([] {
        Config::VirtualCameraSettings s;
        s.camera_rotation = Rotation::fromEulerDeg(Vec3{0, 10, 0});
        s.circular_crop = 0.5f;
        return s;
    }()));
}

} // namespace
} // namespace Kavo
