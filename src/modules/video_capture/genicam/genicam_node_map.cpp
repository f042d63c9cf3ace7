#include "modules/video_capture/genicam/genicam_node_map.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "utils/log.h"

namespace Kavo {

namespace {

template <typename List>
void add_entries(std::vector<GenicamNodeIndexEntry>& index, const List& records, GenicamNodeKind kind) {
    for (const auto& r : records) {
        index.push_back({r.name, kind, r.name_hash != 0 ? r.name_hash : genicam_name_hash(r.name), &r});
    }
}

// The first index entry of each name, in an open-addressed table of entry
// numbers (the names stay in the index). The hashes come with the entries and
// references (taken when the load read their texts), and each slot keeps its
// entry's hash: a probe compares names only where the hashes agree. A name is
// a read of the description's text, cold by now: this way a lookup reads
// only the two names it finds equal.
class FirstEntryTable {
public:
    explicit FirstEntryTable(const std::vector<GenicamNodeIndexEntry>& index) : index_(index) {
        std::size_t size = 16;
        while (size < 2 * index.size()) {
            size *= 2;
        }
        slots_.assign(size, Slot{});
        for (std::size_t i = 0; i < index.size(); ++i) {
            Slot& slot = slots_[probe(index[i].name, index[i].hash)];
            if (slot.entry < 0) {
                slot = {static_cast<i32>(i), index[i].hash};
            }
        }
    }

    // The first entry of that name (hash: genicam_name_hash(name)), or -1.
    i32 find(std::string_view name, u32 hash) const { return slots_[probe(name, hash)].entry; }

private:
    struct Slot {
        i32 entry = -1; // a 64 MiB description holds far fewer than 2^31 nodes
        u32 hash = 0;
    };

    // The slot that holds the name's entry, or the empty slot where it would go.
    std::size_t probe(std::string_view name, u32 hash) const {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
            const Slot& slot = slots_[at];
            if (slot.entry < 0 ||
                (slot.hash == hash && index_[static_cast<std::size_t>(slot.entry)].name == name)) {
                return at;
            }
        }
    }

    const std::vector<GenicamNodeIndexEntry>& index_;
    std::vector<Slot> slots_;
};

// Resolves references by the first index entry of each name. A camera
// description can hold a great many nodes: names are looked up in a table of
// first occurrences, never by a scan per reference.
class ReferenceResolver {
public:
    explicit ReferenceResolver(const std::vector<GenicamNodeIndexEntry>& index) : first(index) {}

    void operator()(GenicamNodeRef& ref) { resolve(ref.name, ref.hash, &ref.index); }
    void operator()(GenicamOptionalRef& ref) {
        if (ref) {
            (*this)(*ref);
        }
    }
    template <typename T> void value(GenicamValue3<T>& v) {
        if (v.source == GenicamValueSource::Node) {
            (*this)(v.node);
        }
    }
    void base(GenicamNodeBase& b) {
        (*this)(b.is_implemented);
        (*this)(b.is_available);
        (*this)(b.is_locked);
    }
    void reg(GenicamRegisterInfo& r) {
        (*this)(r.address_node);
        value(r.length);
        (*this)(r.port);
    }
    void variables(std::vector<GenicamFormulaVariable>& vars, bool skipToFrom) {
        for (GenicamFormulaVariable& v : vars) {
            if (!skipToFrom || (v.node != "TO" && v.node != "FROM")) {
                resolve(v.node, v.node_hash, &v.index);
            }
        }
    }

    bool ok = true;

private:
    void resolve(std::string_view name, u32 hash, i32* index) {
        const i32 found = first.find(name, hash != 0 ? hash : genicam_name_hash(name));
        if (found < 0) {
            if (ok) {
                KAVO_LOG_ERROR("Invalid camera xml (no node named \"%.*s\")",
                               static_cast<int>(std::min<std::size_t>(name.size(), 128)), name.data());
            }
            ok = false;
            return;
        }
        *index = found;
    }

    FirstEntryTable first;
};

} // namespace

const char* genicam_node_kind_name(GenicamNodeKind kind) {
    static const char* const names[] = {"Category",    "Integer",    "IntReg",       "MaskedIntReg", "Boolean",
                                        "Command",     "Enumeration", "Float",       "FloatReg",     "String",
                                        "StringReg",   "Register",   "Converter",    "IntConverter", "SwissKnife",
                                        "IntSwissKnife", "Port",     "StructReg",    "StructEntry"};
    const auto i = static_cast<std::size_t>(kind);
    return i < std::size(names) ? names[i] : "Unknown";
}

