// Entity and transform texts through the clipboard forms: copy and paste
// (also with "\r\n" line ends) under a tree that lives in the project, new
// uuids for every paste, bad texts changing nothing, the transform form.
#include <gtest/gtest.h>

#include "entity/entity.h"
#include "entity/entity_clipboard.h"
#include "entity/entity_factory.h"
#include "scene/scene.h"
#include "scene/scene_test_support.h"
#include "utils/uuid.h"

namespace Kavo {
namespace {

using SceneTest::make_record;

// Puts a '\r' before each '\n' and copies the rest unchanged, so "a\nb" becomes "a\r\nb". Feed it
// plain '\n' text only: a text that already has "\r\n" would end up with "\r\r\n".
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
    // Declared before root so that it is destroyed after it: the entities are built with a pointer
    // to this host, and root's record lies in its project.
    SceneTest::TestHost host;
    std::unique_ptr<Entity> root;
    Entity* src = nullptr;
    Entity* dst = nullptr;

    void SetUp() override {
        host.project.scene_manager.scenes.emplace_back();
        // The root entity is given the address of this record, so the record has to stay where it
        // is; adding another scene later could move it.
        Config::EntitySettings& rootRecord = host.project.scene_manager.scenes[0].root_entity;
        rootRecord.id = "root";
        root = std::make_unique<Entity>(&host, &rootRecord);
        Config::EntitySettings s = make_record("src");
        s.position = {1.0f, 2.0f, 3.0f};
        s.children.push_back(make_record("inner"));
        Config::EntitySettings copy = s;
        auto e = instantiate_entity(&host, &copy, 2);
        // The entity is built from the address of the local record before that record is moved
        // into the tree. The local ends with SetUp, so getSettings() has to lead to the stored
        // record from here on.
        root->addChild(std::move(e), std::move(copy));
        Config::EntitySettings d = make_record("dst");
        auto de = instantiate_entity(&host, &d, 2);
        root->addChild(std::move(de), std::move(d));
        // The indices follow the order of the two addChild calls. These are plain observers; the
        // unique_ptrs in root's children own the entities.
        src = root->getChildren()[0].get();
        dst = root->getChildren()[1].get();
    }

