#pragma once
// The GenICam node model: one camera's feature description as read from its
// XML, one list of records per node kind (document order, groups flattened)
// and an index of every named node, in kind-code order, that references
// point into. Built once per load and read-only afterwards; it has no lock of
// its own (its users reach it under the command channel's lock).

#include <cstddef>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <stdexcept>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "modules/video_capture/genicam/genicam_formula.h"
#include "utils/types.h"

namespace Kavo {

class GuiOpenFile;

enum class GenicamVisibility : i32 { Beginner = 0, Expert = 1, Guru = 2, Invisible = 3 };
enum class GenicamAccessMode : i32 { RW = 0, RO = 1, WO = 2 };
enum class GenicamSign : i32 { Signed = 0, Unsigned = 1 };
enum class GenicamEndianness : i32 { BigEndian = 0, LittleEndian = 1 };
enum class GenicamIntRepresentation : i32 {
    Linear = 0,
    Logarithmic = 1,
    Boolean = 2,
    PureNumber = 3,
    HexNumber = 4,
    IPV4Address = 5,
    MACAddress = 6
};
enum class GenicamFloatRepresentation : i32 { Linear = 0, Logarithmic = 1, PureNumber = 2 };

enum class GenicamNodeKind : i32 {
    Category = 0,
    Integer = 1,
    IntReg = 2,
    MaskedIntReg = 3,
    Boolean = 4,
    Command = 5,
    Enumeration = 6,
    Float = 7,
    FloatReg = 8,
    String = 9,
    StringReg = 10,
    Register = 11,
    Converter = 12,
    IntConverter = 13,
    SwissKnife = 14,
    IntSwissKnife = 15,
    Port = 16,
    StructReg = 17,
    StructEntry = 18,
};

// A reference to another node by name; index is its place in the node index
// (-1 until resolved, and for the references that are never resolved).
//
// Every text of a record (names, references, tool tips, formulas, ...) is a
// view into the text the model keeps (GenicamNodeMap::text: the description
// parsed in place, each text ending at a NUL there) or a literal: a load
// copies no text into records of their own, and a record is never longer
// than its fixed fields. An optional text is absent while empty (the load
// never keeps an empty one).
// A name's hash as the index looks it up (never 0). The load takes it while
// the name's text is at hand; the index needs no second read of the text.
inline u32 genicam_name_hash(std::string_view name) {
    constexpr u64 kMultiplier = 0x9E3779B97F4A7C15ull;
    u64 h = name.size() * kMultiplier;
    const char* p = name.data();
    std::size_t n = name.size();
    for (; n >= 8; n -= 8, p += 8) {
        u64 word = 0;
        std::memcpy(&word, p, 8);
        h = (h ^ word) * kMultiplier;
        h ^= h >> 29;
    }
    if (n > 0) {
        u64 word = 0;
        std::memcpy(&word, p, n);
        h = (h ^ word) * kMultiplier;
    }
    // The last bytes reach only the top bits of a product: mixed down.
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    const u32 hash = static_cast<u32>(h);
    return hash != 0 ? hash : 1u;
}

struct GenicamNodeRef {
    std::string_view name;
    i32 index = -1;
    u32 hash = 0; // genicam_name_hash(name) when the load took it, else 0
};

// A reference that most nodes leave out (a bound, an availability, ...),
// absent while its name is empty. Reads as std::optional does; kept in the
// record itself.
class GenicamOptionalRef {
public:
    GenicamOptionalRef() = default;
    GenicamOptionalRef(std::nullopt_t) {}
    GenicamOptionalRef(GenicamNodeRef ref) : ref_(ref) {}

