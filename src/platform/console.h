#pragma once
// Console and user-facing notices.

namespace Kavo::platform {

// A program started from a terminal already shares its console here; this
// only makes sure the standard streams are usable. Returns true when standard
// error is connected to a terminal.
bool attach_parent_console();

// A blocking warning for the user. No dialog toolkit is used: the notice is
// written as one line "caption: text" to standard error, which reaches the
// terminal or the session log in every mode (windowed, headless, service).
void show_message_box(const char* caption, const char* text);

} // namespace Kavo::platform
