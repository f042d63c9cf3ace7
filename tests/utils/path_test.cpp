// Path text rules, folder creation, well-known folders and old-log clean-up.

#include "utils/path.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "platform/environment.h"
#include "temp_folder.h"

namespace {

using Kavo::Option;

// Checks the path helpers in two groups. Text rules run from tables of inputs and expected
// results, and most need nothing on disk; the file operations work on names that path() and root()
// of TempFolderTest supply. TextCase serves tables with one input and one result, while tests with
// more columns declare their own Case. Environment variables and the current directory belong to
// the whole process, so the tests that change them put the earlier values back before they end.
struct TextCase {
    std::string input;
    std::string expected;
};

// The result keeps its final slash, so a file name can be appended directly. A text without a
// slash comes back whole instead of empty: "file.txt" gives "file.txt", so a non-empty result does
// not prove that a folder was named.
TEST(PathText, DirectoryKeepsTheTextUpToTheLastSlash) {
    const TextCase cases[] = {
        {"C:/test/file.txt", "C:/test/"},
        {"C:/test/weird path/../_/weird file.txt.more_difficult test_...", "C:/test/weird path/../_/"},
        {"C:/test/", "C:/test/"},
        {"/some linux path/", "/some linux path/"},
        {"file.txt", "file.txt"},
        {"/", "/"},
        {"", ""},
        {"/file", "/"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Kavo::path_directory(c.input), c.expected) << c.input;
    }
    EXPECT_EQ(Kavo::path_directory_backslash("C:\\dir\\lib.dll"), "C:\\dir\\");
    EXPECT_EQ(Kavo::path_directory_backslash("lib.dll"), "lib.dll");
}

// The extension is what follows the last dot of the file name, and dots in folder names do not
// count: "dir.x/file" has none. Without a dot the stem is empty too, so "README" has a name but no
// stem; a caller that wants the bare name has to handle that case.
TEST(PathText, FileNameStemAndExtension) {
    struct Case {
        std::string path, name, stem, extension;
    };
    const Case cases[] = {
        {"a/b.c.d", "b.c.d", "b.c", "d"},
        {"a/README", "README", "", ""},
        {"a/.hidden", ".hidden", "", "hidden"},
        {"dir.x/file", "file", "", ""},
        {"dir/", "", "", ""},
        {"plain.txt", "plain.txt", "plain", "txt"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Kavo::path_file_name(c.path), c.name) << c.path;
        EXPECT_EQ(Kavo::path_stem(c.path), c.stem) << c.path;
        EXPECT_EQ(Kavo::path_extension(c.path), c.extension) << c.path;
    }
}

// A backslash anywhere takes precedence over slashes, even a later one: "a\\b/c" is cut after the
// backslash and gives "b/c". Slashes decide only when there is no backslash.
TEST(PathText, FileNameFromPathPrefersTheLastBackslash) {
    EXPECT_STREQ(Kavo::file_name_from_path("dir/sub/name.txt"), "name.txt");
    EXPECT_STREQ(Kavo::file_name_from_path("a\\b/c"), "b/c");
    EXPECT_STREQ(Kavo::file_name_from_path("name"), "name");
    const char* source = "src/utils/path.cpp";
    // Compares addresses, not characters. "src/utils/" is ten characters long, so the name starts
    // at offset 10. Since nothing is copied, the result is valid only as long as the argument is.
    EXPECT_EQ(Kavo::file_name_from_path(source), source + 10); // a pointer into the text
}

// Parts are folded from left to right: "." and empty parts vanish, ".." removes the part before
// it, and a ".." with nothing left to remove is dropped. In "a/b/../../../../c" the first two
// remove b and a, the other two do nothing, and "c" remains. A plain drive is a part like any
// other, so "C:/../x" loses it, while the drive after "//?/" stays. A trailing slash is dropped,
// except for the root itself.
TEST(PathText, NormalizeFoldsDotsAndNeverClimbsAboveItsStart) {
    const TextCase cases[] = {
        {"/a/./b/../c/", "/a/c"},
        {"a//b", "a/b"},
        {"../a", "a"},
        {"//?/C:/a/../b", "//?/C:/b"},
        {"", ""},
        {"C:\\a\\..\\b", "C:\\a\\..\\b"}, // backslashes are not separators here
        {"C:/../x", "x"},
        {"/../../etc/passwd", "/etc/passwd"},
        {"a/b/../../../../c", "c"},
        {"/", "/"},
        {"./", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Kavo::normalize_path(c.input.c_str()), c.expected) << c.input;
    }
}

// The two directions are not exact inverses. Reading a Windows path drops the long-path prefix
// along with turning the backslashes, while writing one only turns the slashes and keeps a prefix
// that is already there.
TEST(PathText, WindowsFormConversions) {
    EXPECT_EQ(Kavo::from_windows_path("\\\\?\\C:\\dir\\x.txt"), "C:/dir/x.txt");
    EXPECT_EQ(Kavo::from_windows_path("C:\\dir\\x.txt"), "C:/dir/x.txt");
    EXPECT_EQ(Kavo::to_windows_path("C:/dir/x.txt"), "C:\\dir\\x.txt");
    EXPECT_EQ(Kavo::to_windows_path("//?/C:/x"), "\\\\?\\C:\\x");
}

// The path is the first argument and the folder the second. Drive paths count as absolute on this
// system too, so "C:/abs/x.mp4" ignores the folder. The folders in the table bring their own final
// slash.
TEST(PathText, JoinPutsTheDirectoryBeforeRelativePathsOnly) {
    struct Case {
        std::string path, directory, expected;
    };
    const Case cases[] = {
        {"x.mp4", "D:/base/", "D:/base/x.mp4"},
        {"C:/abs/x.mp4", "D:/base/", "C:/abs/x.mp4"},
        {"/abs/x.mp4", "/base/", "/abs/x.mp4"}, // a rooted path is absolute on this system
        {"x.mp4", "", "x.mp4"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Kavo::path_join(c.path, c.directory), c.expected) << c.path;
    }
}

// A drive counts as a root only with a separator after the colon. "C:x" is relative to the current
// folder of that drive, and "C:" alone names no root either.
TEST(PathText, IsAbsoluteRecognisesRootsDrivesSharesAndLongPaths) {
    const std::pair<const char*, bool> cases[] = {
        {"C:/x", true},         {"C:\\x", true},    {"//server/share/x", true},
        {"\\\\?\\C:\\x", true}, {"//?/C:/x", true}, {"/x", true},
        {"C:x", false},         {"x/y", false},     {"", false},
        {"C:", false},
    };
    for (const auto& [path, expected] : cases) {
        EXPECT_EQ(Kavo::path::is_absolute(path), expected) << path;
    }
    // The leading slash would make this path absolute, so the false comes from the bytes after it:
    // 0xff and 0xfe never occur in UTF-8.
    EXPECT_FALSE(Kavo::path::is_absolute("/\xff\xfe")) << "text that is not UTF-8 reports failure";
}

// The climb is judged part by part, not by where the path ends. "sub/../a.txt" goes one level down
// and back to the base, which is allowed; "../base/a.txt" is refused although it would land in the
// base again, because its first step leaves it. Drive prefixes, rooted paths and the backslash
// form are refused as well, and an empty text gives the base with a slash.
TEST(PathText, JoinWithinRejectsEveryWayOut) {
    struct Case {
        std::string relative;
        bool accepted;
        std::string expected;
    };
    // The last entry states its length because a literal without one would end at the zero byte.
    // With 8 the string holds the zero and the climbing parts behind it, which a function reading
    // a C string would not see.
    const Case cases[] = {
        {"a.txt", true, "/base/a.txt"},
        {"sub/./a.txt", true, "/base/sub/a.txt"},
        {"sub/../a.txt", true, "/base/a.txt"},
        {"sub//a.txt", true, "/base/sub/a.txt"},
        {"", true, "/base/"},
        {"..", false, ""},
        {"../base/a.txt", false, ""},
        {"sub/../../a.txt", false, ""},
        {"a/b/../../../etc", false, ""},
        {"/etc/passwd", false, ""},
        {"C:/Windows", false, ""},
        {"C:x", false, ""},
        {"..\\..\\x", false, ""},
        {"//server/share", false, ""},
        {"//?/C:/x", false, ""},
        {std::string("a\0/../..", 8), false, ""},
    };
    for (const auto& c : cases) {
        Option<std::string> joined = Kavo::path_join_within("/base", c.relative);
        // Has to stop the test on a mismatch, since the dereference below needs a joined path to
        // be there.
        ASSERT_EQ(joined.has_value(), c.accepted) << c.relative;
        if (c.accepted) {
            EXPECT_EQ(*joined, c.expected) << c.relative;
        }
    }
}

// Paths built from the pieces attackers use, in every order: whatever
// comes back stays below base and never holds a "." or ".." part.
TEST(PathText, GeneratedPathsNeverLeaveTheirFolder) {
    const char* pieces[] = {"..", ".", "", "a", "b", "..\\", "/", "C:", "//?", "%2e%2e", "\\", "~"};
    // A fixed seed with plain remainders, not a library distribution, gives the same sequence of
    // texts on each run and platform, so a failing round can be repeated.
    std::mt19937 rng(20261214);
    for (int round = 0; round < 20000; ++round) {
        std::string relative;
        // Between 0 and 6 pieces; with 0 the text stays empty, which is a case of its own.
        int count = static_cast<int>(rng() % 7);
        for (int i = 0; i < count; ++i) {
            // Later pieces are always preceded by a slash. The first gets one in about a quarter
            // of the rounds, so that rooted texts occur as well as relative ones.
            if (i > 0 || rng() % 4 == 0) {
                relative += '/';
            }
            relative += pieces[rng() % std::size(pieces)];
        }
        Option<std::string> joined = Kavo::path_join_within("/base", relative);
        if (joined.has_value()) {
            ASSERT_EQ(joined->rfind("/base/", 0), 0u) << relative;
            // "/base/" has six characters, so the rest starts at 6. The slashes added around it
            // below give the first and last part a border too: "a/.." is searched as "/a/../" and
            // found, while a name that merely begins with dots is not.
            std::string below = joined->substr(6);
            for (const std::string& part : {std::string(".."), std::string(".")}) {
                ASSERT_EQ(("/" + below + "/").find("/" + part + "/"), std::string::npos) << relative;
            }
        }
        // Runs for refused texts as well: normalize_path has no way to refuse, so its result has
        // to be free of dot parts for any input.
        std::string normalized = Kavo::normalize_path(relative.c_str());
        ASSERT_EQ(("/" + normalized + "/").find("/../"), std::string::npos) << relative;
        ASSERT_EQ(("/" + normalized + "/").find("/./"), std::string::npos) << relative;
    }
}

TEST(PathText, EscapeForUrlAndPlaceholders) {
    // Each blank is escaped by itself; the two in a row give "%20%20" and are not merged.
    EXPECT_EQ(Kavo::escape_path_for_url("a b  c"), "a%20b%20%20c");
    // The local name comes before the address in the arguments. A placeholder that occurs twice is
    // replaced twice, and the port is printed with its sign, without a range check.
    EXPECT_EQ(Kavo::replace_path_placeholders("rtsp://%IP%:%PORT%/%LOCAL%/%IP%", "cam", "10.0.0.2", -5),
              "rtsp://10.0.0.2:-5/cam/10.0.0.2");
    std::string stamped = Kavo::replace_path_placeholders("rec_%DATETIME%.qraw", "", "", 0);
    // "%Y-%m-%d_T_%H_%M_%S"
    ASSERT_EQ(stamped.size(), std::string("rec_2026-05-01_T_12_00_00.qraw").size()) << stamped;
    // "rec_" takes 4 characters and the date 10, so the separator starts at 14. The time itself
    // changes from run to run, which is why only the length and this fixed part are compared.
    EXPECT_EQ(stamped.substr(14, 3), "_T_");
}

// The first path is taken as a folder with or without a final slash, and the result starts with
// "./" or "../". From "C:/x/y" to "C:/z.txt" two levels have to be climbed, hence "../../z.txt".
// Different drives, or a rooted path with a relative one, have no common start and give false.
TEST(PathText, RelativePath) {
    struct Case {
        std::string from, to;
        bool found;
        std::string expected;
    };
    const Case cases[] = {
        {"/a/b", "/a/b/c.txt", true, "./c.txt"},
        {"/a/b/", "/a/c/d.txt", true, "../c/d.txt"},
        {"C:/x/y", "C:/z.txt", true, "../../z.txt"},
        {"C:/x", "D:/x/a.txt", false, ""},
        {"/a", "rel/a.txt", false, ""},
    };
    for (const auto& c : cases) {
        // The marker shows that a failed call leaves the output alone, so a caller's earlier value
        // survives.
        std::string out = "untouched";
        EXPECT_EQ(Kavo::relative_path(c.from, c.to, out), c.found) << c.from << " -> " << c.to;
        EXPECT_EQ(out, c.found ? c.expected : "untouched") << c.from << " -> " << c.to;
    }
}

// The two functions differ in width: random_digits6 may give fewer than six digits but not none,
// whereas random_digits(n) gives exactly n, with an empty text for 0.
TEST(PathText, RandomDigitsNeverExceedTheirWidth) {
    for (int i = 0; i < 200; ++i) {
        std::string six = Kavo::random_digits6();
        ASSERT_LE(six.size(), 6u);
        ASSERT_FALSE(six.empty());
        ASSERT_EQ(six.find_first_not_of("0123456789"), std::string::npos);
    }
    EXPECT_EQ(Kavo::random_digits(12).size(), 12u);
    EXPECT_EQ(Kavo::random_digits(0), "");
}

class PathFiles : public Kavo::test::TempFolderTest {};

TEST_F(PathFiles, CreateDirectoryFailsWhereAFileHasTheName) {
    std::string file = path("taken");
    std::ofstream(file) << "x";
    EXPECT_FALSE(Kavo::create_directory(file));
    // A regular file cannot hold a folder, so creating a level below it fails. The check that
    // follows shows that neither attempt replaced the file.
    EXPECT_FALSE(Kavo::create_directories(file + "/below"));
    EXPECT_TRUE(Kavo::is_file(file));

    std::string folder = path("fresh");
    EXPECT_TRUE(Kavo::create_directory(folder));
    EXPECT_TRUE(Kavo::create_directory(folder)) << "an existing folder is fine";
    EXPECT_TRUE(Kavo::is_directory(folder));
    EXPECT_FALSE(Kavo::is_file(folder));
}

TEST_F(PathFiles, CreateDirectoriesCreatesEveryLevel) {
    std::string deep = path("a/b/c/d");
    EXPECT_TRUE(Kavo::create_directories(deep));
    EXPECT_TRUE(Kavo::is_directory(deep));
    EXPECT_TRUE(Kavo::create_directories(deep + "/")) << "a trailing slash names the same folder";
    EXPECT_TRUE(Kavo::path::create_dir_all(path("x/y/z").c_str()));
    EXPECT_TRUE(Kavo::is_directory(path("x/y/z")));
    EXPECT_FALSE(Kavo::create_directories(""));
}

TEST_F(PathFiles, ListDirectoryGivesFullPathsAndSkipsFoldersUnlessAsked) {
    Kavo::create_directories(path("list/sub"));
    std::ofstream(path("list/a.txt")) << "a";
    std::ofstream(path("list/b.txt")) << "b";
    auto files = Kavo::list_directory(path("list").c_str(), false);
    // The file system hands out entries in no particular order, so the names are sorted before
    // they are compared by index.
    std::sort(files.begin(), files.end());
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0], path("list/a.txt"));
    EXPECT_EQ(files[1], path("list/b.txt"));
    auto all = Kavo::list_directory((path("list") + "/").c_str(), true);
    EXPECT_EQ(all.size(), 3u);
    // A folder that does not exist gives an empty list, the same answer as an empty folder; a
    // caller that must tell them apart has to ask separately.
    EXPECT_TRUE(Kavo::list_directory(path("missing").c_str(), true).empty());
}

