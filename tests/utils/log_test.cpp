/*
 * Drives the process-wide logger and compares what comes out at its ends: console entries, the log
 * file and standard error. The fixture cases share one started logger; each resets the settings
 * and attaches its own recording console, so a line logged directly or through the bridge comes
 * back as an entry. Checks of the file flush first and then read it from disk. A second start has
 * no effect, so cases that need an unstarted or differently set up logger run in child processes,
 * and the parent judges the exit code, the error output or the files left behind.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "utils/chrono.h"
#include "utils/log.h"
#include "utils/log_bridge.h"
#include "utils/temp_folder.h"

namespace fs = std::filesystem;

namespace {

struct Entry {
    std::string text;
    std::string time;
    // 0 up to info, 1 for warnings, 2 for errors and critical lines.
    i32 kind;
    // Counts the first writing too, so a line that was never repeated has 1.
    i32 count;
};

// Keeps entries the way a real console would show them: a new line arrives through addEntry, while
// a repeat of the newest one arrives only as a new count.
class RecordingConsole : public Kavo::LogConsole {
public:
    void addEntry(const char* text, const char* time, i32 kind) override {
        entries.push_back({text, time, kind, 1});
    }
    void setNewestEntryCount(i32 count) override {
        if (!entries.empty()) {
            // The count is the new total and not an increment, so it replaces the old value.
            entries.back().count = count;
        }
    }
    std::vector<Entry> entries;
};

// Becomes part of the default log file name, log_<tag>_<date>.txt, which the planted files below
// imitate.
const char* kAppTag = "kavo_log_test";

// The logger starts once per process. The fixture starts it on first use
// with the per-user data folder pointed at a fresh temporary folder, after
// planting old log files there for the clean-up check.
class LoggerTest : public ::testing::Test {
protected:
    static fs::path data_home() {
        // Made on the first call and kept, so the planted files, the logger and the later checks
        // all use the same folder.
        static const fs::path home = Kavo::test::make_process_temp_folder("log_test");
        return home;
    }
    static fs::path data_dir() { return data_home() / "kavo"; }

    static void plant_old_file(const std::string& name) {
        const fs::path path = data_dir() / name;
        std::ofstream(path) << "old";
        // The temporary stream above is closed at the end of its statement. Were it still open
        // here, its late write could set the file's time back to now.
        fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(24 * 40));
    }

    static void ensure_logger() {
        // Static because the test framework builds a new fixture object for each test, while the
        // logger stays started for the whole process.
        static bool started = false;
        if (started) {
            return;
        }
        started = true;
        fs::create_directories(data_dir());
        // Of the five files planted here only this one has the program's tag, a date in its name
        // and an old modification time, so it alone must go. The next three each miss the name
        // pattern in one way. The last has a fitting name but a fresh time, which shows that age
        // is not read from the name.
        plant_old_file(std::string("log_") + kAppTag + "_2020-01-01.txt");
        plant_old_file("other_tool_log.txt");
        plant_old_file("log_other_app_2020-01-01.txt");
        plant_old_file(std::string("log_") + kAppTag + "_notes.txt");
        std::ofstream(data_dir() / (std::string("log_") + kAppTag + "_2020-01-02.txt")) << "recent";

        const char* previous = std::getenv("XDG_DATA_HOME");
        // The text is copied before setenv, which may invalidate what getenv returned. Afterwards
        // the pointer is only tested for null, to tell a variable that was set from one that was
        // not.
        const std::string saved = previous ? previous : "";
        ::setenv("XDG_DATA_HOME", data_home().c_str(), 1);
        // Lines also go to standard error, where death tests of this binary
        // look for their abort messages.
        Kavo::LogSettings settings;
        // Comes after the planting, since old logs are cleared away at start-up, and before the
        // environment is put back, since the data folder is looked up here.
        Kavo::log_init(&settings, kAppTag);
        if (previous) {
            ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
        } else {
            ::unsetenv("XDG_DATA_HOME");
        }
    }

    void SetUp() override {
        ensure_logger();
        settings_ = Kavo::LogSettings();
        settings_.level = 0;
        // With level 0 and no filters nothing is held back; a test that needs thresholds sets them
        // through apply().
        settings_.filters.clear();
        Kavo::log_update_settings(&settings_);
        Kavo::log_set_console(&console_);
        // Otherwise a line equal to the last one of the previous test could be folded into it and
        // never reach this console as an entry.
        Kavo::log_force_new_console_entry();
    }
    // The console is a member of the fixture and dies with it, while the logger lives on and would
    // keep calling it.
    void TearDown() override { Kavo::log_clear_console(); }

    // The level is the threshold for tags that no filter matches.
    void apply(std::vector<Kavo::LogFilter> filters, i32 level = 2) {
        settings_.filters = std::move(filters);
        settings_.level = level;
        Kavo::log_update_settings(&settings_);
    }

    // The line text of the newest console entry, without its level prefix.
    std::string newest_line() const {
        if (console_.entries.empty()) {
            return std::string();
        }
        const std::string& text = console_.entries.back().text;
        // The first "] " closes the level prefix: "[ERROR] src/a f() x" gives "src/a f() x".
        return text.substr(text.find("] ") + 2);
    }

    Kavo::LogSettings settings_;
    RecordingConsole console_;
};

TEST_F(LoggerTest, ComposesEngineAndModuleLines) {
    // A line number of -1 leaves out the ":line" part.
    Kavo::log_error("src/a", "f", -1, "x");
    EXPECT_EQ(newest_line(), "src/a f() x");
    Kavo::log_error("src/engine", "create", 452, "Failed to create dir: %s", "C:/x");
    EXPECT_EQ(newest_line(), "src/engine:452 create() Failed to create dir: C:/x");
    Kavo::log_write_with_tag(2, "dir/file.x", nullptr, 7, "net::link", "%s", "y");
    EXPECT_EQ(newest_line(), "net::link file.x:7 y");
    Kavo::log_write_with_tag(2, "dir/file.x", "recv", 7, "net::link", "%s", "z");
    EXPECT_EQ(newest_line(), "net::link file.x:7:recv() z");
    // With the file equal to the tag, no function and no line number, only the tag stands before
    // the text.
    Kavo::log_write_with_tag(2, "plugin", nullptr, -1, "plugin", "%s", "Some text");
    EXPECT_EQ(newest_line(), "plugin Some text");
}

TEST_F(LoggerTest, ConsoleEntriesCarryPrefixKindAndTime) {
    struct Case {
        int level;
        const char* prefix;
        i32 kind;
    };
    const Case cases[] = {{0, "[TRACE] ", 0}, {1, "[DEBUG] ", 0}, {2, "[INFO] ", 0},
                          {3, "[WARN] ", 1},  {4, "[ERROR] ", 2}, {5, "[CRIT] ", 2}};
    int n = 0;
    for (const Case& c : cases) {
        // The running number makes each message different, so none is folded into the entry before
        // it.
        Kavo::log_write_with_tag(c.level, "src/k", "g", 1, "src/k", "message %d", n++);
        ASSERT_FALSE(console_.entries.empty());
        // A reverse search limited to position 0 finds the prefix only at the very start of the
        // text.
        EXPECT_EQ(console_.entries.back().text.rfind(c.prefix, 0), 0u) << console_.entries.back().text;
        EXPECT_EQ(console_.entries.back().kind, c.kind);
        EXPECT_EQ(console_.entries.back().time.size(), 19u);
    }
    const std::size_t before = console_.entries.size();
    // Level 6 is named "None" and writes nothing, even though the threshold here is 0.
    Kavo::log_write_with_tag(6, "src/k", "g", 1, "src/k", "never shown");
    EXPECT_EQ(console_.entries.size(), before);
}

TEST_F(LoggerTest, FilterLookupPrefersExactThenLastSubstring) {
    struct Case {
        std::vector<Kavo::LogFilter> filters;
        const char* tag;
        i32 expected_threshold;
    };
    // In the first two cases the exact name wins in either order. "net::link::receiver" has no
    // exact filter, and both names are contained in it, so the later one decides: 4, and 3 when
    // they are swapped. An empty filter name matches nothing, which leaves the general level of 2
    // from apply().
    const Case cases[] = {
        {{{"link", 3}, {"net::link", 4}}, "net::link", 4},
        {{{"net::link", 4}, {"link", 3}}, "net::link", 4},
        {{{"net", 3}, {"net::link", 4}}, "net::link::receiver", 4},
        {{{"net::link", 4}, {"net", 3}}, "net::link::receiver", 3},
        {{{"", 5}}, "anything", 2},
    };
    for (const Case& c : cases) {
        apply(c.filters);
        for (int level = 0; level <= 5; ++level) {
            console_.entries.clear();
            // Both sides must forget: the list here, and the logger's own idea of the newest line,
            // into which a probe might otherwise be folded.
            Kavo::log_force_new_console_entry();
            Kavo::log_write_with_tag(level, "src/f", nullptr, 1, c.tag, "probe %d", level);
            EXPECT_EQ(!console_.entries.empty(), level >= c.expected_threshold)
                << c.tag << " level " << level << " expected threshold " << c.expected_threshold;
        }
    }
}

TEST_F(LoggerTest, HitsCountAlsoCallsBelowTheThreshold) {
    apply({{"net", 4}, {"", 0}});
    Kavo::log_write_with_tag(0, "src/f", nullptr, 1, "net::p2p", "hidden");
    Kavo::log_write_with_tag(4, "src/f", nullptr, 1, "net::p2p", "shown");
    Kavo::log_write_with_tag(4, "src/f", nullptr, 1, "other", "unmatched");
    // One hidden and one shown call make 2: a hit is counted when the filter is chosen, whatever
    // the threshold then decides.
    EXPECT_EQ(Kavo::log_filter_hits("net"), 2);
    EXPECT_EQ(Kavo::log_filter_hits(""), 0);
    EXPECT_EQ(Kavo::log_filter_hits("nothing"), 0);
    // The filter is the same as before, so the 0 below comes from applying settings and not from a
    // changed name.
    apply({{"net", 4}});
    EXPECT_EQ(Kavo::log_filter_hits("net"), 0); // new settings clear the counts
}

TEST_F(LoggerTest, RepeatsCollapseIntoOneConsoleEntryUntilCleared) {
    Kavo::log_error("src/a", "f", 1, "same text");
    // Level, file, function and line all differ from the call above; only the message is equal,
    // and that is enough to fold the two.
    Kavo::log_warning("src/b", "g", 2, "same text");
    ASSERT_EQ(console_.entries.size(), 1u);
    EXPECT_EQ(console_.entries[0].count, 2);

    Kavo::log_force_new_console_entry(); // the console's "Clear"
    Kavo::log_error("src/a", "f", 1, "same text");
    ASSERT_EQ(console_.entries.size(), 2u);
    EXPECT_EQ(console_.entries[1].count, 1);
}

TEST_F(LoggerTest, CutsOverLongMessagesAndLines) {
    const std::string big(40000, 'm');
    Kavo::log_error("src/a", "f", 1, "%s", big.c_str());
    ASSERT_FALSE(console_.entries.empty());
    const std::string line = newest_line();
    // The limit covers the location and the message together, without the level prefix. "src/a:1
    // f() " takes 12 characters, so 32755 of the 40000 letters remain, and the cut falls at the
    // end.
    EXPECT_EQ(line.size(), 32767u);
    EXPECT_EQ(line.rfind("src/a:1 f() mmm", 0), 0u);
}

TEST_F(LoggerTest, WritesUtcLinesWithLevelTextsToTheDatedFile) {
    const std::string path = Kavo::log_file_path();
    ASSERT_FALSE(path.empty());
    const std::string name = fs::path(path).filename().string();
    EXPECT_EQ(name.rfind(std::string("log_") + kAppTag + "_", 0), 0u);
    // The 15 are an underscore, a date of 10 characters and ".txt".
    EXPECT_EQ(name.size(), std::string("log_").size() + std::string(kAppTag).size() + 15);

    // A random number sets this line apart from others the shared file may hold.
    const std::string marker = "file-line-" + std::to_string(Kavo::rand_u32());
    Kavo::log_warning("src/w", "warn_fn", 9, "%s", marker.c_str());
    Kavo::log_flush();
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    const std::string text = content.str();
    const std::size_t at = text.find(marker);
    ASSERT_NE(at, std::string::npos);
    // If the marker stands in the file's first line, the search gives npos, and adding 1 wraps it
    // to 0, the start of the text.
    const std::size_t start = text.rfind('\n', at) + 1;
    const std::string line = text.substr(start, text.find('\n', at) + 1 - start);
    // 2026-05-01T12:00:00.123Z [WARN] src/w:9 warn_fn() <marker>\r\n
    ASSERT_GT(line.size(), 25u);
    // The date fills positions 0 to 9 and the time with its milliseconds 11 to 22, so 'T' is at
    // 10, 'Z' at 23 and the rest starts at 24.
    EXPECT_EQ(line[10], 'T');
    EXPECT_EQ(line[23], 'Z');
    EXPECT_EQ(line.substr(24), " [WARN] src/w:9 warn_fn() " + marker + "\r\n");
}

TEST_F(LoggerTest, StartUpDeletesOnlyThisProgramsOldDatedLogs) {
    // The clean-up already ran when the fixture first started the logger; this test only looks at
    // what it left.
    EXPECT_FALSE(fs::exists(data_dir() / (std::string("log_") + kAppTag + "_2020-01-01.txt")));
    EXPECT_TRUE(fs::exists(data_dir() / "other_tool_log.txt"));
    EXPECT_TRUE(fs::exists(data_dir() / "log_other_app_2020-01-01.txt"));
    EXPECT_TRUE(fs::exists(data_dir() / (std::string("log_") + kAppTag + "_notes.txt")));
    EXPECT_TRUE(fs::exists(data_dir() / (std::string("log_") + kAppTag + "_2020-01-02.txt")));
}

TEST_F(LoggerTest, BridgeMapsLevelsAndDropsNotifierChatter) {
    Kavo::log::BridgeLogger bridge;
    EXPECT_FALSE(bridge.enabled({Kavo::log::Level::info, "notify::inotify"}));
    EXPECT_TRUE(bridge.enabled({Kavo::log::Level::warn, "notify::inotify"}));
    // Only the whole notifier prefix is held back: a tag that merely begins like it passes even at
    // trace level.
    EXPECT_TRUE(bridge.enabled({Kavo::log::Level::trace, "notif"}));
    EXPECT_TRUE(bridge.enabled({Kavo::log::Level::debug, "net::link"}));

    Kavo::log::Record record;
    record.metadata = {Kavo::log::Level::warn, "net::lltp"};
    record.module_path = "net::lltp::sender";
    record.file = "net/lltp/sender.cpp";
    record.line = 12;
    record.message = "queue full";
    bridge.log(record);
    ASSERT_FALSE(console_.entries.empty());
    // The record's module path is printed, not the shorter target given in its metadata.
    EXPECT_EQ(console_.entries.back().text, "[WARN] net::lltp::sender sender.cpp:12 queue full");

    const std::size_t before = console_.entries.size();
    record.metadata = {Kavo::log::Level::debug, "notify::watch"};
    record.message = "event";
    // log() applies the same rule itself, so a caller that never asks enabled() cannot get the
    // chatter through.
    bridge.log(record);
    EXPECT_EQ(console_.entries.size(), before);

    // The view has 10 characters, the 8 of the name and two NULs. NULs at the end of a tag are cut
    // off, while one inside it aborts, as the last test shows.
    Kavo::log::write_line(4, "x/y.cpp", 3, std::string_view("net::fec\0\0", 10), "decoded");
    EXPECT_EQ(console_.entries.back().text, "[ERROR] net::fec y.cpp:3 decoded");

    KAVO_MODULE_LOG(error, "net::tunnel", "handshake %d failed", 3);
    // Searched for in pieces because the macro inserts its own line number, which shifts with each
    // edit of this file.
    EXPECT_NE(console_.entries.back().text.find("net::tunnel log_test.cpp:"), std::string::npos);
    EXPECT_NE(console_.entries.back().text.find("handshake 3 failed"), std::string::npos);
    EXPECT_EQ(Kavo::log::max_level(), Kavo::log::Level::trace);
}

TEST_F(LoggerTest, SecondInitChangesNothing) {
    const std::string path = Kavo::log_file_path();
    Kavo::LogSettings other;
    other.filename = (data_dir() / "elsewhere.txt").string();
    Kavo::log_init(&other, "another");
    EXPECT_EQ(Kavo::log_file_path(), path);
    // A new file name in the settings takes effect only at the next start.
    Kavo::log_update_settings(&other);
    Kavo::log_error("src/a", "f", 1, "after the update");
    Kavo::log_flush();
    EXPECT_EQ(Kavo::log_file_path(), path);
    // The other name is taken up neither by the second start nor by the new settings, so no file
    // may appear there.
    EXPECT_FALSE(fs::exists(other.filename));
}

TEST(LogLevelNames, NameEachLevel) {
    const char* names[] = {"Trace", "Debug", "Info", "Warn", "Error", "Critical", "None"};
    for (int i = 0; i <= 6; ++i) {
        EXPECT_STREQ(Kavo::log_level_name(i), names[i]);
    }
    const std::vector<Kavo::LogFilter> filters = Kavo::log_default_filters();
    // The checks below go by position, so adding or reordering default filters means adjusting
    // these indexes too.
    ASSERT_EQ(filters.size(), 14u);
    EXPECT_EQ(filters[10].module, "net");
    EXPECT_EQ(filters[12].level, 4);
    EXPECT_EQ(filters[0].module.substr(filters[0].module.size() - 2), "::");
    EXPECT_EQ(filters[11].module.substr(filters[11].module.size() - 2), "::");
}

// The cases below need a process whose logger has not started (or starts
// differently), so they run in a freshly started copy of this program.
class LoggerProcessDeathTest : public ::testing::Test {
protected:
    // In this style the child starts the program again and runs the test from its beginning, so
    // code before the death check runs in both processes.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// The trace line gets through although no level was set. In the pattern the second line starts
// directly with its location, so no level prefix is printed before the start.
TEST_F(LoggerProcessDeathTest, BeforeInitLinesGoToStandardErrorUnfilteredOneLineEach) {
    EXPECT_EXIT(
        {
            Kavo::log_trace("src/t", "f", 1, "first");
            Kavo::log_info("src/t", "f", 2, "second");
            std::fflush(stderr);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "src/t:1 f\\(\\) first\nsrc/t:2 f\\(\\) second");
}

TEST_F(LoggerProcessDeathTest, UnopenableLogFileFallsBackToStandardError) {
    // The log path leads through a regular file, so it cannot be opened. Standard error is
    // switched off in the settings, which means the error line can show up there only through the
    // fallback.
    EXPECT_EXIT(
        {
            const fs::path scratch = Kavo::test::make_process_temp_folder("log_fallback");
            const fs::path blocker = scratch / "blocker";
            std::ofstream(blocker) << "a file where a folder is needed";
            Kavo::LogSettings settings;
            settings.use_stderr = false;
            settings.filename = (blocker / "log.txt").string();
            ::setenv("XDG_DATA_HOME", (scratch / "unused").c_str(), 1);
            Kavo::log_init(&settings, "kavo_fallback");
            Kavo::log_error("src/e", "f", 3, "still reported");
            Kavo::log_flush();
            fs::remove(blocker);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0),
        "Cannot open log file[^\\n]*\\n.*\\[ERROR\\] src/e:3 f\\(\\) still reported");
}

// A process that ends without flushing (as kill -9 or a crash would end it)
// still leaves its warnings and errors, and the lines before them, in the file.
TEST_F(LoggerProcessDeathTest, WarningsAndErrorsReachTheFileAtOnce) {
    // Parent and child both run this line and must get the same folder, because the parent reads
    // what the child wrote.
    const fs::path folder = Kavo::test::death_test_shared_folder("KAVO_LOG_FLUSH_TEST_FOLDER", "log_flush");
    fs::create_directories(folder);
    // The info line alone might stay in a buffer; it is the warning after it that must carry it to
    // the file.
    EXPECT_EXIT(
        {
            Kavo::LogSettings settings;
            settings.use_stderr = false;
            settings.filename = (folder / "log.txt").string();
            ::setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
            Kavo::log_init(&settings, "kavo_flush");
            Kavo::log_info("src/i", "f", 1, "an info line before the warning");
            Kavo::log_warning("src/w", "f", 2, "the warning");
            ::_exit(0); // no flush of any buffer
        },
        ::testing::ExitedWithCode(0), "");
    std::string text;
    // The file written has a date in its name, so all regular files are read instead of one fixed
    // name; the data subfolder is skipped.
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (!entry.is_regular_file()) {
            continue;
        }
        std::ifstream in(entry.path(), std::ios::binary);
        text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    fs::remove_all(folder);
    EXPECT_NE(text.find("an info line before the warning"), std::string::npos) << text;
    EXPECT_NE(text.find("the warning"), std::string::npos) << text;
}

// A day's file that reaches its size cap is set aside as .1, .2, .3 and a new
// one begun; a fifth part is never kept. Of older days only the newest
// retention_days dates stay, all their parts with them.
TEST_F(LoggerProcessDeathTest, LogFileIsSetAsideAtItsSizeCapAndOldDaysGo) {
    const fs::path folder = Kavo::test::death_test_shared_folder("KAVO_LOG_CAP_TEST_FOLDER", "log_cap");
    fs::create_directories(folder);
    // With three dates to keep, today takes one, leaving room for 2020-01-03 and 2020-01-02 with
    // both its parts. 2020-01-01 must go, and the file without a date is no candidate.
    for (const char* old : {"log_2020-01-01.txt", "log_2020-01-02.txt", "log_2020-01-02.1.txt", "log_2020-01-03.txt",
                            "log_notes.txt"}) {
        std::ofstream(folder / old) << "old\n";
    }
    EXPECT_EXIT(
        {
            Kavo::LogSettings settings;
            settings.use_stderr = false;
            settings.filename = (folder / "log.txt").string();
            settings.retention_days = 3;
            settings.max_file_bytes = 4000;
            ::setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
            Kavo::log_init(&settings, "kavo_cap");
            for (int i = 0; i < 300; ++i) {
                // Each line takes at least 106 bytes in the file, so 300 of them come to more than
                // 31000. That is well over five files of 4000, enough to force out the oldest
                // parts.
                Kavo::log_info("src/i", "f", i, "line %03d of a flood %s", i, std::string(40, 'x').c_str());
            }
            Kavo::log_flush();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    std::map<std::string, std::uintmax_t> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            files[entry.path().filename().string()] = entry.file_size();
        }
    }
    fs::remove_all(folder);
    std::string today;
    for (const auto& [name, size] : files) {
        // 18 characters are "log_", the date and ".txt", which leaves out the numbered parts.
        // Taking the date from the name avoids a mismatch if midnight passes between the child's
        // start and this check.
        if (name.size() == 18 && name.rfind("log_20", 0) == 0 && name.rfind("log_2020-", 0) != 0) {
            today = name.substr(4, 10);
        }
    }
    ASSERT_FALSE(today.empty());
    for (const std::string& part : {"", ".1", ".2", ".3"}) {
        const auto it = files.find("log_" + today + part + ".txt");
        ASSERT_NE(it, files.end()) << part;
        // The cap is never exceeded, not even by the line that fills a file up.
        EXPECT_LE(it->second, 4000u) << part;
    }
    EXPECT_EQ(files.count("log_" + today + ".4.txt"), 0u);
    // Today and the two newest old dates stay, with every part.
    EXPECT_EQ(files.count("log_2020-01-01.txt"), 0u);
    EXPECT_EQ(files.count("log_2020-01-02.txt"), 1u);
    EXPECT_EQ(files.count("log_2020-01-02.1.txt"), 1u);
    EXPECT_EQ(files.count("log_2020-01-03.txt"), 1u);
    EXPECT_EQ(files.count("log_notes.txt"), 1u);
}

TEST_F(LoggerProcessDeathTest, InvalidLevelsAndNulBytesAbort) {
    // Level 6, "None", is the last one with a name.
    EXPECT_DEATH(Kavo::log_level_name(7), "Bad Enum");
    EXPECT_DEATH(Kavo::log::write_line(2, "f", 1, "t", std::string_view("a\0b", 3)),
                 "Invalid log message, message has internal null bytes");
    EXPECT_DEATH(Kavo::log::write_line(2, "f", 1, std::string_view("t\0x", 3), "m"),
                 "Invalid log tag, tag has internal null bytes");
    // A file name may not even end in a NUL, unlike a tag.
    EXPECT_DEATH(Kavo::log::write_line(2, std::string_view("f\0", 2), 1, "t", "m"),
                 "Invalid log file, file name has internal null bytes");
    Kavo::LogSettings bad;
    // The value must fit 16 unsigned bits, at most 65535; 70000 and -1 miss that range on either
    // side and end the program instead of being wrapped.
    bad.retention_days = 70000;
    EXPECT_DEATH(Kavo::log_init(&bad, "x"), "Unable to cast 70000 to u16");
    bad.retention_days = -1;
    EXPECT_DEATH(Kavo::log_init(&bad, "x"), "Unable to cast -1 to u16");
}

} // namespace
