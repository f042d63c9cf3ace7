#include "config/settings_text_limits.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <limits>
#include <strings.h>
#include <vector>

namespace Kavo::Config {

namespace {

std::atomic<size_t> g_maxListRecords{kDefaultMaxSettingsListRecords};
std::atomic<size_t> g_maxSettingsTotal{kDefaultMaxSettingsTotal};

bool is_line_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// The line of the first line that opens with "@include" after blanks (any
// case), or 0. libconfig's scanner takes such a line as a directive whatever
// precedes it.
int include_directive_line(std::string_view text) {
    if (text.find('@') == std::string_view::npos) {
        return 0;
    }
    constexpr std::string_view kDirective = "@include";
    int line = 1;
    bool lineStart = true;
    for (size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        if (c == '\n') {
            ++line;
            lineStart = true;
        } else if (lineStart && c == '@' && text.size() - at >= kDirective.size() &&
                   strncasecmp(text.data() + at, kDirective.data(), kDirective.size()) == 0) {
            return line;
        } else if (!is_line_blank(c)) {
            lineStart = false;
        }
    }
    return 0;
}

// What a byte starts, for the scan's dispatch; most bytes of a document are
// inside names, numbers and strings, which the scan walks in tight loops.
enum CharClass : unsigned char { kWordChar, kBlank, kNewline, kSpecial };

struct CharTable {
    CharClass classes[256];
    constexpr CharTable() : classes() {
        for (int c = 0; c < 256; ++c) {
            classes[c] = kWordChar;
        }
        for (unsigned char c : {' ', '\t', '\r', '\v', '\f'}) {
            classes[c] = kBlank;
        }
        classes[static_cast<unsigned char>('\n')] = kNewline;
        for (unsigned char c : {'"', '{', '}', '(', ')', '[', ']', ';', ',', ':', '=', '#', '/', '\0'}) {
            classes[c] = kSpecial;
        }
    }
};
constexpr CharTable kChars;

CharClass char_class(char c) {
    return kChars.classes[static_cast<unsigned char>(c)];
}

// The value of a libconfig integer literal: [-+]digits or 0x hex digits,
// with an optional L or LL; magnitudes past 64 bits saturate. False for any
// other word (names, floats, booleans). `plain`: no L suffix; `beyond64`:
// the magnitude does not fit the 64-bit value.
bool integer_literal(std::string_view word, std::int64_t* value, bool* plain, bool* beyond64) {
    size_t at = 0;
    const bool negative = !word.empty() && word[0] == '-';
    at += !word.empty() && (word[0] == '-' || word[0] == '+') ? 1 : 0;
    const bool hex = word.size() > at + 2 && word[at] == '0' && (word[at + 1] == 'x' || word[at + 1] == 'X');
    if (hex && at != 0) {
        return false; // the parser takes no sign on a hex literal
    }
    at += hex ? 2 : 0;
    const unsigned base = hex ? 16 : 10;
    const size_t digitsBegin = at;
    std::uint64_t magnitude = 0;
    bool saturated = false;
    for (; at < word.size(); ++at) {
        const char c = word[at];
        unsigned digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
            digit = static_cast<unsigned>((c | 0x20) - 'a' + 10);
        } else {
            break;
        }
        if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / base) {
            saturated = true;
        } else {
            magnitude = magnitude * base + digit;
        }
    }
    if (at == digitsBegin) {
        return false;
    }
    const std::string_view suffix = word.substr(at);
    if (!suffix.empty() && suffix != "L" && suffix != "LL") {
        return false;
    }
    *plain = suffix.empty();
    constexpr std::uint64_t kMaxPositive = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    *beyond64 = saturated || magnitude > kMaxPositive + (negative ? 1 : 0);
    if (negative) {
        *value = *beyond64 ? std::numeric_limits<std::int64_t>::min() : static_cast<std::int64_t>(0 - magnitude);
    } else {
        *value = *beyond64 ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(magnitude);
    }
    return true;
}

std::string breach(const char* what, size_t limit, const char* unit, int line) {
    return "a " + std::string(what) + " of more than " + std::to_string(limit) + " " + unit + " at line " +
           std::to_string(line);
}

