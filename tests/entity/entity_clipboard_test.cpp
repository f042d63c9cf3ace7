// Entity and transform texts through the clipboard forms: copy and paste
// (also with "\r\n" line ends) under a tree that lives in the project, new
// uuids for every paste, bad texts changing nothing, the transform form.
#include <gtest/gtest.h>

#include "entity/entity.h"
#include "entity/entity_clipboard.h"
#include "entity/entity_factory.h"
#include "scene/scene_test_support.h"

namespace Kavo {
namespace {

using SceneTest::make_record;

std::string crlf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') {
            out += '\r';
        }
        out += c;
    }
    return out;
}

// A scene of the project whose root holds "src" (with a child "inner") and "dst".
struct ClipboardFixture : ::testing::Test {
    SceneTest::TestHost host;
    std::unique_ptr<Entity> root;
    Entity* src = nullptr;
    Entity* dst = nullptr;

    void SetUp() override {
        host.project.scene_manager.scenes.emplace_back();
        Config::EntitySettings& rootRecord = host.project.scene_manager.scenes[0].root_entity;
        rootRecord.id = "root";
        root = std::make_unique<Entity>(&host, &rootRecord);
        Config::EntitySettings s = make_record("src");
        s.position = {1.0f, 2.0f, 3.0f};
        s.children.push_back(make_record("inner"));
        Config::EntitySettings copy = s;
        auto e = instantiate_entity(&host, &copy, 2);
        root->addChild(std::move(e), std::move(copy));
        Config::EntitySettings d = make_record("dst");
        auto de = instantiate_entity(&host, &d, 2);
        root->addChild(std::move(de), std::move(d));
        src = root->getChildren()[0].get();
        dst = root->getChildren()[1].get();
    }

    std::string projectText() {
        std::string text;
        EXPECT_TRUE(host.project.scene_manager.scenes[0].root_entity.saveToMemory(&text, true));
        return text;
    }
};

TEST_F(ClipboardFixture, PastesTwiceWithNewUuidsAlsoFromWindowsLineEnds) {
    std::string text;
    ASSERT_TRUE(make_entity_clipboard_text(*src->getSettings(), &text));
    ASSERT_EQ(text.rfind(kEntityClipboardHeader, 0), 0u);
    EXPECT_TRUE(clipboard_holds_entity(text));
    // The context menu tests the unchanged text: "\r\n" greys its entry.
    EXPECT_FALSE(clipboard_holds_entity(crlf(text)));

    Entity* first = paste_entity_clipboard_text(dst, text);
    Entity* second = paste_entity_clipboard_text(dst, crlf(text));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(dst->getChildren().size(), 2u);
    EXPECT_EQ(dst->getChildren()[1].get(), second);
    EXPECT_EQ(SceneTest::tree_names(dst), "dst(src(inner),src(inner))");
    EXPECT_EQ(SceneTest::check_settings_pointers(root.get()), "");
    EXPECT_EQ(second->getSettings()->position.z, 3.0f);

    const Uuid uuids[] = {src->getUuid(), src->getChildren()[0]->getUuid(), first->getUuid(),
                          first->getChildren()[0]->getUuid(), second->getUuid(),
                          second->getChildren()[0]->getUuid()};
    for (size_t i = 0; i < std::size(uuids); ++i) {
        for (size_t j = i + 1; j < std::size(uuids); ++j) {
            EXPECT_NE(uuids[i], uuids[j]) << i << " " << j;
        }
    }
    // The project holds the pasted records.
    EXPECT_EQ(host.project.scene_manager.scenes[0].root_entity.children[1].children.size(), 2u);
}

TEST_F(ClipboardFixture, BadTextsChangeNothing) {
    std::string entityText;
    ASSERT_TRUE(make_entity_clipboard_text(*src->getSettings(), &entityText));
    std::string transformText;
    ASSERT_TRUE(make_transform_clipboard_text(*src->getSettings(), &transformText));
    const std::string body = entityText.substr(std::strlen(kEntityClipboardHeader));
    const std::string cases[] = {
        "",
        "hello",
        body,                                          // no header
        std::string(" ") + entityText,                 // header not at the start
        std::string(kEntityClipboardHeader) + "{{{ id = ", // does not parse
        std::string(kEntityClipboardHeader) + "type = \"no_such_kind\";",
        transformText,                                 // the other form
        std::string(kEntityClipboardHeader, 10),       // a cut header
    };
    const std::string before = projectText();
    for (const std::string& text : cases) {
        EXPECT_EQ(paste_entity_clipboard_text(dst, text), nullptr) << text;
        Config::EntitySettings record = *dst->getSettings();
        const bool pasted = paste_transform_clipboard_text(text, dst->getSettings());
        if (text != transformText) {
            EXPECT_FALSE(pasted) << text;
        }
        *dst->getSettings() = record;
    }
    EXPECT_TRUE(dst->getChildren().empty());
    EXPECT_EQ(projectText(), before);
}

TEST_F(ClipboardFixture, TransformFormCarriesOnlyTheTransform) {
    Config::EntitySettings& s = *src->getSettings();
    s.scale = {2.0f, 3.0f, 4.0f};
    s.lock_scale = false;
    s.rotation_order = RotationOrder::z_y_x;
    std::string text;
    ASSERT_TRUE(make_transform_clipboard_text(s, &text));
    ASSERT_EQ(text.rfind(kTransformClipboardHeader, 0), 0u);
    EXPECT_EQ(text.find("src"), std::string::npos) << "the name is not part of the transform";

    for (const std::string& form : {text, crlf(text)}) {
        Config::EntitySettings& d = *dst->getSettings();
        d.position = {};
        d.scale = {1.0f, 1.0f, 1.0f};
        d.lock_scale = true;
        ASSERT_TRUE(paste_transform_clipboard_text(form, &d));
        EXPECT_EQ(d.position.y, 2.0f);
        EXPECT_EQ(d.scale.z, 4.0f);
        EXPECT_FALSE(d.lock_scale);
        EXPECT_EQ(d.rotation_order, RotationOrder::z_y_x);
        EXPECT_EQ(d.id, "dst");
    }
}

} // namespace
} // namespace Kavo
