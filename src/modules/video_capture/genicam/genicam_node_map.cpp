#include "modules/video_capture/genicam/genicam_node_map.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "utils/log.h"

namespace Kavo {

namespace {

// The first index entry of each name, in an open-addressed table. The hashes
// come with the entries and references (taken when the load read their
// texts), and each slot keeps its entry's hash and name: a probe compares
// names only where the hashes agree, and reads no index entry. The names are
// reads of the description's text, cold by now: prefetch() starts them early.
class FirstEntryTable {
public:
    explicit FirstEntryTable(const std::vector<GenicamNodeIndexEntry>& index) {
        std::size_t size = 16;
        while (size < 2 * index.size()) {
            size *= 2;
        }
        slots_.assign(size, Slot{});
        for (std::size_t i = 0; i < index.size(); ++i) {
            const std::string_view name = index[i].name;
            Slot& slot = slots_[probe(name, index[i].hash)];
            if (slot.entry < 0) {
                slot = {name.data(), name.size(), index[i].hash, static_cast<i32>(i)};
            }
        }
    }

    // The first entry of that name (hash: genicam_name_hash(name)), or -1.
    i32 find(std::string_view name, u32 hash) const { return slots_[probe(name, hash)].entry; }

    // Readies a coming find() of that hash: its first slot now; with `name`,
    // also the name in that slot (the slot itself prefetched a while before).
    void prefetch(u32 hash) const { __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]); }
    void prefetch_name(u32 hash) const {
        const Slot& slot = slots_[hash & (slots_.size() - 1)];
        if (slot.hash == hash) {
            __builtin_prefetch(slot.name);
        }
    }

private:
    struct Slot {
        const char* name = nullptr;
        std::size_t size = 0;
        u32 hash = 0;
        i32 entry = -1; // a 64 MiB description holds far fewer than 2^31 nodes
    };

    // The slot that holds the name's entry, or the empty slot where it would go.
    std::size_t probe(std::string_view name, u32 hash) const {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
            const Slot& slot = slots_[at];
            if (slot.entry < 0 || (slot.hash == hash && std::string_view(slot.name, slot.size) == name)) {
                return at;
            }
        }
    }

    std::vector<Slot> slots_;
};

// Lists the references of a record the index resolves, in the order it
// resolves them (the first name found missing is the one logged).
class RefLister {
public:
    explicit RefLister(std::vector<GenicamPendingRef>& out) : out_(out) {}

    void operator()(GenicamNodeRef& ref) { out_.push_back({ref.name, ref.hash, &ref.index}); }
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
    void base(GenicamNodeCommon& b) {
        if (b.details != nullptr) {
            (*this)(b.details->is_implemented);
            (*this)(b.details->is_available);
            (*this)(b.details->is_locked);
        }
    }
    void reg(GenicamRegisterInfo& r) {
        (*this)(r.address_node);
        value(r.length);
        (*this)(r.port);
    }
    template <typename Number> void number(Number& n) {
        base(n);
        value(n.value);
        (*this)(n.min_node);
        (*this)(n.max_node);
        (*this)(n.inc_node);
    }
    // A converter's TO and FROM stand for its own values: never resolved.
    void variables(std::vector<GenicamFormulaVariable>& vars, bool skipToFrom) {
        for (GenicamFormulaVariable& v : vars) {
            if (!skipToFrom || (v.node != "TO" && v.node != "FROM")) {
                out_.push_back({v.node, v.node_hash, &v.index});
            }
        }
    }

private:
    std::vector<GenicamPendingRef>& out_;
};

// Resolves references by the first index entry of each name. A camera
// description can hold a great many nodes: names are looked up in a table of
// first occurrences, never by a scan per reference.
class ReferenceResolver {
public:
    explicit ReferenceResolver(const std::vector<GenicamNodeIndexEntry>& index) : first(index) {}

