#pragma once
// Pipeline texts of the GStreamer capture: the text generated for each
// source kind (RTP, RTSP, SRT, test pattern, screen), the placeholders
// expanded just before launch, and the display names of the SRT choices.
//
// Values from settings (URL, user name, password, passphrase, stream id,
// addresses) are written as they stand when they hold only
// [A-Za-z0-9._:/@-]; anything else is double-quoted with '"' and '\'
// escaped, so a value can never add elements or properties to the pipeline.
// Passwords and passphrases never reach a log line: log pipeline texts
// through redact_pipeline_secrets.
#include <string>
#include <vector>

#include "config/panorama_video_settings.h"
#include "platform/x_monitors.h"

namespace Kavo {

// The value as written into a pipeline text (quoted and escaped when needed).
std::string gst_pipeline_value(const std::string& value);
// The text with the values of user-pw= and passphrase= replaced by "***".
std::string redact_pipeline_secrets(const std::string& text);

// How log lines name the source of a pipeline: its text with secrets
// redacted, cut to 80 characters ("the GStreamer pipeline \"...\"").
std::string gstreamer_pipeline_source_name(const std::string& text);
// A message about the pipeline (a parse error may quote a property value)
// with every password or passphrase value of the pipeline text replaced by "***".
std::string redact_secret_values(const std::string& message, const std::string& pipelineText);

// Codec: Config::NvdecCodec value (0 H.264, 1 HEVC, 2 MJPEG); others add nothing.
std::string gstreamer_rtp_pipeline(const Config::GstreamerRtpSettings& rtp, i32 codec, bool useNvdec, bool useSync);
std::string gstreamer_rtsp_pipeline(const Config::GstreamerRtspSettings& rtsp, i32 codec, bool useNvdec,
                                    bool useSync);
// "srtsrc uri=" + build_srt_uri (srt_source.h) + the demuxer, decoder and sink.
std::string gstreamer_srt_pipeline(const Config::SrtSettings& srt, i32 codec, bool useNvdec, bool useSync);
// "videotestsrc pattern=N ! video/x-raw, width=W, height=H" (sink appended at launch).
std::string gstreamer_test_src_pipeline(i32 pattern, i32 width, i32 height);
// The screen source of this platform: "ximagesrc", " show-pointer=true" with
// the cursor. Monitor N is entry N of `monitors` (the display's monitors,
// screen by screen): on a screen other than 0 " display-name=\":D.S\"", and
// when it covers part of its screen " startx= starty= endx= endy=" (the last
// column and row inclusive). A monitor past the list is screen N of the
// display (monitor 0 its default screen).
std::string gstreamer_screencap_pipeline(const Config::GstreamerScreencapSettings& screen, const std::string& display,
                                         const std::vector<platform::XMonitorArea>& monitors);
// The display name of screen `screen` of the X display `display` (":1" or ":1.0" -> ":1.2").
std::string x_screen_display_name(const std::string& display, i32 screen);
// The generated text of the stream's source kind; the stored text for kind `pipeline`.
std::string gstreamer_generate_pipeline(const Config::PanoramaVideoStream& stream);
// "%DATETIME%" (local time "%Y-%m-%d_T_%H_%M_%S"), "%LOCAL%" (projectPath),
// "%IP%" ("127.0.0.1"), "%PORT%" ("27000"), in that order.
std::string expand_pipeline_placeholders(const std::string& text, const std::string& projectPath);

// Display names of the SRT choices and codecs: Config::srt_connection_mode_display_name,
// Config::srt_key_length_display_name, Config::nvdec_codec_display_name (generated).

} // namespace Kavo