// One pass over the text with the bracket nesting on a stack: each entry
// counts the members of a group, or is kNotGroup inside a list or array.
class LimitScan {
public:
    explicit LimitScan(std::string_view text)
        : text_(text), maxListRecords_(max_settings_list_records()), maxSettings_(max_settings_total()) {
        nesting_.push_back(0);
    }

    SettingsTextCheck run() {
        while (at_ < text_.size() && reason_.empty()) {
            step();
        }
        if (reason_.empty()) {
            if (const int line = include_directive_line(text_); line != 0) {
                reason_ = "an @include directive at line " + std::to_string(line);
            }
        }
        return SettingsTextCheck{reason_, std::move(wide_)};
    }

private:
    static constexpr size_t kNotGroup = static_cast<size_t>(-1);

    char peek(size_t offset) const { return at_ + offset < text_.size() ? text_[at_ + offset] : '\0'; }

    bool inList() const { return nesting_.back() == kNotGroup; }

    // One more setting of the tree libconfig would build: a named setting of
    // a group, or an element of a list or array.
    void countSetting() {
        if (++settings_ > maxSettings_ && reason_.empty()) {
            reason_ = "a document of more than " + std::to_string(maxSettings_) +
                      " settings (max_document_settings in kavo.conf) at line " + std::to_string(line_);
        }
    }

    void step() {
        const char c = text_[at_];
        switch (char_class(c)) {
        case kNewline:
            ++line_;
            ++at_;
            return;
        case kBlank:
            ++at_;
            return;
        case kWordChar:
            inString_ = false;
            if (inList()) {
                countSetting(); // a name in a group is counted at its '=' or ':'
            }
            word();
            return;
        case kSpecial:
            break;
        }
        if (c == '#' || (c == '/' && peek(1) == '/')) {
            lineComment();
        } else if (c == '/' && peek(1) == '*') {
            blockComment();
        } else if (c == '"') {
            stringLiteral();
        } else if (c == '\0') {
            reason_ = "a NUL byte at line " + std::to_string(line_);
        } else {
            inString_ = false;
            punctuation(c);
        }
    }

    void checkToken(const char* what, size_t length, int line) {
        if (length > kMaxSettingsTokenBytes && reason_.empty()) {
            reason_ = breach(what, kMaxSettingsTokenBytes, "bytes", line);
        }
    }

    void lineComment() {
        const size_t start = at_;
        const void* end = std::memchr(text_.data() + at_, '\n', text_.size() - at_);
        at_ = end ? static_cast<size_t>(static_cast<const char*>(end) - text_.data()) : text_.size();
        checkToken("comment", at_ - start, line_);
    }

    void blockComment() {
        const size_t start = at_;
        const int startLine = line_;
        at_ += 2;
        while (at_ < text_.size() && !(text_[at_] == '*' && peek(1) == '/')) {
            line_ += text_[at_] == '\n' ? 1 : 0;
            ++at_;
        }
        at_ = at_ < text_.size() ? at_ + 2 : at_;
        checkToken("comment", at_ - start, startLine);
    }

    // Adjacent literals ("a" "b") make one value, so their lengths add up.
    void stringLiteral() {
        if (!inString_) {
            stringLength_ = 0;
            stringLine_ = line_;
            if (inList()) {
                countSetting();
            }
        }
        const char* const begin = text_.data() + at_;
        const char* const end = text_.data() + text_.size();
        // Past the bound there is no need to walk the rest of a huge string.
        const size_t room = kMaxSettingsTokenBytes + 2 - std::min(stringLength_, kMaxSettingsTokenBytes + 1);
        const char* const stop = end - begin > static_cast<std::ptrdiff_t>(room) ? begin + room : end;
        const char* p = begin + 1;
        int newlines = 0;
        while (p < stop && *p != '"') {
            if (*p == '\\' && p + 1 < stop) {
                ++p;
            }
            newlines += *p == '\n' ? 1 : 0;
            ++p;
        }
        p = p < end && *p == '"' ? p + 1 : p;
        line_ += newlines;
        at_ = static_cast<size_t>(p - text_.data());
        stringLength_ += static_cast<size_t>(p - begin);
        inString_ = true;
        checkToken("string", stringLength_, stringLine_);
    }

