// The program's pthread_create: notes who started each thread, then starts it
// with the system's function. Exported, so that plug-in libraries bind to it
// too (see platform/loaded_modules.h).
#include <pthread.h>

#include "platform/loaded_modules.h"

#ifndef KAVO_NO_THREAD_ORIGIN_HOOK
extern "C" __attribute__((visibility("default"))) int pthread_create(pthread_t* thread, const pthread_attr_t* attr,
                                                                     void* (*start)(void*), void* arg) {
    return Kavo::platform::start_thread_noting_origin(thread, attr, start, arg);
}
#endif
