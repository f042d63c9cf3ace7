#include "modules/gstreamer/pipeline_locations.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "modules/gstreamer/gst_elements.h"
#include "platform/fs.h"
#include "utils/chrono.h"
#include "utils/log.h"
#include "utils/media_location.h"
#include "utils/named_file.h"
#include "utils/picture_limits.h"

namespace Kavo {

namespace {

// The most files of an index pattern looked at: multifilesrc stops at the
// first missing one, and a folder of more pictures than this is no capture.
constexpr int kMaxPatternFiles = 100000;

std::string string_property(GstElement* element, const char* name) {
    GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(element), name);
    if (spec == nullptr || G_PARAM_SPEC_VALUE_TYPE(spec) != G_TYPE_STRING ||
        (spec->flags & G_PARAM_READABLE) == 0) {
        return {};
    }
    gchar* value = nullptr;
    g_object_get(element, name, &value, nullptr);
    std::string out = value != nullptr ? value : "";
    g_free(value);
    return out;
}

int int_property(GstElement* element, const char* name, int fallback) {
    GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(element), name);
    if (spec == nullptr || G_PARAM_SPEC_VALUE_TYPE(spec) != G_TYPE_INT) {
        return fallback;
    }
    gint value = fallback;
    g_object_get(element, name, &value, nullptr);
    return value;
}

std::string factory_name(GstElement* element) {
    GstElementFactory* factory = gst_element_get_factory(element);
    const gchar* name =
        factory != nullptr ? gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)) : nullptr;
    return name != nullptr ? name : "";
}

bool is_sink(GstElement* element) {
    GstElementFactory* factory = gst_element_get_factory(element);
    const gchar* klass =
        factory != nullptr ? gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS) : nullptr;
    return klass != nullptr && std::strstr(klass, "Sink") != nullptr;
}

// A location as the element formats it with one index: "%%" is a percent
// sign, and at most one conversion of an integer ("%05d", "%x") takes the
// index. Anything else would have the element read arguments it was never
// given, so such a location is no pattern (nothing here).
struct IndexPattern {
    std::string before;
    std::string conversion; // empty: the location names one file
    std::string after;
    std::string name(int index) const {
        if (conversion.empty()) {
            return before;
        }
        char number[64];
        std::snprintf(number, sizeof number, conversion.c_str(), index);
        return before + number + after;
    }
};

std::optional<IndexPattern> index_pattern(const std::string& location) {
    IndexPattern p;
    std::string* out = &p.before;
    for (size_t i = 0; i < location.size(); ++i) {
        if (location[i] != '%') {
            *out += location[i];
            continue;
        }
        if (i + 1 < location.size() && location[i + 1] == '%') {
            *out += '%';
            ++i;
            continue;
        }
        if (!p.conversion.empty()) {
            return std::nullopt;
        }
        // %[flags][width][.precision]conversion, width and precision of at most two digits.
        size_t j = i + 1;
        while (j < location.size() && std::strchr("-+ 0#", location[j]) != nullptr) {
            ++j;
        }
        for (int digits = 0; j < location.size() && std::isdigit(static_cast<unsigned char>(location[j]));
             ++j) {
            if (++digits > 2) {
                return std::nullopt;
            }
        }
        if (j < location.size() && location[j] == '.') {
            ++j;
            for (int digits = 0; j < location.size() && std::isdigit(static_cast<unsigned char>(location[j]));
                 ++j) {
                if (++digits > 2) {
                    return std::nullopt;
                }
            }
        }
        if (j >= location.size() || std::strchr("diouxX", location[j]) == nullptr) {
            return std::nullopt;
        }
        p.conversion = location.substr(i, j - i + 1);
        out = &p.after;
        i = j;
    }
    return p;
}

// Each file of a location of one index ("/pics/%05d.png"), from first on
// until the first that is missing (or last, when not negative); a location
// without an index names one file, read again and again.
bool admit_index_pattern(const std::string& location, int first, int last, const FileNaming& naming,
                         std::string* why) {
    const std::optional<IndexPattern> pattern = index_pattern(location);
    if (!pattern) {
        *why = location + ": not a file name with at most one index (%d)";
        return false;
    }
    if (pattern->conversion.empty()) {
        first = 0;
        last = 0;
    }
    for (int index = std::max(first, 0), looked = 0; last < 0 || index <= last; ++index, ++looked) {
        if (looked >= kMaxPatternFiles) {
            *why = location + ": more than " + std::to_string(kMaxPatternFiles) + " files";
            return false;
        }
        const std::string path = pattern->name(index);
        FileRefusal refusal = FileRefusal::none;
        if (NamedFile::open(path, naming, &refusal, why).isOpen()) {
            continue;
        }
        // The first file must be there; a later missing one ends the sequence.
        return refusal == FileRefusal::missing && looked > 0;
    }
    return true;
}

// Every file of a folder whose name matches the pattern of location's last
// component ("/media/part.*").
bool admit_name_pattern(const std::string& location, const FileNaming& naming, std::string* why) {
    const size_t slash = location.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : location.substr(0, slash);
    const std::string pattern = location.substr(slash == std::string::npos ? 0 : slash + 1);
    std::vector<platform::DirectoryEntry> entries;
    if (platform::list_directory(folder.empty() ? "/" : folder.c_str(), &entries) != 0) {
        *why = folder + " cannot be listed";
        return false;
    }
    GPatternSpec* spec = g_pattern_spec_new(pattern.c_str());
    bool admitted = true;
    for (const platform::DirectoryEntry& entry : entries) {
        if (g_pattern_spec_match_string(spec, entry.name.c_str()) &&
            !NamedFile::open(folder + "/" + entry.name, naming, nullptr, why).isOpen()) {
            admitted = false;
            break;
        }
    }
    g_pattern_spec_free(spec);
    return admitted;
}