    explicit operator bool() const { return !ref_.name.empty(); }
    bool has_value() const { return !ref_.name.empty(); }
    // Only where has_value(): an empty reference otherwise.
    GenicamNodeRef& operator*() { return ref_; }
    const GenicamNodeRef& operator*() const { return ref_; }
    GenicamNodeRef* operator->() { return &ref_; }
    const GenicamNodeRef* operator->() const { return &ref_; }

private:
    GenicamNodeRef ref_;
};

// The records of one node kind, in the order they were added. Kept in blocks
// of a fixed count that never move: a record's address stays valid while the
// list grows (the index points at records), and a growing list neither copies
// its records nor asks for ever larger memory (a description's records are
// its largest part: a vector's doubling would touch them twice and leave the
// heap to hand fresh pages back and forth on every load). Read as a vector
// is; not copyable.
template <typename T> class GenicamRecordList {
public:
    static constexpr std::size_t kBlockCount = 64;

    GenicamRecordList() = default;
    GenicamRecordList(GenicamRecordList&& other) noexcept
        : blocks_(std::move(other.blocks_)), size_(std::exchange(other.size_, 0)) {}
    GenicamRecordList& operator=(GenicamRecordList&& other) noexcept {
        if (this != &other) {
            clear();
            blocks_ = std::move(other.blocks_);
            size_ = std::exchange(other.size_, 0);
        }
        return *this;
    }
    GenicamRecordList(const GenicamRecordList&) = delete;
    GenicamRecordList& operator=(const GenicamRecordList&) = delete;
    ~GenicamRecordList() { clear(); }

    template <typename... Args> T& emplace_back(Args&&... args) {
        if (size_ == blocks_.size() * kBlockCount) {
            blocks_.push_back(static_cast<T*>(::operator new(sizeof(T) * kBlockCount, std::align_val_t{alignof(T)})));
        }
        T* slot = blocks_[size_ / kBlockCount] + size_ % kBlockCount;
        ::new (static_cast<void*>(slot)) T(std::forward<Args>(args)...);
        ++size_;
        return *slot;
    }
    void push_back(T record) { emplace_back(std::move(record)); }
    void pop_back() {
        --size_;
        (*this)[size_].~T();
    }
    void clear() {
        while (size_ > 0) {
            pop_back();
        }
        for (T* block : blocks_) {
            ::operator delete(block, std::align_val_t{alignof(T)});
        }
        blocks_.clear();
    }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T& operator[](std::size_t i) { return blocks_[i / kBlockCount][i % kBlockCount]; }
    const T& operator[](std::size_t i) const { return blocks_[i / kBlockCount][i % kBlockCount]; }
    T& at(std::size_t i) { return (*this)[checked(i)]; }
    const T& at(std::size_t i) const { return (*this)[checked(i)]; }
    T& front() { return (*this)[0]; }
    const T& front() const { return (*this)[0]; }
    T& back() { return (*this)[size_ - 1]; }
    const T& back() const { return (*this)[size_ - 1]; }

    template <typename List, typename Record> class Iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using pointer = Record*;
        using reference = Record&;

        Iterator() = default;
        Iterator(List* list, std::size_t at) : list_(list), at_(at) {}
        Record& operator*() const { return (*list_)[at_]; }
        Record* operator->() const { return &(*list_)[at_]; }
        Iterator& operator++() {
            ++at_;
            return *this;
        }
        Iterator operator++(int) {
            Iterator before = *this;
            ++at_;
            return before;
        }
        bool operator==(const Iterator& other) const { return at_ == other.at_ && list_ == other.list_; }

    private:
        List* list_ = nullptr;
        std::size_t at_ = 0;
    };
    using iterator = Iterator<GenicamRecordList, T>;
    using const_iterator = Iterator<const GenicamRecordList, const T>;
    iterator begin() { return iterator(this, 0); }
    iterator end() { return iterator(this, size_); }
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, size_); }

private:
    std::size_t checked(std::size_t i) const {
        if (i >= size_) {
            throw std::out_of_range("GenicamRecordList::at");
        }
        return i;
    }

    std::vector<T*> blocks_;
    std::size_t size_ = 0;
};

enum class GenicamValueSource : i32 { Constant = 0, Node = 1 };

template <typename T> struct GenicamValue3 {
    GenicamValueSource source = GenicamValueSource::Constant;
    T constant{};
    GenicamNodeRef node;
};

// The fields of a node that most nodes leave out (registers, entries and
// formulas rarely carry any), kept apart from its record: the records, a
// description's largest part, are written at load and read by every later
// walk, and these fields would more than double the smallest of them.
struct GenicamNodeDetails {
    std::string_view tool_tip;
    std::string_view description;
    std::string_view display_name;
    GenicamOptionalRef is_implemented;
    GenicamOptionalRef is_available;
    GenicamOptionalRef is_locked;
    std::vector<std::string_view> invalidators;
};

