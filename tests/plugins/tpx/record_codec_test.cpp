// The control link's records: their written forms byte for byte, the strict
// CBOR and JSON readers' acceptance rules and error texts, and cbor2 as the
// independent reader and writer.
#include "cbor_decode.h"
#include "json_decode.h"
#include "records.h"

#include "../common/python_run.h"
#include "cbor/cbor_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

namespace tpx {
namespace {

// Turns hex text into bytes. Characters that aren't hex digits are dropped, so spaces are only for
// reading: "19 B2 0F" becomes 19B20F and then three bytes. A typing slip such as a letter past F
// vanishes silently and shifts the pairs after it.
std::vector<std::uint8_t> hx(const std::string& text) {
    std::vector<std::uint8_t> out;
    std::string digits;
    for (char c : text)
        if (std::isxdigit(static_cast<unsigned char>(c)))
            digits += c;
    // The bound i + 1 keeps substr on whole pairs, so an unpaired last digit is left out and empty
    // text gives no bytes.
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return out;
}

// Gives the complete CBOR item for a string, head included: "magic" becomes 65 and five letters.
// From 24 bytes on the head grows, so the 27-byte "operator_timestamp_returned" starts with 78 1B.
std::vector<std::uint8_t> text_item(const std::string& s) {
    std::vector<std::uint8_t> out;
    cbor::Writer(out).text(s);
    return out;
}

// Joins the parts in the order given without adding a head, so the caller must supply the map or
// array head itself. An empty part adds nothing.
std::vector<std::uint8_t> cat(std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Copies the characters as they are, with no CBOR head in front, unlike text_item. It serves as
// JSON input and in goldens that spell out their heads by hand.
std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// Sets buttons 0 and 14, the first and last in the printed form, so a reader or writer that is off
// by one at either end shows up. Of the axes, only 0.1 has no exact half-precision form, so the
// sample needs both the short and the longer float encodings.
Controller sample_controller() {
    Controller c;
    c.buttons.pressed[0] = true;
    c.buttons.pressed[14] = true;
    c.axes.values = {0.5f, -0.25f, 0.1f, 0.0f, -1.0f, 1.0f};
    return c;
}

// Takes the first token and passes it on, because read_json_value continues from a token that has
// already been read. Nothing here looks at text after the value. A failure is recorded with EXPECT
// since ASSERT needs a void function, so the caller still gets a value back and goes on.
JsonValue parse_value(const std::string& text) {
    json::JsonReader r(text);
    json::Token t;
    JsonValue v;
    EXPECT_TRUE(r.next(t) && json::read_json_value(r, t, v)) << r.error().text();
    return v;
}

// ---------------------------------------------------------------- goldens

TEST(TpxRecordForms, FeedbackMessageWithEmptyOptionalsIsThe114ByteGolden) {
    // Only the timestamp is set, so the three optional members must appear as null (F6) and still
    // count in the map head, A6. 1234 is 0x04D2 and takes the two-byte head, 19 04 D2.
    FeedbackMessage m;
    m.operator_timestamp_returned = 1234;
    const auto bytes = encode_feedback_message(m);
    const auto expected = cat({hx("A6"), text_item("magic"), hx("19 B2 0F"), text_item("receiver_faults"), hx("00"),
                               text_item("operator_timestamp_returned"), hx("19 04 D2"), text_item("missing_cameras"),
                               hx("F6"), text_item("vehicle_user_data"), hx("F6"), text_item("last_remote_input"),
                               hx("F6")});
    // The size is checked apart from the bytes so that a change of length is reported as a number.
    // The sum is 1 for the map head, 103 for the six keys with their heads and 10 for the values.
    EXPECT_EQ(bytes.size(), 114u);
    EXPECT_EQ(bytes, expected);
}

// Checks the start, one inner pair and the end instead of the whole record, so the other members
// can change value without touching this test. The head A7 still fixes the count of keys at seven
// even though two of them are null.
TEST(TpxRecordForms, ControlMessageKeepsSevenKeysAndWritesFaultAsInteger) {
    ControlMessage m;
    m.fault = 1;
    const auto bytes = encode_control_message(m);
    const auto prefix = cat({hx("A7"), text_item("magic"), hx("19 45 FE")});
    // std::equal reads as many bytes from the record as the prefix has, so a shorter record must
    // end the test here.
    ASSERT_GE(bytes.size(), prefix.size());
    EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), bytes.begin()));
    // The value 01 is an integer; a boolean true would be F5 and would not match. The text head 65
    // is part of the pattern.
    const auto fault = cat({text_item("fault"), hx("01")});
    EXPECT_NE(std::search(bytes.begin(), bytes.end(), fault.begin(), fault.end()), bytes.end());
    // The two optional members must be the last pairs, in this order. Comparing with reverse
    // iterators lines both sequences up at their ends, so the length of what comes before doesn't
    // matter.
    const auto absent = cat({text_item("controller_input"), hx("F6"), text_item("client_user_data"), hx("F6")});
    EXPECT_TRUE(std::equal(absent.rbegin(), absent.rend(), bytes.rbegin()));
}

// A CBOR head holds 0 to 23 itself and otherwise is followed by 1, 2, 4 or 8 bytes. The values sit
// at the edges: 24 is the first to need an extra byte, 65535 the last to fit in two, and
// 4294967296 the first to need eight.
TEST(TpxRecordForms, IntegersTakeTheirShortestHead) {
    const struct {
        std::uint64_t value;
        const char* hex;
    } cases[] = {{0, "00"}, {24, "18 18"}, {65535, "19 FF FF"}, {4294967296ull, "1B 00 00 00 01 00 00 00 00"}};
    for (const auto& c : cases) {
        ControlMessage m;
        m.ack_time_returned = c.value;
        const auto bytes = encode_control_message(m);
        // The key that follows is part of the pattern, so the value must end exactly where
        // expected and a wider encoding can't match. The text head also keeps "ack_time_returned"
        // (71) apart from "ack_time_returned_mac" (75).
        const auto expected = cat({text_item("ack_time_returned"), hx(c.hex), text_item("ack_time_returned_mac")});
        EXPECT_NE(std::search(bytes.begin(), bytes.end(), expected.begin(), expected.end()), bytes.end()) << c.hex;
    }
}

TEST(TpxRecordForms, EmptyClientFeedbackIsThe31ByteGolden) {
    const auto bytes = encode_client_feedback_cbor(ClientFeedbackMessage{});
    // The heads are written by hand here: 70 is a text of 16 bytes, 6A one of 10. The vehicle map
    // is present but empty (A0), while the absent input is null (F6), and a reader can tell the
    // two apart. The total is 1 + 17 + 1 + 11 + 1 = 31.
    EXPECT_EQ(bytes, cat({hx("A2 70"), bytes_of("vehicle_feedback"), hx("A0 6A"), bytes_of("last_input"), hx("F6")}));
    EXPECT_EQ(bytes.size(), 31u);
    std::string json;
    // The JSON form must make the same distinction, {} for the empty map and null for the absent
    // input, and keep the same member order.
    write_client_feedback_json(json, ClientFeedbackMessage{});
    EXPECT_EQ(json, R"({"vehicle_feedback":{},"last_input":null})");
}

