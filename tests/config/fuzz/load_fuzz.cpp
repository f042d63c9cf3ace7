// Feeds arbitrary bytes to loadFromMemory of a record holding every field
// kind, and saves and reloads whatever loads. Nothing may crash, and a loaded
// record must survive its own round trip.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "config/test_records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size); // stops at the first NUL for libconfig
    Kavo::Option<Kavo::Config::AllKinds> loaded = Kavo::Config::AllKinds::New::loadFromMemory(text.c_str());
    if (!loaded.has_value()) {
        return 0;
    }
    std::string saved;
    if (!loaded->saveToMemory(&saved, false)) {
        std::abort();
    }
    Kavo::Option<Kavo::Config::AllKinds> again = Kavo::Config::AllKinds::New::loadFromMemory(saved.c_str());
    if (!again.has_value()) {
        std::abort();
    }
    std::vector<Kavo::Config::Change> changes;
    again->diff(*loaded, &changes);
    if (!changes.empty()) {
        std::abort();
    }
    return 0;
}
