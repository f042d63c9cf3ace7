// The GPU image filter against its CPU reference on a small image.

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "gl_test_fixture.h"
#include "graphics/im_draw/image_filter.h"
#include "graphics/im_draw/image_filter_reference.h"

using namespace Kavo;

namespace {

// The width must stay above 12 because random_image paints column 12. Unequal sides make a mix-up
// of x and y show as wrong pixels or a wrong size.
constexpr i32 kW = 17;
constexpr i32 kH = 13;

// The standard fixes the sequence of std::mt19937, so a seed gives the same picture on every
// platform. Each channel is a whole number of 255ths, which upload turns back into the same byte,
// so the GPU and the CPU reference start from identical input.
RgbImage random_image(u32 seed) {
    std::mt19937 rng(seed);
    RgbImage image(kW, kH);
    for (r32& v : image.rgb) {
        v = static_cast<r32>(rng() % 256) / 255.0f;
    }
    // A hard edge and a bright line give the edge-aware filters something to keep.
    for (i32 y = 0; y < kH; ++y) {
        for (i32 c = 0; c < 3; ++c) {
            image.at(12, y, c) = 1.0f;
        }
    }
    return image;
}

// Expects channels within 0 to 1, since nothing is clamped before the cast to a byte. Alpha keeps
// the 255 that fills the buffer.
Texture upload(const RgbImage& image) {
    std::vector<u8> rgba(static_cast<size_t>(image.width) * image.height * 4, 255);
    for (size_t i = 0; i < static_cast<size_t>(image.width) * image.height; ++i) {
        for (size_t c = 0; c < 3; ++c) {
            // Rounding matters here: n / 255.0f * 255.0f can land just below n, and plain
            // truncation would then store n - 1.
            rgba[i * 4 + c] = static_cast<u8>(std::lround(image.rgb[i * 3 + c] * 255.0f));
        }
    }
    Texture t = Texture::create({image.width, image.height}, TextureKind::Tex2d, TextureFormat::RGBA,
                                TextureFilter::Nearest, TextureWrap::ClampToEdge);
    t.uploadBytes({rgba.data(), static_cast<i32>(rgba.size())});
    return t;
}

// The buffer holds three bytes per pixel with no room for row padding, so a row of 17 pixels takes
// exactly 51 bytes.
RgbImage download(Texture t) {
    const i32 w = t.getWidth(), h = t.getHeight();
    std::vector<u8> rgb(static_cast<size_t>(w) * h * 3);
    t.download({rgb.data(), static_cast<i32>(rgb.size())});
    RgbImage image(w, h);
    for (size_t i = 0; i < rgb.size(); ++i) {
        image.rgb[i] = rgb[i] / 255.0f;
    }
    return image;
}

// Returns the largest error of any single channel, so one bad pixel cannot be averaged away. The
// loop runs over the size of `a`, so both images must have the same dimensions.
r32 max_difference(const RgbImage& a, const RgbImage& b) {
    r32 worst = 0.0f;
    for (size_t i = 0; i < a.rgb.size(); ++i) {
        worst = std::fmax(worst, std::fabs(a.rgb[i] - b.rgb[i]));
    }
    return worst;
}

// The settings are filled by position: filter type, kernel, passes, sharpen amount, edge cutoff.
// For example, {1, 1, 1, 1.5f, 0.1f} is type 1 with kernel 1, one pass, amount 1.5 and cutoff 0.1.
struct FilterCase {
    const char* name;
    ImageFilterSettings settings;
};

class ImageFilterMatchesReference : public ::testing::TestWithParam<FilterCase> {};

} // namespace

TEST_P(ImageFilterMatchesReference, OnASmallImage) {
    KAVO_REQUIRE_GL();
    auto filter = ImageFilter::create();
    const RgbImage input = random_image(7);
    // `previous` carries the reference's history between calls. It starts empty to match the newly
    // created filter, which has not seen a frame either.
    RgbImage expected, previous;
    image_filter_reference(GetParam().settings, input, expected, previous);
    filter->apply(GetParam().settings, upload(input));
    const RgbImage actual = download(filter->getOutput());
    // Each pass is stored in 8 bits on both sides; rounding may differ by one step per pass.
    EXPECT_LE(max_difference(actual, expected), 3.0f / 255.0f) << GetParam().name;
}

