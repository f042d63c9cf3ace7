#pragma once
// The GenICam node model: one camera's feature description as read from its
// XML, one list of records per node kind (document order, groups flattened)
// and an index of every named node, in kind-code order, that references
// point into. Built once per load and read-only afterwards; it has no lock of
// its own (its users reach it under the command channel's lock).

#include <memory>
#include <optional>
#include <string>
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
struct GenicamNodeRef {
    std::string name;
    i64 index = -1;
};

// An optional field of a node record that most nodes leave out (texts such as
// the tool tip or unit, nodes such as a bound or availability): kept behind a
// pointer, so an absent one costs a record 8 bytes instead of the 40 or 48
// of a std::optional, and a present one an allocation of its own. A
// description holds tens of thousands of records made fresh on every load:
// their size is what the load costs. Reads as std::optional does; copies
// deeply.
template <typename T> class GenicamOptional {
public:
    GenicamOptional() = default;
    GenicamOptional(std::nullopt_t) {}
    GenicamOptional(T value) : value_(std::make_unique<T>(std::move(value))) {}
    GenicamOptional(const GenicamOptional& other) : value_(other.value_ ? std::make_unique<T>(*other.value_) : nullptr) {}
    GenicamOptional(GenicamOptional&&) noexcept = default;
    GenicamOptional& operator=(const GenicamOptional& other) {
        if (this != &other) {
            value_ = other.value_ ? std::make_unique<T>(*other.value_) : nullptr;
        }
        return *this;
    }
    GenicamOptional& operator=(GenicamOptional&&) noexcept = default;
    GenicamOptional& operator=(std::nullopt_t) {
        value_.reset();
        return *this;
    }

    explicit operator bool() const { return value_ != nullptr; }
    bool has_value() const { return value_ != nullptr; }
    // Only where has_value(): as std::optional's, undefined otherwise.
    T& operator*() { return *value_; }
    const T& operator*() const { return *value_; }
    T* operator->() { return value_.get(); }
    const T* operator->() const { return value_.get(); }
    T value_or(T fallback) const { return value_ ? *value_ : std::move(fallback); }
    void reset() { value_.reset(); }

private:
    std::unique_ptr<T> value_;
};

enum class GenicamValueSource : i32 { Constant = 0, Node = 1 };

template <typename T> struct GenicamValue3 {
    GenicamValueSource source = GenicamValueSource::Constant;
    T constant{};
    GenicamNodeRef node;
};

struct GenicamNodeBase {
    std::string name;
    GenicamOptional<std::string> tool_tip;
    GenicamOptional<std::string> description;
    GenicamOptional<std::string> display_name;
    GenicamVisibility visibility = GenicamVisibility::Beginner;
    GenicamOptional<GenicamNodeRef> is_implemented;
    GenicamOptional<GenicamNodeRef> is_available;
    GenicamOptional<GenicamNodeRef> is_locked;
    std::vector<std::string> invalidators;
};

struct GenicamRegisterInfo {
    std::optional<i64> address;
    GenicamOptional<GenicamNodeRef> address_node;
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
    GenicamOptional<GenicamNodeRef> min_node;
    std::optional<T> max;
    GenicamOptional<GenicamNodeRef> max_node;
    std::optional<T> inc;
    GenicamOptional<GenicamNodeRef> inc_node;
    GenicamOptional<std::string> unit;
    std::optional<Representation> representation;
};
using GenicamInteger = GenicamNumber<i64, GenicamIntRepresentation>;
using GenicamFloat = GenicamNumber<r64, GenicamFloatRepresentation>;

struct GenicamIntReg : GenicamNodeBase {
    GenicamRegisterInfo reg;
    GenicamSign sign = GenicamSign::Unsigned;
    GenicamEndianness endianness = GenicamEndianness::LittleEndian;
    GenicamOptional<std::string> unit;
    std::optional<GenicamIntRepresentation> representation;
};

struct GenicamFloatReg : GenicamNodeBase {
    GenicamRegisterInfo reg;
    GenicamEndianness endianness = GenicamEndianness::LittleEndian;
    GenicamOptional<std::string> unit;
    std::optional<GenicamFloatRepresentation> representation;
};

