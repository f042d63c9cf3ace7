// Feeds arbitrary bytes to loadFromMemory of a record holding every field
// kind, and saves and reloads whatever loads. Nothing may crash, and a loaded
// record must survive its own round trip.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "config/settings_text.h"
#include "config/test_records.h"

namespace {

// Whatever libconfig parses, our renderer writes exactly as libconfig does.
void check_renderer(const std::string& text) {
    if (text.find("@include") != std::string::npos) {
        return;
    }
    config_t config;
    config_init(&config);
    if (config_read_string(&config, text.c_str())) {
        config_set_options(&config, 14);
        config_set_tab_width(&config, 4);
        char* buffer = nullptr;
        size_t size = 0;
        FILE* stream = open_memstream(&buffer, &size);
        config_write(&config, stream);
        std::fclose(stream);
        std::string ours;
        Kavo::Config::render_settings_text(config_root_setting(&config), &ours);
        if (ours != std::string(buffer, size)) {
            std::abort();
        }
        std::free(buffer);
    }
    config_destroy(&config);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size); // stops at the first NUL for libconfig
    check_renderer(text.c_str());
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
