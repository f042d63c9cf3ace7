/*
 * Pins down how process arguments become switches: a table of argument lists is run through
 * parse_command_line and compared switch by switch, and separate tests cover the printed text, the
 * counting of switch words and the normalising of raw arguments. Parsing can write to stdout, so
 * the tests capture it around each call, either to compare it or to keep it out of the test log.
 * The argument lists start with the program name, except for the empty one.
 */
#include <gtest/gtest.h>

#include "engine/command_line.h"

namespace Kavo {
namespace {

// `goesOn` is the expected return value: false where the arguments ask for text only, as with
// --help.
struct ParseCase {
    const char* name;
    std::vector<std::string> args;
    bool goesOn;
    CommandLineSwitches expected;
};

class ParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTest, FillsTheSwitches) {
    const ParseCase& c = GetParam();
    CommandLineSwitches switches;
    int exitCode = 0;
    // A capture has to be ended by GetCapturedStdout before the next one starts, so it is closed
    // here even though the text is dropped.
    testing::internal::CaptureStdout();
    const bool goesOn = parse_command_line(ApplicationType::zirodava, c.args, &switches, &exitCode);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(goesOn, c.goesOn);
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(switches.headless, c.expected.headless);
    EXPECT_EQ(switches.windowless, c.expected.windowless);
    EXPECT_EQ(switches.configurator, c.expected.configurator);
    EXPECT_EQ(switches.multipleZirodavas, c.expected.multipleZirodavas);
    EXPECT_EQ(switches.player, c.expected.player);
    EXPECT_EQ(switches.project, c.expected.project);
    EXPECT_EQ(switches.pluginParams, c.expected.pluginParams);
}

// Starts from the default switches, so a case states just what its arguments change and everything
// else is checked to have kept its default.
CommandLineSwitches with(std::function<void(CommandLineSwitches&)> f) {
    CommandLineSwitches s;
    f(s);
    return s;
}

// The cases also fix what is tolerated: a switch lacking its value, or an unknown spelling such as
// --Windowless, leaves the defaults and parsing still goes on. After --help, the later
// --windowless is not applied. The last argument turns each case's name into the test name, so
// names must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseTest,
    ::testing::Values(
        ParseCase{"empty", {}, true, {}},
        ParseCase{"program_only", {"kavo_zirodava"}, true, {}},
        ParseCase{"flags", {"p", "--headless", "--windowless", "--configurator", "--multiple-streamers", "--player"},
                  true, with([](CommandLineSwitches& s) {
                      s.headless = s.windowless = s.configurator = s.multipleZirodavas = s.player = true;
                  })},
        ParseCase{"last_project_wins", {"p", "--project", "x", "--project", "y"}, true,
                  with([](CommandLineSwitches& s) { s.project = "y"; })},
        ParseCase{"project_without_value", {"p", "--project"}, true, {}},
        ParseCase{"plugin_params_in_order", {"p", "--plugin-param", "a", "b", "--plugin-param", "a", "c"}, true,
                  with([](CommandLineSwitches& s) { s.pluginParams = {{"a", "b"}, {"a", "c"}}; })},
        ParseCase{"plugin_param_one_value", {"p", "--plugin-param", "a"}, true, {}},
        ParseCase{"case_and_equals_ignored", {"p", "--Windowless", "--windowless=1"}, true, {}},
        ParseCase{"help_stops", {"p", "--help", "--windowless"}, false, {}},
        ParseCase{"version_stops", {"p", "--version"}, false, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Compares the whole output, so an extra line or a changed word fails. One value after
// --plugin-param is as incomplete as none, since it takes a key and a value.
TEST(CommandLine, MissingValuesPrintOneLineEach) {
    CommandLineSwitches switches;
    int exitCode = 0;
    testing::internal::CaptureStdout();
    parse_command_line(ApplicationType::zirodava, {"p", "--plugin-param", "k"}, &switches, &exitCode);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "--plugin-param requires two arguments\n");
    testing::internal::CaptureStdout();
    parse_command_line(ApplicationType::zirodava, {"p", "--project"}, &switches, &exitCode);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "--project requires a path argument\n");
}

TEST(CommandLine, VersionPrintsTwoLinesAndHelpListsTheFlags) {
    CommandLineSwitches switches;
    int exitCode = 0;
    testing::internal::CaptureStdout();
    parse_command_line(ApplicationType::zirodava, {"p", "--version"}, &switches, &exitCode);
    const std::string version = testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::count(version.begin(), version.end(), '\n'), 2);
    // rfind with position 0 can match only at the very start, so this is a prefix test; the
    // newline in the next search puts GitHash at the start of a line.
    EXPECT_EQ(version.rfind("Version: ", 0), 0u);
    EXPECT_NE(version.find("\nGitHash: "), std::string::npos);

    const std::string help = command_line_help_text(ApplicationType::zirodava);
    for (const char* flag : {"--headless", "--configurator", "--windowless", "--multiple-streamers", "--player",
                             "--version", "--plugin-param [key] [val]", "--project [path]"}) {
        EXPECT_NE(help.find(flag), std::string::npos) << flag;
    }
}

// A switch counts together with the values it takes: --windowless is 1 and --project x is 2,
// giving 3. The program name and a bare path add nothing, so --player x.qproj is 1.
TEST(CommandLine, CountsSwitchWords) {
    EXPECT_EQ(count_switch_arguments({"p", "--windowless", "--project", "x"}), 3);
    EXPECT_EQ(count_switch_arguments({"p", "--plugin-param", "k", "v"}), 3);
    EXPECT_EQ(count_switch_arguments({"p", "--player", "x.qproj"}), 1);
    EXPECT_EQ(count_switch_arguments({"p", "x.qproj"}), 0);
    // Values are not skipped: a value equal to a switch counts too.
    EXPECT_EQ(count_switch_arguments({"p", "--project", "--headless"}), 3);
}

TEST(CommandLine, ArgumentsGetForwardSlashesAndInvalidUtf8IsNamed) {
    std::vector<std::string> out;
    int bad = -1;
    const char* good[] = {"prog", "C:\\data\\p.qproj", "--plugin-param"};
    ASSERT_TRUE(normalize_process_arguments(3, good, &out, &bad));
    EXPECT_EQ(out[1], "C:/data/p.qproj");

    // 0xC3 opens a two-byte UTF-8 sequence, but the terminator follows it, so the sequence is cut
    // short. The cast is needed because the value does not fit a signed char.
    const char invalid[] = {'a', static_cast<char>(0xC3), 0};
    const char* withBad[] = {"prog", "ok", invalid};
    EXPECT_FALSE(normalize_process_arguments(3, withBad, &out, &bad));
    // The index counts from the program name at 0, so the third entry is reported as 2.
    EXPECT_EQ(bad, 2);
}

} // namespace
} // namespace Kavo
