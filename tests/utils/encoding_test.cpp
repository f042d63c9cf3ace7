/*
 * Checks the text forms of binary data: hex, Base64, UTF-8 and UUIDs, along with the CRC-32 and
 * MurmurHash64A hashes. Most tests run a table of inputs with known results and name the failing
 * entry in the message. Decoders are tested for what they refuse as much as for what they accept,
 * and several tests preload the output to see that a refusal leaves it alone. Buffers allocated at
 * the exact size catch reads beyond the given length.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "kavo_base64.h"
#include "kavo_utf8.h"
#include "utils/encoding.h"
#include "utils/hash.h"
#include "utils/str.h"
#include "utils/uuid.h"

namespace {

// The first character is the high half of the byte: '1' and '5' give 1 * 16 + 5 = 0x15. Upper and
// lower case may be mixed within a pair.
TEST(Hex, PairsAndDigits) {
    struct Case {
        char high, low;
        u8 expected;
    };
    const Case cases[] = {{'0', 'f', 0x0F}, {'1', '5', 0x15}, {'9', '2', 0x92}, {'A', 'f', 0xAF},
                          {'F', 'A', 0xFA}, {'a', '3', 0xA3}, {'f', '4', 0xF4}};
    for (const Case& c : cases) {
        EXPECT_EQ(Kavo::hex_pair_to_byte(c.high, c.low), c.expected) << c.high << c.low;
    }
    // Only the low four bits choose the digit: 0x1A keeps 0xA, which is 10 and so 'a'.
    EXPECT_EQ(Kavo::hex_digit_char(0x1A), 'a');
    EXPECT_FALSE(Kavo::is_hex_digit('g'));
}

TEST(Hex, ParsesNumbersWithSeparators) {
    struct Case {
        const char* text;
        u32 expected;
    };
    // Spaces and dashes are skipped wherever they stand, also at the end, and don't count as
    // digits: "FE-DC BA-98  -" has exactly the eight that fill 32 bits.
    const Case cases[] = {{"0", 0},
                          {"1", 1},
                          {"0x1", 1},
                          {"FFF", 4095},
                          {"FE-DC BA-98  -", 0xFEDCBA98},
                          {"FE DC-BA 98 - - ", 0xFEDCBA98},
                          {"0xFEDCBA98", 0xFEDCBA98},
                          {"01234567", 0x01234567},
                          {"0x01234567", 0x01234567}};
    for (const Case& c : cases) {
        // Starts at a value no case expects, so that even "0" proves the result was written.
        u32 value = 0xDEAD;
        ASSERT_TRUE(Kavo::hex_to_u32(c.text, &value)) << c.text;
        EXPECT_EQ(value, c.expected) << c.text;
        // A null output asks only whether the text is valid; the answer must be the same as with
        // an output.
        EXPECT_TRUE(Kavo::hex_to_u32(c.text, nullptr)) << c.text;
    }
    u64 wide = 0;
    ASSERT_TRUE(Kavo::hex_to_u64("0xf12345678", &wide));
    EXPECT_EQ(wide, 0xF12345678ull);
    ASSERT_TRUE(Kavo::hex_to_u64("0xffffffffffffffff", &wide));
    EXPECT_EQ(wide, ~0ull);
    r32 f = 0;
    // The digits are the bit pattern of the float, not its whole-number value. 0x4221cccd has
    // exponent 132 - 127 = 5 and fraction 1.26406, and 1.26406 * 32 is about 40.45.
    ASSERT_TRUE(Kavo::hex_to_r32("0x4221cccd", &f));
    EXPECT_FLOAT_EQ(f, 40.45f);
}

TEST(Hex, RejectsTooManyDigitsAndInvalidCharacters) {
    // The limit is on digits, not on value: "012345678" would fit in 32 bits, yet its leading zero
    // makes nine digits and it is refused. The prefix is accepted with a small x only, and a
    // trailing newline isn't a separator.
    for (const char* bad : std::initializer_list<const char*>{"012345678", "0x012345678", "12g4", "0X12",
                                                              "12.5", "1\n", nullptr}) {
        u32 value = 77;
        EXPECT_FALSE(Kavo::hex_to_u32(bad, &value)) << (bad ? bad : "null");
        EXPECT_FALSE(Kavo::hex_to_u32(bad, nullptr));
        EXPECT_EQ(value, 77u);
    }
    u64 wide = 5;
    // Seventeen digits, one more than 64 bits can hold.
    EXPECT_FALSE(Kavo::hex_to_u64("0x1ffffffffffffffff", &wide));
    EXPECT_FALSE(Kavo::hex_to_u64("zz", &wide));
    EXPECT_EQ(wide, 5u);
}

TEST(Hex, ByteStringsRoundTripAndDecodeOnlyTheirLength) {
    // The values on both sides of the sign bit, 0x7F and 0x80, show up any sign extension on the
    // way to digits: 0x80 must give "80" and nothing longer.
    const u8 bytes[] = {0x00, 0x7F, 0x80, 0xFF};
    const std::string text = Kavo::hex_encode(bytes, 4);
    EXPECT_EQ(text, "007f80ff");
    // Exactly-sized heap copy without a terminator: a read past it is caught
    // by the address sanitizer builds.
    std::unique_ptr<char[]> exact(new char[text.size()]);
    std::memcpy(exact.get(), text.data(), text.size());
    std::string decoded;
    ASSERT_TRUE(Kavo::hex_decode(exact.get(), static_cast<i32>(text.size()), &decoded));
    // The length is passed because the first byte is zero; without it the expected string would be
    // empty.
    EXPECT_EQ(decoded, std::string("\x00\x7F\x80\xFF", 4));
    decoded = "kept";
    // The first digit of "0g" is good and "abc" starts with a whole pair, so a decoder that wrote
    // as it went would already have changed the output before it failed.
    EXPECT_FALSE(Kavo::hex_decode("0g", 2, &decoded));
    EXPECT_FALSE(Kavo::hex_decode("abc", 3, &decoded));
    EXPECT_EQ(decoded, "kept");
}

std::string decode_to_string(const std::string& text) {
    Kavo::Option<std::vector<u8>> bytes = Kavo::base64_decode(text);
    EXPECT_TRUE(bytes.has_value()) << text;
    return std::string(bytes->begin(), bytes->end());
}

TEST(Base64, RoundTripsEveryKindOfInput) {
    const std::string inputs[] = {
        "Hello, World!",
        "",
        "abc123",
        "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~",
        "line one\nline two\nline three",
        "1234567890",
        "Short",
        std::string(1024, 'A'),
        std::string(1, '\0'),
        "ctrl \x01\x02\x1b\x7f",
        "\tTab\tcharacter\t",
        "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e \xf0\x9f\x98\x80",
        "\xFF\xFE\xFD\xFC\xFB\xFA",
        "Whitespace    In Between",
        std::string(10000, 'x'),
    };
    for (const std::string& input : inputs) {
        const std::string encoded = Kavo::base64_encode(input);
        // Padding fills the last group, so the 13 bytes of "Hello, World!" need five groups of
        // three bytes and become 20 characters.
        EXPECT_EQ(encoded.size() % 4, 0u);
        EXPECT_EQ(decode_to_string(encoded), input);
    }
}

TEST(Base64, EncodesTheUrlSafeAlphabetWithPadding) {
    EXPECT_EQ(Kavo::base64_encode(std::string("abc")), "YWJj");
    EXPECT_EQ(Kavo::base64_encode(std::string("ab")), "YWI=");
    EXPECT_EQ(Kavo::base64_encode(std::string("a")), "YQ==");
    // The 16 bits split into 62, 63 and, with two zero bits added, 60. The first two are where the
    // URL-safe alphabet differs from the standard one, giving '-' and '_'; 60 is '8'.
    EXPECT_EQ(Kavo::base64_encode(std::string("\xFB\xFF")), "-_8=");
    EXPECT_EQ(decode_to_string("YWI"), "ab"); // padding is optional
    EXPECT_EQ(decode_to_string("YQ"), "a");
}

TEST(Base64, RejectsMalformedText) {
    // Besides foreign characters and misplaced padding, two cases are less plain. A single
    // character left over, as in "Y" or "YWJjY", carries six bits and can't make a byte. In "YR=="
    // the R is 17, binary 010001, whose last four bits belong to no byte and must be zero; "YQ=="
    // is the accepted spelling.
    for (const char* bad : {"YW+j", "YW/j", "YW j", "YWJj\n", "YQ==YQ==", "Y===", "Y", "YWJjY",
                            "YR==", "YWJ=x", "YWJk=", "=", "YW=j"}) {
        EXPECT_FALSE(Kavo::base64_decode(std::string(bad)).has_value()) << bad;
    }
}

TEST(Base64, DecodesOnlyTheGivenCharacters) {
    // "YWJj" followed by more valid text that lies outside the slice.
    const std::string text = "YWJjZGVm";
    std::unique_ptr<char[]> exact(new char[4]);
    std::memcpy(exact.get(), text.data(), 4);
    // The slice carries its own length, and the allocation ends right after it, so looking for a
    // terminator or a further group would leave the buffer.
    Kavo::Option<std::vector<u8>> bytes = Kavo::base64_decode(Kavo::Slice<const char>{exact.get(), 4});
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "abc");
}

// The one codec under every caller's choice: the URL-safe alphabet with
// optional padding (the program's own texts), the standard one with
// optional padding (data URIs) and with whole groups required (key files).
TEST(Base64, EachCallersAlphabetAndPaddingRule) {
    using kavo_base64::Alphabet;
    using kavo_base64::Padding;
    struct Case {
        const char* text;
        Alphabet alphabet;
        Padding padding;
        const char* decoded; // nullptr: refused
    };
    const Case cases[] = {
        {"-_8=", Alphabet::url, Padding::optional, "\xFB\xFF"},
        {"+/8=", Alphabet::url, Padding::optional, nullptr},
        {"+/8=", Alphabet::standard, Padding::optional, "\xFB\xFF"},
        {"+/8", Alphabet::standard, Padding::optional, "\xFB\xFF"},
        {"-_8=", Alphabet::standard, Padding::optional, nullptr},
        {"+/8=", Alphabet::standard, Padding::required, "\xFB\xFF"},
        {"+/8", Alphabet::standard, Padding::required, nullptr},
        {"YQ==", Alphabet::standard, Padding::required, "a"},
        {"YQ=", Alphabet::standard, Padding::required, nullptr},
        {"YR==", Alphabet::standard, Padding::required, nullptr}, // fill bits
        {"YQ==YQ==", Alphabet::standard, Padding::required, nullptr},
        {"Y===", Alphabet::standard, Padding::required, nullptr},
        {"YW=j", Alphabet::standard, Padding::required, nullptr},
        {"", Alphabet::standard, Padding::required, ""},
    };
    for (const Case& c : cases) {
        const auto bytes = kavo_base64::decode(c.text, c.alphabet, c.padding);
        if (c.decoded == nullptr) {
            EXPECT_FALSE(bytes.has_value()) << c.text;
            continue;
        }
        ASSERT_TRUE(bytes.has_value()) << c.text;
        EXPECT_EQ(std::string(bytes->begin(), bytes->end()), c.decoded) << c.text;
        const std::string again = kavo_base64::encode(bytes->data(), bytes->size(), c.alphabet);
        // Encoding pads its result, so the text can be read back under the stricter rule even when
        // the case itself came without padding, as "+/8" does.
        EXPECT_EQ(kavo_base64::decode(again, c.alphabet, Padding::required), bytes) << c.text;
    }
    EXPECT_EQ(kavo_base64::encode("\xFB\xFF", 2, Alphabet::standard), "+/8=");
}

// The one UTF-8 rule every check goes through: the shortest form of a code
// point up to U+10FFFF that is not a surrogate, whole.
TEST(Utf8, WellFormedCharactersAndTheFirstBadByte) {
    struct Case {
        const char* text;
        std::size_t error; // offset of the first bad byte; strlen when none
    };
    const Case cases[] = {
        {"plain ascii text, longer than eight", 35},
        {"\xC3\xA9t\xC3\xA9", 5},
        {"\xE2\x82\xAC", 3},
        {"\xF0\x9F\x98\x80", 4},
        {"\xF4\x8F\xBF\xBF", 4},          // U+10FFFF
        {"ab\xC0\x80", 2},                  // overlong NUL
        {"ab\xC1\xBF", 2},                  // overlong
        {"\xE0\x9F\xBF", 0},                // overlong three-byte form
        {"\xF0\x8F\xBF\xBF", 0},           // overlong four-byte form
        {"x\xED\xA0\x80", 1},               // surrogate U+D800
        {"\xF4\x90\x80\x80", 0},           // above U+10FFFF
        {"\xF5\x80\x80\x80", 0},
        {"abc\x80", 3},                      // lone continuation byte
        {"abcdefgh\xE2\x82", 8},             // cut off by the end
        {"\xC3(", 0},
        {"\xFF", 0},
    };
    for (const Case& c : cases) {
        const std::size_t size = std::strlen(c.text);
        // An offset equal to the size means that no bad byte was found. For a character cut off by
        // the end the offset is that of its lead byte: "abcdefgh" followed by two of three bytes
        // gives 8, not 10.
        EXPECT_EQ(kavo_utf8::error_offset(c.text, size), c.error) << c.text;
        EXPECT_EQ(kavo_utf8::valid(c.text, size), c.error == size) << c.text;
    }
}

// The one lossy reading of bytes as text (and the one decoder under it):
// each maximal ill-formed subpart, the longest start of a well-formed
// sequence, becomes one U+FFFD, a bad lead byte alone too; well-formed
// characters stay as they are.
TEST(Utf8, TheLossyReadingReplacesEachMaximalIllFormedSubpartOnce) {
    const std::string r = "\xEF\xBF\xBD"; // U+FFFD
    struct Case {
        const char* name;
        std::string bytes;
        std::string text;
    };
    // In the last case F1 80 80 starts a four-byte character that E1 breaks off, E1 80 is broken
    // off by C2, and C2 by 'b', hence three replacements before "b". ED allows a second byte only
    // up to 9F, so in the surrogate case A0 doesn't belong to it and each of the three bytes is
    // replaced alone. The literals are split, as in "\xFF" "a", because a hex escape would take
    // the following letter as another digit.
    const Case cases[] = {
        {"well-formed", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"a three-byte character cut off", "x\xE2\x82", "x" + r},
        {"a four-byte character cut off twice", "\xF0\x9F\x98y\xF0\x9Fz", r + "y" + r + "z"},
        {"lone continuation bytes, one each", "\x80\xBF", r + r},
        {"a bad lead byte", "\xFF" "a", r + "a"},
        {"an overlong form: no start of a well-formed one", "\xC0\x80", r + r},
        {"a surrogate: its second byte is out of bounds", "\xED\xA0\x80", r + r + r},
        {"the standard's example", "a\xF1\x80\x80\xE1\x80\xC2" "b\x80" "c\x80\xBF" "d",
         "a" + r + r + r + "b" + r + "c" + r + r + "d"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kavo_utf8::lossy(c.bytes), c.text) << c.name;
        // The replacement is itself well-formed UTF-8, so whatever the input, the result must pass
        // the strict check.
        EXPECT_TRUE(kavo_utf8::valid(kavo_utf8::lossy(c.bytes))) << c.name;
        // The program's text conversions read the same bytes the same way.
        EXPECT_EQ(Kavo::ansi_to_utf8(c.bytes), c.text) << c.name;
    }
    const auto* euro = reinterpret_cast<const unsigned char*>("\xE2\x82\xAC");
    const kavo_utf8::Decoded d = kavo_utf8::decode(euro, 3);
    EXPECT_TRUE(d.valid);
    EXPECT_EQ(d.codepoint, 0x20ACu);
    EXPECT_EQ(d.length, 3u);
    EXPECT_EQ(kavo_utf8::decode(euro, 2).length, 2u) << "cut off: the two bytes there are one subpart";
}

TEST(Crc32, IsTheStandardChecksumAndContinues) {
    EXPECT_EQ(Kavo::crc32_of("123456789"), 0xCBF43926u);
    // With no bytes to add, the checksum passed in comes back and the null pointer isn't read.
    EXPECT_EQ(Kavo::crc32_update(0, nullptr, 0), 0u);
    // The result of one call is the starting value of the next, so data may arrive in pieces:
    // "12345" and then "6789" must equal "123456789" in one go.
    const u32 first = Kavo::crc32_update(0, "12345", 5);
    EXPECT_EQ(Kavo::crc32_update(first, "6789", 4), 0xCBF43926u);
    // Checked while compiling, so a wrong table or step stops the build. The line after it holds
    // the compile-time and run-time versions to the same value.
    static_assert(Kavo::crc32_constexpr("123456789") == 0xCBF43926u);
    EXPECT_EQ(Kavo::crc32_constexpr("RAW_RECORDING_REQUEST_ID"), Kavo::crc32_of("RAW_RECORDING_REQUEST_ID"));
}

TEST(MurmurHash64A, MatchesTheReferenceValues) {
    struct Case {
        std::string text;
        u64 expected;
    };
    // The hash works on blocks of eight bytes and then the rest: "A" and "Hello" are all rest, and
    // the 43 characters of the long sentence make five blocks with three bytes left over.
    const Case cases[] = {
        {"", 0},
        {"A", 0x37150AD24F8A8007ull},
        {"Hello", 0x6051A5ADB1CA71B3ull},
        {"The quick brown fox jumps over the lazy dog", 0x5589CA33042A861Bull},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Kavo::murmur_hash64a(c.text.data(), static_cast<u32>(c.text.size()), 0), c.expected)
            << c.text;
    }
}

TEST(Uuid, GeneratedAreVersionFourDistinctAndNeverNil) {
    std::unordered_set<Kavo::Uuid> seen;
    for (int i = 0; i < 5000; ++i) {
        const Kavo::Uuid u = Kavo::generate_uuid();
        // The version is the high half of byte 6. In the text that is index 14: twelve digits for
        // the six bytes before it, plus two dashes.
        ASSERT_EQ(u.bytes[6] >> 4, 4);
        ASSERT_FALSE(u.isNil());
        ASSERT_EQ(Kavo::uuid_to_string(u)[14], '4');
        seen.insert(u);
    }
    EXPECT_EQ(seen.size(), 5000u);
}

TEST(Uuid, TextFormRoundTripsAndAcceptsDashesAnywhere) {
    const char* canonical = "00112233-4455-6677-8899-aabbccddeeff";
    Kavo::Uuid u;
    ASSERT_TRUE(Kavo::parse_uuid(canonical, &u));
    for (int i = 0; i < 16; ++i) {
        // Byte i is i times 0x11, so each position has its own value and swapped bytes would show:
        // byte 1 is 0x11 and byte 15 is 0xff.
        EXPECT_EQ(u.bytes[i], i * 0x11);
    }
    EXPECT_EQ(Kavo::uuid_to_string(u), canonical);
    for (const char* same : {"00112233445566778899AABBCCDDEEFF", "0011-2233-4455-6677-8899-aabb-ccdd-eeff",
                             "--00112233445566778899aabbccddeeff--"}) {
        Kavo::Uuid other;
        ASSERT_TRUE(Kavo::parse_uuid(same, &other)) << same;
        EXPECT_EQ(other, u);
    }
    EXPECT_EQ(Kavo::uuid_to_string(Kavo::Uuid{}), "00000000-0000-0000-0000-000000000000");
    // Taking the value apart into two 64-bit words and putting it together again must keep every
    // byte in its place.
    EXPECT_EQ(Kavo::Uuid::fromWords(u.low(), u.high()), u);
}

TEST(Uuid, RejectsWrongDigitCountsAndOtherCharacters) {
    const Kavo::Uuid before = Kavo::generate_uuid();
    // The first two have 31 and 33 digits. The one with a 'g' has the right length, so there the
    // character itself has to be noticed. Braces and spaces aren't skipped as dashes are.
    for (const char* bad : std::initializer_list<const char*>{
             "0011223344556677889aabbccddeeff", "00112233445566778899aabbccddeeff0",
             "{00112233-4455-6677-8899-aabbccddeeff}", "00112233 4455-6677-8899-aabbccddeeff",
             "0011223344556677889gaabbccddeeff", "", nullptr}) {
        // Set anew for each text to a generated value that isn't nil, so both a partial write and
        // a cleared result would be seen.
        Kavo::Uuid out = before;
        EXPECT_FALSE(Kavo::parse_uuid(bad, &out)) << (bad ? bad : "null");
        EXPECT_EQ(out, before);
        EXPECT_FALSE(Kavo::is_valid_uuid_text(bad));
    }
}

TEST(Uuid, DifferingInAnyByteMakesThemUnequal) {
    const Kavo::Uuid a = Kavo::generate_uuid();
    for (int i = 0; i < 16; ++i) {
        Kavo::Uuid b = a;
        // Flipping one bit in each byte in turn catches a comparison that covers only part of the
        // 16 bytes, such as one of the two words.
        b.bytes[i] ^= 1;
        EXPECT_NE(a, b) << i;
    }
}

} // namespace
