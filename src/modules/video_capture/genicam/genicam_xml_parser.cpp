#include "modules/video_capture/genicam/genicam_xml_parser.h"

#include <pugixml.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "modules/video_capture/genicam/genicam_zip.h"
#include "utils/log.h"

namespace Kavo {

namespace {

// Log lines of the load name the parser's source path.
constexpr const char* kSource = "src/modules/video_capture/genicam_xml_parser";

#define GENICAM_LOG_ERROR(...) ::Kavo::log_error(kSource, __func__, __LINE__, __VA_ARGS__)

// A rule breach: logged with what broke, the document rejected.
bool reject(const char* rule, const pugi::xml_node& node) {
    const char* name = node.attribute("Name").value();
    log_error(kSource, "parse_genicam_node", -1, "Invalid camera xml (%s in %s \"%.*s\")", rule, node.name(), 128,
              name);
    return false;
}

// The child elements the node readers ask for by name.
constexpr std::string_view kFieldNames[] = {
    "AccessMode", "Address", "Bit", "ChunkID", "CommandValue", "Constant", "Description", "DisplayName", "Endianess",
    "EnumEntry", "Expression", "Formula", "FormulaFrom", "FormulaTo", "Inc", "LSB", "Length", "MSB", "Max", "Min", "OffValue",
    "OnValue", "Representation", "Sign", "StructEntry", "SwapEndianess", "ToolTip", "Unit", "Value",
    "ValueDefault", "Visibility", "pAddress", "pChunkID", "pCommandValue", "pFeature", "pInc", "pIndex",
    "pInvalidator", "pIsAvailable", "pIsImplemented", "pIsLocked", "pLength", "pMax", "pMin", "pPort", "pValue",
    "pValueDefault", "pVariable"};
constexpr int kFieldCount = static_cast<int>(std::size(kFieldNames));
static_assert(kFieldCount <= 64, "an element's fields are marked present in 64 bits");

// An open-addressed table from a child element's name to its field (a
// name's length and three of its letters pick the first slot).
constexpr std::size_t kFieldSlots = 256;
constexpr std::size_t field_slot(std::string_view name) {
    const auto at = [&](std::size_t i) { return static_cast<std::size_t>(static_cast<unsigned char>(name[i])); };
    return (name.size() * 131 + at(0) * 31 + at(name.size() / 2) * 7 + at(name.size() - 1)) % kFieldSlots;
}
constexpr std::array<signed char, kFieldSlots> kFieldTable = [] {
    std::array<signed char, kFieldSlots> table{};
    table.fill(-1);
    for (int i = 0; i < kFieldCount; ++i) {
        std::size_t slot = field_slot(kFieldNames[i]);
        while (table[slot] >= 0) {
            slot = (slot + 1) % kFieldSlots;
        }
        table[slot] = static_cast<signed char>(i);
    }
    return table;
}();

// The field of a child element's name, or -1 when no reader asks for it.
int field_of(std::string_view name) {
    if (name.empty()) {
        return -1;
    }
    for (std::size_t slot = field_slot(name); kFieldTable[slot] >= 0; slot = (slot + 1) % kFieldSlots) {
        if (kFieldNames[kFieldTable[slot]] == name) {
            return kFieldTable[slot];
        }
    }
    return -1;
}

consteval int field_index(std::string_view name) {
    for (int i = 0; i < kFieldCount; ++i) {
        if (kFieldNames[i] == name) {
            return i;
        }
    }
    throw "a field name missing from kFieldNames";
}

// A child element name as the readers write it: checked against the field
// list when the parser is compiled.
struct Field {
    consteval Field(const char* n) : name(n), id(field_index(n)) {}
    const char* name;
    int id;
};

struct ChildText {
    int field;
    const char* text;
    pugi::xml_node xml;
};

// A node element with the texts of its child elements listed once: a node's
// twenty-odd field queries would otherwise each walk all its children. The
// list is a buffer of the parse's, refilled for every element; an element
// that reads entries of its own (an Enumeration's, a StructReg's) lists them
// in `entries`, a second buffer (one of its own when null). A node read into
// a map keeps its details in the map's `details` (null where no node is read).
class Element {
public:
    Element(const pugi::xml_node& node, std::vector<ChildText>& list, std::vector<ChildText>* entries = nullptr,
            GenicamRecordList<GenicamNodeDetails>* details = nullptr)
        : xml(node), entries(entries), details(details), children_(list) {
        list.clear();
        for (pugi::xml_node x = node.first_child(); x; x = x.next_sibling()) {
            // Only elements have names among the nodes the parse keeps (texts
            // and CDATA sections have none, which is no field): the name
            // tells an element without asking for its type.
            const int field = field_of(x.name());
            if (field < 0) {
                continue;
            }
            const char* text = x.child_value();
            list.push_back({field, text, x});
            const u64 bit = u64{1} << field;
            if ((present_ & bit) == 0) {
                present_ |= bit;
                first_[static_cast<std::size_t>(field)] = text;
            }
        }
    }
    Element(const Element&) = delete;
    Element& operator=(const Element&) = delete;

    // True when a child element of any of the fields in `fields` (a bit per
    // field) is present.
    bool has_any(u64 fields) const { return (present_ & fields) != 0; }

    // The text of the first child element of that name ("" when none).
    std::string_view text(Field child) const {
        if ((present_ & (u64{1} << child.id)) == 0) {
            return std::string_view();
        }
        return std::string_view(first_[static_cast<std::size_t>(child.id)]);
    }
    // Calls f with the text of every child element of that name, in order.
    template <typename F> void for_each(Field child, F&& f) const {
        for (const ChildText& c : children_) {
            if (c.field == child.id) {
                f(c.text);
            }
        }
    }

