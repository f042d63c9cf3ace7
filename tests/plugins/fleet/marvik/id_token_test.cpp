// The ID token file: owner-only, re-read when it changes, a new slot per
// change, none without the file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "auth/id_token.h"
#include "fake_fleet.h"
#include "utils/temp_folder.h"

namespace marvik::test {
namespace {

class IdToken : public Kavo::test::TempFolderTest {
protected:
    void write(const std::string& text, mode_t mode = 0600) {
        const std::string tmp = path("id_token.new");
        std::ofstream(tmp) << text;
        ::chmod(tmp.c_str(), mode);
        std::filesystem::rename(tmp, path("id_token")); // a new inode: always a change
    }
};

TEST_F(IdToken, SlotFollowsTheFile) {
    LogCapture logs;
    IdTokenFile file(path("id_token"));
    std::shared_ptr<IdTokenSlot> slot;
    file.refresh(slot);
    EXPECT_EQ(slot, nullptr); // no file: no slot

    write("secret-token\n");
    file.refresh(slot);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->read(), "secret-token");
    const auto first = slot;
    file.refresh(slot);
    EXPECT_EQ(slot, first); // unchanged file: the same slot

    // A role drops a rejected slot; the unchanged file does not bring it back.
    slot.reset();
    file.refresh(slot);
    EXPECT_EQ(slot, nullptr);
    write("fresh-token");
    file.refresh(slot);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->read(), "fresh-token");

    // Readable by others: a slot without a token, and a clear error.
    write("leaked-token", 0644);
    file.refresh(slot);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->read(), std::nullopt);
    EXPECT_EQ(logs.count("is not a private file of this user"), 1u);

    // Empty: waiting for a token.
    write("");
    file.refresh(slot);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->read(), std::nullopt);

    // A symlink is not followed.
    std::filesystem::remove(path("id_token"));
    std::ofstream(path("elsewhere")) << "linked-token";
    ::chmod(path("elsewhere").c_str(), 0600);
    std::filesystem::create_symlink(path("elsewhere"), path("id_token"));
    file.refresh(slot);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->read(), std::nullopt);

    std::filesystem::remove(path("id_token"));
    file.refresh(slot);
    EXPECT_EQ(slot, nullptr);
}

} // namespace
} // namespace marvik::test
