#pragma once
// Kavo::ApplicationType and its display names. The display name also gives the
// log file's tag (lower case, spaces as '_') and the crash report's
// application name.

#include <string>

#include "utils/types.h"

namespace Kavo {

enum class ApplicationType : i32 {
    vr_viewer = 0, // "KavoVR"
    zirodava = 2,  // "Kavo Zirodava", the streamer (the only type the program runs as)
};

// Aborts with "illegal enum value" for any other value.
const char* application_type_name(ApplicationType type);
// "kavo_zirodava" for "Kavo Zirodava": the log file tag.
std::string application_log_tag(ApplicationType type);

} // namespace Kavo