// The name a refusal gives an element: its own, and for one a demuxer or
// bin added as it played, the element that added it ("filesrc1 of
// hlsdemux0"): the nearest holder that is no plain bin.
std::string element_label(GstElement* element) {
    const char* own = GST_OBJECT_NAME(element);
    std::string label = own != nullptr ? own : factory_name(element);
    for (GstObject* up = GST_OBJECT_PARENT(element); up != nullptr; up = GST_OBJECT_PARENT(up)) {
        if (!GST_IS_ELEMENT(up) || GST_IS_PIPELINE(up)) {
            break;
        }
        const std::string holder = factory_name(GST_ELEMENT(up));
        if (!holder.empty() && holder != "bin") {
            const char* name = GST_OBJECT_NAME(up);
            label += std::string(" of ") + (name != nullptr ? name : holder.c_str());
            break;
        }
    }
    return label;
}

bool admit_element(GstElement* element, std::string* why) {
    const std::string factory = factory_name(element);
    const std::string by = element_label(element);
    if (factory == "multifilesrc" || factory == "imagesequencesrc") {
        const std::string location = string_property(element, "location");
        const FileNaming naming{by + " location", kMaxPictureFileBytes, ""};
        const int first = factory == "multifilesrc"
                              ? int_property(element, "start-index", int_property(element, "index", 0))
                              : int_property(element, "start-index", 0);
        const int last = int_property(element, "stop-index", -1);
        return location.empty() || admit_index_pattern(location, first, last, naming, why) ||
               (why->insert(0, "File named by " + naming.by + " not read: "), false);
    }
    if (factory == "splitfilesrc") {
        const std::string location = string_property(element, "location");
        const FileNaming naming{by + " location", ~u64{0}, ""};
        return location.empty() || admit_name_pattern(location, naming, why) ||
               (why->insert(0, "File named by " + naming.by + " not read: "), false);
    }
    if (is_sink(element)) {
        return true;
    }
    for (const char* property : {"location", "uri"}) {
        const std::string location = string_property(element, property);
        if (location.empty()) {
            continue;
        }
        const FileNaming naming{by + " " + property, ~u64{0}, ""};
        if (!admit_media_location(location, LocationSyntax::uri, naming, why)) {
            why->insert(0, "File named by " + naming.by + " not read: ");
            return false;
        }
    }
    return true;
}

// --- Sources judged as they start ----------------------------------------------

// What a refused source is given instead: a path through a device, which
// opens as nothing at once (ENOTDIR), where its element's own error ends it.
constexpr const char* kRefusedLocation = "/dev/null/refused";

// Each refusal text is logged once a minute: a demuxer tries a refused
// fragment again and again.
bool first_in_a_minute(const std::string& why) {
    static std::mutex mutex; // guards logged
    static std::map<std::string, i64> logged;
    const i64 now = static_cast<i64>(time_now_nanos());
    std::lock_guard<std::mutex> lock(mutex);
    if (logged.size() > 256) {
        logged.clear();
    }
    const auto at = logged.find(why);
    if (at != logged.end() && now - at->second < 60'000'000'000) {
        return false;
    }
    logged[why] = now;
    return true;
}

void disarm(GstElement* element) {
    for (const char* property : {"location", "uri"}) {
        GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(element), property);
        if (spec == nullptr || G_PARAM_SPEC_VALUE_TYPE(spec) != G_TYPE_STRING ||
            (spec->flags & G_PARAM_WRITABLE) == 0) {
            continue;
        }
        const std::string refused =
            std::string(property) == "uri" ? std::string("file://") + kRefusedLocation : kRefusedLocation;
        g_object_set(element, property, refused.c_str(), nullptr);
    }
}

void judge_starting_element(GObject*, GstClockTime, GstElement* element, GstStateChange transition) {
    if ((transition != GST_STATE_CHANGE_NULL_TO_READY && transition != GST_STATE_CHANGE_READY_TO_PAUSED) ||
        GST_IS_BIN(element) || is_sink(element)) {
        return;
    }
    if (string_property(element, "location") == kRefusedLocation) {
        return;
    }
    std::string why;
    if (admit_element(element, &why)) {
        return;
    }
    if (first_in_a_minute(why)) {
        KAVO_LOG_ERROR("%s", why.c_str());
    }
    disarm(element);
}

// The hook's owner: GStreamer keeps a tracer object with every hook.
struct SourceJudge {
    GstTracer parent;
};
struct SourceJudgeClass {
    GstTracerClass parent;
};
G_DEFINE_TYPE(SourceJudge, kavo_source_judge, GST_TYPE_TRACER)
void kavo_source_judge_class_init(SourceJudgeClass*) {}
void kavo_source_judge_init(SourceJudge*) {}

} // namespace

void judge_sources_as_they_start() {
    static const bool installed = [] {
        auto* judge = static_cast<GstTracer*>(g_object_new(kavo_source_judge_get_type(), nullptr));
        gst_tracing_register_hook(judge, "element-change-state-pre", G_CALLBACK(judge_starting_element));
        gst_object_unref(judge); // the hook holds it
        return true;
    }();
    (void)installed;
}

bool admit_pipeline_locations(GstElement* pipeline, std::string* why) {
    if (!GST_IS_BIN(pipeline)) {
        return admit_element(pipeline, why);
    }
    bool admitted = true;
    for_each_element(gst_bin_iterate_recurse(GST_BIN(pipeline)), [&](GstElement* element) {
        admitted = admit_element(element, why);
        return admitted;
    });
    return admitted;
}

} // namespace Kavo
