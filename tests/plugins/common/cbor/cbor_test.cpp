// The plug-ins' CBOR head reader and writer: well-formedness errors with
// their offsets, integers and bignums, strings, nesting limits, and round
// trips against cbor2 in both directions.
#include "cbor/cbor_reader.h"
#include "cbor/cbor_writer.h"
#include "plugins/common/python_run.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>

namespace {
// A namespace of its own: other tests of the fleet program, compiled in the
// same unit, have helpers of the same names.
namespace cbor_test {

using cbor::ErrorKind;
using cbor::Head;
using cbor::Major;
using cbor::Reader;
using cbor::Writer;
using kavo_test::from_hex_string;
using kavo_test::to_hex;

// Turns the hex text of a case, with or without spaces between the bytes, into the vector a Reader
// takes. Empty text gives an empty input, which the Eof case relies on.
std::vector<std::uint8_t> bytes_of(const std::string& hex) {
    const std::string raw = from_hex_string(hex);
    return std::vector<std::uint8_t>(raw.begin(), raw.end());
}

// Writes a sign and magnitude in decimal, since the standard streams have no output for 128-bit
// integers. A negative CBOR integer stores m for the value -1 - m, so a magnitude of 0 with the
// negative flag gives "-1" and 24 gives "-25".
std::string int128_text(bool negative, unsigned __int128 magnitude) {
    unsigned __int128 v = magnitude;
    if (negative)
        v += 1; // -1 - m
    std::string digits;
    // The body runs at least once so that zero gives "0" and not an empty string. Digits come out
    // lowest first, so each goes in at the front.
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
        v /= 10;
    } while (v > 0);
    return negative ? "-" + digits : digits;
}

// The normal form of cbor2_cases.py, read through the reader's heads.
bool normal_form(Reader& r, std::string& out) {
    Head head;
    // The head is only peeked at, because read_integer, read_text and read_byte_sequence below
    // have to find the whole item, head included. Branches that handle the item themselves consume
    // the head first.
    if (!r.peek_head(head))
        return false;
    // Tags other than the two bignum tags do not show in the normal form: the tag head is consumed
    // and the item behind it is written in its place, so d9 d9 f7 05 gives "5".
    if (head.major == Major::Tag && head.value != cbor::kTagPositiveBignum &&
        head.value != cbor::kTagNegativeBignum) {
        r.read_head(head);
        return normal_form(r, out);
    }
    // The branch above has already taken other tags, so a Tag arriving here is a bignum and reads
    // as an integer.
    if (head.major == Major::Unsigned || head.major == Major::Negative || head.major == Major::Tag) {
        cbor::Integer v;
        if (!r.read_integer(v))
            return false;
        out += int128_text(v.negative, v.magnitude);
        return true;
    }
    if (head.major == Major::Text) {
        std::string text;
        if (!r.read_text(text))
            return false;
        // The content is written as hex, so quotes, tabs or line breaks in a text cannot upset the
        // tab-separated lines that the cross checks compare.
        out += "t'" + to_hex(text) + "'";
        return true;
    }
    if (head.major == Major::Bytes) {
        std::vector<std::uint8_t> bytes;
        if (!r.read_byte_sequence(bytes))
            return false;
        out += "h'" + to_hex(bytes) + "'";
        return true;
    }
    r.read_head(head);
    if (head.major == Major::Simple) {
        static const char* kNames[] = {"false", "true", "null", "undefined"};
        // The range check keeps the index within the four names: 20 is "false" and 23 is
        // "undefined". Other simple values become "?".
        out += head.value >= 20 && head.value <= 23 ? kNames[head.value - 20] : "?";
        return true;
    }
    // enter() is paired with leave() after the last item, so containers standing side by side do
    // not add up as nesting. The early returns in between skip leave() because the whole read is
    // given up there.
    if (!r.enter())
        return false;
    const bool map = head.major == Major::Map;
    out += map ? "{" : "[";
    cbor::Items items = Reader::items_of(head);
    bool more = false;
    bool first = true;
    // next_item reports failure by its return value and the end of the container through more, for
    // counted and indefinite lengths alike. The loop stops on either, which is why failed() is
    // asked afterwards.
    while (r.next_item(items, more) && more) {
        if (!first)
            out += ",";
        first = false;
        if (!normal_form(r, out))
            return false;
        // One item of a map is a pair: the key was written above and the value follows here. The
        // bytes a1 01 02 give "{1:2}", while 82 01 02 gives "[1,2]".
        if (map) {
            out += ":";
            if (!normal_form(r, out))
                return false;
        }
    }
    if (r.failed())
        return false;
    r.leave();
    out += map ? "}" : "]";
    return true;
}

TEST(CborWriter, WritesTheShortestHead) {
    struct Case {
        std::int64_t value;
        const char* hex;
    };
    // The values stand on both sides of each point where the head grows: 23 still fits into the
    // first byte, while 24 needs one more and becomes 18 18. Negative numbers move by one because
    // n = -1 - value is stored: -24 stores 23 as 37, -25 stores 24 as 38 18, and INT64_MIN stores
    // 2^63 - 1.
    const Case cases[] = {
        {0, "00"},           {23, "17"},         {24, "1818"},         {255, "18ff"},
        {256, "190100"},     {65535, "19ffff"},  {65536, "1a00010000"}, {4294967296, "1b0000000100000000"},
        {-1, "20"},          {-24, "37"},        {-25, "3818"},        {-256, "38ff"},
        {-257, "390100"},    {INT64_MIN, "3b7fffffffffffffff"},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> out;
        Writer(out).signed_int(c.value);
        EXPECT_EQ(to_hex(out), c.hex) << c.value;
    }
}

TEST(CborWriter, WritesByteSequencesAsIntegerArrays) {
    std::vector<std::uint8_t> out;
    Writer(out).integer_array(std::vector<std::uint8_t>{0, 23, 24, 255});
    // 84 announces four elements; 0 and 23 take one byte each (00, 17), while 24 and 255 take two
    // (18 18, 18 ff).
    EXPECT_EQ(to_hex(out), "840017181818ff");
    out.clear();
    Writer(out).integer_array({});
    EXPECT_EQ(to_hex(out), "80");

    // Lengths around the sixteen-byte steps, narrow, wide and mixed bytes,
    // appended after earlier content: each element as its own integer head.
    std::mt19937 rng(3);
    // The lengths lie just below, on and just above multiples of eight and sixteen, so both full
    // steps and leftovers occur. 257 also needs a longer array head, 19 01 01.
    for (const std::size_t length : {1u, 7u, 8u, 15u, 16u, 17u, 31u, 32u, 33u, 257u}) {
        // Pattern 0 stays below 24, so each element takes one byte; pattern 1 runs from 24 up to
        // 255, so each takes two; pattern 2 alternates 24 and 23, the two sides of the limit;
        // pattern 3 is random, but from a fixed seed, so a failure can be repeated.
        for (const int pattern : {0, 1, 2, 3}) {
            std::vector<std::uint8_t> data(length);
            for (std::size_t i = 0; i < length; ++i)
                data[i] = pattern == 0   ? static_cast<std::uint8_t>(i % 24)
                          : pattern == 1 ? static_cast<std::uint8_t>(24 + i % 232)
                          : pattern == 2 ? static_cast<std::uint8_t>(i % 2 ? 23 : 24)
                                         : static_cast<std::uint8_t>(rng());
            // Both buffers start with one foreign byte. An integer_array that wrote from the start
            // of the buffer instead of appending would lose or move it, and the comparison would
            // show that.
            std::vector<std::uint8_t> expected{0xAA};
            Writer reference(expected);
            reference.array(length);
            // The reference writes one head per element through unsigned_int, the plain path whose
            // result integer_array has to match byte for byte.
            for (const std::uint8_t v : data)
                reference.unsigned_int(v);
            std::vector<std::uint8_t> written{0xAA};
            Writer(written).integer_array(data);
            EXPECT_EQ(to_hex(written), to_hex(expected)) << "length " << length << " pattern " << pattern;
        }
    }
}

TEST(CborReader, RefusesMalformedHeadsWithTheirOffsets) {
    struct Case {
        const char* hex;
        ErrorKind kind;
        std::uint64_t offset;
        const char* reason;
    };
    // Offsets point at the faulty part, not at the start of the outer item: in 82 01 1c the bad
    // head is byte 2, and in 63 61 e2 82 the cut-off character starts at byte 2 behind a valid
    // "a". In 64 61 ed a0 80 the last three bytes encode a surrogate, which UTF-8 forbids. The
    // last row announces 2^36 elements and supplies none, so it must end as Eof without the count
    // being believed.
    const Case cases[] = {
        {"", ErrorKind::Eof, 0, ""},
        {"19 01", ErrorKind::Eof, 0, ""},
        {"82 01 1c", ErrorKind::Syntax, 2, "reserved additional information 28"},
        {"1d", ErrorKind::Syntax, 0, "reserved additional information 29"},
        {"1e", ErrorKind::Syntax, 0, "reserved additional information 30"},
        {"1f", ErrorKind::Syntax, 0, "indefinite length on an integer or tag"},
        {"3f", ErrorKind::Syntax, 0, "indefinite length on an integer or tag"},
        {"df 01", ErrorKind::Syntax, 0, "indefinite length on an integer or tag"},
        {"f8 10", ErrorKind::Syntax, 0, "two-byte simple value below 32"},
        {"62 c3 28", ErrorKind::Syntax, 1, "invalid UTF-8 in a text string"},
        {"64 61 62", ErrorKind::Eof, 0, ""},
        {"63 61 e2 82", ErrorKind::Syntax, 2, "invalid UTF-8 in a text string"},
        {"64 61 ed a0 80", ErrorKind::Syntax, 2, "invalid UTF-8 in a text string"},
        {"7f 41 61 ff", ErrorKind::Syntax, 1, "bad chunk in an indefinite-length string"},
        {"7f 7f ff ff", ErrorKind::Syntax, 1, "bad chunk in an indefinite-length string"},
        {"81 ff", ErrorKind::Syntax, 1, "unexpected break"},
        {"9b 00 00 00 10 00 00 00 00", ErrorKind::Eof, 0, ""},
    };
    for (const Case& c : cases) {
        const auto input = bytes_of(c.hex);
        Reader r(input);
        EXPECT_FALSE(r.skip_value()) << c.hex;
        EXPECT_EQ(r.error().kind, c.kind) << c.hex;
        // Only syntax errors have their offset and reason compared; the 0 and the empty text in
        // the Eof rows are fillers.
        if (c.kind == ErrorKind::Syntax) {
            EXPECT_EQ(r.error().offset, c.offset) << c.hex;
            EXPECT_EQ(r.error().message, c.reason) << c.hex;
        }
    }
}

TEST(CborReader, ReadsIntegersAndBignumsWithRangeChecks) {
    struct Case {
        const char* hex;
        bool is_signed;
        // Used by the signed rows only, as read_unsigned takes no lower bound. The upper bound is
        // unsigned so that UINT64_MAX fits, and is cast back for signed reads.
        std::int64_t min;
        std::uint64_t max;
        const char* type;
        std::int64_t value; // when the error is empty
        const char* error;
    };
    // Bignum rows show where each limit lies. c2 49 carries nine bytes worth 2^64, one more than
    // u64 holds, and gives "integer too large"; c2 51 carries 2^128, which no longer fits 128
    // bits, and gives "bigint too large". c2 52 is longer still, but its two leading zeros do not
    // count, so sixteen bytes remain and the smaller limit reports. For negatives, 3a 80 00 00 00
    // is -1 - 2147483648, one below INT32_MIN, and 3a 7f ff ff ff is exactly INT32_MIN.
    const Case cases[] = {
        {"18 ff", false, 0, 255, "u8", 255, ""},
        {"19 01 00", false, 0, 255, "u8", 0, "invalid value: integer `256`, expected u8"},
        {"20", false, 0, 255, "u8", 0, "unexpected negative integer"},
        {"c2 42 01 00", false, 0, 65535, "u16", 256, ""},
        {"c2 43 00 00 07", false, 0, 255, "u8", 7, ""},
        {"c3 41 00", true, INT32_MIN, INT32_MAX, "i32", -1, ""},
        {"c2 49 01 00 00 00 00 00 00 00 00", false, 0, UINT64_MAX, "u64", 0, "integer too large"},
        {"c2 51 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00", false, 0, UINT64_MAX, "u64", 0,
         "bigint too large"},
        {"c2 52 00 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00", false, 0, UINT64_MAX, "u64", 0,
         "integer too large"},
        {"1a 80 00 00 00", true, INT32_MIN, INT32_MAX, "i32", 0, "invalid value: integer `2147483648`, expected i32"},
        {"3a 80 00 00 00", true, INT32_MIN, INT32_MAX, "i32", 0,
         "invalid value: integer `-2147483649`, expected i32"},
        {"3a 7f ff ff ff", true, INT32_MIN, INT32_MAX, "i32", INT32_MIN, ""},
        {"d9 d9 f7 05", false, 0, 255, "u8", 5, ""},
        {"f5", false, 0, 255, "u8", 0, "invalid type: boolean `true`, expected integer"},
        {"c2 01", false, 0, 255, "u8", 0, "invalid type: integer `1`, expected integer"},
    };
    for (const Case& c : cases) {
        const auto input = bytes_of(c.hex);
        Reader r(input);
        bool ok;
        std::int64_t got = 0;
        if (c.is_signed) {
            ok = r.read_signed(c.min, static_cast<std::int64_t>(c.max), c.type, got);
        } else {
            std::uint64_t u = 0;
            ok = r.read_unsigned(c.max, c.type, u);
            // The cast loses nothing in the rows that expect success, as their values are all
            // small; on failure got is not compared.
            got = static_cast<std::int64_t>(u);
        }
        // An empty error text marks a row that must succeed, and only then does its value column
        // count.
        if (std::string(c.error).empty()) {
            EXPECT_TRUE(ok) << c.hex << ": " << cbor::debug_text(r.error());
            EXPECT_EQ(got, c.value) << c.hex;
        } else {
            EXPECT_FALSE(ok) << c.hex;
            EXPECT_EQ(r.error().kind, ErrorKind::Semantic) << c.hex;
            EXPECT_EQ(r.error().message, c.error) << c.hex;
        }
    }
}

TEST(CborReader, NestingBeyondTheBudgetIsTheRecursionError) {
    for (const int depth : {256, 257}) {
        // Each 0x81 is an array of one element, so the input is that many arrays inside one
        // another with a single 0 in the innermost. With a budget of 256, depth 256 must pass,
        // which shows that the integer itself takes no level, and 257 must fail.
        std::vector<std::uint8_t> input(static_cast<std::size_t>(depth), 0x81);
        input.push_back(0x00);
        Reader r(input, 256);
        const bool ok = r.skip_value();
        EXPECT_EQ(ok, depth == 256) << depth;
        if (!ok)
            EXPECT_EQ(r.error().kind, ErrorKind::RecursionLimit);
    }
}

TEST(CborReader, ReadsByteSequencesInEveryForm) {
    struct Case {
        const char* hex;
        const char* bytes; // hex; empty with an error
        const char* error;
    };
    // Four encodings lead to the same kind of result: an array of integers, a byte string, a byte
    // string in chunks, and an array of indefinite length. In the first row 18 18 is the integer
    // 24, which comes out as the byte 0x18. Array elements must fit a byte, so 256 and -1 are
    // refused.
    const Case cases[] = {
        {"83 00 17 18 18", "001718", ""},
        {"43 01 02 03", "010203", ""},
        {"5f 41 01 42 02 03 ff", "010203", ""},
        {"9f 01 18 ff ff", "01ff", ""},
        {"80", "", ""},
        {"82 01 19 01 00", "", "invalid value: integer `256`, expected u8"},
        {"82 01 20", "", "unexpected negative integer"},
        {"61 61", "", "invalid type: string \"a\", expected a sequence of bytes"},
    };
    for (const Case& c : cases) {
        const auto input = bytes_of(c.hex);
        Reader r(input);
        // The output starts with two old bytes so that the comparison shows they are replaced and
        // not appended to; the empty array 80 must leave nothing behind.
        std::vector<std::uint8_t> out{9, 9};
        const bool ok = r.read_byte_sequence(out);
        if (std::string(c.error).empty()) {
            EXPECT_TRUE(ok) << c.hex << ": " << cbor::debug_text(r.error());
            EXPECT_EQ(to_hex(out), c.bytes) << c.hex;
        } else {
            EXPECT_FALSE(ok) << c.hex;
            EXPECT_EQ(r.error().message, c.error) << c.hex;
        }
    }
}

TEST(CborReader, TakesNamesAsDefiniteTextOrShortByteStrings) {
    // 59 10 01 is the head of a byte string of 0x1001 = 4097 bytes, one above the limit of 4096.
    // The content is then supplied in full, so the refusal comes from the limit and not from input
    // that ends too soon.
    std::vector<std::uint8_t> long_name = bytes_of("59 10 01");
    long_name.resize(long_name.size() + 4097, 'a');
    struct Case {
        std::vector<std::uint8_t> input;
        const char* name;
        const char* error;
    };
    // Text, a byte string and tagged text all give the same name. Text of indefinite length is
    // refused even when it holds a single chunk.
    const Case cases[] = {
        {bytes_of("62 69 64"), "id", ""},
        {bytes_of("42 69 64"), "id", ""},
        {bytes_of("d9 d9 f7 62 69 64"), "id", ""},
        {bytes_of("01"), "", "invalid type: integer `1`, expected str or bytes"},
        {bytes_of("7f 62 69 64 ff"), "", "invalid type: string, expected str or bytes"},
        {long_name, "", "invalid length 4097, expected a name of at most 4096 bytes"},
    };
    for (const Case& c : cases) {
        Reader r(c.input);
        std::string_view name;
        const bool ok = r.read_name(name);
        if (std::string(c.error).empty()) {
            EXPECT_TRUE(ok) << cbor::debug_text(r.error());
            EXPECT_EQ(name, c.name);
        } else {
            EXPECT_FALSE(ok);
            EXPECT_EQ(r.error().message, c.error);
        }
    }
}

TEST(CborReader, DebugTextsNameTheKind) {
    // The braces fill kind, offset and message in that order. A syntax error prints its offset as
    // a bare number, while a semantic one prints Some or None because its offset may be absent.
    EXPECT_EQ(cbor::debug_text({ErrorKind::Eof, std::nullopt, ""}), "Eof");
    EXPECT_EQ(cbor::debug_text({ErrorKind::Syntax, 3, "reserved additional information 28"}),
              "Syntax { offset: 3, reason: \"reserved additional information 28\" }");
    EXPECT_EQ(cbor::debug_text({ErrorKind::Semantic, 9, "missing field `id`"}),
              "Semantic { offset: Some(9), message: \"missing field `id`\" }");
    EXPECT_EQ(cbor::debug_text({ErrorKind::Semantic, std::nullopt, "x"}),
              "Semantic { offset: None, message: \"x\" }");
    EXPECT_EQ(cbor::debug_text({ErrorKind::RecursionLimit, std::nullopt, ""}), "RecursionLimitExceeded");
    // The last argument says how many of the names count, so one array serves all three wordings:
    // a single name, two joined by "or", and a list after "one of".
    const std::string names[] = {"a", "b", "c"};
    EXPECT_EQ(cbor::unknown_variant("x", names, 1), "unknown variant `x`, expected `a`");
    EXPECT_EQ(cbor::unknown_variant("x", names, 2), "unknown variant `x`, expected `a` or `b`");
    EXPECT_EQ(cbor::unknown_variant("x", names, 3), "unknown variant `x`, expected one of `a`, `b`, `c`");
}

// cbor2's encodings (indefinite lengths, byte-string keys, tag 55799,
// bignums included) read to the same values.
TEST(CborCrossCheck, ReadsWhatCbor2Writes) {
    const std::string out = kavo_test::run_python(CBOR2_CASES, "emit", "");
    std::istringstream lines(out);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        // Each line of the script's "emit" output is the encoding in hex, a tab, and the normal
        // form expected for it.
        const auto tab = line.find('\t');
        ASSERT_NE(tab, std::string::npos) << line;
        const auto input = bytes_of(line.substr(0, tab));
        Reader r(input);
        std::string form;
        EXPECT_TRUE(normal_form(r, form)) << line << ": " << cbor::debug_text(r.error());
        EXPECT_EQ(form, line.substr(tab + 1)) << line;
        // The value must use up the whole input; a reader that stopped early could still have
        // produced the right text.
        EXPECT_EQ(r.offset(), input.size()) << line;
        ++count;
    }
    // Without this the test would pass when the script prints nothing, as the loop would then
    // compare nothing.
    EXPECT_GT(count, 30);
}

