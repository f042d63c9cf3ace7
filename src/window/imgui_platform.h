#pragma once
// Dear ImGui platform glue fed from the window's input state.
//
// The window's own GLFW callbacks queue the input and the render thread hands
// it over here once per frame (Window::updateInput), so a configurator
// client's input and injected records reach the GUI the same way as local
// input. Every call does nothing while no ImGui context exists. Render
// thread only; the state is process-wide, like the ImGui context.

#include "math/vec.h"
#include "utils/types.h"

namespace Kavo::imgui_platform {

// Sets the key map (GLFW key codes index io.KeysDown) and the back-end name.
void init();
void shutdown();

void key(i32 key, i32 scancode, i32 action, i32 mods);
// The modifier keys as held after a key event (io.KeyCtrl ... io.KeySuper).
void modifiers(bool ctrl, bool shift, bool alt, bool super);
void mouse_button(i32 button, i32 action, i32 mods);
// The state of buttons 0, 1 and 2 as a configurator client's Mouse message
// holds it; a press seen this frame still reaches the GUI as a click.
void mouse_buttons_held(const bool held[3]);
void scroll(r64 x, r64 y);
void character(u32 codepoint);
void focus(bool focused);
void cursor_enter(bool entered);
void cursor_pos(r64 x, r64 y);

// Display size = window size; framebuffer scale = framebuffer / window size
// when both window dimensions are positive (else unchanged); mouse state and
// frame time. Called before ImGui::NewFrame.
void new_frame(Vec2i windowSize, Vec2i framebufferSize);

} // namespace Kavo::imgui_platform
