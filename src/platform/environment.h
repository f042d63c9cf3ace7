#pragma once
// Process environment and the per-user folders derived from it.

#include <string>

#include "platform/header_only/kavo_data_home.h"

namespace Kavo::platform {

// Looks a variable up. Settings written on Windows name variables in any
// letter case (%temp%), so an exact match is tried first and then a match
// that ignores ASCII case. False when the variable is not set.
bool environment_lookup(const char* name, std::string* value);
// Sets (or with a null value removes) a variable of this process. 0 or errno.
int environment_set(const char* name, const char* value);

// user_data_home, home_directory: platform/header_only/kavo_data_home.h.
// Folder for temporary files ($TMPDIR when absolute, else /tmp). No trailing slash.
std::string temp_directory();
// The user's own folder in the temporary folder, "<temp>/kavo-<uid>": made
// with mode 0700 when missing, and used only when it is a real folder (not
// a link) of this user that nobody else may write. Another user may create
// that name first; then it is empty and *why (when given) names the folder
// and the cause (its owner, a link, its mode). No trailing slash.
std::string private_temp_directory(std::string* why = nullptr);
// Where the user's data goes when no home folder is known: the private folder
// above, else (another user took its name) a folder of this process made
// once with a random name, mode 0700. Empty only when neither can be made.
// No trailing slash.
std::string private_data_fallback_directory();
// The folder for per-user application data that can be used: user_data_home
// when the user may write in it or make it (its nearest existing folder is
// theirs to write in), else (no home known, a home folder that does not
// exist, which is never made, or one the user may not write in)
// private_data_fallback_directory. No trailing slash.
std::string usable_data_home();
// Per-user runtime folder for locks and sockets ($XDG_RUNTIME_DIR when absolute,
// else private_temp_directory, with its failure). No trailing slash.
std::string runtime_directory(std::string* why = nullptr);
// The name of a user id for messages: "65534 (nobody)", or the number alone.
std::string user_text(unsigned uid);
// The user's videos folder (XDG_VIDEOS_DIR when absolute, else ~/Videos). No trailing slash.
std::string videos_directory();

} // namespace Kavo::platform
