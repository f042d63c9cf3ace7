// The equirectangular video renderer on llvmpipe: pictures whose texels
// encode their own (u, v), seen from the sphere's (or cube's) centre, must
// show the texel of every pixel's direction; the 180-degree half, the stereo
// half-images, the 3 x 2 cubemap cells and their extra angle, rebuilds.
#include <gtest/gtest.h>

#include <cmath>

#include "math/rotation.h"
#include "renderer/equirectangular_video.h"
#include "video_test_support.h"

namespace Kavo {
namespace {

using Stereo = Kavo::VideoStereoMode;
using Projection = Config::EquirectangularVideoProjection;

// r = column, g = row: every texel names itself.
test::Picture coordinate_picture(i32 width, i32 height) {
    test::Picture p{width, height, {}};
    for (i32 y = 0; y < height; ++y) {
        for (i32 x = 0; x < width; ++x) {
            // A byte holds 0 to 255, so width and height must not exceed 256 or the coordinates
            // repeat. Column 200 of row 50 becomes (200, 50, 0, 255).
            p.rgba.insert(p.rgba.end(), {static_cast<u8>(x), static_cast<u8>(y), 0, 255});
        }
    }
    return p;
}


// A viewer at the origin turned by yaw about +Y, then pitch about +X.
struct CentreViewer {
    r32 yawDeg = 0.0f;
    r32 pitchDeg = 0.0f;
    i32 size = 48;
    r32 fovDeg = 90.0f;

    Quat orientation() const {
        // The right-hand factor acts on a vector first: pitch tilts in the viewer's own frame and
        // yaw then turns the result about the vertical. Swapping them would roll the tilted views.
        return quat_from_axis_angle(Vec3{0, 1, 0}, yawDeg * kPi / 180.0f) *
               quat_from_axis_angle(Vec3{1, 0, 0}, pitchDeg * kPi / 180.0f);
    }
    Mat4 viewProjection() const {
        const Quat q = orientation();
        // The view matrix maps world to eye, the inverse of the orientation. For a unit quaternion
        // that is the conjugate, hence the negated x, y and z.
        return test::perspective(fovDeg * kPi / 180.0f, 1.0f) * quat_to_mat4(Quat{q.w, -q.x, -q.y, -q.z});
    }
    Vec3 direction(i32 x, i32 y) const {
        // Tangent of half the field of view: degrees * pi / 360 is half the angle in radians, so
        // 90 degrees gives 1.
        const r32 t = std::tan(fovDeg * kPi / 360.0f);
        // The ray goes through the pixel's centre, and y is flipped because row 0 is the top. With
        // size 48 and 90 degrees, pixel (24, 24) gives (0.021, -0.021, -1), just right of and
        // below the axis.
        const Vec3 v{((x + 0.5f) / size * 2.0f - 1.0f) * t, (1.0f - (y + 0.5f) / size * 2.0f) * t, -1.0f};
        return normalize(rotate(orientation(), v));
    }
};

Vec2 equirect_of(Vec3 d) {
    // -Z lands in the middle, u = 0.5; +X gives 0.75 and -X gives 0.25, so the seam is at +Z. v
    // runs from 0 at +Y to 1 at -Y. The clamp is needed because rounding in normalize can push y
    // slightly past 1, where acos returns NaN.
    return Vec2{-std::atan2(-d.x, -d.z) / (2.0f * kPi) + 0.5f, std::acos(std::clamp(d.y, -1.0f, 1.0f)) / kPi};
}

class EquirectangularVideoTest : public test::VideoGlTest {
protected:
    void SetUp() override {
        // The base set-up runs first; the tests use the engine and environment it provides.
        VideoGlTest::SetUp();
        record = test::make_flat_video_record(Config::PanoramaVideoStreamCaptureVideoType::gstreamer);
        pv().type = Config::PanoramaVideoType::equirectangular_video_config;
    }
    // Returns a reference into record, so a change made between two renders reaches the video
    // through the pointers passed to update and draw.
    Config::PanoramaVideoSettings& pv() { return record.typeData.panorama_video.pv; }
    Config::PanoramaVideoEquirectangularVideoConfig& equirect() { return pv().typeData.equirectangular_video_config; }

    std::unique_ptr<EquirectangularVideo> makeVideo() {
        auto video = EquirectangularVideo::create(env(), 7, &pv(), nullptr, &recorder, nullptr);
        EXPECT_TRUE(video->isValid());
        return video;
    }

