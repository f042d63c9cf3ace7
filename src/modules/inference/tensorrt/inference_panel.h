#pragma once
// The "Inference" section of the player GUI: attach neural networks to the
// project, pick their model files, assign a video stream to each input
// tensor, inspect the tensors and the run time. Without the service it
// offers the installation instructions. Render thread, inside an ImGui frame.

#include <memory>
#include <string>
#include <vector>

#include "config/project_settings.h"

namespace Kavo {

class GuiOpenFile;
class TensorRtInference;

struct InferenceStreamChoice {
    Uuid capture;      // what an input stores
    std::string label; // what the selector shows
};

// What the panel needs of the engine and the window.
class InferencePanelHost {
public:
    virtual ~InferencePanelHost() = default;
    virtual std::string docsDirectory() = 0; // ends with '/'
    virtual std::vector<InferenceStreamChoice> videoStreams() = 0;
    virtual void setClipboardText(const std::string& text) = 0;
    virtual void openWebsite(const std::string& url) = 0;
};

// TensorRT's enumerations as the panel shows them; a value outside a column
// ends the process with "Invalid enum value".
const char* tensor_io_mode_text(i32 mode);
const char* tensor_data_type_text(i32 type);
const char* tensor_format_text(i32 format);

class InferencePanel {
public:
    InferencePanel();
    ~InferencePanel();
    InferencePanel(const InferencePanel&) = delete;
    InferencePanel& operator=(const InferencePanel&) = delete;

    // service may be null (TensorRT not available). Edits networks in place.
    void draw(TensorRtInference* service, InferencePanelHost& host,
              std::vector<Config::NeuralNetworkSettings>& networks);

private:
    void drawNetwork(TensorRtInference& service, InferencePanelHost& host, Config::NeuralNetworkSettings& entry,
                     GuiOpenFile& picker);

    std::vector<std::unique_ptr<GuiOpenFile>> pickers_; // one per settings entry
    bool detached_ = false;
};

} // namespace Kavo
