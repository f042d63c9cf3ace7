// A configurator client's messages, as bytes, through the server's message
// handler (decoding, the link's sequence rule, the message's effect on the
// server's state) into a headless window and the Dear ImGui frame it feeds,
// as the streamer's frame loop reads them: the window's and the render size,
// the pointer, the buttons and keys, the clipboard, a drag field.
//
// The input is a script of steps, each opened by one byte (its value modulo 4):
//   0 datagram: u16 little-endian length, then a link datagram as it came
//     (its sequence number, then the message);
//   1 message: u16 little-endian length, then a message, sent as the link
//     datagram that follows the last one taken;
//   2 frame: the frame loop runs once;
//   3 output: the next byte picks the streamer's output (encoder bound and
//     output size) from kOutputs.
// A step cut short by the input's end is dropped. After the script the client
// leaves (Disconnect) and a next client moves the pointer with every button up.
//
// What must hold after every frame: while a client is connected, the window's
// size, the render size and the GUI's display size are the size served, each
// side between the encoder's smallest and largest and no more pixels than a
// player of the output takes; without one, the window's own size. The cursor
// position reads as integers; the clipboard as UTF-8. A frame without a client
// changes no value, and after it nothing the client pressed is held (in the
// window or the GUI). After the script, the next client's pointer moves no
// value. A fault aborts with what it saw.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <imgui.h>

#include "common/encoder_settings_utils.h"
#include "services/configurator/configurator_protocol.h"
#include "services/configurator_server/configurator_server.h"
#include "utils/picture_limits.h"
#include "window/imgui_platform.h"
#include "window/window.h"

namespace {

using namespace Kavo;
using namespace Kavo::configurator;

[[noreturn]] void fault(const char* what, long long a = 0, long long b = 0) {
    std::fprintf(stderr, "configurator window fuzz: %s (%lld, %lld)\n", what, a, b);
    std::abort();
}

// The streamer's output as its encoder and project set it: the encoder's
// largest sides and the output's own size.
struct Output {
    Vec2i largest;
    Vec2i size;
};
constexpr Output kOutputs[] = {
    {{4096, 4096}, {1920, 1080}}, // the server's own default
    {{4096, 4096}, {3840, 2160}}, {{1920, 1080}, {1280, 720}},
    {{8192, 8192}, {640, 480}},   {{16, 16}, {16, 16}},
};

// The window's remote client: the server of the current input (a fresh one
// for each, so an input's effects are its own).
class CurrentServer final : public WindowRemoteClient {
public:
    ConfiguratorServer* server = nullptr;
    bool isConnected() override { return server->isConnected(); }
    bool getClientClipboard(char* buffer, size_t capacity) override {
        return server->getClientClipboard(buffer, capacity);
    }
    void getClientEvents(WindowEvent* buffer, i32* count) override { server->getClientEvents(buffer, count); }
    void getClientMouse(ConfiguratorClientMouse* mouse) override { server->getClientMouse(mouse); }
    Vec2i getClientViewSize() override { return server->getClientViewSize(); }
    u64 getClientInputSession() override { return server->getClientInputSession(); }
    void setClientClipboard(const char* text) override { server->setClientClipboard(text); }
};

// One process-wide window and GUI context, as the streamer has.
struct Station {
    CurrentServer remote;
    std::unique_ptr<Window> window;
    ImGuiContext* gui = nullptr;
    float bitrate = 4.0f;
    float exposure = 0.5f;
    char name[64] = "vehicle 7";

    Station() {
        key_block_time = -10.0; // the first half second of a process blocks keys
        Config::KavoSettingsWindow settings;
        settings.width = 800;
        settings.height = 600;
        settings.msaa = false;
        WindowSwitches switches;
        switches.headless = true;
        std::string error;
        window = Window::New::create(ApplicationType::zirodava, "configurator fuzz", settings, switches,
                                     &remote, &error);
        if (window == nullptr) {
            std::fprintf(stderr, "configurator window fuzz: no headless window: %s\n", error.c_str());
            std::abort();
        }
        gui = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.ConfigFlags |= ImGuiConfigFlags_NoMouseCursorChange;
        io.Fonts->Build();
        imgui_platform::init();
    }
};

// What is still held after a frame, in the window or the GUI; null for nothing.
const char* held_after_frame(Window& window) {
    for (i32 button = 0; button < 8; ++button) {
        if (window.isMouseButtonDown(button)) {
            return "a button in the window";
        }
    }
    if (!window.getKeysDown().empty()) {
        return "a key in the window";
    }
    if (window.isControlDown() || window.isShiftDown() || window.isAltDown()) {
        return "a modifier in the window";
    }
    const ImGuiIO& io = ImGui::GetIO();
    for (bool down : io.MouseDown) {
        if (down) {
            return "a button in the GUI";
        }
    }
    for (bool down : io.KeysDown) {
        if (down) {
            return "a key in the GUI";
        }
    }
    if (io.KeyCtrl || io.KeyShift || io.KeyAlt || io.KeySuper) {
        return "a modifier in the GUI";
    }
    return nullptr;
}

class Run {
public:
    explicit Run(Station& station) : station_(station), server_(ConfiguratorServer::New::create()) {
        station_.remote.server = &server_;
        setOutput(kOutputs[0]);
    }
    ~Run() { station_.remote.server = nullptr; }

    void setOutput(const Output& output) {
        output_ = output;
        server_.setViewSizeBound(output.largest, output.size);
    }

    void datagram(std::span<const u8> bytes) {
        PlayerToZirodavaUdpMessage decoded;
        if (decode(bytes, &decoded, nullptr)) {
            sequence_.accept(decoded.sequence_no); // the server's rule, to follow its numbering
        }
        configurator_server_apply_link_datagram(server_.getHandle(), bytes.data(),
                                                static_cast<i32>(bytes.size()), true);
    }

