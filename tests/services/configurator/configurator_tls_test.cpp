// The configurator server and client over real mutual TLS on loopback, with
// certificates each test makes: messages both ways, refused peers, bad frames,
// silent clients and reconnects.
#include <gtest/gtest.h>

#include <poll.h>

#include <array>
#include <atomic>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/time.h>

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/ssl.hpp>
#include <asio/write.hpp>

#include "net/relay/loopback_port.h"
#include "services/configurator/configurator_client.h"
#include "services/configurator/configurator_framing.h"
#include "services/configurator/configurator_protocol.h"
#include "services/configurator/configurator_server.h"
#include "services/configurator/configurator_tls_context.h"
#include "services/configurator/configurator_test_support.h"
#include "services/configurator/test_certificates.h"
#include "utils/temp_folder.h"

using namespace Kavo;
using namespace Kavo::configurator;
using namespace std::chrono_literals;
using Kavo::test::wait_until;

namespace {

constexpr const char* kServerName = "kavo-configurator.test";

// What a client's frame callback saw.
struct Received {
    std::mutex mutex;
    std::vector<std::vector<u8>> frames;
    std::vector<u8> codecs;
    std::size_t count() {
        std::lock_guard lock(mutex);
        return frames.size();
    }
};

void on_frame(const u8* data, u32 length, u8 codec, void* user) {
    auto* r = static_cast<Received*>(user);
    std::lock_guard lock(r->mutex);
    r->frames.emplace_back(data, data + length);
    r->codecs.push_back(codec);
}

class ConfiguratorTls : public Kavo::test::TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        authority_.emplace(root(), "deploy");
        serverFiles_ = authority_->issue("server", {"server", kServerName}, kServerName);
        clientFiles_ = authority_->issue("client", {"operator", "operator.test"}, kServerName);
    }
    void TearDown() override {
        for (ConfiguratorClientHandle* c : clients_) {
            configurator_client_destroy(c);
        }
        if (server_ != nullptr) {
            configurator_server_destroy(server_);
        }
        TempFolderTest::TearDown();
    }

    u16 startServer(u16 port = 0) {
        if (server_ == nullptr) {
            server_ = configurator_server_create();
        }
        configurator_server_set_tls_files(server_, serverFiles_);
        configurator_server_set_mdns(server_, "127.0.0.1", true); // multicast stays on this host
        configurator_server_set_listen_address(server_, "127.0.0.1");
        configurator_server_start(server_, port);
        port_ = configurator_server_listening_port(server_, 10000);
        return port_;
    }

    ConfiguratorClientHandle* makeClient(const TlsFiles& files) {
        ConfiguratorClientHandle* c = configurator_client_create();
        configurator_client_set_tls_files(c, files);
        clients_.push_back(c);
        return c;
    }

    std::string serverText() const { return "127.0.0.1:" + std::to_string(port_); }

    // Calls the upkeep like a render loop until the server sees the client's
    // Configure (or the client gives up); the first attempt comes after 1 s.
    bool connectClient(ConfiguratorClientHandle* c, i32 width = 1280, i32 height = 720) {
        return wait_until(
            [&] {
                configurator_client_connect(c, "127.0.0.1:0", serverText().c_str(), width, height, 8.0f);
                configurator_server_latch_connected(server_);
                return configurator_client_is_connected(c) && configurator_server_is_connected(server_);
            },
            15s);
    }

    // Keeps a client's upkeep going while waiting for a condition.
    bool pumpUntil(ConfiguratorClientHandle* c, const std::function<bool()>& condition,
                   std::chrono::milliseconds bound = 10s) {
        return wait_until(
            [&] {
                configurator_client_connect(c, "127.0.0.1:0", serverText().c_str(), 1280, 720, 8.0f);
                return condition();
            },
            bound);
    }

    bool serverConnected() {
        configurator_server_latch_connected(server_);
        return configurator_server_is_connected(server_);
    }

    Kavo::test::LogLines log_;
    // What the clients' frame callbacks saw; outlives the clients (TearDown).
    Received received;
    Received secondReceived;
    std::optional<Kavo::test::TestAuthority> authority_;
    TlsFiles serverFiles_;
    TlsFiles clientFiles_;
    ConfiguratorServerHandle* server_ = nullptr;
    std::vector<ConfiguratorClientHandle*> clients_;
    u16 port_ = 0;
};

