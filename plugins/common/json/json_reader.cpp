/*
 * Turns JSON text into a stream of tokens, one per call of next, and writes strings back out as
 * JSON literals. Between calls the reader keeps its place in three pieces of shared state: expect_
 * says what may come next, in_object_ holds one flag per open container (true for an object), and
 * first_in_container_ allows an array to close while still empty. Strings and keys are decoded
 * into string_, while a number is only checked and kept as a slice in number_, to be converted on
 * request. The first failure is stored and makes later next calls return false. The two functions
 * at the end share one escape routine, so the size computed ahead matches what is appended.
 */
#include "json/json_reader.h"

#include <cstring>

#include "kavo_utf8.h"

namespace json {

namespace {

// Exactly the four whitespace characters JSON allows, so a form feed or a no-break space is
// rejected as a token.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }


int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::string JsonError::text() const {
    return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

JsonReader::JsonReader(std::string_view text, std::size_t depth_limit) : text_(text), depth_limit_(depth_limit) {}

bool JsonReader::fail_at(std::size_t offset, std::string message) {
    if (failed_)
        return false;
    failed_ = true;
    error_.message = std::move(message);
    error_.line = 1;
    std::size_t line_start = 0;
    const std::size_t end = offset < text_.size() ? offset : text_.size();
    for (std::size_t i = 0; i < end; ++i) {
        if (text_[i] == '\n') {
            ++error_.line;
            line_start = i + 1;
        }
    }
    error_.column = offset - line_start + 1;
    return false;
}

bool JsonReader::fail(std::string message) { return fail_at(pos_, std::move(message)); }

void JsonReader::skip_space() {
    while (pos_ < text_.size() && is_space(text_[pos_]))
        ++pos_;
}

// Expects pos_ on the opening quote and leaves it just past the closing one. Plain ASCII is copied
// in runs, and the loop stops only at a quote, a backslash, a control character or a non-ASCII
// byte. On failure out holds the part decoded so far.
bool JsonReader::read_string(std::string& out) {
    out.clear();
    ++pos_; // the opening quote
    for (;;) {
        const std::size_t start = pos_;
        while (pos_ < text_.size()) {
            const auto c = static_cast<unsigned char>(text_[pos_]);
            if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80)
                break;
            ++pos_;
        }
        out.append(text_.data() + start, pos_ - start);
        if (pos_ >= text_.size())
            return fail("EOF while parsing a string");
        const auto c = static_cast<unsigned char>(text_[pos_]);
        if (c == '"') {
            ++pos_;
            return true;
        }
        if (c < 0x20)
            return fail("control character (\\u0000-\\u001F) found while parsing a string");
        if (c >= 0x80) {
            // A length of 0 marks a malformed sequence; otherwise the whole character is copied
            // unchanged.
            const std::size_t len =
                kavo_utf8::char_length(reinterpret_cast<const unsigned char*>(text_.data()) + pos_, text_.size() - pos_);
            if (len == 0)
                return fail("invalid UTF-8 in a string");
            out.append(text_.data() + pos_, len);
            pos_ += len;
            continue;
        }
        // A backslash escape.
        if (++pos_ >= text_.size())
            return fail("EOF while parsing a string");
        const char e = text_[pos_++];
        switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
            auto read4 = [&](std::uint32_t& v) {
                // Checking for four remaining characters first lets the loop index without a
                // bounds test. pos_ moves only past good digits, so an error points at the bad
                // one.
                if (text_.size() - pos_ < 4)
                    return fail("EOF while parsing a string");
                v = 0;
                for (int i = 0; i < 4; ++i) {
                    const int h = hex_value(text_[pos_]);
                    if (h < 0)
                        return fail("invalid escape");
                    v = v * 16 + static_cast<std::uint32_t>(h);
                    ++pos_;
                }
                return true;
            };
            std::uint32_t cp = 0;
            if (!read4(cp))
                return false;
            // A code unit from DC00 to DFFF is valid only as the second half of a pair, which is
            // consumed below, so meeting one here is an error.
            if (cp >= 0xDC00 && cp <= 0xDFFF)
                return fail("lone trailing surrogate in hex escape");
            if (cp >= 0xD800 && cp <= 0xDBFF) {
                if (text_.size() - pos_ < 2 || text_[pos_] != '\\' || text_[pos_ + 1] != 'u')
                    return fail("unexpected end of hex escape");
                pos_ += 2;
                std::uint32_t low = 0;
                if (!read4(low))
                    return false;
                if (low < 0xDC00 || low > 0xDFFF)
                    return fail("lone leading surrogate in hex escape");
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            }
            kavo_utf8::append(out, cp);
            break;
        }
        // pos_ is already past the escape letter, so one step back reports the letter itself.
        default: return fail_at(pos_ - 1, "invalid escape");
        }
    }
}

