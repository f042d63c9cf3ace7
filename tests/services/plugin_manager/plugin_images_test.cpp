// The image functions plug-ins call, on a real GL context (Mesa llvmpipe,
// headless): uploads under image ids read back from GL, wrapped GL textures,
// the GL loader, stream textures and downloaded images from fake entities.
#include <cstring>
#include <functional>

#include "gl_test_env.h"
#include "graphics/gl/gl_api.h"
#include "graphics/gl/global.h"
#include "plugin_test_support.h"
#include "services/plugin_manager/plugin_image_sources.h"

namespace Kavo::test {
namespace {

class FakeVideoSource : public PluginVideoSource {
public:
    // Only stream 1 has a picture. Another id gets an empty texture, which the host has to report
    // as a failure.
    Texture currentTexture(u32 streamId) override { return streamId == 1 ? texture : Texture(); }
    Texture texture;
};

class FakeDownloadSource : public PluginDownloadSource {
public:
    // Succeeds even without pixels and then hands out null, so a test can see how the host treats
    // a null picture. The size is fixed at 2 x 1, which matches 8 bytes of RGBA.
    bool downloadedImage(const void** out, Vec2i* size) override {
        *out = pixels.empty() ? nullptr : pixels.data();
        *size = {2, 1};
        return true;
    }
    // Puts the coordinates into elements 3 and 4, so a caller can tell that they arrived: x = 0.25
    // comes back as ray[3].
    bool rayForImageCoord(r32 x, r32 y, r32 ray[6]) override {
        const r32 values[6] = {0, 0, 0, x, y, -1};
        std::memcpy(ray, values, sizeof(values));
        return true;
    }
    std::vector<u8> pixels;
};

// RGBA texels of a texture's level 0 as GL holds them.
std::vector<u8> texels(u32 glName, i32 width, i32 height) {
    // Four bytes per texel: a 2 x 2 texture needs 16. The buffer size is passed along so that GL
    // can't write past the end.
    std::vector<u8> out(static_cast<size_t>(width * height * 4), 0);
    glGetTextureImage(glName, 0, GL_RGBA, GL_UNSIGNED_BYTE, static_cast<GLsizei>(out.size()), out.data());
    return out;
}

class PluginImagesTest : public PluginInstanceTest {
protected:
    void SetUp() override {
        KAVO_REQUIRE_GL();
        PluginInstanceTest::SetUp();
        host_.videoSources["camera"] = &video_;
        host_.downloadSources["screen"] = &download_;
    }
    // Gives an empty texture for an id without an image, so tests can check isValid without
    // looking the id up first.
    Texture image(u32 id) {
        auto it = entity_->state().images.find(id);
        return it != entity_->state().images.end() ? it->second : Texture();
    }

