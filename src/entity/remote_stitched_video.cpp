/*
 * Shows a remote streamer's stitched panorama by fetching its description as messages and
 * rendering it with local clones of one incoming capture. A frame's update polls the responses,
 * applies a matching description, sends a new request if one is still needed and then updates the
 * renderer and the clones; drawing only uses what update left behind. Renderer, clones and
 * recorder live in Impl, and both renderer and clones work on the description stored there. The
 * request, poll and label functions at the top hold no state and serve other users of the same
 * channels too.
 */
#include "entity/remote_stitched_video.h"

#include <algorithm>
#include <cstdio>

#include "config/panorama_video_settings_helpers.h"
#include "entity/entity_factory.h"
#include "entity/video_cube/video_cube.h"
#include "gui/imgui_user.h"
#include "utils/checked_cast.h"
#include "modules/video_capture/video_capture_clone.h"
#include "processing/raw_recording/raw_recorder.h"
#include "renderer/renderer_env.h"
#include "scene/scene.h"
#include "scene/scene_host.h"
#include "scene/scene_manager.h"
#include "services/entity_register/entity_register.h"
#include "utils/timer.h"
#include "window/imgui_compat.h"

namespace Kavo {

namespace {

constexpr const char* kRsvRequestChannel = "REMOTE_CONFIG_REQUEST_ID";
constexpr const char* kRsvResponseChannel = "REMOTE_CONFIG_RESPONSE_ID";
// Shared by the settings request in doUpdate and the list request in the panel; each has its own
// timer.
constexpr r64 kRsvRequestIntervalSeconds = 0.1;

// Gives null for a missing host or register, a nil uuid, an unknown uuid and a uuid that belongs
// to another kind of entity, so callers need just one null check.
RemoteZirodava* rsv_find_remote(SceneHost* host, const Uuid& uuid) {
    if (host == nullptr || host->getEntityRegister() == nullptr || uuid == Uuid{}) {
        return nullptr;
    }
    return dynamic_cast<RemoteZirodava*>(host->getEntityRegister()->getEntity(uuid));
}

} // namespace

// Reports nothing back about delivery. Callers therefore repeat a request on a timer until its
// answer has arrived.
void send_remote_config_request(RemoteZirodavaChannels* channels, const Config::RemoteEntityRequest& request,
                                const Uuid& linkOwner) {
    if (channels == nullptr) {
        return;
    }
    std::string text;
    request.saveToMemory(&text, false);
    const i32 size = KAVO_CAST(i32, static_cast<u64>(text.size()));
    channels->sendMessage(linkOwner, kRsvRequestChannel, reinterpret_cast<const u8*>(text.data()), size);
}

std::vector<Config::RemoteEntityResponse> poll_remote_config_responses(RemoteZirodavaChannels* channels,
                                                                       const Uuid& linkOwner) {
    std::vector<Config::RemoteEntityResponse> out;
    if (channels == nullptr) {
        return out;
    }
    const i32 count = channels->getMessageCount(linkOwner, kRsvResponseChannel);
    for (i32 i = 0; i < count; ++i) {
        const std::vector<u8> bytes = channels->getMessage(linkOwner, kRsvResponseChannel, i);
        if (bytes.empty()) {
            continue;
        }
        // The parser takes a C string, so the bytes are copied into a string that supplies the
        // terminating zero.
        const std::string text(bytes.begin(), bytes.end());
        Option<Config::RemoteEntityResponse> parsed = Config::RemoteEntityResponse::New::loadFromMemory(text.c_str());
        if (parsed.has_value()) {
            out.push_back(std::move(*parsed));
        }
    }
    return out;
}

std::string remote_entity_label(const Config::RemoteEntityAvailableEntity& e) {
    // Holds the counts and the fixed text only: the longest case, with two 11-character numbers,
    // takes 43 bytes with its terminator. The entity name has no length limit and is joined as a
    // string instead, so "Lobby" with 2 of 6 streams gives "Lobby (2 / 6)".
    char buffer[64];
    if (e.entity_name.empty()) {
        std::snprintf(buffer, sizeof(buffer), "Stitched Video (%d / %d)", e.sent_streams, e.stream_count);
        return buffer;
    }
    std::snprintf(buffer, sizeof(buffer), " (%d / %d)", e.sent_streams, e.stream_count);
    return e.entity_name + buffer;
}

struct RemoteStitchedVideo::Impl {
    RemoteStitchedVideoServices services;
    RendererEnv env;
    // The first requests go out at once; then at most every 100 ms.
    Timer configTimer{0.0};
    Timer listTimer{0.0};
    // Lets the first request pass without looking at the timer; from then on the timer decides.
    bool configRequested = false;
    bool listRequested = false;
    // The description in use. Its type becomes panorama_video with the first applied answer, which
    // is how the panel and convertToStitchedVideo tell that there is something to convert.
    Config::EntitySettings remote;
    std::vector<std::unique_ptr<VideoCaptureClone>> clones;
    std::unique_ptr<VideoCube> renderer;
    // Passed to the renderer as a raw pointer. It is declared after the renderer, so implicit
    // destruction would free it first; the destructor prevents that by resetting the renderer by
    // hand. It survives rebuilds, so the pointer from getRawRecorder stays the same for the
    // entity's life.
    std::unique_ptr<RawRecorder> recorder;
    std::vector<Config::RemoteEntityAvailableEntity> available;
    // Set when the streamer reports a change to the chosen video and cleared by applyDescription.
    // Until then the old picture stays on screen while the new settings are requested.
    bool changed = false;
    i32 builds = 0;

