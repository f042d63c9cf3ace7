// Outside bytes as a stream of audio datagrams: the first byte of each record
// gives its length; every datagram is judged, and audio frames go through the
// receive order (late check and reorder buffer) as the receive thread does.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "modules/realtime_audio/audio_datagram.h"
#include "utils/kavo_assert.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace Kavo;
    AudioReceiveOrder order(5);
    bool reorder = size > 0 && (data[0] & 1) != 0;
    size_t at = 0;
    while (at < size) {
        const size_t length = std::min<size_t>(data[at], size - at - 1);
        ++at;
        const std::vector<u8> datagram(data + at, data + at + length);
        at += length;
        const AudioDatagram d = parse_audio_datagram(datagram.data(), static_cast<i32>(datagram.size()));
        if (d.kind == AudioDatagramKind::announcement) {
            KAVO_ASSERT(audio_period_is_valid(d.period));
            order.restartSequence();
        } else if (d.kind == AudioDatagramKind::frame) {
            KAVO_ASSERT(d.payload == datagram.data() + 4 && d.payloadBytes == static_cast<i32>(length) - 4);
            KAVO_ASSERT(d.payloadBytes >= 3 && d.payloadBytes <= 1400);
            const AudioQueueRecord record = make_audio_queue_record(datagram.data(), static_cast<i32>(length));
            if (order.push(record, reorder, 3, 4) == AudioReceiveOrder::Result::play) {
                for (const AudioQueueRecord& r : order.pending()) {
                    order.played(r.sequence());
                }
                order.finishPlaying();
            }
            KAVO_ASSERT(order.pending().size() <= 3);
        }
        reorder = !reorder;
    }
    return 0;
}