    // Calls f with every listed child element (field and node), in order.
    template <typename F> void for_each_listed(F&& f) const {
        for (const ChildText& c : children_) {
            f(c.field, c.xml);
        }
    }
    // Calls f with every child element of that name, in order.
    template <typename F> void for_each_element(Field child, F&& f) const {
        for (const ChildText& c : children_) {
            if (c.field == child.id && !f(c.xml)) {
                return;
            }
        }
    }

    const pugi::xml_node xml;
    std::vector<ChildText>* const entries;
    GenicamRecordList<GenicamNodeDetails>* const details;

private:
    const std::vector<ChildText>& children_;
    // The first text of each field, valid where its bit of present_ is set
    // (a node element has a handful of the fields: the others are never
    // written, not cleared per element).
    u64 present_ = 0;
    std::array<const char*, kFieldCount> first_;
};

bool reject(const char* rule, const Element& node) { return reject(rule, node.xml); }

std::string_view text_of(const Element& node, Field child) { return node.text(child); }

template <typename F> void for_each_child_text(const Element& node, Field child, F&& f) {
    node.for_each(child, std::forward<F>(f));
}

// An optional text: empty when absent.
std::string_view optional_text(const Element& node, Field child) { return text_of(node, child); }

// A reference to the named node, its hash taken while the name is at hand.
GenicamNodeRef ref_to(std::string_view name) { return GenicamNodeRef{name, -1, genicam_name_hash(name)}; }

GenicamOptionalRef optional_ref(const Element& node, Field child) {
    const std::string_view t = text_of(node, child);
    if (t.empty()) {
        return std::nullopt;
    }
    return ref_to(t);
}

// The number of child elements of that name.
std::size_t element_count(const Element& node, Field child) {
    std::size_t n = 0;
    for_each_child_text(node, child, [&](const char*) { ++n; });
    return n;
}

// The texts' readers: each either converts or rejects.
class Fields {
public:
    explicit Fields(const Element& node) : node(node) {}

    bool integer(std::string_view text, i64* out) {
        std::optional<i64> v = parse_genicam_int(text);
        if (!v) {
            return fail("an integer text out of range");
        }
        *out = *v;
        return true;
    }
    bool optional_integer(Field child, std::optional<i64>* out) {
        const std::string_view t = text_of(node, child);
        if (t.empty()) {
            return true;
        }
        i64 v = 0;
        if (!integer(t, &v)) {
            return false;
        }
        *out = v;
        return true;
    }
    bool int32(std::string_view text, i32* out) {
        i64 v = 0;
        if (!integer(text, &v)) {
            return false;
        }
        if (v < INT_MIN || v > INT_MAX) {
            return fail("a 32-bit field out of range");
        }
        *out = static_cast<i32>(v);
        return true;
    }
    // Every text of an element ends at a NUL of the parsed document, so the
    // conversion reads it in place.
    static r64 floating(std::string_view text) { return text.empty() ? 0.0 : std::strtod(text.data(), nullptr); }
    void optional_float(Field child, std::optional<r64>* out) {
        const std::string_view t = text_of(node, child);
        if (!t.empty()) {
            *out = floating(t);
        }
    }
    bool boolean(std::string_view text, bool* out) {
        std::string lower(text);
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        if (lower == "true" || lower == "yes" || lower == "y" || lower == "1") {
            *out = true;
        } else if (lower == "false" || lower == "no" || lower == "n" || lower == "0") {
            *out = false;
        } else {
            return fail("a boolean text that is neither true nor false");
        }
        return true;
    }

    template <typename E, std::size_t N>
    bool enumerated(Field child, const std::string_view (&names)[N], E* out, bool required = false) {
        const std::string_view t = text_of(node, child);
        if (t.empty()) {
            return !required;
        }
        for (std::size_t i = 0; i < N; ++i) {
            if (t == names[i]) {
                *out = static_cast<E>(i);
                return true;
            }
        }
        return fail(child.name);
    }
    template <typename E, std::size_t N>
    bool optional_enumerated(Field child, const std::string_view (&names)[N], std::optional<E>* out) {
        if (text_of(node, child).empty()) {
            return true;
        }
        E value{};
        if (!enumerated(child, names, &value)) {
            return false;
        }
        *out = value;
        return true;
    }

    bool fail(const char* rule) { return reject(rule, node); }

