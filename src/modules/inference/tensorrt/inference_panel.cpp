/*
 * Draws the inference section and edits the project's network settings in place. Without the
 * service it offers just the installation page. Otherwise each settings entry is paired by index
 * with a file picker, drawn as a tree node, and removed after the loop if its button was pressed.
 * An entry's uuid links it to the service's record, which supplies the tensors, the run time and
 * the loading state.
 */
#include "modules/inference/tensorrt/inference_panel.h"

#include <imgui.h>

#include "gui/gui_open_file.h"
#include "gui/imgui_user.h"
#include "modules/inference/tensorrt/tensorrt_inference.h"
#include "utils/kavo_assert.h"
#include "utils/path.h"
#include "utils/str.h"

namespace Kavo {

namespace {

constexpr const char* kDocsPage = "kavo-docs/reference/ai-inference.html#ai-inference";
constexpr const char* kInstallPage = "kavo-docs/reference/ai-inference.html#windows-installation";

// The count must equal the length of the table, since it is the one guard on the index: with 3
// texts, 0 to 2 are valid while -1 and 3 end the process.
const char* enum_text(const char* const* texts, i32 count, i32 value) {
    if (value < 0 || value >= count) {
        dump_core_and_abort("Invalid enum value");
    }
    return texts[value];
}

// Dimensions 1, 3, 640, 640 give "1x3x640x640". A count of zero or less gives an empty text, and
// kMaxDims keeps the loop inside the array.
std::string shape_text(const nvinfer1::Dims& dims) {
    std::string text;
    for (i32 i = 0; i < dims.nbDims && i < nvinfer1::kMaxDims; ++i) {
        text += (i ? "x" : "") + std::to_string(dims.d[i]);
    }
    return text;
}

// One video capture for an input, shown by its uuid.
void stream_selector(InferencePanelHost& host, Uuid* capture) {
    // The current choice is shown by uuid even when the host no longer lists that capture.
    const std::string current = capture->isNil() ? std::string("None") : uuid_to_string(*capture);
    KavoLabel("Video Stream");
    KavoSameLineAt(KavoGuiLabelColumn());
    ImGui::SetNextItemWidth(KavoGuiWidgetWidth());
    // The "##" hides this label, as the text is already drawn to the left; the host is asked for
    // its streams only while the list is open.
    if (ImGui::BeginCombo("##Video Stream", current.c_str())) {
        for (const InferenceStreamChoice& choice : host.videoStreams()) {
            if (ImGui::Selectable(choice.label.c_str(), choice.capture == *capture)) {
                *capture = choice.capture;
            }
        }
        ImGui::EndCombo();
    }
}

} // namespace

const char* tensor_io_mode_text(i32 mode) {
    // A text's position is the enumeration value it stands for, so the order must not change.
    static const char* const texts[] = {"NONE", "INPUT", "OUTPUT"};
    return enum_text(texts, 3, mode);
}

const char* tensor_data_type_text(i32 type) {
    static const char* const texts[] = {"Float 32", "Float 16", "Int 8", "Int 32", "Bool", "Uint 8", "Float 8"};
    return enum_text(texts, 7, type);
}

const char* tensor_format_text(i32 format) {
    static const char* const texts[] = {"Linear", "Chw2",      "Hwc8",     "Chw4",  "Chw16", "Chw32", "Dhwc8",
                                        "Cdhw32", "Hwc",       "Dla linear", "Dla hwc4", "Hwc16", "Dhwc"};
    return enum_text(texts, 13, format);
}

InferencePanel::InferencePanel() = default;
InferencePanel::~InferencePanel() = default;

void InferencePanel::draw(TensorRtInference* service, InferencePanelHost& host,
                          std::vector<Config::NeuralNetworkSettings>& networks) {
    if (service == nullptr) {
        if (KavoBeginSection("Inference", &detached_)) {
            KavoLabel("Failed to load TensorRT");
            if (ImGui::Button("Open Manual Page With Installation Instructions")) {
                // "file:///" already holds the root: an absolute folder loses its leading '/'.
                std::string docs = host.docsDirectory();
                if (!docs.empty() && docs[0] == '/') {
                    docs.erase(0, 1);
                }
                host.openWebsite(escape_path_for_url("file:///" + docs + kInstallPage));
            }
            KavoEndSection();
        }
        return;
    }
    // The list can change between frames outside this panel, so the pickers are matched to it
    // first, even while the section is closed. Growing adds null pointers, which the loop below
    // fills.
    pickers_.resize(networks.size());
    for (auto& picker : pickers_) {
        if (!picker) {
            picker = std::make_unique<GuiOpenFile>();
        }
    }
    if (!KavoBeginSection("Inference", &detached_, kDocsPage)) {
        return;
    }
    // Settings and picker are added together because the loop below indexes both in this same
    // frame.
    if (ImGui::Button("Add Neural Network")) {
        Config::NeuralNetworkSettings entry;
        entry.uuid = generate_uuid();
        networks.push_back(std::move(entry));
        pickers_.push_back(std::make_unique<GuiOpenFile>());
    }
    // Removal waits until the loop is over: erasing inside it would shift the entries still to be
    // drawn and leave the reference to the current one dangling.
    i32 remove = -1;
    for (size_t i = 0; i < networks.size(); ++i) {
        // Every entry uses the same "Delete" and "###Network" labels, so the index keeps their
        // ImGui ids apart.
        ImGui::PushID(static_cast<int>(i));
        Config::NeuralNetworkSettings& entry = networks[i];
        // ImGui takes the id from "###" on, so a node stays open when its file name changes.
        const std::string label = entry.network_path.empty()
                                      ? std::string("Empty Network###Network")
                                      : path_file_name(entry.network_path) + "###Network";
        if (ImGui::TreeNode(label.c_str())) {
            drawNetwork(*service, host, entry, *pickers_[i]);
            ImGui::TreePop();
        }
        if (ImGui::Button("Delete")) {
            remove = static_cast<i32>(i); // the last one pressed in this frame wins
        }
        ImGui::PopID();
    }
    if (remove >= 0) {
        // Both vectors lose the same index: deleting 1 of 0 to 2 moves network 2 and its picker to
        // 1 together.
        networks.erase(networks.begin() + remove);
        pickers_.erase(pickers_.begin() + remove);
    }
    KavoEndSection();
}

void InferencePanel::drawNetwork(TensorRtInference& service, InferencePanelHost& host,
                                 Config::NeuralNetworkSettings& entry, GuiOpenFile& picker) {
    // ONNX files are offered only when the parser is loaded; "trt" files can be picked either way.
    KavoInputFilePath("Select Network", service.parserLoaded() ? "onnx,trt" : "trt", picker, &entry.network_path);
    if (!service.parserLoaded()) {
        KavoTooltipWithDocs(kInstallPage, "ONNX Model import not available, install additional software to enable");
    }
    const TensorRtInference::Network* record = service.findNetwork(entry.uuid);
    // Tensors and info need a finished instance. A record that is still loading shows the dots,
    // and an entry with no record shows just its path field.
    if (record != nullptr && record->instance) {
        if (ImGui::TreeNode("IO Tensors")) {
            const auto& tensors = record->instance->tensors;
            for (size_t t = 0; t < tensors.size(); ++t) {
                ImGui::PushID(static_cast<int>(t));
                if (ImGui::TreeNode(tensors[t].name.c_str())) {
                    // Inputs are matched to tensors by name, so a tensor with no matching settings
                    // entry, such as an output, gets the labels without a stream selector.
                    for (auto& input : entry.inputs) {
                        if (input.input_name == tensors[t].name) {
                            stream_selector(host, &input.video_stream_uuid);
                        }
                    }
                    KavoLabel("Mode: %s", tensor_io_mode_text(tensors[t].ioMode));
                    KavoLabel("Shape: %s", shape_text(tensors[t].dims).c_str());
                    KavoLabel("Data Type: %s", tensor_data_type_text(tensors[t].dataType));
                    KavoLabel("Format: %s", tensor_format_text(tensors[t].format));
                    ImGui::TreePop();
                }
                ImGui::PopID();
            }
            ImGui::TreePop();
        }
        if (ImGui::TreeNode("Info")) {
            const std::string uuid = uuid_to_string(entry.uuid);
            if (ImGui::Button(("UUID: " + uuid).c_str())) {
                host.setClipboardText(uuid);
            }
            if (ImGui::IsItemHovered()) {
                KavoTooltip("Press to copy UUID to clipboard");
            }
            KavoCheckbox("Manually Trigger", &entry.manually_trigger);
            // The runtime is held in seconds: 0.0125 is shown as 12.5 ms.
            KavoLabel("Runtime: %.1f ms", static_cast<double>(record->runtime) * 1000.0);
            ImGui::TreePop();
        }
    } else if (record != nullptr && record->loading) {
        KavoLabel("Loading%s", busy_dots_text());
    }
}

} // namespace Kavo
