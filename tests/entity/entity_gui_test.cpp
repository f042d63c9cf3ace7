// The entity tree GUI: rows in headless Dear ImGui frames with scripted mouse
// input (a row click selects and a second deselects, the arrow opens and
// closes without selecting, property rows write only on an edit), and the
// clipboard actions of the add/remove row through the real X clipboard of a
// hidden window on a private Xvfb (copy, cut, paste, "\r\n" text, two pastes
// with distinct uuids, bad text changing nothing).
#include <algorithm>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "entity/entity.h"
#include "entity/entity_clipboard.h"
#include "entity/entity_factory.h"
#include "gui/imgui_user.h"
#include "gui_test_support.h"
#include "scene/scene.h"
#include "scene/scene_test_support.h"
#include "utils/uuid.h"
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

// Loads one scene of the root record into the host's scene manager; it becomes active.
void load_one_scene(SceneTest::TestHost& host, const Config::EntitySettings& root) {
    Config::SceneSettings scene;
    scene.scene_id = 1;
    scene.root_entity = root;
    host.project.scene_manager.scenes.push_back(scene);
    host.project.scene_manager.next_scene_id = 2;
    host.manager.attach(&host);
    host.manager.loadScenesFromProject();
}

// --- The scene's tree window: dragging rows onto rows ---

// A project of one scene: root with a(a1) and b, loaded by the scene manager.
class SceneTreeWindow : public test::GuiFixture {
protected:
    void SetUp() override {
        test::GuiFixture::SetUp();
        KavoSetGuiScale(1.0f);
        makeContext();
        host.window = window.get();
        Config::EntitySettings rootRecord = make_record("root");
        Config::EntitySettings a = make_record("a");
        a.children.push_back(make_record("a1"));
        rootRecord.children.push_back(a);
        rootRecord.children.push_back(make_record("b"));
        load_one_scene(host, rootRecord);
        ASSERT_NE(host.manager.getActiveScene(), nullptr);
    }
    Scene& scene() { return *host.manager.getActiveScene(); }
    Entity* root() { return scene().getRootEntity(); }
    // Row i of the open tree (root 0, a 1, a1 2, b 3) at a depth, dx from the row's left edge.
    ImVec2 rowAt(int row, int depth, float dx) const {
        return ImVec2(origin.x + ImGui::GetStyle().IndentSpacing * static_cast<float>(depth) + dx,
                      origin.y + ImGui::GetTextLineHeightWithSpacing() * static_cast<float>(row) + 6);
    }
    // Presses on one row, moves over another and releases there.
    void drag(ImVec2 from, ImVec2 to) {
        moveMouse(from);
        frame(body);
        frame(body);
        mouseButton(true);
        frame(body);
        moveMouse(ImVec2(from.x + 4, from.y));
        frame(body);
        moveMouse(to);
        frame(body);
        frame(body);
        mouseButton(false);
        frame(body);
        frame(body);
    }
    WindowHost host;
    ImVec2 origin;
    std::function<void()> body = [this] {
        origin = ImGui::GetCursorScreenPos();
        scene().drawEntityTree();
    };
};

TEST_F(SceneTreeWindow, DragsRelocateAsChildOrAsSibling) {
    frame(body);
    frame(body);
    // Onto a's label: b becomes a's first child.
    drag(rowAt(3, 1, 60), rowAt(1, 1, 60));
    EXPECT_EQ(SceneTest::tree_names(root()), "root(a(b,a1))");
    EXPECT_EQ(SceneTest::check_settings_pointers(root()), "");
    EXPECT_EQ(SceneTest::record_names(host.project.scene_manager.scenes[0].root_entity), "root(a(b,a1))");

    // Within 27 pixels of a1's left edge (now row 3): b goes after a1.
    drag(rowAt(2, 2, 60), rowAt(3, 2, 10));
    EXPECT_EQ(SceneTest::tree_names(root()), "root(a(a1,b))");

    // A row dropped onto its own subtree, or the root dragged, changes nothing.
    drag(rowAt(1, 1, 60), rowAt(3, 2, 60));
    drag(rowAt(0, 0, 60), rowAt(1, 1, 60));
    EXPECT_EQ(SceneTest::tree_names(root()), "root(a(a1,b))");
    EXPECT_EQ(SceneTest::check_settings_pointers(root()), "");
    EXPECT_EQ(scene().getGuiParameters().dragged, nullptr);
}