// Every stateless case, in turn and back again, through one filter: each
// filter's program is built by its first pass and must stay its own.
const FilterCase kStatelessCases[] = {
    {"blur_box3", {2, 0, 1, 0.0f, 0.0f}},       {"sharpen_gauss3", {0, 5, 1, 1.0f, 0.0f}},
    {"blur_with_edges", {1, 1, 1, 1.5f, 0.1f}}, {"bilateral", {3, 0, 1, 0.0f, 0.0f}},
    {"median", {4, 0, 1, 0.0f, 0.0f}},          {"blur_gauss15", {2, 9, 1, 0.0f, 0.0f}},
};

TEST(ImageFilter, OneFilterRunsEveryKindInTurn) {
    KAVO_REQUIRE_GL();
    auto filter = ImageFilter::create();
    const RgbImage input = random_image(11);
    // One upload serves all the cases, so a filter that wrote into its input would spoil the
    // comparisons after it.
    const Texture source = upload(input);
    // The second round returns to each filter after the others have run. blur_box3 then follows
    // blur_gauss15, which has the same type but another kernel, so a kernel left over from the
    // earlier case would show.
    for (int round = 0; round < 2; ++round) {
        for (const FilterCase& c : kStatelessCases) {
            RgbImage expected, previous;
            image_filter_reference(c.settings, input, expected, previous);
            filter->apply(c.settings, source);
            EXPECT_LE(max_difference(download(filter->getOutput()), expected), 3.0f / 255.0f)
                << c.name << " round " << round;
        }
    }
}

