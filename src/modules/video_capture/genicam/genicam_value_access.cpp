/*
 * Evaluates the nodes of a camera's description to integers, floats, text or register placements,
 * and carries values back down to registers. A read creates a ValueResolver, which follows node
 * references until it meets a constant or a register, whose bytes come from the read cache in
 * GenicamAccess. If they are not there, a read request is queued and the value fails for now.
 * Writes run converter formulas the other way and end in queue_register_write. This code only
 * edits the request lists, so a write that returns true is queued, not yet accepted by the camera.
 */
#include "modules/video_capture/genicam/genicam_value_access.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_map>

#include "utils/log.h"
#include "utils/log_rate_limit.h"

namespace Kavo {

namespace {

using K = GenicamNodeKind;

constexpr const char* kValueLogSource = "src/modules/video_capture/genicam_xml_parser";
// Being a macro, it makes __LINE__ the line of the failing check. The function name is passed by
// hand and need not match the C++ function around it.
#define VALUE_LOG_ERROR(function, ...) ::Kavo::log_error(kValueLogSource, function, __LINE__, __VA_ARGS__)

// In seconds. queue_register_write holds both the age of an acknowledged write and the age of a
// read against it.
constexpr r64 kResendAfterSeconds = 0.5;

// The one place where node numbers are checked. Unresolved references may be negative, so callers
// test for null before they use the entry.
const GenicamNodeIndexEntry* entry_at(const GenicamAccess& a, i64 node) {
    if (node < 0 || static_cast<u64>(node) >= a.map.index.size()) {
        return nullptr;
    }
    return &a.map.index[static_cast<std::size_t>(node)];
}

// Ends reference cycles in a camera's description. The memo cannot do so, because a result is
// stored only after its evaluation has finished. A depth equal to the limit still passes.
bool too_deep(int depth, const char* function) {
    if (depth > kGenicamMaxValueDepth) {
        VALUE_LOG_ERROR(function, "Invalid camera xml (value references nested more than %d deep)",
                        kGenicamMaxValueDepth);
        return true;
    }
    return false;
}

// Takes the most significant byte first in either order. Little-endian 78 56 34 12 is walked from
// the end and gives 0x12345678; a length of 0 gives 0.
u64 decode_bytes(const u8* data, u32 length, bool bigEndian) {
    u64 v = 0;
    for (u32 i = 0; i < length; ++i) {
        const u32 at = bigEndian ? i : length - 1 - i;
        v = (v << 8) | data[at];
    }
    return v;
}

// The reverse of decode_bytes for lengths up to 8. A shorter length keeps the low bytes:
// 0x12345678 in two big-endian bytes is 56 78.
std::vector<u8> encode_bytes(u64 v, u32 length, bool bigEndian) {
    std::vector<u8> bytes(length);
    for (u32 i = 0; i < length; ++i) {
        const u32 at = bigEndian ? length - 1 - i : i;
        bytes[at] = static_cast<u8>(v >> (8 * i));
    }
    return bytes;
}

// Bit positions come from the camera's description and may be negative or large. Bringing them
// into 0..63 keeps the shifts defined: 64 becomes 0 and -8 becomes 56.
u32 mod64(i64 v) { return static_cast<u32>(((v % 64) + 64) % 64); }

// Mode 0 is a single bit counted from the low end, mode 1 a range counted from the top of 32 bits.
// Other modes give no value, which bits() turns into a failed read.
std::optional<u64> read_bits(const GenicamBitField& b, u64 v) {
    if (b.mode == 0) {
        return (v >> mod64(b.bit)) & 1;
    }
    if (b.mode == 1) {
        // The left shift pushes what lies above the field past bit 31, where the mask drops it;
        // the right shift then brings the field's last bit to bit 0. For msb 28 and lsb 31 that is
        // up 28 and down 28, leaving the lowest four bits.
        return ((v << mod64(b.msb)) & 0xFFFFFFFFull) >> mod64(i64{b.msb} - b.lsb + 31);
    }
    return std::nullopt;
}

// The register bits a field of this value occupies.
u64 field_bits(const GenicamBitField& b, u64 value) {
    if (b.mode == 0) {
        return (value & 1) << mod64(b.bit);
    }
    if (b.mode == 1) {
        // For msb 8 and lsb 15 the value 0xAB goes up 24 to 0xAB000000 and down 8 to 0x00AB0000.
        // Passing all ones yields the field's mask, which write_int relies on.
        return ((value << mod64(i64{b.msb} - b.lsb + 31)) & 0xFFFFFFFFull) >> mod64(b.msb);
    }
    return value;
}

// Finds the bytes of a register in the read cache, or queues a read for them. failed stays false
// while they are on their way; a null data pointer is what tells the caller to wait.
GenicamRegisterData lookup_register_data(GenicamAccess& a, u64 address, u32 length, bool refresh) {
    GenicamRegisterData result;
    result.failed = false;
    result.address = address;
    result.length = length;
    bool covered = false;
    for (GenicamReadRequest& r : a.reads) {
        if (r.address <= address && address + length <= r.address + r.length) {
            covered = true;
            // A new delivery is asked for only once the last one has arrived. The bytes already
            // held are still returned below, so a refreshed read gives the previous value until
            // the new one comes.
            if (refresh && r.requested == r.delivered) {
                r.requested += 1;
            }
            if (r.data.size() == r.length) {
                // Points into the request's own buffer and copies nothing, so it must be used
                // before that buffer is replaced.
                result.data = r.data.data() + (address - r.address);
                return result;
            }
        }
    }
    // A covering request without data also counts as covered; otherwise each call made while
    // waiting would add another request.
    if (!covered) {
        GenicamReadRequest r;
        r.address = address & ~u64{3};
        // The bytes before the register that the rounded address takes in are added before
        // rounding up: length 2 at 0x1003 needs (2 + 3 + 3) & ~3 = 8 bytes from 0x1000.
        r.length = (u64{length} + (address & 3) + 3) & ~u64{3};
        a.reads.push_back(std::move(r));
    }
    return result;
}

// One read (or write) of a node: what it worked out is kept for the rest of
// it, and it evaluates at most kGenicamMaxNodesPerRead nodes.
class ValueResolver {
public:
    explicit ValueResolver(GenicamAccess& access) : a(access) {}

