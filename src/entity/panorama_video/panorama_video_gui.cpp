/*
 * Draws the property panel of a panorama video with Dear ImGui and writes the user's choices
 * straight into its stream settings. The renderer part comes first, then either a single input or
 * a list of them, and both forms pass an input to draw_input. An input's kind is a pair of kind
 * and sub kind: build_input_type_list turns the stored settings into a combo row, and
 * apply_input_type turns a chosen row back into settings. Captures and settings are matched by
 * stream id. When an input in the list is added, deleted or replaced, drawing stops for that
 * frame, because pointers fetched earlier may be stale.
 */
#include "entity/panorama_video/panorama_video_gui.h"

#include <algorithm>
#include <cstdio>

#include "entity/panorama_video/capture_settings_gui.h"
#include "entity/panorama_video/panorama_video.h"
#include "gui/gui_open_file.h"
#include "gui/imgui_user.h"
#include "renderer/virtual_screen.h"
#include "math/color.h"
#include "utils/str.h"
#include "window/imgui_compat.h"

namespace Kavo {

namespace {

using Kind = Config::PanoramaVideoStreamCaptureVideoType;

// The table is built once and its order is the order of the combo rows. Each pair of kind and sub
// kind must stay unique, since build_input_type_list takes the first match and a second row with
// the same pair could never be shown as selected. The sub kind numbers have to agree with
// stream_input_sub_kind and apply_input_type.
const std::vector<InputTypeEntry>& built_in_entries() {
    static const std::vector<InputTypeEntry> entries = {
        {Kind::unspecified, 0, "No Input", ""},     {Kind::clone, 0, "Clone Stream", ""},
        {Kind::dshow, 0, "Direct Show", ""},        {Kind::gstreamer, 7, "Display Capture", ""},
        {Kind::encoder_test, 0, "Encoder Test", ""}, {Kind::ffmpeg, 0, "FFmpeg", ""},
        {Kind::ffmpeg, 1, "File", ""},              {Kind::spinnaker, 0, "FLIR (Spinnaker)", ""},
        {Kind::gig_e, 0, "GigE", ""},               {Kind::gstreamer, 0, "GZirodava Pipeline", ""},
        {Kind::ffmpeg, 2, "HLS", ""},               {Kind::ids, 0, "IDS", ""},
        {Kind::image, 0, "Image", ""},              {Kind::lucid, 0, "Lucid (Arena)", ""},
        {Kind::ndi, 0, "NDI", ""},                  {Kind::ffmpeg, 4, "RTMP", ""},
        {Kind::rtp, 0, "RTP", ""},                  {Kind::rtsp, 0, "RTSP", ""},
        {Kind::gstreamer, 5, "RTP (GZirodava)", ""}, {Kind::gstreamer, 6, "RTSP (GZirodava)", ""},
        {Kind::spout, 0, "Spout", ""},              {Kind::gstreamer, 8, "SRT", ""},
        {Kind::gstreamer, 9, "Test Source", ""},
    };
    return entries;
}

// Reverse of the gstreamer part of stream_input_sub_kind, so a new sub kind needs a case in both.
// Without one here it would become a pipeline, and the combo would not show the row the user
// picked.
Config::GstreamerType gstreamer_type_of_sub_kind(i32 subKind) {
    switch (subKind) {
    case 5: return Config::GstreamerType::rtp;
    case 6: return Config::GstreamerType::rtsp;
    case 7: return Config::GstreamerType::screencap;
    case 8: return Config::GstreamerType::srt;
    case 9: return Config::GstreamerType::video_test_src;
    default: return Config::GstreamerType::pipeline;
    }
}

} // namespace

// Derives the sub kind from the settings instead of storing it, so it follows edits made
// elsewhere. For gstreamer it comes from the GUI type, for ffmpeg from the input format string.
i32 stream_input_sub_kind(const Config::PanoramaVideoStream& stream) {
    const Config::PanoramaVideoStreamCaptureVideo& c = stream.typeData.video.capture;
    if (c.impl == Kind::gstreamer) {
        switch (c.implData.gstreamer.gui_settings.type) {
        case Config::GstreamerType::rtp: return 5;
        case Config::GstreamerType::rtsp: return 6;
        case Config::GstreamerType::screencap: return 7;
        case Config::GstreamerType::srt: return 8;
        case Config::GstreamerType::video_test_src: return 9;
        default: return 0;
        }
    }
    if (c.impl == Kind::ffmpeg) {
        const Config::PanoramaVideoStreamCaptureVideoFfmpeg& f = c.implData.ffmpeg;
        // The custom flag is tested before the format, so a stream with input_format "hls" and the
        // flag set gives 0 and stays on the "FFmpeg" row instead of moving to "HLS".
        if (f.force_custom_gui) {
            return 0;
        }
        if (f.input_format == "rtmp") {
            return 4;
        }
        if (f.input_format == "file") {
            return 1;
        }
        if (f.input_format == "hls") {
            return 2;
        }
    }
    // Other kinds have no variants, and an ffmpeg format not listed above also ends here, on the
    // plain "FFmpeg" row.
    return 0;
}

// Works on a copy of the table, so a fallback row added for one stream does not show up for the
// others. On return *current is a valid index into the list, which lets callers index with it
// unchecked.
std::vector<InputTypeEntry> build_input_type_list(const Config::PanoramaVideoStream& stream, i32* current) {
    std::vector<InputTypeEntry> list = built_in_entries();
    const Kind kind = stream.typeData.video.capture.impl;
    const i32 sub = stream_input_sub_kind(stream);
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].kind == kind && list[i].subKind == sub) {
            *current = static_cast<i32>(i);
            return list;
        }
    }
    // A kind without a row of its own still needs one, or the combo would have nothing to select.
    // A raw recording, for example, gets an extra last row "QRAW".
    const char* fallback = "Custom";
    if (kind == Kind::gstreamer) {
        fallback = "GZirodava";
    } else if (kind == Kind::ffmpeg) {
        fallback = "FFmpeg";
    } else if (kind == Kind::raw_recording) {
        fallback = "QRAW";
    }
    // The empty type id does no harm to the stream's settings: draw_input applies a row only when
    // it differs from the current one, and this row is the current one.
    list.push_back(InputTypeEntry{kind, sub, fallback, ""});
    *current = static_cast<i32>(list.size() - 1);
    return list;
}

