// Expansion of %NAME% references in paths, including chains that never end.

#include "utils/path_vars.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

// Sets variables for one test and removes them afterwards.
class PathVariables : public ::testing::Test {
protected:
    void set(const char* name, const char* value) {
        setenv(name, value, 1);
        names_.push_back(name);
    }
    void TearDown() override {
        for (const std::string& name : names_) {
            unsetenv(name.c_str());
        }
    }

private:
    std::vector<std::string> names_;
};

TEST_F(PathVariables, ReferencesExpandAndEverythingElseStaysByteForByte) {
    set("KAVO_T_TEMP", "C:\\Tmp");
    set("KAVO_T_A", "%KAVO_T_B%");
    set("KAVO_T_B", "x");
    set("KAVO_T_PARTIAL", "%KAVO_T_");
    set("KAVO_T_EMPTY", "");
    struct Case {
        const char* input;
        const char* expected;
    };
    const Case cases[] = {
        {"%KAVO_T_TEMP%/rec", "C:\\Tmp/rec"}, // inserted unchanged
        {"%kavo_t_temp%/rec", "C:\\Tmp/rec"}, // names written in another case still match
        {"%KAVO_NOT_SET_VAR%/x", "%KAVO_NOT_SET_VAR%/x"},
        {"%KAVO_NOT_SET_VAR%/%KAVO_T_TEMP%", "%KAVO_NOT_SET_VAR%/C:\\Tmp"},
        {"100%", "100%"},
        {"a%b", "a%b"},
        {"%1%", "%1%"},
        {"%%", "%%"},
        {"%ProgramFiles(x86)%", "%ProgramFiles(x86)%"},
        {"%A B%", "%A B%"},
        {"%KAVO_T_A%", "x"},                  // a value that refers to another variable
        {"%KAVO_T_PARTIAL%TEMP%", "C:\\Tmp"}, // a reference formed by a value and the text after it
        {"a%KAVO_T_EMPTY%b", "ab"},
        {"%%KAVO_T_B%%", "%x%"},
        {"/v\xc3\xa4rde/\xe6\x97\xa5\xe6\x9c\xac", "/v\xc3\xa4rde/\xe6\x97\xa5\xe6\x9c\xac"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Kavo::expand_path_variables(c.input), c.expected) << c.input;
    }
}

TEST_F(PathVariables, ChainsThatNeverEndAreRejected) {
    set("KAVO_T_SELF", "x%KAVO_T_SELF%");
    set("KAVO_T_LOOP1", "%KAVO_T_LOOP2%");
    set("KAVO_T_LOOP2", "%KAVO_T_LOOP1%");
    set("KAVO_T_SAME", "%KAVO_T_SAME%");
    set("KAVO_T_DOUBLE", "%KAVO_T_DOUBLE%%KAVO_T_DOUBLE%");
    for (const char* input : {"%KAVO_T_SELF%", "a/%KAVO_T_LOOP1%/b", "%KAVO_T_SAME%", "%KAVO_T_DOUBLE%"}) {
        Kavo::i32 length = 77;
        EXPECT_FALSE(Kavo::path::expand_variables(input, nullptr, &length)) << input;
        EXPECT_EQ(length, 77) << input;
        // The engine's form hands the text back as written.
        EXPECT_EQ(Kavo::expand_path_variables(input), input);
    }
}

// Texts made of references, percent signs and plain bytes over a set of
// variables that refer to each other: every expansion ends, within bounds.
TEST_F(PathVariables, GeneratedTextsAlwaysFinish) {
    set("KAVO_G_A", "%KAVO_G_B%x");
    set("KAVO_G_B", "%KAVO_G_A%");
    set("KAVO_G_C", "%%KAVO_G_");
    set("KAVO_G_D", "plain");
    set("KAVO_G_E", "%KAVO_G_D%%KAVO_G_D%%KAVO_G_D%%KAVO_G_D%");
    const char* pieces[] = {"%",  "%KAVO_G_A%", "%KAVO_G_C%", "%KAVO_G_D%", "%KAVO_G_E%",   "KAVO_G_D%",
                            "%%", "x",          "/",          "\xc3\xa4",   "%UNSET_KAVO%", "A"};
    std::mt19937 rng(7);
    int rejected = 0;
    for (int round = 0; round < 5000; ++round) {
        std::string text;
        int count = static_cast<int>(rng() % 8);
        for (int i = 0; i < count; ++i) {
            text += pieces[rng() % std::size(pieces)];
        }
        Kavo::i32 length = 0;
        if (Kavo::path::expand_variables(text.c_str(), nullptr, &length)) {
            ASSERT_GE(length, 1) << text;
            ASSERT_LE(static_cast<size_t>(length), Kavo::max_expanded_path_bytes + 1) << text;
            std::string expanded = Kavo::expand_path_variables(text);
            ASSERT_EQ(expanded.size() + 1, static_cast<size_t>(length)) << text;
        } else if (++rejected <= 3) { // each rejection is logged; a few show the rule
            ASSERT_EQ(Kavo::expand_path_variables(text), text) << "a rejected text comes back as written";
        }
    }
}

TEST_F(PathVariables, FlatFunctionReportsTheSizeAndFillsOnlyABufferThatIsLargeEnough) {
    set("KAVO_T_DIR", "/data");
    const char* input = "%KAVO_T_DIR%/x";
    const std::string expected = "/data/x";

    Kavo::i32 length = 0;
    ASSERT_TRUE(Kavo::path::expand_variables(input, nullptr, &length));
    EXPECT_EQ(length, static_cast<Kavo::i32>(expected.size() + 1));

    std::vector<char> small(expected.size(), '#');
    Kavo::i32 too_small = static_cast<Kavo::i32>(small.size());
    ASSERT_TRUE(Kavo::path::expand_variables(input, small.data(), &too_small));
    EXPECT_EQ(too_small, length);
    EXPECT_EQ(std::string(small.begin(), small.end()), std::string(expected.size(), '#'))
        << "nothing written";

    std::vector<char> exact(static_cast<size_t>(length), '#');
    Kavo::i32 fits = length;
    ASSERT_TRUE(Kavo::path::expand_variables(input, exact.data(), &fits));
    EXPECT_STREQ(exact.data(), expected.c_str());
}

TEST_F(PathVariables, NullOrMalformedInputLeavesEverythingUntouched) {
    char out[16] = "untouched";
    Kavo::i32 length = 16;
    EXPECT_FALSE(Kavo::path::expand_variables(nullptr, out, &length));
    EXPECT_FALSE(Kavo::path::expand_variables("x", out, nullptr));
    EXPECT_FALSE(Kavo::path::expand_variables("bad \xff utf-8", out, &length));
    EXPECT_FALSE(Kavo::path::expand_variables("cut \xe6\x97", out, &length));
    EXPECT_EQ(length, 16);
    EXPECT_STREQ(out, "untouched");
    EXPECT_EQ(Kavo::expand_path_variables("bad \xff utf-8"), "bad \xff utf-8");
}

TEST_F(PathVariables, ValuesThatAreNotUtf8CountAsUnset) {
    set("KAVO_T_BINARY", "\xff\xfe");
    EXPECT_EQ(Kavo::expand_path_variables("%KAVO_T_BINARY%/x"), "%KAVO_T_BINARY%/x");
}

} // namespace
