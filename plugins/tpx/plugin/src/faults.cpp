/*
 * Turns fault words into display text. All the word-to-text functions end up in names_of, which
 * walks a text table by index, so the enum order, the flag positions and the text tables must stay
 * in step.
 */
#include "faults.h"

namespace tpx {

namespace {

template <std::size_t N> std::vector<std::string> names_of(std::uint32_t set, const std::array<const char*, N>& texts) {
    std::vector<std::string> out;
    // Member i sits at bit i + 1: the receiver set 0x0A (bits 1 and 3) yields texts 0 and 2,
    // "Camera Lost" and "No Control Messages". Bit 0 and bits past the table are ignored.
    for (std::size_t i = 0; i < N; ++i)
        if (set & (std::uint32_t{2} << i))
            out.emplace_back(texts[i]);
    return out;
}

} // namespace

const char* fault_text(SenderFault f) { return kSenderFaultTexts[static_cast<std::size_t>(f)]; }
const char* fault_text(ReceiverFault f) { return kReceiverFaultTexts[static_cast<std::size_t>(f)]; }

std::vector<std::string> sender_fault_names(std::uint32_t set) { return names_of(set, kSenderFaultTexts); }
std::vector<std::string> receiver_fault_names(std::uint32_t set) { return names_of(set, kReceiverFaultTexts); }

std::string fault_reason_text(std::uint32_t receiver_set) {
    std::string out;
    for (const std::string& name : receiver_fault_names(receiver_set))
        out += name + ",";
    return out;
}

std::vector<std::string> fault_set_lines(std::uint32_t sender, std::uint32_t receiver) {
    std::vector<std::string> lines;
    if (sender == 0 && receiver == 0)
        return lines;
    // Both headings are written once either word is non-zero, so one may stand with no names below
    // it.
    lines.emplace_back("Sender Faults:");
    for (const std::string& name : sender_fault_names(sender))
        lines.push_back("    " + name);
    lines.emplace_back("Receiver Faults:");
    for (const std::string& name : receiver_fault_names(receiver))
        lines.push_back("    " + name);
    return lines;
}

std::vector<std::string> receiver_fault_lines(std::uint32_t receiver) {
    std::vector<std::string> lines;
    if (receiver == 0)
        return lines;
    lines.emplace_back("Faults");
    for (const std::string& name : receiver_fault_names(receiver))
        lines.push_back("    " + name);
    return lines;
}

} // namespace tpx
