// The entity tree GUI: rows in headless Dear ImGui frames with scripted mouse
// input (a row click selects and a second deselects, the arrow opens and
// closes without selecting, property rows write only on an edit), and the
// clipboard actions of the add/remove row through the real X clipboard of a
// hidden window on a private Xvfb (copy, cut, paste, "\r\n" text, two pastes
// with distinct uuids, bad text changing nothing).
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "entity/entity.h"
#include "entity/entity_clipboard.h"
#include "entity/entity_factory.h"
#include "gui/imgui_user.h"
#include "gui_test_support.h"
#include "scene/scene_test_support.h"
#include "window/window_callbacks.h"

namespace Kavo {
namespace {

using SceneTest::make_record;

struct WindowHost : SceneTest::TestHost {
    Window* window = nullptr;
    Window* getWindow() override { return window; }
};

// root (in the project) with a(a1) and b.
struct Tree {
    WindowHost host;
    std::unique_ptr<Entity> root;

    Tree() {
        host.project.scene_manager.scenes.emplace_back();
        Config::EntitySettings& rootRecord = host.project.scene_manager.scenes[0].root_entity;
        rootRecord.id = "root";
        root = std::make_unique<Entity>(&host, &rootRecord);
        Config::EntitySettings a = make_record("a");
        a.children.push_back(make_record("a1"));
        Config::EntitySettings b = make_record("b");
        for (Config::EntitySettings* r : {&a, &b}) {
            Config::EntitySettings record = *r;
            auto e = instantiate_entity(&host, &record, 2);
            root->addChild(std::move(e), std::move(record));
        }
    }
    Entity* a() { return root->getChildren()[0].get(); }
    Entity* b() { return root->getChildren()[1].get(); }
};

class EntityTreeRows : public test::GuiFixture {
protected:
    void SetUp() override {
        test::GuiFixture::SetUp();
        KavoSetGuiScale(1.0f);
        makeContext();
    }
    void click(ImVec2 p, const std::function<void()>& body) {
        clickAt(p, body);
        frame(body);
    }
    Tree tree;
    GuiParameters gui;
    ImVec2 origin;
    std::function<void()> body = [this] {
        origin = ImGui::GetCursorScreenPos();
        tree.root->drawGui(&gui);
    };
    // Row i of the open tree (root 0, a 1, a1 2, b 3) at indentation depth.
    ImVec2 labelOf(int row, int depth) const {
        return ImVec2(origin.x + ImGui::GetStyle().IndentSpacing * static_cast<float>(depth) + 60,
                      origin.y + ImGui::GetTextLineHeightWithSpacing() * static_cast<float>(row) + 6);
    }
    ImVec2 arrowOf(int row, int depth) const {
        ImVec2 p = labelOf(row, depth);
        p.x -= 54;
        return p;
    }
};

TEST_F(EntityTreeRows, RowClickSelectsSecondDeselectsArrowOnlyToggles) {
    frame(body);
    frame(body);
    ASSERT_TRUE(tree.a()->rowOpen);
    click(labelOf(3, 1), body);
    EXPECT_EQ(gui.selected, tree.b());
    click(labelOf(3, 1), body);
    EXPECT_EQ(gui.selected, nullptr);

    click(labelOf(1, 1), body);
    ASSERT_EQ(gui.selected, tree.a());
    // The arrow closes and opens "a" and leaves the selection alone.
    click(arrowOf(1, 1), body);
    EXPECT_FALSE(tree.a()->rowOpen);
    EXPECT_EQ(gui.selected, tree.a());
    click(arrowOf(1, 1), body);
    EXPECT_TRUE(tree.a()->rowOpen);
    EXPECT_EQ(gui.selected, tree.a());
    // With "a" closed, b moves up to row 2.
    click(arrowOf(1, 1), body);
    click(labelOf(2, 1), body);
    EXPECT_EQ(gui.selected, tree.b());
}

TEST_F(EntityTreeRows, PropertyRowsWriteOnlyOnAnEdit) {
    Entity* a = tree.a();
    float eyeRowY = 0;
    auto props = [&] {
        a->drawGuiProperties(&gui);
        eyeRowY = ImGui::GetItemRectMin().y;
    };
    // The first draw shows the rotations as angles; after it viewing writes nothing.
    frame(props);
    std::string before;
    ASSERT_TRUE(a->getSettings()->saveToMemory(&before, true));
    for (int i = 0; i < 5; ++i) {
        frame(props);
    }
    std::string after;
    ASSERT_TRUE(a->getSettings()->saveToMemory(&after, true));
    EXPECT_EQ(after, before) << "viewing the panel changed the record";

    // "Post Rotation" shows for an identity quaternion (first stored
    // component 1), not for zero Euler angles: the eye row moves down.
    a->getSettings()->rotation = Rotation::fromEulerDeg(Vec3{0, 0, 0});
    frame(props);
    const float withoutPost = eyeRowY;
    a->getSettings()->rotation = Rotation::identity();
    frame(props);
    EXPECT_GT(eyeRowY, withoutPost);

    // Hidden transform rows hold for one draw only.
    a->setHideTransformGui();
    frame(props);
    const float hidden = eyeRowY;
    frame(props);
    EXPECT_LT(hidden, eyeRowY);
}

// --- The add/remove row against the X clipboard ---

class EntityClipboardDisplay : public ::testing::Test {
protected:
    void SetUp() override {
        // The X clipboard of a private Xvfb.
        window = test::make_hidden_window("entity clipboard test");
        ASSERT_NE(window, nullptr);
        glfw = window->getGlfwWindow();
        tree.host.window = window.get();
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(800, 600);
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    }
    void TearDown() override {
        ImGui::DestroyContext();
        if (window) {
            test::run_render_thread(*window, [&] { window->stopCallbacks(); });
        }
    }
    // One frame of the selected entity's add/remove row after the key (with
    // Ctrl, and Shift when asked) was pressed; 0 presses nothing.
    void rowFrame(Entity* selected, int key, bool shift = false) {
        if (key != 0) {
            window_key_callback(glfw, GLFW_KEY_LEFT_CONTROL, 37, GLFW_PRESS, GLFW_MOD_CONTROL);
            if (shift) {
                window_key_callback(glfw, GLFW_KEY_LEFT_SHIFT, 50, GLFW_PRESS, GLFW_MOD_SHIFT | GLFW_MOD_CONTROL);
            }
            const int mods = GLFW_MOD_CONTROL | (shift ? GLFW_MOD_SHIFT : 0);
            window_key_callback(glfw, key, 0, GLFW_PRESS, mods);
        }
        test::run_render_thread(*window, [&] {
            window->updateInput();
            ImGui::NewFrame();
            ImGui::Begin("Tree");
            gui.selected = selected;
            selected->drawAddRemoveGui(&gui);
            ImGui::End();
            ImGui::Render();
        });
        if (key != 0) {
            window_key_callback(glfw, key, 0, GLFW_RELEASE, 0);
            window_key_callback(glfw, GLFW_KEY_LEFT_SHIFT, 50, GLFW_RELEASE, 0);
            window_key_callback(glfw, GLFW_KEY_LEFT_CONTROL, 37, GLFW_RELEASE, 0);
            test::run_render_thread(*window, [&] { window->updateInput(); });
        }
    }
    std::string clipboard() {
        std::string text;
        test::run_render_thread(*window, [&] { text = window->getClipboardText(); });
        return text;
    }
    void setClipboard(const std::string& text) {
        test::run_render_thread(*window, [&] { window->setClipboardText(text); });
    }

