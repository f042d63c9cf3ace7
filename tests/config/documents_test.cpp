// Whole documents: bad input, @include in text from elsewhere, atomic saves.
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "config/remote_entity_settings.h"
#include "config/test_records.h"
#include "support/requirement.h"
#include "test_support.h"

namespace Kavo::Config {
namespace {

using Test::read_text;
using Test::TempDir;
using Test::write_text;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

TEST(SettingsDocuments, SyntaxErrorIsReportedWithFileLineAndMessage) {
    TempDir dir;
    const std::string path = dir.file("broken.conf");
    write_text(path, "config: {\n  int_field: 3;\n  oops = ;\n};\n");
    CaptureStderr();
    EXPECT_FALSE(AllKinds::New::load(path.c_str()).has_value());
    const std::string log = GetCapturedStderr();
    EXPECT_NE(log.find("Failed to load config file: " + path), std::string::npos) << log;
    EXPECT_NE(log.find(path + ":3 syntax error"), std::string::npos) << log;

    CaptureStderr();
    EXPECT_FALSE(AllKinds::New::loadFromMemory("config: { x: ").has_value());
    EXPECT_NE(GetCapturedStderr().find("Failed to load config from memory"), std::string::npos);
}

TEST(SettingsDocuments, MissingFileAndMissingRootGroupGiveNoRecord) {
    TempDir dir;
    EXPECT_FALSE(AllKinds::New::load(dir.file("absent.conf").c_str()).has_value());
    CaptureStderr();
    EXPECT_FALSE(Point::New::loadFromMemory("").has_value());
    EXPECT_NE(GetCapturedStderr().find("Failed to find field config of type Kavo::Config::Point"),
              std::string::npos);
    EXPECT_FALSE(Point::New::loadFromMemory("config: 3;").has_value());
}

// A file that reads but holds no record is refused naming the file, for
// records that report a missing root group and for those that do not.
TEST(SettingsDocuments, AFileHoldingNoRecordIsRefusedNamingTheFile) {
    TempDir dir;
    struct Case {
        const char* name;
        const char* text;
        const char* reason; // after "<path>: "; null: the reader's own line says why
    };
    const Case cases[] = {
        {"empty.conf", "", "no \"config\" group (an empty file, or not a settings file)"},
        {"comment.conf", "# nothing here\n", "no \"config\" group (an empty file, or not a settings file)"},
        {"other.conf", "window : { width = 3; };\n", "no \"config\" group (an empty file, or not a settings file)"},
        {"scalar.conf", "config = 3;\n", "\"config\" is not a group"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        write_text(path, c.text);
        CaptureStderr();
        const bool point = Point::New::load(path.c_str()).has_value();   // reports a missing group
        const bool kinds = AllKinds::New::load(path.c_str()).has_value(); // does not
        const std::string log = GetCapturedStderr();
        EXPECT_FALSE(point);
        EXPECT_FALSE(kinds);
        const std::string named = "Failed to load config file: " + path;
        const size_t first = log.find(named);
        ASSERT_NE(first, std::string::npos) << log;
        EXPECT_NE(log.find(named, first + named.size()), std::string::npos) << "each load names the file\n" << log;
        if (c.reason != nullptr) {
            EXPECT_NE(log.find(path + ": " + c.reason), std::string::npos) << log;
        }
    }
    // A file that holds its record names nothing.
    const std::string good = dir.file("good.conf");
    write_text(good, "config : { };\n");
    CaptureStderr();
    EXPECT_TRUE(AllKinds::New::load(good.c_str()).has_value());
    EXPECT_EQ(GetCapturedStderr().find("Failed to load"), std::string::npos);
}

TEST(SettingsDocuments, WrongTypesAndUnknownEnumNamesKeepDefaults) {
    CaptureStderr();
    Option<AllKinds> loaded = AllKinds::New::loadFromMemory(
        "config: { int_field: \"x\"; colour: \"purple\"; vec3_field: [1, 2, 3]; point: 4; points: 5;"
        " strings: ( 1, 2 ); maybe_bool: 3; shape: \"circle\"; float_field: 5; };");
    const std::string log = GetCapturedStderr();
    ASSERT_TRUE(loaded.has_value());
    const AllKinds defaults;
    EXPECT_EQ(loaded->int_field, defaults.int_field);
    EXPECT_EQ(loaded->colour, defaults.colour);
    EXPECT_EQ(loaded->vec3_field.x, defaults.vec3_field.x);
    EXPECT_EQ(loaded->point.x, defaults.point.x);
    EXPECT_EQ(loaded->points.size(), defaults.points.size());
    EXPECT_EQ(loaded->strings.size(), 2u); // elements of the wrong type keep the element default
    EXPECT_EQ(loaded->strings[0], "");
    EXPECT_EQ(loaded->float_field, defaults.float_field);
    EXPECT_NE(log.find("Setting point is not a group"), std::string::npos) << log;
    EXPECT_NE(log.find("Setting points is not a vector"), std::string::npos) << log;
    EXPECT_NE(log.find("Setting maybe_bool is not a option"), std::string::npos) << log;
    EXPECT_EQ(log.find("purple"), std::string::npos) << log; // optional enums read silently
}

TEST(SettingsDocuments, BinaryTruncatedAndHugeInputNeverCrash) {
    std::string binary;
    for (int i = 1; i < 256; ++i) {
        binary.push_back(static_cast<char>(i));
    }
    EXPECT_FALSE(AllKinds::New::loadFromMemory(binary.c_str()).has_value());
    const std::string full = "config: { points: ( { x: 1.0; label: \"a\"; } ); strings: [\"a\"]; };";
    for (size_t n = 0; n < full.size(); ++n) {
        AllKinds::New::loadFromMemory(full.substr(0, n).c_str());
    }
    // Large: 80,000 elements in one array.
    std::string huge = "config: { strings: [";
    for (int i = 0; i < 80000; ++i) {
        huge += "\"element\", ";
    }
    huge += "\"last\" ]; shape: \"circle\"; };";
    Option<AllKinds> loaded = AllKinds::New::loadFromMemory(huge.c_str());
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->strings.size(), 80001u);
    std::string deep = "config: { point: ";
    for (int i = 0; i < 5000; ++i) {
        deep += "{ a: ";
    }
    EXPECT_FALSE(AllKinds::New::loadFromMemory(deep.c_str()).has_value());
}

// "a = " and `depth` levels of open ... inner ... closing brackets.
std::string nested(size_t depth, const std::string& open, const std::string& inner) {
    std::string text = "a = ";
    for (size_t i = 0; i < depth; ++i) {
        text += open;
    }
    text += inner.substr(0, inner.find_first_of("})]"));
    const std::string close = inner.substr(inner.find_first_of("})]"));
    for (size_t i = 0; i < depth; ++i) {
        text += close + (close == "}" ? ";" : "");
    }
    return close == "}" ? text : text + ";";
}

// Nesting deeper than the parser can take is refused by name, with the
// document and the line, rather than as libconfig's "memory exhausted".
TEST(SettingsDocuments, DeepNestingIsRefusedNamingTheFileAndLine) {
    TempDir dir;
    const std::string path = dir.file("deep.conf");
    write_text(path, "config: {\n  point: " + nested(3000, "{ a: ", "1; }").substr(4) + "\n};");
    CaptureStderr();
    EXPECT_FALSE(AllKinds::New::load(path.c_str()).has_value());
    const std::string log = GetCapturedStderr();
    EXPECT_NE(log.find(path + ": a nesting of more than 512 levels at line 2 is refused"), std::string::npos) << log;
    EXPECT_EQ(log.find("memory exhausted"), std::string::npos) << log;
}

// The bounds checked before the parser, alone: what each refuses and where.
TEST(SettingsDocuments, TextLimitsNameTheFirstBreachAndItsLine) {
    const std::string mebibyte(kMaxSettingsTokenBytes, 'x');
    std::string members = "config: {\n";
    for (size_t i = 0; i < kMaxSettingsGroupMembers; ++i) {
        members += "m" + std::to_string(i) + " = 1;";
    }
    std::string listOfGroups = "list = (";
    for (size_t i = 0; i < 2 * kMaxSettingsGroupMembers; ++i) {
        listOfGroups += "{ a = 1; }, ";
    }
    listOfGroups += "{} );";
    // `count` settings in all: the elements of one list or array (the
    // bracket opening a nested one among them).
    const auto settings = [](size_t count, const char* open, const char* element, const char* last) {
        std::string text = std::string("config: { a = ") + open; // the group's one named setting
        for (size_t i = 3; i < count; ++i) {
            text += element;
        }
        return text + last + (open[0] == '[' ? "; };" : "); };");
    };
    // `count` named settings in groups of at most 1,024: no record in a list.
    const auto groupsOfSettings = [](size_t count) {
        std::string text;
        for (size_t left = count; left > 0;) {
            const size_t group = std::min<size_t>(left - 1, kMaxSettingsGroupMembers - 1);
            text += "g" + std::to_string(left) + " = { ";
            for (size_t i = 0; i < group; ++i) {
                text += "s" + std::to_string(i) + " = 1; ";
            }
            text += "};\n";
            left -= group + 1;
        }
        return text;
    };
    // Empty records in lists, nested as an entity tree holds its children:
    // every record of every list counts toward one bound for the document.
    const auto records = [](size_t count) {
        std::string text = "config: { children = (\n{ children = (";
        for (size_t left = count - 1; left > 0;) {
            const bool pair = left >= 2 && left % 3 == 0;
            text += pair ? "{ children = ( {} ) }," : "{},";
            left -= pair ? 2 : 1;
        }
        return text + ") } ); };";
    };
    struct Case {
        std::string text;
        const char* breach; // empty: within the bounds
    };
    const Case cases[] = {
        {"config: { s = \"" + mebibyte.substr(2) + "\"; };", ""},
        {"config: { s = \"" + mebibyte + "\"; };", "a string of more than 1048576 bytes at line 1"},
        {"a = 1;\n\nconfig: { s = \"" + mebibyte.substr(0, 600000) + "\"\n \"" + mebibyte.substr(0, 600000) + "\"; };",
         "a string of more than 1048576 bytes at line 3"},
        {"s = \"a\\\" " + mebibyte + "\";", "a string of more than 1048576 bytes at line 1"},
        {"s = \"" + mebibyte.substr(0, 600000) + "\"; t = \"" + mebibyte.substr(0, 600000) + "\";", ""},
        {"/* one\ntwo */\n" + mebibyte + "x = 1;", "a name or value of more than 1048576 bytes at line 3"},
        {"a = " + std::string(kMaxSettingsTokenBytes + 1, '7') + ";", "a name or value of more than 1048576 bytes"},
        {"# " + mebibyte + "\na = 1;", "a comment of more than 1048576 bytes at line 1"},
        {"\n/* " + mebibyte + " */", "a comment of more than 1048576 bytes at line 2"},
        {members + "};", ""},
        {members + "\nlast = 2; };", "a group of more than 1024 settings at line 3"},
        {listOfGroups, ""},
        {records(kDefaultMaxSettingsListRecords), ""},
        {records(kDefaultMaxSettingsListRecords + 2),
         "a document of more than 10000 records in lists (max_document_records in kavo.conf) at line 2"},
        {records(262144), "a document of more than 10000 records in lists"},
        {std::string("a = 1;\nb = 2;\0c = 3;", 20), "a NUL byte at line 2"},
        {"a = 1 / 2; \"unterminated", ""}, // for the parser to refuse
        {nested(kMaxSettingsNesting, "{ a: ", "1; }"), ""},
        {"config: {\n" + nested(kMaxSettingsNesting, "{ a: ", "1; }"), "a nesting of more than 512 levels at line 2"},
        {nested(kMaxSettingsNesting + 1, "( ", "1 )"), "a nesting of more than 512 levels at line 1"},
        {nested(kMaxSettingsNesting + 1, "[", "]"), "a nesting of more than 512 levels at line 1"},
        // Every setting counts toward one bound, wherever it sits: named
        // settings in groups within the group bound, list and array elements.
        {settings(kDefaultMaxSettingsTotal, "[", "0,", "0]"), ""},
        {settings(kDefaultMaxSettingsTotal + 1, "[", "0,", "0]"),
         "a document of more than 1000000 settings (max_document_settings in kavo.conf) at line 1"},
        {settings(kDefaultMaxSettingsTotal + 1, "(", "\"a\" \"b\",", "()"), "a document of more than 1000000 settings"},
        {groupsOfSettings(kDefaultMaxSettingsTotal), ""},
        {groupsOfSettings(kDefaultMaxSettingsTotal + 1), "a document of more than 1000000 settings"},
        {"a = 1;\n  @include \"/dev/zero\"\n", "an @include directive at line 2"},
        {"s = \"a\n@Include \\\"x\\\"\";", "an @include directive at line 2"},
        {"s = \"a@include\"; # @include \"x\"", ""},
    };
    for (const Case& c : cases) {
        const std::string breach = settings_text_limit_breach(c.text);
        if (*c.breach == '\0') {
            EXPECT_EQ(breach, "") << c.text.substr(0, 60);
        } else {
            EXPECT_EQ(breach.rfind(c.breach, 0), 0u) << breach << " | " << c.text.substr(0, 60);
        }
    }
    EXPECT_EQ(settings_text_limit_breach(std::string(kMaxSettingsTextBytes + 1, ' ')),
              "a document of more than 67108864 bytes");
    // The application settings move the bounds for every later document.
    set_max_settings_list_records(300000);
    EXPECT_EQ(settings_text_limit_breach(records(262144)), "");
    set_max_settings_list_records(kDefaultMaxSettingsListRecords);
    set_max_settings_total(kDefaultMaxSettingsTotal * 2);
    EXPECT_EQ(settings_text_limit_breach(groupsOfSettings(kDefaultMaxSettingsTotal + 1)), "");
    set_max_settings_total(kDefaultMaxSettingsTotal);
}

// A project of a few megabytes loads from memory (a transferred project) and
// from a file; a huge string is refused before the parser from both, with a
// clear message, and the file stays as it was.
TEST(SettingsDocuments, LargeDocumentsLoadAndHugeTokensAreRefusedBeforeParsing) {
    TempDir dir;
    std::string large = "config: { int_field: 7; strings: [";
    for (int i = 0; i < 120000; ++i) {
        large += "\"element\", ";
    }
    large += "\"last\" ]; };";
    ASSERT_GT(large.size(), 1u << 20);
    const std::string largePath = dir.file("large.conf");
    write_text(largePath, large);
    for (const Option<AllKinds>& loaded :
         {AllKinds::New::loadFromMemory(large.c_str()), AllKinds::New::load(largePath.c_str())}) {
        ASSERT_TRUE(loaded.has_value());
        EXPECT_EQ(loaded->int_field, 7);
        EXPECT_EQ(loaded->strings.size(), 120001u);
    }

    const std::string hugeString = "config: {\n  string_field: \"" + std::string(10u << 20, 'x') + "\"; };";
    const std::string hugePath = dir.file("huge.conf");
    write_text(hugePath, hugeString);
    CaptureStderr();
    EXPECT_FALSE(AllKinds::New::loadFromMemory(hugeString.c_str()).has_value());
    EXPECT_FALSE(RemoteEntityRequest::New::loadFromMemory(hugeString.c_str()).has_value());
    EXPECT_FALSE(AllKinds::New::load(hugePath.c_str()).has_value());
    const std::string log = GetCapturedStderr();
    EXPECT_NE(log.find("Failed to load config from memory"), std::string::npos) << log;
    EXPECT_NE(log.find("(memory): a string of more than 1048576 bytes at line 2 is refused"), std::string::npos)
        << log;
    EXPECT_NE(log.find("Failed to load config file: " + hugePath), std::string::npos) << log;
    EXPECT_NE(log.find(hugePath + ": a string of more than 1048576 bytes at line 2 is refused"), std::string::npos)
        << log;
    EXPECT_EQ(read_text(hugePath), hugeString);

    // A file larger than any document is not even read whole.
    const std::string oversized = dir.file("oversized.conf");
    write_text(oversized, "config: { int_field: 7; };");
    std::filesystem::resize_file(oversized, kMaxSettingsTextBytes + 1); // NUL bytes, but too long first
    CaptureStderr();
    EXPECT_FALSE(AllKinds::New::load(oversized.c_str()).has_value());
    EXPECT_NE(GetCapturedStderr().find(oversized + ": a document of more than 67108864 bytes is refused"),
              std::string::npos);
    // A NUL byte would silently end the text libconfig reads.
    const std::string withNul = dir.file("nul.conf");
    write_text(withNul, std::string("config: { int_field: 7; };\0config: {};", 38));
    CaptureStderr();
    EXPECT_FALSE(AllKinds::New::load(withNul.c_str()).has_value());
    EXPECT_NE(GetCapturedStderr().find(withNul + ": a NUL byte at line 1 is refused"), std::string::npos);
}

// libconfig says "file I/O error" for every file it cannot open; the log names
// the cause instead.
TEST(SettingsDocuments, UnreadableFileLogsItsCause) {
    TempDir dir;
    std::filesystem::create_directory(dir.file("folder.conf"));
    std::filesystem::create_symlink(dir.file("loop_b.conf"), dir.file("loop_a.conf"));
    std::filesystem::create_symlink(dir.file("loop_a.conf"), dir.file("loop_b.conf"));
    write_text(dir.file("plain"), "config: {};\n");
    struct Case {
        std::string path;
        const char* cause;
    };
    const Case cases[] = {
        {dir.file("absent.conf"), "no such file"},
        {dir.file("folder.conf"), "is a folder, not a file"},
        {dir.file("loop_a.conf"), "too many levels of symbolic links (a link loop)"},
        {dir.file("plain") + "/inner.conf", "a part of the path is not a folder"},
    };
    for (const Case& c : cases) {
        CaptureStderr();
        EXPECT_FALSE(AllKinds::New::load(c.path.c_str()).has_value()) << c.path;
        const std::string log = GetCapturedStderr();
        EXPECT_NE(log.find("Failed to load config file: " + c.path), std::string::npos) << log;
        EXPECT_NE(log.find(c.path + ": " + c.cause), std::string::npos) << log;
        EXPECT_EQ(log.find("file I/O error"), std::string::npos) << log;
    }
}

// A file without read permission. Root reads any file, so as root the load
// runs in a child that has given up root for the "nobody" user; the child's
// log comes back through a pipe.
TEST(SettingsDocuments, UnreadableFileLogsMissingPermission) {
    TempDir dir;
    const std::string path = dir.file("locked.conf");
    write_text(path, "config: { int_field: 3; };\n");
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0); // "nobody" may look inside

    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipeFds[0]);
        dup2(pipeFds[1], STDERR_FILENO);
        constexpr uid_t kNobody = 65534;
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)) {
            _exit(77);
        }
        const bool loaded = AllKinds::New::load(path.c_str()).has_value();
        fflush(nullptr);
        _exit(loaded ? 1 : 0);
    }
    close(pipeFds[1]);
    std::string log;
    char buffer[512];
    for (ssize_t got; (got = read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
        log.append(buffer, static_cast<size_t>(got));
    }
    close(pipeFds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << log;
    if (WEXITSTATUS(status) == 77) {
        KAVO_MISSING("the right to become another user (running as root)");
    }
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the locked file was read\n" << log;
    EXPECT_NE(log.find("Failed to load config file: " + path), std::string::npos) << log;
    EXPECT_NE(log.find(path + ": permission denied"), std::string::npos) << log;
    EXPECT_EQ(log.find("file I/O error"), std::string::npos) << log;
}

// No settings text includes another file, from memory (it may come from
// another station) or from a file (a project, template, scene or kavo.conf
// may come from anywhere too): libconfig would open the named file itself,
// blocking on a pipe, and read any size. Refused by name before the parser,
// for whatever the directive names: a file, a named pipe, a device.
TEST(SettingsDocuments, NoTextIncludesAnotherFile) {
    TempDir dir;
    const std::string secret = dir.file("secret.conf");
    write_text(secret, "config: { string_field: \"local secret\"; };\n");
    const std::string cases[] = {
        "@include \"" + secret + "\"\n",
        "  \t@include \"" + secret + "\"\n",
        "config: { int_field: 1; };\n@include \"" + secret + "\"\n",
        "config: { string_field: \"x\n@include \"" + secret + "\" \"; };\n",
        "/* comment\n@include \"" + secret + "\" */\n",
        "@INCLUDE \"" + secret + "\"\n",
    };
    for (const std::string& text : cases) {
        CaptureStderr();
        Option<AllKinds> loaded = AllKinds::New::loadFromMemory(text.c_str());
        const std::string log = GetCapturedStderr();
        EXPECT_FALSE(loaded.has_value() && loaded->string_field == "local secret") << text;
        EXPECT_FALSE(loaded.has_value()) << text;
        EXPECT_NE(log.find("@include"), std::string::npos) << log;
    }
    const std::string fifo = dir.file("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& included : {secret, fifo, std::string("/dev/zero")}) {
        const std::string main = dir.file("main.conf");
        write_text(main, "config: {\n  @include \"" + included + "\"\n};\n");
        CaptureStderr();
        EXPECT_FALSE(AllKinds::New::load(main.c_str()).has_value()) << included;
        const std::string log = GetCapturedStderr();
        EXPECT_NE(log.find("Failed to load config file: " + main), std::string::npos) << log;
        EXPECT_NE(log.find(main + ": an @include directive at line 2 is refused"), std::string::npos) << log;
    }
    // The word inside ordinary text is fine.
    EXPECT_TRUE(
        AllKinds::New::loadFromMemory("config: { string_field: \"mail@include.example\"; };").has_value());
}

TEST(SettingsDocuments, SaveReplacesTheFileAndMemorySaveGivesTheSameText) {
    TempDir dir;
    const std::string path = dir.file("record.conf");
    AllKinds record;
    record.int_field = 77;
    ASSERT_TRUE(record.save(path.c_str(), false));
    std::string text;
    ASSERT_TRUE(record.saveToMemory(&text, false));
    EXPECT_EQ(read_text(path), text);
    record.int_field = 78;
    ASSERT_TRUE(record.save(path.c_str(), false));
    EXPECT_NE(read_text(path).find("78"), std::string::npos);
    // Nothing but the file itself is left in the folder.
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        ++entries;
    }
    EXPECT_EQ(entries, 1);
    EXPECT_FALSE(record.saveToMemory(nullptr, false));
}

