// Kavo::NamedFile, the opener of every file a setting, a model, a project or
// a recording names: what it takes, what it refuses and how it says so.

#include "utils/named_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "log_lines.h"
#include "temp_folder.h"

namespace Kavo::test {
namespace {

class NamedFileTest : public TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        std::filesystem::create_directories(path("models/a%25"));
        std::filesystem::create_directories(path("outside"));
        std::ofstream(path("models/inside.bin")) << "inside";
        std::ofstream(path("outside/secret.bin")) << "secret";
        ASSERT_EQ(::mkfifo(path("models/pipe").c_str(), 0600), 0);
        // Twenty gigabytes that take a few kilobytes of disk.
        ASSERT_EQ(::truncate((std::ofstream(path("models/sparse.bin")), path("models/sparse.bin")).c_str(),
                             20ll << 30),
                  0);
        std::filesystem::create_symlink(path("outside/secret.bin"), path("models/link_out.bin"));
        std::filesystem::create_symlink("inside.bin", path("models/link_in.bin"));
        std::filesystem::create_symlink("/dev/zero", path("models/zero.bin"));
    }
};

// Each kind of file that can stand where a reader expects a regular one:
// only regular files within the bound (and, when a folder is given, inside
// it) open; everything else is refused without a byte read, a pipe without
// waiting for a writer, and named in one line with what named it.
TEST_F(NamedFileTest, TakesOnlyRegularFilesWithinTheBoundAndTheFolder) {
    struct Case {
        std::string name;
        std::string path;
        FileRefusal refusal;
        std::string line; // what the refusal says after "File named by texture not read: <path> "
    };
    const std::string models = path("models");
    const Case cases[] = {
        {"a regular file", path("models/inside.bin"), FileRefusal::none, ""},
        {"a link that stays inside", path("models/link_in.bin"), FileRefusal::none, ""},
        {"a path through a folder named a%25", path("models/a%25/../inside.bin"), FileRefusal::none, ""},
        {"a device", "/dev/zero", FileRefusal::not_regular, "is not a regular file (a device, pipe or socket)"},
        {"a link to a device", path("models/zero.bin"), FileRefusal::not_regular, "is not a regular file"},
        {"a pipe nobody writes", path("models/pipe"), FileRefusal::not_regular, "is not a regular file"},
        {"a sparse file of 20 GB", path("models/sparse.bin"), FileRefusal::too_large,
         "holds 21474836480 bytes, more than the 1048576 it may"},
        {"a folder", models, FileRefusal::folder, "is a folder, not a file"},
        {"a link out of the folder", path("models/link_out.bin"), FileRefusal::outside_folder,
         "lies outside the folder " + models},
        {"a path out of the folder", path("models/a%25/../../outside/secret.bin"), FileRefusal::outside_folder,
         "lies outside the folder " + models},
        {"nothing", path("models/none.bin"), FileRefusal::missing, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogLines log;
        FileRefusal refusal = FileRefusal::unreadable;
        const NamedFile file = NamedFile::open(c.path, FileNaming{"texture", 1 << 20, models}, &refusal);
        EXPECT_EQ(refusal, c.refusal);
        EXPECT_EQ(file.isOpen(), c.refusal == FileRefusal::none);
        if (c.refusal == FileRefusal::none) {
            std::string text;
            ASSERT_TRUE(file.readAll(&text));
            EXPECT_EQ(text, "inside");
            EXPECT_EQ(file.resolvedPath(), path("models/inside.bin"));
            EXPECT_EQ(log.size(), 0u) << log.all();
        } else if (c.refusal == FileRefusal::missing) {
            EXPECT_EQ(log.size(), 0u) << "a missing file is the reader's to name\n" << log.all();
        } else {
            EXPECT_EQ(log.count("File named by texture not read: " + c.path + " " + c.line), 1) << log.all();
            EXPECT_EQ(log.size(), 1u) << log.all();
        }
    }
}

// Without a folder a link may lead anywhere; the bound and the kind still
// hold. A caller that names the failure in its own words gets the reason
// instead of a logged line.
TEST_F(NamedFileTest, ReasonsGoToTheCallerWhenAsked) {
    LogLines log;
    std::string why;
    FileRefusal refusal = FileRefusal::none;
    const FileNaming naming{"mesh", 1 << 20, ""};
    EXPECT_TRUE(NamedFile::open(path("models/link_out.bin"), naming, &refusal, &why).isOpen());
    EXPECT_FALSE(NamedFile::open(path("models/pipe"), naming, &refusal, &why).isOpen());
    EXPECT_EQ(refusal, FileRefusal::not_regular);
    EXPECT_EQ(why, path("models/pipe") + " is not a regular file (a device, pipe or socket)");
    EXPECT_EQ(log.size(), 0u) << log.all();

    std::vector<u8> bytes{1, 2, 3};
    EXPECT_FALSE(read_named_file(path("models/sparse.bin"), naming, &bytes, &refusal));
    EXPECT_EQ(refusal, FileRefusal::too_large);
    EXPECT_TRUE(bytes.empty());
    EXPECT_TRUE(log.has("File named by mesh not read: " + path("models/sparse.bin") + " holds 21474836480 bytes"))
        << log.all();
    LargeVec<u8> large;
    ASSERT_TRUE(read_named_file(path("models/inside.bin"), naming, &large));
    EXPECT_EQ(std::string(large.begin(), large.end()), "inside");
}

} // namespace
} // namespace Kavo::test
