#pragma once
// Round-trip check shared by the settings fuzz targets: runs in libFuzzer and
// in the plain corpus driver, so a failure aborts rather than reporting.

#include <cstdlib>
#include <string>
#include <vector>

#include "config/change.h"
#include "utils/option.h"

namespace Kavo::Config::Fuzz {

// Loads `text` as a T; whatever loads must save in both modes, load again and
// show no diff against the first load. Text T refuses is fine.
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
        std::vector<Change> changes;
        again->diff(*loaded, &changes);
        if (!changes.empty()) {
            std::abort();
        }
    }
}

} // namespace Kavo::Config::Fuzz