    // Serializes the record tree of the project, not the entity objects, so two calls can be
    // compared to show whether anything that would be saved has changed.
    std::string projectText() {
        std::string text;
        EXPECT_TRUE(host.project.scene_manager.scenes[0].root_entity.saveToMemory(&text, true));
        return text;
    }
};

TEST_F(ClipboardFixture, PastesTwiceWithNewUuidsAlsoFromWindowsLineEnds) {
    std::string text;
    ASSERT_TRUE(make_entity_clipboard_text(*src->getSettings(), &text));
    // With a start position of 0, rfind can match only at the very beginning, which makes this a
    // prefix test.
    ASSERT_EQ(text.rfind(kEntityClipboardHeader, 0), 0u);
    EXPECT_TRUE(clipboard_holds_entity(text));
    // The context menu tests the unchanged text: "\r\n" greys its entry.
    EXPECT_FALSE(clipboard_holds_entity(crlf(text)));

    Entity* first = paste_entity_clipboard_text(dst, text);
    // Pasting is more lenient than clipboard_holds_entity: the same "\r\n" text that the check
    // above turns down must still paste.
    Entity* second = paste_entity_clipboard_text(dst, crlf(text));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(dst->getChildren().size(), 2u);
    EXPECT_EQ(dst->getChildren()[1].get(), second);
    EXPECT_EQ(SceneTest::tree_names(dst), "dst(src(inner),src(inner))");
    EXPECT_EQ(SceneTest::check_settings_pointers(root.get()), "");
    // The 3 was set in SetUp and reached this record through the "\r\n" text, so line ends must
    // not disturb the values.
    EXPECT_EQ(second->getSettings()->position.z, 3.0f);

    // Original, first paste and second paste, each with its child: six uuids, 15 pairs. The
    // children are included because renewing only the top entity's uuid would leave "inner"
    // duplicated.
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
    // The last case keeps 10 characters of the header, so it is a cut header only while the real
    // one is longer than that.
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
        // The transform paste writes straight into dst's record, and transformText is valid for
        // that form. The saved copy puts the record back, so that one legitimate paste does not
        // show up in the final comparison.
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
        // Reset in both rounds so that the "\r\n" round cannot pass on values left by the first:
        // position.y must go from 0 to 2, scale.z from 1 to 4 and lock_scale from true to false.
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

// A video entity "orig" whose first stream's capture runs (a capture kind
// in the same scene owns a capture with that stream's uuid), a second stream
// that runs nowhere, a third that clones the second, and a glTF model child.
struct ClonePasteFixture : ::testing::Test {
    using Kind = Config::PanoramaVideoStreamCaptureVideoType;
    SceneTest::TestHost host;
    // Uuids of the original's first stream, second stream and model child, kept from before the
    // paste to compare with the copy.
    Uuid running, idle, model;

    void SetUp() override {
        // Has to precede loadEntities, which must build "cam" as a CaptureEntity for the cast
        // below to succeed. TearDown replaces the entry with an empty function so that later tests
        // do not get this factory.
        register_entity_kind(Config::EntityType::remote_zirodava, [](SceneHost* h, Config::EntitySettings* s) {
            return std::make_unique<SceneTest::CaptureEntity>(h, s);
        });
        host.manager.init(&host);
        Config::EntitySettings& root = host.project.scene_manager.scenes[0].root_entity;
        Config::EntitySettings orig = make_record("orig", Config::EntityType::panorama_video);
        auto& streams = orig.typeData.panorama_video.pv.streams;
        streams.resize(3);
        streams[0].typeData.video.capture.impl = Kind::gstreamer;
        streams[1].typeData.video.capture.impl = Kind::ffmpeg;
        streams[2].typeData.video.capture.impl = Kind::clone;
        // The reference is stored as the uuid's text, not as a Uuid, which is why the tests
        // compare it through uuid_to_string.
        streams[2].typeData.video.capture.implData.clone.clone_stream = uuid_to_string(streams[1].uuid);
        running = streams[0].uuid;
        idle = streams[1].uuid;
        orig.children.push_back(make_record("model", Config::EntityType::gltf_model));
        model = orig.children[0].uuid;
        // Copies orig, so its streams, children and the uuids noted above must be final by now.
        root.children.push_back(orig);
        root.children.push_back(make_record("cam", Config::EntityType::remote_zirodava));
        host.manager.getScenes()[0]->loadEntities(&root);
        auto* cam = dynamic_cast<SceneTest::CaptureEntity*>(rootEntity()->getChildren()[1].get());
        ASSERT_NE(cam, nullptr);
        // Must be set before the rebuild for the registry to see this stream's capture as running.
        // No entity is given idle, which makes the second stream the one that runs nowhere.
        cam->captureUuids[0] = running;
        host.reg.rebuild(host.manager);
    }
    void TearDown() override { register_entity_kind(Config::EntityType::remote_zirodava, {}); }
    Entity* rootEntity() { return host.manager.getScenes()[0]->getRootEntity(); }

    // Copies "orig" and pastes it beside itself under the root. Returns the record of the new
    // entity, or nullptr when the paste fails, so callers assert on it before reading.
    Config::EntitySettings* paste(bool shareCaptures) {
        std::string text;
        EXPECT_TRUE(make_entity_clipboard_text(*rootEntity()->getChildren()[0]->getSettings(), &text));
        Entity* added = paste_entity_clipboard_text(rootEntity(), text, shareCaptures);
        return added != nullptr ? added->getSettings() : nullptr;
    }
};

TEST_F(ClonePasteFixture, PastedStreamsCloneRunningCapturesAndModelsTheirOriginals) {
    Config::EntitySettings* pasted = paste(true);
    ASSERT_NE(pasted, nullptr);
    const auto& streams = pasted->typeData.panorama_video.pv.streams;
    ASSERT_EQ(streams.size(), 3u);
    // The running capture is cloned, not opened again; the clone keeps
    // pointing at the original although the stream itself got a new uuid.
    EXPECT_EQ(streams[0].typeData.video.capture.impl, Kind::clone);
    // Here the old uuid must survive: following the stream's own renewal, as the third stream's
    // reference does, would make this stream a clone of itself.
    EXPECT_EQ(streams[0].typeData.video.capture.implData.clone.clone_stream, uuid_to_string(running));
    EXPECT_NE(streams[0].uuid, running);
    // A stream whose capture runs nowhere keeps its kind; the clone of it
    // inside the copy follows its new uuid.
    EXPECT_EQ(streams[1].typeData.video.capture.impl, Kind::ffmpeg);
    EXPECT_NE(streams[1].uuid, idle);
    EXPECT_EQ(streams[2].typeData.video.capture.implData.clone.clone_stream, uuid_to_string(streams[1].uuid));
    // The copied model shows the original's loaded model.
    ASSERT_EQ(pasted->children.size(), 1u);
    EXPECT_EQ(pasted->children[0].typeData.gltf_model.clone_model, model);
    EXPECT_NE(pasted->children[0].uuid, model);
}

TEST_F(ClonePasteFixture, OwnCapturesPasteLeavesStreamsAndModelsAlone) {
    Config::EntitySettings* pasted = paste(false);
    ASSERT_NE(pasted, nullptr);
    const auto& streams = pasted->typeData.panorama_video.pv.streams;
    ASSERT_EQ(streams.size(), 3u);
    EXPECT_EQ(streams[0].typeData.video.capture.impl, Kind::gstreamer);
    EXPECT_NE(streams[0].uuid, running);
    // References inside the copy are renewed even when captures are not shared; otherwise the
    // third stream would still clone the original's second stream.
    EXPECT_EQ(streams[2].typeData.video.capture.implData.clone.clone_stream, uuid_to_string(streams[1].uuid));
    ASSERT_EQ(pasted->children.size(), 1u);
    EXPECT_TRUE(pasted->children[0].typeData.gltf_model.clone_model.isNil());
}

// A clone is never pointed at itself, and texts that are no uuid stay as they are.
TEST(CloneStreamRemap, SkipsTheStreamsOwnUuidAndForeignTexts) {
    using Kind = Config::PanoramaVideoStreamCaptureVideoType;
    Config::EntitySettings record = make_record("v", Config::EntityType::panorama_video);
    auto& streams = record.typeData.panorama_video.pv.streams;
    streams.resize(2);
    // Belongs to no stream here; it only serves as the value to be replaced.
    const Uuid old = generate_uuid();
    const Uuid other = generate_uuid();
    for (auto& s : streams) {
        s.typeData.video.capture.impl = Kind::clone;
        s.typeData.video.capture.implData.clone.clone_stream = uuid_to_string(old);
    }
    streams[1].typeData.video.capture.implData.clone.clone_stream = "camera 1";
    // The copy is taken after the streams are set up, so the nested record has the same stream
    // uuids and references as its parent.
    Config::EntitySettings nested = record;
    record.children.push_back(nested);
    PodVec<Config::UuidRemap> remap;
    // Two entries share the same old uuid. For stream 0 the first would point it at itself and is
    // passed over, so the second applies and the result is other. The nested copy has the same
    // stream uuid and ends the same way.
    remap.push(Config::UuidRemap{old, streams[0].uuid});
    remap.push(Config::UuidRemap{old, other});
    remap_clone_stream_uuids(&record, remap);
    EXPECT_EQ(streams[0].typeData.video.capture.implData.clone.clone_stream, uuid_to_string(other));
    EXPECT_EQ(streams[1].typeData.video.capture.implData.clone.clone_stream, "camera 1");
    const auto& inner = record.children[0].typeData.panorama_video.pv.streams;
    EXPECT_EQ(inner[0].typeData.video.capture.implData.clone.clone_stream, uuid_to_string(other))
        << "children are walked too";
}

} // namespace
} // namespace Kavo
