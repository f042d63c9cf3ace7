#include "platform/system_error.h"

#include <cstring>

namespace Kavo::platform {

std::string error_text(int code) {
    char buffer[256] = {};
    // GNU strerror_r returns the text, which may or may not be in buffer.
    const char* text = ::strerror_r(code, buffer, sizeof(buffer));
    std::string result = text != nullptr ? text : "";
    size_t begin = result.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos) {
        return {};
    }
    size_t end = result.find_last_not_of(" \t\r\n");
    return result.substr(begin, end - begin + 1);
}

} // namespace Kavo::platform
