#include "net/p2p/messages.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <limits>
#include <memory>

#include <nlohmann/json.hpp>

#include "net/link/datagram.h"

namespace net::link::p2p {

namespace {

// ---- Reading: a small value tree that keeps every key, repeated ones included ----

struct Value {
    enum Kind { Null, Bool, Int, UInt, Float, String, Array, Object };
    Kind kind = Null;
    std::int64_t i = 0;
    std::uint64_t u = 0;
    std::string s;
    std::vector<Value> items;        // array elements, or object values
    std::vector<std::string> keys;   // object keys, one per value, repeats kept

    static Value of(Kind kind) {
        Value v;
        v.kind = kind;
        return v;
    }
};

// Messages nest a few levels only; deeper input is refused before it is built.
constexpr std::size_t kMaxDepth = 16;

class TreeBuilder : public nlohmann::json_sax<nlohmann::json> {
public:
    Value root;
    std::string error;

    bool null() override { return put(Value{}); }
    bool boolean(bool) override { return put(Value::of(Value::Bool)); }
    bool number_integer(number_integer_t v) override {
        Value value = Value::of(Value::Int);
        value.i = v;
        return put(std::move(value));
    }
    bool number_unsigned(number_unsigned_t v) override {
        Value value = Value::of(Value::UInt);
        value.u = v;
        return put(std::move(value));
    }
    bool number_float(number_float_t, const string_t&) override { return put(Value::of(Value::Float)); }
    bool string(string_t& v) override {
        Value value = Value::of(Value::String);
        value.s = std::move(v);
        return put(std::move(value));
    }
    bool binary(binary_t&) override { return fail("binary value"); }
    bool start_object(std::size_t) override { return open(Value::Object); }
    bool key(string_t& k) override {
        stack_.back()->keys.push_back(std::move(k));
        stack_.back()->items.emplace_back();
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Value::Array); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
        return fail(e.what());
    }

private:
    bool fail(std::string text) {
        if (error.empty())
            error = std::move(text);
        return false;
    }
    // Where the next value goes: the root, the next array element or the last key's value.
    Value* slot() {
        if (stack_.empty()) {
            return &root;
        }
        Value* top = stack_.back();
        if (top->kind == Value::Array) {
            top->items.emplace_back();
        }
        return &top->items.back();
    }
    bool put(Value value) {
        *slot() = std::move(value);
        return true;
    }
    bool open(Value::Kind kind) {
        if (stack_.size() >= kMaxDepth) {
            return fail("nesting too deep");
        }
        Value* target = slot();
        target->kind = kind;
        stack_.push_back(target);
        return true;
    }
    bool close() {
        stack_.pop_back();
        return true;
    }
    std::vector<Value*> stack_;
};

Result<Value, std::string> parse_json(std::span<const std::uint8_t> bytes) {
    TreeBuilder builder;
    const bool ok = nlohmann::json::sax_parse(bytes.begin(), bytes.end(), &builder, nlohmann::json::input_format_t::json,
                                              true, false);
    if (!ok) {
        return err(builder.error.empty() ? std::string("invalid JSON") : builder.error);
    }
    return std::move(builder.root);
}

using Error = std::string;

// {"Name": value} with exactly one key.
struct Member {
    const std::string& key;
    const Value& value;
};
std::optional<Member> single_member(const Value& v) {
    if (v.kind != Value::Object || v.keys.size() != 1) {
        return std::nullopt;
    }
    return Member{v.keys.front(), v.items.front()};
}

Result<SocketAddress, Error> read_address(const Value& v) {
    if (v.kind != Value::String) {
        return err(Error("socket address must be a string"));
    }
    auto address = parse_socket_address(v.s);
    if (!address) {
        return err(Error("invalid socket address syntax"));
    }
    return *address;
}

Result<std::optional<SocketAddress>, Error> read_optional_address(const Value& v) {
    if (v.kind == Value::Null) {
        return std::optional<SocketAddress>{};
    }
    auto address = read_address(v);
    if (!address) {
        return err(address.error());
    }
    return std::optional<SocketAddress>(*address);
}

Result<std::vector<SocketAddress>, Error> read_address_list(const Value& v) {
    if (v.kind != Value::Array) {
        return err(Error("local_addrs must be an array"));
    }
    std::vector<SocketAddress> out;
    for (const Value& item : v.items) {
        auto address = read_address(item);
        if (!address) {
            return err(address.error());
        }
        out.push_back(*address);
    }
    return out;
}

Result<CandidateAddrs, Error> read_candidate_addrs(const Value& v) {
    CandidateAddrs addrs;
    if (v.kind == Value::Array) {
        if (v.items.size() < 2 || v.items.size() > 3) {
            return err(Error("CandidateAddrs array needs 2 or 3 elements"));
        }
        auto locals = read_address_list(v.items[0]);
        if (!locals)
            return err(locals.error());
        auto wan = read_address(v.items[1]);
        if (!wan)
            return err(wan.error());
        addrs.local_addrs = std::move(*locals);
        addrs.wan_addr = *wan;
        if (v.items.size() == 3) {
            auto v6 = read_optional_address(v.items[2]);
            if (!v6)
                return err(v6.error());
            addrs.wan_addr_v6 = *v6;
        }
        return addrs;
    }
    if (v.kind != Value::Object) {
        return err(Error("CandidateAddrs must be an object or an array"));
    }
    bool has_locals = false;
    bool has_wan = false;
    bool has_v6 = false;
    for (std::size_t m = 0; m < v.keys.size(); ++m) {
        const std::string& key = v.keys[m];
        const Value& value = v.items[m];
        if (key == "local_addrs") {
            if (has_locals)
                return err(Error("duplicate field `local_addrs`"));
            has_locals = true;
            auto locals = read_address_list(value);
            if (!locals)
                return err(locals.error());
            addrs.local_addrs = std::move(*locals);
        } else if (key == "wan_addr") {
            if (has_wan)
                return err(Error("duplicate field `wan_addr`"));
            has_wan = true;
            auto wan = read_address(value);
            if (!wan)
                return err(wan.error());
            addrs.wan_addr = *wan;
        } else if (key == "wan_addr_v6") {
            if (has_v6)
                return err(Error("duplicate field `wan_addr_v6`"));
            has_v6 = true;
            auto v6 = read_optional_address(value);
            if (!v6)
                return err(v6.error());
            addrs.wan_addr_v6 = *v6;
        }
    }
    if (!has_locals)
        return err(Error("missing field `local_addrs`"));
    if (!has_wan)
        return err(Error("missing field `wan_addr`"));
    return addrs;
}

Result<std::optional<tunnel::KeyBytes>, Error> read_key(const Value& v) {
    if (v.kind == Value::Null) {
        return std::optional<tunnel::KeyBytes>{};
    }
    const Value* inner = nullptr;
    if (v.kind == Value::Array) {
        if (v.items.size() != 1)
            return err(Error("KeyBytes array needs 1 element"));
        inner = &v.items[0];
    } else if (v.kind == Value::Object) {
        for (std::size_t m = 0; m < v.keys.size(); ++m) {
            if (v.keys[m] == "inner") {
                if (inner != nullptr)
                    return err(Error("duplicate field `inner`"));
                inner = &v.items[m];
            }
        }
        if (inner == nullptr)
            return err(Error("missing field `inner`"));
    } else {
        return err(Error("KeyBytes must be null, an object or an array"));
    }
    if (inner->kind != Value::Array || inner->items.size() != 32) {
        return err(Error("key must be an array of 32 bytes"));
    }
    tunnel::KeyBytes key;
    for (std::size_t i = 0; i < 32; ++i) {
        const Value& b = inner->items[i];
        if (b.kind != Value::UInt || b.u > 255)
            return err(Error("key byte out of range"));
        key.inner[i] = static_cast<std::uint8_t>(b.u);
    }
    return std::optional<tunnel::KeyBytes>(key);
}

Result<std::int64_t, Error> read_i64(const Value& v) {
    if (v.kind == Value::Int) {
        return v.i;
    }
    if (v.kind == Value::UInt && v.u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return static_cast<std::int64_t>(v.u);
    }
    return err(Error("started_ns must be a signed 64-bit integer"));
}

// A unit variant: "Name" or {"Name": null}.
std::optional<std::string> unit_name(const Value& v) {
    if (v.kind == Value::String) {
        return v.s;
    }
    if (const auto member = single_member(v); member && member->value.kind == Value::Null) {
        return member->key;
    }
    return std::nullopt;
}

Result<NegotiateMessage, Error> read_negotiate(const Value& v) {
    if (const auto name = unit_name(v)) {
        if (*name == "SynAck")
            return NegotiateMessage{NegotiateMessage::SynAck, {}};
        if (*name == "Ack")
            return NegotiateMessage{NegotiateMessage::Ack, {}};
        if (v.kind == Value::String)
            return err(Error("unknown or non-unit variant `" + *name + "`"));
    }
    const auto member = single_member(v);
    if (!member || member->key != "PeerInfo") {
        return err(Error("unknown NegotiateMessage variant"));
    }
    const Value& tuple = member->value;
    if (tuple.kind != Value::Array || tuple.items.size() != 3) {
        return err(Error("PeerInfo needs an array of 3 elements"));
    }
    auto addrs = read_candidate_addrs(tuple.items[0]);
    if (!addrs)
        return err(addrs.error());
    auto key = read_key(tuple.items[1]);
    if (!key)
        return err(key.error());
    auto started = read_i64(tuple.items[2]);
    if (!started)
        return err(started.error());
    NegotiateMessage message{NegotiateMessage::PeerInfo, {}};
    message.peer_info = PeerInfo{std::move(*addrs), *key, *started};
    return message;
}

// ---- Writing ----

void append(std::string& out, std::string_view text) {
    out.append(text.data(), text.size());
}

void write_address(std::string& out, const SocketAddress& address) {
    out += '"';
    append(out, socket_address_text(address));
    out += '"';
}

void write_peer_info(std::string& out, const PeerInfo& info) {
    append(out, "{\"PeerInfo\":[{\"local_addrs\":[");
    for (std::size_t i = 0; i < info.addrs.local_addrs.size(); ++i) {
        if (i > 0)
            out += ',';
        write_address(out, info.addrs.local_addrs[i]);
    }
    append(out, "],\"wan_addr\":");
    write_address(out, info.addrs.wan_addr);
    if (info.addrs.wan_addr_v6) {
        append(out, ",\"wan_addr_v6\":");
        write_address(out, *info.addrs.wan_addr_v6);
    }
    append(out, "},");
    if (info.key) {
        append(out, "{\"inner\":[");
        for (std::size_t i = 0; i < 32; ++i) {
            if (i > 0)
                out += ',';
            append(out, std::to_string(info.key->inner[i]));
        }
        append(out, "]}");
    } else {
        append(out, "null");
    }
    out += ',';
    append(out, std::to_string(info.started_ns));
    append(out, "]}");
}

const char* unit_text(P2pMessage::Kind kind) {
    switch (kind) {
    case P2pMessage::StartTestingCandidates: return "StartTestingCandidates";
    case P2pMessage::StartHolePunching: return "StartHolePunching";
    case P2pMessage::StartValidation: return "StartValidation";
    default: return "";
    }
}

const char* packet_name(HolePunchPacket packet) {
    switch (packet) {
    case HolePunchPacket::Syn: return "Syn";
    case HolePunchPacket::SynAck: return "SynAck";
    case HolePunchPacket::Ack: return "Ack";
    }
    return "";
}

} // namespace

