// The mip chain the project generates itself, read back level by level on the
// headless context and compared with a box filter computed on the CPU.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "gl_test_env.h"
#include "graphics/gl/gl_api.h"
#include "graphics/texture/mipmap_pass.h"
#include "graphics/texture/texture.h"

namespace Kavo {
namespace {

using Image = std::vector<u8>; // RGBA, 4 bytes per texel

Image picture(Vec2i size, u32 seed) {
    Image px(static_cast<size_t>(size.x) * size.y * 4);
    for (i32 y = 0; y < size.y; ++y) {
        for (i32 x = 0; x < size.x; ++x) {
            u8* p = &px[(static_cast<size_t>(y) * size.x + x) * 4];
            p[0] = static_cast<u8>((x * 7 + y * 3 + seed) & 0xFF);
            p[1] = static_cast<u8>(((x ^ y) * 13 + seed * 5) & 0xFF);
            p[2] = static_cast<u8>((x * y + seed * 29) & 0xFF);
            p[3] = static_cast<u8>(255 - ((x + seed) & 0x3F));
        }
    }
    return px;
}

// One level below: each texel the average of the 2 x 2 above, to the nearest
// 8-bit value (ties to even); sizes halve, rounding down, never below 1.
Image box_level(const Image& above, Vec2i aboveSize, Vec2i size) {
    Image out(static_cast<size_t>(size.x) * size.y * 4);
    auto at = [&](i32 x, i32 y, i32 c) {
        x = std::min(x, aboveSize.x - 1);
        y = std::min(y, aboveSize.y - 1);
        return static_cast<i32>(
            above[(static_cast<size_t>(y) * aboveSize.x + x) * 4 + static_cast<size_t>(c)]);
    };
    for (i32 y = 0; y < size.y; ++y) {
        for (i32 x = 0; x < size.x; ++x) {
            for (i32 c = 0; c < 4; ++c) {
                const i32 sum = at(2 * x, 2 * y, c) + at(2 * x + 1, 2 * y, c) + at(2 * x, 2 * y + 1, c) +
                                at(2 * x + 1, 2 * y + 1, c);
                i32 v = sum / 4;
                if (sum % 4 == 3 || (sum % 4 == 2 && (v & 1) == 1)) {
                    ++v;
                }
                out[(static_cast<size_t>(y) * size.x + x) * 4 + static_cast<size_t>(c)] = static_cast<u8>(v);
            }
        }
    }
    return out;
}

Vec2i size_of_level(Vec2i size, i32 level) {
    return Vec2i{std::max(size.x >> level, 1), std::max(size.y >> level, 1)};
}

Image read_level(const Texture& t, i32 level, Vec2i size) {
    Image px(static_cast<size_t>(size.x) * size.y * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTextureImage(t.getGlNameConst(), level, GL_RGBA, GL_UNSIGNED_BYTE, static_cast<GLsizei>(px.size()),
                      px.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    return px;
}

// Largest difference of any channel between the texture's levels and the
// reference chain (the RGB texture's alpha reads back as 255).
i32 worst_level_difference(const Texture& t, const Image& level0, Vec2i size, bool rgb) {
    GLint levels = 0;
    glGetTextureParameteriv(t.getGlNameConst(), GL_TEXTURE_IMMUTABLE_LEVELS, &levels);
    Image expected = level0;
    Vec2i expectedSize = size;
    i32 worst = 0;
    for (i32 level = 1; level < levels; ++level) {
        const Vec2i s = size_of_level(size, level);
        expected = box_level(expected, expectedSize, s);
        expectedSize = s;
        const Image got = read_level(t, level, s);
        for (size_t i = 0; i < got.size(); ++i) {
            if (rgb && i % 4 == 3) {
                continue;
            }
            worst = std::max(worst, std::abs(static_cast<i32>(got[i]) - static_cast<i32>(expected[i])));
        }
    }
    return worst;
}

struct ChainCase {
    const char* name;
    Vec2i size;
    TextureFormat format;
};

class MipmapPassTest : public ::testing::TestWithParam<ChainCase> {
protected:
    void SetUp() override { KAVO_REQUIRE_GL(); }
};

TEST_P(MipmapPassTest, EveryLevelIsTheBoxFilterOfTheCurrentPicture) {
    const ChainCase& c = GetParam();
    Texture t = Texture::create(c.size, TextureKind::Tex2d, c.format, TextureFilter::LinearMipmap,
                                TextureWrap::ClampToEdge);
    ASSERT_TRUE(t.isValid());
    const bool rgb = c.format == TextureFormat::RGB;
    // Two pictures in turn: the levels follow the newest, none keeps the older one.
    for (const u32 seed : {1u, 2u}) {
        Image px = picture(c.size, seed);
        if (rgb) {
            for (size_t i = 3; i < px.size(); i += 4) {
                px[i] = 255;
            }
        }
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTextureSubImage2D(t.getGlName(), 0, 0, 0, c.size.x, c.size.y, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        ASSERT_TRUE(mipmap_pass_generate(*t.getTex(), t.getSize()));
        EXPECT_LE(worst_level_difference(t, px, c.size, rgb), 1) << "picture " << seed;
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

INSTANTIATE_TEST_SUITE_P(
    Chains, MipmapPassTest,
    ::testing::Values(ChainCase{"rgba_720p", {1280, 720}, TextureFormat::RGBA},   // two dispatches
                      ChainCase{"rgb_720p", {1280, 720}, TextureFormat::RGB},     // through the RGBA chain
                      ChainCase{"bgra_odd", {45, 33}, TextureFormat::BGRA},       // odd sizes drop a row
                      ChainCase{"rgb_tall", {3, 300}, TextureFormat::RGB},        // one side reaches 1 early
                      ChainCase{"rgba_over_4k", {4100, 9}, TextureFormat::RGBA}), // three dispatches
    [](const auto& info) { return std::string(info.param.name); });

class MipmapFallbackTest : public ::testing::Test {
protected:
    void SetUp() override { KAVO_REQUIRE_GL(); }
};

TEST_F(MipmapFallbackTest, OtherFormatsAndSingleLevelsAreLeftToTheDriver) {
    Texture red = Texture::create({64, 64}, TextureKind::Tex2d, TextureFormat::Red,
                                  TextureFilter::LinearMipmap, TextureWrap::ClampToEdge);
    EXPECT_FALSE(mipmap_pass_generate(*red.getTex(), red.getSize()));
    std::vector<u8> grey(64 * 64, 200);
    red.uploadBytes({grey.data(), static_cast<i32>(grey.size())});
    red.generateMipmaps(); // the driver's chain
    u8 top = 0;
    glGetTextureImage(red.getGlName(), 6, GL_RED, GL_UNSIGNED_BYTE, 1, &top);
    EXPECT_EQ(top, 200);

    Texture flat = Texture::create({64, 64}, TextureKind::Tex2d, TextureFormat::RGBA, TextureFilter::Linear,
                                   TextureWrap::ClampToEdge);
    EXPECT_FALSE(mipmap_pass_generate(*flat.getTex(), flat.getSize()));
    flat.generateMipmaps(); // nothing to fill, no error
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

} // namespace
} // namespace Kavo
