#pragma once
// Replacing a file's contents without ever leaving a partial file behind.

#include <string>

namespace Kavo::Config {

// Writes `contents` to a new file beside `path`, flushes it to the disk and
// renames it over `path`. On failure (logged with the system's reason) the
// previous file is untouched and the temporary file removed. A new file takes
// the mode of the file it replaces, or 0644.
bool replace_file_contents(const char* path, const std::string& contents);

} // namespace Kavo::Config
