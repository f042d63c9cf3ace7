#pragma once
// The engine's side of the crash handler: identifies the program (application
// name, build, graphics texts) to the crash handler server.

#include "utils/application_type.h"

namespace Kavo {

// Starts the server and its client with empty graphics texts. False when
// crash handling is off (the reason went to standard error).
bool start_crash_handler(ApplicationType type);
// Sends the crash information again, now with the GL vendor, renderer and version.
bool update_crash_handler_info(ApplicationType type);

} // namespace Kavo
