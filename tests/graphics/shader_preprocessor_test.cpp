// The shader preprocessor as a table of GLSL inputs and their expansions,
// plus includes from disk and the bounds on nesting, cycles and loop size.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gl_test_env.h"
#include "graphics/shader/shader_preprocessor.h"
#include "resources/resources.h"

namespace Kavo {
namespace {

// One row of the table. The comparison covers the whole output, so the newline at the end and the
// wording and place of each error text are part of what is checked.
struct Case {
    const char* input;
    const char* expected;
};

class PreprocessorTable : public ::testing::TestWithParam<Case> {};

TEST_P(PreprocessorTable, ExpandsToTheExpectedText) {
    std::vector<std::string> included;
    EXPECT_EQ(preprocess_shader_source(GetParam().input, &included, false), GetParam().expected);
    // Also holds for the row whose #include has no quotes: a path that cannot be parsed is
    // reported in the text but not recorded.
    EXPECT_TRUE(included.empty());
}

// Loop bounds are half-open and may name a #define: with A as 3, 0 to A gives bodies for 0, 1 and
// 2, while 0 to -3 gives none. Substitution is plain text, so $ba in x$ba2 becomes 0 and leaves
// x02. A #for header refused as a syntax error leaves its body as ordinary text, and the #endfor
// then reports an error of its own. Indentation and blank lines are dropped, and CRLF becomes a
// single newline.
INSTANTIATE_TEST_SUITE_P(
    LoopsAndDefinitions, PreprocessorTable,
    ::testing::Values(
        Case{"  #define   A    0  \n  #for     (   $i  ,   0   , A    )     \nTESTLINE\n#endfor",
             "#define A 0\n"},
        Case{"#define A -3\n#for   ( $i, 0, A)\nTESTLINE\n#endfor", "#define A -3\n"},
        Case{"#define A 1.2  \n\n#for($i, 0 , A)\nTESTLINE\n#endfor",
             "#define A 1.2\nerror: #for syntax error\nTESTLINE\nerror: #endfor with no previus #for\n"},
        Case{"#define A   1\n#for($i , 0, A)\nTESTLINE\n#endfor", "#define A 1\nTESTLINE\n"},
        Case{"#define A 1\n#for($i, A,  3)\nTESTLINE\n#endfor\nhej",
             "#define A 1\nTESTLINE\nTESTLINE\nhej\n"},
        Case{"  #define  A 3\n#for($i,  0, A)\nTESTLINE\nTESTLINE2\n#endfor",
             "#define A 3\nTESTLINE\nTESTLINE2\nTESTLINE\nTESTLINE2\nTESTLINE\nTESTLINE2\n"},
        Case{"#for($i, 0, 2)\nTESTLINE[$i]\n#endfor", "TESTLINE[0]\nTESTLINE[1]\n"},
        Case{"#for  ($namn, 0, 2) \nTESTLINE[$namn]\n  #endfor", "TESTLINE[0]\nTESTLINE[1]\n"},
        Case{"#define A 1\n  #for($i, 0, A)\nTES$iTLINE\n#endfor", "#define A 1\nTES0TLINE\n"},
        Case{"#define A 1\n#for($i, 0, A)\n#for($j, 0, A)\nTESTLINE\n#endfor#endfor",
             "#define A 1\nerror: Can't use nested #for loops in preprocessor\nTESTLINE\n"},
        Case{"#define A 1\nTESTLINE\n#endfor\nTest2",
             "#define A 1\nTESTLINE\nerror: #endfor with no previus #for\nTest2\n"},
        Case{"#define A 1\n#for($i, 0, A)\nTESTLINE\n", "#define A 1\nerror: No matching #endfor found\n"},
        Case{"#for  ($ba, 0, 2) \nTESTLINE[$namnet]\n  #endfor", "TESTLINE[$namnet]\nTESTLINE[$namnet]\n"},
        Case{"#for  ($ba, 0, 2) \nTESTLINE[$ba]\n  #endfor\nBLABLA\n#for  ($ba2, 0, 3) \nTest[$ba2]\n  "
             "#endfor",
             "TESTLINE[0]\nTESTLINE[1]\nBLABLA\nTest[0]\nTest[1]\nTest[2]\n"},
        // Edges beyond the fixed table.
        Case{"", ""}, Case{"\n \n\t\n", ""},
        Case{"#version 450\r\nvoid main() {\r\n}\r\n", "#version 450\nvoid main() {\n}\n"},
        Case{"#define M_PI 3.1415927\n#define K_NO 2\n#for($k, 0, K_NO)\nx$k\n#endfor",
             "#define M_PI 3.1415927\n#define K_NO 2\nx0\nx1\n"},
        Case{"#for($ba, 0, 1)\nx$ba2\n#endfor", "x02\n"},
        Case{"#for($i, -1, 1)\nx$i\n#endfor", "error: #endfor syntax error\n"},
        Case{"#for(, 0, 1)\nx\n#endfor", "error: #endfor syntax error\n"},
        Case{"#for($i, 0, 2)\n#define B 4\n#endfor", "#define B 4\n#define B 4\n"},
        Case{"#define A 1 2\n#for($i, 0, A)\nx\n#endfor",
             "#define A 1 2\nerror: #for syntax error\nx\nerror: #endfor with no previus #for\n"},
        Case{"#for($i, 0, 99999999999)\nx\n#endfor",
             "error: #for syntax error\nx\nerror: #endfor with no previus #for\n"},
        Case{"#include common.glsl\nnext", "Error reading shader include: Missing \" in filepathnext\n"},
        Case{"#format\nx\n#endfor", "error: #for syntax error\nx\nerror: #endfor with no previus #for\n"}));

TEST(ShaderPreprocessor, LoopExpansionIsBounded) {
    // The bound still fits a signed 32-bit integer, so the header parses and the line limit has to
    // refuse it. The table's 99999999999 does not fit and is refused earlier, as a syntax error.
    const std::string text = "#for($i, 0, 2000000000)\nx$i\n#endfor\nafter";
    const std::string out = preprocess_shader_source(text, nullptr, false);
    // The whole loop is replaced by one error line, without a partial expansion, and the text
    // after #endfor is still processed. The list of includes may be null.
    EXPECT_EQ(out, "error: #for expands to more than 65536 lines\nafter\n");
}

// Include tests work on real files in a folder made for the test. Paths are built from that
// folder, so the same string serves in the directive and in the expected text.
class ShaderIncludes : public ::testing::Test {
protected:
    void SetUp() override { dir = test::make_temp_dir("includes"); }
    // Needs dir, so it may be called only once SetUp has run. The returned path is the one to put
    // between the quotes of an #include.
    std::string file(const std::string& name, const std::string& text) {
        const std::string path = dir + "/" + name;
        test::write_file(path, text);
        return path;
    }
    std::string dir;
};

TEST_F(ShaderIncludes, IncludedTextIsExpandedInPlaceAndRecorded) {
    // The loop and its bound are both inside the included file, so the output is right only if
    // included text goes through the same expansion as the outer text.
    const std::string inner = file("inner.glsl", "#define N 2\n#for($i, 0, N)\nint v$i;\n#endfor\n");
    std::vector<std::string> included;
    const std::string out =
        preprocess_shader_source("first\n#include \"" + inner + "\"\nlast", &included, true);
    // The newline that ends the inner file does not add a blank line before "last".
    EXPECT_EQ(out, "first\n#define N 2\nint v0;\nint v1;\nlast\n");
    ASSERT_EQ(included.size(), 1u);
    EXPECT_EQ(included[0], inner);
}

TEST_F(ShaderIncludes, EmbeddedIncludesComeFromTheProgram) {
    // Every embedded shader can be included by name without touching the disk.
    std::vector<std::string> included;
    const std::string out = preprocess_shader_source("#include \"copy.frag\"", &included, false);
    // Looks for one declaration only, so the rest of the embedded shader can change without
    // breaking this test.
    EXPECT_NE(out.find("uniform sampler2D tex;"), std::string::npos);
    ASSERT_EQ(included.size(), 1u);
    // What gets recorded is the full path of the embedded source, not the short name written in
    // the directive.
    EXPECT_EQ(included[0], get_shader_source("copy.frag").fullPath);
}

TEST_F(ShaderIncludes, MissingFileBecomesAnErrorText) {
    std::vector<std::string> included;
    const std::string out =
        preprocess_shader_source("#include \"" + dir + "/none.glsl\"\nx", &included, false);
    // The error text carries no newline, so the following line "x" ends up directly behind the
    // path.
    EXPECT_EQ(out, "Error reading shader: " + dir + "/none.glsl" + "x\n");
}

TEST_F(ShaderIncludes, CyclesAreReportedInsteadOfRecursingForever) {
    // Both paths are put together before either file exists, because each file has to name the
    // other.
    const std::string a = dir + "/a.glsl";
    const std::string b = dir + "/b.glsl";
    file("a.glsl", "A\n#include \"" + b + "\"\n");
    file("b.glsl", "B\n#include \"" + a + "\"\n");
    std::vector<std::string> included;
    const std::string out = preprocess_shader_source("#include \"" + a + "\"", &included, true);
    // a gives A, b gives B, and the second request for a is refused while a is still being
    // expanded. Text read before the cycle is kept.
    EXPECT_EQ(out, "A\nB\nerror: #include cycle through " + a + "\n");
    // The shortest cycle: the file is already open when its own directive is reached, so S appears
    // once.
    const std::string self = file("self.glsl", "S\n#include \"" + dir + "/self.glsl\"\n");
    EXPECT_EQ(preprocess_shader_source("#include \"" + self + "\"", &included, true),
              "S\nerror: #include cycle through " + self + "\n");
}

TEST_F(ShaderIncludes, NestingDepthIsBounded) {
    // A chain of 20 distinct files, each including the next.
    for (int i = 0; i < 20; ++i) {
        file("n" + std::to_string(i) + ".glsl",
             "L" + std::to_string(i) + "\n#include \"" + dir + "/n" + std::to_string(i + 1) + ".glsl\"\n");
    }
    // The end of the chain. END would show up in the output if nothing stopped the nesting.
    file("n20.glsl", "END\n");
    std::vector<std::string> included;
    const std::string out = preprocess_shader_source("#include \"" + dir + "/n0.glsl\"", &included, true);
    // n0 counts as the first level, so n15 is the sixteenth and last to be expanded, and the
    // directive inside it that names n16 gives the error.
    EXPECT_NE(out.find("L15\n"), std::string::npos);
    EXPECT_EQ(out.find("L16\n"), std::string::npos);
    EXPECT_NE(out.find("error: #include nested deeper than 16"), std::string::npos);
    EXPECT_EQ(out.find("END"), std::string::npos);
}

// Has no expectation of its own: a failure shows only if the called function reports it or stops
// the process.
TEST(ShaderPreprocessor, SelfCheckPasses) {
    test_shader_preprocessor();
}

} // namespace
} // namespace Kavo