    // What one evaluation of a node gave, and the access mode it reported.
    template <typename T> struct Memo {
        GenicamValue<T> value;
        bool accessSet = false;
        GenicamAccessMode access = GenicamAccessMode::RW;
    };
    enum class Kind : u64 { Integer, Floating };

    static u64 memoKey(i64 node, Kind kind, bool refresh, bool addressMode) {
        // Bit 0 is address mode, bit 1 refresh, bit 2 the kind, and the node starts at bit 4. Node
        // 5 read as a float with refresh is 80 + 4 + 2 = 86. Reads that differ in one of these can
        // give different results and must not share an entry.
        return (static_cast<u64>(node) << 4) | (static_cast<u64>(kind) << 2) | (refresh ? 2u : 0u) |
               (addressMode ? 1u : 0u);
    }

    // False (logged once for the read, naming the node it began with) when
    // the read has evaluated as many nodes as it may.
    bool withinBudget(i64 node) {
        if (root < 0) {
            root = node;
        }
        // Counts over all reads made through this access, while evaluated covers this resolver
        // alone and is what the limit applies to.
        a.evaluations += 1;
        if (++evaluated <= kGenicamMaxNodesPerRead) {
            return true;
        }
        // Once over the limit, every further node of the read fails too; the flag keeps that to
        // one message. The static limiter below is shared by all resolvers and thins out messages
        // across reads.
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

    // Runs evaluate once per key and hands out the stored result afterwards. This keeps formulas
    // that name the same node many times from multiplying the work. Failed evaluations are stored
    // as well, while a refusal by the budget is not. A hit costs no budget.
    template <typename T, typename Evaluate>
    GenicamValue<T> remembered(std::unordered_map<u64, Memo<T>>& memo, u64 key, i64 node, GenicamAccessMode* access,
                               Evaluate evaluate) {
        if (const auto found = memo.find(key); found != memo.end()) {
            // The caller's access is touched only if the evaluation reported a mode, so a hit
            // behaves just like the first call.
            if (access != nullptr && found->second.accessSet) {
                *access = found->second.access;
            }
            return found->second.value;
        }
        if (!withinBudget(node)) {
            return {};
        }
        // An access mode no evaluation reports: tells whether one was set.
        constexpr auto kUnset = static_cast<GenicamAccessMode>(-1);
        GenicamAccessMode reported = kUnset;
        Memo<T> m;
        m.value = evaluate(&reported);
        m.accessSet = reported != kUnset;
        m.access = reported;
        if (access != nullptr && m.accessSet) {
            *access = reported;
        }
        // In a reference cycle a nested evaluation may already have stored this key; emplace then
        // leaves that entry as it is.
        memo.emplace(key, m);
        return m.value;
    }

    // Entry point for integer reads, also for the recursion: calling integerOnce directly would
    // bypass both the memo and the budget.
    GenicamValue<i64> integer(i64 node, GenicamAccessMode* access, bool refresh, bool addressMode, int depth) {
        return remembered(integers, memoKey(node, Kind::Integer, refresh, addressMode), node, access,
                          [&](GenicamAccessMode* reported) {
                              return integerOnce(node, reported, refresh, addressMode, depth);
                          });
    }

    GenicamValue<r64> floating(i64 node, GenicamAccessMode* access, bool refresh, int depth) {
        return remembered(floats, memoKey(node, Kind::Floating, refresh, false), node, access,
                          [&](GenicamAccessMode* reported) { return floatingOnce(node, reported, refresh, depth); });
    }

    // Turns a register's description into a checked address and length, evaluating nodes for
    // either where needed. Those evaluations run one level deeper, so a register whose address
    // depends on itself ends at the depth limit.
    GenicamRegisterData placement(std::optional<i64> address, const GenicamOptionalRef& addressNode,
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
        // An address of 0 is valid, so a missing one has to be told apart before value_or makes it
        // 0.
        if (!address && !addressNode) {
            return fail;
        }
        i64 at = address.value_or(0);
        if (addressNode) {
            // Read without refresh. Until the base's own bytes have arrived this fails, and the
            // register is not requested yet; it takes a later read to get further.
            GenicamValue<i64> base = integer(addressNode->index, nullptr, false, false, depth + 1);
            if (base.failed) {
                return fail;
            }
            // The sum is made unsigned because signed overflow is undefined. A negative offset
            // still works: -4 on a base of 0x100 gives 0xFC.
            at = static_cast<i64>(static_cast<u64>(at) + static_cast<u64>(base.value));
        }
        // Only registers on the unnamed port or on Device are reachable here; a register on
        // another port fails without a message.
        if (!port.name.empty() && port.name != "Device") {
            return fail;
        }
        // Reads are widened to whole 4-byte words: the widened length must
        // fit the 16-bit length of a memory read too.
        const i64 widened = (n + (at & 3) + 3) & ~i64{3};
        // Rejects what a description or a camera value could put out of range before the casts to
        // u64 and u32 below would hide it.
        if (n <= 0 || widened > 0xFFFF || at < 0 || static_cast<u64>(at) > 0xFFFFFFFFull) {
            VALUE_LOG_ERROR("resolve_register_info", "Invalid register placement (address %lld, length %lld)",
                            static_cast<long long>(at), static_cast<long long>(n));
            return fail;
        }
        // Must come before the lookup, which would queue a read of a register that cannot be read.
        if (mode == GenicamAccessMode::WO) {
            GenicamRegisterData wo;
            wo.failed = false;
            wo.address = static_cast<u64>(at);
            wo.length = static_cast<u32>(n);
            return wo;
        }
        return lookup_register_data(a, static_cast<u64>(at), static_cast<u32>(n), refresh);
    }

    GenicamRegisterData reg(const GenicamRegisterInfo& r, bool refresh, int depth) {
        return placement(r.address, r.address_node, r.length, r.access_mode, r.port, refresh, depth);
    }

    GenicamRegisterData masked(const GenicamMaskedIntReg& m, bool refresh, int depth) {
        GenicamValue3<i32> length;
        length.constant = m.length;
        return placement(m.address, m.address_node, length, m.access_mode, m.port, refresh, depth);
    }

    // Accepts only whole 4 or 8 byte registers. The length check comes after the data check, so a
    // register still being waited for raises no error.
    static GenicamValue<i64> decode(const GenicamRegisterData& p, bool bigEndian, bool signExtend) {
        GenicamValue<i64> v;
        if (p.failed || p.data == nullptr) {
            return v;
        }
        if (p.length != 4 && p.length != 8) {
            VALUE_LOG_ERROR("get_int_val_from_reg", "Unexpected register length (%d)", static_cast<i32>(p.length));
            return v;
        }
        const u64 raw = decode_bytes(p.data, p.length, bigEndian);
        v.failed = false;
        // The detour through i32 copies bit 31 upwards: 0x80000000 becomes -2147483648 when signed
        // and 2147483648 when not.
        v.value = p.length == 4 && signExtend ? static_cast<i64>(static_cast<i32>(static_cast<u32>(raw)))
                                              : static_cast<i64>(raw);
        return v;
    }

    // Values of a formula node's variables; a converter's last two (TO, FROM) get x.
    template <typename T, typename Read>
    bool variables(const std::vector<GenicamFormulaVariable>& vars, bool converter, T x, std::vector<T>* values,
                   Read read) {
        // Values keep the order of the variables, since the formula evaluator receives them as a
        // plain array.
        values->resize(vars.size());
        for (std::size_t i = 0; i < vars.size(); ++i) {
            // With five variables, positions 3 and 4 get x and the first three are read. The last
            // two are never looked up as nodes.
            if (converter && i + 2 >= vars.size()) {
                (*values)[i] = x;
                continue;
            }
            GenicamValue<T> v = read(vars[i].index);
            // Stops at the first variable that cannot be read. The list is then only partly filled
            // and must not be evaluated.
            if (v.failed) {
                return false;
            }
            (*values)[i] = v.value;
        }
        return true;
    }

    // Evaluates one node without looking at the memo; references to other nodes go back through
    // integer() or intConverter() one level deeper. The access mode reported is that of the
    // constant, formula or register the value finally comes from.
    GenicamValue<i64> integerOnce(i64 node, GenicamAccessMode* access, bool refresh, bool addressMode, int depth) {
        GenicamValue<i64> fail;
        const GenicamNodeIndexEntry* e = entry_at(a, node);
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
            // refresh is not handed on here, so what lies beneath an Integer node comes from the
            // cache.
            return integer(n->value.node.index, access, false, false, depth + 1);
        }
        case K::IntReg: {
            const auto* n = e->as<GenicamIntReg>();
            const GenicamRegisterData p = reg(n->reg, refresh, depth);
            set_access(n->reg.access_mode);
            // Address mode asks where the register is, not what it holds, so it succeeds even
            // before the register's bytes have arrived.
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
            // Decoded as unsigned because the sign belongs to the field, not to the register;
            // bits() extends it once the field is cut out.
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
            // The declared on and off values win over the plain nonzero test. With on 2 and off 1,
            // a register value of 1 reads as false although it is not zero; a value matching
            // neither, such as 3, reads as true.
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
            set_access(GenicamAccessMode::RO);
            const auto* n = e->as<GenicamSwissKnife>();
            std::vector<i64> values;
            // Variables are read from the cache. One that is still pending fails the whole formula
            // rather than entering it as 0.
            if (!variables<i64>(n->variables, false, 0, &values,
                                [&](i64 v) { return integer(v, nullptr, false, false, depth + 1); })) {
                return fail;
            }
            std::optional<i64> r = evaluate_op_list_i64(n->formula_ops, values.data(), values.size());
            return r ? GenicamValue<i64>{false, *r} : fail;
        }
        // Several entries share one register, so each cuts its own field out of the same cached
        // bytes.
        case K::StructEntry: {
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
            VALUE_LOG_ERROR("resolve_nl_int_val", "Unhandled type to fetch integer value from: %s (%s)",
                            genicam_node_kind_name(e->kind), std::string(e->name).c_str());
            return fail;
        }
    }

