// The inference panel in headless Dear ImGui frames: the section without
// TensorRT, empty and loading networks, the tensors of a loaded one, the
// enumeration texts and deleting entries.
#include <chrono>
#include <thread>

#include <imgui_internal.h>

#include "gui/imgui_user.h"
#include "gui_test_support.h"
#include "inference_test_support.h"
#include "modules/inference/tensorrt/inference_panel.h"
#include "modules/inference/tensorrt/tensorrt_inference.h"

namespace Kavo {
namespace {

using test::model_path;
using test::StandinSettings;
using test::TempFolder;

// One object fills both roles the tests need: the panel's host and the picture source for the
// service's update(). Clipboard text and website requests are only stored, so a test can read back
// the last one.
class PanelHost : public InferencePanelHost, public InferencePictureSource {
public:
    // The space in this folder name comes back as %20 in the address the installation button
    // opens, so the escaping gets tested too.
    std::string docsDirectory() override { return "/opt/kavo docs/"; }
    std::vector<InferenceStreamChoice> videoStreams() override { return {}; }
    void setClipboardText(const std::string& text) override { clipboard = text; }
    void openWebsite(const std::string& url) override { opened = url; }
    std::string projectFolder() override { return ""; }
    // No stream has a picture, so a loaded network gets no input to run on and its runtime text
    // stays at 0.0 ms.
    bool currentPicture(const Uuid&, InferenceInputPicture*) override { return false; }
    std::string clipboard, opened;
};

class InferencePanelTest : public test::GuiFixture {
protected:
    void SetUp() override {
        test::GuiFixture::SetUp();
        // locate() probes fixed pixel positions, so the layout needs a known scale.
        KavoSetGuiScale(1.0f);
        makeContext();
    }
    // One frame of the panel with every tree node open; the texts it drew.
    std::string draw(TensorRtInference* service, const std::function<void()>& inside = {}) {
        std::string texts;
        frame([&] {
            // The open states go into the window's storage before the panel draws, because each
            // tree node looks its state up there while it is drawn.
            openNodes(service);
            ImGui::LogToBuffer();
            panel.draw(service, host, networks);
            if (inside) {
                inside();
            }
            // The text has to be copied before LogFinish(), which clears ImGui's log buffer.
            texts = GImGui->LogBuffer.c_str();
            ImGui::LogFinish();
        });
        return texts;
    }
    // Where the item with this id is: the mouse walks down the panel until
    // ImGui reports the item hovered. (-1, -1) when it was not found.
    ImVec2 locate(ImGuiID id, const std::function<void()>& body) {
        // The probe goes from y = 20 to 398 in steps of 3 at x = 30. On success the mouse stays on
        // the item, and callers rely on that when they press the button without moving first.
        for (float y = 20; y < 400; y += 3) {
            moveMouse(ImVec2(30, y));
            // ImGui picks the hovered window at the start of a frame from windows it already
            // knows, so the id is read only after a second frame at the same position.
            frame(body);
            frame(body);
            if (GImGui->HoveredId == id) {
                return ImVec2(30, y);
            }
        }
        return ImVec2(-1, -1);
    }
    // A body drawing the panel with its section open.
    std::function<void()> sectionOpen(TensorRtInference* service, std::function<void()> after = {}) {
        // The service pointer and the callback are captured by value, so the returned body may
        // outlive this call, but not the fixture. The callback runs after the panel in the same
        // window, where GetID() can rebuild the panel's ids.
        return [this, service, after] {
            ImGui::PushID("Inference");
            // Written again on each frame, so no click can leave the section closed for the next
            // one.
            ImGui::GetStateStorage()->SetInt(ImGui::GetID("Inference"), 1);
            ImGui::PopID();
            panel.draw(service, host, networks);
            if (after) {
                after();
            }
        };
    }
    // The tree nodes' ids as the panel's ID stack makes them.
    void openNodes(TensorRtInference* service) {
        ImGuiStorage* storage = ImGui::GetStateStorage();
        ImGui::PushID("Inference");
        storage->SetInt(ImGui::GetID("Inference"), 1);
        ImGui::PopID();
        for (size_t i = 0; i < networks.size(); ++i) {
            ImGui::PushID(static_cast<int>(i));
            // ImGui restarts the hash at "###", so the id depends on the entry's index and not on
            // the visible label, which changes with the network's state.
            const ImGuiID node = ImGui::GetID("###Network");
            ImGui::PopID();
            storage->SetInt(node, 1);
            // An open tree node pushes its own id, so the ids of its children are hashed with the
            // node's id as the seed.
            const ImGuiID tensors = ImHashStr("IO Tensors", 0, node);
            storage->SetInt(tensors, 1);
            storage->SetInt(ImHashStr("Info", 0, node), 1);
            const TensorRtInference::Network* record = service ? service->findNetwork(networks[i].uuid) : nullptr;
            // Without a service, a record or a finished engine there are no tensors yet, and only
            // the outer nodes are opened.
            if (record != nullptr && record->instance) {
                for (size_t t = 0; t < record->instance->tensors.size(); ++t) {
                    const int index = static_cast<int>(t);
                    // This repeats what PushID(int) does: it hashes the bytes of the integer on
                    // top of the parent id. The tensor's name is then hashed on top of that.
                    const ImGuiID seed = ImHashData(&index, sizeof(index), tensors);
                    storage->SetInt(ImHashStr(record->instance->tensors[t].name.c_str(), 0, seed), 1);
                }
            }
        }
    }