// A hand-driven TLS client for what the real client never sends.
class RawTlsClient {
public:
    RawTlsClient(const TlsFiles& files, u16 port) : context_(asio::ssl::context::tls_client) {
        context_.load_verify_file(files.caPath);
        if (!files.certificatePath.empty()) {
            context_.use_certificate_chain_file(files.certificatePath);
            context_.use_private_key_file(files.keyPath, asio::ssl::context::pem);
        }
        context_.set_verify_mode(asio::ssl::verify_peer);
        stream_ = std::make_unique<asio::ssl::stream<asio::ip::tcp::socket>>(io_, context_);
        stream_->next_layer().connect({asio::ip::make_address("127.0.0.1"), port});
        stream_->handshake(asio::ssl::stream_base::client, handshakeError);
    }
    asio::error_code write(const std::vector<u8>& bytes) {
        asio::error_code ec;
        asio::write(*stream_, asio::buffer(bytes), ec);
        return ec;
    }
    // Reads until the server ends the connection; false when it has not
    // within 15 s (far above the 5 s read limit of the server).
    bool closedByServer() {
        timeval bound{15, 0};
        ::setsockopt(stream_->next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof(bound));
        std::array<u8, 256> buffer{};
        asio::error_code ec;
        while (!ec) {
            stream_->read_some(asio::buffer(buffer), ec);
        }
        return ec != asio::error::would_block && ec != asio::error::try_again;
    }
    asio::error_code handshakeError;

private:
    asio::io_context io_;
    asio::ssl::context context_;
    std::unique_ptr<asio::ssl::stream<asio::ip::tcp::socket>> stream_;
};

std::vector<u8> frame_of(const std::vector<u8>& payload) {
    std::vector<u8> out;
    encode_frame(payload, &out);
    return out;
}

} // namespace

