#include "modules/video_capture/gige/gig_e_command_channel.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ostream>

#include "modules/video_capture/genicam/genicam_value_access.h"
#include "modules/video_capture/genicam/genicam_xml_parser.h"
#include "network/threaded_udp_interface.h"
#include "utils/chrono.h"
#include "utils/log.h"
#include "utils/log_rate_limit.h"
#include "utils/network_utils.h"
#include "utils/thread.h"

namespace Kavo {

namespace {

constexpr const char* kCommandLogSource = "src/modules/video_capture/gig_e_command_channel";
constexpr r64 kChunkGvcpRetrySeconds = 0.1;
constexpr r64 kHeartbeatSeconds = 0.3;
constexpr u32 kChunkBytes = 512;
constexpr u32 kReceiveTimeoutMs = 100;

bool due(const GvcpTracker& t, r64 now, r64 period) { return now > t.sent + period; }


std::optional<u32> hex_u32(const std::string& text) {
    std::string digits = text;
    if (digits.rfind("0x", 0) == 0 || digits.rfind("0X", 0) == 0) {
        digits = digits.substr(2);
    }
    if (digits.empty() || digits.size() > 8 ||
        !std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isxdigit(c) != 0; })) {
        return std::nullopt;
    }
    return static_cast<u32>(std::strtoul(digits.c_str(), nullptr, 16));
}

// The First URL "local:<file>;<address>;<length>" (hex) into the file's place.
void parse_url(GigECommandChannelState& s) {
    const std::string url(s.url.c_str());
    std::string lower = url;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    std::vector<std::string> parts;
    std::size_t from = 0;
    for (std::size_t at; (at = url.find(';', from)) != std::string::npos; from = at + 1) {
        parts.push_back(url.substr(from, at - from));
    }
    parts.push_back(url.substr(from));
    if (lower.find("local") == std::string::npos) {
        log_error(kCommandLogSource, "update", __LINE__, "Xml url is not on device (\"%s\" does not contain local)",
                  url.c_str());
        s.xml_done = true;
        return;
    }
    if (parts.size() != 3) {
        log_error(kCommandLogSource, "update", __LINE__,
                  "Unexpected xml url structure (%s splits into %zu parts, expected 3)", url.c_str(), parts.size());
        s.xml_done = true;
        return;
    }
    for (int i = 1; i <= 2; ++i) {
        std::optional<u32> v = hex_u32(parts[static_cast<std::size_t>(i)]);
        if (!v) {
            log_error(kCommandLogSource, "update", __LINE__, "Unable to parse hex (%s)",
                      parts[static_cast<std::size_t>(i)].c_str());
            s.xml_done = true;
            return;
        }
        (i == 1 ? s.xml_address : s.xml_length) = *v;
    }
    if (s.xml_length > kGigEMaxXmlBytes) {
        log_error(kCommandLogSource, "update", __LINE__, "Refused camera xml of %u bytes (more than %u)", s.xml_length,
                  kGigEMaxXmlBytes);
        s.xml_length = 0;
        s.xml_done = true;
        return;
    }
    s.xml_buffer.assign(s.xml_length, 0);
}

void fetch_file(GigECommandChannelState& s, UdpHandle* udp, const char* camera, void* context, r64 now) {
    if (!s.xml_done && s.xml_length == 0) {
        parse_url(s);
    }
    if (!(now > s.xml_chunk.sent + kChunkGvcpRetrySeconds || s.xml_chunk.acked > s.xml_chunk.sent)) {
        return;
    }
    s.xml_chunk.id = s.request_counter.next();
    if (!s.xml_done && s.xml_received < s.xml_length) {
        const u32 count = (std::min(s.xml_length - s.xml_received, kChunkBytes) + 3) & ~3u;
        send_fetch_memory_request(udp, s.xml_chunk.id, camera, s.xml_address + s.xml_received,
                                  static_cast<u16>(count));
        s.xml_chunk.sent = now;
        return;
    }
    if (s.xml_done) {
        return; // the URL could not be used: nothing to load
    }
    s.xml_done = true;
    const bool zip = s.url.find(".zip") != std::string::npos;
    // A camera's file may hold very many nodes: it is parsed off the caller's
    // (render) thread and outside the state's lock; a later update takes the model.
    s.loading = std::async(std::launch::async, [context, bytes = std::move(s.xml_buffer), zip] {
        set_thread_info("GenICam Load", thread_role_other);
        return create_genicam_device(context, bytes.data(), static_cast<i32>(bytes.size()), zip);
    });
    s.xml_buffer.clear();
}

