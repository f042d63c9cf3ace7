#pragma once
// Process environment and the per-user folders derived from it.

#include <string>

namespace Kavo::platform {

// Looks a variable up. Settings written on Windows name variables in any
// letter case (%temp%), so an exact match is tried first and then a match
// that ignores ASCII case. False when the variable is not set.
bool environment_lookup(const char* name, std::string* value);
// Sets (or with a null value removes) a variable of this process. 0 or errno.
int environment_set(const char* name, const char* value);

// Per-user application data, by the XDG base directory convention:
// $XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share.
// No trailing slash. Empty when neither the variable nor a home folder is known.
std::string user_data_home();
// The user's home folder ($HOME, else the password database). No trailing slash.
std::string home_directory();
// Folder for temporary files ($TMPDIR when absolute, else /tmp). No trailing slash.
std::string temp_directory();
// Per-user runtime folder for locks and sockets ($XDG_RUNTIME_DIR when absolute,
// else the temporary folder). No trailing slash.
std::string runtime_directory();
// The user's videos folder (XDG_VIDEOS_DIR when absolute, else ~/Videos). No trailing slash.
std::string videos_directory();

} // namespace Kavo::platform
