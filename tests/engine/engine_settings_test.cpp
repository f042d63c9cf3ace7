// kavo.conf: first start, autosave, reload from disk, unreadable files.
#include <chrono>
#include <thread>

#include "engine_fixture.h"
#include "utils/chrono.h"

namespace Kavo::test {
namespace {

using SettingsTest = EngineTest;

// Runs frames until cond holds or the bound passes; the watcher's callbacks
// run inside the frames once a file has been quiet for 300 ms.
template <typename Cond> bool frames_until(EngineTest* t, Engine& /*engine*/, Cond cond, r64 boundSeconds = 10.0) {
    const r64 start = time_now_seconds();
    while (time_now_seconds() - start < boundSeconds) {
        t->frame();
        if (cond()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST_F(SettingsTest, FirstStartWritesDefaultsAndLogsNoReset) {
    const int resetsBefore = count_in_log("Unable to load kavo settings");
    start();
    ASSERT_TRUE(std::filesystem::is_regular_file(configPath()));
    EXPECT_TRUE(Config::KavoSettings::New::load(configPath().c_str()).has_value());
    frame();
    EXPECT_EQ(count_in_log("Unable to load kavo settings"), resetsBefore);
}

TEST_F(SettingsTest, LiveEditIsWrittenWithinOneFrameAndAnIdleFrameWritesNothing) {
    start();
    frame();
    engine.getSettings().mosaic_slices = 7;
    frame();
    Option<Config::KavoSettings> saved = Config::KavoSettings::New::load(configPath().c_str());
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->mosaic_slices, 7);
    EXPECT_FALSE(engine.hasUnsavedSettings());

    // An idle frame must not write: a removed file stays removed.
    std::filesystem::remove(configPath());
    frame();
    EXPECT_FALSE(std::filesystem::exists(configPath()));
}

// A save that fails (here a folder is in the file's place) stays pending and
// is tried again after 1 s, 2 s, 4 s ... on the engine's clock, not every
// frame; the operator is told once, and again when it worked.
TEST_F(SettingsTest, FailedSaveStaysPendingAndIsRetriedLessAndLessOften) {
    r64 now = 1000.0;
    EngineTestHooks hooks;
    hooks.clock = [&now] { return now; };
    start(hooks);
    frame();
    std::filesystem::remove(configPath());
    std::filesystem::create_directory(configPath());
    const int failuresBefore = count_in_log("Failed to save config to file: " + configPath());
    const int warningsBefore = count_in_log("Saving " + configPath() + " failed");
    engine.getSettings().mosaic_slices = 9;
    const auto attempts = [&] { return count_in_log("Failed to save config to file: " + configPath()) - failuresBefore; };
    frame();
    frame();
    EXPECT_EQ(attempts(), 1);
    now += 0.9;
    frame();
    EXPECT_EQ(attempts(), 1) << "tried again before the first wait was over";
    now += 0.2;
    frame();
    frame();
    EXPECT_EQ(attempts(), 2);
    now += 1.5;
    frame();
    EXPECT_EQ(attempts(), 2) << "the second wait is longer";
    now += 0.6;
    frame();
    EXPECT_EQ(attempts(), 3);
    EXPECT_EQ(count_in_log("Saving " + configPath() + " failed") - warningsBefore, 1);
    EXPECT_TRUE(engine.hasUnsavedSettings());

    std::filesystem::remove(configPath());
    now += 4.1;
    frame();
    EXPECT_FALSE(engine.hasUnsavedSettings());
    Option<Config::KavoSettings> saved = Config::KavoSettings::New::load(configPath().c_str());
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->mosaic_slices, 9);
    EXPECT_EQ(count_in_log("Saved " + configPath() + " after 3 failed attempts"), 1);
}

// The watcher's notice of the program's own save is not taken for an edit:
// the file is not read back (its size could make that take long).
TEST_F(SettingsTest, OwnSaveIsNotReadBack) {
    start();
    frame();
    const int takenBefore = count_in_log("changed on disk: taking it over");
    engine.getSettings().mosaic_slices = 6;
    frame();
    ASSERT_FALSE(engine.hasUnsavedSettings());
    // Well past the 300 ms debounce: a notice would have run its callback.
    const r64 until = time_now_seconds() + 1.0;
    while (time_now_seconds() < until) {
        frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(count_in_log("changed on disk: taking it over"), takenBefore);
    // An edit by someone else still is.
    Config::KavoSettings edited = engine.getSettings();
    edited.mosaic_slices = 3;
    ASSERT_TRUE(edited.save(configPath().c_str(), true));
    ASSERT_TRUE(frames_until(this, engine, [&] { return engine.getSettings().mosaic_slices == 3; }));
    EXPECT_EQ(count_in_log("changed on disk: taking it over"), takenBefore + 1);
}

TEST_F(SettingsTest, OnDiskEditAppliesAfterTheDebounceWithoutRewritingTheFile) {
    start();
    frame();
    Config::KavoSettings edited = engine.getSettings();
    edited.log.level = LogLevel::error;
    ASSERT_TRUE(edited.save(configPath().c_str(), true));
    const auto writtenAt = std::filesystem::last_write_time(configPath());
    ASSERT_TRUE(frames_until(this, engine, [&] { return engine.getSettings().log.level == LogLevel::error; }))
        << "the edited log level was not taken over within 10 s";
    frame();
    frame();
    EXPECT_EQ(std::filesystem::last_write_time(configPath()), writtenAt);
    EXPECT_FALSE(engine.hasUnsavedSettings());
}

TEST_F(SettingsTest, BrokenOnDiskEditKeepsTheLiveSettings) {
    start();
    engine.getSettings().mosaic_slices = 5;
    frame();
    write_text(configPath(), "config : { this is not { libconfig");
    // Nothing observable happens for a broken file: run frames well past the
    // 300 ms debounce and check that the live record never changed.
    const r64 until = time_now_seconds() + 1.5;
    while (time_now_seconds() < until) {
        frame();
        ASSERT_EQ(engine.getSettings().mosaic_slices, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

TEST_F(SettingsTest, UnreadableFileAtStartIsKeptBesideAndDefaultsAreUsed) {
    std::filesystem::create_directories(path("kavo"));
    const std::string garbage = "config : { mosaic_slices = ; broken";
    write_text(configPath(), garbage);
    const int resetsBefore = count_in_log("Unable to load kavo settings");
    start();
    EXPECT_EQ(engine.getSettings().mosaic_slices, Config::KavoSettings{}.mosaic_slices);
    EXPECT_TRUE(Config::KavoSettings::New::load(configPath().c_str()).has_value());

    std::string kept;
    for (const auto& entry : std::filesystem::directory_iterator(path("kavo"))) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("kavo.conf.unreadable-", 0) == 0) {
            kept = entry.path().string();
        }
    }
    ASSERT_FALSE(kept.empty()) << "no kept copy beside kavo.conf";
    EXPECT_EQ(read_text(kept), garbage);
    frame();
    frame();
    EXPECT_EQ(count_in_log("Unable to load kavo settings"), resetsBefore + 1);
    EXPECT_EQ(count_in_log(kept), 1);
}

TEST_F(SettingsTest, WindowTitleFollowsTheProjectAndTheOverride) {
    start();
    frame();
    EXPECT_EQ(engine.getCurrentTitle(), "Kavo Zirodava");
    engine.setProjectPath("/p/a.qproj");
    frame();
    EXPECT_EQ(engine.getCurrentTitle(), "Kavo Zirodava - /p/a.qproj");
    engine.setApplicationTitleOverride("");
    frame();
    EXPECT_EQ(engine.getCurrentTitle(), "Kavo Zirodava - /p/a.qproj");
    engine.setApplicationTitleOverride("Custom");
    frame();
    EXPECT_EQ(engine.getCurrentTitle(), "Custom");
    engine.setApplicationTitleOverride(nullptr);
    frame();
    EXPECT_EQ(engine.getCurrentTitle(), "Kavo Zirodava - /p/a.qproj");
}

TEST_F(SettingsTest, RecentProjectsWhoseFilesAreGoneAreDroppedAtCreation) {
    std::filesystem::create_directories(path("kavo"));
    write_text(path("a.qproj"), "config : {};\n");
    write_text(path("c.qproj"), "config : {};\n");
    Config::KavoSettings settings;
    for (const char* name : {"a.qproj", "b.qproj", "c.qproj"}) {
        Config::RecentlyOpenedProject entry;
        entry.project_path = path(name);
        settings.recently_opened_projects.push_back(entry);
    }
    ASSERT_TRUE(settings.save(configPath().c_str(), true));
    start();
    const auto& recent = engine.getSettings().recently_opened_projects;
    ASSERT_EQ(recent.size(), 2u);
    EXPECT_EQ(recent[0].project_path, path("a.qproj"));
    EXPECT_EQ(recent[1].project_path, path("c.qproj"));
}

} // namespace
} // namespace Kavo::test
