/*
 * Turns messages on the request channel into replies that list this station's panorama videos or
 * hand out one entity's settings, and watches the settings already handed out. Each update first
 * compares live entities with the snapshots kept from earlier answers, then serves the requests
 * that came in, then those it had put off. answerConfig writes the snapshots, so the change watch
 * covers only entities whose settings were sent before. An allowance per entity limits how often
 * settings go out, while every list request gets its own reply. Both replies use one output
 * alignment, looked up once per update, to tell which streams are assigned.
 */
#include "scene/remote_entity_server/remote_entity_server.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "config/entity_settings.h"
#include "config/remote_entity_settings.h"
#include "entity/entity.h"
#include "entity/output_alignment.h"
#include "utils/checked_cast.h"
#include "scene/scene.h"
#include "scene/scene_manager.h"
#include "services/com_channel/com_channel_manager.h"
#include "services/entity_register/entity_register.h"
#include "utils/log.h"
#include "utils/log_rate_limit.h"
#include "utils/timer.h"
#include "utils/uuid.h"

namespace Kavo {
namespace {

constexpr r64 kChangeCheckMillis = 100.0;
// Answers of one entity's settings: a few at once, then at most four a
// second; requests past that share the next answer, whoever sent them and
// however many.
constexpr r64 kConfigAnswerBurst = 4.0;
constexpr r64 kConfigAnswersPerSecond = 4.0;

using Config::PanoramaVideoStream;

// The panorama settings of an entity that is a panorama video with settings.
Config::PanoramaVideoSettings* panorama_of(Entity* entity) {
    // The result points into the entity's live settings, so writing through it would change the
    // entity; answerConfig therefore edits a copy.
    if (entity == nullptr || entity->getSettings() == nullptr ||
        entity->getSettings()->type != Config::EntityType::panorama_video) {
        return nullptr;
    }
    return &entity->getSettings()->typeData.panorama_video.pv;
}

const Config::PanoramaVideoStreamCaptureVideo& capture_of(const PanoramaVideoStream& s) {
    return s.typeData.video.capture;
}

bool is_clone(const PanoramaVideoStream& s) {
    return capture_of(s).impl == Config::PanoramaVideoStreamCaptureVideoType::clone;
}

// Has a meaning only for a clone, so corresponds asks is_clone before each use.
const std::string& clone_stream_of(const PanoramaVideoStream& s) {
    return capture_of(s).implData.clone.clone_stream;
}

// Does stream s carry the capture with uuid c whose owner's stream settings are w?
bool corresponds(const PanoramaVideoStream& s, const Uuid& c, const PanoramaVideoStream& w) {
    // With capture C, stream S and owner's stream W there are three ways to match: S clones C, W
    // clones S, or S and W both clone the same third stream X.
    if (is_clone(s) && clone_stream_of(s) == uuid_to_string(c)) {
        return true;
    }
    if (is_clone(w) && clone_stream_of(w) == uuid_to_string(s.uuid)) {
        return true;
    }
    return is_clone(s) && is_clone(w) && clone_stream_of(s) == clone_stream_of(w);
}

// The stream of `streams` that an output alignment entry carries, or null:
// the entry's entity must own captures with one stream setting each.
PanoramaVideoStream* assigned_stream(std::vector<PanoramaVideoStream>& streams, const OutputAlignmentEntry& entry,
                                     EntityRegister& entities) {
    Entity* owner = entities.getEntity(entry.uuid);
    auto* captures = dynamic_cast<HasVideoCaptures*>(owner);
    Config::PanoramaVideoSettings* ownerPv = panorama_of(owner);
    if (captures == nullptr || ownerPv == nullptr) {
        return nullptr;
    }
    // The captures and the owner's stream settings are compared by count: 2 captures against 1
    // stream give null. Neither list may be empty, since element 0 of both is read below.
    const std::vector<VideoCaptureInfo> infos = captures->getVideoCaptures();
    if (infos.empty() || infos.size() != ownerPv->streams.size()) {
        return nullptr;
    }
    const Uuid c = infos[0].captureUuid;
    const PanoramaVideoStream& w = ownerPv->streams[0];
    // The first match in stream order wins. The pointer returned aims into the caller's vector and
    // lasts only as long as that vector is not resized.
    for (PanoramaVideoStream& s : streams) {
        if (corresponds(s, c, w)) {
            return &s;
        }
    }
    return nullptr;
}

// Searches depth first: an entity is tested before its children, and a child's whole subtree
// before the next child. Null entities are accepted, so neither the scene root nor a child needs a
// check by the caller.
OutputAlignment* first_output_alignment(Entity* entity) {
    if (entity == nullptr) {
        return nullptr;
    }
    if (auto* a = dynamic_cast<OutputAlignment*>(entity)) {
        return a;
    }
    for (const auto& child : entity->getChildren()) {
        if (OutputAlignment* a = first_output_alignment(child.get())) {
            return a;
        }
    }
    return nullptr;
}

// The active scene's first output alignment, else the register's first.
OutputAlignment* find_output_alignment(SceneManager& scenes, EntityRegister& entities) {
    if (Scene* scene = scenes.getActiveScene()) {
        if (OutputAlignment* a = first_output_alignment(scene->getRootEntity())) {
            return a;
        }
    }
    for (Entity* e : entities.getEntities()) {
        if (auto* a = dynamic_cast<OutputAlignment*>(e)) {
            return a;
        }
    }
    return nullptr;
}

// A request that does not read as one is named with its sender and the
// reason, at most once a second: a peer can send thousands a second.
void report_unreadable_request(LogRateLimit& limit, const ComChannelBytes& view, const std::string& reason) {
    u64 held = 0;
    // When a report does go out, held feeds the note about the reports kept back before it.
    if (!limit.allow(&held)) {
        return;
    }
    const char* sender = view.source != nullptr && view.source[0] != '\0' ? view.source : "an unknown sender";
    KAVO_LOG_ERROR("Remote configuration request from %s on %s does not read as one (%s)%s", sender,
                   kRemoteConfigRequestChannel, reason.c_str(), log_suppressed_note(held).c_str());
}

std::vector<Config::RemoteEntityRequest> collect_remote_entity_requests(ComChannelManager& comChannels,
                                                                        LogRateLimit& unreadable) {
    std::vector<Config::RemoteEntityRequest> requests;
    const i32 count = comChannels.getMessageCount(Uuid::nil(), kRemoteConfigRequestChannel);
    for (i32 i = 0; i < count; ++i) {
        const ComChannelBytes view = comChannels.getMessage(Uuid::nil(), kRemoteConfigRequestChannel, i);
        // Empty messages are passed over without a report, so they do not use up the rate limit
        // for unreadable ones.
        if (view.data == nullptr || view.size <= 0) {
            continue;
        }
        // The message is bytes with a length, while readText takes a C string; the copy supplies
        // the terminating zero.
        const std::string text(reinterpret_cast<const char*>(view.data), static_cast<size_t>(view.size));
        Config::Document document;
        std::string reason;
        const bool read = document.readText(text.c_str(), &reason);
        // load_record is told through read whether the text parsed, so both failures end as an
        // empty request. The report tells them apart: the parser's reason for bad text, "not a
        // request" for text that parsed but did not load.
        Option<Config::RemoteEntityRequest> request =
            Config::load_record(document, read, Config::lookup_struct_remote_entity_request, false);
        if (request) {
            requests.push_back(std::move(*request));
        } else {
            report_unreadable_request(unreadable, view, read ? "not a request" : reason);
        }
    }
    return requests;
}

void send_remote_entity_response(ComChannelManager& comChannels, const Config::RemoteEntityResponse& response) {
    std::string text;
    response.saveToMemory(&text, false);
    const i32 size = KAVO_CAST(i32, text.size());
    comChannels.sendMessage(Uuid::nil(), kRemoteConfigResponseChannel, reinterpret_cast<const u8*>(text.data()), size);
}

// An entity that is gone or has no settings yields no changes, so watchChanges sends no notice for
// it.
std::vector<Config::Change> diff_entity_against_snapshot(Entity* entity, const Config::EntitySettings& snapshot) {
    std::vector<Config::Change> changes;
    if (entity != nullptr && entity->getSettings() != nullptr) {
        entity->getSettings()->diff(snapshot, &changes);
    }
    return changes;
}

} // namespace

struct RemoteEntityServer::Impl {
    Timer changeCheckTimer{0.0};
    // Holds the whole settings as they stood at the last answer, not the reduced copy that was
    // sent, and is keyed by entity uuid.
    std::unordered_map<Uuid, Config::EntitySettings, UuidHalvesHash> sentEntitySettings;
    // Entities asked for while their answers were used up (only served
    // ones: bounded by the scene), and each entity's answers in hand.
    struct ConfigAnswers {
        // Fractional, because it refills with elapsed time; an answer costs 1.0.
        r64 left = kConfigAnswerBurst;
        Timer refilled;
        // A flag and not a count: ten requests put off for one entity lead to one later answer.
        bool requested = false;
    };
    std::unordered_map<Uuid, ConfigAnswers, UuidHalvesHash> configAnswers;
    LogRateLimit unreadableRequests;

