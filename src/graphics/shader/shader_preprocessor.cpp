/*
 * Expands #include lines and #for/#endfor loops in GLSL text, line by line, before GL sees it.
 * preprocess and process_include call each other, one level per nested file, and share a Context
 * with the open paths and the list of included files; integer defines and loop state belong to one
 * level. Other directives pass through unevaluated. Mistakes do not stop the run: a message is
 * written into the output, where it shows up in the listing from print_shader_source.
 */
#include "graphics/shader/shader_preprocessor.h"

#include <cstdio>
#include <cstdlib>
#include <map>

#include "utils/checked_cast.h"
#include "resources/resources.h"
#include "utils/file.h"
#include "utils/kavo_assert.h"
#include "utils/log.h"
#include "utils/str.h"

namespace Kavo {

namespace {

struct Context {
    std::vector<std::string>* includedFiles;
    // When true, an embedded entry supplies just its path and the text is read from that file, so
    // edits on disk take effect.
    bool fromDisk;
    std::vector<std::string> includeStack; // paths of the files being included, outermost first
};

// Takes an optional minus and at least one digit: "-3" passes, while "-", "+3" and "1.2" do not.
bool is_decimal_literal(const std::string& s) {
    size_t i = (!s.empty() && s[0] == '-') ? 1 : 0;
    if (i >= s.size()) {
        return false;
    }
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') {
            return false;
        }
    }
    return true;
}

// A bound is a number or the name of an integer #define met earlier in the same text: after
// "#define A 3", "A" yields 3.
bool parse_bound(const std::string& part, const std::map<std::string, i32>& defines, i32* out) {
    if (is_decimal_literal(part)) {
        return str_parse_int(part.c_str(), out); // out of i32 range: invalid header
    }
    auto it = defines.find(part);
    if (it == defines.end()) {
        return false;
    }
    *out = it->second;
    return true;
}

// Replaces plain text without regard to word limits: with variable $i and value 2, "$index"
// becomes "2ndex".
std::string replace_variable(const std::string& line, const std::string& variable, i32 value) {
    return str_replace_all(line, variable, std::to_string(value));
}

std::string preprocess(const std::string& source, Context& ctx, i32 depth);

void process_include(const std::string& line, Context& ctx, i32 depth, std::string& output) {
    const std::string rest = str_trim(line.size() > 8 ? line.c_str() + 8 : "");
    if (rest.empty() || rest.front() != '"' || rest.back() != '"') {
        output += "Error reading shader include: Missing \" in filepath";
        return;
    }
    // A lone quote is both first and last character, so it passes the test above; the size check
    // turns it into an empty name.
    const std::string name = rest.size() >= 2 ? rest.substr(1, rest.size() - 2) : std::string();
    const ShaderSource embedded = get_shader_source(name.c_str());
    std::string includedPath;
    std::string includedText;
    bool readable = true;
    if (embedded.source != nullptr && !ctx.fromDisk) {
        includedText = embedded.source;
        includedPath = embedded.fullPath;
    } else {
        includedPath = embedded.source != nullptr ? embedded.fullPath : name;
        readable = read_entire_file(includedPath, &includedText);
    }
    if (!readable) {
        output += "Error reading shader: " + includedPath;
        includedText.clear();
    }
    // Recorded before the cycle and depth checks, so refused includes are listed too, and a path
    // can appear more than once.
    ctx.includedFiles->push_back(includedPath);
    // Looks at files still being expanded, not finished ones: including a file twice in a row
    // expands it twice. The top-level text has no path here and is not on the stack.
    for (const std::string& open : ctx.includeStack) {
        if (open == includedPath) {
            output += "error: #include cycle through " + includedPath + "\n";
            return;
        }
    }
    if (depth + 1 > kMaxIncludeDepth) {
        output += "error: #include nested deeper than " + std::to_string(kMaxIncludeDepth) + " at " +
                  includedPath + "\n";
        return;
    }
    // The path must be on the stack exactly while its text is expanded. The nested call starts
    // with no defines, so a #define in the included file cannot serve as a loop bound in the
    // including one.
    ctx.includeStack.push_back(includedPath);
    output += preprocess(includedText, ctx, depth + 1);
    ctx.includeStack.pop_back();
}

