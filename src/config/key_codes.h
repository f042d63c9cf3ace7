#pragma once
// Key codes as the window's input events carry them (GLFW's, passed through
// unchanged from a configurator client too): every code is named once, by the
// settings' Kavo::Key (kavo_settings.schema), which shortcuts store; code that
// asks for a key names it through key_code.

#include "config/kavo_settings.h"
#include "utils/types.h"

namespace Kavo {

constexpr i32 key_code(Key key) {
    return static_cast<i32>(key);
}

} // namespace Kavo
