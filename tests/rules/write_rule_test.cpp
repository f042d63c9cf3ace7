// Every file the program saves goes through the one writer
// (platform/header_only/kavo_file_replace.h: Kavo::save_file,
// kavo_sdk::save_file, platform::replace_file_atomically), which replaces it
// whole. The one scan of the tree (rules/source_scan.h) finds every place
// that writes a file (a stream opened for writing, a descriptor opened to
// write or create, an encoder that opens its own path, a rename or copy) in
// the program, the network layer, the plug-ins, the plug-in SDK, the crash
// handler and the tools, and each file may hold only as many as the table
// below gives it, with the reason: one more anywhere fails.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rules/source_scan.h"

namespace Kavo::test::rules {
namespace {

// Sites outside the writer, by file and count, with the reason.
const std::vector<Allowance> kWritesApart = {
    {"src/platform/header_only/kavo_file_replace.h", "write", 2, "the writer itself"},
    {"src/platform/fs.cpp", "write", 12,
     "the platform's file calls: the writer's copy form (copy_file), a new file made exclusively "
     "(copy_file_exclusive), the append opener of logs, rename_file for logs set aside"},
    {"src/platform/fs.h", "write", 5, "declarations of the platform's file calls"},
    {"src/platform/positioned_file.cpp", "write", 3,
     "recordings, streamed as they are taken and appended to, not saved"},
    {"src/platform/named_mutex.cpp", "write", 2,
     "the single-instance lock file: held open, never holds data"},
    {"src/platform/console.cpp", "write", 2, "the standard streams reopened on /dev/null"},
    {"src/platform/evdev_force_feedback.cpp", "write", 1, "a force-feedback device node, not a file"},
    {"src/platform/capture_device.cpp", "write", 2, "a capture device node, not a file"},
    {"src/utils/log.cpp", "write", 2, "the log, appended to as the program runs"},
    {"src/utils/log_file_sink.cpp", "write", 3, "the log file, appended to and set aside by day and size"},
    {"src/utils/file.cpp", "write", 2,
     "Kavo::File (streams for recordings) and copy_file_long_path over copy_file"},
    {"src/utils/file.h", "write", 1, "declarations"},
    {"src/utils/path.cpp", "write", 2, "copy_file over the platform's copy, which goes through the writer"},
    {"src/utils/path.h", "write", 1, "declarations"},
    {"src/utils/dynamic_library/dynamic_library.cpp", "write", 1,
     "a plug-in library copied to a new file made exclusively, loaded from there, never replaced"},
    {"src/kavo_zirodava/stamp/stamp_probe.cpp", "write", 1,
     "the probe's log of frame stamps, appended to as frames arrive"},
    {"src/modules/realtime_output/realtime_video_zirodava.cpp", "write", 1,
     "the coded-stream dump, streamed frame by frame while it runs"},
    {"src/engine/engine.cpp", "write", 1, "copy_file (the writer's copy form) of an unreadable kavo.conf"},
    {"src/services/recording_manager/recording_manager.cpp", "write", 1,
     "copy_file (the writer's copy form) of plug-in libraries beside a recording"},
    {"crash_handler/server/crash_report.cpp", "write", 4,
     "a crash's report and core dump: new files made exclusively, streamed from the crashed process"},
};

// What writes a file, on the code without its comments (a mode string is
// part of the site).
const SiteKind& write_kind() {
    static const SiteKind kind{
        "write",
        std::regex(
            R"((std::)?\bofstream\b|std::fstream\b|\b(fopen|freopen|open_file)\s*\([^;]*"[^"]*[wa+][^"]*"|)"
            R"(\bO_(WRONLY|RDWR|CREAT|TRUNC|APPEND)\b|\bopen_regular_file_for_writing\b|)"
            R"(\bstbi_write_(png|bmp|tga|jpg|hdr)\s*\(|\brename\s*\(|\brename_file\s*\(|\bfs::rename\b|)"
            // Outside the test folders: the names of writers the scan looks for.
            R"(\bfilesystem::rename\b|\bmks?o?stemp\b|\bmkostemp\b|\bcreat\s*\(|\bconfig_write_file\b|)"
            R"(\bcopy_file(_exclusive|_long_path)?\s*\(|\bavio_open2?\s*\(|\.open\([^)]*"[wa]b?\+?")"),
        // Outside the test folders: words of the scan.
        {"fstream", "fopen", "open", "O_", "stbi_write_", "rename", "mkstemp", "mkostemp", "creat",
         "config_write", "copy_file"},
        SiteKind::On::Code,
        {}};
    return kind;
}

std::vector<Site> write_sites(const std::vector<SourceFile>& tree) {
    return find_sites(files_under(tree, {"src", "net", "plugins", "plugin_sdk", "crash_handler", "tools"}),
                      {write_kind()});
}

TEST(WriteRule, EveryWriteSiteGoesThroughTheWriterOrIsCountedWithItsReason) {
    const std::vector<Site> sites = write_sites(source_tree());
    ASSERT_GT(sites.size(), 20u) << "the scan found almost nothing";
    for (const std::string& fault :
         count_faults(sites, kWritesApart,
                      "write it through the writer (Kavo::save_file, kavo_sdk::save_file or "
                      "platform::replace_file_atomically), or count it here with its reason")) {
        ADD_FAILURE() << fault;
    }
}

// A write in a file the table lists by count is one too many; a "//" in a
// string is no comment that hides the rest of its line; a write in a
// comment is none.
TEST(WriteRule, OneWriteMoreAnywhereInAListedFileFails) {
    struct Case {
        const char* name;
        const char* text;
        bool fails;
    };
    const Case cases[] = {
        {"the listed site", "void save() {\n    rename(a, b);\n}\n", false},
        {"one more in the same file",
         "void save() {\n    rename(a, b);\n}\nvoid more() { std::ofstream out(p); }\n", true},
        {"after a // in a string",
         "void save() {\n    rename(a, b);\n    f(\"http://x\"); std::ofstream out(p);\n}\n", true},
        {"in comments only",
         "void save() {\n    rename(a, b); // std::ofstream out(p);\n    /* fopen(p, \"w\") */\n}\n", false},
    };
    const std::vector<Allowance> table = {{"src/x/x.cpp", "write", 1, "a rename of the test's"}};
    for (const Case& c : cases) {
        const std::vector<SourceFile> tree = {make_source_file("src/x/x.cpp", c.text)};
        EXPECT_EQ(!count_faults(write_sites(tree), table, "").empty(), c.fails) << c.name;
    }
}

} // namespace
} // namespace Kavo::test::rules