    // Resolves the references in order; each is looked up while the slots
    // and names of those a few places on are on their way to the cache (a
    // lookup's reads depend on each other, those of different ones do not).
    void resolve_all(const std::vector<GenicamPendingRef>& refs) {
        constexpr std::size_t kNamesAhead = 4;
        constexpr std::size_t kSlotsAhead = 8;
        const std::size_t n = refs.size();
        for (std::size_t i = 0; i < n; ++i) {
            if (i + kSlotsAhead < n) {
                first.prefetch(refs[i + kSlotsAhead].hash);
                __builtin_prefetch(refs[i + kSlotsAhead].name.data());
            }
            if (i + kNamesAhead < n) {
                first.prefetch_name(refs[i + kNamesAhead].hash);
            }
            resolve(refs[i]);
        }
    }

    void resolve(const GenicamPendingRef& ref) {
        const i32 found = first.find(ref.name, ref.hash != 0 ? ref.hash : genicam_name_hash(ref.name));
        if (found < 0) {
            if (ok) {
                KAVO_LOG_ERROR("Invalid camera xml (no node named \"%.*s\")",
                               static_cast<int>(std::min<std::size_t>(ref.name.size(), 128)), ref.name.data());
            }
            ok = false;
            return;
        }
        *ref.index = found;
    }

    bool ok = true;

private:
    FirstEntryTable first;
};

// The order the index resolves the kinds' references in.
constexpr GenicamNodeKind kResolveOrder[] = {
    GenicamNodeKind::Category,     GenicamNodeKind::Integer,      GenicamNodeKind::Float,
    GenicamNodeKind::IntReg,       GenicamNodeKind::FloatReg,     GenicamNodeKind::StringReg,
    GenicamNodeKind::Register,     GenicamNodeKind::MaskedIntReg, GenicamNodeKind::Boolean,
    GenicamNodeKind::Enumeration,  GenicamNodeKind::String,       GenicamNodeKind::Command,
    GenicamNodeKind::Converter,    GenicamNodeKind::IntConverter, GenicamNodeKind::SwissKnife,
    GenicamNodeKind::IntSwissKnife, GenicamNodeKind::Port,        GenicamNodeKind::StructReg};

std::size_t at(GenicamNodeKind kind) { return static_cast<std::size_t>(kind); }

template <typename Record>
GenicamNodeIndexEntry index_entry(const Record& r, GenicamNodeKind kind) {
    return {r.name, kind, r.name_hash != 0 ? r.name_hash : genicam_name_hash(r.name), &r};
}

template <typename List> void add_all(GenicamIndexListing& listing, GenicamNodeKind kind, List& records) {
    for (auto& r : records) {
        listing.add(kind, r);
    }
}

// Lists a record's index entry and the references every node has; the
// caller lists those of its kind with the lister it gives back.
template <typename Record>
RefLister listed(std::vector<GenicamNodeIndexEntry>& entries, std::vector<GenicamPendingRef>& refs,
                 GenicamNodeKind kind, Record& n) {
    entries.push_back(index_entry(n, kind));
    RefLister r(refs);
    r.base(n);
    return r;
}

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

void GenicamIndexListing::add(GenicamNodeKind kind, GenicamCategory& n) {
    RefLister r = listed(entries[at(kind)], refs[at(kind)], kind, n);
    for (GenicamNodeRef& f : n.features) {
        r(f);
    }
}

void GenicamIndexListing::add(GenicamNodeKind kind, GenicamInteger& n) {
    entries[at(kind)].push_back(index_entry(n, kind));
    RefLister(refs[at(kind)]).number(n);
}

void GenicamIndexListing::add(GenicamNodeKind kind, GenicamFloat& n) {
    entries[at(kind)].push_back(index_entry(n, kind));
    RefLister(refs[at(kind)]).number(n);
}

void GenicamIndexListing::add(GenicamNodeKind kind, GenicamIntReg& n) {
    RefLister r = listed(entries[at(kind)], refs[at(kind)], kind, n);
    r.reg(n.reg);
}

void GenicamIndexListing::add(GenicamNodeKind kind, GenicamFloatReg& n) {
    RefLister r = listed(entries[at(kind)], refs[at(kind)], kind, n);
    r.reg(n.reg);
}

void GenicamIndexListing::add(GenicamNodeKind kind, GenicamRegister& n) {
    RefLister r = listed(entries[at(kind)], refs[at(kind)], kind, n);
    r.reg(n.reg);
}

