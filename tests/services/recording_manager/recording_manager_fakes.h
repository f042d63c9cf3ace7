#pragma once
// What the recording manager's tests share: temp folders, fake scenes whose
// recordable entities hold real raw recorders, and a host whose com channels
// are an in-process queue between a player and a streamer, read frame by
// frame.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "services/recording_manager/recording_manager.h"
#include "utils/temp_folder.h"

namespace Kavo::test {

namespace fs = std::filesystem;

class TempDir {
public:
    ScopedTempFolder folder{"recmgr"};
    std::string path = folder.root();
};

class FakeNode final : public RecordingEntityNode {
public:
    FakeNode(Config::EntityType type, const std::string& id, bool records) {
        entity.type = type;
        entity.id = id;
        if (records) {
            recorder = RawRecorder::New::create();
        }
    }
    FakeNode* add(std::unique_ptr<FakeNode> child) {
        entity.children.push_back(child->entity);
        children.push_back(std::move(child));
        return children.back().get();
    }
    Config::EntitySettings& settings() override { return entity; }
    RawRecorder* rawRecorder() override { return recorder.get(); }
    i32 childCount() override { return static_cast<i32>(children.size()); }
    RecordingEntityNode* child(i32 i) override { return children[static_cast<size_t>(i)].get(); }

    Config::EntitySettings entity;
    std::unique_ptr<RawRecorder> recorder;
    std::vector<std::unique_ptr<FakeNode>> children;
};

// Messages sent during a frame are readable by the other side in its next frame.
struct ChannelQueue {
    std::map<std::string, std::vector<std::string>> toPlayer, toStreamer;
};

class FakeHost final : public RecordingManagerHost {
public:
    FakeHost(ApplicationType type, ChannelQueue* queue) : type_(type), queue_(queue) {}
    Config::ProjectSettings& projectSettings() override { return project; }
    std::string projectFolder() override { return ""; }
    ApplicationType applicationType() override { return type_; }
    bool writeDefaults() override { return false; }
    // As the engine's host: each call hands out nodes of its own, views of
    // the scenes' nodes.
    std::vector<std::unique_ptr<RecordingEntityNode>> sceneRoots() override {
        std::vector<std::unique_ptr<RecordingEntityNode>> r;
        for (auto& n : roots) {
            r.push_back(std::make_unique<ViewNode>(n.get()));
        }
        return r;
    }
    void sendMessage(const Uuid&, const char* channel, const std::string& text) override {
        (type_ == ApplicationType::zirodava ? queue_->toPlayer : queue_->toStreamer)[channel].push_back(text);
        sent[channel]++;
    }
    std::vector<ReceivedText> receiveMessages(const Uuid&, const char* channel) override {
        auto& box = type_ == ApplicationType::zirodava ? queue_->toStreamer : queue_->toPlayer;
        std::vector<ReceivedText> got;
        for (std::string& text : box[channel]) {
            got.push_back({std::move(text), trusted, source});
        }
        box[channel].clear();
        return got;
    }
    // What the link layer says of the texts' sender: its established peer
    // (or an encrypted link), or any other address.
    bool trusted = true;
    std::string source = "192.0.2.7:5000"; // where the texts seem to come from
    Uuid firstRemoteStreamer() override { return Uuid::fromWords(7, 7); }
    std::string displayName(const Uuid& entity) override {
        named.push_back(entity);
        return "entity " + uuid_to_string(entity);
    }
    std::vector<std::pair<std::string, Uuid>> remoteStreamers() override {
        return {{"None", Uuid::nil()}, {"Remote", Uuid::fromWords(7, 7)}};
    }
    std::vector<Uuid> named; // entities whose names the tab showed

    Config::ProjectSettings project;
    std::vector<std::unique_ptr<FakeNode>> roots;
    std::map<std::string, int> sent;

private:
    // A node as one call of sceneRoots() hands it out.
    class ViewNode final : public RecordingEntityNode {
    public:
        explicit ViewNode(RecordingEntityNode* node) : node_(node) {
            for (i32 i = 0; i < node->childCount(); ++i) {
                RecordingEntityNode* child = node->child(i);
                children_.push_back(child != nullptr ? std::make_unique<ViewNode>(child) : nullptr);
            }
        }
        Config::EntitySettings& settings() override { return node_->settings(); }
        RawRecorder* rawRecorder() override { return node_->rawRecorder(); }
        i32 childCount() override { return static_cast<i32>(children_.size()); }
        RecordingEntityNode* child(i32 i) override { return children_[static_cast<size_t>(i)].get(); }

    private:
        RecordingEntityNode* node_;
        std::vector<std::unique_ptr<ViewNode>> children_;
    };

    ApplicationType type_;
    ChannelQueue* queue_;
};

// Two scenes: a panorama video with a camera stream, a text entity and a
// plug-in entity under the first root; a remote streamer in the second.
inline void build_two_scenes(FakeHost& host, const std::string& folder, bool newFolder) {
    host.project.default_recording_path = folder;
    host.project.raw_rec_create_new_folder = newFolder;
    host.project.scene_manager.scenes.resize(2);
    auto root0 = std::make_unique<FakeNode>(Config::EntityType::entity, "root0", false);
    auto pv = std::make_unique<FakeNode>(Config::EntityType::panorama_video, "pv", true);
    Config::PanoramaVideoStream stream;
    stream.id = 5;
    stream.typeData.video.capture.impl = Config::PanoramaVideoStreamCaptureVideoType::v4l2;
    pv->entity.typeData.panorama_video.pv.streams.push_back(stream);
    root0->add(std::move(pv));
    root0->add(std::make_unique<FakeNode>(Config::EntityType::text, "text", false));
    root0->add(std::make_unique<FakeNode>(Config::EntityType::plugin_entity, "plugin", true));
    auto root1 = std::make_unique<FakeNode>(Config::EntityType::entity, "root1", false);
    root1->add(std::make_unique<FakeNode>(Config::EntityType::remote_zirodava, "remote", true));
    host.roots.push_back(std::move(root0));
    host.roots.push_back(std::move(root1));
}

// A streamer's manager over the two scenes, recording into a folder of its
// own (each recording in a new folder there, or beside each other).
struct StreamerRecording {
    explicit StreamerRecording(bool newFolder) {
        build_two_scenes(host, dir.path + "/", newFolder);
        manager = RecordingManager::New::create(&host);
    }
    TempDir dir;
    ChannelQueue queue;
    FakeHost host{ApplicationType::zirodava, &queue};
    std::unique_ptr<RecordingManager> manager;
};

inline std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace Kavo::test
