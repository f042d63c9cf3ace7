/*
 * Compiles arithmetic formulas from a camera's description into operator lists and evaluates those
 * lists as 64-bit integers or doubles. The tokenizer turns text into tokens, resolving names
 * against the tables the caller passes and splicing named expressions into the text as it goes.
 * The shunting yard puts the tokens in postfix order, and an evaluator walks that list over a
 * value stack until one result is left. Failures are logged and come back as an empty optional. A
 * list refers to its variables by index, so evaluation needs the values in the order of the
 * variable table used at compile time.
 */
#include "modules/video_capture/genicam/genicam_formula.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory_resource>
#include <vector>

#include "utils/log.h"

namespace Kavo {

namespace {

using Kind = GenicamFormulaOpKind;

constexpr r64 kFormulaE = 2.718281828459045;
constexpr r64 kFormulaPi = 3.141592653589793;
// Doubles closer than this count as equal (1000 machine epsilons).
constexpr r64 kTolerance = 2.220446049250313e-13;

// Views, measured when the parser is compiled: a name is matched against
// every function's, for every name of every formula.
struct Function {
    std::string_view name;
    Kind kind;
};
// Names are compared whole and case-sensitively: "SIN" matches here, while "sin" and "SIN2" fall
// through to the variables, constants and expressions.
constexpr Function kFunctions[] = {
    {"SGN", Kind::SGN},     {"NEG", Kind::NEG},     {"ATAN", Kind::ATAN},   {"COS", Kind::COS},
    {"SIN", Kind::SIN},     {"TAN", Kind::TAN},     {"ABS", Kind::ABS},     {"EXP", Kind::EXP},
    {"LN", Kind::LN},       {"LG", Kind::LG},       {"SQRT", Kind::SQRT},   {"TRUNC", Kind::TRUNC},
    {"FLOOR", Kind::FLOOR}, {"CEIL", Kind::CEIL},   {"ROUND", Kind::ROUND}, {"ASIN", Kind::ASIN},
    {"ACOS", Kind::ACOS},
};

// Relies on the order of the enum: every function kind must lie between SGN and ACOS, and a new
// one placed outside that range would not be treated as a prefix operator.
bool is_prefix(Kind k) { return k == Kind::BitwiseNot || (k >= Kind::SGN && k <= Kind::ACOS); }

// Also a range test on the enum's order. BitwiseNot lies inside the range but takes one operand,
// so it is excluded by hand. Both halves of the conditional count as binary, which lets the
// shunting yard order them by rank like the rest.
bool is_binary(Kind k) {
    return (k >= Kind::Addition && k <= Kind::ConditionalColon && k != Kind::BitwiseNot);
}

// A smaller rank binds tighter, so Power (1) is applied before Multiplication (2) and Addition
// (3). Kinds without a rank give 0; the shunting yard compares ranks of binary operators alone, so
// that 0 does not take part in the ordering.
int rank(Kind k) {
    switch (k) {
    case Kind::Power: return 1;
    case Kind::Multiplication:
    case Kind::Division:
    case Kind::Remainder: return 2;
    case Kind::Addition:
    case Kind::Subtraction: return 3;
    case Kind::ShiftLeft:
    case Kind::ShiftRight: return 4;
    case Kind::GreaterThan:
    case Kind::LessThan:
    case Kind::GreaterOrEqualThan:
    case Kind::LessOrEqualThan: return 5;
    case Kind::NotEqual:
    case Kind::Equals: return 6;
    case Kind::BitwiseAnd: return 7;
    case Kind::BitwiseXor: return 8;
    case Kind::BitwiseOr: return 9;
    case Kind::LogicalAnd: return 10;
    case Kind::LogicalOr: return 11;
    case Kind::ConditionalQuestionMark:
    case Kind::ConditionalColon: return 12;
    default: return 0;
    }
}

bool is_name_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
// The dot belongs to a name, so "Gain.Min" is looked up as one name and not as two.
bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9') || c == '.'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Covers hexadecimal digits and the lower-case x, so "0x1F" is read as a single run. A sign is not
// part of a run.
bool is_number_char(char c) {
    return is_digit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f') || c == 'x' || c == '.';
}

GenicamFormulaOp op(Kind kind) {
    GenicamFormulaOp o;
    o.kind = kind;
    return o;
}

// The cast failure text of the checked conversions, without ending the process.
void log_cast_failure(int line, const char* value) {
    KAVO_LOG_ERROR("[genicam_formula.cpp:%d] Unable to cast %s to i64", line, value);
}

// Hexadecimal after "0x": "-" and blanks skipped, other characters count as 0.
std::optional<i64> parse_genicam_hex(std::string_view digits) {
    // Unsigned, because sixteen digits fill all 64 bits; the range of i64 is checked once the
    // digits are read. For "1F" the value goes 1, then 1 * 16 + 15 = 31. No digits at all give 0.
    u64 value = 0;
    int count = 0;
    for (char c : digits) {
        if (c == '-' || c == ' ' || c == '\t') {
            continue;
        }
        int d = 0;
        if (c >= '0' && c <= '9') {
            d = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            d = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            d = c - 'A' + 10;
        }
        // Leading zeros count as digits too. Past sixteen, the shift below would push the first
        // digits out of the 64 bits unnoticed.
        if (++count > 16) {
            KAVO_LOG_ERROR("Refused hexadecimal number of more than 16 digits: 0x%.*s",
                           static_cast<int>(std::min<std::size_t>(digits.size(), 128)), digits.data());
            return std::nullopt;
        }
        value = (value << 4) | static_cast<u64>(d);
    }
    // Sixteen digits can still exceed i64: 0x7FFFFFFFFFFFFFFF is accepted, 0x8000000000000000 is
    // refused and does not turn into a negative number.
    if (value > static_cast<u64>(std::numeric_limits<i64>::max())) {
        char text[32];
        std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(value));
        log_cast_failure(__LINE__, text);
        return std::nullopt;
    }
    return static_cast<i64>(value);
}

// A decimal 32-bit reading: blanks and a sign, digits up to the first other
// byte, clamped to the 32-bit range.
i64 parse_decimal_i32(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    i64 value = 0;
    for (; i < text.size() && is_digit(text[i]); ++i) {
        value = value * 10 + (text[i] - '0');
        // The cap is one above INT_MAX so that the most negative value survives: "-2147483648"
        // reaches 2147483648 here and is negated to INT_MIN. Capping on each digit also keeps the
        // i64 from overflowing on a long run.
        if (value > i64{INT_MAX} + 1) {
            value = i64{INT_MAX} + 1; // stays clamped however many digits follow
        }
    }
    value = negative ? -value : value;
    // Brings the positive side down to INT_MAX, so "3000000000" gives 2147483647. Text without
    // leading digits gives 0, and "12.5" gives 12.
    return std::max<i64>(INT_MIN, std::min<i64>(INT_MAX, value));
}

struct Resolved {
    bool ok = true;
    std::optional<GenicamFormulaOp> token; // nothing for a skipped or expanded name
};

// Splits one formula into tokens. It keeps views of and references to what the caller passes, so
// the formula and the tables must outlive it. An instance serves a single run, since the count of
// unknown names and the expanded text are not reset.
class Tokenizer {
public:
    Tokenizer(std::string_view formula, const std::vector<GenicamFormulaVariable>& variables,
              const std::vector<GenicamFormulaConstant>* intConstants,
              const std::vector<GenicamFormulaConstant>* floatConstants,
              const std::vector<GenicamFormulaExpression>& expressions)
        : text(formula), variables(variables), intConstants(intConstants), floatConstants(floatConstants),
          expressions(expressions) {}

