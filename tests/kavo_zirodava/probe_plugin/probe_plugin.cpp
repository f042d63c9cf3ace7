// The probe plug-in of the program tests, built on the SDK and loaded by the
// real program as a project plug-in. Its role comes from the "probe_role"
// data (a --plugin-param pair); it logs what it reads with the tag
// "probe" for the test to find in the program's log:
//  - streamer: hands a numbered metadata block to every frame (counter and a
//    check value), reads its own links (also through the link records of
//    the scene parameters), switches its audio sending off, adds a sender
//    link to a second player when "probe_second_link" names its ports
//    ("<player>:<own>"), and at its 30th update asks for 1 Mbit/s and a
//    bytes-in-flight target of 0.25;
//  - player: finds the remote streamer entity, reads its links (as the
//    streamer does), switches its audio sending off, reads the receive
//    statistics of its link 0 (with the time since its last datagram), and
//    logs every new metadata block that arrives with a picture;
//  - fleet_player: every 10th update logs, for each remote streamer entity
//    whose link 0 has received frames, the newest frame's number
//    and the time since its sender was last seen ("probe fleet remote
//    <uuid> frame <n> last seen <ns> ns"), so a test sees frames of a
//    session the fleet client added arrive; how many remote streamer
//    entities there are, with their uuids, when that changes ("probe fleet
//    remotes <n> <uuid> ..."); and the open project's file when it changes
//    ("probe project <path>");
//  - import: at its first update imports each file of "probe_import" (paths
//    separated by ';') with import_scene_file and logs the scene ids it got;
//    at its fifth logs whether each entity uuid of "probe_expect" (separated
//    by ';') exists; the project's scene count before and after;
//  - sampler (a scene entity of the probe's entity type, its role in the
//    entity's own options): registers an image callback for the stream that
//    "probe_source" names ("<entity id>:<stream id>") and, at the first frame
//    delivered, samples a view of it through the host's camera view sampler
//    and logs the colour bars of the middle rows of the view and of the frame.
// In any role, "probe_fleet_connect" names a vehicle the probe asks the fleet
// client for on the named channel "fleet_connect" at its first update, as
// an operator's other plug-ins do; whenever the file "probe_fleet_disconnect_file"
// names exists, it sends the same name on "fleet_disconnect" and removes the
// file, and whenever the file "probe_fleet_connect_file" names exists, it
// sends the name on "fleet_connect" again and removes the file. Once the file
// "probe_save_file" names exists, the probe waits for the open project to
// have unsaved changes (an edit), saves it as the operator's save does and
// logs "probe saved project <path>".
// Whenever the file "probe_stall_file" names exists, the probe reads the
// milliseconds it holds, removes it and holds the render thread in its
// update that long, logging "probe stalls the update for <ms> ms" before and
// "probe stalled the update for <ms> ms" after: a render thread held up, as
// a loaded machine holds it, while the program's other threads go on.
// Whenever the file "probe_send_file" names exists, the probe reads it (a
// com channel name on the first line, then the bytes of one message),
// removes it and sends the message on that channel as the host's own,
// logging "probe sent <n> bytes on <name>": a record from this program's
// address and port that its own plug-ins did not write.
// Whenever the file "probe_record_file" names exists, the probe reads the
// word it holds, removes it and, for "start", asks the host to record the
// project through start_recording, logging "probe start_recording answered
// <0|1>"; for "stop", stops it through stop_recording and logs "probe
// stop_recording".
// "probe_fleet_monitor" names a vehicle the probe asks to monitor on the
// named channel "fleet_monitor" at its first update. When "probe_fleet_list"
// is set, the probe acts as the webview: every 30th update it sends
// "fleet_list_vehicles" to each instance that takes it, and it logs every
// message sent to the webview ("probe webview <name> <payload>").
// The library registers the global instance (which takes its role from the
// --plugin-param pairs) and a scene entity type of its own.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kavo_plugin_abi.h"
#include "kavo_plugin_sdk/kavo_log.h"
#include "kavo_plugin_sdk/kavo_plugin.h"
#include "kavo_plugin_sdk/named_shared_data.h"
#include "kavo_plugin_sdk/webview_user_message.h"
#include "webview_shared.h"