// The lambda turns each case name into part of the test name, so names must be unique and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Filters, ImageFilterMatchesReference,
                         ::testing::Values(FilterCase{"blur_box3", {2, 0, 1, 0.0f, 0.0f}},
                                           FilterCase{"blur_box15", {2, 4, 1, 0.0f, 0.0f}},
                                           FilterCase{"blur_gauss5_two_passes", {2, 6, 2, 0.0f, 0.0f}},
                                           FilterCase{"blur_gauss15", {2, 9, 1, 0.0f, 0.0f}},
                                           FilterCase{"sharpen_gauss3", {0, 5, 1, 1.0f, 0.0f}},
                                           FilterCase{"sharpen_zero_is_identity", {0, 1, 1, 0.0f, 0.0f}},
                                           FilterCase{"blur_with_edges", {1, 1, 1, 1.5f, 0.1f}},
                                           FilterCase{"bilateral", {3, 0, 1, 0.0f, 0.0f}},
                                           FilterCase{"median", {4, 0, 1, 0.0f, 0.0f}},
                                           FilterCase{"median_two_passes", {4, 0, 2, 0.0f, 0.0f}},
                                           FilterCase{"motion_blur_first_frame", {5, 7, 1, 0.5f, 0.0f}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Checks against worked numbers instead of the CPU reference, so an error shared by both
// implementations would still be caught. 1/9 is about 28.3 steps of 255, stored as a whole step,
// hence the tolerance of 1.5 steps.
TEST(ImageFilter, Box3SpreadsOnePixelIntoANinth) {
    KAVO_REQUIRE_GL();
    RgbImage dot(9, 9);
    for (i32 c = 0; c < 3; ++c) {
        dot.at(4, 4, c) = 1.0f;
    }
    auto filter = ImageFilter::create();
    filter->apply({2, 0, 1, 0.0f, 0.0f}, upload(dot));
    const RgbImage out = download(filter->getOutput());
    // The window is one pixel wider on each side than the 3x3 block, so it also proves that
    // nothing spreads further.
    for (i32 y = 2; y <= 6; ++y) {
        for (i32 x = 2; x <= 6; ++x) {
            const bool inside = std::abs(x - 4) <= 1 && std::abs(y - 4) <= 1;
            EXPECT_NEAR(out.at(x, y, 0), inside ? 1.0f / 9.0f : 0.0f, 1.5f / 255.0f) << x << "," << y;
        }
    }
}

TEST(ImageFilter, MedianRemovesAnIsolatedSpeck) {
    KAVO_REQUIRE_GL();
    RgbImage speck(9, 9);
    speck.at(4, 4, 1) = 1.0f;
    auto filter = ImageFilter::create();
    filter->apply({4, 0, 1, 0.0f, 0.0f}, upload(speck));
    const RgbImage out = download(filter->getOutput());
    // One bright value can't be the median of three or more samples. Exact comparison works
    // because a stored byte of 0 reads back as exactly 0.0f.
    EXPECT_EQ(out.at(4, 4, 1), 0.0f);
}

TEST(ImageFilter, MotionBlurOfTwoEqualFramesIsTheSharpenedInput) {
    KAVO_REQUIRE_GL();
    const ImageFilterSettings settings{5, 5, 1, 0.5f, 0.0f};
    const RgbImage input = random_image(11);
    auto filter = ImageFilter::create();
    const Texture texture = upload(input);
    filter->apply(settings, texture);
    filter->apply(settings, texture);
    RgbImage expected, previous;
    image_filter_reference(settings, input, expected, previous);
    // The second call must receive the same `previous`, as the filter above keeps its own history
    // across two applies. With a fresh one it would be a first frame again.
    image_filter_reference(settings, input, expected, previous);
    EXPECT_LE(max_difference(download(filter->getOutput()), expected), 3.0f / 255.0f);
    RgbImage sharpened, unused;
    image_filter_reference({0, 5, 1, 0.5f, 0.0f}, input, sharpened, unused);
    // Both images come from the CPU reference, so a tighter limit of one step is enough.
    EXPECT_LE(max_difference(expected, sharpened), 1.0f / 255.0f);
}

TEST(ImageFilter, NewInputSizeMakesNewTexturesAndFollowsTheFilter) {
    KAVO_REQUIRE_GL();
    auto filter = ImageFilter::create();
    filter->apply({2, 0, 1, 0.0f, 0.0f}, upload(random_image(1)));
    const Texture first = filter->getOutput();
    EXPECT_EQ(first.getWidth(), kW);
    // No pixels are uploaded, so only the size, sampling filter and kernel are checked after this
    // apply. All three differ from the first one, so stale values would be noticed.
    Texture big = Texture::create({32, 16}, TextureKind::Tex2d, TextureFormat::RGBA,
                                  TextureFilter::LinearMipmap, TextureWrap::ClampToEdge);
    filter->apply({2, 3, 1, 0.0f, 0.0f}, big);
    EXPECT_EQ(filter->getOutput().getWidth(), 32);
    EXPECT_EQ(filter->getOutput().getFilter(), TextureFilter::LinearMipmap);
    EXPECT_EQ(filter->getCurrentKernel(), 3);
}

// Needs no GL context. The weights cover one half of a symmetric kernel with the centre first, so
// the others count twice. Box3 has two weights, giving 2 * 2 - 1 = 3 taps and an expected total of
// three times the centre weight.
TEST(ImageFilterKernels, LinesAndWeightsAgree) {
    for (i32 k = 0; k < 10; ++k) {
        const auto lines = image_filter_kernel_lines(k);
        ASSERT_EQ(lines.size(), 2u);
        const auto weights = image_filter_kernel_weights(k);
        EXPECT_EQ(lines[0], "#define M " + std::to_string(weights.size()));
        r32 total = weights[0];
        for (size_t i = 1; i < weights.size(); ++i) {
            total += 2 * weights[i];
        }
        // Box weights are truncated decimals (box3 sums to 0.9999999); binomial ones are exact.
        EXPECT_NEAR(total, k < 5 ? static_cast<r32>(2 * weights.size() - 1) * weights[0] : 1.0f, 1e-5f) << k;
    }
    // An index outside 0 to 9 falls back to kernel 0.
    EXPECT_EQ(image_filter_kernel_lines(42), image_filter_kernel_lines(0));
}