// A saved float is the shortest form that reads back as the same float:
// what the operator typed stays as typed; every value reads back exactly.
TEST(SettingsDocuments, FloatsAreSavedInTheirShortestFormAndReadBackExactly) {
    struct Case {
        r32 value;
        const char* written;
    };
    const Case cases[] = {
        {0.2f, "float_field : 0.2;"},
        {0.06f, "float_field : 0.06;"},
        {1.0f / 3.0f, "float_field : 0.33333334;"},
        {-1.5e-7f, "float_field : -1.5e-07;"},
        {16777216.0f, "float_field : 16777216.0;"},
        {3.4028235e38f, "float_field : 3.4028235e+38;"},
        {1e-45f, "float_field : 1e-45;"}, // the smallest subnormal
    };
    for (const Case& c : cases) {
        AllKinds record;
        record.float_field = c.value;
        record.vec2_field = Vec2{c.value, 0.1f};
        std::string text;
        ASSERT_TRUE(record.saveToMemory(&text, false));
        EXPECT_NE(text.find(c.written), std::string::npos) << text;
        EXPECT_NE(text.find("0.1 ]"), std::string::npos) << "a vector's components too:\n" << text;
        const Option<AllKinds> back = AllKinds::New::loadFromMemory(text.c_str());
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(back->float_field, c.value) << c.written;
        EXPECT_EQ(back->vec2_field.x, c.value) << c.written;
    }
}