std::string preprocess(const std::string& source, Context& ctx, i32 depth) {
    std::string output;
    // Conditionals are not evaluated, so a #define in a branch GLSL would skip counts too. A later
    // value for the same name replaces the earlier one.
    std::map<std::string, i32> defines;
    bool loopOpen = false;
    i32 loopStart = -1;
    i32 loopEnd = -1;
    std::string loopVariable;
    std::vector<std::string> body;

    const std::vector<std::string> lines = str_split(source.c_str(), '\n');
    for (const std::string& raw : lines) {
        // Trimming first lets indented directives be recognised. Blank lines are dropped, so line
        // numbers in the result differ from those in the file.
        const std::string line = str_trim(raw.c_str());
        if (line.empty()) {
            continue;
        }
        bool ordinary = true;
        if (line[0] == '#') {
            const std::string after = line.substr(1);
            if (str_starts_with(after.c_str(), "define ")) {
                // Offset 8 skips "#define ". A name with one whole number is kept as a possible
                // bound; "#define A 1.2" is not. The line stays ordinary, so GLSL receives it
                // either way.
                const std::vector<std::string> parts = str_split(line.c_str() + 8, ' ');
                if (parts.size() == 2 && parts[1].find('.') == std::string::npos) {
                    i32 value = 0;
                    if (str_parse_int(parts[1].c_str(), &value)) {
                        defines[parts[0]] = value;
                    }
                }
            } else if (str_starts_with(after.c_str(), "for")) {
                ordinary = false;
                // The outer loop stays open and the next #endfor closes it.
                if (loopOpen) {
                    output += "error: Can't use nested #for loops in preprocessor\n";
                } else {
                    // Whitespace is removed first: "#for ( $i, 0, A )" becomes "($i,0,A)", which
                    // is then split into variable, first value and end.
                    std::string header;
                    for (char c : line.substr(4 > line.size() ? line.size() : 4)) {
                        if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '\v' && c != '\f') {
                            header.push_back(c);
                        }
                    }
                    bool valid = header.size() >= 2 && header.front() == '(' && header.back() == ')';
                    std::vector<std::string> parts;
                    if (valid) {
                        parts = str_split(header.substr(1, header.size() - 2).c_str(), ',');
                        valid = parts.size() == 3;
                    }
                    i32 first = 0;
                    i32 last = 0;
                    if (valid) {
                        valid =
                            parse_bound(parts[1], defines, &first) && parse_bound(parts[2], defines, &last);
                    }
                    if (valid) {
                        loopOpen = true;
                        loopStart = first;
                        loopEnd = last;
                        loopVariable = parts[0];
                    } else {
                        // No loop is opened, so the lines up to #endfor come out once as ordinary
                        // text and that #endfor adds its own error.
                        output += "error: #for syntax error\n";
                    }
                }
            } else if (str_starts_with(after.c_str(), "endfor")) {
                ordinary = false;
                if (!loopOpen) {
                    output += "error: #endfor with no previus #for\n";
                } else {
                    if (loopStart == -1 || loopEnd == -1 || loopVariable.empty()) {
                        output += "error: #endfor syntax error\n";
                    } else if (loopStart < loopEnd &&
                               (static_cast<i64>(loopEnd) - loopStart) * static_cast<i64>(body.size()) >
                                   kMaxLoopExpansionLines) {
                        // Refused before expanding, so a huge range cannot flood the output: 0 to
                        // 1000 with 3 body lines counts as 3000. The count uses i64 because the
                        // distance between two i32 bounds can exceed i32.
                        output += "error: #for expands to more than " +
                                  std::to_string(kMaxLoopExpansionLines) + " lines\n";
                    } else {
                        // The end is exclusive: ($i, 1, 3) over "T[$i]" gives T[1] and T[2]. A
                        // start at or past the end gives no lines and no error.
                        for (i64 i = loopStart; i < loopEnd; ++i) {
                            for (const std::string& b : body) {
                                output += replace_variable(b, loopVariable, static_cast<i32>(i));
                                output += '\n';
                            }
                        }
                    }
                    body.clear();
                    loopStart = -1;
                    loopEnd = -1;
                    loopVariable.clear();
                    loopOpen = false;
                }
            } else if (str_starts_with(after.c_str(), "include")) {
                ordinary = false;
                // Writes straight to the output even while a loop is open, so the included text
                // then appears once, ahead of the expanded body.
                process_include(line, ctx, depth, output);
            }
        }
        if (ordinary) {
            if (loopOpen) {
                body.push_back(line);
            } else {
                output += line;
                output += '\n';
            }
        }
    }
    // The collected body is dropped. The check runs per text, so a loop cannot start in one file
    // and end in another.
    if (loopOpen) {
        output += "error: No matching #endfor found\n";
    }
    return output;
}

} // namespace

