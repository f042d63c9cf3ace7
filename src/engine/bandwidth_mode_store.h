#pragma once
// Kavo::BandwidthModeStore: the streamer bandwidth control's current mode,
// shown by the bandwidth GUI under "Current Mode" and read by plug-ins.
//
// Thread: render thread only.

#include <memory>

#include "utils/types.h"

namespace Kavo {

class BandwidthModeStore {
public:
    static constexpr i32 kHigh = 0;
    static constexpr i32 kMedium = 1;
    static constexpr i32 kLow = 2;

    struct New {
        static BandwidthModeStore create(); // mode High; empty handle when allocation fails
    };

    BandwidthModeStore();
    ~BandwidthModeStore();
    BandwidthModeStore(BandwidthModeStore&& other) noexcept;
    BandwidthModeStore& operator=(BandwidthModeStore&& other) noexcept;
    BandwidthModeStore(const BandwidthModeStore&) = delete;
    BandwidthModeStore& operator=(const BandwidthModeStore&) = delete;

    bool isValid() const { return impl_ != nullptr; }
    void reset();

    void set(i32 mode);
    i32 get() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// "High", "Medium", "Low"; "Unknown" for any other value.
const char* bandwidth_mode_name(i32 mode);

} // namespace Kavo
