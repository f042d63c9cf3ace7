/*
 * Sets up a test host whose global instances are plug-in entities, and lets tests run code while a
 * plug-in callback is on the stack. The fixtures build on one another: the host comes first, then
 * the manager loads the installed plug-in, then one entity is made on it. The callback helpers set
 * the g_during hook, make the entity call that should raise the named event, and clear the hook
 * again.
 */
#include "plugin_test_support.h"

#include <utility>

namespace Kavo::test {

void make_global_instances_entities(TestHost& host) {
    host.makeGlobalInstance = [](PluginManager& manager, PluginInstanceSettings* settings,
                                 std::vector<u8> settingsBlock) -> std::unique_ptr<PluginInstanceBase> {
        return PluginEntity::create(manager, settings, true, std::move(settingsBlock));
    };
}

void PluginEntityHostTest::SetUp() {
    PluginHostTest::SetUp();
    make_global_instances_entities(host_);
}

void PluginInstanceTest::SetUp() {
    PluginEntityHostTest::SetUp();
    const std::string program = install("fixture_good");
    manager_ = PluginManager::create(host_, nullptr, {});
    manager_->loadProgramPlugins({program}, nullptr, false);
    settings_.typeId = kGoodUuid;
    entity_ = PluginEntity::create(*manager_, &settings_, false);
}

void PluginInstanceTest::TearDown() {
    // The entity was created on the manager, so it is released before it.
    entity_.reset();
    manager_.reset();
    PluginEntityHostTest::TearDown();
}

namespace {
// Runs call() with body hooked into the fixture's callback of that name.
template <typename Record>
void run_in_callback(const char* name, const std::function<void(Record&)>& body, const std::function<void()>& call) {
    bool ran = false;
    g_during = [&](const std::string& event, void* raw) {
        if (event == name) {
            ran = true;
            body(*static_cast<Record*>(raw));
        }
    };
    call();
    // The hook captures locals of this function by reference, so it must be gone before they are.
    g_during = nullptr;
    // A failed ASSERT leaves this helper only; the calling test goes on.
    ASSERT_TRUE(ran) << name << " was not called";
}
} // namespace

void PluginInstanceTest::inUpdate(const std::function<void(KavoPluginUpdateParams_s&)>& body, r64 deltaSeconds,
                                  const PluginFrameRays* rays) {
    run_in_callback<KavoPluginUpdateParams_s>("update", body, [&] { entity_->update(kIdentity, deltaSeconds, rays); });
}

void PluginInstanceTest::inDraw(const std::function<void(KavoPluginDrawParams_s&)>& body) {
    const i32 viewport[4] = {0, 0, 64, 64};
    const i32 target[2] = {64, 64};
    run_in_callback<KavoPluginDrawParams_s>("draw", body,
                                            [&] { entity_->draw(kIdentity, kIdentity, viewport, target); });
}

void PluginInstanceTest::inGui(const std::function<void(KavoPluginGuiParams_s&)>& body) {
    run_in_callback<KavoPluginGuiParams_s>("gui", body, [&] { entity_->drawGui(); });
}

} // namespace Kavo::test
