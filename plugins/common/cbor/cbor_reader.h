#pragma once
// A CBOR (RFC 8949) head reader over one byte span in memory. Typed codecs
// pull heads, names, integers and strings from it; nothing is allocated
// except where a value is collected into the caller's storage (texts,
// byte sequences). Definite strings are handed out as views of the input.
//
// The reader keeps the first error and fails every later call: a codec
// returns false at the first failed call and the caller reads `error()`.
//
// Rules kept here for every codec:
// - tag heads are skipped wherever a value is expected (integers keep tags 2
//   and 3, the bignums);
// - names (record fields, enum variants) are definite text strings (valid
//   UTF-8) or definite byte strings of at most kMaxNameLength bytes;
// - at most `depth_limit` containers nest (arrays, maps, tags, enum values).

#include "cbor/cbor_error.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cbor {

enum class Major : std::uint8_t {
    Unsigned = 0,
    Negative = 1,
    Bytes = 2,
    Text = 3,
    Array = 4,
    Map = 5,
    Tag = 6,
    Simple = 7,
};

inline constexpr std::uint8_t kFalse = 0xF4;
inline constexpr std::uint8_t kTrue = 0xF5;
inline constexpr std::uint8_t kNull = 0xF6;
inline constexpr std::uint8_t kUndefined = 0xF7;
inline constexpr std::uint8_t kBreak = 0xFF;
inline constexpr std::uint64_t kTagPositiveBignum = 2;
inline constexpr std::uint64_t kTagNegativeBignum = 3;
inline constexpr std::uint64_t kTagSelfDescribed = 55799;

inline constexpr std::size_t kMaxNameLength = 4096;
inline constexpr std::uint32_t kDefaultDepthLimit = 256;

struct Head {
    Major major = Major::Unsigned;
    std::uint8_t info = 0;    // additional information, 0-31
    std::uint64_t value = 0;  // integer, length, count, tag number or simple value
    bool indefinite = false;  // info 31 on a string, array or map
    std::size_t offset = 0;   // of the initial byte

    bool is_null_or_undefined() const { return major == Major::Simple && (value == 22 || value == 23); }
};

// An integer as CBOR carries it, bignums included: magnitude up to 128 bits.
struct Integer {
    bool negative = false;     // value = -1 - magnitude
    unsigned __int128 magnitude = 0;
};

// Walks the entries of an array or a map, definite or indefinite.
struct Items {
    bool indefinite = false;
    std::uint64_t remaining = 0; // definite only
    std::uint64_t read = 0;      // entries taken so far
};

class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> input, std::uint32_t depth_limit = kDefaultDepthLimit);

    // Two-byte simple values below 32 (F8 14 for false ...) read like their
    // one-byte forms instead of failing as malformed.
    void accept_two_byte_simple() { two_byte_simple_ = true; }

    std::size_t offset() const { return pos_; }
    bool at_end() const { return pos_ >= input_.size(); }
    bool failed() const { return failed_; }
    const DecodeError& error() const { return error_; }

    // One well-formed head (break included), or an Eof or Syntax failure.
    bool read_head(Head& head);
    bool peek_head(Head& head);
    // A head with tags before it skipped.
    bool read_value_head(Head& head);
    // Consumes a null or undefined (after tags) when one is next.
    bool take_null_or_undefined();

    // The nesting budget: every container a codec steps into takes one level.
    bool enter();
    void leave() { ++depth_left_; }

    // Entries of the container whose head was just read.
    static Items items_of(const Head& head) { return Items{head.indefinite, head.value, 0}; }
    // True while another entry follows (a break ends an indefinite one).
    bool next_item(Items& items, bool& more);

    // Content of a definite string whose head was read: a view of the input.
    bool string_bytes(const Head& head, std::span<const std::uint8_t>& out);
    // A field or variant name whose head was read (tags already skipped).
    bool name_from(const Head& head, std::string_view& out, const char* expected = "str or bytes");
    bool read_name(std::string_view& out);

    // Texts: definite or chunked, UTF-8 checked.
    bool read_text(std::string& out, const char* expected = "a string");
    bool text_from(const Head& head, std::string& out, const char* expected = "a string");
    // Integers, bignums included.
    bool read_integer(Integer& out);
    bool read_unsigned(std::uint64_t max, const char* type_name, std::uint64_t& out);
    bool read_signed(std::int64_t min, std::int64_t max, const char* type_name, std::int64_t& out);
    bool read_bool(bool& out);

    // A byte sequence: an array of unsigned integers 0-255 (definite or not),
    // or a byte string (definite or chunked). Replaces `out`.
    bool read_byte_sequence(std::vector<std::uint8_t>& out, const char* expected = "a sequence of bytes");
    // Exactly `n` bytes: an array of n unsigned integers 0-255 or a byte string
    // of at least n bytes of which the first n count (`expected` names the
    // array in errors, e.g. "an array of length 32").
    bool read_fixed_bytes(std::uint8_t* out, std::size_t n, const char* expected);

    // Skips one item whole, whatever its shape (nesting counts).
    bool skip_value();

    // Failures; each returns false.
    bool fail_eof();
    bool fail_syntax(std::size_t offset, std::string reason);
    bool fail_semantic(std::string message, std::size_t offset);
    bool fail_invalid_type(const Head& found, const std::string& expected);
    bool fail_recursion();

    // Words for an item in error messages ("map", "integer `5`", "string \"a\"").
    std::string describe(const Head& head);

private:
    bool need(std::size_t n);
    bool collect_chunks(const Head& head, std::vector<std::uint8_t>* bytes, std::string* text);
    bool check_utf8(std::span<const std::uint8_t> bytes, std::size_t offset);
    bool skip_value_from(const Head& head);
    bool integer_array(const Head& head, std::vector<std::uint8_t>& out);

    std::span<const std::uint8_t> input_;
    std::size_t pos_ = 0;
    std::uint32_t depth_left_;
    bool failed_ = false;
    bool two_byte_simple_ = false;
    DecodeError error_;
};

// Floating-point values: a simple head with a half (info 25), single (26)
// or double (27) precision argument, and its value (NaN and the infinities
// as they are).
inline bool is_float(const Head& head) { return head.major == Major::Simple && head.info >= 25 && head.info <= 27; }
double float_value(const Head& head);

// The magnitude a bignum's content carries (tags 2 and 3: big-endian bytes,
// any number of leading zeros); false when it needs more than 128 bits
// ("bigint too large"). The one reading of bignums: the reader's integers
// and the plug-ins' own decoders go through it.
bool bignum_magnitude(std::span<const std::uint8_t> bytes, unsigned __int128& out);

// The decimal digits of a 128-bit magnitude (bignums and negative integers
// in error texts).
std::string decimal_text(unsigned __int128 value);

// True when `bytes` is valid UTF-8.
bool valid_utf8(std::span<const std::uint8_t> bytes);
// Offset of the first byte that breaks UTF-8, or bytes.size().
std::size_t utf8_error_offset(std::span<const std::uint8_t> bytes);

} // namespace cbor
