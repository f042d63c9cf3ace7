/*
 * Pins exact results of the application-type names and of the colour helpers: byte quantising,
 * YCbCr and HSV conversion, and the codes of each colour format. The tests share no state and can
 * run in any order. Illegal input is checked with death tests, which run the call in a child
 * process and match its error text.
 */
#include <gtest/gtest.h>

#include "utils/application_type.h"
#include "math/color.h"

namespace {

TEST(ApplicationType, NamesAndLogTag) {
    EXPECT_STREQ(Kavo::application_type_name(Kavo::ApplicationType::vr_viewer), "KavoVR");
    EXPECT_STREQ(Kavo::application_type_name(Kavo::ApplicationType::zirodava), "Kavo Zirodava");
    EXPECT_EQ(Kavo::application_log_tag(Kavo::ApplicationType::zirodava), "kavo_zirodava");
    // The value 1 is neither of the two types named above, so it stands for an illegal one.
    EXPECT_DEATH(Kavo::application_type_name(static_cast<Kavo::ApplicationType>(1)), "illegal enum value");
}

TEST(Color, QuantizesToWholeByteSteps) {
    const Kavo::Vec4 q = Kavo::color_quantize_8bit({0.999f, -0.2f, 1.7f, 0.5f});
    // 0.999 * 255 = 254.7 is cut down to 254, not rounded to 255; values outside 0 to 1 are
    // clamped.
    EXPECT_FLOAT_EQ(q.x, 254.0f / 255.0f);
    EXPECT_FLOAT_EQ(q.y, 0.0f);
    EXPECT_FLOAT_EQ(q.z, 1.0f);
    // 1.7 * 255 still fits an i32 and is clamped, but 1e10 does not fit and ends the program.
    EXPECT_DEATH(Kavo::color_quantize_8bit({1e10f, 0, 0, 1}), "Unable to cast .* to i32");
}

TEST(Color, YCbCrConversions) {
    const Kavo::Vec4 grey = Kavo::ycbcr_to_rgb(0.5f, 0.5f, 0.5f);
    // 0.5 * 255 / 219 = 0.5822, less 16 / 255 = 0.0627, gives 0.5194.
    EXPECT_NEAR(grey.x, 0.5f * 255.0f / 219.0f - 16.0f / 255.0f, 1e-6);
    EXPECT_NEAR(grey.x, 0.519f, 0.001f);
    EXPECT_EQ(grey.x, grey.y);
    const Kavo::Vec4 black = Kavo::rgb_to_ycbcr_bt709_reduced({0, 0, 0, 1});
    EXPECT_NEAR(black.x, 16.0f / 255.0f, 1e-6);
    EXPECT_NEAR(black.y, 128.0f / 255.0f, 1e-6);
    const Kavo::Vec4 white = Kavo::rgb_to_ycbcr_bt709_full({1, 1, 1, 1});
    EXPECT_NEAR(white.x, 1.0f, 1e-6);
}

TEST(Color, HsvRoundTripsAndPaletteUsesTheAccentHue) {
    const Kavo::Vec4 rgb = Kavo::color_from_hsv(0.08888889f, 0.69f, 0.98f);
    const Kavo::Vec4 hsv = Kavo::color_to_hsv(rgb);
    EXPECT_NEAR(hsv.x, 0.08888889f, 1e-5);
    EXPECT_NEAR(hsv.y, 0.69f, 1e-5);
    EXPECT_NEAR(hsv.z, 0.98f, 1e-5);
    EXPECT_EQ(Kavo::color_accent(), rgb);
    EXPECT_EQ(Kavo::color_from_hsv(0.0f, 0.0f, 0.3f), (Kavo::Vec4{0.3f, 0.3f, 0.3f, 1.0f}));
    // The hue differs between calls, so only alpha is checked.
    const Kavo::Vec4 random = Kavo::color_random_hue(1.0f, 1.0f);
    EXPECT_EQ(random.w, 1.0f);
}

TEST(ColorFormat, CodesAndNames) {
    using Kavo::ColorFormat;
    EXPECT_EQ(Kavo::color_format_full_range(ColorFormat::y_cb_cr_hd_reduced), 0);
    EXPECT_EQ(Kavo::color_format_full_range(ColorFormat::y_cb_cr_sd_full), 1);
    EXPECT_EQ(Kavo::color_format_matrix(ColorFormat::y_cb_cr_sd_reduced), 6);
    EXPECT_EQ(Kavo::color_format_primaries(ColorFormat::y_cb_cr_hd_full), 1);
    EXPECT_STREQ(Kavo::ycbcr_range_name(ColorFormat::y_cb_cr_hd_reduced), "YCbCr HD Reduced (BT.709)");
    EXPECT_DEATH(Kavo::ycbcr_range_name(static_cast<ColorFormat>(4)), "Invalid enum value");
    EXPECT_DEATH(Kavo::color_format_transfer(static_cast<ColorFormat>(-1)), "Invalid enum value");
}

} // namespace
