#pragma once
// What the reads (genicam_value_read.cpp, genicam_register_placement.cpp) and
// the writes (genicam_value_write.cpp) of feature values share: a node's
// entry, the register bytes and their bit fields (genicam_register_bytes.cpp),
// the read cache, and the ValueResolver that follows one read down to the
// registers. Inside the genicam folder only.

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "modules/video_capture/genicam/genicam_value_access.h"
#include "utils/log.h"

namespace Kavo::genicam_values {

using K = GenicamNodeKind;

// Log lines of value access go under the camera description's source.
constexpr const char* kValueLogSource = "src/modules/video_capture/genicam_xml_parser";
#define VALUE_LOG_ERROR(function, ...)                                                                       \
    ::Kavo::log_error(::Kavo::genicam_values::kValueLogSource, function, __LINE__, __VA_ARGS__)

// The entry of the node at index position node; null outside the index.
inline const GenicamNodeIndexEntry* entry_at(const GenicamAccess& a, i64 node) {
    if (node < 0 || static_cast<u64>(node) >= a.map.index.size()) {
        return nullptr;
    }
    return &a.map.index[static_cast<std::size_t>(node)];
}

// True (logged) when a chain of references went deeper than kGenicamMaxValueDepth.
inline bool too_deep(int depth, const char* function) {
    if (depth > kGenicamMaxValueDepth) {
        VALUE_LOG_ERROR(function, "Invalid camera xml (value references nested more than %d deep)",
                        kGenicamMaxValueDepth);
        return true;
    }
    return false;
}

// A register's bytes as an unsigned value and back, in the register's byte order.
u64 decode_bytes(const u8* data, u32 length, bool bigEndian);
std::vector<u8> encode_bytes(u64 v, u32 length, bool bigEndian);
// The field's bits of a register value, from bit 0 up (none for an unknown mode).
std::optional<u64> read_bits(const GenicamBitField& b, u64 v);
// The register bits a field of this value occupies.
u64 field_bits(const GenicamBitField& b, u64 value);

// The bytes at address from the read cache (data null while they are
// missing: a first read leaves an aligned read request); refresh asks for
// them again.
GenicamRegisterData lookup_register_data(GenicamAccess& a, u64 address, u32 length, bool refresh);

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
        return (static_cast<u64>(node) << 4) | (static_cast<u64>(kind) << 2) | (refresh ? 2u : 0u) |
               (addressMode ? 1u : 0u);
    }

    // False (logged once for the read, naming the node it began with) when
    // the read has evaluated as many nodes as it may.
    bool withinBudget(i64 node);

    template <typename T, typename Evaluate>
    GenicamValue<T> remembered(std::unordered_map<u64, Memo<T>>& memo, u64 key, i64 node, GenicamAccessMode* access,
                               Evaluate evaluate) {
        if (const auto found = memo.find(key); found != memo.end()) {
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
        memo.emplace(key, m);
        return m.value;
    }

    // Reads of a node's value (genicam_value_read.cpp).
    GenicamValue<i64> integer(i64 node, GenicamAccessMode* access, bool refresh, bool addressMode, int depth);
    GenicamValue<r64> floating(i64 node, GenicamAccessMode* access, bool refresh, int depth);
    GenicamValue<i64> integerOnce(i64 node, GenicamAccessMode* access, bool refresh, bool addressMode, int depth);
    GenicamValue<i64> intConverter(const GenicamConverter& n, GenicamAccessMode* access, bool refresh,
                                   bool addressMode, int depth);
    GenicamValue<r64> floatingOnce(i64 node, GenicamAccessMode* access, bool refresh, int depth);
    // A signed field's top bit is its sign, extended as for a whole register.
    static GenicamValue<i64> bits(GenicamValue<i64> v, const GenicamBitField& b, bool signExtend);
    GenicamValue<std::string> text(i64 node, int depth);

    // Where a node's register is and what its bytes say (genicam_register_placement.cpp).
    GenicamRegisterData placement(std::optional<i64> address, const GenicamOptionalRef& addressNode,
                                  const GenicamValue3<i32>& length, GenicamAccessMode mode,
                                  const GenicamNodeRef& port, bool refresh, int depth);
    GenicamRegisterData reg(const GenicamRegisterInfo& r, bool refresh, int depth);
    GenicamRegisterData masked(const GenicamMaskedIntReg& m, bool refresh, int depth);
    static GenicamValue<i64> decode(const GenicamRegisterData& p, bool bigEndian, bool signExtend);
    GenicamRegisterData registerOf(i64 node, GenicamAccessMode* access, bool refresh, int depth);

    // Values of a formula node's variables; a converter's last two (TO, FROM) get x.
    template <typename T, typename Read>
    bool variables(const std::vector<GenicamFormulaVariable>& vars, bool converter, T x, std::vector<T>* values,
                   Read read) {
        values->resize(vars.size());
        for (std::size_t i = 0; i < vars.size(); ++i) {
            if (converter && i + 2 >= vars.size()) {
                (*values)[i] = x;
                continue;
            }
            GenicamValue<T> v = read(vars[i].index);
            if (v.failed) {
                return false;
            }
            (*values)[i] = v.value;
        }
        return true;
    }

    GenicamAccess& a;
    std::unordered_map<u64, Memo<i64>> integers;
    std::unordered_map<u64, Memo<r64>> floats;
    u64 evaluated = 0;
    i64 root = -1; // the node the read began with
    bool refused = false;
};

} // namespace Kavo::genicam_values