TEST(TpxRecordForms, AckMetadataGoldenAndEveryBitFlipIsInvalid) {
    // The first argument shows in the golden as E8 03, which is 1000 with its low byte first. The
    // array has a fixed size of 18 bytes, which the loop below relies on.
    const auto meta = make_ack_metadata(1000, 0);
    EXPECT_EQ(std::vector<std::uint8_t>(meta.begin(), meta.end()),
              hx("67 AB E8 03 00 00 00 00 00 00 00 00 00 00 78 9E 0D 1B"));
    EXPECT_TRUE(ack_metadata_is_valid(meta));
    // Runs through 144 single-bit changes, so no byte of the 18 can be left out of the validity
    // check without a failure here. Bit 9, for example, is byte 1 with mask 0x02.
    for (std::size_t bit = 0; bit < 18 * 8; ++bit) {
        // A fresh copy each round keeps the difference to one bit; flipping in place would pile
        // the changes up.
        auto flipped = meta;
        flipped[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        EXPECT_FALSE(ack_metadata_is_valid(flipped)) << bit;
    }
}

TEST(TpxRecordForms, EcuCommandAndTelemetryJson) {
    EcuCommandMessage m;
    // The telemetry is filled by position: latency, fault, fault reason. An empty reason is still
    // written as "" and not left out, while the absent controller and user data are written as
    // null.
    m.telemetry = {12, false, ""};
    m.ack_time = 5;
    m.ack_time_mac = 6;
    std::string json;
    write_ecu_command_json(json, m);
    EXPECT_EQ(json, R"({"controller":null,"telemetry":{"latency":12,"fault":false,"fault_reason":""},)"
                    R"("ack_time":5,"ack_time_mac":6,"client_user_data":null})");
    // The keys go in as b, a and must come out as a, b, so the order in the sender's text is not
    // kept. The quote and the control character U+0001 must be escaped again, or the output would
    // not be valid JSON.
    m.client_user_data = parse_value(R"({"b":1,"a":"q\"\u0001"})");
    json.clear();
    write_ecu_command_json(json, m);
    EXPECT_NE(json.find(R"("client_user_data":{"a":"q\"\u0001","b":1})"), std::string::npos) << json;
}

TEST(TpxRecordForms, AxisValuesInEveryForm) {
    // 0.5 and 0.1 as CBOR, JSON text and the webview's value tree.
    const struct {
        // One float has three expected spellings. CBOR takes the shortest float that holds it
        // exactly: 0.5 fits in a half (F9), 0.1f needs four bytes (FA). The text writer prints the
        // shortest digits for a float, "0.1", whereas the value tree holds a double, so the
        // widened 0.10000000149011612 appears.
        float axis;
        const char* cbor;
        const char* json_text;
        const char* json_value;
    } cases[] = {{0.5f, "F9 38 00", "0.5", "0.5"},
                 {0.1f, "FA 3D CC CC CD", "0.1", "0.10000000149011612"},
                 {0.0f, "F9 00 00", "0.0", "0.0"},
                 {1.5f, "F9 3E 00", "1.5", "1.5"},
                 {1e-7f, "FA 33 D6 BF 95", "1e-7", "1.0000000116860974e-7"}};
    for (const auto& c : cases) {
        ClientFeedbackMessage m;
        Controller controller;
        controller.axes.values[0] = c.axis;
        m.last_input = controller;
        const auto bytes = encode_client_feedback_cbor(m);
        // Having the left_y key in the pattern fixes the width of the value, so a float encoded
        // longer than expected fails.
        const auto key = cat({text_item("left_x"), hx(c.cbor), text_item("left_y")});
        EXPECT_NE(std::search(bytes.begin(), bytes.end(), key.begin(), key.end()), bytes.end()) << c.cbor;
        std::string text;
        write_client_feedback_json(text, m);
        // The comma closes the number. Without it "0.1" would also match the start of
        // 0.10000000149011612, and the two JSON forms could be swapped unnoticed.
        EXPECT_NE(text.find(std::string("\"left_x\":") + c.json_text + ","), std::string::npos) << text;
        const std::string tree = json::to_json_text(client_feedback_to_json_value(m));
        EXPECT_NE(tree.find(std::string("\"left_x\":") + c.json_value + ","), std::string::npos) << tree;
    }
}

TEST(TpxRecordForms, ListsMapsAndUserDataOrder) {
    ClientFeedbackMessage m;
    VehicleFeedback f;
    // The position is left empty and the user data is given in the order b, a, so one record
    // covers a null member and the sorting of keys.
    f.vehicle_data = VehicleUserData{std::nullopt, parse_value(R"({"b":1,"a":2})")};
    m.vehicle_feedback["car"] = f;
    const auto bytes = encode_client_feedback_cbor(m);
    // A list without entries is written as an empty array, 80, and not as null. The JSON check
    // further down expects [] in the same way.
    const auto empty_list = cat({text_item("sender_fault"), hx("80")});
    EXPECT_NE(std::search(bytes.begin(), bytes.end(), empty_list.begin(), empty_list.end()), bytes.end());
    // The expected bytes have a before b within the two-entry map A2, so the CBOR writer sorts
    // user data just as the JSON writers do.
    const auto user = cat({text_item("pos"), hx("F6"), text_item("user_data"), hx("A2"), text_item("a"), hx("02"),
                           text_item("b"), hx("01")});
    EXPECT_NE(std::search(bytes.begin(), bytes.end(), user.begin(), user.end()), bytes.end());
    std::string text;
    write_client_feedback_json(text, m);
    EXPECT_NE(text.find(R"("sender_fault":[])"), std::string::npos);
    EXPECT_NE(text.find(R"("vehicle_data":{"pos":null,"user_data":{"a":2,"b":1}})"), std::string::npos) << text;
    const std::string tree = json::to_json_text(client_feedback_to_json_value(m));
    // Equal positions mean that the first "ack_time" key is the one holding 0; the closing quote
    // keeps ack_time_mac out of the search. If both searches found nothing the positions would
    // also be equal, but then the next check fails, as npos is the largest position.
    EXPECT_EQ(tree.find(R"("ack_time")"), tree.find(R"("ack_time":0)")) << tree;
    // The value tree orders record members by key, so this checks a different order rule from the
    // streamed forms, which follow the order of the record.
    EXPECT_LT(tree.find(R"("ack_time")"), tree.find(R"("last_remote_input")")) << "members in key order";
}

