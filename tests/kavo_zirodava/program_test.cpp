// The real program, started as users start it: headless, with private
// per-user folders in a temporary folder.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sched.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "config/kavo_settings.h"
#include "config/project_settings.h"
#include "engine/exit_codes.h"
#include "kavo_zirodava/kavo_main.h"
#include "kavo_zirodava/program_process.h"
#include "support/requirement.h"
#include "utils/temp_folder.h"

namespace Kavo::test {
namespace {

constexpr const char* kStarted = "Render loop started";

class ProgramTest : public TempFolderTest {};

TEST_F(ProgramTest, HeadlessStartWritesSettingsAndLogAndQuitsCleanlyOnSignals) {
    for (int sig : {SIGTERM, SIGINT}) {
        Program program(root(), {"--headless"});
        ASSERT_TRUE(program.started());
        ASSERT_TRUE(program.awaitLog(kStarted)) << "not started\n" << program.err();
        EXPECT_TRUE(std::filesystem::is_regular_file(program.dataDir() + "/kavo/kavo.conf"));
        program.signal(sig);
        const int status = program.waitExit(Program::kShutdownBound);
        EXPECT_EQ(status, 0) << "signal " << sig << "\n" << program.err();
        // Teardown in order: the loop ends, then the engine, then the program.
        const std::string log = program.log();
        const size_t loopEnded = log.rfind("Render loop ended, shutting down");
        const size_t programEnded = log.rfind("Kavo Zirodava ended");
        ASSERT_NE(loopEnded, std::string::npos);
        ASSERT_NE(programEnded, std::string::npos);
        EXPECT_LT(loopEnded, programEnded);
    }
}

// Threads of a running process whose name starts with prefix.
int threads_named(pid_t pid, const std::string& prefix) {
    int count = 0;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::string name = read_all(task.path().string() + "/comm");
        count += name.rfind(prefix, 0) == 0 ? 1 : 0;
    }
    return count;
}

// The software renderer's rasterizer threads ("llvmpipe-N"): half the
// processors the program may run on unless the user's environment names a
// count, which is kept.
TEST_F(ProgramTest, TheSoftwareRendererTakesHalfTheProcessorsUnlessTheUserChose) {
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(sched_getaffinity(0, sizeof(set), &set), 0);
    const int half = CPU_COUNT(&set) / 2;
    // The runs inherit this process's environment: what the user set here is
    // what each case sets itself.
    unsetenv("LP_NUM_THREADS");
    struct Case {
        std::vector<std::string> env;
        int threads;
    };
    for (const Case& c : {Case{{}, half}, Case{{"LP_NUM_THREADS=3"}, 3}}) {
        Program program(root(), {"--headless"}, c.env);
        ASSERT_TRUE(program.started());
        ASSERT_TRUE(program.awaitLog(kStarted)) << "not started\n" << program.err();
        EXPECT_EQ(threads_named(program.pid(), "llvmpipe-"), c.threads) << (c.env.empty() ? "unset" : c.env[0]);
        program.signal(SIGTERM);
        EXPECT_EQ(program.waitExit(Program::kShutdownBound), 0) << program.err();
    }
}

// The watchdog's time: its own 5 s (the variable's 0 keeps it), or what the
// variable sets. The shutdown is held far longer than either.
TEST_F(ProgramTest, AHeldShutdownIsEndedByTheWatchdogWithAFailureStatus) {
    struct Case {
        const char* setting;
        const char* reported;
    };
    for (const Case& c : {Case{"0", "within 5000 ms"}, Case{"1500", "within 1500 ms"}}) {
        SCOPED_TRACE(c.setting);
        Program program(root(), {"--headless"},
                        {"KAVO_TEST_HOLD_SHUTDOWN_MS=600000", std::string(Program::kWatchdogVariable) + "=" + c.setting});
        ASSERT_TRUE(program.awaitLog(kStarted)) << program.err();
        program.signal(SIGTERM);
        const int status = program.waitExit(Program::kShutdownBound);
        EXPECT_EQ(status, kExitShutdownWatchdog);
        EXPECT_NE(program.log().find(std::string("Shutdown did not finish ") + c.reported), std::string::npos)
            << program.log();
    }
}

// Once the engine is down the process ends at once: an exit handler that
// never returns (as a library's that waits on a thread of idle priority,
// which on a busy machine hardly runs) would otherwise hold the process until
// the watchdog ended it with its failure status.
TEST_F(ProgramTest, AnOrderlyShutdownDoesNotWaitOnExitHandlers) {
    if (!kShutdownSkipsExitHandlers) {
        GTEST_SKIP() << "sanitized build: the exit handlers run for the leak check";
    }
    Program program(root(), {"--headless"}, {std::string(kHoldExitHandlersVariable) + "=1"});
    ASSERT_TRUE(program.awaitLog(kStarted)) << program.err();
    program.signal(SIGTERM);
    EXPECT_EQ(program.waitExit(Program::kShutdownBound), 0) << program.log();
    const std::string log = program.log();
    EXPECT_NE(log.find("Kavo Zirodava ended"), std::string::npos) << log;
    EXPECT_EQ(log.find("Shutdown did not finish"), std::string::npos) << log;
}

TEST_F(ProgramTest, ASecondInstanceIsRefusedAndTheFirstRunsOn) {
    Program first(root(), {"--headless"});
    ASSERT_TRUE(first.awaitLog(kStarted)) << first.err();
    Program second(root(), {"--headless"});
    EXPECT_EQ(second.waitExit(30.0), kExitSecondInstance);
    EXPECT_NE(second.err().find("Another Kavo Zirodava instance is running"), std::string::npos) << second.err();
    EXPECT_TRUE(first.running());

    // With --multiple-streamers a second instance runs beside the first.
    Program third(root(), {"--headless", "--multiple-streamers"});
    ASSERT_TRUE(third.awaitLog(kStarted)) << third.err();
    EXPECT_TRUE(third.running());
    third.signal(SIGTERM);
    EXPECT_EQ(third.waitExit(Program::kShutdownBound), 0);
    first.signal(SIGTERM);
    EXPECT_EQ(first.waitExit(Program::kShutdownBound), 0);
}

// The project named on the command line is loaded whether its path is
// absolute or relative to the folder the program was started from (the
// engine then works from the program's own folder), given after --project or
// as the word after the switches.
TEST_F(ProgramTest, ProjectFromTheCommandLineIsLoaded) {
    Config::ProjectSettings project;
    project.grid_y = 1.5f;
    const std::string projectPath = root() + "/demo.qproj";
    ASSERT_TRUE(project.save(projectPath.c_str(), true));
    struct Case {
        const char* name;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"absolute", {"--headless", "--project", projectPath}},
        {"relative", {"--headless", "--project", "demo.qproj"}},
        // Every switch first (with the control link's free port the harness
        // would otherwise add after the project).
        {"relative, after the switches", {"--headless", "--plugin-param", "tcp_port", "0", "demo.qproj"}},
    };
    const std::filesystem::path testDirectory = std::filesystem::current_path();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The program starts in the project's folder.
        std::filesystem::current_path(root());
        Program program(root(), c.args);
        std::filesystem::current_path(testDirectory);
        ASSERT_TRUE(program.awaitLog(kStarted)) << program.err();
        // The loaded project fronts the recent list, which the next frame saves.
        const std::string conf = program.dataDir() + "/kavo/kavo.conf";
        const bool listed = program.awaitCondition([&] {
            Option<Config::KavoSettings> s = Config::KavoSettings::New::load(conf.c_str());
            return s && !s->recently_opened_projects.empty() &&
                   s->recently_opened_projects.front().project_path == projectPath;
        });
        EXPECT_TRUE(listed) << "the project did not reach the recent list\n" << program.log();
        program.signal(SIGTERM);
        EXPECT_EQ(program.waitExit(Program::kShutdownBound), 0);
    }
}

