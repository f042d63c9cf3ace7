// The image transfers' panels in headless Dear ImGui frames: every raw
// format draws its own widgets before the image filter, drop detector and
// frame group coherence sections; the CUDA-memory transfer draws the filter
// and the detector only; and a control works through the transfer: picking
// another Bayer pattern with the mouse changes the decoded colours.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <string>
#include <thread>
#include <vector>

#include "headless_imgui.h"
#include "sync/image_transfer_cuda_memory.h"
#include "sync/image_transfer_factory.h"
#include "test_host.h"

namespace Kavo {
namespace {

using F = VideoCaptureFormat;

const ImVec2 kPanel{500.0f, 900.0f};

// One frame of the panel with its sections open; the panel's text (ImGui's
// log). The mouse is at `mouse`, its left button held while `down`.
std::string draw_panel(ImageTransferApi& transfer, ImageTransferSettings& settings, ImVec2 mouse = {-100, -100},
                       bool down = false) {
    test::HeadlessImGui::beginWindowFrame("panel", kPanel, mouse, down, 1.0f / 60.0f);
    for (const char* node : {"###_filter", "###_drop_detector", "###_frame_group_coherence"}) {
        ImGui::GetStateStorage()->SetInt(ImGui::GetID(node), 1);
    }
    ImGui::LogToBuffer();
    transfer.drawGui(settings);
    std::string text = ImGui::GetCurrentContext()->LogBuffer.c_str();
    ImGui::LogFinish();
    ImGui::End();
    ImGui::Render();
    return text;
}

// Moves the mouse down the panel's first column until the item `id` is
// hovered, then clicks it (press and release frames); false when no row
// hovers it.
bool click_item(ImageTransferApi& transfer, ImageTransferSettings& settings, ImGuiID id) {
    for (float y = 20.0f; y < kPanel.y; y += 3.0f) {
        const ImVec2 at{40.0f, y};
        draw_panel(transfer, settings, at);
        if (ImGui::GetCurrentContext()->HoveredId == id) {
            draw_panel(transfer, settings, at, true);
            draw_panel(transfer, settings, at, false);
            return true;
        }
    }
    return false;
}

// The id an item labelled `label` has in the panel window (or in the open
// combo popup when `popup` is set).
ImGuiID item_id(const char* label, bool popup = false) {
    ImGuiContext& g = *ImGui::GetCurrentContext();
    ImGuiWindow* window = ImGui::FindWindowByName("panel");
    if (popup) {
        window = g.OpenPopupStack.empty() ? nullptr : g.OpenPopupStack.back().Window;
    }
    return window != nullptr ? window->GetID(label) : 0;
}

struct PanelCase {
    F format;
    std::vector<const char*> own; // the format's own widgets, drawn first
};

TEST(ImageTransferPanels, EveryRawFormatDrawsItsWidgetsThenTheCommonSections) {
    ASSERT_TRUE(test::render_thread_with_gl());
    test::TestHost host;
    test::HeadlessImGui imgui(kPanel);
    const PanelCase cases[] = {
        {F::rgb, {}},
        {F::rgba, {}},
        {F::yuv, {"Color Format"}},
        {F::nv12, {"Color Format"}},
        {F::yuyv, {"Color Format"}},
        {F::uyvy, {"Color Format", "Deinterlace"}},
        {F::v210, {"Color Format"}},
        {F::mono8, {"Color Mode"}},
        {F::mono16, {"Low Cut", "High Cut"}},
        {F::raw, {"Gamma", "Bayer Pattern", "HQ Debayering"}},
        {F::raw16, {"Gamma", "Bayer Pattern", "HQ Debayering", "Scale"}},
        {F::raw10, {"Shader Type", "HQ Debayering", "Gamma"}},
    };
    for (const PanelCase& c : cases) {
        SCOPED_TRACE(static_cast<i32>(c.format));
        auto transfer = instance_image_transfer(&host, c.format, {64, 32});
        ASSERT_NE(transfer, nullptr);
        ImageTransferSettings settings;
        settings.frame_group_coherence_active = true;
        const std::string text = draw_panel(*transfer, settings);
        size_t at = 0;
        for (const char* label : c.own) {
            const size_t found = text.find(label, at);
            ASSERT_NE(found, std::string::npos) << label << " in\n" << text;
            at = found;
        }
        for (const char* label : {"Filter", "Drop Detector (ACTIVE)", "Frame Group Coherence (ACTIVE)", "Enable",
                                  "(This camera is master)", "Margin"}) {
            const size_t found = text.find(label, at);
            ASSERT_NE(found, std::string::npos) << label << " after the own widgets in\n" << text;
            at = found;
        }
    }
}

TEST(ImageTransferPanels, CudaMemoryTransferDrawsFilterAndDetectorOnly) {
    ASSERT_TRUE(test::render_thread_with_gl());
    test::TestHost host;
    test::HeadlessImGui imgui(kPanel);
    ImageTransferCudaMemory transfer = ImageTransferCudaMemory::create(&host);
    ImageTransferSettings settings;
    const std::string text = draw_panel(transfer, settings);
    EXPECT_NE(text.find("Filter"), std::string::npos) << text;
    EXPECT_NE(text.find("Drop Detector"), std::string::npos) << text;
    EXPECT_EQ(text.find("Frame Group Coherence"), std::string::npos) << text;
}

// A uniform 8-bit mosaic (red sites 200, the rest 40) shown with a pattern.
std::vector<u8> show(ImageTransfer& transfer, const ImageTransferSettings& settings, i32 w, i32 h) {
    std::vector<u8> bytes(static_cast<size_t>(w) * h);
    for (i32 y = 0; y < h; ++y) {
        for (i32 x = 0; x < w; ++x) {
            bytes[static_cast<size_t>(y * w + x)] = (x % 2 == 0 && y % 2 == 0) ? 200 : 40;
        }
    }
    const i32 sizes[3] = {static_cast<i32>(bytes.size()), 0, 0};
    const i32 strides[3] = {w, 0, 0};
    u8* planes[3] = {bytes.data(), nullptr, nullptr};
    const Frame source = frame_new_from_external_data(F::raw, w, h, sizes, strides, planes);
    std::thread capture([&] {
        Frame* slot = transfer.acquireFrame();
        ASSERT_NE(slot, nullptr);
        ASSERT_TRUE(frame_copy_image_data(source, slot));
        transfer.commitFrame(OptionalFrameMetadata());
    });
    capture.join();
    EXPECT_TRUE(transfer.swapTextures(settings, 0.0));
    return test::read_rgba(transfer.getTexture(settings, false));
}

TEST(ImageTransferPanels, PickingAnotherBayerPatternChangesTheDecodedColours) {
    ASSERT_TRUE(test::render_thread_with_gl());
    test::TestHost host;
    test::HeadlessImGui imgui(kPanel);
    const i32 w = 16, h = 16;
    auto transfer = instance_image_transfer(&host, F::raw, {w, h});
    ASSERT_NE(transfer, nullptr);
    ImageTransferSettings settings;
    settings.gamma = 1.0f;
    const std::vector<u8> before = show(*transfer, settings, w, h);
    draw_panel(*transfer, settings);
    ASSERT_TRUE(click_item(*transfer, settings, item_id("Bayer Pattern"))) << "no row hovers the combo";
    // The popup is open: hover and click "Type 2" in it.
    const ImGuiID type2 = item_id("Type 2", true);
    ASSERT_NE(type2, 0u);
    bool picked = false;
    for (float y = 20.0f; y < kPanel.y && !picked; y += 3.0f) {
        const ImVec2 at{40.0f, y};
        draw_panel(*transfer, settings, at);
        if (ImGui::GetCurrentContext()->HoveredId == type2) {
            draw_panel(*transfer, settings, at, true);
            draw_panel(*transfer, settings, at, false);
            picked = true;
        }
    }
    ASSERT_TRUE(picked) << "Type 2 never hovered";
    EXPECT_EQ(settings.bayer_pattern, Config::BayerPattern::type2);
    const std::vector<u8> after = show(*transfer, settings, w, h);
    ASSERT_EQ(after.size(), before.size());
    // The bright sites are red under type 1 and blue under type 2 at the centre.
    const size_t centre = (static_cast<size_t>(h / 2) * w + w / 2) * 4;
    EXPECT_GT(before[centre], before[centre + 2]);
    EXPECT_GT(after[centre + 2], after[centre]);
}

} // namespace
} // namespace Kavo
