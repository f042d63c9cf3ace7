// The widget block of the gui record in real headless Dear ImGui frames: the
// raw fixture calls the host's functions through the record (the test body
// runs inside its gui callback), and an SDK plug-in draws a panel whose
// values change through input scripted on the window.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>

#include "entity/plugin_entity/plugin_call_context.h"
#include "entity/plugin_entity/plugin_capture_sources.h"
#include "fake_plugin_view.h"
#include "graphics/gl/gl_api.h"
#include "gui/gui_test_support.h"
#include "gui/imgui_user.h"
#include "platform/fs.h"
#include "plugin_test_support.h"
#include "utils/log_lines.h"
#include "utils/path.h"

namespace Kavo {
namespace {

using test::g_during;

struct ItemRect {
    ImVec2 min, max;
    ImVec2 centre() const { return test::centre_of(min, max); }
};

// A headless window with the GUI and one plug-in instance whose property
// panel is drawn inside the window "Panel" of each frame.
class PluginGuiTest : public test::GuiFixture {
protected:
    void SetUp() override {
        test::GuiFixture::SetUp();
        KavoSetGuiScale(1.0f);
        makeContext();
        temp_ = std::make_unique<test::ScopedTempFolder>("plugin_gui");
        ASSERT_TRUE(temp_->made());
        folder_ = temp_->root() + "/";
        setenv("XDG_DATA_HOME", (folder_ + "data").c_str(), 1);
        make_global_instances_entities(host_);
    }
    void TearDown() override {
        g_during = nullptr;
        instance_ = nullptr;
        entity_.reset();
        manager_.reset();
        temp_.reset();
        test::GuiFixture::TearDown();
    }
    // typeId: a plug-in entity type; null: the global instance the manager
    // makes; global: a further instance of the global type typeId names.
    void load(const std::string& fixture, const char* typeId, bool global = false) {
        create_directories(folder_ + "program");
        const std::string target = folder_ + "program/" + fixture + ".so";
        ASSERT_EQ(platform::copy_file((std::string(KAVO_FIXTURE_DIR) + "/" + fixture + ".so").c_str(), target.c_str()), 0);
        manager_ = PluginManager::create(host_, nullptr, {});
        manager_->loadProgramPlugins({folder_ + "program/"}, nullptr, false);
        if (typeId == nullptr) { // an SDK plug-in: its global instance, made by the first update
            manager_->update(0.016);
            ASSERT_EQ(manager_->globalInstances().size(), 1u);
            instance_ = manager_->globalInstances()[0].entity.get();
            options_ = &manager_->globalInstances()[0].settings;
        } else {
            settings_.typeId = typeId;
            entity_ = PluginEntity::create(*manager_, &settings_, global);
            instance_ = entity_.get();
            options_ = &settings_;
        }
        ASSERT_NE(instance_, nullptr);
        ASSERT_TRUE(instance_->isBound());
    }
    // One frame drawing the panel; items the plug-in reports are measured.
    void panelFrame() {
        g_during = [this](const std::string& event, void*) {
            if (event.rfind("item:", 0) == 0) {
                rects_[event.substr(5)] = {ImGui::GetItemRectMin(), ImGui::GetItemRectMax()};
            }
        };
        frame([&] {
            const int depth = ImGui::GetCurrentWindow()->DC.TreeDepth;
            const int ids = ImGui::GetCurrentWindow()->IDStack.Size;
            instance_->drawPluginGui();
            EXPECT_EQ(ImGui::GetCurrentWindow()->DC.TreeDepth, depth);
            EXPECT_EQ(ImGui::GetCurrentWindow()->IDStack.Size, ids);
        });
        g_during = nullptr;
    }
    void clickItem(const std::string& name) {
        ASSERT_TRUE(rects_.count(name)) << name << " was not drawn";
        clickAt(rects_[name].centre(), [&] { instance_->drawPluginGui(); });
        panelFrame();
    }
    const PluginOption* option(const std::string& key) const {
        for (const PluginOption& o : options_->options) {
            if (o.key == key) {
                return &o;
            }
        }
        return nullptr;
    }
    void setOption(const std::string& key, i32 value) {
        PluginOption o;
        o.key = key;
        o.type = PluginOption::int32;
        o.integer = value;
        options_->options.push_back(o);
    }
    // Runs body inside the raw fixture's gui callback, in a frame.
    void inGuiFrame(const std::function<void(KavoPluginGuiParams_s&)>& body) {
        bool ran = false;
        g_during = [&](const std::string& event, void* raw) {
            if (event == "gui") {
                ran = true;
                body(*static_cast<KavoPluginGuiParams_s*>(raw));
            }
        };
        frame([&] { instance_->drawPluginGui(); });
        g_during = nullptr;
        EXPECT_TRUE(ran);
    }

