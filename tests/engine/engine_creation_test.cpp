// Creation chain: each service failing in turn yields no engine, and
// everything made before it is destroyed again.
#include <algorithm>

#include "engine_fixture.h"

namespace Kavo::test {
namespace {

// Creates an engine once per service name with that service told to fail, then checks the names
// the created and destroyed hooks recorded. The table's order is the expected creation order, so
// it must change along with the chain. Two further tests cover the other ends of the life cycle: a
// full start with its two-stage teardown, and a handle that never held an engine.
class CreationFailureTest : public TempFolderTest, public ::testing::WithParamInterface<const char*> {};

// Services in creation order (the ones the chain checks).
const char* const kCheckedServices[] = {
    "file watcher",       "configurator server", "remote entity server", "window",
    "mesh factory",       "collision mesh factory", "shader factory",    "texture factory",
    "shortcuts",          "cube-map background", "audio system",        "camera control",       "frame state",
    "bandwidth mode store", "library manager",   "input sync",           "GUI manager",
    "scene manager",      "GL worker",           "com channel manager",  "plug-in manager",
    "playback controls",  "recording manager",   "fault handler",        "statistics",
    "change history",     "device discovery",    "DirectShow device list", "NDI device list",
    "IDS device list",
};

// Gives list.size() when the name is absent, so callers must compare against the size before they
// treat the result as a position.
size_t index_of(const std::vector<std::string>& list, const char* name) {
    return static_cast<size_t>(std::find(list.begin(), list.end(), name) - list.begin());
}

TEST_P(CreationFailureTest, YieldsNoEngineAndDestroysWhatWasBuilt) {
    std::vector<std::string> created;
    std::vector<std::string> destroyed;
    EngineTestHooks hooks;
    hooks.skipCrashHandler = true;
    hooks.keepLibrariesRunning = true;
    hooks.failAt = GetParam();
    hooks.created = [&](const char* s) { created.emplace_back(s); };
    hooks.destroyed = [&](const char* s) { destroyed.emplace_back(s); };
    CommandLineSwitches switches;
    switches.headless = true;
    // Starts at zero so that the non-zero check below proves create() wrote it.
    int exitCode = 0;
    Engine engine = Engine::New::create(path("kavo/kavo.conf"), "Kavo Zirodava", ApplicationType::zirodava, switches,
                                        &hooks, &exitCode);
    EXPECT_FALSE(engine.isValid());
    EXPECT_NE(exitCode, 0);

    // Created: exactly the services before the failing one, in chain order.
    std::vector<std::string> expected;
    // With "window" failing, this collects the file watcher, configurator server and remote entity
    // server; with "file watcher" failing, it stays empty.
    for (const char* s : kCheckedServices) {
        if (std::string(s) == GetParam()) {
            break;
        }
        expected.emplace_back(s);
    }
    EXPECT_EQ(created, expected);

    // Each was destroyed once, and the failed one (which may exist) with them.
    std::vector<std::string> sortedCreated = created;
    std::vector<std::string> sortedDestroyed = destroyed;
    // The failing service is never in the created list, so its name is taken out before comparing.
    // Sorting ignores order but keeps duplicates, so a service destroyed twice still fails the
    // test.
    sortedDestroyed.erase(std::remove(sortedDestroyed.begin(), sortedDestroyed.end(), GetParam()),
                          sortedDestroyed.end());
    std::sort(sortedCreated.begin(), sortedCreated.end());
    std::sort(sortedDestroyed.begin(), sortedDestroyed.end());
    EXPECT_EQ(sortedDestroyed, sortedCreated);

    // Reverse order where it matters: every GL user goes before the window,
    // the file watcher after the shader factory, the configurator server last.
    const size_t window = index_of(destroyed, "window");
    for (const char* glUser : {"mesh factory", "shader factory", "texture factory", "cube-map background", "GL worker",
                               "scene manager"}) {
        const size_t at = index_of(destroyed, glUser);
        // A service that was never reached is absent and has no order to check.
        if (at < destroyed.size()) {
            EXPECT_LT(at, window) << glUser;
        }
    }
    const size_t shaders = index_of(destroyed, "shader factory");
    if (shaders < destroyed.size()) {
        EXPECT_LT(shaders, index_of(destroyed, "file watcher"));
    }
    // When the file watcher fails, nothing precedes it and no configurator server exists yet. When
    // the configurator server itself fails, its own teardown must still be reported, after the
    // file watcher's.
    if (!destroyed.empty() && std::string(GetParam()) != "file watcher") {
        EXPECT_EQ(destroyed.back(), "configurator server");
    }
}

INSTANTIATE_TEST_SUITE_P(EachService, CreationFailureTest, ::testing::ValuesIn(kCheckedServices),
                         [](const auto& info) {
                             // GoogleTest accepts only letters, digits and underscores here:
                             // "cube-map background" becomes "cube_map_background".
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), ' ', '_');
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

using CreationTest = EngineTest;

TEST_F(CreationTest, NormalRunDestroysEverythingOnTheRenderThreadButWindowAndConfigurator) {
    std::vector<std::string> created;
    std::vector<std::string> destroyed;
    EngineTestHooks hooks;
    hooks.created = [&](const char* s) { created.emplace_back(s); };
    hooks.destroyed = [&](const char* s) { destroyed.emplace_back(s); };
    start(hooks);
    engine.shutdownRenderThread();
    EXPECT_EQ(std::find(destroyed.begin(), destroyed.end(), "window"), destroyed.end());
    // The two still alive are the window and the configurator server.
    EXPECT_EQ(destroyed.size() + 2, created.size());
    // Dropping the engine here, not in TearDown, matters: the hooks write to this test's local
    // vectors.
    engine = Engine();
    // Guards the size minus two index below from wrapping around.
    ASSERT_GE(destroyed.size(), 2u);
    EXPECT_EQ(destroyed[destroyed.size() - 2], "window");
    EXPECT_EQ(destroyed.back(), "configurator server");
}

TEST(EngineHandle, AnEmptyEngineIsInvalidAndDestroysQuietly) {
    Engine empty;
    EXPECT_FALSE(empty.isValid());
    // Both handles are destroyed at the end of the scope, the moved-from one included.
    Engine moved = std::move(empty);
    EXPECT_FALSE(moved.isValid());
}

} // namespace
} // namespace Kavo::test
