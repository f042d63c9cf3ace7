// GVSP datagrams from the network: a sequence of them (each behind a 2-byte
// length) goes through the receive callback and one capture pass; nothing
// faults.
#include <cstddef>
#include <cstdint>

#include "modules/video_capture/gige/gvsp_receiver.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Kavo;
    GvspSharedData shared;
    shared.pixelFormat = static_cast<i32>(VideoCaptureFormat::mono8);
    GvspReceiveState state(&shared);
    std::size_t at = 0;
    while (at + 2 <= size) {
        const std::size_t n = std::min<std::size_t>((data[at] << 8) | data[at + 1], size - at - 2);
        // Frames up to the receiver's 1 GiB cap are valid; the fuzzer skips
        // leaders above 1 MiB so each input stays quick.
        if (n >= 8 && (data[at + 2 + 4] & 0x7F) == 1 && n >= 44) {
            const std::uint8_t* l = data + at + 2 + ((data[at + 2 + 4] & 0x80) ? 20 : 8);
            const std::uint64_t w = (std::uint64_t(l[16]) << 24) | (l[17] << 16) | (l[18] << 8) | l[19];
            const std::uint64_t h = (std::uint64_t(l[20]) << 24) | (l[21] << 16) | (l[22] << 8) | l[23];
            if (w * h > (1u << 20)) {
                at += 2 + n;
                continue;
            }
        }
        gvsp_receive(&state, data + at + 2, static_cast<u32>(n), "192.0.2.5", 20202);
        at += 2 + n;
    }
    GvspCaptureThreadData thread;
    thread.shared = &shared;
    gvsp_take_frame(thread, {}, 0);
    return 0;
}
