#include "net/link/thread_names.h"

#include <pthread.h>

#include "platform/thread_name.h"
#include "utils/thread.h"

namespace net::link {

void name_current_thread(const ThreadName& name) {
    // The full name stays the thread's name for the engine's records and log
    // lines; the system gets the fixed short form.
    Kavo::set_thread_name("%s", name.full);
    Kavo::platform::set_current_thread_os_name(name.os);
}

std::string current_thread_os_name() {
    char buffer[32] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof(buffer));
    return buffer;
}

} // namespace net::link