TEST_F(PathFiles, ResolveModifiedTimeCopyAndRemove) {
    Kavo::create_directories(path("base/plugins"));
    // The base is put in front only when the folder exists there. Otherwise, and with an empty
    // base, the name comes back as it was given.
    EXPECT_EQ(Kavo::resolve_directory("plugins", path("base/")), path("base/plugins"));
    EXPECT_EQ(Kavo::resolve_directory("nothing", path("base/")), "nothing");
    EXPECT_EQ(Kavo::resolve_directory("plugins", ""), "plugins");

    std::ofstream(path("base/f.txt")) << "data";
    Option<Kavo::FileTime> time = Kavo::get_file_modified_time(path("base/f.txt"));
    ASSERT_TRUE(time.has_value());
    EXPECT_GT(time->seconds, 1600000000u);
    EXPECT_FALSE(Kavo::get_file_modified_time(path("base/none")).has_value());

    EXPECT_TRUE(Kavo::copy_file(path("base/f.txt"), path("base/g.txt")));
    EXPECT_FALSE(Kavo::copy_file(path("base/none"), path("base/h.txt")));
    EXPECT_TRUE(Kavo::path::exists(path("base/g.txt").c_str()));

    Kavo::u64 free = 12345;
    EXPECT_TRUE(Kavo::get_disk_free_space(path("base"), free));
    // Has to keep its value when the query fails, so the return value alone tells whether the
    // number was filled in.
    Kavo::u64 untouched = 12345;
    EXPECT_FALSE(Kavo::get_disk_free_space(path("none/at/all"), untouched));
    EXPECT_EQ(untouched, 12345u);

    Kavo::path::remove_dir_all(path("base").c_str());
    EXPECT_FALSE(Kavo::path::exists(path("base").c_str()));
}

