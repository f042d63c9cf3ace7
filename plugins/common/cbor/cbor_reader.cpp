/*
 * Decodes CBOR from a byte span with one forward cursor, pos_, shared by the typed reads.
 * read_head takes an item's initial byte and argument; the other methods then check the major type
 * and take the content through string_bytes, collect_chunks or next_item. The first failure is
 * kept in error_ and sets failed_, after which read_head, enter and next_item refuse to go on.
 * Nesting is charged against depth_left_ by enter, with leave as its counterpart. Methods that are
 * handed a Head to consume its content expect pos_ directly behind that head.
 */
#include "cbor/cbor_reader.h"
#include "kavo_utf8.h"

#include <cmath>
#include <cstring>

namespace cbor {

namespace {

constexpr std::uint8_t kInfoIndefinite = 31;

} // namespace

// The result equals the size of the span when no byte is at fault, which is how valid_utf8 and
// check_utf8 recognise valid text.
std::size_t utf8_error_offset(std::span<const std::uint8_t> s) { return kavo_utf8::error_offset(s.data(), s.size()); }

bool valid_utf8(std::span<const std::uint8_t> bytes) { return utf8_error_offset(bytes) == bytes.size(); }

Reader::Reader(std::span<const std::uint8_t> input, std::uint32_t depth_limit)
    : input_(input), depth_left_(depth_limit) {}

// The fail methods record an error only if none is set, since later ones merely follow from the
// first. They return false so that a caller can fail and return in one statement.
bool Reader::fail_eof() {
    if (!failed_) {
        failed_ = true;
        error_ = DecodeError{ErrorKind::Eof, std::nullopt, {}};
    }
    return false;
}

bool Reader::fail_syntax(std::size_t offset, std::string reason) {
    if (!failed_) {
        failed_ = true;
        error_ = DecodeError{ErrorKind::Syntax, offset, std::move(reason)};
    }
    return false;
}

bool Reader::fail_semantic(std::string message, std::size_t offset) {
    if (!failed_) {
        failed_ = true;
        error_ = DecodeError{ErrorKind::Semantic, offset, std::move(message)};
    }
    return false;
}

bool Reader::fail_recursion() {
    if (!failed_) {
        failed_ = true;
        error_ = DecodeError{ErrorKind::RecursionLimit, std::nullopt, {}};
    }
    return false;
}

bool Reader::fail_invalid_type(const Head& found, const std::string& expected) {
    return fail_semantic(invalid_type(describe(found), expected), found.offset);
}

bool Reader::need(std::size_t n) {
    // pos_ never passes the end of the input, so this subtraction cannot wrap, whereas pos_ + n
    // could for a huge n.
    if (input_.size() - pos_ < n)
        return fail_eof();
    return true;
}

// Restores the position only. A malformed or cut-off head still leaves the reader failed.
bool Reader::peek_head(Head& head) {
    const std::size_t saved = pos_;
    const bool ok = read_head(head);
    pos_ = saved;
    return ok;
}

// Splits the initial byte into the major type (upper 3 bits) and the additional information (lower
// 5 bits), then resolves the argument. The bytes 19 01 F4 give major 0 and info 25, so n = 1 << 1
// = 2 and value = 0x01F4 = 500. For strings, arrays and maps pos_ ends at the first content byte.
bool Reader::read_head(Head& head) {
    if (failed_)
        return false;
    if (pos_ >= input_.size())
        return fail_eof();
    const std::size_t start = pos_;
    const std::uint8_t initial = input_[pos_++];
    head.offset = start;
    head.major = static_cast<Major>(initial >> 5);
    head.info = initial & 0x1F;
    head.indefinite = false;
    if (head.info < 24) {
        head.value = head.info;
    } else if (head.info <= 27) {
        const std::size_t n = std::size_t{1} << (head.info - 24);
        if (!need(n))
            return false;
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < n; ++i)
            v = (v << 8) | input_[pos_ + i];
        pos_ += n;
        head.value = v;
        // Simple values below 32 are refused in the two-byte form unless two_byte_simple_ permits
        // them.
        if (head.major == Major::Simple && head.info == 24 && v < 32 && !two_byte_simple_)
            return fail_syntax(start, "two-byte simple value below 32");
    } else if (head.info < kInfoIndefinite) {
        return fail_syntax(start, "reserved additional information " + std::to_string(head.info));
    } else {
        switch (head.major) {
        case Major::Bytes:
        case Major::Text:
        case Major::Array:
        case Major::Map:
        case Major::Simple: // the break
            // A break is major Simple with info 31. It is not flagged indefinite, so callers
            // recognise it by its info.
            head.indefinite = head.major != Major::Simple;
            head.value = 0;
            break;
        default:
            return fail_syntax(start, "indefinite length on an integer or tag");
        }
    }
    return true;
}

