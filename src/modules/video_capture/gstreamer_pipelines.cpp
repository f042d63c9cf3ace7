/*
 * Builds GStreamer launch texts from capture settings, hides secrets in texts meant for display
 * and fills in placeholders. gstreamer_generate_pipeline picks a builder by source kind; the
 * network builders append source, depayloading or demuxing, parser, decoder and sink from left to
 * right, so the order of the appends is the order of the pipeline. The codec number indexes three
 * parallel tables of text pieces. Redaction works on the finished text: one scanner finds the
 * secret values, and both redacting functions use it. Nothing here keeps state between calls.
 */
#include "modules/video_capture/gstreamer_pipelines.h"

#include "modules/video_capture/srt_source.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/environment.h"
#include "utils/chrono.h"
#include "utils/kavo_assert.h"
#include "utils/str.h"

namespace Kavo {

namespace {

// Characters a value may hold and still be written bare. Space, '!', '=', '?', '&' and quotes are
// not among them, so a URL with a query string ends up quoted.
bool plain_value_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::strchr("._:/@-", c) != nullptr;
}

// Indexed by codec. Each entry brings its own leading " ! ", so it can follow a source with its
// properties or a reference such as "rtsp_src.".
const char* const rtp_caps[3] = {
    " ! application/x-rtp, media=(string)video, clock-rate=(int)90000, encoding-name=(string)H264, "
    "payload=(int)96 ! rtph264depay ! h264parse",
    " ! application/x-rtp, media=(string)video, clock-rate=(int)90000, encoding-name=(string)H265, "
    "payload=(int)96 ! rtph265depay ! h265parse",
    " ! application/x-rtp, media=(string)video, clock-rate=(int)90000, encoding-name=(string)JPEG, "
    "payload=(int)26 ! rtpjpegdepay ! jpegparse",
};
// Unlike the RTP pieces, these start without a "!": the text before them already ends in
// "mpegts_demux. !", and a second one would break the link.
const char* const ts_codec[3] = {" video/x-h264 ! queue ! h264parse", " video/x-h265 ! queue ! h265parse",
                                 " image/jpeg ! queue ! jpegparse"};
const char* const decoders[3] = {" ! avdec_h264", " ! avdec_h265", " ! jpegdec"};

// Guards every index into the three codec tables. A further codec needs an entry in each table as
// well as a higher bound here.
bool codec_valid(i32 codec) {
    return codec >= 0 && codec <= 2;
}

// With useNvdec no decoder element is added, so the parsed but still compressed stream goes on to
// the sink.
void append_decoder(std::string& text, i32 codec, bool useNvdec) {
    if (!useNvdec && codec_valid(codec)) {
        text += decoders[codec];
    }
}

void append_sink(std::string& text, bool withDeadline, bool useSync) {
    text += withDeadline ? " ! kavovideosink processing-deadline=0" : " ! kavovideosink";
    if (!useSync) {
        text += " sync=false";
    }
}

} // namespace

// An empty value does not count as plain and comes out as a pair of quotes, so the property still
// has a value after its equals sign. Example: a"b becomes "a\"b".
std::string gst_pipeline_value(const std::string& value) {
    bool plain = !value.empty();
    for (char c : value) {
        plain = plain && plain_value_char(c);
    }
    if (plain) {
        return value;
    }
    std::string out = "\"";
    for (char c : value) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    out += '"';
    return out;
}

namespace {

// Calls found(start, end) for the value of every user-pw= and passphrase= in the text.
template <typename F> void for_each_secret_value(const std::string& text, F found) {
    for (const char* key : {"user-pw=", "passphrase="}) {
        size_t at = 0;
        while ((at = text.find(key, at)) != std::string::npos) {
            const size_t start = at + std::strlen(key);
            size_t end = start;
            if (end < text.size() && text[end] == '"') {
                ++end;
                while (end < text.size() && text[end] != '"') {
                    // A backslash takes the next character with it, so an escaped quote does not
                    // end the value. The bound keeps a backslash at the very end from stepping
                    // past the text.
                    end += text[end] == '\\' && end + 1 < text.size() ? 2 : 1;
                }
                // Steps over the closing quote; an unterminated value simply runs to the end of
                // the text.
                end = end < text.size() ? end + 1 : end;
            } else {
                // A bare value ends only at a space, so anything attached to it without one is
                // treated as part of the secret.
                while (end < text.size() && text[end] != ' ') {
                    ++end;
                }
            }
            found(start, end);
            at = end;
        }
    }
}

// Reverses the quoting of gst_pipeline_value: "a\"b" gives a"b. The loop stops before the last
// character, taken to be the closing quote, and a backslash just before it is kept as it is.
std::string unquoted(const std::string& value) {
    if (value.size() < 2 || value.front() != '"') {
        return value;
    }
    std::string out;
    for (size_t i = 1; i + 1 < value.size(); ++i) {
        if (value[i] == '\\' && i + 2 < value.size()) {
            ++i;
        }
        out += value[i];
    }
    return out;
}

} // namespace