struct GenicamMaskedIntReg : GenicamNodeBase {
    std::optional<i64> address;
    GenicamOptional<GenicamNodeRef> address_node;
    i32 length = 0;
    GenicamAccessMode access_mode = GenicamAccessMode::RO;
    GenicamNodeRef port;
    GenicamBitField bits;
    GenicamSign sign = GenicamSign::Unsigned;
    GenicamEndianness endianness = GenicamEndianness::LittleEndian;
    GenicamOptional<std::string> unit;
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
    GenicamValue3<std::string> value;
};

struct GenicamRegister : GenicamNodeBase {
    GenicamRegisterInfo reg;
};

struct GenicamConverter : GenicamNodeBase {
    std::vector<GenicamFormulaVariable> variables; // ends with TO and FROM (never resolved)
    std::vector<GenicamFormulaConstant> constants;
    std::vector<GenicamFormulaExpression> expressions;
    std::string formula_to;
    std::string formula_from;
    GenicamNodeRef value_node;
    GenicamOptional<std::string> unit;
    std::optional<i32> representation; // float set for Converter, integer set for IntConverter
    GenicamFormulaOpList formula_to_ops;
    GenicamFormulaOpList formula_from_ops;
};

struct GenicamSwissKnife : GenicamNodeBase {
    std::vector<GenicamFormulaVariable> variables;
    std::vector<GenicamFormulaConstant> constants;
    std::vector<GenicamFormulaExpression> expressions;
    std::string formula;
    GenicamOptional<std::string> unit;
    std::optional<i32> representation;
    GenicamFormulaOpList formula_ops;
};

struct GenicamPort : GenicamNodeBase {
    std::optional<i64> chunk_id;
    GenicamOptional<GenicamNodeRef> chunk_id_node;
    std::optional<bool> swap_endianness;
};

struct GenicamStructReg;

struct GenicamStructEntry : GenicamNodeBase {
    GenicamBitField bits;
    GenicamSign sign = GenicamSign::Unsigned;
    GenicamOptional<std::string> unit;
    std::optional<GenicamIntRepresentation> representation;
    const GenicamStructReg* struct_reg = nullptr;
};

// A StructReg has no name of its own and is never indexed; its entries are.
struct GenicamStructReg {
    GenicamOptional<std::string> tool_tip;
    GenicamOptional<std::string> description;
    GenicamOptional<std::string> display_name;
    GenicamVisibility visibility = GenicamVisibility::Beginner;
    GenicamOptional<GenicamNodeRef> is_implemented;
    GenicamOptional<GenicamNodeRef> is_available;
    GenicamOptional<GenicamNodeRef> is_locked;
    std::vector<std::string> invalidators;
    GenicamRegisterInfo reg;
    GenicamEndianness endianness = GenicamEndianness::LittleEndian;
    std::vector<GenicamStructEntry> entries;
    std::string comment;
};

struct GenicamNodeIndexEntry {
    std::string name;
    GenicamNodeKind kind = GenicamNodeKind::Category;
    const void* record = nullptr; // the record of the entry's kind, in the map's lists

    template <typename T> const T* as() const { return static_cast<const T*>(record); }
};

struct GenicamNodeMap {
    std::vector<GenicamCategory> categories;
    std::vector<GenicamInteger> integers;
    std::vector<GenicamIntReg> int_regs;
    std::vector<GenicamMaskedIntReg> masked_int_regs;
    std::vector<GenicamBoolean> booleans;
    std::vector<GenicamCommand> commands;
    std::vector<GenicamEnumeration> enumerations;
    std::vector<GenicamFloat> floats;
    std::vector<GenicamFloatReg> float_regs;
    std::vector<GenicamString> strings;
    std::vector<GenicamRegister> string_regs;
    std::vector<GenicamRegister> registers;
    std::vector<GenicamConverter> converters;
    std::vector<GenicamConverter> int_converters;
    std::vector<GenicamSwissKnife> swiss_knives;
    std::vector<GenicamSwissKnife> int_swiss_knives;
    std::vector<GenicamPort> ports;
    std::vector<GenicamStructReg> struct_regs;
    // Built last: the lists must not change afterwards.
    std::vector<GenicamNodeIndexEntry> index;

    // The first index entry of that name, or -1.
    i64 find(const std::string& name) const;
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

} // namespace Kavo