TEST_F(SceneTreeWindow, PropertiesWindowDeletesAtOnceAndForgetsTheRow) {
    Entity* b = root()->getChildren()[1].get();
    scene().setSelectedEntity(b);
    // A drag of the row in progress: the tree window must not follow it after the removal.
    scene().getGuiParameters().dragged = b;
    scene().getGuiParameters().hovered = b;
    root()->queueChildRemoval(b);
    frame([this] { scene().drawEntityProperties(true, true); });
    EXPECT_EQ(SceneTest::tree_names(root()), "root(a(a1))");
    EXPECT_TRUE(scene().getGuiParameters().propertiesFlag);
    EXPECT_EQ(scene().getSelectedEntity(), nullptr);
    EXPECT_EQ(scene().getGuiParameters().dragged, nullptr);
    EXPECT_EQ(scene().getGuiParameters().hovered, nullptr);
    frame([this] { scene().drawEntityProperties(false, false); });
    EXPECT_FALSE(scene().getGuiParameters().propertiesFlag);
}

// --- The add-entity menu with a scripted entry ---

struct PluginHost : SceneTest::TestHost {
    using SceneTest::TestHost::TestHost;
    std::vector<PluginEntityTypeInfo> types;
    std::vector<PluginEntityTypeInfo> getPluginEntityTypes() override { return types; }
};

class AddEntityMenu : public test::GuiFixture {
protected:
    void SetUp() override {
        test::GuiFixture::SetUp();
        makeContext();
    }
    // Draws the menu once under the parent, clicking the entry whose text
    // (after its glyph) is `click`; the entries seen, "-" marking disabled ones.
    std::vector<std::string> run(SceneHost* host, Entity* parent, const std::string& click, Entity** added) {
        std::vector<std::string> seen;
        *added = nullptr;
        frame([&] {
            *added = draw_add_entity_menu(host, parent, [&](const char* label, bool enabled) {
                const std::string text = std::string(label).substr(3);
                seen.push_back(enabled ? text : "-" + text);
                return text == click;
            });
        });
        return seen;
    }
    static bool has(const std::vector<std::string>& seen, const std::string& entry) {
        return std::find(seen.begin(), seen.end(), entry) != seen.end();
    }
};

TEST_F(AddEntityMenu, EntriesMakeTheirKindsInPlace) {
    SceneTest::TestHost host(2);
    load_one_scene(host, make_record(""));
    Entity* root = host.manager.getActiveScene()->getRootEntity();

    struct Case {
        const char* entry;
        Config::EntityType type;
        Vec3 position;
        Vec3 scale;
    };
    const Case cases[] = {
        {"Entity", Config::EntityType::entity, {0, 0, 0}, {1, 1, 1}},
        {"2D Video", Config::EntityType::panorama_video, {0, 0, -3}, {1, 1, 1}},
        {"2D Image", Config::EntityType::image, {0, 0, -3}, {1, 1, 1}},
        {"Text", Config::EntityType::text, {0, 0, -0.5f}, {1, 1, 1}},
        {"Remote Zirodava", Config::EntityType::remote_zirodava, {1.4f, 0.6f, -2}, {0.5f, 0.5f, 0.5f}},
        {"Flexbox Group", Config::EntityType::flexbox_group, {0, 0, 0}, {1, 1, 1}},
        {"Output Alignment", Config::EntityType::output_alignment, {0, 0, 0}, {1, 1, 1}},
    };
    std::vector<Uuid> uuids;
    for (const Case& c : cases) {
        Entity* added = nullptr;
        run(&host, root, c.entry, &added);
        ASSERT_NE(added, nullptr) << c.entry;
        EXPECT_EQ(added, root->getChildren().back().get()) << c.entry;
        const Config::EntitySettings& r = *added->getSettings();
        EXPECT_EQ(r.type, c.type) << c.entry;
        EXPECT_EQ(r.position.z, c.position.z) << c.entry;
        EXPECT_EQ(r.position.x, c.position.x) << c.entry;
        EXPECT_EQ(r.scale.x, c.scale.x) << c.entry;
        EXPECT_FALSE(r.uuid.isNil()) << c.entry;
        uuids.push_back(r.uuid);
    }
    const auto& video = root->getChildren()[1]->getSettings()->typeData.panorama_video.pv;
    EXPECT_EQ(video.type, Config::PanoramaVideoType::flat_video_config);
    std::sort(uuids.begin(), uuids.end(), [](const Uuid& a, const Uuid& b) { return uuid_to_string(a) < uuid_to_string(b); });
    EXPECT_EQ(std::adjacent_find(uuids.begin(), uuids.end()), uuids.end()) << "two entities share a uuid";
    EXPECT_EQ(SceneTest::check_settings_pointers(root), "");

    // One output alignment per scene; no click on a disabled entry creates anything.
    Entity* added = nullptr;
    const size_t before = root->getChildren().size();
    std::vector<std::string> seen = run(&host, root, "Output Alignment", &added);
    EXPECT_TRUE(has(seen, "-Output Alignment"));
    EXPECT_EQ(added, nullptr);
    EXPECT_EQ(root->getChildren().size(), before);
    // Nothing clicked, nothing made.
    run(&host, root, "", &added);
    EXPECT_EQ(added, nullptr);
}