    InferencePanel panel;
    PanelHost host;
    std::vector<Config::NeuralNetworkSettings> networks;
};

TEST_F(InferencePanelTest, WithoutTensorRtItOffersTheInstallationPage) {
    const std::string texts = draw(nullptr);
    EXPECT_NE(texts.find("Failed to load TensorRT"), std::string::npos) << texts;
    EXPECT_NE(texts.find("Open Manual Page With Installation Instructions"), std::string::npos);
    EXPECT_EQ(texts.find("Add Neural Network"), std::string::npos);

    ImGuiID id = 0;
    // The id can only be computed inside a frame, with the panel's window current, so one frame is
    // spent on fetching it before the search starts.
    frame(sectionOpen(nullptr, [&] { id = ImGui::GetID("Open Manual Page With Installation Instructions"); }));
    const ImVec2 at = locate(id, sectionOpen(nullptr));
    ASSERT_GE(at.y, 0.0f) << "the button was not found";
    // An ImGui button reports a click when the mouse is released over it, so press and release
    // each need a frame of their own.
    mouseButton(true);
    frame(sectionOpen(nullptr));
    mouseButton(false);
    frame(sectionOpen(nullptr));
    EXPECT_EQ(host.opened, "file:///opt/kavo%20docs/kavo-docs/reference/ai-inference.html#windows-installation");
}

TEST_F(InferencePanelTest, NetworksShowTheirStateAndTensors) {
    StandinSettings settings("");
    TempFolder temp;
    TensorRtLoadContext context;
    context.parserLoaded = true;
    context.cacheFolder = temp / "trt_cache/";
    auto service = TensorRtInference::create(context);
    ASSERT_NE(service, nullptr);
    Config::InferenceSettings project;
    // Entry 0 keeps no model path and draws as an empty network; entry 1 gets the test CNN and is
    // still loading at the first draw.
    project.neural_network_settings.resize(2);
    project.neural_network_settings[1].network_path = model_path("cnn.onnx");
    service->update(host, project);
    // The panel draws this copy, matched to the service's records by uuid. It is copied again
    // after the load, since update() fills in the inputs of the project's entries.
    networks = project.neural_network_settings;

    std::string texts = draw(service.get());
    EXPECT_NE(texts.find("Empty Network"), std::string::npos) << texts;
    EXPECT_NE(texts.find("cnn.onnx"), std::string::npos);
    EXPECT_NE(texts.find("Loading"), std::string::npos) << "the second network is being converted";
    EXPECT_EQ(texts.find("IO Tensors"), std::string::npos);

    const Uuid loaded = project.neural_network_settings[1].uuid;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // The loop keeps calling update() while it waits. After 120 seconds it gives up, so a stuck
    // load fails the assertion below instead of hanging the test.
    while (service->findNetwork(loaded)->loading && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        service->update(host, project);
    }
    ASSERT_FALSE(service->findNetwork(loaded)->loading) << "waited for the model to load";
    service->update(host, project); // the inputs follow the engine
    networks = project.neural_network_settings;
    draw(service.get()); // the nodes open in this frame
    texts = draw(service.get());
    for (const char* expected : {"IO Tensors", "Shape: 1x3x64x64", "Mode: INPUT", "Mode: OUTPUT", "Shape: 1x5",
                                 "Data Type: Float 32", "Format: Linear", "Video Stream", "Runtime: 0.0 ms",
                                 "Manually Trigger"}) {
        EXPECT_NE(texts.find(expected), std::string::npos) << expected << "\n" << texts;
    }
    EXPECT_NE(texts.find("UUID: " + uuid_to_string(loaded)), std::string::npos);
    // One selector: the input's; the output has none.
    EXPECT_EQ(texts.find("Video Stream"), texts.rfind("Video Stream"));
}

TEST_F(InferencePanelTest, TwoDeletesInOneFrameRemoveTheLaterEntry) {
    StandinSettings settings("");
    TempFolder temp;
    TensorRtLoadContext context;
    context.cacheFolder = temp / "trt_cache/";
    auto service = TensorRtInference::create(context);
    ASSERT_NE(service, nullptr);
    networks.resize(3);
    // Saved before anything is deleted, as the entries that remain are told apart by uuid while
    // their indices shift.
    const Uuid ids[3] = {networks[0].uuid, networks[1].uuid, networks[2].uuid};
    // The ids follow the index, so after a deletion the entry that moves up takes over the button
    // id of that place.
    auto deleteId = [](int entry) {
        ImGui::PushID(entry);
        const ImGuiID id = ImGui::GetID("Delete");
        ImGui::PopID();
        return id;
    };
    auto body = [&](const std::function<void()>& after) { return sectionOpen(service.get(), after); };
    // Find the first entry's button by hovering down the panel.
    ImGuiID first = 0;
    frame(body([&] { first = deleteId(0); }));
    const ImVec2 at = locate(first, body({}));
    ASSERT_GE(at.y, 0.0f) << "the first Delete button was not found";
    // The mouse presses the first entry's button while the keyboard activates the third's.
    mouseButton(true);
    // ActivateItem() takes effect in the frame after the call, and the mouse click counts on
    // release. Both Delete buttons therefore report a press in the same frame, the one after
    // mouseButton(false).
    frame(body([&] { ImGui::ActivateItem(deleteId(2)); }));
    mouseButton(false);
    frame(body({}));
    // Two requests, one removal: index 2 wins over index 0, so the first two entries keep their
    // places.
    ASSERT_EQ(networks.size(), 2u);
    EXPECT_EQ(networks[0].uuid, ids[0]);
    EXPECT_EQ(networks[1].uuid, ids[1]);

    // An idle frame shows that the request for entry 0 was dropped and not kept for later.
    frame(body({}));
    ASSERT_EQ(networks.size(), 2u) << "nothing else was pressed";
    // Entry 0 has not moved, so the position found earlier still hits its button. After this click
    // the second entry moves up to index 0.
    moveMouse(at);
    frame(body({}));
    mouseButton(true);
    frame(body({}));
    mouseButton(false);
    frame(body({}));
    ASSERT_EQ(networks.size(), 1u) << "one click, one entry";
    EXPECT_EQ(networks[0].uuid, ids[1]);
}

TEST(InferencePanelTexts, EnumerationsReadAsTensorRtNamesThem) {
    EXPECT_STREQ(tensor_io_mode_text(0), "NONE");
    EXPECT_STREQ(tensor_io_mode_text(2), "OUTPUT");
    EXPECT_STREQ(tensor_data_type_text(1), "Float 16");
    EXPECT_STREQ(tensor_data_type_text(6), "Float 8");
    EXPECT_STREQ(tensor_format_text(9), "Dla linear");
    EXPECT_STREQ(tensor_format_text(12), "Dhwc");
    // 12 is the last format with a text, so 13 must end the process. EXPECT_DEATH runs the call in
    // a child process, and the test itself goes on.
    EXPECT_DEATH(tensor_format_text(13), "Invalid enum value");
    EXPECT_DEATH(tensor_io_mode_text(-1), "Invalid enum value");
}

} // namespace
} // namespace Kavo
