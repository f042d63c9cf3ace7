// The platform layer: names, locks, environment, files and folder notices.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/dir_notifier.h"
#include "platform/environment.h"
#include "platform/fs.h"
#include "platform/named_mutex.h"
#include "platform/process.h"
#include "platform/system_error.h"
#include "platform/thread_name.h"
#include "utils/temp_folder.h"

namespace {

using namespace Kavo::platform;

// Names that fit must come back unchanged, up to the 15-byte case. Longer ones are checked for
// length, for giving the same result twice, and for staying distinct from each other.
TEST(ShortThreadName, FitsTheSystemLimitAndStaysDistinct) {
    struct Case {
        const char* name;
        const char* expected; // null: only the shape is checked
    };
    const Case cases[] = {
        {"", ""},
        {"Kavo Render", "Kavo Render"},
        {"exactly15bytes!", "exactly15bytes!"},
        {"Realtime Audio Receive Thread", nullptr},
        {"Realtime Audio Send Thread", nullptr},
        {"\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4", nullptr}, // 2-byte characters
    };
    for (const Case& c : cases) {
        std::string shortName = short_thread_name(c.name);
        EXPECT_LE(shortName.size(), max_os_thread_name) << c.name;
        EXPECT_EQ(shortName, short_thread_name(c.name)) << "the same name always gives the same form";
        if (c.expected != nullptr) {
            EXPECT_EQ(shortName, c.expected);
        }
    }
    // Both names begin with the same 15 bytes, "Realtime Audio ", so simply cutting them off would
    // make the two threads indistinguishable.
    EXPECT_NE(short_thread_name("Realtime Audio Receive Thread"),
              short_thread_name("Realtime Audio Send Thread"));
    std::string umlauts =
        short_thread_name("\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4");
    // Eight two-byte characters make 16 bytes, one more than the longest name kept whole above.
    // The first ten bytes must still be five complete characters.
    EXPECT_EQ(umlauts.substr(0, 10), "\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4") << "cut between characters";
}

// Checks exclusion between two objects in one process, then between processes, and finally that
// unlocking lets the waiting object in. The process id in the name keeps parallel runs of the test
// apart.
TEST(NamedMutex, OnlyOneHolderAtATime) {
    std::string name = "platform-test-" + std::to_string(getpid());
    NamedMutex first;
    ASSERT_EQ(first.tryLock(name.c_str()), 0);
    NamedMutex second;
    EXPECT_EQ(second.tryLock(name.c_str()), EWOULDBLOCK);

    // Another process sees it held too.
    pid_t child = fork();
    if (child == 0) {
        // The child reports through its exit status, since a failed expectation here would not
        // reach the parent's results. It leaves with _exit so that it neither runs the parent's
        // exit handlers nor flushes copied output buffers a second time.
        NamedMutex other;
        _exit(other.tryLock(name.c_str()) == EWOULDBLOCK ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    first.unlock();
    EXPECT_EQ(second.tryLock(name.c_str()), 0);
    // The name contains the process id, so without this step each run could leave one more lock
    // file behind.
    std::remove(NamedMutex::lockFilePath(name.c_str()).c_str());
}

TEST(NamedMutex, NamesCannotReachOutsideTheRuntimeFolder) {
    NamedMutex lock;
    // The cast gives the null entry the same type as the literals; a bare nullptr would stop the
    // list's element type from being deduced.
    for (const char* bad : {"", "../x", "a/b", "..", "with space", static_cast<const char*>(nullptr)}) {
        EXPECT_EQ(lock.tryLock(bad), EINVAL) << (bad ? bad : "null");
    }
}

TEST(Environment, LookupFallsBackToAnyCase) {
    setenv("KAVO_PLATFORM_TEST_VAR", "value", 1);
    std::string value;
    EXPECT_TRUE(environment_lookup("KAVO_PLATFORM_TEST_VAR", &value));
    EXPECT_EQ(value, "value");
    // Cleared so that the lookup in the other case has to fill the value itself and cannot pass on
    // what the first one left.
    value.clear();
    EXPECT_TRUE(environment_lookup("kavo_platform_test_var", &value));
    EXPECT_EQ(value, "value");
    // The variable is still set here, so a comparison that stops at the end of the requested name
    // would wrongly succeed.
    EXPECT_FALSE(environment_lookup("KAVO_PLATFORM_TEST", &value)) << "a prefix is not a match";
    EXPECT_FALSE(environment_lookup("", &value));
    unsetenv("KAVO_PLATFORM_TEST_VAR");
}

TEST(ErrorText, KnownCode) {
    EXPECT_EQ(error_text(ENOENT), "No such file or directory");
}

TEST(Process, ExitStatusAndMissingProgram) {
    int status = -1;
    // Two results are kept apart: the return value says whether the program could be run, and the
    // status carries its own exit code, here 7. A missing program therefore shows in the return
    // value, and an empty command is EINVAL.
    EXPECT_EQ(run_and_wait({"sh", "-c", "exit 7"}, &status), 0);
    EXPECT_EQ(status, 7);
    EXPECT_NE(run_and_wait({"kavo-no-such-program-anywhere"}, &status), 0);
    EXPECT_EQ(run_and_wait({}, &status), EINVAL);
}

TEST(Process, InputReachesTheProgramAndAnEarlyExitEndsTheWriteQuietly) {
    int status = -1;
    // The input comes back through a program that counts it.
    const std::string input(300000, 'x');
    EXPECT_EQ(run_with_input({"sh", "-c", "test \"$(wc -c)\" -eq 300000"}, input, &status), 0);
    EXPECT_EQ(status, 0);
    // A reader that leaves at once: more than a pipe holds, no SIGPIPE ends the test.
    EXPECT_EQ(run_with_input({"sh", "-c", "exit 3"}, std::string(1 << 20, 'y'), &status), 0);
    // The unread input does not turn into an error: the call still returns 0 and the program's own
    // exit code comes through.
    EXPECT_EQ(status, 3);
    EXPECT_NE(run_with_input({"kavo-no-such-program-anywhere"}, "z", &status), 0);
    EXPECT_EQ(run_with_input({}, "z", &status), EINVAL);
}

// Gives each test a fresh folder, because the framework builds a new fixture object per test.
// Several tests rely on this when they count the entries in root_ to detect leftovers.
class TempDir : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(folder_.made()); }
    // Has to stay declared before root_, whose initializer reads it; members are initialized in
    // declaration order.
    Kavo::test::ScopedTempFolder folder_{"platform"};
    std::string root_ = folder_.root();
};

// Without $XDG_RUNTIME_DIR the lock lives in "<temp>/kavo-<uid>", used only
// when it is a private folder of this user; what else holds the name is
// named, and the user's data then goes to a fresh private folder instead.
TEST_F(TempDir, ThePrivateTemporaryFolderIsUsedOnlyWhenItIsTheUsersAlone) {
    // Outside the test folders: $TMPDIR points at this test's folder until the end.
    const char* savedTmp = std::getenv("TMPDIR");
    // Copied because changing the environment may invalidate the pointer from getenv. Afterwards
    // savedTmp only tells whether the variable was set at all.
    const std::string saved = savedTmp != nullptr ? savedTmp : "";
    ::setenv("TMPDIR", root_.c_str(), 1);
    const std::string own = root_ + "/kavo-" + std::to_string(::getuid());
    std::string why;
    EXPECT_EQ(private_temp_directory(&why), own) << why;
    struct stat st {};
    // With lstat a symbolic link would show up as itself, so the mode checked next belongs to a
    // real folder at that path.
    ASSERT_EQ(::lstat(own.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    ::chmod(own.c_str(), 0755);
    // The folder was just opened up to 0755, so it has to be refused, with the reason naming both
    // the path and the mode.
    EXPECT_EQ(private_temp_directory(&why), "");
    EXPECT_EQ(why, "the folder " + own + " may be used by other users (mode 0755)");
    // The fallback must be a different folder that again has mode 0700, not the refused one with
    // its mode repaired.
    const std::string fallback = private_data_fallback_directory();
    EXPECT_NE(fallback, own);
    ASSERT_EQ(::lstat(fallback.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // The name has to be free first, since symlink fails with EEXIST on an existing path. The link
    // leads to a folder of the same user, so it is refused for being a link and not for its owner.
    std::filesystem::remove(own);
    std::filesystem::create_directory(root_ + "/theirs");
    ASSERT_EQ(::symlink((root_ + "/theirs").c_str(), own.c_str()), 0);
    EXPECT_EQ(private_temp_directory(&why), "");
    EXPECT_EQ(why, "the folder " + own + " is a symbolic link");
    // With the runtime folder unset, the mutex has to fall back to the private temporary folder,
    // which is still the link. The lock then fails with EACCES and passes on the same reason text.
    const char* savedRuntime = std::getenv("XDG_RUNTIME_DIR");
    const std::string runtime = savedRuntime != nullptr ? savedRuntime : "";
    ::unsetenv("XDG_RUNTIME_DIR");
    NamedMutex lock;
    EXPECT_EQ(lock.tryLock("platform-test-private"), EACCES);
    EXPECT_EQ(lock.failure(), why);
    if (savedRuntime != nullptr) {
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    }
    // Giving a folder to another user takes root's rights, so this case is left out for ordinary
    // users.
    if (::geteuid() == 0) {
        std::filesystem::remove(own);
        std::filesystem::create_directory(own);
        ::chmod(own.c_str(), 0700);
        ASSERT_EQ(::chown(own.c_str(), 65534, 65534), 0);
        EXPECT_EQ(private_temp_directory(&why), "");
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test that leaves the rest of the message open.
        EXPECT_EQ(why.rfind("the folder " + own + " belongs to user 65534", 0), 0u) << why;
    }
    if (savedTmp != nullptr) {
        ::setenv("TMPDIR", saved.c_str(), 1);
    } else {
        ::unsetenv("TMPDIR");
    }
}

TEST_F(TempDir, FileFunctionsReportErrors) {
    std::string file = root_ + "/f";
    std::ofstream(file) << "abc";
    EXPECT_EQ(make_directory(file.c_str()), EEXIST);
    EXPECT_EQ(make_directory((root_ + "/a/b").c_str()), ENOENT);
    FileStatus status;
    EXPECT_EQ(file_status(file.c_str(), &status), 0);
    EXPECT_TRUE(status.is_file);
    EXPECT_EQ(status.size, 3u);
    EXPECT_EQ(file_status((root_ + "/none").c_str(), &status), ENOENT);
    EXPECT_EQ(copy_file(root_.c_str(), (root_ + "/copy").c_str()), EISDIR);
    // Dropping the four characters "//?/" from "//?//abs/x" leaves the absolute path "/abs/x".
    EXPECT_EQ(native_path("//?//abs/x"), "/abs/x");
    std::vector<DirectoryEntry> entries;
    EXPECT_EQ(list_directory(root_.c_str(), &entries), 0);
    // A single entry shows that the failed folder creation and the failed copy left nothing
    // behind, and that "." and ".." are not listed.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "f");
}

// A named pipe nobody writes to would block a plain open for reading; the
// regular-file opener refuses it (and a device, a folder) at once.
TEST_F(TempDir, RegularFileOpenerRefusesEveryOtherKindWithoutBlocking) {
    const std::string file = root_ + "/f";
    std::ofstream(file) << "abc";
    const std::string pipe = root_ + "/pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const std::string link = root_ + "/link";
    std::filesystem::create_symlink(file, link);
    const std::string pipeLink = root_ + "/pipe_link";
    // Paired with the link to the regular file, this shows that the kind of the target decides,
    // not the fact that the path is a link.
    std::filesystem::create_symlink(pipe, pipeLink);
    struct Case {
        std::string path;
        int error; // 0: opens
    };
    for (const Case& c : {Case{file, 0}, Case{link, 0}, Case{pipe, kNotRegularFile}, Case{pipeLink, kNotRegularFile},
                          Case{"/dev/null", kNotRegularFile}, Case{root_, EISDIR}, Case{root_ + "/none", ENOENT},
                          Case{file + "/below", ENOTDIR}}) {
        // Reset for each case, so an error left over from the previous one cannot satisfy the
        // check below.
        errno = 0;
        std::FILE* opened = open_regular_file(c.path.c_str());
        if (c.error == 0) {
            ASSERT_NE(opened, nullptr) << c.path;
            // One byte longer than the three read and zeroed, so the text is terminated for the
            // string comparison.
            char text[4] = {};
            EXPECT_EQ(std::fread(text, 1, 3, opened), 3u) << "reads as a blocking stream: " << c.path;
            EXPECT_STREQ(text, "abc");
            std::fclose(opened);
        } else {
            EXPECT_EQ(opened, nullptr) << c.path;
            EXPECT_EQ(errno, c.error) << c.path;
        }
    }
}

// The writer's side: a regular file (or a new one) is opened, emptied or
// appended to; a named pipe (with or without a reader), a device, a folder,
// or a link to one of them is refused at once and left as it is.
TEST_F(TempDir, RegularFileWriterRefusesEveryOtherKindWithoutBlocking) {
    const std::string file = root_ + "/f";
    std::ofstream(file) << "abc";
    const std::string pipe = root_ + "/pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const std::string zeroLink = root_ + "/zero_link";
    std::filesystem::create_symlink("/dev/zero", zeroLink);
    struct Case {
        std::string path;
        bool append;
        int error;            // 0: opens
        std::string contents; // after writing "xy"
    };
    // The order of the first two rows matters because they share one file: appending turns "abc"
    // into "abcxy", then opening without append empties it and leaves "xy". Swapped, the append
    // would find "xy" and produce "xyxy".
    const Case cases[] = {{file, true, 0, "abcxy"},
                          {file, false, 0, "xy"},
                          {root_ + "/new", false, 0, "xy"},
                          {pipe, false, kNotRegularFile, ""},
                          {zeroLink, false, kNotRegularFile, ""},
                          {"/dev/null", true, kNotRegularFile, ""},
                          {root_, false, EISDIR, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        int fd = -1;
        EXPECT_EQ(open_regular_file_for_writing(c.path.c_str(), c.append, &fd), c.error);
        if (c.error == 0) {
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::write(fd, "xy", 2), 2);
            ::close(fd);
            std::ifstream in(c.path);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.contents);
        } else {
            // A refused open must leave the caller's descriptor untouched, so there is nothing to
            // close in this branch.
            EXPECT_EQ(fd, -1);
        }
    }
    // A reader waiting on the pipe does not make it a file to write.
    const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    int fd = -1;
    EXPECT_EQ(open_regular_file_for_writing(pipe.c_str(), false, &fd), kNotRegularFile);
    ::close(reader);
    // Settings saves replace regular files only.
    EXPECT_EQ(replace_file_atomically(zeroLink.c_str(), "x", 1), kNotRegularFile);
    EXPECT_EQ(replace_file_atomically(pipe.c_str(), "x", 1), kNotRegularFile);
    // Checked with lstat on the path itself: a replacement would have put a regular file where the
    // pipe was.
    struct stat st {};
    ASSERT_EQ(::lstat(pipe.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the pipe is left as it was";
}

TEST_F(TempDir, AtomicReplaceKeepsTheModeAndLeavesNoTemporaryBehind) {
    const std::string file = root_ + "/settings.cfg";
    ASSERT_EQ(replace_file_atomically(file.c_str(), "first", 5), 0);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u) << "a new file";

    // Differs from the 0644 of a new file, so the check after the second save proves that the mode
    // came from the file being replaced.
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    ASSERT_EQ(replace_file_atomically(file.c_str(), "second", 6), 0);
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << "the replaced file's mode";
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "second");

    std::vector<DirectoryEntry> entries;
    ASSERT_EQ(list_directory(root_.c_str(), &entries), 0);
    // The directory must hold just the settings file after two saves; a leftover temporary file
    // would appear as a second entry.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "settings.cfg");
}

// A settings file the user keeps elsewhere behind a link: the save replaces
// the file the link leads to, beside it, and the link stays a link.
TEST_F(TempDir, AtomicReplaceWritesThroughLinksToTheirTarget) {
    ASSERT_EQ(make_directory((root_ + "/kept").c_str()), 0);
    ASSERT_EQ(make_directory((root_ + "/app").c_str()), 0);
    const std::string target = root_ + "/kept/settings.cfg";
    std::ofstream(target) << "old";
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
    struct Case {
        const char* name;
        // The first pair is the path the save is given. In the chain, c1.cfg leads to c2.cfg and
        // that one to the target, so one step of link reading would not be enough.
        std::vector<std::pair<std::string, std::string>> links; // link path, what it holds
    };
    // The relative link is read from the folder it lies in: "../kept/settings.cfg" seen from app
    // leads to kept/settings.cfg, whatever the working directory is.
    const Case cases[] = {
        {"absolute", {{root_ + "/app/a.cfg", target}}},
        {"relative to the link's folder", {{root_ + "/app/r.cfg", "../kept/settings.cfg"}}},
        {"a chain", {{root_ + "/app/c1.cfg", "c2.cfg"}, {root_ + "/app/c2.cfg", target}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& [link, holds] : c.links) {
            std::filesystem::create_symlink(holds, link);
        }
        const std::string first = c.links.front().first;
        // The case's own name serves as the contents. The cases share one target, so a save that
        // did nothing would leave the previous text and be noticed.
        ASSERT_EQ(replace_file_atomically(first.c_str(), c.name, std::strlen(c.name)), 0);
        for (const auto& [link, holds] : c.links) {
            EXPECT_TRUE(std::filesystem::is_symlink(link)) << link;
            // Compares the raw text of the link, so a relative link rewritten as an absolute one
            // would fail even if it led to the same file.
            EXPECT_EQ(std::filesystem::read_symlink(link).string(), holds);
        }
        std::ifstream in(target);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), c.name);
        struct stat st {};
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u) << "the target's mode";
    }
    std::vector<DirectoryEntry> entries;
    ASSERT_EQ(list_directory((root_ + "/kept").c_str(), &entries), 0);
    EXPECT_EQ(entries.size(), 1u) << "no temporary file left beside the target";

    // A link to a file not made yet makes it; a loop is refused.
    const std::string dangling = root_ + "/app/new.cfg";
    std::filesystem::create_symlink("../kept/new.cfg", dangling);
    ASSERT_EQ(replace_file_atomically(dangling.c_str(), "n", 1), 0);
    EXPECT_TRUE(std::filesystem::is_symlink(dangling));
    EXPECT_TRUE(std::filesystem::is_regular_file(root_ + "/kept/new.cfg"));
    const std::string loop = root_ + "/app/loop.cfg";
    std::filesystem::create_symlink("loop.cfg", loop);
    // The link leads to itself, so following it never arrives at a file. The save reports ELOOP
    // and leaves the link in place.
    EXPECT_EQ(replace_file_atomically(loop.c_str(), "x", 1), ELOOP);
    EXPECT_TRUE(std::filesystem::is_symlink(loop));
}

TEST_F(TempDir, AtomicReplaceFailureLeavesTheOldFile) {
    const std::string folder = root_ + "/target";
    ASSERT_EQ(make_directory(folder.c_str()), 0);
    // Any error code is accepted here; what counts is that the folder survives, which is checked
    // below.
    EXPECT_NE(replace_file_atomically(folder.c_str(), "x", 1), 0) << "a folder cannot be replaced by a file";
    EXPECT_EQ(replace_file_atomically((root_ + "/missing/f").c_str(), "x", 1), ENOENT);
    EXPECT_EQ(replace_file_atomically(nullptr, "x", 1), EINVAL);
    FileStatus status;
    ASSERT_EQ(file_status(folder.c_str(), &status), 0);
    EXPECT_TRUE(status.is_directory);
    std::vector<DirectoryEntry> entries;
    ASSERT_EQ(list_directory(root_.c_str(), &entries), 0);
    // The one entry is the target folder itself.
    EXPECT_EQ(entries.size(), 1u) << "no temporary file left behind";
}

TEST_F(TempDir, NotifierReportsKindsWithFullPaths) {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<DirChange, std::string>> seen;
    auto notifier = DirNotifier::create([&](DirChange kind, const std::string& path) {
        // The lock lets the callback and the waiting test thread share the list of notices.
        std::lock_guard<std::mutex> lock(mutex);
        seen.emplace_back(kind, path);
        changed.notify_all();
    });
    ASSERT_TRUE(notifier);
    // Watched before the files below are touched, so none of their changes can come ahead of the
    // watch.
    ASSERT_EQ(notifier->addDirectory(root_), 0);
    EXPECT_EQ(notifier->addDirectory(root_ + "/missing"), ENOENT);
    std::thread thread([&] { notifier->run(); });

    std::ofstream(root_ + "/new.txt") << "x";
    std::remove((root_ + "/new.txt").c_str());
    // Serves as an end marker: once the newest notice names this file, the notices for new.txt are
    // expected to be in the list already.
    std::ofstream(root_ + "/last") << "";
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10),
                                     [&] { return !seen.empty() && seen.back().second == root_ + "/last"; }));
    }
    notifier->stop();
    // After the join nothing else adds to the list, so it can be read below without the lock.
    thread.join();

    // A set, because one write may be reported as modified more than once. The comparison still
    // demands that each of the three kinds was seen and no other.
    std::set<DirChange> kinds;
    for (const auto& [kind, path] : seen) {
        if (path == root_ + "/new.txt") {
            kinds.insert(kind);
        }
    }
    EXPECT_EQ(kinds, (std::set<DirChange>{DirChange::created, DirChange::modified, DirChange::removed}));
    EXPECT_EQ(notifier->removeDirectory(root_), 0);
    // The first removal ended the watch, so repeating it finds nothing to remove.
    EXPECT_EQ(notifier->removeDirectory(root_), ENOENT);
}

} // namespace