    // Hands each token to sink(const GenicamFormulaOp&) in source order; false
    // when the formula is refused (logged).
    template <typename Sink> bool run(Sink&& sink) {
        std::size_t at = 0;
        // The size is read again on each pass because resolving a name may lengthen the text. Each
        // branch moves the position forward by at least one byte.
        while (at < text.size()) {
            const char c = text[at];
            if (is_name_start(c)) {
                std::size_t end = at;
                while (end < text.size() && is_name_char(text[end])) {
                    ++end;
                }
                // A view into the working text: resolveName uses it only
                // before an expansion grows the text.
                const std::string_view name(text.data() + at, end - at);
                std::optional<GenicamFormulaOp> token;
                if (!resolveName(name, end, &token)) {
                    return false;
                }
                if (token) {
                    sink(*token);
                }
                // After an expansion the byte at this position is the inserted left bracket, so
                // the expression's text is tokenized next, and names inside it are resolved in
                // their turn.
                at = end;
            } else if (is_digit(c)) {
                std::size_t end = at;
                while (end < text.size() && is_number_char(text[end])) {
                    ++end;
                }
                std::optional<GenicamFormulaOp> number = readNumber(text.substr(at, end - at), false);
                if (!number) {
                    return false;
                }
                sink(*number);
                at = end;
            } else if (c == '(' && at + 1 < text.size() && text[at + 1] == '-') {
                std::size_t end = at + 2;
                while (end < text.size() && is_number_char(text[end])) {
                    ++end;
                }
                // The digits must run straight up to the right bracket: "(-5+1)" stops at the plus
                // and is refused, and so is "(-)", which has no digits.
                if (end >= text.size() || text[end] != ')' || end == at + 2) {
                    KAVO_LOG_ERROR("No matching right parenthesis for negative number");
                    return false;
                }
                std::optional<GenicamFormulaOp> number = readNumber(text.substr(at + 2, end - at - 2), true);
                if (!number) {
                    return false;
                }
                sink(*number);
                at = end + 1;
            } else {
                const std::size_t length = readOperator(at, sink);
                at += length;
            }
        }
        if (unhandled > kMaxUnhandledLogged) {
            KAVO_LOG_ERROR("... and %d more unhandled tokens in that formula", unhandled - kMaxUnhandledLogged);
        }
        return true;
    }

private:
    static constexpr int kMaxUnhandledLogged = 8;
    int unhandled = 0;