    // The pointers are borrowed from clones and end with the next dropRenderer, so the list is
    // built anew for each call and not kept.
    CaptureList captureList() const {
        CaptureList list;
        for (const auto& c : clones) {
            list.push_back(c.get());
        }
        return list;
    }
    bool rendererValid() const { return renderer != nullptr && renderer->isValid(); }
    // Releases the renderer before the clones it reads, as the destructor does. With no valid
    // renderer left, doUpdate starts asking for the settings again.
    void dropRenderer() {
        renderer.reset();
        clones.clear();
    }
};

RemoteStitchedVideo::RemoteStitchedVideo(SceneHost* host, Config::EntitySettings* settings,
                                         RemoteStitchedVideoServices services)
    : Entity(host, settings), impl_(std::make_unique<Impl>()) {
    impl_->services = services;
    impl_->env = RendererEnv::from(host);
    impl_->recorder = RawRecorder::New::create();
}

RemoteStitchedVideo::~RemoteStitchedVideo() {
    // The renderer reads the clones: it goes first.
    impl_->renderer.reset();
    impl_->clones.clear();
}

RawRecorder* RemoteStitchedVideo::getRawRecorder() { return impl_->recorder.get(); }
const Config::EntitySettings& RemoteStitchedVideo::getRemoteEntitySettings() const { return impl_->remote; }
const std::vector<Config::RemoteEntityAvailableEntity>& RemoteStitchedVideo::getAvailableEntities() const {
    return impl_->available;
}
// Also null when a renderer object exists but is not valid.
VideoCube* RemoteStitchedVideo::getRenderer() const { return impl_->rendererValid() ? impl_->renderer.get() : nullptr; }
std::vector<VideoCaptureClone*> RemoteStitchedVideo::getClones() const {
    std::vector<VideoCaptureClone*> out;
    for (const auto& c : impl_->clones) {
        out.push_back(c.get());
    }
    return out;
}
i32 RemoteStitchedVideo::getBuildCount() const { return impl_->builds; }

// The order matters: the streamer uuid is filled in before it is used to poll, and responses are
// applied before the request check. A description that arrives in this frame is thus rendered in
// this frame and not requested a second time.
void RemoteStitchedVideo::doUpdate(UpdateParameters* params, const Mat4* world) {
    Config::EntitySettings* settings = getSettings();
    if (settings == nullptr) {
        return;
    }
    Impl& m = *impl_;
    Config::RemoteStitchedVideoSettings& s = settings->typeData.remote_stitched_video;
    EntityRegister* reg = getHost() != nullptr ? getHost()->getEntityRegister() : nullptr;
    if (s.remote_zirodava == Uuid{} && reg != nullptr) {
        for (Entity* e : reg->getEntities()) {
            if (dynamic_cast<RemoteZirodava*>(e) != nullptr) {
                s.remote_zirodava = e->getUuid();
                break;
            }
        }
    }
    RemoteZirodava* remote = rsv_find_remote(getHost(), s.remote_zirodava);

    for (const Config::RemoteEntityResponse& response : poll_remote_config_responses(m.services.channels,
                                                                                      s.remote_zirodava)) {
        switch (response.type) {
        case Config::RemoteEntityResponseType::request_config_response:
            // Without the remote entity there is no capture to clone, so the answer is dropped.
            // The renderer or the changed flag still calls for settings then, and the request is
            // repeated.
            if (remote != nullptr &&
                response.typeData.request_config_response.entity_uuid == s.remote_stitched_video) {
                applyDescription(response.typeData.request_config_response, remote);
            }
            break;
        case Config::RemoteEntityResponseType::list_available_response:
            m.available = response.typeData.list_available_response.available_entities;
            break;
        case Config::RemoteEntityResponseType::remote_entity_changed:
            if (response.typeData.remote_entity_changed.entity_uuid == s.remote_stitched_video) {
                m.changed = true;
            }
            break;
        default:
            break;
        }
    }

    // Asks while there is nothing valid to render or a change is pending, and never for a nil
    // uuid. After the first request, 0.04 s on the timer sends nothing and 0.11 s sends again. An
    // answer that leaves the renderer invalid does not end the requests.
    if ((!m.rendererValid() || m.changed) && s.remote_stitched_video != Uuid{} &&
        (!m.configRequested || m.configTimer.elapsedSeconds() > kRsvRequestIntervalSeconds)) {
        Config::RemoteEntityRequest request;
        request.type = Config::RemoteEntityRequestType::request_config_message;
        request.typeData.request_config_message.entity_uuid = s.remote_stitched_video;
        send_remote_config_request(m.services.channels, request, s.remote_zirodava);
        m.configTimer.start();
        m.configRequested = true;
    }

    if (m.rendererValid()) {
        Config::PanoramaVideoSettings* pv = &m.remote.typeData.panorama_video.pv;
        m.renderer->update(params, world != nullptr ? *world : Mat4::identity(), settings, pv, m.captureList());
        CaptureUpdateParams captureParams;
        captureParams.frameIntervalSeconds = params != nullptr ? params->dt : 0.0;
        captureParams.timeSeconds = params != nullptr ? params->time : 0.0;
        for (const auto& clone : m.clones) {
            // Looked up by id and not by position: a stream whose clone could not be created has
            // no entry in clones, so with streams A, B, C and no clone for B, the second clone
            // belongs to C.
            Config::PanoramaVideoStream* stream = find_stream_by_id(
                {pv->streams.data(), KAVO_CAST(i32, static_cast<u64>(pv->streams.size()))}, clone->getStreamId());
            clone->update(captureParams, stream);
        }
    }
}

// Stores the received description, redirects its streams to the local capture and rebuilds the
// renderer only where the new settings cannot simply be used by the next renderer update.
void RemoteStitchedVideo::applyDescription(const Config::RemoteEntityRequestConfigResponse& response,
                                           RemoteZirodava* remote) {
    Impl& m = *impl_;
    // Must be read before the description is replaced below, or the comparison of stream counts
    // would compare the new list with itself.
    const size_t previousStreams = m.remote.typeData.panorama_video.pv.streams.size();
    m.remote = Config::EntitySettings{};
    m.remote.type = Config::EntityType::panorama_video;
    Config::PanoramaVideoSettings& pv = m.remote.typeData.panorama_video.pv;
    pv = response.pv;
    VideoCaptureBase* source = remote != nullptr ? remote->getVideoCapture(1) : nullptr;
    // Whatever capture the streamer configured is replaced by a clone of the one local source. If
    // that source is missing, the clone target stays empty.
    for (Config::PanoramaVideoStream& stream : pv.streams) {
        stream.typeData.video.capture.impl = Config::PanoramaVideoStreamCaptureVideoType::clone;
        stream.typeData.video.capture.implData.clone.clone_stream.clear();
        if (source != nullptr) {
            stream.typeData.video.capture.implData.clone.clone_stream = uuid_to_string(source->getCaptureUuid());
        }
    }
    // Copied after the loop above, so the stored settings already hold the clone captures and not
    // the streamer's own.
    if (Config::EntitySettings* settings = getSettings()) {
        settings->typeData.remote_stitched_video.last_fake_settings_for_recording = pv;
    }
    // The clones keep pointers into the stream list: a new count is a rebuild
    // even when every change was whitelisted.
    const bool sameStreams = previousStreams == pv.streams.size();
    // The first description always builds, as no renderer exists yet. Later, going from 4 streams
    // to 4 with whitelisted changes keeps renderer and clones, while going from 4 to 5 rebuilds
    // both.
    if (!m.rendererValid() || !response.all_changes_are_whitelisted || !sameStreams) {
        m.dropRenderer();
        for (Config::PanoramaVideoStream& stream : pv.streams) {
            // A stream for which no clone can be made is left out and the others are still used.
            // The stream list must not grow during this loop, since each clone receives the
            // address of its element.
            if (std::unique_ptr<VideoCaptureClone> clone =
                    VideoCaptureClone::create(m.env.captures, &stream, nullptr, getHost())) {
                m.clones.push_back(std::move(clone));
            }
        }
        m.renderer = VideoCube::create(m.env, &pv, this, m.recorder.get(), nullptr, false);
        // Counts every build attempt, including one that ends without a valid renderer.
        ++m.builds;
    }
    m.changed = false;
}

void RemoteStitchedVideo::doDraw(DrawParameters* params, const Mat4* model, const Mat4* viewProjection) {
    Impl& m = *impl_;
    if (!m.rendererValid()) {
        return;
    }
    m.renderer->draw(params, model != nullptr ? *model : Mat4::identity(),
                     viewProjection != nullptr ? *viewProjection : Mat4::identity(),
                     &m.remote.typeData.panorama_video.pv, m.captureList());
}

// The answer is not available on return; a later doUpdate stores it from the responses. Restarting
// the timer here means that a direct call also delays the panel's next automatic request.
void RemoteStitchedVideo::requestAvailableEntities() {
    const Config::EntitySettings* settings = getSettings();
    Config::RemoteEntityRequest request;
    request.type = Config::RemoteEntityRequestType::list_available_message;
    send_remote_config_request(impl_->services.channels, request,
                               settings != nullptr ? settings->typeData.remote_stitched_video.remote_zirodava : Uuid{});
    impl_->listTimer.start();
    impl_->listRequested = true;
}

// Dropping the renderer is what triggers the fetch, because doUpdate asks whenever there is no
// valid one. The timer keeps running, so the request may wait for the rest of the interval.
void RemoteStitchedVideo::chooseRemoteEntity(const Uuid& remoteEntity) {
    if (Config::EntitySettings* settings = getSettings()) {
        settings->typeData.remote_stitched_video.remote_stitched_video = remoteEntity;
    }
    impl_->dropRenderer();
}

// Builds the replacement completely before touching the scene, so a failure to create it leaves
// the tree and the selection as they were.
bool RemoteStitchedVideo::convertToStitchedVideo() {
    SceneHost* host = getHost();
    SceneManager* manager = host != nullptr ? host->getSceneManager() : nullptr;
    Scene* scene = manager != nullptr ? manager->getActiveScene() : nullptr;
    if (scene == nullptr || !scene->isValid() || impl_->remote.type != Config::EntityType::panorama_video) {
        return false;
    }
    Entity* selected = scene->getSelectedEntity();
    // The new entity is inserted next to the selected one, which needs a parent; a root entity
    // therefore cannot be converted.
    Entity* parent = selected != nullptr ? selected->getParent() : nullptr;
    if (selected == nullptr || parent == nullptr) {
        return false;
    }
    Config::EntitySettings copy = impl_->remote;
    for (const auto& child : selected->getChildren()) {
        if (child != nullptr && child->getSettings() != nullptr) {
            copy.children.push_back(*child->getSettings());
        }
    }
    std::unique_ptr<Entity> made = instantiate_entity(host, &copy, host->getApplicationType());
    if (made == nullptr) {
        return false;
    }
    // Kept because ownership moves to the parent in the next step, while the selection still needs
    // the address.
    Entity* raw = made.get();
    // Moved, not copied: the new entity's children point into this record's children.
    if (!parent->addChildAfter(selected, std::move(made), std::move(copy))) {
        return false;
    }
    // Removal is queued and not done at once: the button calls this from doDrawGuiProperties, so
    // the selected entity can be the very object whose method is still running.
    parent->queueChildRemoval(selected);
    scene->setSelectedEntity(raw);
    return true;
}

void RemoteStitchedVideo::doDrawGuiProperties(GuiParameters* /*gui*/) {
    Config::EntitySettings* settings = getSettings();
    if (settings == nullptr) {
        return;
    }
    Impl& m = *impl_;
    Config::RemoteStitchedVideoSettings& s = settings->typeData.remote_stitched_video;
    // Runs only while the panel is drawn, so the list is not refreshed for an entity whose
    // properties are hidden.
    if (!m.listRequested || m.listTimer.elapsedSeconds() > kRsvRequestIntervalSeconds) {
        requestAvailableEntities();
    }
    EntityRegister* reg = getHost() != nullptr ? getHost()->getEntityRegister() : nullptr;
    if (reg != nullptr) {
        const std::vector<EntityRegister::Item> items =
            reg->entitySelectorItems([](Entity* e) { return dynamic_cast<RemoteZirodava*>(e) != nullptr; });
        std::vector<std::string> names;
        for (const EntityRegister::Item& item : items) {
            names.push_back(item.first);
        }
        i32 current = std::max(0, EntityRegister::selectedIndex(items, s.remote_zirodava));
        if (KavoComboStrings("Remote Zirodava", &current, names) && current >= 0 &&
            static_cast<size_t>(current) < items.size()) {
            s.remote_zirodava = items[static_cast<size_t>(current)].second;
        }
    }
    std::vector<std::string> entities{"None"};
    i32 selection = 0;
    const i32 count = KAVO_CAST(i32, static_cast<u64>(m.available.size()));
    for (i32 i = 0; i < count; ++i) {
        entities.push_back(remote_entity_label(m.available[static_cast<size_t>(i)]));
        if (m.available[static_cast<size_t>(i)].entity_uuid == s.remote_stitched_video) {
            // Shifted by one for the "None" entry. If the chosen uuid is not in the list, the
            // combo shows "None" but the setting keeps its value until the user picks an entry.
            selection = i + 1;
        }
    }
    if (KavoComboStrings("Remote Entity", &selection, entities)) {
        chooseRemoteEntity(selection <= 0 ? Uuid{} : m.available[static_cast<size_t>(selection - 1)].entity_uuid);
    }
    if (m.remote.type != Config::EntityType::panorama_video) {
        KavoInactiveButton("Convert to Stitch Video");
    } else if (ImGui::Button("Convert to Stitch Video")) {
        convertToStitchedVideo();
    }
}

// The services are captured by value, so the factory stays usable after this call returns. The
// channels inside are a plain pointer and must outlive every entity created through it.
void register_remote_stitched_video_entity_kind(RemoteStitchedVideoServices services) {
    register_entity_kind(Config::EntityType::remote_stitched_video,
                         [services](SceneHost* host, Config::EntitySettings* settings) -> std::unique_ptr<Entity> {
                             return std::make_unique<RemoteStitchedVideo>(host, settings, services);
                         });
}

} // namespace Kavo