// Only positive intervals count as running inputs. The part from ### on is what ImGui takes as the
// id, so the header keeps its open state while the counts and rates in front of it change.
std::string inputs_header_label(const std::vector<r32>& intervals, i32 captureCount) {
    std::string text = "Inputs (";
    if (captureCount == 0) {
        return text + "-)###_input_header";
    }
    i32 n = 0;
    r32 lo = 0.0f;
    r32 hi = 0.0f;
    r32 sum = 0.0f;
    for (r32 v : intervals) {
        if (v > 0.0f) {
            // The first positive value sets both bounds; starting from the initial 0 would pin the
            // minimum at 0.
            lo = n == 0 ? v : std::min(lo, v);
            hi = n == 0 ? v : std::max(hi, v);
            sum += v;
            ++n;
        }
    }
    // The total is the capture count and not the number of intervals, so captures without a
    // transfer lower the ratio: three captures of which two deliver frames give "2/3".
    text += std::to_string(n) + "/" + std::to_string(captureCount);
    if (n > 0 && sum > 0.0f) {
        // The rate is the inverse of the mean interval, not the mean of the single rates.
        const r32 mean = sum / static_cast<r32>(n);
        char part[32];
        // With several inputs a range is shown once the spread exceeds 30 percent of the mean.
        // Intervals 0.02 and 0.04 have mean 0.03 and spread 0.67, giving "[25.0 - 50.0] fps";
        // 0.033 and 0.04 have spread 0.19, giving "~27.4 fps".
        if (n == 1) {
            std::snprintf(part, sizeof(part), ", %.1f fps", 1.0f / mean);
        } else if ((hi - lo) / mean > 0.3f) {
            // The longest interval is the lowest rate, so hi supplies the left number and lo the
            // right one.
            std::snprintf(part, sizeof(part), ", [%.1f - %.1f] fps", 1.0f / hi, 1.0f / lo);
        } else {
            std::snprintf(part, sizeof(part), ", ~%.1f fps", 1.0f / mean);
        }
        text += part;
    }
    return text + ")###_input_header";
}