// What every node has, and a StructReg too: its visibility and its details,
// read through the accessors (empty, or an absent reference, without details).
struct GenicamNodeCommon {
    // Null while the node has none of the details; else one of the map's
    // (GenicamNodeMap::details), which lives as long as the map.
    GenicamNodeDetails* details = nullptr;
    GenicamVisibility visibility = GenicamVisibility::Beginner;

    std::string_view tool_tip() const { return details != nullptr ? details->tool_tip : std::string_view(); }
    std::string_view description() const { return details != nullptr ? details->description : std::string_view(); }
    std::string_view display_name() const {
        return details != nullptr ? details->display_name : std::string_view();
    }
    const GenicamOptionalRef& is_implemented() const {
        return details != nullptr ? details->is_implemented : kAbsent;
    }
    const GenicamOptionalRef& is_available() const { return details != nullptr ? details->is_available : kAbsent; }
    const GenicamOptionalRef& is_locked() const { return details != nullptr ? details->is_locked : kAbsent; }
    const std::vector<std::string_view>& invalidators() const {
        return details != nullptr ? details->invalidators : kNoInvalidators;
    }

private:
    static inline const GenicamOptionalRef kAbsent{};
    static inline const std::vector<std::string_view> kNoInvalidators{};
};

struct GenicamNodeBase : GenicamNodeCommon {
    u32 name_hash = 0; // genicam_name_hash(name) when the load took it, else 0
    std::string_view name;
};

struct GenicamRegisterInfo {
    std::optional<i64> address;
    GenicamOptionalRef address_node;
    GenicamValue3<i32> length;
    GenicamAccessMode access_mode = GenicamAccessMode::RO;
    GenicamNodeRef port;
};

struct GenicamBitField {
    i32 mode = 0; // 0 single bit, 1 range
    i32 bit = 0;
    i32 lsb = 0;
    i32 msb = 0;
};

struct GenicamCategory : GenicamNodeBase {
    std::vector<GenicamNodeRef> features;
};

template <typename T, typename Representation> struct GenicamNumber : GenicamNodeBase {
    GenicamValue3<T> value;
    std::optional<T> min;
    GenicamOptionalRef min_node;
    std::optional<T> max;
    GenicamOptionalRef max_node;
    std::optional<T> inc;
    GenicamOptionalRef inc_node;
    std::string_view unit;
    std::optional<Representation> representation;
};
using GenicamInteger = GenicamNumber<i64, GenicamIntRepresentation>;
using GenicamFloat = GenicamNumber<r64, GenicamFloatRepresentation>;

struct GenicamIntReg : GenicamNodeBase {
    GenicamRegisterInfo reg;
    GenicamSign sign = GenicamSign::Unsigned;
    GenicamEndianness endianness = GenicamEndianness::LittleEndian;
    std::string_view unit;
    std::optional<GenicamIntRepresentation> representation;
};

struct GenicamFloatReg : GenicamNodeBase {
    GenicamRegisterInfo reg;
    GenicamEndianness endianness = GenicamEndianness::LittleEndian;
    std::string_view unit;
    std::optional<GenicamFloatRepresentation> representation;
};

struct GenicamMaskedIntReg : GenicamNodeBase {
    std::optional<i64> address;
    GenicamOptionalRef address_node;
    i32 length = 0;
    GenicamAccessMode access_mode = GenicamAccessMode::RO;
    GenicamNodeRef port;
    GenicamBitField bits;
    GenicamSign sign = GenicamSign::Unsigned;
    GenicamEndianness endianness = GenicamEndianness::LittleEndian;
    std::string_view unit;
    std::optional<GenicamIntRepresentation> representation;
};

struct GenicamBoolean : GenicamNodeBase {
    GenicamValue3<bool> value;
    std::optional<i64> on_value;
    std::optional<i64> off_value;
};

struct GenicamCommand : GenicamNodeBase {
    GenicamValue3<i64> value;
    GenicamValue3<i64> command_value;
};

struct GenicamEnumEntry : GenicamNodeBase {
    i64 value = 0;
};