    test::Picture render(EquirectangularVideo& video, test::PictureCapture& capture, const CentreViewer& viewer,
                         i32 eye = 0) {
        UpdateParameters params;
        // update comes before draw and gets the same settings and capture list, as in one frame.
        video.update(&params, Mat4::identity(), &record, &pv(), {&capture});
        test::OffscreenTarget target(viewer.size, viewer.size);
        DrawParameters draw;
        draw.eye = eye;
        video.draw(&draw, Mat4::identity(), viewer.viewProjection(), &pv(), {&capture});
        return target.read();
    }

    Config::EntitySettings record;
    test::DroppingRecorder recorder;
};

// The texel a pixel shows, as picture coordinates 0..1 (linear filtering
// reads between texels: r = u * width - 0.5).
Vec2 decoded(const u8* px, const test::Picture& picture) {
    // Undoes the half-texel shift: at u = 0.5 and width 256 the filtered value is 127.5, stored as
    // 127 or 128, which decodes to 0.498 or 0.502.
    return Vec2{(px[0] + 0.5f) / picture.width, (px[1] + 0.5f) / picture.height};
}

TEST_F(EquirectangularVideoTest, SphereShowsTheTexelOfEveryDirection) {
    const test::Picture picture = coordinate_picture(256, 128);
    test::PictureCapture capture(&engine, pv().streams[0], picture);
    auto video = makeVideo();
    // Straight ahead, to the side, towards the seam while looking up, steeply down, and almost at
    // the upper pole.
    const CentreViewer views[] = {{0, 0}, {90, 0}, {200, 30}, {-60, -70}, {0, 89}};
    for (const CentreViewer& viewer : views) {
        SCOPED_TRACE(testing::Message() << "yaw " << viewer.yawDeg << " pitch " << viewer.pitchDeg);
        const test::Picture out = render(*video, capture, viewer);
        for (i32 y = 0; y < viewer.size; ++y) {
            for (i32 x = 0; x < viewer.size; ++x) {
                const Vec2 want = equirect_of(viewer.direction(x, y));
                // Leaves out two texels at each border of the picture, where filtering has no
                // ordinary neighbour on one side.
                if (want.x < 2.0f / 256 || want.x > 1.0f - 2.0f / 256 || want.y < 2.0f / 128 ||
                    want.y > 1.0f - 2.0f / 128) {
                    continue; // the seam and the poles clamp
                }
                const Vec2 got = decoded(out.at(x, y), picture);
                // One and a half texels: half a texel can come from rounding to 8 bits, the rest
                // is room for interpolation and filtering.
                ASSERT_NEAR(got.x, want.x, 1.5f / 256) << x << "," << y;
                ASSERT_NEAR(got.y, want.y, 1.5f / 128) << x << "," << y;
                ASSERT_EQ(out.at(x, y)[3], 255);
            }
        }
    }
}

TEST_F(EquirectangularVideoTest, Half180DiscardsTheBackAndStretchesTheFront) {
    const test::Picture picture = coordinate_picture(256, 128);
    test::PictureCapture capture(&engine, pv().streams[0], picture);
    equirect().projection = Projection::equirect180;
    auto video = makeVideo();
    // Yaw 60 sees both sides of the edge between the halves, yaw 180 sees only the discarded back,
    // and the last view adds pitch on the other side.
    for (const CentreViewer& viewer : {CentreViewer{60, 0}, CentreViewer{180, 0}, CentreViewer{-60, 20}}) {
        const test::Picture out = render(*video, capture, viewer);
        for (i32 y = 0; y < viewer.size; ++y) {
            for (i32 x = 0; x < viewer.size; ++x) {
                const Vec2 e = equirect_of(viewer.direction(x, y));
                // The front half, 0.25 to 0.75 of the full panorama, is stretched over the whole
                // picture: 0.25 becomes 0, 0.6 becomes 0.7 and 0.75 becomes 1.
                const r32 u = 2.0f * (e.x - 0.5f) + 0.5f;
                // Next to the cut a pixel may fall on either side through rounding, and at the
                // poles u is poorly defined.
                if (std::fabs(u) < 0.01f || std::fabs(u - 1.0f) < 0.01f || e.y < 0.02f || e.y > 0.98f) {
                    continue;
                }
                const u8* px = out.at(x, y);
                if (u < 0.0f || u > 1.0f) {
                    // Alpha 0 means that nothing was written there; a black but drawn pixel would
                    // have alpha 255.
                    ASSERT_EQ(px[3], 0) << "back half drawn at " << x << "," << y;
                    continue;
                }
                ASSERT_EQ(px[3], 255) << x << "," << y;
                ASSERT_NEAR(decoded(px, picture).x, u, 1.5f / 256) << x << "," << y;
            }
        }
    }
}

TEST_F(EquirectangularVideoTest, StereoModesPickTheHalfImageOfTheEye) {
    const test::Picture picture = coordinate_picture(256, 128);
    test::PictureCapture capture(&engine, pv().streams[0], picture);
    struct Case {
        Stereo mode;
        Kavo::VideoMonoUseEye monoEye;
        i32 eye;
        Vec2 scale;  // picture coordinate = mono coordinate * scale + offset
        Vec2 offset;
    };
    // Eye 1 reads the half named first in the mode and eye 2 the other; eye 0 follows
    // mono_use_eye. Up_down with eye 2 maps v = 0.4 to 0.4 * 0.5 + 0.5 = 0.7.
    const Case cases[] = {
        {Stereo::mono, Kavo::VideoMonoUseEye::left, 2, {1, 1}, {0, 0}},
        {Stereo::up_down, Kavo::VideoMonoUseEye::left, 1, {1, 0.5f}, {0, 0}},
        {Stereo::up_down, Kavo::VideoMonoUseEye::left, 2, {1, 0.5f}, {0, 0.5f}},
        {Stereo::up_down, Kavo::VideoMonoUseEye::right, 0, {1, 0.5f}, {0, 0.5f}},
        {Stereo::down_up, Kavo::VideoMonoUseEye::left, 1, {1, 0.5f}, {0, 0.5f}},
        {Stereo::left_right, Kavo::VideoMonoUseEye::left, 0, {0.5f, 1}, {0, 0}},
        {Stereo::left_right, Kavo::VideoMonoUseEye::left, 2, {0.5f, 1}, {0.5f, 0}},
        {Stereo::right_left, Kavo::VideoMonoUseEye::left, 1, {0.5f, 1}, {0.5f, 0}},
    };
    // This view stays clear of the seam and the poles, so no pixel has to be skipped and none
    // reads across the line between the half-images.
    const CentreViewer viewer{20, 10, 16};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << static_cast<int>(c.mode) << " eye " << c.eye);
        equirect().video_stereo_mode = c.mode;
        equirect().mono_use_eye = c.monoEye;
        auto video = makeVideo();
        const test::Picture out = render(*video, capture, viewer, c.eye);
        // Every fourth pixel from 2 on gives 16 samples per case.
        for (i32 y = 2; y < viewer.size; y += 4) {
            for (i32 x = 2; x < viewer.size; x += 4) {
                const Vec2 e = equirect_of(viewer.direction(x, y));
                const Vec2 got = decoded(out.at(x, y), picture);
                ASSERT_NEAR(got.x, e.x * c.scale.x + c.offset.x, 1.5f / 256) << x << "," << y;
                ASSERT_NEAR(got.y, e.y * c.scale.y + c.offset.y, 1.5f / 128) << x << "," << y;
            }
        }
    }
}

