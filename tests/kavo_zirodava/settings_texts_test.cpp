// The real program on every kind of settings text it reads from a file, each
// shaped to cost what its bytes do not show: kavo.conf, the project it
// opens and the template it applies, each an @include of a named pipe, of a
// device and of a file of 262,144 entities, many records, many named
// settings, deep nesting, many tokens. Each is refused by name before the
// parser, the start goes on with what stands in (default settings, no
// project, no template), the peak stays within 300 MB of a run on plain
// texts, and SIGTERM ends the program with status 0. And kavo.conf itself
// unreadable: a named pipe is not waited on, a file of 300 MiB is not copied
// whole, and a killed save's temporary file is removed at the next start.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>

#include "config/kavo_settings.h"
#include "config/settings_text_limits.h"
#include "kavo_zirodava/hostile_settings_texts.h"
#include "kavo_zirodava/program_process.h"
#include "kavo_zirodava/project_files.h"
#include "utils/temp_folder.h"

namespace Kavo::test::settings_texts {
namespace {

namespace fs = std::filesystem;

constexpr const char* kRenderLoopStarted = "Render loop started";
constexpr long long kPeakBound = 300'000'000;

class SettingsTextsTest : public TempFolderTest {
protected:
    struct Run {
        long long peak = -1;
        int exit = -1;
        std::string log;
        std::string conf; // the program's kavo.conf
    };

    // kavo.conf as `conf` says (a text, or nothing: the test made it), then the
    // program on `project` until its render loop started and every line of
    // `awaited` is logged; its peak, then SIGTERM.
    Run run(const std::optional<std::string>& conf, const std::string& project,
            const std::vector<std::string>& awaited, const std::function<void(const std::string&)>& prepare = {}) {
        Run r;
        const std::string folder = Program::nextDataDir(root()) + "/kavo";
        fs::create_directories(folder);
        r.conf = folder + "/kavo.conf";
        if (conf) {
            std::ofstream(r.conf, std::ios::binary) << *conf;
        }
        if (prepare) {
            prepare(r.conf);
        }
        std::vector<std::string> args = {"--headless"};
        if (!project.empty()) {
            args.insert(args.end(), {"--project", project});
        }
        Program program(root(), args);
        EXPECT_TRUE(program.awaitLog(kRenderLoopStarted)) << program.err() << program.log().substr(0, 20000);
        for (const std::string& line : awaited) {
            EXPECT_TRUE(program.awaitLog(line)) << line << "\n" << program.log().substr(0, 20000);
        }
        r.peak = program.peakResidentBytes();
        program.signal(SIGTERM);
        r.exit = program.waitExit(Program::kShutdownBound);
        r.log = program.log();
        return r;
    }

