#pragma once
// Shared pieces of the vendor camera capture tests: the engine with the
// library manager's camera tables and the device discovery, and one
// headless ImGui frame of a capture's panel as text.
#include <imgui.h>
#include <imgui_internal.h>

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "utils/log_lines.h"
#include "capture_test_support.h"

namespace Kavo::test {

class CameraCaptureEngine : public FakeCaptureEngine {
public:
    using FakeCaptureEngine::FakeCaptureEngine;
    SpinnakerInterface* getSpinnakerInterface() override { return spinnaker; }
    DeviceDiscover* getDeviceDiscover() override { return discover; }
    LucidInterface* getLucidInterface() override { return lucid; }
    void* getLucidSystem() override { return lucidSystem; }
    SpinnakerInterface* spinnaker = nullptr;
    DeviceDiscover* discover = nullptr;
    LucidInterface* lucid = nullptr;
    void* lucidSystem = nullptr;
};

// An ImGui context for panel frames (no rendering).
struct ImGuiContextScope {
    ImGuiContextScope() {
        ImGui::CreateContext();
        ImGui::GetIO().IniFilename = nullptr;
    }
    ~ImGuiContextScope() { ImGui::DestroyContext(); }
};

// The text one frame of the capture's panel shows; the tree nodes named in
// `open` (paths of labels from the panel's window) drawn open.
inline std::string camera_panel_text(VideoCaptureBase& capture, Config::PanoramaVideoStream& stream,
                                     const std::vector<std::vector<std::string>>& open = {}) {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(900, 1400);
    io.DeltaTime = 1.0f / 60.0f;
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    ImGui::NewFrame();
    ImGui::Begin("stream");
    for (const auto& path : open) {
        for (size_t i = 0; i + 1 < path.size(); ++i) {
            ImGui::PushID(path[i].c_str());
        }
        ImGui::GetStateStorage()->SetInt(ImGui::GetID(path.back().c_str()), 1);
        for (size_t i = 0; i + 1 < path.size(); ++i) {
            ImGui::PopID();
        }
    }
    ImGui::LogToBuffer(0); // 0: the log opens no node itself
    capture.drawStreamGui(&stream);
    std::string text = ImGui::GetCurrentContext()->LogBuffer.c_str();
    ImGui::LogFinish();
    ImGui::End();
    ImGui::EndFrame();
    return text;
}

} // namespace Kavo::test
