/*
 * Finds the video decoders of a pipeline and hangs a probe on each one's sink pad, which passes or
 * drops data on the verdict of a CodedSequenceCheck. Elements come from two sources, a signal for
 * later additions and one walk over those present, and both end in guard_element, which marks an
 * element so that it gets one probe. Caps must come before buffers: take_caps picks codec and
 * framing, and until it has seen H.264 or H.265 caps the probe lets buffers through unread.
 */
#include "modules/gstreamer/coded_size_guard.h"
#include "modules/gstreamer/gst_elements.h"

#include <gst/gst.h>

#include <cstring>
#include <memory>

namespace Kavo {

namespace {

constexpr const char* kGuardedKey = "kavo-coded-size-guarded";
constexpr const char* kConfigKey = "kavo-coded-size-guard";

// Shared read-only by the guards of one pipeline; the shared_ptr keeps it alive for a probe that
// outlasts the pipeline's own share.
struct GuardConfig {
    PictureSizeLimit limit;
    std::string source;
};

// One decoder's sink pad. Its probe runs on the pad's streaming thread, one
// call at a time.
struct PadGuard {
    std::shared_ptr<const GuardConfig> config;
    CodedSequenceCheck check;
    bool coded = false; // the caps are H.264 or HEVC
};

// Takes the stream's caps: the codec, the framing and the parameter sets of
// codec_data. False when the codec_data is refused.
bool take_caps(PadGuard& guard, GstCaps* caps) {
    // Cleared first, so a switch to caps of another type ends the checking of buffers.
    guard.coded = false;
    const GstStructure* s = caps != nullptr && gst_caps_get_size(caps) > 0 ? gst_caps_get_structure(caps, 0) : nullptr;
    if (s == nullptr) {
        return true;
    }
    const char* name = gst_structure_get_name(s);
    if (std::strcmp(name, "video/x-h264") == 0) {
        guard.check.setCodec(VideoCodec::H264);
    } else if (std::strcmp(name, "video/x-h265") == 0) {
        guard.check.setCodec(VideoCodec::H265);
    } else {
        return true;
    }
    guard.coded = true;
    const char* format = gst_structure_get_string(s, "stream-format");
    // Caps without a stream-format count as byte-stream. For example, "avc" gives framing 4, while
    // "byte-stream" or no field gives 0.
    const bool annexB = format == nullptr || std::strcmp(format, "byte-stream") == 0;
    guard.check.setFraming(NalFraming{annexB ? 0 : 4});
    const GValue* value = gst_structure_get_value(s, "codec_data");
    if (value == nullptr || !GST_VALUE_HOLDS_BUFFER(value)) {
        return true;
    }
    GstBuffer* data = gst_value_get_buffer(value);
    GstMapInfo map;
    if (data == nullptr || !gst_buffer_map(data, &map, GST_MAP_READ)) {
        return true;
    }
    const bool admitted =
        guard.check.admitConfiguration(map.data, map.size, [&] { return guard.config->source; });
    gst_buffer_unmap(data, &map);
    // Byte-stream caps end with framing 0, whatever reading the codec_data did to the framing.
    if (annexB) {
        guard.check.setFraming(NalFraming{0});
    }
    return admitted;
}

bool admit_buffer(PadGuard& guard, GstBuffer* buffer) {
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        return true;
    }
    const bool admitted = guard.check.admit(map.data, map.size, [&] { return guard.config->source; });
    gst_buffer_unmap(buffer, &map);
    return admitted;
}

GstPadProbeReturn on_decoder_input(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto* guard = static_cast<PadGuard*>(data);
    // Of the downstream events only caps are looked at, and only refused caps are dropped. After a
    // refusal `coded` stays true, so buffers that follow are still checked.
    if ((info->type & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) != 0) {
        GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
        if (event != nullptr && GST_EVENT_TYPE(event) == GST_EVENT_CAPS) {
            GstCaps* caps = nullptr;
            gst_event_parse_caps(event, &caps);
            if (!take_caps(*guard, caps)) {
                return GST_PAD_PROBE_DROP;
            }
        }
        return GST_PAD_PROBE_OK;
    }
    if (!guard->coded) {
        return GST_PAD_PROBE_OK;
    }
    if ((info->type & GST_PAD_PROBE_TYPE_BUFFER) != 0) {
        GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        return buffer == nullptr || admit_buffer(*guard, buffer) ? GST_PAD_PROBE_OK : GST_PAD_PROBE_DROP;
    }
    if ((info->type & GST_PAD_PROBE_TYPE_BUFFER_LIST) != 0) {
        GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
        const guint n = list != nullptr ? gst_buffer_list_length(list) : 0;
        bool admitted = true;
        for (guint i = 0; i < n; ++i) {
            // admit_buffer stands left of the && so that it runs for every buffer, even after a
            // refusal, and the check sees all parameter sets in order. One refused buffer drops
            // the whole list.
            admitted = admit_buffer(*guard, gst_buffer_list_get(list, i)) && admitted;
        }
        return admitted ? GST_PAD_PROBE_OK : GST_PAD_PROBE_DROP;
    }
    return GST_PAD_PROBE_OK;
}

bool is_video_decoder(GstElement* element) {
    GstElementFactory* factory = gst_element_get_factory(element);
    const char* klass =
        factory != nullptr ? gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS) : nullptr;
    // Both words must occur, in any order: "Codec/Decoder/Video/Hardware" matches,
    // "Codec/Decoder/Audio" does not.
    return klass != nullptr && std::strstr(klass, "Decoder") != nullptr && std::strstr(klass, "Video") != nullptr;
}

