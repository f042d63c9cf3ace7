#pragma once
// Headless Dear ImGui frames of a panel with scripted mouse input (no
// rendering): widgets report themselves through the widget set's item probe,
// the test clicks, drags and picks combo entries, and reads back the text a
// frame showed from Dear ImGui's log. Tree nodes are opened by the log down
// to the depth a frame asks for.
#include <imgui.h>
#include <imgui_internal.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "gui/imgui_user.h"

namespace Kavo::test {

class PanelDriver {
public:
    PanelDriver() {
        ImGuiContext* previous = ImGui::GetCurrentContext();
        context_ = ImGui::CreateContext();
        ImGui::SetCurrentContext(context_);
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.MouseDoubleClickTime = 0.0f; // scripted clicks come quicker than any operator's
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        KavoSetItemProbe(
            [](void* user, const char* label, ImVec2 min, ImVec2 max) {
                static_cast<PanelDriver*>(user)->items[label] = ImRect(min, max);
            },
            this);
        ImGui::SetCurrentContext(previous);
    }
    ~PanelDriver() {
        KavoSetItemProbe(nullptr, nullptr);
        ImGui::DestroyContext(context_);
    }
    PanelDriver(const PanelDriver&) = delete;
    PanelDriver& operator=(const PanelDriver&) = delete;

    // One frame of body in a tall window "Panel"; tree nodes drawn open down
    // to openDepth levels. Returns the frame's text (also kept in `text`).
    // Headers of the window (collapsing headers, which the log does not
    // open) drawn open from the next frame on, by their id text ("###x").
    void openHeader(const char* id) { openHeaders_.push_back(id); }

    const std::string& frame(const std::function<void()>& body, int openDepth = 0) {
        items.clear();
        // The panel's own context for this frame (the program's may be current).
        ImGuiContext* previous = ImGui::GetCurrentContext();
        ImGui::SetCurrentContext(context_);
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(1000, 4000);
        io.DeltaTime = 1.0f / 60.0f;
        io.MousePos = mouse_;
        io.MouseDown[0] = down_;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1000, 4000));
        ImGui::Begin("Panel", nullptr, ImGuiWindowFlags_NoSavedSettings);
        for (const std::string& id : openHeaders_) {
            ImGui::GetStateStorage()->SetInt(ImGui::GetID(id.c_str()), 1);
        }
        ImGui::LogToBuffer(openDepth);
        body();
        text = ImGui::GetCurrentContext()->LogBuffer.c_str();
        ImGui::LogFinish();
        ImGui::End();
        ImGui::EndFrame();
        ImGui::SetCurrentContext(previous);
        return text;
    }
    bool shows(const std::string& s) const { return text.find(s) != std::string::npos; }
    bool drawn(const std::string& label) const { return items.count(label) == 1; }
    int count(const std::string& s) const {
        int n = 0;
        for (std::size_t at = text.find(s); at != std::string::npos; at = text.find(s, at + 1)) {
            ++n;
        }
        return n;
    }

    // Clicks the item reported under label in the last frame.
    void click(const std::string& label, const std::function<void()>& body, int openDepth = 0) {
        ASSERT_TRUE(drawn(label)) << label << " was not drawn:\n" << text;
        press(widget_point(items[label]), 0.0f, body, openDepth);
    }
    // Presses on the item, moves the mouse by dx pixels and lets go.
    void drag(const std::string& label, float dx, const std::function<void()>& body, int openDepth = 0) {
        ASSERT_TRUE(drawn(label)) << label << " was not drawn:\n" << text;
        press(widget_point(items[label]), dx, body, openDepth);
    }
    // Opens the combo reported under label and picks its entry at index.
    void choose(const std::string& label, int index, const std::function<void()>& body, int openDepth = 0) {
        click(label, body, openDepth);
        frame(body, openDepth); // a popup is placed in the frame after it first appears
        ImGuiContext& g = *context_;
        ASSERT_FALSE(g.OpenPopupStack.empty()) << label << " did not open";
        ImGuiWindow* popup = g.OpenPopupStack.back().Window;
        ASSERT_NE(popup, nullptr);
        const float line = g.FontSize;
        const float row = line + g.Style.ItemSpacing.y;
        press(ImVec2(popup->Pos.x + 30, popup->DC.CursorStartPos.y + row * static_cast<float>(index) + line / 2),
              0.0f, body, openDepth);
    }

    std::map<std::string, ImRect> items;
    std::string text;

private:
    // Hover at `at`, press, move by dx while held, let go, move away.
    void press(ImVec2 at, float dx, const std::function<void()>& body, int openDepth) {
        mouse_ = at;
        frame(body, openDepth);
        down_ = true;
        frame(body, openDepth);
        if (dx != 0.0f) {
            mouse_.x += dx;
            frame(body, openDepth);
        }
        down_ = false;
        frame(body, openDepth);
        mouse_ = ImVec2(-1000, -1000);
        frame(body, openDepth);
    }

    // A point on the widget itself: right of the label column for labelled
    // widgets (which report their whole row), the centre otherwise.
    static ImVec2 widget_point(const ImRect& r) {
        const float x = r.Max.x > KavoGuiLabelColumn() + 20 ? KavoGuiLabelColumn() + 6 : (r.Min.x + r.Max.x) / 2;
        return ImVec2(x, (r.Min.y + r.Max.y) / 2);
    }

    ImGuiContext* context_ = nullptr;
    std::vector<std::string> openHeaders_;
    ImVec2 mouse_{-1000, -1000};
    bool down_ = false;
};

} // namespace Kavo::test
