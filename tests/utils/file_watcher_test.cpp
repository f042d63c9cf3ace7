// File watching on real files: the module's notices and the debounced service.
//
// Notices are awaited, never slept for. Events of one folder arrive in order,
// so after changing a file a test writes a "barrier" file in the same folder
// and waits for the barrier's notice: every notice of the change before it
// has then been queued too. The service runs on a test clock so that the
// 300 ms quiet time is checked without waiting for it.

#include "utils/file_watcher.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "temp_folder.h"
#include "utils/file_watcher_module.h"
#include "utils/path.h"

namespace {

// Only a limit for failures: a wait ends as soon as its notice arrives, so a passing run never
// spends these ten seconds.
constexpr Kavo::i64 safety_timeout_ms = 10000;

// The stream is closed by its destructor on return, so both the write and the close lie behind the
// caller when it goes on. Truncating keeps the same file under the name, in contrast to the
// replacement by rename tested below.
void write_file(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

std::set<std::string> poll(FileChangeWatcher* watcher) {
    std::set<std::string> seen;
    // The lambda captures nothing so that it can convert to a plain function pointer; the set
    // reaches it through the user argument instead. Each path is copied into a std::string while
    // the callback runs.
    file_watcher_poll_changes(
        watcher,
        [](const char* path, void* user) { static_cast<std::set<std::string>*>(user)->insert(path); }, &seen);
    return seen;
}

class FileWatcherModule : public Kavo::test::TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        watcher_ = file_watcher_new();
        ASSERT_NE(watcher_, nullptr);
        barrier_ = path("barrier");
        write_file(barrier_, "0");
        // Watching the barrier starts the watch on the test's root folder, so the folder count is
        // already 1 when a test body begins.
        ASSERT_TRUE(file_watcher_watch(watcher_, barrier_.c_str()));
    }
    void TearDown() override {
        file_watcher_free(watcher_);
        TempFolderTest::TearDown();
    }
    // Returns once every notice caused before the call has been queued. Each
    // barrier is a new file, so a late notice of an older one can't stand in.
    void settle() {
        std::string barrier = path("barrier_" + std::to_string(++barrierCount_));
        write_file(barrier, "created");
        ASSERT_TRUE(file_watcher_watch(watcher_, barrier.c_str()));
        // The first write came before this name was watched, so only this second one is certain to
        // give the wait below its notice.
        write_file(barrier, "written after the watch began");
        // A fatal assertion in a helper leaves only the helper: the calling test is marked as
        // failed but runs on.
        ASSERT_TRUE(file_watcher_wait_for_change(watcher_, barrier.c_str(), safety_timeout_ms));
    }
    // What changed, without the barriers.
    std::set<std::string> changes() {
        // Settling has to come before the poll, which can return only what is queued by then.
        settle();
        std::set<std::string> seen = poll(watcher_);
        // This drops barrier_ and the numbered files alike. A test file or folder whose name
        // starts with "barrier" would vanish from the result too.
        std::erase_if(seen, [](const std::string& p) { return p.find("/barrier") != std::string::npos; });
        return seen;
    }

    FileChangeWatcher* watcher_ = nullptr;
    std::string barrier_;
    int barrierCount_ = 0;
};

TEST_F(FileWatcherModule, ReportsWritesOfWatchedFilesOnly) {
    write_file(path("a.txt"), "a");
    write_file(path("b.txt"), "b");
    ASSERT_TRUE(file_watcher_watch(watcher_, path("a.txt").c_str()));
    ASSERT_TRUE(file_watcher_watch(watcher_, path("b.txt").c_str()));
    // The result is dropped on purpose: the call drains the notices of the set-up writes, so the
    // next one reports only what follows.
    changes();

    // The neighbour lies in a folder that is being watched, so it must be left out by its name and
    // not by its place.
    write_file(path("c.txt"), "unwatched neighbour");
    EXPECT_TRUE(changes().empty());

    write_file(path("a.txt"), "changed");
    write_file(path("a.txt"), "changed again");
    EXPECT_EQ(changes(), std::set<std::string>{path("a.txt")}) << "once per poll however many notices";
}

