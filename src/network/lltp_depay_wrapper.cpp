/*
 * Wraps the transport's plain new and free functions so that one handle owns one depayloader and
 * frees it once. Creation picks between two transport calls, moves pass the raw pointer on and
 * leave null behind, and the calls that use the depayloader go through check first.
 */
#include "network/lltp_depay_wrapper.h"

#include <cstdio>
#include <utility>

#include "utils/kavo_assert.h"

namespace Kavo {

LltpDepayWrapper LltpDepayWrapper::create(NetworkManagerHandle* networkManager, LltpFrameCallback frameCallback,
                                          void* frameContext, LltpStatsCallback statsCallback,
                                          LltpResetCallback resetCallback, void* statsContext,
                                          const LltpDepaySettings* settings,
                                          std::shared_ptr<net::lltp::FrameJudge> judge) {
    // A null judge takes the plain call, which has no judge parameter; otherwise the shared
    // pointer is moved on and no reference stays here.
    if (!judge) {
        return LltpDepayWrapper(lltp_depay_wrapper_new(networkManager, frameCallback, frameContext, statsCallback,
                                                       resetCallback, statsContext, settings));
    }
    return LltpDepayWrapper(net::lltp::lltp_depay_wrapper_new_judged(networkManager, frameCallback, frameContext,
                                                                     statsCallback, resetCallback, statsContext,
                                                                     settings, std::move(judge)));
}

std::shared_ptr<net::lltp::FrameJudge> LltpDepayWrapper::makeFrameJudge(NetworkManagerHandle* networkManager) {
    return net::lltp::stream_frame_judge(networkManager);
}

LltpDepayWrapper::~LltpDepayWrapper() {
    if (wrapper_ != nullptr) {
        lltp_depay_wrapper_free(wrapper_);
    }
}

// Nulling the source keeps its destructor from freeing the depayloader that now belongs here.
LltpDepayWrapper::LltpDepayWrapper(LltpDepayWrapper&& other) noexcept
    : wrapper_(std::exchange(other.wrapper_, nullptr)) {}

LltpDepayWrapper& LltpDepayWrapper::operator=(LltpDepayWrapper&& other) noexcept {
    // Without this test a self-move would free the depayloader and then store the freed pointer
    // again.
    if (this != &other) {
        if (wrapper_ != nullptr) {
            lltp_depay_wrapper_free(wrapper_);
        }
        wrapper_ = std::exchange(other.wrapper_, nullptr);
    }
    return *this;
}

// The check numbers name the call in the assertion text.
void LltpDepayWrapper::check(int line) const {
    if (wrapper_ == nullptr) {
        // The fixed text takes 50 characters and an int at most 11, so 80 bytes hold the message
        // and its terminator.
        char message[80];
        std::snprintf(message, sizeof(message), "Assertion failed: src/network/lltp_depay_wrapper, %d", line);
        dump_core_and_abort(message);
    }
}

u32 LltpDepayWrapper::getSourceAddresses(u32* out16) {
    check(77);
    return lltp_depay_wrapper_get_ipv4_sources(wrapper_, out16);
}

const LltpDepayCounters& LltpDepayWrapper::counters() {
    check(82);
    return net::lltp::lltp_depay_wrapper_counters(wrapper_);
}

} // namespace Kavo