    void requestConfig(const Uuid& uuid, ComChannelManager& comChannels, EntityRegister& entities,
                       OutputAlignment* alignment) {
        // Has to stay ahead of the map access below, which inserts an entry for a uuid it does not
        // hold.
        if (panorama_of(entities.getEntity(uuid)) == nullptr) {
            return;
        }
        ConfigAnswers& answers = configAnswers[uuid];
        // Adds what has built up since the last request and caps it at the burst. With 0.5 left,
        // 0.25 s adds 1.0 and gives 1.5; after an idle minute the result is 4.0, not 240.
        answers.left = std::min(kConfigAnswerBurst,
                                answers.left + answers.refilled.elapsedSeconds() * kConfigAnswersPerSecond);
        // Restarted even when the request is put off, because the elapsed time has just been added
        // to left and would otherwise count twice.
        answers.refilled.start();
        if (answers.left < 1.0) {
            answers.requested = true;
            return;
        }
        answers.left -= 1.0;
        answerConfig(uuid, comChannels, entities, alignment);
    }

    // Answers once each entity asked for while its answers were used up, as soon as one is in hand again.
    void answerRequestedConfigs(ComChannelManager& comChannels, EntityRegister& entities,
                                OutputAlignment* alignment) {
        // requestConfig looks the same key up again, which inserts nothing, so the loop's
        // iterators stay valid.
        for (auto& [uuid, answers] : configAnswers) {
            if (answers.requested &&
                answers.left + answers.refilled.elapsedSeconds() * kConfigAnswersPerSecond >= 1.0) {
                // Cleared before the call, since requestConfig sets it again if the allowance
                // still falls short. It also stays cleared when the entity no longer exists.
                answers.requested = false;
                requestConfig(uuid, comChannels, entities, alignment);
            }
        }
    }