// Drops the tags in front of a value. It loops instead of recursing, so tags passed here cost no
// depth.
bool Reader::read_value_head(Head& head) {
    while (read_head(head)) {
        if (head.major != Major::Tag)
            return true;
    }
    return false;
}

// Consumes the item only when it is null or undefined, including tags in front of it. A false
// result has two meanings: with failed_ clear the item is untouched and can be read next; with
// failed_ set the reader had already failed or the head was malformed.
bool Reader::take_null_or_undefined() {
    if (failed_)
        return false;
    const std::size_t saved = pos_;
    Head head;
    if (read_value_head(head) && head.is_null_or_undefined())
        return true;
    if (failed_ && error_.kind != ErrorKind::Eof)
        return false;
    // Not null: leave the item (and any error) to the value's own reader.
    failed_ = false;
    // An end of input is rolled back like a non-null item, because the next read meets the same
    // end and reports it. Other errors have already returned above.
    error_ = {};
    pos_ = saved;
    return false;
}

// Spends one nesting level, so a limit of 0 permits no container at all. Error paths return
// without calling leave(), which makes no difference because a failed reader reads nothing
// further.
bool Reader::enter() {
    if (failed_)
        return false;
    if (depth_left_ == 0)
        return fail_recursion();
    --depth_left_;
    return true;
}

// The return value says whether reading worked, and more says whether another entry follows. Loops
// stop on either, so they test failed_ afterwards to tell the end from an error. A definite
// container counts remaining down; an indefinite one looks for the break byte and consumes it,
// leaving pos_ behind the container.
bool Reader::next_item(Items& items, bool& more) {
    if (failed_)
        return false;
    if (items.indefinite) {
        if (pos_ >= input_.size())
            return fail_eof();
        more = input_[pos_] != kBreak;
        if (!more)
            ++pos_;
    } else {
        more = items.remaining > 0;
        if (more)
            --items.remaining;
    }
    if (more)
        ++items.read;
    return true;
}

// out points into the input without a copy, so it lasts only as long as those bytes. The length is
// compared with what is left before the cast and the move, so a claimed length of 2^60 in a short
// input ends as Eof with pos_ unmoved.
bool Reader::string_bytes(const Head& head, std::span<const std::uint8_t>& out) {
    if (head.value > input_.size() - pos_)
        return fail_eof();
    out = input_.subspan(pos_, static_cast<std::size_t>(head.value));
    pos_ += static_cast<std::size_t>(head.value);
    return true;
}

// offset is the input position of the first of these bytes, so the error names the offending byte:
// content starting at 10 whose third byte is bad reports 12.
bool Reader::check_utf8(std::span<const std::uint8_t> bytes, std::size_t offset) {
    const std::size_t bad = utf8_error_offset(bytes);
    if (bad != bytes.size())
        return fail_syntax(offset + bad, "invalid UTF-8 in a text string");
    return true;
}

// A name must have a definite length, because the view handed out needs one contiguous run of the
// input. The view is valid only while the input is. The length cap applies to byte strings, the
// UTF-8 check to text.
bool Reader::name_from(const Head& head, std::string_view& out, const char* expected) {
    const bool text = head.major == Major::Text;
    if ((!text && head.major != Major::Bytes) || head.indefinite)
        return fail_invalid_type(head, expected);
    if (!text && head.value > kMaxNameLength)
        return fail_semantic(invalid_length(head.value, "a name of at most 4096 bytes"), head.offset);
    const std::size_t content = pos_;
    std::span<const std::uint8_t> bytes;
    if (!string_bytes(head, bytes))
        return false;
    if (text && !check_utf8(bytes, content))
        return false;
    out = std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return true;
}

