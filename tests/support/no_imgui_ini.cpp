// Linked into every test program: a test run leaves no Dear ImGui layout
// file ("imgui.ini") in its working folder. A context writes one there unless
// its IniFilename is cleared, so a test's GUI context that forgot to clear it
// fails the program here, in the test run that wrote it.
#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

namespace {

class NoImguiIniLeftBehind : public testing::Environment {
public:
    void SetUp() override { before_ = stamp(); }
    void TearDown() override {
        const Stamp after = stamp();
        EXPECT_FALSE(after.exists && (!before_.exists || after.written != before_.written))
            << std::filesystem::absolute(kFile).string()
            << " was written by this test run: a Dear ImGui context of a test kept its default IniFilename "
               "(set ImGui::GetIO().IniFilename = nullptr)";
    }

private:
    static constexpr const char* kFile = "imgui.ini";
    struct Stamp {
        bool exists = false;
        std::filesystem::file_time_type written{};
    };
    static Stamp stamp() {
        std::error_code ec;
        Stamp s;
        s.written = std::filesystem::last_write_time(kFile, ec);
        s.exists = !ec;
        return s;
    }
    Stamp before_;
};

const testing::Environment* const kNoImguiIniLeftBehind =
    testing::AddGlobalTestEnvironment(new NoImguiIniLeftBehind);

} // namespace
