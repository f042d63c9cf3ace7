#include "platform/thread_name.h"

#include <pthread.h>
#include <cstring>

namespace Kavo::platform {

void set_current_thread_os_name(const char* name) {
    char shortName[16];
    std::strncpy(shortName, name ? name : "", sizeof(shortName) - 1);
    shortName[sizeof(shortName) - 1] = '\0';
    pthread_setname_np(pthread_self(), shortName);
}

} // namespace Kavo::platform
