// The image entity on llvmpipe: a picture file relative to the project
// folder, loaded through the texture factory, drawn upright with the
// picture's aspect; fully transparent texels leave colour and depth alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "entity/entity_factory.h"
#include "entity/image.h"
#include "entity_gl_fixture.h"
#include "graphics/gl/global.h"
#include "math/matrix.h"

namespace Kavo {
namespace {

class ImageEntityTest : public test::EntityGlTest {
protected:
    // A picture whose top half has one colour and bottom half another; the
    // left `clearColumns` columns are fully transparent.
    // With `green` every opaque texel is green instead.
    std::string writePicture(const std::string& name, i32 width, i32 height, i32 clearColumns = 0,
                             bool green = false) {
        std::vector<u8> rgba(static_cast<size_t>(width) * height * 4);
        for (i32 y = 0; y < height; ++y) {
            for (i32 x = 0; x < width; ++x) {
                u8* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
                const bool top = y < height / 2;
                p[0] = !green && top ? 255 : 0;
                p[1] = green ? 255 : 0;
                p[2] = !green && !top ? 255 : 0;
                p[3] = x < clearColumns ? 0 : 255;
            }
        }
        const std::vector<u8> png = test::encode_png(width, height, rgba);
        test::write_file(engine.projectPath + "/" + name, std::string(png.begin(), png.end()));
        return name;
    }

    std::unique_ptr<Image> makeImage(Config::EntitySettings* record, const std::string& path) {
        record->type = Config::EntityType::image;
        record->typeData.image.texture = path;
        auto image = std::make_unique<Image>(&scene, record);
        EXPECT_TRUE(host->finishLoads()) << "the texture factory's worker did not finish within 60 s";
        UpdateParameters params;
        image->update(&params, Mat4::identity());
        return image;
    }

    static void draw(Image& image, const Mat4& viewProjection) {
        DrawParameters params;
        image.draw(&params, Mat4::identity(), viewProjection);
    }
};

// Rows of the target whose middle pixel is covered.
i32 covered_rows(const test::Picture& picture) {
    i32 rows = 0;
    for (i32 y = 0; y < picture.height; ++y) {
        rows += picture.at(picture.width / 2, y)[3] != 0 ? 1 : 0;
    }
    return rows;
}

TEST_F(ImageEntityTest, RelativePictureIsUprightWithItsAspect) {
    struct Case {
        i32 width;
        i32 height;
        i32 expectedRows; // of a 200-row target whose x span is the quad's
    };
    const Case cases[] = {{1920, 1080, 112}, {100, 100, 200}, {64, 16, 50}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        Config::EntitySettings record;
        const std::string name = "pictures_" + std::to_string(c.width) + ".png";
        auto image = makeImage(&record, writePicture(name, c.width, c.height));
        ASSERT_EQ(image->getTexture().getWidth(), c.width) << "the file relative to the project was not loaded";

        test::OffscreenTarget target(200, 200);
        draw(*image, Mat4::identity());
        const test::Picture out = target.read();
        EXPECT_NEAR(covered_rows(out), c.expectedRows, 1);
        // Every column is covered along the middle row.
        for (i32 x = 0; x < out.width; ++x) {
            ASSERT_NE(out.at(x, 100)[3], 0) << "column " << x;
        }
        // Upright: the picture's top half is at the top of the view.
        const i32 top = 100 - c.expectedRows / 2 + 2;
        const i32 bottom = 100 + c.expectedRows / 2 - 2;
        EXPECT_EQ(out.at(100, top)[0], 255);
        EXPECT_EQ(out.at(100, top)[2], 0);
        EXPECT_EQ(out.at(100, bottom)[0], 0);
        EXPECT_EQ(out.at(100, bottom)[2], 255);
    }
}

TEST_F(ImageEntityTest, TransparentTexelsWriteNoDepth) {
    // The near picture is transparent on its left half and green on its
    // right; the picture drawn behind it afterwards must show on the left
    // (no depth was written there) and stay hidden on the right.
    Config::EntitySettings nearRecord;
    auto nearImage = makeImage(&nearRecord, writePicture("near.png", 64, 64, 32, true));
    Config::EntitySettings farRecord;
    auto farImage = makeImage(&farRecord, writePicture("far.png", 64, 64));

    test::OffscreenTarget target(64, 64);
    gl_set_depth_test(true);
    gl_set_depth_func(DepthFunc::GreaterOrEqual);
    draw(*nearImage, Mat4::translation(Vec3{0, 0, 0.75f})); // clip depth runs 0..1
    draw(*farImage, Mat4::translation(Vec3{0, 0, 0.25f}));
    gl_set_depth_test(false);
    const test::Picture out = target.read();
    for (i32 y = 2; y < 62; ++y) {
        const u8* left = out.at(8, y);
        ASSERT_EQ(left[3], 255) << "the far picture is missing behind a transparent texel at row " << y;
        ASSERT_EQ(left[1], 0) << "row " << y;
        const u8* right = out.at(56, y);
        ASSERT_EQ(right[1], 255) << "the far picture came through an opaque texel at row " << y;
        ASSERT_EQ(right[0], 0) << "row " << y;
    }
}

TEST_F(ImageEntityTest, FactoryMakesTheKindAndNothingDrawsWithoutAFile) {
    register_image_entity_kind();
    Config::EntitySettings record;
    record.type = Config::EntityType::image;
    record.typeData.image.texture = "missing.png";
    std::unique_ptr<Entity> made = instantiate_entity(&scene, &record, 2);
    ASSERT_NE(dynamic_cast<Image*>(made.get()), nullptr);
    EXPECT_STREQ(made->getTypeName(), "2D Image");
    EXPECT_TRUE(made->showsPostRotation());
    ASSERT_TRUE(host->finishLoads());
    test::OffscreenTarget target(16, 16);
    UpdateParameters params;
    made->update(&params, Mat4::identity());
    DrawParameters draw;
    made->draw(&draw, Mat4::identity(), Mat4::identity());
    const test::Picture out = target.read();
    for (i32 i = 0; i < 16 * 16; ++i) {
        ASSERT_EQ(out.rgba[static_cast<size_t>(i) * 4 + 3], 0) << "pixel " << i;
    }
    register_entity_kind(Config::EntityType::image, {});
}

} // namespace
} // namespace Kavo
