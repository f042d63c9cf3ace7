// The text entity's font files: folders listed once and sorted (names,
// extensions in any case, links that loop), and faces opened only when the
// file's face offsets and table directory fit it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "entity/text_fonts.h"
#include "font_files.h"
#include "utils/file.h"

namespace Kavo {
namespace {

class TextFontsTest : public ::testing::Test {
protected:
    void SetUp() override {
        fonts = test::make_font_dir("font-files");
        regular = read_entire_file(test::kDejaVu);
        ASSERT_FALSE(regular.empty()) << "fonts-dejavu-core is needed";
    }
    std::string fonts;
    std::vector<u8> regular;
};

TEST_F(TextFontsTest, FontFoldersAreListedOnceAndSorted) {
    namespace fs = std::filesystem;
    test::write_bytes(fonts + "/arial.ttf", regular);
    fs::create_directories(fonts + "/sub/deeper");
    test::write_bytes(fonts + "/sub/ARIAL.TTF", read_entire_file(test::kDejaVuBold));
    test::write_bytes(fonts + "/sub/deeper/zed.ttc", test::make_collection(regular, 3));
    test::write_bytes(fonts + "/readme.txt", {'t', 'x', 't'});
    test::write_bytes(fonts + "/sub/noext", {});
    // Links that lead back up the tree, two ways round: the walk must end.
    fs::create_directory_symlink(fonts, fonts + "/sub/deeper/up");
    fs::create_directory_symlink("../..", fonts + "/sub/deeper/relative_up");

    const std::vector<TextFontEntry> list = scan_font_folders({fonts, fonts + "/sub"});
    std::vector<std::string> names;
    for (const TextFontEntry& e : list) {
        names.push_back(e.name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"ARIAL", "Arial", "Zed"}));
    EXPECT_TRUE(scan_font_folders({fonts + "/missing"}).empty());
}

TEST_F(TextFontsTest, FacesOpenOnlyWhenTheyFitTheFile) {
    const std::vector<u8> collection = test::make_collection(regular, 3);
    std::vector<u8> badOffset = collection;
    test::put_be32(&badOffset, 16, static_cast<u32>(collection.size() + 100)); // face 1 points past the end
    std::vector<u8> badTable = regular;
    test::put_be32(&badTable, 12 + 8, static_cast<u32>(regular.size())); // first table starts at the end
    // A glyph location past the glyph table, and cmap encoding records past the cmap table.
    std::vector<u8> badLoca = regular;
    const size_t loca = test::table_start(regular, "loca");
    const bool longLoca = regular[test::table_start(regular, "head") + 51] != 0;
    ASSERT_NE(loca, 0u);
    if (longLoca) {
        test::put_be32(&badLoca, loca + 5 * 4, 0x7FFFFFF0);
    } else {
        badLoca[loca + 10] = 0xFF;
        badLoca[loca + 11] = 0xF0;
    }
    std::vector<u8> badCmap = regular;
    const size_t cmap = test::table_start(regular, "cmap");
    badCmap[cmap + 2] = 0xFF;
    badCmap[cmap + 3] = 0xFF;
    std::vector<u8> hugeCount = collection;
    test::put_be32(&hugeCount, 8, 0x7FFFFFFF);
    struct Case {
        const char* name;
        std::vector<u8> bytes;
        i32 faces;
        std::vector<bool> opens; // per face index 0, 1, 2
    };
    const Case cases[] = {
        {"font file", regular, 1, {true, false, false}},
        {"collection", collection, 3, {true, true, true}},
        {"face offset past the end", badOffset, 3, {true, false, true}},
        {"table past the end", badTable, 1, {false, false, false}},
        {"glyph location past the glyph table", badLoca, 1, {false, false, false}},
        {"cmap records past the cmap table", badCmap, 1, {false, false, false}},
        {"truncated directory", std::vector<u8>(regular.begin(), regular.begin() + 64), 1, {false, false, false}},
        {"truncated header", std::vector<u8>(regular.begin(), regular.begin() + 8), 0, {false, false, false}},
        {"collection count beyond the file", hugeCount, 0, {false, false, false}},
        {"empty", {}, 0, {false, false, false}},
        {"text", std::vector<u8>(100, 'x'), 0, {false, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(truetype_face_count(c.bytes), c.faces);
        for (i32 i = 0; i < 3; ++i) {
            EXPECT_EQ(truetype_init_face(c.bytes, i) != nullptr, c.opens[static_cast<size_t>(i)]) << "face " << i;
        }
        EXPECT_EQ(truetype_init_face(c.bytes, -1), nullptr);
    }
}

} // namespace
} // namespace Kavo