void send_set_stream_ip_request(GigECommandChannelState& s, UdpHandle* udp, const char* camera,
                                const std::string& adapter, r64 now) {
    s.stream_address.id = s.request_counter.next();
    Option<u32> ip = parse_ipv4(adapter.c_str());
    if (ip) {
        // network order in memory; the register wants a.b.c.d as (a << 24) | ...
        const u8* b = reinterpret_cast<const u8*>(&*ip);
        writereg_cmd(udp, s.stream_address.id, camera, kGevRegStreamChannelDestination0, gvcp_read_u32(b));
    } else {
        log_error(kCommandLogSource, "send_set_stream_ip_request", __LINE__, "Malformed adapter ip (%s)",
                  adapter.c_str());
    }
    s.stream_address.sent = now;
}

void log_status(bool warning, const char* function, const char* what, u16 status) {
    (warning ? log_warning : log_error)(kCommandLogSource, function, __LINE__, "%s (0x%04X / %s)", what, status,
                                        gev_status_name(status));
}

} // namespace

std::unique_ptr<GigECommandChannel> GigECommandChannel::create(std::function<r64()> clock) {
    return std::make_unique<GigECommandChannel>(std::move(clock));
}

GigECommandChannel::GigECommandChannel(std::function<r64()> c) : clock(c ? std::move(c) : time_now_seconds) {
    sharedState.lock()->clock = clock;
}

GigECommandChannel::~GigECommandChannel() { closeSocket(); }

void GigECommandChannel::closeSocket() {
    {
        // Control is handed back before the port goes: a camera keeps it for
        // its whole heartbeat timeout otherwise, and refuses the next
        // channel (a restart) until then. Sent after any AcquisitionStop on
        // this port, so the camera stops first.
        auto s = sharedState.lock();
        const bool held = s->state == GigEChannelState::Controlled || s->state == GigEChannelState::Acquiring ||
                          (s->state == GigEChannelState::RequestingControl && s->control.sent > 0.0);
        if (udp != nullptr && !s->monitor && held) {
            send_release_control(udp, s->request_counter.next(), s->camera_address.c_str());
        }
    }
    udp_close_port(udp);
    udp = nullptr;
}

void GigECommandChannel::resetState() {
    auto s = sharedState.lock();
    std::string expected = std::move(s->expected_serial);
    *s = GigECommandChannelState{};
    s->clock = clock;
    s->expected_serial = std::move(expected);
}

void GigECommandChannel::setExpectedSerial(const std::string& serial) {
    sharedState.lock()->expected_serial = serial;
}

bool GigECommandChannel::answersForAnotherCamera(std::string* answered) {
    auto s = sharedState.lock();
    if (answered != nullptr) {
        *answered = s->answered_serial;
    }
    return s->wrong_camera;
}