namespace {

constexpr const char* kTag = "probe";
constexpr uint32_t kMagic = 0x5a4b5052; // "RPKZ"
constexpr const char* kEntityTypeUuid = "c0ffee00-2222-4333-8444-666666666666";

uint32_t check_value(uint32_t counter) {
    return counter * 2654435761u ^ 0xa5a5a5a5u;
}

class ProbePlugin : public kavo_sdk::Plugin {
public:
    ProbePlugin(std::string role, std::string secondLink, std::string imports, std::string expected,
                std::string source, std::string fleetConnect, kavo_sdk::NamedChannel<std::string>* fleetChannel,
                std::string disconnectFile, kavo_sdk::NamedChannel<std::string>* disconnectChannel,
                std::string saveFile, std::string connectFile, std::string fleetMonitor,
                kavo_sdk::NamedChannel<std::string>* monitorChannel, bool webview,
                const kavo_sdk::NamedDataAccess& access)
        : role_(std::move(role)), secondLink_(std::move(secondLink)), imports_(std::move(imports)),
          expected_(std::move(expected)), source_(std::move(source)), fleetConnect_(std::move(fleetConnect)),
          fleetName_(fleetConnect_), fleetChannel_(fleetChannel), disconnectFile_(std::move(disconnectFile)),
          disconnectChannel_(disconnectChannel), saveFile_(std::move(saveFile)), connectFile_(std::move(connectFile)),
          fleetMonitor_(std::move(fleetMonitor)), monitorChannel_(monitorChannel), access_(access) {
        if (webview) {
            toWebview_ = kavo_sdk::webview_channel(access_);
        }
    }

    void setStallFile(std::string file) { stallFile_ = std::move(file); }
    void setSendFile(std::string file) { sendFile_ = std::move(file); }
    void setRecordFile(std::string file) { recordFile_ = std::move(file); }

    void update(kavo_sdk::UpdateParams& params) override {
        auto* record = static_cast<KavoPluginUpdateParams_s*>(const_cast<void*>(params.record()));
        stallWhenFileExists();
        sendMessageWhenFileExists(params);
        recordWhenFileExists(*record);
        if (!fleetConnect_.empty() && fleetChannel_ != nullptr) {
            const bool sent = fleetChannel_->trySend(fleetConnect_);
            KAVO_SDK_LOG(kavo_sdk::LogLevel::info, kTag, "probe fleet_connect %s %s", fleetConnect_.c_str(),
                         sent ? "sent" : "refused");
            fleetConnect_.clear();
        }
        if (!fleetMonitor_.empty() && monitorChannel_ != nullptr) {
            const bool sent = monitorChannel_->trySend(fleetMonitor_);
            KAVO_SDK_LOG(kavo_sdk::LogLevel::info, kTag, "probe fleet_monitor %s %s", fleetMonitor_.c_str(),
                         sent ? "sent" : "refused");
            fleetMonitor_.clear();
        }
        actAsWebview();
        sendWhenFileExists(disconnectFile_, disconnectChannel_, "fleet_disconnect", "");
        sendWhenFileExists(connectFile_, fleetChannel_, "fleet_connect", " again");
        if (!saveFile_.empty() && std::filesystem::exists(saveFile_) && params.project_has_unsaved_changes()) {
            params.save_project();
            KAVO_SDK_LOG(kavo_sdk::LogLevel::info, kTag, "probe saved project %s unsaved %d",
                         params.project_path().value_or("(none)").c_str(),
                         params.project_has_unsaved_changes() ? 1 : 0);
            saveFile_.clear();
        }
        if (role_ == "sampler") {
            if (!samplerRegistered_) {
                samplerRegistered_ = true;
                record->register_image_callback(source_.c_str(), onImage, this);
                KAVO_SDK_LOG(kavo_sdk::LogLevel::info, kTag, "probe sampler waits for %s", source_.c_str());
            }
        } else if (role_ == "streamer") {
            updateStreamer(params, *record);
        } else if (role_ == "player") {
            updatePlayer(params, *record);
        } else if (role_ == "fleet_player") {
            updateFleetPlayer(params, *record);
        } else if (role_ == "import") {
            updateImport(*record);
        }
    }

private:
    void actAsWebview() {
        if (toWebview_ == nullptr) {
            return;
        }
        while (auto message = toWebview_->tryReceive()) {
            KAVO_SDK_LOG(kavo_sdk::LogLevel::info, kTag, "probe webview %s %s", message->name.c_str(),
                         message->payloadJson.c_str());
        }
        if (webviewUpdates_++ % 30 != 0) {
            return;
        }
        auto registry = webview_shared::webview_sender_registry(access_);
        std::lock_guard lock(registry->mutex);
        for (const auto& [uuid, entry] : registry->entries) {
            if (entry.names.count("fleet_list_vehicles") != 0) {
                entry.sender.trySend(kavo_sdk::WebviewUserMessage{"fleet_list_vehicles", "null"});
            }
        }
    }

