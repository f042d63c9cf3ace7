#pragma once
// GenICam formulas: the expressions of SwissKnife, IntSwissKnife, Converter
// and IntConverter nodes, compiled once when a camera's description is read
// into a flat postfix list with every name bound, then evaluated on 64-bit
// integers (Int* nodes) or doubles each time the node is read or written.
//
// The language: numbers (decimal; "0x" hexadecimal), variable, constant and
// expression names (letters, digits, "_" and "."), E and PI, brackets, "(-5)"
// as a negative literal, the prefix operators "~" and SGN NEG ATAN COS SIN TAN
// ABS EXP LN LG SQRT TRUNC FLOOR CEIL ROUND ASIN ACOS, and the binary
// operators by rank (tightest first): "**"; "*" "/" "%"; "+" "-"; "<<" ">>";
// "<" ">" "<=" ">="; "=" "<>"; "&"; "^"; "|"; "&&"; "||"; "?" ":". Equal
// ranks group from the left; prefix operators bind tighter than any binary
// one. Bytes that start no token are skipped ("!=" reads as "=").
//
// Camera descriptions are outside input: a formula that cannot be compiled is
// refused with its message, expression expansion is bounded, and evaluation
// never traps (division by zero, overflowing casts, missing operands fail the
// evaluation with a logged message and no value).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/types.h"

namespace Kavo {

enum class GenicamFormulaOpKind : i32 {
    PVariable = 0,
    Constant = 1,
    LeftBracket = 2,
    RightBracket = 3,
    Addition = 4,
    Subtraction = 5,
    Multiplication = 6,
    Division = 7,
    Power = 8,
    Remainder = 9,
    BitwiseAnd = 10,
    BitwiseOr = 11,
    BitwiseXor = 12,
    BitwiseNot = 13,
    LogicalAnd = 14,
    LogicalOr = 15,
    NotEqual = 16,
    Equals = 17,
    GreaterThan = 18,
    LessThan = 19,
    GreaterOrEqualThan = 20,
    LessOrEqualThan = 21,
    ShiftLeft = 22,
    ShiftRight = 23,
    ConditionalQuestionMark = 24,
    ConditionalColon = 25,
    SGN = 26,
    NEG = 27,
    ATAN = 28,
    COS = 29,
    SIN = 30,
    TAN = 31,
    ABS = 32,
    EXP = 33,
    LN = 34,
    LG = 35,
    SQRT = 36,
    TRUNC = 37,
    FLOOR = 38,
    CEIL = 39,
    ROUND = 40,
    ASIN = 41,
    ACOS = 42,
};

struct GenicamFormulaOp {
    GenicamFormulaOpKind kind = GenicamFormulaOpKind::Constant;
    u64 variable_index = 0; // PVariable: position in the variable list
    i64 int_value = 0;      // Constant in integer mode
    r64 float_value = 0.0;  // Constant in floating mode; E and PI in both
};
using GenicamFormulaOpList = std::vector<GenicamFormulaOp>;

// The names and texts are views, as a node record's are (into the text of the
// model that holds them, or literals).
struct GenicamFormulaVariable {
    std::string_view name;
    std::string_view node; // the name of the node whose value the variable takes
    i32 index = -1;        // that node's place in the node index once resolved
    u32 node_hash = 0;     // genicam_name_hash(node) when the load took it, else 0
};
// A named constant: intValue for Int* nodes, floatValue for the others.
struct GenicamFormulaConstant {
    std::string_view name;
    i64 intValue = 0;
    r64 floatValue = 0.0;
};
struct GenicamFormulaExpression {
    std::string_view name;
    std::string_view text;
};

// A working formula text grows by each expression it expands; past this many
// bytes the formula is refused (an expression using itself never ends).
constexpr std::size_t kGenicamMaxFormulaBytes = 64 * 1024;

// The kind's display name ("PVariable", "Addition", ...).
const char* formula_op_kind_name(GenicamFormulaOpKind kind);

// A GenICam integer text: "0x" hexadecimal into 64 bits (more than 16 digits or
// 2^63 and above refused with a logged message), else a decimal 32-bit number
// clamped to its range and widened.
std::optional<i64> parse_genicam_int(std::string_view text);

// The tokens of a formula in source order (brackets included). Integer mode
// when intConstants is given, floating mode when floatConstants is; a number
// with neither is refused. Nothing when the formula is refused (logged).
std::optional<GenicamFormulaOpList> parse_formula_to_op_list(std::string_view formula,
                                                             const std::vector<GenicamFormulaVariable>& variables,
                                                             const std::vector<GenicamFormulaConstant>* intConstants,
                                                             const std::vector<GenicamFormulaConstant>* floatConstants,
                                                             const std::vector<GenicamFormulaExpression>& expressions);

// The formula compiled to postfix order (no brackets unless one was never
// closed). Nothing when it is refused.
std::optional<GenicamFormulaOpList> parse_swiss_knife_formula(std::string_view formula,
                                                              const std::vector<GenicamFormulaVariable>& variables,
                                                              const std::vector<GenicamFormulaConstant>* intConstants,
                                                              const std::vector<GenicamFormulaConstant>* floatConstants,
                                                              const std::vector<GenicamFormulaExpression>& expressions);

// Evaluation with one value per variable of the list the formula was compiled
// with (valueCount of them). Nothing when the evaluation fails (logged).
std::optional<i64> evaluate_op_list_i64(const GenicamFormulaOpList& ops, const i64* values, std::size_t valueCount);
std::optional<r64> evaluate_op_list_r64(const GenicamFormulaOpList& ops, const r64* values, std::size_t valueCount);

} // namespace Kavo
