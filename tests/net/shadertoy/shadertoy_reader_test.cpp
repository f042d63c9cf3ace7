// The strict reader of the service's answer: the first pass's code whatever
// its type, unlisted keys skipped at every level, and each shape failure
// (missing key, wrong type, fraction, 32-bit range, duplicate key, trailing
// text, nesting) refused with where it happened.
#include <gtest/gtest.h>

#include <string>

#include "net/shadertoy/shadertoy_reader.h"

namespace shadertoy {
namespace {

// Feeds whole JSON answers to read_shader_answer and checks the returned ok, error, firstPassCode
// and renderpassCount. The constants hold the smallest valid sampler, input and output; pass wraps
// them into one render pass and answer wraps passes into a complete body. Each test runs a table
// of named cases through one loop, so a new case needs only a new row. Bodies are joined as plain
// text, never checked on the way, which is what lets a row break exactly one thing.
const std::string kSampler =
    R"({"filter":"mipmap","wrap":"repeat","vflip":"true","srgb":"false","internal":"byte"})";
// Built from kSampler at start-up, so it must stay below it: globals of one file are initialised
// in the order they are written.
const std::string kInput =
    R"({"id":17,"src":"/media/a.png","ctype":"texture","channel":0,"sampler":)" + kSampler + "}";
const std::string kOutput = R"({"id":37,"channel":0})";

// The code argument is raw JSON and brings its own quotes, while type is put between quotes here.
// So pass(R"("x")", "image") ends in "code":"x","type":"image"}. Inputs and outputs are whole
// arrays, brackets included, and default to one valid element each.
std::string pass(const std::string& code, const std::string& type,
                 const std::string& inputs = "[" + kInput + "]",
                 const std::string& outputs = "[" + kOutput + "]") {
    return R"({"inputs":)" + inputs + R"(,"outputs":)" + outputs + R"(,"code":)" + code + R"(,"type":")" +
           type + "\"}";
}

// Takes zero or more passes already joined by commas; an empty string gives "renderpass":[]. The
// info block holds a fraction, a null and a nested object on purpose, so every body built here
// also has the reader skip such values.
std::string answer(const std::string& passes) {
    return R"({"Shader":{"ver":"0.1","info":{"id":"XsX3RB","tags":["a",{"b":[1,2.5,null,true]}]},"renderpass":[)" +
           passes + "]}}";
}

TEST(ShadertoyReader, AcceptedAnswersGiveTheFirstPassCode) {
    struct Case {
        const char* name;
        std::string body;
        std::string code;
        int passes;
    };
    // The NUL row gives its length, 12, because a std::string made from a bare literal would stop
    // at the NUL and lose "tail". The unlisted-keys row also uses -2147483648 and 2147483647, the
    // two ends of the signed 32-bit range, as accepted values. An answer with no pass is still ok,
    // with a count of 0 and empty code.
    const Case cases[] = {
        {"one pass", answer(pass(R"("void mainImage(){}")", "image")), "void mainImage(){}", 1},
        {"first pass whatever its type",
         answer(pass(R"("// buffer A")", "buffer") + "," + pass(R"("// image")", "image")), "// buffer A", 2},
        {"escapes decoded and a NUL kept", answer(pass(R"("a\n\"b\"\u00e9\u0000tail")", "image")),
         std::string("a\n\"b\"\xc3\xa9\0tail", 12), 1},
        {"empty code", answer(pass(R"("")", "image")), "", 1},
        {"empty arrays and blank after the value", answer(pass(R"("x")", "image", "[]", "[]")) + " \n\t ",
         "x", 1},
        {"unlisted keys skipped at every level",
         R"({"extra":{"deep":[[{"Shader":1}]]},"Shader":{"renderpass":[{"name":"n","inputs":[{"id":1,"src":"s","ctype":"c","channel":-2147483648,"sampler":{"filter":"f","wrap":"w","vflip":"v","srgb":"s","internal":"i","x":false}}],"outputs":[{"id":2147483647,"channel":1,"y":{}}],"code":"c","type":"t","description":null}],"z":[]}})",
         "c", 1},
        {"no pass", answer(""), "", 0},
    };
    for (const Case& c : cases) {
        const ShaderAnswer a = read_shader_answer(c.body);
        // EXPECT rather than ASSERT, so one failing row does not hide the rows after it; c.name
        // tells them apart.
        EXPECT_TRUE(a.ok) << c.name << ": " << a.error;
        EXPECT_EQ(a.firstPassCode, c.code) << c.name;
        EXPECT_EQ(a.renderpassCount, c.passes) << c.name;
    }
}

TEST(ShadertoyReader, ShapeFailuresAreRefusedWithTheirPlace) {
    const std::string good = pass(R"("ok")", "image");
    struct Case {
        const char* name;
        std::string body;
        // Only a part of the message, looked up with find, so wording around it may change without
        // breaking the row.
        const char* errorHolds;
    };
    // The first row puts its fault in the second pass, so the reader has to check every pass
    // although it returns only the first one's code. The range rows use 2147483648 and
    // -2147483649, each one step outside what the accepted cases allow. The cut at 40 characters
    // falls inside the string value of "id". The nesting row opens 200 arrays under a skipped key,
    // so the limit of 64 holds there too.
    const Case cases[] = {
        {"input without channel, in the second pass",
         answer(good + "," +
                pass(R"("x")", "buffer", R"([{"id":1,"src":"s","ctype":"c","sampler":)" + kSampler + "}]")),
         "Shader.renderpass[1].inputs[0]: missing key \"channel\""},
        {"id as a string",
         answer(pass(R"("x")", "image",
                     R"([{"id":"1","src":"s","ctype":"c","channel":0,"sampler":)" + kSampler + "}]")),
         "inputs[0].id: expected an integer, got a string"},
        {"vflip as a boolean",
         answer(pass(
             R"("x")", "image",
             R"([{"id":1,"src":"s","ctype":"c","channel":0,"sampler":{"filter":"f","wrap":"w","vflip":true,"srgb":"s","internal":"i"}}])")),
         "sampler.vflip: expected a string, got a boolean"},
        {"fraction where an integer is listed",
         answer(pass(R"("x")", "image", "[]", R"([{"id":1.0,"channel":0}])")),
         "outputs[0].id: expected an integer, got a number with a fraction"},
        {"exponent where an integer is listed",
         answer(pass(R"("x")", "image", "[]", R"([{"id":1e2,"channel":0}])")),
         "got a number with a fraction or an exponent"},
        {"integer above the 32-bit range",
         answer(pass(R"("x")", "image", "[]", R"([{"id":2147483648,"channel":0}])")),
         "outputs[0].id: integer outside the signed 32-bit range"},
        {"integer below the 32-bit range",
         answer(pass(R"("x")", "image", "[]", R"([{"id":1,"channel":-2147483649}])")),
         "outputs[0].channel: integer outside"},
        {"duplicate listed key", R"({"Shader":{"renderpass":[]},"Shader":{"renderpass":[]}})",
         "key \"Shader\" occurs twice"},
        {"code missing", R"({"Shader":{"renderpass":[{"inputs":[],"outputs":[],"type":"image"}]}})",
         "renderpass[0]: missing key \"code\""},
        {"renderpass not an array", R"({"Shader":{"renderpass":{}}})",
         "Shader.renderpass: expected an array, got an object"},
        {"pass not an object", R"({"Shader":{"renderpass":["code"]}})",
         "Shader.renderpass[0]: expected an object, got a string"},
        {"Shader missing", R"({"shader":{"renderpass":[]}})", "missing key \"Shader\""},
        {"top level not an object", R"([{"Shader":{"renderpass":[]}}])", "answer: expected an object"},
        {"text after the value", answer(good) + " x", "parse error"},
        {"second value", answer(good) + answer(good), "parse error"},
        {"cut short", answer(good).substr(0, 40), "parse error"},
        {"empty body", "", "parse error"},
        {"an error page", "<html><body>502 Bad Gateway</body></html>", "parse error"},
        {"nesting in a skipped value", R"({"x":)" + std::string(200, '[') + std::string(200, ']') + "}",
         "nested deeper than 64"},
    };
    for (const Case& c : cases) {
        const ShaderAnswer a = read_shader_answer(c.body);
        EXPECT_FALSE(a.ok) << c.name;
        EXPECT_NE(a.error.find(c.errorHolds), std::string::npos) << c.name << ": " << a.error;
        // No partial result: rows such as the first one hold a valid first pass with code "ok",
        // and that must not be left behind once a later part is refused.
        EXPECT_TRUE(a.firstPassCode.empty()) << c.name;
    }
    // Deep nesting far beyond the limit fails without exhausting the stack.
    const std::string deep = std::string(1 << 20, '[') + std::string(1 << 20, ']');
    // 1 << 20 is 1048576 levels, first inside a skipped value and then as the top-level value
    // itself. Only ok is checked, not the message.
    EXPECT_FALSE(read_shader_answer(R"({"x":)" + deep + "}").ok);
    EXPECT_FALSE(read_shader_answer(deep).ok);
}

} // namespace
} // namespace shadertoy
