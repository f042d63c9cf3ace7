// The FFmpeg capture's stream panel: one layout each for files, RTMP and HLS
// sources and the generic one for every other input (ffmpeg_controls_layout).
// Render thread; it reads the reader's progress from the shared state and
// edits only the stream settings, starting, stopping or seeking the capture.
#include <imgui.h>
#include <imgui_stdlib.h>

#include <string>

#include "modules/video_capture/video_capture_ffmpeg_impl.h"
#include "utils/chrono.h"

namespace Kavo {

// The force flag is tested first, so an "rtmp" input with force_custom_gui set still gets the
// generic layout. The names are compared exactly and case matters: "RTMP" or an empty format falls
// through to generic.
FfmpegControlsLayout ffmpeg_controls_layout(const Config::PanoramaVideoStreamCaptureVideoFfmpeg& input) {
    if (input.force_custom_gui) {
        return FfmpegControlsLayout::generic;
    }
    if (input.input_format == "rtmp") {
        return FfmpegControlsLayout::rtmp;
    }
    if (input.input_format == "file") {
        return FfmpegControlsLayout::file;
    }
    if (input.input_format == "hls") {
        return FfmpegControlsLayout::hls;
    }
    return FfmpegControlsLayout::generic;
}

namespace {

using FfmpegInputSettings = Config::PanoramaVideoStreamCaptureVideoFfmpeg;

// AlwaysClamp also holds values typed into the field to 0 to 1000 s; without it the bounds would
// apply to dragging only.
void ffmpeg_seconds_drag(const char* label, r32* value) {
    ImGui::DragFloat(label, value, 0.01f, 0.0f, 1000.0f, "%.01f s", ImGuiSliderFlags_AlwaysClamp);
}

void ffmpeg_source_line(const FfmpegInputSettings& input, bool tooltip = true) {
    ImGui::TextUnformatted(input.file.c_str());
    if (tooltip && ImGui::IsItemHovered()) {
        // The path is passed as an argument, not as the format, so a percent sign in a URL is
        // shown as text.
        ImGui::SetTooltip("%s", input.file.c_str());
    }
}

void ffmpeg_buffer_lines(VideoCaptureFfmpeg::Impl& m) {
    // Both values are on the play clock's scale: video buffered until 12.5 s with the clock base
    // at 10.0 s shows 2.5 s. They are loaded one after the other while other threads run, so the
    // difference can briefly be zero or negative, which is shown as a dash.
    const r64 buffered = m.videoBufferedUntil.load() - m.playTimeBase.load();
    if (buffered > 0.0) {
        ImGui::Text("Video Buffer: %.01f s", buffered);
    } else {
        ImGui::TextDisabled("Video Buffer: -");
    }
    ImGui::TextDisabled("Audio Buffer: -");
    // Drawing works on a local copy, so the text stays valid and unchanged even if the shared
    // string is replaced meanwhile.
    const std::string codec = m.codecInfo.copy();
    if (!codec.empty()) {
        ImGui::Text("Video Codec: %s", codec.c_str());
    }
}

void ffmpeg_auto_start(FfmpegInputSettings& input, const char* tooltip) {
    ImGui::Checkbox("Auto Start", &input.auto_start);
    // Refers to the item submitted last, so this has to follow the checkbox directly.
    if (ImGui::IsItemHovered()) {
        ImGui::SetTooltip("%s", tooltip);
    }
}

// A running stream of the HLS and generic layouts: its source and buffers.
void draw_running_source(VideoCaptureFfmpeg& capture, VideoCaptureFfmpeg::Impl& m, const FfmpegInputSettings& input) {
    if (ImGui::Button("Stop")) {
        capture.stop();
    }
    ffmpeg_source_line(input);
    ffmpeg_buffer_lines(m);
}

void draw_rtmp_controls(VideoCaptureFfmpeg& capture, VideoCaptureFfmpeg::Impl& m,
                        Config::PanoramaVideoStream* stream, FfmpegInputSettings& input, bool running) {
    if (running) {
        ffmpeg_source_line(input, false);
        if (ImGui::Button("Stop")) {
            capture.stop();
        }
        ffmpeg_buffer_lines(m);
        const r32 duration = static_cast<r32>(m.duration.load());
        // The duration starts at 0, and an input that reports none gets no pause or position
        // control.
        if (duration > 0.0f) {
            ImGui::SameLine();
            if (ImGui::Button(m.paused.load() ? "Play" : "Pause")) {
                m.paused = !m.paused.load();
            }
            r32 value = static_cast<r32>(m.playTimeBase.load());
            // The drag edits a local copy that is reloaded from the clock on each draw; the clock
            // itself moves only through seek, requested on each draw in which the value changed.
            if (ImGui::DragFloat("Play Time", &value, 0.005f, 0.0f, duration, "%.2f s",
                                 ImGuiSliderFlags_AlwaysClamp)) {
                capture.seek(value);
            }
        }
        return;
    }
    ImGui::InputText("URL", &input.file);
    if (ImGui::Button("Start")) {
        // input refers into stream, so the URL as edited above is already part of what start
        // receives.
        capture.start(stream);
    }
    ImGui::Checkbox("HW Acceleration", &input.decode_hw_acceleration);
    ImGui::Checkbox("Loop", &input.loop);
    ffmpeg_auto_start(input, "If checked, the source will auto start on project load.");
    ffmpeg_seconds_drag("Open Timeout", &input.src_open_timeout_s);
    ffmpeg_seconds_drag("Buffer Time", &input.decode_buffer_s);
}

void draw_hls_controls(VideoCaptureFfmpeg& capture, VideoCaptureFfmpeg::Impl& m,
                       Config::PanoramaVideoStream* stream, FfmpegInputSettings& input, bool running) {
    if (running) {
        draw_running_source(capture, m, input);
        return;
    }
    if (ImGui::Button("Start")) {
        capture.start(stream);
    }
    ImGui::InputText("URL", &input.file);
    ImGui::Checkbox("HW Acceleration", &input.decode_hw_acceleration);
    ffmpeg_seconds_drag("Src Open Timeout", &input.src_open_timeout_s);
    ffmpeg_seconds_drag("Buffer Time", &input.decode_buffer_s);
    ffmpeg_auto_start(input, "If true playback starts at project load");
}

// Play, pause and the play position of a running file.
void draw_file_playback(VideoCaptureFfmpeg& capture, VideoCaptureFfmpeg::Impl& m, FfmpegInputSettings& input) {
    if (ImGui::Button("Stop")) {
        capture.stop();
    }
    ImGui::SameLine();
    // The flag is read once for the choice, so a single draw shows either Play or Pause, even if
    // another caller changes it meanwhile.
    if (m.paused.load()) {
        if (ImGui::Button("Play")) {
            m.paused = false;
        }
        ImGui::SameLine();
        ImGui::Checkbox("Play On Transition", &input.play_on_transition);
    } else if (ImGui::Button("Pause")) {
        m.paused = true;
    }
    // The request is copied whole, so the flag and the target belong together. While a seek is
    // pending its target is shown instead of the clock: with the clock at 5 s and a seek to 42 s
    // waiting, both controls stay at 42 s rather than jumping back.
    const FfmpegSeekRequest seekCopy = m.seekInfo.copy();
    r32 value = static_cast<r32>(seekCopy.requested ? seekCopy.target : m.playTimeBase.load());
    char text[64] = {};
    // Formatted before the controls run, so during a drag the text shows the position this draw
    // began with. It then serves as DragFloat's format string.
    format_duration(text, sizeof(text), value);
    const r32 duration = static_cast<r32>(m.duration.load());
    bool changed = ImGui::DragFloat("Play Time", &value, 0.005f, 0.0f, duration, text, ImGuiSliderFlags_AlwaysClamp);
    // The operator |= does not short-circuit, so the slider is drawn even when the drag field has
    // just changed. It starts from the value the drag field left, and one seek covers both.
    changed |= ImGui::SliderFloat("Progress", &value, 0.0f, duration, "", ImGuiSliderFlags_AlwaysClamp);
    if (changed) {
        capture.seek(value);
    }
    ffmpeg_buffer_lines(m);
}

void draw_file_controls(VideoCaptureFfmpeg& capture, VideoCaptureFfmpeg::Impl& m,
                        Config::PanoramaVideoStream* stream, FfmpegInputSettings& input, bool running) {
    // The placeholder name counts as no file. This is decided before running is looked at, so the
    // chooser can appear while a reader is still active.
    if (input.file.empty() || input.file == "_unspecified_") {
        // Starts empty on each draw; ImGui keeps the text while it is being typed, and only Enter
        // with a non-empty entry reaches the settings.
        std::string chosen;
        if (ImGui::InputText("Open", &chosen, ImGuiInputTextFlags_EnterReturnsTrue) && !chosen.empty()) {
            input.file = chosen;
            // A reader may still be running on an earlier input, so it is ended before the new
            // file is started.
            capture.stop();
            capture.start(stream);
        }
        ImGui::Checkbox("HW Acceleration", &input.decode_hw_acceleration);
        ImGui::Checkbox("Loop", &input.loop);
        ffmpeg_seconds_drag("Buffer Time", &input.decode_buffer_s);
        return;
    }
    if (ImGui::Button("Close")) {
        capture.stop();
        input.file.clear();
        // The name is gone now, so nothing below may draw it; the next draw shows the chooser.
        return;
    }
    ffmpeg_source_line(input);
    if (running) {
        draw_file_playback(capture, m, input);
    } else {
        if (ImGui::Button("Play")) {
            capture.start(stream);
        }
        ImGui::Checkbox("HW Acceleration", &input.decode_hw_acceleration);
        ImGui::Checkbox("Loop", &input.loop);
        ffmpeg_seconds_drag("Buffer Time", &input.decode_buffer_s);
    }
    ffmpeg_auto_start(input, "If true then playback starts at project load");
}

// The name and value of each option FFmpeg opens the input with.
void draw_ffmpeg_options(FfmpegInputSettings& input) {
    // A collapsed node returns false and pushes nothing, so TreePop is due only on the path that
    // reaches the end.
    if (!ImGui::TreeNode("Options")) {
        return;
    }
    if (ImGui::Button("Add Option Pair")) {
        input.options.push_back(Config::FfmpegOption{"name", "value"});
    }
    // Checked after the add button, so pop_back never runs on an empty list.
    if (!input.options.empty()) {
        ImGui::SameLine();
        if (ImGui::Button("Remove Last")) {
            input.options.pop_back();
        }
    }
    for (size_t i = 0; i < input.options.size(); ++i) {
        // Each row uses the same two labels; the index keeps their ImGui ids apart, as otherwise
        // the rows would clash. Pairs are added and removed only at the end, so the remaining rows
        // keep their ids.
        ImGui::PushID(static_cast<int>(i));
        ImGui::SetNextItemWidth(140.0f);
        ImGui::InputText("##editableOptName", &input.options[i].name);
        ImGui::SameLine();
        ImGui::TextUnformatted(":");
        ImGui::SameLine();
        ImGui::SetNextItemWidth(140.0f);
        ImGui::InputText("##editableOptValue", &input.options[i].value);
        ImGui::PopID();
    }
    ImGui::TreePop();
}

void draw_generic_controls(VideoCaptureFfmpeg& capture, VideoCaptureFfmpeg::Impl& m,
                           Config::PanoramaVideoStream* stream, FfmpegInputSettings& input, bool running) {
    if (running) {
        draw_running_source(capture, m, input);
        return;
    }
    if (ImGui::Button("Start")) {
        capture.start(stream);
    }
    ImGui::InputText("URL", &input.file);
    // Edits the very string that selects the layout: once it reads "hls", the next draw switches
    // to the HLS panel unless force_custom_gui is set.
    ImGui::InputText("Input Format", &input.input_format);
    ImGui::Checkbox("HW Acceleration", &input.decode_hw_acceleration);
    ImGui::Checkbox("Live Source", &input.live);
    ffmpeg_seconds_drag("Src Open Timeout", &input.src_open_timeout_s);
    if (ImGui::IsItemHovered()) {
        ImGui::SetTooltip("Time to wait for the source to start.\nIncrease this to better handle slow-starting "
                          "sources, e.g. HLS.");
    }
    ffmpeg_seconds_drag("Buffer Time", &input.decode_buffer_s);
    if (input.live) {
        // A live source shows Loop greyed out and unticked through this stand-by variable, so
        // input.loop keeps its setting for when Live Source is cleared.
        bool off = false;
        ImGui::BeginDisabled();
        ImGui::Checkbox("Loop", &off);
        ImGui::EndDisabled();
    } else {
        ImGui::Checkbox("Loop", &input.loop);
    }
    ffmpeg_auto_start(input, "If true playback starts at project load");
    draw_ffmpeg_options(input);
}

} // namespace

void VideoCaptureFfmpeg::drawStreamGui(Config::PanoramaVideoStream* stream) {
    Impl& m = *impl_;
    FfmpegInputSettings& input = stream->typeData.video.capture.implData.ffmpeg;
    const bool running = m.running.load(); // one reading for the whole panel
    // The layout is chosen anew on each draw, while running keeps its one reading: after Start or
    // Stop is pressed, the rest of this panel is still drawn for the former state and the next
    // draw changes over.
    switch (ffmpeg_controls_layout(input)) {
    case FfmpegControlsLayout::rtmp: draw_rtmp_controls(*this, m, stream, input, running); return;
    case FfmpegControlsLayout::hls: draw_hls_controls(*this, m, stream, input, running); return;
    case FfmpegControlsLayout::file: draw_file_controls(*this, m, stream, input, running); return;
    case FfmpegControlsLayout::generic: draw_generic_controls(*this, m, stream, input, running); return;
    }
}

} // namespace Kavo