TEST_F(FileWatcherModule, OneFolderWatchServesAllFilesInIt) {
    write_file(path("a.txt"), "a");
    write_file(path("b.txt"), "b");
    EXPECT_EQ(file_watcher_watched_folder_count(watcher_), 1); // the barrier's folder
    ASSERT_TRUE(file_watcher_watch(watcher_, path("a.txt").c_str()));
    ASSERT_TRUE(file_watcher_watch(watcher_, path("b.txt").c_str()));
    // Both files share the root folder with the barrier, so two more files add no folder watch.
    EXPECT_EQ(file_watcher_watched_folder_count(watcher_), 1);

    Kavo::create_directories(path("other"));
    write_file(path("other/c.txt"), "c");
    ASSERT_TRUE(file_watcher_watch(watcher_, path("other/c.txt").c_str()));
    EXPECT_EQ(file_watcher_watched_folder_count(watcher_), 2);
    file_watcher_unwatch(watcher_, path("other/c.txt").c_str());
    EXPECT_EQ(file_watcher_watched_folder_count(watcher_), 1) << "the last file of a folder ends its watch";
    changes(); // notices of the writes above, queued before the unwatch below

    // The folder stays watched for b.txt and the barriers, so a.txt must drop out by itself.
    file_watcher_unwatch(watcher_, path("a.txt").c_str());
    write_file(path("a.txt"), "after unwatch");
    write_file(path("b.txt"), "still watched");
    EXPECT_EQ(changes(), std::set<std::string>{path("b.txt")});
}

TEST_F(FileWatcherModule, TheFirstRegisteredTextIsReported) {
    write_file(path("a.txt"), "a");
    std::string roundabout = root() + "/./sub/../a.txt";
    // The folder must exist, because the system walks through "sub" before it applies the ".." in
    // the roundabout path.
    Kavo::create_directories(path("sub"));
    ASSERT_TRUE(file_watcher_watch(watcher_, roundabout.c_str()));
    ASSERT_TRUE(file_watcher_watch(watcher_, path("a.txt").c_str())) << "the same file again";
    changes();
    write_file(path("a.txt"), "changed");
    // Comparing the whole set also shows that the second, plainer text is not reported beside the
    // first.
    EXPECT_EQ(changes(), std::set<std::string>{roundabout});
}

TEST_F(FileWatcherModule, DeletionIsNotAChangeButRecreationIs) {
    write_file(path("a.txt"), "a");
    ASSERT_TRUE(file_watcher_watch(watcher_, path("a.txt").c_str()));
    changes();
    std::remove(path("a.txt").c_str());
    EXPECT_TRUE(changes().empty());
    // No second watch call is made: the registration outlives the deletion of its file.
    write_file(path("a.txt"), "back");
    EXPECT_EQ(changes(), std::set<std::string>{path("a.txt")});
}

TEST_F(FileWatcherModule, ReplacingByRenameCounts) {
    write_file(path("settings.conf"), "v1");
    ASSERT_TRUE(file_watcher_watch(watcher_, path("settings.conf").c_str()));
    changes();
    write_file(path("settings.conf.tmp"), "v2");
    // The watched name is never opened for writing here, it only gets another file moved onto it.
    // The temporary name is not watched and so must not appear in the result.
    ASSERT_EQ(std::rename(path("settings.conf.tmp").c_str(), path("settings.conf").c_str()), 0);
    EXPECT_EQ(changes(), std::set<std::string>{path("settings.conf")});
}