void GigECommandChannel::update(void* context, const std::string& adapterAddress, const std::string& cameraAddress,
                                i32 streamPort, Config::GenicamSettings& settings,
                                const Config::GenicamSettings* master, Config::GigEAccessMode accessMode) {
    if (adapterAddress.empty() || cameraAddress.empty()) {
        closeSocket();
        resetState();
        return;
    }
    char local[16] = {};
    const bool sameCamera = sharedState.lock()->camera_address == cameraAddress;
    const bool keep = udp != nullptr && udp_is_receiving(udp) && sameCamera &&
                      (!udp_get_socket_info(udp, nullptr, local) || adapterAddress == local);
    if (!keep) {
        closeSocket();
        resetState();
        UdpPortOptions options;
        options.receive_timeout_ms = kReceiveTimeoutMs;
        options.name = "GigECommandChannel " + cameraAddress;
        options.broadcast = true;
        Option<u32> bind = parse_ipv4(adapterAddress.c_str());
        u32 bindAddress = bind ? *bind : 0;
        udp_open_port(&udp, 0, udp_rx_callback, &sharedState, bind ? &bindAddress : nullptr, options);
        auto s = sharedState.lock();
        s->state = GigEChannelState::RequestingControl;
        s->camera_address = cameraAddress;
    }
    if (udp == nullptr || !udp_is_receiving(udp)) {
        return;
    }
    const bool monitor = accessMode == Config::GigEAccessMode::monitor;
    const char* camera = cameraAddress.c_str();
    auto s = sharedState.lock();
    const r64 now = clock();
    s->monitor = monitor;
    // Nothing is sent to a camera before it said it is the one meant.
    if (!s->expected_serial.empty() && !s->serial.done) {
        if (due(s->serial, now, kGvcpRetrySeconds)) {
            s->serial.id = s->request_counter.next();
            send_fetch_memory_request(udp, s->serial.id, camera, kGevRegSerialNumber, kGevSerialNumberBytes);
            s->serial.sent = now;
        }
        return;
    }
    if (s->wrong_camera) {
        return;
    }
    switch (s->state) {
    case GigEChannelState::RequestingControl:
        if (monitor) {
            s->state = GigEChannelState::Controlled;
            return;
        }
        if (due(s->control, now, kGvcpRetrySeconds)) {
            s->control.id = s->request_counter.next();
            send_exclusive_control_request(udp, s->control.id, camera);
            s->control.sent = now;
        }
        break;
    case GigEChannelState::Controlled: {
        if (!s->first_url.done && due(s->first_url, now, kGvcpRetrySeconds)) {
            s->first_url.id = s->request_counter.next();
            send_fetch_memory_request(udp, s->first_url.id, camera, kGevRegFirstUrl, kGevFirstUrlBytes);
            s->first_url.sent = now;
        }
        if (s->first_url.done && !s->xml_done) {
            fetch_file(*s, udp, camera, context, now);
        }
        if (monitor) {
            for (auto [tracker, reg] : {std::pair{&s->monitor_destination, kGevRegStreamChannelDestination0},
                                        std::pair{&s->monitor_port, kGevRegStreamChannelPort0}}) {
                if (!tracker->done && due(*tracker, now, kGvcpRetrySeconds)) {
                    tracker->id = s->request_counter.next();
                    send_readreg_request(udp, tracker->id, camera, reg);
                    tracker->sent = now;
                }
            }
            if (s->monitor_destination.done && s->monitor_port.done && s->monitor_port.value != 0) {
                s->state = GigEChannelState::Acquiring;
            }
            return;
        }
        if (s->device == nullptr && s->loading.valid() &&
            s->loading.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
            s->device = s->loading.get();
        }
        if (s->device == nullptr) {
            break;
        }
        // Before any feature: a camera acquiring also locks some of them.
        if (!s->initial_stop.done && s->device->acquisition_stop.found) {
            if (due(s->initial_stop, now, kGvcpRetrySeconds)) {
                s->initial_stop.id = s->request_counter.next();
                writereg_cmd(udp, s->initial_stop.id, camera, s->device->acquisition_stop.address,
                             s->device->acquisition_stop.value);
                s->initial_stop.sent = now;
            }
            break;
        }
        const bool settled = update_genicam_xml(*s->device, camera, settings, master, now, s->registers, udp,
                                                s->request_counter);
        if (!settled || streamPort < 1) {
            break;
        }
        if (!s->stream_address.done && due(s->stream_address, now, kGvcpRetrySeconds)) {
            send_set_stream_ip_request(*s, udp, camera, adapterAddress, now);
        }
        if (!s->stream_port.done && due(s->stream_port, now, kGvcpRetrySeconds)) {
            s->stream_port.id = s->request_counter.next();
            writereg_cmd(udp, s->stream_port.id, camera, kGevRegStreamChannelPort0, static_cast<u32>(streamPort));
            s->stream_port.sent = now;
        }
        if (!s->packet_size.done && due(s->packet_size, now, kGvcpRetrySeconds)) {
            s->packet_size.id = s->request_counter.next();
            if (settings.stream_packet_size > 0) {
                writereg_cmd(udp, s->packet_size.id, camera, kGevRegStreamChannelPacketSize0,
                             static_cast<u32>(settings.stream_packet_size));
            } else {
                log_error(kCommandLogSource, "update", __LINE__, "Refused stream packet size %d",
                          settings.stream_packet_size);
            }
            s->packet_size.sent = now;
        }
        if (s->stream_address.done && s->stream_port.done && s->packet_size.done &&
            s->device->acquisition_start.found && due(s->acquisition_start, now, kGvcpRetrySeconds)) {
            s->acquisition_start.id = s->request_counter.next();
            writereg_cmd(udp, s->acquisition_start.id, camera, s->device->acquisition_start.address,
                         s->device->acquisition_start.value);
            s->acquisition_start.sent = now;
        }
        break;
    }
    case GigEChannelState::Acquiring:
        if (monitor) {
            return;
        }
        if (streamPort < 1 && s->device != nullptr && s->device->acquisition_stop.found &&
            due(s->acquisition_stop, now, kGvcpRetrySeconds)) {
            s->acquisition_stop.id = s->request_counter.next();
            writereg_cmd(udp, s->acquisition_stop.id, camera, s->device->acquisition_stop.address,
                         s->device->acquisition_stop.value);
            s->acquisition_stop.sent = now;
        }
        if (s->device != nullptr) {
            update_genicam_xml(*s->device, camera, settings, master, now, s->registers, udp, s->request_counter);
        }
        break;
    default:
        if (monitor) {
            return;
        }
        break;
    }
    if (!monitor && (s->state == GigEChannelState::Controlled || s->state == GigEChannelState::Acquiring) &&
        now > s->heartbeat.sent + kHeartbeatSeconds) {
        s->heartbeat.id = s->request_counter.next();
        send_heartbeat(udp, s->heartbeat.id, camera);
        s->heartbeat.sent = now;
    }
}