const char* hole_punch_packet_text(HolePunchPacket packet) {
    switch (packet) {
    case HolePunchPacket::Syn: return "SYN";
    case HolePunchPacket::SynAck: return "SYN-ACK";
    case HolePunchPacket::Ack: return "ACK";
    }
    return "";
}

std::vector<std::uint8_t> encode_p2p_message(const P2pMessage& message) {
    std::string out;
    out.reserve(128);
    switch (message.kind) {
    case P2pMessage::StartTestingCandidates:
    case P2pMessage::StartHolePunching:
    case P2pMessage::StartValidation:
        out += '"';
        append(out, unit_text(message.kind));
        out += '"';
        break;
    case P2pMessage::HolePunch:
        append(out, "{\"HolePunch\":");
        write_address(out, message.hole_punch);
        out += '}';
        break;
    case P2pMessage::Negotiate:
        append(out, "{\"Negotiate\":");
        switch (message.negotiate.kind) {
        case NegotiateMessage::SynAck: append(out, "\"SynAck\""); break;
        case NegotiateMessage::Ack: append(out, "\"Ack\""); break;
        case NegotiateMessage::PeerInfo: write_peer_info(out, message.negotiate.peer_info); break;
        }
        out += '}';
        break;
    }
    std::vector<std::uint8_t> bytes(out.begin(), out.end());
    bytes.push_back(static_cast<std::uint8_t>(NetworkPacketType::P2P));
    return bytes;
}

