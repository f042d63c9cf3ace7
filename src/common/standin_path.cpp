/*
 * Tries up to two candidate paths for a library file and returns the first that exists; if the
 * executable path holds no slash, the folder beside the executable is not tried.
 */
#include "common/standin_path.h"

#include "utils/path.h"

namespace Kavo {

std::string standin_library_path(const char* fileName) {
    std::string exe = get_executable_path();
    const auto slash = exe.rfind('/');
    if (slash != std::string::npos) {
        std::string candidate = exe.substr(0, slash) + "/standins/" + fileName;
        if (path::exists(candidate.c_str())) {
            return candidate;
        }
    }
#ifdef KAVO_STANDIN_DIR
    std::string built = std::string(KAVO_STANDIN_DIR) + "/" + fileName;
    if (path::exists(built.c_str())) {
        return built;
    }
#endif
    return {};
}

} // namespace Kavo
