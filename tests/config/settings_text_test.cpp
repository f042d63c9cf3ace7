// The text renderer writes exactly what libconfig's own writer writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "config/settings_text.h"
#include "test_support.h"

namespace Kavo::Config {
namespace {

// Parses the text with libconfig and renders the tree with render_settings_text, so what is under
// test is the writing and not the parsing. A text that libconfig refuses fails the test through
// EXPECT_TRUE; ASSERT_TRUE can't stand here, as it needs a function returning void. The string is
// filled before config_destroy frees the tree.
std::string rendered(const char* text) {
    config_t config;
    config_init(&config);
    EXPECT_TRUE(config_read_string(&config, text)) << text;
    std::string out;
    render_settings_text(config_root_setting(&config), &out);
    config_destroy(&config);
    return out;
}

// The parameter is a whole libconfig document, which both writers get in the same form.
class SettingsTextMatchesLibconfig : public ::testing::TestWithParam<const char*> {};

TEST_P(SettingsTextMatchesLibconfig, SameBytes) {
    EXPECT_EQ(rendered(GetParam()), Config::Test::libconfig_reparse(GetParam()));
}

// The documents range from an empty one through empty groups, lists and arrays, nested lists, hex
// and 64-bit integers and string escapes to floats with large, tiny and negative-zero values. The
// doubled backslashes leave the escapes for libconfig to decode, so \\x01 reaches the writers as a
// single control byte.
INSTANTIATE_TEST_SUITE_P(
    Documents, SettingsTextMatchesLibconfig,
    ::testing::Values(
        "", "a = 1;", "config: { };", "config: { eg: {}; el: (); ea: []; };",
        "config: { a: [1.0, 2.5]; ai: [1, 2]; l: ( 1, \"s\", [1.0], (), {}, { x: 1; }, ( 2, 3 ) ); };",
        "config: { g: { n: { m: 1L; h: 0x1F; hl: 0xFFL; }; }; neg: -5; b: false; t: true; };",
        "config: { s: \"tab\\t nl\\n cr\\r ff\\f bs\\\\ q\\\" \\x01 \\x7f \\xc3\\xa9 \\x1f\"; };",
        "config: { f: [1e15, 1e16, 1.5e-5, 0.0001, 100.0, -0.0, 3e-45, 0.333333333333333333]; };",
        "a: { b: ( { c: ( { d: [ \"x\" ]; } ); } ); }; e: 2;"));

TEST(SettingsText, RandomFloatsFormatLikeLibconfig) {
    // The fixed seed gives the engine the same sequence on each run, so a mismatch can be
    // reproduced.
    std::mt19937_64 random(7);
    config_t config;
    config_init(&config);
    config_setting_t* array = config_setting_add(config_root_setting(&config), "f", CONFIG_TYPE_ARRAY);
    for (int i = 0; i < 5000; ++i) {
        double value = 0;
        // Four kinds of value take turns, 1250 of each: an integer below 100000 scaled by a power
        // of two from -60 to 59, a float widened to double, raw bits, and a whole number from
        // -1000000 to 999999.
        switch (i % 4) {
        case 0:
            value = std::ldexp(static_cast<double>(random() % 100000), static_cast<int>(random() % 120) - 60);
            break;
        case 1:
            value = static_cast<double>(
                static_cast<float>(std::uniform_real_distribution<double>(-1e6, 1e6)(random)));
            break;
        case 2: {
            const std::uint64_t bits = random();
            std::memcpy(&value, &bits, sizeof value);
            // Raw bits can spell an infinity or a NaN, which are replaced so that the array holds
            // finite numbers only.
            if (!std::isfinite(value)) {
                value = 1.0;
            }
            break;
        }
        default:
            // The cast to a signed type comes before the subtraction; in unsigned arithmetic a
            // remainder below 1000000 would wrap round to a huge value.
            value = static_cast<double>(static_cast<std::int64_t>(random() % 2000000) - 1000000);
        }
        config_setting_set_float(config_setting_add(array, nullptr, CONFIG_TYPE_FLOAT), value);
    }
    std::string ours;
    render_settings_text(config_root_setting(&config), &ours);
    // 14 is 2 + 4 + 8, the three option flags that libconfig_reparse sets by name.
    config_set_options(&config, 14);
    config_set_tab_width(&config, 4);
    char* buffer = nullptr;
    size_t size = 0;
    FILE* stream = open_memstream(&buffer, &size);
    config_write(&config, stream);
    // Closing the stream is what makes buffer and size final, so the copy is taken after it, and
    // the buffer is the caller's to free.
    fclose(stream);
    const std::string theirs(buffer, size);
    free(buffer);
    const auto mismatch = std::mismatch(ours.begin(), ours.end(), theirs.begin(), theirs.end());
    const size_t at = static_cast<size_t>(mismatch.first - ours.begin());
    EXPECT_EQ(ours.size(), theirs.size());
    // If one text is merely a prefix of the other, the size check above catches it. The message
    // shows up to 40 characters before the first difference and 40 from it on: at 100 it prints 60
    // to 139.
    EXPECT_EQ(at, ours.size()) << "ours: " << ours.substr(at > 40 ? at - 40 : 0, 80)
                               << "\nlibconfig: " << theirs.substr(at > 40 ? at - 40 : 0, 80);
    config_destroy(&config);
}

} // namespace
} // namespace Kavo::Config
