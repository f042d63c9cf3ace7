#include "kavo_plugin_sdk/thread_name.h"

#include <pthread.h>

namespace kavo_sdk {

std::string system_thread_name(const char* name) {
    std::string text = name != nullptr ? name : "";
    if (text.size() <= max_thread_name_bytes) {
        return text;
    }
    std::size_t end = max_thread_name_bytes;
    // Step back over continuation bytes (10xxxxxx) to the start of the cut character.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0u) == 0x80u) {
        --end;
    }
    text.resize(end);
    return text;
}

void set_thread_name(const char* name) {
    (void)pthread_setname_np(pthread_self(), system_thread_name(name).c_str());
}

} // namespace kavo_sdk
