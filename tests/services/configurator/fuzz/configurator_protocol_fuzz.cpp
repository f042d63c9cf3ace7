// Arbitrary bytes through every configurator message decoder: each must
// accept or refuse without reading outside the input, and what it accepts
// must encode to bytes that decode and encode again to the same bytes
// (compared as bytes: a NaN field never equals itself).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "services/configurator/configurator_protocol.h"

using namespace Kavo::configurator;

namespace {

template <typename M> void round_trip(std::span<const Kavo::u8> bytes) {
    M message;
    if (!decode(bytes, &message, nullptr)) {
        return;
    }
    std::vector<Kavo::u8> again;
    encode(message, &again);
    M back;
    if (!decode(again, &back, nullptr)) {
        std::abort();
    }
    std::vector<Kavo::u8> third;
    encode(back, &third);
    if (third != again) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const Kavo::u8> bytes(data, size);
    round_trip<PlayerToZirodavaMessage>(bytes);
    round_trip<PlayerToZirodavaUdpMessage>(bytes);
    round_trip<ZirodavaToPlayerMessage>(bytes);
    round_trip<ZirodavaToPlayerUdpMessage>(bytes);
    return 0;
}