// Checks the JSON number grammar without converting. What follows the number is left to the next
// call, so "12x" yields 12 and then fails.
bool JsonReader::read_number() {
    const std::size_t start = pos_;
    auto digit = [&] { return pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9'; };
    if (text_[pos_] == '-')
        ++pos_;
    if (!digit())
        return fail("invalid number");
    // A leading zero must stand alone: "0" and "0.5" pass, "01" fails.
    if (text_[pos_] == '0') {
        ++pos_;
        if (digit())
            return fail("invalid number");
    } else {
        while (digit())
            ++pos_;
    }
    if (pos_ < text_.size() && text_[pos_] == '.') {
        ++pos_;
        if (!digit())
            return fail("invalid number");
        while (digit())
            ++pos_;
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        ++pos_;
        if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-'))
            ++pos_;
        if (!digit())
            return fail("invalid number");
        while (digit())
            ++pos_;
    }
    // A slice of the input rather than a copy; number_as_unsigned recovers the number's offset
    // from its address.
    number_ = text_.substr(start, pos_ - start);
    return true;
}

// Converts the number last read and reports errors at its first character. Only plain digits are
// accepted, so "-0", "1.0" and "1e3" are refused even though their values are whole.
bool JsonReader::number_as_unsigned(std::uint64_t max, std::uint64_t& out) {
    const std::size_t at = static_cast<std::size_t>(number_.data() - text_.data());
    std::uint64_t v = 0;
    if (number_.empty())
        return fail_at(at, "invalid number");
    for (const char c : number_) {
        if (c < '0' || c > '9')
            return fail_at(at, "invalid value: " + std::string(number_) + ", expected an integer from 0 to " +
                                   std::to_string(max));
        // Tests before multiplying, so v cannot overflow. With max 255, "255" reaches v = 25 and
        // digit 5, and 25 > 250 / 10 is false; for "256" the test is 25 > 249 / 10 = 24 and fails.
        if (v > (max - static_cast<std::uint64_t>(c - '0')) / 10)
            return fail_at(at, "invalid value: " + std::string(number_) + ", expected an integer from 0 to " +
                                   std::to_string(max));
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    out = v;
    return true;
}

bool JsonReader::read_literal(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word)
        return fail("expected value");
    pos_ += word.size();
    return true;
}

// Must run after a closed container is popped, because it looks at what is still open. It returns
// true so that it can end a return expression.
bool JsonReader::after_value() {
    expect_ = in_object_.empty() ? Expect::Done : Expect::CommaOrEnd;
    return true;
}

// Handles separators itself: one call may consume a comma and the key or value behind it.
// Duplicate keys are returned as they come. On false the token may already have been set and must
// be ignored.
bool JsonReader::next(Token& token) {
    if (failed_)
        return false;
    skip_space();
    // Once the outermost value is complete only whitespace may follow, and further calls keep
    // returning End.
    if (expect_ == Expect::Done) {
        if (pos_ < text_.size())
            return fail("trailing characters");
        token = Token::End;
        return true;
    }
    if (pos_ >= text_.size()) {
        if (expect_ == Expect::CommaOrEnd)
            return fail(in_object_.back() ? "EOF while parsing an object" : "EOF while parsing a list");
        if (expect_ == Expect::KeyOrEnd || expect_ == Expect::Key)
            return fail("EOF while parsing an object");
        return fail("EOF while parsing a value");
    }
    char c = text_[pos_];
    if (expect_ == Expect::CommaOrEnd) {
        const bool object = in_object_.back();
        if (c == (object ? '}' : ']')) {
            ++pos_;
            in_object_.pop_back();
            token = object ? Token::EndObject : Token::EndArray;
            return after_value();
        }
        if (c != ',')
            return fail(object ? "expected `,` or `}`" : "expected `,` or `]`");
        ++pos_;
        skip_space();
        if (pos_ >= text_.size())
            return fail(object ? "EOF while parsing an object" : "EOF while parsing a value");
        c = text_[pos_];
        // Key rather than KeyOrEnd after a comma, so a closing brace is accepted without a key
        // only straight after the opening one.
        expect_ = object ? Expect::Key : Expect::Value;
        if ((object && c == '}') || (!object && c == ']'))
            return fail("trailing comma");
    }
    if (expect_ == Expect::KeyOrEnd && c == '}') {
        ++pos_;
        in_object_.pop_back();
        token = Token::EndObject;
        return after_value();
    }
    if (expect_ == Expect::KeyOrEnd || expect_ == Expect::Key) {
        if (c != '"')
            return fail("key must be a string");
        if (!read_string(string_))
            return false;
        skip_space();
        if (pos_ >= text_.size())
            return fail("EOF while parsing an object");
        if (text_[pos_] != ':')
            return fail("expected `:`");
        // The colon is taken together with the key, so the next call starts at the value. string_
        // holds the key only until another key or string is read.
        ++pos_;
        expect_ = Expect::Value;
        token = Token::Key;
        return true;
    }
    // A value; an array may also end here when it is empty.
    if (c == ']' && first_in_container_) {
        ++pos_;
        in_object_.pop_back();
        // Left set, the flag would let a stray ] after a later key pass as the end of an empty
        // array.
        first_in_container_ = false;
        token = Token::EndArray;
        return after_value();
    }
    first_in_container_ = false;
    switch (c) {
    case '{':
    case '[':
        // The size is taken before the push, so a limit of 2 allows two open containers and
        // refuses the third.
        if (in_object_.size() >= depth_limit_ && !skipping_)
            return fail("recursion limit exceeded");
        ++pos_;
        in_object_.push_back(c == '{');
        if (c == '{') {
            expect_ = Expect::KeyOrEnd;
            token = Token::BeginObject;
        } else {
            expect_ = Expect::Value;
            first_in_container_ = true;
            token = Token::BeginArray;
        }
        return true;
    case '"':
        if (!read_string(string_))
            return false;
        token = Token::String;
        return after_value();
    case 't': token = Token::True; return read_literal("true") && after_value();
    case 'f': token = Token::False; return read_literal("false") && after_value();
    case 'n': token = Token::Null; return read_literal("null") && after_value();
    default:
        if (c == '-' || (c >= '0' && c <= '9')) {
            token = Token::Number;
            return read_number() && after_value();
        }
        return fail("expected value");
    }
}

// Takes the token next has just returned. Scalars are already consumed, and a Key does not take
// its value along. Containers are read to their matching end without recursion, and their content
// is still checked: after the opening of "[1,[2]]" depth goes 1, 2, 1, 0.
bool JsonReader::skip(Token token) {
    if (token != Token::BeginObject && token != Token::BeginArray)
        return true;
    std::size_t depth = 1;
    Token t;
    while (depth > 0) {
        if (!next(t))
            return false;
        if (t == Token::BeginObject || t == Token::BeginArray)
            ++depth;
        else if (t == Token::EndObject || t == Token::EndArray)
            --depth;
    }
    return true;
}

// For a caller that has read the rest of an array from the text itself. The innermost open
// container must be that array, and length must run from pos_ through the closing bracket: just
// after the opening of "[1,2]" it is 4. Nothing is checked here.
void JsonReader::end_array_after(std::size_t length) {
    pos_ += length;
    in_object_.pop_back();
    first_in_container_ = false;
    after_value();
}

// Lifts the depth limit only for containers inside the given one, whose own opening token was
// already checked by next.
bool JsonReader::skip_unlimited(Token token) {
    skipping_ = true;
    const bool ok = skip(token);
    skipping_ = false;
    return ok;
}

namespace {

// The escape of `c` in a JSON string literal into `out` and its length, or 0
// for a byte that stands as itself.
std::size_t json_escape(unsigned char c, char (&out)[6]) {
    static constexpr char kHex[] = "0123456789abcdef";
    // Bytes from 0x80 up stand as themselves, so UTF-8 passes through unchanged and unchecked.
    if (c >= 0x20 && c != '"' && c != '\\')
        return 0;
    out[0] = '\\';
    switch (c) {
    case '"': out[1] = '"'; return 2;
    case '\\': out[1] = '\\'; return 2;
    case '\b': out[1] = 'b'; return 2;
    case '\f': out[1] = 'f'; return 2;
    case '\n': out[1] = 'n'; return 2;
    case '\r': out[1] = 'r'; return 2;
    case '\t': out[1] = 't'; return 2;
    default:
        out[1] = 'u';
        out[2] = '0';
        out[3] = '0';
        out[4] = kHex[c >> 4];
        out[5] = kHex[c & 15];
        return 6;
    }
}

} // namespace

// Copies unescaped stretches whole; start marks the first byte not yet written. The text must not
// point into out, which may reallocate as it grows.
void append_json_string(std::string& out, std::string_view text) {
    out += '"';
    std::size_t start = 0;
    char escape[6];
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::size_t n = json_escape(static_cast<unsigned char>(text[i]), escape);
        if (n == 0)
            continue;
        out.append(text.data() + start, i - start);
        out.append(escape, n);
        start = i + 1;
    }
    out.append(text.data() + start, text.size() - start);
    out += '"';
}

// Counts the two quotes plus each byte or its escape: a"b gives 2 + 1 + 2 + 1 = 6.
std::size_t json_string_size(std::string_view text) {
    std::size_t size = 2;
    char escape[6];
    for (const char c : text) {
        const std::size_t n = json_escape(static_cast<unsigned char>(c), escape);
        size += n == 0 ? 1 : n;
    }
    return size;
}

} // namespace json