    void watchChanges(ComChannelManager& comChannels, EntityRegister& entities) {
        // Tested once before the loop, so all entities that differ are reported in the same pass,
        // although the first notice restarts the timer.
        if (changeCheckTimer.elapsedMillis() <= kChangeCheckMillis) {
            return;
        }
        for (const auto& [uuid, snapshot] : sentEntitySettings) {
            if (diff_entity_against_snapshot(entities.getEntity(uuid), snapshot).empty()) {
                continue;
            }
            // The snapshot is left as it is, so the notice repeats until somebody asks for the
            // settings again and answerConfig replaces it.
            Config::RemoteEntityResponse response;
            response.type = Config::RemoteEntityResponseType::remote_entity_changed;
            response.typeData.remote_entity_changed.entity_uuid = snapshot.uuid;
            send_remote_entity_response(comChannels, response);
            changeCheckTimer.start();
        }
    }

    void answerConfig(const Uuid& uuid, ComChannelManager& comChannels, EntityRegister& entities,
                      OutputAlignment* alignment) {
        Entity* entity = entities.getEntity(uuid);
        Config::PanoramaVideoSettings* live = panorama_of(entity);
        if (live == nullptr || alignment == nullptr) {
            return;
        }
        // Stream ids and captures are changed in this copy only; the live entity keeps its own.
        Config::PanoramaVideoSettings pv = *live;
        // Must run before the captures are reset below, because corresponds reads the clone stream
        // out of them.
        for (const OutputAlignmentEntry& entry : alignment->getAlignmentData()) {
            if (PanoramaVideoStream* s = assigned_stream(pv.streams, entry, entities)) {
                s->output_alignment_id = entry.id;
            }
        }
        // Stitching only: no stream sources leave this station.
        for (PanoramaVideoStream& s : pv.streams) {
            s.typeData.video.capture = Config::PanoramaVideoStreamCaptureVideo{};
            s.typeData.video.capture_src = Config::PanoramaVideoStreamCaptureVideo{};
        }
        Config::RemoteEntityResponse response;
        response.type = Config::RemoteEntityResponseType::request_config_response;
        auto& answer = response.typeData.request_config_response;
        answer.entity_uuid = uuid;
        answer.pv = std::move(pv);
        // Has to look at the old snapshot before it is replaced at the end. On an entity's first
        // answer there is none, and the flag keeps its default.
        const auto sent = sentEntitySettings.find(entity->getUuid());
        if (sent != sentEntitySettings.end()) {
            bool whitelisted = true;
            for (const Config::Change& change : diff_entity_against_snapshot(entity, sent->second)) {
                // One change without a field, or with a field whose mergeEdits is 0, makes the
                // whole answer false; no changes at all give true.
                whitelisted = whitelisted && change.field != nullptr && change.field->mergeEdits != 0;
            }
            answer.all_changes_are_whitelisted = whitelisted;
        }
        send_remote_entity_response(comChannels, response);
        // From here on the change watch measures against the settings just sent, which ends the
        // notices for this entity until its next edit.
        sentEntitySettings[entity->getUuid()] = *entity->getSettings();
    }