TEST_F(PathFiles, RemoveDirAllDoesNotFollowLinksOutOfTheTree) {
    Kavo::create_directories(path("outside"));
    std::ofstream(path("outside/keep.txt")) << "keep";
    Kavo::create_directories(path("tree"));
    // The link has to be removed as an entry of the tree. If it were walked like a folder,
    // keep.txt outside the tree would be deleted with it.
    std::filesystem::create_directory_symlink(path("outside"), path("tree/link"));
    Kavo::path::remove_dir_all(path("tree").c_str());
    EXPECT_FALSE(Kavo::path::exists(path("tree").c_str()));
    EXPECT_TRUE(Kavo::is_file(path("outside/keep.txt")));
}

TEST_F(PathFiles, ChangeDirectoryReportsFailure) {
    std::string before = Kavo::get_current_dir();
    ASSERT_FALSE(before.empty());
    EXPECT_EQ(before.back(), '/');
    // Failure is a negative number and success is 0, so the result must not be read as a bool.
    EXPECT_LT(Kavo::change_directory(path("does/not/exist")), 0);
    EXPECT_EQ(Kavo::change_directory(root()), 0);
    EXPECT_EQ(Kavo::get_current_dir(), root() + "/");
    // The current directory is shared by the whole process; without this step later tests would
    // start in the folder of this one.
    EXPECT_EQ(Kavo::change_directory(before), 0);
}