void GenicamIndexListing::add(GenicamNodeKind kind, GenicamMaskedIntReg& n) {
    RefLister r = listed(entries[at(kind)], refs[at(kind)], kind, n);
    r(n.address_node);
    r(n.port);
}

void GenicamIndexListing::add(GenicamNodeKind kind, GenicamBoolean& n) {
    RefLister r = listed(entries[at(kind)], refs[at(kind)], kind, n);
    r.value(n.value);
}

void GenicamIndexListing::add(GenicamNodeKind kind, GenicamEnumeration& n) {
    RefLister r = listed(entries[at(kind)], refs[at(kind)], kind, n);
    r.value(n.value);
}

void GenicamIndexListing::add(GenicamNodeKind kind, GenicamString& n) {
    RefLister r = listed(entries[at(kind)], refs[at(kind)], kind, n);
    r.value(n.value);
}

void GenicamIndexListing::add(GenicamNodeKind kind, GenicamCommand& n) {
    RefLister r = listed(entries[at(kind)], refs[at(kind)], kind, n);
    r.value(n.value);
    r.value(n.command_value);
}

void GenicamIndexListing::add(GenicamNodeKind kind, GenicamConverter& n) {
    RefLister r = listed(entries[at(kind)], refs[at(kind)], kind, n);
    r(n.value_node);
    r.variables(n.variables, true);
}

void GenicamIndexListing::add(GenicamNodeKind kind, GenicamSwissKnife& n) {
    RefLister r = listed(entries[at(kind)], refs[at(kind)], kind, n);
    r.variables(n.variables, false);
}

void GenicamIndexListing::add(GenicamNodeKind kind, GenicamPort& n) {
    RefLister r = listed(entries[at(kind)], refs[at(kind)], kind, n);
    r(n.chunk_id_node);
}

void GenicamIndexListing::add(GenicamNodeKind kind, GenicamStructReg& s) {
    // The register has no name of its own; its entries are indexed.
    RefLister r(refs[at(kind)]);
    r.base(s);
    r.reg(s.reg);
    std::vector<GenicamNodeIndexEntry>& entryList = entries[at(GenicamNodeKind::StructEntry)];
    for (GenicamStructEntry& e : s.entries) {
        entryList.push_back(index_entry(e, GenicamNodeKind::StructEntry));
        r.base(e);
        e.struct_reg = &s;
    }
}

bool build_genicam_node_index(GenicamNodeMap& m) {
    using K = GenicamNodeKind;
    GenicamIndexListing listing;
    add_all(listing, K::Category, m.categories);
    add_all(listing, K::Integer, m.integers);
    add_all(listing, K::IntReg, m.int_regs);
    add_all(listing, K::MaskedIntReg, m.masked_int_regs);
    add_all(listing, K::Boolean, m.booleans);
    add_all(listing, K::Command, m.commands);
    add_all(listing, K::Enumeration, m.enumerations);
    add_all(listing, K::Float, m.floats);
    add_all(listing, K::FloatReg, m.float_regs);
    add_all(listing, K::String, m.strings);
    add_all(listing, K::StringReg, m.string_regs);
    add_all(listing, K::Register, m.registers);
    add_all(listing, K::Converter, m.converters);
    add_all(listing, K::IntConverter, m.int_converters);
    add_all(listing, K::SwissKnife, m.swiss_knives);
    add_all(listing, K::IntSwissKnife, m.int_swiss_knives);
    add_all(listing, K::Port, m.ports);
    add_all(listing, K::StructReg, m.struct_regs);
    return build_genicam_node_index(m, listing);
}

bool build_genicam_node_index(GenicamNodeMap& m, const GenicamIndexListing& listing) {
    m.index.clear();
    std::size_t count = 0;
    for (const std::vector<GenicamNodeIndexEntry>& entries : listing.entries) {
        count += entries.size();
    }
    m.index.reserve(count);
    for (const std::vector<GenicamNodeIndexEntry>& entries : listing.entries) {
        m.index.insert(m.index.end(), entries.begin(), entries.end());
    }
    ReferenceResolver r(m.index);
    for (GenicamNodeKind kind : kResolveOrder) {
        r.resolve_all(listing.refs[at(kind)]);
    }
    return r.ok;
}

} // namespace Kavo