TEST(TpxRecordForms, ControllerTextsAndDebugFloats) {
    const std::string text = describe_controller(sample_controller());
    std::vector<std::string> lines;
    std::stringstream s(text);
    for (std::string line; std::getline(s, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 27u) << text;
    EXPECT_EQ(lines[0], "Controller {");
    EXPECT_EQ(lines[1], "    buttons: Buttons {");
    EXPECT_EQ(lines[2], "        a: true,");
    EXPECT_EQ(lines[3], "        b: false,");
    EXPECT_EQ(lines[16], "        dpad_left: true,");
    EXPECT_EQ(lines[17], "    },");
    EXPECT_EQ(lines[18], "    axes: Axes {");
    EXPECT_EQ(lines[19], "        left_x: 0.5,");
    EXPECT_EQ(lines[21], "        right_x: 0.1,");
    EXPECT_EQ(lines[23], "        left_trigger: -1.0,");
    EXPECT_EQ(lines[25], "    },");
    EXPECT_EQ(lines[26], "}");
    // The pairs mark where the notation changes: 1e15 is still written out and 1e16 takes an
    // exponent, 0.0001 is plain and 1e-5 is not. Whole numbers keep a ".0", and NaN and the
    // infinities have words of their own.
    const struct {
        float value;
        const char* text;
    } floats[] = {{0.0f, "0.0"}, {-0.5f, "-0.5"}, {1.0f, "1.0"}, {0.25f, "0.25"}, {1e-5f, "1e-5"},
                  {2.5e-5f, "2.5e-5"}, {1e16f, "1e16"}, {1e15f, "1000000000000000.0"}, {123456.7f, "123456.7"}, {0.0001f, "0.0001"},
                  {NAN, "NaN"}, {INFINITY, "inf"}, {-INFINITY, "-inf"}};
    for (const auto& f : floats)
        EXPECT_EQ(debug_float(f.value), f.text);
    // Printed alone, the axes start at the left margin and have no comma after the closing brace,
    // while inside a controller they are indented one step more and followed by one.
    EXPECT_EQ(debug_text_axes(Axes{}), "Axes {\n    left_x: 0.0,\n    left_y: 0.0,\n    right_x: 0.0,\n"
                                      "    right_y: 0.0,\n    left_trigger: 0.0,\n    right_trigger: 0.0,\n}");
}

// ------------------------------------------------------------ round trips

TEST(TpxRecordForms, RecordsReadBackEqual) {
    // Fills each kind of member with a value that needs more than the smallest encoding: 1 << 40
    // needs eight bytes, and the user data array mixes integers, a negative, a fraction, text,
    // null, a boolean and an empty object.
    ControlMessage control;
    control.ack_time_returned = 1ull << 40;
    control.ack_time_returned_mac = 0xDEADBEEF;
    control.fault = 1;
    control.operator_timestamp = 99;
    control.controller_input = sample_controller();
    control.client_user_data = ClientUserDataBackComp{parse_value(R"({"k":[1,-2,2.5,"s",null,true,{}]})"), 0, 0};
    const auto c = decode_control_message(encode_control_message(control));
    // The text after << is evaluated only when the check fails. That matters, because std::get for
    // the error would throw while the variant holds a message. The same pattern is used throughout
    // these tests.
    ASSERT_TRUE(std::holds_alternative<ControlMessage>(c)) << std::get<CborDecodeError>(c).display();
    EXPECT_EQ(std::get<ControlMessage>(c), control);

    FeedbackMessage feedback;
    // 0x1FE is 510, too large for one byte, so a reader or writer that cut the faults to eight
    // bits would lose a bit and fail the comparison.
    feedback.receiver_faults = 0x1FE;
    feedback.missing_cameras = std::vector<std::string>{"front", "rear"};
    feedback.vehicle_user_data = VehicleUserData{LatLong{57.7, 11.97}, parse_value(R"({"speed":3})")};
    feedback.last_remote_input = sample_controller();
    const auto f = decode_feedback_message(encode_feedback_message(feedback));
    ASSERT_TRUE(std::holds_alternative<FeedbackMessage>(f)) << std::get<CborDecodeError>(f).display();
    EXPECT_EQ(std::get<FeedbackMessage>(f), feedback);

    ClientTpxShared shared;
    shared.active_vehicle = "car";
    shared.client_user_data["car"] = InputClientUserData{parse_value("[1]"), true, 7, 8};
    // The second vehicle keeps its defaults, so members that were never set must also survive the
    // trip, and the map must keep its two entries apart.
    shared.client_user_data["van"] = InputClientUserData{};
    const auto s = decode_client_tpx_shared(encode_client_tpx_shared(shared));
    ASSERT_TRUE(std::holds_alternative<ClientTpxShared>(s)) << std::get<CborDecodeError>(s).display();
    EXPECT_EQ(std::get<ClientTpxShared>(s), shared);
    // The same record goes through the JSON writer and parser and is compared with the same
    // original, so both formats have to carry the same content.
    std::string text;
    write_client_tpx_shared_json(text, shared);
    const auto j = parse_client_tpx_shared(bytes_of(text));
    ASSERT_TRUE(std::holds_alternative<ClientTpxShared>(j)) << std::get<JsonDecodeError>(j).display();
    EXPECT_EQ(std::get<ClientTpxShared>(j), shared);
}

// ------------------------------------------------------------ CBOR reader

// A ControlMessage map from (key, value bytes) entries.
std::vector<std::uint8_t> control_map(const std::vector<std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>>>& entries) {
    // The head counts the entries in the list, so a repeated key counts twice and the map stays
    // well formed. Keys and values are appended as raw bytes, which lets a case put in a broken or
    // unusual item. Other records, button maps and axis maps are built with it too.
    std::vector<std::uint8_t> out;
    cbor::Writer(out).map(entries.size());
    for (const auto& [k, v] : entries) {
        out.insert(out.end(), k.begin(), k.end());
        out.insert(out.end(), v.begin(), v.end());
    }
    return out;
}

using Entries = std::vector<std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>>>;

// Appends b after a, so an added duplicate comes after the first entry with that key. The list is
// taken by value and the caller's copy stays as it was.
Entries cat_entries(Entries a, const Entries& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Compares encoded keys and changes the key only, keeping the value and the position. A name that
// isn't in the list changes nothing, so a misspelt one would leave the case testing the plain
// record.
Entries rename(Entries e, const std::string& from, const std::string& to) {
    for (auto& entry : e)
        if (entry.first == text_item(from))
            entry.first = text_item(to);
    return e;
}

// The key as a byte string of the same bytes.
Entries rename_bytes(Entries e, const std::string& from) {
    // Only the major type in the head changes: "magic" goes from 65 and five letters to 45 and the
    // same five letters.
    for (auto& entry : e)
        if (entry.first == text_item(from)) {
            std::vector<std::uint8_t> key;
            cbor::Writer(key).bytes(std::span<const std::uint8_t>(
                reinterpret_cast<const std::uint8_t*>(from.data()), from.size()));
            entry.first = key;
        }
    return e;
}

// The smallest record that the decoder accepts: the five required members and neither of the
// optional ones. To vary one member, pass its name and the raw bytes of the new value, as in
// ("fault", 18 FF) for a fault of 255. The other four stay valid, so an error can only come from
// the one replaced.
Entries base_control(const std::string& replace = "", std::vector<std::uint8_t> value = {}) {
    Entries e = {{text_item("magic"), hx("19 45 FE")},
                 {text_item("ack_time_returned"), hx("00")},
                 {text_item("ack_time_returned_mac"), hx("00")},
                 {text_item("fault"), hx("00")},
                 {text_item("operator_timestamp"), hx("00")}};
    for (auto& [k, v] : e)
        if (k == text_item(replace))
            v = value;
    return e;
}

// Writes each button name, as a missing one would raise a different error from the one under test.
// Only the first button takes the given bytes; the others are false (F4).
std::vector<std::uint8_t> buttons_map(std::vector<std::uint8_t> a_value) {
    Entries e;
    for (std::size_t i = 0; i < kButtonNames.size(); ++i)
        e.push_back({text_item(kButtonNames[i]), i == 0 ? a_value : hx("F4")});
    return control_map(e);
}

// The other axes are the half-precision zero F9 00 00 and not the integer 00, because an axis
// given as an integer is refused.
std::vector<std::uint8_t> axes_map(std::vector<std::uint8_t> left_x) {
    Entries e;
    for (std::size_t i = 0; i < kAxisNames.size(); ++i)
        e.push_back({text_item(kAxisNames[i]), i == 0 ? left_x : hx("F9 00 00")});
    return control_map(e);
}

// Adds the controller as a sixth pair after the required ones. The argument is a raw item, so it
// may also be null, undefined or an empty map.
std::vector<std::uint8_t> with_controller(std::vector<std::uint8_t> controller) {
    Entries e = base_control();
    e.push_back({text_item("controller_input"), controller});
    return control_map(e);
}

// Each 81 opens an array of one element and the final 00 is the innermost element: depth 2 gives
// 81 81 00, which is [[0]]. The zero adds no level of its own.
std::vector<std::uint8_t> nested_arrays(std::size_t depth) {
    std::vector<std::uint8_t> v(depth, 0x81);
    v.push_back(0x00);
    return v;
}

// A bignum reads alike wherever it stands (one reader of bignums,
// cbor::bignum_magnitude): as the shared reader's integer, as an integer
// field of a record and as a number of the user data, leading zeros and
// chunks included; one of more than 128 bits is refused by each.
TEST(TpxCborReader, ABignumReadsAlikeAsAnIntegerAFieldAndUserData) {
    // C2 is the tag of a positive bignum and the byte string after it is big-endian. 5F 41 01 41
    // 00 FF joins the chunks 01 and 00 to 256. A length of 17 bytes is fine when the first is
    // zero, since only significant bytes count. The value of a refused row is not compared.
    const struct {
        const char* name;
        std::vector<std::uint8_t> item;
        std::uint64_t value;
        bool refused;
    } cases[] = {
        {"one byte", hx("C2 41 05"), 5, false},
        {"no bytes", hx("C2 40"), 0, false},
        {"17 bytes, the first a zero", cat({hx("C2 51"), std::vector<std::uint8_t>(16, 0), hx("05")}), 5, false},
        {"in two chunks", hx("C2 5F 41 01 41 00 FF"), 256, false},
        {"17 significant bytes", cat({hx("C2 51 01"), std::vector<std::uint8_t>(16, 0)}), 0, true},
    };
    for (const auto& c : cases) {
        std::uint64_t shared = 0;
        cbor::Reader reader(c.item);
        // The reader reports success, so the result is negated to compare it with the refused
        // flag; the two checks below do the same for the field and for the user data.
        EXPECT_EQ(!reader.read_unsigned(UINT64_MAX, "u64", shared), c.refused) << c.name;
        const auto field = decode_control_message(control_map(base_control("operator_timestamp", c.item)));
        EXPECT_EQ(!std::holds_alternative<ControlMessage>(field), c.refused) << c.name;
        CborDecoder decoder(c.item);
        JsonValue user;
        EXPECT_EQ(!cbor_item_to_json_value(decoder, user), c.refused) << c.name;
        // For a refused item the variant holds an error, and std::get for the message would throw,
        // so values are compared only for accepted rows.
        if (!c.refused) {
            EXPECT_EQ(shared, c.value) << c.name;
            EXPECT_EQ(std::get<ControlMessage>(field).operator_timestamp, c.value) << c.name;
            EXPECT_EQ(user, JsonValue::from_unsigned(c.value)) << c.name;
        }
    }
}

TEST(TpxCborReader, ControlMessageCases) {
    using K = CborDecodeError::Kind;
    // Builds a complete controller from the bytes of its first button and its first axis, so a row
    // can break one of them while the other stays valid.
    const auto controller = [](std::vector<std::uint8_t> a, std::vector<std::uint8_t> x) {
        return control_map({{text_item("buttons"), buttons_map(a)}, {text_item("axes"), axes_map(x)}});
    };
    // Many rows come in pairs around a limit. 18 FF is 255 and fits the fault, 19 01 00 is 256 and
    // does not. A bignum of eight FF bytes is the largest 64-bit value, nine bytes starting with
    // 01 are "integer too large", and 17 significant bytes are "bigint too large", while 19
    // leading zeros do no harm.
    const struct {
        const char* name;
        // For the depth rows the record itself is level 1: 255 arrays under an unknown key make
        // 256 levels and pass, 256 arrays make 257 and fail. So skipped values count towards the
        // CBOR limit. Bytes after the record are ignored, as the row that adds FF FF 00 shows.
        std::vector<std::uint8_t> input;
        // ReadFailed stands for input that ends too early, such as A7 with no pairs after it.
        // Malformed is for bytes that are not proper CBOR, such as BC or a text key that isn't
        // UTF-8. Invalid is for readable items that don't fit the record, and TooDeep for nesting.
        K kind;
        const char* text; // Invalid only; "" for success
    } cases[] = {
        {"empty input", {}, K::ReadFailed, ""},
        {"count runs past the end", hx("A7"), K::ReadFailed, ""},
        {"array form", cat({hx("85 19 45 FE 00 00 00 00")}), K::Invalid, "invalid type: sequence, expected map"},
        {"empty map", hx("A0"), K::Invalid, "missing field `magic`"},
        {"magic twice", control_map(cat_entries(base_control(), {{text_item("magic"), hx("19 45 FE")}})), K::Invalid,
         "duplicate field `magic`"},
        {"capital Magic is unknown", control_map(rename(base_control(), "magic", "Magic")), K::Invalid,
         "missing field `magic`"},
        {"byte-string key", control_map(rename_bytes(base_control(), "magic")), K::Invalid, ""},
        {"fault 255", control_map(base_control("fault", hx("18 FF"))), K::Invalid, ""},
        {"fault 256", control_map(base_control("fault", hx("19 01 00"))), K::Invalid,
         "invalid value: integer `256`, expected u8"},
        {"fault in a long head", control_map(base_control("fault", hx("1A 00 00 00 05"))), K::Invalid, ""},
        {"magic 65536", control_map(base_control("magic", hx("1A 00 01 00 00"))), K::Invalid,
         "invalid value: integer `65536`, expected u16"},
        {"mac 2^32", control_map(base_control("ack_time_returned_mac", hx("1B 00 00 00 01 00 00 00 00"))), K::Invalid,
         "invalid value: integer `4294967296`, expected u32"},
        {"negative timestamp", control_map(base_control("operator_timestamp", hx("20"))), K::Invalid,
         "unexpected negative integer"},
        {"float timestamp", control_map(base_control("operator_timestamp", hx("F9 45 00"))), K::Invalid,
         "invalid type: floating point `5.0`, expected integer"},
        {"bignum of 8 bytes", control_map(base_control("operator_timestamp", hx("C2 48 FF FF FF FF FF FF FF FF"))),
         K::Invalid, ""},
        {"bignum of 9 bytes", control_map(base_control("operator_timestamp", hx("C2 49 01 00 00 00 00 00 00 00 00"))),
         K::Invalid, "integer too large"},
        {"bignum of 17 bytes",
         control_map(base_control("operator_timestamp", cat({hx("C2 51 01"), std::vector<std::uint8_t>(16, 0)}))),
         K::Invalid, "bigint too large"},
        {"leading zeros of a bignum",
         control_map(base_control("operator_timestamp", cat({hx("C2 54"), std::vector<std::uint8_t>(19, 0), hx("05")}))),
         K::Invalid, ""},
        {"tag-3 bignum", control_map(base_control("operator_timestamp", hx("C3 41 01"))), K::Invalid,
         "unexpected negative integer"},
        {"reserved additional information", hx("BC"), K::Malformed, ""},
        {"button as integer", with_controller(controller(hx("01"), hx("F9 3C 00"))), K::Invalid, "expected bool"},
        {"tagged true button", with_controller(controller(hx("C1 F5"), hx("F9 3C 00"))), K::Invalid, ""},
        {"two-byte true button", with_controller(controller(hx("F8 15"), hx("F9 3C 00"))), K::Invalid, ""},
        {"integer axis", with_controller(controller(hx("F5"), hx("01"))), K::Invalid,
         "invalid type: integer `1`, expected float"},
        {"tagged null controller", with_controller(hx("C1 F6")), K::Invalid, "invalid type: null, expected map"},
        {"undefined controller", with_controller(hx("F7")), K::Invalid, ""},
        {"empty controller", with_controller(hx("A0")), K::Invalid, "missing field `buttons`"},
        {"unknown key with simple 16",
         control_map(cat_entries(base_control(), {{text_item("extra"), hx("F0")}})), K::Invalid,
         "invalid type: simple, expected known simple value"},
        {"unknown keys skipped twice",
         control_map(cat_entries(base_control(), {{text_item("x"), hx("82 A1 61 61 C1 7F 61 62 FF 9F FF")},
                                                  {text_item("x"), hx("F9 7E 00")}})),
         K::Invalid, ""},
        {"key longer than 4096",
         control_map(cat_entries(base_control(), {{cat({hx("79 10 01"), std::vector<std::uint8_t>(4097, 'k')}), hx("00")}})),
         K::Invalid, "invalid type: string, expected str or bytes"},
        {"indefinite key", control_map(cat_entries(base_control(), {{hx("7F 61 6B FF"), hx("00")}})), K::Invalid,
         "invalid type: string, expected str or bytes"},
        {"integer key", control_map(cat_entries(base_control(), {{hx("01"), hx("00")}})), K::Invalid,
         "invalid type: integer `1`, expected str or bytes"},
        {"key not UTF-8", control_map(cat_entries(base_control(), {{hx("61 FF"), hx("00")}})), K::Malformed, ""},
        {"256 levels in a skipped value",
         control_map(cat_entries(base_control(), {{text_item("deep"), nested_arrays(255)}})), K::Invalid, ""},
        {"257 levels in a skipped value",
         control_map(cat_entries(base_control(), {{text_item("deep"), nested_arrays(256)}})), K::TooDeep, ""},
        {"trailing bytes", cat({control_map(base_control()), hx("FF FF 00")}), K::Invalid, ""},
    };
    for (const auto& c : cases) {
        const auto r = decode_control_message(c.input);
        // Acceptance has no kind of its own: Invalid with an empty text means that the row must
        // decode. The other kinds also have an empty text in the table but still expect an error,
        // so both conditions are needed.
        if (c.kind == K::Invalid && std::string(c.text).empty()) {
            EXPECT_TRUE(std::holds_alternative<ControlMessage>(r))
                << c.name << ": " << std::get<CborDecodeError>(r).display();
            continue;
        }
        // Ends the whole test at the first input that is wrongly accepted, since reading the error
        // from a variant that holds a message would throw. The name shows which row it was.
        ASSERT_TRUE(std::holds_alternative<CborDecodeError>(r)) << c.name;
        const auto& e = std::get<CborDecodeError>(r);
        EXPECT_EQ(e.kind, c.kind) << c.name << ": " << e.display();
        // Only Invalid rows carry an expected text; for the other kinds the kind alone is checked.
        if (c.kind == K::Invalid)
            EXPECT_EQ(e.text, c.text) << c.name;
    }
}

TEST(TpxCborReader, AcceptedValuesAreReadAsWritten) {
    // On failure this returns a default message, so the comparisons in the callers fail in the
    // normal way and std::get doesn't throw. A lambda that returns a value can't use ASSERT.
    const auto read = [](const std::vector<std::uint8_t>& bytes) {
        const auto r = decode_control_message(bytes);
        EXPECT_TRUE(std::holds_alternative<ControlMessage>(r)) << std::get<CborDecodeError>(r).display();
        return std::holds_alternative<ControlMessage>(r) ? std::get<ControlMessage>(r) : ControlMessage{};
    };
    // The head may be longer than needed: 1A 00 00 00 05 and 18 05 both read as 5. The writer must
    // use the shortest form, but the reader doesn't insist on it.
    EXPECT_EQ(read(control_map(base_control("fault", hx("1A 00 00 00 05")))).fault, 5);
    EXPECT_EQ(read(control_map(base_control("fault", hx("18 05")))).fault, 5);
    EXPECT_EQ(read(control_map(base_control("operator_timestamp", cat({hx("C2 54"), std::vector<std::uint8_t>(19, 0), hx("05")}))))
                  .operator_timestamp,
              5u);
    // A byte-string key must select the same member as a text key. If it were skipped as unknown,
    // decoding would fail for want of the magic.
    EXPECT_EQ(read(control_map(rename_bytes(base_control(), "magic"))).magic, CONTROL_MESSAGE_MAGIC);
    // The first button is true behind two tags (C1 C2 F5), so each controller read through this
    // lambda also checks that tags in front of a boolean are passed over.
    const auto controller = [](std::vector<std::uint8_t> x) {
        return with_controller(control_map({{text_item("buttons"), buttons_map(hx("C1 C2 F5"))}, {text_item("axes"), axes_map(x)}}));
    };
    const ControlMessage half = read(controller(hx("F9 3C 00")));
    // The optional is dereferenced in the next lines, so an absent controller has to stop the test
    // here.
    ASSERT_TRUE(half.controller_input);
    EXPECT_TRUE(half.controller_input->buttons.pressed[0]);
    EXPECT_EQ(half.controller_input->axes.values[0], 1.0f);
    // The eight-byte float is about 1e300, far beyond the range of a 32-bit float. The axis
    // becomes infinity and the record is still accepted, so later users of an axis can't count on
    // a finite value.
    EXPECT_TRUE(std::isinf(read(controller(hx("FB 7E 37 E4 3C 88 00 75 9C"))).controller_input->axes.values[0]));
    // Undefined (F7) counts as an absent controller, just like null. A null behind a tag does not;
    // the table above expects an error for C1 F6.
    EXPECT_FALSE(read(with_controller(hx("F7"))).controller_input);
}

TEST(TpxCborReader, FeedbackAndSharedRecordCases) {
    // Holds the required feedback members and appends the optional one under test. The faults are
    // 1A FF FF FF FF, the largest 32-bit value, so each accepted row also covers the top of that
    // range.
    const auto feedback = [](Entries extra) {
        Entries e = {{text_item("magic"), hx("19 B2 0F")},
                     {text_item("receiver_faults"), hx("1A FF FF FF FF")},
                     {text_item("operator_timestamp_returned"), hx("00")}};
        return control_map(cat_entries(e, extra));
    };
    // An empty byte string is read as a list with no elements. The result is a list that is
    // present and empty, which is not the same as an absent one.
    auto ok = decode_feedback_message(feedback({{text_item("missing_cameras"), hx("40")}}));
    ASSERT_TRUE(std::holds_alternative<FeedbackMessage>(ok));
    EXPECT_EQ(std::get<FeedbackMessage>(ok).missing_cameras, std::vector<std::string>{});
    EXPECT_EQ(std::get<FeedbackMessage>(ok).receiver_faults, 0xFFFFFFFFu);
    // The outer 9F ... FF is an array of open length and the inner 7F ... FF a text in chunks: "b"
    // and "c" join to "bc" and stay one camera name.
    ok = decode_feedback_message(feedback({{text_item("missing_cameras"), hx("9F 61 61 7F 61 62 61 63 FF FF")}}));
    ASSERT_TRUE(std::holds_alternative<FeedbackMessage>(ok));
    EXPECT_EQ(std::get<FeedbackMessage>(ok).missing_cameras, (std::vector<std::string>{"a", "bc"}));
    // A byte string is read as a sequence of integers, so 41 07 offers the element 7 where a name
    // is expected, and the error speaks of an integer and not of bytes.
    auto bad = decode_feedback_message(feedback({{text_item("missing_cameras"), hx("41 07")}}));
    ASSERT_TRUE(std::holds_alternative<CborDecodeError>(bad));
    EXPECT_EQ(std::get<CborDecodeError>(bad).text, "invalid type: integer `7`, expected a string");
    // This map also lacks the magic, yet the range error is the one reported: values are checked
    // as they are read, missing members only after the last pair.
    bad = decode_feedback_message(control_map({{text_item("receiver_faults"), hx("1B 00 00 00 01 00 00 00 00")}}));
    EXPECT_EQ(std::get<CborDecodeError>(bad).text, "invalid value: integer `4294967296`, expected u32");
    bad = decode_feedback_message(feedback({{text_item("vehicle_user_data"), hx("A0")}}));
    EXPECT_EQ(std::get<CborDecodeError>(bad).text, "missing field `user_data`");
    // The user data member must be present but its value may be null, whereas the position may be
    // left out altogether.
    ok = decode_feedback_message(feedback({{text_item("vehicle_user_data"), cat({hx("A1"), text_item("user_data"), hx("F6")})}}));
    ASSERT_TRUE(std::holds_alternative<FeedbackMessage>(ok));
    EXPECT_FALSE(std::get<FeedbackMessage>(ok).vehicle_user_data->pos);
    // Has more digits than a 32-bit float can hold, so the exact comparison below fails if the
    // latitude is narrowed anywhere on the way.
    const double lat = 57.123456789012345;
    std::vector<std::uint8_t> lat_bytes;
    cbor::Writer(lat_bytes).floating(lat);
    ok = decode_feedback_message(feedback({{text_item("vehicle_user_data"),
                                            cat({hx("A2"), text_item("user_data"), hx("F6"), text_item("pos"),
                                                 control_map({{text_item("lat"), lat_bytes}, {text_item("lon"), hx("F9 00 00")}})})}}));
    ASSERT_TRUE(std::holds_alternative<FeedbackMessage>(ok));
    EXPECT_EQ(std::get<FeedbackMessage>(ok).vehicle_user_data->pos->lat, lat);
    EXPECT_EQ(std::get<CborDecodeError>(decode_feedback_message(hx("A0"))).text, "missing field `magic`");

    // client_user_data: a later entry with the same key replaces the earlier.
    const auto entry = [](const char* value) {
        return cat({hx("A1"), text_item("user_data"), text_item(value)});
    };
    // A repeated vehicle name is fine because names are data in a map. A repeated member of a
    // record, such as the magic, is a duplicate field error instead.
    const auto shared = decode_client_tpx_shared(control_map(
        {{text_item("client_user_data"), cat({hx("A2"), text_item("car"), entry("one"), text_item("car"), entry("two")})}}));
    ASSERT_TRUE(std::holds_alternative<ClientTpxShared>(shared));
    EXPECT_EQ(std::get<ClientTpxShared>(shared).client_user_data.at("car").user_data.string, "two");
    EXPECT_EQ(std::get<CborDecodeError>(decode_client_tpx_shared(hx("A0"))).text, "missing field `client_user_data`");
}

TEST(TpxCborReader, UserDataConversionCases) {
    // Places the value under test in the user data of an otherwise complete record. The word order
    // differs between the two levels: this inner map has ack_time_mac_returned, the record itself
    // ack_time_returned_mac.
    const auto user = [](std::vector<std::uint8_t> value) {
        Entries e = base_control();
        e.push_back({text_item("client_user_data"),
                     control_map({{text_item("user_data"), value},
                                  {text_item("ack_time_returned"), hx("00")},
                                  {text_item("ack_time_mac_returned"), hx("00")}})});
        return decode_control_message(control_map(e));
    };
    // A negative item n stands for -1 - n: 38 63 is -1 - 99 = -100 and C3 41 09 is -1 - 9 = -10.
    // So 3B 7F FF... gives exactly the lowest signed 64-bit value, and 3B 80 00... is one below it
    // and refused. NaN and the infinities have no JSON form and become null.
    const struct {
        const char* name;
        std::vector<std::uint8_t> value;
        const char* json; // nullptr: rejected
    } cases[] = {
        {"NaN", hx("F9 7E 00"), "null"},
        {"infinity", hx("F9 7C 00"), "null"},
        {"negative", hx("38 63"), "-100"},
        {"lowest signed", hx("3B 7F FF FF FF FF FF FF FF"), "-9223372036854775808"},
        {"below signed", hx("3B 80 00 00 00 00 00 00 00"), nullptr},
        {"tag 2 within 64 bits", hx("C2 48 FF FF FF FF FF FF FF FF"), "18446744073709551615"},
        {"tag 2 beyond 64 bits", hx("C2 49 01 00 00 00 00 00 00 00 00"), nullptr},
        {"tag 3", hx("C3 41 09"), "-10"},
        {"other tag", hx("C1 00"), nullptr},
        {"byte string", hx("41 00"), nullptr},
        {"integer map key", hx("A1 01 02"), nullptr},
        {"object in key order", cat({hx("A2"), text_item("b"), hx("01"), text_item("a"), hx("02")}), R"({"a":2,"b":1})"},
        {"indefinite array and text", hx("9F 7F 61 61 61 62 FF F5 FF"), R"(["ab",true])"},
        {"undefined", hx("F7"), "null"},
        {"simple 16", hx("F0"), nullptr},
    };
    for (const auto& c : cases) {
        const auto r = user(c.value);
        // A row without expected JSON must be refused. The check also comes first because the null
        // pointer must not reach the text comparison below.
        if (!c.json) {
            EXPECT_TRUE(std::holds_alternative<CborDecodeError>(r)) << c.name;
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<ControlMessage>(r)) << c.name << ": " << std::get<CborDecodeError>(r).display();
        EXPECT_EQ(json::to_json_text(std::get<ControlMessage>(r).client_user_data->user_data), c.json) << c.name;
    }
    // The same 2^64 bignum fails in an integer field with "integer too large". As user data it is
    // measured against the range of JSON numbers, so the text differs.
    const auto beyond = user(hx("C2 49 01 00 00 00 00 00 00 00 00"));
    EXPECT_EQ(std::get<CborDecodeError>(beyond).text, "JSON number out of range");
    // 256 levels (record, client_user_data, 254 arrays) decode; one more is too deep.
    EXPECT_TRUE(std::holds_alternative<ControlMessage>(user(nested_arrays(254))));
    const auto deep = user(nested_arrays(255));
    ASSERT_TRUE(std::holds_alternative<CborDecodeError>(deep));
    EXPECT_EQ(std::get<CborDecodeError>(deep).kind, CborDecodeError::Kind::TooDeep);
}

// ------------------------------------------------------------ JSON reader

TEST(TpxJsonReader, VehicleResponseCases) {
    // An array gives the members by position and must have all three, so [5,6] fails, while an
    // object may leave out vehicle_user_data. Unknown members are skipped, and names are compared
    // after escapes are resolved and with regard to case.
    const struct {
        // A number written as 1.5, 1e3 or -0 counts as floating point and is refused for an
        // integer member, even where its value is whole.
        const char* input;
        // For a wrong type or range the column is one past the end of the value: 1.5 fills columns
        // 13 to 15 and is reported at 16. A misplaced character is reported at its own column, as
        // with the 5 at column 13 in {"ack_time" 5}.
        const char* error; // nullptr: accepted
    } cases[] = {
        {R"({"ack_time":5,"ack_time_mac":6})", nullptr},
        {R"([5,6,null])", nullptr},
        {" \r\n\t{\"ack_time\":5,\"ack_time_mac\":6} \n", nullptr},
        {R"({"\u0061ck_time":5,"ack_time_mac":6})", nullptr},
        {R"({"ack_time":5,"ack_time_mac":6,"x":[[[[[[[[[[]]]]]]]]]]})", nullptr},
        {R"([5,6])", "invalid length 2, expected struct VehicleResponseMessage with 3 elements at line 1 column 6"},
        {R"({"ack_time":5,"ack_time_mac":4294967296})",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 40"},
        {R"({"ack_time":1.5,"ack_time_mac":6})", "invalid type: floating point `1.5`, expected u64 at line 1 column 16"},
        {R"({"ack_time":1e3,"ack_time_mac":6})", "invalid type: floating point `1000.0`, expected u64 at line 1 column 16"},
        {R"({"ack_time":-0,"ack_time_mac":6})", "invalid type: floating point `-0.0`, expected u64 at line 1 column 15"},
        {R"({"ack_time":-1,"ack_time_mac":6})", "invalid value: integer `-1`, expected u64 at line 1 column 15"},
        {R"({"ack_time":"5","ack_time_mac":6})", "invalid type: string \"5\", expected u64 at line 1 column 16"},
        {R"({"ack_time":5,"ack_time":5,"ack_time_mac":6})", "duplicate field `ack_time` at line 1 column 26"},
        {R"({})", "missing field `ack_time` at line 1 column 3"},
        {R"({"ACK_TIME":5,"ack_time_mac":6})", "missing field `ack_time` at line 1 column 32"},
        {R"("text")", "invalid type: string \"text\", expected struct VehicleResponseMessage at line 1 column 7"},
        {"", "EOF while parsing a value at line 1 column 1"},
        {R"({"ack_time":5,"ack_time_mac":6} x)", "trailing characters at line 1 column 33"},
        {R"([5,6,null,7])", "trailing characters at line 1 column 12"},
        {R"({"ack_time":5,)", "EOF while parsing an object at line 1 column 15"},
        {R"([5,6)", "EOF while parsing a list at line 1 column 5"},
        {R"({"ack_time" 5})", "expected `:` at line 1 column 13"},
        {R"({"ack_time":5 "x":1})", "expected `,` or `}` at line 1 column 15"},
        {R"([5 6])", "expected `,` or `]` at line 1 column 4"},
        {R"({"ack_time":tru})", "expected value at line 1 column 13"},
        {R"({"ack_time":5,"ack_time_mac":6,"vehicle_user_data":{"pos":[1e999,0],"user_data":0}})",
         "number out of range"},
        {R"({"ack_time":5,"ack_time_mac":6,"vehicle_user_data":{"pos":null}})", "missing field `user_data`"},
        {R"({"ack_time":5,"ack_time_mac":6,"vehicle_user_data":{"pos":{"lat":"x","lon":0},"user_data":0}})",
         "invalid type: string \"x\", expected f64"},
        {"{\"a\u0001\":1}", "control character (\\u0000-\\u001F) found while parsing a string"},
        {R"({"a\x":1})", "invalid escape"},
        {R"({"a\ud800":1})", "unexpected end of hex escape"},
        {R"({"a\ud800\u0041":1})", "lone leading surrogate in hex escape"},
        {R"({1:1})", "key must be a string"},
        {R"([1,])", "trailing comma"},
        {R"([01])", "invalid number"},
    };
    for (const auto& c : cases) {
        const auto r = parse_vehicle_response_message(bytes_of(c.input));
        if (!c.error) {
            EXPECT_TRUE(std::holds_alternative<VehicleResponseMessage>(r))
                << c.input << ": " << std::get<JsonDecodeError>(r).display();
            continue;
        }
        // The error is read from the variant right after this, so an input that was wrongly
        // accepted must end the test.
        ASSERT_TRUE(std::holds_alternative<JsonDecodeError>(r)) << c.input;
        const std::string shown = std::get<JsonDecodeError>(r).display();
        // Compares only as many characters as the row gives. Rows that end in a line and column
        // fix the position as well; shorter rows fix the message and leave the position open.
        EXPECT_EQ(shown.substr(0, std::string(c.error).size()), c.error) << c.input;
    }
    // Reads the array form once more for its values, as the table only shows that it is accepted:
    // 5 goes to the first member, and the null leaves the user data absent.
    const auto ok = parse_vehicle_response_message(bytes_of(R"([5,6,null])"));
    EXPECT_EQ(std::get<VehicleResponseMessage>(ok).ack_time, 5u);
    EXPECT_FALSE(std::get<VehicleResponseMessage>(ok).vehicle_user_data);
}

TEST(TpxJsonReader, NestingLimitCountsUserDataNotSkippedMembers) {
    const auto with_user_data = [](std::size_t levels) {
        // Record (1), vehicle_user_data (2), then `levels` arrays in user_data.
        return std::string(R"({"ack_time":1,"ack_time_mac":2,"vehicle_user_data":{"user_data":)") +
               std::string(levels, '[') + std::string(levels, ']') + "}}";
    };
    // 1 + 1 + 125 makes 127 open levels, the most that is accepted. One more array makes 128 and
    // gives the recursion error below.
    EXPECT_TRUE(std::holds_alternative<VehicleResponseMessage>(parse_vehicle_response_message(bytes_of(with_user_data(125)))));
    const auto deep = parse_vehicle_response_message(bytes_of(with_user_data(126)));
    ASSERT_TRUE(std::holds_alternative<JsonDecodeError>(deep));
    EXPECT_EQ(std::get<JsonDecodeError>(deep).message, "recursion limit exceeded");
    // A thousand arrays under an unknown name pass, so the limit applies to values that are kept
    // and not to skipped ones. The CBOR reader differs here, as it counts skipped levels too.
    const std::string skipped = std::string(R"({"ack_time":1,"ack_time_mac":2,"x":)") + std::string(1000, '[') +
                                std::string(1000, ']') + "}";
    EXPECT_TRUE(std::holds_alternative<VehicleResponseMessage>(parse_vehicle_response_message(bytes_of(skipped))));
}

TEST(TpxJsonReader, ClientTpxSharedFromTextAndValue) {
    auto r = parse_client_tpx_shared(bytes_of(R"({"client_user_data":{}})"));
    ASSERT_TRUE(std::holds_alternative<ClientTpxShared>(r));
    EXPECT_FALSE(std::get<ClientTpxShared>(r).active_vehicle);
    // The message member is the text without line and column, so these checks don't depend on the
    // length of the input. An absent active vehicle is accepted, an absent map of user data is
    // not.
    r = parse_client_tpx_shared(bytes_of(R"({"active_vehicle":"car"})"));
    EXPECT_EQ(std::get<JsonDecodeError>(r).message, "missing field `client_user_data`");
    // The second "car" replaces the first as a whole: its user data is null and nothing of the
    // earlier object is merged in.
    r = parse_client_tpx_shared(bytes_of(
        R"({"client_user_data":{"car":{"user_data":{"b":1,"a":2,"a":3}},"car":{"user_data":null,"tpx_disable_gamepad":true}}})"));
    ASSERT_TRUE(std::holds_alternative<ClientTpxShared>(r)) << std::get<JsonDecodeError>(r).display();
    // Refers into r, which is assigned again a few lines down, so it may only be used before that.
    const auto& car = std::get<ClientTpxShared>(r).client_user_data.at("car");
    EXPECT_TRUE(car.user_data.is_null());
    EXPECT_EQ(car.tpx_disable_gamepad, true);
    // With a single entry the repeated key inside the user data can be seen: the later 3 wins over
    // 2, and the output is in key order.
    r = parse_client_tpx_shared(bytes_of(R"({"client_user_data":{"car":{"user_data":{"b":1,"a":2,"a":3}}}})"));
    EXPECT_EQ(json::to_json_text(std::get<ClientTpxShared>(r).client_user_data.at("car").user_data), R"({"a":3,"b":1})");
    // The user data of a vehicle must be given even when other members are, and being allowed to
    // be null doesn't make it optional.
    r = parse_client_tpx_shared(bytes_of(R"({"client_user_data":{"car":{"ack_time_returned":1}}})"));
    EXPECT_EQ(std::get<JsonDecodeError>(r).message, "missing field `user_data`");

    // Parses the text to a value first and then converts that value. No text positions are left at
    // that point, so the expected displays end without a line and column.
    const auto from_value = [](const std::string& text) { return client_tpx_shared_from_json_value(parse_value(text)); };
    // The record has two members by position, so the third element is too many. The first two are
    // valid, which leaves the length as the only thing to report.
    auto v = from_value(R"([null,{},3])");
    ASSERT_TRUE(std::holds_alternative<JsonDecodeError>(v));
    EXPECT_EQ(std::get<JsonDecodeError>(v).display(), "invalid length 3, expected fewer elements in array");
    v = from_value(R"("x")");
    EXPECT_EQ(std::get<JsonDecodeError>(v).display(), "invalid type: string \"x\", expected struct ClientTpxShared");
    // Both levels are given by position. The inner array is user data 7, gamepad flag false, ack
    // time 1 and its mac 2, so checking the last one shows that the order holds to the end.
    v = from_value(R"(["car",{"car":[7,false,1,2]}])");
    ASSERT_TRUE(std::holds_alternative<ClientTpxShared>(v)) << std::get<JsonDecodeError>(v).display();
    EXPECT_EQ(std::get<ClientTpxShared>(v).client_user_data.at("car").ack_time_mac_returned, 2u);
    v = from_value(R"({"client_user_data":{"car":{"user_data":1,"ack_time_returned":-1}}})");
    EXPECT_EQ(std::get<JsonDecodeError>(v).display(), "invalid value: integer `-1`, expected u64");
}

// ---------------------------------------------------------------- cbor2

TEST(TpxCbor2, OurRecordsReadBackEqualThroughCbor2) {
    ControlMessage control;
    control.ack_time_returned = 123456789012ull;
    control.ack_time_returned_mac = 42;
    control.controller_input = sample_controller();
    // 1e300 needs a double and "ü" takes two bytes in UTF-8, so this data would show a narrowed
    // float or a text length counted in characters.
    control.client_user_data = ClientUserDataBackComp{parse_value(R"({"z":[1,-2,0.5,1e300],"a":"ü"})"), 0, 0};
    FeedbackMessage feedback;
    feedback.missing_cameras = std::vector<std::string>{"Unknown camera"};
    feedback.vehicle_user_data = VehicleUserData{LatLong{57.7, -0.1}, parse_value("{}")};
    feedback.last_remote_input = sample_controller();
    ClientTpxShared shared;
    shared.client_user_data["car"] = InputClientUserData{parse_value("[true]"), false, 1, 2};

    // One record per line in hex. The output is read back in the same order, so the order of these
    // three lines and of the decoders below must match.
    std::string input;
    input += kavo_test::to_hex(encode_control_message(control)) + "\n";
    input += kavo_test::to_hex(encode_feedback_message(feedback)) + "\n";
    input += kavo_test::to_hex(encode_client_tpx_shared(shared)) + "\n";
    std::stringstream out(kavo_test::run_python(TPX_CBOR2, "canonical", input));
    std::string line;
    // A missing line, for instance when the script printed nothing, must stop the test before an
    // empty string is decoded.
    ASSERT_TRUE(std::getline(out, line));
    // The returned bytes are not compared with ours, only the records read from them, so the other
    // library may choose a different encoding. hx also drops any stray line ending.
    auto c = decode_control_message(hx(line));
    ASSERT_TRUE(std::holds_alternative<ControlMessage>(c)) << std::get<CborDecodeError>(c).display();
    EXPECT_EQ(std::get<ControlMessage>(c), control);
    ASSERT_TRUE(std::getline(out, line));
    auto f = decode_feedback_message(hx(line));
    ASSERT_TRUE(std::holds_alternative<FeedbackMessage>(f)) << std::get<CborDecodeError>(f).display();
    EXPECT_EQ(std::get<FeedbackMessage>(f), feedback);
    ASSERT_TRUE(std::getline(out, line));
    auto s = decode_client_tpx_shared(hx(line));
    ASSERT_TRUE(std::holds_alternative<ClientTpxShared>(s)) << std::get<CborDecodeError>(s).display();
    EXPECT_EQ(std::get<ClientTpxShared>(s), shared);
}

TEST(TpxCbor2, IndefiniteTaggedAndByteKeyedFormsDecode) {
    std::stringstream out(kavo_test::run_python(TPX_CBOR2, "forms", ""));
    // Counts the decoded lines, because the loop would pass without a single check if the script
    // printed nothing.
    int count = 0;
    for (std::string line; std::getline(out, line);) {
        ++count;
        const auto r = decode_control_message(hx(line));
        // Shows the hex of the line on failure, as nothing else tells which form it was.
        ASSERT_TRUE(std::holds_alternative<ControlMessage>(r)) << line << ": " << std::get<CborDecodeError>(r).display();
        const ControlMessage& m = std::get<ControlMessage>(r);
        EXPECT_EQ(m.magic, CONTROL_MESSAGE_MAGIC);
        EXPECT_EQ(m.ack_time_returned, 1000u);
        EXPECT_EQ(m.ack_time_returned_mac, 77u);
        EXPECT_EQ(m.operator_timestamp, 256u);
        // The user data is dereferenced on the next line, so its absence must end the test first.
        ASSERT_TRUE(m.client_user_data);
        // The forms may differ in encoding, but each must yield the same content, compared as JSON
        // text with sorted keys.
        EXPECT_EQ(json::to_json_text(m.client_user_data->user_data), R"({"a":"x","b":[1,-2,2.5]})") << line;
    }
    // A form added to or removed from the script has to be matched here.
    EXPECT_EQ(count, 3);
}

} // namespace
} // namespace tpx