    void message(std::span<const u8> bytes) {
        std::vector<u8> datagram_bytes = {static_cast<u8>(sequence_.last + 1),
                                          static_cast<u8>((sequence_.last + 1) >> 8)};
        datagram_bytes.insert(datagram_bytes.end(), bytes.begin(), bytes.end());
        datagram(datagram_bytes);
    }

    void send(const PlayerToZirodavaMessage& m) {
        std::vector<u8> bytes;
        encode(m, &bytes);
        message(bytes);
    }

    // One turn of the streamer's frame loop, as the engine runs it.
    void frame() {
        Window& window = *station_.window;
        server_.update();
        const bool connected = server_.isConnected();
        const float bitrateBefore = station_.bitrate;
        const float exposureBefore = station_.exposure;
        window.updateInput();
        const Vec2i windowSize = window.getWindowSize();
        const Vec2i renderSize = window.getRenderSize();
        if (connected) {
            checkServed(windowSize);
            if (renderSize != windowSize) {
                fault("the render size is not the window's while a client is connected", renderSize.x,
                      renderSize.y);
            }
            const std::string clip = window.getClipboardText();
            if (!is_valid_utf8(clip)) {
                fault("the client's clipboard reached the window as malformed UTF-8",
                      static_cast<long long>(clip.size()));
            }
        } else if (windowSize.x <= 0 || windowSize.y <= 0) {
            fault("the window's own size is not positive", windowSize.x, windowSize.y);
        }
        // Read every frame: the camera's ray from the cursor, the scroll's zoom and pan.
        (void)window.getCursorPosition();
        (void)window.getRawCursorPosition();
        (void)window.getScrollDelta();
        imgui_platform::new_frame(windowSize, window.getFramebufferSize());
        const ImGuiIO& io = ImGui::GetIO();
        if (!(io.DisplaySize.x > 0.0f && io.DisplaySize.y > 0.0f)) {
            fault("the GUI's display size is not positive", static_cast<long long>(io.DisplaySize.x),
                  static_cast<long long>(io.DisplaySize.y));
        }
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
        ImGui::SetNextWindowSize(ImVec2(400.0f, 200.0f));
        ImGui::Begin("Output");
        ImGui::DragFloat("Target Bitrate", &station_.bitrate, 0.01f, 0.1f, 100.0f, "%.3f Mbps");
        ImGui::SliderFloat("Exposure", &station_.exposure, 0.0f, 1.0f);
        ImGui::InputText("Name", station_.name, sizeof station_.name);
        ImGui::Button("Save");
        ImGui::End();
        ImGui::Render();
        if (!is_valid_utf8(station_.name)) {
            fault("a client's characters made a text field's text malformed UTF-8");
        }
        if (!connected) {
            if (station_.bitrate != bitrateBefore || station_.exposure != exposureBefore) {
                fault("a value changed in a frame without a client");
            }
            if (const char* held = held_after_frame(window)) {
                std::fprintf(stderr, "configurator window fuzz: %s\n", held);
                fault("a key or button is held in a frame without a client");
            }
        }
        // The connection state the next frame reads.
        server_.endFrame();
    }

    // The client leaves; the next one asks for the output's size and moves the
    // pointer over the fields with every button up.
    void leaveAndFollow() {
        send(Disconnect{});
        frame();
        frame();
        const float bitrate = station_.bitrate;
        const float exposure = station_.exposure;
        send(Configure{output_.size.x, output_.size.y, 4.0f});
        for (i32 x = 0; x <= 400; x += 80) {
            send(Mouse{x, 35, false, false, false});
            frame();
            send(Mouse{x, 58, false, false, false});
            frame();
        }
        if (station_.bitrate != bitrate || station_.exposure != exposure) {
            fault("the next client's pointer with every button up changed a value");
        }
        send(Disconnect{});
        frame();
    }

private:
    void checkServed(Vec2i size) const {
        if (size.x < kMinEncoderSize || size.y < kMinEncoderSize) {
            fault("a client's size below the encoder's smallest reached the window", size.x, size.y);
        }
        if (size.x > output_.largest.x || size.y > output_.largest.y) {
            fault("a client's size beyond the encoder's largest reached the window", size.x, size.y);
        }
        const u64 pixels = static_cast<u64>(size.x) * static_cast<u64>(size.y);
        const u64 bound = std::max<u64>(declared_picture_pixels(output_.size.x, output_.size.y),
                                        static_cast<u64>(kMinEncoderSize) * kMinEncoderSize);
        if (pixels > bound) {
            fault("a client's size beyond what the output's players take reached the window", size.x, size.y);
        }
    }

    Station& station_;
    ConfiguratorServer server_;
    Output output_{};
    LinkSequence sequence_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Station station;
    Run run(station);
    size_t at = 0;
    while (at < size) {
        const u8 op = data[at++] % 4;
        if (op == 2) {
            run.frame();
            continue;
        }
        if (op == 3) {
            if (at >= size) {
                break;
            }
            run.setOutput(kOutputs[data[at++] % std::size(kOutputs)]);
            continue;
        }
        if (size - at < 2) {
            break;
        }
        const size_t length = static_cast<size_t>(data[at]) | (static_cast<size_t>(data[at + 1]) << 8);
        at += 2;
        if (size - at < length) {
            break;
        }
        const std::span<const u8> bytes(data + at, length);
        at += length;
        if (op == 0) {
            run.datagram(bytes);
        } else {
            run.message(bytes);
        }
    }
    run.leaveAndFollow();
    return 0;
}
