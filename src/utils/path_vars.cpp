#include "utils/path_vars.h"

#include <cstring>

#include "platform/environment.h"
#include "utils/log.h"
#include "utils/path.h"

namespace Kavo {

namespace {

bool is_name_start(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool is_name_char(char c) {
    return is_name_start(c) || (c >= '0' && c <= '9');
}

struct Reference {
    size_t begin = 0;  // the opening '%'
    size_t length = 0; // both '%' included
};

// The leftmost %NAME% at or after from.
bool find_reference(const std::string& text, size_t from, Reference* out) {
    for (size_t at = text.find('%', from); at != std::string::npos; at = text.find('%', at + 1)) {
        size_t end = at + 1;
        if (end >= text.size() || !is_name_start(text[end])) {
            continue;
        }
        while (end < text.size() && is_name_char(text[end])) {
            ++end;
        }
        if (end < text.size() && text[end] == '%') {
            out->begin = at;
            out->length = end + 1 - at;
            return true;
        }
    }
    return false;
}

// False when the expansion does not end within the bounds.
bool expand(std::string text, std::string* out) {
    size_t scan = 0;
    int replacements = 0;
    Reference reference;
    while (find_reference(text, scan, &reference)) {
        std::string name = text.substr(reference.begin + 1, reference.length - 2);
        std::string value;
        if (!platform::environment_lookup(name.c_str(), &value) ||
            !path::is_valid_utf8(value.data(), value.size())) {
            scan = reference.begin + reference.length; // unset: left as written
            continue;
        }
        if (++replacements > max_path_variable_replacements) {
            return false;
        }
        text.replace(reference.begin, reference.length, value);
        if (text.size() > max_expanded_path_bytes) {
            return false;
        }
        scan = 0; // values may hold references themselves
    }
    *out = std::move(text);
    return true;
}

} // namespace

namespace path {

bool expand_variables(const char* path, char* out, i32* length) {
    if (path == nullptr || length == nullptr) {
        return false;
    }
    size_t input_length = std::strlen(path);
    if (!is_valid_utf8(path, input_length)) {
        return false;
    }
    std::string expanded;
    if (!expand(std::string(path, input_length), &expanded)) {
        return false;
    }
    // Bounded by max_expanded_path_bytes (or the input's own length), so the
    // size fits an i32 unless the input itself is larger than 2 GiB.
    if (expanded.size() + 1 > static_cast<size_t>(INT32_MAX)) {
        return false;
    }
    i32 needed = static_cast<i32>(expanded.size() + 1);
    i32 capacity = *length;
    *length = needed;
    if (out != nullptr && capacity >= needed) {
        std::memcpy(out, expanded.c_str(), expanded.size() + 1);
    }
    return true;
}

} // namespace path

std::string expand_path_variables(const std::string& text) {
    if (text.find('\0') != std::string::npos) {
        KAVO_LOG_ERROR("Path holds a NUL byte, not expanded");
        return text;
    }
    i32 length = 0;
    if (!path::expand_variables(text.c_str(), nullptr, &length)) {
        KAVO_LOG_ERROR(
            "Path variables could not be expanded (invalid text or a variable that refers to itself): %s",
            text.c_str());
        return text;
    }
    std::string buffer(static_cast<size_t>(length), '\0');
    i32 capacity = length;
    if (!path::expand_variables(text.c_str(), buffer.data(), &capacity) || capacity > length) {
        return {}; // the environment changed between the two calls
    }
    buffer.resize(std::strlen(buffer.c_str()));
    return buffer;
}

} // namespace Kavo
