// The recording manager's and the recording readers' view of the engine.
#include "engine/engine.h"
#include "engine/engine_impl.h"
#include "entity/entity.h"
#include "scene/scene.h"
#include "scene/scene_manager.h"
#include "services/com_channel/com_channel_manager.h"
#include "utils/path.h"

namespace Kavo {

namespace {

// An entity of a scene as the recording manager walks it. Plug-in entities
// whose type records data hold a raw recorder; other entities none yet.
class EngineEntityNode final : public RecordingEntityNode {
public:
    explicit EngineEntityNode(Entity* entity) : entity_(entity) {
        for (const std::unique_ptr<Entity>& child : entity->getChildren()) {
            children_.push_back(std::make_unique<EngineEntityNode>(child.get()));
        }
    }
    Config::EntitySettings& settings() override {
        Config::EntitySettings* s = entity_->getSettings();
        return s != nullptr ? *s : empty_;
    }
    RawRecorder* rawRecorder() override { return engine_plugin_entity_recorder(entity_); }
    i32 childCount() override { return static_cast<i32>(children_.size()); }
    RecordingEntityNode* child(i32 index) override { return children_[static_cast<size_t>(index)].get(); }

private:
    Entity* entity_;
    Config::EntitySettings empty_;
    std::vector<std::unique_ptr<EngineEntityNode>> children_;
};

} // namespace

PlaybackControlsThreadedApi* EngineCaptureHost::getPlaybackControls() {
    return impl->playbackControls ? impl->playbackControls->getThreadedApi() : nullptr;
}

SpinnakerInterface* EngineCaptureHost::getSpinnakerInterface() {
    return impl->libraryManager ? impl->libraryManager->getSpinnakerInterface() : nullptr;
}

DeviceDiscover* EngineCaptureHost::getDeviceDiscover() {
    return impl->deviceDiscover.get();
}

LucidInterface* EngineCaptureHost::getLucidInterface() {
    return impl->libraryManager ? impl->libraryManager->getLucidInterface() : nullptr;
}

void* EngineCaptureHost::getLucidSystem() {
    return impl->libraryManager ? impl->libraryManager->getLucidSystem() : nullptr;
}

EngineRecordingHost::~EngineRecordingHost() = default;

Config::ProjectSettings& EngineRecordingHost::projectSettings() { return impl->projectSettings; }

std::string EngineRecordingHost::projectFolder() {
    const std::string folder = impl->projectDirectory();
    return folder.empty() || folder.back() == '/' ? folder : folder + "/";
}

ApplicationType EngineRecordingHost::applicationType() { return impl->applicationType; }

bool EngineRecordingHost::writeDefaults() { return impl->settings.create_full_project_files; }

std::vector<RecordingEntityNode*> EngineRecordingHost::sceneRoots() {
    roots_.clear();
    std::vector<RecordingEntityNode*> roots;
    if (!impl->sceneManager) {
        return roots;
    }
    for (const std::unique_ptr<Scene>& scene : impl->sceneManager->getScenes()) {
        if (Entity* root = scene ? scene->getRootEntity() : nullptr) {
            roots_.push_back(std::make_unique<EngineEntityNode>(root));
            roots.push_back(roots_.back().get());
        }
    }
    return roots;
}

void EngineRecordingHost::sendMessage(const Uuid& link, const char* channel, const std::string& text) {
    if (impl->comChannelManager && text.size() <= static_cast<size_t>(INT32_MAX)) {
        impl->comChannelManager->sendMessage(link, channel, reinterpret_cast<const u8*>(text.data()),
                                             static_cast<i32>(text.size()));
    }
}

std::vector<std::string> EngineRecordingHost::receiveMessages(const Uuid& link, const char* channel) {
    std::vector<std::string> texts;
    if (!impl->comChannelManager) {
        return texts;
    }
    const i32 count = impl->comChannelManager->getMessageCount(link, channel);
    for (i32 i = 0; i < count; ++i) {
        const ComChannelBytes bytes = impl->comChannelManager->getMessage(link, channel, i);
        if (bytes.data != nullptr && bytes.size > 0) {
            texts.emplace_back(reinterpret_cast<const char*>(bytes.data), static_cast<size_t>(bytes.size));
        }
    }
    return texts;
}

} // namespace Kavo