TEST_F(ConfiguratorTls, ClientAndServerExchangeEveryMessage) {
    ASSERT_NE(startServer(), 0);
    EXPECT_EQ(log_.count("Configurator listening on: 127.0.0.1:" + std::to_string(port_)), 1);
    ConfiguratorClientHandle* client = makeClient(clientFiles_);
    configurator_client_add_frame_callback(client, on_frame, &received);
    ASSERT_TRUE(connectClient(client, 1920, 1080)) << log_.all();
    EXPECT_EQ(log_.count("Configurator Client Connected: 127.0.0.1:"), 1);

    ConfiguratorConfig config;
    configurator_server_get_config(server_, &config);
    EXPECT_EQ(config.width, 1920);
    EXPECT_EQ(config.height, 1080);
    EXPECT_FLOAT_EQ(config.bitrate_mbps, 8.0f);

    configurator_client_send_mouse(client, ConfiguratorMouseState{10, 20, 1, 0, 1, 0}, nullptr);
    ConfiguratorClientEvent events[2];
    events[0].kind = 3;
    const u32 codepoint = 0xE9;
    std::memcpy(events[0].payload, &codepoint, sizeof(codepoint));
    events[1].kind = 1;
    const i32 button[3] = {2, 1, 0};
    std::memcpy(events[1].payload, button, sizeof(button));
    configurator_client_send_events(client, events, 2, nullptr);
    configurator_client_send_clipboard(client, "from operator", nullptr);

    ASSERT_TRUE(pumpUntil(client, [&] {
        ConfiguratorMouse mouse;
        configurator_server_get_mouse(server_, &mouse);
        return mouse.x == 10;
    }));
    ConfiguratorMouse mouse;
    configurator_server_get_mouse(server_, &mouse);
    EXPECT_EQ(mouse.y, 20);
    EXPECT_EQ(mouse.left, 1);
    EXPECT_EQ(mouse.right, 0);
    EXPECT_EQ(mouse.middle, 1);
    std::vector<GuiEventRecord> polled(10);
    i32 count = 0;
    ASSERT_TRUE(pumpUntil(client, [&] {
        i32 n = 10;
        configurator_server_poll_events(server_, polled.data() + count, &n);
        count += n;
        return count == 2;
    }));
    EXPECT_EQ(polled[0].kind, 3u);
    u32 cp = 0;
    std::memcpy(&cp, polled[0].payload, sizeof(cp));
    EXPECT_EQ(cp, 0xE9u);
    EXPECT_EQ(polled[1].kind, 1u);
    char text[64];
    ASSERT_TRUE(pumpUntil(client, [&] { return configurator_server_get_clipboard(server_, text, sizeof(text)); }));
    EXPECT_STREQ(text, "from operator");

    // Server to client: access units and the clipboard.
    const std::vector<u8> h264 = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00};
    configurator_server_send_video_frame(server_, h264.data(), static_cast<i32>(h264.size()), 0);
    configurator_server_send_video_frame(server_, h264.data(), static_cast<i32>(h264.size()), 1);
    // Refused: empty, above 8 MiB, unknown codec.
    configurator_server_send_video_frame(server_, h264.data(), 0, 0);
    configurator_server_send_video_frame(server_, h264.data(), 8 * 1024 * 1024 + 1, 0);
    configurator_server_send_video_frame(server_, h264.data(), static_cast<i32>(h264.size()), 2);
    configurator_server_set_clipboard(server_, "from streamer");
    ASSERT_TRUE(pumpUntil(client, [&] { return received.count() == 2; }));
    {
        std::lock_guard lock(received.mutex);
        EXPECT_EQ(received.frames[0], h264);
        EXPECT_EQ(received.codecs[0], 0);
        EXPECT_EQ(received.codecs[1], 1);
    }
    ASSERT_TRUE(pumpUntil(client, [&] { return configurator_client_take_clipboard(client, text, sizeof(text)); }));
    EXPECT_STREQ(text, "from streamer");
    // The clipboard also waits for the com channel.
    std::string out;
    EXPECT_TRUE(configurator_server_take_clipboard_out(server_, &out));
    EXPECT_EQ(out, "from streamer");
    std::this_thread::sleep_for(100ms); // nothing else may arrive: the refused frames were never sent
    EXPECT_EQ(received.count(), 2u);

    // Disconnect: the server drops the flag at once.
    configurator_client_disconnect(client);
    EXPECT_FALSE(configurator_client_is_connected(client));
    EXPECT_TRUE(wait_until([&] { return !serverConnected(); }, 10s));
}

TEST_F(ConfiguratorTls, RefusedPeersFailWhileTheServerServesOthers) {
    ASSERT_NE(startServer(), 0);
    Kavo::test::TestAuthority other(root(), "other");
    struct Case {
        const char* what;
        TlsFiles files;
    };
    // Wrong authority on the client side (server certificate not trusted), a
    // wrong server name, a client certificate of another authority, an
    // expired client certificate.
    TlsFiles otherTrust = other.issue("other-client", {"operator", ""}, kServerName);
    TlsFiles wrongName = clientFiles_;
    wrongName.serverName = "not-the-server.test";
    TlsFiles foreignCert = clientFiles_;
    const TlsFiles foreign = other.issue("foreign", {"intruder", ""}, kServerName);
    foreignCert.certificatePath = foreign.certificatePath;
    foreignCert.keyPath = foreign.keyPath;
    TlsFiles expired = authority_->issue("expired", {"operator", "", -20, -10}, kServerName);
    const std::vector<Case> cases = {{"other authority", otherTrust},
                                     {"wrong server name", wrongName},
                                     {"client certificate of another authority", foreignCert},
                                     {"expired client certificate", expired}};
    ConfiguratorClientHandle* good = makeClient(clientFiles_);
    ASSERT_TRUE(connectClient(good));
    for (const Case& c : cases) {
        const i32 errorsBefore = log_.count("Configurator Error: ");
        ConfiguratorClientHandle* bad = makeClient(c.files);
        // The refused client's thread ends with one error line and never connects.
        EXPECT_TRUE(wait_until(
            [&] {
                configurator_client_connect(bad, "127.0.0.1:0", serverText().c_str(), 640, 480, 1.0f);
                configurator_client_connect(good, "127.0.0.1:0", serverText().c_str(), 1280, 720, 8.0f);
                return log_.count("Configurator Error: ") > errorsBefore;
            },
            15s))
            << c.what << "\n"
            << log_.all();
        // The last call may have started another attempt (a second after the
        // first failed, as a loaded machine takes): it fails the same way, and
        // the client does not stay connected.
        EXPECT_TRUE(wait_until([&] { return !configurator_client_is_connected(bad); }, 15s)) << c.what;
        // The server still serves the good client.
        const std::vector<u8> au = {0, 0, 0, 1, 0x41};
        Received received;
        configurator_client_add_frame_callback(good, on_frame, &received);
        EXPECT_TRUE(pumpUntil(good, [&] {
            configurator_server_send_video_frame(server_, au.data(), static_cast<i32>(au.size()), 0);
            return received.count() > 0;
        })) << c.what;
        configurator_client_remove_frame_callback(good, &received);
        ConfiguratorConfig config;
        configurator_server_get_config(server_, &config);
        EXPECT_EQ(config.width, 1280) << c.what << ": the refused client's Configure was applied";
        EXPECT_EQ(log_.count("Configurator Client Connected"), 1) << c.what;
    }
}