    // Looks a name up in a fixed order: functions, E and PI, variables, integer constants, float
    // constants, expressions. The first match wins, so a variable called "ABS" would be hidden by
    // the function. Returning true with no token means that the name was expanded or is unknown
    // and skipped; false refuses the whole formula.
    bool resolveName(std::string_view name, std::size_t end, std::optional<GenicamFormulaOp>* token) {
        for (const Function& f : kFunctions) {
            if (name == f.name) {
                *token = op(f.kind);
                return true;
            }
        }
        if (name == "E" || name == "PI") {
            GenicamFormulaOp constant = op(Kind::Constant);
            constant.float_value = name == "E" ? kFormulaE : kFormulaPi;
            *token = constant;
            return true;
        }
        for (std::size_t i = 0; i < variables.size(); ++i) {
            if (variables[i].name == name) {
                GenicamFormulaOp variable = op(Kind::PVariable);
                // The index into the variable table stands for the name from here on; the
                // evaluators use it to pick from the values they are given.
                variable.variable_index = i;
                *token = variable;
                return true;
            }
        }
        for (const auto* constants : {intConstants, floatConstants}) {
            if (constants == nullptr) {
                continue;
            }
            for (const GenicamFormulaConstant& k : *constants) {
                if (k.name == name) {
                    GenicamFormulaOp constant = op(Kind::Constant);
                    // Tells the two tables apart by address, which decides the field that is
                    // filled. The integer evaluator reads int_value, the double one float_value.
                    if (constants == intConstants) {
                        constant.int_value = k.intValue;
                    } else {
                        constant.float_value = k.floatValue;
                    }
                    *token = constant;
                    return true;
                }
            }
        }
        for (const GenicamFormulaExpression& e : expressions) {
            if (e.name == name) {
                // The limit is also what ends an expression that refers to itself. Each expansion
                // adds at least the two brackets, so even an empty expression cannot repeat
                // forever. The check comes before the text grows.
                if (text.size() + e.text.size() + 2 > kGenicamMaxFormulaBytes) {
                    KAVO_LOG_ERROR("Refused formula: its expressions expand past %zu bytes (an expression using "
                                   "itself?)",
                                   kGenicamMaxFormulaBytes);
                    return false;
                }
                // The first expansion makes the working text a copy of our own.
                if (grown.data() != text.data()) {
                    grown.assign(text);
                }
                // The three pieces go in at the same position, hence in reverse order. With A
                // standing for "X+1", the text "A*2" becomes "A(X+1)*2", and scanning goes on at
                // the bracket after the A. The brackets keep the expression together, so the
                // result is (X+1)*2 and not X+1*2.
                grown.insert(end, ")");
                grown.insert(end, e.text);
                grown.insert(end, "(");
                // Inserting may have moved the string's storage, so the view must be taken again
                // before anything reads the text. The name passed in may point to freed memory
                // from here on.
                text = grown;
                return true;
            }
        }
        // The formula comes from the camera: its text is cut in the message, and
        // only the first few unknown names of one formula are logged.
        if (++unhandled > kMaxUnhandledLogged) {
            return true;
        }
        KAVO_LOG_ERROR("Unhandled token: \"%.*s\" (in formula: %.*s%s)",
                       static_cast<int>(std::min<std::size_t>(name.size(), 128)), name.data(),
                       static_cast<int>(std::min<std::size_t>(text.size(), 256)), text.data(),
                       text.size() > 256 ? "..." : "");
        return true;
    }

