#pragma once
// The window's GLFW callbacks (main thread, inside glfwPollEvents). Each turns
// its arguments into one record for the render thread; the cursor-position
// callback also wraps the pointer around the window edges while a button is
// held. Declared here so tests can drive them with synthetic arguments.

struct GLFWwindow;

namespace Kavo {

void window_key_callback(GLFWwindow* w, int key, int scancode, int action, int mods);
void window_mouse_button_callback(GLFWwindow* w, int button, int action, int mods);
void window_scroll_callback(GLFWwindow* w, double x, double y);
void window_char_callback(GLFWwindow* w, unsigned int codepoint);
void window_framebuffer_size_callback(GLFWwindow* w, int width, int height);
void window_refresh_callback(GLFWwindow* w);
void window_size_callback(GLFWwindow* w, int width, int height);
void window_pos_callback(GLFWwindow* w, int x, int y);
void window_focus_callback(GLFWwindow* w, int focused);
void window_cursor_pos_callback(GLFWwindow* w, double x, double y);
void window_cursor_enter_callback(GLFWwindow* w, int entered);

} // namespace Kavo
