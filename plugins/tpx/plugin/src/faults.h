#pragma once
// Health of the control link as two sets of named faults in 32-bit words:
// flag of member i = 2 << i (bit 0 is never used). The operator keeps its
// sender set and the vehicle's last reported receiver set; the vehicle keeps
// its receiver set. Every change is one atomic OR, AND-NOT or exchange.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tpx {

enum class SenderFault : std::uint8_t { InputLost, NoFeedbackData, VehicleControlDisabled };
enum class ReceiverFault : std::uint8_t {
    CameraLost,
    VehicleNotResponding,
    NoControlMessages,
    ZirodavaSlow,
    HighLatency,
    OperatorStationHasError,
    LatencyLoopNotClosed,
    InternalError,
};

inline constexpr std::array<const char*, 3> kSenderFaultTexts = {"Input Lost", "No Feedback Data",
                                                                 "Vehicle Control Disabled"};
inline constexpr std::array<const char*, 8> kReceiverFaultTexts = {
    "Camera Lost",   "Vehicle Not Responding",     "No Control Messages",     "Zirodava Slow",
    "High Latency",  "Operator Station Has Error", "Latency Loop Not Closed", "Internal Error (1)"};

template <typename Fault> constexpr std::uint32_t fault_flag(Fault f) {
    return std::uint32_t{2} << static_cast<unsigned>(f);
}
const char* fault_text(SenderFault f);
const char* fault_text(ReceiverFault f);

// Raise and clear one member on a shared word.
template <typename Fault> void set_fault(std::atomic<std::uint32_t>& word, Fault f, bool on) {
    if (on)
        word.fetch_or(fault_flag(f));
    else
        word.fetch_and(~fault_flag(f));
}

// The texts of the members present, in member order.
std::vector<std::string> sender_fault_names(std::uint32_t set);
std::vector<std::string> receiver_fault_names(std::uint32_t set);
// Each present receiver member's text followed by a comma ("" when empty).
std::string fault_reason_text(std::uint32_t receiver_set);

// The operator's view of one vehicle: its sender set and the vehicle's
// last reported receiver set.
struct OperatorFaultState {
    std::atomic<std::uint32_t> sender{0};
    std::atomic<std::uint32_t> receiver{0};
};

// The vehicle's receiver set, shared by its threads.
using VehicleFaultState = std::shared_ptr<std::atomic<std::uint32_t>>;

// Status-view lines: the operator's "Sender Faults:" / "Receiver Faults:"
// block (empty when both words are 0) and the vehicle's "Faults" block.
std::vector<std::string> fault_set_lines(std::uint32_t sender, std::uint32_t receiver);
std::vector<std::string> receiver_fault_lines(std::uint32_t receiver);

} // namespace tpx