    std::optional<GenicamFormulaOp> readNumber(std::string_view run, bool negate) {
        GenicamFormulaOp constant = op(Kind::Constant);
        // Whether a table pointer is given selects the number format, even when the table is
        // empty; the integer table takes precedence if both are given. With neither, a formula
        // holding any literal number is refused.
        if (intConstants != nullptr) {
            std::optional<i64> value = parse_genicam_int(run);
            if (!value) {
                return std::nullopt;
            }
            // Negates in unsigned arithmetic, which wraps and has no overflow to run into:
            // "(-0x10)" gives -16.
            constant.int_value = negate ? static_cast<i64>(0ull - static_cast<u64>(*value)) : *value;
        } else if (floatConstants != nullptr) {
            // Bounded copy: strtod must not read on past the run ("1e+5" is
            // the number 1e and then + 5).
            const r64 value = std::strtod(std::string(run).c_str(), nullptr);
            constant.float_value = negate ? -value : value;
        } else {
            KAVO_LOG_ERROR("Error parsing constants in GigE XML");
            return std::nullopt;
        }
        return constant;
    }

    // One operator token (or none for a skipped byte); the bytes consumed.
    template <typename Sink> std::size_t readOperator(std::size_t at, Sink& sink) {
        const char c = text[at];
        // At the last byte the lookahead is a zero character, which matches no second half of an
        // operator, so the one-character form is chosen.
        const char n = at + 1 < text.size() ? text[at + 1] : '\0';
        auto emit = [&](Kind k, std::size_t length) {
            sink(op(k));
            return length;
        };
        // The two-character forms are tested first; otherwise "**" would come out as two
        // multiplications. "<>" means not equal, and a single "=" is a comparison.
        switch (c) {
        case '*': return n == '*' ? emit(Kind::Power, 2) : emit(Kind::Multiplication, 1);
        case '&': return n == '&' ? emit(Kind::LogicalAnd, 2) : emit(Kind::BitwiseAnd, 1);
        case '|': return n == '|' ? emit(Kind::LogicalOr, 2) : emit(Kind::BitwiseOr, 1);
        case '<':
            if (n == '<') return emit(Kind::ShiftLeft, 2);
            if (n == '>') return emit(Kind::NotEqual, 2);
            if (n == '=') return emit(Kind::LessOrEqualThan, 2);
            return emit(Kind::LessThan, 1);
        case '>':
            if (n == '>') return emit(Kind::ShiftRight, 2);
            if (n == '=') return emit(Kind::GreaterOrEqualThan, 2);
            return emit(Kind::GreaterThan, 1);
        case '(': return emit(Kind::LeftBracket, 1);
        case ')': return emit(Kind::RightBracket, 1);
        case '+': return emit(Kind::Addition, 1);
        case '-': return emit(Kind::Subtraction, 1);
        case '/': return emit(Kind::Division, 1);
        case '%': return emit(Kind::Remainder, 1);
        case '^': return emit(Kind::BitwiseXor, 1);
        case '~': return emit(Kind::BitwiseNot, 1);
        case '=': return emit(Kind::Equals, 1);
        case '?': return emit(Kind::ConditionalQuestionMark, 1);
        case ':': return emit(Kind::ConditionalColon, 1);
        default: return 1; // blanks, "!", ",", bytes above 127: skipped
        }
    }