bool Reader::read_name(std::string_view& out) {
    Head head;
    return read_value_head(head) && name_from(head, out);
}

// Appends the chunks of an indefinite-length string up to its break. The chunks go to text when it
// is non-null, otherwise to bytes, which must then be non-null. Each chunk has to be a
// definite-length string of the same major type as the head.
bool Reader::collect_chunks(const Head& head, std::vector<std::uint8_t>* bytes, std::string* text) {
    for (;;) {
        Head chunk;
        if (!read_head(chunk))
            return false;
        if (chunk.major == Major::Simple && chunk.info == 31)
            return true;
        if (chunk.major != head.major || chunk.indefinite)
            return fail_syntax(chunk.offset, "bad chunk in an indefinite-length string");
        const std::size_t content = pos_;
        std::span<const std::uint8_t> part;
        if (!string_bytes(chunk, part))
            return false;
        if (text) {
            // Every chunk is checked on its own, so a character split across two chunks is an
            // error.
            if (!check_utf8(part, content))
                return false;
            text->append(reinterpret_cast<const char*>(part.data()), part.size());
        } else {
            bytes->insert(bytes->end(), part.begin(), part.end());
        }
    }
}

bool Reader::text_from(const Head& head, std::string& out, const char* expected) {
    if (head.major != Major::Text)
        return fail_invalid_type(head, expected);
    // Cleared first because collect_chunks appends.
    out.clear();
    if (head.indefinite)
        return collect_chunks(head, nullptr, &out);
    const std::size_t content = pos_;
    std::span<const std::uint8_t> bytes;
    if (!string_bytes(head, bytes) || !check_utf8(bytes, content))
        return false;
    out.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return true;
}

bool Reader::read_text(std::string& out, const char* expected) {
    Head head;
    return read_value_head(head) && text_from(head, out, expected);
}

// Reads big-endian bytes: 01 00 gives (1 << 8) | 0 = 256, and an empty span gives 0. Leading zeros
// do not count towards the 16 bytes that fit, so 17 bytes starting with 00 still pass. On failure
// out is left unchanged.
bool bignum_magnitude(std::span<const std::uint8_t> bytes, unsigned __int128& out) {
    std::size_t first = 0;
    while (first < bytes.size() && bytes[first] == 0)
        ++first;
    if (bytes.size() - first > 16)
        return false;
    unsigned __int128 magnitude = 0;
    for (std::size_t i = first; i < bytes.size(); ++i)
        magnitude = (magnitude << 8) | bytes[i];
    out = magnitude;
    return true;
}

// Accepts plain integers and bignums. Tags other than the two bignum tags are skipped, while a
// bignum tag must be followed directly by a byte string. For a negative number the magnitude is
// the encoded argument n and the number is -1 - n, so the byte 0x20 gives magnitude 0, meaning -1.
bool Reader::read_integer(Integer& out) {
    Head head;
    for (;;) {
        if (!read_head(head))
            return false;
        if (head.major != Major::Tag || head.value == kTagPositiveBignum || head.value == kTagNegativeBignum)
            break;
    }
    if (head.major == Major::Unsigned || head.major == Major::Negative) {
        out.negative = head.major == Major::Negative;
        out.magnitude = head.value;
        return true;
    }
    if (head.major != Major::Tag)
        return fail_invalid_type(head, "integer");
    Head bytes_head;
    if (!read_head(bytes_head))
        return false;
    if (bytes_head.major != Major::Bytes)
        return fail_invalid_type(bytes_head, "integer");
    // Declared outside the branch because bytes may point into it until the magnitude has been
    // computed.
    std::vector<std::uint8_t> collected;
    std::span<const std::uint8_t> bytes;
    if (bytes_head.indefinite) {
        if (!collect_chunks(bytes_head, &collected, nullptr))
            return false;
        bytes = collected;
    } else if (!string_bytes(bytes_head, bytes)) {
        return false;
    }
    unsigned __int128 magnitude = 0;
    if (!bignum_magnitude(bytes, magnitude))
        return fail_semantic("bigint too large", head.offset);
    out.negative = head.value == kTagNegativeBignum;
    out.magnitude = magnitude;
    return true;
}