    void answerList(ComChannelManager& comChannels, EntityRegister& entities, OutputAlignment* alignment) {
        Config::RemoteEntityResponse response;
        response.type = Config::RemoteEntityResponseType::list_available_response;
        auto& list = response.typeData.list_available_response.available_entities;
        for (Entity* entity : entities.getEntities()) {
            Config::PanoramaVideoSettings* pv = panorama_of(entity);
            // Panorama videos of other types are left out of the list.
            if (pv == nullptr || pv->type != Config::PanoramaVideoType::panorama_video_config) {
                continue;
            }
            Config::RemoteEntityAvailableEntity item;
            item.entity_name = entity->getSettings()->id;
            item.entity_uuid = entity->getSettings()->uuid;
            item.stream_count = KAVO_CAST(i32, pv->streams.size());
            if (alignment != nullptr) {
                // Counts alignment entries that lead to a stream of this entity; without an
                // alignment nothing is added.
                for (const OutputAlignmentEntry& entry : alignment->getAlignmentData()) {
                    item.sent_streams += assigned_stream(pv->streams, entry, entities) != nullptr ? 1 : 0;
                }
            }
            list.push_back(std::move(item));
        }
        // Sent even when the list is empty, so the asker still gets a reply.
        send_remote_entity_response(comChannels, response);
    }
};

std::unique_ptr<RemoteEntityServer> RemoteEntityServer::create() { return std::make_unique<RemoteEntityServer>(); }

RemoteEntityServer::RemoteEntityServer() : impl_(std::make_unique<Impl>()) {}
// Defined here because destroying the unique_ptr needs the complete Impl, which the header only
// declares.
RemoteEntityServer::~RemoteEntityServer() = default;

void RemoteEntityServer::update(ComChannelManager& comChannels, EntityRegister& entities, SceneManager& scenes) {
    impl_->watchChanges(comChannels, entities);
    // May be null: lists are still sent then, but answerConfig returns without a reply.
    OutputAlignment* alignment = find_output_alignment(scenes, entities);
    for (const Config::RemoteEntityRequest& request : collect_remote_entity_requests(comChannels, impl_->unreadableRequests)) {
        switch (request.type) {
        case Config::RemoteEntityRequestType::request_config_message:
            impl_->requestConfig(request.typeData.request_config_message.entity_uuid, comChannels, entities,
                                 alignment);
            break;
        case Config::RemoteEntityRequestType::list_available_message:
            impl_->answerList(comChannels, entities, alignment);
            break;
        default:
            break;
        }
    }
    // Runs every frame, also without new requests, because a request that was put off becomes due
    // through time alone.
    impl_->answerRequestedConfigs(comChannels, entities, alignment);
}

} // namespace Kavo
