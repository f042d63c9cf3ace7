// The fleet client against the fake fleet server on loopback: login with
// version 6 and the counter rules across resets, heartbeats, requests,
// TLS failures, frame limits, relay choice by ping. Periods and time-outs
// run on a manual clock; only the client thread's own waits are real.
#include "fake_fleet_server.h"
#include "support/requirement.h"
#include "utils/temp_folder.h"

#include "fleet_client/credentials.h"
#include "fleet_shared/fleet_text.h"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>

#include <gtest/gtest.h>

#include <algorithm>

#include <sys/resource.h>
#include <stdlib.h>

namespace fleet_client_test {
namespace {

using fleet_client::ClientOptions;
using fleet_client::ConnectionSlot;
using fleet_client::FleetClient;
using fleet_client::FleetClientConfig;
using fleet_client::ServerEvent;


std::vector<std::string> kinds(const std::vector<Json>& frames, std::size_t from = 0) {
    std::vector<std::string> out;
    for (std::size_t i = from; i < frames.size(); ++i)
        out.push_back(kind(frames[i]));
    return out;
}

struct Harness {
    // adjust: changes the options and the server address before the client is made.
    explicit Harness(bool relay_selection = false, const std::string& certificate = "server",
                     fleet_shared::ConnectionType type = fleet_shared::ConnectionType::Operator,
                     const std::function<void(ClientOptions&, std::string&)>& adjust = {})
        : server(certificate) {
        ClientOptions options;
        options.clock = clock;
        options.credentials_folder = kCredentials + "/kavo/fleet";
        FleetClientConfig config;
        config.authentication_method.token = "token-1";
        config.connection_type = type;
        std::string address = server.address();
        if (adjust)
            adjust(options, address);
        client = FleetClient::create(address, config, slot, induce, relay_selection, options);
    }

    // One frame of the plug-in: advance the clock, then update.
    void frame(std::chrono::milliseconds step) {
        clock->advance(step);
        client->update(host, induce, false);
    }

    void log_in() {
        frame(1ms);
        ASSERT_TRUE(eventually([&] { return client->is_authenticated(); })) << client->authentication_status();
    }