    FakeVideoSource video_;
    FakeDownloadSource download_;
};

TEST_F(PluginImagesTest, UploadsReadBackExactlyByFormat) {
    const std::vector<u8> rgba = {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 64, 10, 20, 30, 40};
    struct Case {
        i32 format;
        std::vector<u8> bytes;
        std::vector<u8> expected; // RGBA
    };
    // The rows describe the same four texels. BGRA swaps the first and third byte, so 30, 20, 10,
    // 40 reads back as 10, 20, 30, 40; RGB carries no alpha, so its texels read back with 255.
    const Case cases[] = {
        {KAVO_IMAGE_RGBA, rgba, rgba},
        {KAVO_IMAGE_BGRA, {0, 0, 255, 255, 0, 255, 0, 128, 255, 0, 0, 64, 30, 20, 10, 40}, rgba},
        {KAVO_IMAGE_RGB, {255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30},
         {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 10, 20, 30, 255}},
    };
    inUpdate([&](KavoPluginUpdateParams_s& r) {
        for (const Case& c : cases) {
            const KavoImage_s picture{2, 2, c.bytes.data(), static_cast<int32_t>(c.bytes.size()), {}};
            KavoImageUploadOptions_s options{};
            options.pixel_format = c.format;
            r.plugin_upload_image_ex(7, &picture, &options); // one id: each format replaces the texture
            Texture texture = image(7);
            ASSERT_TRUE(texture.isValid()) << c.format;
            EXPECT_EQ(texels(texture.getGlName(), 2, 2), c.expected) << "format " << c.format;
        }
    });
}

TEST_F(PluginImagesTest, BadUploadsWarnAndKeepTheTexture) {
    const std::vector<u8> red(16, 200);
    inUpdate([&](KavoPluginUpdateParams_s& r) {
        const KavoImage_s picture{2, 2, red.data(), 16, {}};
        r.plugin_upload_image(3, &picture);
        // The GL name is kept to show later that the refused uploads neither replaced the texture
        // nor changed its texels.
        const u32 name = image(3).getGlName();

        testing::internal::CaptureStderr();
        // A 2 x 2 RGBA picture needs 4 * 2 * 2 = 16 bytes, so 12 is refused.
        const std::vector<u8> short12(12, 9);
        const KavoImage_s wrongSize{2, 2, short12.data(), 12, {}};
        r.plugin_upload_image(3, &wrongSize);
        const KavoImage_s negative{2, 2, short12.data(), -1, {}};
        r.plugin_upload_image(3, &negative);
        KavoImageUploadOptions_s unknown{};
        unknown.pixel_format = 9;
        // The same bad format goes to an id that has a texture and to one that has none: the first
        // must keep its texture, the second must not gain one.
        r.plugin_upload_image_ex(3, &picture, &unknown);
        r.plugin_upload_image_ex(4, &picture, &unknown);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("Image (3) size (12) was not same as 4 * 2 * 2"), std::string::npos) << log;
        EXPECT_NE(log.find("Image (3) size is negative"), std::string::npos) << log;
        EXPECT_NE(log.find("Image (4) has an unknown pixel format 9"), std::string::npos) << log;
        EXPECT_EQ(image(3).getGlName(), name);
        EXPECT_EQ(texels(name, 2, 2), red);
        EXPECT_FALSE(image(4).isValid());

        // A larger image replaces the texture.
        const std::vector<u8> big(64, 7);
        // The size differs from the stored 2 x 2, so the texels can't go into the old texture; 4 x
        // 4 texels of 4 bytes make the 64 bytes.
        const KavoImage_s fourByFour{4, 4, big.data(), 64, {}};
        r.plugin_upload_image(3, &fourByFour);
        EXPECT_EQ(image(3).getSize(), (Vec2i{4, 4}));
        EXPECT_EQ(texels(image(3).getGlName(), 4, 4), big);
    });
}

TEST_F(PluginImagesTest, WrappedGlTextureAndLoader) {
    // Created by the test in the plug-in's place, so the test owns the name and deletes it at the
    // end.
    GLuint own = 0;
    glCreateTextures(GL_TEXTURE_2D, 1, &own);
    glTextureStorage2D(own, 1, GL_RGBA8, 1, 1);
    inUpdate([&](KavoPluginUpdateParams_s& r) {
        r.set_image_gl_texture(5, own);
        EXPECT_EQ(image(5).getGlName(), own);
        const std::vector<u8> pixel = {1, 2, 3, 4};
        const KavoImage_s onePixel{1, 1, pixel.data(), 4, {}};
        r.plugin_upload_image(5, &onePixel); // into the plug-in's own texture
        EXPECT_EQ(texels(own, 1, 1), pixel);

        KavoGlLoaderFn load = r.gl_loader();
        ASSERT_NE(load, nullptr);
        using GetString = const GLubyte* (*)(GLenum);
        auto getString = reinterpret_cast<GetString>(load("glGetString"));
        ASSERT_NE(getString, nullptr);
        // The loaded function must give the same vendor text as the directly called one, which
        // shows that the pointer is usable and not merely non-null.
        EXPECT_STREQ(reinterpret_cast<const char*>(getString(GL_VENDOR)), reinterpret_cast<const char*>(glGetString(GL_VENDOR)));
        EXPECT_EQ(load(nullptr), nullptr);
    });
    // Destroying the entity drops its image entries, so a texture still alive afterwards was left
    // to its owner.
    entity_.reset(); // the host never deletes the plug-in's texture
    EXPECT_TRUE(glIsTexture(own));
    glDeleteTextures(1, &own);
}

TEST_F(PluginImagesTest, StreamTexturesAndDownloadedImages) {
    video_.texture = Texture::create({2, 2}, TextureKind::Tex2d, TextureFormat::RGBA, TextureFilter::Linear,
                                     TextureWrap::ClampToEdge);
    const std::vector<u8> frame = {9, 8, 7, 6, 5, 4, 3, 2, 1, 2, 3, 4, 5, 6, 7, 8};
    video_.texture.uploadBytes(Slice<const u8>{frame.data(), 16});
    download_.pixels = {1, 2, 3, 4, 5, 6, 7, 8};
    inUpdate([&](KavoPluginUpdateParams_s& r) {
        u32 name = 0;
        EXPECT_TRUE(r.capture_gl_texture("camera", 1, &name));
        EXPECT_EQ(texels(name, 2, 2), frame);
        EXPECT_FALSE(r.capture_gl_texture("camera", 2, &name)); // no capture serves stream 2
        // "screen" is registered as a download source only, so the lookup among video sources
        // finds nothing. The call for "camera" further down is the reverse case.
        EXPECT_FALSE(r.capture_gl_texture("screen", 1, &name));
        EXPECT_FALSE(r.capture_gl_texture("camera", 1, nullptr));

        const void* pixels = nullptr;
        u32 width = 0;
        i32 height = 0;
        EXPECT_TRUE(r.downloaded_image("screen", &pixels, &width, &height));
        EXPECT_EQ(pixels, download_.pixels.data());
        EXPECT_EQ(width, 2u);
        EXPECT_EQ(height, 1);
        EXPECT_FALSE(r.downloaded_image("camera", &pixels, &width, &height));
        float ray[6] = {};
        EXPECT_TRUE(r.downloaded_image_ray("screen", 0.25f, 0.5f, ray));
        EXPECT_EQ(ray[3], 0.25f);
        EXPECT_FALSE(r.downloaded_image_ray("screen", 0.25f, 0.5f, nullptr));
    });
    // The texture handed out stays alive until the next update call.
    EXPECT_EQ(entity_->state().frameTextures.size(), 1u);
    // The source lets go of its texture, yet the entity's own reference keeps the GL name usable
    // for the plug-in.
    video_.texture = Texture();
    EXPECT_EQ(entity_->state().frameTextures.size(), 1u);
    // The list is already empty when the lambda runs, so it is cleared before the plug-in's update
    // code and not after it.
    inUpdate([&](KavoPluginUpdateParams_s&) { EXPECT_TRUE(entity_->state().frameTextures.empty()); });
    // The fake still reports success but with a null pointer, and the host has to turn that into a
    // failure.
    download_.pixels.clear();
    inUpdate([&](KavoPluginUpdateParams_s& r) {
        const void* pixels = nullptr;
        u32 width = 0;
        i32 height = 0;
        EXPECT_FALSE(r.downloaded_image("screen", &pixels, &width, &height)); // no pixels yet
    });
}

} // namespace
} // namespace Kavo::test
