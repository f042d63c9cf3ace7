#pragma once
// Every temporary file or folder of the test and benchmark programs is made
// here: in a fresh folder (mkdtemp) under the system's temporary folder
// ($TMPDIR, else /tmp), never under a fixed or process-numbered name, and
// removed with everything in it afterwards: after the test (TempFolderTest),
// when its owner goes (ScopedTempFolder) or when the process ends
// (make_process_temp_folder, remove_at_exit). KAVO_KEEP_TEST_FOLDERS keeps
// them all for a look after a failure.
//
// The child a death test starts ends without running its exit handlers: one
// started again for the test (the "threadsafe" style) runs the test from its
// start, a forked one (the "fast" style) runs the statement. Either makes
// its folders inside a folder of its parent's, which the parent removes.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace Kavo::test {

// Folders for a test's files are kept after a failure for a look when
// KAVO_KEEP_TEST_FOLDERS is set.
inline bool keep_test_folders() { return std::getenv("KAVO_KEEP_TEST_FOLDERS") != nullptr; }

// Removes `folder` with everything in it, also where a test took away the
// owner's permissions on a folder inside it.
inline void remove_folder(const std::string& folder) {
    std::error_code failed;
    std::filesystem::remove_all(folder, failed);
    if (!failed) {
        return;
    }
    std::error_code ignored;
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ignored);
    for (auto it = std::filesystem::recursive_directory_iterator(
             folder, std::filesystem::directory_options::skip_permission_denied, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
        }
        if (ignored) {
            break;
        }
    }
    std::filesystem::remove_all(folder, ignored);
}

