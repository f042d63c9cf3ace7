#pragma once
// A fresh temporary folder per test, removed with everything in it afterwards.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace Kavo::test {

class TempFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "kavo_test_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        // Canonical, so that paths compare equal to what the system reports.
        root_ = std::filesystem::canonical(pattern).string();
    }
    void TearDown() override {
        if (std::getenv("KAVO_KEEP_TEST_FOLDERS") != nullptr) { // for a look after a failure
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