    void word() {
        const size_t start = at_;
        while (at_ < text_.size() && char_class(text_[at_]) == kWordChar) {
            ++at_;
        }
        checkToken("name or value", at_ - start, line_);
        const char first = text_[start];
        if ((first >= '0' && first <= '9') || first == '-' || first == '+') {
            noteWideInteger(start);
        }
    }

    void noteWideInteger(size_t start) {
        std::int64_t value = 0;
        bool plain = false;
        bool beyond64 = false;
        if (!integer_literal(text_.substr(start, at_ - start), &value, &plain, &beyond64)) {
            return;
        }
        const bool wide =
            value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max();
        if (beyond64 || (plain && wide)) {
            wide_.push_back(WideIntegerLiteral{start, at_ - start, value, line_, beyond64});
        }
    }

    void punctuation(char c) {
        switch (c) {
        case '{':
            // A group directly inside a list is one element of a vector of records.
            if (inList() && ++listRecords_ > maxListRecords_ && reason_.empty()) {
                reason_ = "a document of more than " + std::to_string(maxListRecords_) +
                          " records in lists (max_document_records in kavo.conf) at line " + std::to_string(line_);
                break;
            }
            if (inList()) {
                countSetting();
            }
            open(0);
            break;
        case '(':
        case '[':
            if (inList()) {
                countSetting();
            }
            open(kNotGroup);
            break;
        case '}':
        case ')':
        case ']':
            if (nesting_.size() > 1) {
                nesting_.pop_back();
            }
            break;
        case '=':
        case ':':
            if (inList()) {
                break; // for the parser to refuse
            }
            if (++nesting_.back() > kMaxSettingsGroupMembers) {
                reason_ = breach("group", kMaxSettingsGroupMembers, "settings", line_);
                break;
            }
            countSetting();
            break;
        default:
            break; // ';', ',' and a lone '/', which the parser refuses
        }
        ++at_;
    }

    void open(size_t members) {
        // The outermost entry is the document itself, not a bracket.
        if (nesting_.size() > kMaxSettingsNesting) {
            reason_ = breach("nesting", kMaxSettingsNesting, "levels", line_);
            return;
        }
        nesting_.push_back(members);
    }

    std::string_view text_;
    const size_t maxListRecords_;
    const size_t maxSettings_;
    size_t listRecords_ = 0;
    size_t settings_ = 0;
    size_t at_ = 0;
    int line_ = 1;
    std::vector<size_t> nesting_;
    bool inString_ = false; // the last token was a string literal
    size_t stringLength_ = 0;
    int stringLine_ = 1;
    std::string reason_;
    std::vector<WideIntegerLiteral> wide_;
};

} // namespace

size_t max_settings_list_records() {
    return g_maxListRecords.load(std::memory_order_relaxed);
}

void set_max_settings_list_records(size_t records) {
    g_maxListRecords.store(std::max<size_t>(records, 1), std::memory_order_relaxed);
}

size_t max_settings_total() {
    return g_maxSettingsTotal.load(std::memory_order_relaxed);
}

void set_max_settings_total(size_t settings) {
    g_maxSettingsTotal.store(std::max<size_t>(settings, 1), std::memory_order_relaxed);
}

SettingsTextCheck check_settings_text(std::string_view text) {
    if (text.size() > kMaxSettingsTextBytes) {
        return SettingsTextCheck{"a document of more than " + std::to_string(kMaxSettingsTextBytes) + " bytes", {}};
    }
    return LimitScan(text).run();
}

std::string settings_text_limit_breach(std::string_view text) {
    return check_settings_text(text).breach;
}

std::string widen_integer_literals(std::string_view text, const std::vector<WideIntegerLiteral>& wide) {
    std::string out;
    out.reserve(text.size() + wide.size() * 8);
    size_t copied = 0;
    for (const WideIntegerLiteral& literal : wide) {
        out.append(text.substr(copied, literal.offset - copied));
        out += std::to_string(literal.value);
        out += 'L';
        copied = literal.offset + literal.length;
    }
    out.append(text.substr(copied));
    return out;
}

} // namespace Kavo::Config
