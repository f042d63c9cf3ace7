// Project transfer: a project folder packed, uploaded, received and written
// back; received paths, libraries and plug-in folders refused; the upload
// limits; the default project; the player's automatic upload and loading.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <thread>
#include <sstream>

#include <libconfig.h>

#include "fake_fleet.h"
#include "fleet_shared/fleet_codec.h"
#include "fake_host.h"
#include "host_settings_check.h"
#include "player/player_role.h"
#include "config/settings_text_limits.h"
#include "player/project/project_transfer.h"
#include "utils/temp_folder.h"

namespace marvik::test {
namespace {

namespace fs = std::filesystem;
namespace ev = fleet_client::event;

std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class ProjectTransfer : public Kavo::test::TempFolderTest {
protected:
    FakeHost host;
    std::shared_ptr<FleetScript> script = std::make_shared<FleetScript>();
    FakeFleet fleet{script};
    LogCapture logs;

    // A project folder: the project file, a subfolder with a file and a
    // nested project.qproj, and an empty file.
    fs::path make_project() {
        const fs::path folder = fs::path(root()) / "station";
        fs::create_directories(folder / "assets" / "deep");
        std::ofstream(folder / "project.qproj") << "config : { name : \"station\"; };\n";
        std::ofstream(folder / "assets" / "logo.bin", std::ios::binary) << std::string("\x00\x01\xff", 3);
        std::ofstream(folder / "assets" / "deep" / "project.qproj") << "left out";
        std::ofstream(folder / "empty.txt");
        host.folder = folder.string() + "/";
        host.file = (folder / "project.qproj").string();
        return folder;
    }
};

TEST_F(ProjectTransfer, FolderRoundTrip) {
    make_project();
    ASSERT_EQ(pack_and_upload_project(host, fleet, fleet_shared::VehicleId{},
                                      "0a0b0c0d-0000-0000-0000-000000000001"),
              "");
    EXPECT_EQ(host.calls.front(), "save_project()");
    ASSERT_EQ(script->uploads.size(), 1u);
    auto decoded = decode_project(script->uploads[0].second);
    ASSERT_TRUE(std::holds_alternative<Project>(decoded)) << std::get<std::string>(decoded);
    Project& project = std::get<Project>(decoded);
    EXPECT_EQ(project.remote_zirodava, "0a0b0c0d-0000-0000-0000-000000000001");
    std::map<std::string, std::vector<uint8_t>> files;
    for (const auto& [bytes, path] : project.other_files) {
        files[path] = bytes;
    }
    EXPECT_EQ(files, (std::map<std::string, std::vector<uint8_t>>{{"assets/logo.bin", {0, 1, 255}},
                                                                  {"empty.txt", {}}}));

    const fs::path receiving = fs::path(root()) / "receiving";
    fs::create_directories(receiving / "fleet_client");
    std::ofstream(receiving / "fleet_client" / "stale.txt") << "from another vehicle";
    auto loaded = unpack_and_load_project(host, project, receiving);
    ASSERT_EQ(loaded.index(), 0u) << std::get<1>(loaded);
    EXPECT_EQ(std::get<0>(loaded), "0a0b0c0d-0000-0000-0000-000000000001");
    const fs::path out = receiving / "fleet_client";
    EXPECT_EQ(file_text(out / "project.qproj"), "config : { name : \"station\"; };\n");
    EXPECT_EQ(file_text(out / "assets" / "logo.bin"), std::string("\x00\x01\xff", 3));
    EXPECT_TRUE(fs::exists(out / "empty.txt"));
    EXPECT_EQ(fs::file_size(out / "empty.txt"), 0u);
    EXPECT_FALSE(fs::exists(out / "stale.txt"));
    EXPECT_EQ(host.loaded_projects, std::vector<std::string>{(out / "project.qproj").string()});
}

// `count` copies of `text`.
std::string many(const std::string& text, size_t count) {
    std::string out;
    out.reserve(text.size() * count);
    for (size_t i = 0; i < count; ++i) {
        out += text;
    }
    return out;
}

TEST_F(ProjectTransfer, ReceivedProjectsThatReachOutOrRunCodeAreRefused) {
    struct Case {
        std::string path;
        std::string project;
        const char* error;
        std::string content = "\1\2\3"; // of the file at `path`
    };
    // Outside the test folders: names in a project's text, never made.
    const std::string evil_list = "config : { plugin_dll_paths = [ \"/tmp/evil\" ]; };";
    const std::string destination = (fs::path(root()) / "fleet_client").string();
    const Case cases[] = {
        {"/etc/passwd", "", "absolute path"},
        {"C:\\Windows\\x", "", "absolute path"},
        {"..\\outside.txt", "", "outside its folder"},
        {"assets/../../outside.txt", "", "outside its folder"},
        {"plugins/evil.so", "", "shared library"},
        {"helper.DLL", "", "shared library"},
        {"ok.txt", evil_list, "plug-in folders"},
        // The single folder of older projects, which the host adds to the list.
        // Outside the test folders: a name in a project's text.
        {"ok.txt", "config : { plugin_dll_path = \"/tmp/evil\"; };", "plug-in folders"},
        // Another file written over the project file that was checked.
        {"project.qproj", "", "second project file", evil_list},
        {"./project.qproj", "", "second project file", evil_list},
        {"assets/../project.qproj", "", "outside its folder", evil_list},
        // A project that includes one of its own files, readable only once
        // written: no settings text includes another file.
        {"more.cfg", "config : {\n@include \"" + destination + "/more.cfg\"\n};\n",
         "The received project file is refused: an @include directive at line 2",
         // Outside the test folders: a name in the included file's text.
         "plugin_dll_paths = [ \"/tmp/evil\" ];\n"},
        // What the host would refuse at its first scan is never parsed here.
        {"ok.txt", "config : { children = (" + many("{},", Kavo::Config::kDefaultMaxSettingsListRecords) + "{} ); };",
         "The received project file is refused: a document of more than 10000 records in lists"},
        {"ok.txt", "config : { numbers = [" + many("0,", Kavo::Config::kDefaultMaxSettingsTotal) + "0 ]; };",
         "The received project file is refused: a document of more than 1000000 settings (max_document_settings"},
        {"ok.txt", "config : { a = 1; ", "The received project file does not read as settings: line 1"},
        {"ok.txt", "scene_manager : { };", "The received project file holds no \"config\" group"},
    };
    for (const Case& c : cases) {
        Project project{"0a0b0c0d-0000-0000-0000-000000000001",
                        c.project.empty() ? "config : { };" : c.project,
                        {{std::vector<uint8_t>(c.content.begin(), c.content.end()), c.path}}};
        auto loaded = unpack_and_load_project(host, project, root());
        if (loaded.index() != 1) {
            ADD_FAILURE() << "loaded: " << c.path << " with " << c.project;
            continue;
        }
        EXPECT_NE(std::get<1>(loaded).find(c.error), std::string::npos) << std::get<1>(loaded);
        EXPECT_FALSE(fs::exists(fs::path(root()) / "fleet_client")) << c.path; // nothing written
    }
    EXPECT_TRUE(host.loaded_projects.empty());
    // Backslash-separated subfolders of a Windows station land where they belong.
    Project windows{"0a0b0c0d-0000-0000-0000-000000000001", "config : { };", {{{7}, "assets\\logo.bin"}}};
    ASSERT_EQ(unpack_and_load_project(host, windows, root()).index(), 0u);
    EXPECT_EQ(file_text(fs::path(root()) / "fleet_client" / "assets" / "logo.bin"), "\7");
}

TEST_F(ProjectTransfer, UploadLimits) {
    make_project();
    auto small = collect_other_files(fs::path(root()) / "station", 2);
    ASSERT_TRUE(std::holds_alternative<std::string>(small));
    EXPECT_NE(std::get<std::string>(small).find("more than"), std::string::npos);
    const std::string refused = pack_and_upload_project(host, fleet, fleet_shared::VehicleId{}, "x", 10);
    EXPECT_NE(refused.find("more than the 10 a request can carry"), std::string::npos) << refused;
    EXPECT_TRUE(script->uploads.empty());

    // The limit is the request's as it travels, where an incompressible
    // bundle takes nearly twice its size: a bundle well under the limit is
    // refused, one whose request fits exactly goes.
    std::vector<char> noise(8192);
    std::mt19937 rng(3);
    for (char& c : noise) {
        c = static_cast<char>(rng());
    }
    std::ofstream(fs::path(root()) / "station" / "noise.bin", std::ios::binary).write(noise.data(), noise.size());
    fleet_shared::VehicleId vehicle;
    vehicle.bytes.fill(200);
    ASSERT_EQ(pack_and_upload_project(host, fleet, vehicle, "x"), "");
    ASSERT_EQ(script->uploads.size(), 1u);
    const std::vector<uint8_t> bundle = script->uploads[0].second;
    std::vector<uint8_t> encoded;
    ASSERT_TRUE(fleet_shared::encode_client_message(
        fleet_shared::Authenticated{{}, fleet_shared::ProjectRequest{fleet_shared::UploadProject{vehicle, bundle}}},
        encoded));
    const size_t request = fleet_shared::upload_project_message_size(vehicle, bundle);
    EXPECT_GE(request, encoded.size()); // the longest token's encoding
    EXPECT_LE(request, encoded.size() + 32);
    EXPECT_GT(request, bundle.size() * 3 / 2);
    const std::string too_big = pack_and_upload_project(host, fleet, vehicle, "x", bundle.size() + 1000);
    EXPECT_NE(too_big.find("a request can carry"), std::string::npos) << too_big;
    EXPECT_EQ(pack_and_upload_project(host, fleet, vehicle, "x", request), "");
    EXPECT_EQ(script->uploads.size(), 2u);
    host.folder.reset();
    EXPECT_EQ(pack_and_upload_project(host, fleet, fleet_shared::VehicleId{}, "x"), "Project path was None");
}

TEST_F(ProjectTransfer, DefaultProjectAsGiven) {
    const Project project = default_project();
    EXPECT_EQ(project.remote_zirodava, "9efa6c20-56fa-4021-4da1-f6a82e811d1e");
    EXPECT_TRUE(project.other_files.empty());
    EXPECT_EQ(project.project.size(), 3651u);
    EXPECT_NE(project.project.find("\"efbaa23a-22ed-49b5-bbe5-76dce9b15c01\""), std::string::npos);
    EXPECT_NE(project.project.find("position : [ 0.0, -0.0, -3.0 ];"), std::string::npos);
    config_t config;
    config_init(&config);
    ASSERT_EQ(config_read_string(&config, project.project.c_str()), CONFIG_TRUE)
        << config_error_text(&config);
    config_setting_t* children =
        config_lookup(&config, "config.scene_manager.scenes.[0].root_entity.children");
    ASSERT_NE(children, nullptr);
    EXPECT_EQ(config_setting_length(children), 2);
    const char* type = nullptr;
    ASSERT_EQ(config_setting_lookup_string(config_setting_get_elem(children, 0), "type", &type), CONFIG_TRUE);
    EXPECT_STREQ(type, "remote_zirodava");
    config_destroy(&config);
}

class PlayerProjects : public ProjectTransfer {
protected:
    std::shared_ptr<SteppedClock> clock = std::make_shared<SteppedClock>();
    std::shared_ptr<std::optional<std::string>> token =
        std::make_shared<std::optional<std::string>>(std::string("operator-token"));