bool Reader::read_unsigned(std::uint64_t max, const char* type_name, std::uint64_t& out) {
    // Taken before any tags, so a range error points at the start of the whole item.
    const std::size_t start = pos_;
    Integer v;
    if (!read_integer(v))
        return false;
    if (v.negative)
        return fail_semantic("unexpected negative integer", start);
    if (v.magnitude > UINT64_MAX)
        return fail_semantic("integer too large", start);
    if (v.magnitude > max)
        return fail_semantic(invalid_value("integer `" + decimal_text(v.magnitude) + "`", type_name), start);
    // The checks above leave a value within 64 bits and max. Reading 300 with max 255 and type
    // name u8 fails with: invalid value: integer `300`, expected u8.
    out = static_cast<std::uint64_t>(v.magnitude);
    return true;
}

bool Reader::read_signed(std::int64_t min, std::int64_t max, const char* type_name, std::int64_t& out) {
    const std::size_t start = pos_;
    Integer v;
    if (!read_integer(v))
        return false;
    // This test has to come before the cast: a full 128-bit magnitude may not fit a signed
    // __int128, while anything up to 2^64 - 1 does. It also keeps the + 1 in the error text from
    // wrapping.
    if (v.magnitude > UINT64_MAX)
        return fail_semantic("integer too large", start);
    // A negative item with magnitude 499 becomes -1 - 499 = -500, and an error text rebuilds the
    // same number as a minus sign and 499 + 1.
    const __int128 value = v.negative ? -1 - static_cast<__int128>(v.magnitude) : static_cast<__int128>(v.magnitude);
    if (value < min || value > max) {
        const std::string text = v.negative ? "-" + decimal_text(v.magnitude + 1) : decimal_text(v.magnitude);
        return fail_semantic(invalid_value("integer `" + text + "`", type_name), start);
    }
    out = static_cast<std::int64_t>(value);
    return true;
}

bool Reader::read_bool(bool& out) {
    Head head;
    if (!read_value_head(head))
        return false;
    // The info test is needed because value alone is ambiguous: a half-precision float whose raw
    // bits are 20 also has value 20.
    if (head.major == Major::Simple && (head.value == 20 || head.value == 21) && head.info < 24) {
        out = head.value == 21;
        return true;
    }
    return fail_semantic("expected bool", head.offset);
}

// Reads an array of integers from 0 to 255 as bytes. Two encodings have shortcuts: a byte below
// 0x18 is the value itself, and 0x18 is followed by the value. The shortcuts advance a local
// cursor, pos, which must be written back to pos_ before a general method runs or an error is
// recorded.
bool Reader::integer_array(const Head& head, std::vector<std::uint8_t>& out) {
    if (!enter())
        return false;
    if (!head.indefinite) {
        // Every element takes at least one byte: a count beyond the input is
        // cut short before anything is allocated for it.
        if (head.value > input_.size() - pos_)
            return fail_eof();
        const std::size_t n = static_cast<std::size_t>(head.value);
        out.resize(n);
        std::uint8_t* dst = out.data();
        const std::uint8_t* src = input_.data();
        const std::size_t end = input_.size();
        std::size_t pos = pos_;
        std::size_t i = 0;
        // When even all two-byte elements fit in the input, no end checks.
        if (end - pos >= 2 * n) {
            // A step advances by at most 2 bytes, so pos + 1 stays inside the input for all n
            // elements. Any other encoding leaves this loop with i and pos unchanged, and the
            // checked loop below resumes at that element.
            for (; i < n; ++i) {
                const std::uint8_t b = src[pos];
                if (b < 0x18) {
                    dst[i] = b;
                    ++pos;
                } else if (b == 0x18) {
                    dst[i] = src[pos + 1];
                    pos += 2;
                } else {
                    break;
                }
            }
        }
        for (; i < n; ++i) {
            if (pos >= end) {
                pos_ = pos;
                return fail_eof();
            }
            const std::uint8_t b = src[pos];
            if (b < 0x18) {
                dst[i] = b;
                ++pos;
            } else if (b == 0x18 && pos + 1 < end) {
                dst[i] = src[pos + 1];
                pos += 2;
            } else {
                // Anything else: the general path gives the right error or value.
                pos_ = pos;
                std::uint64_t v;
                if (!read_unsigned(255, "u8", v))
                    return false;
                dst[i] = static_cast<std::uint8_t>(v);
                // Picks up the cursor from the general path, which also accepts longer forms such
                // as 19 00 05 for 5.
                pos = pos_;
            }
        }
        pos_ = pos;
    } else {
        // There is no count to size the result by, so elements are appended until the break.
        out.clear();
        Items items = items_of(head);
        bool more = false;
        while (next_item(items, more) && more) {
            std::uint64_t v;
            if (!read_unsigned(255, "u8", v))
                return false;
            out.push_back(static_cast<std::uint8_t>(v));
        }
        if (failed_)
            return false;
    }
    leave();
    return true;
}