TEST_F(FileWatcherModule, MetadataOnlyChangesDoNotCount) {
    write_file(path("a.txt"), "a");
    ASSERT_TRUE(file_watcher_watch(watcher_, path("a.txt").c_str()));
    changes();
    std::filesystem::permissions(path("a.txt"), std::filesystem::perms::owner_read);
    // Both times at once: the system reports that as an attribute change. (A
    // new modification time alone is reported as a write, as it is elsewhere.)
    const timespec now[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
    ASSERT_EQ(utimensat(AT_FDCWD, path("a.txt").c_str(), now, 0), 0);
    EXPECT_TRUE(changes().empty());
}

TEST_F(FileWatcherModule, RefusedPathsLeaveNothingBehind) {
    EXPECT_FALSE(file_watcher_watch(watcher_, path("no/such/folder/x.txt").c_str()));
    // The one folder left is the barrier's; the refused path has added none.
    EXPECT_EQ(file_watcher_watched_folder_count(watcher_), 1);
    EXPECT_FALSE(file_watcher_watch(watcher_, nullptr));
    EXPECT_FALSE(file_watcher_watch(nullptr, path("x").c_str()));
    // These last calls return nothing to compare, so the test holds if they come back at all.
    file_watcher_unwatch(watcher_, path("never/watched").c_str());
    file_watcher_unwatch(nullptr, nullptr);
    file_watcher_poll_changes(nullptr, nullptr, nullptr);
    file_watcher_free(nullptr);
}

TEST_F(FileWatcherModule, AFileCreatedLaterInAWatchedFolderIsRecognised) {
    // The file need not exist yet, but its folder must: the path under "no/such/folder" above is
    // refused.
    ASSERT_TRUE(file_watcher_watch(watcher_, path("later.txt").c_str()));
    write_file(path("later.txt"), "now it exists");
    EXPECT_EQ(changes(), std::set<std::string>{path("later.txt")});
}

// --- The service ---

class FileWatcherService : public Kavo::test::TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        // The clock reads now_ through the fixture at each call, so setting that member is all it
        // takes to move the service's time.
        watcher_ = Kavo::FileWatcher::create([this] { return now_; });
        ASSERT_TRUE(watcher_.isValid());
        barrier_ = path("barrier");
        write_file(barrier_, "0");
        watcher_.watch(barrier_, [] {});
        target_ = path("kavo.conf");
        write_file(target_, "config");
        settle(); // the creation above must not count as a change of the watched file
        // This takes in the set-up notices while no callback is registered for the target yet.
        updateAt(now_);
    }
    // As in the module tests: a fresh barrier file per call.
    void settle() {
        std::string barrier = path("barrier_" + std::to_string(++barrierCount_));
        write_file(barrier, "created");
        watcher_.watch(barrier, [] {});
        write_file(barrier, "written after the watch began");
        ASSERT_TRUE(watcher_.waitForChange(barrier, safety_timeout_ms));
    }
    // A change of the target, fully queued, then an update at time t.
    void changeAndUpdateAt(double t, const std::string& content = "x") {
        // The write must be settled before the update, or the update could miss it and the quiet
        // time would start at a later one.
        write_file(target_, content);
        settle();
        updateAt(t);
    }
    void updateAt(double t) {
        // The time is set first because update() reads it through the clock.
        now_ = t;
        watcher_.update();
    }

    // Declared before the service, so that it is destroyed after it and the clock never reads a
    // dead member.
    double now_ = 1000.0;
    Kavo::FileWatcher watcher_;
    std::string barrier_, target_;
    int barrierCount_ = 0;
};

TEST_F(FileWatcherService, ABurstOfSavesRunsTheCallbackOnceAfterTheQuietTime) {
    int calls = 0;
    watcher_.watch(target_, [&] { ++calls; });
    changeAndUpdateAt(1000.0, "1");
    changeAndUpdateAt(1050.0, "2");
    changeAndUpdateAt(1100.0, "3");
    // This is 399 ms after the first save but only 299 ms after the last one was seen at 1100, and
    // the last one counts.
    updateAt(1399.0);
    EXPECT_EQ(calls, 0);
    updateAt(1400.0);
    EXPECT_EQ(calls, 0) << "exactly 300 ms is not yet quiet enough";
    updateAt(1400.5);
    EXPECT_EQ(calls, 1);
    // A change is used up once its callbacks have run; later updates don't run them again.
    updateAt(5000.0);
    EXPECT_EQ(calls, 1);
}

TEST_F(FileWatcherService, AFileWrittenContinuouslyNeverFiresUntilItStops) {
    int calls = 0;
    watcher_.watch(target_, [&] { ++calls; });
    for (int i = 0; i < 10; ++i) {
        // Writes are seen 250 ms apart, less than the quiet time, so each one starts the wait
        // anew. The last is seen at 1000 + 250 * 9 = 3250, hence the run at 3551.
        changeAndUpdateAt(1000.0 + 250.0 * i, std::to_string(i));
        EXPECT_EQ(calls, 0) << "write " << i;
    }
    updateAt(1000.0 + 250.0 * 9 + 301.0);
    EXPECT_EQ(calls, 1);
}