    // A signed field's top bit is its sign, extended as for a whole register.
    static GenicamValue<i64> bits(GenicamValue<i64> v, const GenicamBitField& b, bool signExtend) {
        if (v.failed) {
            return v;
        }
        std::optional<u64> field = read_bits(b, static_cast<u64>(v.value));
        if (!field) {
            return {};
        }
        // Reading the field from all ones gives its width as a mask. The dereference holds because
        // the same field description has just given a value.
        const u64 mask = *read_bits(b, ~u64{0}); // the field's bits, from bit 0 up
        // The tests on mask make sure it is one run of ones from bit 0, so that (mask >> 1) + 1 is
        // its top bit. For mask 0xFF that is 0x80: a field of 0xFE gets all higher bits set and
        // reads as -2.
        if (signExtend && mask != 0 && (mask & (mask + 1)) == 0 && (*field & ((mask >> 1) + 1)) != 0) {
            return {false, static_cast<i64>(*field | ~mask)};
        }
        return {false, static_cast<i64>(*field)};
    }

    // Runs the formula that leads from the register side to the feature side. x is the value
    // beneath, or its address in address mode, and stands in for the last two variables.
    GenicamValue<i64> intConverter(const GenicamConverter& n, GenicamAccessMode* access, bool refresh,
                                   bool addressMode, int depth) {
        GenicamValue<i64> fail;
        std::optional<i64> x;
        if (!addressMode) {
            GenicamValue<r64> f = floating(n.value_node.index, access, refresh, depth + 1);
            // The bounds lie just inside the i64 range, as casting a larger double is undefined;
            // NaN fails both comparisons. The cast drops the fraction, so 2.7 enters the formula
            // as 2.
            if (!f.failed && f.value >= -9.2e18 && f.value <= 9.2e18) {
                x = static_cast<i64>(f.value);
            }
        }
        // Reached in address mode, or when the node gave no usable float. Only integer() can
        // return an address.
        if (!x) {
            GenicamValue<i64> i = integer(n.value_node.index, access, refresh, addressMode, depth + 1);
            if (i.failed) {
                return fail;
            }
            x = i.value;
        }
        std::vector<i64> values;
        if (!variables<i64>(n.variables, true, *x, &values,
                            [&](i64 v) { return integer(v, nullptr, false, false, depth + 1); })) {
            return fail;
        }
        std::optional<i64> r = evaluate_op_list_i64(n.formula_from_ops, values.data(), values.size());
        return r ? GenicamValue<i64>{false, *r} : fail;
    }