// Numbers out of range in kavo.conf: the program starts, and the log file
// names each key, the value written and the file (never a wrap to 32 bits,
// never an abort at the logger's checked conversion).
TEST_F(ProgramTest, OutOfRangeNumbersInKavoConfStartTheProgramWithNamedWarnings) {
    struct Case {
        const char* conf;
        std::vector<std::string> warnings; // "<leaf> = <value> is outside <range>; using <value>", key
    };
    const Case cases[] = {
        {"config : { log : { retention_days = 70000; }; window : { width = -99999999999; }; };",
         {"Field retention_days = 70000 is outside 0..65535; using 65535 (key config.log.retention_days, line 1 of ",
          "Field width = -99999999999 is outside -2147483648..2147483647; using -2147483648 (key config.window.width, "
          "line 1 of "}},
        {"config : {\n  log : {\n    retention_days = -1;\n  };\n};\n",
         {"Field retention_days = -1 is outside 0..65535; using 0 (key config.log.retention_days, line 3 of "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.conf);
        const std::string conf = Program::nextDataDir(root()) + "/kavo/kavo.conf";
        std::filesystem::create_directories(std::filesystem::path(conf).parent_path());
        std::ofstream(conf) << c.conf;
        Program program(root(), {"--headless"});
        ASSERT_TRUE(program.awaitLog(kStarted)) << "not started within 30 s\n" << program.err();
        const std::string log = program.log();
        for (const std::string& warning : c.warnings) {
            EXPECT_NE(log.find(warning + conf + ")"), std::string::npos) << warning << "\n" << log.substr(0, 3000);
        }
        program.signal(SIGTERM);
        EXPECT_EQ(program.waitExit(10.0), 0) << program.err();
        // No crash report was written.
        EXPECT_FALSE(std::filesystem::exists(program.dataDir() + "/kavo/crashes"));
    }
}

// An empty kavo.conf and an empty project file: the program starts on
// defaults with a new project, and what it printed names each refused file
// and why (kavo.conf is read before the log file opens: its lines go to
// standard output and error).
TEST_F(ProgramTest, EmptySettingsFilesAreRefusedNamingTheFile) {
    const std::string conf = Program::nextDataDir(root()) + "/kavo/kavo.conf";
    std::filesystem::create_directories(std::filesystem::path(conf).parent_path());
    std::ofstream(conf).flush();
    const std::string project = root() + "/empty.qproj";
    std::ofstream(project).flush();
    Program program(root(), {"--headless", "--project", project});
    ASSERT_TRUE(program.awaitLog(kStarted)) << program.err();
    const std::string said = program.out() + program.err() + program.log();
    for (const std::string& file : {conf, project}) {
        EXPECT_NE(said.find("Failed to load config file: " + file), std::string::npos) << file << "\n" << said;
        EXPECT_NE(said.find(file + ": no \"config\" group (an empty file, or not a settings file)"), std::string::npos)
            << file << "\n" << said;
    }
    EXPECT_NE(said.find("Project: (new project; \"" + project + "\" could not be loaded)"), std::string::npos) << said;
    program.signal(SIGTERM);
    EXPECT_EQ(program.waitExit(Program::kShutdownBound), 0) << program.err();
}

// A project that does not load is not reported as the project in use.
TEST_F(ProgramTest, AProjectThatFailsToLoadIsNotNamedAsTheProject) {
    const std::string missing = root() + "/missing.qproj";
    Program program(root(), {"--headless", "--project", missing});
    ASSERT_TRUE(program.awaitLog(kStarted)) << program.err();
    const std::string log = program.log();
    EXPECT_NE(log.find("Failed to load project \"" + missing + "\""), std::string::npos) << log;
    EXPECT_EQ(log.find("Project: " + missing), std::string::npos) << log;
    EXPECT_NE(log.find("Project: (new project; \"" + missing + "\" could not be loaded)"), std::string::npos) << log;
    program.signal(SIGTERM);
    EXPECT_EQ(program.waitExit(10.0), 0);
}

// A project path naming a named pipe that nobody writes to: the load is
// refused at once, saying why, and the program starts with a new project and
// ends on SIGTERM by itself (not through the shutdown watchdog).
TEST_F(ProgramTest, AProjectPathThatIsNotARegularFileIsRefusedWithoutWaiting) {
    const std::string pipe = root() + "/pipe.qproj";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    Program program(root(), {"--headless", "--project", pipe});
    ASSERT_TRUE(program.awaitLog(kStarted)) << "the start waited on the pipe\n" << program.log() << program.err();
    const std::string log = program.log();
    EXPECT_NE(log.find(pipe + ": not a regular file (a named pipe, device or socket)"), std::string::npos) << log;
    EXPECT_NE(log.find("Project: (new project; \"" + pipe + "\" could not be loaded)"), std::string::npos) << log;
    program.signal(SIGTERM);
    EXPECT_EQ(program.waitExit(Program::kShutdownBound), 0) << program.err();
}

// kavo.conf kept elsewhere behind a symbolic link (relative, as a dotfiles
// folder links it): the program reads the target, and its saves go through
// the link to the target, which keeps the user's values; the link stays.
TEST_F(ProgramTest, AKavoConfThatIsALinkIsSavedThroughTheLink) {
    Config::ProjectSettings project;
    const std::string projectPath = root() + "/linked.qproj";
    ASSERT_TRUE(project.save(projectPath.c_str(), true));
    const std::string folder = Program::nextDataDir(root()) + "/kavo";
    std::filesystem::create_directories(folder);
    std::filesystem::create_directories(root() + "/dotfiles");
    const std::string target = root() + "/dotfiles/kavo.conf";
    std::ofstream(target) << "config : { log : { retention_days = 9; }; };\n";
    const std::string link = folder + "/kavo.conf";
    // From <root>/data<n>/kavo to <root>/dotfiles.
    std::filesystem::create_symlink("../../dotfiles/kavo.conf", link);

    Program program(root(), {"--headless", "--project", projectPath});
    ASSERT_TRUE(program.awaitLog(kStarted)) << program.err();
    // The loaded project fronts the recent list, which the next frame saves.
    const bool saved = program.awaitCondition([&] {
        Option<Config::KavoSettings> s = Config::KavoSettings::New::load(target.c_str());
        return !std::filesystem::is_symlink(link) ||
               (s && !s->recently_opened_projects.empty() &&
                s->recently_opened_projects.front().project_path == projectPath);
    });
    EXPECT_TRUE(saved) << program.log();
    EXPECT_TRUE(std::filesystem::is_symlink(link)) << "the link was replaced by a file of its own";
    Option<Config::KavoSettings> kept = Config::KavoSettings::New::load(target.c_str());
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->log.retention_days, 9) << "the user's value in the target";
    ASSERT_FALSE(kept->recently_opened_projects.empty()) << "the save did not reach the target";
    EXPECT_EQ(kept->recently_opened_projects.front().project_path, projectPath);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(root() + "/dotfiles")) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"kavo.conf"}) << "no temporary file left beside the target";
    program.signal(SIGTERM);
    EXPECT_EQ(program.waitExit(Program::kShutdownBound), 0) << program.err();
}