// Appends to includedFiles without clearing it, which lets one list gather several stages. Null is
// accepted: the paths then go to a local list.
std::string preprocess_shader_source(const std::string& source, std::vector<std::string>* includedFiles,
                                     bool fromDisk) {
    std::vector<std::string> scratch;
    Context ctx{includedFiles ? includedFiles : &scratch, fromDisk, {}};
    return preprocess(source, ctx, 0);
}

// Numbers lines from 1 and counts blank ones. A final line feed adds an empty entry, so "a\nb\n"
// prints three lines.
void print_shader_source(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (true) {
        const size_t nl = text.find('\n', start);
        lines.push_back(text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
        if (nl == std::string::npos) {
            break;
        }
        start = nl + 1;
    }
    const i32 count = KAVO_CAST(i32, static_cast<u64>(lines.size()));
    for (i32 i = 0; i < count; ++i) {
        KAVO_LOG_ERROR("%d: %s", i + 1, lines[static_cast<size_t>(i)].c_str());
    }
}

// Compares whole outputs, down to the spelling of error messages, so rewording one means changing
// its cases here. No input has an #include, so process_include is not exercised.
void test_shader_preprocessor() {
    struct Case {
        const char* input;
        const char* expected;
    };
    static const Case cases[] = {
        {"  #define   A    0  \n  #for     (   $i  ,   0   , A    )     \nTESTLINE\n#endfor",
         "#define A 0\n"},
        {"#define A -3\n#for   ( $i, 0, A)\nTESTLINE\n#endfor", "#define A -3\n"},
        {"#define A 1.2  \n\n#for($i, 0 , A)\nTESTLINE\n#endfor",
         "#define A 1.2\nerror: #for syntax error\nTESTLINE\nerror: #endfor with no previus #for\n"},
        {"#define A   1\n#for($i , 0, A)\nTESTLINE\n#endfor", "#define A 1\nTESTLINE\n"},
        {"#define A 1\n#for($i, A,  3)\nTESTLINE\n#endfor\nhej", "#define A 1\nTESTLINE\nTESTLINE\nhej\n"},
        {"  #define  A 3\n#for($i,  0, A)\nTESTLINE\nTESTLINE2\n#endfor",
         "#define A 3\nTESTLINE\nTESTLINE2\nTESTLINE\nTESTLINE2\nTESTLINE\nTESTLINE2\n"},
        {"#for($i, 0, 2)\nTESTLINE[$i]\n#endfor", "TESTLINE[0]\nTESTLINE[1]\n"},
        {"#for  ($namn, 0, 2) \nTESTLINE[$namn]\n  #endfor", "TESTLINE[0]\nTESTLINE[1]\n"},
        {"#define A 1\n  #for($i, 0, A)\nTES$iTLINE\n#endfor", "#define A 1\nTES0TLINE\n"},
        {"#define A 1\n#for($i, 0, A)\n#for($j, 0, A)\nTESTLINE\n#endfor#endfor",
         "#define A 1\nerror: Can't use nested #for loops in preprocessor\nTESTLINE\n"},
        {"#define A 1\nTESTLINE\n#endfor\nTest2",
         "#define A 1\nTESTLINE\nerror: #endfor with no previus #for\nTest2\n"},
        {"#define A 1\n#for($i, 0, A)\nTESTLINE\n", "#define A 1\nerror: No matching #endfor found\n"},
        {"#for  ($ba, 0, 2) \nTESTLINE[$namnet]\n  #endfor", "TESTLINE[$namnet]\nTESTLINE[$namnet]\n"},
        {"#for  ($ba, 0, 2) \nTESTLINE[$ba]\n  #endfor\nBLABLA\n#for  ($ba2, 0, 3) \nTest[$ba2]\n  #endfor",
         "TESTLINE[0]\nTESTLINE[1]\nBLABLA\nTest[0]\nTest[1]\nTest[2]\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> included;
        if (preprocess_shader_source(c.input, &included, false) != c.expected) {
            // The first mismatch ends the process, so later cases are not run.
            std::fputs("FAILED!\n", stderr);
            __builtin_trap();
        }
    }
}

} // namespace Kavo
