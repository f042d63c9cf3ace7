// The strict streaming JSON reader: token streams and errors with line and
// column.
#include "json/json_reader.h"

#include <gtest/gtest.h>

namespace {
// A namespace of its own: other tests of the fleet program, compiled in the
// same unit, have helpers of the same names.
namespace json_reader_test {

using json::JsonReader;
using json::Token;

// Tokens in a compact notation: { } [ ] k:name s:text n:number t f z, or
// "error: <text>".
std::string tokens(const std::string& text) {
    JsonReader r(text);
    std::string out;
    Token t;
    while (r.next(t)) {
        switch (t) {
        case Token::BeginObject: out += "{ "; break;
        case Token::EndObject: out += "} "; break;
        case Token::BeginArray: out += "[ "; break;
        case Token::EndArray: out += "] "; break;
        case Token::Key: out += "k:" + r.string() + " "; break;
        case Token::String: out += "s:" + r.string() + " "; break;
        case Token::Number: out += "n:" + std::string(r.number()) + " "; break;
        case Token::True: out += "t "; break;
        case Token::False: out += "f "; break;
        case Token::Null: out += "z "; break;
        case Token::End: return out + "end";
        }
    }
    return "error: " + r.error().text();
}

TEST(JsonReader, ReadsTokensAndRefusesWhatRfc8259Refuses) {
    const std::string deep(129, '[');
    const struct {
        std::string text;
        std::string expected;
    } cases[] = {
        {" {\"a\" : [1, -2.5e3, true, false, null, {}, []]}\n", "{ k:a [ n:1 n:-2.5e3 t f z { } [ ] ] } end"},
        {"\"x\\u00e9\\ud834\\udd1e\\n\\\"\\/\"", "s:x\xc3\xa9\xf0\x9d\x84\x9e\n\"/ end"},
        {"\"caf\xc3\xa9\"", "s:caf\xc3\xa9 end"},
        {"0", "n:0 end"},
        {"", "error: EOF while parsing a value at line 1 column 1"},
        {"{\"a\":1,}", "error: trailing comma at line 1 column 8"},
        {"[1,]", "error: trailing comma at line 1 column 4"},
        {"[01]", "error: invalid number at line 1 column 3"},
        {"[1.]", "error: invalid number at line 1 column 4"},
        {"{\"a\" 1}", "error: expected `:` at line 1 column 6"},
        {"{1:2}", "error: key must be a string at line 1 column 2"},
        {"[1] x", "error: trailing characters at line 1 column 5"},
        {"{\"a\":1}\n\n x", "error: trailing characters at line 3 column 2"},
        {"\"a\x01\"", "error: control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"\\ud800\"", "error: unexpected end of hex escape at line 1 column 8"},
        {"\"\\udc00\"", "error: lone trailing surrogate in hex escape at line 1 column 8"},
        {"\"\\q\"", "error: invalid escape at line 1 column 3"},
        {"\"\xc3\x28\"", "error: invalid UTF-8 in a string at line 1 column 2"},
        {"tru", "error: expected value at line 1 column 1"},
        {"[1 2]", "error: expected `,` or `]` at line 1 column 4"},
        {"// c\n1", "error: expected value at line 1 column 1"},
        {deep, "error: recursion limit exceeded at line 1 column 129"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tokens(c.text), c.expected) << c.text;
}

TEST(JsonReader, ReadsBoundedUnsignedNumbers) {
    for (const auto& [text, ok] : std::vector<std::pair<std::string, bool>>{
             {"255", true}, {"256", false}, {"-1", false}, {"1.0", false}, {"1e2", false}}) {
        JsonReader r(text);
        Token t;
        ASSERT_TRUE(r.next(t));
        std::uint64_t v = 0;
        EXPECT_EQ(r.number_as_unsigned(255, v), ok) << text;
    }
}

TEST(JsonWriter, EscapesStrings) {
    std::string out;
    const std::string text("a\"\\\b\f\n\r\t\x01\x1f\x7f\xc3\xa9", 13);
    json::append_json_string(out, text);
    EXPECT_EQ(out, "\"a\\\"\\\\\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\xc3\xa9\"");
    EXPECT_EQ(json::json_string_size(text), out.size());
    EXPECT_EQ(json::json_string_size(""), 2u);
}

// A caller that reads an array's elements itself hands the reader back the
// position after its `]`; the reader goes on as if it had read them.
TEST(JsonReader, GoesOnAfterAnArrayTheCallerRead) {
    JsonReader r("[[1, 2],\n 3]");
    Token t;
    ASSERT_TRUE(r.next(t));
    ASSERT_TRUE(r.next(t));
    ASSERT_EQ(t, Token::BeginArray);
    ASSERT_EQ(r.rest(), "1, 2],\n 3]");
    r.end_array_after(5);
    ASSERT_TRUE(r.next(t));
    EXPECT_EQ(t, Token::Number);
    EXPECT_EQ(r.number(), "3");
    ASSERT_TRUE(r.next(t));
    EXPECT_EQ(t, Token::EndArray);
    ASSERT_TRUE(r.next(t));
    EXPECT_EQ(t, Token::End);
    // Errors after it still name their line and column.
    JsonReader bad("[[],\n x]");
    ASSERT_TRUE(bad.next(t) && bad.next(t));
    bad.end_array_after(1);
    EXPECT_FALSE(bad.next(t));
    EXPECT_EQ(bad.error().text(), "expected value at line 2 column 2");
}

} // namespace json_reader_test
} // namespace