// Open descriptors of a process that point at a deleted file below `folder`.
std::vector<std::string> deleted_open_files(pid_t pid, const std::string& folder) {
    std::vector<std::string> deleted;
    std::error_code ec;
    const std::string own = std::filesystem::weakly_canonical(folder, ec).string();
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
        // Only the program's own folder counts: a descriptor it inherited
        // from whoever started the test (the test runner's own log) may
        // name a file deleted meanwhile.
        if (target.rfind(own + "/", 0) == 0 && target.find(" (deleted)") != std::string::npos) {
            deleted.push_back(target);
        }
    }
    return deleted;
}

// log.retention_days 0 keeps every log, as the log file sink reads it, and
// -1 is taken as 0 with its warning. Neither deletes the log the running
// program writes (which holds the day's earlier runs) nor older logs.
TEST_F(ProgramTest, LogRetentionZeroKeepsEveryLogAndNeverTheRunningOne) {
    // A first run leaves the day's log, which the runs below append to.
    std::string todaysLog;
    std::string todaysName;
    {
        Program first(root(), {"--headless"});
        ASSERT_TRUE(first.awaitLog(kStarted)) << first.err();
        first.signal(SIGTERM);
        ASSERT_EQ(first.waitExit(Program::kShutdownBound), 0) << first.err();
        for (const auto& entry : std::filesystem::directory_iterator(first.dataDir() + "/kavo")) {
            if (entry.path().filename().string().rfind("log_", 0) == 0) {
                todaysLog = entry.path().string();
                todaysName = entry.path().filename().string();
            }
        }
        ASSERT_FALSE(todaysLog.empty());
    }
    const auto now = std::filesystem::file_time_type::clock::now();
    for (const char* retention : {"0", "-1"}) {
        SCOPED_TRACE(retention);
        const std::string folder = Program::nextDataDir(root()) + "/kavo";
        std::filesystem::create_directories(folder);
        std::ofstream(folder + "/kavo.conf") << "config : { log : { retention_days = " << retention << "; }; };\n";
        // The day's log of an earlier run, last written a minute ago, and a
        // log of last year.
        std::filesystem::copy_file(todaysLog, folder + "/" + todaysName);
        std::filesystem::last_write_time(folder + "/" + todaysName, now - std::chrono::minutes(1));
        // "log_<program>_" and the date.
        const std::string oldLog = folder + "/" + todaysName.substr(0, todaysName.size() - 14) + "2001-01-01.txt";
        std::ofstream(oldLog) << "an old run\n";
        std::filesystem::last_write_time(oldLog, now - std::chrono::hours(24 * 400));

        Program program(root(), {"--headless"});
        // Awaited on standard error: the fault took the log file.
        ASSERT_TRUE(program.awaitCondition([&] { return program.err().find(kStarted) != std::string::npos; }))
            << program.err();
        EXPECT_EQ(deleted_open_files(program.pid(), folder), std::vector<std::string>{}) << "the running log was deleted";
        if (std::string(retention) == "-1") {
            EXPECT_NE(program.err().find("Field retention_days = -1 is outside 0..65535; using 0"), std::string::npos)
                << program.err();
        }
        program.signal(SIGTERM);
        EXPECT_EQ(program.waitExit(Program::kShutdownBound), 0) << program.err();
        // The first run's lines and this run's, in the one file.
        const std::string log = read_all(folder + "/" + todaysName);
        const size_t first = log.find(kStarted);
        ASSERT_NE(first, std::string::npos) << log;
        EXPECT_NE(log.find(kStarted, first + 1), std::string::npos) << log;
        EXPECT_EQ(read_all(oldLog), "an old run\n");
    }
}

