// Where a node's register is (its address, an address node's base, its
// length and port) and what a register's bytes say as an integer.
#include "modules/video_capture/genicam/genicam_value_resolver.h"

namespace Kavo {

namespace genicam_values {

// Works out length, then address, then checks both before any read is queued. A result that has
// not failed may still have no data: the placement is known but the bytes have not arrived.
GenicamRegisterData ValueResolver::placement(std::optional<i64> address,
                                             const GenicamOptionalRef& addressNode,
                                             const GenicamValue3<i32>& length, GenicamAccessMode mode,
                                             const GenicamNodeRef& port, bool refresh, int depth) {
    GenicamRegisterData fail;
    i64 n = length.constant;
    if (length.source == GenicamValueSource::Node) {
        GenicamValue<i64> l = integer(length.node.index, nullptr, refresh, false, depth + 1);
        if (l.failed) {
            return fail;
        }
        n = l.value;
    }
    if (!address && !addressNode) {
        return fail;
    }
    i64 at = address.value_or(0);
    if (addressNode) {
        // The base is taken from the cache even when refresh is set; only the length node and the
        // register itself are refreshed.
        GenicamValue<i64> base = integer(addressNode->index, nullptr, false, false, depth + 1);
        if (base.failed) {
            return fail;
        }
        // Added as unsigned so that an overflow wraps instead of being undefined; a result outside
        // 32 bits is refused below. Address 0x20 on a base of 0x100 gives 0x120.
        at = static_cast<i64>(static_cast<u64>(at) + static_cast<u64>(base.value));
    }
    if (!port.name.empty() && port.name != "Device") {
        return fail;
    }
    // Reads are widened to whole 4-byte words: the widened length must
    // fit the 16-bit length of a memory read too.
    const i64 widened = (n + (at & 3) + 3) & ~i64{3};
    // Six bytes at 0x1002 widen to 8 and pass, while 65532 bytes at an address ending in 1 widen
    // to 65536 and are refused.
    if (n <= 0 || widened > 0xFFFF || at < 0 || static_cast<u64>(at) > 0xFFFFFFFFull) {
        VALUE_LOG_ERROR("resolve_register_info", "Invalid register placement (address %lld, length %lld)",
                        static_cast<long long>(at), static_cast<long long>(n));
        return fail;
    }
    // No read is queued for a write-only register. It gets a placement without data, which is
    // enough to write to and which decode reports as failed.
    if (mode == GenicamAccessMode::WO) {
        GenicamRegisterData wo;
        wo.failed = false;
        wo.address = static_cast<u64>(at);
        wo.length = static_cast<u32>(n);
        return wo;
    }
    return lookup_register_data(a, static_cast<u64>(at), static_cast<u32>(n), refresh);
}

GenicamRegisterData ValueResolver::reg(const GenicamRegisterInfo& r, bool refresh, int depth) {
    return placement(r.address, r.address_node, r.length, r.access_mode, r.port, refresh, depth);
}

// Wraps the plain length so that masked registers go through the same checks as the others.
GenicamRegisterData ValueResolver::masked(const GenicamMaskedIntReg& m, bool refresh, int depth) {
    GenicamValue3<i32> length;
    length.constant = m.length;
    return placement(m.address, m.address_node, length, m.access_mode, m.port, refresh, depth);
}

GenicamValue<i64> ValueResolver::decode(const GenicamRegisterData& p, bool bigEndian, bool signExtend) {
    GenicamValue<i64> v;
    // Bytes that have not arrived count as a failure, so callers skip the value and can ask again
    // later.
    if (p.failed || p.data == nullptr) {
        return v;
    }
    if (p.length != 4 && p.length != 8) {
        VALUE_LOG_ERROR("get_int_val_from_reg", "Unexpected register length (%d)", static_cast<i32>(p.length));
        return v;
    }
    const u64 raw = decode_bytes(p.data, p.length, bigEndian);
    v.failed = false;
    // Four bytes FF FF FF FE give -2 when signed and 4294967294 when not. Eight bytes keep their
    // bit pattern either way.
    v.value = p.length == 4 && signExtend ? static_cast<i64>(static_cast<i32>(static_cast<u32>(raw)))
                                          : static_cast<i64>(raw);
    return v;
}

GenicamRegisterData ValueResolver::registerOf(i64 node, GenicamAccessMode* access, bool refresh, int depth) {
    GenicamRegisterData fail;
    const GenicamNodeIndexEntry* e = entry_at(a, node);
    // This path does not go through the memo, so it has to charge the budget itself.
    if (e == nullptr || too_deep(depth, "resolve_nl_register") || !withinBudget(node)) {
        return fail;
    }
    switch (e->kind) {
    case K::IntReg: {
        const auto* n = e->as<GenicamIntReg>();
        if (access != nullptr) {
            *access = n->reg.access_mode;
        }
        return reg(n->reg, refresh, depth);
    }
    case K::MaskedIntReg: {
        const auto* n = e->as<GenicamMaskedIntReg>();
        if (access != nullptr) {
            *access = n->access_mode;
        }
        return masked(*n, refresh, depth);
    }
    case K::IntConverter: {
        const auto* n = e->as<GenicamConverter>();
        // In address mode the formula is applied to the address of the register beneath, not to
        // its content.
        GenicamValue<i64> address = intConverter(*n, nullptr, refresh, true, depth);
        GenicamRegisterData p = registerOf(n->value_node.index, access, refresh, depth + 1);
        if (address.failed || p.failed) {
            VALUE_LOG_ERROR("resolve_nl_register", "Failed to resolve int converter from reg: %s (%s)",
                            genicam_node_kind_name(e->kind), std::string(e->name).c_str());
            return fail;
        }
        // Only the address is replaced; length and access mode stay those of the register beneath.
        // A formula adding 4 to a register at 0x100 yields 0x104.
        p.address = static_cast<u64>(address.value);
        return p;
    }
    default:
        VALUE_LOG_ERROR("resolve_nl_register", "Unhandled type to fetch register value from: %s (%s)",
                        genicam_node_kind_name(e->kind), std::string(e->name).c_str());
        return fail;
    }
}

} // namespace genicam_values

using namespace genicam_values;

// Each call starts with a new resolver, so its node budget is its own.
GenicamRegisterData resolve_nl_register(GenicamAccess& a, i64 node, GenicamAccessMode* access, bool refresh) {
    return ValueResolver(a).registerOf(node, access, refresh, 0);
}

} // namespace Kavo
