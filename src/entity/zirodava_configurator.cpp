/*
 * Shows the picture of a configurator session in a modal popup and sends mouse, window events and
 * clipboard text back. A session runs either through the client's own connection to the server
 * address or over the link of a remote streamer entity, depending on whether a target uuid is set.
 * The panel chooses the target, draws the popup and keeps the session alive; the update decodes
 * queued frames, picks the texture and ends the session once the popup is no longer drawn. One
 * flag, set by the popup and cleared by the update, ties the two together. Incoming frames enter
 * through a callback that touches only a mutex-guarded queue.
 */
#include "entity/zirodava_configurator.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <vector>

#include "entity/entity_factory.h"
#include "entity/entity_graphics.h"
#include "entity/remote_zirodava.h"
#include "gui/imgui_user.h"
#include "utils/checked_cast.h"
#include "modules/video_capture/video_capture.h"
#include "modules/video_decoder/decoder_factory.h"
#include "video_bitstream/picture_size_limit.h"
#include "network/network_manager_threaded_api.h"
#include "renderer/renderer_env.h"
#include "scene/scene_host.h"
#include "services/entity_register/entity_register.h"
#include "sync/image_transfer.h"
#include "utils/mutex.h"
#include "utils/pod_vec.h"
#include "window/imgui_compat.h"
#include "window/window.h"

namespace Kavo {

namespace {

constexpr i32 kConfiguratorDecodeTimeoutMs = 1000;
constexpr i32 kConfiguratorStreamId = 1;

// State shared between onFrame and the update, reached only through its mutex. The codec is that
// of the newest frame and stands for the whole queue; the two counters never go down.
struct ConfiguratorCallbackData {
    i32 codec = 0;
    std::deque<PodVec<u8>> frames;
    i32 maxWaiting = 0;
    i32 received = 0;
};

// The default uuid stands for "no remote chosen" and is turned away before the lookup; an entity
// of another kind also gives null.
RemoteZirodava* configurator_find_remote(SceneHost* host, const Uuid& uuid) {
    if (host == nullptr || host->getEntityRegister() == nullptr || uuid == Uuid{}) {
        return nullptr;
    }
    return dynamic_cast<RemoteZirodava*>(host->getEntityRegister()->getEntity(uuid));
}

// Stores the value into the black-frame timeout of the remote streamer's
// stream 1 and returns the value it replaced (0 when anything is missing).
r32 configurator_swap_black_frame_timeout(SceneHost* host, const Uuid& remoteUuid, r32 value) {
    RemoteZirodava* remote = configurator_find_remote(host, remoteUuid);
    VideoCaptureBase* capture = remote != nullptr ? remote->getVideoCapture(kConfiguratorStreamId) : nullptr;
    Config::PanoramaVideoStream* stream = capture != nullptr ? remote->getStreamSettings(capture->getStreamId()) : nullptr;
    if (stream == nullptr) {
        return 0.0f;
    }
    r32& timeout = stream->typeData.video.image_transfer.black_frame_timeout_ms;
    const r32 previous = timeout;
    // Handing back the old value lets the caller undo the change: opening the popup over a timeout
    // of 500 stores -1 and keeps 500, and closing it writes 500 again.
    timeout = value;
    return previous;
}

} // namespace

// Turns the popup's size into the picture size to ask for: at least 750 a side, less the scaled
// margins, then rounded down to a multiple of 16. At scale 1, 1920 x 1080 gives 1896 x 1040 and so
// 1888 x 1040; anything below 750 x 750 gives 720 x 704.
Vec2i configurator_requested_size(Vec2 windowSize, r32 uiScale) {
    const r64 w = std::max(750.0, std::floor(static_cast<r64>(windowSize.x))) - 24.0 * uiScale;
    const r64 h = std::max(750.0, std::floor(static_cast<r64>(windowSize.y))) - 40.0 * uiScale;
    const i32 wi = KAVO_CAST(i32, std::floor(w));
    const i32 hi = KAVO_CAST(i32, std::floor(h));
    return Vec2i{wi - wi % 16, hi - hi % 16};
}

// Maps a pointer offset on the drawn image, which has the requested size, to pixels of the picture
// actually served. With 1888 asked and 944 served, offset 1000 becomes 500. A served side of 1 or
// less, as with the placeholder texture, keeps the offset unscaled. Rounding is towards minus
// infinity, so a point just above or left of the image stays negative instead of becoming 0.
Vec2i configurator_pointer_in_view(Vec2 offset, Vec2i requested, Vec2i served) {
    auto side = [](r32 at, i32 asked, i32 shown) {
        const r64 scale = asked > 0 && shown > 1 ? static_cast<r64>(shown) / static_cast<r64>(asked) : 1.0;
        return static_cast<i32>(std::floor(static_cast<r64>(at) * scale));
    };
    return Vec2i{side(offset.x, requested.x, served.x), side(offset.y, requested.y, served.y)};
}

struct ZirodavaConfigurator::Impl {
    ZirodavaConfiguratorServices services;
    RendererEnv env;
    std::unique_ptr<Decoder> decoder;
    // The server's pictures are held to the size this client asked for.
    CodedSequenceCheck sizeCheck;
    // Written by serviceRemoteWindow and read by doUpdate as the size limit for incoming pictures.
    Vec2i requestedSize{0, 0};
    // Starts as a 1 x 1 placeholder so the panel has something valid to draw before the first
    // picture; later it is the decoder's or the remote's texture.
    Texture texture;
    ConfiguratorClient client;
    Mutex<ConfiguratorCallbackData> callbackData{"ZirodavaConfigurator::Impl::callbackData"};
    ConfiguratorMouseState mouse;
    bool shownThisFrame = false;
    bool targetChosen = false;
    // While set, traffic goes over that remote's link and its texture is shown; the default value
    // means the client's own connection. The two target helpers reset it when the remote can no
    // longer be reached.
    Uuid targetUuid;
    std::string targetName;
    // The text both sides are known to share, kept so that a received text is not sent straight
    // back.
    std::string clipboard;
    r32 savedBlackFrameTimeout = -1.0f;
    Vec2 windowSize{1920.0f, 1080.0f};
    i32 windowFlags = 0;