    const Element& node;
};

// Views, measured when the parser is compiled (a text is matched against
// each in turn).
constexpr std::string_view kVisibilities[] = {"Beginner", "Expert", "Guru", "Invisible"};
constexpr std::string_view kSigns[] = {"Signed", "Unsigned"};
constexpr std::string_view kEndiannesses[] = {"BigEndian", "LittleEndian"};
constexpr std::string_view kIntRepresentations[] = {"Linear",    "Logarithmic", "Boolean",   "PureNumber",
                                                    "HexNumber", "IPV4Address", "MACAddress"};
constexpr std::string_view kFloatRepresentations[] = {"Linear", "Logarithmic", "PureNumber"};

GenicamAccessMode access_mode(const Element& node) {
    const std::string_view t = text_of(node, "AccessMode");
    return t == "RW" ? GenicamAccessMode::RW : t == "WO" ? GenicamAccessMode::WO : GenicamAccessMode::RO;
}

bool parse_visibility(const Element& node, GenicamVisibility* out) {
    const std::string_view t = text_of(node, "Visibility");
    if (t.empty()) {
        return true;
    }
    for (std::size_t i = 0; i < std::size(kVisibilities); ++i) {
        if (t == kVisibilities[i]) {
            *out = static_cast<GenicamVisibility>(i);
            return true;
        }
    }
    GENICAM_LOG_ERROR("Illegal visibility value in camera xml: %.*s", static_cast<int>(std::min<std::size_t>(t.size(), 128)), t.data());
    GENICAM_LOG_ERROR("Illegal visibility value in camera xml");
    return false;
}

// The child elements a node's details are read from, a bit each.
constexpr u64 kDetailFields = [] {
    u64 bits = 0;
    for (const Field f : {Field("ToolTip"), Field("Description"), Field("DisplayName"), Field("pIsImplemented"),
                          Field("pIsAvailable"), Field("pIsLocked"), Field("pInvalidator")}) {
        bits |= u64{1} << f.id;
    }
    return bits;
}();

bool parse_base_fields(const Element& node, GenicamNodeCommon& b) {
    if (!parse_visibility(node, &b.visibility)) {
        return false;
    }
    if (!node.has_any(kDetailFields)) {
        return true;
    }
    GenicamNodeDetails& d = node.details->emplace_back();
    d.tool_tip = optional_text(node, "ToolTip");
    d.description = optional_text(node, "Description");
    d.display_name = optional_text(node, "DisplayName");
    d.is_implemented = optional_ref(node, "pIsImplemented");
    d.is_available = optional_ref(node, "pIsAvailable");
    d.is_locked = optional_ref(node, "pIsLocked");
    for_each_child_text(node, "pInvalidator", [&](const char* text) { d.invalidators.emplace_back(text); });
    b.details = &d;
    return true;
}

bool parse_node_base(const Element& node, GenicamNodeBase& b) {
    b.name = node.xml.attribute("Name").value();
    if (b.name.empty()) {
        return reject("a node without a name", node);
    }
    b.name_hash = genicam_name_hash(b.name);
    return parse_base_fields(node, b);
}

// A value pair X / pX, with the indexed form (pIndex with ValueDefault or
// pValueDefault) where allowed.
template <typename T, typename Convert>
bool value_pair(Fields& f, Field constant, Field reference, bool indexed, GenicamValue3<T>& out,
                Convert convert) {
    const std::string_view x = text_of(f.node, constant);
    const std::string_view px = text_of(f.node, reference);
    if (!x.empty()) {
        if (!px.empty()) {
            return f.fail("both a value and a value node");
        }
        out.source = GenicamValueSource::Constant;
        return convert(x, &out.constant);
    }
    if (!px.empty()) {
        out.source = GenicamValueSource::Node;
        out.node = ref_to(px);
        return true;
    }
    if (indexed) {
        const std::string_view def = text_of(f.node, "ValueDefault");
        const std::string_view pdef = text_of(f.node, "pValueDefault");
        if (!text_of(f.node, "pIndex").empty() && !def.empty()) {
            if (!pdef.empty()) {
                return f.fail("both a default value and a default value node");
            }
            out.source = GenicamValueSource::Constant;
            return convert(def, &out.constant);
        }
        if (!pdef.empty() && def.empty()) {
            out.source = GenicamValueSource::Node;
            out.node = ref_to(pdef);
            return true;
        }
    }
    return f.fail("no value");
}

bool parse_register_info(Fields& f, GenicamRegisterInfo& r) {
    if (!f.optional_integer("Address", &r.address)) {
        return false;
    }
    r.address_node = optional_ref(f.node, "pAddress");
    if (!r.address && !r.address_node) {
        return f.fail("a register without an address");
    }
    if (!value_pair(f, "Length", "pLength", false, r.length,
                    [&](std::string_view t, i32* v) { return f.int32(t, v); })) {
        return false;
    }
    r.access_mode = access_mode(f.node);
    const std::string_view port = text_of(f.node, "pPort");
    if (port.empty()) {
        return f.fail("a register without a port");
    }
    r.port = ref_to(port);
    return true;
}

bool parse_bit_field(Fields& f, GenicamBitField& b) {
    const std::string_view bit = text_of(f.node, "Bit");
    const std::string_view lsb = text_of(f.node, "LSB");
    const std::string_view msb = text_of(f.node, "MSB");
    if (!bit.empty()) {
        if (!lsb.empty() || !msb.empty()) {
            return f.fail("both a bit and a bit range");
        }
        b.mode = 0;
        return f.int32(bit, &b.bit);
    }
    if (lsb.empty() || msb.empty()) {
        return f.fail("no bit and no bit range");
    }
    b.mode = 1;
    return f.int32(lsb, &b.lsb) && f.int32(msb, &b.msb);
}

bool parse_integer(const Element& node, GenicamInteger& n) {
    Fields f(node);
    auto integer = [&](std::string_view t, i64* v) { return f.integer(t, v); };
    if (!parse_node_base(node, n) || !value_pair(f, "Value", "pValue", true, n.value, integer) ||
        !f.optional_integer("Min", &n.min) || !f.optional_integer("Max", &n.max) ||
        !f.optional_integer("Inc", &n.inc)) {
        return false;
    }
    n.min_node = optional_ref(node, "pMin");
    n.max_node = optional_ref(node, "pMax");
    n.inc_node = optional_ref(node, "pInc");
    n.unit = optional_text(node, "Unit");
    return f.optional_enumerated("Representation", kIntRepresentations, &n.representation);
}

// A Float's ValueDefault: "0x" and up to eight hex digits are a float's bit
// pattern; any other text a float.
bool float_default(std::string_view view, r64* out) {
    const std::string text(view);
    if (text.rfind("0x", 0) == 0) {
        char* end = nullptr;
        const unsigned long bits = std::strtoul(text.c_str() + 2, &end, 16);
        if (end != text.c_str() + 2 && text.size() <= 10 && *end == '\0') {
            const u32 pattern = static_cast<u32>(bits);
            r32 value = 0;
            std::memcpy(&value, &pattern, sizeof value);
            *out = value;
            return true;
        }
    } else {
        char* end = nullptr;
        const r32 value = std::strtof(text.c_str(), &end);
        if (end != text.c_str()) {
            *out = value;
            return true;
        }
    }
    GENICAM_LOG_ERROR("Error: Could not parse '%.*s' to float", 128, text.c_str());
    *out = 0.0;
    return true;
}

bool get_float_value(Fields& f, GenicamValue3<r64>& out) {
    const bool byDefault = text_of(f.node, "Value").empty() && text_of(f.node, "pValue").empty();
    return value_pair(f, "Value", "pValue", true, out, [&](std::string_view t, r64* v) {
        if (byDefault) {
            return float_default(t, v);
        }
        *v = Fields::floating(t);
        return true;
    });
}

bool parse_float(const Element& node, GenicamFloat& n) {
    Fields f(node);
    if (!parse_node_base(node, n) || !get_float_value(f, n.value)) {
        return false;
    }
    f.optional_float("Min", &n.min);
    f.optional_float("Max", &n.max);
    f.optional_float("Inc", &n.inc);
    n.min_node = optional_ref(node, "pMin");
    n.max_node = optional_ref(node, "pMax");
    n.inc_node = optional_ref(node, "pInc");
    n.unit = optional_text(node, "Unit");
    return f.optional_enumerated("Representation", kFloatRepresentations, &n.representation);
}

bool parse_int_reg(const Element& node, GenicamIntReg& n) {
    Fields f(node);
    n.unit = optional_text(node, "Unit");
    return parse_node_base(node, n) && parse_register_info(f, n.reg) && f.enumerated("Sign", kSigns, &n.sign) &&
           f.enumerated("Endianess", kEndiannesses, &n.endianness) &&
           f.optional_enumerated("Representation", kIntRepresentations, &n.representation);
}

bool parse_float_reg(const Element& node, GenicamFloatReg& n) {
    Fields f(node);
    n.unit = optional_text(node, "Unit");
    return parse_node_base(node, n) && parse_register_info(f, n.reg) &&
           f.enumerated("Endianess", kEndiannesses, &n.endianness) &&
           f.optional_enumerated("Representation", kFloatRepresentations, &n.representation);
}

bool parse_masked_int_reg(const Element& node, GenicamMaskedIntReg& n) {
    Fields f(node);
    if (!parse_node_base(node, n) || !f.optional_integer("Address", &n.address)) {
        return false;
    }
    n.address_node = optional_ref(node, "pAddress");
    if (!n.address && !n.address_node) {
        return f.fail("a register without an address");
    }
    const std::string_view length = text_of(node, "Length");
    if (length.empty() || !f.int32(length, &n.length)) {
        return length.empty() ? f.fail("a register without a length") : false;
    }
    if (n.length < 1) {
        return f.fail("a register length below 1");
    }
    n.access_mode = access_mode(node);
    const std::string_view port = text_of(node, "pPort");
    if (port.empty()) {
        return f.fail("a register without a port");
    }
    n.port = ref_to(port);
    n.unit = optional_text(node, "Unit");
    return parse_bit_field(f, n.bits) && f.enumerated("Sign", kSigns, &n.sign) &&
           f.enumerated("Endianess", kEndiannesses, &n.endianness) &&
           f.optional_enumerated("Representation", kIntRepresentations, &n.representation);
}

bool parse_boolean(const Element& node, GenicamBoolean& n) {
    Fields f(node);
    return parse_node_base(node, n) &&
           value_pair(f, "Value", "pValue", false, n.value,
                      [&](std::string_view t, bool* v) { return f.boolean(t, v); }) &&
           f.optional_integer("OnValue", &n.on_value) && f.optional_integer("OffValue", &n.off_value);
}

bool parse_command(const Element& node, GenicamCommand& n) {
    Fields f(node);
    auto integer = [&](std::string_view t, i64* v) { return f.integer(t, v); };
    return parse_node_base(node, n) && value_pair(f, "Value", "pValue", true, n.value, integer) &&
           value_pair(f, "CommandValue", "pCommandValue", true, n.command_value, integer);
}

bool parse_enum_entry(const pugi::xml_node& xml, std::vector<ChildText>& texts,
                      GenicamRecordList<GenicamNodeDetails>* details, GenicamEnumEntry& entry) {
    const Element child(xml, texts, nullptr, details);
    Fields f(child);
    const std::string_view value = text_of(child, "Value");
    if (!parse_node_base(child, entry)) {
        return false;
    }
    if (value.empty()) {
        return f.fail("an enumeration entry without a value");
    }
    return f.integer(value, &entry.value);
}

bool parse_enumeration(const Element& node, GenicamEnumeration& n) {
    Fields f(node);
    if (!parse_node_base(node, n) ||
        !value_pair(f, "Value", "pValue", true, n.value, [&](std::string_view t, i64* v) { return f.integer(t, v); })) {
        return false;
    }
    n.entries.reserve(element_count(node, "EnumEntry"));
    std::vector<ChildText> ownTexts; // when the caller lent no buffer for entries
    std::vector<ChildText>& entryTexts = node.entries != nullptr ? *node.entries : ownTexts;
    bool ok = true;
    node.for_each_element("EnumEntry", [&](const pugi::xml_node& xml) {
        ok = parse_enum_entry(xml, entryTexts, node.details, n.entries.emplace_back());
        return ok;
    });
    return ok;
}
bool parse_string(const Element& node, GenicamString& n) {
    Fields f(node);
    return parse_node_base(node, n) && value_pair(f, "Value", "pValue", false, n.value,
                                                  [](std::string_view t, std::string_view* v) {
                                                      *v = t;
                                                      return true;
                                                  });
}

bool parse_register(const Element& node, GenicamRegister& n) {
    Fields f(node);
    return parse_node_base(node, n) && parse_register_info(f, n.reg);
}

// pVariable, Constant and Expression children, in document order.
bool parse_formula_parts(const Element& node, bool integer, std::vector<GenicamFormulaVariable>& variables,
                         std::vector<GenicamFormulaConstant>& constants,
                         std::vector<GenicamFormulaExpression>& expressions) {
    constexpr Field kVariable = "pVariable";
    constexpr Field kConstant = "Constant";
    constexpr Field kExpression = "Expression";
    const char* breach = nullptr;
    node.for_each_listed([&](int field, const pugi::xml_node& child) {
        if (breach != nullptr || (field != kVariable.id && field != kConstant.id && field != kExpression.id)) {
            return;
        }
        const std::string_view name = child.attribute("Name").value();
        const std::string_view text = child.child_value();
        if (name.empty()) {
            breach = "a formula part without a name";
        } else if (field == kVariable.id) {
            if (text.empty()) {
                breach = "a formula variable without a node";
                return;
            }
            variables.push_back({name, text, -1, genicam_name_hash(text)});
        } else if (field == kConstant.id) {
            GenicamFormulaConstant c{name, 0, 0.0};
            if (integer) {
                c.intValue = static_cast<i64>(std::strtol(text.data(), nullptr, 10));
                c.intValue = std::max<i64>(INT_MIN, std::min<i64>(INT_MAX, c.intValue));
            } else {
                c.floatValue = Fields::floating(text);
            }
            constants.push_back(c);
        } else {
            if (text.empty()) {
                breach = "a formula expression without text";
                return;
            }
            expressions.push_back({name, text});
        }
    });
    return breach == nullptr || reject(breach, node);
}

std::optional<i32> representation(Fields& f, bool integer, bool* ok) {
    *ok = true;
    if (integer) {
        std::optional<GenicamIntRepresentation> r;
        *ok = f.optional_enumerated("Representation", kIntRepresentations, &r);
        return r ? std::optional<i32>(static_cast<i32>(*r)) : std::nullopt;
    }
    std::optional<GenicamFloatRepresentation> r;
    *ok = f.optional_enumerated("Representation", kFloatRepresentations, &r);
    return r ? std::optional<i32>(static_cast<i32>(*r)) : std::nullopt;
}

bool compile(std::string_view formula, const std::vector<GenicamFormulaVariable>& variables,
             const std::vector<GenicamFormulaConstant>& constants,
             const std::vector<GenicamFormulaExpression>& expressions, bool integer, GenicamFormulaOpList* out) {
    std::optional<GenicamFormulaOpList> ops = parse_swiss_knife_formula(
        formula, variables, integer ? &constants : nullptr, integer ? nullptr : &constants, expressions);
    if (!ops) {
        return false;
    }
    *out = std::move(*ops);
    return true;
}

bool parse_converter(const Element& node, GenicamConverter& n, bool integer) {
    Fields f(node);
    if (!parse_node_base(node, n) || !parse_formula_parts(node, integer, n.variables, n.constants, n.expressions)) {
        return false;
    }
    n.variables.push_back({"TO", "TO", -1});
    n.variables.push_back({"FROM", "FROM", -1});
    n.formula_to = text_of(node, "FormulaTo");
    n.formula_from = text_of(node, "FormulaFrom");
    const std::string_view value = text_of(node, "pValue");
    if (n.formula_to.empty() || n.formula_from.empty() || value.empty()) {
        return f.fail("a converter without its formulas or value node");
    }
    n.value_node = ref_to(value);
    n.unit = optional_text(node, "Unit");
    bool ok = true;
    n.representation = representation(f, integer, &ok);
    if (!ok) {
        return false;
    }
    if (!compile(n.formula_to, n.variables, n.constants, n.expressions, integer, &n.formula_to_ops) ||
        !compile(n.formula_from, n.variables, n.constants, n.expressions, integer, &n.formula_from_ops)) {
        return f.fail("a formula that cannot be compiled");
    }
    return true;
}

bool parse_swiss_knife(const Element& node, GenicamSwissKnife& n, bool integer) {
    Fields f(node);
    if (!parse_node_base(node, n) || !parse_formula_parts(node, integer, n.variables, n.constants, n.expressions)) {
        return false;
    }
    n.formula = text_of(node, "Formula");
    if (n.formula.empty()) {
        return f.fail("a swiss knife without a formula");
    }
    n.unit = optional_text(node, "Unit");
    bool ok = true;
    n.representation = representation(f, integer, &ok);
    if (!ok) {
        return false;
    }
    // The compiler logged why; the node that holds the formula is named here.
    return compile(n.formula, n.variables, n.constants, n.expressions, integer, &n.formula_ops) ||
           f.fail("a formula that cannot be compiled");
}

bool parse_port(const Element& node, GenicamPort& n) {
    Fields f(node);
    if (!parse_node_base(node, n) || !f.optional_integer("ChunkID", &n.chunk_id)) {
        return false;
    }
    n.chunk_id_node = optional_ref(node, "pChunkID");
    if (const std::string_view swap = text_of(node, "SwapEndianess"); !swap.empty()) {
        bool value = false;
        if (!f.boolean(swap, &value)) {
            return false;
        }
        n.swap_endianness = value;
    }
    return true;
}

bool parse_struct_reg(const Element& node, GenicamStructReg& n) {
    Fields f(node);
    if (!parse_base_fields(node, n) || !parse_register_info(f, n.reg) ||
        !f.enumerated("Endianess", kEndiannesses, &n.endianness)) {
        return false;
    }
    n.comment = node.xml.attribute("Comment").value();
    if (n.comment.empty()) {
        return f.fail("a struct register without a comment");
    }
    n.entries.reserve(element_count(node, "StructEntry"));
    std::vector<ChildText> ownTexts; // when the caller lent no buffer for entries
    std::vector<ChildText>& entryTexts = node.entries != nullptr ? *node.entries : ownTexts;
    bool ok = true;
    node.for_each_element("StructEntry", [&](const pugi::xml_node& xml) {
        GenicamStructEntry& entry = n.entries.emplace_back();
        const Element child(xml, entryTexts, nullptr, node.details);
        Fields ef(child);
        entry.unit = optional_text(child, "Unit");
        ok = parse_node_base(child, entry) && parse_bit_field(ef, entry.bits) &&
             ef.enumerated("Sign", kSigns, &entry.sign) &&
             ef.optional_enumerated("Representation", kIntRepresentations, &entry.representation);
        return ok;
    });
    return ok;
}

// The record is read in its place in the list (records are large; moving
// each one in would cost as much as reading it), then listed for the index
// while its fields are still in the cache.
template <typename T, typename Parse>
bool append(GenicamRecordList<T>& list, GenicamNodeKind kind, const Element& node, GenicamIndexListing& listing,
            Parse parse) {
    T& record = list.emplace_back();
    if (!parse(node, record)) {
        list.pop_back();
        return false;
    }
    listing.add(kind, record);
    return true;
}

// A hexadecimal register text (with or without "0x"): up to 16 digits.
std::optional<u64> hex_u64(const std::string& text) {
    std::string digits = text.rfind("0x", 0) == 0 ? text.substr(2) : text;
    u64 value = 0;
    int count = 0;
    for (char c : digits) {
        if (c == '-' || c == ' ' || c == '\t') {
            continue;
        }
        const int d = std::isxdigit(static_cast<unsigned char>(c))
                          ? (std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10))
                          : 0;
        if (++count > 16) {
            return std::nullopt;
        }
        value = (value << 4) | static_cast<u64>(d);
    }
    return value;
}


// The node kinds' element names, in GenicamNodeKind order (StructEntry last,
// never a node element of its own).
constexpr const char* kKindElements[] = {"Category",     "Integer",    "IntReg",       "MaskedIntReg", "Boolean",
                                         "Command",      "Enumeration", "Float",       "FloatReg",     "String",
                                         "StringReg",    "Register",   "Converter",    "IntConverter", "SwissKnife",
                                         "IntSwissKnife", "Port",      "StructReg"};
constexpr std::size_t kKindCount = std::size(kKindElements);

// The kind of a node element's name, or -1 for an element that is no node.
int element_kind(const char* name) {
    for (std::size_t k = 0; k < kKindCount; ++k) {
        if (name[0] == kKindElements[k][0] && std::strcmp(name, kKindElements[k]) == 0) {
            return static_cast<int>(k);
        }
    }
    return -1;
}

// A node element of the description, its kind read once.
struct NodeElement {
    pugi::xml_node element;
    int kind = -1; // a GenicamNodeKind
};

// The node elements under parent in document order, groups flattened (those
// nested too deep passed over).
void collect_node_elements(const pugi::xml_node& parent, int depth, std::vector<NodeElement>& out) {
    for (const pugi::xml_node& child : parent.children()) {
        if (child.type() != pugi::node_element) {
            continue;
        }
        const char* name = child.name();
        if (std::strcmp(name, "Group") == 0) {
            if (depth < kGenicamMaxGroupDepth) {
                collect_node_elements(child, depth + 1, out);
            }
            continue;
        }
        if (const int kind = element_kind(name); kind >= 0) {
            out.push_back({child, kind});
        }
    }
}

bool parse_category(const Element& node, GenicamCategory& c) {
    if (!parse_node_base(node, c)) {
        return false;
    }
    c.features.reserve(element_count(node, "pFeature"));
    for_each_child_text(node, "pFeature", [&](const char* text) { c.features.push_back(ref_to(text)); });
    return true;
}

// Reads a node element of a known kind into its list.
bool parse_node_of_kind(GenicamNodeKind kind, const Element& element, GenicamNodeMap& m,
                        GenicamIndexListing& listing) {
    using K = GenicamNodeKind;
    const auto add = [&](auto& list, auto parse) { return append(list, kind, element, listing, parse); };
    switch (kind) {
    case K::Category: return add(m.categories, parse_category);
    case K::Integer: return add(m.integers, parse_integer);
    case K::IntReg: return add(m.int_regs, parse_int_reg);
    case K::MaskedIntReg: return add(m.masked_int_regs, parse_masked_int_reg);
    case K::Boolean: return add(m.booleans, parse_boolean);
    case K::Command: return add(m.commands, parse_command);
    case K::Enumeration: return add(m.enumerations, parse_enumeration);
    case K::Float: return add(m.floats, parse_float);
    case K::FloatReg: return add(m.float_regs, parse_float_reg);
    case K::String: return add(m.strings, parse_string);
    case K::StringReg: return add(m.string_regs, parse_register);
    case K::Register: return add(m.registers, parse_register);
    case K::Converter:
    case K::IntConverter: {
        const bool integer = kind == K::IntConverter;
        return add(integer ? m.int_converters : m.converters,
                   [&](const Element& n, GenicamConverter& c) { return parse_converter(n, c, integer); });
    }
    case K::SwissKnife:
    case K::IntSwissKnife: {
        const bool integer = kind == K::IntSwissKnife;
        return add(integer ? m.int_swiss_knives : m.swiss_knives,
                   [&](const Element& n, GenicamSwissKnife& s) { return parse_swiss_knife(n, s, integer); });
    }
    case K::Port: return add(m.ports, parse_port);
    case K::StructReg: return add(m.struct_regs, parse_struct_reg);
    case K::StructEntry: break;
    }
    return true;
}

// The node elements a lookup searches: those under every element of the
// document, groups flattened (deep ones passed over), in document order.
std::vector<NodeElement> lookup_elements(const pugi::xml_document& document) {
    std::vector<NodeElement> out;
    for (const pugi::xml_node& root : document.children()) {
        if (root.type() == pugi::node_element) {
            collect_node_elements(root, 0, out);
        }
    }
    return out;
}

// The first of the elements of that kind and name (a null node when none).
pugi::xml_node first_named(const std::vector<NodeElement>& elements, GenicamNodeKind kind, const std::string& name) {
    for (const NodeElement& e : elements) {
        if (e.kind == static_cast<int>(kind) && name == e.element.attribute("Name").value()) {
            return e.element;
        }
    }
    return pugi::xml_node();
}

// The command's register address and value, its nodes looked up in elements.
bool command_info(const std::vector<NodeElement>& elements, const std::string& command, GenicamCommandInfo* info) {
    using K = GenicamNodeKind;
    const auto firstNamed = [&](GenicamNodeKind kind, const std::string& name) {
        return first_named(elements, kind, name);
    };
    std::vector<ChildText> texts;
    const pugi::xml_node cmdXml = firstNamed(K::Command, command);
    if (!cmdXml) {
        GENICAM_LOG_ERROR("Failed to find \"%s\" in camera xml", command.c_str());
        return false;
    }
    const Element cmd(cmdXml, texts);
    const std::string registerName(text_of(cmd, "pValue"));
    const i64 commandValue = std::strtol(std::string(text_of(cmd, "CommandValue")).c_str(), nullptr, 10);
    if (commandValue < 0 || commandValue > INT_MAX) {
        GENICAM_LOG_ERROR("Failed to find a usable CommandValue for %s in camera xml", command.c_str());
        return false;
    }
    pugi::xml_node regXml = firstNamed(K::IntReg, registerName);
    if (!regXml) {
        regXml = firstNamed(K::MaskedIntReg, registerName);
    }
    if (!regXml) {
        GENICAM_LOG_ERROR("Failed to find register for %s in camera xml (%.*s)", command.c_str(), 128,
                          registerName.c_str());
        return false;
    }
    const Element reg(regXml, texts);
    const std::string addressText(text_of(reg, "Address"));
    std::optional<u64> address = hex_u64(addressText);
    if (!address) {
        GENICAM_LOG_ERROR("Failed to parse register for %s in camera xml (%.*s not hex?)", command.c_str(), 128,
                          addressText.c_str());
        return false;
    }
    const std::string base(text_of(reg, "pAddress"));
    const std::string bit(text_of(reg, "Bit"));
    if (!base.empty()) {
        const pugi::xml_node integerXml = firstNamed(K::Integer, base);
        if (!integerXml) {
            GENICAM_LOG_ERROR("Failed to find base register in camera xml (%.*s)", 128, base.c_str());
            return false;
        }
        const Element integer(integerXml, texts);
        const std::string valueText(text_of(integer, "Value"));
        std::optional<u64> offset = hex_u64(valueText);
        if (!offset) {
            GENICAM_LOG_ERROR("Failed to parse base register value (%.*s not hex?)", 128, valueText.c_str());
            return false;
        }
        *address += *offset;
    }
    u64 value = static_cast<u64>(commandValue);
    if (!bit.empty()) {
        value = (value << (std::strtoul(bit.c_str(), nullptr, 10) % 32)) & 0xFFFFFFFFu;
    }
    if (*address > 0xFFFFFFFFu) {
        GENICAM_LOG_ERROR("Failed to find register for %s in camera xml (address beyond 32 bits)", command.c_str());
        return false;
    }
    if (info != nullptr) {
        *info = {true, static_cast<u32>(*address), static_cast<u32>(value)};
    }
    return true;
}

// True when root is the document's one element.
bool only_element(const pugi::xml_document& document, const pugi::xml_node& root) {
    for (const pugi::xml_node& child : document.children()) {
        if (child.type() == pugi::node_element && child != root) {
            return false;
        }
    }
    return static_cast<bool>(root);
}

} // namespace