    // The working text: the formula, or once an expression is expanded, grown
    // (the copy the expansions grow).
    std::string_view text;
    std::string grown;
    const std::vector<GenicamFormulaVariable>& variables;
    const std::vector<GenicamFormulaConstant>* intConstants;
    const std::vector<GenicamFormulaConstant>* floatConstants;
    const std::vector<GenicamFormulaExpression>& expressions;
};

// The tolerance is absolute, not relative. Near 1 it absorbs rounding, so 0.1 + 0.2 equals 0.3,
// but from 1024 up neighbouring doubles are already 2^-42 (about 2.27e-13) apart and finite values
// match just when identical. NaN is near nothing.
bool near(r64 a, r64 b) { return std::fabs(a - b) < kTolerance; }

// A double as a 64-bit integer toward zero, or nothing (logged) outside
// [-2^63, 2^63) or NaN.
std::optional<i64> to_i64(r64 v) {
    constexpr r64 lo = -9223372036854775808.0;
    constexpr r64 hi = 9223372036854775808.0;
    // Written as a negated range so that NaN, for which both comparisons are false, is refused as
    // well. The upper bound is exclusive because 2^63 is exact as a double while the largest i64
    // is not. The cast of a value outside the range would be undefined.
    if (!(v >= lo && v < hi)) {
        char text[64];
        std::snprintf(text, sizeof text, "%f", v);
        log_cast_failure(__LINE__, text);
        return std::nullopt;
    }
    return static_cast<i64>(v);
}

template <typename T> class ValueStack {
public:
    void push(T v) { values.push_back(v); }
    // Returns false on an empty stack and leaves the target untouched; the steps turn that into
    // the missing-operand failure.
    bool pop(T* v) {
        if (values.empty()) {
            return false;
        }
        *v = values.back();
        values.pop_back();
        return true;
    }
    std::size_t size() const { return values.size(); }
    // Must not be called on an empty stack; evaluate checks the size first.
    T top() const { return values.back(); }

private:
    std::vector<T> values;
};

bool fail_missing_operand() {
    KAVO_LOG_ERROR("Invalid camera xml (an operator of a formula lacks its operands)");
    return false;
}

bool fail_bracket() {
    KAVO_LOG_ERROR("Invalid camera xml (parenthesis should have been stripped during parsing)");
    return false;
}

// Applies one list entry to the stack: operands are popped and the result is pushed. False ends
// the evaluation, with the reason already logged.
bool integer_step(const GenicamFormulaOp& o, const i64* values, std::size_t count, ValueStack<i64>& stack) {
    switch (o.kind) {
    case Kind::PVariable:
        if (o.variable_index >= count) {
            KAVO_LOG_ERROR("Invalid camera xml (a formula variable has no value)");
            return false;
        }
        stack.push(values[o.variable_index]);
        return true;
    case Kind::Constant: stack.push(o.int_value); return true;
    case Kind::LeftBracket:
    case Kind::RightBracket: return fail_bracket();
    // Nothing to do yet: "a ? b : c" compiles to a b ? c :, so the work waits for the colon, which
    // finds all three values on the stack.
    case Kind::ConditionalQuestionMark: return true;
    default: break;
    }
    if (o.kind == Kind::ConditionalColon) {
        // Popped in reverse of the order in the formula. Both alternatives have been computed by
        // now, so a failure in either ends the evaluation, whichever one the condition would
        // choose.
        i64 otherwise = 0, then = 0, condition = 0;
        if (!stack.pop(&otherwise) || !stack.pop(&then) || !stack.pop(&condition)) {
            return fail_missing_operand();
        }
        stack.push(condition != 0 ? then : otherwise);
        return true;
    }
    if (is_prefix(o.kind)) {
        i64 x = 0;
        if (!stack.pop(&x)) {
            return fail_missing_operand();
        }
        switch (o.kind) {
        case Kind::BitwiseNot: stack.push(~x); return true;
        // Zero counts as positive here: SGN of 0 is 1.
        case Kind::SGN: stack.push(x < 0 ? -1 : 1); return true;
        case Kind::NEG: stack.push(static_cast<i64>(0ull - static_cast<u64>(x))); return true;
        default:
            KAVO_LOG_ERROR("Invalid camera xml (only valid for real-valued swiss knives)");
            return false;
        }
    }
    i64 r = 0, l = 0;
    // The right operand was pushed last and comes off first. For 7 - 2 this gives r = 2 and l = 7;
    // swapping the two pops would turn every subtraction, division, shift and ordering around.
    if (!stack.pop(&r) || !stack.pop(&l)) {
        return fail_missing_operand();
    }
    // Addition, subtraction and multiplication run on the unsigned copies, where overflow wraps
    // around; on signed values it would be undefined behaviour.
    const u64 ul = static_cast<u64>(l), ur = static_cast<u64>(r);
    switch (o.kind) {
    case Kind::Addition: stack.push(static_cast<i64>(ul + ur)); return true;
    case Kind::Subtraction: stack.push(static_cast<i64>(ul - ur)); return true;
    case Kind::Multiplication: stack.push(static_cast<i64>(ul * ur)); return true;
    case Kind::Division:
    case Kind::Remainder:
        // The smallest i64 divided by -1 has no i64 result and, like a zero divisor, can stop the
        // process with a hardware trap; the remainder is affected in the same way. Otherwise the
        // quotient is cut toward zero: -7 / 3 is -2 and the remainder -1.
        if (r == 0 || (l == std::numeric_limits<i64>::min() && r == -1)) {
            KAVO_LOG_ERROR("Invalid camera xml (integer division of %lld by %lld in a formula)",
                           static_cast<long long>(l), static_cast<long long>(r));
            return false;
        }
        stack.push(o.kind == Kind::Division ? l / r : l % r);
        return true;
    case Kind::Power: {
        // Goes through doubles, so results above 2^53 may lose their low bits. A fraction is cut
        // off, 2 ** -1 giving 0, and a result outside i64, such as 0 ** -1 (infinity), fails the
        // formula.
        std::optional<i64> p = to_i64(std::pow(static_cast<r64>(l), static_cast<r64>(r)));
        if (!p) {
            return false;
        }
        stack.push(*p);
        return true;
    }
    case Kind::BitwiseAnd: stack.push(l & r); return true;
    case Kind::BitwiseOr: stack.push(l | r); return true;
    case Kind::BitwiseXor: stack.push(l ^ r); return true;
    case Kind::LogicalAnd: stack.push(l != 0 && r != 0); return true;
    case Kind::LogicalOr: stack.push(l != 0 || r != 0); return true;
    case Kind::Equals: stack.push(l == r); return true;
    case Kind::NotEqual: stack.push(l != r); return true;
    case Kind::GreaterThan: stack.push(l > r); return true;
    case Kind::LessThan: stack.push(l < r); return true;
    case Kind::GreaterOrEqualThan: stack.push(l >= r); return true;
    case Kind::LessOrEqualThan: stack.push(l <= r); return true;
    // A negative count leaves the value as it is. Counts are taken modulo 64, since shifting by
    // the full width or more is undefined in C++: a count of 65 shifts by 1.
    case Kind::ShiftLeft: stack.push(r < 0 ? l : static_cast<i64>(ul << (r % 64))); return true;
    // Shifts the signed value, so the sign is kept: -8 >> 1 is -4.
    case Kind::ShiftRight: stack.push(r < 0 ? l : l >> (r % 64)); return true;
    default: return fail_missing_operand();
    }
}

// The double counterpart of integer_step, with the same stack discipline. Comparisons and logic
// push 1.0 or 0.0. Division by zero and functions outside their domain do not fail here; they push
// infinity or NaN, which can end up as the result.
bool float_step(const GenicamFormulaOp& o, const r64* values, std::size_t count, ValueStack<r64>& stack) {
    switch (o.kind) {
    case Kind::PVariable:
        if (o.variable_index >= count) {
            KAVO_LOG_ERROR("Invalid camera xml (a formula variable has no value)");
            return false;
        }
        stack.push(values[o.variable_index]);
        return true;
    case Kind::Constant: stack.push(o.float_value); return true;
    case Kind::LeftBracket:
    case Kind::RightBracket: return fail_bracket();
    case Kind::ConditionalQuestionMark: return true;
    default: break;
    }
    if (o.kind == Kind::ConditionalColon) {
        r64 otherwise = 0, then = 0, condition = 0;
        if (!stack.pop(&otherwise) || !stack.pop(&then) || !stack.pop(&condition)) {
            return fail_missing_operand();
        }
        // An exact test, unlike the logical operators below: a condition of 1e-14 selects the
        // first alternative, although && treats it as zero. NaN selects the first alternative too.
        stack.push(condition == 0.0 ? otherwise : then);
        return true;
    }
    if (is_prefix(o.kind)) {
        r64 x = 0;
        if (!stack.pop(&x)) {
            return fail_missing_operand();
        }
        r64 y = 0;
        switch (o.kind) {
        case Kind::BitwiseNot: {
            // Bit operations need an integer, so the fraction is dropped first: ~5.9 becomes ~5,
            // which is -6. A value outside i64 fails the formula.
            std::optional<i64> i = to_i64(x);
            if (!i) {
                return false;
            }
            y = static_cast<r64>(~*i);
            break;
        }
        case Kind::SGN: y = (x < 0.0 || std::isnan(x)) ? -1.0 : 1.0; break;
        case Kind::NEG: y = -x; break;
        case Kind::ATAN: y = std::atan(x); break;
        case Kind::COS: y = std::cos(x); break;
        case Kind::SIN: y = std::sin(x); break;
        case Kind::TAN: y = std::tan(x); break;
        case Kind::ABS: y = std::fabs(x); break;
        case Kind::EXP: y = std::exp(x); break;
        case Kind::LN: y = std::log(x); break;
        case Kind::LG: y = std::log10(x); break;
        case Kind::SQRT: y = std::sqrt(x); break;
        case Kind::TRUNC: y = std::trunc(x); break;
        case Kind::FLOOR: y = std::floor(x); break;
        case Kind::CEIL: y = std::ceil(x); break;
        case Kind::ROUND: y = std::round(x); break;
        case Kind::ASIN: y = std::asin(x); break;
        case Kind::ACOS: y = std::acos(x); break;
        default: return fail_missing_operand();
        }
        stack.push(y);
        return true;
    }
    r64 r = 0, l = 0;
    if (!stack.pop(&r) || !stack.pop(&l)) {
        return fail_missing_operand();
    }
    // Shared path of the three bit operators: both operands are cut to i64, combined and converted
    // back, so 6.7 & 3.2 is 6 & 3 = 2. Either one outside the i64 range ends the evaluation.
    auto bitwise = [&](auto combine) {
        std::optional<i64> ir = to_i64(r);
        if (!ir) {
            return false;
        }
        std::optional<i64> il = to_i64(l);
        if (!il) {
            return false;
        }
        stack.push(static_cast<r64>(combine(*il, *ir)));
        return true;
    };
    switch (o.kind) {
    case Kind::Addition: stack.push(l + r); return true;
    case Kind::Subtraction: stack.push(l - r); return true;
    case Kind::Multiplication: stack.push(l * r); return true;
    case Kind::Division: stack.push(l / r); return true;
    case Kind::Power: stack.push(std::pow(l, r)); return true;
    case Kind::Remainder: stack.push(std::fmod(l, r)); return true;
    case Kind::BitwiseAnd: return bitwise([](i64 a, i64 b) { return a & b; });
    case Kind::BitwiseOr: return bitwise([](i64 a, i64 b) { return a | b; });
    case Kind::BitwiseXor: return bitwise([](i64 a, i64 b) { return a ^ b; });
    case Kind::LogicalAnd: stack.push((near(l, 0.0) || near(r, 0.0)) ? 0.0 : 1.0); return true;
    case Kind::LogicalOr: stack.push((!near(l, 0.0) || !near(r, 0.0)) ? 1.0 : 0.0); return true;
    case Kind::Equals: stack.push(near(l, r) ? 1.0 : 0.0); return true;
    case Kind::NotEqual: stack.push(near(l, r) ? 0.0 : 1.0); return true;
    case Kind::GreaterThan: stack.push(l > r ? 1.0 : 0.0); return true;
    case Kind::LessThan: stack.push(l < r ? 1.0 : 0.0); return true;
    case Kind::GreaterOrEqualThan: stack.push(l >= r ? 1.0 : 0.0); return true;
    case Kind::LessOrEqualThan: stack.push(l <= r ? 1.0 : 0.0); return true;
    // Shifts scale by a power of two and do not truncate: 5 >> 1 is 2.5, and a fractional count is
    // honoured. A negative or NaN count leaves the value unchanged.
    case Kind::ShiftLeft: stack.push((r < 0.0 || std::isnan(r)) ? l : l * std::pow(2.0, r)); return true;
    case Kind::ShiftRight: stack.push((r < 0.0 || std::isnan(r)) ? l : l / std::pow(2.0, r)); return true;
    default: return fail_missing_operand();
    }
}

template <typename T, typename Step>
std::optional<T> evaluate(const GenicamFormulaOpList& ops, const T* values, std::size_t count, Step step) {
    ValueStack<T> stack;
    for (const GenicamFormulaOp& o : ops) {
        if (!step(o, values, count, stack)) {
            return std::nullopt;
        }
    }
    // A well-formed list reduces to a single value. An empty formula leaves none and "1 2" leaves
    // two; both are refused, which also guards the call to top.
    if (stack.size() != 1) {
        KAVO_LOG_ERROR("Invalid camera xml (a formula left %zu values instead of one)", stack.size());
        return std::nullopt;
    }
    return stack.top();
}

} // namespace

