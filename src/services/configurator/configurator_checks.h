#pragma once
// Contract checks of the configurator's flat functions: a null pointer where
// one is required ends the process, naming the argument.

#include "utils/kavo_assert.h"

#define KAVO_REQUIRE_NOT_NULL(ptr, name)                                                                       \
    do {                                                                                                       \
        if ((ptr) == nullptr) {                                                                                \
            ::Kavo::dump_core_and_abort("assertion failed: !" name ".is_null()");                             \
        }                                                                                                      \
    } while (0)