void guard_element(GstElement* element, const std::shared_ptr<const GuardConfig>& config) {
    if (!is_video_decoder(element) || g_object_get_data(G_OBJECT(element), kGuardedKey) != nullptr) {
        return;
    }
    GstPad* pad = gst_element_get_static_pad(element, "sink");
    if (pad == nullptr) {
        return;
    }
    // Set only once the pad is found. The signal and the walk can both deliver the same element,
    // and this mark stops a second probe.
    g_object_set_data(G_OBJECT(element), kGuardedKey, GINT_TO_POINTER(1));
    // H264 is just a starting value; with `coded` false it goes unused until take_caps sets the
    // real codec. The probe owns the guard, and its destroy callback deletes it.
    auto* guard = new PadGuard{config, CodedSequenceCheck(VideoCodec::H264, config->limit), false};
    gst_pad_add_probe(pad,
                      static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST |
                                                   GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                      on_decoder_input, guard, [](gpointer p) { delete static_cast<PadGuard*>(p); });
    // Gives back the reference from gst_element_get_static_pad; the probe stays on the pad.
    gst_object_unref(pad);
}

void on_deep_element_added(GstBin*, GstBin*, GstElement* element, gpointer data) {
    guard_element(element, *static_cast<std::shared_ptr<const GuardConfig>*>(data));
}

} // namespace

void guard_pipeline_decoders(GstElement* pipeline, const PictureSizeLimit& limit, const std::string& source) {
    if (pipeline == nullptr) {
        return;
    }
    auto* config = new std::shared_ptr<const GuardConfig>(std::make_shared<GuardConfig>(GuardConfig{limit, source}));
    // The pipeline owns the configuration; each probe holds a share of it.
    g_object_set_data_full(G_OBJECT(pipeline), kConfigKey, config,
                           [](gpointer p) { delete static_cast<std::shared_ptr<const GuardConfig>*>(p); });
    if (!GST_IS_BIN(pipeline)) {
        guard_element(pipeline, *config);
        return;
    }
    // Connected before the walk, so an element added in between is not missed.
    g_signal_connect(pipeline, "deep-element-added", G_CALLBACK(on_deep_element_added), config);
    for_each_element(gst_bin_iterate_recurse(GST_BIN(pipeline)), [config](GstElement* element) {
        guard_element(element, *config);
        return true;
    });
}

} // namespace Kavo