bool Reader::read_byte_sequence(std::vector<std::uint8_t>& out, const char* expected) {
    Head head;
    if (!read_value_head(head))
        return false;
    if (head.major == Major::Array)
        return integer_array(head, out);
    if (head.major != Major::Bytes)
        return fail_invalid_type(head, expected);
    if (head.indefinite) {
        // collect_chunks appends, so old content has to go first; the definite path replaces it
        // through assign.
        out.clear();
        return collect_chunks(head, &out, nullptr);
    }
    std::span<const std::uint8_t> bytes;
    if (!string_bytes(head, bytes))
        return false;
    out.assign(bytes.begin(), bytes.end());
    return true;
}

bool Reader::read_fixed_bytes(std::uint8_t* out, std::size_t n, const char* expected) {
    Head head;
    if (!read_value_head(head))
        return false;
    if (head.major == Major::Bytes) {
        std::vector<std::uint8_t> collected;
        std::span<const std::uint8_t> bytes;
        if (head.indefinite) {
            if (!collect_chunks(head, &collected, nullptr))
                return false;
            bytes = collected;
        } else if (!string_bytes(head, bytes)) {
            return false;
        }
        if (bytes.size() < n)
            return fail_semantic(invalid_length(bytes.size(), expected), head.offset);
        std::memcpy(out, bytes.data(), n);
        return true;
    }
    if (head.major != Major::Array)
        return fail_invalid_type(head, expected);
    if (!enter())
        return false;
    Items items = items_of(head);
    bool more = false;
    std::size_t i = 0;
    while (next_item(items, more) && more) {
        std::uint64_t v;
        if (!read_unsigned(255, "u8", v))
            return false;
        // Elements beyond n are still read and counted but not stored, so out is not overrun and
        // the error can state the actual length.
        if (i < n)
            out[i] = static_cast<std::uint8_t>(v);
        ++i;
    }
    if (failed_)
        return false;
    if (i != n)
        return fail_semantic(invalid_length(i, expected), head.offset);
    leave();
    return true;
}

// Walks past one item whose head has already been read. Integers, floats and other simple values
// are complete with their head. Skipped text is still checked for UTF-8. Tags and containers
// recurse and spend one depth level each, which bounds the use of the stack.
bool Reader::skip_value_from(const Head& head) {
    switch (head.major) {
    case Major::Unsigned:
    case Major::Negative:
    case Major::Simple: return true;
    case Major::Bytes:
    case Major::Text: {
        if (head.indefinite) {
            std::vector<std::uint8_t> ignored;
            std::string ignored_text;
            return head.major == Major::Text ? collect_chunks(head, nullptr, &ignored_text)
                                             : collect_chunks(head, &ignored, nullptr);
        }
        const std::size_t content = pos_;
        std::span<const std::uint8_t> bytes;
        if (!string_bytes(head, bytes))
            return false;
        return head.major == Major::Bytes || check_utf8(bytes, content);
    }
    case Major::Tag: {
        if (!enter())
            return false;
        Head inner;
        if (!read_head(inner) || !skip_value_from(inner))
            return false;
        leave();
        return true;
    }
    case Major::Array:
    case Major::Map: {
        if (!enter())
            return false;
        Items items = items_of(head);
        // A map's count is in pairs, so a map head with count 2 covers four items.
        const int per_entry = head.major == Major::Map ? 2 : 1;
        bool more = false;
        while (next_item(items, more) && more) {
            for (int k = 0; k < per_entry; ++k) {
                Head inner;
                if (!read_head(inner))
                    return false;
                // next_item takes a break only in front of an entry. One met here stands where an
                // item is due: in place of a map value, or inside a container of definite length.
                if (inner.major == Major::Simple && inner.info == 31)
                    return fail_syntax(inner.offset, "unexpected break");
                if (!skip_value_from(inner))
                    return false;
            }
        }
        if (failed_)
            return false;
        leave();
        return true;
    }
    }
    return true;
}

