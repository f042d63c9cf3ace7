#pragma once
// What the tests of plug-ins running as entities share: the host fixture of
// plugin_host_support.h whose global instances are plug-in entities, and one
// entity of the fixture_good plug-in with a way into its callbacks.

#include <functional>
#include <memory>

#include "entity/plugin_entity/plugin_entity.h"
#include "plugin_host_support.h"

namespace Kavo::test {

// Has the host make a plug-in entity for each global instance.
void make_global_instances_entities(TestHost& host);

// PluginHostTest whose host makes plug-in entities for global instances.
class PluginEntityHostTest : public PluginHostTest {
protected:
    void SetUp() override;
};

// One instance of the fixture_good plug-in entity, and a way to run code
// inside its update call with the record the host built.
class PluginInstanceTest : public PluginEntityHostTest {
protected:
    void SetUp() override;
    void TearDown() override;
    void inUpdate(const std::function<void(KavoPluginUpdateParams_s&)>& body, r64 deltaSeconds = 0.016,
                  const PluginFrameRays* rays = nullptr);
    // Runs body inside the instance's draw or gui call with its record.
    void inDraw(const std::function<void(KavoPluginDrawParams_s&)>& body);
    void inGui(const std::function<void(KavoPluginGuiParams_s&)>& body);

    PluginInstanceSettings settings_;
    std::unique_ptr<PluginManager> manager_;
    std::unique_ptr<PluginEntity> entity_;
};

} // namespace Kavo::test
