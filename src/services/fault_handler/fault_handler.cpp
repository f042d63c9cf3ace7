#include "services/fault_handler/fault_handler.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "utils/checked_cast.h"

namespace Kavo {

struct FaultHandler::Impl {
    std::unordered_set<i32> reported; // since the last frame
    std::vector<i32> faults;          // the previous frame's, as published
};

FaultHandler::FaultHandler() : impl_(std::make_unique<Impl>()) {}
FaultHandler::~FaultHandler() = default;

std::unique_ptr<FaultHandler> FaultHandler::create() {
    return std::unique_ptr<FaultHandler>(new FaultHandler());
}

void FaultHandler::reportFault(i32 code) {
    impl_->reported.insert(code);
}

void FaultHandler::update() {
    impl_->faults = std::vector<i32>(impl_->reported.begin(), impl_->reported.end());
    impl_->reported.clear();
}

i32 FaultHandler::getFaultCount() const {
    return KAVO_CAST(i32, impl_->faults.size());
}

Slice<const i32> FaultHandler::getFaults() const {
    return Slice<const i32>{impl_->faults.data(), KAVO_CAST(i32, impl_->faults.size())};
}

void FaultHandler::copyFaults(i32* count, i32* codes) const {
    if (!count) {
        return;
    }
    const i32 available = getFaultCount();
    if (!codes) {
        *count = available;
        return;
    }
    const i32 n = std::clamp(*count, 0, available);
    std::copy_n(impl_->faults.begin(), n, codes);
    *count = n;
}

} // namespace Kavo
