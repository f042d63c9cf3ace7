#pragma once
// Texts for the system's error codes.

#include <string>

namespace Kavo::platform {

// The system's text for an error code (errno values here), without trailing
// whitespace. Unknown codes get the system's "Unknown error N" text.
std::string error_text(int code);

} // namespace Kavo::platform