// The comments a settings file opens with stay above the settings a save
// writes; comments after the first setting are the writer's to drop.
TEST(SettingsDocuments, ASaveKeepsTheCommentsTheFileOpensWith) {
    struct Case {
        const char* name;
        const char* text;
        const char* kept;
    };
    const Case cases[] = {
        {"hash lines", "# vehicle 7\n# by the operator\n\nconfig : { int_field : 1; };\n",
         "# vehicle 7\n# by the operator\n\n"},
        {"slash lines", "// a note\nconfig : { int_field : 1; };\n", "// a note\n"},
        {"a block over lines", "/* first\n   second */\nconfig : { int_field : 1; };\n", "/* first\n   second */\n"},
        {"a block before the setting on its line", "/* one */ config : { int_field : 1; };\n", "/* one */\n"},
        {"none", "config : { int_field : 1; }; # after\n", ""},
        {"an unclosed block", "/* never closed\nconfig : {};\n", ""},
        {"blank lines first", "\n\n# late\nconfig : {};\n", "\n\n# late\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(settings_opening_comments(c.text), c.kept);
    }
    TempDir dir;
    const std::string path = dir.file("record.conf");
    write_text(path, "# vehicle 7: its streamer\n/* settings of the deployment */\n\nconfig : { int_field : 1; };\n");
    Option<AllKinds> record = AllKinds::New::load(path.c_str());
    ASSERT_TRUE(record.has_value());
    record->int_field = 5;
    ASSERT_TRUE(record->save(path.c_str(), false));
    ASSERT_TRUE(record->save(path.c_str(), false)); // twice: the block is not doubled
    const std::string saved = read_text(path);
    EXPECT_EQ(saved.rfind("# vehicle 7: its streamer\n/* settings of the deployment */\n\nconfig", 0), 0u) << saved;
    EXPECT_EQ(saved.find("# vehicle 7", 1), std::string::npos) << saved;
    const Option<AllKinds> back = AllKinds::New::load(path.c_str());
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->int_field, 5);
}