Result<P2pMessage, std::string> decode_p2p_message(std::span<const std::uint8_t> payload) {
    auto parsed = parse_json(payload);
    if (!parsed) {
        return err(parsed.error());
    }
    const Value& v = *parsed;
    if (const auto name = unit_name(v)) {
        if (*name == "StartTestingCandidates")
            return P2pMessage::unit(P2pMessage::StartTestingCandidates);
        if (*name == "StartHolePunching")
            return P2pMessage::unit(P2pMessage::StartHolePunching);
        if (*name == "StartValidation")
            return P2pMessage::unit(P2pMessage::StartValidation);
        if (v.kind == Value::String)
            return err(std::string("unknown or non-unit variant `") + *name + "`");
    }
    const auto member = single_member(v);
    if (!member) {
        return err(std::string("expected a variant"));
    }
    if (member->key == "HolePunch") {
        auto address = read_address(member->value);
        if (!address)
            return err(address.error());
        P2pMessage message = P2pMessage::unit(P2pMessage::HolePunch);
        message.hole_punch = *address;
        return message;
    }
    if (member->key == "Negotiate") {
        auto negotiate = read_negotiate(member->value);
        if (!negotiate)
            return err(negotiate.error());
        P2pMessage message = P2pMessage::unit(P2pMessage::Negotiate);
        message.negotiate = std::move(*negotiate);
        return message;
    }
    return err(std::string("unknown variant `") + member->key + "`");
}