bool Reader::skip_value() {
    Head head;
    if (!read_head(head))
        return false;
    if (head.major == Major::Simple && head.info == 31)
        return fail_syntax(head.offset, "unexpected break");
    return skip_value_from(head);
}

// Words the found item for a type error. Text is quoted only when it has a definite length of at
// most 256 bytes, lies wholly inside the input and is valid UTF-8; otherwise the answer is just
// "string". It reads from head.offset, so the current position does not matter.
std::string Reader::describe(const Head& head) {
    switch (head.major) {
    case Major::Unsigned: return "integer `" + std::to_string(head.value) + "`";
    // Widened first, because the argument can be 2^64 - 1 and adding 1 would wrap in 64 bits.
    case Major::Negative: return "integer `-" + decimal_text(static_cast<unsigned __int128>(head.value) + 1) + "`";
    case Major::Bytes: return "byte array";
    case Major::Text: {
        // Size of the head, to find the content. Info 24 has one argument byte: 1 + (1 << 0) = 2,
        // so the text starts at offset + 2.
        const std::size_t head_len = head.info < 24 ? 1 : head.info <= 27 ? 1 + (std::size_t{1} << (head.info - 24)) : 1;
        const std::size_t start = head.offset + head_len;
        if (!head.indefinite && head.value <= 256 && start <= input_.size() && head.value <= input_.size() - start) {
            const auto bytes = input_.subspan(start, static_cast<std::size_t>(head.value));
            if (valid_utf8(bytes))
                return "string " + quoted(std::string(bytes.begin(), bytes.end()));
        }
        return "string";
    }
    case Major::Array: return "sequence";
    case Major::Map: return "map";
    case Major::Tag: return "tag `" + std::to_string(head.value) + "`";
    case Major::Simple:
        if (head.info == 20)
            return "boolean `false`";
        if (head.info == 21)
            return "boolean `true`";
        if (head.info == 22)
            return "null";
        if (head.info == 23)
            return "undefined";
        if (head.info >= 25 && head.info <= 27)
            return "floating point";
        if (head.info == 31)
            return "break";
        return "simple value `" + std::to_string(head.value) + "`";
    }
    return "item";
}

// Fills the buffer from its end, lowest digit first. The largest value, 2^128 - 1, has 39 digits,
// so 48 bytes are enough.
std::string decimal_text(unsigned __int128 v) {
    if (v == 0)
        return "0";
    char buf[48];
    int i = sizeof buf;
    while (v > 0) {
        buf[--i] = static_cast<char>('0' + static_cast<int>(v % 10));
        v /= 10;
    }
    return std::string(buf + i, sizeof buf - i);
}

// Turns the raw bits kept in a head's value into a number. The head should be a float's, with info
// 25, 26 or 27: whatever is not 25 or 26 is taken as the bits of a double.
double float_value(const Head& h) {
    if (h.info == 25) {
        const auto half = static_cast<std::uint16_t>(h.value);
        // Exponent 0 means a subnormal, mantissa * 2^-24, and 31 means infinity or NaN. Otherwise
        // the implicit leading bit adds 1024: 0x3E00 has exponent 15 and mantissa 512, giving 1536
        // * 2^-10 = 1.5.
        const int exponent = (half >> 10) & 0x1F;
        const int mantissa = half & 0x3FF;
        double v;
        if (exponent == 0)
            v = std::ldexp(mantissa, -24);
        else if (exponent == 31)
            v = mantissa == 0 ? INFINITY : NAN;
        else
            v = std::ldexp(mantissa + 1024, exponent - 25);
        return (half & 0x8000) ? -v : v;
    }
    if (h.info == 26) {
        const auto bits = static_cast<std::uint32_t>(h.value);
        float f;
        std::memcpy(&f, &bits, sizeof(f));
        return static_cast<double>(f);
    }
    double d;
    std::memcpy(&d, &h.value, sizeof(d));
    return d;
}

} // namespace cbor