namespace {

// Reads node elements into the map in one walk over the document: each
// element is read when the walk reaches it, while its children are still in
// the cache (a first walk to list them and a second to read them cost a
// cache miss per node twice over). Lists what it read for the command lookup.
class NodeReader {
public:
    explicit NodeReader(GenicamNodeMap& map) : map_(map) {}

    // One child of "RegisterDescription" (or of a group); false at the first
    // breach (logged).
    bool read(const pugi::xml_node& element, int depth) {
        const char* name = element.name();
        if (name[0] == 'G' && std::strcmp(name, "Group") == 0) {
            if (depth >= kGenicamMaxGroupDepth) {
                GENICAM_LOG_ERROR("Invalid camera xml (groups nested more than %d deep)", kGenicamMaxGroupDepth);
                return false;
            }
            return read_children(element, depth + 1);
        }
        const int kind = element_kind(name);
        if (kind < 0) {
            return true;
        }
        if (count_ >= kGenicamMaxNodes) {
            GENICAM_LOG_ERROR("Refused camera xml of more than %zu nodes", kGenicamMaxNodes);
            return false;
        }
        ++count_;
        if (used_by_command_lookup(kind)) {
            read_.push_back({element, kind});
        }
        return parse_node_of_kind(static_cast<GenicamNodeKind>(kind), Element(element, texts_, &entryTexts_, &map_.details), map_,
                                  listing_);
    }
    bool read_children(const pugi::xml_node& parent, int depth) {
        // A text or CDATA section has no name: read passes it over as an
        // element of no known kind.
        for (pugi::xml_node child = parent.first_child(); child; child = child.next_sibling()) {
            if (!read(child, depth)) {
                return false;
            }
        }
        return true;
    }

