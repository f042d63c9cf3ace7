/*
 * Checks how needed-library names are read from ELF files and how a plugin is loaded together with
 * its dependencies. The names come by two routes, from bytes in memory and from a path, and both
 * must agree even on damaged input. The loading tests copy fixtures into a temporary folder, so a
 * test can leave a dependency out at first and add it later. Failures are checked through the log
 * on stderr as well as through isLoaded().
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "utils/dynamic_library/dynamic_library.h"
#include "utils/dynamic_library/elf_needed.h"
#include "utils/file.h"
#include "utils/path.h"
#include "utils/temp_folder.h"

namespace Kavo {
namespace {

const std::string kFixtures = KAVO_FIXTURE_DIR;

class DynamicLibraryTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(temp_.made()); }
    // A failed copy is recorded but doesn't stop the test, because the fatal ASSERT_ macros can't
    // be used in a function that returns a value.
    std::string install(const std::string& file) {
        EXPECT_EQ(platform::copy_file((kFixtures + "/" + file).c_str(), (folder_ + file).c_str()), 0);
        return folder_ + file;
    }
    test::ScopedTempFolder temp_{"dynlib"};
    // Built from temp_, so it must stay declared after it: members are initialised in declaration
    // order.
    std::string folder_ = temp_.root() + "/";
};

TEST_F(DynamicLibraryTest, NeededLibrariesOfARealLibrary) {
    const std::vector<unsigned char> bytes = read_entire_file(kFixtures + "/fixture_needs_helper.so");
    std::vector<std::string> names;
    ASSERT_TRUE(elf_needed_libraries(bytes.data(), bytes.size(), &names));
    EXPECT_NE(std::find(names.begin(), names.end(), "libkavo_fixture_helper.so"), names.end());
    // Read from the file itself (as the loader does): the same names.
    std::vector<std::string> fromFile;
    ASSERT_TRUE(elf_needed_libraries_of_file((kFixtures + "/fixture_needs_helper.so").c_str(), &fromFile));
    EXPECT_EQ(fromFile, names);
    // fromFile still holds the names from the read above, so finding it empty shows that a failed
    // read clears it.
    EXPECT_FALSE(elf_needed_libraries_of_file((folder_ + "missing.so").c_str(), &fromFile));
    EXPECT_TRUE(fromFile.empty());
}

TEST_F(DynamicLibraryTest, MalformedFilesGiveNoNames) {
    std::vector<unsigned char> good = read_entire_file(kFixtures + "/fixture_needs_helper.so");
    // The cases below cut at 64 bytes, the size of a 64-bit ELF header, and patch fields up to
    // offset 58. A shorter fixture would put those accesses out of range.
    ASSERT_GT(good.size(), 64u);
    struct Case {
        const char* what;
        std::vector<unsigned char> bytes;
    };
    std::vector<Case> cases = {{"empty", {}}, {"not ELF", std::vector<unsigned char>(128, 'x')}};
    cases.push_back({"cut after the header", std::vector<unsigned char>(good.begin(), good.begin() + 64)});
    cases.push_back({"cut in half", std::vector<unsigned char>(good.begin(), good.begin() + good.size() / 2)});
    auto farPhoff = good;
    // This is 2^64 - 9. Adding the 56 bytes of one program header wraps round to 47, so a bounds
    // check on the plain sum would take the offset as lying inside the file.
    const std::uint64_t far = ~0ull - 8;
    std::memcpy(farPhoff.data() + 32, &far, 8);
    cases.push_back({"program headers past the end", farPhoff});
    auto manyHeaders = good;
    const std::uint16_t count = 0xffff;
    std::memcpy(manyHeaders.data() + 56, &count, 2);
    cases.push_back({"too many program headers", manyHeaders});
    for (const Case& c : cases) {
        // Both lists start with the same leftover entry. For inputs of up to 64 bytes it must be
        // gone afterwards; larger ones are held to agreement and to the name length limit.
        std::vector<std::string> names{"stale"};
        const bool parsed = elf_needed_libraries(c.bytes.data(), c.bytes.size(), &names);
        // The file reader agrees with the reader of the bytes on every case.
        const std::string file = folder_ + "case.so";
        ASSERT_TRUE(write_entire_file(file, c.bytes)) << c.what;
        std::vector<std::string> fromFile{"stale"};
        EXPECT_EQ(elf_needed_libraries_of_file(file.c_str(), &fromFile), parsed) << c.what;
        EXPECT_EQ(fromFile, names) << c.what;
        for (const std::string& name : names) {
            EXPECT_LT(name.size(), 4096u) << c.what;
        }
        if (c.bytes.size() <= 64) {
            EXPECT_TRUE(names.empty()) << c.what;
        }
    }
}

TEST_F(DynamicLibraryTest, LibrariesBesideAPluginAreFoundForItsCopy) {
    const std::string plugin = install("fixture_needs_helper.so");
    {
        testing::internal::CaptureStderr();
        DynamicLibrary missing = DynamicLibrary::load(plugin, true, true);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(missing.isLoaded());
        EXPECT_NE(log.find(plugin + " load failure: "), std::string::npos) << log;
    }
    install("libkavo_fixture_helper.so");
    DynamicLibrary library = DynamicLibrary::load(plugin, true, true);
    ASSERT_TRUE(library.isLoaded());
    // The helper was installed beside the plugin, not in this folder, so the dependency has to be
    // found from where the plugin came from.
    EXPECT_EQ(path_directory(library.copyPath()), hot_reload_folder());
    auto fn = reinterpret_cast<int (*)()>(library.getProcAddress("fixture_uses_helper"));
    ASSERT_NE(fn, nullptr);
    EXPECT_EQ(fn(), 42);
    EXPECT_EQ(library.getProcAddress("not_there"), nullptr);
    // Saved first, because the assignment below gives the library up and its copy must then
    // disappear from disk.
    const std::string copy = library.copyPath();
    library = DynamicLibrary();
    EXPECT_FALSE(is_file(copy));
    EXPECT_FALSE(DynamicLibrary::load(copy, false, true).isLoaded()); // a copy is never loaded itself
}

TEST_F(DynamicLibraryTest, VendorRuntimesLoadByBareName) {
    struct Case {
        const char* name;
        const char* file;
    };
    // Dots alone don't make a name complete: "my.solver" still gets "lib" and ".so", while
    // "libfoo.so" and the versioned "libm.so.6" stay as they are.
    for (const Case& c : {Case{"uEye_api_64", "libuEye_api_64.so"},
                          Case{"Processing.NDI.Lib.x64", "libProcessing.NDI.Lib.x64.so"},
                          Case{"libm.so.6", "libm.so.6"}, Case{"libfoo.so", "libfoo.so"},
                          Case{"my.solver", "libmy.solver.so"}}) {
        EXPECT_EQ(DynamicLibrary::fileNameForName(c.name), c.file) << c.name;
    }
    DynamicLibrary math = DynamicLibrary::loadByName("libm.so.6", true);
    ASSERT_TRUE(math.isLoaded());
    EXPECT_NE(math.getProcAddress("cos"), nullptr);

    testing::internal::CaptureStderr();
    EXPECT_FALSE(DynamicLibrary::loadByName("kavo_surely_missing_sdk", true).isLoaded());
    EXPECT_FALSE(DynamicLibrary::loadByName("../evil", true).isLoaded());
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("libkavo_surely_missing_sdk.so load failure: "), std::string::npos) << log;
    EXPECT_NE(log.find("not a bare library name"), std::string::npos) << log;
}

} // namespace
} // namespace Kavo
