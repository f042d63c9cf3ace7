#pragma once
// What the plug-in host tests share: the event hook the fixture plug-ins call
// (exported by the test program), a host for the manager, and a fixture that
// installs built plug-ins into temporary folders. Nothing here needs the
// plug-in entity: the host's own tests (loading, descriptors, the function
// table) link without it; plugin_test_support.h adds the entity.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "services/plugin_manager/plugin_manager.h"
#include "utils/temp_folder.h"
#include "utils/uuid.h"

namespace Kavo::test {

struct FixtureEvent {
    std::string name;
    std::vector<unsigned char> bytes;
};
extern std::mutex g_eventsMutex;
extern std::vector<FixtureEvent> g_events;
// Runs inside the fixture's callback, with the live record (render thread only).
extern std::function<void(const std::string&, void*)> g_during;

std::vector<std::string> event_names();
// True when a library of that file name is mapped into the process.
bool library_mapped(const std::string& fileName);

class TestHost : public PluginHost {
public:
    std::string applicationName() override { return "Kavo Zirodava"; }
    i32 applicationType() override { return appType; }
    bool hasActiveScene() override { return true; }
    i32 frameNumber() override { return frame; }
    std::string projectPath() override { return {}; }
    bool isClosing() override { return closing; }
    bool askCloseAfterPluginCrash(const std::string& caption, const std::string&) override {
        questions.push_back(caption);
        return false;
    }
    std::unique_ptr<PluginInstanceBase> createGlobalInstance(PluginManager& manager, PluginInstanceSettings* settings,
                                                             std::vector<u8> settingsBlock) override {
        return makeGlobalInstance ? makeGlobalInstance(manager, settings, std::move(settingsBlock)) : nullptr;
    }
    // Makes global instances (unset: none is made; PluginEntityHostTest makes
    // plug-in entities).
    std::function<std::unique_ptr<PluginInstanceBase>(PluginManager&, PluginInstanceSettings*, std::vector<u8>)>
        makeGlobalInstance;
    bool writeInstanceSettings(const std::string& path, const PluginInstanceSettings& settings) override {
        writes += 1;
        return PluginHost::writeInstanceSettings(path, settings);
    }
    PlaybackControlsThreadedApi* playbackControls() override { return clock; }
    void forEachSceneInstance(const std::function<void(PluginInstanceBase&)>& visit) override {
        for (PluginInstanceBase* instance : sceneInstances) {
            visit(*instance);
        }
    }
    PluginLinkList* projectLinks() override { return project; }
    PluginLinkList* remoteZirodavaLinks(const std::string& selector) override {
        auto it = remotes.find(selector);
        return it != remotes.end() ? it->second : nullptr;
    }
    bool isZirodavaRunning() override { return zirodavaRunning; }
    PluginVideoSource* videoSource(const std::string& selector) override {
        auto it = videoSources.find(selector);
        return it != videoSources.end() ? it->second : nullptr;
    }
    PluginDownloadSource* downloadSource(const std::string& selector) override {
        auto it = downloadSources.find(selector);
        return it != downloadSources.end() ? it->second : nullptr;
    }
    PluginNeuralNetworks* neuralNetworks() override { return networks; }
    PluginView* view() override { return viewHost; }
    PluginApplication* application() override { return application_; }
    PluginApplication* application_ = nullptr;
    // Captures by "<selector>:<index>".
    PluginCapture* capture(const std::string& selector, i32 index) override {
        auto it = captures.find(selector + ":" + std::to_string(index));
        return it != captures.end() ? it->second : nullptr;
    }
    std::map<std::string, PluginCapture*> captures;
    // Captures by "<selector>:<stream id>".
    PluginCapture* captureOfStream(const std::string& selector, i32 streamId) override {
        auto it = streamCaptures.find(selector + ":" + std::to_string(streamId));
        return it != streamCaptures.end() ? it->second : nullptr;
    }
    std::map<std::string, PluginCapture*> streamCaptures;
    std::vector<std::string> cameraSerialTexts() override { return serialTexts; }
    std::vector<std::string> serialTexts;
    ComChannelManager* comChannelManager() override { return channels; }
    ComChannelManager* channels = nullptr;
    Config::KavoSettings* applicationSettings() override { return appSettings; }
    Config::ProjectSettings* projectSettings() override { return projectRecord; }
    std::unique_ptr<PluginRemoteCalibration> createRemoteCalibration(const Uuid& first, const Uuid& second) override {
        return remoteCalibrations ? remoteCalibrations(first, second) : nullptr;
    }
    // Makes the sessions of remote_camera_views (unset: not available).
    std::function<std::unique_ptr<PluginRemoteCalibration>(const Uuid&, const Uuid&)> remoteCalibrations;
    PluginView* viewHost = nullptr;
    Config::KavoSettings* appSettings = nullptr;
    Config::ProjectSettings* projectRecord = nullptr;
    PluginNeuralNetworks* networks = nullptr;
    ImDraw* drawList() override { return list; }
    ImDraw* list = nullptr;
    std::map<std::string, PluginVideoSource*> videoSources;
    std::map<std::string, PluginDownloadSource*> downloadSources;
    i32 appType = 2;
    PluginLinkList* project = nullptr;
    std::map<std::string, PluginLinkList*> remotes;
    bool zirodavaRunning = false;
    bool closing = false;
    PlaybackControlsThreadedApi* clock = nullptr;
    i32 frame = 0;
    i32 writes = 0;
    std::vector<std::string> questions;
    std::vector<PluginInstanceBase*> sceneInstances;
};

// A temporary folder per test (also the per-user data folder) and the events cleared.
class PluginHostTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Copies a built fixture into folder_/sub/ and returns that folder.
    std::string install(const std::string& fixture, const std::string& sub = "program");

    std::string folder_;
    TestHost host_;

private:
    std::unique_ptr<ScopedTempFolder> temp_;
};

inline const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
inline const char* const kGoodUuid = "11111111-2222-4333-8444-555555555555";

} // namespace Kavo::test
