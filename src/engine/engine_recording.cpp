// The recording manager's and the recording readers' view of the engine, and
// the GUI manager's "Raw Recording" section.
#include <algorithm>
#include <cstring>
#include <memory>
#include <shared_mutex>

#include "engine/engine.h"
#include "engine/engine_impl.h"
#include "entity/entity.h"
#include "entity/remote_zirodava.h"
#include "gui/imgui_user.h"
#include "platform/process.h"
#include "scene/scene.h"
#include "scene/scene_manager.h"
#include "services/com_channel/com_channel_manager.h"
#include "services/entity_register/entity_register.h"
#include "utils/log.h"
#include "utils/path.h"
#include "utils/str.h"
#include "window/window.h"

namespace Kavo {

namespace {

// An entity of a scene as the recording manager walks it. The recording
// entities (HasRawRecorder) and plug-in entities whose type records data hold
// a raw recorder; other entities none.
class EngineEntityNode final : public RecordingEntityNode {
public:
    explicit EngineEntityNode(Entity* entity) : entity_(entity) {
        for (const std::unique_ptr<Entity>& child : entity->getChildren()) {
            children_.push_back(std::make_unique<EngineEntityNode>(child.get()));
        }
    }
    // For an entity without a record this returns a blank one belonging to the node. Changes
    // written to it vanish with the node and never reach the project.
    Config::EntitySettings& settings() override {
        if (Config::EntitySettings* s = entity_->getSettings()) {
            return *s;
        }
        // Made only for an entity without a record: a record is about 10 KB,
        // and the manager walks every entity of every scene at each stop.
        if (!empty_) {
            empty_ = std::make_unique<Config::EntitySettings>();
        }
        return *empty_;
    }
    // The entity's own recorder is asked for first; the plug-in lookup is the fallback for
    // entities that are not HasRawRecorder.
    RawRecorder* rawRecorder() override {
        if (auto* recordable = dynamic_cast<HasRawRecorder*>(entity_)) {
            return recordable->getRawRecorder();
        }
        return engine_plugin_entity_recorder(entity_);
    }
    i32 childCount() override { return static_cast<i32>(children_.size()); }
    // The index is not checked; it must lie between 0 and childCount() - 1.
    RecordingEntityNode* child(i32 index) override { return children_[static_cast<size_t>(index)].get(); }

private:
    Entity* entity_;
    std::unique_ptr<Config::EntitySettings> empty_;
    std::vector<std::unique_ptr<EngineEntityNode>> children_;
};

// One frame cache manager's handle on the plug-in manager's image callbacks.
class GatedPluginImageDispatch final : public PluginImageDispatch {
public:
    explicit GatedPluginImageDispatch(std::shared_ptr<PluginImageGate> gate) : gate_(std::move(gate)) {}
    void dispatch(const std::string& entityId, i32 streamIndex, const Frame& frame) override;

private:
    // Shared ownership keeps the mutex alive for a capture that still dispatches after the engine
    // has let go of its gate.
    std::shared_ptr<PluginImageGate> gate_;
};

} // namespace

// Lets capture threads reach the plug-in manager without having to know whether it still exists.
// All dispatchers share one gate, so clearing one pointer cuts them all off at once.
struct PluginImageGate {
    // Guards manager: shared while a frame is dispatched, exclusive when the gate closes.
    std::shared_mutex mutex;
    PluginManager* manager = nullptr; // null once closed
};

namespace {

// The lock is held until dispatchImage returns, so the manager cannot be taken away in the middle
// of a call, while several captures may still dispatch at the same time. It is defined down here
// because it needs the members of PluginImageGate. Negative sizes are dropped because the cast to
// u32 would turn -1 into 4294967295.
void GatedPluginImageDispatch::dispatch(const std::string& entityId, i32 streamIndex, const Frame& frame) {
    std::shared_lock<std::shared_mutex> lock(gate_->mutex);
    if (gate_->manager == nullptr || frame.width < 0 || frame.height < 0) {
        return;
    }
    KavoPluginImage_s image;
    // Fields that are not filled in below reach the plug-in as zero rather than as leftover stack
    // contents.
    std::memset(static_cast<void*>(&image), 0, sizeof(image));
    image.width = static_cast<u32>(frame.width);
    image.height = static_cast<u32>(frame.height);
    image.timestamp = frame.timestamp;
    image.pixel_format = static_cast<i32>(frame.format);
    for (int i = 0; i < 3; ++i) {
        image.planes[i] = frame.planes[i];
        image.plane_sizes[i] = frame.sizes[i];
        image.plane_strides[i] = frame.strides[i];
    }
    gate_->manager->dispatchImage(entityId, streamIndex, image);
}

} // namespace

// The gate is made on first use and then shared by every dispatcher. Once closed it is not opened
// again: a dispatcher made after that is still returned, but drops its frames. Null means there is
// no plug-in manager.
std::unique_ptr<PluginImageDispatch> EngineCaptureHost::makePluginImageDispatch() {
    if (!impl->pluginManager) {
        return nullptr;
    }
    if (!impl->pluginImageGate) {
        impl->pluginImageGate = std::make_shared<PluginImageGate>();
        impl->pluginImageGate->manager = impl->pluginManager.get();
    }
    return std::make_unique<GatedPluginImageDispatch>(impl->pluginImageGate);
}

// Waits for dispatches in progress; when it returns, no dispatcher reaches the manager any more,
// so it has to run before the manager is destroyed. It must not be called from inside a dispatch,
// which already holds the same mutex. Calling it twice, or without a gate, does nothing further.
void engine_close_plugin_image_gate(Engine::Impl& e) {
    if (e.pluginImageGate) {
        std::unique_lock<std::shared_mutex> lock(e.pluginImageGate->mutex);
        e.pluginImageGate->manager = nullptr;
    }
}

RawRecorderPanelHost* EngineSceneHost::getRawRecorderPanelHost() { return impl->recordingManager.get(); }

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

// Ends in a slash so that file names can be appended: "/data/run" becomes "/data/run/". An empty
// folder stays empty, since a lone "/" would point at the root of the file system.
std::string EngineRecordingHost::projectFolder() {
    const std::string folder = impl->projectDirectory();
    return folder.empty() || folder.back() == '/' ? folder : folder + "/";
}

ApplicationType EngineRecordingHost::applicationType() { return impl->applicationType; }

bool EngineRecordingHost::writeDefaults() { return impl->settings.create_full_project_files; }

// Builds fresh trees on each call, so they show the current entities. Missing scenes and scenes
// without a root are skipped, which means an index in the result need not match the scene's index
// in the manager.
std::vector<std::unique_ptr<RecordingEntityNode>> EngineRecordingHost::sceneRoots() {
    std::vector<std::unique_ptr<RecordingEntityNode>> roots;
    if (!impl->sceneManager) {
        return roots;
    }
    for (const std::unique_ptr<Scene>& scene : impl->sceneManager->getScenes()) {
        if (Entity* root = scene ? scene->getRootEntity() : nullptr) {
            roots.push_back(std::make_unique<EngineEntityNode>(root));
        }
    }
    return roots;
}

void EngineRecordingHost::sendMessage(const Uuid& link, const char* channel, const std::string& text) {
    // The channel takes its length as an i32, so a text beyond INT32_MAX bytes is dropped rather
    // than sent with a wrapped length.
    if (impl->comChannelManager && text.size() <= static_cast<size_t>(INT32_MAX)) {
        impl->comChannelManager->sendMessage(link, channel, reinterpret_cast<const u8*>(text.data()),
                                             static_cast<i32>(text.size()));
    }
}

// Copies the messages into strings of their own. Empty ones are left out, so the result can be
// shorter than the message count.
std::vector<ReceivedText> EngineRecordingHost::receiveMessages(const Uuid& link, const char* channel) {
    std::vector<ReceivedText> texts;
    if (!impl->comChannelManager) {
        return texts;
    }
    const i32 count = impl->comChannelManager->getMessageCount(link, channel);
    for (i32 i = 0; i < count; ++i) {
        const ComChannelBytes bytes = impl->comChannelManager->getMessage(link, channel, i);
        if (bytes.data != nullptr && bytes.size > 0) {
            // The length is passed along because the bytes need not end in a zero. A missing
            // source becomes an empty string, as a std::string must not be built from a null
            // pointer.
            texts.push_back({std::string(reinterpret_cast<const char*>(bytes.data), static_cast<size_t>(bytes.size)),
                             bytes.trusted, bytes.source != nullptr ? bytes.source : ""});
        }
    }
    return texts;
}

// Takes the first match in the register's order and returns nil if there is none. An entity
// without settings is passed over, as it has no uuid to give.
Uuid EngineRecordingHost::firstRemoteStreamer() {
    for (Entity* entity : impl->entityRegister.getEntities()) {
        if (dynamic_cast<RemoteZirodava*>(entity) != nullptr && entity->getSettings() != nullptr) {
            return entity->getSettings()->uuid;
        }
    }
    return Uuid::nil();
}

std::string EngineRecordingHost::displayName(const Uuid& entity) {
    return impl->entityRegister.getDisplayName(entity);
}

void EngineRecordingHost::setClipboardText(const std::string& text) {
    if (impl->window) {
        impl->window->setClipboardText(text);
    }
}

void EngineRecordingHost::openFolder(const std::string& folder) {
    // A failure is only logged; the caller does not learn of it.
    if (platform::open_with_default_program(folder) != 0) {
        KAVO_LOG_WARN("Could not show the folder %s", folder.c_str());
    }
}

std::vector<std::pair<std::string, Uuid>> EngineRecordingHost::remoteStreamers() {
    return impl->entityRegister.entitySelectorItems(
        [](Entity* e) { return dynamic_cast<RemoteZirodava*>(e) != nullptr; });
}

// The "Raw Recording" section of the GUI manager: the recording's figures or
// the playback position in its title; the playback controls while a
// recording plays, else the recording manager's tab.
std::string EngineGuiHost::getRawRecordingStatus() {
    if (impl->recordingManager && impl->recordingManager->isRecording()) {
        return string_format("%s (%.01f MB/s, %.01f GB)", busy_dots_text_padded(),
                             impl->recordingManager->getRecordingRate(), impl->recordingManager->getFreeDiskSpaceGB());
    }
    if (impl->playbackControls && impl->playbackControls->isActive()) {
        return " Playback (" + impl->playbackControls->getTimeText() + " s)";
    }
    return {};
}

void EngineGuiHost::drawRawRecordingGui() {
    if (impl->playbackControls && impl->playbackControls->isActive()) {
        EntityRegister& reg = impl->entityRegister;
        // The callback draws the entity choice inside the playback controls and offers only
        // entities that have video captures. It writes the chosen uuid through selection.
        impl->playbackControls->drawGui(impl->projectSettings, impl->recordingHost.projectFolder(), [&reg](Uuid* selection) {
            const std::vector<EntityRegister::Item> items =
                reg.entitySelectorItems([](Entity* e) { return dynamic_cast<HasVideoCaptures*>(e) != nullptr; });
            std::vector<std::string> names;
            for (const EntityRegister::Item& item : items) {
                names.push_back(item.first);
            }
            // A negative index, for a selection not in the list, is raised to 0, so the combo
            // shows the first entry. The selection itself changes only when the user picks
            // something.
            i32 current = std::max(0, EntityRegister::selectedIndex(items, *selection));
            // The range test also covers an empty list, where current is 0 but there is no item to
            // read.
            if (KavoComboStrings("Entity", &current, names) && current >= 0 &&
                static_cast<size_t>(current) < items.size()) {
                *selection = items[static_cast<size_t>(current)].second;
            }
        });
    } else if (impl->recordingManager) {
        impl->recordingPanel.draw(*impl->recordingManager);
    }
}

} // namespace Kavo
