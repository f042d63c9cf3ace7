#pragma once
// The Dear ImGui release this program builds against (Debian's libimgui-dev
// 1.86, no docking branch) and what differs from the interface the GUI code
// was designed for (1.90 docking). Every use of a difference goes through
// this header.
//
//  - Version check: the compiled library must be 1.86 with this header's data
//    layout (kavo_imgui_check_version).
//  - Keyboard: 1.86 has io.KeysDown[512] indexed by GLFW key code plus
//    io.KeyCtrl/KeyShift/KeyAlt/KeySuper; there is no AddKeyEvent and no
//    ImGuiMod_* keys (window/imgui_platform.cpp fills both).
//  - Mouse: io.MousePos / io.MouseDown[] / io.MouseWheel(H) are written
//    directly; there is no AddMouse*Event.
//  - Overlapping items: 1.86 has SetItemAllowOverlap, called after the item,
//    instead of SetNextItemAllowOverlap before it (KAVO_ITEM_ALLOW_OVERLAP_AFTER).
//  - Docking: none; detached sections are plain floating windows.
//  - Renderer: the packaged OpenGL 3 back-end with "#version 450".

#include <imgui.h>

#define KAVO_IMGUI_VERSION "1.86"
#define KAVO_IMGUI_GLSL_VERSION "#version 450"

static_assert(IMGUI_VERSION_NUM == 18600, "the GUI is written against Dear ImGui 1.86");

namespace Kavo {

// ImGui's own check of version and data layout against the compiled library:
// false on a mismatch (the library's own assertion fires only in its debug builds).
inline bool kavo_imgui_check_version() {
    return ImGui::DebugCheckVersionAndDataLayout(KAVO_IMGUI_VERSION, sizeof(ImGuiIO), sizeof(ImGuiStyle),
                                                 sizeof(ImVec2), sizeof(ImVec4), sizeof(ImDrawVert),
                                                 sizeof(ImDrawIdx));
}

} // namespace Kavo

// Call right after an item that later items may overlap.
#define KAVO_ITEM_ALLOW_OVERLAP_AFTER() ImGui::SetItemAllowOverlap()
