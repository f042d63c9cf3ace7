/*
 * Records the events that fixture plug-ins report and prepares the temporary folders the host
 * tests work in. A plug-in calls the exported C function, which takes g_eventsMutex, runs the
 * optional g_during hook on the live record and then stores a copy in g_events; event_names reads
 * that list under the same mutex. SetUp has to run before install, because it sets the folder_
 * that install builds its paths from.
 */
#include "plugin_host_support.h"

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
    // The C callback can't capture, so the pair carries the wanted name in and the result out
    // through the data pointer.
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
    temp_ = std::make_unique<ScopedTempFolder>("plugins");
    ASSERT_TRUE(temp_->made());
    folder_ = temp_->root() + "/";
    setenv("XDG_DATA_HOME", (folder_ + "data").c_str(), 1);
    std::lock_guard<std::mutex> lock(g_eventsMutex);
    g_events.clear();
}

void PluginHostTest::TearDown() {
    // A hook may capture locals of the test body by reference, so it must not outlive the test.
    g_during = nullptr;
    temp_.reset();
}

std::string PluginHostTest::install(const std::string& fixture, const std::string& sub) {
    const std::string dir = folder_ + sub + "/";
    create_directories(dir);
    const std::string target = dir + fixture + ".so";
    EXPECT_EQ(platform::copy_file((std::string(KAVO_FIXTURE_DIR) + "/" + fixture + ".so").c_str(), target.c_str()), 0);
    return dir;
}

} // namespace Kavo::test

// Called by the fixture plug-ins (exported from the test program).
extern "C" __attribute__((visibility("default"))) void kavo_test_fixture_event(const char* event, const void* record,
                                                                                int size) {
    using namespace Kavo::test;
    std::lock_guard<std::mutex> lock(g_eventsMutex);
    // The mutex is held here: a hook that calls event_names would lock it a second time on the
    // same thread.
    if (g_during) {
        g_during(event, const_cast<void*>(record));
    }
    const auto* bytes = static_cast<const unsigned char*>(record);
    g_events.push_back({event, std::vector<unsigned char>(bytes, bytes + (size > 0 ? size : 0))});
}
