#include "modules/video_capture/gige/gig_e_register_exchange.h"

#include <cstring>

#include "modules/video_capture/genicam/genicam_settings_apply.h"
#include "utils/log.h"

namespace Kavo {

namespace {

constexpr const char* kChannelLogSource = "src/modules/video_capture/gig_e_command_channel";
constexpr int kSendsPerUpdate = 2;

bool mirror_reads(GenicamDevice& device, GvcpRegisterExchange& exchange) {
    bool settled = true;
    for (GenicamReadRequest& p : device.read_requests) {
        GvcpRegisterRead* q = nullptr;
        for (GvcpRegisterRead& r : exchange.reads) {
            if (r.address == p.address && r.length == p.length) {
                q = &r;
                break;
            }
        }
        if (q == nullptr) {
            GvcpRegisterRead read;
            read.address = p.address;
            read.stamp = p.requested;
            read.length = p.length;
            exchange.reads.push_back(std::move(read));
            settled = false;
            continue;
        }
        if (q->data.size() != q->length) {
            settled = false;
            continue;
        }
        if (q->ack_time > p.time) {
            p.time = q->ack_time;
            p.data = q->data;
            p.delivered = q->stamp;
        }
        if (q->stamp < p.requested) {
            q->data.clear();
            q->stamp = p.requested;
            q->sent = 0.0;
        }
    }
    return settled;
}

void send_reads(GvcpRegisterExchange& exchange, const char* camera, r64 now, UdpHandle* udp, GvcpRequestIds& ids) {
    int budget = kSendsPerUpdate;
    for (GvcpRegisterRead& q : exchange.reads) {
        if (budget == 0) {
            return;
        }
        if (q.data.size() == q.length || now - q.sent <= kGvcpRetrySeconds) {
            continue;
        }
        q.request_id = ids.next();
        const u32 address = static_cast<u32>(q.address);
        const u16 length = static_cast<u16>(q.length);
        if (q.length > 4) {
            send_fetch_memory_request(udp, q.request_id, camera, address, length);
        } else {
            send_read_reg_request(udp, q.request_id, camera, address, length);
        }
        q.sent = now;
        --budget;
    }
}

bool mirror_writes(GenicamDevice& device, GvcpRegisterExchange& exchange) {
    bool settled = true;
    for (GenicamWriteRequest& p : device.write_requests) {
        GvcpRegisterWrite* w = nullptr;
        for (GvcpRegisterWrite& c : exchange.writes) {
            if (c.address == p.address) {
                w = &c;
                break;
            }
        }
        if (w == nullptr) {
            GvcpRegisterWrite write;
            write.address = p.address;
            write.stamp = p.stamp;
            write.data = p.data;
            write.command = p.command;
            exchange.writes.push_back(std::move(write));
            settled = settled && p.command;
            continue;
        }
        if (p.stamp > w->stamp) {
            w->data = p.data;
            w->stamp = p.stamp;
            w->sent = 0.0;
            w->command = p.command;
            settled = settled && p.command;
        } else if (w->data.empty()) {
            if (w->ack_time > p.ack_time) {
                p.ack_time = w->ack_time;
                p.acked_stamp = w->stamp;
            }
        } else {
            settled = settled && w->command;
        }
    }
    return settled;
}

void send_writes(GvcpRegisterExchange& exchange, const char* camera, r64 now, UdpHandle* udp, GvcpRequestIds& ids) {
    int budget = kSendsPerUpdate;
    for (GvcpRegisterWrite& w : exchange.writes) {
        if (budget == 0) {
            return;
        }
        if (w.data.empty() || now - w.sent <= kGvcpRetrySeconds) {
            continue;
        }
        w.request_id = ids.next();
        if (w.data.size() == 4) {
            send_writereg_cmd(udp, w.request_id, camera, static_cast<u32>(w.address), w.data);
        } else if (w.data.size() == kGvcpWriteMemDataBytes) {
            u8 bytes[kGvcpWriteMemDataBytes];
            std::memcpy(bytes, w.data.data(), sizeof bytes);
            send_writemem_cmd(udp, w.request_id, camera, static_cast<u32>(w.address), bytes);
        } else {
            log_error(kChannelLogSource, "update_genicam_xml", __LINE__,
                      "GigE: Unexpected write register size - only 4 and 8 supported");
        }
        w.sent = now;
        --budget;
    }
}

// A count that grows with every entry added or asked for again.
u64 demand(const GenicamDevice& device) {
    u64 sum = device.read_requests.size() + device.write_requests.size();
    for (const GenicamReadRequest& r : device.read_requests) {
        sum += r.requested;
    }
    for (const GenicamWriteRequest& w : device.write_requests) {
        sum += w.command ? 0 : w.stamp;
    }
    return sum;
}

} // namespace

bool update_genicam_xml(GenicamDevice& device, const char* camera, Config::GenicamSettings& settings,
                        const Config::GenicamSettings* master, r64 now, GvcpRegisterExchange& exchange,
                        UdpHandle* udp, GvcpRequestIds& ids) {
    apply_genicam_settings(device, settings, master, now);
    bool settled = mirror_reads(device, exchange);
    send_reads(exchange, camera, now, udp, ids);
    settled = mirror_writes(device, exchange) && settled;
    send_writes(exchange, camera, now, udp, ids);
    if (settled) {
        // Applying the settings again must ask for nothing new: no new entry,
        // and no entry asked again (a write re-stamped because the camera
        // still reports the old value, a register to be read back).
        const u64 before = demand(device);
        apply_genicam_settings(device, settings, master, now);
        if (demand(device) != before) {
            settled = false;
        }
        for (const GenicamReadRequest& p : device.read_requests) {
            if (p.data.size() != p.length) {
                settled = false;
            }
        }
    }
    return settled;
}

void on_register_ack(GvcpRegisterExchange& exchange, const u8* data, u32 size, r64 now) {
    const std::optional<GvcpAckHeader> ack = parse_gvcp_ack_header(data, size);
    if (!ack) {
        return;
    }
    const bool success = gev_status_ok(ack->status);
    const bool readAck = ack->answer == kGvcpReadRegAck || ack->answer == kGvcpReadMemAck;
    const bool writeAck = ack->answer == kGvcpWriteRegAck || ack->answer == kGvcpWriteMemAck;
    if (readAck) {
        for (GvcpRegisterRead& q : exchange.reads) {
            if (ack->ackId != q.request_id || now - q.sent >= kGvcpAnswerWindowSeconds || !success) {
                continue;
            }
            const bool memory = ack->answer == kGvcpReadMemAck;
            const i64 payload = static_cast<i64>(ack->length) - (memory ? 4 : 0);
            if (static_cast<i64>(size) >= i64{ack->length} + kGvcpHeaderBytes && payload == static_cast<i64>(q.length)) {
                const u32 from = memory ? 12 : 8;
                q.ack_time = now;
                q.data.assign(data + from, data + from + q.length);
            } else {
                log_error(kChannelLogSource, "udp_rx_callback", __LINE__,
                          "Unexpected register fetch ack packet size (%d, %d, %d, %d, %08llX)", static_cast<i32>(size),
                          static_cast<i32>(payload), memory ? 4 : 0, static_cast<i32>(q.length),
                          static_cast<unsigned long long>(q.address));
                if (payload == 4 && size >= 12) {
                    const u32 word = static_cast<u32>(data[8]) | (static_cast<u32>(data[9]) << 8) |
                                     (static_cast<u32>(data[10]) << 16) | (static_cast<u32>(data[11]) << 24);
                    log_error(kChannelLogSource, "udp_rx_callback", __LINE__, "Data: 0x%08X", word);
                }
            }
        }
    }
    if (writeAck && success) {
        for (GvcpRegisterWrite& w : exchange.writes) {
            if (ack->ackId == w.request_id && now - w.sent < kGvcpAnswerWindowSeconds) {
                w.ack_time = now;
                w.data.clear();
            }
        }
    }
}

} // namespace Kavo
