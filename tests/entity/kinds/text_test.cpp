// The text entity: the font chain and its fallbacks, and glyphs drawn on llvmpipe inside the
// laid-out block, with CJK from the built-in fallback face.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "entity/entity_factory.h"
#include "entity/text.h"
#include "entity_gl_fixture.h"
#include "font_files.h"
#include "graphics/slug/slug_font.h"
#include "utils/file.h"

namespace Kavo {
namespace {

// Builds text entities from settings records over a temporary font folder and checks what they
// write back, lay out and draw. make() fills a record owned by the caller and hands its address to
// the entity, so a test can change the record afterwards and let the next update() pick it up.
// Glyph instances are counted after update(), and draw() then paints them into an offscreen target
// whose pixels coverage_of() reduces to a count and bounds. The font files must be in the folder
// before make(), because construction already settles which font is used.
class TextEntityTest : public test::EntityGlTest {
protected:
    void SetUp() override {
        EntityGlTest::SetUp();
        fonts = test::make_temp_dir("kavo-fonts");
        regular = read_entire_file(test::kDejaVu);
        // A fatal failure in SetUp keeps the test body from running, so the cases that copy or cut
        // these bytes never work on an empty vector.
        ASSERT_FALSE(regular.empty()) << "fonts-dejavu-core is needed";
    }
    // The record must outlive the entity, and the record's address must stay the same. Font name
    // and variant go in before construction because the constructor replaces them with the font it
    // really chose.
    std::unique_ptr<Text> make(Config::EntitySettings* record, const std::string& text, const std::string& font,
                               i32 variant = 0) {
        record->type = Config::EntityType::text;
        // With an empty id the display name is built from the text; a test that wants an id sets
        // it after this call.
        record->id = "";
        record->typeData.text.text = text;
        record->typeData.text.font_name = font;
        record->typeData.text.font_variant = variant;
        return std::make_unique<Text>(&scene, record, std::vector<std::string>{fonts});
    }

