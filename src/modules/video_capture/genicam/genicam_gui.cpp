/*
 * Draws one camera's GenICam description as ImGui rows, rebuilt from the node map on each call.
 * Features that the settings hold records for come first, then a filterable tree walked from the
 * "Root" category, then request lists and a dump of the parsed records. Values are obtained
 * through one GenicamAccess that bundles the node map, the device's request lists and the current
 * time; when a value fails to resolve, a waiting or "not available" row takes its place. Editors
 * receive the same access together with the settings, and may change those settings while drawing.
 * Tree nodes, indents and pushed IDs nest, so a block that opened one has to close it before it
 * ends.
 */
#include "modules/video_capture/genicam/genicam_gui.h"

#include <array>
#include <cinttypes>
#include <cstdarg>
#include <functional>
#include <cstdio>
#include <cstring>

#include <imgui.h>

#include "gui/gui_open_file.h"
#include "gui/imgui_user.h"
#include "modules/video_capture/genicam/genicam_feature_editors.h"
#include "math/color.h"
#include "utils/str.h"

namespace Kavo {

namespace {

using K = GenicamNodeKind;

// Declared apart from its body because the format-checking attribute behind IM_FMTARGS is accepted
// on a declaration but not on a function definition by some compilers. Argument 1 is the format,
// so mismatched arguments can be reported at compile time.
void grey(const char* format, ...) IM_FMTARGS(1);
void grey(const char* format, ...) {
    va_list args;
    va_start(args, format);
    ImGui::TextColoredV(im(color_grey()), format, args);
    va_end(args);
}

// A text of the model as a C string for the formats below.
std::string text(std::string_view view) { return std::string(view); }

// A resolved reference is shown under the name in the node index. A negative or out-of-range index
// means it was not resolved, and then the name held by the reference itself is shown, so a
// dangling reference still appears in the dump.
std::string node_name_at(const GenicamNodeMap& map, const GenicamNodeRef& ref) {
    if (ref.index >= 0 && static_cast<std::size_t>(ref.index) < map.index.size()) {
        return text(map.index[static_cast<std::size_t>(ref.index)].name);
    }
    return text(ref.name);
}

const char* visibility_text(GenicamVisibility v) {
    switch (v) {
    case GenicamVisibility::Beginner: return "Visibility: Beginner";
    case GenicamVisibility::Expert: return "Visibility: Expert";
    case GenicamVisibility::Guru: return "Visibility: Guru";
    default: return "Visibility: Invisible";
    }
}

// Values other than RW and RO share the last text. The results are literals, so callers need not
// copy them.
const char* access_text(GenicamAccessMode m) {
    switch (m) {
    case GenicamAccessMode::RW: return "Read Write";
    case GenicamAccessMode::RO: return "Read Only";
    default: return "Write Only";
    }
}

void sign_line(GenicamSign s) { KavoLabel("%s", s == GenicamSign::Signed ? "Signed" : "Unsigned"); }

void endian_line(GenicamEndianness e) {
    KavoLabel("%s", e == GenicamEndianness::BigEndian ? "Big endian" : "Little endian");
}

void unit_line(std::string_view unit) {
    if (!unit.empty()) {
        // The view need not end in a zero byte, so it is copied for "%s". The temporary lives
        // until the end of this statement, so its pointer must not be kept beyond the call.
        KavoLabel("%s: %s", "Unit", text(unit).c_str());
    }
}

// Takes a plain integer because converter and swiss knife records store the representation as a
// number, while Float and FloatReg callers cast their enum to fit. Codes 0 to 2 pick a text, so 1
// gives "Logarithmic"; an unset value or a code such as 3 draws no row.
void float_representation_line(const std::optional<i32>& r) {
    static const char* const texts[] = {"Representation: Linear", "Representation: Logarithmic",
                                        "Representation: PureNumber"};
    if (r && *r >= 0 && *r < 3) {
        KavoLabel("%s", texts[*r]);
    }
}

// Mode 0 means a single bit, and any other mode means a range given by its two ends.
void bits_line(const GenicamBitField& b) {
    if (b.mode == 0) {
        KavoLabel("Bit: %d", b.bit);
    } else {
        KavoLabel("LSB:: %d, MSB: %d", b.lsb, b.msb);
    }
}

// A row appears just for the references that are set. The first star on ref reaches the optional
// behind the pointer and the second the reference inside it, so the test must come before the
// second is used.
void base_refs(const GenicamOptionalRef& implemented, const GenicamOptionalRef& available,
               const GenicamOptionalRef& locked, const GenicamNodeMap& map) {
    const std::pair<const char*, const GenicamOptionalRef*> refs[] = {
        {"pIsImplemented", &implemented}, {"pIsAvailable", &available}, {"pIsLocked", &locked}};
    for (const auto& [key, ref] : refs) {
        if (*ref) {
            KavoLabel("%s: %s", key, node_name_at(map, **ref).c_str());
        }
    }
}

// The base lines of a node, or of a StructReg (which has the same fields but no name).
template <typename Node> void base_lines(const Node& n, const GenicamNodeMap& map) {
    if (!n.tool_tip().empty()) {
        KavoLabel("%s: %s", "Tooltip", text(n.tool_tip()).c_str());
    }
    if (!n.description().empty()) {
        KavoLabel("%s: %s", "Description", text(n.description()).c_str());
    }
    if (!n.display_name().empty()) {
        KavoLabel("%s: %s", "DisplayName", text(n.display_name()).c_str());
    }
    KavoLabel("%s", visibility_text(n.visibility));
    base_refs(n.is_implemented(), n.is_available(), n.is_locked(), map);
}

// The key gets a "p" in front when the value comes from another node, as in the description's own
// element names: key "Value" gives "pValue: SomeNode" for a node and "Value: 12" for a constant
// 12.
template <typename T> void value3_lines(const GenicamValue3<T>& v, const char* key, const GenicamNodeMap& map) {
    if (v.source == GenicamValueSource::Node) {
        KavoLabel("p%s: %s", key, node_name_at(map, v.node).c_str());
    } else {
        KavoLabel("%s: %lld", key, static_cast<long long>(v.constant));
    }
}

// Works for integer and float records alike, as both have these six members. The arrays deduce a
// single element type, so the three constant bounds must share one type, and so must the three
// node bounds. Constants are listed before node references, and a record that has both forms of a
// bound shows both, for instance "Min" and later "pMin".
template <typename Number> void number_bounds(const Number& n, const GenicamNodeMap& map, bool floating) {
    const char* keys[] = {"Min", "Max", "Inc"};
    const std::array values{&n.min, &n.max, &n.inc};
    const std::array nodes{&n.min_node, &n.max_node, &n.inc_node};
    for (int i = 0; i < 3; ++i) {
        if (*values[i]) {
            if (floating) {
                KavoLabel("%s: %f", keys[i], static_cast<double>(**values[i]));
            } else {
                KavoLabel("%s: %d", keys[i], static_cast<int>(static_cast<i64>(**values[i])));
            }
        }
    }
    for (int i = 0; i < 3; ++i) {
        if (*nodes[i]) {
            KavoLabel("%s: %s", (std::string("p") + keys[i]).c_str(), node_name_at(map, **nodes[i]).c_str());
        }
    }
}

// Rows are indented in one of two ways: a converter block indents once around the whole list,
// otherwise each row indents and unindents itself. Both give the same depth, but the two must not
// be mixed, or rows would be indented twice.
void formula_lines(const std::vector<GenicamFormulaVariable>& variables,
                   const std::vector<GenicamFormulaConstant>& constants,
                   const std::vector<GenicamFormulaExpression>& expressions, bool integer, bool converterBlock) {
    if (converterBlock) {
        ImGui::Indent(KavoGuiScale(3));
    }
    // Wraps one row, adding the indent when the surrounding block has not already done so. The
    // callback must draw immediately, since it captures loop variables by reference.
    auto line = [&](const std::function<void()>& draw) {
        if (!converterBlock) {
            ImGui::Indent(KavoGuiScale(3));
        }
        draw();
        if (!converterBlock) {
            ImGui::Unindent(KavoGuiScale(3));
        }
    };
    for (const GenicamFormulaVariable& v : variables) {
        line([&] { KavoLabel("Variable: %s, ref: %s", text(v.name).c_str(), text(v.node).c_str()); });
    }
    for (const GenicamFormulaConstant& c : constants) {
        line([&] {
            if (integer) {
                KavoLabel("Constant: %s, value: %lld", text(c.name).c_str(), static_cast<long long>(c.intValue));
            } else {
                KavoLabel("Constant: %s, value: %f", text(c.name).c_str(), c.floatValue);
            }
        });
    }
    for (const GenicamFormulaExpression& e : expressions) {
        // A floating converter shows an expression on one row with its text in brackets; the other
        // node kinds use two rows, the name and then "  = text".
        if (converterBlock && !integer) {
            KavoLabel("Expression: %s (%s)", text(e.name).c_str(), text(e.text).c_str());
        } else {
            line([&] { KavoLabel("Expression: %s", text(e.name).c_str()); });
            line([&] { KavoLabel("  = %s", text(e.text).c_str()); });
        }
    }
    if (converterBlock) {
        ImGui::Unindent(KavoGuiScale(3));
    }
}

// Prints the fields of an operation whatever its kind, though a kind uses few of them: PVariable
// uses the index and Constant a value. A Constant with int_value 5 and the rest at their defaults
// reads "Constant (0, 5, 0.000000)". Operators show their unused fields too.
void show_formula_op_list(const GenicamFormulaOpList& ops) {
    for (const GenicamFormulaOp& op : ops) {
        KavoLabel("%s (%zu, %lld, %f) ", formula_op_kind_name(op.kind), static_cast<std::size_t>(op.variable_index),
                  static_cast<long long>(op.int_value), op.float_value);
    }
}

// One kind's list under "XML Info": a tree node per record, open by default.
template <typename T, typename Lines>
void info_list(const char* kind, const GenicamRecordList<T>& records, const GenicamNodeMap& map, Lines lines) {
    // TreeNode returns false while the list is closed, so its records cost nothing then. TreePop
    // belongs to the open case alone, which is why this path returns without it.
    if (!ImGui::TreeNode(kind)) {
        return;
    }
    for (const T& n : records) {
        if (ImGui::TreeNodeEx(text(n.name).c_str(), ImGuiTreeNodeFlags_DefaultOpen)) {
            draw_node_base_info(n, map);
            lines(n);
            ImGui::TreePop();
        }
    }
    ImGui::TreePop();
}

// Serves Converter and IntConverter, which share one record type; the flag selects the constant
// field and the representation table. Dropping at most as many variables as exist keeps the range
// valid: five variables show three, and a list of one shows none.
void draw_converter_info(const GenicamConverter& n, const GenicamNodeMap& map, bool integer) {
    // The last two variables are the converter's own TO and FROM.
    std::vector<GenicamFormulaVariable> variables(
        n.variables.begin(), n.variables.end() - static_cast<std::ptrdiff_t>(std::min<std::size_t>(2, n.variables.size())));
    formula_lines(variables, n.constants, n.expressions, integer, !integer);
    KavoLabel("Formula To: %s", text(n.formula_to).c_str());
    KavoLabel("Formula From: %s", text(n.formula_from).c_str());
    KavoLabel("pValue: %s", node_name_at(map, n.value_node).c_str());
    unit_line(n.unit);
    if (integer) {
        // The record keeps the representation as a number, so it is cast to the enum the shared
        // function expects. An unset value stays unset rather than turning into code 0, which
        // would read as "Linear".
        draw_int_representation_info(n.representation
                                         ? std::optional<GenicamIntRepresentation>(
                                               static_cast<GenicamIntRepresentation>(*n.representation))
                                         : std::nullopt);
    } else {
        float_representation_line(n.representation);
    }
}

void draw_xml_info(GenicamDevice& device) {
    const GenicamNodeMap& map = device.node_map;
    // The picker's state is created on first use and kept in the device, because the dialog stays
    // open over many frames while this function starts afresh in each.
    if (!device.save_dialog) {
        device.save_dialog = std::make_shared<GuiOpenFile>();
    }
    KavoPickedPath picked;
    // The picker is called on each draw and returns true once a path has been chosen; picked is
    // read only in that case. What is written is the description text held by the device, not
    // something rebuilt from the node map.
    if (KavoSaveFilePicker("Save XML", "xml", *device.save_dialog, &picked)) {
        write_text_file(picked.path, device.xml_text);
    }
    info_list("Category", map.categories, map, [&](const GenicamCategory& n) {
        for (const GenicamNodeRef& f : n.features) {
            KavoLabel("Feature: %s", node_name_at(map, f).c_str());
        }
    });
    info_list("Integer", map.integers, map, [&](const GenicamInteger& n) {
        value3_lines(n.value, "Value", map);
        number_bounds(n, map, false);
        unit_line(n.unit);
        draw_int_representation_info(n.representation);
    });
    info_list("IntReg", map.int_regs, map, [&](const GenicamIntReg& n) {
        draw_register_info(n.reg, map);
        sign_line(n.sign);
        endian_line(n.endianness);
        unit_line(n.unit);
        draw_int_representation_info(n.representation);
    });
    // This record holds its address, length and port directly instead of in a GenicamRegisterInfo,
    // so draw_register_info cannot be used. Its length is a plain number, hence no "pLength" form
    // here.
    info_list("MaskedIntReg", map.masked_int_regs, map, [&](const GenicamMaskedIntReg& n) {
        if (n.address) {
            KavoLabel("Address: 0x%016llX", static_cast<unsigned long long>(*n.address));
        }
        if (n.address_node) {
            KavoLabel("pAddress: %s", node_name_at(map, *n.address_node).c_str());
        }
        KavoLabel("Length: %d", n.length);
        KavoLabel("pPort: %s", node_name_at(map, n.port).c_str());
        bits_line(n.bits);
        sign_line(n.sign);
        endian_line(n.endianness);
        unit_line(n.unit);
        draw_int_representation_info(n.representation);
    });
    // Does not go through value3_lines because a constant is to read "true" or "false" instead of
    // a number. The on and off values are optional and get a row only when set.
    info_list("Boolean", map.booleans, map, [&](const GenicamBoolean& n) {
        if (n.value.source == GenicamValueSource::Node) {
            KavoLabel("pValue: %s", node_name_at(map, n.value.node).c_str());
        } else {
            KavoLabel("Value: %s", n.value.constant ? "true" : "false");
        }
        if (n.on_value) {
            KavoLabel("%s: %d", "On value", static_cast<int>(*n.on_value));
        }
        if (n.off_value) {
            KavoLabel("%s: %d", "Off value", static_cast<int>(*n.off_value));
        }
    });
    info_list("Command", map.commands, map, [&](const GenicamCommand& n) {
        value3_lines(n.value, "Value", map);
        value3_lines(n.command_value, "CommandValue", map);
    });
    info_list("Enumeration", map.enumerations, map, [&](const GenicamEnumeration& n) {
        value3_lines(n.value, "Value", map);
        // Entries have no tree node of their own; the indent alone sets them apart from the
        // enumeration's rows, and it is undone for each entry so that they line up.
        for (const GenicamEnumEntry& e : n.entries) {
            ImGui::Indent(KavoGuiScale(3));
            draw_node_base_info(e, map);
            KavoLabel("Value: %d", static_cast<int>(e.value));
            ImGui::Unindent(KavoGuiScale(3));
        }
    });
    info_list("Float", map.floats, map, [&](const GenicamFloat& n) {
        if (n.value.source == GenicamValueSource::Node) {
            KavoLabel("pValue: %s", node_name_at(map, n.value.node).c_str());
        } else {
            KavoLabel("Value: %f", n.value.constant);
        }
        number_bounds(n, map, true);
        unit_line(n.unit);
        float_representation_line(n.representation ? std::optional<i32>(static_cast<i32>(*n.representation))
                                                   : std::nullopt);
    });
    info_list("FloatReg", map.float_regs, map, [&](const GenicamFloatReg& n) {
        draw_register_info(n.reg, map);
        endian_line(n.endianness);
        unit_line(n.unit);
        float_representation_line(n.representation ? std::optional<i32>(static_cast<i32>(*n.representation))
                                                   : std::nullopt);
    });
    info_list("String", map.strings, map, [&](const GenicamString& n) {
        if (n.value.source == GenicamValueSource::Node) {
            KavoLabel("pValue: %s", node_name_at(map, n.value.node).c_str());
        } else {
            KavoLabel("Value: %s", text(n.value.constant).c_str());
        }
    });
    // StringReg and Register use the same record type and differ only in the list they are kept
    // in, so both need nothing beyond the register rows.
    info_list("StringReg", map.string_regs, map, [&](const GenicamRegister& n) { draw_register_info(n.reg, map); });
    info_list("Register", map.registers, map, [&](const GenicamRegister& n) { draw_register_info(n.reg, map); });
    info_list("Converter", map.converters, map,
              [&](const GenicamConverter& n) { draw_converter_info(n, map, false); });
    info_list("IntConverter", map.int_converters, map,
              [&](const GenicamConverter& n) { draw_converter_info(n, map, true); });
    info_list("SwissKnife", map.swiss_knives, map, [&](const GenicamSwissKnife& n) {
        formula_lines(n.variables, n.constants, n.expressions, false, false);
        KavoLabel("Formula: %s", text(n.formula).c_str());
        unit_line(n.unit);
        float_representation_line(n.representation);
    });
    info_list("IntSwissKnife", map.int_swiss_knives, map, [&](const GenicamSwissKnife& n) {
        formula_lines(n.variables, n.constants, n.expressions, true, false);
        KavoLabel("Formula: %s", text(n.formula).c_str());
        unit_line(n.unit);
        draw_int_representation_info(n.representation ? std::optional<GenicamIntRepresentation>(
                                                            static_cast<GenicamIntRepresentation>(*n.representation))
                                                      : std::nullopt);
        // After the source text come the compiled operations in evaluation order, which lets a
        // formula be compared with its postfix form: "A+B*2" runs as A, B, 2, Multiplication,
        // Addition.
        show_formula_op_list(n.formula_ops);
    });
    info_list("Port", map.ports, map, [&](const GenicamPort& n) {
        if (n.chunk_id) {
            KavoLabel("ChunkId: 0x%016llX", static_cast<unsigned long long>(*n.chunk_id));
        }
        if (n.chunk_id_node) {
            KavoLabel("%s: %s", "pChunkId", node_name_at(map, *n.chunk_id_node).c_str());
        }
        if (n.swap_endianness) {
            KavoLabel("%s: %s", "SwapEndianess", *n.swap_endianness ? "true" : "false");
        }
    });
    // Written out instead of using info_list, which labels records by name and needs a
    // GenicamNodeBase; a StructReg has no name.
    if (ImGui::TreeNode("StructReg")) {
        for (const GenicamStructReg& s : map.struct_regs) {
            // The label falls back from display name to comment to a fixed text. ImGui derives a
            // tree node's ID from its label, so an empty label would leave the node without an ID
            // of its own.
            std::string label = text(!s.display_name().empty() ? s.display_name() : s.comment);
            if (label.empty()) {
                label = "(unnamed)";
            }
            if (!ImGui::TreeNodeEx(label.c_str(), ImGuiTreeNodeFlags_DefaultOpen)) {
                // A closed node was not pushed, so this must skip the TreePop at the end of the
                // loop body.
                continue;
            }
            base_lines(s, map);
            draw_register_info(s.reg, map);
            endian_line(s.endianness);
            KavoLabel("Comment: %s", text(s.comment).c_str());
            for (const GenicamStructEntry& e : s.entries) {
                if (ImGui::TreeNodeEx(text(e.name).c_str(), ImGuiTreeNodeFlags_DefaultOpen)) {
                    draw_node_base_info(e, map);
                    bits_line(e.bits);
                    sign_line(e.sign);
                    unit_line(e.unit);
                    draw_int_representation_info(e.representation);
                    ImGui::TreePop();
                }
            }
            ImGui::TreePop();
        }
        ImGui::TreePop();
    }
}

void draw_read_requests(std::vector<GenicamReadRequest>& reads) {
    // The click is kept in a variable so that KavoProbeItem runs directly after the button on each
    // draw, clicked or not.
    const bool clear = ImGui::Button("Clear");
    KavoProbeItem("Clear Read Requests");
    if (clear) {
        // Empties the device's own list, including requests still waiting for data. It happens
        // before the loop, so the rows vanish in the same frame.
        reads.clear();
    }
    for (const GenicamReadRequest& r : reads) {
        KavoLabel("%s", genicam_read_request_line(r).c_str());
        grey("counter: %lld, time: %f", static_cast<long long>(r.requested), r.time);
    }
}

void draw_write_requests(std::vector<GenicamWriteRequest>& writes) {
    const bool clear = ImGui::Button("Clear");
    KavoProbeItem("Clear Write Requests");
    if (clear) {
        writes.clear();
    }
    for (const GenicamWriteRequest& w : writes) {
        KavoLabel("%s", genicam_write_request_line(w).c_str());
        grey("counter: %lld, ack: %lld, time: %f", static_cast<long long>(w.stamp),
             static_cast<long long>(w.acked_stamp), w.ack_time);
    }
}

// The first node of a list with the record's name, or null.
template <typename T> const T* first_named(const GenicamRecordList<T>& nodes, std::string_view name) {
    for (const T& n : nodes) {
        if (n.name == name) {
            return &n;
        }
    }
    return nullptr;
}

// Draws an editor for each settings record whose node exists in this camera's map. A name without
// a node is passed over and its record left alone, so settings made for another description
// survive. The node pointer refers to the map, not to the records, and so stays valid when the
// editor removes a record.
template <typename Record, typename Node, typename Draw>
void draw_controlled(Config::GenicamSettings& settings, const std::vector<Record>& records,
                     const GenicamRecordList<Node>& nodes, GenicamAccess& a, Draw draw) {
    // Editors may remove records: walk a copy of the names.
    std::vector<std::string> names;
    for (const Record& r : records) {
        names.push_back(r.name);
    }
    for (const std::string& name : names) {
        if (const Node* n = first_named(nodes, name)) {
            // The empty filter keeps these rows visible whatever is typed under "All Settings".
            // The last argument is true here and false in draw_node_gui, which is how an editor
            // can tell the two places apart.
            draw(settings, *n, a, std::string(), true);
        }
    }
}

} // namespace

// Display names are optional in a description, so the node name stands in for an empty one. The
// result is a copy and does not depend on the model's text.
std::string genicam_shown_name(const GenicamNodeBase& node) {
    return text(!node.display_name().empty() ? node.display_name() : node.name);
}

std::string genicam_feature_label(const GenicamNodeBase& node, const char* suffix) {
    return genicam_shown_name(node) + suffix;
}

// A request counts as answered once its data is as long as the requested length; any other size
// reads as waiting. Four bytes print as one 32-bit number, eight or more as a 64-bit number made
// from the first eight, and other sizes just say "read ok". A 16-byte read therefore shows only
// its first half.
std::string genicam_read_request_line(const GenicamReadRequest& r) {
    char text[160];
    // Only the low 32 bits of the address are shown: 0x100000010 appears as 0x00000010.
    const unsigned address = static_cast<unsigned>(r.address & 0xFFFFFFFFu);
    const int length = static_cast<int>(r.length);
    if (r.data.size() != r.length) {
        std::snprintf(text, sizeof text, "0x%08X (%d) waiting for read%s", address, length, busy_dots_text());
    } else if (r.data.size() == 4) {
        u32 v;
        // Copying avoids an unaligned read from the byte buffer. The bytes are taken in host
        // order, so 01 00 00 00 prints as 0x00000001 on a little-endian machine, whatever
        // endianness the node declares.
        std::memcpy(&v, r.data.data(), 4);
        std::snprintf(text, sizeof text, "0x%08X (%d): 0x%08X", address, length, v);
    } else if (r.data.size() >= 8) {
        u64 v;
        std::memcpy(&v, r.data.data(), 8);
        std::snprintf(text, sizeof text, "0x%08X (%d): 0x%016llX", address, length, static_cast<unsigned long long>(v));
    } else {
        std::snprintf(text, sizeof text, "0x%08X (%d) read ok", address, length);
    }
    return text;
}

// Formats like the read line, but the size comes from the data itself because a write carries its
// bytes from the start, so there is no waiting text. Sizes other than four or at least eight show
// the address and byte count alone.
std::string genicam_write_request_line(const GenicamWriteRequest& w) {
    char text[160];
    const unsigned address = static_cast<unsigned>(w.address & 0xFFFFFFFFu);
    if (w.data.size() == 4) {
        u32 v;
        std::memcpy(&v, w.data.data(), 4);
        std::snprintf(text, sizeof text, "0x%08X (%zu): 0x%08X", address, w.data.size(), v);
    } else if (w.data.size() >= 8) {
        u64 v;
        std::memcpy(&v, w.data.data(), 8);
        std::snprintf(text, sizeof text, "0x%08X (%zu): 0x%016llX", address, w.data.size(),
                      static_cast<unsigned long long>(v));
    } else {
        std::snprintf(text, sizeof text, "0x%08X (%zu)", address, w.data.size());
    }
    return text;
}

void draw_node_base_info(const GenicamNodeBase& n, const GenicamNodeMap& map) { base_lines(n, map); }

// The constant address and the address node are tested separately, so a register that has both
// shows two rows. The length is one or the other.
void draw_register_info(const GenicamRegisterInfo& r, const GenicamNodeMap& map) {
    if (r.address) {
        KavoLabel("Address: 0x%016llX", static_cast<unsigned long long>(*r.address));
    }
    if (r.address_node) {
        KavoLabel("pAddress: %s", node_name_at(map, *r.address_node).c_str());
    }
    if (r.length.source == GenicamValueSource::Node) {
        KavoLabel("pLength: %s", node_name_at(map, r.length.node).c_str());
    } else {
        KavoLabel("Length: %d", r.length.constant);
    }
    KavoLabel("accessMode: %s", access_text(r.access_mode));
    KavoLabel("pPort: %s", node_name_at(map, r.port).c_str());
}

void draw_int_representation_info(const std::optional<GenicamIntRepresentation>& r) {
    // The order must follow the enum's values. It is not interchangeable with the table for
    // floats: "PureNumber" is code 3 here but code 2 there.
    static const char* const texts[] = {"Representation: Linear",      "Representation: Logarithmic",
                                        "Representation: Boolean",     "Representation: PureNumber",
                                        "Representation: HexNumber",   "Representation: IPV4Address",
                                        "Representation: MACAddress"};
    // An unset representation becomes -1, which the range test rejects together with codes past
    // the table, so neither draws a row.
    const i32 code = r ? static_cast<i32>(*r) : -1;
    if (code >= 0 && code < 7) {
        KavoLabel("%s", texts[code]);
    }
}

// Decides whether a node's row may be drawn now. Returning true opens nothing, so callers have no
// closing call to make; on false they must draw nothing more for the node.
bool begin_node_gui(const std::string& label, const GenicamNodeBase& node, GenicamAccess& a,
                    const std::string& filter) {
    // The first reference that fails to resolve puts an inactive row with busy dots in the node's
    // place, and the later ones are not asked for on this pass. As this comes before the filter, a
    // waiting node is shown even if its label does not match.
    for (const GenicamOptionalRef* ref : {&node.is_implemented(), &node.is_available(), &node.is_locked()}) {
        if (*ref && resolve_nl_int_val(a, (*ref)->index).failed) {
            KavoInactiveTreeNode((label + busy_dots_text()).c_str());
            return false;
        }
    }
    // The match ignores case and covers the whole label, type suffix included: the filter "STRING"
    // finds each node labelled "Name [string]". An empty filter lets everything through.
    if (!filter.empty() && !str_contains(str_to_lower(label.c_str()).c_str(), str_to_lower(filter.c_str()).c_str())) {
        return false;
    }
    return true;
}

// The " [string]" suffix serves the filter and the waiting row; the value row shows the bare name.
// A constant is printed without any resolving, while a node value can still fail and then gets the
// grey row.
void draw_string_node_gui(const GenicamString& node, GenicamAccess& a, const std::string& filter) {
    const std::string& name = genicam_shown_name(node);
    if (!begin_node_gui(name + " [string]", node, a, filter)) {
        return;
    }
    if (node.value.source == GenicamValueSource::Constant) {
        KavoLabel("%s: %s", name.c_str(), text(node.value.constant).c_str());
        return;
    }
    const GenicamValue<std::string> v = resolve_nl_string_val(a, node.value.node.index);
    if (v.failed) {
        grey("(%s: not available)", name.c_str());
    } else {
        KavoLabel("%s: %s", name.c_str(), v.value.c_str());
    }
}

// The register is itself the source of the value, so its own place in the node index has to be
// passed in; the record is used here only for its name and its references.
void draw_string_reg_node_gui(const GenicamRegister& node, i64 index, GenicamAccess& a, const std::string& filter) {
    const std::string& name = genicam_shown_name(node);
    if (!begin_node_gui(name + " [string]", node, a, filter)) {
        return;
    }
    // The bytes up to the first zero, at most length - 1 of them.
    const GenicamValue<std::string> v = resolve_nl_string_val(a, index);
    if (v.failed) {
        grey("(%s: not available)", name.c_str());
    } else {
        KavoLabel("%s: %s", name.c_str(), v.value.c_str());
    }
}

// Draws one node and, for a category, its children by recursion. The entry must be an element of
// a.map.index itself, not a copy, because its position is computed from its address. The counter
// behind visits is shared by the whole walk, while depth belongs to the current branch.
void draw_node_gui(Config::GenicamSettings& settings, const GenicamNodeIndexEntry& entry, GenicamAccess& a,
                   const std::string& filter, int depth, int* visits) {
    // Caps the total work where the depth limit alone would not: a category that lists itself
    // twice doubles the calls per level, giving 1024 after ten levels. Once the budget is spent,
    // the remaining nodes are left out without a message.
    if (++*visits > kGenicamGuiMaxVisits) {
        return;
    }
    const GenicamNodeMap& map = a.map;
    switch (entry.kind) {
    case K::Category: {
        const auto* c = entry.as<GenicamCategory>();
        // Categories may refer back to one another, so this limit is what ends a cycle. It is
        // tested before the children are walked, and the grey row names the category where the
        // walk stopped.
        if (depth >= kGenicamGuiMaxCategoryDepth) {
            grey("(categories nested too deep: %s)", text(c->name).c_str());
            return;
        }
        auto children = [&] {
            for (const GenicamNodeRef& f : c->features) {
                if (f.index >= 0 && static_cast<std::size_t>(f.index) < map.index.size()) {
                    draw_node_gui(settings, map.index[static_cast<std::size_t>(f.index)], a, filter, depth + 1,
                                  visits);
                }
            }
        };
        // With a filter the category headings disappear and matches from the levels below form one
        // flat list, so nothing stays hidden in a closed branch. Without a filter, closed
        // categories stop the recursion.
        if (!filter.empty()) {
            children();
        } else if (ImGui::TreeNode(genicam_shown_name(*c).c_str())) {
            children();
            ImGui::TreePop();
        }
        return;
    }
    // The type given to as must be the record type that belongs to the case's kind.
    case K::Integer: draw_integer_node_gui(settings, *entry.as<GenicamInteger>(), a, filter, false); return;
    case K::Boolean: draw_boolean_node_gui(settings, *entry.as<GenicamBoolean>(), a, filter, false); return;
    case K::Command: draw_command_node_gui(settings, *entry.as<GenicamCommand>(), a, filter, false); return;
    case K::Enumeration:
        draw_enumeration_node_gui(settings, *entry.as<GenicamEnumeration>(), a, filter, false);
        return;
    case K::Float: draw_float_node_gui(settings, *entry.as<GenicamFloat>(), a, filter, false); return;
    case K::String: draw_string_node_gui(*entry.as<GenicamString>(), a, filter); return;
    case K::StringReg:
        // Subtracting the start of the index from the entry's address gives its position, which is
        // the value the register is resolved by.
        draw_string_reg_node_gui(*entry.as<GenicamRegister>(), &entry - map.index.data(), a, filter);
        return;
    default:
        // Relies on the enum's order: kinds up to StructEntry are named in a grey row, while those
        // after it draw nothing.
        if (static_cast<i32>(entry.kind) <= static_cast<i32>(K::StructEntry)) {
            grey("(unhandled node type: %s)", genicam_node_kind_name(entry.kind));
        }
        return;
    }
}

// Entry point for one camera's panel, called once per frame; a null device draws nothing. The
// access object made here lives for this call alone and carries now to the editors and resolvers.
void draw_genicam_gui(GenicamDevice* device, Config::GenicamSettings& settings, r64 now) {
    if (device == nullptr) {
        return;
    }
    GenicamAccess a{device->node_map, device->read_requests, &device->write_requests, now};
    const GenicamNodeMap& map = device->node_map;
    // The settings' address separates panels whose rows have the same labels. It must stay the
    // same between frames, or ImGui would forget which tree nodes are open. The only early return
    // lies before this push, so PopID is always reached.
    ImGui::PushID(&settings);
    draw_controlled(settings, settings.integer_configs, map.integers, a, draw_integer_node_gui);
    draw_controlled(settings, settings.boolean_configs, map.booleans, a, draw_boolean_node_gui);
    draw_controlled(settings, settings.command_configs, map.commands, a, draw_command_node_gui);
    draw_controlled(settings, settings.enumeration_configs, map.enumerations, a, draw_enumeration_node_gui);
    draw_controlled(settings, settings.float_configs, map.floats, a, draw_float_node_gui);
    if (ImGui::TreeNode("All Settings")) {
        KavoInputText("Filter", &device->filter_text);
        // Starts from zero on each draw, and the one budget covers all the features below.
        int visits = 0;
        for (const GenicamCategory& c : map.categories) {
            // "Root" gets no heading of its own; its features are drawn straight under "All
            // Settings", which is why they start at depth 1.
            if (c.name != "Root") {
                continue;
            }
            for (const GenicamNodeRef& f : c.features) {
                if (f.index >= 0 && static_cast<std::size_t>(f.index) < map.index.size()) {
                    draw_node_gui(settings, map.index[static_cast<std::size_t>(f.index)], a, device->filter_text, 1,
                                  &visits);
                }
            }
        }
        ImGui::TreePop();
    }
    if (ImGui::TreeNode("Advanced")) {
        if (ImGui::TreeNode("Read Requests")) {
            // Runs after the feature rows, so a click on Clear cannot remove requests while those
            // rows are still being resolved in this frame.
            draw_read_requests(device->read_requests);
            ImGui::TreePop();
        }
        if (ImGui::TreeNode("Write Requests")) {
            draw_write_requests(device->write_requests);
            ImGui::TreePop();
        }
        if (ImGui::TreeNode("XML Info")) {
            draw_xml_info(*device);
            ImGui::TreePop();
        }
        ImGui::TreePop();
    }
    ImGui::PopID();
}

} // namespace Kavo