    // The node elements read so far of the kinds a command lookup searches,
    // in document order.
    const std::vector<NodeElement>& elements() const { return read_; }
    // The records read so far, listed for the index.
    const GenicamIndexListing& listing() const { return listing_; }

private:
    static bool used_by_command_lookup(int kind) {
        using K = GenicamNodeKind;
        const auto k = static_cast<GenicamNodeKind>(kind);
        return k == K::Command || k == K::IntReg || k == K::MaskedIntReg || k == K::Integer;
    }

    GenicamNodeMap& map_;
    std::size_t count_ = 0; // node elements read
    std::vector<NodeElement> read_;
    GenicamIndexListing listing_;
    // The child texts of the element being read (and of its entries): one
    // list each for the whole load, refilled per element.
    std::vector<ChildText> texts_;
    std::vector<ChildText> entryTexts_;
};

// Copies the description's text (up to its first NUL when toNul) into xmlText
// and into mapText (room for size bytes), in blocks that stay in the cache
// from one read to the next: the source is read from memory once, not once to
// find its end and once for each copy. The bytes copied.
std::size_t copy_text_twice(const char* source, std::size_t size, bool toNul, std::string* xmlText, char* mapText) {
    constexpr std::size_t kBlock = 64u << 10;
    xmlText->reserve(size);
    std::size_t done = 0;
    while (done < size) {
        std::size_t n = std::min(kBlock, size - done);
        const void* nul = toNul ? std::memchr(source + done, 0, n) : nullptr;
        if (nul != nullptr) {
            n = static_cast<std::size_t>(static_cast<const char*>(nul) - (source + done));
        }
        xmlText->append(source + done, n);
        std::memcpy(mapText + done, source + done, n);
        done += n;
        if (nul != nullptr) {
            break;
        }
    }
    return done;
}

} // namespace

