/*
 * Checks how crash reports are named, claimed and written: application names become harmless file
 * names, each claim gets a report and dump pair of its own, and crash information that is not JSON
 * still ends up in the report.
 */
#include "crash_handler/server/crash_report.h"
#include "utils/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace kavo_crash_handler::server {
namespace {

TEST(CrashReportNames, ApplicationNameCannotLeaveTheDumpFolder) {
    EXPECT_EQ(file_tag("Kavo Zirodava"), "kavo_zirodava");
    // Each dot and slash turns into one underscore, so "../../" gives six.
    EXPECT_EQ(file_tag("../../etc/passwd"), "______etc_passwd");
    EXPECT_EQ(file_tag(""), "kavo");
}

TEST(CrashReportNames, ClaimsAreExclusiveAndCreateTheFolder) {
    const Kavo::test::ScopedTempFolder temp("claim");
    ASSERT_TRUE(temp.made());
    const std::string folder = temp.path("a/b");
    std::string error;
    ReportFiles first, second, third;
    ASSERT_TRUE(claim_report_files(folder, "app_t_1", &first, &error)) << error;
    ASSERT_TRUE(claim_report_files(folder, "app_t_1", &second, &error)) << error;
    ASSERT_TRUE(claim_report_files(folder, "app_t_1", &third, &error)) << error;
    EXPECT_EQ(first.reportPath, folder + "/app_t_1.json");
    EXPECT_EQ(first.dumpPath, folder + "/app_t_1.core");
    // The first claim has no number; later ones count from 2.
    EXPECT_EQ(second.reportPath, folder + "/app_t_1_2.json");
    EXPECT_EQ(third.dumpPath, folder + "/app_t_1_3.core");
    for (ReportFiles* f : {&first, &second, &third}) {
        close(f->dumpFd);
        close(f->reportFd);
    }
    // A stale dump without its report still blocks that name.
    std::filesystem::remove(folder + "/app_t_1_2.json");
    ReportFiles fourth;
    ASSERT_TRUE(claim_report_files(folder, "app_t_1", &fourth, &error)) << error;
    // The name with _2 is still blocked by its .core file and _3 is taken, so the claim moves on
    // to _4.
    EXPECT_EQ(fourth.reportPath, folder + "/app_t_1_4.json");
    close(fourth.dumpFd);
    close(fourth.reportFd);
}

TEST(CrashReportJson, UnreadableCrashInfoIsKeptAsText) {
    CrashReport r;
    r.applicationName = "App";
    r.crashInfoJson = "{not json";
    r.summary.executable = "/opt/kavo/kavo_zirodava";
    const std::string text = report_json(r, "x.core");
    EXPECT_NE(text.find("\"program\": \"kavo_zirodava\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"crash_info\": \"{not json\""), std::string::npos) << text;
    // Null although a dump name was passed in: the summary is left at its defaults apart from the
    // executable.
    EXPECT_NE(text.find("\"dump_file\": null"), std::string::npos) << text;
}

} // namespace
} // namespace kavo_crash_handler::server
