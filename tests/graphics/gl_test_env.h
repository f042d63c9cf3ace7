#pragma once
// The GL environment of the graphics tests, one per test (or benchmark)
// process, shared by every graphics test folder.
//
// Tests that draw use the headless context: an OpenGL 4.5 core context on
// EGL's surfaceless platform (Mesa llvmpipe), with no X server involved.
// Only tests of windows (and of what a window carries: input, the clipboard,
// contexts shared with a window) use the hidden GLFW window; they need an X
// display and are registered with kavo_add_test(... NEEDS_DISPLAY).
// Either way GL is loaded through kavo_graphics_init and the engine's
// render-thread state is set; use one of the two per process.

#include <cstdint>
#include <string>
#include <vector>

#include "utils/types.h"

struct GLFWwindow;

namespace Kavo::test {

// Makes the headless context current on the calling thread, creating it on
// first use; false when none could be made (why: gl_test_context_error()).
bool gl_test_context();
// Why the last gl_test_context() or gl_test_window() failed; empty after success.
const std::string& gl_test_context_error();

// A hidden 64 x 64 GLFW window whose context (EGL, sharable with worker
// threads) is current on the calling thread, created on first use. Needs an
// X display: without one the process aborts, printing the display name and
// the error of the connection.
GLFWwindow* gl_test_window();

// Encodes RGBA pixels (first row first) as PNG bytes.
std::vector<u8> encode_png(i32 width, i32 height, const std::vector<u8>& rgba);
// The same as a baseline JPEG (quality 90).
std::vector<u8> encode_jpeg(i32 width, i32 height, const std::vector<u8>& rgba);

// A fresh empty folder under the system temp folder, removed with what it
// holds when the test program ends (kept with KAVO_KEEP_TEST_FOLDERS set).
std::string make_temp_dir(const char* tag);
void write_file(const std::string& path, const std::string& bytes);

} // namespace Kavo::test

// A test (or its set-up) that draws: a missing GL context is a fatal failure that says why.
#define KAVO_REQUIRE_GL()                                                                             \
    ASSERT_TRUE(::Kavo::test::gl_test_context()) << "no OpenGL 4.5 context: "                         \
                                                 << ::Kavo::test::gl_test_context_error()