bool udp_rx_callback(void* user, const u8* data, u32 size, const char* address, u16 port) {
    if (size < kGvcpHeaderBytes) {
        return false;
    }
    auto* shared = static_cast<Mutex<GigECommandChannelState>*>(user);
    auto s = shared->lock();
    if (address == nullptr || s->camera_address != address || port != kGvcpPort) {
        return false; // only the camera answers
    }
    ++s->answers_taken;
    const r64 now = s->clock();
    const u16 status = gvcp_read_u16(data);
    const u16 answer = gvcp_read_u16(data + 2);
    const u16 length = gvcp_read_u16(data + 4);
    const u16 ackId = gvcp_read_u16(data + 6);
    const bool success = gev_status_ok(status);
    const bool busy = status == kGevStatusBusy;
    auto matches = [&](const GvcpTracker& t, u16 code) {
        return answer == code && ackId == t.id && now - t.sent < kGvcpAnswerWindowSeconds;
    };

    if (matches(s->control, kGvcpWriteRegAck)) {
        if (success) {
            s->state = GigEChannelState::Controlled;
        } else if (status == kGevStatusAccessDenied) {
            s->state = GigEChannelState::AccessDenied;
        } else if (!busy) {
            log_status(true, "udp_rx_callback", "Problem taking control of camera", status);
        }
    }
    for (GvcpTracker* t : {&s->monitor_destination, &s->monitor_port}) {
        if (matches(*t, kGvcpReadRegAck) && success && size >= 12) {
            const u32 value = gvcp_read_u32(data + 8);
            if (t == &s->monitor_port && value > 0x7FFFFFFFu) {
                log_error(kCommandLogSource, "udp_rx_callback", __LINE__, "Refused stream port %u", value);
                continue;
            }
            t->value = value;
            t->done = true;
        }
    }
    struct WriteAck {
        GvcpTracker* tracker;
        const char* failure;
    };
    const WriteAck writes[] = {{&s->stream_address, "Failed to set stream ip"},
                               {&s->acquisition_start, "Failed to start acquisition"},
                               {&s->acquisition_stop, "Failed to stop acquisition"},
                               {&s->stream_port, "Failed to set stream port"},
                               {&s->packet_size, "Failed to set packet size"}};
    // Any answer ends the initial stop: a camera that was not acquiring may refuse it.
    if (matches(s->initial_stop, kGvcpWriteRegAck) && !busy) {
        s->initial_stop.done = true;
    }
    for (const WriteAck& w : writes) {
        if (!matches(*w.tracker, kGvcpWriteRegAck)) {
            continue;
        }
        if (!success) {
            if (!busy) {
                log_status(false, "udp_rx_callback", w.failure, status);
            }
            continue;
        }
        if (w.tracker == &s->acquisition_start) {
            s->state = GigEChannelState::Acquiring;
        } else if (w.tracker == &s->acquisition_stop) {
            s->state = GigEChannelState::Controlled;
            s->stream_address.done = false;
            s->stream_port.done = false;
        } else {
            w.tracker->done = true;
        }
    }
    if (matches(s->serial, kGvcpReadMemAck) && !s->serial.done) {
        if (success && size >= 12 && length >= 4 && size >= u32{length} + kGvcpHeaderBytes) {
            const char* text = reinterpret_cast<const char*>(data + 12);
            const std::size_t n = std::min<std::size_t>(length - 4u, kGevSerialNumberBytes);
            s->answered_serial.assign(text, strnlen(text, n));
            s->serial.done = true;
            s->wrong_camera = s->answered_serial != s->expected_serial;
            if (s->wrong_camera) {
                static LogRateLimit limit;
                if (u64 held = 0; limit.allow(&held)) {
                    log_error(kCommandLogSource, "udp_rx_callback", __LINE__,
                              "The GigE camera at %s answers with serial number \"%s\", not \"%s\": it is not "
                              "driven%s",
                              s->camera_address.c_str(), s->answered_serial.c_str(), s->expected_serial.c_str(),
                              log_suppressed_note(held).c_str());
                }
            }
        } else if (!success && !busy) {
            log_status(true, "udp_rx_callback", "Problem reading the camera's serial number", status);
        }
    }
    if (matches(s->first_url, kGvcpReadMemAck)) {
        if (success) {
            if (size < u32{length} + kGvcpHeaderBytes || length < 4) {
                log_error(kCommandLogSource, "udp_rx_callback", __LINE__, "Unexpected first url packet size");
            } else {
                s->first_url.done = true;
                s->url.assign(reinterpret_cast<const char*>(data + 12), length - 4u);
            }
        } else if (!busy) {
            log_status(true, "udp_rx_callback", "Problem fetching first xml url", status);
        }
    }
    if (matches(s->xml_chunk, kGvcpReadMemAck) && !s->xml_done) {
        if (!success) {
            if (!busy) {
                log_warning(kCommandLogSource, "udp_rx_callback", __LINE__, "Problem fetching xml data");
            }
        } else if (size < u32{length} + kGvcpHeaderBytes) {
            log_error(kCommandLogSource, "udp_rx_callback", __LINE__, "Unexpected xml data packet size");
        } else if (length <= 4) {
            log_error(kCommandLogSource, "udp_rx_callback", __LINE__, "Xml data packet has no data");
        } else if (gvcp_read_u32(data + 8) != s->xml_address + s->xml_received) {
            log_warning(kCommandLogSource, "udp_rx_callback", __LINE__, "Unexpected address (0x%08X != 0x%08X)",
                        gvcp_read_u32(data + 8), s->xml_address + s->xml_received);
        } else {
            const u32 room = static_cast<u32>(s->xml_buffer.size()) - s->xml_received;
            const u32 n = std::min<u32>(length - 4u, room);
            std::memcpy(s->xml_buffer.data() + s->xml_received, data + 12, n);
            s->xml_received += n;
            s->xml_chunk.acked = now;
        }
    }
    on_register_ack(s->registers, data, size, now);
    return false;
}