// What the writer writes, cbor2 reads to the same values and writes back
// byte for byte.
TEST(CborCrossCheck, Cbor2ReadsWhatTheWriterWrites) {
    std::vector<std::vector<std::uint8_t>> encodings;
    // Gives each encoding a fresh buffer and writer, so that one entry is one complete CBOR item.
    auto add = [&](auto fill) {
        std::vector<std::uint8_t> out;
        Writer w(out);
        fill(w);
        encodings.push_back(out);
    };
    for (const std::int64_t v : std::vector<std::int64_t>{0, 23, 24, 65536, -1, -25, INT64_MIN, INT64_MAX})
        add([&](Writer& w) { w.signed_int(v); });
    add([](Writer& w) { w.unsigned_int(UINT64_MAX); });
    add([](Writer& w) { w.text("Unauthenticated"); });
    // A two-byte and a three-byte character: the length in the head has to count bytes, here five,
    // and not characters.
    add([](Writer& w) { w.text("\xc3\xbc\xe2\x82\xac"); });
    add([](Writer& w) { w.bytes(std::vector<std::uint8_t>{0, 1, 255}); });
    add([](Writer& w) {
        // The head promises two pairs and nothing closes the map later, so exactly two keys with
        // their values must follow. The same holds for array(3) and its three elements.
        w.map(2);
        w.text("a");
        w.array(3);
        w.null();
        w.boolean(true);
        w.boolean(false);
        w.text("data");
        // 300 elements need a two-byte length in the array head. The values wrap after 255, so the
        // last 44 run from 0 to 43 again.
        std::vector<std::uint8_t> data(300);
        for (std::size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<std::uint8_t>(i);
        w.integer_array(data);
    });
    std::string input;
    for (const auto& e : encodings)
        input += to_hex(e) + "\n";
    // The script gets one encoding per line and must answer in the same order, since the answers
    // are matched by position. Here the normal form stands before the tab and the bytes as written
    // back by cbor2 after it, the reverse of "emit".
    const std::string out = kavo_test::run_python(CBOR2_CASES, "check", input);
    std::istringstream lines(out);
    std::string line;
    std::size_t i = 0;
    while (std::getline(lines, line)) {
        // Stops before encodings[i] would reach past the end if the script printed extra lines;
        // the count after the loop catches missing ones.
        ASSERT_LT(i, encodings.size());
        const auto tab = line.find('\t');
        ASSERT_NE(tab, std::string::npos);
        Reader r(encodings[i]);
        std::string form;
        ASSERT_TRUE(normal_form(r, form));
        EXPECT_EQ(line.substr(0, tab), form) << i;
        EXPECT_EQ(line.substr(tab + 1), to_hex(encodings[i])) << i;
        ++i;
    }
    EXPECT_EQ(i, encodings.size());
}

// The floating-point values of every width, read from their heads as the
// record decoders read them (half precision by hand, the others bit for bit).
TEST(CborFloat, EveryWidthDecodesToItsValue) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        double value; // NaN: not a number
    };
    // Half precision has one sign bit, five exponent bits with a bias of 15, and ten fraction
    // bits. 3C00 has exponent 15, so 2^0 = 1; C400 has the sign set and exponent 17, so -(2^2) =
    // -4; 0001 is subnormal, 2^-24; and 7BFF is the largest finite value, (2 - 2^-10) * 2^15 =
    // 65504.
    const Case cases[] = {
        {{0xF9, 0x00, 0x00}, 0.0},
        {{0xF9, 0x3C, 0x00}, 1.0},
        {{0xF9, 0xC4, 0x00}, -4.0},
        {{0xF9, 0x00, 0x01}, 5.960464477539063e-8}, // smallest subnormal
        {{0xF9, 0x7B, 0xFF}, 65504.0},
        {{0xF9, 0x7C, 0x00}, INFINITY},
        {{0xF9, 0xFC, 0x00}, -INFINITY},
        {{0xF9, 0x7E, 0x00}, NAN},
        {{0xFA, 0x47, 0xC3, 0x50, 0x00}, 100000.0},
        {{0xFB, 0x3F, 0xF1, 0x99, 0x99, 0x99, 0x99, 0x99, 0x9A}, 1.1},
    };
    for (const Case& c : cases) {
        Reader reader(c.bytes);
        Head head;
        ASSERT_TRUE(reader.read_head(head));
        ASSERT_TRUE(cbor::is_float(head));
        const double v = cbor::float_value(head);
        // NaN compares unequal even to itself, so EXPECT_EQ could not succeed for that row.
        if (std::isnan(c.value)) {
            EXPECT_TRUE(std::isnan(v));
        } else {
            // Exact comparison is right here: decoding only moves bits or widens to double, which
            // rounds nothing.
            EXPECT_EQ(v, c.value);
        }
    }
    // The reader keeps a view of its bytes: they outlive it.
    const std::vector<std::uint8_t> trueByte{0xF5};
    Reader simple(trueByte);
    Head head;
    ASSERT_TRUE(simple.read_head(head));
    // F5 is the simple value true. It shares major type 7 with the floats, so is_float has to look
    // further than the major type.
    EXPECT_FALSE(cbor::is_float(head));
    EXPECT_EQ(cbor::decimal_text(0), "0");
    // All 128 bits set is 2^128 - 1, the largest input decimal_text can get; zero above is the
    // other end, where at least one digit must appear.
    EXPECT_EQ(cbor::decimal_text(~static_cast<unsigned __int128>(0)), "340282366920938463463374607431768211455");
}

} // namespace cbor_test
} // namespace