    std::string fonts;
    std::vector<u8> regular;
};

TEST_F(TextEntityTest, FontChainAndFaces) {
    namespace fs = std::filesystem;
    struct Case {
        const char* name;
        bool withArial;
        const char* requested;
        // Face index within the file. Zed has three faces, so 2 is its last valid index; Arial has
        // one, so 5 falls back and the stored variant returns to 0.
        i32 variant;
        const char* expectedName;
        i32 expectedVariant;
        i32 expectedFaces;
    };
    const Case cases[] = {
        {"named font", true, "Zed", 2, "Zed", 2, 3},
        {"unknown name falls to Arial", true, "Nope", 0, "Arial", 0, 1},
        {"nothing usable: built-in", false, "Nope", 0, "Droid Sans (default)", 0, 1},
        {"variant beyond the faces: built-in", true, "Arial", 5, "Droid Sans (default)", 0, 1},
        {"damaged file: built-in", true, "Broken", 0, "Droid Sans (default)", 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The folder is rebuilt for each case, otherwise the arial.ttf of the first two cases
        // would still be there for the third, which needs it absent.
        fs::remove_all(fonts);
        fs::create_directories(fonts);
        test::write_bytes(fonts + "/zed.ttc", test::make_collection(regular, 3));
        // 64 bytes hold the 12-byte header and only three whole 16-byte table records, so the file
        // is listed under its name but its face does not open.
        test::write_bytes(fonts + "/broken.ttf", std::vector<u8>(regular.begin(), regular.begin() + 64));
        if (c.withArial) {
            test::write_bytes(fonts + "/arial.ttf", regular);
        }
        Config::EntitySettings record;
        auto text = make(&record, "Abc", c.requested, c.variant);
        // Read before any update(), which shows that the constructor itself writes the chosen name
        // and variant back.
        EXPECT_EQ(record.typeData.text.font_name, c.expectedName);
        EXPECT_EQ(record.typeData.text.font_variant, c.expectedVariant);
        EXPECT_EQ(text->getFaceCount(), c.expectedFaces);
        UpdateParameters params;
        text->update(&params, Mat4::identity());
        // One instance for each letter of "Abc", whichever font was chosen.
        EXPECT_EQ(text->getInstanceCount(), 3u);
    }
    // Made without a record (the add-entity menu), nothing is written anywhere.
    Text bare(&scene, nullptr, {fonts});
    EXPECT_STREQ(bare.getTypeName(), "Text");
}

// The first line ends at the newline, so "\nsecond" gives an empty title and not "second". A
// record with an id shows the plain kind name.
TEST_F(TextEntityTest, DisplayNameFollowsTheFirstLine) {
    struct Case {
        const char* id;
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"", "Hello\nworld", "Text: Hello"}, {"", "\nsecond", "Text: "}, {"", "", "Text: "},
        {"Sign", "Hello", "Text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Config::EntitySettings record;
        auto text = make(&record, c.text, "");
        // make() clears the id, so the case's id is set here, ahead of the update.
        record.id = c.id;
        UpdateParameters params;
        text->update(&params, Mat4::identity());
        EXPECT_STREQ(text->getTypeName(), c.expected);
    }
}

// Covered pixels of a target, and their bounds.
struct Coverage {
    i32 count = 0;
    // The minimums start high and the maximums at -1, so the first covered pixel sets all four.
    // With nothing covered they stay inverted, so check count before using the bounds.
    i32 minX = 1 << 30, minY = 1 << 30, maxX = -1, maxY = -1;
};
Coverage coverage_of(const test::Picture& p) {
    Coverage c;
    for (i32 y = 0; y < p.height; ++y) {
        for (i32 x = 0; x < p.width; ++x) {
            // Alpha of 8 or less is not counted, so the faintest edge pixels do not widen the
            // bounds.
            if (p.at(x, y)[3] > 8) {
                ++c.count;
                c.minX = std::min(c.minX, x);
                c.maxX = std::max(c.maxX, x);
                c.minY = std::min(c.minY, y);
                c.maxY = std::max(c.maxY, y);
            }
        }
    }
    return c;
}

TEST_F(TextEntityTest, GlyphsLieInsideTheLaidOutBlock) {
    struct Case {
        const char* text;
        u32 codePoint; // a code point the drawn font must hold a real glyph for
    };
    const Case cases[] = {
        {"Hello\nWorld!", 'W'},
        {"\xe4\xb8\xad\xe6\x96\x87", 0x4E2D}, // CJK: only the fallback face has these
        {"Mixed \xe4\xb8\xad", 0x4E2D},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Config::EntitySettings record;
        auto text = make(&record, c.text, "");
        record.typeData.text.font_size = 0.25f;
        record.typeData.text.color = Vec4{1, 1, 1, 1};
        UpdateParameters params;
        text->update(&params, Mat4::identity());
        ASSERT_GT(text->getInstanceCount(), 0u);
        // Looked up after update(), which is what adds the text's glyphs to the font.
        const GlyphCurveFont::GlyphInfo* glyph = text->getGlyphFont().findGlyph(c.codePoint);
        ASSERT_NE(glyph, nullptr) << "no glyph of its own for U+" << std::hex << c.codePoint;

        const i32 size = 256;
        test::OffscreenTarget target(size, size);
        DrawParameters draw;
        text->draw(&draw, Mat4::identity(), Mat4::identity());
        const test::Picture out = target.read();
        const Coverage cov = coverage_of(out);
        // Stops here when nothing was drawn, since the bounds below would then be meaningless.
        ASSERT_GT(cov.count, 50) << "no glyph was drawn";
        // The block, centred on the origin, scaled so one line is font_size tall.
        const r32 scale = record.typeData.text.font_size / text->getLineHeight();
        const Vec2 block = text->getBlockSize();
        // With identity matrices the target spans -1 to 1, so one unit is size / 2 = 128 pixels. A
        // line of font_size 0.25 is therefore 32 pixels tall.
        const r32 halfW = block.x * scale / 2.0f * size / 2.0f;
        const r32 halfH = block.y * scale / 2.0f * size / 2.0f;
        // Two pixels of tolerance for edge smoothing and rounding.
        const r32 slack = 2.0f;
        EXPECT_GE(cov.minX, size / 2.0f - halfW - slack);
        EXPECT_LE(cov.maxX, size / 2.0f + halfW + slack);
        EXPECT_GE(cov.minY, size / 2.0f - halfH - slack);
        EXPECT_LE(cov.maxY, size / 2.0f + halfH + slack);
        // And it fills a good part of the block's width.
        EXPECT_GT(cov.maxX - cov.minX, halfW);
    }
}

// Entities showing one face share its glyph images (a project holds
// thousands of text entities); one entity adding glyphs (and so new
// textures) leaves what the others draw as it was.
TEST_F(TextEntityTest, EntitiesOfOneFaceShareTheirGlyphsAndEachStillDraws) {
    test::write_bytes(fonts + "/zed.ttc", test::make_collection(regular, 2));
    // Four separate records, as each entity keeps using its own. The first two name no font and
    // end at the same face; the last two take different faces of one file.
    Config::EntitySettings first, second, third, other;
    auto a = make(&first, "Hello", "");
    auto b = make(&second, "\xe4\xb8\xad\xe6\x96\x87 World", "");
    auto c = make(&third, "Zed", "Zed", 1);
    auto d = make(&other, "Zed", "Zed", 0);
    UpdateParameters params;
    const auto drawn = [&](Text& text) {
        test::OffscreenTarget target(128, 128);
        DrawParameters draw;
        text.draw(&draw, Mat4::identity(), Mat4::identity());
        return target.read();
    };
    for (Config::EntitySettings* record : {&first, &second, &third, &other}) {
        record->typeData.text.font_size = 0.25f;
        record->typeData.text.color = Vec4{1, 1, 1, 1};
    }
    // Only the first entity is updated before the reference picture, so the glyphs of the others
    // are added between the two pictures.
    a->update(&params, Mat4::identity());
    const test::Picture before = drawn(*a);
    ASSERT_GT(coverage_of(before).count, 50);

    b->update(&params, Mat4::identity()); // adds CJK glyphs from the fallback face
    c->update(&params, Mat4::identity());
    d->update(&params, Mat4::identity());
    EXPECT_EQ(&a->getGlyphFont(), &b->getGlyphFont());
    EXPECT_NE(&a->getGlyphFont(), &c->getGlyphFont()) << "another face has glyphs of its own";
    EXPECT_NE(&c->getGlyphFont(), &d->getGlyphFont()) << "each face of a collection has glyphs of its own";
    // The first text has no CJK; the glyph is found because the second entity added it to the
    // shared font.
    EXPECT_NE(a->getGlyphFont().findGlyph(0x4E2D), nullptr);

    // Drawn again without another update(), so the instances laid out earlier must still fit the
    // font after it has grown.
    const test::Picture after = drawn(*a);
    EXPECT_EQ(coverage_of(after).count, coverage_of(before).count);
    EXPECT_EQ(after.rgba, before.rgba) << "the first entity draws as before the second added glyphs";
    EXPECT_GT(coverage_of(drawn(*b)).count, 50);
    EXPECT_GT(coverage_of(drawn(*c)).count, 20);
}

TEST_F(TextEntityTest, EmptyTextDrawsNothingAndTheFactoryMakesTheKind) {
    // The kind must be registered before instantiate_entity() can make it from the record's type.
    register_text_entity_kind();
    Config::EntitySettings record;
    record.type = Config::EntityType::text;
    record.typeData.text.text = "";
    std::unique_ptr<Entity> made = instantiate_entity(&scene, &record, 2);
    auto* text = dynamic_cast<Text*>(made.get());
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->showsPostRotation());
    UpdateParameters params;
    made->update(&params, Mat4::identity());
    EXPECT_EQ(text->getInstanceCount(), 0u);
    test::OffscreenTarget target(16, 16);
    DrawParameters draw;
    // Drawing with zero instances must work and leave the target uncovered.
    made->draw(&draw, Mat4::identity(), Mat4::identity());
    EXPECT_EQ(coverage_of(target.read()).count, 0);
    // The registration outlives this test, so an empty maker replaces it for those that follow in
    // the same process.
    register_entity_kind(Config::EntityType::text, {});
}

} // namespace
} // namespace Kavo