GigEChannelState GigECommandChannel::getState() { return sharedState.lock()->state; }

const char* gige_channel_state_name(GigEChannelState state) {
    switch (state) {
    case GigEChannelState::AccessDenied: return "access denied";
    case GigEChannelState::Initial: return "initial";
    case GigEChannelState::RequestingControl: return "requesting control";
    case GigEChannelState::Controlled: return "controlled";
    case GigEChannelState::Acquiring: return "acquiring";
    }
    return "unknown";
}

std::ostream& operator<<(std::ostream& out, GigEChannelState state) { return out << gige_channel_state_name(state); }

void GigECommandChannel::stopAcquisition() {
    auto s = sharedState.lock();
    // State 3 too: an AcquisitionStart may be on its way unanswered.
    if (udp == nullptr || s->monitor || (s->state != GigEChannelState::Controlled && s->state != GigEChannelState::Acquiring) ||
        s->device == nullptr ||
        !s->device->acquisition_stop.found) {
        return;
    }
    s->acquisition_stop.id = s->request_counter.next();
    writereg_cmd(udp, s->acquisition_stop.id, s->camera_address.c_str(), s->device->acquisition_stop.address,
                 s->device->acquisition_stop.value);
    s->acquisition_stop.sent = clock();
}

bool GigECommandChannel::getStreamDestination(std::string* address, i32* port) {
    auto s = sharedState.lock();
    if (!s->monitor_destination.done || !s->monitor_port.done) {
        return false;
    }
    const u32 v = s->monitor_destination.value;
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", v >> 24, (v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
    *address = text;
    *port = static_cast<i32>(s->monitor_port.value);
    return true;
}

r32 GigECommandChannel::getDeviceTemperature() {
    auto s = sharedState.lock();
    return s->device ? get_device_temperature(*s->device, clock()) : -1.0f;
}

void GigECommandChannel::resetDevice() {
    auto s = sharedState.lock();
    if (s->device) {
        Kavo::resetDevice(*s->device, clock());
    }
}

bool GigECommandChannel::withDevice(const std::function<void(GenicamDevice&)>& f) {
    auto s = sharedState.lock();
    if (!s->device) {
        return false;
    }
    f(*s->device);
    return true;
}

} // namespace Kavo
