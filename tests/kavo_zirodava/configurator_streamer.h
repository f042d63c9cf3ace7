#pragma once
// A streamer set up as a deployment runs it with its configurator: kavo.conf
// names certificates of the test's own authority and lets the system choose
// the port; the project streams 320x180 to a UDP socket of the test's (the
// stream's player), held until the set-up goes. The tests start the program
// themselves (with --configurator and the project) and read the port from
// its log.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "config/kavo_settings.h"
#include "e2e/loopback_projects.h"
#include "kavo_zirodava/program_process.h"
#include "services/configurator/test_certificates.h"

namespace Kavo::test {

struct ConfiguratorStreamerSetup {
    static constexpr const char* kServerName = "kavo-configurator";
    static constexpr const char* kListening = "Configurator listening on: 0.0.0.0:";

    std::unique_ptr<TestAuthority> authority;
    configurator::TlsFiles serverFiles;
    // An operator's certificate of the same authority.
    configurator::TlsFiles clientFiles;
    std::string project;
    // With a player: its project (it receives the stream the streamer sends).
    std::string playerProject;
    int sink = -1;

    // For the next Program under root. `withPlayer`: the stream goes to a
    // player whose project is playerProject (the test starts it), else to a
    // socket of the test's. `bitratePerPixel`: the project's encoder's rate
    // per pixel (nothing: its fixed bitrate).
    explicit ConfiguratorStreamerSetup(const std::string& root, bool withPlayer = false,
                                       std::optional<float> bitratePerPixel = std::nullopt) {
        authority = std::make_unique<TestAuthority>(root, "deploy");
        serverFiles = authority->issue("server", {"server", kServerName}, kServerName);
        clientFiles = authority->issue("client", {"operator", "operator.test"}, kServerName);
        Config::KavoSettings settings;
        settings.configurator_port = 0;
        settings.configurator_ca_path = serverFiles.caPath;
        settings.configurator_certificate_path = serverFiles.certificatePath;
        settings.configurator_key_path = serverFiles.keyPath;
        const std::string dataDir = Program::nextDataDir(root);
        std::filesystem::create_directories(dataDir + "/kavo");
        EXPECT_TRUE(settings.save((dataDir + "/kavo/kavo.conf").c_str(), true));
        e2e::LoopbackVariant variant;
        if (withPlayer) {
            variant = e2e::small_variant_on_free_ports();
        } else {
            sink = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in local{};
            local.sin_family = AF_INET;
            local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            EXPECT_EQ(::bind(sink, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
            socklen_t length = sizeof local;
            ::getsockname(sink, reinterpret_cast<sockaddr*>(&local), &length);
            variant = e2e::small_variant();
            variant.playerPort = ntohs(local.sin_port);
            variant.streamerPort = 0;
        }
        variant.bitratePerPixel = bitratePerPixel;
        std::string why;
        project = root + "/streamer.qproj";
        EXPECT_TRUE(e2e::write_streamer_variant(project, variant, &why)) << why;
        if (withPlayer) {
            playerProject = root + "/player.qproj";
            EXPECT_TRUE(e2e::write_player_variant(playerProject, variant, &why)) << why;
        }
    }
    ~ConfiguratorStreamerSetup() {
        if (sink >= 0) {
            ::close(sink);
        }
    }
    ConfiguratorStreamerSetup(const ConfiguratorStreamerSetup&) = delete;
    ConfiguratorStreamerSetup& operator=(const ConfiguratorStreamerSetup&) = delete;

    // The configurator's port once the program logged it, else 0.
    static int awaitPort(Program& program) {
        if (!program.awaitLog(kListening)) {
            return 0;
        }
        const std::string log = program.log();
        return std::atoi(log.c_str() + log.find(kListening) + std::string(kListening).size());
    }
};

} // namespace Kavo::test
