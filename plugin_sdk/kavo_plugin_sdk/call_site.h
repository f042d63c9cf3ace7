#pragma once
// The file and line of a call, taken as a defaulted argument
// (`CallSite where = CallSite::here()`), for log lines that name where they
// were written and rate limits kept per call site. std::source_location
// does the same, but the clang of the sanitizer build cannot compile the
// standard library's header of it; the builtins below exist in both
// compilers and take the outermost call's position when defaulted.

namespace kavo_sdk {

class CallSite {
public:
    static constexpr CallSite here(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE()) {
        return CallSite(file, line);
    }
    constexpr const char* file_name() const { return m_file; }
    constexpr unsigned line() const { return m_line; }

private:
    constexpr CallSite(const char* file, unsigned line) : m_file(file), m_line(line) {}
    const char* m_file;
    unsigned m_line;
};

} // namespace kavo_sdk
