#pragma once
// A fresh temporary folder per test, removed with everything in it afterwards;
// and folders a test process keeps for its whole run, removed when it ends.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace Kavo::test {

// Folders for a test's files are kept after a failure for a look when
// KAVO_KEEP_TEST_FOLDERS is set.
inline bool keep_test_folders() { return std::getenv("KAVO_KEEP_TEST_FOLDERS") != nullptr; }

// Removes `folder` with everything in it when this test process ends. A
// forked child that exits normally leaves it to its parent.
inline void remove_at_exit(const std::string& folder) {
    struct Folders {
        std::vector<std::string> paths;
        pid_t owner = ::getpid();
        ~Folders() {
            if (::getpid() != owner || keep_test_folders()) {
                return;
            }
            for (const std::string& path : paths) {
                std::error_code ignored;
                std::filesystem::remove_all(path, ignored);
            }
        }
    };
    static Folders folders;
    folders.paths.push_back(folder);
}

class TempFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "kavo_test_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        // Canonical, so that paths compare equal to what the system reports.
        root_ = std::filesystem::canonical(pattern).string();
    }
    void TearDown() override {
        if (keep_test_folders()) {
            std::printf("test folder kept: %s\n", root_.c_str());
            return;
        }
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    const std::string& root() const { return root_; }
    std::string path(const std::string& relative) const { return root_ + "/" + relative; }

private:
    std::string root_;
};

} // namespace Kavo::test
