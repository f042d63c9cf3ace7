/*
 * Hands out the build texts configured as KAVO_BUILD macros through plain functions.
 */
#include "utils/build_info.h"

#include "utils/build_info_values.h"

namespace Kavo {
const char* build_version() {
    return KAVO_BUILD_VERSION;
}
const char* build_git_hash() {
    return KAVO_BUILD_GIT_HASH;
}
const char* build_time() {
    return KAVO_BUILD_TIME;
}
} // namespace Kavo
