#pragma once
// A host for the scene model without the engine: a live and a saved project,
// a scene manager and an entity register; plus a test entity kind.

#include <map>
#include <string>
#include <vector>

#include "config/project_settings.h"
#include "entity/entity.h"
#include "scene/scene_host.h"
#include "scene/scene_manager.h"
#include "services/entity_register/entity_register.h"
#include "utils/uuid.h"

namespace Kavo::SceneTest {

class TestHost : public SceneHost {
public:
    explicit TestHost(i32 applicationType = 2) : appType(applicationType) {}
    ~TestHost() override {
        manager.clearScenes(); // entities unregister while the register still exists
    }
    SceneManager* getSceneManager() override { return &manager; }
    EntityRegister* getEntityRegister() override { return &reg; }
    Config::ProjectSettings& getProjectSettings() override { return project; }
    Config::ProjectSettings& getSavedProjectSettings() override { return saved; }
    i32 getApplicationType() override { return appType; }
    bool isMouseLookInhibited() override { return inhibitMouseLook; }
    Vec2i getOutputSize() override { return outputSize; }

    i32 appType;
    bool inhibitMouseLook = false;
    Vec2i outputSize{1920, 1080};
    Config::ProjectSettings project;
    Config::ProjectSettings saved;
    EntityRegister reg; // declared before the manager: destroyed after it
    SceneManager manager;
};

// A test kind owning one capture per stream (the capture pointers are tags).
class CaptureEntity : public Entity, public HasVideoCaptures {
public:
    CaptureEntity(SceneHost* host, Config::EntitySettings* s) : Entity(host, s) {}
    std::vector<VideoCaptureInfo> getVideoCaptures() override {
        std::vector<VideoCaptureInfo> out;
        for (size_t i = 0; i < streams.size(); ++i) {
            out.push_back(VideoCaptureInfo{reinterpret_cast<VideoCaptureBase*>(&tags[i]), captureUuids[i],
                                           streams[i].first, i < kinds.size() ? kinds[i] : "Fake Capture"});
        }
        return out;
    }
    VideoCaptureBase* getVideoCapture(i32) override { return nullptr; }
    std::string getName() override { return Entity::getName(); }
    Uuid getUuid() override { return Entity::getUuid(); }
    std::vector<std::pair<i32, std::string>> getStreams() override { return streams; }
    bool isValid() override { return true; }
    Vec2i getStreamTextureSize(i32) override { return Vec2i{0, 0}; }
    const char* getTypeName() override { return "Capture Kind"; }

    Config::PanoramaVideoStream* getStreamSettings(i32 streamId) override {
        auto it = settings.find(streamId);
        return it != settings.end() ? &it->second : nullptr;
    }

    std::vector<std::pair<i32, std::string>> streams{{1, ""}};
    std::vector<const char*> kinds; // capture kind names by stream position ("Fake Capture" beyond)
    std::map<i32, Config::PanoramaVideoStream> settings;
    std::vector<Uuid> captureUuids{generate_uuid(), generate_uuid()};
    int tags[2] = {0, 0};
};

inline Config::EntitySettings make_record(const std::string& name,
                                          Config::EntityType type = Config::EntityType::entity) {
    Config::EntitySettings s;
    s.id = name;
    s.type = type;
    return s;
}

// A flat video whose capture reports the texture size of its first stream's
// `width`/`height` (stream id 1).
class FlatVideoEntity : public Entity, public HasVideoCaptures {
public:
    FlatVideoEntity(SceneHost* host, Config::EntitySettings* s) : Entity(host, s) {}
    std::vector<VideoCaptureInfo> getVideoCaptures() override { return {}; }
    VideoCaptureBase* getVideoCapture(i32) override { return nullptr; }
    std::string getName() override { return Entity::getName(); }
    Uuid getUuid() override { return Entity::getUuid(); }
    std::vector<std::pair<i32, std::string>> getStreams() override { return {{1, ""}}; }
    bool isValid() override { return true; }
    Vec2i getStreamTextureSize(i32 id) override {
        const auto& v = getSettings()->typeData.panorama_video.pv.streams[0].typeData.video;
        return id == 1 ? Vec2i{v.width, v.height} : Vec2i{0, 0};
    }
    Config::PanoramaVideoStream* getStreamSettings(i32 id) override {
        return id == 1 ? &getSettings()->typeData.panorama_video.pv.streams[0] : nullptr;
    }
};

// The record of a flat video with one stream (id 1) of the texture size.
inline Config::EntitySettings make_flat_video_record(const std::string& name, Vec2i texture) {
    Config::EntitySettings s = make_record(name, Config::EntityType::panorama_video);
    Config::PanoramaVideoSettings& pv = s.typeData.panorama_video.pv;
    pv.type = Config::PanoramaVideoType::flat_video_config;
    Config::PanoramaVideoStream stream;
    stream.id = 1;
    stream.typeData.video.width = texture.x;
    stream.typeData.video.height = texture.y;
    pv.streams.push_back(stream);
    return s;
}

// Checks that every entity with settings points at its own record inside its
// parent's record (names the first mismatch, empty when all hold).
inline std::string check_settings_pointers(Entity* entity) {
    Config::EntitySettings* s = entity->getSettings();
    size_t withSettings = 0;
    for (const auto& child : entity->getChildren()) {
        if (child == nullptr || child->getSettings() == nullptr) {
            continue;
        }
        ++withSettings;
        if (s == nullptr) {
            return "child " + child->getName() + " has settings under a parent without";
        }
        const Config::EntitySettings* c = child->getSettings();
        if (c < s->children.data() || c >= s->children.data() + s->children.size()) {
            return "child " + child->getName() + " points outside its parent's records";
        }
        std::string below = check_settings_pointers(child.get());
        if (!below.empty()) {
            return below;
        }
    }
    (void)withSettings;
    return std::string();
}

// Names of the entity tree in pre-order ("a(b,c)").
inline std::string tree_names(Entity* e) {
    std::string out = e->getName();
    if (!e->getChildren().empty()) {
        out += "(";
        bool first = true;
        for (const auto& c : e->getChildren()) {
            if (!first) {
                out += ",";
            }
            first = false;
            out += c != nullptr ? tree_names(c.get()) : "null";
        }
        out += ")";
    }
    return out;
}

inline std::string record_names(const Config::EntitySettings& s) {
    std::string out = s.id;
    if (!s.children.empty()) {
        out += "(";
        bool first = true;
        for (const auto& c : s.children) {
            if (!first) {
                out += ",";
            }
            first = false;
            out += record_names(c);
        }
        out += ")";
    }
    return out;
}

} // namespace Kavo::SceneTest