TEST_F(ConfiguratorTls, ClientWithoutCertificateIsRefused) {
    ASSERT_NE(startServer(), 0);
    TlsFiles noCertificate;
    noCertificate.caPath = clientFiles_.caPath;
    RawTlsClient raw(noCertificate, port_);
    // TLS 1.3 finishes the client's side first; the server's refusal ends the connection.
    if (!raw.handshakeError) {
        raw.write(frame_of([] {
            std::vector<u8> p;
            encode(PlayerToZirodavaMessage{Configure{1, 1, 1.0f}}, &p);
            return p;
        }()));
        EXPECT_TRUE(raw.closedByServer());
    }
    EXPECT_FALSE(serverConnected());
    EXPECT_EQ(log_.count("Configurator Client Connected"), 0);
    // The refusal is logged (a warning, at most one a second).
    EXPECT_TRUE(wait_until([&] { return log_.count("Configurator handshake with 127.0.0.1:") > 0; }, 10s))
        << log_.all();
}

TEST_F(ConfiguratorTls, BadFramesEndOnlyThatConnection) {
    ASSERT_NE(startServer(), 0);
    std::vector<u8> configure;
    encode(PlayerToZirodavaMessage{Configure{2, 2, 1.0f}}, &configure);
    struct Case {
        const char* what;
        std::vector<u8> bytes;
    };
    const std::vector<Case> cases = {
        {"oversized announcement", {0xff, 0xff, 0xff, 0xff, 1, 2, 3}},
        {"just above the cap", {0x00, 0x80, 0x00, 0x41, 0}},
        {"zero length", {0, 0, 0, 0, 0, 0, 0, 0}},
        {"garbage payload", frame_of({9, 9, 9, 9, 9})},
        {"truncated Configure", frame_of(std::vector<u8>(configure.begin(), configure.begin() + 7))},
    };
    for (const Case& c : cases) {
        const i32 disconnects = log_.count("Configurator Client Disconnected");
        RawTlsClient raw(clientFiles_, port_);
        ASSERT_FALSE(raw.handshakeError) << raw.handshakeError.message();
        raw.write(c.bytes);
        EXPECT_TRUE(raw.closedByServer()) << c.what;
        EXPECT_TRUE(wait_until([&] { return log_.count("Configurator Client Disconnected") > disconnects; }, 10s))
            << c.what;
    }
    // The server goes on serving.
    ConfiguratorClientHandle* client = makeClient(clientFiles_);
    EXPECT_TRUE(connectClient(client));
}

TEST_F(ConfiguratorTls, SilentClientIsDroppedAfterFiveSeconds) {
    ASSERT_NE(startServer(), 0);
    RawTlsClient raw(clientFiles_, port_);
    ASSERT_FALSE(raw.handshakeError);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(raw.closedByServer());
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, 4500ms);
    EXPECT_TRUE(wait_until([&] { return log_.count("Configurator Client Disconnected: 127.0.0.1:") == 1; }, 10s));
}

