// The real program on projects that are small on disk and hold many records:
// 262,144 empty entities in under a megabyte are refused before anything is
// made of them, naming the bound and its setting; a project of the largest
// allowed size opens and closes. The program's peak stays within 300 MB of
// its peak on a one-entity project, and the frame-time monitor (set to half a
// second in kavo.conf) sees no frame over it.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "config/kavo_settings.h"
#include "config/settings_text_limits.h"
#include "kavo_zirodava/program_process.h"
#include "kavo_zirodava/project_files.h"
#include "utils/temp_folder.h"

namespace Kavo::test::project_records {
namespace {

constexpr const char* kRenderLoopStarted = "Render loop started";
constexpr const char* kMarker = "kavo_filler_marker";
constexpr long long kPeakBound = 300ll << 20;

class ProjectRecordsTest : public TempFolderTest {
protected:
    // A project of one entity (its id kMarker), its text with that entity's
    // group replaced by `fillers` empty entities when fillers > 0.
    std::string project(const std::string& name, size_t fillers) {
        const std::string file = path(name + ".qproj");
        write_project(file, {entity_of(Config::EntityType::entity, kMarker)}, true);
        if (fillers == 0) {
            return file;
        }
        const std::string text = with_empty_entities(read_all(file), kMarker, fillers);
        EXPECT_FALSE(text.empty()) << "no entity " << kMarker << " in " << file;
        write_bytes(file, std::vector<u8>(text.begin(), text.end()));
        return file;
    }

    struct Run {
        long long peak = -1;
        std::string log;
    };
    // The program on the project with the frame-time monitor at 500 ms: its
    // peak once `awaited` is logged (after its render loop started; for an
    // opened project, once a frame's update has saved it among the recent
    // projects) and its log after SIGTERM ended it (which closes the project).
    Run run(const std::string& projectPath, const std::string& awaited) {
        Config::KavoSettings settings;
        settings.statistics.frame_time_monitor = true;
        settings.statistics.frame_time_monitor_threshold_ms = 500.0f;
        const std::string conf = Program::nextDataDir(root()) + "/kavo";
        std::filesystem::create_directories(conf);
        EXPECT_TRUE(settings.save((conf + "/kavo.conf").c_str(), true));
        Program program(root(), {"--headless", "--project", projectPath});
        Run r;
        EXPECT_TRUE(program.awaitLog(kRenderLoopStarted)) << program.err() << program.log();
        EXPECT_TRUE(program.awaitLog(awaited)) << program.log();
        // The render loop's update saves kavo.conf with the project among the
        // recent ones: frames have run with it open. Then the monitor's
        // threshold is lowered on disk to nothing; the program takes the file
        // over in a later frame and names every frame from then on, so every
        // frame before was judged against 500 ms.
        if (awaited.rfind("Project: ", 0) == 0) {
            const std::string opened = awaited.substr(9);
            const std::string confFile = conf + "/kavo.conf";
            EXPECT_TRUE(program.awaitCondition(
                [&] { return read_all(confFile).find(opened) != std::string::npos; }))
                << program.log();
            Option<Config::KavoSettings> saved = Config::KavoSettings::New::load(confFile.c_str());
            EXPECT_TRUE(saved.has_value());
            if (saved) {
                saved->statistics.frame_time_monitor_threshold_ms = 0.0f;
                EXPECT_TRUE(saved->save(confFile.c_str(), true));
                EXPECT_TRUE(program.awaitLog("> threshold (0.0 ms)")) << "the monitor never ran\n" << program.log();
            }
        }
        r.peak = program.peakResidentBytes();
        program.signal(SIGTERM);
        EXPECT_EQ(program.waitExit(Program::kShutdownBound), 0) << program.err();
        r.log = program.log();
        return r;
    }
};

TEST_F(ProjectRecordsTest, AProjectIsBoundedByTheRecordsItHoldsNotByItsBytes) {
    const std::string plainPath = project("plain", 0);
    const Run plain = run(plainPath, "Project: " + plainPath);
    ASSERT_GT(plain.peak, 0);

    // 262,144 empty entities: refused by name before a record is made.
    const std::string hostilePath = project("hostile", 262144);
    EXPECT_LT(std::filesystem::file_size(hostilePath), size_t{1} << 20);
    const std::string refusal = "a document of more than " + std::to_string(Config::kDefaultMaxSettingsListRecords) +
                                " records in lists (max_document_records in kavo.conf)";
    const Run hostile = run(hostilePath, refusal);
    EXPECT_NE(hostile.log.find("Failed to load project"), std::string::npos) << hostile.log;
    EXPECT_LT(hostile.peak - plain.peak, kPeakBound)
        << "peak " << (hostile.peak >> 20) << " MiB, " << (plain.peak >> 20) << " MiB on one entity";

    // The largest project allowed: every record the bound allows, the
    // entities empty.
    const size_t others = records_in_lists(read_all(plainPath)) - 1;
    const std::string largestPath = project("largest", Config::kDefaultMaxSettingsListRecords - others);
    ASSERT_EQ(Config::settings_text_limit_breach(read_all(largestPath)), "");
    ASSERT_NE(Config::settings_text_limit_breach(read_all(largestPath) + "\nmore = ( {} );"), "")
        << "not the largest allowed";
    const Run largest = run(largestPath, "Project: " + largestPath);
    EXPECT_EQ(largest.log.find("Failed to load project"), std::string::npos) << largest.log.substr(0, 4000);
    EXPECT_EQ(largest.log.find("> threshold (500.0 ms)"), std::string::npos) << largest.log.substr(0, 4000);
    EXPECT_LT(largest.peak - plain.peak, kPeakBound)
        << "peak " << (largest.peak >> 20) << " MiB, " << (plain.peak >> 20) << " MiB on one entity";
    std::printf("peaks: one entity %lld MiB, 262144 refused %lld MiB, %zu entities %lld MiB\n", plain.peak >> 20,
                hostile.peak >> 20, Config::kDefaultMaxSettingsListRecords - others, largest.peak >> 20);
}

} // namespace
} // namespace Kavo::test::project_records
