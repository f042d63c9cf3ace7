#include "services/entity_register/stream_selector_text.h"

#include <cstdlib>
#include <vector>

#include "utils/str.h"

namespace Kavo {

StreamSelector parse_stream_selector(const char* text) {
    StreamSelector selector;
    if (text == nullptr || text[0] == '\0') {
        return selector;
    }
    const std::vector<std::string> atParts = str_split(text, '@');
    std::string rest = text;
    if (atParts.size() == 2) {
        selector.scene = atParts[0];
        rest = atParts[1];
    }
    const std::vector<std::string> parts = str_split(rest.c_str(), ':');
    if (parts.size() != 2 || parts[1].empty()) {
        selector.scene.clear();
        return selector;
    }
    selector.entity = parts[0].empty() ? std::string("self") : parts[0];
    selector.streamIndex = static_cast<i32>(std::atol(parts[1].c_str()));
    selector.invalid = 0;
    return selector;
}

} // namespace Kavo
