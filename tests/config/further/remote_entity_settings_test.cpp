// Remote entity requests and responses: the flat text of every message, list
// entries written in full, the "last" aliases, and text from a peer that is
// malformed.
#include <gtest/gtest.h>

#include "config/remote_entity_settings.h"
#include "record_checks.h"

namespace Kavo::Config {
namespace {

using namespace Test;

// Checks the text form of the messages exchanged with a remote entity. A message is a type plus a
// typeData record with one part for each type; the type decides which part is written, read and
// compared, and the members of that part stand flat beside "type". uuid_of and list_response build
// inputs, to_text and ParsedText show the output, and expect_round_trip loads it again. The later
// tests start from hand-written or cut text: unknown names and wrong kinds inside the message fall
// back to defaults, while a missing or wrong root makes the load fail.
Uuid uuid_of(const char* text) {
    Uuid uuid;
    // This check does not stop the test, so uuid_of needs a literal that parses.
    EXPECT_TRUE(parse_uuid(text, &uuid));
    return uuid;
}

// Written in the same lower-case, hyphenated form the writer produces, because a test compares the
// saved string with it directly. The hand-written messages below repeat the same literal.
const char* const kEntity = "0d6f3a52-64b4-4c1e-9a6f-5b2f1c9e7d31";

TEST(RemoteEntityRequest, ConfigRequestForNilUuidIsTheTypeAlone) {
    ParsedText parsed(to_text(RemoteEntityRequest{}, false));
    // The type is written even when it equals the default, unlike other fields, so that the text
    // names its own kind. The nil uuid is a default and is left out.
    EXPECT_EQ(parsed.members("config"), Strings{"type"});
    EXPECT_EQ(parsed.string_at("config.type"), "request_config_message");

    RemoteEntityRequest request;
    request.typeData.request_config_message.entity_uuid = uuid_of(kEntity);
    ParsedText withUuid(to_text(request, false));
    EXPECT_EQ(withUuid.members("config"), (Strings{"type", "entity_uuid"}));
    EXPECT_EQ(withUuid.string_at("config.entity_uuid"), kEntity);
    // Loading gives an empty diff in both save modes, so the uuid survives the trip through its
    // text.
    expect_round_trip(request);
}

TEST(RemoteEntityRequest, ListRequestWritesDummyOnlyWhenSet) {
    RemoteEntityRequest request;
    request.type = RemoteEntityRequestType::list_available_message;
    // A dummy still at its default is dropped like other fields, and the type alone is enough to
    // load the list request again.
    EXPECT_EQ(ParsedText(to_text(request, false)).members("config"), Strings{"type"});
    request.typeData.list_available_message.dummy = 3;
    EXPECT_EQ(ParsedText(to_text(request, false)).members("config"), (Strings{"type", "dummy"}));
    expect_round_trip(request);
}

TEST(RemoteEntityRequest, TypeNamesFromAPeerAreReadSilently) {
    struct Case {
        const char* text;
        RemoteEntityRequestType type;
        bool hasUuid;
    };
    // The cases in turn: no type gives the default, "last" gives the final type, an unknown name
    // gives the default, and a number is not accepted as a type. In the third case the uuid is
    // still read, because the members are taken for the type that was fallen back to.
    const Case cases[] = {
        {"config : { };", RemoteEntityRequestType::request_config_message, false},
        {"config : { type = \"last\"; };", RemoteEntityRequestType::list_available_message, false},
        {"config : { type = \"gimme\"; entity_uuid = \"0d6f3a52-64b4-4c1e-9a6f-5b2f1c9e7d31\"; };",
         RemoteEntityRequestType::request_config_message, true},
        {"config : { type = 1; };", RemoteEntityRequestType::request_config_message, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Option<RemoteEntityRequest> request;
        // An unknown type name from a peer leaves no line in the log, whereas a uuid that does not
        // parse does, as the next test shows.
        EXPECT_EQ(stderr_of([&] { request = RemoteEntityRequest::New::loadFromMemory(c.text); }), "");
        ASSERT_TRUE(request.has_value());
        EXPECT_EQ(request.value.type, c.type);
        // The config part is looked at whatever type was loaded; for the other requests it just
        // must not hold kEntity.
        EXPECT_EQ(request.value.typeData.request_config_message.entity_uuid == uuid_of(kEntity), c.hasUuid);
    }
}

TEST(RemoteEntityRequest, UuidThatDoesNotParseKeepsNilAndStillLoads) {
    Option<RemoteEntityRequest> request;
    const std::string log = stderr_of([&] {
        request = RemoteEntityRequest::New::loadFromMemory("config : { entity_uuid = \"not-a-uuid\"; };");
    });
    // One unreadable value does not refuse the whole message; the field keeps its nil default and
    // the log tells why.
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request.value.typeData.request_config_message.entity_uuid, Uuid{});
    EXPECT_NE(log.find("Failed to parse uuid"), std::string::npos) << log;
}

TEST(RemoteEntityRequest, DiffReportsTypeThenTheSelectedMember) {
    RemoteEntityRequest a;
    a.type = RemoteEntityRequestType::list_available_message;
    a.typeData.list_available_message.dummy = 1;
    // Both parts now differ from the default record. The newer record's type picks the part to
    // compare, so dummy is reported and this uuid is not.
    a.typeData.request_config_message.entity_uuid = uuid_of(kEntity); // not selected
    EXPECT_EQ(changed_fields(a, RemoteEntityRequest{}), (Strings{"type", "dummy"}));
}

// --- Responses -----------------------------------------------------------------

RemoteEntityResponse list_response(std::vector<RemoteEntityAvailableEntity> entries) {
    RemoteEntityResponse response;
    // The list alone would not be saved: a fresh response has the config type, and only the
    // selected part is written.
    response.type = RemoteEntityResponseType::list_available_response;
    response.typeData.list_available_response.available_entities = std::move(entries);
    return response;
}

TEST(RemoteEntityResponse, EmptyListIsTheTypeAloneAndReadsBackEmpty) {
    const RemoteEntityResponse response = list_response({});
    EXPECT_EQ(ParsedText(to_text(response, false)).members("config"), Strings{"type"});
    // With defaults on, the empty list is written as a list of length 0 instead of being left out.
    // Both forms have to read back as empty.
    ParsedText all(to_text(response, true));
    ASSERT_NE(all.find("config.available_entities"), nullptr);
    EXPECT_EQ(config_setting_length(all.find("config.available_entities")), 0);
    expect_round_trip(response);
}

TEST(RemoteEntityResponse, EveryListEntryIsWrittenInFull) {
    RemoteEntityAvailableEntity named;
    named.entity_name = "Front rig";
    named.entity_uuid = uuid_of(kEntity);
    named.sent_streams = 2;
    named.stream_count = 6;
    // The first entry is all defaults on purpose. Saved without defaults it would otherwise vanish
    // or shrink, and the entries after it could lose their place.
    const RemoteEntityResponse response = list_response({RemoteEntityAvailableEntity{}, named});
    ParsedText parsed(to_text(response, false));
    EXPECT_EQ(parsed.members("config"), (Strings{"type", "available_entities"}));
    // libconfig arrays in square brackets hold scalars only, so groups have to stand in a list
    // with round brackets.
    EXPECT_EQ(config_setting_type(parsed.find("config.available_entities")), CONFIG_TYPE_LIST);
    const Strings all{"entity_name", "entity_uuid", "sent_streams", "stream_count"};
    // "[0]" is libconfig's path syntax for an element by index.
    EXPECT_EQ(parsed.members("config.available_entities.[0]"), all);
    EXPECT_EQ(parsed.members("config.available_entities.[1]"), all);
    EXPECT_EQ(parsed.string_at("config.available_entities.[1].entity_name"), "Front rig");
    expect_round_trip(response);
}

TEST(RemoteEntityResponse, ListAsAnArrayOrScalarElementsDegradeGracefully) {
    Option<RemoteEntityResponse> array;
    const std::string arrayLog = stderr_of([&] {
        // A bracketed array is a different kind from a list, so the member is passed over as a
        // whole and the vector stays empty.
        array = RemoteEntityResponse::New::loadFromMemory(
            "config : { type = \"list_available_response\"; available_entities = [1, 2]; };");
    });
    ASSERT_TRUE(array.has_value());
    EXPECT_TRUE(array.value.typeData.list_available_response.available_entities.empty());
    EXPECT_NE(arrayLog.find("is not a vector"), std::string::npos) << arrayLog;

    Option<RemoteEntityResponse> mixed;
    const std::string mixedLog = stderr_of([&] {
        mixed = RemoteEntityResponse::New::loadFromMemory(
            "config : { type = \"list_available_response\";"
            " available_entities = ( 7, { entity_name = \"B\"; stream_count = 2; } ); };");
    });
    ASSERT_TRUE(mixed.has_value());
    const auto& entries = mixed.value.typeData.list_available_response.available_entities;
    // The scalar 7 still takes up a slot, filled with a default entry, so "B" keeps index 1 as in
    // the text. The fatal check guards the indexing below.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].entity_name, "");
    EXPECT_EQ(entries[1].entity_name, "B");
    EXPECT_EQ(entries[1].stream_count, 2);
    EXPECT_NE(mixedLog.find("is not a group"), std::string::npos) << mixedLog;
}

TEST(RemoteEntityResponse, LastAndUnknownTypes) {
    auto last = RemoteEntityResponse::New::loadFromMemory(
        "config : { type = \"last\"; entity_uuid = \"0d6f3a52-64b4-4c1e-9a6f-5b2f1c9e7d31\"; };");
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last.value.type, RemoteEntityResponseType::remote_entity_changed);
    // Several parts have a member called entity_uuid. The type has to be settled first, and it
    // decides which part receives the value.
    EXPECT_EQ(last.value.typeData.remote_entity_changed.entity_uuid, uuid_of(kEntity));
    auto unknown = RemoteEntityResponse::New::loadFromMemory("config : { type = \"bogus\"; };");
    ASSERT_TRUE(unknown.has_value());
    EXPECT_EQ(unknown.value.type, RemoteEntityResponseType::request_config_response);
}

TEST(RemoteEntityResponse, ConfigResponseCarriesOnlyChangedPanoramaSettings) {
    RemoteEntityResponse response;
    response.typeData.request_config_response.entity_uuid = uuid_of(kEntity);
    ParsedText plain(to_text(response, false));
    // With nothing changed inside pv the whole group is left out, which keeps the message small.
    EXPECT_EQ(plain.members("config"), (Strings{"type", "entity_uuid"}));

    response.typeData.request_config_response.all_changes_are_whitelisted = true;
    response.typeData.request_config_response.pv.raw_recorder_settings.frameskip = 3;
    ParsedText parsed(to_text(response, false));
    // One changed leaf brings pv back, in its table position between the uuid and the flag.
    EXPECT_EQ(parsed.members("config"),
              (Strings{"type", "entity_uuid", "pv", "all_changes_are_whitelisted"}));
    EXPECT_EQ(parsed.members("config.pv"), Strings{"raw_recorder_settings"});
    expect_round_trip(response);
    // The type is missing from the list because it equals the default, and the change inside pv
    // appears under its leaf name frameskip.
    EXPECT_EQ(changed_fields(response, RemoteEntityResponse{}),
              (Strings{"entity_uuid", "frameskip", "all_changes_are_whitelisted"}));
}

TEST(RemoteEntityResponse, ChangedMessageRoundTrips) {
    RemoteEntityResponse response;
    response.type = RemoteEntityResponseType::remote_entity_changed;
    // The uuid is still nil here, so a changed message can consist of its type alone.
    EXPECT_EQ(ParsedText(to_text(response, false)).members("config"), Strings{"type"});
    response.typeData.remote_entity_changed.entity_uuid = uuid_of(kEntity);
    expect_round_trip(response);
    EXPECT_EQ(changed_fields(response, RemoteEntityResponse{}), (Strings{"type", "entity_uuid"}));
}

// --- Text from a peer ------------------------------------------------------------

TEST(RemoteEntityMessages, MissingOrBadRootIsRefused) {
    // A whole message without the config group is refused without a log line; a root of the wrong
    // kind, below, is refused with one.
    EXPECT_EQ(stderr_of([] { EXPECT_FALSE(RemoteEntityRequest::New::loadFromMemory("other : { };")); }), "");
    EXPECT_FALSE(RemoteEntityResponse::New::loadFromMemory("other : { };"));
    const std::string log =
        stderr_of([] { EXPECT_FALSE(RemoteEntityResponse::New::loadFromMemory("config = \"x\";")); });
    EXPECT_NE(log.find("is not a group"), std::string::npos) << log;
    // Loading a message part by itself does report the missing root, and names the type it was
    // looking for.
    const std::string member = stderr_of(
        [] { EXPECT_FALSE(RemoteEntityRequestConfigMessage::New::loadFromMemory("other : { };")); });
    EXPECT_NE(
        member.find("Failed to find field config of type Kavo::Config::RemoteEntityRequestConfigMessage"),
        std::string::npos)
        << member;
}

TEST(RemoteEntityMessages, MalformedAndTruncatedTextIsRefusedCleanly) {
    RemoteEntityResponse response =
        list_response({RemoteEntityAvailableEntity{}, RemoteEntityAvailableEntity{}});
    response.typeData.list_available_response.available_entities[1].entity_name = "Rig";
    const std::string good = to_text(response, false);
    // Tries every proper prefix, from the empty string to the text without its last character. The
    // results are not compared, since a prefix that lacks only trailing characters may still be
    // complete; what counts is that each call returns.
    for (size_t n = 0; n < good.size(); ++n) {
        const std::string cut = good.substr(0, n);
        stderr_of([&] {
            (void)RemoteEntityResponse::New::loadFromMemory(cut.c_str());
            (void)RemoteEntityRequest::New::loadFromMemory(cut.c_str());
        });
    }
    // A missing value, an include directive and a text that ends inside a list; each must give no
    // record at all, not a partly filled one.
    const char* const bad[] = {
        "config : { type = \"list_available_response\"; available_entities = ( { entity_name = ; } ); };",
        "@include \"/etc/hosts\"\n",
        "config : { type = \"request_config_response\"; pv : { streams = ( ",
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        stderr_of([&] { EXPECT_FALSE(RemoteEntityResponse::New::loadFromMemory(text).has_value()); });
    }
    // The right kind in the wrong place still loads, with the defaults.
    for (const char* text : {"config : { pv = 5; };", "config : { pv = ( 1, 2 ); }"}) {
        SCOPED_TRACE(text);
        Option<RemoteEntityResponse> wrongPv;
        stderr_of([&] { wrongPv = RemoteEntityResponse::New::loadFromMemory(text); });
        ASSERT_TRUE(wrongPv.has_value());
        // pv as a scalar and pv as a list are both passed over, and the empty diff shows that
        // nothing else in the response moved.
        EXPECT_TRUE(changed_fields(wrongPv.value, RemoteEntityResponse{}).empty());
    }
}

} // namespace
} // namespace Kavo::Config
