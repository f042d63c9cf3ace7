// Datagrams from a hostile peer: the receiver and the decompressor must neither
// crash nor read or write out of bounds, whatever the bytes.
#include <cstddef>
#include <cstdint>

#include "services/com_channel/com_channel_packets.h"
#include "services/com_channel/compression.h"

namespace {
class NullSink final : public Kavo::com_channel::ComChannelSink {
public:
    void onMessage(u32, const u8* data, i32 size, u64) override { touch(data, size); }
    void onLargeMessage(u32, const u8* data, i32 size, u64) override { touch(data, size); }
    void onStatistics(const Kavo::com_channel::StatisticsSnapshot&) override {}
    volatile u8 sum = 0;

private:
    void touch(const u8* data, i32 size) {
        for (i32 k = 0; k < size; ++k) {
            sum = static_cast<u8>(sum + data[k]);
        }
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) {
        return 0;
    }
    static Kavo::com_channel::ComChannelReceiver receiver(25); // state carries over, like a link
    NullSink sink;
    const i32 n = static_cast<i32>(size);
    receiver.handleDatagram(data, n, sink);
    // The same bytes as a sequence of datagrams split at every 97th byte.
    for (i32 at = 0; at < n; at += 97) {
        receiver.handleDatagram(data + at, n - at < 97 ? n - at : 97, sink);
    }
    if (size > 0) {
        PodVec<u8> out;
        compression::decompress(data, n, data[0] % 3 == 0 ? 0 : (n >= 2 ? 2 : 0), &out);
    }
    return 0;
}
