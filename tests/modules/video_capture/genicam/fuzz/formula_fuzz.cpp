// GenICam formula texts from a camera's description: compiled in both modes
// (with expressions that refer to each other) and evaluated without fault.
#include <cstddef>
#include <cstdint>
#include <string>

#include "modules/video_capture/genicam/genicam_formula.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Kavo;
    const std::string text(reinterpret_cast<const char*>(data), size);
    static const std::vector<GenicamFormulaVariable> vars = {{"MIN", ""}, {"FROM", ""}, {"CLOCK", ""}};
    static const std::vector<GenicamFormulaConstant> consts = {{"C", 7, 7.5}};
    static const std::vector<GenicamFormulaExpression> exprs = {{"INC", "MIN ? C : INC2"}, {"INC2", "(FROM)"}};
    const i64 ivalues[] = {1, -2, 3};
    const r64 fvalues[] = {3536.0, -0.5, 74e6};
    if (auto ops = parse_swiss_knife_formula(text, vars, &consts, nullptr, exprs)) {
        (void)evaluate_op_list_i64(*ops, ivalues, 3);
    }
    if (auto ops = parse_swiss_knife_formula(text, vars, nullptr, &consts, exprs)) {
        (void)evaluate_op_list_r64(*ops, fvalues, 3);
    }
    return 0;
}
