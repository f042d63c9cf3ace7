// Reads of feature values: integers, floats and strings through references,
// converters, swiss knives, booleans, enumerations, masked registers and
// struct entries, each node worked out once per read and within its budget.
#include <cstring>

#include "modules/video_capture/genicam/genicam_value_resolver.h"
#include "utils/log_rate_limit.h"

namespace Kavo {

namespace genicam_values {

// Charges one evaluation to this read and to the access's running total, and says whether the read
// may go on. Evaluations reach it through remembered(), or directly from text(); an answer found
// in the memo costs nothing. Once the limit is passed, further calls on the same resolver keep
// returning false, so the read fails all the way up.
bool ValueResolver::withinBudget(i64 node) {
    // Nested nodes are charged after the one that leads to them, so the first node seen here is
    // the one to name in the refusal.
    if (root < 0) {
        root = node;
    }
    a.evaluations += 1;
    // The count goes up before the comparison: evaluation 10000 still passes and 10001 is the
    // first one refused.
    if (++evaluated <= kGenicamMaxNodesPerRead) {
        return true;
    }
    // A refused read can come back here many times while its formulas unwind, so the flag limits
    // it to one report. The static limiter below is shared by all resolvers and covers repeated
    // reads of the same file.
    if (!refused) {
        refused = true;
        const GenicamNodeIndexEntry* e = entry_at(a, root);
        static LogRateLimit limit;
        if (u64 held = 0; limit.allow(&held)) {
            VALUE_LOG_ERROR("resolve_value",
                            "Refused camera xml: reading %s evaluates more than %llu nodes%s",
                            e != nullptr ? std::string(e->name).c_str() : "?",
                            static_cast<unsigned long long>(kGenicamMaxNodesPerRead),
                            log_suppressed_note(held).c_str());
        }
    }
    return false;
}

// Answers from the memo or evaluates the node through integerOnce. Failures are remembered as
// well, so a node that failed is not tried again under the same key within this read. The result
// is stored after the evaluation returns, which means a reference cycle finds nothing in the memo
// and is ended by the depth check.
GenicamValue<i64> ValueResolver::integer(i64 node, GenicamAccessMode* access, bool refresh, bool addressMode,
                                         int depth) {
    // Refresh and address mode are part of the key, so a register's address can never answer a
    // request for its value. For node 5 a plain integer read has key 80, an address read 81 and a
    // refreshing float read 86.
    return remembered(integers, memoKey(node, Kind::Integer, refresh, addressMode), node, access,
                      [&](GenicamAccessMode* reported) {
                          return integerOnce(node, reported, refresh, addressMode, depth);
                      });
}

// Float counterpart of integer(), with a memo of its own. A node that floatingOnce hands on to
// integer() is charged twice, once under each kind.
GenicamValue<r64> ValueResolver::floating(i64 node, GenicamAccessMode* access, bool refresh, int depth) {
    return remembered(
        floats, memoKey(node, Kind::Floating, refresh, false), node, access,
        [&](GenicamAccessMode* reported) { return floatingOnce(node, reported, refresh, depth); });
}

// Works out one node without looking in the memo. References go back through integer() or
// floating() with depth + 1, so that they are remembered, charged and checked for depth; calling
// this method directly would skip the first two.
GenicamValue<i64> ValueResolver::integerOnce(i64 node, GenicamAccessMode* access, bool refresh,
                                             bool addressMode, int depth) {
    GenicamValue<i64> fail;
    const GenicamNodeIndexEntry* e = entry_at(a, node);
    // Depth 64 is still accepted and 65 fails.
    if (e == nullptr || too_deep(depth, "resolve_nl_int_val")) {
        return fail;
    }
    auto set_access = [&](GenicamAccessMode m) {
        if (access != nullptr) {
            *access = m;
        }
    };
    switch (e->kind) {
    case K::Integer: {
        const auto* n = e->as<GenicamInteger>();
        if (n->value.source == GenicamValueSource::Constant) {
            set_access(GenicamAccessMode::RO);
            return {false, n->value.constant};
        }
        return integer(n->value.node.index, access, false, false, depth + 1);
    }
    case K::IntReg: {
        const auto* n = e->as<GenicamIntReg>();
        const GenicamRegisterData p = reg(n->reg, refresh, depth);
        // The mode is reported even when the register could not be read, so a caller can learn it
        // before the bytes have arrived.
        set_access(n->reg.access_mode);
        // An address needs no bytes: this succeeds while p.data is still null, as long as the
        // register could be placed.
        if (addressMode) {
            return p.failed ? fail : GenicamValue<i64>{false, static_cast<i64>(p.address)};
        }
        return decode(p, n->endianness == GenicamEndianness::BigEndian, n->sign == GenicamSign::Signed);
    }
    case K::MaskedIntReg: {
        const auto* n = e->as<GenicamMaskedIntReg>();
        const GenicamRegisterData p = masked(*n, refresh, depth);
        set_access(n->access_mode);
        if (addressMode) {
            return p.failed ? fail : GenicamValue<i64>{false, static_cast<i64>(p.address)};
        }
        // Decoded without sign extension, because the sign belongs to the field's top bit and not
        // to the register's; bits() extends it afterwards.
        GenicamValue<i64> v = decode(p, n->endianness == GenicamEndianness::BigEndian, false);
        return bits(v, n->bits, n->sign == GenicamSign::Signed);
    }
    case K::Boolean: {
        const auto* n = e->as<GenicamBoolean>();
        if (n->value.source == GenicamValueSource::Constant) {
            set_access(GenicamAccessMode::RO);
            return {false, n->value.constant ? 1 : 0};
        }
        GenicamValue<i64> v = integer(n->value.node.index, access, refresh, false, depth + 1);
        if (v.failed) {
            return v;
        }
        // The on value is compared first, then the off value, and a number matching neither counts
        // as true when it is not zero. With on = 0 and off = 1, a raw 0 reads as 1 and a raw 1 as
        // 0; with on = 2 and off = 1, a raw 5 reads as 1.
        if (n->on_value && v.value == *n->on_value) {
            return {false, 1};
        }
        if (n->off_value && v.value == *n->off_value) {
            return {false, 0};
        }
        return {false, v.value != 0 ? 1 : 0};
    }
    case K::Enumeration: {
        const auto* n = e->as<GenicamEnumeration>();
        if (n->value.source == GenicamValueSource::Constant) {
            set_access(GenicamAccessMode::RO);
            return {false, n->value.constant};
        }
        return integer(n->value.node.index, access, refresh, false, depth + 1);
    }
    case K::IntConverter: return intConverter(*e->as<GenicamConverter>(), access, refresh, addressMode, depth);
    case K::IntSwissKnife: {
        // A formula result cannot be written back, hence RO. The variables are read with a null
        // access pointer so that their own modes do not replace it.
        set_access(GenicamAccessMode::RO);
        const auto* n = e->as<GenicamSwissKnife>();
        std::vector<i64> values;
        // One variable that cannot be read yet fails the whole formula; it is never evaluated with
        // a gap filled by zero.
        if (!variables<i64>(n->variables, false, 0, &values,
                            [&](i64 v) { return integer(v, nullptr, false, false, depth + 1); })) {
            return fail;
        }
        std::optional<i64> r = evaluate_op_list_i64(n->formula_ops, values.data(), values.size());
        return r ? GenicamValue<i64>{false, *r} : fail;
    }
    case K::StructEntry: {
        // A struct entry has no register of its own: the bytes, byte order and access mode come
        // from the shared register, while the bit range and sign come from the entry.
        const auto* n = e->as<GenicamStructEntry>();
        if (n->struct_reg == nullptr) {
            return fail;
        }
        set_access(n->struct_reg->reg.access_mode);
        const GenicamRegisterData p = reg(n->struct_reg->reg, false, depth);
        GenicamValue<i64> v = decode(p, n->struct_reg->endianness == GenicamEndianness::BigEndian, false);
        return bits(v, n->bits, n->sign == GenicamSign::Signed);
    }
    default:
        // Float kinds such as FloatReg and Converter end here. floatingOnce relies on that failure
        // to fall back to a float read of a converter's value node.
        VALUE_LOG_ERROR("resolve_nl_int_val", "Unhandled type to fetch integer value from: %s (%s)",
                        genicam_node_kind_name(e->kind), std::string(e->name).c_str());
        return fail;
    }
}

// Cuts a field out of a register value and, for a signed one, extends its top bit. A 4-bit field
// holding 10 has mask 15 and sign bit 8; 10 has that bit set, so the result is 10 | ~15 = -6.
// Unsigned it stays 10.
GenicamValue<i64> ValueResolver::bits(GenicamValue<i64> v, const GenicamBitField& b, bool signExtend) {
    if (v.failed) {
        return v;
    }
    std::optional<u64> field = read_bits(b, static_cast<u64>(v.value));
    if (!field) {
        return {};
    }
    // The dereference relies on the check above: read_bits gives nothing for an unknown mode, and
    // the same field has just given a value.
    const u64 mask = *read_bits(b, ~u64{0}); // the field's bits, from bit 0 up
    // The middle test accepts a mask of unbroken ones from bit 0 up, since the sign bit is
    // computed as half the mask plus one. It also holds for a full 64-bit mask, where mask + 1
    // wraps to 0 and the sign bit becomes bit 63.
    if (signExtend && mask != 0 && (mask & (mask + 1)) == 0 && (*field & ((mask >> 1) + 1)) != 0) {
        return {false, static_cast<i64>(*field | ~mask)};
    }
    return {false, static_cast<i64>(*field)};
}

// Reads the converter's value node, preferring its float value, and puts the result through the
// "from" formula. write_int uses the "to" formula for the opposite direction.
GenicamValue<i64> ValueResolver::intConverter(const GenicamConverter& n, GenicamAccessMode* access,
                                              bool refresh, bool addressMode, int depth) {
    GenicamValue<i64> fail;
    std::optional<i64> x;
    // floating() has no address mode, so an address request goes straight to the integer read.
    if (!addressMode) {
        GenicamValue<r64> f = floating(n.value_node.index, access, refresh, depth + 1);
        // Converting a double outside the i64 range is undefined, so the bounds stay just below
        // 2^63 (about 9.22e18). NaN fails both comparisons and takes the integer path too. The
        // cast drops the fraction: 2.7 becomes 2.
        if (!f.failed && f.value >= -9.2e18 && f.value <= 9.2e18) {
            x = static_cast<i64>(f.value);
        }
    }
    if (!x) {
        GenicamValue<i64> i = integer(n.value_node.index, access, refresh, addressMode, depth + 1);
        if (i.failed) {
            return fail;
        }
        x = i.value;
    }
    std::vector<i64> values;
    // x fills the last two slots whatever their names: variables A, TO, FROM give the values {A,
    // x, x}, and only A is read from the camera model.
    if (!variables<i64>(n.variables, true, *x, &values,
                        [&](i64 v) { return integer(v, nullptr, false, false, depth + 1); })) {
        return fail;
    }
    std::optional<i64> r = evaluate_op_list_i64(n.formula_from_ops, values.data(), values.size());
    return r ? GenicamValue<i64>{false, *r} : fail;
}

// Float counterpart of integerOnce, meant to be reached through floating() for the same reasons.
GenicamValue<r64> ValueResolver::floatingOnce(i64 node, GenicamAccessMode* access, bool refresh, int depth) {
    GenicamValue<r64> fail;
    const GenicamNodeIndexEntry* e = entry_at(a, node);
    if (e == nullptr || too_deep(depth, "resolve_nl_float_val")) {
        return fail;
    }
    switch (e->kind) {
    case K::Float: {
        const auto* n = e->as<GenicamFloat>();
        if (n->value.source == GenicamValueSource::Constant) {
            if (access != nullptr) {
                *access = GenicamAccessMode::RO;
            }
            return {false, n->value.constant};
        }
        return floating(n->value.node.index, access, false, depth + 1);
    }
    case K::FloatReg: {
        const auto* n = e->as<GenicamFloatReg>();
        const GenicamRegisterData p = reg(n->reg, refresh, depth);
        if (access != nullptr) {
            *access = n->reg.access_mode;
        }
        GenicamValue<i64> raw = decode(p, n->endianness == GenicamEndianness::BigEndian, false);
        if (raw.failed) {
            return fail;
        }
        // The register's bits are a floating-point pattern, not a number to convert, so they are
        // copied with memcpy. Four bytes decoded as 0x41200000 give 10.0, whereas a numeric cast
        // would give 1092616192.
        if (p.length == 4) {
            const u32 bits32 = static_cast<u32>(raw.value);
            r32 f = 0;
            std::memcpy(&f, &bits32, sizeof f);
            return {false, f};
        }
        const u64 bits64 = static_cast<u64>(raw.value);
        r64 d = 0;
        std::memcpy(&d, &bits64, sizeof d);
        return {false, d};
    }
    case K::Converter: {
        const auto* n = e->as<GenicamConverter>();
        std::optional<r64> x;
        // The integer read comes first here, the reverse of intConverter; a value node that is
        // itself a float kind fails it and is read by floating() instead.
        GenicamValue<i64> i = integer(n->value_node.index, access, refresh, false, depth + 1);
        if (!i.failed) {
            x = static_cast<r64>(i.value);
        } else {
            GenicamValue<r64> f = floating(n->value_node.index, access, refresh, depth + 1);
            if (f.failed) {
                return fail;
            }
            x = f.value;
        }
        std::vector<r64> values;
        if (!variables<r64>(n->variables, true, *x, &values,
                            [&](i64 v) { return floating(v, nullptr, false, depth + 1); })) {
            return fail;
        }
        std::optional<r64> r = evaluate_op_list_r64(n->formula_from_ops, values.data(), values.size());
        return r ? GenicamValue<r64>{false, *r} : fail;
    }
    case K::SwissKnife: {
        if (access != nullptr) {
            *access = GenicamAccessMode::RO;
        }
        const auto* n = e->as<GenicamSwissKnife>();
        std::vector<r64> values;
        if (!variables<r64>(n->variables, false, 0.0, &values,
                            [&](i64 v) { return floating(v, nullptr, false, depth + 1); })) {
            return fail;
        }
        std::optional<r64> r = evaluate_op_list_r64(n->formula_ops, values.data(), values.size());
        return r ? GenicamValue<r64>{false, *r} : fail;
    }
    default: {
        // The same node is asked for again as an integer, so depth stays unchanged: no reference
        // was followed. This cannot loop, because integer() does not come back to floating() for
        // the same node.
        GenicamValue<i64> i = integer(node, access, refresh, false, depth);
        return i.failed ? fail : GenicamValue<r64>{false, static_cast<r64>(i.value)};
    }
    }
}

// Follows String references down to a constant or a StringReg. It keeps no memo, as each String
// leads to at most one other node, and therefore has to charge the budget itself.
GenicamValue<std::string> ValueResolver::text(i64 node, int depth) {
    GenicamValue<std::string> fail;
    const GenicamNodeIndexEntry* e = entry_at(a, node);
    if (e == nullptr || too_deep(depth, "resolve_nl_string_val") || !withinBudget(node)) {
        return fail;
    }
    if (e->kind == K::String) {
        const auto* n = e->as<GenicamString>();
        if (n->value.source == GenicamValueSource::Constant) {
            return {false, std::string(n->value.constant)};
        }
        return text(n->value.node.index, depth + 1);
    }
    if (e->kind == K::StringReg) {
        const GenicamRegisterData p = reg(e->as<GenicamRegister>()->reg, false, depth);
        // The zero length must be turned away before the subtraction below, where an unsigned
        // length - 1 would wrap around.
        if (p.failed || p.data == nullptr || p.length == 0) {
            return fail;
        }
        // The last byte is never part of the text: a 16-byte register without a zero in its first
        // 15 bytes gives 15 characters.
        const void* nul = std::memchr(p.data, 0, p.length - 1);
        const std::size_t n = nul ? static_cast<std::size_t>(static_cast<const u8*>(nul) - p.data) : p.length - 1;
        return {false, std::string(reinterpret_cast<const char*>(p.data), n)};
    }
    VALUE_LOG_ERROR("resolve_nl_string_val", "Unhandled type to fetch string value from: %s (%s)",
                    genicam_node_kind_name(e->kind), std::string(e->name).c_str());
    return fail;
}

} // namespace genicam_values

using namespace genicam_values;

// A new resolver per call means that remembered values and the node budget last for one read; the
// next call sees bytes that have arrived since.
GenicamValue<i64> resolve_nl_int_val(GenicamAccess& a, i64 node, GenicamAccessMode* access, bool refresh,
                                     bool addressMode) {
    return ValueResolver(a).integer(node, access, refresh, addressMode, 0);
}

GenicamValue<r64> resolve_nl_float_val(GenicamAccess& a, i64 node, GenicamAccessMode* access, bool refresh) {
    return ValueResolver(a).floating(node, access, refresh, 0);
}

GenicamValue<std::string> resolve_nl_string_val(GenicamAccess& a, i64 node) { return ValueResolver(a).text(node, 0); }

// Tries the floats with this name in order and returns the first that can be read. While the
// register bytes are missing the read fails, so -1 can also mean that no value has arrived yet.
r32 get_device_temperature(GenicamDevice& device, r64 now) {
    GenicamAccess a{device.node_map, device.read_requests, &device.write_requests, now};
    for (const GenicamFloat& f : device.node_map.floats) {
        if (f.name != "DeviceTemperature") {
            continue;
        }
        if (f.value.source == GenicamValueSource::Constant) {
            return static_cast<r32>(f.value.constant);
        }
        // Starts at the node the Float refers to, not at the Float itself, because floatingOnce
        // does not pass refresh on through a Float reference.
        GenicamValue<r64> v = resolve_nl_float_val(a, f.value.node.index, nullptr, true);
        if (!v.failed) {
            return static_cast<r32>(v.value);
        }
    }
    return -1.0f;
}

} // namespace Kavo