    // When `file` names a file that exists: sends the vehicle's name on
    // `channel`, logs "probe <what> <name> sent|refused<suffix>" and removes
    // the file, so the test can ask again.
    void sendWhenFileExists(const std::string& file, kavo_sdk::NamedChannel<std::string>* channel, const char* what,
                            const char* suffix) {
        if (file.empty() || channel == nullptr || !std::filesystem::exists(file)) {
            return;
        }
        const bool sent = channel->trySend(fleetName_);
        KAVO_SDK_LOG(kavo_sdk::LogLevel::info, kTag, "probe %s %s %s%s", what, fleetName_.c_str(),
                     sent ? "sent" : "refused", suffix);
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
    }

    void sendMessageWhenFileExists(kavo_sdk::UpdateParams& params) {
        if (sendFile_.empty() || !std::filesystem::exists(sendFile_)) {
            return;
        }
        std::string name;
        std::vector<uint8_t> bytes;
        if (std::FILE* f = std::fopen(sendFile_.c_str(), "rb")) {
            for (int c = std::fgetc(f); c != EOF && c != '\n'; c = std::fgetc(f)) {
                name.push_back(static_cast<char>(c));
            }
            for (int c = std::fgetc(f); c != EOF; c = std::fgetc(f)) {
                bytes.push_back(static_cast<uint8_t>(c));
            }
            std::fclose(f);
        }
        std::error_code ignored;
        std::filesystem::remove(sendFile_, ignored);
        params.com_channel_send_message_raw(name, bytes.data(), bytes.size());
        KAVO_SDK_LOG(kavo_sdk::LogLevel::info, kTag, "probe sent %zu bytes on %s", bytes.size(), name.c_str());
    }

    void recordWhenFileExists(KavoPluginUpdateParams_s& r) {
        if (recordFile_.empty() || !std::filesystem::exists(recordFile_)) {
            return;
        }
        char word[16] = {};
        if (std::FILE* f = std::fopen(recordFile_.c_str(), "r")) {
            if (std::fscanf(f, "%15s", word) != 1) {
                word[0] = '\0';
            }
            std::fclose(f);
        }
        std::error_code ignored;
        std::filesystem::remove(recordFile_, ignored);
        if (std::strcmp(word, "start") == 0) {
            const bool started = r.start_recording();
            KAVO_SDK_LOG(kavo_sdk::LogLevel::info, kTag, "probe start_recording answered %d", started ? 1 : 0);
        } else if (std::strcmp(word, "stop") == 0) {
            r.stop_recording();
            KAVO_SDK_LOG(kavo_sdk::LogLevel::info, kTag, "probe stop_recording");
        }
    }

    void stallWhenFileExists() {
        if (stallFile_.empty() || !std::filesystem::exists(stallFile_)) {
            return;
        }
        long ms = 0;
        if (std::FILE* f = std::fopen(stallFile_.c_str(), "r")) {
            if (std::fscanf(f, "%ld", &ms) != 1) {
                ms = 0;
            }
            std::fclose(f);
        }
        std::error_code ignored;
        std::filesystem::remove(stallFile_, ignored);
        KAVO_SDK_LOG(kavo_sdk::LogLevel::info, kTag, "probe stalls the update for %ld ms", ms);
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        KAVO_SDK_LOG(kavo_sdk::LogLevel::info, kTag, "probe stalled the update for %ld ms", ms);
    }

    // On the capture thread, while the host holds the registration.
    static void onImage(const KavoImageCallbackData_s* data) {
        auto* self = static_cast<ProbePlugin*>(data->user_data);
        if (!self->sampled_.exchange(true)) {
            self->sampleView(data->image);
        }
    }

