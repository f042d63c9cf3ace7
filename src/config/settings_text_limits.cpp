#include "config/settings_text_limits.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace Kavo::Config {

namespace {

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

std::string breach(const char* what, size_t limit, const char* unit, int line) {
    return "a " + std::string(what) + " of more than " + std::to_string(limit) + " " + unit + " at line " +
           std::to_string(line);
}

// One pass over the text with the bracket nesting on a stack: each entry
// counts the members of a group, or is kNotGroup inside a list or array.
class LimitScan {
public:
    explicit LimitScan(std::string_view text) : text_(text) { nesting_.push_back(0); }

    std::string run() {
        while (at_ < text_.size() && reason_.empty()) {
            step();
        }
        return reason_;
    }

private:
    static constexpr size_t kNotGroup = static_cast<size_t>(-1);

    char peek(size_t offset) const { return at_ + offset < text_.size() ? text_[at_ + offset] : '\0'; }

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
    }

    void punctuation(char c) {
        switch (c) {
        case '{':
            nesting_.push_back(0);
            break;
        case '(':
        case '[':
            nesting_.push_back(kNotGroup);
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
            if (nesting_.back() != kNotGroup && ++nesting_.back() > kMaxSettingsGroupMembers) {
                reason_ = breach("group", kMaxSettingsGroupMembers, "settings", line_);
            }
            break;
        default:
            break; // ';', ',' and a lone '/', which the parser refuses
        }
        ++at_;
    }

    std::string_view text_;
    size_t at_ = 0;
    int line_ = 1;
    std::vector<size_t> nesting_;
    bool inString_ = false; // the last token was a string literal
    size_t stringLength_ = 0;
    int stringLine_ = 1;
    std::string reason_;
};

} // namespace

std::string settings_text_limit_breach(std::string_view text) {
    if (text.size() > kMaxSettingsTextBytes) {
        return "a document of more than " + std::to_string(kMaxSettingsTextBytes) + " bytes";
    }
    return LimitScan(text).run();
}

} // namespace Kavo::Config