TEST(CubemapLayout, FaceCentresAndTheExtraAngle) {
    struct Case {
        Vec3 p;
        Vec2 uv;
    };
    // Cell centres are at (column + 0.5) / 3 and 0.25 or 0.75. The upper row holds +X, -X, +Y and
    // the lower row -Y, -Z, +Z.
    const Case centres[] = {
        {{1, 0, 0}, {0.5f / 3, 0.25f}},  {{-1, 0, 0}, {1.5f / 3, 0.25f}}, {{0, 1, 0}, {2.5f / 3, 0.25f}},
        {{0, -1, 0}, {0.5f / 3, 0.75f}}, {{0, 0, 1}, {2.5f / 3, 0.75f}}, {{0, 0, -1}, {1.5f / 3, 0.75f}},
    };
    for (const Case& c : centres) {
        const Vec2 uv = cubemap_3x2_uv(c.p, 0.0f);
        EXPECT_NEAR(uv.x, c.uv.x, 1e-6f);
        EXPECT_NEAR(uv.y, c.uv.y, 1e-6f);
    }
    // -Z face, right edge (face coordinate 1 = 45 degrees): unchanged without
    // extra angle, tan(40.5 degrees) of the half-width with 10.
    EXPECT_NEAR(cubemap_3x2_uv(Vec3{1, 0, -1}, 0.0f).x, 2.0f / 3, 1e-6f);
    // 40.5 is nine tenths of 45. The edge then maps to (0.427 + 0.5 + 1) / 3 = 0.642 instead of
    // 0.667, which leaves a margin inside the cell.
    const r32 f = std::tan(40.5f * kPi / 180.0f);
    EXPECT_NEAR(f, 0.854f, 0.001f);
    EXPECT_NEAR(cubemap_3x2_uv(Vec3{1, 0, -1}, 10.0f).x, (0.5f * f + 0.5f + 1.0f) / 3.0f, 1e-6f);
}

