/*
 * Pins down the exact results of the string helpers, from splitting, trimming and replacing to
 * number parsing, formatting and UTF-8/UTF-16 conversion. Most tests walk a table of inputs and
 * expected values, and many stream the input into the failure message so that a failing row can be
 * told apart. Parsers and the decoder, which write through an output parameter, are also checked
 * for leaving it untouched when they fail. The last tests go through real files, in a temporary
 * folder that the fixture makes anew for each test.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "temp_folder.h"
#include "utils/str.h"

namespace {

TEST(StringFormat, FormatsAndStopsAtAnEmbeddedNul) {
    EXPECT_EQ(Kavo::string_format("%s-%d", "a", 42), "a-42");
    EXPECT_EQ(Kavo::string_format("x%cy", '\0'), "x");
    // Long enough that a result cut to a small fixed buffer would come back shorter than 50000.
    const std::string big(50000, 'q');
    EXPECT_EQ(Kavo::string_format("%s", big.c_str()).size(), 50000u);
}

TEST(Split, KeepsEmptyParts) {
    struct Case {
        const char* text;
        std::vector<std::string> parts;
    };
    // The number of parts is the number of separators plus one, so "/" gives two empty parts. The
    // empty text is the exception: it gives no parts at all, not one empty part.
    const Case cases[] = {
        {"a/b", {"a", "b"}}, {"a//b", {"a", "", "b"}}, {"ab", {"ab"}}, {"/", {"", ""}}, {"", {}},
        {"a/", {"a", ""}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Kavo::str_split(c.text, '/'), c.parts) << c.text;
    }
}

TEST(Trim, TrimsAndCollapsesInnerBlanks) {
    struct Case {
        const char* text;
        const char* expected;
    };
    // A run of spaces and tabs vanishes at either end and shrinks to one space between words. Line
    // breaks inside the text are not part of such a run, so "a\r\nb" comes back unchanged.
    const Case cases[] = {{"   hej  ", "hej"},
                          {"\t   hej  \t", "hej"},
                          {"\t     \t", ""},
                          {"", ""},
                          {"  \t hej  \t  hej  ", "hej hej"},
                          {"a\r\nb", "a\r\nb"}};
    for (const Case& c : cases) {
        EXPECT_EQ(Kavo::str_trim(c.text), c.expected) << c.text;
    }
}

TEST(Tests, PrefixSuffixAndContains) {
    EXPECT_TRUE(Kavo::str_starts_with("Hej", "He"));
    EXPECT_FALSE(Kavo::str_starts_with("Hej", " He"));
    EXPECT_FALSE(Kavo::str_starts_with("Hej", "a"));
    EXPECT_TRUE(Kavo::str_starts_with("Hej", ""));
    EXPECT_TRUE(Kavo::str_ends_with("Hej", "ej"));
    // "He" occurs in the text but not at its end; the other two carry an extra blank, which counts
    // like any other character.
    for (const char* no : {"He", " He", "ej "}) {
        EXPECT_FALSE(Kavo::str_ends_with("Hej", no)) << no;
    }
    // The bytes \xc2\xa7 are one UTF-8 character, placed before the alphabet so that the search
    // for it has to pass bytes above 0x7F.
    const char* text = "000 -*1/234*/-1-\xc2\xa7 abcdefghijklmnopqrstuvxyz 123-*1/23-*/340051684";
    for (const char* yes : {"abcdefghijklmnopqrstuvxyz", "-*1/2", " ", "0"}) {
        EXPECT_TRUE(Kavo::str_contains(text, yes)) << yes;
    }
    // Both letters occur in the text but not side by side, so a match has to be contiguous.
    EXPECT_FALSE(Kavo::str_contains(text, "ac"));
    EXPECT_FALSE(Kavo::str_contains(text, "9"));
    // Capitals stand in the text (Z) as well as in the searched strings (B, F, A), so folding the
    // case of one side alone would fail.
    const char* text_z = "000 -*1/a234*/-1- abcdefghijklmnopqrstuvxyZ 1";
    for (const char* yes : {"aBcdeFghijklmnopqrstuvxyz", "-*1/A2", " ", "0"}) {
        EXPECT_TRUE(Kavo::str_contains_ignore_case(text_z, yes)) << yes;
    }
    EXPECT_FALSE(Kavo::str_contains_ignore_case(text_z, "AC"));
    EXPECT_FALSE(Kavo::str_contains_ignore_case(text_z, "9"));
    EXPECT_TRUE(Kavo::str_contains_ignore_case("ICON_MD_VIDEOCAM", "cam"));
}

