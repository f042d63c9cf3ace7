/*
 * Turns SRT settings into pipeline text, reads the statistics structure of an SRT element into
 * plain numbers, and draws both with ImGui. The settings edited by draw_srt_settings_gui() are the
 * ones build_srt_uri() reads, so their mode and key cases have to agree. read_srt_statistics()
 * fills a record from the outer structure and then from its first caller; draw_srt_statistics()
 * shows the send and receive halves only where they are marked available.
 */
#include "modules/video_capture/srt_source.h"

#include <gst/gst.h>
#include <imgui.h>
#include <imgui_stdlib.h>

#include "modules/video_capture/gstreamer_pipelines.h"
#include "utils/str.h"

namespace Kavo {

// Returns the address as a bare value followed by name=value properties, each with a leading
// space, so the text can stand right after a property name in a pipeline description.
std::string build_srt_uri(const Config::SrtSettings& srt) {
    using Mode = Config::SrtConnectionMode;
    std::string address;
    switch (srt.connection_mode) {
    case Mode::caller:
    case Mode::rendezvous: address = srt.server_uri; break;
    case Mode::listener: address = srt.local_address + ":" + std::to_string(srt.listen_port); break;
    // Any other mode leaves the address empty, which yields just the scheme prefix here and no
    // mode property below.
    default: break;
    }
    // rfind from position 0 matches only at the very start, so host:9000 gains the prefix and an
    // address that has it stays unchanged.
    if (address.rfind("srt://", 0) != 0) {
        address = "srt://" + address;
    }
    std::string text = gst_pipeline_value(address);
    switch (srt.key_length) {
    case Config::SrtKeyLength::length16: text += " pbkeylen=16 passphrase=" + gst_pipeline_value(srt.key); break;
    case Config::SrtKeyLength::length24: text += " pbkeylen=24 passphrase=" + gst_pipeline_value(srt.key); break;
    case Config::SrtKeyLength::length32: text += " pbkeylen=32 passphrase=" + gst_pipeline_value(srt.key); break;
    // Without a key length neither property is written, even if srt.key still holds a passphrase.
    default: break;
    }
    if (!srt.stream_id.empty()) {
        const std::string quoted = gst_pipeline_value(srt.stream_id);
        // The stream ID ends up in double quotes either way: cam1, if it comes back bare, is
        // wrapped, and text that already begins with a quote is not wrapped twice.
        text += " streamid=" + (quoted.front() == '"' ? quoted : "\"" + quoted + "\"");
    }
    switch (srt.connection_mode) {
    case Mode::caller: text += " mode=caller"; break;
    case Mode::listener: text += " mode=listener"; break;
    case Mode::rendezvous: text += " mode=rendezvous"; break;
    default: break;
    }
    // Listener and rendezvous always name a local end; a caller does so only on request and
    // otherwise leaves address and port out.
    const bool localEndpoint = (srt.connection_mode == Mode::caller && srt.local_on_caller) ||
                               srt.connection_mode == Mode::listener || srt.connection_mode == Mode::rendezvous;
    if (localEndpoint) {
        text += " localaddress=" + gst_pipeline_value(srt.local_address);
        text += " localport=" + std::to_string(srt.listen_port);
    }
    return text;
}

// Overwrites only the send half of *out, so the receive half, latency, bandwidth and round-trip
// time survive the call.
void read_srt_send_statistics(const GstStructure* structure, SrtStatistics* out) {
    SrtStatistics s;
    gint64 packetsSent = 0;
    // gst_structure_get() writes through untyped variadic pointers, so each variable's width must
    // match the GType named beside its field.
    gint lost = 0, retransmitted = 0, ackReceived = 0, nackReceived = 0, dropped = 0;
    guint64 duration = 0, bytes = 0, bytesRetransmitted = 0, bytesDropped = 0;
    gdouble rate = 0.0;
    // True only if every listed field is present with the given type. A failed read may already
    // have filled some of the variables, which is why they are copied only on success.
    s.sendAvailable =
        structure != nullptr &&
        gst_structure_get(structure, "packets-sent", G_TYPE_INT64, &packetsSent, "packets-sent-lost", G_TYPE_INT, &lost,
                          "packets-retransmitted", G_TYPE_INT, &retransmitted, "packet-ack-received", G_TYPE_INT,
                          &ackReceived, "packet-nack-received", G_TYPE_INT, &nackReceived, "send-duration-us",
                          G_TYPE_UINT64, &duration, "bytes-sent", G_TYPE_UINT64, &bytes, "bytes-retransmitted",
                          G_TYPE_UINT64, &bytesRetransmitted, "bytes-sent-dropped", G_TYPE_UINT64, &bytesDropped,
                          "packets-sent-dropped", G_TYPE_INT, &dropped, "send-rate-mbps", G_TYPE_DOUBLE, &rate,
                          nullptr);
    if (s.sendAvailable) {
        s.packetsSent = packetsSent;
        s.packetsSentLost = lost;
        s.packetsRetransmitted = retransmitted;
        s.packetAckReceived = ackReceived;
        s.packetNackReceived = nackReceived;
        s.sendDurationUs = duration;
        s.bytesSent = bytes;
        s.bytesRetransmitted = bytesRetransmitted;
        s.bytesSentDropped = bytesDropped;
        s.packetsSentDropped = dropped;
        s.sendRateMbps = rate;
    }
    // Also runs after a failed read, when it puts the record's default values over older numbers.
    out->sendAvailable = s.sendAvailable;
    out->packetsSent = s.packetsSent;
    out->packetsSentLost = s.packetsSentLost;
    out->packetsRetransmitted = s.packetsRetransmitted;
    out->packetAckReceived = s.packetAckReceived;
    out->packetNackReceived = s.packetNackReceived;
    out->sendDurationUs = s.sendDurationUs;
    out->bytesSent = s.bytesSent;
    out->bytesRetransmitted = s.bytesRetransmitted;
    out->bytesSentDropped = s.bytesSentDropped;
    out->packetsSentDropped = s.packetsSentDropped;
    out->sendRateMbps = s.sendRateMbps;
}

// The receive counterpart: one missing field makes the whole half unavailable and sets its numbers
// to zero.
void read_srt_receive_statistics(const GstStructure* structure, SrtStatistics* out) {
    gint64 packets = 0;
    gint lost = 0, ackSent = 0, nackSent = 0;
    guint64 bytes = 0, bytesLost = 0;
    gdouble rate = 0.0;
    const bool available =
        structure != nullptr &&
        gst_structure_get(structure, "packets-received", G_TYPE_INT64, &packets, "packets-received-lost", G_TYPE_INT,
                          &lost, "packet-ack-sent", G_TYPE_INT, &ackSent, "packet-nack-sent", G_TYPE_INT, &nackSent,
                          "bytes-received", G_TYPE_UINT64, &bytes, "bytes-received-lost", G_TYPE_UINT64, &bytesLost,
                          "receive-rate-mbps", G_TYPE_DOUBLE, &rate, nullptr);
    out->receiveAvailable = available;
    out->packetsReceived = available ? packets : 0;
    out->packetsReceivedLost = available ? lost : 0;
    out->packetAckSent = available ? ackSent : 0;
    out->packetNackSent = available ? nackSent : 0;
    out->bytesReceived = available ? bytes : 0;
    out->bytesReceivedLost = available ? bytesLost : 0;
    out->receiveRateMbps = available ? rate : 0.0;
}

namespace {

// The first element of a listener's "callers" that holds a structure, or null.
const GstStructure* first_caller(const GstStructure* structure) {
    const GValue* callers = gst_structure_get_value(structure, "callers");
    if (callers == nullptr) {
        return nullptr;
    }
    // The boxed GValueArray type is deprecated in GLib, hence the suppressed warnings; GStreamer's
    // own array and list types are handled further down.
    if (G_VALUE_HOLDS(callers, G_TYPE_VALUE_ARRAY)) {
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        const auto* array = static_cast<const GValueArray*>(g_value_get_boxed(callers));
        // The boxed pointer can be null, so the loop condition tests it before reading n_values.
        for (guint i = 0; array != nullptr && i < array->n_values; ++i) {
            const GValue* item = g_value_array_get_nth(const_cast<GValueArray*>(array), i);
            if (item != nullptr && G_VALUE_HOLDS(item, GST_TYPE_STRUCTURE)) {
                // Borrowed from the item, so it is valid only while the outer structure lives.
                return gst_value_get_structure(item);
            }
        }
        G_GNUC_END_IGNORE_DEPRECATIONS
        return nullptr;
    }
    if (GST_VALUE_HOLDS_ARRAY(callers) || GST_VALUE_HOLDS_LIST(callers)) {
        const bool isArray = GST_VALUE_HOLDS_ARRAY(callers);
        const guint size = isArray ? gst_value_array_get_size(callers) : gst_value_list_get_size(callers);
        for (guint i = 0; i < size; ++i) {
            const GValue* item = isArray ? gst_value_array_get_value(callers, i) : gst_value_list_get_value(callers, i);
            if (item != nullptr && G_VALUE_HOLDS(item, GST_TYPE_STRUCTURE)) {
                return gst_value_get_structure(item);
            }
        }
    }
    return nullptr;
}

std::string grouped(i64 value) {
    // Negating in unsigned arithmetic gives the magnitude even of the smallest i64, which has no
    // positive counterpart: -1234 converts to 2^64 - 1234, and 0 minus that wraps to 1234.
    return value < 0 ? "-" + str_format_grouped(0 - static_cast<u64>(value)) : str_format_grouped(static_cast<u64>(value));
}

// format must hold exactly one %s; if the byte count cannot be formatted, no line is drawn.
void bytes_line(const char* format, u64 bytes) {
    char text[64];
    if (str_format_bytes(text, sizeof text, bytes)) {
        ImGui::Text(format, text);
    }
}

// names is indexed by the enum's numeric value, so its order must follow the enumerators from 0,
// and count must not exceed its length.
template <typename Enum> void enum_combo(const char* label, Enum* value, const char* const* names, i32 count) {
    i32 current = static_cast<i32>(*value);
    // A value outside the list shows an empty preview and is kept until the user picks an entry.
    const char* shown = current >= 0 && current < count ? names[current] : "";
    if (ImGui::BeginCombo(label, shown)) {
        for (i32 i = 0; i < count; ++i) {
            if (ImGui::Selectable(names[i], i == current)) {
                *value = static_cast<Enum>(i);
            }
        }
        ImGui::EndCombo();
    }
}

} // namespace

SrtStatistics read_srt_statistics(const GstStructure* structure) {
    SrtStatistics stats;
    if (structure == nullptr) {
        return stats;
    }
    read_srt_send_statistics(structure, &stats);
    read_srt_receive_statistics(structure, &stats);
    gint latency = 0;
    // A missing field, or one of another type, leaves the record's default in place.
    if (gst_structure_get_int(structure, "negotiated-latency-ms", &latency)) {
        stats.negotiatedLatencyMs = latency;
    }
    gdouble value = 0.0;
    if (gst_structure_get_double(structure, "bandwidth-mbps", &value)) {
        stats.bandwidthMbps = value;
    }
    // value may still hold the bandwidth here, but it is used only when this read succeeds.
    if (gst_structure_get_double(structure, "rtt-ms", &value)) {
        stats.rttMs = value;
    }
    // Runs last so that the caller's counters replace the outer ones. Both halves are replaced:
    // one the caller lacks ends up unavailable, even if the outer structure had it.
    if (const GstStructure* caller = first_caller(structure)) {
        read_srt_send_statistics(caller, &stats);
        read_srt_receive_statistics(caller, &stats);
    }
    return stats;
}

// Each Indent() needs its Unindent() on the same path, or whatever is drawn next would stay
// shifted.
void draw_srt_statistics(const SrtStatistics& stats) {
    ImGui::TextUnformatted("SRT Statistics:");
    ImGui::Indent();
    ImGui::Text("Negotiated latency: %d ms", stats.negotiatedLatencyMs);
    ImGui::Text("Round-trip time: %.01f ms", stats.rttMs);
    if (stats.sendAvailable) {
        ImGui::TextUnformatted("Tx:");
        ImGui::Indent();
        ImGui::Text("Packets sent: %s", grouped(stats.packetsSent).c_str());
        ImGui::Text("Packets sent lost: %s", grouped(stats.packetsSentLost).c_str());
        ImGui::Text("Packets retransmitted: %s", grouped(stats.packetsRetransmitted).c_str());
        bytes_line("Data sent: %s", stats.bytesSent);
        bytes_line("Bytes retransmitted: %s", stats.bytesRetransmitted);
        ImGui::Text("Packets sent dropped: %s", grouped(stats.packetsSentDropped).c_str());
        ImGui::Text("Send rate: %.02f Mbps", stats.sendRateMbps);
        ImGui::Unindent();
    }
    if (stats.receiveAvailable) {
        ImGui::TextUnformatted("Rx:");
        ImGui::Indent();
        ImGui::Text("Packets received: %s", grouped(stats.packetsReceived).c_str());
        ImGui::Text("Packets received lost: %s", grouped(stats.packetsReceivedLost).c_str());
        ImGui::Text("Packet ACK sent: %s", grouped(stats.packetAckSent).c_str());
        ImGui::Text("Packet NACK sent: %s", grouped(stats.packetNackSent).c_str());
        bytes_line("Data received: %s", stats.bytesReceived);
        ImGui::Text("Receive rate: %.02f Mbps", stats.receiveRateMbps);
        ImGui::Unindent();
    }
    ImGui::Unindent();
}

void draw_srt_settings_gui(Config::SrtSettings& srt, Config::NvdecCodec* codec) {
    using Mode = Config::SrtConnectionMode;
    static const char* const modes[] = {"None", "Caller", "Listener", "Rendezvous"};
    enum_combo("Connection Mode", &srt.connection_mode, modes, 4);
    // A null codec leaves the choice out, for users of these settings that have no codec to pick.
    if (codec != nullptr) {
        static const char* const codecs[] = {"H.264", "HEVC (H.265)", "MJPEG"};
        enum_combo("Codec", codec, codecs, 3);
    }
    // Read after the combo, so the fields below already follow a mode picked in this frame.
    const Mode mode = srt.connection_mode;
    if (mode == Mode::caller || mode == Mode::rendezvous) {
        ImGui::InputText("Destination URI", &srt.server_uri, ImGuiInputTextFlags_CharsNoBlank);
    }
    if (mode == Mode::caller) {
        ImGui::Checkbox("Specify Local Address (As Caller)", &srt.local_on_caller);
    }
    // The same condition as localEndpoint in build_srt_uri(); change both together, or a setting
    // in use could not be edited.
    if ((mode == Mode::caller && srt.local_on_caller) || mode == Mode::listener || mode == Mode::rendezvous) {
        ImGui::InputText("Local Address", &srt.local_address, ImGuiInputTextFlags_CharsNoBlank);
        ImGui::DragInt("Listen Port", &srt.listen_port, 0.04f, 0, 0, "%d", ImGuiSliderFlags_AlwaysClamp);
    }
    ImGui::InputText("Stream ID", &srt.stream_id);
    static const char* const keys[] = {"No Encryption", "AES-128 (length 16)", "AES-192 (length 24)",
                                       "AES-256 (length 32)"};
    enum_combo("Encryption", &srt.key_length, keys, 4);
    // Choosing no encryption hides the passphrase but does not clear it; build_srt_uri() then
    // ignores it.
    if (srt.key_length != Config::SrtKeyLength::no_key) {
        // Hidden as typed: the passphrase is a secret.
        ImGui::InputText("Passphrase", &srt.key, ImGuiInputTextFlags_Password);
    }
}

} // namespace Kavo
