// Feeds arbitrary bytes to the loaders of project files, camera rigs, templates
// and com-channel alignment messages. Nothing may crash, and whatever loads
// must save, load again and compare equal to itself.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "config/alignment_settings.h"
#include "config/camera_rig_settings.h"
#include "config/project_settings.h"
#include "config/template_settings.h"

namespace {

template <typename T> void check_round_trip(const std::string& text) {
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

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    check_round_trip<Kavo::Config::ProjectSettings>(text);
    check_round_trip<Kavo::Config::CameraRigSettings>(text);
    check_round_trip<Kavo::Config::TemplateProjectSettings>(text);
    check_round_trip<Kavo::Config::AlignmentMessage>(text);
    return 0;
}
