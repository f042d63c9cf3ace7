// The probe plug-in of the program tests, built on the SDK and loaded by the
// real program as a project plug-in. Its role comes from the "probe_role"
// data (a --plugin-param pair); it logs what it reads with the tag
// "probe" for the test to find in the program's log:
//  - streamer: hands a numbered metadata block to every frame (counter and a
//    check value), reads its own links, adds a sender link to a second
//    player when "probe_second_link" names its ports ("<player>:<own>"), and
//    at its 30th update asks for 1 Mbit/s and a bytes-in-flight target of 0.25;
//  - player: finds the remote streamer entity, reads its links and the
//    receive statistics of its link 0, and logs every new metadata block
//    that arrives with a picture;
//  - fleet_player: every 10th update logs, for each remote streamer entity
//    whose link 0 has received frames, the newest frame's number
//    and the time since its sender was last seen ("probe fleet remote
//    <uuid> frame <n> last seen <ns> ns"), so a test sees frames of a
//    session the fleet client added arrive;
//  - import: at its first update imports each file of "probe_import" (paths
//    separated by ';') with import_scene_file and logs the scene ids it got;
//    at its fifth logs whether each entity uuid of "probe_expect" (separated
//    by ';') exists; the project's scene count before and after.
// In any role, "probe_fleet_connect" names a vehicle the probe asks the fleet
// client for on the named channel "fleet_connect" at its first update, as
// an operator's other plug-ins do.
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "kavo_plugin_abi.h"
#include "kavo_plugin_sdk/kavo_log.h"
#include "kavo_plugin_sdk/kavo_plugin.h"
#include "kavo_plugin_sdk/named_shared_data.h"

namespace {

constexpr const char* kTag = "probe";
constexpr uint32_t kMagic = 0x5a4b5052; // "RPKZ"

uint32_t check_value(uint32_t counter) {
    return counter * 2654435761u ^ 0xa5a5a5a5u;
}

class ProbePlugin : public kavo_sdk::Plugin {
public:
    ProbePlugin(std::string role, std::string secondLink, std::string imports, std::string expected,
                std::string fleetConnect, kavo_sdk::NamedChannel<std::string>* fleetChannel)
        : role_(std::move(role)), secondLink_(std::move(secondLink)), imports_(std::move(imports)),
          expected_(std::move(expected)), fleetConnect_(std::move(fleetConnect)), fleetChannel_(fleetChannel) {}

    void update(kavo_sdk::UpdateParams& params) override {
        auto* record = static_cast<KavoPluginUpdateParams_s*>(const_cast<void*>(params.record()));
        if (!fleetConnect_.empty() && fleetChannel_ != nullptr) {
            const bool sent = fleetChannel_->trySend(fleetConnect_);
            KAVO_SDK_LOG(kavo_sdk::LogLevel::info, kTag, "probe fleet_connect %s %s", fleetConnect_.c_str(),
                         sent ? "sent" : "refused");
            fleetConnect_.clear();
        }
        if (role_ == "streamer") {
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
    void updateStreamer(kavo_sdk::UpdateParams& params, KavoPluginUpdateParams_s& r) {
        ++updates_;
        const uint32_t block[3] = {kMagic, updates_, check_value(updates_)};
        if (!r.set_zirodava_frame_metadata(block, sizeof(block))) {
            KAVO_SDK_LOG(kavo_sdk::LogLevel::error, kTag, "probe metadata refused at %u", updates_);
        }
        if (updates_ == 1) {
            logLinks(params, std::nullopt, "streamer");
            addSecondLink(params, r);
        }
        if (updates_ == 30) {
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
        for (const kavo_sdk::Uuid& uuid : *uuids) {
            const std::string text = kavo_sdk::uuid_to_text(uuid);
            const char* kind = r.entity_type_name(text.c_str());
            if (kind == nullptr || std::strcmp(kind, "Remote Zirodava") != 0) {
                continue;
            }
            KavoLinkStatsInterface_s stats{};
            stats.head.type = KAVO_LINK_STATS_INTERFACE;
            if (r.link_stats_interface(text.c_str(), 0, &stats.head) == KavoLinkErrorOk &&
                stats.frames[63].emit_time != 0) {
                KAVO_SDK_LOG(kavo_sdk::LogLevel::info, kTag, "probe fleet remote %s frame %u last seen %llu ns",
                             text.c_str(), stats.frames[63].frame_number,
                             static_cast<unsigned long long>(stats.last_seen_ns));
            }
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
            KAVO_SDK_LOG(kavo_sdk::LogLevel::info, kTag, "probe player receive stats frame %u port %d",
                         stats.frames[63].frame_number, static_cast<int>(static_cast<uint16_t>(stats.sender_port)));
        } else if (receiveStatsTries_ == 600) {
            KAVO_SDK_LOG(kavo_sdk::LogLevel::error, kTag, "probe player receive stats failed %d", static_cast<int>(error));
        }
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
    std::string fleetConnect_;
    kavo_sdk::NamedChannel<std::string>* fleetChannel_ = nullptr;
    uint32_t updates_ = 0;
    uint32_t last_ = 0;
    std::string remote_;
    bool linksLogged_ = false;
    bool receiveStatsLogged_ = false;
    uint32_t receiveStatsTries_ = 0;
};

std::unique_ptr<kavo_sdk::Plugin> create_probe(kavo_sdk::InitParams& params) {
    std::string fleetConnect = params.query_data_text("probe_fleet_connect").value_or("");
    // The fleet client's command channel: text messages, four at most waiting.
    kavo_sdk::NamedChannel<std::string>* fleetChannel =
        fleetConnect.empty() ? nullptr
                             : kavo_sdk::get_named_channel<std::string>(params.namedData(), "fleet_connect",
                                                                        "alloc::string::String", 4);
    return std::make_unique<ProbePlugin>(params.query_data_text("probe_role").value_or(""),
                                         params.query_data_text("probe_second_link").value_or(""),
                                         params.query_data_text("probe_import").value_or(""),
                                         params.query_data_text("probe_expect").value_or(""),
                                         std::move(fleetConnect), fleetChannel);
}

} // namespace

KAVO_PLUGIN_ENTRY("c0ffee00-2222-4333-8444-555555555555", "Program Probe", create_probe, "probe_plugin")