    std::unique_ptr<test::ScopedTempFolder> temp_;
    std::string folder_;
    test::TestHost host_;
    PluginInstanceSettings settings_;
    std::unique_ptr<PluginManager> manager_;
    std::unique_ptr<PluginEntity> entity_;
    PluginInstanceBase* instance_ = nullptr;
    PluginInstanceSettings* options_ = nullptr;
    std::map<std::string, ItemRect> rects_;
};

TEST_F(PluginGuiTest, ButtonReportsOneClickAndLabelsShowPercentSignsLiterally) {
    load("fixture_good", test::kGoodUuid);
    ItemRect button{}, label{};
    int clicks = 0;
    auto body = [&](KavoPluginGuiParams_s& r) {
        r.label("%s", "50%d##id");
        label = {ImGui::GetItemRectMin(), ImGui::GetItemRectMax()};
        clicks += r.button("Press") ? 1 : 0;
        button = {ImGui::GetItemRectMin(), ImGui::GetItemRectMax()};
    };
    inGuiFrame(body);
    EXPECT_FLOAT_EQ(label.max.x - label.min.x, ImGui::CalcTextSize("50%d").x);
    moveMouse(button.centre());
    inGuiFrame(body);
    mouseButton(true);
    inGuiFrame(body);
    mouseButton(false);
    inGuiFrame(body);
    inGuiFrame(body);
    EXPECT_EQ(clicks, 1);
}

TEST_F(PluginGuiTest, FailureWithOpenTreeNodesClosesThemAndKeepsTheHostFrameBalanced) {
    load("fixture_good", test::kGoodUuid);
    g_during = [&](const std::string& event, void* raw) {
        if (event != "gui") {
            return;
        }
        auto& r = *static_cast<KavoPluginGuiParams_s*>(raw);
        for (const char* name : {"One", "Two", "Three"}) {
            ImGui::SetNextItemOpen(true);
            ASSERT_TRUE(r.tree_node(name));
        }
        r.tree_pop();
        EXPECT_EQ(plugin_open_tree_nodes(), 2);
        throw std::runtime_error("gui failure with two nodes open");
    };
    frame([&] {
        const int depth = ImGui::GetCurrentWindow()->DC.TreeDepth;
        instance_->drawPluginGui();
        EXPECT_EQ(ImGui::GetCurrentWindow()->DC.TreeDepth, depth);
    });
    g_during = nullptr;
    EXPECT_EQ(plugin_open_tree_nodes(), 0);
    EXPECT_TRUE(instance_->hasCrashed());
    ASSERT_EQ(host_.questions.size(), 1u);
}

// A plug-in video source's settings GUI: the same widgets in its own record,
// open only while its callback runs, and the nodes a failure left open closed.
TEST_F(PluginGuiTest, VideoSourceSettingsGuiDrawsWithTheHostWidgets) {
    load("fixture_capture", "66666666-2222-4333-8444-000000000001");
    PluginCaptureSources sources(*manager_);
    RegisteredVideoCapture* source = sources.findVideoCaptureById("66666666-2222-4333-8444-555555555555");
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->name, "Fixture Capture");
    EXPECT_EQ(sources.findVideoCapture(source->id, source->generation), source);
    EXPECT_EQ(sources.findVideoCapture(source->id, source->generation + 1), nullptr);
    EXPECT_EQ(sources.findVideoCapture(source->id, -1), nullptr);
    EXPECT_EQ(sources.findVideoCaptureById("66666666-2222-4333-8444-000000000009"), nullptr);
    ASSERT_NE(source->gui, nullptr);

    KavoPluginGuiParams_s gui;
    std::memset(static_cast<void*>(&gui), 0, sizeof(gui));
    build_gui_widget_block(gui);
    KavoVideoCaptureGuiParams_s built{};
    build_capture_gui_widget_block(built);
    for (size_t i = 0; i < 30; ++i) {
        void* slot = nullptr;
        std::memcpy(&slot, reinterpret_cast<const u8*>(&gui) + 0xb8 + 8 * i, sizeof(slot));
        EXPECT_NE(slot, nullptr) << i;
        EXPECT_EQ(built.gui_functions[i], slot) << "slot " << i;
    }

