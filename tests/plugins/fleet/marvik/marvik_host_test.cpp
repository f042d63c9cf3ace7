// marvik.so in the real plug-in host (a headless host of either application
// type): one global instance "Fleet Client", the role by application type,
// and the player's publications read from the host's named data.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "services/plugin_manager/plugin_test_support.h"

namespace Kavo::test {
namespace {

namespace fs = std::filesystem;

class MarvikInHost : public PluginEntityHostTest {
protected:
    std::string installMarvik() {
        const std::string dir = folder_ + "program/";
        fs::create_directories(dir);
        fs::copy_file(MARVIK_LIBRARY, dir + "marvik.so", fs::copy_options::overwrite_existing);
        return dir;
    }
    std::string published(PluginManager& manager, const std::string& name) {
        auto it = manager.namedData().find(name);
        if (it == manager.namedData().end()) {
            return "<none>";
        }
        return std::string(it->second.bytes.begin(), it->second.bytes.begin() + it->second.size());
    }
};

TEST_F(MarvikInHost, RoleByApplicationType) {
    struct Case {
        i32 appType;
        const char* log;
        const char* keys;
    };
    const Case cases[] = {
        {0, "Fleet Client runs as the operator station's player", "keys_player"},
        {2, "Fleet Client runs as the vehicle's streamer", "keys_zirodava"},
    };
    setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1);
    for (const Case& c : cases) {
        host_.appType = c.appType;
        const std::string program = installMarvik();
        // The host keeps the fleet client of an operator station off by
        // default; a settings file beside the library that it cannot read
        // leaves the instance on.
        std::ofstream(program + "marvik_4a1e4382-1d26-445a-8218-b320ed56ed69.conf") << "not settings {";
        auto manager = PluginManager::create(host_, nullptr, {});
        manager->loadProgramPlugins({program}, nullptr, false);
        ASSERT_EQ(manager->globalInstances().size(), 1u);
        EXPECT_EQ(manager->globalInstances()[0].settings.typeName, "Fleet Client");
        testing::internal::CaptureStderr();
        for (int frame = 0; frame < 3; ++frame) {
            manager->update(0.016);
        }
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find(c.log), std::string::npos) << log;
        const fs::path keys =
            fs::path(folder_) / "kavo_fleet" / (c.keys + std::string("_") + std::to_string(::getpid()));
        struct stat st {};
        ASSERT_EQ(::stat(keys.c_str(), &st), 0) << keys << "\n" << log;
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        if (c.appType == 0) {
            // Without a session: the empty object, its size, no controlled streamer.
            EXPECT_EQ(published(*manager, "fleet_client_name_to_remote_zirodava"), "{}");
            EXPECT_EQ(published(*manager, "fleet_client_name_to_remote_zirodava_size"),
                      std::string("\2\0\0\0", 4));
            EXPECT_EQ(published(*manager, "FLEET_CLIENT_CONTROLLING_REMOTE_ZIRODAVA"), std::string(16, '\0'));
        } else {
            EXPECT_EQ(published(*manager, "fleet_client_name_to_remote_zirodava"), "<none>");
        }
        manager.reset();
        EXPECT_FALSE(fs::exists(keys)); // the key folder goes with the instance
    }
    unsetenv("XDG_RUNTIME_DIR");
}

} // namespace
} // namespace Kavo::test