std::string input_summary_text(const std::string& label, bool uploaded, Vec2i size, r32 interval) {
    if (!uploaded) {
        return label;
    }
    // snprintf cuts the text at 63 characters, so a very long label can push out the size and rate
    // but cannot overrun the buffer.
    char text[64];
    // A stalled input has interval 0 and shows a dash, which also avoids the division by zero.
    if (interval > 0.0f) {
        std::snprintf(text, sizeof(text), "%s, %dx%d, %.1f fps", label.c_str(), size.x, size.y, 1.0f / interval);
    } else {
        std::snprintf(text, sizeof(text), "%s, %dx%d, - fps", label.c_str(), size.x, size.y);
    }
    return text;
}

// Replaces the capture record only. Name, colour, crop and image transfer settings survive the
// change, and so do width and height for kinds that set no size below, such as clone.
void apply_input_type(Config::PanoramaVideoStream* stream, const InputTypeEntry& entry) {
    Config::PanoramaVideoStreamVideo& video = stream->typeData.video;
    // The reset comes first, so that no option of the previous kind leaks into the new one;
    // everything below is written on top of the defaults.
    video.capture = Config::PanoramaVideoStreamCaptureVideo{};
    video.capture.impl = entry.kind;
    Config::PanoramaVideoStreamCaptureVideoUnion& data = video.capture.implData;
    auto size = [&](i32 w, i32 h) {
        video.width = w;
        video.height = h;
    };
    switch (entry.kind) {
    case Kind::gstreamer:
        size(1920, 1080);
        if (entry.subKind != 0) {
            data.gstreamer.gui_settings.type = gstreamer_type_of_sub_kind(entry.subKind);
        }
        if (entry.subKind == 8) {
            data.gstreamer.use_sync = true;
            data.gstreamer.gui_settings.typeData.srt.connection_mode = Config::SrtConnectionMode::listener;
        } else if (entry.subKind == 9) {
            // Overrides the 1920x1080 set above for the whole gstreamer group.
            size(1280, 720);
        }
        break;
    case Kind::ids: size(3840, 2160); break;
    case Kind::ffmpeg:
        if (entry.subKind == 1) {
            size(1920, 1080);
            data.ffmpeg.file.clear();
            // This string is what stream_input_sub_kind reads back as sub kind 1. The same holds
            // for "rtmp" and "hls" below, so a changed spelling here must be changed there too.
            data.ffmpeg.input_format = "file";
            data.ffmpeg.live = false;
        } else if (entry.subKind == 4) {
            size(1920, 1080);
            data.ffmpeg.file = "rtmp://127.0.0.1:1935/live/a";
            data.ffmpeg.input_format = "rtmp";
            data.ffmpeg.loop = false;
            data.ffmpeg.auto_start = false;
            data.ffmpeg.src_open_timeout_s = 15.0f;
        } else if (entry.subKind == 2) {
            size(3840, 1920);
            data.ffmpeg.file = "https://test-streams.mux.dev/x36xhzz/x36xhzz.m3u8";
            data.ffmpeg.input_format = "hls";
            data.ffmpeg.loop = false;
            data.ffmpeg.auto_start = false;
            data.ffmpeg.src_open_timeout_s = 30.0f;
            data.ffmpeg.decode_buffer_s = 5.0f;
        } else {
            // Makes stream_input_sub_kind return 0 whatever format is entered later, which keeps
            // the selection on the "FFmpeg" row.
            data.ffmpeg.force_custom_gui = true;
        }
        break;
    case Kind::clone:
        data.clone.sync_calibration = true;
        data.clone.sync_crop_and_vignetting = true;
        data.clone.sync_stream_name_from_zirodava = true;
        break;
    case Kind::plugin:
        data.plugin.type_name = entry.label;
        data.plugin.type_id = entry.typeId;
        break;
    case Kind::rtsp:
    case Kind::rtp:
    case Kind::ndi: size(1920, 1080); break;
    default: break;
    }
}