struct GenicamEnumeration : GenicamNodeBase {
    GenicamValue3<i64> value;
    std::vector<GenicamEnumEntry> entries;
};

struct GenicamString : GenicamNodeBase {
    GenicamValue3<std::string_view> value;
};

struct GenicamRegister : GenicamNodeBase {
    GenicamRegisterInfo reg;
};

struct GenicamConverter : GenicamNodeBase {
    std::vector<GenicamFormulaVariable> variables; // ends with TO and FROM (never resolved)
    std::vector<GenicamFormulaConstant> constants;
    std::vector<GenicamFormulaExpression> expressions;
    std::string_view formula_to;
    std::string_view formula_from;
    GenicamNodeRef value_node;
    std::string_view unit;
    std::optional<i32> representation; // float set for Converter, integer set for IntConverter
    GenicamFormulaOpList formula_to_ops;
    GenicamFormulaOpList formula_from_ops;
};

struct GenicamSwissKnife : GenicamNodeBase {
    std::vector<GenicamFormulaVariable> variables;
    std::vector<GenicamFormulaConstant> constants;
    std::vector<GenicamFormulaExpression> expressions;
    std::string_view formula;
    std::string_view unit;
    std::optional<i32> representation;
    GenicamFormulaOpList formula_ops;
};

struct GenicamPort : GenicamNodeBase {
    std::optional<i64> chunk_id;
    GenicamOptionalRef chunk_id_node;
    std::optional<bool> swap_endianness;
};

struct GenicamStructReg;

struct GenicamStructEntry : GenicamNodeBase {
    GenicamBitField bits;
    GenicamSign sign = GenicamSign::Unsigned;
    std::string_view unit;
    std::optional<GenicamIntRepresentation> representation;
    const GenicamStructReg* struct_reg = nullptr;
};

// A StructReg has no name of its own and is never indexed; its entries are.
struct GenicamStructReg : GenicamNodeCommon {
    GenicamRegisterInfo reg;
    GenicamEndianness endianness = GenicamEndianness::LittleEndian;
    std::vector<GenicamStructEntry> entries;
    std::string_view comment;
};

struct GenicamNodeIndexEntry {
    std::string_view name;
    GenicamNodeKind kind = GenicamNodeKind::Category;
    u32 hash = 0; // genicam_name_hash(name)
    const void* record = nullptr; // the record of the entry's kind, in the map's lists

    template <typename T> const T* as() const { return static_cast<const T*>(record); }
};

constexpr std::size_t kGenicamNodeKindCount = static_cast<std::size_t>(GenicamNodeKind::StructEntry) + 1;

// A reference the index resolves: the name, its hash (0: not taken yet) and
// where the number of the name's index entry goes.
struct GenicamPendingRef {
    std::string_view name;
    u32 hash = 0;
    i32* index = nullptr;
};

// What the index is built from: per node kind, the index entries of its
// records and the references in them the index resolves, in the order the
// records were added. A load lists each record as soon as it is read (its
// fields still in the cache): the index then reads no record again, only
// these lists. Records must not move once listed (GenicamRecordList keeps
// them in place; a StructReg's entries are listed with their register).
class GenicamIndexListing {
public:
    void add(GenicamNodeKind kind, GenicamCategory& n);
    void add(GenicamNodeKind kind, GenicamInteger& n);
    void add(GenicamNodeKind kind, GenicamFloat& n);
    void add(GenicamNodeKind kind, GenicamIntReg& n);
    void add(GenicamNodeKind kind, GenicamFloatReg& n);
    void add(GenicamNodeKind kind, GenicamMaskedIntReg& n);
    void add(GenicamNodeKind kind, GenicamBoolean& n);
    void add(GenicamNodeKind kind, GenicamCommand& n);
    void add(GenicamNodeKind kind, GenicamEnumeration& n);
    void add(GenicamNodeKind kind, GenicamString& n);
    void add(GenicamNodeKind kind, GenicamRegister& n);
    void add(GenicamNodeKind kind, GenicamConverter& n);
    void add(GenicamNodeKind kind, GenicamSwissKnife& n);
    void add(GenicamNodeKind kind, GenicamPort& n);
    void add(GenicamNodeKind kind, GenicamStructReg& n); // its entries too, which it marks as its own

