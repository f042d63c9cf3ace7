// Stream selector texts from settings over arbitrary bytes: a path with its
// parts, or invalid; never a crash.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "services/entity_register/stream_selector_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size); // stops at an embedded NUL
    const Kavo::StreamSelector s = Kavo::parse_stream_selector(text.c_str());
    if (s.invalid == 0 && (s.entity.empty() || s.scene.size() + s.entity.size() > text.size() + 4)) {
        std::abort(); // a valid path names an entity ("self" at least) taken from the text
    }
    return 0;
}