namespace {

// The result points into the settings' own list, so it must not be kept across a call that adds or
// removes streams. It is null when no stream has the id.
Config::PanoramaVideoStream* stream_of(Config::PanoramaVideoSettings& pv, i32 id) {
    for (Config::PanoramaVideoStream& s : pv.streams) {
        if (s.id == id) {
            return &s;
        }
    }
    return nullptr;
}

// Without a transfer there is neither a picture nor a rate to report, so the bare label is
// returned.
std::string summary_of(VideoCaptureBase* capture, Config::PanoramaVideoStream& stream, const std::string& label) {
    ImageTransferApi* transfer = capture->getImageTransfer(&stream);
    if (transfer == nullptr) {
        return label;
    }
    const Texture texture = transfer->getTexture(stream.typeData.video.image_transfer, false);
    const bool uploaded = texture.isValid() && transfer->getStatistics().receiving;
    return input_summary_text(label, uploaded || texture.isValid(), texture_size(texture), transfer->getFrameInterval());
}

// The preview row of an input whose transfer has a texture: the thumbnail
// (a large picture while hovered), the toggle of the "Texture" window and
// "Save Texture", which only one input shows while its dialog is open.
void draw_input_texture(PanoramaVideoPanelState& panel, i32 streamId) {
    // A reference to the shared panel state: draw_input stores the texture of the current input
    // there just before the call, so with several inputs open each one overwrites the last.
    const Texture& texture = panel.previewTexture;
    const Vec4 text = color_text();
    ImGui::TextColored(ImVec4(text.x, text.y, text.z, text.w), "Texture");
    ImGui::SameLine(KavoGuiScale(140.0f));
    KavoTextureThumbnail(texture);
    KavoProbeItem("Input/Texture");
    ImGui::SameLine();
    // A window glyph while the window is open, an eye while it is closed.
    if (KavoSquareButton(panel.showTextureWindow ? "\xee\xa3\x8b###_texture_window" : "\xee\xa1\xa9###_texture_window")) {
        panel.showTextureWindow = !panel.showTextureWindow;
    }
    KavoProbeItem("Input/Texture Window");
    if (panel.showTextureWindow) {
        const r32 wide = KavoGuiWideWidth();
        // Keeps the picture's aspect ratio: at a width of 640 a 1920x1080 texture gets a height of
        // 360. The caller has already ruled out a width of zero.
        const r32 height = wide * static_cast<r32>(texture.getHeight()) / static_cast<r32>(texture.getWidth());
        // The position is only a starting value, so the user can move the window. The size is
        // forced every frame to follow the texture, which is why the window is also marked as not
        // resizable.
        ImGui::SetNextWindowPos(ImVec2(KavoGuiScale(450.0f), KavoGuiScale(75.0f)), ImGuiCond_FirstUseEver);
        ImGui::SetNextWindowSize(ImVec2(wide + KavoGuiRowHeight(), height + KavoGuiScale(50.0f)), ImGuiCond_Always);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, KavoGuiScale(4.0f));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, KavoGuiScale(1.0f));
        // Begin receives the flag's address, so the window's own close button clears the same flag
        // as the toggle above.
        if (ImGui::Begin("Texture", &panel.showTextureWindow, ImGuiWindowFlags_NoResize)) {
            ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(texture.getGlNameConst())),
                         ImVec2(wide, height));
        }
        // ImGui requires End even when Begin returned false for a collapsed window, and the two
        // style values pushed before it have to come off in either case.
        ImGui::End();
        ImGui::PopStyleVar(2);
    }
    // -1 means that no input owns the save dialog. While one does, the others skip the button, so
    // the single shared dialog is not driven with another input's texture.
    if (panel.saveTextureStreamId == -1 || panel.saveTextureStreamId == streamId) {
        KavoSaveTextureButton(&panel.saveTextureDialog, panel.previewTexture, TextureRows::TopDown);
        const bool open =
            panel.saveTextureDialog && panel.saveTextureDialog.getState() == GuiOpenFileResult::Pending;
        // Ownership lasts as long as the dialog is pending. Once it is finished or cancelled the
        // id returns to -1 and the button comes back for all open inputs.
        panel.saveTextureStreamId = open ? streamId : -1;
    }
}

