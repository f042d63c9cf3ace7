#include "net/link/thread_names.h"

#include "platform/thread_name.h"
#include "utils/thread.h"

namespace net::link {

void name_current_thread(const ThreadName& name) {
    // The full name stays the thread's name for the engine's records and log
    // lines; the system gets the fixed short form.
    Kavo::set_thread_name_with_os_name(name.full, name.os, Kavo::thread_role_other);
}

std::string current_thread_os_name() {
    return Kavo::platform::current_thread_os_name();
}

} // namespace net::link
