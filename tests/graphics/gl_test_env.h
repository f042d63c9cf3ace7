#pragma once
// A hidden GLFW window whose GL 4.5 core context (EGL, Mesa llvmpipe under
// Xvfb in CI) is current on the test's main thread, with GL loaded through
// kavo_graphics_init and the engine's render-thread state set. One per test
// (or benchmark) process, shared by every graphics test folder.

#include <cstdint>
#include <string>
#include <vector>

#include "utils/types.h"

struct GLFWwindow;

namespace Kavo::test {

// Creates the window on first use; aborts the test process when no display is available.
GLFWwindow* gl_test_window();
// Creates the window on first use; false (reason on stderr) when no context
// could be made, for callers that report the failure themselves.
bool gl_test_context();

// Encodes RGBA pixels (first row first) as PNG bytes.
std::vector<u8> encode_png(i32 width, i32 height, const std::vector<u8>& rgba);

// A fresh empty folder under the system temp folder.
std::string make_temp_dir(const char* tag);
void write_file(const std::string& path, const std::string& bytes);

} // namespace Kavo::test