i64 GenicamNodeMap::find(std::string_view name) const {
    for (std::size_t i = 0; i < index.size(); ++i) {
        if (index[i].name == name) {
            return static_cast<i64>(i);
        }
    }
    return -1;
}

bool build_genicam_node_index(GenicamNodeMap& m) {
    using K = GenicamNodeKind;
    m.index.clear();
    std::size_t entries = m.categories.size() + m.integers.size() + m.int_regs.size() + m.masked_int_regs.size() +
                          m.booleans.size() + m.commands.size() + m.enumerations.size() + m.floats.size() +
                          m.float_regs.size() + m.strings.size() + m.string_regs.size() + m.registers.size() +
                          m.converters.size() + m.int_converters.size() + m.swiss_knives.size() +
                          m.int_swiss_knives.size() + m.ports.size();
    for (const GenicamStructReg& s : m.struct_regs) {
        entries += s.entries.size();
    }
    m.index.reserve(entries);
    add_entries(m.index, m.categories, K::Category);
    add_entries(m.index, m.integers, K::Integer);
    add_entries(m.index, m.int_regs, K::IntReg);
    add_entries(m.index, m.masked_int_regs, K::MaskedIntReg);
    add_entries(m.index, m.booleans, K::Boolean);
    add_entries(m.index, m.commands, K::Command);
    add_entries(m.index, m.enumerations, K::Enumeration);
    add_entries(m.index, m.floats, K::Float);
    add_entries(m.index, m.float_regs, K::FloatReg);
    add_entries(m.index, m.strings, K::String);
    add_entries(m.index, m.string_regs, K::StringReg);
    add_entries(m.index, m.registers, K::Register);
    add_entries(m.index, m.converters, K::Converter);
    add_entries(m.index, m.int_converters, K::IntConverter);
    add_entries(m.index, m.swiss_knives, K::SwissKnife);
    add_entries(m.index, m.int_swiss_knives, K::IntSwissKnife);
    add_entries(m.index, m.ports, K::Port);
    for (const GenicamStructReg& s : m.struct_regs) {
        add_entries(m.index, s.entries, K::StructEntry);
    }

    ReferenceResolver r(m.index);
    for (auto& n : m.categories) {
        r.base(n);
        for (GenicamNodeRef& f : n.features) {
            r(f);
        }
    }
    auto number = [&](auto& n) {
        r.base(n);
        r.value(n.value);
        r(n.min_node);
        r(n.max_node);
        r(n.inc_node);
    };
    for (auto& n : m.integers) number(n);
    for (auto& n : m.floats) number(n);
    for (auto& n : m.int_regs) {
        r.base(n);
        r.reg(n.reg);
    }
    for (auto& n : m.float_regs) {
        r.base(n);
        r.reg(n.reg);
    }
    for (auto* list : {&m.string_regs, &m.registers}) {
        for (auto& n : *list) {
            r.base(n);
            r.reg(n.reg);
        }
    }
    for (auto& n : m.masked_int_regs) {
        r.base(n);
        r(n.address_node);
        r(n.port);
    }
    for (auto& n : m.booleans) {
        r.base(n);
        r.value(n.value);
    }
    for (auto& n : m.enumerations) {
        r.base(n);
        r.value(n.value);
    }
    for (auto& n : m.strings) {
        r.base(n);
        r.value(n.value);
    }
    for (auto& n : m.commands) {
        r.base(n);
        r.value(n.value);
        r.value(n.command_value);
    }
    for (auto* list : {&m.converters, &m.int_converters}) {
        for (auto& n : *list) {
            r.base(n);
            r(n.value_node);
            r.variables(n.variables, true);
        }
    }
    for (auto* list : {&m.swiss_knives, &m.int_swiss_knives}) {
        for (auto& n : *list) {
            r.base(n);
            r.variables(n.variables, false);
        }
    }
    for (auto& n : m.ports) {
        r.base(n);
        r(n.chunk_id_node);
    }
    for (GenicamStructReg& s : m.struct_regs) {
        r(s.is_implemented);
        r(s.is_available);
        r(s.is_locked);
        r.reg(s.reg);
        for (GenicamStructEntry& e : s.entries) {
            r.base(e);
            e.struct_reg = &s;
        }
    }
    return r.ok;
}

} // namespace Kavo