// The server restarts on its port, one reserved for this process (no other
// test's, nor one the system hands out meanwhile).
TEST_F(ConfiguratorTls, ClientReconnectsAfterTheServerRestarts) {
    const auto reserved = static_cast<u16>(net::relay::free_loopback_port(SOCK_STREAM));
    ASSERT_NE(reserved, 0);
    const u16 port = startServer(reserved);
    ASSERT_EQ(port, reserved);
    ConfiguratorClientHandle* client = makeClient(clientFiles_);
    configurator_client_add_frame_callback(client, on_frame, &received);
    ASSERT_TRUE(connectClient(client));

    configurator_server_destroy(server_);
    server_ = nullptr;
    // The connection thread notices the closed stream and ends with one error line.
    EXPECT_TRUE(pumpUntil(client, [&] { return !configurator_client_is_connected(client); }));
    ASSERT_EQ(startServer(port), port) << log_.all();
    ASSERT_TRUE(connectClient(client)) << log_.all();
    const std::vector<u8> au = {0, 0, 0, 1, 0x09};
    EXPECT_TRUE(pumpUntil(client, [&] {
        configurator_server_send_video_frame(server_, au.data(), static_cast<i32>(au.size()), 0);
        return received.count() > 0;
    }));
}

TEST_F(ConfiguratorTls, SecondClientTakesOverTheFrames) {
    ASSERT_NE(startServer(), 0);
    ConfiguratorClientHandle* first = makeClient(clientFiles_);
    ConfiguratorClientHandle* second = makeClient(clientFiles_);
    Received& a = received;
    Received& b = secondReceived;
    configurator_client_add_frame_callback(first, on_frame, &a);
    configurator_client_add_frame_callback(second, on_frame, &b);
    ASSERT_TRUE(connectClient(first));
    ASSERT_TRUE(connectClient(second));
    const std::vector<u8> au = {0, 0, 0, 1, 0x21};
    EXPECT_TRUE(pumpUntil(second, [&] {
        configurator_server_send_video_frame(server_, au.data(), static_cast<i32>(au.size()), 0);
        return b.count() > 0;
    }));
    // The first one leaving does not cut off the second. (Frames sent before
    // the second took over may still reach the first until it has left.)
    configurator_client_disconnect(first);
    EXPECT_TRUE(wait_until([&] { return log_.count("Configurator Client Disconnected") == 1; }, 10s));
    const std::size_t firstBefore = a.count();
    const std::size_t secondBefore = b.count();
    EXPECT_TRUE(pumpUntil(second, [&] {
        configurator_server_send_video_frame(server_, au.data(), static_cast<i32>(au.size()), 0);
        return b.count() > secondBefore;
    })) << "the older connection's end cleared the newer one's sender";
    EXPECT_EQ(a.count(), firstBefore);
}

// The listener takes only connections to its address; an address that is no
// IPv4 address leaves the server not listening.
TEST_F(ConfiguratorTls, TheListenAddressLimitsWhereClientsReachTheServer) {
    const u16 port = startServer();
    ASSERT_NE(port, 0);
    asio::io_context io;
    asio::ip::tcp::socket probe(io);
    asio::error_code ec;
    probe.connect({asio::ip::make_address("127.0.0.2"), port}, ec);
    EXPECT_EQ(ec, asio::error::connection_refused) << ec.message();
    probe.close();
    probe.connect({asio::ip::make_address("127.0.0.1"), port}, ec);
    EXPECT_FALSE(ec) << ec.message();

    ConfiguratorServerHandle* second = configurator_server_create();
    configurator_server_set_tls_files(second, serverFiles_);
    configurator_server_set_mdns(second, "", false);
    configurator_server_set_listen_address(second, "localhost");
    configurator_server_start(second, 0);
    EXPECT_EQ(configurator_server_listening_port(second, 10000), 0);
    EXPECT_EQ(log_.count("Failed to bind tcp: localhost:0: "), 1) << log_.all();
    configurator_server_destroy(second);
}

TEST_F(ConfiguratorTls, MissingFilesKeepTheServerFromListening) {
    serverFiles_.keyPath = path("absent.key");
    EXPECT_EQ(startServer(), 0);
    EXPECT_EQ(log_.count("Configurator not listening: invalid key or certificate: no file"), 1) << log_.all();
    ConfiguratorClientHandle* client = makeClient(TlsFiles{path("none.pem"), path("none.pem"), path("none.key"), "x"});
    EXPECT_TRUE(wait_until(
        [&] {
            configurator_client_connect(client, "127.0.0.1:0", "127.0.0.1:9", 1, 1, 1.0f);
            return log_.count("Configurator Error: Failed to add ca cert: no file") > 0;
        },
        10s));
}