bool parse_genicam_node(const pugi::xml_node& element, GenicamNodeMap& m, int depth) {
    return NodeReader(m).read(element, depth);
}

bool find_command_info_in_xml(const pugi::xml_document& document, const std::string& command,
                              GenicamCommandInfo* info) {
    return command_info(lookup_elements(document), command, info);
}

bool parse_xml_data(const u8* bytes, i32 length, bool isZip, std::string* xmlText, GenicamNodeMap* nodeMap,
                    GenicamCommandInfo* acquisitionStart, GenicamCommandInfo* acquisitionStop) {
    xmlText->clear();
    const std::size_t size = bytes != nullptr && length > 0 ? static_cast<std::size_t>(length) : 0;
    // The map keeps the text its records' views point into: a second copy of
    // the text (xmlText stays as it came, "Save XML" writes it), parsed in
    // place. Kept before anything is read: a load that fails half way leaves
    // valid views in the records it reached.
    std::size_t textSize = 0;
    if (isZip) {
        ZipEntryResult zip = read_single_zip_entry(bytes, size, kGenicamMaxXmlBytes);
        switch (zip.error) {
        case ZipError::None:
            nodeMap->text = std::make_unique_for_overwrite<char[]>(zip.bytes.size());
            textSize = copy_text_twice(reinterpret_cast<const char*>(zip.bytes.data()), zip.bytes.size(), false,
                                       xmlText, nodeMap->text.get());
            break;
        case ZipError::NotAZip: GENICAM_LOG_ERROR("Failed init xml zip from memory"); break;
        case ZipError::EntryCount:
            GENICAM_LOG_ERROR("Unexpected number of files in xml zip (%u != 1)", zip.entryCount);
            return false;
        case ZipError::Stat: GENICAM_LOG_ERROR("Failed to stat file in xml zip"); return false;
        case ZipError::TooLarge:
            GENICAM_LOG_ERROR("Refused xml zip: its file is larger than %zu bytes", kGenicamMaxXmlBytes);
            return false;
        case ZipError::Extract: GENICAM_LOG_ERROR("Failed to extract file in xml zip"); return false;
        }
    } else if (size > 0) {
        nodeMap->text = std::make_unique_for_overwrite<char[]>(size);
        textSize = copy_text_twice(reinterpret_cast<const char*>(bytes), size, true, xmlText, nodeMap->text.get());
    }
    if (textSize == 0) {
        GENICAM_LOG_ERROR("Empty xml data");
        return false;
    }
    nodeMap->converted_text.reset();
    // On the heap: kept with the map when its parse converted the text.
    const auto document = std::make_shared<pugi::xml_document>();
    // The default options, with an element's first text kept in the element
    // itself rather than in a node of its own: the texts the readers see are
    // the same, the document has half the nodes to build and walk.
    constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_embed_pcdata;
    const pugi::xml_parse_result parsed = document->load_buffer_inplace(nodeMap->text.get(), textSize, kParseOptions);
    if (!parsed) {
        GENICAM_LOG_ERROR("Failed to parse camera xml file (%s)", parsed.description());
        return false;
    }
    // A text in another encoding (UTF-16, Latin-1, ...) is parsed from a
    // converted copy the document holds: the views point there instead.
    const char* const firstName = document->document_element().name();
    const bool converted = document->document_element() &&
                           !(firstName >= nodeMap->text.get() && firstName < nodeMap->text.get() + textSize);
    if (converted) {
        nodeMap->converted_text = document;
    }
    // The nodes are read in one walk; the commands are then looked up among
    // the elements it read when that was the whole document (else in a list
    // of every element's nodes, deep groups passed over). A document that
    // breaks a rule is looked up all the same: its commands are reported as
    // for any other.
    const pugi::xml_node root = document->child("RegisterDescription");
    NodeReader reader(*nodeMap);
    const bool read = reader.read_children(root, 0);
    const bool wholeDocument = read && only_element(*document, root);
    const std::vector<NodeElement> otherElements = wholeDocument ? std::vector<NodeElement>() : lookup_elements(*document);
    const std::vector<NodeElement>& lookup = wholeDocument ? reader.elements() : otherElements;
    const auto findCommand = [&](const char* command, GenicamCommandInfo* info) {
        return command_info(lookup, command, info);
    };
    if (!findCommand("AcquisitionStart", acquisitionStart)) {
        GENICAM_LOG_ERROR("Failed to find AcquisitionStart in camera xml");
    }
    if (!findCommand("AcquisitionStop", acquisitionStop)) {
        GENICAM_LOG_ERROR("Failed to find AcquisitionStop in camera xml");
    }
    if (!read) {
        return false;
    }
    if (!converted) {
        document->reset(); // its nodes are no longer needed; the texts stay in nodeMap->text
    }
    return build_genicam_node_index(*nodeMap, reader.listing());
}

std::unique_ptr<GenicamDevice> create_genicam_device(void* context, const u8* bytes, i32 length, bool isZip) {
    auto device = std::make_unique<GenicamDevice>();
    device->context = context;
    if (!parse_xml_data(bytes, length, isZip, &device->xml_text, &device->node_map, &device->acquisition_start,
                        &device->acquisition_stop)) {
        return nullptr;
    }
    return device;
}

} // namespace Kavo
