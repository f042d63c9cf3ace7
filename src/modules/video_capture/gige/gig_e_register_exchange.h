#pragma once
// The command channel's side of a camera model's register traffic: each update
// applies the stream's feature settings, mirrors the model's read and write
// requests into the channel's lists, sends what is due (at most two reads and
// two writes, each again 0.5 s after its last send), hands answered data and
// acknowledges back to the model, and says whether everything is settled,
// which gates the stream set-up and the acquisition start. Acknowledges are
// matched on the receive thread by answer code, request id and an age below
// 1 s. Everything runs under the command channel's lock.

#include <vector>

#include "config/panorama_video_settings.h"
#include "modules/video_capture/genicam/genicam_node_map.h"
#include "modules/video_capture/gige/gvcp.h"

namespace Kavo {

struct GvcpRegisterRead {
    u16 request_id = 0;
    r64 sent = 0.0; // 0: due at once
    r64 ack_time = 0.0;
    u64 address = 0;
    u64 stamp = 0;
    u64 length = 0;
    std::vector<u8> data; // empty while outstanding
};

struct GvcpRegisterWrite {
    u16 request_id = 0;
    r64 sent = 0.0;
    r64 ack_time = 0.0;
    u64 address = 0;
    u64 stamp = 0;
    std::vector<u8> data; // emptied when acknowledged
    bool command = false; // a fired command: does not hold back settling
};

struct GvcpRegisterExchange {
    std::vector<GvcpRegisterRead> reads;
    std::vector<GvcpRegisterWrite> writes;
};

// One update in exclusive mode; true when the camera holds the configured
// values and every read is answered.
bool update_genicam_xml(GenicamDevice& device, const char* camera, Config::GenicamSettings& settings,
                        const Config::GenicamSettings* master, r64 now, GvcpRegisterExchange& exchange,
                        UdpHandle* udp, GvcpRequestIds& ids);

// An acknowledge (at least 8 bytes) for the register lists.
void on_register_ack(GvcpRegisterExchange& exchange, const u8* data, u32 size, r64 now);

} // namespace Kavo