// A null path ends the program instead of returning false. EXPECT_DEATH runs the call in a child
// process, so the test itself goes on, and it matches the message as a regular expression, hence
// the escaped parentheses.
TEST(PathModule, NullPathIsABrokenInvariant) {
    EXPECT_DEATH(Kavo::path::exists(nullptr), "assertion failed: !path.is_null\\(\\)");
    EXPECT_DEATH(Kavo::path::create_dir_all(nullptr), "assertion failed: !path.is_null\\(\\)");
}

// Unlike a null pointer, malformed text is an ordinary failure that returns false. The samples are
// a lead byte without its continuation, a surrogate and a character in a longer form than it
// needs; the last call shows that well-formed text passes.
TEST(PathModule, TextThatIsNotUtf8ReportsFailure) {
    // Outside the test folders: names refused before anything is made.
    EXPECT_FALSE(Kavo::path::exists("/tmp/\xc3\x28"));
    EXPECT_FALSE(Kavo::path::create_dir_all("/tmp/\xed\xa0\x80")); // an encoded surrogate
    Kavo::u64 seconds = 0;
    Kavo::u32 nanos = 0;
    EXPECT_FALSE(Kavo::path::modified_time("/\xe0\x80\xaf", &seconds, &nanos)); // overlong '/'
    // The length counts bytes, not letters: two plain letters and two of two bytes each make 6.
    EXPECT_TRUE(Kavo::path::is_valid_utf8("gr\xc3\xbc\xc3\x9f", 6));
}