    // Per kind, in GenicamNodeKind order.
    std::vector<GenicamNodeIndexEntry> entries[kGenicamNodeKindCount];
    std::vector<GenicamPendingRef> refs[kGenicamNodeKindCount];
};

struct GenicamNodeMap {
    // The text every record's views point into: the description as parsed in
    // place. Kept on the heap, so moving the map keeps the views valid.
    std::unique_ptr<char[]> text;
    // What else holds texts the views point into: the parsed document, kept
    // only when its parse converted the text's encoding into a buffer of its
    // own (a description in UTF-16 or Latin-1); null otherwise.
    std::shared_ptr<const void> converted_text;
    GenicamRecordList<GenicamCategory> categories;
    GenicamRecordList<GenicamInteger> integers;
    GenicamRecordList<GenicamIntReg> int_regs;
    GenicamRecordList<GenicamMaskedIntReg> masked_int_regs;
    GenicamRecordList<GenicamBoolean> booleans;
    GenicamRecordList<GenicamCommand> commands;
    GenicamRecordList<GenicamEnumeration> enumerations;
    GenicamRecordList<GenicamFloat> floats;
    GenicamRecordList<GenicamFloatReg> float_regs;
    GenicamRecordList<GenicamString> strings;
    GenicamRecordList<GenicamRegister> string_regs;
    GenicamRecordList<GenicamRegister> registers;
    GenicamRecordList<GenicamConverter> converters;
    GenicamRecordList<GenicamConverter> int_converters;
    GenicamRecordList<GenicamSwissKnife> swiss_knives;
    GenicamRecordList<GenicamSwissKnife> int_swiss_knives;
    GenicamRecordList<GenicamPort> ports;
    GenicamRecordList<GenicamStructReg> struct_regs;
    // The details of the nodes that have any, in no particular order (records
    // point at theirs).
    GenicamRecordList<GenicamNodeDetails> details;
    // Built last: the lists must not change afterwards.
    std::vector<GenicamNodeIndexEntry> index;

    // The first index entry of that name, or -1.
    i64 find(std::string_view name) const;
};

struct GenicamCommandInfo {
    bool found = false;
    u32 address = 0;
    u32 value = 0;
};

// One cached register range: what readers ask for (requested) and what the
// camera last delivered (delivered, time, data in the camera's byte order).
struct GenicamReadRequest {
    u64 address = 0; // multiple of 4
    u64 length = 0;  // multiple of 4
    u64 requested = 0;
    u64 delivered = 0;
    r64 time = 0.0;
    std::vector<u8> data; // empty until the first answer, then length bytes
};

// The latest value for one register address and how far the camera has
// acknowledged it.
struct GenicamWriteRequest {
    u64 address = 0;
    u64 stamp = 1;
    u64 acked_stamp = 0;
    r64 ack_time = 0.0;
    std::vector<u8> data; // in the register's byte order
    // A command fired on purpose (forced): it goes out like any write but does
    // not hold back the exchange's settling, so a periodic command cannot keep
    // a camera from starting.
    bool command = false;
};

// One camera's model, owned by its command channel.
struct GenicamDevice {
    void* context = nullptr;
    std::string xml_text;
    GenicamNodeMap node_map;
    GenicamCommandInfo acquisition_start;
    GenicamCommandInfo acquisition_stop;
    std::vector<GenicamReadRequest> read_requests;
    std::vector<GenicamWriteRequest> write_requests;
    u64 update_count = 0;
    // The node-map panel's own state, which lives and dies with the model:
    // the "Save XML" dialog (made on first use) and the text typed into
    // "Filter".
    std::shared_ptr<GuiOpenFile> save_dialog;
    std::string filter_text;
};

// "Category", "Integer", ... "StructEntry".
const char* genicam_node_kind_name(GenicamNodeKind kind);

// Builds the index over the map's lists and resolves every reference the
// model resolves; false (logged "Invalid camera xml") when one names nothing.
bool build_genicam_node_index(GenicamNodeMap& map);
// The same from a listing of every record in the map's lists, as they stand.
bool build_genicam_node_index(GenicamNodeMap& map, const GenicamIndexListing& listing);

} // namespace Kavo