TEST(SettingsDocuments, FailedSaveKeepsThePreviousFileAndReportsFailure) {
    TempDir dir;
    const std::string path = dir.file("record.conf");
    AllKinds record;
    ASSERT_TRUE(record.save(path.c_str(), true));
    const std::string before = read_text(path);

    // A file size limit makes the write of the new text fail half way.
    record.strings.assign(1000, "a longer text than the limit allows");
    rlimit previous{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
    const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    rlimit limited = previous;
    limited.rlim_cur = before.size() + 16;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    CaptureStderr();
    const bool saved = record.save(path.c_str(), true);
    const std::string log = GetCapturedStderr();
    setrlimit(RLIMIT_FSIZE, &previous);
    signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(saved);
    EXPECT_NE(log.find("Failed to save config to file: " + path), std::string::npos) << log;
    EXPECT_EQ(read_text(path), before);
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        ++entries;
    }
    EXPECT_EQ(entries, 1); // the partial temporary file is gone
}

TEST(SettingsDocuments, SaveIntoAMissingFolderOrOntoAFolderFails) {
    TempDir dir;
    AllKinds record;
    CaptureStderr();
    EXPECT_FALSE(record.save(dir.file("missing/record.conf").c_str(), true));
    EXPECT_FALSE(record.save(dir.path().c_str(), true));
    GetCapturedStderr();
    EXPECT_TRUE(std::filesystem::is_directory(dir.path()));
}

TEST(SettingsDocuments, SavedFileKeepsThePermissionsOfTheFileItReplaces) {
    TempDir dir;
    const std::string path = dir.file("record.conf");
    write_text(path, "config: {};\n");
    chmod(path.c_str(), 0640);
    ASSERT_TRUE(AllKinds{}.save(path.c_str(), false));
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
}

} // namespace
} // namespace Kavo::Config