    using LabelFn = void (*)(const char*, ...);
    using TreeNodeFn = bool (*)(const char*);
    using ButtonFn = bool (*)(const char*);
    r32 labelWidth = 0.0f;
    g_during = [&](const std::string& event, void* raw) {
        if (event != "capture_gui") {
            return;
        }
        auto& r = *static_cast<KavoVideoCaptureGuiParams_s*>(raw);
        reinterpret_cast<LabelFn>(r.gui_functions[0])("%s", "Exposure 5%d");
        labelWidth = ImGui::GetItemRectSize().x;
        for (const char* name : {"One", "Two"}) {
            ImGui::SetNextItemOpen(true);
            ASSERT_TRUE(reinterpret_cast<TreeNodeFn>(r.gui_functions[9])(name));
        }
        throw std::runtime_error("source gui failure with two nodes open");
    };
    test::LogLines log;
    KavoVideoCaptureGuiParams_s record{};
    bool failed = false;
    frame([&] {
        const int depth = ImGui::GetCurrentWindow()->DC.TreeDepth;
        sources.runSourceGui(source->name, &record, [&] {
            try { // as the capture back-end contains a failure
                source->gui(&record);
            } catch (const std::runtime_error&) {
                failed = true;
            }
        });
        EXPECT_EQ(ImGui::GetCurrentWindow()->DC.TreeDepth, depth);
        // Outside the source's callback the widgets draw nothing.
        EXPECT_FALSE(reinterpret_cast<ButtonFn>(record.gui_functions[1])("Stray"));
    });
    g_during = nullptr;
    EXPECT_TRUE(failed);
    EXPECT_FLOAT_EQ(labelWidth, ImGui::CalcTextSize("Exposure 5%d").x);
    EXPECT_EQ(plugin_open_tree_nodes(), 0);
    EXPECT_TRUE(log.has("Video source Fixture Capture left 2 tree node(s) open")) << log.all();
}

TEST_F(PluginGuiTest, NodesLeftOpenAfterANormalReturnAreClosedWithAWarning) {
    load("fixture_good", test::kGoodUuid);
    test::LogLines log;
    inGuiFrame([&](KavoPluginGuiParams_s& r) {
        ImGui::SetNextItemOpen(true);
        ASSERT_TRUE(r.tree_node("Left open"));
        r.tree_pop();
        r.tree_pop(); // one more than it opened: ignored
        ImGui::SetNextItemOpen(true);
        ASSERT_TRUE(r.tree_node("Left open"));
    });
    EXPECT_EQ(plugin_open_tree_nodes(), 0);
    EXPECT_FALSE(instance_->hasCrashed());
    EXPECT_TRUE(log.has("left 1 tree node(s) open")) << log.all();
    EXPECT_TRUE(log.has("tree_pop without an open tree node ignored")) << log.all();
}

// Arguments a plug-in must not be able to crash the host with.
TEST_F(PluginGuiTest, BadArgumentsDrawNothingAndNeverCrash) {
    load("fixture_good", test::kGoodUuid);
    test::LogLines log;
    char unterminated[4] = {'a', 'b', 'c', 'd'};
    inGuiFrame([&](KavoPluginGuiParams_s& r) {
        int32_t i = 3;
        float f = 0.5f;
        float v3[3] = {};
        bool b = false;
        const struct {
            const char* what;
            bool result;
        } cases[] = {
            {"button null", r.button(nullptr)},
            {"inactive_button null", r.inactive_button(nullptr)},
            {"combo null current", r.combo("c", nullptr, [](void*, int32_t, const char**) { return true; }, nullptr, 3)},
            {"combo null getter", r.combo("c", &i, nullptr, nullptr, 3)},
            {"combo negative count", r.combo("c2", &i, [](void*, int32_t, const char**) { return true; }, nullptr, -5)},
            {"slider_int null value", r.slider_int("s", nullptr, 0, 10, "%d")},
            {"slider_int string format", r.slider_int("s2", &i, 0, 10, "%s%s%n")},
            {"slider_float two conversions", r.slider_float("f", &f, 0, 1, "%f %f")},
            {"slider_float length modifier", r.slider_float("f2", &f, 0, 1, "%Lf")},
            {"checkbox null", r.checkbox("b", nullptr)},
            {"checkbox null label", r.checkbox(nullptr, &b)},
            {"tree_node null", r.tree_node(nullptr)},
            {"drag_int null", r.drag_int("d", nullptr, 1, 0, 10, "%d")},
            {"drag_float null", r.plugin_entity_gui_drag_float("df", nullptr, 1, 0, 10, "%.1f", 1)},
            {"drag_float3 null", r.drag_float3(nullptr, v3, 1, 0, 1, "%.2f")},
            {"input_text null buffer", r.input_text("t", nullptr, 16)},
            {"input_text zero size", r.input_text("t", unterminated, 0)},
            {"color_edit4 null", r.color_edit4("col", nullptr)},
        };
        for (const auto& c : cases) {
            EXPECT_FALSE(c.result) << c.what;
        }
        r.label(nullptr);
        r.text_colored(nullptr, "x");
        r.text_colored(v3, nullptr);
        r.tooltip_if_last_item_hovered(nullptr);
        r.graph("g", nullptr, 3, 0, 1);
        r.graph("g", v3, -1, 0, 1);
        r.graph(nullptr, v3, 3, 0, 1);
        r.inactive_combo(nullptr);
        r.indent(NAN);
        r.unindent(NAN);
        // An unterminated buffer gets its zero in the last byte, inside the buffer.
        r.input_text("t2", unterminated, 4);
    });
    EXPECT_EQ(std::string(unterminated, 3), "abc");
    EXPECT_EQ(unterminated[3], '\0');
    EXPECT_TRUE(log.has("does not fit an integer value")) << log.all();
    EXPECT_TRUE(log.has("does not fit a float value")) << log.all();

    // A stored widget function called outside the gui callback draws nothing.
    decltype(KavoPluginGuiParams_s::button) button = nullptr;
    inGuiFrame([&](KavoPluginGuiParams_s& r) { button = r.button; });
    bool clicked = true;
    frame([&] { clicked = button("Late"); });
    EXPECT_FALSE(clicked);
    EXPECT_FALSE(instance_->hasCrashed());
}

TEST_F(PluginGuiTest, WidgetFormatsAndGraphRange) {
    const struct {
        const char* format;
        bool floating;
        bool fits;
    } formats[] = {
        {"%d", false, true},      {"%5d items", false, true}, {"%%d", false, true},   {"", false, true},
        {"%s", false, false},     {"%d %d", false, false},    {"%ld", false, false},  {"%*d", false, false},
        {"%n", false, false},     {"%.3f", true, true},       {"%+08.2e", true, true}, {"%d", true, false},
        {"%f%%", true, true},     {"%", true, false},         {nullptr, true, false},
    };
    for (const auto& c : formats) {
        EXPECT_EQ(plugin_gui_format_fits(c.format, c.floating), c.fits) << (c.format ? c.format : "null");
    }
    const float values[] = {1, 5, 3};
    const struct {
        float min, max, wantMin, wantMax;
    } ranges[] = {
        {0, 0, 1, 6},        // equal: from the data, the largest scaled by 1.2
        {2, 1, 1, 6},        // reversed
        {0, 0.0001f, 1, 6},  // within 1.1920929e-4
        {0, 10, 0, 10},      // as given
    };
    for (const auto& c : ranges) {
        float min = c.min, max = c.max;
        plugin_graph_range(values, 3, &min, &max);
        EXPECT_FLOAT_EQ(min, c.wantMin);
        EXPECT_NEAR(max, c.wantMax, 1e-5);
    }
}

TEST_F(PluginGuiTest, ComboItemsAndDragFloatRanges) {
    load("fixture_good", test::kGoodUuid);
    test::LogLines log;
    // The item getter says no for index 2 and gives a null text for index 1.
    auto getter = [](void*, int32_t index, const char** text) {
        if (index == 1) {
            *text = nullptr;
            return true;
        }
        *text = index == 0 ? "zero" : "three";
        return index != 2;
    };
    int32_t current = 1;
    float value = 2.0f;
    ItemRect combo{};
    auto body = [&](KavoPluginGuiParams_s& r) {
        r.combo("Items", &current, getter, nullptr, 4);
        combo = {ImGui::GetItemRectMin(), ImGui::GetItemRectMax()};
        r.plugin_entity_gui_drag_float("Log", &value, 1.0f, 0.0f, 10.0f, "%.2f", 2.0f);
        r.plugin_entity_gui_drag_float("Linear", &value, 1.0f, 10.0f, 0.0f, "%.2f", 2.0f);
        r.plugin_entity_gui_drag_float("Plain", &value, 1.0f, 10.0f, 0.0f, "%.2f", 1.0f);
        r.inactive_combo("Greyed");
    };
    inGuiFrame(body);
    EXPECT_EQ(log.count("Falling back to linear input behaviour."), 1) << log.all();
    // Open the list: every item is asked for, the null text included.
    moveMouse(ImVec2(combo.max.x - 20, combo.centre().y));
    inGuiFrame(body);
    mouseButton(true);
    inGuiFrame(body);
    mouseButton(false);
    inGuiFrame(body);
    inGuiFrame(body);
    EXPECT_NE(ImGui::FindWindowByName("##Combo_00"), nullptr);
    EXPECT_EQ(current, 1);
    EXPECT_FALSE(instance_->hasCrashed());
}

// The SDK plug-in's panel: values change through clicks and typing.
TEST_F(PluginGuiTest, SdkPanelValuesChangeThroughInput) {
    load("gui_panel_plugin", nullptr);
    panelFrame();
    for (const char* item : {"label", "Add", "Enabled", "Mode", "Name", "Level", "Outer"}) {
        EXPECT_TRUE(rects_.count(item)) << item;
    }
    EXPECT_FALSE(rects_.count("Inner")); // Outer starts closed

    clickItem("Add");
    ASSERT_NE(option("clicks"), nullptr);
    EXPECT_EQ(option("clicks")->integer, 1);

    // The checkbox sits in the widget column.
    clickAt(ImVec2(rects_["Enabled"].min.x + KavoGuiLabelColumn() + 6, rects_["Enabled"].centre().y),
            [&] { instance_->drawPluginGui(); });
    ASSERT_NE(option("enabled"), nullptr);
    EXPECT_EQ(option("enabled")->integer, 1);

    // Typing into the name field: é and ☺ arrive whole.
    clickAt(ImVec2(rects_["Name"].max.x - 20, rects_["Name"].centre().y), [&] { instance_->drawPluginGui(); });
    for (u32 c : {u32('a'), u32(0xe9), u32(0x263a)}) {
        character(c);
    }
    panelFrame();
    panelFrame();
    ASSERT_NE(option("name"), nullptr);
    EXPECT_EQ(option("name")->text, "a\xc3\xa9\xe2\x98\xba");

    // Open the combo and choose its third item.
    clickAt(ImVec2(rects_["Mode"].max.x - 20, rects_["Mode"].centre().y), [&] { instance_->drawPluginGui(); });
    ImGuiWindow* popup = ImGui::FindWindowByName("##Combo_00");
    ASSERT_NE(popup, nullptr);
    // A few pixels above the bottom of the list: inside its last item.
    clickAt(ImVec2(popup->DC.CursorStartPos.x + 10, popup->DC.CursorMaxPos.y - 4),
            [&] { instance_->drawPluginGui(); });
    ASSERT_NE(option("mode"), nullptr);
    EXPECT_EQ(option("mode")->integer, 2);

    // Opening both nodes, then a failure inside them: the SDK releases its
    // guards while unwinding, the instance is crashed, the frame balanced.
    panelFrame();
    clickItem("Outer");
    ASSERT_TRUE(rects_.count("Inner"));
    clickItem("Inner");
    setOption("fail_in_nodes", 1);
    panelFrame();
    EXPECT_TRUE(instance_->hasCrashed());
    EXPECT_EQ(plugin_open_tree_nodes(), 0);
}

// A plug-in with a GUI of its own, painted through the host's GL loader into
// the frame: 400 points right of the left edge and 24 rows lower while the
// host's GUI is shown; the host's own Dear ImGui context is never touched.
TEST_F(PluginGuiTest, OwnGuiIsPaintedIntoTheHostFrame) {
    test::FakeView view;
    view.render[0] = view.window[0] = 480;
    view.render[1] = view.window[1] = 96;
    view.guiVisible = true;
    host_.viewHost = &view;
    load("gui_window_plugin", "eeeeeeee-2222-4333-8444-555555555555", true);
    GLuint fbo = 0, colour = 0;
    glGenFramebuffers(1, &fbo);
    glGenTextures(1, &colour);
    glBindTexture(GL_TEXTURE_2D, colour);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 480, 96, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour, 0);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGuiContext* hostContext = ImGui::GetCurrentContext();
    entity_->update(test::kIdentity, 0.016);
    EXPECT_EQ(ImGui::GetCurrentContext(), hostContext);
    const i32 viewport[4] = {0, 0, 480, 96};
    const i32 target[2] = {480, 96};
    entity_->draw(test::kIdentity, test::kIdentity, viewport, target);
    EXPECT_FALSE(entity_->hasCrashed());
    auto red = [](int x, int y) {
        u8 p[4] = {};
        glReadPixels(x, 95 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
        return p[0] == 255 && p[1] == 0 && p[2] == 0;
    };
    const struct {
        int x, y;
        bool red;
    } probes[] = {{400, 24, true}, {439, 63, true}, {400, 23, false}, {399, 40, false}, {440, 40, false}};
    for (const auto& c : probes) {
        EXPECT_EQ(red(c.x, c.y), c.red) << c.x << "," << c.y;
    }
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fbo);
    glDeleteTextures(1, &colour);
    entity_.reset(); // the painter's GL objects go while the context is current
}

} // namespace
} // namespace Kavo
