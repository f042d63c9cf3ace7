/*
 * Gives each application type a fixed name and derives a log tag from it by lowering ASCII
 * capitals and replacing spaces with underscores.
 */
#include "utils/application_type.h"

#include "utils/kavo_assert.h"

namespace Kavo {

const char* application_type_name(ApplicationType type) {
    switch (type) {
    case ApplicationType::vr_viewer:
        return "KavoVR";
    case ApplicationType::zirodava:
        return "Kavo Zirodava";
    }
    // Reached only by a value that matches no enumerator.
    dump_core_and_abort("illegal enum value");
}

std::string application_log_tag(ApplicationType type) {
    std::string tag = application_type_name(type);
    for (char& c : tag) {
        if (c == ' ') {
            c = '_';
        } else if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return tag;
}

} // namespace Kavo