TEST_F(FileWatcherService, CallbacksOfOnePathRunInRegistrationOrder) {
    std::vector<int> order;
    watcher_.watch(target_, [&] { order.push_back(1); });
    // A second watch of the same path adds a callback and doesn't replace the first.
    watcher_.watch(target_, [&] { order.push_back(2); });
    changeAndUpdateAt(1000.0);
    updateAt(1301.0);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST_F(FileWatcherService, ACallbackThatRewatchesDoesNotUpsetTheUpdate) {
    int calls = 0;
    std::string other = path("plugin.so");
    write_file(other, "library");
    watcher_.watch(target_, [&] {
        ++calls;
        for (int i = 0; i < 50; ++i) {
            watcher_.watch(other, [] {}); // grows the entry list while update() runs
        }
        // The entries just added are removed again within the same pass, so the list both grows
        // and shrinks under the running update.
        watcher_.unwatch(other);
    });
    changeAndUpdateAt(1000.0);
    updateAt(1301.0);
    EXPECT_EQ(calls, 1);
}

TEST_F(FileWatcherService, DeleteThenRecreate) {
    int calls = 0;
    watcher_.watch(target_, [&] { ++calls; });
    std::remove(target_.c_str());
    settle();
    updateAt(1000.0);
    // A second has passed since the update that could see the deletion, so a pending change would
    // have run by now.
    updateAt(2000.0);
    EXPECT_EQ(calls, 0) << "a deletion runs nothing";
    changeAndUpdateAt(3000.0, "recreated");
    updateAt(3301.0);
    EXPECT_EQ(calls, 1);
}

TEST_F(FileWatcherService, UnwatchedAndMissingFilesRunNothing) {
    int calls = 0;
    // The service ignores a file that is missing at the time of the call, even when it appears
    // later. The module itself accepts such a path, as the test with later.txt shows.
    watcher_.watch(path("missing.conf"), [&] { ++calls; });
    write_file(path("missing.conf"), "created after the watch call");
    write_file(path("neighbour.txt"), "n");
    watcher_.watch(target_, [&] { ++calls; });
    watcher_.unwatch(target_);
    changeAndUpdateAt(1000.0);
    updateAt(2000.0);
    EXPECT_EQ(calls, 0);

    int neighbourCalls = 0;
    watcher_.watch(path("neighbour.txt"), [&] { ++neighbourCalls; });
    write_file(path("neighbour.txt"), "changed");
    settle();
    updateAt(3000.0);
    updateAt(3301.0);
    EXPECT_EQ(neighbourCalls, 1) << "the folder is still watched for the other file";
}

TEST_F(FileWatcherService, RealClockNeverFiresOnTheUpdateThatSawTheChange) {
    Kavo::FileWatcher real = Kavo::FileWatcher::create();
    ASSERT_TRUE(real.isValid());
    int calls = 0;
    real.watch(target_, [&] { ++calls; });
    write_file(target_, "changed");
    // Without this wait the update might find nothing queued, and the count of 0 would prove
    // nothing.
    ASSERT_TRUE(real.waitForChange(target_, safety_timeout_ms));
    real.update();
    EXPECT_EQ(calls, 0) << "a fresh change is not yet quiet";
}

TEST(FileWatcherEmpty, EveryOperationOnAnEmptyServiceDoesNothing) {
    Kavo::FileWatcher empty;
    EXPECT_FALSE(empty.isValid());
    bool destroyed = false;
    struct Flag {
        bool* flag;
        ~Flag() {
            if (flag) {
                *flag = true;
            }
        }
    };
    auto flag = std::make_shared<Flag>(Flag{&destroyed});
    // Outside the test folders: watched, never written.
    empty.watch("/tmp", [flag] {});
    flag.reset();
    EXPECT_TRUE(destroyed) << "the callback is not kept";
    // Outside the test folders: watched, never written.
    empty.unwatch("/tmp");
    empty.update();
    EXPECT_FALSE(empty.waitForChange("", 0));

    Kavo::FileWatcher made = Kavo::FileWatcher::create();
    Kavo::FileWatcher moved = std::move(made);
    // Validity moves with the contents: the source is left as empty as a default-constructed
    // service.
    EXPECT_FALSE(made.isValid());
    EXPECT_TRUE(moved.isValid());
}

} // namespace
