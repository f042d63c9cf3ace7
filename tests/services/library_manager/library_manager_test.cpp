/*
 * Runs LibraryManager against folders of stub camera runtimes and checks what it reports, hands
 * out and cleans up. A test builds LibraryManagerPaths, constructs a manager, which loads the
 * runtimes there and then, and compares its error texts, its getter results and the captured log.
 * Stub state is shared by the whole process: StubControl opens the same file as the manager, reads
 * its call counters and switches its failures on and off. Counters are therefore compared with a
 * value read beforehand, and a switched failure is set back within the test. Getters check the
 * calling thread's role, so Lucid system calls go through on_render_thread.
 */
#include "services/library_manager/library_manager.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "utils/log_lines.h"
#include "platform/dynamic_library.h"
#include "utils/log.h"
#include "utils/temp_folder.h"
#include "utils/thread.h"

namespace Kavo {
namespace {

class ManagerTempFolder {
public:
    std::string path() const { return folder_.root(); }
    // The file stays empty because version lookup in these tests goes by the file name, not by the
    // content.
    void touch(const std::string& name) const { std::ofstream(folder_.path(name)) << ""; }
    std::string subfolder(const std::string& name) const {
        std::filesystem::create_directories(folder_.path(name));
        return folder_.path(name);
    }

private:
    test::ScopedTempFolder folder_{"libmgr"};
};

std::string stub_folder(const char* variant) {
    return std::string(KAVO_CAMERA_SDK_STUB_DIR) + "/" + variant;
}

// The default version folder does not exist, so no Spinnaker version is found and the version
// check stays quiet unless a test passes a folder of its own.
LibraryManagerPaths stub_paths(const char* variant, std::vector<std::string> versionFolders = {"/nonexistent"}) {
    LibraryManagerPaths paths;
    paths.libraryFolder = stub_folder(variant);
    paths.versionFolders = std::move(versionFolders);
    return paths;
}

// Holds a stub loaded so that its state is shared with the manager's load of
// the same file, and reaches its control function.
class StubControl {
public:
    // The path must name the very file the manager will open. The loader then hands both the same
    // loaded copy, and counters and switches set here are the ones the manager's calls reach. A
    // failed open is reported without ending the test.
    StubControl(const char* variant, const char* file) {
        EXPECT_TRUE(library_.open((stub_folder(variant) + "/" + file).c_str())) << library_.errorText();
        control_ = library_.function<long long (*)(const char*, long long)>("kavo_sdk_stub_control");
    }
    // Gives -2 when the control function was not found, so a broken stub shows up as a wrong
    // number instead of a call through null.
    long long operator()(const char* key, long long value = 0) { return control_ != nullptr ? control_(key, value) : -2; }

private:
    // Keeps the stub loaded for as long as control_ may be called. It also lets a test read the
    // counters after the manager has gone.
    platform::DynamicLibrary library_;
    long long (*control_)(const char*, long long) = nullptr;
};

// Runs fn on a thread that took the render role.
template <typename Fn>
void on_render_thread(Fn fn) {
    std::thread thread([&] {
        // The role belongs to the calling thread, so it has to be set here, inside the new thread,
        // before fn reaches a getter that checks it.
        set_thread_info("Kavo Render", thread_role_render);
        fn();
    });
    // Joining before returning lets fn capture the test's locals by reference.
    thread.join();
}

// Looks at a function table as a plain row of pointers. The table must begin with at least that
// many pointer-sized entries, and entries must not exceed the 64 slots; callers pass 14 or 36.
// Members after the pointers, such as wrongVersion, are left out by the count.
template <typename Table>
bool every_entry_set(const Table& table, size_t entries) {
    void* slots[64] = {};
    static_assert(sizeof(Table) >= sizeof(void*));
    // Copying the bytes avoids reading function pointers of many types through one pointer type.
    std::memcpy(slots, &table, entries * sizeof(void*));
    for (size_t i = 0; i < entries; ++i) {
        if (slots[i] == nullptr) {
            return false;
        }
    }
    return true;
}

TEST(LibraryManager, WithoutRuntimesEveryGetterIsNullAndNothingIsLogged) {
    ManagerTempFolder empty;
    test::LogLines log;
    LibraryManagerPaths paths;
    paths.libraryFolder = empty.path();
    LibraryManager manager(paths);
    // A library that cannot be loaded leaves an error text but no log line, unlike one that loads
    // with functions missing, which warns from its getter.
    EXPECT_EQ(manager.idsError(), "Failed to load 'uEye_api_64'");
    EXPECT_EQ(manager.spinnakerError(), "Failed to load 'kavo_spinnaker_wrapper'");
    EXPECT_EQ(manager.lucidError(), "Failed to load 'ArenaC_v140'");
    EXPECT_EQ(manager.getIdsInterface(), nullptr);
    EXPECT_EQ(manager.getSpinnakerInterface(), nullptr);
    EXPECT_EQ(manager.getLucidInterface(), nullptr);
    on_render_thread([&] { EXPECT_EQ(manager.getLucidSystem(), nullptr); });
    EXPECT_EQ(log.size(), 0u);
}

TEST(LibraryManager, CompleteRuntimesGiveFullTablesAndAnOpenSystemClosedAtTheEnd) {
    StubControl lucid("complete", "libArenaC_v140.so");
    StubControl spinnaker("complete", "libkavo_spinnaker_wrapper.so");
    // These are starting values, not expected zeros: other tests in the same process may already
    // have raised the counters.
    const long long opened = lucid("open_calls");
    const long long closed = lucid("close_calls");
    const long long destroyed = spinnaker("destroy_calls");
    {
        test::LogLines log;
        LibraryManager manager(stub_paths("complete"));
        EXPECT_EQ(manager.idsError(), "");
        EXPECT_EQ(manager.spinnakerError(), "");
        EXPECT_EQ(manager.lucidError(), "");
        ASSERT_NE(manager.getIdsInterface(), nullptr);
        ASSERT_NE(manager.getSpinnakerInterface(), nullptr);
        ASSERT_NE(manager.getLucidInterface(), nullptr);
        EXPECT_TRUE(every_entry_set(*manager.getIdsInterface(), 36));
        EXPECT_TRUE(every_entry_set(*manager.getSpinnakerInterface(), 14));
        EXPECT_TRUE(every_entry_set(*manager.getLucidInterface(), 36));
        EXPECT_FALSE(manager.getSpinnakerInterface()->wrongVersion);
        // Exactly one open has happened although getLucidInterface was called several times, so
        // asking for the table does not open the system again.
        EXPECT_EQ(lucid("open_calls"), opened + 1);
        on_render_thread([&] { EXPECT_NE(manager.getLucidSystem(), nullptr); });
        // The first user of the wrapper marks it initialised.
        manager.getSpinnakerInterface()->initialised = true;
        EXPECT_EQ(log.size(), 0u);
    }
    // The manager was destroyed at the closing brace above. The stubs are still held by the
    // StubControl objects, so the counters can be read now.
    EXPECT_EQ(lucid("close_calls"), closed + 1);
    EXPECT_EQ(spinnaker("destroy_calls"), destroyed + 1);
}

// The manager destroys the wrapper only if someone set initialised on its table. The first manager
// leaves the flag alone and the counter stays put; the second sets it and the counter rises by
// one.
TEST(LibraryManager, WrapperLeftUninitialisedIsNotDestroyedAndAThrowingDestroyIsLogged) {
    StubControl spinnaker("complete", "libkavo_spinnaker_wrapper.so");
    const long long destroyed = spinnaker("destroy_calls");
    { LibraryManager manager(stub_paths("complete")); }
    EXPECT_EQ(spinnaker("destroy_calls"), destroyed);

    test::LogLines log;
    // Must be set before the manager goes away, because its destructor is what calls destroy.
    spinnaker("throw_on_destroy", 1);
    {
        LibraryManager manager(stub_paths("complete"));
        manager.getSpinnakerInterface()->initialised = true;
    }
    // The switch lives in the shared stub, so leaving it on would make later managers in this
    // process fail too.
    spinnaker("throw_on_destroy", 0);
    // The call was made and counted even though it threw, and the exception did not leave the
    // manager's destructor.
    EXPECT_EQ(spinnaker("destroy_calls"), destroyed + 1);
    EXPECT_EQ(log.count("Exception ocurred while freeing the spinnaker interface."), 1);
}

// Expected texts for one stub folder, with several missing functions joined by a newline. An empty
// spinnakerError means that the folder has no such runtime, not that loading succeeded.
struct MissingFunctionsCase {
    const char* variant;
    const char* idsError;
    const char* spinnakerError;
    const char* lucidError;
};

TEST(LibraryManager, MissingFunctionsAreListedInResolutionOrderAndWarnedOnEveryCall) {
    const MissingFunctionsCase cases[] = {
        {"partial", "Failed to get function 'is_Transfer'",
         "Failed to get function 'spinnaker_wrapper_get_next_frame'\n"
         "Failed to get function 'spinnaker_wrapper_set_user_buffer'",
         "Failed to get function 'acBufferHasImageData'"},
        {"partial2", "Failed to get function 'is_Exposure'\nFailed to get function 'is_SetAutoParameter'", "", ""},
    };
    for (const MissingFunctionsCase& c : cases) {
        SCOPED_TRACE(c.variant);
        // partial2 holds only a uEye runtime.
        LibraryManager manager(stub_paths(c.variant));
        EXPECT_EQ(manager.idsError(), c.idsError);
        // Capturing starts after construction, so the counts below cover the getter calls alone:
        // two calls to getIdsInterface must give two warnings.
        test::LogLines log;
        EXPECT_EQ(manager.getIdsInterface(), nullptr);
        log_force_new_console_entry(); // a repeated line would be folded into a count
        EXPECT_EQ(manager.getIdsInterface(), nullptr);
        EXPECT_EQ(log.count(std::string("Error loading Ids: ") + c.idsError), 2);
        // Chooses between a runtime that loaded incompletely and one that is absent. For "partial"
        // the getter warns once per call; for "partial2" it returns null and logs nothing.
        if (c.spinnakerError[0] != '\0') {
            EXPECT_EQ(manager.spinnakerError(), c.spinnakerError);
            EXPECT_EQ(manager.getSpinnakerInterface(), nullptr);
            EXPECT_EQ(log.count(std::string("Error loading Spinnaker: ") + c.spinnakerError), 1);
            EXPECT_EQ(manager.lucidError(), c.lucidError);
            EXPECT_EQ(manager.getLucidInterface(), nullptr);
            EXPECT_EQ(log.count(std::string("Error loading Lucid: ") + c.lucidError), 1);
            on_render_thread([&] { EXPECT_EQ(manager.getLucidSystem(), nullptr); });
        } else {
            // Runtimes that did not load stay silent.
            EXPECT_EQ(manager.spinnakerError(), "Failed to load 'kavo_spinnaker_wrapper'");
            EXPECT_EQ(manager.getSpinnakerInterface(), nullptr);
            EXPECT_EQ(log.count("Error loading Spinnaker"), 0);
        }
    }
}

TEST(LibraryManager, LucidSystemThatDoesNotOpenMakesTheTableUnavailable) {
    StubControl lucid("complete", "libArenaC_v140.so");
    const long long closed = lucid("close_calls");
    test::LogLines log;
    // The system is opened while the manager is being constructed, so the failing result must be
    // in place before that and can be put back straight after.
    lucid("open_result", -1001);
    {
        LibraryManager manager(stub_paths("complete"));
        lucid("open_result", 0);
        EXPECT_EQ(log.count("Lucid: Failed to open system (-1001)"), 1);
        EXPECT_EQ(manager.lucidError(), "Failed to open Lucid system");
        EXPECT_EQ(manager.getLucidInterface(), nullptr);
        EXPECT_EQ(log.count("Error loading Lucid: Failed to open Lucid system"), 1);
        on_render_thread([&] { EXPECT_EQ(manager.getLucidSystem(), nullptr); });
        EXPECT_NE(manager.getIdsInterface(), nullptr);
    }
    // A system that never opened must not be closed, so the counter is unchanged after the manager
    // is gone.
    EXPECT_EQ(lucid("close_calls"), closed);
}

TEST(LibraryManager, VersionOfAVersionedFileName) {
    ManagerTempFolder root;
    const std::string first = root.subfolder("first");
    const std::string second = root.subfolder("second");
    const std::string third = root.subfolder("third");
    for (const char* name : {"libSpinnaker_v140.so", "libSpinnaker_v140.so.2", "libSpinnaker_v140.so.2.0.0.147",
                             "libSpinnaker_v140.so.x.1", "libSpinnaker_v140.so.1.2.3.4.5"}) {
        std::ofstream(second + "/" + name) << "";
    }
    std::ofstream(third + "/libSpinnaker_v140.so.1.24") << "";
    // Neither file in this folder counts: 70000 is not accepted as a version part, and the other
    // file belongs to a different library. The search must go on to the next folder.
    std::ofstream(first + "/libSpinnaker_v140.so.70000.1") << "";
    std::ofstream(first + "/libOther.so.1.24.0.60") << "";
    EXPECT_EQ(versioned_library_version({first, second, third}, "libSpinnaker_v140.so"), "2.0.0.147");
    // Folder order beats version order: third comes before second, so 1.24 wins over 2.0.0.147.
    // Its two missing parts are filled with zeros, giving 1.24.0.0. A folder that does not exist
    // is passed over.
    EXPECT_EQ(versioned_library_version({"/nonexistent", third, second}, "libSpinnaker_v140.so"), "1.24.0.0");
    EXPECT_EQ(versioned_library_version({first}, "libSpinnaker_v140.so"), "");
    EXPECT_EQ(versioned_library_version({}, "libSpinnaker_v140.so"), "");
}

TEST(LibraryManager, TheVersionedFileIsSearchedOnTheLibraryPathFirst) {
    // The tests run with the fake runtimes' folder as LD_LIBRARY_PATH.
    const std::vector<std::string> folders = platform::library_search_folders();
    // Stops the test here if the list is short, since front() on an empty vector is undefined.
    ASSERT_GE(folders.size(), 2u);
    EXPECT_EQ(folders.front(), std::filesystem::path(KAVO_CAMERA_SDK_STUB_DIR).parent_path().string());
    EXPECT_NE(std::find(folders.begin(), folders.end(), "/usr/lib/x86_64-linux-gnu"), folders.end());
}

TEST(LibraryManager, SpinnakerVersionCheck) {
    const struct {
        const char* found;
        bool wrong;
        const char* message;
    } cases[] = {
        {"", false, ""},
        {"1.24.0.60", false, ""},
        {"2.0.0.147", true, "Wrong Spinnaker SDK version\nExpected version 1.24.0.60\nFound version 2.0.0.147"},
    };
    for (const auto& c : cases) {
        SpinnakerInterface table{};
        // Starting from wrong values proves that the check writes both fields each time, also when
        // the version is fine or unknown. An empty version counts as not wrong.
        table.wrongVersion = true;
        table.versionMessage = "stale";
        spinnaker_apply_version_check(&table, c.found);
        EXPECT_EQ(table.wrongVersion, c.wrong) << c.found;
        EXPECT_EQ(table.versionMessage, c.message) << c.found;
    }

    // A wrong version still gives the complete table.
    ManagerTempFolder versions;
    versions.touch("libSpinnaker_v140.so.2.0.0.147");
    LibraryManager manager(stub_paths("complete", {versions.path()}));
    SpinnakerInterface* table = manager.getSpinnakerInterface();
    ASSERT_NE(table, nullptr);
    EXPECT_TRUE(table->wrongVersion);
    EXPECT_EQ(table->versionMessage,
              "Wrong Spinnaker SDK version\nExpected version 1.24.0.60\nFound version 2.0.0.147");
}

TEST(LibraryManagerDeathTest, GettersOffTheMainAndRenderThreadsEndTheProcess) {
    // This style starts the test program afresh for each death check rather than continuing in a
    // fork, which matters because the statements start threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ManagerTempFolder empty;
    LibraryManagerPaths paths;
    paths.libraryFolder = empty.path();
    LibraryManager manager(paths);
    // Runs fn on a thread whose role is neither main nor render. The process ends inside fn, so in
    // the child the join is not completed.
    auto on_worker = [&](auto fn) {
        std::thread thread([&] {
            set_thread_info("IDS Device List", thread_role_other);
            fn();
        });
        thread.join();
    };
    EXPECT_DEATH(on_worker([&] { manager.getIdsInterface(); }),
                 "Assertion failed: src/services/library_manager, 567");
    EXPECT_DEATH(on_worker([&] { manager.getSpinnakerInterface(); }),
                 "Assertion failed: src/services/library_manager, 580");
    EXPECT_DEATH(on_worker([&] { manager.getLucidInterface(); }),
                 "Assertion failed: src/services/library_manager, 597");
    // Called directly from the test's main thread: the other getters accept that thread, but this
    // one does not.
    EXPECT_DEATH(manager.getLucidSystem(), "Assertion failed: src/services/library_manager, 609");
}

} // namespace
} // namespace Kavo
