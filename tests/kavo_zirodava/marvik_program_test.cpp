// marvik inside the real program: kavo_zirodava loads marvik.so from its
// own folder, the instance runs the vehicle's streamer role, stays idle
// without an ID token, logs in to the fake fleet server once the token file
// appears, and answers the server's control link request with the public
// key of the key file it wrote for its link.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "e2e/loopback_projects.h"
#include "kavo_zirodava/program_process.h"
#include "net/tunnel/key_pair.h"
#include "plugins/fleet/fleet_client/fake_fleet_server.h"
#include "utils/temp_folder.h"

namespace Kavo::test {
namespace {

using fleet_client_test::FakeFleetServer;
using fleet_client_test::Json;
namespace fs = std::filesystem;

// The client's TLS files and an owner-only ID token in the program's data folder.
void give_login(const std::string& dataDir) {
    const fs::path folder = fs::path(dataDir) / "kavo" / "fleet";
    fs::create_directories(folder);
    for (const char* name : {"ca.der", "client.der", "client.key.der"}) {
        fs::copy_file(fs::path(FLEET_TEST_CREDENTIALS) / "kavo" / "fleet" / name, folder / name,
                      fs::copy_options::overwrite_existing);
    }
    ::chmod((folder / "client.key.der").c_str(), 0600);
    const fs::path token = folder / "id_token";
    std::ofstream(token) << "vehicle-token\n";
    ::chmod(token.c_str(), 0600);
}

// The first frame among the server's events whose form holds `key`, or null.
Json find_frame(const std::vector<Json>& events, const std::string& key) {
    for (const Json& e : events) {
        if (e.at("event") == "frame" && e.at("form").dump().find(key) != std::string::npos) {
            return e.at("form");
        }
    }
    return nullptr;
}

class MarvikProgram : public TempFolderTest {};

TEST_F(MarvikProgram, VehicleLogsInAndAnswersAControlLinkRequest) {
    FakeFleetServer server;
    e2e::LoopbackVariant variant;
    variant.width = 320;
    variant.height = 180;
    variant.playerListenPort = e2e::free_udp_port();
    variant.playerPort = variant.playerListenPort;
    variant.streamerPort = e2e::free_udp_port();
    std::string why;
    fs::create_directories(path("streamer"));
    const std::string project = path("streamer") + "/streamer.qproj";
    ASSERT_TRUE(e2e::write_streamer_variant(project, variant, &why)) << why;

    Program streamer(root(), {"--headless", "--project", project},
                     {"FLEET_SERVER_ADDRESS_OVERRIDE=" + server.address()});
    ASSERT_TRUE(streamer.awaitLog("Fleet Client runs as the vehicle's streamer", 60.0)) << streamer.log();
    // The key folder is private, the program's own, in the runtime folder.
    fs::path keys;
    for (const auto& entry : fs::directory_iterator(fs::path(root()) / "kavo_fleet")) {
        if (entry.path().filename().string().rfind("keys_zirodava_", 0) == 0) {
            keys = entry.path();
        }
    }
    struct stat st {};
    ASSERT_EQ(::stat(keys.c_str(), &st), 0) << keys;
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Without a token nothing logs in.
    EXPECT_TRUE(streamer.awaitLog("GitHash: ", 60.0));
    EXPECT_EQ(server.count("connected"), 0u);

    give_login(streamer.dataDir());
    ASSERT_TRUE(streamer.awaitLog("Fleet Client was created with fleet address " + server.address(), 30.0))
        << streamer.log();
    ASSERT_TRUE(server.events.wait([](const auto& events) {
        return !find_frame(events, "vehicle-token").is_null();
    })) << streamer.log();

    // The server asks for control links towards a relay on loopback.
    server.command(
        {{"cmd", "send_form"},
         {"expr", "{'SetupLinksRequest': {'Control': {'request_id': U(5), 'relay_server_info': "
                  "{'address': {'V4': [[127, 0, 0, 2], 51820]}, 'pub_key': K(7), 'address_v6': None}, "
                  "'setup_relay': None}}}"}});
    ASSERT_TRUE(server.events.wait(
        [](const auto& events) { return !find_frame(events, "SetupLinksResponse").is_null(); },
        std::chrono::seconds(30)))
        << streamer.log();
    const Json response = find_frame(server.events.snapshot(), "SetupLinksResponse");
    const std::string text = response.dump();
    // One link, one key: the one its key file holds.
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(keys)) {
        files.push_back(entry.path());
    }
    ASSERT_EQ(files.size(), 1u) << text;
    EXPECT_EQ(files[0].filename().string().rfind("link_", 0), 0u);
    ASSERT_EQ(::stat(files[0].c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto pair = net::tunnel::read_key_pair(files[0].string());
    ASSERT_TRUE(pair.ok());
    const Json answered =
        response["Authenticated"]["message"]["SetupLinksResponse"]["ControlSuccess"]["pub_keys"];
    ASSERT_EQ(answered.size(), 1u) << text;
    const auto& expected = pair.value().public_key.inner;
    EXPECT_EQ(answered[0].get<std::vector<int>>(), std::vector<int>(expected.begin(), expected.end()))
        << text;

    streamer.signal(SIGTERM);
    EXPECT_EQ(streamer.waitExit(30.0), 0);
    // The key folder goes with the instance.
    EXPECT_FALSE(fs::exists(keys));
}

} // namespace
} // namespace Kavo::test