TEST(Case, ChangesAsciiLettersOnly) {
    EXPECT_EQ(Kavo::str_to_lower("AaaAAaa"), "aaaaaaa");
    EXPECT_EQ(Kavo::str_to_upper("AaaAAaa"), "AAAAAAA");
    // C3 A5 is å in UTF-8 and its capital would be C3 85. The letter stays as it is while the x
    // beside it changes; the next check shows the same in the other direction.
    EXPECT_EQ(Kavo::str_to_upper("\xc3\xa5x"), "\xc3\xa5X");
    EXPECT_EQ(Kavo::str_to_lower_ascii("\xc3\x85X"), "\xc3\x85x");
}

TEST(Replace, FirstAndAllNeverRescanReplacements) {
    // The search goes on behind the inserted text: three letters become two each, six in all.
    // Searching the replacement again would keep finding new matches.
    EXPECT_EQ(Kavo::str_replace_all("aaa", "a", "aa"), "aaaaaa");
    EXPECT_EQ(Kavo::str_replace_all("a.b.c", ".", "::"), "a::b::c");
    // With an empty search text, replacing all changes nothing, while replacing the first takes
    // the match at position 0 and gives "xabc" below.
    EXPECT_EQ(Kavo::str_replace_all("abc", "", "x"), "abc");
    EXPECT_EQ(Kavo::str_replace_first("a.b.c", ".", "::"), "a::b.c");
    EXPECT_EQ(Kavo::str_replace_first("abc", "x", "y"), "abc");
    EXPECT_EQ(Kavo::str_replace_first("abc", "", "x"), "xabc");
}

TEST(ParseInt, IsStrictAndRangeChecked) {
    struct Good {
        const char* text;
        i32 value;
    };
    // Leading blanks and one sign are accepted, and both ends of the 32-bit range are reached. The
    // smallest value is written as a subtraction because 2147483648 by itself does not fit a
    // 32-bit int.
    for (const Good& g :
         {Good{"10", 10}, Good{"   10", 10}, Good{"   -10", -10}, Good{"2147483647", 2147483647},
          Good{"-2147483647", -2147483647}, Good{"-2147483648", -2147483647 - 1}, Good{"+5", 5}}) {
        i32 v = 0;
        ASSERT_TRUE(Kavo::str_parse_int(g.text, &v)) << g.text;
        EXPECT_EQ(v, g.value);
    }
    // Refused are a blank between sign and digits, a sign without digits, values one past either
    // limit, and text after the number, even a single blank. The long row of nines would overflow
    // 64 bits too.
    for (const char* bad : {"   - 10", "2147483648", "-2147483649", "hej", "  +", "  -", "", "10 ", "1-0",
                            "99999999999999999999999"}) {
        // Starts at a value that a write on failure would disturb.
        i32 v = 123;
        EXPECT_FALSE(Kavo::str_parse_int(bad, &v)) << bad;
        EXPECT_EQ(v, 123);
    }
}

TEST(ParseIntDeathTest, NullOutputAborts) {
    // The call runs in a child process, so its abort does not end the test run; the message is
    // looked for in what the child wrote to standard error.
    EXPECT_DEATH(Kavo::str_parse_int("1", nullptr), "Assertion failed");
}

TEST(ParseNumber, IsLenientAboutTrailingText) {
    struct Case {
        const char* text;
        r32 value;
    };
    // Reading stops at the first character that cannot belong to the number, so "-10,0" gives -10
    // where the strict integer parser would refuse it.
    for (const Case& c : {Case{"10", 10}, Case{"10.0", 10}, Case{"-10.0", -10}, Case{"-1.05e1", -10.5},
                          Case{"-10,0", -10}, Case{"  2.5", 2.5}}) {
        r32 v = 0;
        ASSERT_TRUE(Kavo::str_parse_number(c.text, &v)) << c.text;
        EXPECT_FLOAT_EQ(v, c.value);
    }
    r32 v = 7;
    EXPECT_FALSE(Kavo::str_parse_number("a", &v));
    EXPECT_EQ(v, 7);
}

TEST(FloatFormat, BecomesIntegerFormat) {
    struct Case {
        const char* format;
        const char* expected;
    };
    // Everything between the percent sign and the f is dropped, so "%.02f" becomes "%d". A doubled
    // percent sign is passed over as a pair: the f in "%%f%%" is plain text, while "%%%f%%" has a
    // real conversion after its first pair.
    const Case cases[] = {{"%f", "%d"},         {"%d", "%d"},       {"%.0f", "%d"},
                          {"%.02f", "%d"},      {"%.2f", "%d"},     {"%0.0f", "%d"},
                          {"%.0f px", "%d px"}, {"%ff", "%df"},     {"asdf%fasdf", "asdf%dasdf"},
                          {"%%%f%%", "%%%d%%"}, {"%d f", "%d f"},   {"%df", "%df"},
                          {"% ff", "% ff"},     {"%%f%%", "%%f%%"}, {"%%%d%%", "%%%d%%"}};
    for (const Case& c : cases) {
        EXPECT_EQ(Kavo::float_format_to_int_format(c.format), c.expected) << c.format;
    }
}