// Each of the three files a device, a named pipe nobody writes or a sparse
// file of 20 GB, the other two good: the context is refused at once, naming
// the setting and the file, without reading a byte of it.
TEST_F(ConfiguratorTls, FilesThatAreNoRegularFileOrTooLargeAreRefusedByName) {
    ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0600), 0);
    std::ofstream(path("sparse")).put('\0');
    ASSERT_EQ(::truncate(path("sparse").c_str(), 20ll << 30), 0);
    struct Hostile {
        std::string path;
        std::string why;
    };
    const Hostile hostiles[] = {{"/dev/zero", "is not a regular file"},
                                {path("pipe"), "is not a regular file"},
                                {path("sparse"), "holds 21474836480 bytes, more than the 1048576 it may"}};
    for (const char* setting : {"configurator_ca_path", "configurator_certificate_path", "configurator_key_path"}) {
        for (const Hostile& hostile : hostiles) {
            SCOPED_TRACE(std::string(setting) + " " + hostile.path);
            TlsFiles files = serverFiles_;
            std::string& named = std::string(setting) == "configurator_ca_path"            ? files.caPath
                                 : std::string(setting) == "configurator_certificate_path" ? files.certificatePath
                                                                                           : files.keyPath;
            named = hostile.path;
            std::string error;
            EXPECT_FALSE(make_tls_context(files, TlsRole::server, &error).has_value());
            EXPECT_NE(error.find(std::string(setting) + ": " + hostile.path + " " + hostile.why), std::string::npos)
                << error;
        }
    }
}

TEST_F(ConfiguratorTls, DeploymentScriptCredentialsConnect) {
    // The script a deployment runs, with the files named in kavo.conf.
    const std::string folder = path("deploy");
    const std::string command = "bash " KAVO_SOURCE_DIR "/scripts/make-configurator-certs.sh " + folder +
                                " kavo-configurator operator > " + path("script.log") + " 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << "see " << path("script.log");
    Config::KavoSettings settings;
    settings.configurator_ca_path = folder + "/ca.pem";
    settings.configurator_certificate_path = folder + "/server.pem";
    settings.configurator_key_path = folder + "/server.key";
    serverFiles_ = tls_files_from_settings(settings, TlsRole::server);
    ASSERT_NE(startServer(), 0) << log_.all();
    settings.configurator_certificate_path = folder + "/operator.pem";
    settings.configurator_key_path = folder + "/operator.key";
    ConfiguratorClientHandle* client = makeClient(tls_files_from_settings(settings, TlsRole::client));
    EXPECT_TRUE(connectClient(client)) << log_.all();
}

TEST_F(ConfiguratorTls, ClientFindsTheServerOverMdnsAndConnectsToWhatItFound) {
    ASSERT_NE(startServer(), 0);
    ConfiguratorClientHandle* client = makeClient(clientFiles_);
    configurator_client_set_mdns_interface(client, "127.0.0.1");
    // Servers of concurrent runs announce the same instance name on this host:
    // wait until the listing shows ours.
    ConfiguratorServerInfo found;
    bool listed = wait_until(
        [&] {
            PodVec<ConfiguratorServerInfo> servers;
            configurator_client_get_servers(client, &servers);
            for (i32 i = 0; i < servers.len; ++i) {
                if (servers.data[i].port == port_) {
                    found = servers.data[i];
                }
            }
            return found.port == port_;
        },
        20s);
    ASSERT_TRUE(listed) << "the server was not listed within 20 s";
    EXPECT_STREQ(found.name, "KavoConfigurator._kavo_configurator._tcp");
    EXPECT_EQ(found.address[0], 127);
    EXPECT_EQ(found.address[3], 1);
    const std::string address = std::to_string(found.address[0]) + "." + std::to_string(found.address[1]) + "." +
                                std::to_string(found.address[2]) + "." + std::to_string(found.address[3]) + ":" +
                                std::to_string(found.port);
    EXPECT_TRUE(wait_until(
        [&] {
            configurator_client_connect(client, "127.0.0.1:0", address.c_str(), 800, 600, 4.0f);
            return serverConnected();
        },
        15s));
}