    // The float counterpart of integerOnce. Kinds it does not know are read as integers and
    // converted.
    GenicamValue<r64> floatingOnce(i64 node, GenicamAccessMode* access, bool refresh, int depth) {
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
            // decode is used only to put the bytes in order; the result is a bit pattern, not a
            // number, so no sign may be extended.
            GenicamValue<i64> raw = decode(p, n->endianness == GenicamEndianness::BigEndian, false);
            if (raw.failed) {
                return fail;
            }
            if (p.length == 4) {
                const u32 bits32 = static_cast<u32>(raw.value);
                r32 f = 0;
                // Copying the bits keeps them as they are, where a cast would convert the number:
                // 0x3F800000 becomes 1.0.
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
            // Tries the integer reading first, the other way round from intConverter. A float
            // register beneath gives no integer and is picked up by the second attempt.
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
            // The remaining variables are read as floats, so integer nodes among them arrive
            // through the default case below.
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
            // Stays at the same depth because it is the same node read another way. The result is
            // stored under both the float and the integer key.
            GenicamValue<i64> i = integer(node, access, refresh, false, depth);
            return i.failed ? fail : GenicamValue<r64>{false, static_cast<r64>(i.value)};
        }
        }
    }

    // Finds the register behind a node instead of its value, for callers that want to write to it.
    // It has no memo, so each step is charged to the budget here.
    GenicamRegisterData registerOf(i64 node, GenicamAccessMode* access, bool refresh, int depth) {
        GenicamRegisterData fail;
        const GenicamNodeIndexEntry* e = entry_at(a, node);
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
            // No access pointer is passed, because the mode is reported by the registerOf call
            // that follows.
            GenicamValue<i64> address = intConverter(*n, nullptr, refresh, true, depth);
            GenicamRegisterData p = registerOf(n->value_node.index, access, refresh, depth + 1);
            if (address.failed || p.failed) {
                VALUE_LOG_ERROR("resolve_nl_register", "Failed to resolve int converter from reg: %s (%s)",
                                genicam_node_kind_name(e->kind), std::string(e->name).c_str());
                return fail;
            }
            // The converted address replaces the register's own, while the length stays. Both
            // results must have succeeded, or a half resolved placement would be written to.
            p.address = static_cast<u64>(address.value);
            return p;
        }
        default:
            VALUE_LOG_ERROR("resolve_nl_register", "Unhandled type to fetch register value from: %s (%s)",
                            genicam_node_kind_name(e->kind), std::string(e->name).c_str());
            return fail;
        }
    }

    // Follows String nodes to a constant or to a string register. There is no memo here either, so
    // a reference cycle ends at the depth limit or the budget.
    GenicamValue<std::string> text(i64 node, int depth) {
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
            // A length of 0 has to be refused here, since length - 1 below would wrap to a huge
            // count.
            if (p.failed || p.data == nullptr || p.length == 0) {
                return fail;
            }
            // The last byte is treated as the terminator whatever it holds, so a 16 byte register
            // gives at most 15 characters. A zero byte earlier on ends the text sooner.
            const void* nul = std::memchr(p.data, 0, p.length - 1);
            const std::size_t n = nul ? static_cast<std::size_t>(static_cast<const u8*>(nul) - p.data) : p.length - 1;
            return {false, std::string(reinterpret_cast<const char*>(p.data), n)};
        }
        VALUE_LOG_ERROR("resolve_nl_string_val", "Unhandled type to fetch string value from: %s (%s)",
                        genicam_node_kind_name(e->kind), std::string(e->name).c_str());
        return fail;
    }

    GenicamAccess& a;
    // Results live as long as the resolver, that is for one read. Keeping them longer would hide
    // newly delivered bytes.
    std::unordered_map<u64, Memo<i64>> integers;
    std::unordered_map<u64, Memo<r64>> floats;
    u64 evaluated = 0;
    i64 root = -1; // the node the read began with
    bool refused = false;
};

