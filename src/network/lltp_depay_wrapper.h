#pragma once
// Kavo::LltpDepayWrapper: the owning, move-only handle on one LLTP
// depayloader of the transport (net/lltp/lltp_depay_wrapper.h). Creating it
// starts the depayloader's threads on a network manager; destroying it (or
// move-assigning another handle onto it) stops them and waits for them, so
// the callback contexts may be freed afterwards. Render thread only; the
// callbacks run on the depayloader's threads.
#include "net/lltp/lltp_depay_wrapper.h"
#include "utils/types.h"

#include <memory>

namespace Kavo {

using LltpDepaySettings = net::lltp::DepaySettings;
using LltpDepayCounters = net::lltp::DepayCounters;

class LltpDepayWrapper {
public:
    static constexpr i32 kMaxSourceAddresses = 16;

    LltpDepayWrapper() = default;
    // networkManager must outlive the handle; a null one ends the process.
    // `judge` (from makeFrameJudge on the same manager; null: one of the
    // depayloader's own) is told of every frame handed on, and by the
    // frames' decoder what each gave: by that the manager's receiver links
    // keep the sender that delivers the stream as their peer.
    static LltpDepayWrapper create(NetworkManagerHandle* networkManager, LltpFrameCallback frameCallback,
                                   void* frameContext, LltpStatsCallback statsCallback,
                                   LltpResetCallback resetCallback, void* statsContext,
                                   const LltpDepaySettings* settings,
                                   std::shared_ptr<net::lltp::FrameJudge> judge = {});
    static std::shared_ptr<net::lltp::FrameJudge> makeFrameJudge(NetworkManagerHandle* networkManager);
    ~LltpDepayWrapper();
    LltpDepayWrapper(const LltpDepayWrapper&) = delete;
    LltpDepayWrapper& operator=(const LltpDepayWrapper&) = delete;
    LltpDepayWrapper(LltpDepayWrapper&& other) noexcept;
    LltpDepayWrapper& operator=(LltpDepayWrapper&& other) noexcept;

    bool isValid() const { return wrapper_ != nullptr; }
    // Writes up to 16 IPv4 addresses (network order in memory) of the current
    // senders into out16; returns how many. An empty handle ends the process.
    u32 getSourceAddresses(u32* out16);
    // What the depayloader dropped and delivered so far. An empty handle ends the process.
    const LltpDepayCounters& counters();

private:
    explicit LltpDepayWrapper(::LltpDepayWrapper* wrapper) : wrapper_(wrapper) {}
    void check(int line) const;
    ::LltpDepayWrapper* wrapper_ = nullptr;
};

} // namespace Kavo