TEST_F(AddEntityMenu, EntriesFollowTheApplicationAndTheScene) {
    struct Case {
        i32 application;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    const Case cases[] = {
        {2, {"Output Alignment", "Remote Zirodava", "Remote Stitched Video"}, {"Zirodava Configurator"}},
        {0, {"Zirodava Configurator", "Remote Zirodava"}, {"Output Alignment", "-Output Alignment"}},
        {1, {"Flexbox", "Calibration Sphere"}, {"Remote Zirodava", "Zirodava Configurator", "Output Alignment"}},
    };
    for (const Case& c : cases) {
        SceneTest::TestHost host(c.application);
        load_one_scene(host, make_record(""));
        Entity* added = nullptr;
        const std::vector<std::string> seen = run(&host, host.manager.getActiveScene()->getRootEntity(), "", &added);
        EXPECT_EQ(seen.front(), "Entity");
        for (const std::string& entry : c.present) {
            EXPECT_TRUE(has(seen, entry)) << "application " << c.application << ": " << entry;
        }
        for (const std::string& entry : c.absent) {
            EXPECT_FALSE(has(seen, entry)) << "application " << c.application << ": " << entry;
        }
    }

    // A flexbox anywhere in the active scene greys "Flexbox" but not "Flexbox Group".
    PluginHost host(2);
    Config::EntitySettings rootRecord = make_record("");
    Config::EntitySettings group = make_record("group");
    group.children.push_back(make_record("box", Config::EntityType::flexbox));
    rootRecord.children.push_back(group);
    host.types = {{"5c4e2f7a-0000-4000-8000-000000000001", "Weather"}, {"5c4e2f7a-0000-4000-8000-000000000002", "Clock"}};
    load_one_scene(host, rootRecord);
    Entity* first = host.manager.getActiveScene()->getRootEntity()->getChildren()[0].get();
    Entity* added = nullptr;
    const std::vector<std::string> seen = run(&host, first, "Clock", &added);
    EXPECT_TRUE(has(seen, "-Flexbox"));
    EXPECT_TRUE(has(seen, "Flexbox Group"));
    EXPECT_EQ(seen.back(), "Clock");
    EXPECT_EQ(seen[seen.size() - 2], "Weather");
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->getSettings()->type, Config::EntityType::plugin_entity);
    EXPECT_EQ(added->getSettings()->typeData.plugin_entity.type_id, "5c4e2f7a-0000-4000-8000-000000000002");
    EXPECT_EQ(added->getSettings()->typeData.plugin_entity.type_name, "Clock");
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
        ImGui::GetIO().IniFilename = nullptr;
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
