// .cube parsing: every refusal with its message, CRLF, and tables rendered
// through the 2D video against the CPU formula.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "renderer/lut.h"
#include "utils/log_lines.h"
#include "utils/picture_limits.h"
#include "video_test_support.h"

namespace Kavo {
namespace {

// Red varies fastest and blue slowest, so entry (r, g, b) lands on data line r + size * (g + size
// * b). `header` goes in front of the size line as it stands and must bring its own newline.
std::string cube(i32 size, const std::function<Vec3(i32, i32, i32)>& entry, const std::string& header = "") {
    std::string text = header + "LUT_3D_SIZE " + std::to_string(size) + "\n";
    char line[96];
    for (i32 b = 0; b < size; ++b) {
        for (i32 g = 0; g < size; ++g) {
            for (i32 r = 0; r < size; ++r) {
                const Vec3 v = entry(r, g, b);
                std::snprintf(line, sizeof(line), "%.6f %.6f %.6f\n", v.x, v.y, v.z);
                text += line;
            }
        }
    }
    return text;
}

// Needs n of at least 2, since n = 1 would divide by zero. With n = 3 the indices 0, 1, 2 give 0,
// 0.5, 1.
Vec3 identity_entry(i32 r, i32 g, i32 b, i32 n) {
    const r32 d = static_cast<r32>(n - 1);
    return Vec3{r / d, g / d, b / d};
}

struct ParseCase {
    const char* name;
    std::string text;
    const char* error; // null: accepted
};

TEST(LutParse, EachMalformedFileNamesItsFirstProblem) {
    // The corners of a 2x2x2 table, red fastest. The closing newline lets a case append further
    // lines directly; the trailing-text case strips it to extend the last line, and the seven-line
    // case cuts at the last "1 1 1".
    const std::string eight = "0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n";
    // Some refusals also pin down which problem is reported first: "domain max short" has no size
    // line either, yet the domain message must win, and "data before size" must fail although a
    // size line follows.
    const std::vector<ParseCase> cases = {
        {"two by two", "LUT_3D_SIZE 2\n" + eight, nullptr},
        {"comments and title first", "# made by hand\nTITLE \"x\"\n\nLUT_3D_SIZE 2\n" + eight, nullptr},
        {"domain lines anywhere", "DOMAIN_MIN 0 0 0\nLUT_3D_SIZE 2\n" + eight + "DOMAIN_MAX 1 1 1\n", nullptr},
        {"trailing text after three numbers", "LUT_3D_SIZE 2\n" + eight.substr(0, eight.size() - 1) + " x\n",
         nullptr},
        {"seven data lines", "LUT_3D_SIZE 2\n" + eight.substr(0, eight.rfind("1 1 1")), "Invalid data length"},
        {"nine data lines", "LUT_3D_SIZE 2\n" + eight + "1 1 1\n", "Invalid data length"},
        {"size 257", "LUT_3D_SIZE 257\n", "Got invalid lut size"},
        {"size -1", "LUT_3D_SIZE -1\n", "Got invalid lut size"},
        {"size 33.0", "LUT_3D_SIZE 33.0\n", "Failed to parse lut size"},
        {"size missing", "LUT_3D_SIZE\n", "Failed to parse lut size"},
        {"size too large for 32 bits", "LUT_3D_SIZE 99999999999\n", "Failed to parse lut size"},
        {"size twice", "LUT_3D_SIZE 2\nLUT_3D_SIZE 2\n", "Found size twice"},
        {"data before size", "0 0 0\nLUT_3D_SIZE 2\n", "Didn't find LUT_3D_SIZE"},
        {"no size at all", "# nothing\n", "Didn't find LUT_3D_SIZE"},
        {"empty file", "", "Didn't find LUT_3D_SIZE"},
        {"short data line", "LUT_3D_SIZE 2\n0 0\n", "Got invalid line"},
        {"one-dimensional keyword", "LUT_3D_SIZE 2\nLUT_1D_SIZE 4\n", "Got invalid line"},
        {"domain max 2", "DOMAIN_MAX 1 1 2\nLUT_3D_SIZE 2\n" + eight, "Got unsupported DOMAIN_MAX"},
        {"domain max short", "DOMAIN_MAX 1 1\n", "Got invalid DOMAIN_MAX"},
        {"domain min not zero", "DOMAIN_MIN 0 0.5 0\n", "Got unsupported DOMAIN_MIN"},
        {"domain min short", "DOMAIN_MIN\n", "Got invalid DOMAIN_MIN"},
    };
    // A fresh LutData for each case keeps one parse from satisfying the checks of the next.
    for (const ParseCase& c : cases) {
        LutData data;
        const char* error = parse_cube_lut(c.text, &data);
        if (c.error == nullptr) {
            EXPECT_EQ(error, nullptr) << c.name << ": " << (error != nullptr ? error : "");
            EXPECT_EQ(data.size, 2) << c.name;
            // 2 * 2 * 2 entries of three floats make 24.
            EXPECT_EQ(data.data.size(), 24u) << c.name;
        } else {
            // A missing refusal ends the whole test here, so the cases after it do not run.
            ASSERT_NE(error, nullptr) << c.name;
            EXPECT_STREQ(error, c.error) << c.name;
        }
    }
}

TEST(LutParse, CrlfReadsLikeLf) {
    // The title is part of the text converted below, so keyword, size and data lines all get the
    // CRLF ending.
    const std::string lf = cube(3, [](i32 r, i32 g, i32 b) { return identity_entry(r, g, b, 3); }, "TITLE \"t\"\n");
    std::string crlf;
    for (char ch : lf) {
        if (ch == '\n') {
            crlf += '\r';
        }
        crlf += ch;
    }
    LutData a;
    LutData b;
    ASSERT_EQ(parse_cube_lut(lf, &a), nullptr);
    ASSERT_EQ(parse_cube_lut(crlf, &b), nullptr);
    EXPECT_EQ(a.size, b.size);
    // Compared exactly, without tolerance: both texts hold the same digits, so the floats must be
    // identical.
    EXPECT_EQ(a.data, b.data);
    EXPECT_FLOAT_EQ(a.data[3], 0.5f); // second entry: red index 1 of 3, red fastest
}

// Zero is the accepted lower end of the size range, while -1 is refused above. A null error
// therefore does not promise any entries.
TEST(LutParse, SizeZeroWithoutDataIsAnEmptyTable) {
    LutData data;
    EXPECT_EQ(parse_cube_lut("LUT_3D_SIZE 0\n", &data), nullptr);
    EXPECT_EQ(data.size, 0);
}

class LutGlTest : public test::VideoGlTest {};

// The last float is 31 / 32 = 0.96875: the top step of a 32-step table divided by its size, not by
// size - 1, which would give 1.
TEST_F(LutGlTest, MissingFileIsEmptyAndBuiltInTableTopsBelowOne) {
    EXPECT_EQ(Lut::fromPath(engine.projectPath + "/none.cube"), nullptr);
    std::unique_ptr<Lut> builtIn = Lut::create();
    ASSERT_NE(builtIn, nullptr);
    EXPECT_EQ(builtIn->getSize(), 32);
    EXPECT_FLOAT_EQ(builtIn->getData().back(), 0.96875f);
    EXPECT_TRUE(builtIn->getTexture().isValid());
}

// The parser's message for this text is checked above; through fromPath the refusal shows as a
// null pointer.
TEST_F(LutGlTest, MalformedFileGivesNoTable) {
    const std::string path = engine.projectPath + "/bad.cube";
    test::write_file(path, "LUT_3D_SIZE 257\n");
    EXPECT_EQ(Lut::fromPath(path), nullptr);
}

// A table read from a file holds its floats and its texture as a share of
// the decoded-picture total: past the total it is refused and named, and
// what it holds goes back when it goes.
TEST_F(LutGlTest, ATableFromAFileHoldsItsShareOfTheDecodedPictureTotal) {
    const std::string path = engine.projectPath + "/table.cube";
    test::write_file(path, cube(48, [](i32 r, i32 g, i32 b) { return identity_entry(r, g, b, 48); }));
    // The total outlives this test, so it is saved here and put back at the end. The ASSERT below
    // can leave early only before the total is changed.
    const i64 total = decoded_pictures_total();
    // Pictures may already be held when the test starts, so every check is relative to this count.
    const i64 held = decoded_pictures_held();
    constexpr i64 kTableBytes = 2 * 48 * 48 * 48 * 3 * 4; // floats and texture, 2.5 MiB
    {
        std::unique_ptr<Lut> lut = Lut::fromPath(path);
        ASSERT_NE(lut, nullptr);
        EXPECT_EQ(decoded_pictures_held(), held + kTableBytes);
        // One table takes 2,654,208 bytes and the limit leaves 3,981,312 above the starting count;
        // a second would need 5,308,416.
        set_decoded_pictures_total(held + kTableBytes + kTableBytes / 2); // room for one table, not two
        test::LogLines log;
        EXPECT_EQ(Lut::fromPath(path), nullptr);
        EXPECT_TRUE(log.has("Lookup table \"" + path + "\" not loaded: decoded pictures would hold")) << log.all();
    }
    // The table was released at the closing brace above, so the count must be back at its starting
    // value.
    EXPECT_EQ(decoded_pictures_held(), held);
    set_decoded_pictures_total(total);
}

} // namespace
} // namespace Kavo
