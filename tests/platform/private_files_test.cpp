#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/fs.h"
#include "utils/temp_folder.h"

namespace Kavo::platform {
namespace {

class PrivateFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.made());
        std::ofstream(root_ + "/source") << "library bytes";
    }
    Kavo::test::ScopedTempFolder folder_{"private"};
    std::string root_ = folder_.root();
};

TEST_F(PrivateFilesTest, ExclusiveCopyNeverReplacesOrFollows) {
    const std::string source = root_ + "/source";
    const std::string copy = root_ + "/copy";
    ASSERT_EQ(copy_file_exclusive(source.c_str(), copy.c_str()), 0);
    struct stat st {};
    ASSERT_EQ(stat(copy.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_size, 13);

    // A name that is taken, by a file or by a link planted there, is refused.
    EXPECT_EQ(copy_file_exclusive(source.c_str(), copy.c_str()), EEXIST);
    const std::string link = root_ + "/link";
    ASSERT_EQ(symlink((root_ + "/elsewhere").c_str(), link.c_str()), 0);
    EXPECT_EQ(copy_file_exclusive(source.c_str(), link.c_str()), EEXIST);
    EXPECT_NE(access((root_ + "/elsewhere").c_str(), F_OK), 0);
    EXPECT_EQ(copy_file_exclusive((root_ + "/missing").c_str(), (root_ + "/other").c_str()), ENOENT);
}

TEST_F(PrivateFilesTest, PrivateDirectoryIsMadeOrRefused) {
    const std::string fresh = root_ + "/fresh";
    ASSERT_EQ(make_private_directory(fresh.c_str()), 0);
    struct stat st {};
    ASSERT_EQ(stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(make_private_directory(fresh.c_str()), 0); // already there and private

    const std::string open = root_ + "/open";
    ASSERT_EQ(mkdir(open.c_str(), 0700), 0);
    ASSERT_EQ(chmod(open.c_str(), 0755), 0);
    EXPECT_EQ(make_private_directory(open.c_str()), EPERM);
    const std::string link = root_ + "/link";
    ASSERT_EQ(symlink(fresh.c_str(), link.c_str()), 0);
    EXPECT_EQ(make_private_directory(link.c_str()), EPERM);
    EXPECT_EQ(make_private_directory((root_ + "/source").c_str()), EPERM);
}

} // namespace
} // namespace Kavo::platform