TEST_F(ConfiguratorTls, PortInUseLeavesTheSecondServerNotListening) {
    const u16 port = startServer();
    ASSERT_NE(port, 0);
    // The second keeps the default address, every interface: the first one's
    // listener on 127.0.0.1 holds the port there too, so nothing listens on
    // any address but loopback.
    ConfiguratorServerHandle* second = configurator_server_create();
    configurator_server_set_tls_files(second, serverFiles_);
    configurator_server_set_mdns(second, "", false);
    configurator_server_start(second, port);
    EXPECT_EQ(configurator_server_listening_port(second, 10000), 0);
    EXPECT_EQ(log_.count("Failed to bind tcp: 0.0.0.0:" + std::to_string(port)), 1) << log_.all();
    EXPECT_EQ(log_.count("Configurator listening on: 127.0.0.1:" + std::to_string(port)), 1);
    configurator_server_destroy(second);
    // The first one still serves.
    ConfiguratorClientHandle* client = makeClient(clientFiles_);
    EXPECT_TRUE(connectClient(client));
}

TEST_F(ConfiguratorTls, StalledHandshakeDoesNotKeepOthersOut) {
    ASSERT_NE(startServer(), 0);
    // A peer that opens TCP and never starts TLS.
    asio::io_context io;
    asio::ip::tcp::socket stalled(io);
    stalled.connect({asio::ip::make_address("127.0.0.1"), port_});
    ConfiguratorClientHandle* client = makeClient(clientFiles_);
    EXPECT_TRUE(connectClient(client)) << "a client waited behind a stalled handshake";
    // The stalled peer is dropped once its handshake time is up (10 s).
    std::array<u8, 16> buffer{};
    asio::error_code ec;
    timeval bound{30, 0};
    ::setsockopt(stalled.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof(bound));
    stalled.read_some(asio::buffer(buffer), ec);
    EXPECT_TRUE(ec == asio::error::eof || ec == asio::error::connection_reset) << ec.message();
}

// Anyone who reaches the port can open connections, and each costs the
// streamer a descriptor: the server holds at most 8 in their handshake (16
// in all), 2 of them from one address, a newer connection taking the place
// of the oldest handshake whose client said nothing yet, so that 200 idle
// connections from one host cost 2 descriptors and never keep a client of
// that host out. (The program test opens 2,000 under a 1,024-descriptor limit.)
TEST_F(ConfiguratorTls, IdleConnectionsAreHeldToABoundAndKeepNoClientOut) {
    ASSERT_NE(startServer(), 0);
    asio::io_context io;
    std::vector<asio::ip::tcp::socket> idle;
    for (int i = 0; i < 200; ++i) {
        idle.emplace_back(io);
        idle.back().connect({asio::ip::make_address("127.0.0.1"), port_});
    }
    // The server took every one of them from its backlog.
    ASSERT_TRUE(wait_until(
        [&] {
            const ConfiguratorConnectionCounts c = configurator_server_connection_counts(server_);
            // Every connection but the two held was closed by the server.
            int closed = 0;
            for (asio::ip::tcp::socket& socket : idle) {
                pollfd p{socket.native_handle(), POLLIN, 0};
                closed += ::poll(&p, 1, 0) == 1 ? 1 : 0;
            }
            return c.handshaking == 2 && closed >= 198;
        },
        30s))
        << "held " << configurator_server_connection_counts(server_).held << ", refused "
        << configurator_server_connection_counts(server_).refused;
    EXPECT_EQ(configurator_server_connection_counts(server_).held, 2);
    EXPECT_GE(log_.count("given up for 127.0.0.1:"), 1) << log_.all();
    ConfiguratorClientHandle* client = makeClient(clientFiles_);
    EXPECT_TRUE(connectClient(client)) << "the idle connections kept the client out";
    const ConfiguratorConnectionCounts after = configurator_server_connection_counts(server_);
    EXPECT_LE(after.held, 3);
    EXPECT_LE(after.handshaking, 2);
}