TEST_F(ProgramTest, FailuresEndWithTheirOwnStatus) {
    {
        const char invalid[] = {'-', '-', 'x', static_cast<char>(0xFF), 0};
        Program program(root(), {"--headless", invalid});
        EXPECT_EQ(program.waitExit(10.0), kExitBadArgument);
        EXPECT_NE(program.err().find("Argument 2 is not valid UTF-8"), std::string::npos) << program.err();
    }
    {
        // No display and no --headless: said so, non-zero.
        Program program(root(), {});
        EXPECT_EQ(program.waitExit(30.0), kExitNoDisplay);
        EXPECT_NE(program.err().find("--headless"), std::string::npos) << program.err();
    }
    {
        Program program(root(), {"--version"});
        EXPECT_EQ(program.waitExit(10.0), 0);
        EXPECT_EQ(program.out().rfind("Version: ", 0), 0u);
    }
}

TEST_F(ProgramTest, ACrashIsReportedByTheCrashServerWithTheGraphicsTexts) {
    const std::string crashes = root() + "/crashes";
    Program program(root(), {"--headless"}, {"KAVO_CRASH_DUMP_DIR=" + crashes});
    ASSERT_TRUE(program.awaitLog(kStarted)) << program.err();
    program.signal(SIGSEGV);
    EXPECT_NE(program.waitExit(Program::kShutdownBound), 0);
    std::string report;
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(Program::kEventBound);
    while (report.empty() && std::chrono::steady_clock::now() < until) {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(crashes, ec)) {
            if (entry.path().extension() == ".json") {
                const std::string text = read_all(entry.path().string());
                // Written whole once the dump is done: wait for the closing brace.
                if (text.find("\"modules\"") != std::string::npos) {
                    report = text;
                }
            }
        }
        if (report.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ASSERT_FALSE(report.empty()) << "no crash report in " << crashes;
    EXPECT_NE(report.find("\"program\": \"kavo_zirodava\""), std::string::npos) << report.substr(0, 800);
    EXPECT_NE(report.find("\"application_name\": \"Kavo Zirodava\""), std::string::npos);
    EXPECT_NE(report.find("llvmpipe"), std::string::npos) << "graphics renderer text missing";
}

// Runs a command line through the shell (test tools only); its standard output.
std::string run_tool(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return out;
    }
    char buffer[256];
    while (fgets(buffer, sizeof(buffer), pipe) != nullptr) {
        out += buffer;
    }
    pclose(pipe);
    return out;
}