    std::unique_ptr<PlayerRole> make(bool auto_upload) {
        host.type = kPlayerApplication;
        PlayerOptions options;
        options.auto_upload = auto_upload;
        struct NoChannels final : PlayerChannels {
            std::optional<std::string> try_receive(const char*) override { return std::nullopt; }
            std::optional<WebviewUserMessage> try_receive_webview() override { return std::nullopt; }
            bool send_webview(WebviewUserMessage) override { return true; }
            void with_name_map(const std::function<void(std::map<std::string, std::string>&)>&) override {}
        };
        return std::make_unique<PlayerRole>(fake_context(clock, script, token, root()),
                                            std::make_unique<NoChannels>(), options);
    }
    static ev::ControlAccepted accepted_with_project() {
        ev::ControlAccepted e;
        e.key_pairs.push_back(fleet_shared::generate_key_pair());
        e.vehicle_name = "rover";
        e.vehicle_id.bytes.fill(1);
        e.has_project = true;
        return e;
    }
};

TEST_F(PlayerProjects, OneAutomaticUploadPerEditAndSave) {
    make_project();
    auto role = make(true);
    script->events.push_back(ev::ControlAccepted{});
    role->update(host); // a session with the template's remote streamer
    for (bool unsaved : {false, true, true, false, false, true, false}) {
        host.unsaved = unsaved;
        role->update(host);
    }
    EXPECT_EQ(script->uploads.size(), 2u);
}

// The default project stands in for a missing project, for data that does
// not decode and for a received project that is refused, for its text or for
// the files it would write (never the project of the session before).
TEST_F(PlayerProjects, NoProjectOrBadDataLoadsTheDefaultProject) {
    struct Case {
        std::optional<std::vector<uint8_t>> data; // nothing: NoProjectFound
        const char* logged;     // the refusal's line, empty when none
        const char* named = ""; // in the log when the data is refused
    };
    // A fleet server's bundle of a few hundred bytes whose project text holds
    // 262,144 empty entities (a megabyte): refused for how far it expands.
    Project entities;
    entities.project = "config: { children = ({}";
    for (int i = 1; i < 262144; ++i) {
        entities.project += ",{}";
    }
    entities.project += "); };";
    const auto hostile = std::get<std::vector<uint8_t>>(fleet_shared::encode_project_bundle(entities));
    ASSERT_LT(hostile.size(), 1000u);
    const auto bundle = [](const std::string& text, const std::string& file = {}) {
        OtherFiles files;
        if (!file.empty()) {
            files.emplace_back(std::vector<uint8_t>{'x'}, file);
        }
        return std::get<std::vector<uint8_t>>(
            fleet_shared::encode_project_bundle({"0a0b0c0d-0000-0000-0000-000000000001", text, files}));
    };
    const std::string plain = "config : { };";
    const Case cases[] = {
        {std::nullopt, ""},
        {std::vector<uint8_t>{1, 2, 3}, "Failed to decode project "},
        {hostile, "Failed to decode project ", "times its size"},
        {bundle("config : {\n@include \"/dev/zero\"\n};"), "Failed to load project ", "an @include directive"},
        // Outside the test folders: a name in a project's text.
        {bundle("config : { plugin_dll_paths = [ \"/tmp/evil\" ]; };"), "Failed to load project ", "plug-in folders"},
        {bundle("config : { a = "), "Failed to load project ", "does not read as settings"},
        // Refused for what it would write: the same.
        {bundle(plain, "../away.txt"), "Failed to load project ", "outside its folder"},
        {bundle(plain, "/etc/away.txt"), "Failed to load project ", "names the absolute path"},
        {bundle(plain, "plugins/helper.so.1"), "Failed to load project ", "the shared library"},
        {bundle(plain, "./project.qproj"), "Failed to load project ", "a second project file"},
    };
    for (const Case& c : cases) {
        host = FakeHost{};
        const size_t decodeFailures = logs.count("Failed to decode project ");
        const size_t loadFailures = logs.count("Failed to load project ");
        auto role = make(false);
        script->events.push_back(accepted_with_project());
        role->update(host);
        EXPECT_TRUE(host.added_entity_settings.empty()); // the project brings the remote streamer
        if (c.data) {
            script->events.push_back(ev::ProjectData{*c.data});
        } else {
            script->events.push_back(ev::ProjectNotFound{});
        }
        role->update(host);                                              // received (decoded off the frame)
        host.entities.push_back("9efa6c20-56fa-4021-4da1-f6a82e811d1e"); // the host opened it
        // Loaded in the first frame after the decoding ended, then handed to the session.
        for (int frame = 0; frame < 2000 && host.loaded_projects.empty(); ++frame) {
            role->update(host);
            if (host.loaded_projects.empty()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        ASSERT_EQ(host.loaded_projects.size(), 1u);
        EXPECT_EQ(file_text(host.loaded_projects[0]), default_project().project);
        EXPECT_EQ(role->control_sessions().at(0).entity_id, "9efa6c20-56fa-4021-4da1-f6a82e811d1e");
        EXPECT_TRUE(role->control_sessions().at(0).links_set_up);
        const std::string logged = c.logged;
        EXPECT_EQ(logs.count("Failed to decode project ") - decodeFailures, logged == "Failed to decode project ");
        EXPECT_EQ(logs.count("Failed to load project ") - loadFailures, logged == "Failed to load project ");
        if (*c.named != '\0') {
            EXPECT_GT(logs.count(c.named), 0u) << "the refusal does not name the bound";
        }
        // Stopping a session that came with a project closes it.
        role->teardown(const_cast<Session&>(role->control_sessions().at(0)), host);
        EXPECT_EQ(host.count_calls("close_project()"), 1u);
        EXPECT_EQ(host.count_calls("remove_entity"), 0u);
    }
}

} // namespace
} // namespace marvik::test
