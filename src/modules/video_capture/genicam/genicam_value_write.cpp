// Writes of feature values: integers and floats through references and
// converters down to their registers' bytes, a struct entry's field into
// its register's other fields, and commands.
#include <cmath>
#include <cstring>
#include <limits>

#include "modules/video_capture/genicam/genicam_value_resolver.h"

namespace Kavo {

using namespace genicam_values;

namespace {

// True means that the bytes were handed to queue_register_write. That call is not forced, so an
// unchanged value need not be sent again.
bool write_int_val_to_reg(GenicamAccess& a, u64 value, const GenicamRegisterData& p, bool bigEndian) {
    if (p.length != 4 && p.length != 8) {
        VALUE_LOG_ERROR("write_int_val_to_reg", "Unexpected integer length (%d)", static_cast<i32>(p.length));
        return false;
    }
    queue_register_write(a, encode_bytes(value, p.length, bigEndian), p, false);
    return true;
}

// Turns the value into the bit pattern of a single or a double according to the register's length,
// then queues it in the register's byte order.
bool write_float_val_to_reg(GenicamAccess& a, r64 value, const GenicamRegisterData& p, bool bigEndian) {
    u64 bits = 0;
    if (p.length == 4) {
        // Written as a negated comparison so that NaN is refused along with infinities and numbers
        // too large for a single. 1e39 is refused, since the largest single is about 3.4e38; an
        // 8-byte register takes any pattern.
        if (!(std::fabs(value) <= std::numeric_limits<r32>::max())) {
            VALUE_LOG_ERROR("write_float_val_to_reg", "Refused float write outside the single range (%f)", value);
            return false;
        }
        const r32 f = static_cast<r32>(value);
        u32 b = 0;
        std::memcpy(&b, &f, sizeof b);
        bits = b;
    } else if (p.length == 8) {
        std::memcpy(&bits, &value, sizeof bits);
    } else {
        VALUE_LOG_ERROR("write_float_val_to_reg", "Unexpected float length (%d)", static_cast<i32>(p.length));
        return false;
    }
    queue_register_write(a, encode_bytes(bits, p.length, bigEndian), p, false);
    return true;
}

// Both are declared ahead because they call each other through converters.
bool write_int(GenicamAccess& a, i64 value, i64 node, int depth);
bool write_float(GenicamAccess& a, r64 value, i64 node, int depth);

// Follows references from the feature down to a register, applying each converter's "to" formula
// on the way. A false return means that nothing was queued, which lets callers try the other
// number type afterwards without writing twice.
bool write_int(GenicamAccess& a, i64 value, i64 node, int depth) {
    const GenicamNodeIndexEntry* e = entry_at(a, node);
    if (e == nullptr || a.writes == nullptr || too_deep(depth, "write_nl_int_val")) {
        return false;
    }
    // This resolver serves one step of the chain, for placing its register and reading its formula
    // variables; the next step makes its own, with a fresh budget.
    ValueResolver r(a);
    switch (e->kind) {
    case K::Integer: {
        const auto* n = e->as<GenicamInteger>();
        if (n->value.source == GenicamValueSource::Constant) {
            VALUE_LOG_ERROR("write_int_val", "Error: Attempt to write to read only integer (%s)", std::string(e->name).c_str());
            return false;
        }
        return write_int(a, value, n->value.node.index, depth + 1);
    }
    case K::IntReg: {
        const auto* n = e->as<GenicamIntReg>();
        if (n->reg.access_mode == GenicamAccessMode::RO) {
            VALUE_LOG_ERROR("write_int_reg_val", "Error: Attempt to write to read only register (%s)",
                            std::string(e->name).c_str());
            return false;
        }
        // Only the placement matters here: the whole register is replaced, so the write goes ahead
        // even when its present bytes have not been read.
        const GenicamRegisterData p = r.reg(n->reg, false, depth);
        return !p.failed &&
               write_int_val_to_reg(a, static_cast<u64>(value), p, n->endianness == GenicamEndianness::BigEndian);
    }
    case K::IntConverter: {
        const auto* n = e->as<GenicamConverter>();
        std::vector<i64> values;
        // The new value takes the last two variable slots, and the remaining variables are read
        // from the model as they stand now.
        if (!r.variables<i64>(n->variables, true, value, &values,
                              [&](i64 v) { return r.integer(v, nullptr, false, false, depth + 1); })) {
            return false;
        }
        std::optional<i64> y = evaluate_op_list_i64(n->formula_to_ops, values.data(), values.size());
        if (!y) {
            return false;
        }
        // The float attempt fails on integer kinds such as IntReg without queuing anything, and
        // write_int then takes the exact integer *y.
        return write_float(a, static_cast<r64>(*y), n->value_node.index, depth + 1) ||
               write_int(a, *y, n->value_node.index, depth + 1);
    }
    case K::StructEntry: {
        // Read-modify-write: the register's other fields keep the value the
        // camera last reported (or the one waiting to be sent).
        const auto* n = e->as<GenicamStructEntry>();
        if (n->struct_reg == nullptr) {
            return false;
        }
        const GenicamRegisterData p = r.reg(n->struct_reg->reg, false, depth);
        if (p.failed) {
            return false;
        }
        const bool bigEndian = n->struct_reg->endianness == GenicamEndianness::BigEndian;
        std::optional<u64> current;
        // A write still waiting in the list takes precedence over the read cache. Otherwise,
        // setting two fields of one register in a row would make the second write put back the
        // first field's old bits. There is no break, so the last matching entry counts.
        for (const GenicamWriteRequest& w : *a.writes) {
            if (w.address == p.address && w.data.size() == p.length) {
                current = decode_bytes(w.data.data(), p.length, bigEndian);
            }
        }
        if (!current && p.data != nullptr && (p.length == 4 || p.length == 8)) {
            current = decode_bytes(p.data, p.length, bigEndian);
        }
        // A write-only register is never read: its other fields are what
        // this side last wrote, else zero.
        if (!current && n->struct_reg->reg.access_mode == GenicamAccessMode::WO) {
            current = 0;
        }
        // Fails instead of guessing the neighbouring fields. Looking up the register above asks
        // for missing bytes, so a later attempt can succeed once they have arrived.
        if (!current) {
            VALUE_LOG_ERROR("write_int_val", "Register of %s not read yet: its other fields would be lost",
                            std::string(e->name).c_str());
            return false;
        }
        // Feeding all ones through field_bits gives the register bits that the field covers.
        const u64 mask = field_bits(n->bits, ~u64{0});
        // With a field in bits 4 to 7, a current value of 0xAB and a new field value of 3, the
        // mask is 0xF0 and the result (0xAB & ~0xF0) | 0x30 = 0x3B. The last & mask keeps an
        // oversized value out of the neighbouring fields.
        const u64 merged = (*current & ~mask) | (field_bits(n->bits, static_cast<u64>(value)) & mask);
        return write_int_val_to_reg(a, merged, p, bigEndian);
    }
    default:
        // Formula results such as IntSwissKnife end here, and so do float kinds, which is how
        // write_float's Converter case finds out that it must write a float.
        VALUE_LOG_ERROR("write_nl_int_val", "Unhandled type to write int value to: %s (%s)",
                        genicam_node_kind_name(e->kind), std::string(e->name).c_str());
        return false;
    }
}

// Float counterpart of write_int, with the same promise that false means nothing was queued.
bool write_float(GenicamAccess& a, r64 value, i64 node, int depth) {
    const GenicamNodeIndexEntry* e = entry_at(a, node);
    if (e == nullptr || a.writes == nullptr || too_deep(depth, "write_nl_float_val")) {
        return false;
    }
    ValueResolver r(a);
    switch (e->kind) {
    case K::Float: {
        const auto* n = e->as<GenicamFloat>();
        if (n->value.source == GenicamValueSource::Constant) {
            VALUE_LOG_ERROR("write_float_val", "Attempt to write float to fixed value");
            return false;
        }
        return write_float(a, value, n->value.node.index, depth + 1);
    }
    case K::FloatReg: {
        const auto* n = e->as<GenicamFloatReg>();
        if (n->reg.access_mode == GenicamAccessMode::RO) {
            VALUE_LOG_ERROR("write_float_reg_val", "Error: Attempt to write to read only register (%s)",
                            std::string(e->name).c_str());
            return false;
        }
        const GenicamRegisterData p = r.reg(n->reg, false, depth);
        return !p.failed && write_float_val_to_reg(a, value, p, n->endianness == GenicamEndianness::BigEndian);
    }
    case K::Converter: {
        const auto* n = e->as<GenicamConverter>();
        std::vector<r64> values;
        if (!r.variables<r64>(n->variables, true, value, &values,
                              [&](i64 v) { return r.floating(v, nullptr, false, depth + 1); })) {
            return false;
        }
        // y is the value expected by the node beneath the converter, not the feature value that
        // the caller passed in.
        std::optional<r64> y = evaluate_op_list_r64(n->formula_to_ops, values.data(), values.size());
        if (!y) {
            return false;
        }
        // The range test must come before the cast, which is undefined outside i64; NaN fails it
        // as well. An integer target gets the truncated number, so 2.7 is written as 2, while a
        // FloatReg is refused by write_int and receives the full 2.7 below.
        if (*y >= -9.2e18 && *y <= 9.2e18 && write_int(a, static_cast<i64>(*y), n->value_node.index, depth + 1)) {
            return true;
        }
        return write_float(a, *y, n->value_node.index, depth + 1);
    }
    default:
        // Integer kinds arrive here too; write_int's converter case depends on this failure to
        // move on to its integer attempt.
        VALUE_LOG_ERROR("write_nl_float_val", "Unhandled type to write float value to: %s (%s)",
                        genicam_node_kind_name(e->kind), std::string(e->name).c_str());
        return false;
    }
}

} // namespace

bool write_nl_int_val(GenicamAccess& a, i64 value, i64 node) { return write_int(a, value, node, 0); }

bool write_nl_float_val(GenicamAccess& a, r64 value, i64 node) { return write_float(a, value, node, 0); }

// Finds the register first and the command value second, and queues nothing unless both are known.
// The value is a constant or is read from another node, whose register bytes may still be missing.
bool queue_command(GenicamAccess& a, const GenicamCommand& c) {
    if (c.value.source != GenicamValueSource::Node) {
        return false;
    }
    const GenicamRegisterData p = resolve_nl_register(a, c.value.node.index);
    if (p.failed || (p.length != 4 && p.length != 8)) {
        return false;
    }
    // Taken as the constant for now; when the source is a node, it is replaced below before being
    // used.
    i64 value = c.command_value.constant;
    if (c.command_value.source == GenicamValueSource::Node) {
        GenicamValue<i64> v = resolve_nl_int_val(a, c.command_value.node.index);
        if (v.failed) {
            return false;
        }
        value = v.value;
    }
    // The byte order of the register node the value node leads to.
    bool bigEndian = false;
    const GenicamNodeIndexEntry* e = entry_at(a, c.value.node.index);
    if (e != nullptr && e->kind == K::IntReg) {
        bigEndian = e->as<GenicamIntReg>()->endianness == GenicamEndianness::BigEndian;
    } else if (e != nullptr && e->kind == K::MaskedIntReg) {
        bigEndian = e->as<GenicamMaskedIntReg>()->endianness == GenicamEndianness::BigEndian;
    }
    // The first flag forces sending, since issuing a command twice writes identical bytes that
    // would otherwise count as unchanged; the second turns the read-back off.
    queue_register_write(a, encode_bytes(static_cast<u64>(value), p.length, bigEndian), p, true, false);
    return true;
}

// Stops at the first command of this name that could be queued; one that cannot be queued does not
// end the search. Returning without a warning means the write is in the list, not that the camera
// has acted on it.
void resetDevice(GenicamDevice& device, r64 now) {
    GenicamAccess a{device.node_map, device.read_requests, &device.write_requests, now};
    for (const GenicamCommand& c : device.node_map.commands) {
        if (c.name == "DeviceReset" && queue_command(a, c)) {
            return;
        }
    }
    log_warning(kValueLogSource, "resetDevice", __LINE__, "Failed to send DeviceReset command to camera");
}

} // namespace Kavo