    // The colours of a row of packed RGB pixels, in order: each run of at
    // least minRun pixels of one colour once ("rrggbb,..."). Shorter runs
    // (the blend at a bar's edge in a subsampled picture) are left out.
    static std::string bars(const uint8_t* row, int width, int minRun) {
        std::string text;
        uint32_t last = 0xffffffffu;
        int x = 0;
        while (x < width) {
            const uint8_t* p = row + 3 * x;
            const uint32_t colour = (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
            int end = x + 1;
            while (end < width && std::memcmp(row + 3 * end, p, 3) == 0) {
                ++end;
            }
            if (end - x >= minRun && colour != last) {
                char hex[8];
                std::snprintf(hex, sizeof(hex), "%06x", colour);
                text += (text.empty() ? "" : ",") + std::string(hex);
                last = colour;
            }
            x = end;
        }
        return text;
    }

    // A virtual pinhole camera at the stream's camera, looking along its
    // axis with a horizontal field of 1.6 rad, through an equidistant lens
    // of r = 2 theta (in half image heights): the middle row of the view
    // runs across the middle row of the frame from 5 % to 95 % of its width.
    void sampleView(const KavoPluginImage_s& image) {
        const auto* global = static_cast<const KavoPluginGlobalFunctions_s*>(kavo_sdk::global_functions());
        if (global == nullptr || image.width == 0 || image.height == 0) {
            return;
        }
        std::vector<uint8_t> frame(size_t{image.width} * image.height * 3);
        const bool converted = global->image_to_rgb24(&image, image.width, image.height, frame.data(),
                                                      static_cast<int32_t>(frame.size()));
        KavoPluginCameraView_s camera{};
        camera.k[0] = 2.0f;
        camera.rotation[0] = 1.0f;
        camera.global_rotation[0] = 1.0f;
        camera.max_theta = 3.0f;
        const KavoPluginMat4_s model = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
        const KavoPluginVec3_s target{0.0f, 0.0f, -1.0f};
        const KavoPluginVec3_s up{0.0f, 1.0f, 0.0f};
        constexpr int32_t kWidth = 64, kHeight = 36;
        std::vector<uint8_t> view(kWidth * kHeight * 3);
        global->sample_camera_view(&camera, nullptr, &image, &model, &target, &up, 1.6f, kWidth, kHeight, view.data(),
                                   static_cast<int32_t>(view.size()));
        // A bar is a seventh of the frame's width: at least 4 pixels of the
        // view, and many more of the frame.
        const std::string viewBars = bars(view.data() + 3 * kWidth * (kHeight / 2), kWidth, 2);
        const std::string frameBars =
            converted ? bars(frame.data() + size_t{3} * image.width * (image.height / 2), static_cast<int>(image.width),
                             static_cast<int>(image.width / 20))
                      : "unconverted";
        KAVO_SDK_LOG(kavo_sdk::LogLevel::info, kTag, "probe sampled view %ux%u format %d view bars %s frame bars %s", image.width,
                     image.height, image.pixel_format, viewBars.c_str(), frameBars.c_str());
    }

    void updateStreamer(kavo_sdk::UpdateParams& params, KavoPluginUpdateParams_s& r) {
        ++updates_;
        const uint32_t block[3] = {kMagic, updates_, check_value(updates_)};
        if (!r.set_zirodava_frame_metadata(block, sizeof(block))) {
            KAVO_SDK_LOG(kavo_sdk::LogLevel::error, kTag, "probe metadata refused at %u", updates_);
        }
        if (updates_ == 1) {
            logLinks(params, std::nullopt, "streamer");
            logLinkParams(r, nullptr, "streamer");
            // The streamer's own audio sending, switched off (as it is).
            KAVO_SDK_LOG(kavo_sdk::LogLevel::info, kTag, "probe streamer audio sending %d",
                         params.set_audio_sending_enable(std::nullopt, false) ? 1 : 0);
            addSecondLink(params, r);
        }
        if (updates_ == 30) {
            // Targets that are no share of a link: each must be refused.
            const bool nan = r.set_zirodava_bytes_in_flight_target(std::numeric_limits<float>::quiet_NaN());
            const bool negative = r.set_zirodava_bytes_in_flight_target(-0.5f);
            KAVO_SDK_LOG(kavo_sdk::LogLevel::info, kTag, "probe unsound targets taken: NaN %d, -0.5 %d", nan ? 1 : 0,
                         negative ? 1 : 0);
            const bool bitrate = r.set_zirodava_bitrate_mbps(1.0f);
            const bool target = r.set_zirodava_bytes_in_flight_target(0.25f);
            KAVO_SDK_LOG(kavo_sdk::LogLevel::info, kTag, "probe bandwidth request %d %d", bitrate ? 1 : 0,
                         target ? 1 : 0);
        }
    }

    void updatePlayer(kavo_sdk::UpdateParams& params, KavoPluginUpdateParams_s& r) {
        if (remote_.empty() && !findRemote(params, r)) {
            return;
        }
        if (!linksLogged_) {
            linksLogged_ = true;
            logLinks(params, remote_, "player");
            logLinkParams(r, remote_.c_str(), "player");
            // The remote streamer's audio sending switched off (as it is),
            // beside a selector that names nothing.
            KAVO_SDK_LOG(kavo_sdk::LogLevel::info, kTag, "probe player audio sending %d %d",
                         params.set_audio_sending_enable(remote_, false) ? 1 : 0,
                         params.set_audio_sending_enable(std::string("nobody"), false) ? 1 : 0);
        }
        if (!receiveStatsLogged_) {
            logReceiveStats(r);
        }
        for (uint32_t stream = 0; stream < 4; ++stream) {
            KavoCameraMetadata_s metadata{};
            if (!r.camera_temperature(remote_.c_str(), stream, &metadata) || metadata.byte_count != 12) {
                continue;
            }
            uint32_t block[3];
            std::memcpy(block, metadata.bytes, sizeof(block));
            if (block[0] != kMagic || block[1] == last_) {
                return;
            }
            last_ = block[1];
            const bool intact = block[2] == check_value(block[1]);
            KAVO_SDK_LOG(kavo_sdk::LogLevel::info, kTag, "probe metadata %u %s", block[1],
                         intact ? "intact" : "damaged");
            if (!intact) {
                // What arrived, for the reader of a failed run.
                KAVO_SDK_LOG(kavo_sdk::LogLevel::warning, kTag, "probe damaged block %08x %08x %08x (check %08x)",
                             block[0], block[1], block[2], check_value(block[1]));
            }
            return;
        }
    }

    void updateImport(KavoPluginUpdateParams_s& r) {
        ++updates_;
        if (updates_ == 1) {
            logSceneCount(r, "before");
            for (const std::string& path : split(imports_)) {
                int32_t ids[2] = {-1, -1};
                const bool ok = r.import_scene_file(path.c_str(), ids);
                KAVO_SDK_LOG(kavo_sdk::LogLevel::info, kTag, "probe import %s %d %d %d", path.c_str(), ok ? 1 : 0,
                             ids[0], ids[1]);
            }
        }
        if (updates_ == 5) {
            for (const std::string& uuid : split(expected_)) {
                KAVO_SDK_LOG(kavo_sdk::LogLevel::info, kTag, "probe entity %s %d", uuid.c_str(),
                             r.entity_exists(uuid.c_str()) ? 1 : 0);
            }
            logSceneCount(r, "after");
        }
    }

    static void logSceneCount(KavoPluginUpdateParams_s& r, const char* when) {
        int32_t scenes = 0;
        const bool counted = r.scene_ids(nullptr, &scenes);
        KAVO_SDK_LOG(kavo_sdk::LogLevel::info, kTag, "probe scenes %s %d", when, counted ? scenes : -1);
    }

    static std::vector<std::string> split(const std::string& list) {
        std::vector<std::string> parts;
        std::istringstream in(list);
        std::string part;
        while (std::getline(in, part, ';')) {
            if (!part.empty()) {
                parts.push_back(part);
            }
        }
        return parts;
    }

    // A sender link from 127.0.0.1:<own> to 127.0.0.1:<player>, live from the next frame.
    void addSecondLink(kavo_sdk::UpdateParams& params, KavoPluginUpdateParams_s& r) {
        const size_t colon = secondLink_.find(':');
        if (colon == std::string::npos) {
            return;
        }
        const int player = std::stoi(secondLink_.substr(0, colon));
        const int own = std::stoi(secondLink_.substr(colon + 1));
        const std::optional<std::string> self;
        const auto before = params.link_count(self);
        const bool added = params.add_link(self) && before;
        const int32_t index = before ? static_cast<int32_t>(*before.value) : -1;
        const bool configured = added && params.set_link_mode(self, index, 1) &&
                                params.set_link_bind_ip(self, index, "127.0.0.1") &&
                                r.set_link_receive_port(nullptr, index, own) == KavoLinkErrorOk &&
                                params.set_link_destination_ip(self, index, "127.0.0.1") &&
                                params.set_link_destination_port(self, index, static_cast<uint16_t>(player)) &&
                                params.set_link_p2p_enabled(self, index, false);
        const auto after = params.link_count(self);
        KAVO_SDK_LOG(kavo_sdk::LogLevel::info, kTag, "probe second link %s, links %d", configured ? "added" : "failed",
                     after ? static_cast<int>(*after.value) : -1);
    }

    void updateFleetPlayer(kavo_sdk::UpdateParams& params, KavoPluginUpdateParams_s& r) {
        if (++updates_ % 10 != 0) {
            return;
        }
        const auto uuids = params.all_entity_uuids();
        if (!uuids) {
            return;
        }
        const std::string project = params.project_path().value_or("(none)");
        if (project != project_) {
            project_ = project;
            KAVO_SDK_LOG(kavo_sdk::LogLevel::info, kTag, "probe project %s", project.c_str());
        }
        int remotes = 0;
        std::string remoteUuids;
        std::string remoteLinks; // per remote: its link count, and whether link 0 may go peer to peer
        for (const kavo_sdk::Uuid& uuid : *uuids) {
            const std::string text = kavo_sdk::uuid_to_text(uuid);
            const char* kind = r.entity_type_name(text.c_str());
            if (kind == nullptr || std::strcmp(kind, "Remote Zirodava") != 0) {
                continue;
            }
            ++remotes;
            const auto links = params.link_count(text);
            const auto p2p = params.link_p2p_enabled(text, 0);
            remoteUuids += " " + text;
            remoteLinks += " " + std::to_string(links ? static_cast<int>(*links.value) : -1) + "/" +
                           (p2p ? (*p2p.value ? "p2p" : "direct") : "none");
            KavoLinkStatsInterface_s stats{};
            stats.head.type = KAVO_LINK_STATS_INTERFACE;
            if (r.link_stats_interface(text.c_str(), 0, &stats.head) == KavoLinkErrorOk &&
                stats.frames[63].emit_time != 0) {
                KAVO_SDK_LOG(kavo_sdk::LogLevel::info, kTag, "probe fleet remote %s frame %u last seen %llu ns",
                             text.c_str(), stats.frames[63].frame_number,
                             static_cast<unsigned long long>(stats.last_seen_ns));
            }
        }
        if (remotes != remotes_ || remoteUuids != remoteUuids_) {
            remotes_ = remotes;
            remoteUuids_ = remoteUuids;
            KAVO_SDK_LOG(kavo_sdk::LogLevel::info, kTag, "probe fleet remotes %d%s", remotes, remoteUuids.c_str());
        }
        if (remoteLinks != remoteLinks_) {
            remoteLinks_ = remoteLinks;
            KAVO_SDK_LOG(kavo_sdk::LogLevel::info, kTag, "probe fleet remote links%s", remoteLinks.c_str());
        }
    }

    bool findRemote(kavo_sdk::UpdateParams& params, KavoPluginUpdateParams_s& r) {
        const auto uuids = params.all_entity_uuids();
        if (!uuids) {
            return false;
        }
        for (const kavo_sdk::Uuid& uuid : *uuids) {
            const std::string text = kavo_sdk::uuid_to_text(uuid);
            const char* kind = r.entity_type_name(text.c_str());
            if (kind != nullptr && std::strcmp(kind, "Remote Zirodava") == 0) {
                remote_ = text;
                return true;
            }
        }
        return false;
    }

    // The receive statistics of the remote streamer's link 0 once frames
    // came: the newest frame's number and the sending port.
    void logReceiveStats(KavoPluginUpdateParams_s& r) {
        KavoLinkStatsInterface_s stats{};
        stats.head.type = KAVO_LINK_STATS_INTERFACE;
        const KavoLinkError error = r.link_stats_interface(remote_.c_str(), 0, &stats.head);
        ++receiveStatsTries_;
        if (error == KavoLinkErrorOk && stats.frames[63].emit_time != 0) {
            receiveStatsLogged_ = true;
            uint64_t sinceNs = 0;
            const KavoLinkError since = r.link_time_since_last_received_packet_ns(remote_.c_str(), 0, &sinceNs);
            KAVO_SDK_LOG(kavo_sdk::LogLevel::info, kTag, "probe player receive stats frame %u port %d since %d %llu",
                         stats.frames[63].frame_number, static_cast<int>(static_cast<uint16_t>(stats.sender_port)),
                         static_cast<int>(since), static_cast<unsigned long long>(sinceNs));
        } else if (receiveStatsTries_ == 600) {
            KAVO_SDK_LOG(kavo_sdk::LogLevel::error, kTag, "probe player receive stats failed %d", static_cast<int>(error));
        }
    }

    // The link records of the scene parameters: 10 (the uuid of link 0) and
    // 9 (the index of that uuid) in one list, then 30 (link 0's encryption,
    // set off as the projects have it). Logs the result codes, the index
    // found and the link errors of each record.
    static void logLinkParams(KavoPluginUpdateParams_s& r, const char* sel, const char* side) {
        alignas(8) uint8_t uuidRecord[48] = {};
        alignas(8) uint8_t indexRecord[40] = {};
        alignas(8) uint8_t encryptionRecord[40] = {};
        auto put = [](uint8_t* record, size_t at, auto value) { std::memcpy(record + at, &value, sizeof(value)); };
        auto get = [](const uint8_t* record, size_t at) {
            int32_t value;
            std::memcpy(&value, record + at, sizeof(value));
            return value;
        };
        put(uuidRecord, 0, uint32_t{10});
        put(uuidRecord, 8, static_cast<void*>(indexRecord));
        put(uuidRecord, 16, sel);
        put(uuidRecord, 24, int32_t{0});
        put(uuidRecord, 44, int32_t{-1});
        put(indexRecord, 0, uint32_t{9});
        put(indexRecord, 16, sel);
        put(indexRecord, 24, static_cast<const uint8_t*>(uuidRecord + 28)); // filled by the record before
        put(indexRecord, 32, int32_t{-1});
        put(indexRecord, 36, int32_t{-1});
        const int32_t listed = r.plugin_get_scene_param(reinterpret_cast<KavoSceneParam_s*>(uuidRecord));
        put(encryptionRecord, 0, uint32_t{30});
        put(encryptionRecord, 16, sel);
        put(encryptionRecord, 24, int32_t{0});
        put(encryptionRecord, 28, false);
        put(encryptionRecord, 32, int32_t{-1});
        const int32_t encryption = r.plugin_get_scene_param(reinterpret_cast<KavoSceneParam_s*>(encryptionRecord));
        KAVO_SDK_LOG(kavo_sdk::LogLevel::info, kTag, "probe %s link params %d index %d errors %d %d encryption %d %d",
                     side, listed, get(indexRecord, 32), get(uuidRecord, 44), get(indexRecord, 36), encryption,
                     get(encryptionRecord, 32));
    }

    static void logLinks(kavo_sdk::UpdateParams& params, const std::optional<std::string>& entity, const char* side) {
        const auto count = params.link_count(entity);
        const auto bind = params.link_bind_ip(entity, 0);
        KAVO_SDK_LOG(kavo_sdk::LogLevel::info, kTag, "probe %s links %d bind %s", side,
                     count ? static_cast<int>(*count.value) : -1, bind ? bind.value->c_str() : bind.error.text());
    }

    std::string role_;
    std::string secondLink_;
    std::string imports_;
    std::string expected_;
    std::string source_;
    bool samplerRegistered_ = false;
    std::atomic<bool> sampled_{false};
    std::string fleetConnect_;
    std::string fleetName_;
    int remotes_ = 0;
    std::string remoteUuids_;
    std::string remoteLinks_;
    std::string project_;
    kavo_sdk::NamedChannel<std::string>* fleetChannel_ = nullptr;
    std::string disconnectFile_;
    kavo_sdk::NamedChannel<std::string>* disconnectChannel_ = nullptr;
    std::string saveFile_;
    std::string connectFile_;
    std::string fleetMonitor_;
    std::string stallFile_;
    std::string sendFile_;
    std::string recordFile_;
    kavo_sdk::NamedChannel<std::string>* monitorChannel_ = nullptr;
    kavo_sdk::NamedDataAccess access_;
    kavo_sdk::NamedChannel<kavo_sdk::WebviewUserMessage>* toWebview_ = nullptr;
    uint32_t webviewUpdates_ = 0;
    uint32_t updates_ = 0;
    uint32_t last_ = 0;
    std::string remote_;
    bool linksLogged_ = false;
    bool receiveStatsLogged_ = false;
    uint32_t receiveStatsTries_ = 0;
};

// A scene entity's role is in its own options; the global instance's in
// the program's --plugin-param pairs.
std::unique_ptr<kavo_sdk::Plugin> create_probe(kavo_sdk::InitParams& params) {
    const std::optional<std::string> ownRole = params.get_setting_string("probe_role");
    std::string fleetConnect = params.query_data_text("probe_fleet_connect").value_or("");
    // The fleet client's command channel: text messages, four at most waiting.
    kavo_sdk::NamedChannel<std::string>* fleetChannel =
        fleetConnect.empty() ? nullptr
                             : kavo_sdk::get_named_channel<std::string>(params.namedData(), "fleet_connect",
                                                                        "alloc::string::String", 4);
    std::string disconnectFile = params.query_data_text("probe_fleet_disconnect_file").value_or("");
    kavo_sdk::NamedChannel<std::string>* disconnectChannel =
        fleetConnect.empty() || disconnectFile.empty()
            ? nullptr
            : kavo_sdk::get_named_channel<std::string>(params.namedData(), "fleet_disconnect",
                                                       "alloc::string::String", 4);
    std::string fleetMonitor = params.query_data_text("probe_fleet_monitor").value_or("");
    kavo_sdk::NamedChannel<std::string>* monitorChannel =
        fleetMonitor.empty() ? nullptr
                             : kavo_sdk::get_named_channel<std::string>(params.namedData(), "fleet_monitor",
                                                                        "alloc::string::String", 4);
    auto probe = std::make_unique<ProbePlugin>(ownRole ? *ownRole : params.query_data_text("probe_role").value_or(""),
                                         params.query_data_text("probe_second_link").value_or(""),
                                         params.query_data_text("probe_import").value_or(""),
                                         params.query_data_text("probe_expect").value_or(""),
                                         params.get_setting_string("probe_source").value_or(""),
                                         std::move(fleetConnect), fleetChannel, std::move(disconnectFile),
                                         disconnectChannel,
                                         params.query_data_text("probe_save_file").value_or(""),
                                         params.query_data_text("probe_fleet_connect_file").value_or(""),
                                         std::move(fleetMonitor), monitorChannel,
                                         params.query_data_text("probe_fleet_list").has_value(), params.namedData());
    probe->setStallFile(params.query_data_text("probe_stall_file").value_or(""));
    probe->setSendFile(params.query_data_text("probe_send_file").value_or(""));
    probe->setRecordFile(params.query_data_text("probe_record_file").value_or(""));
    return probe;
}

constexpr kavo_sdk::PluginIdentity kIdentity{"c0ffee00-2222-4333-8444-555555555555", "Program Probe", "probe_plugin",
                                             create_probe};

} // namespace

extern "C" __attribute__((visibility("default"))) int32_t kavo_plugin_version(void) {
    return KAVO_PLUGIN_INTERFACE_VERSION;
}

// The SDK's registration (the global instance), then the scene entity type
// on the same callbacks.
extern "C" __attribute__((visibility("default"))) void kavo_plugin_register(
    const KavoPluginRegisterFunctions_s* functions, const KavoPluginGlobalFunctions_s* global) {
    kavo_sdk::register_plugin(functions, global, kIdentity);
    if (functions == nullptr || functions->register_plugin_entity == nullptr) {
        return;
    }
    KavoPluginEntityDescriptor_s descriptor;
    std::memset(static_cast<void*>(&descriptor), 0, sizeof(descriptor));
    std::strncpy(descriptor.uuid, kEntityTypeUuid, sizeof(descriptor.uuid) - 1);
    std::strncpy(descriptor.name, "Program Probe Entity", sizeof(descriptor.name) - 1);
    descriptor.init = kavo_sdk::plugin_on_init;
    descriptor.shutdown = kavo_sdk::plugin_on_shutdown;
    descriptor.update = kavo_sdk::plugin_on_update;
    descriptor.draw = kavo_sdk::plugin_on_draw;
    descriptor.gui = kavo_sdk::plugin_on_gui;
    descriptor.playback_data = kavo_sdk::plugin_on_message;
    functions->register_plugin_entity(&descriptor);
}
