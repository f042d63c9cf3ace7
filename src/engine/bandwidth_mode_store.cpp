#include "engine/bandwidth_mode_store.h"

#include <new>
#include <utility>

namespace Kavo {

struct BandwidthModeStore::Impl {
    i32 mode = kHigh;
};

BandwidthModeStore BandwidthModeStore::New::create() {
    BandwidthModeStore store;
    store.impl_.reset(new (std::nothrow) Impl());
    return store;
}

BandwidthModeStore::BandwidthModeStore() = default;
BandwidthModeStore::~BandwidthModeStore() = default;
BandwidthModeStore::BandwidthModeStore(BandwidthModeStore&& other) noexcept = default;
BandwidthModeStore& BandwidthModeStore::operator=(BandwidthModeStore&& other) noexcept {
    if (this != &other) {
        impl_.reset();
        impl_ = std::move(other.impl_);
    }
    return *this;
}

void BandwidthModeStore::reset() {
    impl_.reset();
}

void BandwidthModeStore::set(i32 mode) {
    if (impl_) {
        impl_->mode = mode;
    }
}

i32 BandwidthModeStore::get() const {
    return impl_ ? impl_->mode : kHigh;
}

const char* bandwidth_mode_name(i32 mode) {
    switch (mode) {
    case BandwidthModeStore::kHigh:
        return "High";
    case BandwidthModeStore::kMedium:
        return "Medium";
    case BandwidthModeStore::kLow:
        return "Low";
    default:
        return "Unknown";
    }
}

} // namespace Kavo
