// Whole documents: bad input, @include in text from elsewhere, atomic saves.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <string>

#include "config/test_records.h"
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
    std::string huge = "config: { strings: [";
    for (int i = 0; i < 200000; ++i) {
        huge += "\"element\", ";
    }
    huge += "\"last\" ]; shape: \"circle\"; };";
    Option<AllKinds> loaded = AllKinds::New::loadFromMemory(huge.c_str());
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->strings.size(), 200001u);
    std::string deep = "config: { point: ";
    for (int i = 0; i < 5000; ++i) {
        deep += "{ a: ";
    }
    EXPECT_FALSE(AllKinds::New::loadFromMemory(deep.c_str()).has_value());
}

TEST(SettingsDocuments, TextFromMemoryMayNotIncludeLocalFiles) {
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
    // A file on the local disk may include its neighbours.
    const std::string main = dir.file("main.conf");
    write_text(main, "@include \"" + secret + "\"\n");
    Option<AllKinds> fromFile = AllKinds::New::load(main.c_str());
    ASSERT_TRUE(fromFile.has_value());
    EXPECT_EQ(fromFile->string_field, "local secret");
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
