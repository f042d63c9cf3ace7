#include "net/link/thread_names.h"

#include <pthread.h>

#include "platform/thread_name.h"

namespace net::link {

void name_current_thread(const ThreadName& name) {
    Kavo::platform::set_current_thread_os_name(name.os);
}

std::string current_thread_os_name() {
    char buffer[32] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof(buffer));
    return buffer;
}

} // namespace net::link
