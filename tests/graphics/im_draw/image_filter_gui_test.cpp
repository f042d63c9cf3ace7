// The image filter's settings panel in a headless Dear ImGui frame (nothing
// is rendered, so no GL context is needed).
#include <gtest/gtest.h>

#include <imgui.h>
#include <optional>

#include "gui/headless_imgui.h"

#include "graphics/im_draw/image_filter.h"

namespace Kavo {
namespace {

class ImageFilterGuiTest : public ::testing::Test {
protected:
    void SetUp() override {
        imgui.emplace(ImVec2(800, 600));
    }
    void TearDown() override { imgui.reset(); }

    // One frame with the panel inside a window. `forceOpen` opens the tree
    // node; returns whether the node's stored state says open after the frame.
    bool frame(bool& applyFilter, ImageFilterSettings& settings, bool forceOpen) {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(700, 500));
        ImGui::Begin("Video Input");
        if (forceOpen) {
            ImGui::SetNextItemOpen(true);
        }
        ImageFilter::drawGui(applyFilter, settings);
        lastItemCentre = ImVec2((ImGui::GetItemRectMin().x + ImGui::GetItemRectMax().x) / 2,
                                (ImGui::GetItemRectMin().y + ImGui::GetItemRectMax().y) / 2);
        const bool open = ImGui::GetStateStorage()->GetInt(ImGui::GetID("###_filter"), 0) != 0;
        ImGui::End();
        ImGui::EndFrame();
        ImGui::Render();
        return open;
    }

    // Presses the mouse on the panel's last widget and drags it `dx` pixels
    // over several frames, then releases.
    void dragLastWidget(bool& applyFilter, ImageFilterSettings& settings, r32 dx) {
        ImGuiIO& io = ImGui::GetIO();
        frame(applyFilter, settings, true);
        const ImVec2 start = lastItemCentre;
        io.MousePos = start;
        frame(applyFilter, settings, true);
        io.MouseDown[0] = true;
        for (int i = 0; i <= 20; ++i) {
            io.MousePos = ImVec2(start.x + dx * static_cast<r32>(i) / 20.0f, start.y);
            frame(applyFilter, settings, true);
        }
        io.MouseDown[0] = false;
        frame(applyFilter, settings, true);
    }

    ImVec2 lastItemCentre;

    std::optional<test::HeadlessImGui> imgui;
};

TEST_F(ImageFilterGuiTest, EveryFilterTypeDrawsAndKeepsValuesSetThroughTheSettings) {
    // Includes values outside the known types and kernels, which a stored
    // settings file may hold: the panel must draw them without asserting.
    const i32 types[] = {0, 1, 2, 3, 4, 5, 6, -1};
    const i32 kernels[] = {0, 4, 9, 10, -3};
    for (const i32 type : types) {
        for (const i32 kernel : kernels) {
            SCOPED_TRACE(testing::Message() << "type " << type << " kernel " << kernel);
            bool apply = (type % 2) == 0;
            ImageFilterSettings s;
            s.filter_type = type;
            s.blur_kernel = kernel;
            s.passes = 7;
            s.sharpen_amount = 2.5f;
            s.edge_cutoff = 0.125f;
            ASSERT_TRUE(frame(apply, s, true));

            // A change made by the program between frames is what the next
            // frame shows and keeps.
            s.passes = 3;
            s.sharpen_amount = 9.0f;
            s.edge_cutoff = 0.25f;
            apply = !apply;
            const bool wasApply = apply;
            frame(apply, s, false);
            EXPECT_EQ(apply, wasApply);
            EXPECT_EQ(s.filter_type, type);
            EXPECT_EQ(s.blur_kernel, kernel);
            EXPECT_EQ(s.passes, 3);
            EXPECT_EQ(s.sharpen_amount, 9.0f);
            EXPECT_EQ(s.edge_cutoff, 0.25f);
        }
    }
}

TEST_F(ImageFilterGuiTest, NodeStaysOpenWhenTheActiveMarkChangesItsLabel) {
    bool apply = false;
    ImageFilterSettings s;
    EXPECT_TRUE(frame(apply, s, true));
    apply = true; // label becomes "Filter (ACTIVE)"
    EXPECT_TRUE(frame(apply, s, false));
    apply = false;
    EXPECT_TRUE(frame(apply, s, false));
}

// The last widget is "Passes" for blur and "Cutoff" for blur with edges;
// dragging far past either end stops at the panel's range.
TEST_F(ImageFilterGuiTest, DragsStopAtTheirRanges) {
    struct Case {
        i32 type;
        r32 dx;
        i32 passes;
        r32 cutoff;
    };
    const Case cases[] = {
        {static_cast<i32>(ImageFilterType::Blur), 100000.0f, 10, 0.05f},
        {static_cast<i32>(ImageFilterType::Blur), -100000.0f, 1, 0.05f},
        {static_cast<i32>(ImageFilterType::BlurWithEdges), 100000.0f, 5, 0.5f},
        {static_cast<i32>(ImageFilterType::BlurWithEdges), -100000.0f, 5, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " dx " << c.dx);
        bool apply = true;
        ImageFilterSettings s;
        s.filter_type = c.type;
        s.passes = 5;
        dragLastWidget(apply, s, c.dx);
        EXPECT_EQ(s.passes, c.passes);
        EXPECT_FLOAT_EQ(s.edge_cutoff, c.cutoff);
        EXPECT_EQ(s.filter_type, c.type);
        EXPECT_TRUE(apply);
    }
}

TEST_F(ImageFilterGuiTest, ClosedNodeLeavesTheSettingsAlone) {
    bool apply = true;
    ImageFilterSettings s;
    s.passes = 0; // outside the panel's range: only an edit would clamp it
    s.sharpen_amount = 20.0f;
    EXPECT_FALSE(frame(apply, s, false));
    EXPECT_TRUE(apply);
    EXPECT_EQ(s.passes, 0);
    EXPECT_EQ(s.sharpen_amount, 20.0f);
}

} // namespace
} // namespace Kavo
