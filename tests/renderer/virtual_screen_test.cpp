// The 2D video renderer on llvmpipe: read-back pixels against the CPU
// formulas (colour pipeline, LUTs, matte), view-fixed placement, the screen
// arc, program rebuilds and settings that no conversion may see unclamped.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <limits>

#include "gui/cubemap_background.h"
#include "math/matrix.h"
#include "renderer/equirectangular_video.h"
#include "renderer/lut.h"
#include "renderer/panorama_video_utils.h"
#include "renderer/video_color.h"
#include "renderer/virtual_screen.h"
#include "video_test_support.h"

namespace Kavo {
namespace {

// r, g, b all vary: r = 8x, g = 8y, b = 4(x + y) on a 32 x 32 picture.
test::Picture colourful_picture() {
    test::Picture p{32, 32, {}};
    for (i32 y = 0; y < 32; ++y) {
        for (i32 x = 0; x < 32; ++x) {
            // The largest values are 31 * 8 + 4 = 252, 31 * 8 + 2 = 250 and 62 * 4 = 248, so no
            // cast wraps and the ramps stay smooth across the picture.
            p.rgba.insert(p.rgba.end(), {static_cast<u8>(x * 8 + 4), static_cast<u8>(y * 8 + 2),
                                         static_cast<u8>((x + y) * 4), 255});
        }
    }
    return p;
}

// Holds one settings record that a test edits through pv() and flat() before rendering. Both
// return references into record, so a change is seen by the next update or draw that is given
// &pv(). The recorder is a member because makeScreen hands out its address, and it outlives the
// screens local to a test body.
class VirtualScreenTest : public test::VideoGlTest {
protected:
    void SetUp() override {
        VideoGlTest::SetUp();
        record = test::make_flat_video_record(Config::PanoramaVideoStreamCaptureVideoType::gstreamer);
    }
    Config::PanoramaVideoSettings& pv() { return record.typeData.panorama_video.pv; }
    Config::PanoramaVideoFlatVideoConfig& flat() { return pv().typeData.flat_video_config; }

    std::unique_ptr<VirtualScreen> makeScreen() {
        auto screen = VirtualScreen::create(env(), 7, &pv(), nullptr, &recorder, nullptr);
        // EXPECT rather than ASSERT, because a fatal assertion needs a function that returns void.
        EXPECT_TRUE(screen->isValid());
        return screen;
    }

    // The picture drawn by the scene pass with identity matrices: a square
    // picture then fills the target exactly.
    test::Picture renderScene(const test::Picture& picture) {
        test::PictureCapture capture(&engine, pv().streams[0], picture);
        // A new screen per call means that settings read while a screen is built, such as the LUT,
        // take effect on the next render without extra steps. Tests that count rebuilds or draw
        // several times keep a screen of their own instead.
        auto screen = makeScreen();
        UpdateParameters params;
        screen->update(&params, Mat4::identity(), &record, &pv(), {&capture});
        // The target has the picture's size, so with nearest filtering each output pixel falls on
        // one texel and the tests can compare byte by byte.
        test::OffscreenTarget target(picture.width, picture.height);
        DrawParameters draw;
        screen->draw(&draw, Mat4::identity(), Mat4::identity(), &pv(), {&capture});
        return target.read();
    }

    // Recomputes each pixel with reference_color from the current pv(), so the settings must still
    // be the ones out was rendered with. The tolerance is in 8-bit steps. A failed assertion
    // leaves this helper at the first bad pixel but does not end the calling test.
    void expectMatchesReference(const test::Picture& in, const test::Picture& out, r32 tolerance,
                                const std::vector<r32>* lut = nullptr, i32 lutSize = 0) {
        i32 worst = 0;
        for (i32 y = 0; y < in.height; ++y) {
            for (i32 x = 0; x < in.width; ++x) {
                const u8* s = in.at(x, y);
                const Vec4 ref =
                    test::reference_color(Vec4{s[0] / 255.0f, s[1] / 255.0f, s[2] / 255.0f, s[3] / 255.0f}, pv(), lut, lutSize);
                const u8* o = out.at(x, y);
                const r32 r[4] = {ref.x, ref.y, ref.z, ref.w};
                for (int c = 0; c < 4; ++c) {
                    // The reference is clamped and rounded to the nearest 8-bit value, as GL does
                    // when it stores a float in a normalised target; truncating instead would add
                    // an error of up to one step.
                    const i32 diff = std::abs(static_cast<i32>(o[c]) - static_cast<i32>(std::lround(std::clamp(r[c], 0.0f, 1.0f) * 255.0f)));
                    worst = std::max(worst, diff);
                    ASSERT_LE(diff, tolerance) << "pixel " << x << "," << y << " channel " << c;
                }
            }
        }
    }