namespace detail {

// The folder a death test's child makes its folders in, named in the
// environment by the test process that made it.
constexpr const char* kChildFoldersVariable = "KAVO_TEST_CHILD_FOLDERS";

// The folders removed when this process ends, and the process they belong to.
struct ProcessFolders {
    std::vector<std::string> paths;
    pid_t owner = ::getpid();
    std::string childFolders;
    ~ProcessFolders() {
        if (::getpid() != owner || keep_test_folders()) {
            return;
        }
        for (auto it = paths.rbegin(); it != paths.rend(); ++it) {
            remove_folder(*it);
        }
    }
};

inline ProcessFolders& process_folders() {
    static ProcessFolders folders;
    return folders;
}

// Whether this process is the child of a death test: forked from the process
// that made the list above, or started again with gtest's option for it.
inline bool in_death_test_child() {
    if (::getpid() != process_folders().owner) {
        return true;
    }
    static const bool restarted = [] {
        std::ifstream in("/proc/self/cmdline", std::ios::binary);
        const std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return line.find(std::string("--gtest_internal_run_death_test") + "=") != std::string::npos;
    }();
    return restarted;
}

// mkdtemp in `base`; canonical, so that paths compare equal to what the
// system reports. Empty when it cannot be made.
inline std::string make_folder_in(const std::filesystem::path& base, const std::string& tag) {
    std::string pattern = (base / ("kavo_" + tag + "_XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        return {};
    }
    std::error_code failed;
    const std::filesystem::path canonical = std::filesystem::canonical(pattern, failed);
    return failed ? pattern : canonical.string();
}

} // namespace detail

// Removes `folder` with everything in it when this test process ends. A
// forked child that exits normally leaves it to its parent.
inline void remove_at_exit(const std::string& folder) { detail::process_folders().paths.push_back(folder); }

// Takes `folder` off the list above: a benchmark run that failed keeps its
// logs for a look.
inline void keep_at_exit(const std::string& folder) {
    std::vector<std::string>& paths = detail::process_folders().paths;
    for (auto it = paths.begin(); it != paths.end();) {
        it = *it == folder ? paths.erase(it) : it + 1;
    }
}

// A fresh folder "kavo_<tag>_XXXXXX" under the temporary folder, not removed
// by itself (the functions and classes below remove theirs). A death test's
// child makes it inside its parent's folder for them. Empty when it cannot
// be made.
inline std::string make_temp_folder(const std::string& tag) {
    std::error_code failed;
    const std::filesystem::path temp = std::filesystem::temp_directory_path(failed);
    if (failed) {
        return {};
    }
    if (detail::in_death_test_child()) {
        const char* parents = std::getenv(detail::kChildFoldersVariable);
        if (parents != nullptr && std::filesystem::is_directory(parents, failed)) {
            const std::string made = detail::make_folder_in(parents, tag);
            if (!made.empty()) {
                return made;
            }
        }
        return detail::make_folder_in(temp, tag);
    }
    detail::ProcessFolders& folders = detail::process_folders();
    if (folders.childFolders.empty()) {
        folders.childFolders = detail::make_folder_in(temp, "test_children");
        if (!folders.childFolders.empty()) {
            remove_at_exit(folders.childFolders);
            ::setenv(detail::kChildFoldersVariable, folders.childFolders.c_str(), 1);
        }
    }
    return detail::make_folder_in(temp, tag);
}

// A fresh folder under the temporary folder, removed with everything in it
// when this process ends. Empty when it cannot be made.
inline std::string make_process_temp_folder(const std::string& tag) {
    const std::string folder = make_temp_folder(tag);
    if (!folder.empty()) {
        remove_at_exit(folder);
    }
    return folder;
}

// As make_process_temp_folder, in memory (/dev/shm) where the system offers
// it: for a fuzz target that writes a file for every input.
inline std::string make_process_memory_folder(const std::string& tag) {
    std::error_code failed;
    if (detail::in_death_test_child() || !std::filesystem::is_directory("/dev/shm", failed)) {
        return make_process_temp_folder(tag);
    }
    std::string folder = detail::make_folder_in("/dev/shm", tag);
    if (folder.empty()) {
        return make_process_temp_folder(tag);
    }
    remove_at_exit(folder);
    return folder;
}

// One folder for a test and the child its death test starts again, which
// runs the test from its start: the child finds the folder its parent made
// through `variable` (and reads or writes what the parent checks); the
// parent removes it when it ends.
inline std::string death_test_shared_folder(const char* variable, const std::string& tag) {
    if (const char* made = std::getenv(variable); made != nullptr && made[0] != '\0') {
        return made;
    }
    const std::string folder = make_process_temp_folder(tag);
    ::setenv(variable, folder.c_str(), 1);
    return folder;
}

// A fresh folder under the temporary folder, removed with everything in it
// when this object goes (by the process that made it).
class ScopedTempFolder {
public:
    explicit ScopedTempFolder(const std::string& tag = "test") : root_(make_temp_folder(tag)) {}
    ~ScopedTempFolder() {
        if (root_.empty() || ::getpid() != owner_) {
            return;
        }
        if (keep_test_folders()) {
            std::printf("test folder kept: %s\n", root_.c_str());
            return;
        }
        remove_folder(root_);
    }
    ScopedTempFolder(const ScopedTempFolder&) = delete;
    ScopedTempFolder& operator=(const ScopedTempFolder&) = delete;

    // Whether the folder was made.
    bool made() const { return !root_.empty(); }
    const std::string& root() const { return root_; }
    std::string path(const std::string& relative) const { return root_ + "/" + relative; }

private:
    std::string root_;
    pid_t owner_ = ::getpid();
};

class TempFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = std::make_unique<ScopedTempFolder>();
        ASSERT_TRUE(folder_->made()) << "no temporary folder";
        root_ = folder_->root();
    }
    void TearDown() override { folder_.reset(); }
    const std::string& root() const { return root_; }
    std::string path(const std::string& relative) const { return root_ + "/" + relative; }

private:
    std::unique_ptr<ScopedTempFolder> folder_;
    std::string root_;
};

} // namespace Kavo::test