std::string gstreamer_pipeline_source_name(const std::string& text) {
    std::string shown = redact_pipeline_secrets(text);
    // The limit applies to the redacted text: 81 characters become the first 77 plus three dots,
    // 80 in all.
    if (shown.size() > 80) {
        shown = shown.substr(0, 77) + "...";
    }
    return "the GStreamer pipeline \"" + shown + "\"";
}

std::string redact_pipeline_secrets(const std::string& text) {
    std::vector<std::pair<size_t, size_t>> spans;
    for_each_secret_value(text, [&](size_t start, size_t end) { spans.emplace_back(start, end); });
    std::sort(spans.begin(), spans.end());
    std::string out = text;
    // Replacing from the last span to the first keeps the start offsets of the remaining spans
    // valid, although "***" rarely has the length of the value.
    for (auto it = spans.rbegin(); it != spans.rend(); ++it) {
        out.replace(it->first, it->second - it->first, "***");
    }
    return out;
}

std::string redact_secret_values(const std::string& message, const std::string& pipelineText) {
    std::string out = message;
    for_each_secret_value(pipelineText, [&](size_t start, size_t end) {
        const std::string raw = pipelineText.substr(start, end - start);
        // A message may quote the value as written in the pipeline or with its quoting already
        // removed, so both forms are replaced. A value of "" is not empty as written but is once
        // unquoted, hence the check on each form.
        for (const std::string& value : {raw, unquoted(raw)}) {
            if (!value.empty()) {
                out = str_replace_all(out, value, "***");
            }
        }
    });
    return out;
}

std::string gstreamer_rtp_pipeline(const Config::GstreamerRtpSettings& rtp, i32 codec, bool useNvdec, bool useSync) {
    std::string text = string_format("udpsrc port=%d", rtp.port);
    if (codec_valid(codec)) {
        if (rtp.mux == Config::RtpMux::none) {
            text += rtp_caps[codec];
        } else if (rtp.mux == Config::RtpMux::mpegts) {
            text += " ! application/x-rtp,clock-rate=(int)90000,encoding-name=(string)MP2T-ES,payload=(int)33 ! "
                    "rtpmp2tdepay ! queue ! tsdemux name=mpegts_demux mpegts_demux. !";
            text += ts_codec[codec];
        }
    }
    append_decoder(text, codec, useNvdec);
    append_sink(text, true, useSync);
    return text;
}

std::string gstreamer_rtsp_pipeline(const Config::GstreamerRtspSettings& rtsp, i32 codec, bool useNvdec,
                                    bool useSync) {
    std::string text = "rtspsrc location=" + gst_pipeline_value(rtsp.url) +
                       " latency=0 do-retransmission=false drop-on-latency=1 teardown-timeout=0 name=rtsp_src "
                       "udp-buffer-size=10000000 async-handling=1";
    // Credentials must come before the "rtsp_src." reference below: up to there the text still
    // describes rtspsrc, and later properties would belong to another element.
    if (!rtsp.username.empty()) {
        text += " user-id=" + gst_pipeline_value(rtsp.username);
    }
    if (!rtsp.password.empty()) {
        text += " user-pw=" + gst_pipeline_value(rtsp.password);
    }
    if (codec_valid(codec)) {
        text += " rtsp_src.";
        text += rtp_caps[codec];
    }
    append_decoder(text, codec, useNvdec);
    append_sink(text, true, useSync);
    return text;
}

std::string gstreamer_srt_pipeline(const Config::SrtSettings& srt, i32 codec, bool useNvdec, bool useSync) {
    std::string text = "srtsrc uri=" + build_srt_uri(srt) +
                       " poll-timeout=500 ! queue ! tsdemux name=mpegts_demux mpegts_demux. !";
    if (codec_valid(codec)) {
        text += ts_codec[codec];
    }
    append_decoder(text, codec, useNvdec);
    append_sink(text, false, useSync);
    return text;
}