const char* formula_op_kind_name(GenicamFormulaOpKind kind) {
    // Indexed by the enum's value, so the entries must follow the enum's order; a kind added in
    // the middle there has to be added at the same place here.
    static const char* const names[] = {
        "PVariable", "Constant", "LeftBracket", "RightBracket", "Addition", "Subtraction", "Multiplication",
        "Division", "Power", "Remainder", "BitwiseAnd", "BitwiseOr", "BitwiseXor", "BitwiseNot", "LogicalAnd",
        "LogicalOr", "NotEqual", "Equals", "GreaterThan", "LessThan", "GreaterOrEqualThan", "LessOrEqualThan",
        "ShiftLeft", "ShiftRight", "ConditionalQuestionMark", "ConditionalColon", "SGN", "NEG", "ATAN", "COS",
        "SIN", "TAN", "ABS", "EXP", "LN", "LG", "SQRT", "TRUNC", "FLOOR", "CEIL", "ROUND", "ASIN", "ACOS"};
    const auto i = static_cast<std::size_t>(kind);
    return i < sizeof names / sizeof names[0] ? names[i] : "Unknown";
}

std::optional<i64> parse_genicam_int(std::string_view text) {
    // The prefix is recognised in lower case and at the very start. The two paths differ in range:
    // 0xB2D05E00 gives 3000000000, while the same number in decimal is clamped to 2147483647.
    // Decimal text cannot fail; hexadecimal can.
    if (text.size() >= 2 && text[0] == '0' && text[1] == 'x') {
        return parse_genicam_hex(text.substr(2));
    }
    return parse_decimal_i32(text);
}