// False when the input kind changed (the capture is gone).
bool draw_input(PanoramaVideo& video, VideoCaptureBase* capture, Config::PanoramaVideoStream& stream,
                std::vector<InputTypeEntry>& list, i32 current) {
    const i32 id = stream.id;
    // The combo wants plain C strings. These point into the list's labels, so the list must not
    // change before the combo is drawn.
    std::vector<const char*> labels;
    for (const InputTypeEntry& e : list) {
        labels.push_back(e.label.c_str());
    }
    i32 chosen = current;
    // Picking the row that is already selected does nothing; otherwise it would reset the input's
    // settings to their defaults.
    if (ImGui::Combo("Type", &chosen, labels.data(), static_cast<int>(labels.size())) && chosen != current) {
        // The new settings are in place before setInputType is called. After that call the
        // function returns at once and touches neither capture nor stream.
        apply_input_type(&stream, list[static_cast<size_t>(chosen)]);
        video.setInputType(id, list[static_cast<size_t>(chosen)].kind, false);
        return false;
    }
    capture->drawStreamGui(&stream);
    // The edit buffer holds 255 characters. A longer name is shown shortened, but the stored name
    // changes only when the user edits the field.
    char name[256] = {};
    std::snprintf(name, sizeof(name), "%s", stream.name.c_str());
    if (ImGui::InputText("Id##_input", name, sizeof(name))) {
        stream.name = name;
    }
    ImGui::SameLine();
    // ColorEdit4 reads and writes four consecutive floats from this address, so the colour's
    // components must stay adjacent and in order.
    ImGui::ColorEdit4("##_input_color", &stream.color.x, ImGuiColorEditFlags_NoInputs);
    ImageTransferApi* transfer = capture->getImageTransfer(&stream);
    if (transfer != nullptr) {
        PanoramaVideoPanelState& panel = video.getPanelState();
        // Set back to the full count on every frame in which an open input with a transfer is
        // drawn.
        panel.previewFramesLeft = PanoramaVideoPanelState::kPreviewFrames;
        panel.previewTexture = transfer->getTexture(stream.typeData.video.image_transfer, false);
        // A texture of a single pixel in either direction gets no preview row. The check also
        // protects the division by the width in draw_input_texture.
        if (panel.previewTexture.isValid() && panel.previewTexture.getWidth() > 1 &&
            panel.previewTexture.getHeight() > 1) {
            draw_input_texture(panel, id);
        }
        const bool cloneWithoutTexture = stream.typeData.video.capture.impl == Kind::clone &&
                                         !stream.typeData.video.capture.implData.clone.use_texture;
        if (!cloneWithoutTexture) {
            transfer->drawGui(stream.typeData.video.image_transfer);
        }
    }
    // "No Input" has nothing to crop or delay. The result is still true, since the capture was not
    // replaced.
    if (list[static_cast<size_t>(current)].kind == Kind::unspecified) {
        return true;
    }
    Config::CropData& crop = stream.typeData.video.crop;
    if (transfer == nullptr) {
        ImGui::BeginDisabled();
        // The greyed entry keeps the layout steady. With NoTreePushOnOpen nothing is pushed, so no
        // TreePop may follow here, unlike in the branch below.
        ImGui::TreeNodeEx("Crop", ImGuiTreeNodeFlags_Leaf | ImGuiTreeNodeFlags_NoTreePushOnOpen);
        ImGui::EndDisabled();
    } else {
        const bool open = ImGui::TreeNode("Crop");
        KavoProbeItem("Crop");
        if (open) {
            // AlwaysClamp also limits values typed in by keyboard; without it ImGui restricts only
            // dragging, and numbers outside 0 to 1 could reach the settings.
            const ImGuiSliderFlags clamp = ImGuiSliderFlags_AlwaysClamp;
            ImGui::DragFloat("Left", &crop.left, 0.001f, 0.0f, 1.0f, "%.3f", clamp);
            KavoProbeItem("Crop/Left");
            ImGui::DragFloat("Right", &crop.right, 0.001f, 0.0f, 1.0f, "%.3f", clamp);
            KavoProbeItem("Crop/Right");
            ImGui::DragFloat("Up", &crop.up, 0.001f, 0.0f, 1.0f, "%.3f", clamp);
            KavoProbeItem("Crop/Up");
            ImGui::DragFloat("Down", &crop.down, 0.001f, 0.0f, 1.0f, "%.3f", clamp);
            KavoProbeItem("Crop/Down");
            ImGui::TreePop();
        }
    }
    const Kind kind = list[static_cast<size_t>(current)].kind;
    if (kind != Kind::clone && kind != Kind::argus) {
        draw_image_transfer_delay_gui(&stream.typeData.video.image_transfer.delay_frames, transfer);
    }
    return true;
}

} // namespace

