// GenICam formulas: compiled lists, the integer and floating evaluators on
// the language's worked cases, and refusals of what a hostile description
// could hold.
#include "modules/video_capture/genicam/genicam_formula.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace Kavo {
namespace {

using Kind = GenicamFormulaOpKind;

// A variable is compiled to its position in this list, and the evaluators look its value up at the
// same position in the values array. Both orders must stay in step.
const std::vector<GenicamFormulaVariable> kVars = {{"VAR_0", "N0"}, {"VAR_1", "N1"}};
// Each constant carries an integer and a floating value. The integer list fills the second member,
// the floating list the third.
const std::vector<GenicamFormulaConstant> kIntConsts = {{"CONST_0", 0, 0.0}, {"CONST_1", 1, 0.0}};
const std::vector<GenicamFormulaConstant> kFloatConsts = {{"CONST_0", 0, 0.0}, {"CONST_1", 0, 1.0}};
// Evaluates to 1: the condition (0 ? 1 : 0) is 0, so the last branch (0 ? 0 : 1) is taken. Its
// nesting puts a conditional into all three places of another one.
const char* const kComplex = "((0 ? 1 : 0) ? (0 ? 1 : 0) : (0 ? 0 : 1))";

// An empty result can mean a refused compile or a failed evaluation; tests that need to tell them
// apart call the two steps themselves.
std::optional<i64> eval_int(const std::string& formula) {
    const std::vector<GenicamFormulaExpression> exprs = {{"EXPR_0", "0"}, {"EXPR_1", "1"}, {"EXPR_COMPLEX_1", kComplex}};
    // Which constant list is passed selects the mode: the integer list here, with null for the
    // floating one, compiles numbers for the i64 evaluator.
    const auto ops = parse_swiss_knife_formula(formula, kVars, &kIntConsts, nullptr, exprs);
    if (!ops) {
        return std::nullopt;
    }
    const i64 values[] = {0, 1};
    return evaluate_op_list_i64(*ops, values, 2);
}

// Several cases pin rules that differ from C. Powers group from the left, so 2 ** 3 ** 2 is 8 ** 2
// = 64 and not 512, and NEG binds tighter, so NEG 3 ** 2 is 9. A negative shift count leaves the
// value alone. A decimal number above the i32 range stops at 2147483647, while the same value in
// hex keeps all its bits. SGN(0) is 1. Inequality is written <>, and 1 != 1 gives 1, as 1 = 1
// does.
TEST(GenicamFormula, IntegerEvaluation) {
    struct Case {
        const char* formula;
        i64 result;
    };
    const Case cases[] = {
        {"17 / 3", 5},
        {"4 ** 2", 16},
        {"4 + 5 * 6", 34},
        {"11 % 5", 1},
        {"0x01 ^ 0x03", 2},
        {"~(0) = (1 - 2)", 1},
        {"~(0 - 1) = 0", 1},
        {"0 <> 0", 0},
        {"1 << (0 - 1)", 1},
        {"2 >> (0 - 1)", 2},
        {"0xF543FFA << 3", 2057437136},
        {"0xF543FFA >> 3", 32147455},
        {"0 ? 2 : 3", 3},
        {"(0 ? 1 : 0) ? 2 : 3", 3},
        {"0 ? 2 : (0 ? 1 : 5)", 5},
        {"SGN(1 - 3)", -1},
        {"NEG(1 - 3)", 2},
        {"( VAR_1 = 0 ) ? 1 : 2", 2},
        {"( CONST_0 = 0 ) ? 1 : 2", 1},
        {"EXPR_COMPLEX_1 + 2", 3},
        {"512 / (1<<9)", 1},
        {"((-1)=(-1))?(1?0:1):(-1)", 0},
        {"(-1000)-(-5)", -995},
        {"(((3=0)||(3=1))?((3=0)?10:10):((3=2)?10:0xffffffff))", 4294967295},
        {"(((2=0)||(2=1))?((2=0)?0x40124:0x40224):((2=2)?0x40324:0xffffffff))", 262948},
        {"( ( 0 <> 1 ) ? 255 : ( ( 12 > 12 ) && ( 1 = 1 ) ? ( 0xFFF << ( 12 - 12 ) ) : ( ( 16 > 16 ) && "
         "( 1 = 0 ) ? ( 0xFFFF << ( 16 - 16 ) ) : ( ( 1 << 8) -1 ) ) ) )",
         255},
        {"SGN(0)", 1},
        {"E + PI", 0},
        {"2 ** 3 ** 2", 64},
        {"NEG 3 ** 2", 9},
        {"~0 + 1", 0},
        {"4294967295", 2147483647},
        {"0xffffffff", 4294967295},
        {"1 + \n\r 2", 3},
        {"1 != 1", 1},
    };
    for (const Case& c : cases) {
        const auto result = eval_int(c.formula);
        // Stops the test before an empty result is dereferenced, and names the formula that
        // failed.
        ASSERT_TRUE(result) << c.formula;
        EXPECT_EQ(*result, c.result) << c.formula;
    }
}

// Results here show where the floating mode departs from the integer one. A right shift divides,
// so 5 >> 1 is 2.5. Equality and truth have a tolerance: 0.1 + 0.2 equals 0.3, and 1e-14 counts as
// false. A not-a-number result, such as the root of -1, has sign -1 but counts as true in a
// condition.
TEST(GenicamFormula, FloatingEvaluation) {
    const std::vector<GenicamFormulaVariable> vars = {{"VAR_0", ""}, {"VAR_1", ""}, {"CLOCK_FREQUENCY", ""},
                                                      {"INC0", ""},  {"MIN", ""},   {"FROM", ""}};
    // In the order of vars. With these, FROM * CLOCK_FREQUENCY / 1000000 + 630 is about
    // 1850065.99997, which TRUNC cuts to 1850065. Less MIN that is 1846529, or 1465 whole steps of
    // 1260, and 1465 * 1260 + 3536 gives the expected 1849436.
    const r64 values[] = {0.0, 1.0, 74000000.0, 1260.0, 3536.0, 24992.378378};
    const std::vector<GenicamFormulaExpression> exprs = {
        {"EXPR_0", "0.0"}, {"EXPR_1", "1.0"}, {"EXPR_COMPLEX_1", kComplex}, {"INC", "(INC0 <> 0) ? INC0 : 1"}};
    struct Case {
        const char* formula;
        r64 result;
    };
    const Case cases[] = {
        {"17.0 / 3.0", 5.666666666666667},
        {"0x01 + 2", 3.0},
        {"11.0 % 5.0", 1.0},
        {"1.0 <> 0.0", 1.0},
        {"0.0 && 1.0", 0.0},
        {"1.0 ? 2.0 : 3.0", 2.0},
        {"SGN(1.0 - 3.0)", -1.0},
        {"NEG(3.0)", -3.0},
        {"( EXPR_COMPLEX_1 = 0.0 ) ? 1.0 : 2.0", 2.0},
        {"ROUND(1234.5678)", 1235.0},
        {"TRUNC(1234.5678)", 1234.0},
        {"E", 2.718281828459045},
        {"((0.5 < 0.0333) ? 0.0333 : 0.5) / 10.0", 0.05},
        {"10.0 / ((0.5000 < 0.0333) ? 0.0333 : 0.5)", 20.0},
        {"1.0 > 0.5 ? 0.1 : 0.2", 0.1},
        {"2**14", 16384.0},
        {"10*(2**14)/6.020599913", 10 * 16384 / 6.020599913},
        {"(-1.1234)", -1.1234},
        {"(INC0/2)", 630.0},
        {"(INC/1)", 1260.0},
        {"INC - 2000.0", -740.0},
        {"TRUNC(((FROM*CLOCK_FREQUENCY)/1000000)+(INC/2))", 1850065.0},
        {"MIN+TRUNC((TRUNC(((FROM*CLOCK_FREQUENCY)/1000000)+(INC/2))-MIN)/INC)*INC", 1849436.0},
        {"5 >> 1", 2.5},
        {"0.1 + 0.2 = 0.3", 1.0},
        {"0.00000000000001 && 1", 0.0},
        {"SGN(SQRT(0 - 1))", -1.0},
        {"SQRT(0 - 1) ? 4 : 5", 4.0},
        // A number ends where its run of digits, letters A-F, x and points
        // ends: the exponent sign after "1e" is an operator, not part of it.
        {"1e+5", 6.0},
    };
    for (const Case& c : cases) {
        const auto ops = parse_swiss_knife_formula(c.formula, vars, nullptr, &kFloatConsts, exprs);
        ASSERT_TRUE(ops) << c.formula;
        const auto result = evaluate_op_list_r64(*ops, values, std::size(values));
        ASSERT_TRUE(result) << c.formula;
        // The tolerance is relative above 1 and absolute below, so a result of 0 can still be
        // compared. For 1850065 it allows about 4e-7.
        EXPECT_NEAR(*result, c.result, 2.220446049250313e-13 * std::max(1.0, std::fabs(c.result))) << c.formula;
    }
}

// Reduces a list to its operation kinds, so that order and length can be compared in one
// expectation without the operands.
std::vector<Kind> kinds(const GenicamFormulaOpList& ops) {
    std::vector<Kind> k;
    for (const auto& o : ops) {
        k.push_back(o.kind);
    }
    return k;
}

// Compiled lists are in postfix order: operands first, then the operator that takes them. In 5 *
// (6 + 4) the addition follows 6 and 4, and the multiplication comes last. Brackets steer the
// order and leave no entry once they are closed.
TEST(GenicamFormula, CompiledLists) {
    const auto ops = parse_swiss_knife_formula("5 * (6 + 4)", {}, &kIntConsts, nullptr, {});
    ASSERT_TRUE(ops);
    EXPECT_EQ(kinds(*ops),
              (std::vector<Kind>{Kind::Constant, Kind::Constant, Kind::Constant, Kind::Addition, Kind::Multiplication}));
    const auto variable = parse_swiss_knife_formula("VAR_1 + 2", kVars, &kIntConsts, nullptr, {});
    ASSERT_TRUE(variable);
    EXPECT_EQ((*variable)[0].kind, Kind::PVariable);
    EXPECT_EQ((*variable)[0].variable_index, 1u);
    // A minus directly between an opening bracket and digits becomes part of the number, hence one
    // entry and no subtraction.
    const auto negative = parse_swiss_knife_formula("(-5123)", {}, &kIntConsts, nullptr, {});
    ASSERT_TRUE(negative);
    ASSERT_EQ(negative->size(), 1u);
    EXPECT_EQ((*negative)[0].int_value, -5123);
    const auto conditional = parse_swiss_knife_formula("1 ? 2 : 3", {}, &kIntConsts, nullptr, {});
    // The question mark follows the condition and the first branch, the colon follows the second
    // branch. Both are entries, so evaluation needs the pair.
    EXPECT_EQ(kinds(*conditional), (std::vector<Kind>{Kind::Constant, Kind::Constant, Kind::ConditionalQuestionMark,
                                                      Kind::Constant, Kind::ConditionalColon}));
    // Compiling doesn't reject a missing closing bracket; the leftover bracket moves to the end of
    // the list and makes evaluation fail instead. A closing bracket without a partner is simply
    // dropped.
    const auto unclosed = parse_swiss_knife_formula("(1 + 2", {}, &kIntConsts, nullptr, {});
    EXPECT_EQ(kinds(*unclosed),
              (std::vector<Kind>{Kind::Constant, Kind::Constant, Kind::Addition, Kind::LeftBracket}));
    EXPECT_FALSE(evaluate_op_list_i64(*unclosed, nullptr, 0)) << "a bracket left in the list fails";
    const auto stray = parse_swiss_knife_formula(")1", {}, &kIntConsts, nullptr, {});
    EXPECT_EQ(kinds(*stray), (std::vector<Kind>{Kind::Constant}));
    const auto capitalX = parse_swiss_knife_formula("0X1F", {}, &kIntConsts, nullptr, {});
    EXPECT_EQ(kinds(*capitalX), (std::vector<Kind>{Kind::Constant})) << "X1F is an unknown name, skipped";
    // In integer mode the leading point doesn't make a fraction: the digits alone give 5.
    const auto dotted = parse_swiss_knife_formula(".5", {}, &kIntConsts, nullptr, {});
    EXPECT_EQ((*dotted)[0].int_value, 5);
    EXPECT_STREQ(formula_op_kind_name(Kind::GreaterOrEqualThan), "GreaterOrEqualThan");
    EXPECT_STREQ(formula_op_kind_name(Kind::ACOS), "ACOS");
}

// Formulas of many tokens, deep brackets and repeated expansions compile as
// short ones do (their lists outgrow the room a compile starts with).
TEST(GenicamFormula, LongAndDeepFormulasCompileWhole) {
    std::string sum = "1";
    for (int i = 1; i < 300; ++i) {
        sum += " + 1";
    }
    const std::string deep = std::string(200, '(') + "7" + std::string(200, ')');
    std::string nested = "1";
    for (int i = 0; i < 150; ++i) {
        // Each level computes 1 * 2 - 1, so the value stays 1 through 150 levels and any lost or
        // misplaced operation would change it.
        nested = "(" + nested + " * 2 - 1)";
    }
    // An expression is expanded as a unit, as if bracketed. NINE is (1 + 2) * (1 + 2) = 9; pasted
    // as bare text it would be 1 + 2 * 1 + 2 = 5. The sum in the table is then 9 + 3 + 9 + 3 + 9 =
    // 33.
    const std::vector<GenicamFormulaExpression> exprs = {{"THREE", "1 + 2"}, {"NINE", "THREE * THREE"}};
    struct Case {
        std::string formula;
        i64 result;
    };
    const Case cases[] = {
        {sum, 300},
        {deep, 7},
        {nested, 1},
        {"NINE + THREE + NINE + THREE + NINE", 33},
    };
    for (const Case& c : cases) {
        const auto ops = parse_swiss_knife_formula(c.formula, {}, &kIntConsts, nullptr, exprs);
        ASSERT_TRUE(ops) << c.formula.substr(0, 40);
        EXPECT_EQ(evaluate_op_list_i64(*ops, nullptr, 0), c.result) << c.formula.substr(0, 40);
    }
    const auto ops = parse_swiss_knife_formula(sum, {}, &kIntConsts, nullptr, {});
    EXPECT_EQ(ops->size(), 599u) << "300 numbers and 299 additions, nothing else";
}

// Separates two kinds of failure: formulas that give no list at all, and formulas that compile but
// yield no value. A caller has to check after both steps.
TEST(GenicamFormula, RefusedFormulasAndFailedEvaluations) {
    const std::vector<GenicamFormulaVariable> x = {{"X", ""}};
    struct Refused {
        const char* formula;
        const std::vector<GenicamFormulaConstant>* ints;
        std::vector<GenicamFormulaExpression> exprs;
    };
    // The sign folds only when digits follow it at once, so a space or a name after "(-" is
    // refused. The last two entries are expressions that reach themselves, directly and through a
    // second one; in the latter each round would also double the text, so expansion has to be cut
    // off rather than left to run.
    const Refused refused[] = {
        {"(- 5)", &kIntConsts, {}},
        {"(-X)", &kIntConsts, {}},
        {"1", nullptr, {}},                      // a number with no constant list
        {"0x12345678123456789", &kIntConsts, {}}, // 17 digits
        {"0x8000000000000000", &kIntConsts, {}},  // 2^63
        {"LOOP + 1", &kIntConsts, {{"LOOP", "LOOP"}}},
        {"DOUBLE", &kIntConsts, {{"DOUBLE", "HALF HALF"}, {"HALF", "DOUBLE"}}},
    };
    for (const Refused& r : refused) {
        EXPECT_FALSE(parse_swiss_knife_formula(r.formula, x, r.ints, nullptr, r.exprs)) << r.formula;
    }
    // The largest i64 is the highest hex number accepted, one below the refused 2^63.
    EXPECT_TRUE(parse_swiss_knife_formula("0x7FFFFFFFFFFFFFFF", {}, &kIntConsts, nullptr, {}));

    // Reasons vary: SIN and ABS have no integer evaluation, "1 2" leaves two values where one is
    // expected, and "+" finds no operands. The long quotient is the smallest i64 divided by -1,
    // whose result 2^63 doesn't fit and would trap on some processors.
    const char* failing[] = {"SIN(1)", "1 / 0", "1 % 0", "(0x7FFFFFFFFFFFFFFF + 1) / (0 - 1)", "2 ** 64", "",
                             "1 2", "+", "1 +", "? :", "ABS(0-1)"};
    for (const char* f : failing) {
        const auto ops = parse_swiss_knife_formula(f, {}, &kIntConsts, nullptr, {});
        ASSERT_TRUE(ops) << f;
        EXPECT_FALSE(evaluate_op_list_i64(*ops, nullptr, 0)) << f;
    }
    // Addition wraps around in two's complement instead of failing, unlike the quotient and the
    // power above.
    const auto overflow = parse_swiss_knife_formula("0x7FFFFFFFFFFFFFFF + 1", {}, &kIntConsts, nullptr, {});
    EXPECT_EQ(*evaluate_op_list_i64(*overflow, nullptr, 0), std::numeric_limits<i64>::min()) << "wraps";

    // Bit operations need operands that fit an integer. Not-a-number and 2 ** 70 don't, so those
    // evaluations fail.
    const char* failingFloat[] = {"(1 ** 100) & 1", "SQRT(0 - 1) | 1", "~(2 ** 70)", "1 2", "*"};
    for (const char* f : failingFloat) {
        const auto ops = parse_swiss_knife_formula(f, {}, nullptr, &kFloatConsts, {});
        ASSERT_TRUE(ops) << f;
        // The one entry that succeeds: 1 ** 100 is 1, which converts to an integer however large
        // the exponent is.
        if (std::string(f) == "(1 ** 100) & 1") {
            EXPECT_TRUE(evaluate_op_list_r64(*ops, nullptr, 0)) << f;
            continue;
        }
        EXPECT_FALSE(evaluate_op_list_r64(*ops, nullptr, 0)) << f;
    }
    // The compile knows X at position 0, but zero values are supplied, so the evaluator has to
    // compare the position with the count before it reads the null array.
    const auto variable = parse_swiss_knife_formula("X", x, &kIntConsts, nullptr, {});
    EXPECT_FALSE(evaluate_op_list_i64(*variable, nullptr, 0)) << "a variable without a value";
}

} // namespace
} // namespace Kavo