TEST(FormatBytes, PicksTheBinaryUnit) {
    struct Case {
        u64 bytes;
        const char* text;
    };
    char buffer[32];
    // The unit changes exactly at powers of 1024, and plain bytes have no decimals; 1536 / 1024
    // gives 1.50. The shifts start from 1ull because 1 << 40 would not fit an int.
    for (const Case& c : {Case{1023, "1023 B"}, Case{1024, "1.00 KB"}, Case{1048576, "1.00 MB"},
                          Case{1ull << 30, "1.00 GB"}, Case{1ull << 40, "1.00 TB"}, Case{1536, "1.50 KB"}}) {
        ASSERT_TRUE(Kavo::str_format_bytes(buffer, sizeof(buffer), c.bytes));
        EXPECT_STREQ(buffer, c.text);
    }
    // No buffer or no room at all is a failure. A buffer merely too short is not, although "1.00
    // TB" needs 8 bytes with its NUL.
    EXPECT_FALSE(Kavo::str_format_bytes(buffer, 0, 1));
    EXPECT_FALSE(Kavo::str_format_bytes(nullptr, 10, 1));
    EXPECT_TRUE(Kavo::str_format_bytes(buffer, 3, 1ull << 40)); // truncated still counts
}

TEST(FormatGrouped, GroupsWithCommasWithoutALocale) {
    EXPECT_EQ(Kavo::str_format_grouped(0), "0");
    EXPECT_EQ(Kavo::str_format_grouped(999), "999");
    EXPECT_EQ(Kavo::str_format_grouped(1000), "1,000");
    EXPECT_EQ(Kavo::str_format_grouped(1234567), "1,234,567");
    EXPECT_EQ(Kavo::str_format_grouped(18446744073709551615ull), "18,446,744,073,709,551,615");
}

TEST(BusyDots, PaddedFormKeepsThreeCharacters) {
    EXPECT_EQ(std::string(Kavo::busy_dots_text_padded()).size(), 3u);
    EXPECT_LE(std::string(Kavo::busy_dots_text()).size(), 3u);
}

TEST(Utf8NextCodepoint, DecodesValidSequencesAtTheirBounds) {
    // The rows hold the first and last code point of each sequence length, and the neighbours of
    // the surrogate range, D7FF and E000. The NUL row needs the count constructor, since a string
    // made from the literal "\0" would be empty.
    const std::vector<std::pair<std::string, u32>> good = {
        {std::string(1, '\0'), 0x0},   {"\x7F", 0x7F},           {"\xC2\x80", 0x80},
        {"\xDF\xBF", 0x7FF},           {"\xE0\xA0\x80", 0x800},  {"\xED\x9F\xBF", 0xD7FF},
        {"\xEE\x80\x80", 0xE000},      {"\xEF\xBF\xBF", 0xFFFF}, {"\xF0\x90\x80\x80", 0x10000},
        {"\xF4\x8F\xBF\xBF", 0x10FFFF}};
    for (const auto& [bytes, expected] : good) {
        const char* cursor = bytes.data();
        // Lies in the surrogate range, so no valid sequence decodes to it and a missing write
        // would show.
        u32 cp = 0xDEAD;
        ASSERT_TRUE(Kavo::utf8_next_codepoint(cursor, bytes.data() + bytes.size(), cp));
        EXPECT_EQ(cp, expected);
        EXPECT_EQ(cursor, bytes.data() + bytes.size());
    }
}

TEST(Utf8NextCodepoint, RejectsMalformedSequencesWithoutMoving) {
    // Covers stray continuation bytes, overlong forms (E0 9F BF), a second byte that is missing or
    // wrong, the surrogates D800 to DFFF (ED A0 80 to ED BF BF), a value past 10FFFF (F4 90 80 80)
    // and a sequence cut short.
    const std::vector<std::string> bad = {
        "\x80",         "\xC0\x41",         "\xC1\x41",         "\xC0\x80",         "\xC2",
        "\xC2\x7F",     "\xC2\xC0",         "\xE0\x80\x80",     "\xE0\x9F\xBF",     "\xED\xA0\x80",
        "\xED\xBF\xBF", "\xF0\x80\x80\x80", "\xF0\x8F\xBF\xBF", "\xF4\x90\x80\x80", "\xF8\x80\x80\x80\x80",
        "\xE2\x82"};
    for (const std::string& bytes : bad) {
        // Exactly-sized copy: a read past the end shows up under the sanitizers.
        std::unique_ptr<char[]> exact(new char[bytes.size()]);
        // The std::string keeps a NUL behind its last byte, which would hide such a read.
        std::memcpy(exact.get(), bytes.data(), bytes.size());
        const char* cursor = exact.get();
        u32 cp = 0xDEAD;
        EXPECT_FALSE(Kavo::utf8_next_codepoint(cursor, exact.get() + bytes.size(), cp));
        // A caller that wants to go on after a failure has to step over the byte itself, or it
        // would meet the same one again.
        EXPECT_EQ(cursor, exact.get());
        EXPECT_EQ(cp, 0xDEADu);
    }
    const std::string embedded("\xC2\x00", 2);
    const char* cursor = embedded.data();
    u32 cp = 0;
    EXPECT_FALSE(Kavo::utf8_next_codepoint(cursor, embedded.data() + 2, cp));
}