// The colour of one screen pixel, read from an xwd dump of the root window
// (24-bit depth, 32 bits per pixel, either byte order).
struct Rgb {
    int r = -1, g = -1, b = -1;
};
Rgb screen_pixel(const std::string& dumpPath, int x, int y) {
    const std::string d = read_all(dumpPath);
    if (d.size() < 100) {
        return {};
    }
    auto be32 = [&](size_t at) {
        return (static_cast<u32>(static_cast<u8>(d[at])) << 24) | (static_cast<u32>(static_cast<u8>(d[at + 1])) << 16) |
               (static_cast<u32>(static_cast<u8>(d[at + 2])) << 8) | static_cast<u32>(static_cast<u8>(d[at + 3]));
    };
    const u32 headerSize = be32(0);
    const u32 byteOrder = be32(28);
    const u32 bytesPerLine = be32(48);
    const u32 colors = be32(76);
    const size_t at = headerSize + colors * 12 + static_cast<size_t>(y) * bytesPerLine + static_cast<size_t>(x) * 4;
    if (at + 4 > d.size()) {
        return {};
    }
    auto byte = [&](size_t i) { return static_cast<int>(static_cast<u8>(d[at + i])); };
    return byteOrder == 1 ? Rgb{byte(1), byte(2), byte(3)} : Rgb{byte(2), byte(1), byte(0)};
}