    // Looks the link up afresh on each call instead of keeping the pointer. A failed lookup also
    // drops the target, so code that runs later in the same frame already takes the direct path.
    NetworkManagerHandle* targetLink(SceneHost* host) {
        RemoteZirodava* remote = configurator_find_remote(host, targetUuid);
        NetworkManagerThreadedApi* api = remote != nullptr ? remote->getNetworkManagerThreadedApi() : nullptr;
        NetworkManagerHandle* handle = api != nullptr ? api->getHandle() : nullptr;
        if (handle == nullptr) {
            targetUuid = Uuid{};
        }
        return handle;
    }
    // Follows the remote's stream 1 to its image transfer and, like targetLink, drops the target
    // when a step fails. Missing stream settings alone are no failure: default transfer settings
    // are used then.
    Texture targetTexture(SceneHost* host) {
        RemoteZirodava* remote = configurator_find_remote(host, targetUuid);
        VideoCaptureBase* capture = remote != nullptr ? remote->getVideoCapture(kConfiguratorStreamId) : nullptr;
        Config::PanoramaVideoStream* stream =
            capture != nullptr ? remote->getStreamSettings(capture->getStreamId()) : nullptr;
        ImageTransferApi* transfer = capture != nullptr ? capture->getImageTransfer(stream) : nullptr;
        if (transfer == nullptr) {
            targetUuid = Uuid{};
            return Texture();
        }
        const ImageTransferSettings defaults;
        return transfer->getTexture(stream != nullptr ? stream->typeData.video.image_transfer : defaults, false);
    }
    // An injected clipboard service takes precedence over the window; with neither, the text is
    // empty.
    std::string programClipboard(SceneHost* host) {
        if (services.getClipboard) {
            return services.getClipboard();
        }
        Window* window = host != nullptr ? host->getWindow() : nullptr;
        return window != nullptr ? window->getClipboardText() : std::string();
    }
    void setProgramClipboard(SceneHost* host, const std::string& text) {
        if (services.setClipboard) {
            services.setClipboard(text);
            return;
        }
        if (Window* window = host != nullptr ? host->getWindow() : nullptr) {
            window->setClipboardText(text);
        }
    }
};

ZirodavaConfigurator::ZirodavaConfigurator(SceneHost* host, Config::EntitySettings* settings,
                                           ZirodavaConfiguratorServices services)
    : Entity(host, settings), impl_(std::make_unique<Impl>()) {
    Impl& m = *impl_;
    m.services = std::move(services);
    m.env = RendererEnv::from(host);
    // Without graphics the texture stays invalid, which makes the panel stop before it opens the
    // popup.
    if (m.env.graphics != nullptr) {
        m.texture = Texture::create(Vec2i{1, 1}, TextureKind::Tex2d, TextureFormat::RGBA, TextureFilter::Linear,
                                    TextureWrap::ClampToEdge);
    }
    m.client = m.services.makeClient ? m.services.makeClient() : ConfiguratorClient::create();
    // The client gets a raw pointer to this entity, so the destructor has to take the listener off
    // again.
    m.client.addFrameListener(&ZirodavaConfigurator::onFrame, this);
}

ZirodavaConfigurator::~ZirodavaConfigurator() {
    Impl& m = *impl_;
    if (m.client.isValid()) {
        m.client.removeFrameListener(this);
    }
    m.client = ConfiguratorClient();
    m.decoder.reset();
}

// Queues one encoded frame for the next update. The byte buffer is filled before the lock is
// taken, so the lock covers only the queue work.
void ZirodavaConfigurator::onFrame(const u8* data, u32 length, u8 codec, void* user) {
    auto* self = static_cast<ZirodavaConfigurator*>(user);
    PodVec<u8> bytes;
    bytes.append(data, KAVO_CAST(i32, length));
    auto guard = self->impl_->callbackData.lock();
    // A full queue loses its oldest frame, which bounds memory while nothing is being decoded, for
    // example with the popup closed.
    if (static_cast<i32>(guard->frames.size()) >= kConfiguratorMaxQueuedFrames) {
        guard->frames.pop_front();
    }
    guard->codec = codec;
    guard->frames.push_back(std::move(bytes));
    guard->maxWaiting = std::max(guard->maxWaiting, static_cast<i32>(guard->frames.size()));
    ++guard->received;
}

Texture ZirodavaConfigurator::getTexture() const { return impl_->texture; }
i32 ZirodavaConfigurator::getQueuedFrameCount() const {
    return static_cast<i32>(impl_->callbackData.lock()->frames.size());
}
i32 ZirodavaConfigurator::getReceivedFrameCount() const { return impl_->callbackData.lock()->received; }
i32 ZirodavaConfigurator::getMaxQueuedFrameCount() const { return impl_->callbackData.lock()->maxWaiting; }
bool ZirodavaConfigurator::isConnected() { return impl_->client.isConnected(); }

// An empty result means there is no reason to report, and the panel then prints no line.
std::string ZirodavaConfigurator::noPictureText() {
    const ConfiguratorSessionEnd end = impl_->client.sessionEnd();
    return end.reason.empty() ? std::string() : "No picture: " + end.reason;
}

bool ZirodavaConfigurator::streamTaken() { return impl_->client.sessionEnd().streamTaken; }
const std::string& ZirodavaConfigurator::getClipboard() const { return impl_->clipboard; }

// Order matters here: decode first, let a remote's texture replace the result, forward input, and
// only then decide whether the session ends.
void ZirodavaConfigurator::doUpdate(UpdateParameters* params, const Mat4* /*world*/) {
    Config::EntitySettings* settings = getSettings();
    if (settings == nullptr) {
        return;
    }
    Impl& m = *impl_;
    const bool ready = m.decoder != nullptr && m.decoder->isReady();
    // The decoder has to wait for a first frame, because only a frame tells which codec the stream
    // uses.
    if (m.shownThisFrame && !ready) {
        bool waiting = false;
        i32 codec = 0;
        {
            // The state is copied out in a scope of its own, so the lock is free again while the
            // decoder is built.
            auto guard = m.callbackData.lock();
            waiting = !guard->frames.empty();
            codec = guard->codec;
        }
        if (waiting && m.env.graphics != nullptr) {
            // Codec 1 selects H265 and every other value H264. The size check is set to the same
            // kind, since it has to parse the same bitstream.
            const i32 kind = codec == 1 ? static_cast<i32>(VideoCodec::H265) : static_cast<i32>(VideoCodec::H264);
            m.decoder = instance_video_decoder(entity_graphics(m.env.scene), kind, 3, nullptr, nullptr);
            m.sizeCheck.setCodec(static_cast<VideoCodec>(kind));
        }
    }
    // Tested again because the decoder may have been created just above.
    if (m.decoder != nullptr && m.decoder->isReady()) {
        {
            // The lock is held for the whole loop, so a frame arriving meanwhile is queued after
            // the clear and waits for the next update.
            auto guard = m.callbackData.lock();
            // Renewed on each update because the requested size follows the popup as the user
            // resizes it.
            m.sizeCheck.setLimit(PictureSizeLimit::declared(m.requestedSize.x, m.requestedSize.y));
            const std::string server = settings->typeData.zirodava_configurator.server_address;
            for (PodVec<u8>& bytes : guard->frames) {
                // A frame that is not admitted never reaches the decoder; it is dropped with the
                // rest by the clear below.
                if (!m.sizeCheck.admit(bytes.data, static_cast<size_t>(bytes.len),
                                       [&] { return "the configurator server " + server; })) {
                    continue;
                }
                CodedFrame frame;
                frame.bytes = std::move(bytes);
                m.decoder->decode(std::move(frame), kConfiguratorDecodeTimeoutMs);
            }
            guard->frames.clear();
        }
        m.decoder->uploadDecodedImageToGl();
        m.texture = m.decoder->getTexture();
    }
    // A chosen remote overrides whatever the decoder produced. If its texture cannot be reached
    // the target is cleared here, and the test below sees that.
    if (m.targetUuid != Uuid{}) {
        m.texture = m.targetTexture(getHost());
    }
    if ((m.client.isConnected() || m.targetUuid != Uuid{}) && params != nullptr) {
        std::vector<ConfiguratorClientEvent> events;
        for (const WindowEvent& e : params->windowEvents) {
            ConfiguratorClientEvent out;
            static_assert(sizeof(ConfiguratorClientEvent) == sizeof(WindowEvent), "events keep their shape");
            // The two event types are distinct, so the bytes are copied rather than the pointer
            // cast; the assertion above stops the build if their sizes drift apart.
            std::memcpy(&out, &e, sizeof(out));
            // Only kinds up to 3 are passed on, and a frame without such events sends nothing.
            if (out.kind <= 3) {
                events.push_back(out);
            }
        }
        if (!events.empty()) {
            m.client.sendEvents(events.data(), KAVO_CAST(i32, static_cast<u64>(events.size())),
                                m.targetLink(getHost()));
        }
    }
    // Reached when the popup was not drawn since the last update. It repeats on every update while
    // the popup stays closed, but with the target cleared the later rounds only disconnect and
    // reset what is already empty.
    if (!m.shownThisFrame) {
        // The timeout must be restored first: targetLink can clear the target uuid, and the
        // remote's stream could then no longer be found.
        configurator_swap_black_frame_timeout(getHost(), m.targetUuid, m.savedBlackFrameTimeout);
        NetworkManagerHandle* link = m.targetLink(getHost());
        if (link == nullptr) {
            m.client.disconnect();
        } else {
            // The link belongs to the remote streamer, so the session is stopped over it without
            // disconnecting the client.
            m.client.sendStop(link);
        }
        // The next session may use another codec, so its decoder is built anew from its own first
        // frame.
        m.decoder.reset();
        m.targetUuid = Uuid{};
        // With the shared text forgotten, the next session sends the program's clipboard again
        // unless it is empty.
        m.clipboard.clear();
    }
    // The popup has to set this again before the next update, otherwise that update ends the
    // session.
    m.shownThisFrame = false;
}

// Only records the choice; the panel opens the popup later in the same pass, and the connection is
// made by serviceRemoteWindow.
void ZirodavaConfigurator::chooseManualTarget() {
    Config::EntitySettings* settings = getSettings();
    if (settings == nullptr) {
        return;
    }
    impl_->targetName = "Manual (" + settings->typeData.zirodava_configurator.server_address + ")";
    impl_->targetChosen = true;
}

// Upkeep for each frame in which the popup is drawn: marks the session as alive, states the wanted
// size and bitrate, and then syncs the clipboard.
void ZirodavaConfigurator::serviceRemoteWindow(Vec2i requested) {
    Config::EntitySettings* settings = getSettings();
    if (settings == nullptr) {
        return;
    }
    Impl& m = *impl_;
    const Config::ZirodavaConfiguratorSettings& s = settings->typeData.zirodava_configurator;
    m.shownThisFrame = true;
    m.requestedSize = requested;
    // Without an override the bitrate is passed as 0.
    const r32 bitrate = s.override_bitrate_mbps.has_value() ? *s.override_bitrate_mbps : 0.0f;
    const u32 width = KAVO_CAST(u32, requested.x);
    NetworkManagerHandle* link = m.targetLink(getHost());
    if (link != nullptr) {
        m.client.sendViewSettings(width, requested.y, bitrate, link);
    } else {
        // Runs on each popup frame without a remote link, which is also how a dropped session
        // comes back. The bitrate goes out in whole Mbit/s here, so 4.5 becomes 4, while the link
        // above gets the fraction.
        m.client.connect(s.server_address.c_str(), s.bind_address.c_str(), width, requested.y,
                         KAVO_CAST(i32, std::floor(bitrate)));
    }
    std::vector<char> buffer(65535, 0);
    // Receiving comes before sending. If "abc" arrives, it becomes both the shared text and the
    // program's clipboard, so the comparison below finds them equal and nothing is echoed. A text
    // the user copies later differs, is sent once and becomes the shared text.
    if (m.client.takeClipboard(buffer.data(), static_cast<i32>(buffer.size()))) {
        m.clipboard = buffer.data();
        m.setProgramClipboard(getHost(), m.clipboard);
    }
    const std::string local = m.programClipboard(getHost());
    if (local != m.clipboard) {
        m.client.sendClipboard(local.c_str(), link);
        m.clipboard = local;
    }
}

void ZirodavaConfigurator::doDrawGuiProperties(GuiParameters* /*gui*/) {
    Config::EntitySettings* settings = getSettings();
    if (settings == nullptr) {
        return;
    }
    Impl& m = *impl_;
    Config::ZirodavaConfiguratorSettings& s = settings->typeData.zirodava_configurator;
    KavoDragInt2("Max Resolution", &s.max_resolution.x, 0.1f, 750, 8096, "%d px", ImGuiSliderFlags_AlwaysClamp);
    // Kind 0 means an override is set and 1 means none; 4 Mbit/s is only the value shown while
    // none is set.
    i32 bitrateKind = s.override_bitrate_mbps.has_value() ? 0 : 1;
    r32 bitrate = s.override_bitrate_mbps.has_value() ? *s.override_bitrate_mbps : 4.0f;
    if (KavoDragFloatOption("Bandwidth", &bitrateKind, &bitrate, 4.0f, 0.01f, 0.5f, 10.0f, "%.2f Mbit/s",
                            ImGuiSliderFlags_AlwaysClamp)) {
        if (bitrateKind == 1) {
            s.override_bitrate_mbps = Option<r32>::none();
        } else {
            s.override_bitrate_mbps = bitrate;
        }
    }
    KavoTooltip("Optional target bandwidth for the configurator stream. When not set, uses the normal stream "
                "bitrate with bandwidth control.");
    // Holds for one panel pass: a button sets it further down, and the popup is opened once from
    // it.
    m.targetChosen = false;
    EntityRegister* reg = getHost() != nullptr ? getHost()->getEntityRegister() : nullptr;
    std::vector<RemoteZirodava*> remotes;
    if (reg != nullptr) {
        for (Entity* e : reg->getEntities()) {
            if (auto* remote = dynamic_cast<RemoteZirodava*>(e)) {
                remotes.push_back(remote);
            }
        }
    }
    if (!remotes.empty() && ImGui::TreeNodeEx("Remote Zirodavas", ImGuiTreeNodeFlags_DefaultOpen)) {
        for (RemoteZirodava* remote : remotes) {
            const std::string name = remote->getName();
            // A remote without a name is labelled with the first six characters of its uuid.
            const std::string label = std::string(remote->getTypeName()) + " (" +
                                      (name.empty() ? uuid_to_string(remote->getUuid()).substr(0, 6) : name) + ")";
            if (ImGui::Button(label.c_str())) {
                m.targetUuid = remote->getUuid();
                m.targetName = label;
                m.targetChosen = true;
            }
        }
        ImGui::TreePop();
    }
    PodVec<ConfiguratorServerInfo> servers;
    m.client.getDiscoveredServers(&servers);
    if (servers.len > 0 && ImGui::TreeNodeEx("mDNS", ImGuiTreeNodeFlags_DefaultOpen)) {
        for (i32 i = 0; i < servers.len; ++i) {
            const ConfiguratorServerInfo& info = servers.data[i];
            const u8* a = info.address;
            char address[32];
            std::snprintf(address, sizeof(address), "%u.%u.%u.%u:%d", a[0], a[1], a[2], a[3], info.port);
            const std::string label = std::string(info.name) + " (" + address + ")";
            if (ImGui::Button(label.c_str())) {
                // The found address goes into the stored settings, since serviceRemoteWindow
                // connects to whatever address stands there.
                s.server_address = address;
                m.targetName = label;
                m.targetChosen = true;
            }
        }
        ImGui::TreePop();
    }
    if (ImGui::TreeNode("Manual Address")) {
        KavoInputText("Server Address", &s.server_address);
        KavoInputText("Bind Address", &s.bind_address);
        if (ImGui::Button("Connect")) {
            chooseManualTarget();
        }
        ImGui::TreePop();
    }
    // Leaves before the style push below, so ImGui's style stack stays balanced.
    if (!m.texture.isValid()) {
        return;
    }
    // ImGui builds the id only from the part after the three hashes, so the popup keeps its
    // identity when the target name in the title changes.
    const std::string title = "Zirodava: " + m.targetName + "###RemoteZirodavaGui";
    if (m.targetChosen) {
        // Opened here and not inside the button branches, because an open tree node adds to the id
        // stack and BeginPopupModal below would then look for a different id.
        ImGui::OpenPopup(title.c_str());
        m.savedBlackFrameTimeout = configurator_swap_black_frame_timeout(getHost(), m.targetUuid, -1.0f);
    }
    const r32 scale = KavoGetGuiScale();
    // Uses the size measured in the previous popup frame, as the popup of this frame has not begun
    // yet.
    const Vec2i requested = configurator_requested_size(m.windowSize, scale);
    Vec2 maxSize{static_cast<r32>(s.max_resolution.x), static_cast<r32>(s.max_resolution.y)};
    if (Window* window = getHost() != nullptr ? getHost()->getWindow() : nullptr) {
        const Vec2i programSize = window->getWindowSize();
        maxSize.x = std::min(maxSize.x, static_cast<r32>(programSize.x) - 40.0f * scale);
        maxSize.y = std::min(maxSize.y, static_cast<r32>(programSize.y) - 40.0f * scale);
    }
    // The maximum is never let below the 750 minimum: at scale 1 a program window 700 wide leaves
    // 660, which is raised to 750.
    ImGui::SetNextWindowSizeConstraints(ImVec2(750.0f, 750.0f),
                                        ImVec2(std::max(750.0f, maxSize.x), std::max(750.0f, maxSize.y)));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f * scale);
    bool open = true;
    if (ImGui::BeginPopupModal(title.c_str(), &open, m.windowFlags)) {
        const ImVec2 size = ImGui::GetWindowSize();
        // Stored for the next frame's requested size.
        m.windowSize = Vec2{size.x, size.y - 16.0f};
        serviceRemoteWindow(requested);
        // The reason comes from the client's own session, so it is shown only when no remote is
        // the target.
        if (m.targetUuid == Uuid{}) {
            if (const std::string why = noPictureText(); !why.empty()) {
                ImGui::TextColored(ImVec4(1.0f, 0.6f, 0.2f, 1.0f), "%s", why.c_str());
                if (streamTaken()) {
                    ImGui::SameLine();
                    if (ImGui::Button("Take The Stream Back")) {
                        m.client.disconnect(); // the next frame's upkeep connects again
                    }
                }
            }
        }
        // Has to be read before the image is drawn, since drawing moves the cursor past it.
        const ImVec2 corner(ImGui::GetWindowPos().x + ImGui::GetCursorPos().x,
                            ImGui::GetWindowPos().y + ImGui::GetCursorPos().y);
        const ImVec2 mouse = ImGui::GetMousePos();
        const Vec2i pointer =
            configurator_pointer_in_view(Vec2{mouse.x - corner.x, mouse.y - corner.y}, requested,
                                         Vec2i{m.texture.getWidth(), m.texture.getHeight()});
        const i32 x = pointer.x;
        const i32 y = pointer.y;
        // Below the picture's top edge a drag is meant for the remote side, so the popup must not
        // move with it; on the title bar above it stays movable. The flag takes effect at the next
        // BeginPopupModal.
        m.windowFlags = y > 0 ? ImGuiWindowFlags_NoMove : 0;
        ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(m.texture.getGlNameConst())),
                     ImVec2(static_cast<r32>(requested.x), static_cast<r32>(requested.y)));
        const bool hovered = ImGui::IsWindowHovered();
        // Over the popup a button follows the real mouse. Outside, it stays pressed only if it was
        // already pressed and is still held: a drag that leaves the popup goes on until release,
        // while a press that starts outside is reported as 0.
        auto button = [&](i32 index, i32 stored) -> i32 {
            const bool down = ImGui::IsMouseDown(index);
            return hovered ? (down ? 1 : 0) : (stored != 0 && down ? 1 : 0);
        };
        m.mouse.left = static_cast<u8>(button(0, m.mouse.left));
        m.mouse.right = static_cast<u8>(button(1, m.mouse.right));
        m.mouse.center = static_cast<u8>(button(2, m.mouse.center));
        m.mouse.x = x;
        m.mouse.y = y;
        // Sent on every popup frame, whether or not the mouse changed.
        m.client.sendMouse(m.mouse, m.targetLink(getHost()));
        ImGui::EndPopup();
    }
    // Matches the push made before the popup, so it must run even when BeginPopupModal returned
    // false; EndPopup must not.
    ImGui::PopStyleVar();
}

void register_zirodava_configurator_entity_kind(ZirodavaConfiguratorServices services) {
    // The factory keeps its own copy of the services and hands a copy to each entity it builds.
    register_entity_kind(Config::EntityType::zirodava_configurator,
                         [services](SceneHost* host, Config::EntitySettings* settings) -> std::unique_ptr<Entity> {
                             return std::make_unique<ZirodavaConfigurator>(host, settings, services);
                         });
}

} // namespace Kavo
