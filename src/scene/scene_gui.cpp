// The scene's entity tree window (rows, drag and drop, the add/remove row)
// and its properties window. Inside a Dear ImGui frame, render thread.
#include <cmath>

#include <imgui.h>

#include "gui/imgui_user.h"
#include "scene/scene.h"
#include "scene/scene_impl.h"
#include "math/color.h"

namespace Kavo {

namespace {

// No title bar, resize, move, scrollbar or saved settings; auto-resize; no
// inputs or focus: the row that follows the mouse while dragging.
constexpr ImGuiWindowFlags kDragPreviewFlags = static_cast<ImGuiWindowFlags>(0x30347);

ImVec4 im_color(const Vec4& c) { return ImVec4(c.x, c.y, c.z, c.w); }

} // namespace

void Scene::drawEntityTree() {
    Impl& d = *impl_;
    GuiParameters& gui = d.gui;
    if (d.root == nullptr) {
        ImGui::TextColored(im_color(color_grey()), "No scene loaded");
    } else {
        // The pointer as the GUI sees it (the window's, or a configurator
        // client's), so presses agree with the rows' hover tests.
        const Vec2 mouse{ImGui::GetIO().MousePos.x, ImGui::GetIO().MousePos.y};
        const bool down = ImGui::IsMouseDown(ImGuiMouseButton_Left);
        if (down && !d.buttonWasDown) {
            d.pressTarget = gui.hovered;
        } else if (!down) {
            d.pressTarget = nullptr;
        }
        if (gui.dragged == nullptr) {
            const bool moved = std::hypot(mouse.x - d.lastMouse.x, mouse.y - d.lastMouse.y) > 0.0f;
            if (moved && gui.hovered != nullptr && gui.hovered == d.lastHovered &&
                gui.hovered->getSettings() != nullptr && gui.hovered == d.pressTarget) {
                gui.dragged = gui.hovered;
            }
        } else if (!down) {
            Entity* source = gui.dragged;
            Entity* target = gui.hovered;
            const bool asSibling = gui.dropAsSibling;
            if (source != nullptr && target != nullptr && source != target && !source->isAncestorOf(target) &&
                (!asSibling || target != d.root.get())) {
                Entity::relocateEntity(source, target, asSibling ? Entity::RelocateAfter : Entity::RelocateInside);
            }
            gui.dragged = nullptr;
        }
        d.lastMouse = mouse;
        d.buttonWasDown = down;
        d.lastHovered = gui.hovered;
        gui.hovered = nullptr;
        gui.dropAsSibling = false;
        gui.dragPreview = false;
        d.root->drawGui(&gui);
        if (gui.dragged != nullptr) {
            ImGui::SetNextWindowPos(ImVec2(mouse.x, mouse.y), ImGuiCond_Always, ImVec2(0, 0));
            ImGui::PushStyleColor(ImGuiCol_WindowBg, im_color(color_dark_grey()));
            if (ImGui::Begin("Drag Entity", nullptr, kDragPreviewFlags)) {
                gui.dragPreview = true;
                gui.dragged->drawGui(&gui);
                gui.dragPreview = false;
            }
            ImGui::End();
            ImGui::PopStyleColor();
        }
    }
    ImGui::Separator();
    if (gui.selected != nullptr) {
        gui.selected->drawAddRemoveGui(&gui);
    } else {
        KavoInactiveButton("Add Child");
        KavoSameLineAt(KavoGuiScale(296));
        KavoInactiveButton("Delete");
    }
}

void Scene::drawEntityProperties(bool fill, bool flag) {
    Impl& d = *impl_;
    GuiParameters& gui = d.gui;
    gui.propertiesFlag = flag;
    if (gui.selected == nullptr) {
        ImGui::TextColored(im_color(color_grey()), "No entity selected");
    } else {
        Entity* parent = gui.selected->getParent();
        gui.selected->drawGuiProperties(&gui);
        if (parent != nullptr) {
            parent->processChildRemovals(d.updateParameters.deferredCalls);
        }
    }
    if (fill && ImGui::GetContentRegionAvail().y < KavoGuiScale(200)) {
        ImGui::InvisibleButton("Fill", ImVec2(1.0f, KavoGuiScale(200)));
    }
}

} // namespace Kavo