// A 4 byte register gets the low 32 bits of value, so -1 is sent as FF FF FF FF.
bool write_int_val_to_reg(GenicamAccess& a, u64 value, const GenicamRegisterData& p, bool bigEndian) {
    if (p.length != 4 && p.length != 8) {
        VALUE_LOG_ERROR("write_int_val_to_reg", "Unexpected integer length (%d)", static_cast<i32>(p.length));
        return false;
    }
    queue_register_write(a, encode_bytes(value, p.length, bigEndian), p, false);
    return true;
}

bool write_float_val_to_reg(GenicamAccess& a, r64 value, const GenicamRegisterData& p, bool bigEndian) {
    u64 bits = 0;
    if (p.length == 4) {
        // Written as a negated comparison so that NaN is refused along with infinities and values
        // too large. It must come before the cast, which is undefined for a double outside the
        // single range.
        if (!(std::fabs(value) <= std::numeric_limits<r32>::max())) {
            VALUE_LOG_ERROR("write_float_val_to_reg", "Refused float write outside the single range (%f)", value);
            return false;
        }
        const r32 f = static_cast<r32>(value);
        u32 b = 0;
        // Moves the single's bits into an integer so that encode_bytes can order them: 1.0 becomes
        // 3F 80 00 00 in big-endian order.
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

// The two call each other, as a converter may sit on an integer or a float node. Both count the
// same depth, so a cycle across them ends as well.
bool write_int(GenicamAccess& a, i64 value, i64 node, int depth);
bool write_float(GenicamAccess& a, r64 value, i64 node, int depth);

bool write_int(GenicamAccess& a, i64 value, i64 node, int depth) {
    const GenicamNodeIndexEntry* e = entry_at(a, node);
    // An access without a write list is for reading only, and every write through it fails here.
    if (e == nullptr || a.writes == nullptr || too_deep(depth, "write_nl_int_val")) {
        return false;
    }
    // Serves only to find registers and read formula variables. Each level of a write has its own,
    // so nothing is remembered between levels.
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
        // Only the placement is needed, not the bytes, so a register that has not been read yet
        // can still be written.
        const GenicamRegisterData p = r.reg(n->reg, false, depth);
        return !p.failed &&
               write_int_val_to_reg(a, static_cast<u64>(value), p, n->endianness == GenicamEndianness::BigEndian);
    }
    case K::IntConverter: {
        const auto* n = e->as<GenicamConverter>();
        std::vector<i64> values;
        if (!r.variables<i64>(n->variables, true, value, &values,
                              [&](i64 v) { return r.integer(v, nullptr, false, false, depth + 1); })) {
            return false;
        }
        // The value to write stands in for the last two variables, and the formula yields what the
        // node beneath must hold.
        std::optional<i64> y = evaluate_op_list_i64(n->formula_to_ops, values.data(), values.size());
        if (!y) {
            return false;
        }
        // Offered as a float first, which suits a float register or a Converter beneath. Kinds
        // that write_float does not handle return false, and the integer write follows.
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
        // The write list is looked at before the read cache. When two fields of one register
        // change in turn, the second must build on the first one's value, which the cache does not
        // show yet.
        for (const GenicamWriteRequest& w : *a.writes) {
            if (w.address == p.address && w.data.size() == p.length) {
                current = decode_bytes(w.data.data(), p.length, bigEndian);
            }
        }
        // The length is checked before decoding; a register of another size ends without a current
        // value or is refused by write_int_val_to_reg.
        if (!current && p.data != nullptr && (p.length == 4 || p.length == 8)) {
            current = decode_bytes(p.data, p.length, bigEndian);
        }
        // A write-only register is never read: its other fields are what
        // this side last wrote, else zero.
        if (!current && n->struct_reg->reg.access_mode == GenicamAccessMode::WO) {
            current = 0;
        }
        if (!current) {
            VALUE_LOG_ERROR("write_int_val", "Register of %s not read yet: its other fields would be lost",
                            std::string(e->name).c_str());
            return false;
        }
        const u64 mask = field_bits(n->bits, ~u64{0});
        // With 0x11223344 in the register and 0xAB for the field from msb 8 to lsb 15, the mask is
        // 0x00FF0000 and the merged value 0x11AB3344.
        const u64 merged = (*current & ~mask) | (field_bits(n->bits, static_cast<u64>(value)) & mask);
        return write_int_val_to_reg(a, merged, p, bigEndian);
    }
    default:
        VALUE_LOG_ERROR("write_nl_int_val", "Unhandled type to write int value to: %s (%s)",
                        genicam_node_kind_name(e->kind), std::string(e->name).c_str());
        return false;
    }
}