// Polls the screen until the pixel's colour satisfies the test; false after the bound.
template <typename Test> bool await_pixel(const std::string& dump, int x, int y, Test test, double boundSeconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(boundSeconds);
    while (std::chrono::steady_clock::now() < until) {
        run_tool("xwd -root -silent > " + dump);
        if (test(screen_pixel(dump, x, y))) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

TEST_F(ProgramTest, GuiUnderADisplayHidesShowsAndExitsFromTheMenu) {
    if (std::getenv("DISPLAY") == nullptr || run_tool("command -v xwd xdotool").empty()) {
        KAVO_MISSING("a display, xwd and xdotool (run under scripts/with-display.sh)");
    }
    Program program(root(), {}, {}, true);
    ASSERT_TRUE(program.awaitLog(kStarted)) << program.err();
    const std::string dump = root() + "/screen.xwd";
    // The sidebar's panel colour (0.2 grey) fills the left 400 pixels below
    // its sections.
    auto panel = [](Rgb c) { return c.r == 51 && c.g == 51 && c.b == 51; };
    auto notPanel = [](Rgb c) { return c.r >= 0 && !(c.r == 51 && c.g == 51 && c.b == 51); };
    ASSERT_TRUE(await_pixel(dump, 200, 700, panel, 30.0)) << "the sidebar never appeared";
    std::string id;
    for (int i = 0; i < 100 && id.empty(); ++i) {
        // This program's own shown window: other tests' programs share the
        // display, and a windowless streamer's hidden window carries the same
        // name (the search's conditions are or-ed unless --all).
        id = run_tool("xdotool search --all --onlyvisible --pid " + std::to_string(program.pid()) +
                      " --name 'Kavo Zirodava' | head -1");
        while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) {
            id.pop_back();
        }
    }
    ASSERT_FALSE(id.empty());
    // Keys go to the window that has the focus, clicks to the one under the
    // pointer. The window took the focus when it was shown; each gesture
    // raises it and gives it the focus again first, and waits until it has it.
    const std::string own = "timeout 30 xdotool windowraise " + id + " windowfocus --sync " + id;
    const auto focus = [&] {
        std::string f = run_tool("xdotool getwindowfocus");
        while (!f.empty() && (f.back() == '\n' || f.back() == ' ')) {
            f.pop_back();
        }
        return "the focus: window " + f + ", the program's: " + id;
    };
    const std::string hideKeys = own + " mousemove --window " + id +
                                 " 700 300 keydown ctrl keydown h sleep 0.3 keyup h keyup ctrl";
    // A key held for 0.3 s can fall between two frames of a loaded machine:
    // the gesture is repeated until the picture changes.
    auto pressUntil = [&](const auto& wanted) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            run_tool(hideKeys);
            if (await_pixel(dump, 200, 700, wanted, 5.0)) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(pressUntil(notPanel)) << "Ctrl+H did not hide the sidebar; " << focus();
    ASSERT_TRUE(pressUntil(panel)) << "Ctrl+H did not show the sidebar again; " << focus();
    // File > Exit opens "Really quit"; Enter confirms. A loaded machine may
    // draw the menu later than the clicks come: the gesture is repeated
    // (Escape first closes whatever it left open) until the program ends.
    int status = -1;
    for (int attempt = 0; attempt < 8 && status < 0; ++attempt) {
        run_tool(own + " mousemove --window " + id + " 700 300 key Escape sleep 0.3 mousemove --window " + id +
                 " 27 12 sleep 0.3 click 1 sleep 0.5 mousemove --window " + id +
                 " 44 203 sleep 0.5 click 1 sleep 0.5 keydown Return sleep 0.3 keyup Return");
        status = program.waitExit(5.0);
    }
    EXPECT_EQ(status, 0) << (status < 0 ? "File > Exit did not end the program; " + focus() + "\n" : "")
                         << program.err();
}

TEST_F(ProgramTest, WindowedUnderADisplayRunsAndQuits) {
    if (std::getenv("DISPLAY") == nullptr) {
        KAVO_MISSING("a display (run under scripts/with-display.sh)");
    }
    Program program(root(), {}, {}, true);
    ASSERT_TRUE(program.awaitLog(kStarted)) << program.err();
    program.signal(SIGTERM);
    EXPECT_EQ(program.waitExit(Program::kShutdownBound), 0) << program.err();
}

} // namespace
} // namespace Kavo::test