TEST(Utf16Conversion, RoundTripsAndReplacesMalformedInput) {
    const std::string text = "a\xC3\xA5\xE2\x82\xAC\xF0\x9F\x98\x80z"; // a å € 😀 z
    const std::u16string wide = Kavo::utf8_to_wide(text);
    // The emoji is U+1F600: less 0x10000 that leaves F600, whose upper ten bits (3D) give D83D and
    // lower ten (200) give DE00.
    EXPECT_EQ(wide, (std::u16string{u'a', 0x00E5, 0x20AC, 0xD83D, 0xDE00, u'z'}));
    EXPECT_EQ(Kavo::wide_to_utf8(wide), text);
    EXPECT_TRUE(Kavo::utf8_to_wide("").empty());
    EXPECT_TRUE(Kavo::wide_to_utf8(u"").empty());

    // A sequence cut off by the end of the input: one replacement, no over-read.
    const std::string cut = "x\xE2\x82";
    std::unique_ptr<char[]> exact(new char[cut.size()]);
    std::memcpy(exact.get(), cut.data(), cut.size());
    EXPECT_EQ(Kavo::utf8_to_wide(std::string_view(exact.get(), cut.size())), (std::u16string{u'x', 0xFFFD}));
    // Here each byte is replaced by itself, because none begins a valid sequence. In ED A0 80
    // below, A0 may not follow ED, so it makes three replacements, unlike the cut E2 82 above,
    // which makes one.
    EXPECT_EQ(Kavo::utf8_to_wide("\x80\xFF"), (std::u16string{0xFFFD, 0xFFFD}));
    EXPECT_EQ(Kavo::utf8_to_wide("\xED\xA0\x80"), (std::u16string{0xFFFD, 0xFFFD, 0xFFFD}));
    EXPECT_EQ(Kavo::utf8_to_wide("\xC0\xAF"), (std::u16string{0xFFFD, 0xFFFD}));

    // The literal is split because the a would otherwise be read as a further digit of the \xBD
    // escape.
    EXPECT_EQ(Kavo::wide_to_utf8(std::u16string{0xD800, u'a'}), "\xEF\xBF\xBD"
                                                                "a");
    EXPECT_EQ(Kavo::wide_to_utf8(std::u16string{u'a', 0xDC00}), "a\xEF\xBF\xBD");
    EXPECT_EQ(Kavo::ansi_to_utf8("ok\xFF"), "ok\xEF\xBF\xBD");
}

class TextFileTest : public ::testing::Test {
protected:
    // A failed assertion here skips the test body; with an empty root, the tests would write into
    // the working directory.
    void SetUp() override { ASSERT_TRUE(temp_.made()); }
    Kavo::test::ScopedTempFolder temp_{"str_test"};
    // Initialised from temp_, so it has to be declared after it.
    std::filesystem::path folder_ = temp_.root();
};

TEST_F(TextFileTest, WritesCrLfAndReadsBackTheSameText) {
    const std::string path = (folder_ / "a.txt").string();
    ASSERT_TRUE(write_text_file(path, "one\ntwo\n"));
    std::FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char raw[32] = {};
    const std::size_t n = std::fread(raw, 1, sizeof(raw), f);
    std::fclose(f);
    EXPECT_EQ(std::string(raw, n), "one\r\ntwo\r\n");
    std::string text = "prefix:";
    // Reading appends to the string instead of replacing its content, and turns each CR LF back
    // into a single line feed.
    ASSERT_TRUE(Kavo::str_read_file(path, text));
    EXPECT_EQ(text, "prefix:one\ntwo\n");
}

TEST_F(TextFileTest, MissingFilesAndFoldersFail) {
    std::string text = "kept";
    EXPECT_FALSE(Kavo::str_read_file((folder_ / "missing.txt").string(), text));
    EXPECT_EQ(text, "kept");
    // Writing does not create a missing parent folder.
    EXPECT_FALSE(write_text_file((folder_ / "no_such_folder" / "a.txt").string(), "x"));
}

} // namespace