// Returns the tokens in source order with their brackets. The evaluators expect postfix order and
// refuse brackets, so this list is not meant for them.
std::optional<GenicamFormulaOpList> parse_formula_to_op_list(std::string_view formula,
                                                             const std::vector<GenicamFormulaVariable>& variables,
                                                             const std::vector<GenicamFormulaConstant>* intConstants,
                                                             const std::vector<GenicamFormulaConstant>* floatConstants,
                                                             const std::vector<GenicamFormulaExpression>& expressions) {
    GenicamFormulaOpList tokens;
    tokens.reserve(formula.size()); // a token takes at least one byte (expansions may add more)
    if (!Tokenizer(formula, variables, intConstants, floatConstants, expressions)
             .run([&](const GenicamFormulaOp& t) { tokens.push_back(t); })) {
        return std::nullopt;
    }
    return tokens;
}

std::optional<GenicamFormulaOpList> parse_swiss_knife_formula(std::string_view formula,
                                                              const std::vector<GenicamFormulaVariable>& variables,
                                                              const std::vector<GenicamFormulaConstant>* intConstants,
                                                              const std::vector<GenicamFormulaConstant>* floatConstants,
                                                              const std::vector<GenicamFormulaExpression>& expressions) {
    // The tokens go straight into the shunting yard; its output and operator
    // stack start in a buffer on the stack (a formula's few dozen tokens fit),
    // so a compile allocates only the list it returns.
    std::array<std::byte, 4096> room;
    // Must be declared before the two vectors, which draw on it and have to be destroyed first.
    // When the buffer is used up it falls back to the heap. It does not reuse memory a vector
    // gives back on growing, hence the reservations below.
    std::pmr::monotonic_buffer_resource arena(room.data(), room.size());
    std::pmr::vector<GenicamFormulaOp> out(&arena);
    std::pmr::vector<GenicamFormulaOp> stack(&arena);
    out.reserve(std::min<std::size_t>(formula.size(), 48));
    stack.reserve(std::min<std::size_t>(formula.size(), 48));
    int unmatched = 0; // right brackets without a left one: logged once the formula is read whole
    const bool tokenized = Tokenizer(formula, variables, intConstants, floatConstants, expressions)
                               .run([&](const GenicamFormulaOp& t) {
        if (t.kind == Kind::PVariable || t.kind == Kind::Constant) {
            out.push_back(t);
        } else if (is_prefix(t.kind) || t.kind == Kind::LeftBracket) {
            stack.push_back(t);
        } else if (is_binary(t.kind)) {
            while (!stack.empty()) {
                const Kind top = stack.back().kind;
                // Pops whatever binds at least as tightly as the new operator, and any prefix
                // operator. In 1+2*3 the addition (3) stays below the multiplication (2), giving 1
                // 2 3 * +. Equal ranks are popped, so 8-3-2 becomes 8 3 - 2 - and yields 3.
                if (top == Kind::LeftBracket || (is_binary(top) && rank(top) > rank(t.kind))) {
                    break;
                }
                out.push_back(stack.back());
                stack.pop_back();
            }
            stack.push_back(t);
        } else if (t.kind == Kind::RightBracket) {
            bool matched = false;
            while (!stack.empty()) {
                const GenicamFormulaOp top = stack.back();
                stack.pop_back();
                // The left bracket is dropped, not output. A function in front of it stays on the
                // stack until the next binary operator, closing bracket or the end: SIN(x)*2
                // becomes x SIN 2 *.
                if (top.kind == Kind::LeftBracket) {
                    matched = true;
                    break;
                }
                out.push_back(top);
            }
            unmatched += matched ? 0 : 1;
        }
    });
    if (!tokenized) {
        return std::nullopt;
    }
    // A surplus right bracket is reported but does not refuse the formula; the list is still built
    // from the remaining tokens.
    for (; unmatched > 0; --unmatched) {
        KAVO_LOG_ERROR("Bad formula - mismatched parenthesis? (%.*s%s)",
                       static_cast<int>(std::min<std::size_t>(formula.size(), 256)), formula.data(),
                       formula.size() > 256 ? "..." : "");
    }
    // A left bracket that was not closed is moved into the output here as well, and evaluation
    // then refuses it: "(1+2" becomes 1 2 + ( and yields no value.
    while (!stack.empty()) {
        out.push_back(stack.back());
        stack.pop_back();
    }
    // Copies the result out of the arena, whose memory ends with this call.
    return GenicamFormulaOpList(out.begin(), out.end());
}

// The list must have been compiled with the integer constant table, since int_value is what gets
// read from its constants. A variable index at or beyond valueCount fails the evaluation and is
// not read.
std::optional<i64> evaluate_op_list_i64(const GenicamFormulaOpList& ops, const i64* values, std::size_t valueCount) {
    return evaluate<i64>(ops, values, valueCount, integer_step);
}

// Reads float_value from the constants, so it needs a list compiled with the float table and
// without the integer one, which would otherwise decide how literals are stored.
std::optional<r64> evaluate_op_list_r64(const GenicamFormulaOpList& ops, const r64* values, std::size_t valueCount) {
    return evaluate<r64>(ops, values, valueCount, float_step);
}

} // namespace Kavo
