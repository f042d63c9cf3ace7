// The plug-in host without plug-in entities: loading libraries and binding
// their descriptors, reloading a rebuilt library, and the watch over calls
// into plug-ins.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/fs.h"
#include "plugin_host_support.h"
#include "services/plugin_manager/plugin_call_watch.h"
#include "utils/file_watcher.h"

namespace Kavo::test {
namespace {

using PluginManagerTest = PluginHostTest;

// The program folder is loaded first, so its fixture_good owns kGoodUuid when the project's
// fixture_duplicate offers the same uuid.
TEST_F(PluginManagerTest, BindsVersion13AndRefusesOtherVersionsAndDuplicateUuidsPerType) {
    const std::string program = install("fixture_good");
    install("fixture_version12");
    install("fixture_version_only");
    const std::string project = install("fixture_duplicate", "project");
    auto manager = PluginManager::create(host_, nullptr, {});

    testing::internal::CaptureStderr();
    manager->loadProgramPlugins({program}, nullptr, false);
    manager->loadProjectPlugins(folder_ + "project/", {}, {program}, nullptr, false);
    const std::string log = testing::internal::GetCapturedStderr();

    EXPECT_NE(log.find("fixture_version12.so version does not match kavo version, kavo needs: 13, plugin has: 12"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("fixture_version_only"), std::string::npos) << log; // skipped silently
    EXPECT_NE(log.find("Plugin \"Fixture Entity\" (11111111-2222-4333-8444-555555555555) already registered"),
              std::string::npos)
        << log;
    // One entry per list: the two refused program libraries leave none, while the project library
    // stays registered for the type that did not collide.
    ASSERT_EQ(manager->programPlugins().size(), 1u);
    ASSERT_EQ(manager->projectPlugins().size(), 1u);
    EXPECT_EQ(manager->findCurrentPluginEntity(kGoodUuid)->name, "Fixture Entity");
    // Only the colliding type was refused: the library's other type registered.
    EXPECT_NE(manager->findCurrentPluginEntity("77777777-2222-4333-8444-555555555555"), nullptr);
    EXPECT_EQ(manager->projectPlugins()[0]->current->entityTypes.size(), 1u);
    EXPECT_EQ(manager->getPluginPathOfType(kGoodUuid), program + "fixture_good.so");
    EXPECT_EQ(manager->getPluginPathOfType("00000000-0000-4000-8000-000000000000"), "(not found)");
}

// Rewrites of a watched library reload it once, after 300 ms without changes.
TEST_F(PluginManagerTest, RebuiltLibraryReloadsOnceAfterItWasQuiet) {
    const std::string program = install("fixture_good");
    const std::string library = program + "fixture_good.so";
    const std::string built = std::string(KAVO_FIXTURE_DIR) + "/fixture_good.so";
    // The watcher reads this variable as its clock, in milliseconds, so the quiet period passes
    // without sleeping. The change notices themselves still come from the real file system.
    r64 now = 0.0;
    FileWatcher watcher = FileWatcher::create([&] { return now; });
    ASSERT_TRUE(watcher.isValid());
    auto manager = PluginManager::create(host_, nullptr, {});
    manager->loadProgramPlugins({program}, &watcher, true);
    ASSERT_EQ(manager->programPlugins().size(), 1u);
    // The reference is kept across both cases, so the counters below are read from the same
    // registered plug-in after each reload.
    const RegisteredPlugin& plugin = *manager->programPlugins()[0];

    struct Case {
        const char* how;
        // The reload count expected once the case is over; the second case builds on the first, so
        // the order of the cases matters.
        u32 generation;
    };
    for (const Case& c : {Case{"in place", 1}, Case{"by rename", 2}}) {
        for (int write = 0; write < 3; ++write) {
            if (std::string(c.how) == "in place") {
                ASSERT_EQ(platform::copy_file(built.c_str(), library.c_str()), 0);
            } else {
                // Renaming replaces the directory entry with a different file instead of rewriting
                // the existing one. The temporary file sits in the same folder, so the rename
                // stays on one file system.
                const std::string next = program + "next.tmp";
                ASSERT_EQ(platform::copy_file(built.c_str(), next.c_str()), 0);
                ASSERT_EQ(std::rename(next.c_str(), library.c_str()), 0);
            }
            // The notice has to arrive before update runs, otherwise the write would be booked at
            // a later clock value than the one it is meant to have.
            ASSERT_TRUE(watcher.waitForChange(library, 10000)) << c.how << ": no change notice within 10 s";
            watcher.update();
            now += 100.0;
        }
        watcher.update(); // 100 ms after the last write: still waiting
        EXPECT_EQ(plugin.generationCounter, c.generation - 1) << c.how;
        // In the first case the writes are seen at 0, 100 and 200 and the check above runs at 300.
        // This step moves the clock to 550, which is 350 ms after the last write and past the 300
        // ms limit.
        now += 250.0;
        watcher.update();
        EXPECT_EQ(plugin.generationCounter, c.generation) << c.how;
        EXPECT_EQ(plugin.current->generation, c.generation);
        now += 1000.0;
        watcher.update();
        EXPECT_EQ(plugin.generationCounter, c.generation) << c.how << ": reloaded once";
    }
}

TEST(PluginCallWatchTest, ACallThatDoesNotReturnIsLoggedOnceAndNamedUntilItDoes) {
    r64 now = 100.0;
    PluginCallWatch watch([&now] { return now; });
    std::string plugin, call;
    r64 seconds = 0.0;
    EXPECT_FALSE(watch.inProgress(&plugin, &call, &seconds));
    watch.begin("Slow Plugin", "update");
    // Stops 0.1 s short of the limit; the next step lands on it, which shows that reaching the
    // limit is enough for a report.
    now += kPluginCallReportSeconds - 0.1;
    EXPECT_FALSE(watch.reportLongCall());
    now += 0.1;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(watch.reportLongCall());
    EXPECT_FALSE(watch.reportLongCall()); // once per call
    ASSERT_TRUE(watch.inProgress(&plugin, &call, &seconds));
    EXPECT_EQ(plugin, "Slow Plugin");
    EXPECT_EQ(call, "update");
    EXPECT_DOUBLE_EQ(seconds, kPluginCallReportSeconds);
    // The call ends while stderr is still captured, so the log can hold the line about the return
    // as well as the report.
    watch.end();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Plugin \"Slow Plugin\" has not returned from its update callback"), std::string::npos) << log;
    EXPECT_NE(log.find("returned from its update callback after"), std::string::npos) << log;
    EXPECT_FALSE(watch.inProgress(&plugin, &call, &seconds));
    watch.begin("Quick", "draw"); // a new call is reported anew
    now += kPluginCallReportSeconds;
    // Captured only to keep the expected report out of the test output.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(watch.reportLongCall());
    testing::internal::GetCapturedStderr();
    watch.end();
}

TEST(PluginCallWatchTest, TheShutdownWatchdogsTextNamesTheCallbackInProgress) {
    EXPECT_EQ(plugin_call_in_progress_text(), "");
    // The process-wide watch is shared, so this begin needs its matching end; otherwise the
    // callback would still be named after the test.
    PluginCallWatch::process().begin("Stuck", "update");
    // Searching backwards from position 0 can match only at the start, so this is a prefix check
    // that leaves the text after the bracket open.
    EXPECT_EQ(plugin_call_in_progress_text().rfind("Plugin \"Stuck\" is inside its update callback (", 0), 0u);
    PluginCallWatch::process().end();
    EXPECT_EQ(plugin_call_in_progress_text(), "");
}

} // namespace
} // namespace Kavo::test