// Lets its tests change XDG_DATA_HOME and HOME freely: both are saved before each test and
// restored after it, because the environment is shared with the rest of the process.
class UserDataDir : public Kavo::test::TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        save("XDG_DATA_HOME", &xdg_);
        save("HOME", &home_);
    }
    void TearDown() override {
        restore("XDG_DATA_HOME", xdg_);
        restore("HOME", home_);
        TempFolderTest::TearDown();
    }

private:
    // Copies the text, since the pointer from getenv may become invalid once the variable is
    // changed. An unset variable leaves the option empty, which keeps it distinct from one set to
    // an empty text.
    static void save(const char* name, Option<std::string>* into) {
        if (const char* v = std::getenv(name)) {
            *into = std::string(v);
        }
    }
    // The 1 makes setenv overwrite; otherwise the value set by the test would stay.
    static void restore(const char* name, const Option<std::string>& value) {
        if (value.has_value()) {
            setenv(name, value->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }
    Option<std::string> xdg_, home_;
};

// XDG_DATA_HOME decides first, and without it the data go to ".local/share" below HOME. A relative
// value counts as if it were unset. The user folder is the data folder with "kavo/" added, so both
// follow the same choice.
TEST_F(UserDataDir, FollowsTheXdgDataHome) {
    setenv("XDG_DATA_HOME", path("data/home").c_str(), 1); // made at first use
    EXPECT_EQ(Kavo::get_local_app_data_dir(), path("data/home/"));
    EXPECT_EQ(Kavo::get_user_data_dir(), path("data/home/kavo/"));

    unsetenv("XDG_DATA_HOME");
    std::filesystem::create_directories(path("someone"));
    setenv("HOME", path("someone").c_str(), 1);
    EXPECT_EQ(Kavo::get_user_data_dir(), path("someone/.local/share/kavo/"));
    EXPECT_EQ(Kavo::get_home_dir(), path("someone/"));

    setenv("XDG_DATA_HOME", "relative/ignored", 1); // the convention accepts absolute paths only
    EXPECT_EQ(Kavo::get_user_data_dir(), path("someone/.local/share/kavo/"));
}

// A home folder that does not exist (a service user's "/nonexistent") is
// never made: the data go to the user's private folder in the temporary
// folder, as without any home.
TEST_F(UserDataDir, AHomeThatDoesNotExistGivesThePrivateFolder) {
    unsetenv("XDG_DATA_HOME");
    // The slash is added because the folder functions return one at the end and this one does not.
    const std::string fallback = Kavo::platform::private_data_fallback_directory() + "/";
    setenv("HOME", path("nonexistent").c_str(), 1);
    EXPECT_EQ(Kavo::get_local_app_data_dir(), fallback);
    EXPECT_FALSE(std::filesystem::exists(path("nonexistent")));
    std::ofstream(path("a_file")) << "not a folder";
    // A folder cannot be made below a regular file, so this choice fails too. HOME still names the
    // missing folder, which leaves only the fallback.
    setenv("XDG_DATA_HOME", path("a_file/below").c_str(), 1);
    EXPECT_EQ(Kavo::get_local_app_data_dir(), fallback);
}

TEST(WellKnownFolders, EndWithASlash) {
    // Callers append file names directly to these folders, so each has to end in a slash. The
    // emptiness check comes first because back() on an empty string is undefined.
    for (const std::string& folder :
         {Kavo::get_current_dir(), Kavo::get_home_dir(), Kavo::get_temp_dir(), Kavo::get_videos_dir(),
          Kavo::get_system_root_dir(), Kavo::get_program_data_dir(), Kavo::get_system_program_data_dir()}) {
        ASSERT_FALSE(folder.empty());
        EXPECT_EQ(folder.back(), '/') << folder;
    }
    std::string exe = Kavo::get_executable_path();
    EXPECT_TRUE(Kavo::is_file(exe)) << exe;
}

class OldLogs : public Kavo::test::TempFolderTest {
protected:
    // The age is set after the file is written and closed, since writing would set the time to now
    // again.
    void make(const std::string& name, std::int64_t age_seconds) {
        std::string full = path(name);
        std::ofstream(full) << "line\n";
        set_age(full, age_seconds);
    }
    // Kept apart from make() so that a folder can be aged as well. A negative age gives a time in
    // the future.
    static void set_age(const std::string& full, std::int64_t age_seconds) {
        auto now = std::filesystem::file_time_type::clock::now();
        std::filesystem::last_write_time(full, now - std::chrono::seconds(age_seconds));
    }
};

TEST_F(OldLogs, OnlyThisProgramsOwnDatedLogsAreDeleted) {
    constexpr std::int64_t day = 86400;
    make("log_kavo_zirodava_2026-01-01.txt", 30 * day); // ours, old: goes
    make("log_kavo_zirodava_2026-02-01.txt", 2 * day);  // ours, recent: stays
    make("log_kavo_zirodava_2026-03-01.txt", -3 * day); // ours, from the future: stays
    make("log_other_tool_2026-01-01.txt", 30 * day);    // another program's log
    make("catalog.txt", 30 * day);                      // not a log at all
    make("LOG.txt", 30 * day);
    make("log_kavo_zirodava_2026-01-01.txt.bak", 30 * day);
    make("log_kavo_zirodava.txt", 30 * day);
    // A month of one digit does not fit the date pattern, so the file stays although its prefix
    // and age match.
    make("log_kavo_zirodava_2026-1-01.txt", 30 * day);
    // Name and age both qualify here, so only its being a folder keeps this entry. The age is set
    // after creation, which would otherwise leave it new.
    Kavo::create_directories(path("log_kavo_zirodava_2026-01-02.txt"));
    set_age(path("log_kavo_zirodava_2026-01-02.txt"), 30 * day);

    Kavo::path::delete_old_log_files(root().c_str(), 7, "kavo_zirodava");

    EXPECT_FALSE(Kavo::is_file(path("log_kavo_zirodava_2026-01-01.txt")));
    for (const char* kept :
         {"log_kavo_zirodava_2026-02-01.txt", "log_kavo_zirodava_2026-03-01.txt",
          "log_other_tool_2026-01-01.txt", "catalog.txt", "LOG.txt", "log_kavo_zirodava_2026-01-01.txt.bak",
          "log_kavo_zirodava.txt", "log_kavo_zirodava_2026-1-01.txt"}) {
        EXPECT_TRUE(Kavo::is_file(path(kept))) << kept;
    }
    EXPECT_TRUE(Kavo::is_directory(path("log_kavo_zirodava_2026-01-02.txt")));
}

TEST_F(OldLogs, AgeLimitIsStrict) {
    // Seven days are 604800 seconds, so the files are 604795 and 604805 seconds old. The five
    // seconds on the near side leave time for the clean-up to run before the younger file crosses
    // the limit.
    constexpr std::int64_t limit = 7 * 86400;
    make("log_app_2026-01-01.txt", limit - 5);
    make("log_app_2026-01-02.txt", limit + 5);
    Kavo::path::delete_old_log_files(root().c_str(), 7, "app");
    EXPECT_TRUE(Kavo::is_file(path("log_app_2026-01-01.txt")));
    EXPECT_FALSE(Kavo::is_file(path("log_app_2026-01-02.txt")));
}

TEST_F(OldLogs, SymbolicLinksAreNeverFollowed) {
    Kavo::create_directories(path("elsewhere"));
    make("elsewhere/precious.txt", 30 * 86400);
    // The link has a matching log name and its target is past the age limit, so a clean-up that
    // went through the link would reach the target. Whether the link itself goes is left open.
    std::filesystem::create_symlink(path("elsewhere/precious.txt"), path("log_app_2026-01-01.txt"));
    Kavo::path::delete_old_log_files(root().c_str(), 1, "app");
    EXPECT_TRUE(Kavo::is_file(path("elsewhere/precious.txt")));
}

// 0 days keeps every log, as the file sink reads it; the log being written
// stays whatever its age.
TEST_F(OldLogs, ZeroDaysKeepsEveryLogAndTheHeldFileAlwaysStays) {
    constexpr std::int64_t old = 30 * 86400;
    make("log_app_2026-01-01.txt", old);
    make("log_app_2026-01-02.txt", old);
    Kavo::path::delete_old_log_files(root().c_str(), 0, "app", path("log_app_2026-01-02.txt").c_str());
    EXPECT_TRUE(Kavo::is_file(path("log_app_2026-01-01.txt")));
    EXPECT_TRUE(Kavo::is_file(path("log_app_2026-01-02.txt")));
    // The same files with a limit of 7 days: now the first one goes, which shows that the 0 kept
    // it before, not its name or age. The second differs only in being passed as the held file.
    Kavo::path::delete_old_log_files(root().c_str(), 7, "app", path("log_app_2026-01-02.txt").c_str());
    EXPECT_FALSE(Kavo::is_file(path("log_app_2026-01-01.txt")));
    EXPECT_TRUE(Kavo::is_file(path("log_app_2026-01-02.txt"))) << "the held file";
}

} // namespace