    Config::EntitySettings record;
    test::DroppingRecorder recorder;
};

TEST_F(VirtualScreenTest, PlainVideoShowsTheCapturesPixels) {
    const test::Picture in = test::gradient_picture(16, 16);
    const test::Picture out = renderScene(in);
    // Exact equality also pins the orientation: red grows with x and green with y, so a mirrored
    // or upside-down picture would fail.
    EXPECT_EQ(out.rgba, in.rgba);
}

TEST_F(VirtualScreenTest, ColourAdjustmentsMatchTheCpuFormulas) {
    const test::Picture in = colourful_picture();
    struct Case {
        const char* name;
        std::function<void(Config::PanoramaVideoSettings&)> set;
    };
    const std::vector<Case> cases = {
        {"gains hue saturation contrast brightness",
         [](Config::PanoramaVideoSettings& s) {
             s.basic_color_adjustments = true;
             s.gain = {1.1f, 0.9f, 1.0f};
             s.hsv_adjustment = {0.1f, -0.2f, 0.0f};
             s.contrast = 1.2f;
             s.brightness = 0.9f;
         }},
        {"neutral contrast and brightness", [](Config::PanoramaVideoSettings& s) { s.basic_color_adjustments = true; }},
        {"brightness 0.5 darkens by half", [](Config::PanoramaVideoSettings& s) {
             s.basic_color_adjustments = true;
             // The reference maps v to contrast * (v - 0.5) here, so with contrast 1 a value of
             // 0.8 becomes 0.3 and whatever lies at or below 0.5 becomes black.
             s.brightness = 0.5f;
         }},
        {"curve", [](Config::PanoramaVideoSettings& s) {
             s.use_curve = true;
             // The default curve is the identity, so raising the two inner points to 0.45 at 0.25
             // and 0.95 at 0.75 brightens the midtones while the end points stay put.
             s.curve.p2 = {0.25f, 0.45f};
             s.curve.p3 = {0.75f, 0.95f};
         }},
        {"grayscale", [](Config::PanoramaVideoSettings& s) { s.grayscale = true; }},
        {"opacity", [](Config::PanoramaVideoSettings& s) { s.typeData.flat_video_config.alpha = 0.5f; }},
        {"chroma key on a green-ish key", [](Config::PanoramaVideoSettings& s) {
             s.use_chroma_key = true;
             s.chroma_key.color = {0.5f, 0.3f, 0.2f};
             // In the reference, alpha is 0 below a distance of 0.05, climbs linearly to 0.3 and
             // keeps the video's alpha beyond it.
             s.chroma_key.threshold_cut = 0.05f;
             s.chroma_key.threshold_blend = 0.3f;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each case from fresh settings; otherwise the switches of earlier cases would stay
        // on and pile up.
        pv() = test::make_flat_video_record(Config::PanoramaVideoStreamCaptureVideoType::gstreamer)
                   .typeData.panorama_video.pv;
        c.set(pv());
        // Three steps leave room for the rounding that separates shader arithmetic and an 8-bit
        // target from the CPU floats.
        expectMatchesReference(in, renderScene(in), 3);
    }
}

TEST_F(VirtualScreenTest, IdentityLutOf33KeepsColoursAndInvertingLutInverts) {
    const test::Picture in = colourful_picture();
    // Writes a .cube file of 33 * 33 * 33 = 35937 entries into the project folder and returns its
    // full path. f receives the grid point's colour and returns the entry stored for it.
    auto write = [&](const std::string& name, const std::function<Vec3(r32, r32, r32)>& f) {
        std::string text = "TITLE \"" + name + "\"\nLUT_3D_SIZE 33\n";
        char line[96];
        for (i32 b = 0; b < 33; ++b) {
            for (i32 g = 0; g < 33; ++g) {
                // Red is the innermost loop because a .cube file lists red fastest, the same order
                // lut_lookup indexes. Swapping the loops would exchange channels.
                for (i32 r = 0; r < 33; ++r) {
                    // Dividing by 32, not 33, puts the last grid point exactly at 1.0.
                    const Vec3 v = f(r / 32.0f, g / 32.0f, b / 32.0f);
                    // Entries end in CRLF while the header lines end in LF, so the reader is also
                    // tried on mixed line ends.
                    std::snprintf(line, sizeof(line), "%.6f %.6f %.6f\r\n", v.x, v.y, v.z);
                    text += line;
                }
            }
        }
        const std::string path = engine.projectPath + "/" + name + ".cube";
        test::write_file(path, text);
        return path;
    };
    pv().use_lut = true;
    // This LUT is named by its full path; the inverting one below uses a relative name, so both
    // ways of finding the file are covered.
    pv().lut = write("identity", [](r32 r, r32 g, r32 b) { return Vec3{r, g, b}; });
    const test::Picture same = renderScene(in);
    for (size_t i = 0; i < in.rgba.size(); ++i) {
        ASSERT_LE(std::abs(static_cast<i32>(same.rgba[i]) - static_cast<i32>(in.rgba[i])), 1) << "byte " << i;
    }
    // Relative to the project folder, as stored in projects.
    write("invert", [](r32 r, r32 g, r32 b) { return Vec3{1 - r, 1 - g, 1 - b}; });
    pv().lut = "invert.cube";
    const test::Picture inverted = renderScene(in);
    for (size_t i = 0; i < in.rgba.size(); i += 4) {
        for (size_t c = 0; c < 3; ++c) {
            // Alpha is left out of the loop because the LUT maps colour alone. One step of
            // difference is allowed for rounding.
            ASSERT_LE(std::abs(static_cast<i32>(inverted.rgba[i + c]) - (255 - in.rgba[i + c])), 1) << "byte " << i + c;
        }
    }
    // Half contribution lands half way.
    pv().lut_contribution = 0.5f;
    const test::Picture half = renderScene(in);
    // A value and its inverse average to 127.5 whatever the value is, here (4 + 251) / 2, so one
    // byte is enough to check the mix.
    EXPECT_NEAR(half.rgba[0], (in.rgba[0] + 255 - in.rgba[0]) / 2.0, 1.5);
}

TEST_F(VirtualScreenTest, MissingLutFileLeavesColoursUntouched) {
    // A renderer built with use_lut on and a missing file has no table: colours pass unchanged.
    pv().use_lut = true;
    pv().lut = "missing.cube";
    const test::Picture in = colourful_picture();
    // Exact equality, unlike the one-step tolerance of the identity LUT: without a table there is
    // no lookup that could round.
    EXPECT_EQ(renderScene(in).rgba, in.rgba);
}

TEST_F(VirtualScreenTest, ImageMatteCutsTheLowerHalfAway) {
    // Matte image: upper half red (length 1), lower half black (length 0).
    std::vector<u8> matte;
    for (i32 y = 0; y < 16; ++y) {
        for (i32 x = 0; x < 16; ++x) {
            matte.insert(matte.end(), {static_cast<u8>(y < 8 ? 255 : 0), 0, 0, 255});
        }
    }
    // The string is built from pointer and length because PNG data contains zero bytes. Both
    // encode_png results live until the end of the full expression, so the pointer is still valid
    // while the string copies from it.
    test::write_file(engine.projectPath + "/matte.png",
                     std::string(reinterpret_cast<const char*>(test::encode_png(16, 16, matte).data()),
                                 test::encode_png(16, 16, matte).size()));
    pv().matte_key.matte_type = Config::MatteKeyType::image;
    pv().matte_key.matte_image_path = "matte.png";
    const test::Picture in = test::solid_picture(16, 16, 200, 100, 50, 255);
    const test::Picture out = renderScene(in);
    // Rows 2 and 13 lie well away from the matte's edge between rows 7 and 8, so filtering at the
    // edge cannot affect them.
    EXPECT_EQ(out.at(3, 2)[0], 200);
    EXPECT_EQ(out.at(3, 2)[3], 255);
    // Colour is zero together with alpha because the output is premultiplied.
    EXPECT_EQ(out.at(3, 13)[0], 0);
    EXPECT_EQ(out.at(3, 13)[3], 0);

    // A matte file that cannot be loaded leaves the video unmasked.
    pv().matte_key.matte_image_path = "missing.png";
    const test::Picture unmasked = renderScene(in);
    EXPECT_EQ(unmasked.at(3, 13)[0], 200);
    EXPECT_EQ(unmasked.at(3, 13)[3], 255);
}

TEST_F(VirtualScreenTest, MatteKeyActivityAndLoadsOnce) {
    Config::MatteKeySettings m;
    EXPECT_FALSE(MatteKey::isActive(m));
    m.matte_type = Config::MatteKeyType::image;
    EXPECT_FALSE(MatteKey::isActive(m)) << "image without a path";
    m.matte_type = Config::MatteKeyType::video;
    EXPECT_FALSE(MatteKey::isActive(m)) << "video with the nil uuid";
    m.matte_video_uuid = generate_uuid();
    EXPECT_TRUE(MatteKey::isActive(m));
    // Being active depends on the settings alone: a uuid that belongs to no capture still counts
    // as active, yet yields no texture. Callers have to check the texture too.
    EXPECT_FALSE(MatteKey::create(env())->getTexture(m).isValid()) << "unknown capture";

    auto key = MatteKey::create(env());
    m.matte_type = Config::MatteKeyType::image;
    m.matte_image_path = "nothing-here.png";
    key->update(m);
    // The second update with the same path must not load again, even though the first attempt
    // failed. Otherwise a missing file would be read from disk on each frame.
    key->update(m);
    EXPECT_EQ(key->getLoadCount(), 1);
    EXPECT_FALSE(key->getTexture(m).isValid()) << "unloadable file";
}

TEST_F(VirtualScreenTest, StereoHalvesPickTheEyesImage) {
    // Left half red, right half blue; left_right stereo.
    test::Picture in = test::solid_picture(32, 16, 255, 0, 0, 255);
    for (i32 y = 0; y < 16; ++y) {
        for (i32 x = 16; x < 32; ++x) {
            // Green and alpha are already 0 and 255 in the solid picture, so swapping red and blue
            // is enough to turn the right half blue.
            u8* p = &in.rgba[(static_cast<size_t>(y) * 32 + x) * 4];
            p[0] = 0;
            p[2] = 255;
        }
    }
    flat().video_stereo_mode = Kavo::VideoStereoMode::left_right;
    test::PictureCapture capture(&engine, pv().streams[0], in);
    auto screen = makeScreen();
    UpdateParameters params;
    screen->update(&params, Mat4::identity(), &record, &pv(), {&capture});
    // The screen is 2 x 2 units scaled by the aspect 2: scale x by 0.5 to fill the view.
    const Mat4 fit = Mat4::scale(Vec3{0.5f, 1.0f, 1.0f});
    // Eye 1 gets the left half and eye 2 the right half. Both draws follow a single update, so the
    // choice of half has to be made from draw.eye at draw time.
    for (i32 eye : {1, 2}) {
        test::OffscreenTarget target(16, 16);
        DrawParameters draw;
        draw.eye = eye;
        screen->draw(&draw, fit, Mat4::identity(), &pv(), {&capture});
        const test::Picture out = target.read();
        // The middle of the view lies in the middle of whichever half is shown, far from the seam
        // between red and blue. If the whole picture were drawn, this pixel would sit right on the
        // seam.
        EXPECT_EQ(out.at(8, 8)[0], eye == 1 ? 255 : 0) << "eye " << eye;
        EXPECT_EQ(out.at(8, 8)[2], eye == 1 ? 0 : 255) << "eye " << eye;
    }
}

TEST_F(VirtualScreenTest, ViewFixedFitHalfPlacesA1080pVideoAtItsRectangle) {
    flat().view_fixed = true;
    Config::ViewFixedData& d = flat().view_fixed_data;
    d.mode = Config::ViewFixedMode::percent;
    d.percent_size_mode = Config::ViewFixedPercentSizeMode::fit;
    // Half of the 1000-pixel view is 500 wide; the height follows the aspect, 500 * 1080 / 1920 =
    // 281.25, cut to 281. Centred, that starts at x = 250 and y = 359, so the last covered pixel
    // is (749, 639).
    d.percent_size = 50;
    const test::Picture in = test::solid_picture(1920, 1080, 10, 200, 30, 255);
    test::PictureCapture capture(&engine, pv().streams[0], in);
    auto screen = makeScreen();
    UpdateParameters params;
    screen->update(&params, Mat4::identity(), &record, &pv(), {&capture});
    test::OffscreenTarget target(1000, 1000);
    DrawParameters draw;
    screen->draw(&draw, Mat4::identity(), Mat4::identity(), &pv(), {&capture});
    EXPECT_EQ(target.read().at(500, 500)[3], 0) << "the scene pass draws nothing while view-fixed";
    // Draws into the target that was just read; nothing has been cleared in between, and the check
    // before it showed the middle still empty.
    screen->drawViewFixed(&pv(), {&capture});
    const test::Picture out = target.read();
    auto inside = [&](i32 x, i32 y) { return out.at(x, y)[1] == 200 && out.at(x, y)[3] == 255; };
    auto empty = [&](i32 x, i32 y) { return out.at(x, y)[3] == 0; };
    // Tests two opposite corners of the rectangle and then the pixels one step outside them, so a
    // shift or a wrong size of a single pixel is caught on any of the four sides.
    EXPECT_TRUE(inside(250, 359));
    EXPECT_TRUE(inside(749, 639));
    EXPECT_TRUE(empty(249, 359));
    EXPECT_TRUE(empty(250, 358));
    EXPECT_TRUE(empty(750, 639));
    EXPECT_TRUE(empty(749, 640));
}

// The viewer's background cube with the factories it is built from.
struct Backdrop {
    // The factories are declared before the cube so that the cube, built from them, is destroyed
    // first.
    ShaderFactory shaders;
    MeshFactory meshes;
    CubemapBackground cube;
};

// A 90 degree perspective (near 0.1, far 100) looking down -z from the origin.
Mat4 perspective_90() {
    Mat4 projection;
    const r32 n = 0.1f, f = 100.0f;
    // The scale is 1 / tan(45 degrees) = 1 on both axes, which fits the square views and keeps the
    // edges at 45 degrees from the axis.
    projection.m[0] = 1.0f;
    projection.m[5] = 1.0f;
    projection.m[10] = -(f + n) / (f - n);
    projection.m[11] = -1.0f;
    projection.m[14] = -2.0f * f * n / (f - n);
    projection.m[15] = 0.0f;
    return projection;
}

// The viewer's background cube goes first, behind everything: a view-fixed
// video drawn afterwards covers its rectangle and the background shows
// around it (the cube's colour, not the cleared target).
TEST_F(VirtualScreenTest, ViewFixedVideoStaysVisibleOverTheBackgroundCube) {
    Backdrop background;
    ASSERT_TRUE(background.cube.init(background.shaders, background.meshes));
    flat().view_fixed = true;
    Config::ViewFixedData& d = flat().view_fixed_data;
    d.mode = Config::ViewFixedMode::percent;
    d.percent_size_mode = Config::ViewFixedPercentSizeMode::fit;
    d.percent_size = 50;
    const test::Picture in = test::solid_picture(1920, 1080, 10, 200, 30, 255);
    test::PictureCapture capture(&engine, pv().streams[0], in);
    auto screen = makeScreen();
    UpdateParameters params;
    screen->update(&params, Mat4::identity(), &record, &pv(), {&capture});

    // Drawn as the viewer camera draws a view: depth test on.
    const Mat4 projection = perspective_90();
    test::OffscreenTarget target(400, 400);
    // Has to follow the target's construction, which switches depth testing off.
    gl_set_depth_test(true);
    background.cube.draw(projection);
    DrawParameters draw;
    // While the video is view-fixed this pass adds nothing; it is kept so that the calls run in
    // the order of a real view, with drawViewFixed last.
    screen->draw(&draw, Mat4::identity(), projection, &pv(), {&capture});
    screen->drawViewFixed(&pv(), {&capture});
    const test::Picture out = target.read();
    // At 50 percent the video is 200 wide in the 400-pixel view and spans x from 100 to 299. The
    // centre is therefore video, and x = 20 below is outside it.
    const u8* video = out.at(200, 200);
    EXPECT_EQ(video[0], 10);
    EXPECT_EQ(video[1], 200);
    EXPECT_EQ(video[2], 30);
    // Around it: the baked sky straight ahead-ish (about 0.12 + 0.21 * 0.5 + horizon).
    const u8* sky = out.at(20, 200);
    // The target was cleared to transparent, so full alpha here proves that the cube was drawn.
    // The green bounds then exclude both the cleared 0 and the video's 200.
    EXPECT_EQ(sky[3], 255);
    EXPECT_GT(sky[1], 40);
    EXPECT_LT(sky[1], 140);
}

// A view-fixed video placed over the whole view, opaque, unrotated and flat:
// the backdrop drawn before it cannot change a single output byte, so it may
// be left out; the screen says so.
TEST_F(VirtualScreenTest, OpaqueViewFixedVideoOverTheWholeViewHidesTheBackdropEntirely) {
    Backdrop background;
    ASSERT_TRUE(background.cube.init(background.shaders, background.meshes));
    flat().view_fixed = true;
    Config::ViewFixedData& d = flat().view_fixed_data;
    d.mode = Config::ViewFixedMode::pixels;
    d.top_left_corner = {0, 0};
    d.size = {96, 64};
    test::Picture in{96, 64, {}};
    for (i32 i = 0; i < 96 * 64; ++i) {
        // Red and green wrap on purpose and change by 7 and 13 from one pixel to the next, so even
        // a shift by one pixel alters the output. Blue reaches at most 6143 / 29 = 211.
        in.rgba.insert(in.rgba.end(), {static_cast<u8>(i * 7), static_cast<u8>(i * 13), static_cast<u8>(i / 29), 255});
    }
    test::PictureCapture capture(&engine, pv().streams[0], in);
    // Replaces the RGBA texture made by the constructor, because a texture with an alpha channel
    // does not count as covering, even when its pixels are opaque.
    capture.transfer.texture = test::rgb_texture(in);
    auto screen = makeScreen();
    UpdateParameters params;
    screen->update(&params, Mat4::identity(), &record, &pv(), {&capture});
    const Mat4 projection = perspective_90();
    // Draws into a new, cleared target on each call, so the runs with and without the backdrop
    // share no pixels. The coverage question is asked while the target is bound, as it takes no
    // view size of its own.
    auto render = [&](bool withBackdrop, bool withVideo) {
        test::OffscreenTarget target(96, 64);
        gl_set_depth_test(true);
        if (withBackdrop) {
            background.cube.draw(projection);
        }
        if (withVideo) {
            EXPECT_TRUE(screen->viewFixedCoversView(&pv(), {&capture}));
            screen->drawViewFixed(&pv(), {&capture});
        }
        return target.read();
    };
    // Without this check the comparison below could pass simply because the backdrop drew nothing.
    EXPECT_EQ(render(true, false).at(0, 0)[3], 255) << "the backdrop alone fills the view";
    const test::Picture with = render(true, true);
    const test::Picture without = render(false, true);
    ASSERT_EQ(with.rgba.size(), without.rgba.size());
    EXPECT_TRUE(with.rgba == without.rgba);
    EXPECT_EQ(with.at(95, 63)[3], 255);
}

// Each way a view-fixed video can leave something of the view to what was
// drawn before it: the backdrop must then still be drawn.
TEST_F(VirtualScreenTest, ViewFixedVideoThatMayLetTheBackdropShowSaysSo) {
    struct Case {
        const char* name;
        std::function<void(Config::PanoramaVideoSettings&)> change;
        bool rgbTexture = true;
    };
    // The first case is the control that covers the view; the others each change one thing about
    // it. A full turn looks the same as none but is still refused, since only an unrotated video
    // qualifies. The NaN cases matter because comparisons with NaN are false, so a test such as
    // crop > 0 would let them through as covering.
    const Case cases[] = {
        {"as placed: covers", [](Config::PanoramaVideoSettings&) {}},
        {"not view-fixed", [](Config::PanoramaVideoSettings& s) { s.typeData.flat_video_config.view_fixed = false; }},
        {"turned 90 degrees", [](Config::PanoramaVideoSettings& s) { s.typeData.flat_video_config.view_fixed_data.rotation_deg = 90.0f; }},
        {"turned a full turn", [](Config::PanoramaVideoSettings& s) { s.typeData.flat_video_config.view_fixed_data.rotation_deg = 360.0f; }},
        {"one pixel narrow", [](Config::PanoramaVideoSettings& s) { s.typeData.flat_video_config.view_fixed_data.size.x = 95; }},
        {"one pixel short", [](Config::PanoramaVideoSettings& s) { s.typeData.flat_video_config.view_fixed_data.size.y = 63; }},
        {"moved right", [](Config::PanoramaVideoSettings& s) { s.typeData.flat_video_config.view_fixed_data.top_left_corner.x = 1; }},
        {"moved down", [](Config::PanoramaVideoSettings& s) { s.typeData.flat_video_config.view_fixed_data.top_left_corner.y = 1; }},
        {"cropped", [](Config::PanoramaVideoSettings& s) { s.streams[0].typeData.video.crop.right = 0.01f; }},
        {"NaN crop", [](Config::PanoramaVideoSettings& s) { s.streams[0].typeData.video.crop.left = std::numeric_limits<r32>::quiet_NaN(); }},
        {"bent", [](Config::PanoramaVideoSettings& s) { s.typeData.flat_video_config.curvature = 0.5f; }},
        {"chroma key", [](Config::PanoramaVideoSettings& s) { s.use_chroma_key = true; }},
        {"translucent", [](Config::PanoramaVideoSettings& s) { s.typeData.flat_video_config.alpha = 0.999f; }},
        {"NaN opacity", [](Config::PanoramaVideoSettings& s) { s.typeData.flat_video_config.alpha = std::numeric_limits<r32>::quiet_NaN(); }},
        {"texture with alpha", [](Config::PanoramaVideoSettings&) {}, false},
    };
    const test::Picture in = test::solid_picture(96, 64, 10, 200, 30, 255);
    const Config::PanoramaVideoSettings original = pv();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Undoes the previous case before the covering placement is set again, so that c.change is
        // the single difference from the control.
        pv() = original;
        flat().view_fixed = true;
        Config::ViewFixedData& d = flat().view_fixed_data;
        d.mode = Config::ViewFixedMode::pixels;
        d.top_left_corner = {0, 0};
        d.size = {96, 64};
        c.change(pv());
        test::PictureCapture capture(&engine, pv().streams[0], in);
        if (c.rgbTexture) {
            capture.transfer.texture = test::rgb_texture(in);
        }
        auto screen = makeScreen();
        UpdateParameters params;
        screen->update(&params, Mat4::identity(), &record, &pv(), {&capture});
        // Nothing is drawn into it. It is bound so that the view being asked about is 96 x 64, the
        // size set above.
        test::OffscreenTarget target(96, 64);
        // The expectation hangs on the case's name: renaming the first case without changing this
        // string makes the test fail.
        EXPECT_EQ(screen->viewFixedCoversView(&pv(), {&capture}), std::string(c.name) == "as placed: covers");
    }
}

TEST(ViewFixedPlacement, ModesOverATable) {
    struct Case {
        const char* name;
        Config::ViewFixedMode mode;
        Config::ViewFixedPercentSizeMode size;
        Config::ViewFixedPercentPosMode anchor;
        Vec2i texture;
        Vec2i topLeft;
        Vec2i extent;
    };
    using S = Config::ViewFixedPercentSizeMode;
    using A = Config::ViewFixedPercentPosMode;
    using M = Config::ViewFixedMode;
    // In a 1000 x 1000 view, 50 percent gives a 500 x 500 box. Fit keeps 1080p inside it, 500 x
    // 281; fill covers it, 500 * 1920 / 1080 = 888.9 wide. Its left edge is (1000 - 888.9) / 2 =
    // 55.6, cut to 55; starting from the cut width 888 would give 56. A texture of size 0 has no
    // aspect to divide by and gives an empty rectangle.
    const std::vector<Case> cases = {
        {"fit 1080p", M::percent, S::fit, A::center, {1920, 1080}, {250, 359}, {500, 281}},
        {"fill 1080p scales by height", M::percent, S::fill, A::center, {1920, 1080}, {55, 250}, {888, 500}},
        {"width", M::percent, S::width, A::top_left_corner, {1920, 1080}, {500, 500}, {500, 281}},
        {"height", M::percent, S::height, A::top_left_corner, {1920, 1080}, {500, 500}, {888, 500}},
        {"stretch", M::percent, S::stretch, A::center, {1920, 1080}, {250, 250}, {500, 500}},
        {"pixels as set", M::pixels, S::fit, A::center, {1920, 1080}, {0, 0}, {640, 480}},
        {"no picture", M::percent, S::fit, A::center, {0, 0}, {0, 0}, {0, 0}},
    };
    for (const Case& c : cases) {
        Config::ViewFixedData d;
        // The percentages, the corner and the pixel size keep their defaults, so the table also
        // depends on those: 50 percent for size and position, and 640 x 480 at (0, 0).
        d.mode = c.mode;
        d.percent_size_mode = c.size;
        d.percent_pos_mode = c.anchor;
        const ViewFixedPlacement p = view_fixed_placement(d, c.texture, {1000, 1000});
        EXPECT_EQ(p.topLeft, c.topLeft) << c.name;
        EXPECT_EQ(p.size, c.extent) << c.name;
    }
}

TEST(ViewFixedPlacement, HugeAndNanSettingsAreClampedNotFatal) {
    Config::ViewFixedData d;
    d.mode = Config::ViewFixedMode::percent;
    // Converting a float that does not fit into an integer is undefined in C++, so such values
    // must be limited before the conversion. The checks ask for the sign or a rough magnitude and
    // leave the exact limit open.
    d.percent_size = 1e30f;
    ViewFixedPlacement p = view_fixed_placement(d, {1920, 1080}, {1000, 1000});
    EXPECT_GT(p.size.x, 1000000);
    d.percent_size = std::numeric_limits<r32>::quiet_NaN();
    p = view_fixed_placement(d, {1920, 1080}, {1000, 1000});
    EXPECT_EQ(p.size, (Vec2i{0, 0}));
    // Back to a usable size, so that the checks below concern the position alone.
    d.percent_size = 50;
    d.percent_pos = {-1e38f, std::numeric_limits<r32>::infinity()};
    p = view_fixed_placement(d, {1920, 1080}, {1000, 1000});
    EXPECT_LT(p.topLeft.x, 0);
    EXPECT_GT(p.topLeft.y, 0);
}

TEST(ScreenArc, FlatQuadArcsAndFullCylinder) {
    std::vector<r32> pos;
    std::vector<r32> uv;
    // A curvature this close to zero is treated as flat: two triangles, 6 vertices of 3 floats,
    // make 18. A real arc would need a radius that grows without bound.
    virtual_screen_arc(0.00005f, 64, &pos, &uv);
    EXPECT_EQ(pos.size(), 18u) << "flat quad";
    for (r32 curvature : {0.5f, -0.5f}) {
        virtual_screen_arc(curvature, 64, &pos, &uv);
        // 64 segments of 6 vertices with 3 floats make 1152. The vectors still held earlier
        // results, so the exact size also shows that they are replaced and not appended to.
        ASSERT_EQ(pos.size(), 64u * 6 * 3);
        const r32 r = 2.0f / kPi; // half angle pi/2, arc length 2
        EXPECT_NEAR(pos[0], -r, 1e-5f);                             // left edge x
        EXPECT_NEAR(pos[2], curvature > 0 ? r : -r, 1e-5f);          // edges bend toward +z for positive curvature
        // A segment takes 6 * 3 = 18 floats, so this is the index of the x value where the second
        // half of the arc begins.
        const size_t middle = 32 * 18;                               // segment 32, first vertex: angle 0
        EXPECT_NEAR(pos[middle], 0.0f, 1e-5f);
        EXPECT_NEAR(pos[middle + 2], 0.0f, 1e-5f);
    }
    virtual_screen_arc(1.0f, 64, &pos, &uv);
    // At curvature 1 the arc of length 2 is a full circle, hence the radius 2 / (2 * pi). The
    // screen's middle stays at z = 0, which puts the seam on the opposite side at z = 2r.
    const r32 r = 1.0f / kPi;
    EXPECT_NEAR(pos[0], 0.0f, 1e-5f) << "angle -pi";
    EXPECT_NEAR(pos[2], 2.0f * r, 1e-5f);
    const size_t last = pos.size() - 3; // angle pi: the cylinder closes
    EXPECT_NEAR(pos[last], pos[0], 1e-5f);
    EXPECT_NEAR(pos[last + 2], pos[2], 1e-5f);
    // Circumference 2: the sum of segment chords approaches 2.
    r32 length = 0;
    for (size_t i = 0; i + 18 <= pos.size(); i += 18) {
        // The first two vertices of a segment sit at its two ends along the arc, so x at i and i +
        // 3 and z at i + 2 and i + 5 give the chord. With 64 segments the sum is about 1.9992.
        length += std::hypot(pos[i + 3] - pos[i], pos[i + 5] - pos[i + 2]);
    }
    EXPECT_NEAR(length, 2.0f, 0.01f);
}

TEST_F(VirtualScreenTest, ProgramsRebuildOnlyWhenASwitchChanges) {
    test::PictureCapture capture(&engine, pv().streams[0], test::gradient_picture(8, 8));
    auto screen = makeScreen();
    UpdateParameters params;
    auto step = [&] { screen->update(&params, Mat4::identity(), &record, &pv(), {&capture}); };
    step();
    // Taken after the first update, so the initial builds are not counted and the checks below see
    // differences alone.
    const i32 start = screen->programBuilds();
    flat().antialiasing = 0.1f;
    step();
    EXPECT_EQ(screen->programBuilds(), start + 1) << "anti-aliasing switched on";
    flat().antialiasing = 5.0f;
    step();
    flat().antialiasing = 10.0f;
    step();
    EXPECT_EQ(screen->programBuilds(), start + 1) << "strength only";
    pv().grayscale = true;
    step();
    pv().grayscale = false;
    step();
    // Switching grayscale off counts as a build of its own; the earlier program is not reused.
    EXPECT_EQ(screen->programBuilds(), start + 3) << "grayscale on and off";
    pv().basic_color_adjustments = true;
    step();
    pv().gain = {2, 2, 2};
    step();
    EXPECT_EQ(screen->programBuilds(), start + 4) << "a gain value rebuilds nothing";
    // The curve texture exists only while the curve is on.
    EXPECT_FALSE(screen->colorState()->curveTexture().isValid());
    // Edits the curve while it is switched off, which must not build a texture yet.
    pv().curve.p2 = {0.3f, 0.6f};
    step();
    EXPECT_EQ(screen->colorState()->curveBuilds(), 0);
    pv().use_curve = true;
    step();
    // A second update with the same curve must reuse the texture, so the count below stays at 1.
    step();
    EXPECT_EQ(screen->colorState()->curveBuilds(), 1);
    EXPECT_GT(capture.transfer.swaps, 0) << "update swaps the transfer's picture";
}

TEST_F(VirtualScreenTest, NanAndOversizedMeshSettingsAreClamped) {
    test::PictureCapture capture(&engine, pv().streams[0], test::gradient_picture(8, 8));
    auto screen = makeScreen();
    UpdateParameters params;
    flat().curvature = 0.5f;
    flat().subdivisions = 100000;
    screen->update(&params, Mat4::identity(), &record, &pv(), {&capture});
    // The segment count is capped at 120, so a huge value from a settings file cannot blow up the
    // mesh.
    EXPECT_EQ(screen->meshSegments(), 120);
    flat().curvature = std::numeric_limits<r32>::quiet_NaN();
    screen->update(&params, Mat4::identity(), &record, &pv(), {&capture});
    EXPECT_EQ(screen->meshSegments(), 0) << "NaN curvature draws the flat screen";
    test::OffscreenTarget target(8, 8);
    DrawParameters draw;
    // There is no check on the pixels: the call shows that the flat mesh left after the NaN
    // setting can still be drawn.
    screen->draw(&draw, Mat4::identity(), Mat4::identity(), &pv(), {&capture});
}

TEST(VideoColor, CurveEvaluationAndComparison) {
    Config::CurveData curve;
    for (r32 x = 0.0f; x <= 1.0f; x += 0.05f) {
        EXPECT_NEAR(evaluate_curve(x, curve, 20), x, 1e-4f);
    }
    curve.p1 = {0, 0.1f};
    curve.p4 = {1, 0.9f};
    // Inputs outside the curve's range take the y value of the nearest end point instead of being
    // extrapolated.
    EXPECT_FLOAT_EQ(evaluate_curve(-0.5f, curve, 8), 0.1f);
    EXPECT_FLOAT_EQ(evaluate_curve(1.5f, curve, 8), 0.9f);
    // The last argument is the number of steps used to search for the curve parameter. With none,
    // the input 0.3 is not looked at and the identity curve is read at its middle, 0.5.
    EXPECT_NEAR(evaluate_curve(0.3f, Config::CurveData{}, 0), 0.5f, 1e-6f) << "no iterations: t stays 0.5";
    Config::CurveData a;
    Config::CurveData b;
    // Comparison has a tolerance: one step of 0.0001 still counts as equal, while the second step
    // below, 0.0002 in total, counts as a change.
    b.p3.y += 0.0001f;
    EXPECT_TRUE(curves_equal(a, b));
    b.p3.y += 0.0001f;
    EXPECT_TRUE(curves_differ(a, b));
}

TEST(VideoColor, ChromaKeyColourIsTruncatedTo8BitsAndClamped) {
    const Vec3 c = chroma_key_color_8bit({0.1f, 0.75f, 0.1f});
    // 0.1 * 255 = 25.5 is cut to 25, where rounding would give 26; 0.75 * 255 = 191.25 becomes
    // 191.
    EXPECT_FLOAT_EQ(c.x, 25.0f / 255.0f);
    EXPECT_FLOAT_EQ(c.y, 191.0f / 255.0f);
    // NaN and negative values become 0 and overly large ones 1, so none of them reaches the
    // integer conversion out of range.
    const Vec3 odd = chroma_key_color_8bit({std::numeric_limits<r32>::quiet_NaN(), 1e30f, -1e30f});
    EXPECT_EQ(odd.x, 0.0f);
    EXPECT_EQ(odd.y, 1.0f);
    EXPECT_EQ(odd.z, 0.0f);
}

// What a view shows of a 2D video's screen, as the auto packer is told it:
// the picture rectangle in 1/65535 units and the share of the view.
TEST(PanoramaVideoUtils, FlatScreenVisibleRegion) {
    Mat4 behind = Mat4::identity();
    behind.m[15] = -1.0f; // every point behind the eye
    Config::CropData leftCut;
    leftCut.left = 0.25f;
    const struct Case {
        const char* name;
        Mat4 mvp;
        Vec2 half;
        Config::CropData crop;
        // x and y hold the horizontal range, z and w the vertical one. Moving the screen right by
        // 1 in clip space pushes half of it out of view and leaves 0..32768; a left crop of 0.25
        // starts the range at 16384.
        Vec4i rect;
        r32 occupation;
    } cases[] = {
        {"fills the view", Mat4::identity(), {1, 1}, {}, {0, 65535, 0, 65535}, 1.0f},
        {"a quarter of the view", Mat4::identity(), {0.5f, 0.5f}, {}, {0, 65535, 0, 65535}, 0.25f},
        {"right half out of view", Mat4::translation({1, 0, 0}), {1, 1}, {}, {0, 32768, 0, 65535}, 0.53f},
        {"cropped on the left", Mat4::identity(), {1, 1}, leftCut, {16384, 65535, 0, 65535}, 1.0f},
        {"out of view", Mat4::translation({5, 0, 0}), {1, 1}, {}, {0, 0, 0, 0}, 0.0f},
        {"behind the eye", behind, {1, 1}, {}, {0, 0, 0, 0}, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ScreenVisibleRegion r = flat_screen_visible_region(c.mvp, c.half, c.crop);
        // Compared exactly, unlike the sphere and cube tests below, which allow 200 units of
        // deviation.
        EXPECT_EQ(r.rect.x, c.rect.x);
        EXPECT_EQ(r.rect.y, c.rect.y);
        EXPECT_EQ(r.rect.z, c.rect.z);
        EXPECT_EQ(r.rect.w, c.rect.w);
        EXPECT_NEAR(r.occupation, c.occupation, 0.01f);
    }
}

// What a view from the sphere's centre shows of an equirectangular picture:
// the picture rectangle around the view direction (u 0.5 along -z), the
// whole width for a view across the picture's edges (along +z), nothing of
// a 180-degree picture behind the viewer.
TEST(PanoramaVideoUtils, EquirectVisibleRegion) {
    const Mat4 ahead = perspective_90() * mat4_look_at({0, 0, 0}, {0, 0, -1}, {0, 1, 0});
    const Mat4 behind = perspective_90() * mat4_look_at({0, 0, 0}, {0, 0, 1}, {0, 1, 0});
    Config::CropData halfWidth;
    // Cropping stretches the remaining half over the full sphere, so the horizontal range ahead is
    // halved: 24576..40959 becomes 12288..20480.
    halfWidth.right = 0.5f;
    const struct Case {
        const char* name;
        Mat4 mvp;
        // A 180-degree picture spreads its width over half the turn, so the same 90-degree view
        // takes half of it, 16384..49151, instead of a quarter.
        bool is180;
        Config::CropData crop;
        Vec4i rect;
        r32 occupation;
    } cases[] = {
        // u 0.375..0.625 (45 degrees either side), v 0.25..0.75 (the top and bottom edges' middles).
        {"ahead", ahead, false, {}, {24576, 40959, 16384, 49151}, 1.0f},
        {"ahead, picture cropped to its left half", ahead, false, halfWidth, {12288, 20480, 16384, 49151}, 1.0f},
        {"ahead, 180 degrees", ahead, true, {}, {16384, 49151, 16384, 49151}, 1.0f},
        {"behind: across the edges", behind, false, {}, {0, 65535, 16384, 49151}, 1.0f},
        {"behind, 180 degrees", behind, true, {}, {0, 0, 0, 0}, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ScreenVisibleRegion r = equirect_visible_region(c.mvp, c.is180, c.crop);
        // 200 of 65535 units is about 0.3 percent of the picture, enough for differences from
        // sampling the view at a limited number of points.
        EXPECT_NEAR(r.rect.x, c.rect.x, 200);
        EXPECT_NEAR(r.rect.y, c.rect.y, 200);
        EXPECT_NEAR(r.rect.z, c.rect.z, 200);
        EXPECT_NEAR(r.rect.w, c.rect.w, 200);
        EXPECT_NEAR(r.occupation, c.occupation, 0.01f);
    }
}

// What a view from the cube's centre shows of a 3 x 2 cubemap picture: the
// cell of the face ahead (-Z: the middle cell of the lower row; +Z: the
// right one), narrowed by the faces' extra angle and the crop; nothing of a
// cube behind a viewer outside it.
TEST(PanoramaVideoUtils, CubemapVisibleRegion) {
    const Mat4 p = perspective_90();
    const Mat4 ahead = p * mat4_look_at({0, 0, 0}, {0, 0, -1}, {0, 1, 0});
    const Mat4 behind = p * mat4_look_at({0, 0, 0}, {0, 0, 1}, {0, 1, 0});
    // The eye stands at z = 5 and looks toward +z, so the cube around the origin lies completely
    // behind it.
    const Mat4 away = p * mat4_look_at({0, 0, 5}, {0, 0, 10}, {0, 1, 0});
    Config::CropData halfWidth;
    halfWidth.right = 0.5f;
    const struct Case {
        const char* name;
        Mat4 mvp;
        // With 10 degrees the cell's half width of 10922.5 units shrinks by 0.854 to about 9328,
        // which around the centre 32767.5 gives 23439..42096. The vertical range shrinks by the
        // same factor.
        r32 extraAngle;
        Config::CropData crop;
        Vec4i rect;
        r32 occupation;
    } cases[] = {
        // u 1/3..2/3, v 1/2..1: the whole -Z cell.
        {"ahead", ahead, 0.0f, {}, {21845, 43690, 32768, 65535}, 1.0f},
        // Faces 10 degrees wider: the view's 90 degrees are tan(40.5 degrees) of the cell's half.
        {"ahead, faces 10 degrees wider", ahead, 10.0f, {}, {23439, 42096, 35158, 63144}, 1.0f},
        {"ahead, picture cropped to its left half", ahead, 0.0f, halfWidth, {10923, 21845, 32768, 65535}, 1.0f},
        {"behind", behind, 0.0f, {}, {43690, 65535, 32768, 65535}, 1.0f},
        {"outside, looking away", away, 0.0f, {}, {0, 0, 0, 0}, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ScreenVisibleRegion r = cubemap_visible_region(c.mvp, c.extraAngle, c.crop);
        EXPECT_NEAR(r.rect.x, c.rect.x, 200);
        EXPECT_NEAR(r.rect.y, c.rect.y, 200);
        EXPECT_NEAR(r.rect.z, c.rect.z, 200);
        EXPECT_NEAR(r.rect.w, c.rect.w, 200);
        EXPECT_NEAR(r.occupation, c.occupation, 0.01f);
    }
}

TEST(PanoramaVideoUtils, RoundUpToMultiple) {
    EXPECT_EQ(round_up_to_multiple(10, 4), 12);
    EXPECT_EQ(round_up_to_multiple(12, 4), 12);
    EXPECT_EQ(round_up_to_multiple(0, 32), 0);
    // The next multiple of 4 above -3 is 0, so a negative input does not turn into a negative size
    // here.
    EXPECT_EQ(round_up_to_multiple(-3, 4), 0);
}

} // namespace
} // namespace Kavo