// Mirrors write_int for float nodes. Integer registers are reached only through a Converter, which
// hands over to write_int.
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
        std::optional<r64> y = evaluate_op_list_r64(n->formula_to_ops, values.data(), values.size());
        if (!y) {
            return false;
        }
        // The integer write goes first and drops the fraction: 12.7 reaches an integer register as
        // 12. A result outside the i64 range, or NaN, skips it because the cast would be
        // undefined.
        if (*y >= -9.2e18 && *y <= 9.2e18 && write_int(a, static_cast<i64>(*y), n->value_node.index, depth + 1)) {
            return true;
        }
        return write_float(a, *y, n->value_node.index, depth + 1);
    }
    default:
        VALUE_LOG_ERROR("write_nl_float_val", "Unhandled type to write float value to: %s (%s)",
                        genicam_node_kind_name(e->kind), std::string(e->name).c_str());
        return false;
    }
}

} // namespace

// Every call evaluates from scratch with its own memo and budget. A failed result may only mean
// that bytes are still awaited, so callers try again later.
GenicamValue<i64> resolve_nl_int_val(GenicamAccess& a, i64 node, GenicamAccessMode* access, bool refresh,
                                     bool addressMode) {
    return ValueResolver(a).integer(node, access, refresh, addressMode, 0);
}

