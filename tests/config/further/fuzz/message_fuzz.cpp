// Feeds arbitrary bytes, as a peer station could send them, to the readers of
// the remote recorder and remote entity messages. Nothing may crash, and a message that loads
// must survive its own round trip unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "config/raw_recorder_settings.h"
#include "config/remote_entity_settings.h"

namespace {

template <typename T> void check_message(const std::string& text) {
    Kavo::Option<T> loaded = T::New::loadFromMemory(text.c_str());
    if (!loaded.has_value()) {
        return;
    }
    for (bool writeDefaults : {false, true}) {
        std::string saved;
        if (!loaded->saveToMemory(&saved, writeDefaults)) {
            std::abort();
        }
        Kavo::Option<T> again = T::New::loadFromMemory(saved.c_str());
        if (!again.has_value()) {
            std::abort();
        }
        std::vector<Kavo::Config::Change> changes;
        again->diff(*loaded, &changes);
        if (!changes.empty()) {
            std::abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    check_message<Kavo::Config::RawRecorderRequest>(text);
    check_message<Kavo::Config::RawRecorderResponse>(text);
    check_message<Kavo::Config::RemoteEntityRequest>(text);
    check_message<Kavo::Config::RemoteEntityResponse>(text);
    return 0;
}