std::string gstreamer_test_src_pipeline(i32 pattern, i32 width, i32 height) {
    return string_format("videotestsrc pattern=%d ! video/x-raw, width=%d, height=%d", pattern, width, height);
}

// The dot is searched only after the last colon, so dots in a host name survive: "host.lan:0.1"
// with screen 2 gives "host.lan:0.2".
std::string x_screen_display_name(const std::string& display, i32 screen) {
    std::string name = display;
    const size_t colon = name.rfind(':');
    if (colon != std::string::npos) {
        const size_t dot = name.find('.', colon);
        if (dot != std::string::npos) {
            name.resize(dot);
        }
    }
    return name + "." + std::to_string(screen);
}

std::string gstreamer_screencap_pipeline(const Config::GstreamerScreencapSettings& screen, const std::string& display,
                                         const std::vector<platform::XMonitorArea>& monitors) {
    std::string text = "ximagesrc use-damage=false";
    text += screen.cursor ? " show-pointer=true" : " show-pointer=false";
    const i32 monitor = std::max(screen.monitor, 0); // a negative index from a file: the first
    if (static_cast<size_t>(monitor) < monitors.size()) {
        const platform::XMonitorArea& area = monitors[static_cast<size_t>(monitor)];
        if (area.screen != 0) {
            text += " display-name=\"" + x_screen_display_name(display, area.screen) + "\"";
        }
        if (!area.wholeScreen) {
            // The end coordinates are inclusive: an area at x 1920 with width 1280 gives
            // startx=1920 and endx=3199.
            text += string_format(" startx=%d starty=%d endx=%d endy=%d", area.x, area.y, area.x + area.width - 1,
                                  area.y + area.height - 1);
        }
    } else if (monitor != 0) {
        // Not a monitor the display lists: a screen of the X display.
        text += " display-name=\"" + x_screen_display_name(display, monitor) + "\"";
    }
    // Like the test source text, this one ends without a sink.
    return text + " ! videoconvert";
}

std::string gstreamer_generate_pipeline(const Config::PanoramaVideoStream& stream) {
    const Config::PanoramaVideoStreamVideo& video = stream.typeData.video;
    const Config::PanoramaVideoStreamCaptureVideoGstreamer& gst = video.capture.implData.gstreamer;
    const Config::GstreamerCaptureGuiSettings& gui = gst.gui_settings;
    const i32 codec = static_cast<i32>(video.image_transfer.nvdec_codec);
    switch (gui.type) {
    case Config::GstreamerType::rtp:
        return gstreamer_rtp_pipeline(gui.typeData.rtp, codec, gst.use_nvdec, gst.use_sync);
    case Config::GstreamerType::rtsp:
        return gstreamer_rtsp_pipeline(gui.typeData.rtsp, codec, gst.use_nvdec, gst.use_sync);
    case Config::GstreamerType::srt:
        return gstreamer_srt_pipeline(gui.typeData.srt, codec, gst.use_nvdec, gst.use_sync);
    case Config::GstreamerType::video_test_src:
        return gstreamer_test_src_pipeline(static_cast<i32>(gui.typeData.video_test_src.pattern), video.width,
                                           video.height);
    case Config::GstreamerType::screencap: {
        std::string display;
        platform::environment_lookup("DISPLAY", &display);
        return gstreamer_screencap_pipeline(gui.typeData.screencap, display, platform::x_display_monitors(display));
    }
    // Other kinds use the stored text unchanged, with neither decoder nor sink added here.
    default: return gst.pipeline;
    }
}

std::string expand_pipeline_placeholders(const std::string& text, const std::string& projectPath) {
    std::string out = text;
    // The time is read only when the placeholder occurs, and once per call, so repeated
    // placeholders share one stamp.
    if (out.find("%DATETIME%") != std::string::npos) {
        out = str_replace_all(out, "%DATETIME%", time_stamp_for_file_name());
    }
    out = str_replace_all(out, "%LOCAL%", projectPath);
    out = str_replace_all(out, "%IP%", "127.0.0.1");
    return str_replace_all(out, "%PORT%", "27000");
}

} // namespace Kavo