GenicamValue<r64> resolve_nl_float_val(GenicamAccess& a, i64 node, GenicamAccessMode* access, bool refresh) {
    return ValueResolver(a).floating(node, access, refresh, 0);
}

GenicamRegisterData resolve_nl_register(GenicamAccess& a, i64 node, GenicamAccessMode* access, bool refresh) {
    return ValueResolver(a).registerOf(node, access, refresh, 0);
}

GenicamValue<std::string> resolve_nl_string_val(GenicamAccess& a, i64 node) { return ValueResolver(a).text(node, 0); }

bool write_nl_int_val(GenicamAccess& a, i64 value, i64 node) { return write_int(a, value, node, 0); }

bool write_nl_float_val(GenicamAccess& a, r64 value, i64 node) { return write_float(a, value, node, 0); }

// Keeps one entry per address and signals new work by raising its stamp. A value not yet sent is
// simply replaced, so the newest one wins.
void queue_register_write(GenicamAccess& a, const std::vector<u8>& bytes, const GenicamRegisterData& placement,
                          bool force, bool readBack) {
    if (a.writes == nullptr || bytes.empty()) {
        return;
    }
    bool known = false;
    for (GenicamWriteRequest& w : *a.writes) {
        if (w.address != placement.address) {
            continue;
        }
        known = true;
        w.command = force;
        if (w.data == bytes) {
            // The same bytes normally need no new write. A command has to go out again even when
            // its value has not changed, hence the forced raise.
            if (force) {
                w.stamp += 1;
            }
        } else {
            w.data = bytes;
            w.stamp += 1;
        }
        // Asking for bytes that were acknowledged more than half a second ago sends them again. A
        // write still waiting for its acknowledgement is left alone, as its stamp differs from
        // acked_stamp.
        if (a.now - w.ack_time > kResendAfterSeconds && w.stamp == w.acked_stamp) {
            w.stamp += 1;
        }
    }
    if (readBack) {
        for (GenicamReadRequest& r : a.reads) {
            // Asks for newer bytes of each cached read that covers the whole register, unless one
            // is already on its way or was asked for too recently.
            if (r.address <= placement.address && placement.address + placement.length <= r.address + r.length &&
                a.now - r.time > kResendAfterSeconds && r.requested == r.delivered) {
                r.requested += 1;
            }
        }
    }
    if (!known) {
        GenicamWriteRequest w;
        w.address = placement.address;
        w.data = bytes;
        w.command = force;
        a.writes->push_back(std::move(w));
    }
}