    // kavo.conf text that applies `templatePath` to every opened project.
    static std::string conf_applying(const std::string& templatePath) {
        Config::KavoSettings settings;
        settings.auto_apply_template_path = templatePath;
        std::string text;
        EXPECT_TRUE(settings.saveToMemory(&text, true));
        return text;
    }
};

TEST_F(SettingsTextsTest, EveryKindOfTextRefusesEveryHostileShapeByNameBeforeItCostsAnything) {
    const std::string plainProject = path("plain.qproj");
    write_project(plainProject, {entity_of(Config::EntityType::entity, "plain")}, true);
    const std::string plainTemplate = path("plain.qtemplate");
    std::ofstream(plainTemplate) << "config : { scenes : ( ); };\n";
    const Run plain = run(conf_applying(plainTemplate), plainProject, {"Project: " + plainProject});
    ASSERT_GT(plain.peak, 0);
    EXPECT_EQ(plain.exit, 0);
    EXPECT_EQ(plain.log.find("Failed to load config file"), std::string::npos) << plain.log.substr(0, 20000);

    for (const HostileSettingsText& hostile : hostile_settings_texts(root())) {
        SCOPED_TRACE(hostile.shape);
        // The project and the template it is applied to, both of the shape.
        const std::string project = path("hostile.qproj");
        const std::string applied = path("hostile.qtemplate");
        for (const std::string& file : {project, applied}) {
            std::ofstream(file, std::ios::binary) << hostile.text;
        }
        const Run opened = run(conf_applying(applied), project,
                               {"Failed to load template from: " + applied});
        EXPECT_NE(opened.log.find(project + ": " + hostile.refusal), std::string::npos)
            << opened.log.substr(0, 20000);
        EXPECT_NE(opened.log.find("Failed to load config file: " + project), std::string::npos);
        EXPECT_NE(opened.log.find(applied + ": " + hostile.refusal), std::string::npos)
            << opened.log.substr(0, 20000);
        EXPECT_EQ(opened.exit, 0);
        EXPECT_LT(opened.peak - plain.peak, kPeakBound) << "peak " << opened.peak / 1000000 << " MB";

        // kavo.conf of the shape: refused, the defaults stand in and replace it.
        const Run started = run(hostile.text, plainProject, {"Project: " + plainProject});
        EXPECT_NE(started.log.find(started.conf + ": " + hostile.refusal), std::string::npos)
            << started.log.substr(0, 20000);
        EXPECT_TRUE(Config::KavoSettings::New::load(started.conf.c_str()).has_value());
        EXPECT_EQ(started.exit, 0);
        EXPECT_LT(started.peak - plain.peak, kPeakBound) << "peak " << started.peak / 1000000 << " MB";
        std::printf("%s: peaks %lld MB (project and template), %lld MB (kavo.conf), %lld MB plain\n", hostile.shape,
                    opened.peak / 1000000, started.peak / 1000000, plain.peak / 1000000);
    }
}

// kavo.conf a named pipe nobody writes to: refused, and so is its copy,
// without waiting on it; the start goes on with the defaults (the pipe is
// left where it is: only a regular file is ever replaced). The
// temporary file a killed save left beside it is removed. A kavo.conf of
// 300 MiB is refused unread, and its copy keeps what any settings document
// may hold of it.
TEST_F(SettingsTextsTest, AnUnreadableKavoConfIsNotWaitedOnNorCopiedWholeAndAKilledSaveLeavesNothing) {
    std::string abandoned;
    const Run piped = run(std::nullopt, "", {"No copy of the unreadable settings is kept: "},
                          [&](const std::string& conf) {
                              ASSERT_EQ(::mkfifo(conf.c_str(), 0600), 0);
                              abandoned = conf + ".saving-Ab3dE9";
                              std::ofstream(abandoned) << "config : { half";
                              // A user's own copy of six letters after the name is no save's.
                              std::ofstream(conf + ".backup") << "config : { };";
                          });
    EXPECT_NE(piped.log.find(piped.conf + ": not a regular file"), std::string::npos) << piped.log.substr(0, 20000);
    EXPECT_NE(piped.log.find(piped.conf + " is not a regular file (a device, pipe or socket)"), std::string::npos)
        << piped.log.substr(0, 20000);
    EXPECT_NE(piped.log.find("Removed " + abandoned + ", left by a save of the settings that did not finish"),
              std::string::npos)
        << piped.log.substr(0, 20000);
    EXPECT_FALSE(fs::exists(abandoned));
    EXPECT_TRUE(fs::exists(piped.conf + ".backup")) << "a user's kavo.conf.backup was taken for a killed save's file";
    EXPECT_EQ(piped.exit, 0);

    const std::uint64_t huge = std::uint64_t{300} << 20;
    const Run large = run(std::nullopt, "", {"more than any settings document may"}, [&](const std::string& conf) {
        std::ofstream(conf) << "config : { broken";
        fs::resize_file(conf, huge);
    });
    EXPECT_NE(large.log.find(large.conf + ": a document of more than " +
                             std::to_string(Config::kMaxSettingsTextBytes) + " bytes is refused"),
              std::string::npos)
        << large.log.substr(0, 20000);
    std::vector<fs::path> copies;
    for (const auto& entry : fs::directory_iterator(fs::path(large.conf).parent_path())) {
        if (entry.path().filename().string().rfind("kavo.conf.unreadable-", 0) == 0) {
            copies.push_back(entry.path());
        }
    }
    ASSERT_EQ(copies.size(), 1u) << large.log.substr(0, 20000);
    EXPECT_EQ(fs::file_size(copies[0]), Config::kMaxSettingsTextBytes);
    EXPECT_NE(large.log.find(large.conf + " holds " + std::to_string(huge) + " bytes"), std::string::npos);
    EXPECT_EQ(large.exit, 0);
}

} // namespace
} // namespace Kavo::test::settings_texts