    // Waits until the server has applied every command sent so far and the
    // client has handled every answer the server wrote so far: the server
    // takes commands in order and answers a frame before reporting it, so a
    // form sent now reaches the client behind all of them, and the client
    // logs it (a logged-in client only).
    void settle() {
        static const std::string kMarker = "Message not supported? DisconnectResponse(SessionNotFound)";
        const std::size_t seen = logs.count(kMarker);
        server.command({{"cmd", "send_form"}, {"expr", "{'DisconnectResponse': 'SessionNotFound'}"}});
        ASSERT_TRUE(logs.wait_for(kMarker, seen + 1));
    }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<ConnectionSlot> slot = std::make_shared<ConnectionSlot>();
    std::shared_ptr<std::atomic<bool>> induce = std::make_shared<std::atomic<bool>>(false);
    LogCollector logs;
    FakeHost host;
    FakeFleetServer server;
    std::unique_ptr<FleetClient> client;
};

TEST(FleetClient, LogsInWithVersionSixThenKeepsTheHeartbeatPeriod) {
    Harness h;
    ASSERT_TRUE(h.client);
    EXPECT_EQ(h.client->authentication_status(), "Authentication not yet attempted");
    EXPECT_FALSE(h.client->vehicle_list_requested_recently());
    h.log_in();
    ASSERT_TRUE(h.server.wait_frames(2));
    const auto frames = h.server.frames();
    EXPECT_EQ(kinds(frames), (std::vector<std::string>{"AuthenticationRequest", "Heartbeat"}));
    const Json& login = frames[0]["Unauthenticated"]["AuthenticationRequest"];
    EXPECT_EQ(login.dump(), R"({"authentication_method":{"IdToken":"token-1"},"connection_counter":null,)"
                            R"("connection_type":"Operator","old_connection_id":null,"protocol_version":6})");
    EXPECT_EQ(h.client->authentication_status().rfind("Connected to 127.0.0.1:", 0), 0u);
    EXPECT_TRUE(h.logs.wait_for("Auth state changed: \"Connected to 127.0.0.1:"));
    // The first success sets the counter to 1 and keeps the identity.
    {
        std::lock_guard lock(h.slot->mutex);
        EXPECT_EQ(h.slot->connection_counter, 1);
        ASSERT_TRUE(h.slot->old_connection_id);
    }
    // 1500 ms and 2000 ms later nothing; 2001 ms after the last run both heartbeats.
    h.frame(1500ms);
    h.frame(500ms);
    h.frame(1ms);
    ASSERT_TRUE(h.server.wait_frames(4));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(kinds(h.server.frames(), 2), (std::vector<std::string>{"Heartbeat", "AuthenticatedHeartbeat"}));
}

TEST(FleetClient, NoLoginAndNoRequestsWhileLoggedOut) {
    Harness h;
    h.server.command({{"cmd", "login"}, {"mode", "none"}});
    h.frame(1ms);
    ASSERT_TRUE(h.server.wait_frames(2));
    const auto refused = h.client->control_vehicle_by_name("V1");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->text(), "Fleet Client is not authenticated");
    h.client->request_vehicle_list();
    h.client->disconnect_session(fleet_shared::SessionId{});
    EXPECT_TRUE(h.client->vehicle_list_requested_recently());
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(kinds(h.server.frames()), (std::vector<std::string>{"AuthenticationRequest", "Heartbeat"}));
}

TEST(FleetClient, SilenceResetsTheClientAndTheNextLoginRaisesTheCounter) {
    Harness h;
    h.server.command({{"cmd", "mute"}, {"heartbeat", true}, {"authenticated", true}});
    h.log_in();
    ASSERT_TRUE(h.server.wait_frames(2));
    // Exactly 10 s after the last answer (the creation) nothing happens.
    h.frame(10s - 1ms);
    EXPECT_EQ(h.logs.count("Resetting Fleet Client"), 0u);
    h.frame(1ms);
    EXPECT_EQ(h.logs.count("Resetting Fleet Client: No heartbeat response from server"), 1u);
    EXPECT_FALSE(h.client->is_authenticated());
    h.frame(1ms);
    ASSERT_TRUE(eventually([&] { return h.client->is_authenticated(); }));
    ASSERT_TRUE(wait_frames_of_kind(h.server, "AuthenticationRequest", 2));
    const auto frames = h.server.frames();
    std::vector<Json> logins;
    for (const auto& f : frames)
        if (kind(f) == "AuthenticationRequest")
            logins.push_back(f["Unauthenticated"]["AuthenticationRequest"]);
    ASSERT_EQ(logins.size(), 2u);
    EXPECT_EQ(logins[1]["connection_counter"], 2);
    EXPECT_EQ(logins[1]["old_connection_id"].dump(),
              R"([{"connection_type":"Vehicle","id":"h:03030303030303030303030303030303"},[1,2,3]])");
    std::lock_guard lock(h.slot->mutex);
    EXPECT_EQ(h.slot->connection_counter, 2);
}

// The connections that frames of `frame_kind` came on, in order.
std::vector<int> connections_of(FakeFleetServer& server, const std::string& frame_kind) {
    std::vector<int> out;
    for (const Json& e : server.events.snapshot())
        if (e.at("event") == "frame" && kind(e.at("form")) == frame_kind)
            out.push_back(e.at("conn").get<int>());
    return out;
}

// A login the server refuses (UnknownError) or leaves unanswered is tried
// again at the next login period, on the same connection, and that one's
// success logs the client in; nothing waits for the heartbeat's reset.
TEST(FleetClient, ARefusedOrUnansweredLoginIsTriedAgainAtTheNextPeriodOnTheSameConnection) {
    for (const std::string mode : {"unknown", "none"}) {
        SCOPED_TRACE(mode);
        Harness h;
        h.server.command({{"cmd", "login"}, {"mode", mode}, {"times", 1}});
        ASSERT_TRUE(h.server.events.wait(
            [&](const auto& events) {
                return std::any_of(events.begin(), events.end(), [&](const Json& e) {
                    return e.at("event") == "login_mode" && e.at("mode") == mode;
                });
            },
            kEventLimit))
            << "the server took the login mode";
        h.frame(1ms);
        ASSERT_TRUE(wait_frames_of_kind(h.server, "AuthenticationRequest"));
        if (mode == "unknown")
            ASSERT_TRUE(h.logs.wait_for("Auth state changed: \"Authentication not yet attempted\""));
        h.frame(2000ms); // the period has not passed
        h.frame(1ms);
        ASSERT_TRUE(eventually([&] { return h.client->is_authenticated(); })) << h.client->authentication_status();
        // The server answers a frame before the test hears of it: the second
        // login's event may come after the answer it brought.
        ASSERT_TRUE(eventually([&] { return connections_of(h.server, "AuthenticationRequest").size() >= 2; }));
        const std::vector<int> logins = connections_of(h.server, "AuthenticationRequest");
        ASSERT_EQ(logins.size(), 2u);
        EXPECT_EQ(logins[0], logins[1]);
        EXPECT_EQ(h.logs.count("Resetting Fleet Client"), 0u);
    }
}

// A second answer to a login on the same connection replaces the session
// token while requests signed with the old one still wait in the queue (the
// writer is busy with an upload the server does not read yet): they go out
// under the new token, none dropped.
TEST(FleetClient, RequestsQueuedBeforeTheTokenWasRenewedGoOutUnderTheNewOne) {
    Harness h;
    h.log_in();
    ASSERT_TRUE(h.server.wait_frames(2));
    h.server.command({{"cmd", "reading"}, {"paused", true}});
    ASSERT_NO_FATAL_FAILURE(h.settle());
    fleet_shared::VehicleId vehicle;
    vehicle.bytes.fill(2);
    // More than the sockets' buffers take: the writer waits inside it.
    ASSERT_FALSE(h.client->upload_project(vehicle, std::vector<std::uint8_t>(std::size_t{8} << 20, 0)));
    fleet_shared::RequestId request;
    request.bytes.fill(5);
    ASSERT_FALSE(h.client->send_control_setup_links_response(request, {fleet_shared::PublicKey{}}, std::nullopt));
    h.client->disconnect_session(fleet_shared::SessionId{});
    ASSERT_FALSE(h.client->upload_project(vehicle, {1, 2, 3}));
    h.server.command(
        {{"cmd", "send_form"},
         {"expr", "{'AuthenticationResponse': {'Success': {'session_token': K(8), 'connection_id': "
                  "[{'id': U(3), 'connection_type': 'Vehicle'}, [1, 2, 3]], 'protocol_version': 6}}}"}});
    ASSERT_NO_FATAL_FAILURE(h.settle()); // the new token is in place
    h.server.command({{"cmd", "reading"}, {"paused", false}});
    // A heartbeat period queues behind the three requests.
    const std::size_t heartbeats = connections_of(h.server, "Heartbeat").size();
    h.frame(2001ms);
    ASSERT_TRUE(wait_frames_of_kind(h.server, "Heartbeat", heartbeats + 1));
    std::vector<std::string> signed_kinds;
    for (const Json& form : h.server.frames()) {
        if (!form.contains("Authenticated") || kind(form) == "AuthenticatedHeartbeat")
            continue;
        const std::string k = kind(form);
        const bool renewed = form["Authenticated"]["session_token"] == Json(std::vector<int>(32, 8));
        const Json& message = form["Authenticated"]["message"];
        const bool large = k == "ProjectRequest" && message["ProjectRequest"]["UploadProject"]["data"].is_string() &&
                           message["ProjectRequest"]["UploadProject"]["data"].get<std::string>().rfind("size:", 0) == 0;
        signed_kinds.push_back(k + (large ? " large" : "") + (renewed ? " renewed" : ""));
    }
    EXPECT_EQ(signed_kinds, (std::vector<std::string>{"ProjectRequest large", "SetupLinksResponse renewed",
                                                      "DisconnectRequest renewed", "ProjectRequest renewed"}));
}

// A login answer in the form the fake server writes, with session token
// `token` (a Python expression of its 32 bytes).
std::string login_success(const std::string& token) {
    return "{'AuthenticationResponse': {'Success': {'session_token': " + token +
           ", 'connection_id': [{'id': U(3), 'connection_type': 'Vehicle'}, [1, 2, 3]], 'protocol_version': 6}}}";
}

// The frames of the server whose form is signed with `token` and is of
// `frame_kind`.
std::size_t signed_with(FakeFleetServer& server, const std::string& frame_kind, const Json& token) {
    std::size_t n = 0;
    for (const Json& form : server.frames())
        if (kind(form) == frame_kind && form.contains("Authenticated") && form["Authenticated"]["session_token"] == token)
            ++n;
    return n;
}

// A server answering logins nobody sent, each with a new token: every line
// that costs is rate-limited with its count, and the client keeps only the
// newest replaced tokens. A request queued (behind an upload the server does
// not read yet) under the token of before the storm is dropped, not kept
// with every token since; one queued after it goes out under the newest.
TEST(FleetClient, UnaskedLoginAnswersLogBoundedLinesAndKeepOnlyTheNewestTokens) {
    Harness h;
    h.log_in();
    ASSERT_TRUE(h.server.wait_frames(2));
    h.server.command({{"cmd", "reading"}, {"paused", true}});
    ASSERT_NO_FATAL_FAILURE(h.settle());
    fleet_shared::VehicleId vehicle;
    vehicle.bytes.fill(2);
    ASSERT_FALSE(h.client->upload_project(vehicle, std::vector<std::uint8_t>(std::size_t{8} << 20, 0)));
    fleet_shared::RequestId before;
    before.bytes.fill(5);
    ASSERT_FALSE(h.client->send_control_setup_links_response(before, {fleet_shared::PublicKey{}}, std::nullopt));
    const auto start = std::chrono::steady_clock::now();
    const int storm = 500;
    h.server.command({{"cmd", "send_form"}, {"times", storm}, {"expr", login_success("[i & 255, i >> 8] + [7] * 30")}});
    ASSERT_TRUE(h.server.events.wait(
        [](const auto& events) {
            return std::any_of(events.begin(), events.end(), [](const Json& e) { return e.at("event") == "sent"; });
        },
        kEventLimit));
    ASSERT_NO_FATAL_FAILURE(h.settle()); // every answer is handled
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto bound = static_cast<std::size_t>(fleet_client::kRepeatableBurst + seconds + 1);
    std::printf("%d unasked login answers in %.1f s\n", storm, seconds);
    EXPECT_LE(h.logs.count("Session token renewed by the server"), bound);
    EXPECT_LE(h.logs.count("ServerMessage::AuthenticationResponse"), bound);
    // The next line that goes out, once the limit lets one through, counts
    // the ones held back.
    int extra = 0;
    ASSERT_TRUE(eventually([&] {
        ++extra;
        h.server.command(
            {{"cmd", "send_form"}, {"expr", login_success("[" + std::to_string(extra % 250) + ", 2] + [7] * 30")}});
        std::this_thread::sleep_for(200ms);
        return h.logs.count("Session token renewed by the server (") == 1;
    })) << "the lines held back are counted";
    h.server.command({{"cmd", "send_form"}, {"expr", login_success("[243, 1] + [7] * 30")}});
    ASSERT_NO_FATAL_FAILURE(h.settle());
    fleet_shared::RequestId after;
    after.bytes.fill(6);
    ASSERT_FALSE(h.client->send_control_setup_links_response(after, {fleet_shared::PublicKey{}}, std::nullopt));
    // Behind them in the queue: the heartbeat of the next period.
    const std::size_t heartbeats = connections_of(h.server, "Heartbeat").size();
    h.frame(2001ms);
    h.server.command({{"cmd", "reading"}, {"paused", false}});
    ASSERT_TRUE(wait_frames_of_kind(h.server, "Heartbeat", heartbeats + 1));
    Json newest = Json::array({243, 1});
    for (int b = 0; b < 30; ++b)
        newest.push_back(7);
    EXPECT_EQ(signed_with(h.server, "SetupLinksResponse", newest), 1u);
    EXPECT_EQ(connections_of(h.server, "SetupLinksResponse").size(), 1u) << "the request of before the storm is dropped";
}

// A login queued while the session was logged out (the server had answered
// UnknownError unasked) is still waiting behind an upload when the next
// answer logs the session in: it is not sent. Logins go out in every state
// but the logged-in one.
TEST(FleetClient, ALoginStillQueuedWhenTheSessionLogsInIsNotSent) {
    Harness h;
    h.log_in();
    ASSERT_TRUE(h.server.wait_frames(2));
    h.server.command({{"cmd", "reading"}, {"paused", true}});
    ASSERT_NO_FATAL_FAILURE(h.settle());
    fleet_shared::VehicleId vehicle;
    vehicle.bytes.fill(2);
    ASSERT_FALSE(h.client->upload_project(vehicle, std::vector<std::uint8_t>(std::size_t{8} << 20, 0)));
    h.server.command({{"cmd", "send_form"}, {"expr", "{'AuthenticationResponse': 'UnknownError'}"}});
    ASSERT_TRUE(eventually([&] { return !h.client->is_authenticated(); }));
    h.frame(2001ms); // a login (and a heartbeat) queue behind the upload
    h.server.command({{"cmd", "send_form"}, {"expr", login_success("K(8)")}});
    ASSERT_TRUE(eventually([&] { return h.client->is_authenticated(); }));
    const std::size_t heartbeats = connections_of(h.server, "Heartbeat").size();
    h.frame(2001ms); // a heartbeat behind everything queued before
    h.server.command({{"cmd", "reading"}, {"paused", false}});
    ASSERT_TRUE(wait_frames_of_kind(h.server, "Heartbeat", heartbeats + 2));
    EXPECT_EQ(connections_of(h.server, "AuthenticationRequest").size(), 1u);
    EXPECT_GE(h.logs.count("Dropping a login queued before the session was logged in"), 1u);
}

TEST(FleetClient, AcceptedWithThreeLinksGivesTheFirstThreeOfEightKeyPairs) {
    Harness h;
    h.server.command({{"cmd", "accept"}, {"link_count", 3}, {"has_project", true}});
    h.log_in();
    ASSERT_FALSE(h.client->control_vehicle_by_name("V1"));
    ServerEvent event;
    ASSERT_TRUE(eventually([&] { return h.client->try_receive(event) == FleetClient::Receive::Event; }));
    ASSERT_TRUE(std::holds_alternative<fleet_client::event::ControlAccepted>(event));
    const auto& accepted = std::get<fleet_client::event::ControlAccepted>(event);
    ASSERT_TRUE(wait_frames_of_kind(h.server, "ControlVehicleByNameRequest"));
    Json request;
    for (const auto& f : h.server.frames())
        if (kind(f) == "ControlVehicleByNameRequest")
            request = f["Authenticated"]["message"]["ControlVehicleByNameRequest"];
    ASSERT_EQ(request["pub_keys"].size(), 8u);
    std::set<std::string> distinct;
    for (const auto& key : request["pub_keys"])
        distinct.insert(key.dump());
    EXPECT_EQ(distinct.size(), 8u);
    ASSERT_EQ(accepted.key_pairs.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        std::vector<int> sent = request["pub_keys"][i].get<std::vector<int>>();
        EXPECT_TRUE(std::equal(sent.begin(), sent.end(), accepted.key_pairs[i].public_key().bytes.begin()));
        EXPECT_EQ(accepted.key_pairs[i].public_key(), fleet_shared::x25519_public_key(accepted.key_pairs[i].private_key()));
    }
    EXPECT_EQ(accepted.vehicle_name, "V1");
    EXPECT_TRUE(accepted.has_project);
}

// The fake server's project store through the real client: an upload for a
// vehicle the server granted no session for is refused; one after a grant
// is kept, and the next grant, saying so, brings the stored bytes.
TEST(FleetClient, AStoredProjectComesWithTheNextGrantOfItsVehicle) {
    Harness h;
    h.server.command({{"cmd", "accept"}, {"link_count", 1}});
    h.log_in();
    fleet_shared::VehicleId vehicle;
    vehicle.bytes.fill(2);
    ASSERT_FALSE(h.client->upload_project(vehicle, {1, 2, 3}));
    EXPECT_TRUE(h.logs.wait_for("Project Response not supported? NoConnectionFoundForVehicleId"));

    ServerEvent event;
    const auto next_event = [&] {
        return eventually([&] { return h.client->try_receive(event) == FleetClient::Receive::Event; });
    };
    ASSERT_FALSE(h.client->control_vehicle_by_name("V1"));
    ASSERT_TRUE(next_event());
    ASSERT_TRUE(std::holds_alternative<fleet_client::event::ControlAccepted>(event));
    EXPECT_FALSE(std::get<fleet_client::event::ControlAccepted>(event).has_project);
    ASSERT_FALSE(h.client->upload_project(vehicle, {7, 0, 255}));
    EXPECT_TRUE(h.logs.wait_for("ProjectUpload was Successful!"));

    ASSERT_FALSE(h.client->control_vehicle_by_name("V1"));
    ASSERT_TRUE(next_event());
    ASSERT_TRUE(std::holds_alternative<fleet_client::event::ControlAccepted>(event));
    EXPECT_TRUE(std::get<fleet_client::event::ControlAccepted>(event).has_project);
    ASSERT_TRUE(next_event());
    ASSERT_TRUE(std::holds_alternative<fleet_client::event::ProjectData>(event));
    EXPECT_EQ(std::get<fleet_client::event::ProjectData>(event).data, (std::vector<std::uint8_t>{7, 0, 255}));
    // Both uploads reached the server (its report of the second may come
    // after the answer the client acted on).
    ASSERT_TRUE(wait_frames_of_kind(h.server, "ProjectRequest", 2));
    Json upload;
    for (const auto& f : h.server.frames())
        if (kind(f) == "ProjectRequest")
            upload = f["Authenticated"]["message"]["ProjectRequest"]["UploadProject"];
    EXPECT_EQ(upload["data"], "h:0700ff");
}

TEST(FleetClient, AReplacedRequestsAnswerAndTooManyLinksAreRequestFailed) {
    Harness h;
    h.log_in();
    ASSERT_FALSE(h.client->control_vehicle_by_name("V1"));
    ASSERT_FALSE(h.client->control_vehicle_by_name("V1")); // replaces the first
    ASSERT_TRUE(h.server.wait_frames(4));
    std::vector<std::string> ids;
    for (const auto& f : h.server.frames())
        if (kind(f) == "ControlVehicleByNameRequest")
            ids.push_back(f["Authenticated"]["message"]["ControlVehicleByNameRequest"]["request_id"].get<std::string>().substr(2));
    ASSERT_EQ(ids.size(), 2u);
    auto accepted = [&](const std::string& id, int links) {
        return "{'ControlVehicleResponse': {'Accepted': {'request_id': bytes.fromhex('" + id +
               "'), 'vehicle_id': U(2), 'session_id': U(4), 'link_count': " + std::to_string(links) +
               ", 'relay_server_info': relay(1)}}}";
    };
    h.server.command({{"cmd", "send_form"}, {"expr", accepted(ids[0], 2)}});
    h.server.command({{"cmd", "send_form"}, {"expr", accepted(ids[1], 9)}});
    std::vector<std::size_t> got;
    ServerEvent event;
    ASSERT_TRUE(eventually([&] {
        while (h.client->try_receive(event) == FleetClient::Receive::Event)
            got.push_back(event.index());
        return got.size() >= 2;
    }));
    EXPECT_EQ(got, (std::vector<std::size_t>{14, 14})); // RequestFailed twice
    EXPECT_TRUE(h.logs.wait_for("with link count 9 above the 8 keys offered"));
}

TEST(FleetClient, AnOversizedFrameEndsReading) {
    Harness h;
    h.log_in();
    h.server.command({{"cmd", "send"}, {"hex", "0100200300000000"}});
    EXPECT_TRUE(h.logs.wait_for("Message size 52428801 exceeds max 52428800"));
    const auto before = h.logs.count("ServerMessage::");
    h.server.command({{"cmd", "send_form"}, {"expr", "{'DisconnectVehicleRequest': 'Normal'}"}});
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(h.logs.count("ServerMessage::"), before);
}

TEST(FleetClient, UndecodableFramesAreSkippedWithAWarning) {
    Harness h;
    h.log_in();
    h.server.command({{"cmd", "send"}, {"hex", "0000000000000000"}});
    h.server.command({{"cmd", "send_form"}, {"expr", "{'DisconnectResponse': 'SessionNotFound'}"}});
    EXPECT_TRUE(h.logs.wait_for("Failed to read message, version missmatch? Error: Eof"));
    EXPECT_TRUE(h.logs.wait_for("Message not supported? DisconnectResponse(SessionNotFound)"));
}

TEST(FleetClient, ServerCertificatesThatFailVerificationAreRetriedASecondLater) {
    for (const std::string certificate : {"foreign", "wrong_name", "expired"}) {
        Harness h(false, certificate);
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(h.logs.wait_for("TLS connection failed: ", 2)) << certificate;
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_GE(took, 900ms) << certificate;
        EXPECT_FALSE(h.client->is_authenticated());
    }
}

TEST(FleetClient, MissingCredentialsGiveNoClientAndOneLogLine) {
    LogCollector logs;
    // The client logs a cause once per process: each run names a folder of
    // its own, so a repeated run sees its own first line.
    static int run = 0;
    const std::string folder = "/nonexistent/" + std::to_string(::getpid()) + "-" + std::to_string(++run) + "/kavo/fleet";
    ClientOptions options;
    options.credentials_folder = folder;
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(FleetClient::create("127.0.0.1:1", {}, std::make_shared<ConnectionSlot>(),
                                         std::make_shared<std::atomic<bool>>(false), false, options));
    EXPECT_EQ(logs.count("Invalid Fleet Client certificates: cannot read " + folder + "/ca.der"), 1u);
}

// With neither XDG_DATA_HOME nor HOME the credentials folder is the
// program's data folder all the same (the user's home from the password
// database), never a path relative to the working folder.
TEST(FleetClient, TheCredentialsFolderIsAbsoluteWithoutXdgDataHomeOrHome) {
    std::map<std::string, std::string> saved;
    for (const char* name : {"XDG_DATA_HOME", "HOME"}) {
        if (const char* value = ::getenv(name))
            saved[name] = value;
        ::unsetenv(name);
    }
    const std::filesystem::path folder = fleet_client::default_credentials_folder();
    for (const auto& [name, value] : saved)
        ::setenv(name.c_str(), value.c_str(), 1);
    EXPECT_TRUE(folder.empty() || folder.is_absolute()) << folder;
    EXPECT_FALSE(folder.empty()) << "the password database names this user's home";
    EXPECT_EQ(folder.filename(), "fleet");
}

// Every kind's message and debug texts, with the characters the quoted
// form escapes.
TEST(FleetClientError, TextsOfEveryKind) {
    using fleet_client::FleetClientError;
    struct Case {
        FleetClientError error;
        const char* text;
        const char* debug;
    };
    const fleet_shared::ClientMessage unsent = fleet_shared::Authenticated{{}, fleet_shared::ListVehiclesRequest{}};
    const Case cases[] = {
        {FleetClientError::io("connection reset by peer"), "Io Error: `connection reset by peer`",
         "IoError(\"connection reset by peer\")"},
        {FleetClientError::send(unsent), "SendError: `channel closed`", "SendError(SendError { .. })"},
        {FleetClientError::tls("certificate verify failed"), "TlsError certificate verify failed",
         "TlsError(\"certificate verify failed\")"},
        {FleetClientError::address("fleet.test:99999"), "AddressError \"fleet.test:99999\"",
         "AddressError(\"fleet.test:99999\")"},
        {FleetClientError::address("say \"hi\" C:\\x"), "AddressError \"say \\\"hi\\\" C:\\\\x\"",
         "AddressError(\"say \\\"hi\\\" C:\\\\x\")"},
        {FleetClientError::address(std::string("a\tb\rc\nd\0e\x01" "f\x7f", 12)),
         "AddressError \"a\\tb\\rc\\nd\\0e\\u{1}f\\u{7f}\"", "AddressError(\"a\\tb\\rc\\nd\\0e\\u{1}f\\u{7f}\")"},
        {FleetClientError::authentication(), "Fleet Client is not authenticated", "AuthenticationError"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.error.text(), c.text);
        EXPECT_EQ(c.error.debug_text(), c.debug);
    }
    // A refused send gives back the very request, which its texts never show.
    const auto refused = FleetClientError::send(unsent);
    ASSERT_NE(refused.unsent(), nullptr);
    EXPECT_EQ(*refused.unsent(), unsent);
    EXPECT_EQ(refused.kind(), FleetClientError::Kind::SendError);
}

// The process's CPU time so far (every thread).
std::chrono::microseconds process_cpu_time() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return std::chrono::seconds(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           std::chrono::microseconds(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// The plug-in stops reading events while the server keeps sending: the
// client thread waits for room (the server held back through the stream)
// instead of spinning, and every event arrives once the plug-in reads again.
TEST(FleetClient, AFullEventQueueIsWaitedOnWithoutSpinning) {
    Harness h;
    h.log_in();
    constexpr int kSent = 24; // more than the queue's 16
    for (int i = 0; i < kSent; ++i)
        h.server.command({{"cmd", "send_form"}, {"expr", "{'DisconnectVehicleRequest': 'Normal'}"}});
    // The queue is full; the reader has read one event more and waits with it.
    ASSERT_TRUE(eventually([&] { return h.client->waiting_events() == fleet_client::kQueueCapacity; }));
    std::this_thread::sleep_for(100ms);
    const auto cpu_before = process_cpu_time();
    std::this_thread::sleep_for(2s);
    const auto spent = process_cpu_time() - cpu_before;
    // A thread spinning gets far more than this even on a loaded machine.
    EXPECT_LT(spent, 250ms) << "CPU time while waiting for room: " << spent.count() << " us";
    int received = 0;
    ASSERT_TRUE(eventually([&] {
        ServerEvent event;
        while (h.client->try_receive(event) == FleetClient::Receive::Event)
            received += std::holds_alternative<fleet_client::event::DisconnectVehicle>(event);
        return received == kSent;
    })) << received;
}

// Credentials that became unreadable while the server went silent: the
// silence asks for a reset every frame, and each reset would read the
// credential files again. The tries wait a second between them.
TEST(FleetClient, UnreadableCredentialsAreTriedAgainOnlyEverySecond) {
    const Kavo::test::ScopedTempFolder temp("credentials");
    ASSERT_TRUE(temp.made());
    const std::filesystem::path folder(temp.root());
    const std::filesystem::path credentials = folder / "kavo" / "fleet";
    std::filesystem::create_directories(credentials);
    std::filesystem::copy(kCredentials + "/kavo/fleet", credentials,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    Harness h(false, "server", fleet_shared::ConnectionType::Operator,
              [&](ClientOptions& options, std::string&) { options.credentials_folder = credentials; });
    h.log_in();
    // The answer to the login's heartbeat is stamped (at the login's frame)
    // and the server is silent before the clock moves on.
    ASSERT_TRUE(wait_frames_of_kind(h.server, "Heartbeat"));
    h.server.command({{"cmd", "mute"}, {"heartbeat", true}, {"authenticated", true}});
    h.settle();
    std::filesystem::remove(credentials / "ca.der");
    h.frame(10s); // the last answer is 10 s old: not yet silent
    EXPECT_EQ(h.logs.count("Resetting Fleet Client"), 0u);
    // 42 frames of 100 ms in which the server stays silent.
    for (int i = 0; i < 42; ++i)
        h.frame(100ms);
    const auto resets = h.logs.count("Resetting Fleet Client: No heartbeat response from server");
    EXPECT_GE(resets, 4u);
    EXPECT_LE(resets, 5u);
    EXPECT_EQ(h.logs.count("Invalid Fleet Client certificates: "), resets);
    // Readable again: the next try makes the new client.
    std::filesystem::copy_file(kCredentials + "/kavo/fleet/ca.der", credentials / "ca.der");
    h.frame(1s);
    EXPECT_EQ(h.logs.count("Resetting Fleet Client: No heartbeat response from server"), resets + 1);
    EXPECT_EQ(h.logs.count("Invalid Fleet Client certificates: "), resets);
}

struct EchoRelay {
    std::string host;
    int delay_ms;
    bool silent = false;
};

// Starts the fake's UDP echoes and has the server list them as relays 1, 2, ...
void list_relays(Harness& h, const std::vector<EchoRelay>& relays) {
    Json list = Json::array();
    for (std::size_t i = 0; i < relays.size(); ++i) {
        h.server.command({{"cmd", "udp_relay"},
                          {"host", relays[i].host},
                          {"delay_ms", relays[i].delay_ms},
                          {"silent", relays[i].silent}});
        ASSERT_TRUE(h.server.events.wait([&](const auto& e) {
            return static_cast<std::size_t>(std::count_if(
                       e.begin(), e.end(), [](const Json& j) { return j.at("event") == "udp_relay"; })) > i;
        }));
    }
    for (const auto& e : h.server.events.snapshot())
        if (e.at("event") == "udp_relay")
            list.push_back({list.size() + 1, e.at("host"), e.at("port")});
    h.server.command({{"cmd", "relays"}, {"list", list}});
}

std::string preferred_line(Harness& h) {
    std::string preferred;
    for (const auto& l : h.logs.lines.snapshot())
        if (l.text.rfind("Preferred Relays [", 0) == 0)
            preferred = l.text;
    return preferred;
}

// Lists the relays, logs in and steps at frame rate until the measurement
// ends (real time for the pings); the "Preferred Relays [...]" line.
std::string measure_relays(Harness& h, const std::vector<EchoRelay>& relays) {
    list_relays(h, relays);
    if (::testing::Test::HasFatalFailure())
        return {};
    h.log_in();
    EXPECT_TRUE(eventually([&] {
        h.frame(1ms);
        return h.logs.count("Preferred Relays [") > 0;
    }));
    return preferred_line(h);
}

std::size_t count_kind(Harness& h, const std::string& wanted) {
    const auto frames = h.server.frames();
    return static_cast<std::size_t>(
        std::count_if(frames.begin(), frames.end(), [&](const Json& f) { return kind(f) == wanted; }));
}

// The relays of a "[(RelayId(...), 5.123ms), ...]" line: id text to
// milliseconds.
std::map<std::string, double> relay_round_trips(const std::string& line) {
    std::map<std::string, double> out;
    for (auto at = line.find("(RelayId("); at != std::string::npos; at = line.find("(RelayId(", at + 1)) {
        const auto idEnd = line.find("), ", at);
        if (idEnd == std::string::npos)
            break;
        out[line.substr(at + 1, idEnd + 1 - (at + 1))] = std::strtod(line.c_str() + idEnd + 3, nullptr);
    }
    return out;
}

std::string relay_id_text(int n) {
    char b[8];
    std::snprintf(b, sizeof b, "%02x", n);
    const std::string x(b);
    return "RelayId(" + x + x + x + x + "-" + x + x + "-" + x + x + "-" + x + x + "-" + x + x + x + x + x + x + ")";
}

// Judges a measurement on the round trips this run measured (a loaded
// machine adds its own delays): every relay answered, none faster than its
// echo's delay, and kept are exactly those whose mean lies below the best
// mean plus 15 ms.
void expect_choice_by_round_trips(Harness& h, const std::vector<EchoRelay>& relays, const std::string& preferred) {
    std::string measuredLine;
    for (const auto& l : h.logs.lines.snapshot())
        if (l.text.rfind("Relay round trips [", 0) == 0)
            measuredLine = l.text;
    const auto measured = relay_round_trips(measuredLine);
    const auto kept = relay_round_trips(preferred);
    ASSERT_EQ(measured.size(), relays.size()) << measuredLine;
    double best = 1e9;
    for (const auto& [id, ms] : measured)
        best = std::min(best, ms);
    for (std::size_t i = 0; i < relays.size(); ++i) {
        const std::string id = relay_id_text(static_cast<int>(i + 1));
        SCOPED_TRACE(id);
        ASSERT_EQ(measured.count(id), 1u) << measuredLine;
        EXPECT_GE(measured.at(id), relays[i].delay_ms - 0.5) << measuredLine;
        EXPECT_EQ(kept.count(id) == 1, measured.at(id) < best + 15.0) << measuredLine << "\n" << preferred;
        if (kept.count(id) == 1)
            EXPECT_EQ(kept.at(id), measured.at(id));
    }
}

// On an idle machine the relays of 0 and 10 ms are kept and those of 20
// and 60 ms left.
TEST(FleetClient, RelayChoiceKeepsTheRelaysWithin15MsOfTheBest) {
    Harness h(true, "server", fleet_shared::ConnectionType::Vehicle);
    const std::vector<EchoRelay> relays{{"127.0.0.2", 0}, {"127.0.0.3", 10}, {"127.0.0.4", 20}, {"127.0.0.5", 60}};
    const std::string preferred = measure_relays(h, relays);
    expect_choice_by_round_trips(h, relays, preferred);
    // The report leaves more than 5 s later; the answer ends the reporting.
    const auto before = h.server.frames().size();
    h.frame(5s);
    h.frame(1ms);
    ASSERT_TRUE(eventually([&] {
        const auto frames = h.server.frames();
        return std::any_of(frames.begin() + static_cast<long>(before), frames.end(),
                           [](const Json& f) { return kind(f) == "PreferredRelayRequest"; });
    }));
    ASSERT_TRUE(eventually([&] {
        h.frame(1ms);
        return h.client->relay_selector_stage() == 4;
    }));
}

// Relays that never answer: after 3 s of measuring the selector starts over
// and asks for the relay list again.
TEST(FleetClient, ASilentMeasurementGoesBackToStartAndAsksForRelaysAgain) {
    Harness h(true, "server", fleet_shared::ConnectionType::Vehicle);
    ASSERT_NO_FATAL_FAILURE(list_relays(h, {{"127.0.0.2", 0, true}, {"127.0.0.3", 0, true}}));
    h.log_in();
    ASSERT_TRUE(eventually([&] {
        h.frame(1ms);
        return h.client->relay_selector_stage() == 2; // Measuring
    }));
    ASSERT_TRUE(eventually([&] { return count_kind(h, "ListRelayRequest") == 1; }));
    h.frame(3001ms);
    EXPECT_EQ(h.client->relay_selector_stage(), 0); // Start
    h.frame(1ms);
    EXPECT_EQ(h.client->relay_selector_stage(), 1); // WaitingForRelays
    EXPECT_TRUE(eventually([&] { return count_kind(h, "ListRelayRequest") == 2; }));
    EXPECT_EQ(h.logs.count("Preferred Relays ["), 0u);
}

// A relay reached over the IPv6 loopback answers the pings like one on IPv4.
TEST(FleetClient, RelaysOnTheIpv6LoopbackArePinged) {
    {
        asio::io_context io;
        asio::ip::udp::socket probe(io);
        asio::error_code ec;
        probe.open(asio::ip::udp::v6(), ec);
        if (!ec)
            probe.bind({asio::ip::make_address("::1"), 0}, ec);
        if (ec)
            KAVO_MISSING("an IPv6 loopback: " + ec.message());
    }
    Harness h(true, "server", fleet_shared::ConnectionType::Vehicle);
    const std::vector<EchoRelay> relays{{"::1", 2}, {"127.0.0.3", 60}};
    const std::string preferred = measure_relays(h, relays);
    expect_choice_by_round_trips(h, relays, preferred);
}

// A server name with several addresses: the client connects to the second
// (nothing listens at the first) and stays on it while the name keeps
// resolving to both; once its address leaves the set it reconnects.
TEST(FleetClient, TheAddressWatcherReconnectsOnlyWhenTheConnectedAddressLeavesTheResolvedSet) {
    struct Names {
        std::mutex mutex;
        std::vector<asio::ip::tcp::endpoint> addresses;
        std::atomic<int> lookups{0};
    };
    auto names = std::make_shared<Names>();
    Harness h(false, "server", fleet_shared::ConnectionType::Operator, [&](ClientOptions& options, std::string& address) {
        const auto port = static_cast<unsigned short>(std::stoi(address.substr(address.rfind(':') + 1)));
        names->addresses = {{asio::ip::make_address("127.0.0.2"), port}, {asio::ip::make_address("127.0.0.1"), port}};
        options.timings.watch_period = 20ms;
        options.timings.lookup = [names](const std::string& host, const std::string&) {
            ++names->lookups;
            std::lock_guard lock(names->mutex);
            return host == "fleet.test" ? names->addresses : std::vector<asio::ip::tcp::endpoint>{};
        };
        address = "fleet.test:" + std::to_string(port);
    });
    h.log_in();
    auto connections = [&] {
        const auto events = h.server.events.snapshot();
        return std::count_if(events.begin(), events.end(), [](const Json& e) { return e.at("event") == "connected"; });
    };
    // The fake server reports its connections on a pipe of its own, read
    // apart from the client's login.
    ASSERT_TRUE(eventually([&] { return connections() == 1; }));
    // Ten more lookups of the watcher and a heartbeat written meanwhile: still
    // the one connection.
    const int seen = names->lookups.load();
    h.frame(2001ms);
    ASSERT_TRUE(eventually([&] { return names->lookups.load() >= seen + 10; }));
    EXPECT_EQ(h.logs.count("Fleet server has new address"), 0u);
    EXPECT_EQ(connections(), 1);
    EXPECT_TRUE(h.client->is_authenticated());

    // The connected address leaves the set.
    {
        std::lock_guard lock(names->mutex);
        names->addresses.pop_back();
    }
    ASSERT_TRUE(eventually([&] { return h.logs.count("Fleet server has new address 127.0.0.1:") > 0; }));
}

} // namespace
} // namespace fleet_client_test