// Resolves the command's register and value, then queues the write. Returns false when either is
// not available yet, and nothing is kept for a later attempt.
bool queue_command(GenicamAccess& a, const GenicamCommand& c) {
    if (c.value.source != GenicamValueSource::Node) {
        return false;
    }
    const GenicamRegisterData p = resolve_nl_register(a, c.value.node.index);
    if (p.failed || (p.length != 4 && p.length != 8)) {
        return false;
    }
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
    // Forced, so that firing the same command twice writes it twice, and without a read-back of
    // the register.
    queue_register_write(a, encode_bytes(static_cast<u64>(value), p.length, bigEndian), p, true, false);
    return true;
}

void resetDevice(GenicamDevice& device, r64 now) {
    GenicamAccess a{device.node_map, device.read_requests, &device.write_requests, now};
    for (const GenicamCommand& c : device.node_map.commands) {
        // The name is compared first, so no other command is queued by accident. If queueing
        // fails, the search goes on and may end in the warning.
        if (c.name == "DeviceReset" && queue_command(a, c)) {
            return;
        }
    }
    log_warning(kValueLogSource, "resetDevice", __LINE__, "Failed to send DeviceReset command to camera");
}

r32 get_device_temperature(GenicamDevice& device, r64 now) {
    GenicamAccess a{device.node_map, device.read_requests, &device.write_requests, now};
    for (const GenicamFloat& f : device.node_map.floats) {
        if (f.name != "DeviceTemperature") {
            continue;
        }
        if (f.value.source == GenicamValueSource::Constant) {
            return static_cast<r32>(f.value.constant);
        }
        // Returns what the cache holds and asks for a newer reading for the next call. The first
        // call can therefore find nothing and give -1, which stands for no reading.
        GenicamValue<r64> v = resolve_nl_float_val(a, f.value.node.index, nullptr, true);
        if (!v.failed) {
            return static_cast<r32>(v.value);
        }
    }
    return -1.0f;
}

} // namespace Kavo
