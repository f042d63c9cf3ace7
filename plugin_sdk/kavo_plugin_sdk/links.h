#pragma once
// Link errors, link results, the peer-to-peer status of a link, and the text
// form of uuids (entity and link identifiers). The link methods themselves
// are members of UpdateParams (params.h).

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "kavo_plugin_abi.h"

namespace kavo_sdk {

using Uuid = std::array<uint8_t, 16>;

// A refusal of a link function: its KavoLinkError code (never 0).
struct LinkError {
    int32_t code = 1;
    // "Success" for 0; the fixed English text of codes 1 to 14; "Unknown error
    // occurred" for anything else.
    const char* text() const;
    // Diagnostic name; any code outside 0 to 14 shows as KavoLinkErrorMaxEnum.
    const char* name() const;
};

struct LinkNone {};

// The success value of a link method, or its error.
template <typename T = LinkNone> struct LinkResult {
    std::optional<T> value;
    LinkError error;

    static LinkResult success(T v) { return LinkResult{std::move(v), {}}; }
    static LinkResult failure(int32_t code) { return LinkResult{std::nullopt, LinkError{code}}; }
    explicit operator bool() const { return value.has_value(); }
};

struct LinkSocketAddress {
    std::string ip; // without brackets
    uint16_t port = 0;
    bool operator==(const LinkSocketAddress&) const = default;
};

// Parses "a.b.c.d:port" or "[v6]:port".
std::optional<LinkSocketAddress> parse_link_socket_address(const std::string& text);

struct LinkP2pStatus {
    enum class Kind : uint32_t { inactive, queryingStun, negotiating, holePunching, verifying, established };
    Kind kind = Kind::inactive;
    std::string stunServer;            // querying STUN
    LinkSocketAddress local, remote;   // hole punching, verifying, established
};

// Decodes the host's 132-byte status record; a kind above 5 reads as
// inactive. Nothing when an address of kinds 3 to 5 does not parse.
std::optional<LinkP2pStatus> decode_link_p2p_status(const uint8_t* record);

// The link queries that travel as scene parameter records (ids 9 link_index,
// 10 link_uuid, 30 set_link_encryption_enabled): record holds the inputs from
// offset 24 on; the id, the entity text (null when absent) and an error field
// preset to KavoLinkErrorUnknown are filled here, then the host's reading
// function runs it. 0 on success, otherwise the code in the error field
// (never 0).
using SceneParamFn = int32_t (*)(KavoSceneParam_s*);
int32_t run_link_scene_param(SceneParamFn fn, uint8_t* record, uint32_t id, const char* entity, size_t errorAt);

// 36 characters: lowercase hexadecimal in groups of 8-4-4-4-12.
std::string uuid_to_text(const Uuid& uuid);
// The uuid, or nothing with the reason in *error ("Invalid Uuid Format!",
// "invalid digit found in string", ...).
std::optional<Uuid> parse_uuid_text(const std::string& text, std::string* error = nullptr);

} // namespace kavo_sdk
