#pragma once
// The smallest plug-in host of the benchmarks: a streamer without scenes,
// project or GUI; benchmarks add the services they measure.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "services/plugin_manager/plugin_manager.h"

namespace Kavo::bench {

class BenchPluginHost : public PluginHost {
public:
    std::string applicationName() override { return "Kavo Zirodava"; }
    i32 applicationType() override { return 2; }
    bool hasActiveScene() override { return false; }
    i32 frameNumber() override { return 0; }
    std::string projectPath() override { return {}; }
    bool askCloseAfterPluginCrash(const std::string&, const std::string&) override { return false; }
    std::unique_ptr<PluginInstanceBase> createGlobalInstance(PluginManager&, PluginInstanceSettings*,
                                                             std::vector<u8>) override {
        return nullptr;
    }
    void forEachSceneInstance(const std::function<void(PluginInstanceBase&)>&) override {}
};

} // namespace Kavo::bench
