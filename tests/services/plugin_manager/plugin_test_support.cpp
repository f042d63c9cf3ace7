#include "plugin_test_support.h"

#include <link.h>

#include <cstdlib>

#include "platform/fs.h"
#include "utils/path.h"

namespace Kavo::test {

std::mutex g_eventsMutex;
std::vector<FixtureEvent> g_events;
std::function<void(const std::string&, void*)> g_during;

std::vector<std::string> event_names() {
    std::lock_guard<std::mutex> lock(g_eventsMutex);
    std::vector<std::string> names;
    for (const auto& event : g_events) {
        names.push_back(event.name);
    }
    return names;
}

bool library_mapped(const std::string& fileName) {
    std::pair<const std::string*, bool> search{&fileName, false};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) -> int {
            auto* s = static_cast<std::pair<const std::string*, bool>*>(data);
            if (info->dlpi_name != nullptr && path_file_name(info->dlpi_name) == *s->first) {
                s->second = true;
            }
            return 0;
        },
        &search);
    return search.second;
}

void PluginHostTest::SetUp() {
    char pattern[] = "/tmp/kavo_plugins_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = std::string(pattern) + "/";
    setenv("XDG_DATA_HOME", (folder_ + "data").c_str(), 1);
    std::lock_guard<std::mutex> lock(g_eventsMutex);
    g_events.clear();
}

void PluginHostTest::TearDown() {
    g_during = nullptr;
    platform::remove_tree(folder_.c_str());
}

std::string PluginHostTest::install(const std::string& fixture, const std::string& sub) {
    const std::string dir = folder_ + sub + "/";
    create_directories(dir);
    const std::string target = dir + fixture + ".so";
    EXPECT_EQ(platform::copy_file((std::string(KAVO_FIXTURE_DIR) + "/" + fixture + ".so").c_str(), target.c_str()), 0);
    return dir;
}

void PluginInstanceTest::SetUp() {
    PluginHostTest::SetUp();
    const std::string program = install("fixture_good");
    manager_ = PluginManager::create(host_, nullptr, {});
    manager_->loadProgramPlugins({program}, nullptr, false);
    settings_.typeId = kGoodUuid;
    entity_ = PluginEntity::create(*manager_, &settings_, false);
}

void PluginInstanceTest::TearDown() {
    entity_.reset();
    manager_.reset();
    PluginHostTest::TearDown();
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
    g_during = nullptr;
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

// Called by the fixture plug-ins (exported from the test program).
extern "C" __attribute__((visibility("default"))) void kavo_test_fixture_event(const char* event, const void* record,
                                                                                int size) {
    using namespace Kavo::test;
    std::lock_guard<std::mutex> lock(g_eventsMutex);
    if (g_during) {
        g_during(event, const_cast<void*>(record));
    }
    const auto* bytes = static_cast<const unsigned char*>(record);
    g_events.push_back({event, std::vector<unsigned char>(bytes, bytes + (size > 0 ? size : 0))});
}