// Expects to run inside an open ImGui window. It both draws and acts: a click can add, replace or
// remove a stream during the call.
void draw_panorama_video_gui(PanoramaVideo& video, GuiParameters* gui) {
    Config::PanoramaVideoSettings* pv = video.getPanoramaVideoSettings();
    if (pv == nullptr) {
        return;
    }
    std::vector<VideoCaptureBase*> captures = video.getCaptureList();
    if (VideoRenderer* renderer = video.getVideoRenderer()) {
        renderer->drawRendererGui(gui, pv, captures);
        draw_chroma_key_gui(pv, video.getHost() != nullptr ? video.getHost()->getEntityRegister() : nullptr);
    } else if (pv->type == Config::PanoramaVideoType::panorama_video_config) {
        ImGui::BeginDisabled();
        ImGui::CollapsingHeader("Stitching");
        ImGui::EndDisabled();
    } else {
        draw_inactive_virtual_screen_gui();
    }
    if (pv->type != Config::PanoramaVideoType::panorama_video_config) {
        if (captures.empty() && pv->streams.empty()) {
            // Only a video without any stream gets one: a stream whose capture
            // could not be made keeps its place, so no second stream appears.
            video.addStream();
            // The list fetched above is a snapshot, so it has to be read again to contain the new
            // stream's capture.
            captures = video.getCaptureList();
        }
        // This form shows exactly one input. With no capture, or with several, only a greyed
        // header appears.
        if (captures.size() != 1) {
            ImGui::BeginDisabled();
            ImGui::CollapsingHeader("Input###_input_header");
            ImGui::EndDisabled();
            return;
        }
        VideoCaptureBase* capture = captures[0];
        Config::PanoramaVideoStream* stream = stream_of(*pv, capture->getStreamId());
        if (stream == nullptr) {
            return;
        }
        i32 current = 0;
        std::vector<InputTypeEntry> list = build_input_type_list(*stream, &current);
        const std::string header =
            "Input (" + summary_of(capture, *stream, list[static_cast<size_t>(current)].label) + ")###_input_header";
        const bool open = ImGui::CollapsingHeader(header.c_str());
        KavoProbeItem("Input");
        if (open) {
            ImGui::Indent();
            // After a change of kind the capture pointer is no longer valid, so the statistics are
            // skipped until the next frame.
            if (draw_input(video, capture, *stream, list, current)) {
                draw_video_capture_statistics_gui(video.getStatisticsUnit(), {capture},
                                                  {pv->streams.data(), static_cast<i32>(pv->streams.size())});
                video.drawRawRecorderGui();
            }
            ImGui::Unindent();
        }
        return;
    }
    std::vector<r32> intervals;
    for (VideoCaptureBase* capture : captures) {
        Config::PanoramaVideoStream* stream = stream_of(*pv, capture->getStreamId());
        if (ImageTransferApi* transfer = stream != nullptr ? capture->getImageTransfer(stream) : nullptr) {
            // Negative intervals are raised to 0, the value that stands for a stalled input.
            intervals.push_back(std::max(transfer->getFrameInterval(), 0.0f));
        }
    }
    const std::string header = inputs_header_label(intervals, static_cast<i32>(captures.size()));
    const bool inputsOpen = ImGui::CollapsingHeader(header.c_str());
    KavoProbeItem("Inputs");
    if (!inputsOpen) {
        return;
    }
    // Sorting by id keeps the rows in the same order from frame to frame, whatever order the
    // captures arrive in.
    std::sort(captures.begin(), captures.end(),
              [](VideoCaptureBase* a, VideoCaptureBase* b) { return a->getStreamId() < b->getStreamId(); });
    ImGui::BeginDisabled(captures.size() >= 16);
    if (ImGui::Button("Add") && captures.size() < 16) {
        video.addStream();
        // The disabled block must be closed before leaving early, or ImGui's begin and end calls
        // would no longer pair up. The TreePop calls before the returns below serve the same
        // purpose.
        ImGui::EndDisabled();
        return;
    }
    ImGui::EndDisabled();
    for (VideoCaptureBase* capture : captures) {
        Config::PanoramaVideoStream* stream = stream_of(*pv, capture->getStreamId());
        if (stream == nullptr) {
            continue;
        }
        i32 current = 0;
        std::vector<InputTypeEntry> list = build_input_type_list(*stream, &current);
        const std::string id = std::to_string(stream->id);
        // A stream named "Left" with id 3 gives "Left (3): RTSP, 1920x1080, 30.0 fps###_input_3",
        // an unnamed one "Input 3: ...". The id after ### holds only the number, so renaming a
        // stream or a changing rate does not close its node.
        std::string label = stream->name.empty() ? "Input " + id : stream->name + " (" + id + ")";
        label += ": " + summary_of(capture, *stream, list[static_cast<size_t>(current)].label) + "###_input_" + id;
        const bool open = ImGui::TreeNode(label.c_str());
        KavoProbeItem(("Inputs/" + id).c_str());
        if (open) {
            if (!draw_input(video, capture, *stream, list, current)) {
                ImGui::TreePop();
                return;
            }
            if (ImGui::Button("Delete")) {
                ImGui::TreePop();
                // Leaves right after the removal, because the loop's captures and the stream
                // pointer may refer to what was just removed.
                video.removeStream(stream->id);
                return;
            }
            ImGui::TreePop();
        }
        ImGui::Spacing();
        ImGui::Separator();
    }
    // The whole list was drawn: its statistics and the recorder of all inputs.
    if (!captures.empty() && video.getCaptureList().size() == captures.size()) {
        draw_video_capture_statistics_gui(video.getStatisticsUnit(), captures,
                                          {pv->streams.data(), static_cast<i32>(pv->streams.size())});
        video.drawRawRecorderGui();
    }
}

} // namespace Kavo
