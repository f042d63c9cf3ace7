// The fleet protocol's CBOR forms: every worked byte layout as a golden,
// server forms written by hand over cbor2 decoded to their texts or their
// error messages, and every client message compared byte for byte with the
// same form written by cbor2.
#include "cbor/cbor_writer.h"
#include "fleet_shared/fleet_codec.h"
#include "fleet_shared/fleet_text.h"
#include "fleet_shared/framing.h"
#include "plugins/common/python_run.h"

#include <gtest/gtest.h>

#include <sstream>

namespace fleet_shared {
namespace {

using kavo_test::from_hex_string;
using kavo_test::to_hex;

std::vector<std::uint8_t> bytes_of(const std::string& raw) { return std::vector<std::uint8_t>(raw.begin(), raw.end()); }

// Golden pieces: a definite text item, hex bytes.
std::string t(const std::string& text) {
    std::vector<std::uint8_t> head;
    cbor::Writer(head).text(text);
    return std::string(head.begin(), head.end());
}
std::string h(const std::string& hex) { return from_hex_string(hex); }

Uuid U(std::uint8_t n) {
    Uuid u;
    u.fill(n);
    return u;
}
PublicKey K(std::uint8_t n) {
    PublicKey k;
    k.bytes.fill(n);
    return k;
}
RelayServerInfo relay(std::uint8_t n) { return RelayServerInfo{SocketAddress::ipv4({10, 0, 0, n}, 32000), K(n), {}}; }

const std::string kR1 = "{Address: 10.0.0.1:32000, PublicKey: AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=}";
const std::string kU1 = "01010101-0101-0101-0101-010101010101";
const std::string kU2 = "02020202-0202-0202-0202-020202020202";
const std::string kU3 = "03030303-0303-0303-0303-030303030303";

// Hex of each form the Python expressions write.
std::vector<std::string> forms(const std::vector<std::string>& expressions) {
    std::string input;
    for (const std::string& e : expressions)
        input += e + "\n";
    std::istringstream lines(kavo_test::run_python(FLEET_FORMS, "", input));
    std::vector<std::string> out;
    std::string line;
    while (std::getline(lines, line))
        out.push_back(line);
    return out;
}

// The message's text, or the decode error: a semantic error's message, the
// debug form of the others.
std::string decoded(const std::vector<std::uint8_t>& payload) {
    const auto result = decode_server_message(payload);
    if (const auto* message = std::get_if<ServerMessage>(&result))
        return to_text(*message);
    const auto& error = std::get<cbor::DecodeError>(result);
    return error.kind == cbor::ErrorKind::Semantic ? error.message : cbor::debug_text(error);
}

std::vector<std::uint8_t> encoded(const ClientMessage& message) {
    std::vector<std::uint8_t> out;
    EXPECT_TRUE(encode_client_message(message, out));
    return out;
}

std::string framed(const std::vector<std::uint8_t>& payload) {
    const auto header = frame_header(payload.size());
    return std::string(header.begin(), header.end()) + std::string(payload.begin(), payload.end());
}

// ---- Worked layouts ------------------------------------------------------------

TEST(FleetGoldens, ClientHeartbeatBeforeLoginIsThirtyFiveBytes) {
    const auto frame = framed(encoded(UnauthenticatedMessage{Heartbeat{}}));
    EXPECT_EQ(frame.size(), 35u);
    EXPECT_EQ(to_hex(frame), to_hex(h("1b 00 00 00 00 00 00 00 a1") + h("6f") + "Unauthenticated" + h("69") + "Heartbeat"));
}

TEST(FleetGoldens, ServerFramesOfTheWorkedLayoutsDecode) {
    struct Case {
        std::string frame;
        std::string text;
    };
    const Case cases[] = {
        {h("0a 00 00 00 00 00 00 00 69") + "Heartbeat", "ServerMessage::Heartbeat"},
        {h("20 00 00 00 00 00 00 00 a1 71") + "ListRelayResponse" + h("6c") + "UnknownError",
         "ServerMessage::ListRelayResponse(UnknownError)"},
        {h("17 00 00 00 00 00 00 00 76") + "DisconnectRelayRequest", "ServerMessage::DisconnectRelayRequest"},
    };
    for (const Case& c : cases) {
        std::array<std::uint8_t, 8> header;
        std::copy_n(c.frame.begin(), 8, header.begin());
        ASSERT_EQ(frame_length(header), c.frame.size() - 8) << c.text;
        EXPECT_EQ(decoded(bytes_of(c.frame.substr(8))), c.text);
    }
}

TEST(FleetGoldens, AuthenticatedEnvelopes) {
    SessionToken token;
    for (std::size_t i = 0; i < 32; ++i)
        token.bytes[i] = static_cast<std::uint8_t>(i * 8); // below and above 24
    std::string token_ints = h("98 20");
    for (std::size_t i = 0; i < 32; ++i)
        token_ints += i * 8 < 24 ? std::string(1, char(i * 8)) : h("18") + std::string(1, char(i * 8));
    const std::string prefix = h("a1 6d") + "Authenticated" + h("a2 6d") + "session_token" + token_ints + h("67") + "message";
    EXPECT_EQ(to_hex(encoded(Authenticated{token, AuthenticatedHeartbeat{}})),
              to_hex(prefix + h("76") + "AuthenticatedHeartbeat"));
    EXPECT_EQ(to_hex(encoded(Authenticated{token, ListVehiclesRequest{}})), to_hex(prefix + h("73") + "ListVehiclesRequest"));
    EXPECT_EQ(to_hex(encoded(Authenticated{token, ListRelayRequest{}})), to_hex(prefix + h("70") + "ListRelayRequest"));
}

TEST(FleetGoldens, LinkAnswersAndValues) {
    const SessionToken token{};
    const std::string prefix = h("a1 6d") + "Authenticated" + h("a2 6d") + "session_token" + h("98 20") +
                               std::string(32, '\0') + h("67") + "message";
    const std::string key = h("98 20") + std::string(32, '\x05');
    EXPECT_EQ(to_hex(encoded(Authenticated{token, SetupLinksResponse{MonitorLinkSuccess{{K(5)}}}})),
              to_hex(prefix + h("a1 72") + "SetupLinksResponse" + h("a1 6e") + "MonitorSuccess" + h("a1 68") +
                     "pub_keys" + h("81") + key));
    EXPECT_EQ(to_hex(encoded(Authenticated{token, SetupRelayLinkResponse{VehicleId{U(2)}, {K(5)}}})),
              to_hex(prefix + h("a1 76") + "SetupRelayLinkResponse" + h("a1 67") + "Success" + h("a2 6a") +
                     "vehicle_id" + h("50") + std::string(16, '\x02') + h("6f") + "source_pub_keys" + h("81") + key));
    // A session id, a socket address, a signed connection id with an empty
    // signature, project data of 23 and 24.
    EXPECT_EQ(to_hex(encoded(Authenticated{token, DisconnectRequest{SessionId::control(ControlSessionId{U(1)})}})),
              to_hex(prefix + h("a1 71") + "DisconnectRequest" + h("a1 6a") + "session_id" + h("a1 67") + "Control" +
                     h("50") + std::string(16, '\x01')));
    const auto upload = encoded(Authenticated{token, ProjectRequest{UploadProject{VehicleId{U(1)}, {23, 24}}}});
    EXPECT_NE(to_hex(upload).find(to_hex(t("data") + h("82 17 18 18"))), std::string::npos);
    const auto empty = encoded(Authenticated{token, ProjectRequest{UploadProject{VehicleId{U(1)}, {}}}});
    const std::string empty_tail = to_hex(t("data") + h("80"));
    EXPECT_EQ(to_hex(empty).substr(to_hex(empty).size() - empty_tail.size()), empty_tail);
    AuthenticationRequest login{ConnectionType::Vehicle, IdToken{"tok"},
                                SignedConnectionId{ConnectionId{U(3), ConnectionType::Operator}, {}}, 2, 6};
    const auto login_bytes = to_hex(encoded(UnauthenticatedMessage{login}));
    EXPECT_NE(login_bytes.find(to_hex(h("82 a2 62") + "id" + h("50") + std::string(16, '\x03') + h("6f") +
                                      "connection_type" + h("68") + "Operator" + h("80"))),
              std::string::npos);
    const auto relay_bytes = to_hex(encoded(Authenticated{token, SetupLinksResponse{ControlLinksSuccess{
                                                                     RequestId{U(1)}, {}, relay(1)}}}));
    EXPECT_NE(relay_bytes.find(to_hex(h("a1 62") + "V4" + h("82 84 0a 00 00 01 19 7d 00"))), std::string::npos);
}

TEST(FleetGoldens, VehicleInformationLayout) {
    const std::string vehicle = h("a3 62") + "id" + h("50") + std::string(16, '\x07') + h("64") + "name" + h("62") +
                                "V1" + h("6c") + "availability" + h("69") + "Available";
    const std::string payload = h("a1 74") + "ListVehiclesResponse" + h("a1 67") + "Success" + h("a1 68") +
                                "vehicles" + h("81") + vehicle;
    const auto result = decode_server_message(bytes_of(payload));
    ASSERT_TRUE(std::holds_alternative<ServerMessage>(result));
    const auto& list = std::get<ListVehiclesResponse>(std::get<ServerMessage>(result));
    ASSERT_EQ(list.vehicles.size(), 1u);
    EXPECT_EQ(list.vehicles[0], (VehicleInformation{VehicleId{U(7)}, "V1", VehicleAvailability::Available}));
}

// ---- Server forms written by hand ----------------------------------------------

struct DecodeCase {
    std::string form; // a Python expression of forms.py
    std::string expected; // the message's text, or the error
};

void check_decodes(const std::vector<DecodeCase>& cases) {
    std::vector<std::string> expressions;
    for (const auto& c : cases)
        expressions.push_back(c.form);
    const auto hex = forms(expressions);
    ASSERT_EQ(hex.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(decoded(bytes_of(from_hex_string(hex[i]))), cases[i].expected) << cases[i].form;
}

TEST(FleetDecode, EnvelopeRules) {
    check_decodes({
        {"'Heartbeat'", "ServerMessage::Heartbeat"},
        {"Raw(b'\\x69Heartbeat\\x01\\xff\\x1c')", "ServerMessage::Heartbeat"},
        {"Raw(b'')", "Eof"},
        {"{'Nope': 1}",
         "unknown variant `Nope`, expected one of `AuthenticationResponse`, `ControlVehicleResponse`, "
         "`MonitorVehicleResponse`, `SetupLinksRequest`, `SetupRelayLinkRequest`, `SwitchControlToMonitorLink`, "
         "`UpdateRelayControlLinks`, `UpdateRelayMonitorLinks`, `ProjectResponse`, `DisconnectResponse`, "
         "`DisconnectVehicleRequest`, `DisconnectRelayRequest`, `ListVehiclesResponse`, `ListRelayResponse`, "
         "`PreferredRelayResponse`, `Heartbeat`, `AuthenticatedHeartbeat`"},
        {"{'Heartbeat': 1, 'x': 2}", "invalid type: map, expected enum"},
        {"IndefMap('Heartbeat', 1)", "invalid type: map, expected enum"},
        {"['Heartbeat']", "invalid type: sequence, expected enum"},
        {"Tag(55799, 'Heartbeat')", "ServerMessage::Heartbeat"},
        {"{'Heartbeat': None}", "ServerMessage::Heartbeat"},
        {"{b'ListRelayResponse': b'UnknownError'}", "ServerMessage::ListRelayResponse(UnknownError)"},
        {"{'ListRelayResponse': Tag(55799, 'UnknownError')}", "ServerMessage::ListRelayResponse(UnknownError)"},
        {"{'SwitchControlToMonitorLink': {'extra': {'a': [1, {'b': Indef(2)}]}, 'relay_server_info': relay(1)}}",
         "ServerMessage::SwitchControlToMonitorLink(RelayServerInfo: " + kR1 + ")"},
        {"{'SwitchControlToMonitorLink': IndefMap(b'relay_server_info', relay(1))}",
         "ServerMessage::SwitchControlToMonitorLink(RelayServerInfo: " + kR1 + ")"},
        {"{'SwitchControlToMonitorLink': {1: 2, 'relay_server_info': relay(1)}}",
         "invalid type: integer `1`, expected str or bytes"},
        {"{'SwitchControlToMonitorLink': {'extra': Nest(250, 0), 'relay_server_info': relay(1)}}",
         "ServerMessage::SwitchControlToMonitorLink(RelayServerInfo: " + kR1 + ")"},
        {"{'SwitchControlToMonitorLink': {'extra': Nest(257, 0), 'relay_server_info': relay(1)}}",
         "RecursionLimitExceeded"},
        {"{'SwitchControlToMonitorLink': Raw(b'\\xa2' + cbor2.dumps('relay_server_info') + cbor2.dumps(relay(1)))}",
         "Eof"},
        {"{'SwitchControlToMonitorLink': {'Relay_server_info': relay(1)}}", "missing field `relay_server_info`"},
        {"{'SwitchControlToMonitorLink': {Chunked('relay_server_info'): relay(1)}}",
         "invalid type: string, expected str or bytes"},
        {"{'DisconnectRelayRequest': [1, 2]}", "ServerMessage::DisconnectRelayRequest"},
    });
}

TEST(FleetDecode, IdentifiersKeysAndAddresses) {
    auto relay_with = [](const std::string& address, const std::string& key) {
        return "{'SwitchControlToMonitorLink': {'relay_server_info': {'address': " + address + ", 'pub_key': " + key +
               ", 'address_v6': None}}}";
    };
    const std::string v4 = "{'V4': [[10, 0, 0, 1], 32000]}";
    const std::string ok = "ServerMessage::SwitchControlToMonitorLink(RelayServerInfo: " + kR1 + ")";
    const std::string vehicle = "{'SetupRelayLinkRequest': {'vehicle_id': %s, 'relay_server_info': relay(2)}}";
    auto with_vehicle = [&](const std::string& id) {
        std::string s = vehicle;
        return s.replace(s.find("%s"), 2, id);
    };
    check_decodes({
        {with_vehicle("U(1)"),
         "ServerMessage::SetupRelayLinkRequest({VehicleId " + kU1 +
             ", RelayServerInfo {Address: 10.0.0.2:32000, PublicKey: AgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgI=}})"},
        {with_vehicle("[1] * 16"), "invalid type: sequence, expected a 16 byte array"},
        {with_vehicle("b'\\x01' * 15"), "UUID parsing failed: invalid length: expected 16 bytes, found 15"},
        {with_vehicle("b'\\x01' * 17"), "UUID parsing failed: invalid length: expected 16 bytes, found 17"},
        {with_vehicle("Raw(b'\\x5f' + cbor2.dumps(U(1)) + b'\\xff')"), "invalid type: byte array, expected a 16 byte array"},
        {relay_with(v4, "K(1)"), ok},
        {relay_with(v4, "KB(1)"), ok},
        {relay_with(v4, "KB(1) + b'\\x09'"), ok},
        {relay_with(v4, "Indef(*K(1))"), ok},
        {relay_with(v4, "[1] * 31"), "invalid length 31, expected an array of length 32"},
        {relay_with(v4, "b'\\x01' * 31"), "invalid length 31, expected an array of length 32"},
        {relay_with(v4, "[1] * 31 + [256]"), "invalid value: integer `256`, expected u8"},
        {relay_with("{'V4': [b'\\x0a\\x00\\x00\\x01', 32000]}", "K(1)"), ok},
        {relay_with("{b'V4': [[10, 0, 0, 1], 32000]}", "K(1)"), ok},
        {relay_with("{'V4': [[10, 0, 0, 1], 65536]}", "K(1)"), "invalid value: integer `65536`, expected u16"},
        {relay_with("{'V4': [[10, 0, 0], 1]}", "K(1)"), "invalid length 3, expected an array of length 4"},
        {relay_with("{'V4': [[10, 0, 0, 1]]}", "K(1)"), "invalid length 1, expected a tuple of size 2"},
        {relay_with("{'v4': [[10, 0, 0, 1], 1]}", "K(1)"), "unknown variant `v4`, expected `V4` or `V6`"},
        {relay_with("{'V6': [[0x20, 1, 0x0d, 0xb8] + [0] * 11 + [1], 443]}", "K(1)"),
         "ServerMessage::SwitchControlToMonitorLink(RelayServerInfo: {Address: [2001:db8::1]:443, PublicKey: "
         "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=})"},
    });
}

TEST(FleetDecode, SessionMessages) {
    const std::string cid = "[{'id': U(3), 'connection_type': 'Vehicle'}, [1, 2]]";
    auto success = [&](const std::string& extra) {
        return "{'AuthenticationResponse': {'Success': {'session_token': K(5), 'connection_id': " + cid + extra + "}}}";
    };
    const std::string ok = "ServerMessage::AuthenticationResponse(Success(ConnectionId: {Id: " + kU3 +
                           ", ConnectionType: Vehicle}, protocol_version: ";
    check_decodes({
        {success(""), ok + "0))"},
        {success(", 'protocol_version': 6"), ok + "6))"},
        {success(", 'protocol_version': None"), ok + "0))"},
        {success(", 'protocol_version': -7"), ok + "-7))"},
        {"{'AuthenticationResponse': {'Success': [K(5), " + cid + ", 5]}}", ok + "5))"},
        {"{'AuthenticationResponse': {'Success': [K(5), " + cid + "]}}",
         "invalid length 2, expected struct variant AuthenticationResponse::Success with 3 elements"},
        {"{'AuthenticationResponse': {'Success': {'connection_id': " + cid + "}}}", "missing field `session_token`"},
        {"{'AuthenticationResponse': {'Success': {'session_token': K(5)}}}", "missing field `connection_id`"},
        {"{'AuthenticationResponse': {'Success': IndefMap('session_token', K(5), 'connection_id', " + cid +
             ", 'protocol_version', 5, 'protocol_version', 6)}}",
         "duplicate field `protocol_version`"},
        {success(", 'protocol_version': 2 ** 31"), "invalid value: integer `2147483648`, expected i32"},
        {success(", 'protocol_version': Tag(2, b'\\x05')"), ok + "5))"},
        {"{'AuthenticationResponse': {'Success': {'session_token': K(5), 'connection_id': [{'id': U(3), "
         "'connection_type': 'Vehicle'}]}}}",
         "invalid length 1, expected tuple struct SignedConnectionId with 2 elements"},
        {"{'AuthenticationResponse': {'Success': {'session_token': K(5), 'connection_id': [{'id': U(3), "
         "'connection_type': 'operator'}, []]}}}",
         "unknown variant `operator`, expected `Operator` or `Vehicle`"},
        {"{'AuthenticationResponse': {'Success': {'session_token': K(5), 'connection_id': [[U(3), 'Vehicle'], []]}}}",
         "invalid type: sequence, expected struct ConnectionId"},
        {"{'AuthenticationResponse': {'ValidationError': 'bad token'}}",
         "ServerMessage::AuthenticationResponse(ValidationError: bad token)"},
        {"{'AuthenticationResponse': 'UnknownError'}", "ServerMessage::AuthenticationResponse(UnknownError)"},
        {"{'ListVehiclesResponse': {'Success': {'vehicles': []}}}",
         "ServerMessage::ListVehiclesResponse(Success(Number of vehicles received 0))"},
        {"{'ListVehiclesResponse': {'Success': {'vehicles': b''}}}",
         "ServerMessage::ListVehiclesResponse(Success(Number of vehicles received 0))"},
        {"{'ListVehiclesResponse': {'Success': {'vehicles': b'\\x01'}}}",
         "invalid type: byte array, expected a sequence"},
        {"{'ListVehiclesResponse': {'Success': {}}}", "missing field `vehicles`"},
        {"{'ListVehiclesResponse': 'UnknownError'}", "ServerMessage::ListVehiclesResponse(UnknownError)"},
        {"{'ListRelayResponse': {'Success': {}}}", "missing field `relays`"},
        {"{'ListRelayResponse': {'Success': {'relays': Indef({'id': U(1), 'ip': {'V4': [[127, 0, 0, 2], 9]}, "
         "'ip_v6': Tag(1000, None)}, {'ip_v6': cbor2.undefined, 'ip': {'V6': [[0] * 15 + [1], 9]}, 'id': U(2)})}}}",
         "ServerMessage::ListRelayResponse(Success(Number of relays received 2))"},
        {"{'PreferredRelayResponse': 'Success'}", "ServerMessage::PreferredRelayResponse"},
        {"{'DisconnectResponse': 'SessionNotFound'}", "ServerMessage::DisconnectResponse(SessionNotFound)"},
        {"'AuthenticatedHeartbeat'", "ServerMessage::AuthenticatedHeartbeat"},
    });
}

TEST(FleetDecode, ControlAndMonitorSessions) {
    const std::string accepted_start = "ServerMessage::ControlVehicleResponse(Accepted(RequestId: " + kU1 +
                                       ", VehicleId: " + kU2 + ", SessionId: " + kU3 + ", Link Count: 8, ";
    const std::string base = "'request_id': U(1), 'vehicle_id': U(2), 'session_id': U(3), 'link_count': 8, "
                             "'relay_server_info': relay(1)";
    auto control = [](const std::string& value) { return "{'ControlVehicleResponse': " + value + "}"; };
    check_decodes({
        {control("{'Accepted': {" + base + "}}"),
         accepted_start + "Setup Relay: None, Relay info: " + kR1 + ", Has Project: None))"},
        {control("{'Accepted': {" + base + ", 'setup_relay': relay(1), 'has_project': Tag(1000, True)}}"),
         accepted_start + "Setup Relay: " + kR1 + ", Relay info: " + kR1 + ", Has Project: Some(true)))"},
        {control("{'Accepted': {" + base + ", 'has_project': False, 'extra': {'x': [Indef({'y': 1})]}}}"),
         accepted_start + "Setup Relay: None, Relay info: " + kR1 + ", Has Project: Some(false)))"},
        {control("{'Accepted': {" + base + ", 'has_project': 1}}"), "expected bool"},
        {control("{'Accepted': [U(1), U(2), U(3), 8, None, relay(1)]}"),
         "invalid length 6, expected struct variant ControlVehicleResponse::Accepted with 7 elements"},
        {control("{'Accepted': [U(1), U(2), U(3), 8, None, relay(1), None]}"),
         accepted_start + "Setup Relay: None, Relay info: " + kR1 + ", Has Project: None))"},
        {control("{'Accepted': {'request_id': U(1), 'vehicle_id': U(2), 'session_id': U(3), 'link_count': 8}}"),
         "missing field `relay_server_info`"},
        {control("{'Accepted': {'vehicle_id': U(2), 'session_id': U(3), 'relay_server_info': relay(1)}}"),
         "missing field `request_id`"},
        {control("{'Accepted': IndefMap('link_count', 1, 'link_count', 2)}"), "duplicate field `link_count`"},
        {control("{'Accepted': {'request_id': U(1), 'vehicle_id': U(2), 'session_id': U(3), 'link_count': 256, "
                 "'relay_server_info': relay(1)}}"),
         "invalid value: integer `256`, expected u8"},
        {control("{'Accepted': {'request_id': U(1), 'vehicle_id': U(2), 'session_id': U(3), 'link_count': -1, "
                 "'relay_server_info': relay(1)}}"),
         "unexpected negative integer"},
        {control("'Accepted'"), "Eof"},
        {control("{'Accepted': 'x'}"),
         "invalid type: string \"x\", expected struct variant ControlVehicleResponse::Accepted"},
        {control("'accepted'"), "unknown variant `accepted`, expected one of `Accepted`, `UnknownError`, "
                                "`ZirodavaUnavailable`, `ZirodavaUnavailableV2`, `NoRelaysAvailable`"},
        {control("'ZirodavaUnavailable'"), "ServerMessage::ControlVehicleResponse(ZirodavaUnavailable)"},
        {control("{'ZirodavaUnavailableV2': {'reason': 'busy'}}"),
         "ServerMessage::ControlVehicleResponse(ZirodavaUnavailable: busy)"},
        {control("{'ZirodavaUnavailableV2': {}}"), "missing field `reason`"},
        {control("{'ZirodavaUnavailableV2': []}"),
         "invalid length 0, expected struct variant ControlVehicleResponse::ZirodavaUnavailableV2 with 1 element"},
        {control("'UnknownError'"), "ServerMessage::ControlVehicleResponse(UnknownError)"},
        {control("'NoRelaysAvailable'"), "ServerMessage::ControlVehicleResponse(NoRelaysAvailable)"},
        {"{'MonitorVehicleResponse': 'UnknownError'}", "ServerMessage::MonitorVehicleResponse(UnknownError)"},
        {"{'MonitorVehicleResponse': 'NoSessionFound'}", "ServerMessage::MonitorVehicleResponse(NoSessionFound)"},
        {"{'MonitorVehicleResponse': {'ZirodavaUnavailable': ['busy']}}",
         "ServerMessage::MonitorVehicleResponse(ZirodavaUnavailable: busy)"},
        {"{'MonitorVehicleResponse': {'Accepted': {'request_id': U(1), 'vehicle_id': U(2), 'session_id': U(3), "
         "'relay_server_info': relay(1)}}}",
         "ServerMessage::MonitorVehicleResponse(Accepted(RequestId: " + kU1 + ", VehicleId: " + kU2 +
             ", SessionId: " + kU3 + ", RelayServerInfo: " + kR1 + "))"},
        {"{'MonitorVehicleResponse': {'Accepted': [U(1), U(2), U(3)]}}",
         "invalid length 3, expected struct variant MonitorVehicleResponse::Accepted with 4 elements"},
        {"{'SwitchControlToMonitorLink': [relay(1)]}", "invalid type: sequence, expected map"},
        {"{'DisconnectVehicleRequest': 'RelayHasNoNewPackets'}",
         "ServerMessage::DisconnectVehicleRequest(RelayHasNoNewPackets)"},
        {"{'DisconnectVehicleRequest': 'Gone'}",
         "unknown variant `Gone`, expected one of `Normal`, `RelayHasNoNewPackets`, `NoRelayAvailable`, "
         "`NoControlSession`, `NoMonitorSession`, `FailedSetupControlSession`"},
    });
}

TEST(FleetDecode, LinkAndRelaySetUp) {
    const std::string control_ok = "ServerMessage::SetupLinksRequest(Control(RequestId: " + kU1 +
                                   ", RelayServerInfo: " + kR1 + ", SetupRelay: None))";
    check_decodes({
        {"{'SetupLinksRequest': {'Control': {'request_id': U(1), 'relay_server_info': relay(1)}}}", control_ok},
        {"{'SetupLinksRequest': {'Control': [U(1), relay(1)]}}",
         "invalid length 2, expected struct variant SetupLinksRequest::Control with 3 elements"},
        {"{'SetupLinksRequest': {'Control': [U(1), relay(1), None]}}", control_ok},
        {"{'SetupLinksRequest': 'Monitor'}", "Eof"},
        {"{'SetupLinksRequest': {'Monitor': {'relay_server_info': relay(1), 'more': [1, [2]]}}}",
         "ServerMessage::SetupLinksRequest(Monitor(RelayServerInfo: " + kR1 + "))"},
        {"{'SetupLinksRequest': {'Monitor': []}}",
         "invalid length 0, expected struct variant SetupLinksRequest::Monitor with 1 element"},
        {"{'SetupLinksRequest': {'Both': []}}", "unknown variant `Both`, expected `Control` or `Monitor`"},
        {"{'SetupRelayLinkRequest': [U(1), relay(1)]}", "invalid type: sequence, expected map"},
        {"{'SetupRelayLinkRequest': {'vehicle_id': U(1)}}", "missing field `relay_server_info`"},
        {"{'UpdateRelayControlLinks': {'Operator': {'relay_server_info': relay(1), 'vehicle_id': U(2)}}}",
         "ServerMessage::UpdateRelayControlLinks(Operator(RelayServerInfo: " + kR1 + ", VehicleId: " + kU2 + "))"},
        {"{'UpdateRelayControlLinks': {'Vehicle': [relay(1)]}}",
         "ServerMessage::UpdateRelayControlLinks(Vehicle(RelayServerInfo: " + kR1 + "))"},
        {"{'UpdateRelayControlLinks': {'Operator': [relay(1)]}}",
         "invalid length 1, expected struct variant UpdateRelayControlLinkRequest::Operator with 2 elements"},
        {"{'UpdateRelayControlLinks': {'Driver': {}}}", "unknown variant `Driver`, expected `Operator` or `Vehicle`"},
        {"{'UpdateRelayMonitorLinks': {'Monitor': {'relay_server_info': relay(1), 'vehicle_id': U(2)}}}",
         "ServerMessage::UpdateRelayMonitorLinks(Monitor(RelayServerInfo: " + kR1 + ", VehicleId: " + kU2 + "))"},
        {"{'UpdateRelayMonitorLinks': {'Source': [relay(1), U(2)]}}",
         "ServerMessage::UpdateRelayMonitorLinks(Source(RelayServerInfo: " + kR1 + ", VehicleId: " + kU2 + "))"},
        {"{'UpdateRelayMonitorLinks': {'Source': 'x'}}",
         "invalid type: string \"x\", expected struct variant UpdateRelayMonitorLinkRequest::Source"},
        {"{'UpdateRelayMonitorLinks': {'Source': None}}",
         "invalid type: null, expected struct variant UpdateRelayMonitorLinkRequest::Source"},
    });
}

TEST(FleetDecode, DirectoryRecordsAndProjects) {
    auto relays = [](const std::string& entry) {
        return "{'ListRelayResponse': {'Success': {'relays': [" + entry + "]}}}";
    };
    auto vehicles = [](const std::string& entries) {
        return "{'ListVehiclesResponse': {'Success': {'vehicles': [" + entries + "]}}}";
    };
    const std::string one_relay = "ServerMessage::ListRelayResponse(Success(Number of relays received 1))";
    check_decodes({
        {relays("{'id': U(1), 'ip': {'V4': [[1, 2, 3, 4], 5]}}"), one_relay},
        {relays("[U(1), {'V4': [[1, 2, 3, 4], 5]}, None]"), "invalid type: sequence, expected map"},
        {relays("{'id': U(1)}"), "missing field `ip`"},
        {"{'SwitchControlToMonitorLink': {'relay_server_info': {'address': {'V4': [[1, 2, 3, 4], 5]}}}}",
         "missing field `pub_key`"},
        {vehicles("{'id': U(1), 'name': 'V1', 'availability': 'Monitored', 'battery': {'level': [1, 2]}}"),
         "ServerMessage::ListVehiclesResponse(Success(Number of vehicles received 1))"},
        {vehicles("{'id': U(1), 'name': 'V1', 'availability': 'Controlled'}, {'id': U(2), 'name': 'V1', "
                  "'availability': {'Available': None}}"),
         "ServerMessage::ListVehiclesResponse(Success(Number of vehicles received 2))"},
        {vehicles("{'id': U(1), 'name': 'V1', 'availability': 'Controlled'}, {'id': U(2), 'name': 'V2', "
                  "'availability': 'available'}"),
         "unknown variant `available`, expected one of `Available`, `Monitored`, `Controlled`"},
        {vehicles("{'id': U(1), 'name': Chunked('Vehicle one'), 'availability': 'Available'}"),
         "ServerMessage::ListVehiclesResponse(Success(Number of vehicles received 1))"},
        {vehicles("{'id': U(1), 'name': Raw(b'\\x62\\xc3\\x28'), 'availability': 'Available'}"),
         "Syntax { offset: 69, reason: \"invalid UTF-8 in a text string\" }"},
        {"{'ProjectResponse': 'UploadSuccessful'}", "ServerMessage::ProjectResponse(UploadSuccessful)"},
        {"{'ProjectResponse': 'NoProjectFound'}", "ServerMessage::ProjectResponse(NoProjectFound)"},
        {"{'ProjectResponse': 'NoConnectionFoundForVehicleId'}",
         "ServerMessage::ProjectResponse(NoConnectionFoundForVehicleId)"},
        {"{'ProjectResponse': 'Project'}", "Eof"},
        {"{'ProjectResponse': {'Project': []}}",
         "invalid length 0, expected struct variant ProjectResponse::Project with 1 element"},
        {"{'ProjectResponse': {'Project': [[1, 2]]}}", "ServerMessage::ProjectResponse(Project(Size 2 bytes))"},
        {"{'ProjectResponse': {'Project': {'data': []}}}", "ServerMessage::ProjectResponse(Project(Size 0 bytes))"},
        {"{'ProjectResponse': {'Project': {'data': b'\\x01\\x02\\x03'}}}",
         "ServerMessage::ProjectResponse(Project(Size 3 bytes))"},
        {"{'ProjectResponse': {'Project': {'data': Raw(b'\\x5f\\x41\\x01\\x42\\x02\\x03\\xff')}}}",
         "ServerMessage::ProjectResponse(Project(Size 3 bytes))"},
        {"{'ProjectResponse': {'Project': {'data': Indef(1, 255)}}}",
         "ServerMessage::ProjectResponse(Project(Size 2 bytes))"},
        {"{'ProjectResponse': {'Project': {'data': [1, 256]}}}", "invalid value: integer `256`, expected u8"},
        {"{'ProjectResponse': {'Project': {'data': [-1]}}}", "unexpected negative integer"},
    });
}

TEST(FleetDecode, ProjectDataArrivesTheSameAsArrayOrByteString) {
    const auto hex = forms({"{'ProjectResponse': {'Project': {'data': list(range(256)) * 3}}}",
                            "{'ProjectResponse': {'Project': {'data': bytes(range(256)) * 3}}}"});
    ASSERT_EQ(hex.size(), 2u);
    std::vector<std::uint8_t> expected;
    for (int i = 0; i < 768; ++i)
        expected.push_back(static_cast<std::uint8_t>(i));
    for (const auto& form : hex) {
        const auto result = decode_server_message(bytes_of(from_hex_string(form)));
        ASSERT_TRUE(std::holds_alternative<ServerMessage>(result));
        EXPECT_EQ(std::get<ProjectResponse>(std::get<ServerMessage>(result)).data, expected);
    }
}

// ---- Client forms compared with cbor2 --------------------------------------------

TEST(FleetEncode, EveryClientMessageMatchesItsFormWrittenByCbor2) {
    SessionToken token;
    token.bytes.fill(7);
    std::vector<PublicKey> eight;
    for (std::uint8_t i = 0; i < 8; ++i)
        eight.push_back(K(static_cast<std::uint8_t>(i * 20)));
    RelayServerInfo six = relay(2);
    six.address_v6 = SocketAddress::ipv6({0x20, 1, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 443);
    const std::string auth = "{'Authenticated': {'session_token': K(7), 'message': %s}}";
    auto authed = [&](const std::string& message) {
        std::string s = auth;
        return s.replace(s.find("%s"), 2, message);
    };
    struct Case {
        ClientMessage message;
        std::string form;
    };
    const std::vector<Case> cases = {
        {UnauthenticatedMessage{Heartbeat{}}, "{'Unauthenticated': 'Heartbeat'}"},
        {UnauthenticatedMessage{AuthenticationRequest{ConnectionType::Operator, IdToken{"token-1"}, {}, {}, 6}},
         "{'Unauthenticated': {'AuthenticationRequest': {'connection_type': 'Operator', 'authentication_method': "
         "{'IdToken': 'token-1'}, 'old_connection_id': None, 'connection_counter': None, 'protocol_version': 6}}}"},
        {UnauthenticatedMessage{AuthenticationRequest{
             ConnectionType::Vehicle, IdToken{"t\xc3\xbc"},
             SignedConnectionId{ConnectionId{U(3), ConnectionType::Vehicle}, {1, 2, 200}}, -2, 6}},
         "{'Unauthenticated': {'AuthenticationRequest': {'connection_type': 'Vehicle', 'authentication_method': "
         "{'IdToken': 't\\u00fc'}, 'old_connection_id': [{'id': U(3), 'connection_type': 'Vehicle'}, [1, 2, 200]], "
         "'connection_counter': -2, 'protocol_version': 6}}}"},
        {Authenticated{token, AuthenticatedHeartbeat{}}, authed("'AuthenticatedHeartbeat'")},
        {Authenticated{token, ListVehiclesRequest{}}, authed("'ListVehiclesRequest'")},
        {Authenticated{token, ListRelayRequest{}}, authed("'ListRelayRequest'")},
        {Authenticated{token, ControlVehicleByNameRequest{RequestId{U(4)}, "V1", eight}},
         authed("{'ControlVehicleByNameRequest': {'request_id': U(4), 'vehicle_name': 'V1', 'pub_keys': "
                "[K(i * 20) for i in range(8)]}}")},
        {Authenticated{token, MonitorVehicleByNameRequest{RequestId{U(4)}, "V2", K(30)}},
         authed("{'MonitorVehicleByNameRequest': {'request_id': U(4), 'vehicle_name': 'V2', 'pub_key': K(30)}}")},
        {Authenticated{token, PreferredRelayRequest{{RelayId{U(1)}, RelayId{U(2)}}}},
         authed("{'PreferredRelayRequest': {'preferred_relays': [U(1), U(2)]}}")},
        {Authenticated{token, SetupLinksResponse{ControlLinksSuccess{RequestId{U(5)}, {K(1), K(2)}, {}}}},
         authed("{'SetupLinksResponse': {'ControlSuccess': {'request_id': U(5), 'pub_keys': [K(1), K(2)], "
                "'setup_relay': None}}}")},
        {Authenticated{token, SetupLinksResponse{ControlLinksSuccess{RequestId{U(5)}, {}, six}}},
         authed("{'SetupLinksResponse': {'ControlSuccess': {'request_id': U(5), 'pub_keys': [], 'setup_relay': "
                "{'address': {'V4': [[10, 0, 0, 2], 32000]}, 'pub_key': K(2), 'address_v6': {'V6': [[0x20, 1, "
                "0x0d, 0xb8] + [0] * 11 + [1], 443]}}}}}")},
        {Authenticated{token, SetupLinksResponse{MonitorLinkSuccess{{K(9)}}}},
         authed("{'SetupLinksResponse': {'MonitorSuccess': {'pub_keys': [K(9)]}}}")},
        {Authenticated{token, SetupRelayLinkResponse{VehicleId{U(6)}, {K(9)}}},
         authed("{'SetupRelayLinkResponse': {'Success': {'vehicle_id': U(6), 'source_pub_keys': [K(9)]}}}")},
        {Authenticated{token, ProjectRequest{UploadProject{VehicleId{U(6)}, {0, 23, 24, 255}}}},
         authed("{'ProjectRequest': {'UploadProject': {'vehicle_id': U(6), 'data': [0, 23, 24, 255]}}}")},
        {Authenticated{token, ProjectRequest{RetrieveProject{VehicleId{U(6)}}}},
         authed("{'ProjectRequest': {'RetrieveProject': {'vehicle_id': U(6)}}}")},
        {Authenticated{token, DisconnectRequest{SessionId::monitor(MonitorSessionId{U(8)})}},
         authed("{'DisconnectRequest': {'session_id': {'Monitor': U(8)}}}")},
        {Authenticated{token, DisconnectRequest{SessionId::control(ControlSessionId{U(8)})}},
         authed("{'DisconnectRequest': {'session_id': {'Control': U(8)}}}")},
    };
    std::vector<std::string> expressions;
    for (const auto& c : cases)
        expressions.push_back(c.form);
    const auto hex = forms(expressions);
    ASSERT_EQ(hex.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(to_hex(encoded(cases[i].message)), hex[i]) << cases[i].form;
}

TEST(FleetEncode, AppendsAfterWhatTheBufferHolds) {
    std::vector<std::uint8_t> out{0xAA};
    ASSERT_TRUE(encode_client_message(UnauthenticatedMessage{Heartbeat{}}, out));
    EXPECT_EQ(out.size(), 1u + 27u);
    EXPECT_EQ(out[0], 0xAA);
}

} // namespace
} // namespace fleet_shared