std::string encode_hole_punch_packet(HolePunchPacket packet) {
    return std::string("\"") + packet_name(packet) + "\"";
}

Result<HolePunchPacket, std::string> decode_hole_punch_packet(std::span<const std::uint8_t> datagram) {
    auto parsed = parse_json(datagram);
    if (!parsed) {
        return err(parsed.error());
    }
    const auto name = unit_name(*parsed);
    if (name) {
        for (HolePunchPacket p : {HolePunchPacket::Syn, HolePunchPacket::SynAck, HolePunchPacket::Ack}) {
            if (*name == packet_name(p))
                return p;
        }
    }
    return err(std::string("unknown HolePunchPacket"));
}

std::string socket_address_text(const SocketAddress& address) {
    return address.to_string();
}

std::optional<SocketAddress> parse_socket_address(std::string_view text) {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos || colon + 1 >= text.size() || text.size() - colon - 1 > 5) {
        return std::nullopt;
    }
    std::uint32_t port = 0;
    for (char c : text.substr(colon + 1)) {
        if (c < '0' || c > '9')
            return std::nullopt;
        port = port * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (port > 65535) {
        return std::nullopt;
    }
    const std::string_view host = text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        std::string inside(host.substr(1, host.size() - 2));
        std::uint32_t scope = 0;
        if (const std::size_t percent = inside.find('%'); percent != std::string::npos) {
            const std::string digits = inside.substr(percent + 1);
            if (digits.empty() || digits.size() > 10)
                return std::nullopt;
            std::uint64_t value = 0;
            for (char c : digits) {
                if (c < '0' || c > '9')
                    return std::nullopt; // interface names are not accepted
                value = value * 10 + static_cast<std::uint64_t>(c - '0');
            }
            if (value > 0xFFFFFFFFull)
                return std::nullopt;
            scope = static_cast<std::uint32_t>(value);
            inside.resize(percent);
        }
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        if (inet_pton(AF_INET6, inside.c_str(), &a.sin6_addr) != 1) {
            return std::nullopt;
        }
        a.sin6_port = htons(static_cast<std::uint16_t>(port));
        a.sin6_scope_id = scope;
        return SocketAddress::from_sockaddr(reinterpret_cast<const sockaddr*>(&a), sizeof(a));
    }
    const auto ip = IpAddress::parse_v4(std::string(host));
    if (!ip) {
        return std::nullopt;
    }
    return SocketAddress(*ip, static_cast<std::uint16_t>(port));
}

} // namespace net::link::p2p
