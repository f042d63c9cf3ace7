// Sampling a rig camera's image through a virtual pinhole camera: the visible
// area follows the lens, max_theta and the crop; the scalar and 8-lane loops
// agree but for their documented differences; bad requests leave the output
// alone. Sources are coded: a pixel's colour names the source pixel it came
// from (R = x, G = y, B = 255), so an output pixel says where it was read.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "math/quaternion.h"
#include "services/plugin_impl/image_sampler.h"

namespace Kavo {
namespace {

// Pixels together with a Frame that points into them. Returning or moving an Image keeps the
// vector's buffer and so the pointer, but a copied Image would have a frame that still points at
// the first one's bytes.
struct Image {
    std::vector<u8> bytes;
    Frame frame;
};

// Builds the coded RGB picture with tightly packed rows. Coordinates are stored in single bytes,
// so sides must not exceed 256 or the codes repeat. The constant blue keeps source pixel (0, 0)
// distinct from black.
Image coded_source(i32 width, i32 height) {
    Image image;
    image.bytes.resize(static_cast<size_t>(width * height * 3));
    for (i32 y = 0; y < height; ++y) {
        for (i32 x = 0; x < width; ++x) {
            u8* p = &image.bytes[static_cast<size_t>((y * width + x) * 3)];
            p[0] = static_cast<u8>(x);
            p[1] = static_cast<u8>(y);
            p[2] = 255;
        }
    }
    image.frame.width = width;
    image.frame.height = height;
    image.frame.format = VideoCaptureFormat::rgb;
    image.frame.planes[0] = image.bytes.data();
    image.frame.sizes[0] = width * height * 3;
    image.frame.strides[0] = width * 3;
    return image;
}

// An equidistant lens (r = theta, so theta = 1 reaches the top edge) at the rig
// origin looking down -z, and a virtual camera at the same place looking the
// same way with a 92 degree horizontal field of view.
CameraViewRequest straight_request(i32 width = 64, i32 height = 48) {
    CameraViewRequest r;
    r.camera.k[0] = 1.0f;
    // Far enough out not to limit the default view, whose corners lie about 0.91 rad from the
    // axis. They are also inside the source image, so the default output has no black pixels.
    r.camera.maxTheta = 1.5f;
    r.target = Vec3{0, 0, -1};
    r.up = Vec3{0, 1, 0};
    r.fov = 1.6f;
    r.width = width;
    r.height = height;
    return r;
}

// Samples into an output of exactly the requested size. The fill value 0xab is neither black nor a
// coded colour, so pixels that were left unwritten can be told apart. Width and height must be
// positive.
std::vector<u8> render(const CameraViewRequest& request, const Frame& source, SamplerLoop loop) {
    std::vector<u8> out(static_cast<size_t>(request.width * request.height * 3), 0xab);
    sample_camera_view(request, source, out.data(), static_cast<i64>(out.size()), loop);
    return out;
}

// Black marks a pixel for which the source had nothing to show; with a coded source, whose blue is
// 255, it cannot be a real source pixel.
bool is_black(const u8* p) {
    return p[0] == 0 && p[1] == 0 && p[2] == 0;
}

// The loops this processor can run. The avx2 loop is added after a check because its instructions
// would end the program on a processor without them.
std::vector<SamplerLoop> loops() {
    std::vector<SamplerLoop> result{SamplerLoop::scalar};
    if (cpu_has_avx2()) {
        result.push_back(SamplerLoop::avx2);
    }
    return result;
}

const char* loop_name(SamplerLoop loop) {
    return loop == SamplerLoop::scalar ? "scalar" : "avx2";
}

i32 count_black(const std::vector<u8>& out) {
    i32 n = 0;
    for (size_t i = 0; i < out.size(); i += 3) {
        n += is_black(&out[i]) ? 1 : 0;
    }
    return n;
}

TEST(ImageSamplerTest, ScalarAndVectorLoopsAgreeButForTheDocumentedDifferences) {
    if (!cpu_has_avx2()) {
        GTEST_SKIP() << "no AVX2 and FMA on this processor";
    }
    // Two turns about different axes, so combining the rig and camera rotations in the wrong order
    // gives a different view.
    const Quat tilt = quat_from_axis_angle(0.4f, Vec3{1, 0.3f, 0});
    const Quat roll = quat_from_axis_angle(-0.25f, Vec3{0, 0, 1});
    struct Case {
        const char* name;
        std::function<void(CameraViewRequest*)> change;
        r32 maxBorderShare;    // pixels black in one output only: crop, mask and max_theta borders
        r32 maxNeighbourShare; // pixels showing a neighbouring source pixel: rounding
    };
    const std::vector<Case> cases = {
        {"straight view inside the image", [](CameraViewRequest*) {}, 0.0f, 0.02f},
        {"output width not a multiple of 8",
         [](CameraViewRequest* r) {
             // 61 is 7 * 8 + 5, so every row leaves five pixels over after the full groups of
             // eight.
             r->width = 61;
             r->height = 37;
         },
         0.0f, 0.02f},
        {"rotated rig and camera, lens offset and higher terms",
         [&](CameraViewRequest* r) {
             r->camera.globalRotation = tilt;
             r->camera.rotation = roll;
             r->camera.offset[0] = 0.05f;
             r->camera.offset[1] = -0.03f;
             r->camera.k[0] = 0.95f;
             r->camera.k[2] = -0.04f;
             r->camera.k[4] = 0.002f;
             // The target lies 2 units along the lens axis after both rotations, so the virtual
             // camera looks where the turned lens looks. Up follows the tilt alone, which leaves
             // the roll visible between the two cameras.
             r->target = quat_rotate(quat_mul(tilt, roll), Vec3{0, 0, -2});
             r->up = quat_rotate(tilt, Vec3{0, 1, 0});
         },
         0.0f, 0.02f},
        {"camera off the rig centre",
         [](CameraViewRequest* r) {
             r->camera.position = Vec3{0.3f, -0.2f, 0.1f};
             // Same x and y as the camera, so the view still runs straight along -z and only the
             // position differs from the default request.
             r->target = Vec3{0.3f, -0.2f, -1.5f};
         },
         0.0f, 0.02f},
        {"crop and circular mask in view",
         [](CameraViewRequest* r) {
             r->crop = SamplerImageCrop{0.1f, 0.15f, 0.05f, 0.1f, 0.1f};
             // Widened so that the cropped borders come into view; with the default field of view
             // fewer of them would be crossed.
             r->fov = 2.4f;
         },
         0.02f, 0.02f},
        {"max_theta inside the view", [](CameraViewRequest* r) { r->camera.maxTheta = 0.65f; }, 0.02f, 0.02f},
    };
    const Image source = coded_source(64, 48);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CameraViewRequest request = straight_request();
        c.change(&request);
        const std::vector<u8> scalar = render(request, source.frame, SamplerLoop::scalar);
        const std::vector<u8> vector = render(request, source.frame, SamplerLoop::avx2);
        const i32 pixels = request.width * request.height;
        i32 border = 0;
        i32 neighbour = 0;
        for (i32 i = 0; i < pixels; ++i) {
            const u8* a = &scalar[static_cast<size_t>(i * 3)];
            const u8* b = &vector[static_cast<size_t>(i * 3)];
            if (a[0] == b[0] && a[1] == b[1] && a[2] == b[2]) {
                continue;
            }
            // Tested before the colour distance: at a border one loop may give black and the other
            // a coded colour, which is a large difference but a permitted one, counted apart.
            if (is_black(a) || is_black(b)) {
                ++border;
                continue;
            }
            ++neighbour;
            // Red holds the source column and green the source row, so a difference of 1 means
            // that the loops rounded to adjacent source pixels.
            EXPECT_LE(std::abs(a[0] - b[0]), 1) << "pixel " << i % request.width << ", " << i / request.width;
            EXPECT_LE(std::abs(a[1] - b[1]), 1) << "pixel " << i % request.width << ", " << i / request.width;
        }
        // Without this check, two outputs that are black all over would agree and the case would
        // prove nothing.
        EXPECT_LT(count_black(scalar), pixels * 3 / 4) << "the case must show the source";
        // Shares become whole pixels by rounding down: 0.02 of 64 * 48 = 3072 gives 61. A share of
        // 0 allows no border difference at all.
        EXPECT_LE(border, static_cast<i32>(c.maxBorderShare * static_cast<r32>(pixels)));
        EXPECT_LE(neighbour, static_cast<i32>(c.maxNeighbourShare * static_cast<r32>(pixels)));
    }
}

TEST(ImageSamplerTest, VisibleAreaFollowsLensMaxThetaAndCrop) {
    const Image source = coded_source(64, 48);
    for (SamplerLoop loop : loops()) {
        SCOPED_TRACE(loop_name(loop));
        {
            SCOPED_TRACE("looking away from the source camera");
            CameraViewRequest request = straight_request();
            // Turns the view around, so every output ray is more than 2 rad from the lens axis,
            // well past max_theta of 1.5.
            request.target = Vec3{0, 0, 1};
            EXPECT_EQ(count_black(render(request, source.frame, loop)), request.width * request.height);
        }
        {
            SCOPED_TRACE("max_theta below the angle of the image corners");
            CameraViewRequest request = straight_request();
            // The lit part is a disc around the centre. Its radius is tan(0.3) / tan(0.8) * 32, or
            // about 9.6 output pixels, so roughly 290 of the 3072 pixels are lit and the rest are
            // black.
            request.camera.maxTheta = 0.3f;
            const std::vector<u8> out = render(request, source.frame, loop);
            // The output centre looks along the optical axis; its corner at
            // about 0.9 rad from it lies inside the image but past max_theta.
            const u8* centre = &out[static_cast<size_t>((24 * 64 + 32) * 3)];
            EXPECT_FALSE(is_black(centre));
            EXPECT_TRUE(is_black(&out[0]));
            const i32 black = count_black(out);
            EXPECT_GT(black, 64 * 48 / 2);
            EXPECT_LT(black, 64 * 48);
        }
        {
            SCOPED_TRACE("a quarter of the width cropped on the left");
            CameraViewRequest request = straight_request();
            request.crop.left = 0.25f;
            const std::vector<u8> out = render(request, source.frame, loop);
            i32 blackRows = 0;
            for (i32 y = 0; y < 48; ++y) {
                const u8* row = &out[static_cast<size_t>(y * 64 * 3)];
                // Looks at the first pixel of the row. The middle row starts 0.8 rad left of the
                // axis, which is source column (0.5 - 0.8 / (64 / 48) * 0.5) * 64 = 12.8. That
                // lies in the cropped part, so the pixel must be black.
                blackRows += is_black(row) ? 1 : 0;
                for (i32 x = 0; x < 64; ++x) {
                    const u8* p = row + x * 3;
                    if (!is_black(p)) {
                        // A quarter of 64 columns is 16, and red is the source column, so a lit
                        // pixel with a smaller value was read from the cropped part.
                        EXPECT_GE(p[0], 16) << "source column left of the crop at " << x << ", " << y;
                    }
                }
            }
            EXPECT_EQ(blackRows, 48);
            EXPECT_FALSE(is_black(&out[static_cast<size_t>((24 * 64 + 32) * 3)]));
        }
    }
}

// A source 4 pixels wide whose first column is red: with the left half
// cropped, the first column can only show up when a coordinate that rounds to
// the width is read as the first pixel of the next row.
TEST(ImageSamplerTest, PixelsPastTheRightEdgeNeverReadTheNextRow) {
    std::vector<u8> bytes(4 * 4 * 3);
    for (i32 y = 0; y < 4; ++y) {
        for (i32 x = 0; x < 4; ++x) {
            u8* p = &bytes[static_cast<size_t>((y * 4 + x) * 3)];
            // Red marks the first column and green the other three, so one look at an output pixel
            // tells whether the first column was read.
            p[0] = x == 0 ? 255 : 0;
            p[1] = x == 0 ? 0 : 255;
            p[2] = 0;
        }
    }
    Frame source;
    source.width = 4;
    source.height = 4;
    source.format = VideoCaptureFormat::rgb;
    source.planes[0] = bytes.data();
    source.sizes[0] = 48;
    // Rows follow each other without padding, so column 4 of row y has the same address as column
    // 0 of row y + 1. That makes a read past the edge show up as red.
    source.strides[0] = 12;
    CameraViewRequest request = straight_request(200, 150);
    request.fov = 2.6f; // wider than the lens: the image's right edge is in view
    // Hides columns 0 and 1, so a red output pixel cannot come from reading column 0 properly.
    request.crop.left = 0.5f;
    for (SamplerLoop loop : loops()) {
        SCOPED_TRACE(loop_name(loop));
        const std::vector<u8> out = render(request, source, loop);
        i32 red = 0;
        i32 green = 0;
        for (size_t i = 0; i < out.size(); i += 3) {
            red += out[i] == 255 ? 1 : 0;
            green += out[i + 1] == 255 ? 1 : 0;
        }
        EXPECT_EQ(red, 0);
        // Guards against an output without any source pixels, which would have no red in it
        // either.
        EXPECT_GT(green, 0);
        // The band right of the image stays black.
        EXPECT_TRUE(is_black(&out[static_cast<size_t>((75 * 200 + 199) * 3)]));
    }
}

TEST(ImageSamplerTest, PointOnTheOpticalAxisLandsOnTheLensCentre) {
    SamplerCameraView camera = straight_request().camera;
    // Shifts the lens centre sideways, so a projection that ignores the offset would land on
    // column 32 instead.
    camera.offset[0] = 0.1f;
    const SamplerImageCrop crop;
    const SamplerProjection scalar = sampler_project_point(camera, crop, 64, 48, Vec3{0, 0, -2});
    EXPECT_TRUE(scalar.valid);
    // With the numbers put in: 0.1 / 1.3333 * 0.5 + 0.5 = 0.5375, times 64 gives column 34.4. The
    // offset is in units of half the image height, hence the division by the aspect ratio.
    EXPECT_FLOAT_EQ(scalar.pixelX, (0.1f / (64.0f / 48.0f) * 0.5f + 0.5f) * 64.0f);
    EXPECT_FLOAT_EQ(scalar.pixelY, 24.0f);
    if (cpu_has_avx2()) {
        const r32 x[8] = {0, 0.5f, 0, 0, 0, 0, 0, 0};
        const r32 y[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        // Depth must not matter on the axis, so the lanes range from 5 units down to 1e-7, where
        // dividing by a tiny length could go wrong. Lane 1 is off the axis, so that lanes which
        // are swapped or share a result are noticed.
        const r32 z[8] = {-2, -2, -1, -0.001f, -1e-7f, -5, -3, -2};
        SamplerProjection lanes[8];
        camera_view_project_points_8(camera, crop, 64, 48, x, y, z, lanes);
        for (int i = 0; i < 8; ++i) {
            SCOPED_TRACE(i);
            EXPECT_TRUE(lanes[i].valid);
            if (i != 1) {
                EXPECT_NEAR(lanes[i].pixelX, scalar.pixelX, 1e-4f);
                EXPECT_NEAR(lanes[i].pixelY, 24.0f, 1e-4f);
            }
        }
        // Lane 1 has no simple expected value, so the scalar projection of the same point serves
        // as the reference.
        const SamplerProjection off = sampler_project_point(camera, crop, 64, 48, Vec3{0.5f, 0, -2});
        EXPECT_NEAR(lanes[1].pixelX, off.pixelX, 1e-3f);
        EXPECT_NEAR(lanes[1].pixelY, off.pixelY, 1e-3f);
    }
    // The output pixel looking along the axis shows the source's centre.
    const Image source = coded_source(64, 48);
    for (SamplerLoop loop : loops()) {
        SCOPED_TRACE(loop_name(loop));
        // Uses a fresh request without the lens offset, so the centre pixel must show source pixel
        // (32, 24) exactly.
        const std::vector<u8> out = render(straight_request(), source.frame, loop);
        const u8* centre = &out[static_cast<size_t>((24 * 64 + 32) * 3)];
        EXPECT_EQ(centre[0], 32);
        EXPECT_EQ(centre[1], 24);
    }
}

TEST(ImageSamplerTest, RequestsThatCannotBeServedLeaveTheOutputAlone) {
    const Image source = coded_source(64, 48);
    std::vector<u8> v210(static_cast<size_t>(v210_row_bytes(64) * 48));
    Frame v210Frame;
    v210Frame.width = 64;
    v210Frame.height = 48;
    v210Frame.format = VideoCaptureFormat::v210;
    v210Frame.planes[0] = v210.data();
    v210Frame.sizes[0] = static_cast<i32>(v210.size());
    v210Frame.strides[0] = v210_row_bytes(64);
    // Copying a Frame copies its pointers, not the pixels, so these variants share the source's
    // bytes and differ from it in a single field.
    Frame missingPlane = source.frame;
    missingPlane.planes[0] = nullptr;
    Frame shortPlane = source.frame;
    // One byte less than 48 rows of 192 bytes, so the last row would be read past the stated end
    // of the plane.
    shortPlane.sizes[0] -= 1;

    const CameraViewRequest request = straight_request();
    const i64 size = 64 * 48 * 3;
    struct Case {
        const char* name;
        const Frame* frame;
        i64 outSize;
        i32 width;
        i32 height;
    };
    // Each row breaks one condition and keeps the others. In particular, -64 * -48 still equals
    // 3072 and a zero width matches an output size of 0, so comparing the size with the product is
    // not enough to refuse them.
    const Case cases[] = {
        {"output one byte short", &source.frame, size - 1, 64, 48},
        {"output one byte long", &source.frame, size + 1, 64, 48},
        {"v210 source", &v210Frame, size, 64, 48},
        {"source without its plane", &missingPlane, size, 64, 48},
        {"source plane shorter than its rows", &shortPlane, size, 64, 48},
        {"negative sides whose product matches", &source.frame, size, -64, -48},
        {"zero width", &source.frame, 0, 0, 48},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CameraViewRequest r = request;
        r.width = c.width;
        r.height = c.height;
        // Eight bytes longer than a full image, so the case that claims one byte too many still
        // stays inside the buffer, and a write just past the image would be seen.
        std::vector<u8> out(static_cast<size_t>(size + 8), 0xab);
        // Called directly and not through render, which would size the output from the request and
        // so could not pass a wrong size or negative sides.
        sample_camera_view(r, *c.frame, out.data(), c.outSize);
        for (size_t i = 0; i < out.size(); ++i) {
            ASSERT_EQ(out[i], 0xab) << "byte " << i;
        }
    }
    // A null output is refused without touching anything.
    sample_camera_view(request, source.frame, nullptr, size);
}

TEST(ImageSamplerTest, Nv12SourceIsConvertedAndSampled) {
    const i32 w = 64;
    const i32 h = 48;
    std::vector<u8> luma(static_cast<size_t>(w * h), 180);
    // One chroma pair serves a block of 2 by 2 pixels, so this plane has half the rows at the full
    // row width in bytes. The value 128 means no colour.
    std::vector<u8> chroma(static_cast<size_t>(w * h / 2), 128);
    Frame nv12;
    nv12.width = w;
    nv12.height = h;
    nv12.format = VideoCaptureFormat::nv12;
    nv12.planes[0] = luma.data();
    nv12.planes[1] = chroma.data();
    nv12.sizes[0] = w * h;
    nv12.sizes[1] = w * h / 2;
    nv12.strides[0] = w;
    nv12.strides[1] = w;
    for (SamplerLoop loop : loops()) {
        SCOPED_TRACE(loop_name(loop));
        CameraViewRequest request = straight_request();
        // Limits the view to a disc in the middle, so one output shows both a converted pixel and
        // the black outside.
        request.camera.maxTheta = 0.3f;
        const std::vector<u8> out = render(request, nv12, loop);
        const u8* centre = &out[static_cast<size_t>((24 * 64 + 32) * 3)];
        // Video-range luma 180 with neutral chroma is an even grey.
        EXPECT_NEAR(centre[0], 190, 4);
        EXPECT_EQ(centre[0], centre[1]);
        EXPECT_EQ(centre[1], centre[2]);
        EXPECT_TRUE(is_black(&out[0])) << "outside max_theta";
    }
}

TEST(ImageSamplerTest, DegenerateVirtualCamerasGiveBlackNotGarbage) {
    const Image source = coded_source(64, 48);
    struct Case {
        const char* name;
        std::function<void(CameraViewRequest*)> change;
    };
    const Case cases[] = {
        {"target at the world origin (no depth range)",
         [](CameraViewRequest* r) {
             r->target = Vec3{};
         }},
        {"zero field of view",
         [](CameraViewRequest* r) {
             r->fov = 0.0f;
         }},
        {"singular model",
         [](CameraViewRequest* r) {
             // Scaling by zero flattens everything to a point, so this matrix has no inverse.
             r->model = Mat4::scale(Vec3{0, 0, 0});
         }},
    };
    for (SamplerLoop loop : loops()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(loop_name(loop)) + ": " + c.name);
            CameraViewRequest request = straight_request();
            c.change(&request);
            const std::vector<u8> out = render(request, source.frame, loop);
            for (size_t i = 0; i < out.size(); i += 3) {
                const u8* p = &out[i];
                // Either result is accepted: black, or a pixel from the source, recognised by its
                // blue of 255. An unwritten pixel has 0xab there and fails, so the loops must fill
                // the whole output even for these requests.
                ASSERT_TRUE(is_black(p) || p[2] == 255)
                    << "pixel " << i / 3 << " is neither black nor from the source";
            }
        }
    }
}

