// Textures on a real context: every format uploaded and read back unchanged,
// row alignment, mip chains, the 4:2:0 layout, copies, pixel buffers, 3D.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "gl_test_env.h"
#include "graphics/gl/gl_api.h"
#include "graphics/texture/texture.h"
#include "graphics/texture/texture_3d.h"

namespace Kavo {
namespace {

// Creates textures on a real GL context, sends known bytes through the upload, copy and download
// paths, and compares what comes back. The helpers make input that a format can hold exactly and
// ask GL directly for parameters, so storage is checked against the driver and not against the
// class's own record. Further tests cover who owns a GL name, how pixel buffers are used and how
// texture units are counted. Misuse is expected to abort, and EXPECT_DEATH runs such a statement
// in a child process, so the state of the test itself stays as it was.
class TextureTest : public ::testing::Test {
protected:
    void SetUp() override { KAVO_REQUIRE_GL(); }
};

// Since 37 is odd, any 256 bytes in a row are all different, so a shifted row or swapped channel
// shows up. The seed moves the start: with seed 3 the bytes begin 38, 75, 112.
std::vector<u8> pattern(size_t n, u32 seed) {
    std::vector<u8> v(n);
    for (size_t i = 0; i < n; ++i) {
        v[i] = static_cast<u8>((i * 37 + seed * 11 + 5) & 0xFF);
    }
    return v;
}

// Queries by name, so no texture has to be bound and the bindings stay untouched.
GLint parameter(u32 name, GLenum p) {
    GLint v = 0;
    glGetTextureParameteriv(name, p, &v);
    return v;
}

// GL reports 0 here for a texture without immutable storage, so a missing allocation cannot pass
// for a chain of one level.
GLint level_count(const Texture& t) {
    GLint levels = 0;
    glGetTextureParameteriv(t.getGlNameConst(), GL_TEXTURE_IMMUTABLE_LEVELS, &levels);
    return levels;
}

struct FormatCase {
    TextureFormat format;
    std::vector<u8> (*make)(i32 w, i32 h);
};

// Byte patterns valid for the format (half floats and depth values must survive a round trip).
std::vector<u8> bytes_for(TextureFormat f, i32 w, i32 h) {
    // The cast comes first so that the whole product is computed in size_t.
    const size_t n = static_cast<size_t>(w) * h * get_texture_format_bytes_per_pixel(f);
    // Formats not handled below keep this raw pattern, because their integer values come back bit
    // for bit.
    std::vector<u8> v = pattern(n, static_cast<u32>(f));
    if (f == TextureFormat::R32 || f == TextureFormat::RGB32 || f == TextureFormat::RGBA32 ||
        f == TextureFormat::Depth) {
        // Counts components, not pixels: a 5x3 RGB32 image has 180 bytes and so 45 floats. Raw
        // bytes could form NaNs or depths outside 0 to 1, which need not come back unchanged; i %
        // 97 / 97 stays below 1.
        for (size_t i = 0; i < n / 4; ++i) {
            const float x = static_cast<float>(i % 97) / 97.0f;
            std::memcpy(&v[i * 4], &x, 4);
        }
    }
    if (f == TextureFormat::DepthStencil32F8) {
        // Float depth in [0, 1], then a word whose low 8 bits are the stencil value.
        for (size_t i = 0; i < n / 8; ++i) {
            const float d = static_cast<float>(i % 89) / 89.0f;
            // The upper 24 bits of the word stay zero because the format does not store them, so
            // other values there could be lost on the way back.
            const u32 stencil = static_cast<u32>(i * 13 % 256);
            std::memcpy(&v[i * 8], &d, 4);
            std::memcpy(&v[i * 8 + 4], &stencil, 4);
        }
    }
    if (f == TextureFormat::RGBA16) {
        for (size_t i = 0; i < n / 2; ++i) {
            // One step is 1/1024, so the largest value, at i % 512 = 511, is about 1.499. Staying
            // in this range avoids the bit patterns of NaN and infinity.
            const u16 half = static_cast<u16>(0x3C00 + (i % 512)); // 1.0 .. 1.5, exact in half precision
            std::memcpy(&v[i * 2], &half, 2);
        }
    }
    return v;
}

class TextureFormatRoundTrip : public ::testing::TestWithParam<TextureFormat> {
protected:
    void SetUp() override { KAVO_REQUIRE_GL(); }
};

TEST_P(TextureFormatRoundTrip, UploadThenDownloadIsUnchanged) {
    const TextureFormat format = GetParam();
    // Width 5 gives rows that are not a multiple of 4 bytes for the 1- and 3-byte formats.
    for (Vec2i size : {Vec2i{4, 3}, Vec2i{5, 3}}) {
        Texture t = Texture::create(size, TextureKind::Tex2d, format, TextureFilter::Nearest,
                                    TextureWrap::ClampToEdge);
        ASSERT_TRUE(t.isValid());
        const std::vector<u8> in = bytes_for(format, size.x, size.y);
        // With GL's default alignment of 4, a row of 5 one-byte pixels would be read as 8 bytes
        // and the rows after it would be skewed, so the upload has to work with tightly packed
        // rows.
        t.uploadBytes({in.data(), static_cast<i32>(in.size())});
        // The filler makes bytes that the download never wrote stand out from zeros.
        std::vector<u8> out(in.size(), 0xEE);
        t.download({out.data(), static_cast<i32>(out.size())});
        EXPECT_EQ(in, out) << texture_format_to_string(format) << " " << size.x << "x" << size.y;
        GLint alignment = 0;
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
        // Alignment is state of the context, so an upload or download that changes it must put
        // back 4, or later transfers that rely on the default would go wrong.
        EXPECT_EQ(alignment, 4);
        glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
        EXPECT_EQ(alignment, 4);
    }
}

// A format is covered only if it is listed here. The format's name becomes part of the test name,
// so names must be unique and made of characters that gtest accepts.
INSTANTIATE_TEST_SUITE_P(AllColorFormats, TextureFormatRoundTrip,
                         ::testing::Values(TextureFormat::RGBA, TextureFormat::BGRA, TextureFormat::RGB,
                                           TextureFormat::Red, TextureFormat::Red16, TextureFormat::SRGBA,
                                           TextureFormat::R32, TextureFormat::RGB32, TextureFormat::RGBA16,
                                           TextureFormat::RGBA32, TextureFormat::I32, TextureFormat::RGBA8UI,
                                           TextureFormat::RGBA16UI, TextureFormat::Depth,
                                           TextureFormat::DepthStencil, TextureFormat::DepthStencil32F8),
                         [](const auto& info) { return std::string(texture_format_to_string(info.param)); });

TEST_F(TextureTest, FormatTableNamesAndSizes) {
    EXPECT_STREQ(texture_format_to_string(TextureFormat::RGBA16UI), "RGBA16UI");
    EXPECT_EQ(get_texture_format_bytes_per_pixel(TextureFormat::DepthStencil32F8), 8);
    EXPECT_EQ(get_texture_format_bytes_per_pixel(TextureFormat::Depth), 4);
    // Invalid is accepted and has size 0, unlike a value outside the enum, for which the name
    // lookup below aborts.
    EXPECT_EQ(get_texture_format_bytes_per_pixel(TextureFormat::Invalid), 0);
    EXPECT_DEATH(texture_format_to_string(static_cast<TextureFormat>(17)), "Illegal enum value");
}

TEST_F(TextureTest, MipmappedStorageHasTheFullChain) {
    // The chain halves the longer side down to 1, which gives floor(log2(longest side)) + 1
    // levels: 1920 lies between 1024 and 2048, so 10 + 1 = 11, and 640 gives 9 + 1 = 10.
    struct Case {
        Vec2i size;
        i32 levels;
    } cases[] = {{{1920, 1080}, 11}, {{1, 1}, 1}, {{640, 480}, 10}, {{1024, 1}, 11}};
    for (const Case& c : cases) {
        Texture t = Texture::create(c.size, TextureKind::Tex2d, TextureFormat::RGBA,
                                    TextureFilter::LinearMipmap, TextureWrap::Repeat);
        EXPECT_EQ(level_count(t), c.levels) << c.size.x << "x" << c.size.y;
    }
    Texture3d volume = Texture3d::create({4, 4, 64}, TextureFormat::Red, TextureFilter::LinearMipmap,
                                         TextureWrap::ClampToEdge, TextureWrap::ClampToEdge);
    GLint levels = 0;
    glGetTextureParameteriv(volume.getTex()->name(), GL_TEXTURE_IMMUTABLE_LEVELS, &levels);
    // Depth counts as a side too: 64 is the longest here and gives 6 + 1 = 7 levels, where 4x4
    // alone would give 3.
    EXPECT_EQ(levels, 7);
}

TEST_F(TextureTest, UnsupportedKindsGiveAnEmptyTexture) {
    EXPECT_FALSE(Texture::create({4, 4}, TextureKind::Tex3d, TextureFormat::RGBA, TextureFilter::Linear,
                                 TextureWrap::Repeat)
                     .isValid());
    EXPECT_FALSE(Texture::create({4, 4}, TextureKind::Invalid, TextureFormat::RGBA, TextureFilter::Linear,
                                 TextureWrap::Repeat)
                     .isValid());
    // Cloning an empty texture is allowed and gives another empty one.
    EXPECT_FALSE(Texture::clone(Texture()).isValid());
    EXPECT_EQ(texture_size(Texture()).x, 0);
}

TEST_F(TextureTest, ZeroWidthGivesANameWithoutStorage) {
    Texture t = Texture::create({0, 16}, TextureKind::Tex2d, TextureFormat::RGBA, TextureFilter::Linear,
                                TextureWrap::Repeat);
    // A valid texture need not have storage: the name and format are set, but the immutable flag
    // below is still 0.
    ASSERT_TRUE(t.isValid());
    EXPECT_NE(t.getGlName(), 0u);
    EXPECT_EQ(t.getFormat(), TextureFormat::RGBA);
    EXPECT_EQ(parameter(t.getGlName(), GL_TEXTURE_IMMUTABLE_FORMAT), 0);
}

TEST_F(TextureTest, CubeMapWrapsMustAgree) {
    Texture ok = Texture::create({8, 8}, TextureKind::TexCube, TextureFormat::RGBA, TextureFilter::Linear,
                                 TextureWrap::Repeat, TextureWrap::Repeat);
    ASSERT_TRUE(ok.isValid());
    EXPECT_EQ(parameter(ok.getGlName(), GL_TEXTURE_WRAP_S), GL_REPEAT);
    EXPECT_EQ(parameter(ok.getGlName(), GL_TEXTURE_WRAP_T), GL_REPEAT);
    // The wrap modes of the two axes differ, which is refused for a cube map by an abort and not
    // by returning an empty texture.
    EXPECT_DEATH(Texture::create({8, 8}, TextureKind::TexCube, TextureFormat::RGBA, TextureFilter::Linear,
                                 TextureWrap::Repeat, TextureWrap::ClampToEdge),
                 "Assertion failed: src/graphics/texture/texture.cpp");
}

TEST_F(TextureTest, UploadSizeIsChecked) {
    Texture rgb = Texture::create({2, 2}, TextureKind::Tex2d, TextureFormat::RGB, TextureFilter::Nearest,
                                  TextureWrap::ClampToEdge);
    const std::vector<u8> twelve(12, 7);
    // Four pixels of 3 bytes, tightly packed. The 16 bytes tried below would fit rows padded to 8
    // bytes, and they are refused.
    rgb.uploadBytes({twelve.data(), 12});
    const std::vector<u8> sixteen(16, 7);
    EXPECT_DEATH(rgb.uploadBytes({sixteen.data(), 16}), "Assertion failed: src/graphics/texture/texture.cpp");
    Texture r32 = Texture::create({2, 2}, TextureKind::Tex2d, TextureFormat::R32, TextureFilter::Nearest,
                                  TextureWrap::ClampToEdge);
    const float four[4] = {1, 2, 3, 4};
    // The length is a number of floats here, while the download below takes the same data as 16
    // bytes.
    r32.uploadFloats({four, 4});
    float back[4] = {};
    r32.download({reinterpret_cast<u8*>(back), 16});
    EXPECT_EQ(back[3], 4.0f);
}

TEST_F(TextureTest, Yuv420KeepsPictureSizeOverTallerStorage) {
    Texture t = Texture::createYuv420({1920, 1080});
    EXPECT_EQ(t.getSize().x, 1920);
    EXPECT_EQ(t.getSize().y, 1080);
    GLint h = 0;
    glGetTextureLevelParameteriv(t.getGlName(), 0, GL_TEXTURE_HEIGHT, &h);
    // The chroma rows are stored below the luma rows, adding half the height: 1080 + 540 = 1620.
    // getSize still reports the picture alone.
    EXPECT_EQ(h, 1620);
    Texture odd = Texture::createYuv420({4, 5});
    glGetTextureLevelParameteriv(odd.getGlName(), 0, GL_TEXTURE_HEIGHT, &h);
    // An odd height rounds the chroma part down: 5 + 2 = 7 rows.
    EXPECT_EQ(h, 7);

    // Upload through an unpack buffer: luma then chroma rows.
    const std::vector<u8> picture = pattern(4 * 7, 3);
    Pbo pbo(PboKind::Unpack, static_cast<i64>(picture.size()));
    void* mapped = pbo.map(BufferAccess::Write);
    ASSERT_NE(mapped, nullptr);
    std::memcpy(mapped, picture.data(), picture.size());
    // GL refuses to read from a buffer that is still mapped, so this has to come before the
    // upload.
    pbo.unmap();
    odd.uploadYuv420FromPbo(pbo);
    std::vector<u8> all(picture.size());
    // Reads the raw storage, chroma rows included. The rows are 4 bytes wide, so the default pack
    // alignment adds no padding and 28 bytes are enough.
    glGetTextureImage(odd.getGlName(), 0, GL_RED, GL_UNSIGNED_BYTE, static_cast<GLsizei>(all.size()),
                      all.data());
    EXPECT_EQ(all, picture);
}

TEST_F(TextureTest, CloneCopiesPixelsWithLinearFilter) {
    Texture src = Texture::create({3, 1}, TextureKind::Tex2d, TextureFormat::RGB, TextureFilter::Nearest,
                                  TextureWrap::Repeat);
    const std::vector<u8> px = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    src.uploadBytes({px.data(), 9});
    Texture copy = Texture::clone(src);
    ASSERT_TRUE(copy.isValid());
    EXPECT_NE(copy.getGlName(), src.getGlName());
    // The clone does not take over the filter: the source uses Nearest.
    EXPECT_EQ(copy.getFilter(), TextureFilter::Linear);
    std::vector<u8> out(9);
    copy.download({out.data(), 9});
    EXPECT_EQ(out, px);
}

TEST_F(TextureTest, CopyBetweenFormatsAborts) {
    Texture a = Texture::create({2, 2}, TextureKind::Tex2d, TextureFormat::RGBA, TextureFilter::Linear,
                                TextureWrap::Repeat);
    Texture b = Texture::create({2, 2}, TextureKind::Tex2d, TextureFormat::BGRA, TextureFilter::Linear,
                                TextureWrap::Repeat);
    // The sizes agree, so the differing format is what causes the abort; no conversion is
    // attempted.
    EXPECT_DEATH(a.copyFrom(b), "Assertion failed: src/graphics/texture/texture.cpp");
}

TEST_F(TextureTest, CopiesShareOneGlTextureThatDiesWithTheLast) {
    // Kept outside the block so that the name can still be queried once both copies are gone.
    u32 name = 0;
    {
        Texture a = Texture::create({2, 2}, TextureKind::Tex2d, TextureFormat::RGBA, TextureFilter::Linear,
                                    TextureWrap::Repeat);
        name = a.getGlName();
        Texture b = a;
        // Drops one of two owners. The GL texture must survive because b still refers to it.
        a = Texture();
        EXPECT_TRUE(glIsTexture(name));
        EXPECT_EQ(b.getGlName(), name);
    }
    EXPECT_FALSE(glIsTexture(name));
}

TEST_F(TextureTest, ExternalTextureOutlivesItsLastCopy) {
    GLuint outside = 0;
    // This call creates the texture object at once, without a bind, so glIsTexture can recognise
    // the name later.
    glCreateTextures(GL_TEXTURE_2D, 1, &outside);
    glTextureStorage2D(outside, 1, GL_RGBA8, 2, 2);
    {
        Texture t = Texture::fromExternalGlTexture({2, 2}, outside, TextureKind::Tex2d, TextureFormat::RGBA,
                                                   TextureFilter::Linear);
        EXPECT_EQ(t.getGlName(), outside);
    }
    // A wrapped texture stays the property of whoever made it: the wrapper's end leaves it alive,
    // and the test deletes it itself.
    EXPECT_TRUE(glIsTexture(outside));
    glDeleteTextures(1, &outside);
}

TEST_F(TextureTest, MovingATexDeletesTheTargetsOwnTexture) {
    Tex a;
    a.create2d(2, 2, TextureFormat::RGBA, TextureFilter::Linear, TextureWrap::Repeat, TextureWrap::Repeat);
    Tex b;
    b.create2d(2, 2, TextureFormat::RGBA, TextureFilter::Linear, TextureWrap::Repeat, TextureWrap::Repeat);
    // Both names are read before the move because afterwards neither object gives its old one.
    const u32 aName = a.name();
    const u32 bName = b.name();
    b = std::move(a);
    EXPECT_FALSE(glIsTexture(bName));
    EXPECT_EQ(b.name(), aName);
    // The source must give up its name; otherwise both destructors would delete the same texture.
    EXPECT_EQ(a.name(), 0u);
}

TEST_F(TextureTest, PixelBufferDownloadMatchesDirectDownload) {
    Texture t = Texture::create({5, 2}, TextureKind::Tex2d, TextureFormat::RGBA, TextureFilter::Linear,
                                TextureWrap::Repeat);
    const std::vector<u8> px = pattern(40, 9);
    t.uploadBytes({px.data(), 40});
    // 5 * 2 pixels of 4 bytes make exactly 40 bytes.
    Pbo pack(PboKind::Pack, 40);
    t.downloadToPbo(pack);
    const u8* mapped = static_cast<const u8*>(pack.map(BufferAccess::Read));
    ASSERT_NE(mapped, nullptr);
    // The comparison copies the bytes while the buffer is mapped, since the pointer is no longer
    // valid after unmap.
    EXPECT_EQ(std::vector<u8>(mapped, mapped + 40), px);
    pack.unmap();
}

TEST_F(TextureTest, PixelBufferSizeIsChecked) {
    EXPECT_DEATH(Pbo(PboKind::Pack, 0), "Assertion failed: src/graphics/gl/buffers.cpp");
    // 2^31 is one more than the largest i32. The ll suffix makes the shift 64 bits wide, so the
    // value reaches the constructor intact and is refused there.
    EXPECT_DEATH(Pbo(PboKind::Unpack, (1ll << 31)), "Unable to cast 2147483648 to i32");
}

TEST_F(TextureTest, Volume3dUploadsMatchTheirPixelType) {
    Texture3d lut = Texture3d::create({2, 2, 2}, TextureFormat::RGB32, TextureFilter::Linear,
                                      TextureWrap::ClampToEdge, TextureWrap::ClampToEdge);
    std::vector<float> values(2 * 2 * 2 * 3, 0.25f);
    lut.uploadFloats({values.data(), static_cast<i32>(values.size())});
    // 96 bytes is the right size for 8 voxels of three floats, so the abort comes from the pixel
    // type and not from the length.
    const std::vector<u8> bytes(2 * 2 * 2 * 12, 1);
    EXPECT_DEATH(lut.uploadBytes({bytes.data(), static_cast<i32>(bytes.size())}),
                 "Assertion failed: src/graphics/texture/texture_3d.cpp");
    Texture3d rgba = Texture3d::create({2, 2, 2}, TextureFormat::RGBA, TextureFilter::Linear,
                                       TextureWrap::ClampToEdge, TextureWrap::ClampToEdge);
    const std::vector<u8> px = pattern(32, 1);
    rgba.uploadBytes({px.data(), 32});
    Texture3d copy = Texture3d::create({2, 2, 2}, TextureFormat::RGBA, TextureFilter::Linear,
                                       TextureWrap::ClampToEdge, TextureWrap::ClampToEdge);
    copy.copyFrom(rgba);
    std::vector<u8> out(32);
    glGetTextureImage(copy.getTex()->name(), 0, GL_RGBA, GL_UNSIGNED_BYTE, 32, out.data());
    EXPECT_EQ(out, px);
}

TEST_F(TextureTest, UnitCountersArePerThreadStacks) {
    EXPECT_EQ(texture_units_taken(), 0);
    for (i32 i = 0; i < 32; ++i) {
        // Units are handed out in rising order from 0, so 32 calls give 0 to 31 and the next one
        // aborts.
        EXPECT_EQ(take_texture_unit(), i);
    }
    EXPECT_DEATH(take_texture_unit(), "Out of texture units");
    i32 otherThreadFirst = -1;
    // All 32 units are taken on this thread, yet a new thread starts at 0 again. It returns its
    // unit before it ends, and join makes its result readable here without a race.
    std::thread([&] {
        otherThreadFirst = take_texture_unit();
        give_back_texture_unit();
    }).join();
    EXPECT_EQ(otherThreadFirst, 0);
    // Returns as many units as were taken. One more than that aborts, so takes and returns must
    // stay paired.
    for (i32 i = 0; i < 32; ++i) {
        give_back_texture_unit();
    }
    EXPECT_DEATH(give_back_texture_unit(), "Assertion failed: src/graphics/gl/tex.cpp");
    // Image units are counted apart from texture units and stop at 8, the number GL guarantees.
    for (i32 i = 0; i < 8; ++i) {
        take_image_unit();
    }
    EXPECT_DEATH(take_image_unit(), "Exceeded minimum guaranteed number of image units");
    // Leaves the count as it was found, because it belongs to the thread and would carry over into
    // later tests.
    for (i32 i = 0; i < 8; ++i) {
        give_back_image_unit();
    }
}

} // namespace
} // namespace Kavo