    std::unique_ptr<Window> window;
    GLFWwindow* glfw = nullptr;
    Tree tree;
    GuiParameters gui;
};

TEST_F(EntityClipboardDisplay, CopyCutPasteThroughTheWindowClipboard) {
    Entity* b = tree.b();
    rowFrame(b, GLFW_KEY_C);
    const std::string copied = clipboard();
    ASSERT_TRUE(clipboard_holds_entity(copied)) << copied;
    const char* x = glfwGetClipboardString(glfw);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(std::string(x), copied);

    // Two pastes under "a": two new children with their own uuids.
    Entity* a = tree.a();
    rowFrame(a, GLFW_KEY_V);
    rowFrame(a, GLFW_KEY_V, true);
    ASSERT_EQ(a->getChildren().size(), 3u);
    EXPECT_EQ(SceneTest::tree_names(a), "a(a1,b,b)");
    EXPECT_NE(a->getChildren()[1]->getUuid(), a->getChildren()[2]->getUuid());
    EXPECT_NE(a->getChildren()[1]->getUuid(), b->getUuid());
    EXPECT_EQ(gui.selected, a->getChildren()[2].get());

    // Windows line ends paste the same.
    std::string crlf;
    for (char c : copied) {
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    setClipboard(crlf);
    rowFrame(a, GLFW_KEY_V);
    EXPECT_EQ(a->getChildren().size(), 4u);

    // Bad text changes nothing.
    for (const std::string& bad : {std::string("not an entity"), std::string(kEntityClipboardHeader) + "{{{"}) {
        setClipboard(bad);
        rowFrame(a, GLFW_KEY_V);
        EXPECT_EQ(a->getChildren().size(), 4u) << bad;
    }

    // Cut: the clipboard takes "b" and "b" leaves at the parent's removal pass.
    const Uuid bUuid = b->getUuid();
    rowFrame(b, GLFW_KEY_X);
    ASSERT_TRUE(clipboard_holds_entity(clipboard()));
    EXPECT_EQ(gui.selected, nullptr);
    tree.root->processChildRemovals(nullptr);
    ASSERT_EQ(tree.root->getChildren().size(), 1u);
    EXPECT_EQ(tree.root->findByUuid(bUuid), nullptr);
    EXPECT_EQ(SceneTest::check_settings_pointers(tree.root.get()), "");

    // The root cannot be cut or deleted.
    rowFrame(tree.root.get(), GLFW_KEY_X);
    rowFrame(tree.root.get(), 0);
    EXPECT_EQ(tree.root->getChildren().size(), 1u);
}

} // namespace
} // namespace Kavo