TEST_F(EquirectangularVideoTest, CubemapCellsLandOnTheirFaces) {
    // 192 x 128 gives square cells of 64 x 64 texels.
    const test::Picture picture = coordinate_picture(192, 128);
    test::PictureCapture capture(&engine, pv().streams[0], picture);
    equirect().projection = Projection::cubemap3x2;
    for (r32 extra : {0.0f, 10.0f}) {
        equirect().cubemap_face_extra_angle = extra;
        auto video = makeVideo();
        // Four sides, up, down, and a view at a cube corner where three faces meet.
        const CentreViewer views[] = {{0, 0}, {90, 0}, {180, 0}, {270, 0}, {30, 89}, {30, -89}, {45, 35}};
        for (const CentreViewer& viewer : views) {
            SCOPED_TRACE(testing::Message() << "extra " << extra << " yaw " << viewer.yawDeg << " pitch "
                                            << viewer.pitchDeg);
            const test::Picture out = render(*video, capture, viewer);
            for (i32 y = 0; y < viewer.size; ++y) {
                for (i32 x = 0; x < viewer.size; ++x) {
                    const Vec3 d = viewer.direction(x, y);
                    r32 a[3] = {std::fabs(d.x), std::fabs(d.y), std::fabs(d.z)};
                    std::sort(a, a + 3);
                    // After sorting, a[2] is the component that picks the face. At 0.97 a sample
                    // is 31.04 texels from the cell's centre, short of the last texel centre at
                    // 31.5, so filtering does not mix in the neighbouring cell.
                    if (a[1] > a[2] * 0.97f) {
                        continue; // near a cube edge the face choice is a matter of rounding
                    }
                    // Scales the largest component to 1 or -1, which puts the point on the surface
                    // of the unit cube that cubemap_3x2_uv is tested with.
                    const Vec3 p = d * (1.0f / a[2]);
                    const Vec2 want = cubemap_3x2_uv(p, extra);
                    const Vec2 got = decoded(out.at(x, y), picture);
                    ASSERT_NEAR(got.x, want.x, 1.5f / 192) << x << "," << y;
                    ASSERT_NEAR(got.y, want.y, 1.5f / 128) << x << "," << y;
                }
            }
        }
    }
}

TEST_F(EquirectangularVideoTest, ProgramsRebuildTogetherOnASwitchOnly) {
    const test::Picture picture = coordinate_picture(16, 8);
    test::PictureCapture capture(&engine, pv().streams[0], picture);
    auto video = makeVideo();
    const CentreViewer viewer{0, 0, 8};
    // Rendered once before the count is read, so that programs built on first use are not counted
    // as rebuilds.
    render(*video, capture, viewer);
    const i32 builds = video->programBuilds();
    equirect().projection = Projection::cubemap3x2;
    // Neither the projection nor the contrast may cost a build; both must take effect with the
    // programs already there.
    pv().contrast = 1.2f;
    render(*video, capture, viewer);
    EXPECT_EQ(video->programBuilds(), builds);
    pv().use_chroma_key = true;
    render(*video, capture, viewer);
    // The chroma key switch raises the count by exactly one, and only once a frame has been
    // rendered with it.
    EXPECT_EQ(video->programBuilds(), builds + 1);
}

TEST_F(EquirectangularVideoTest, WithoutACaptureTheSphereIsBlack) {
    auto video = makeVideo();
    UpdateParameters params;
    video->update(&params, Mat4::identity(), &record, &pv(), {});
    test::OffscreenTarget target(8, 8);
    DrawParameters draw;
    // The empty capture list goes to draw as well as to update, so neither has a picture to work
    // from.
    video->draw(&draw, Mat4::identity(), CentreViewer{0, 0, 8}.viewProjection(), &pv(), {});
    const test::Picture out = target.read();
    EXPECT_EQ(out.at(4, 4)[0], 0);
    // Opaque alpha shows that the sphere was drawn in black, as opposed to pixels that were left
    // untouched.
    EXPECT_EQ(out.at(4, 4)[3], 255);
}

} // namespace
} // namespace Kavo