// The ray of an output pixel passes through what that pixel shows.
TEST(ImageSamplerTest, PixelRaysMatchTheSampledImage) {
    CameraViewRequest request = straight_request();
    request.camera.position = Vec3{0.2f, 0.1f, 0.0f};
    request.target = Vec3{0.5f, 0.3f, -1.5f};
    request.up = Vec3{0.1f, 1.0f, 0.0f};

    // Pixel coordinates run from 0 to the full width, so 0 and 64 are the outer edges of the view,
    // and the angle between their rays is the whole field of view. The middle is (32, 24).
    const Ray left = view_pixel_to_ray(request, Vec2{0.0f, 24.0f});
    const Ray right = view_pixel_to_ray(request, Vec2{64.0f, 24.0f});
    const Ray centre = view_pixel_to_ray(request, Vec2{32.0f, 24.0f});
    EXPECT_NEAR(std::acos(dot(left.direction, right.direction)), request.fov, 1e-3f);
    EXPECT_NEAR(length(centre.direction), 1.0f, 1e-5f);
    const Vec3 toTarget = normalize(request.target - request.camera.position);
    // Both vectors have length 1, so a dot product of 1 means that the centre ray points at the
    // target.
    EXPECT_NEAR(dot(centre.direction, toTarget), 1.0f, 1e-5f);
    EXPECT_NEAR(centre.origin.x, 0.2f, 1e-6f);
    EXPECT_NEAR(centre.origin.y, 0.1f, 1e-6f);

    const Image source = coded_source(64, 48);
    const std::vector<u8> out = render(request, source.frame, SamplerLoop::scalar);
    i32 checked = 0;
    // A coarse grid of 5 rows and 6 columns, 30 pixels in all; the odd steps spread them unevenly
    // over the output.
    for (i32 y = 3; y < 48; y += 9) {
        for (i32 x = 5; x < 64; x += 11) {
            SCOPED_TRACE(testing::Message() << "pixel " << x << ", " << y);
            const Ray ray = view_pixel_to_ray(request, Vec2{static_cast<r32>(x), static_cast<r32>(y)});
            // Follows the ray for 2 units and projects that point back into the source. The rays
            // start at the source camera's own position, so the distance chosen does not change
            // the pixel it lands on.
            const SamplerProjection p = sampler_project_point(request.camera, request.crop, 64, 48,
                                                              ray.origin + ray.direction * 2.0f);
            const u8* shown = &out[static_cast<size_t>((y * 64 + x) * 3)];
            ASSERT_TRUE(p.valid);
            ASSERT_FALSE(is_black(shown));
            // The colours give the source column and row that were sampled, so they must match the
            // projected position to within one pixel of rounding.
            EXPECT_LE(std::abs(shown[0] - static_cast<i32>(std::round(p.pixelX))), 1);
            EXPECT_LE(std::abs(shown[1] - static_cast<i32>(std::round(p.pixelY))), 1);
            ++checked;
        }
    }
    // Makes sure the grid was really walked, since loops that never ran would pass without
    // checking anything.
    EXPECT_GT(checked, 0);
}

} // namespace
} // namespace Kavo
