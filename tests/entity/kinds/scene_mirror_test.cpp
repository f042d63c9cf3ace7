// The scene mirror: the index form of older files becomes the scene's uuid;
// the mirrored tree is drawn under the mirror's transform; a scene holding a
// mirror is never drawn through one; the picker leaves out the own scene.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "entity/entity_factory.h"
#include "entity/scene_mirror.h"
#include "scene/scene.h"
#include "scene_test_support.h"

namespace Kavo {
namespace {

// Records the model matrix of every draw.
class DrawProbe : public Entity {
public:
    using Entity::Entity;
    std::vector<Mat4>* draws = nullptr;

protected:
    void doDraw(DrawParameters*, const Mat4* model, const Mat4*) override {
        if (draws != nullptr) {
            draws->push_back(*model);
        }
    }
};

class SceneMirrorTest : public ::testing::Test {
protected:
    void SetUp() override {
        host.manager.init(&host);
        host.manager.addScene();
        host.manager.addScene();
        host.reg.rebuild(host.manager);
    }
    Scene& scene(size_t i) { return *host.manager.getScenes()[i]; }

    DrawProbe* addProbe(Scene& s) {
        auto probe = std::make_unique<DrawProbe>(&host, nullptr);
        DrawProbe* raw = probe.get();
        raw->draws = &draws;
        s.getRootEntity()->addChild(std::move(probe), Config::EntitySettings{});
        return raw;
    }
    SceneMirror* addMirror(Scene& s, const Uuid& master, i32 index = -1) {
        Config::EntitySettings record;
        record.type = Config::EntityType::scene_mirror;
        record.typeData.scene_mirror.master = master;
        record.typeData.scene_mirror.scene = index;
        auto mirror = std::make_unique<SceneMirror>(&host, nullptr);
        SceneMirror* raw = mirror.get();
        s.getRootEntity()->addChild(std::move(mirror), record);
        return raw;
    }
    static void updateAndDraw(Entity& e, const Mat4& parent) {
        UpdateParameters params;
        e.update(&params, parent);
        DrawParameters draw;
        e.draw(&draw, Mat4::identity(), Mat4::identity());
    }

    SceneTest::TestHost host;
    std::vector<Mat4> draws;
};

TEST_F(SceneMirrorTest, IndexFormIsResolvedOnce) {
    struct Case {
        i32 index;
        Uuid master;
        size_t expectedScene; // 3 = stays nil
    };
    const Uuid other = generate_uuid();
    const Case cases[] = {
        {5, Uuid{}, 2},   // clamped to the last of three scenes
        {1, Uuid{}, 1},   // the scene at the index
        {-1, Uuid{}, 3},  // no index, no scene
        {0, other, 99},   // a master is kept (even one naming no scene); the index is not consumed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "index " << c.index);
        SceneMirror* mirror = addMirror(scene(0), c.master, c.index);
        UpdateParameters params;
        mirror->update(&params, Mat4::identity());
        const Config::SceneMirrorSettings& s = mirror->getSettings()->typeData.scene_mirror;
        if (c.expectedScene == 99) {
            EXPECT_EQ(s.master, other);
            EXPECT_EQ(s.scene, c.index);
        } else if (c.expectedScene == 3) {
            EXPECT_TRUE(s.master.isNil());
            EXPECT_EQ(s.scene, -1);
        } else {
            EXPECT_EQ(s.master, scene(c.expectedScene).getUuid());
            EXPECT_EQ(s.scene, -1);
        }
    }
}

TEST_F(SceneMirrorTest, DrawsTheOtherSceneUnderItsTransform) {
    addProbe(scene(1));
    SceneMirror* mirror = addMirror(scene(0), scene(1).getUuid());
    mirror->getSettings()->position = Vec3{3, 0, -2};
    const Mat4 parent = Mat4::translation(Vec3{0, 1, 0});
    updateAndDraw(*mirror, parent);
    ASSERT_EQ(draws.size(), 1u);
    // Moving the mirror moves the mirrored content with it.
    const Vec3 at{draws[0].m[12], draws[0].m[13], draws[0].m[14]};
    EXPECT_FLOAT_EQ(at.x, 3.0f);
    EXPECT_FLOAT_EQ(at.y, 1.0f);
    EXPECT_FLOAT_EQ(at.z, -2.0f);

    // A master naming no scene draws nothing and stays as it is.
    const Uuid gone = generate_uuid();
    mirror->getSettings()->typeData.scene_mirror.master = gone;
    draws.clear();
    updateAndDraw(*mirror, parent);
    EXPECT_TRUE(draws.empty());
    EXPECT_EQ(mirror->getSettings()->typeData.scene_mirror.master, gone);
}

TEST_F(SceneMirrorTest, ScenesHoldingMirrorsAreNeverMirrored) {
    // Scene 1 holds content and, deep down, a mirror of scene 2; scene 0
    // mirrors scene 1 and draws nothing; two scenes mirroring each other draw nothing.
    addProbe(scene(1));
    addProbe(scene(2));
    DrawProbe* holder = addProbe(scene(1));
    auto nested = std::make_unique<SceneMirror>(&host, nullptr);
    Config::EntitySettings nestedRecord;
    nestedRecord.type = Config::EntityType::scene_mirror;
    nestedRecord.typeData.scene_mirror.master = scene(2).getUuid();
    holder->addChild(std::move(nested), nestedRecord);
    SceneMirror* outer = addMirror(scene(0), scene(1).getUuid());
    updateAndDraw(*outer, Mat4::identity());
    EXPECT_TRUE(draws.empty()) << "a scene holding a mirror was drawn through a mirror";

    // The nested mirror itself shows scene 2, which holds no mirror.
    updateAndDraw(*scene(1).getRootEntity(), Mat4::identity());
    EXPECT_EQ(draws.size(), 3u) << "two probes of scene 1 and the mirrored probe of scene 2";

    // A loop: scene 2 mirrors scene 0 (which holds a mirror) - nothing.
    draws.clear();
    SceneMirror* back = addMirror(scene(2), scene(0).getUuid());
    updateAndDraw(*back, Mat4::identity());
    EXPECT_TRUE(draws.empty());
    EXPECT_TRUE(SceneMirror::treeHoldsMirror(scene(0).getRootEntity()));
    EXPECT_FALSE(SceneMirror::treeHoldsMirror(nullptr));
}

TEST_F(SceneMirrorTest, FactoryMakesTheKind) {
    register_scene_mirror_entity_kind();
    Config::EntitySettings record;
    record.type = Config::EntityType::scene_mirror;
    std::unique_ptr<Entity> made = instantiate_entity(&host, &record, 2);
    ASSERT_NE(dynamic_cast<SceneMirror*>(made.get()), nullptr);
    EXPECT_STREQ(made->getTypeName(), "Scene Mirror");
    register_entity_kind(Config::EntityType::scene_mirror, {});
}

} // namespace
} // namespace Kavo
