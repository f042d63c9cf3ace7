/*
 * Passes the write to the platform layer, where 0 means success, and turns any other result, an
 * errno value, into a logged reason and false.
 */
#include "config/atomic_file.h"

#include <cstring>

#include "platform/fs.h"
#include "utils/log.h"

namespace Kavo::Config {

bool replace_file_contents(const char* path, const std::string& contents) {
    const int error = platform::replace_file_atomically(path, contents.data(), contents.size());
    if (error != 0) {
        KAVO_LOG_ERROR("Unable to write %s: %s", path ? path : "", std::strerror(error));
        return false;
    }
    return true;
}

} // namespace Kavo::Config
