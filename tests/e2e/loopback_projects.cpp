#include "e2e/loopback_projects.h"

#include "net/relay/loopback_port.h"
#include "utils/uuid.h"

#include <filesystem>

namespace Kavo::e2e {

std::string streamer_project_path() {
    return std::string(KAVO_SOURCE_DIR) + "/scripts/projects/loopback_streamer.qproj";
}

std::string player_project_path() {
    return std::string(KAVO_SOURCE_DIR) + "/scripts/projects/loopback_player.qproj";
}

Config::EntitySettings& streamer_video_entity(Config::ProjectSettings& project) {
    return project.scene_manager.scenes.at(0).root_entity.children.at(0).children.at(0);
}

Config::PanoramaVideoStream& streamer_video_stream(Config::ProjectSettings& project) {
    return streamer_video_entity(project).typeData.panorama_video.pv.streams.at(0);
}

Config::EntitySettings& player_remote_entity(Config::ProjectSettings& project) {
    return project.scene_manager.scenes.at(0).root_entity.children.at(0);
}

Config::EntitySettings& player_video_entity(Config::ProjectSettings& project) {
    return project.scene_manager.scenes.at(0).root_entity.children.at(1);
}

Config::RealtimeZirodavaSettings& realtime_settings(Config::ProjectSettings& project) {
    return project.stream_settings.typeData.realtime_nvenc_gstreamer;
}

namespace {

void set_output(Config::VideoEncoderSettings& encoder, const LoopbackVariant& v) {
    encoder.width = v.width;
    encoder.height = v.height;
    if (v.fps == 30) {
        encoder.frame_rate = Config::FrameRate::f_r_30;
        encoder.fps = -1.0f;
    } else if (v.fps == 60) {
        encoder.frame_rate = Config::FrameRate::f_r_60;
        encoder.fps = -1.0f;
    } else {
        encoder.fps = static_cast<r32>(v.fps);
    }
}

bool load(const std::string& path, Config::ProjectSettings* out, std::string* error) {
    Option<Config::ProjectSettings> loaded = Config::ProjectSettings::New::load(path.c_str());
    if (!loaded) {
        *error = "cannot load " + path;
        return false;
    }
    *out = std::move(*loaded);
    return true;
}

bool save(const Config::ProjectSettings& project, const std::string& path, std::string* error) {
    if (!project.save(path.c_str(), false)) {
        *error = "cannot save " + path;
        return false;
    }
    return true;
}

} // namespace

bool write_streamer_variant(const std::string& outPath, const LoopbackVariant& v, std::string* error) {
    Config::ProjectSettings project;
    if (!load(streamer_project_path(), &project, error)) {
        return false;
    }
    Config::PanoramaVideoStream& stream = streamer_video_stream(project);
    stream.typeData.video.width = v.width;
    stream.typeData.video.height = v.height;
    stream.typeData.video.capture.implData.gstreamer.pipeline =
        !v.sourcePipeline.empty() ? v.sourcePipeline
                                  : "videotestsrc pattern=0 ! video/x-raw, width=" + std::to_string(v.width) +
                                        ", height=" + std::to_string(v.height);
    Config::RealtimeZirodavaSettings& rt = realtime_settings(project);
    set_output(rt.encoder_settings, v);
    rt.encoder_settings.bitrate = v.bitrate;
    if (v.bitratePerPixel) {
        rt.encoder_settings.bitrate_per_pixel = Option<r32>(*v.bitratePerPixel);
    }
    rt.encoder_settings.codec = v.codec;
    Config::LinkSettings& link = rt.net_settings.links.at(0);
    link.receive_port = v.streamerPort;
    link.destination_port = v.playerPort;
    link.bind_ip = v.streamerAddress;
    link.destination_ip = v.playerDestination.empty() ? v.playerAddress : v.playerDestination;
    if (!v.stunServer.empty()) {
        link.p2p_settings.enable = true;
        link.p2p_settings.stun_server = v.stunServer;
    }
    if (v.encryption) {
        link.encryption_settings.enable = true;
        link.encryption_settings.private_key_path = v.encryption->streamerKeyPath;
        link.encryption_settings.allowed_public_keys = {v.encryption->playerPublicKey};
    }
    if (!v.bonded.empty()) {
        link.use_dynamic_bonding = v.dynamicBonding;
        link.group_fec_redundancy = v.groupFecRedundancy;
        const Config::LinkSettings first = link;
        for (const LoopbackVariant::BondedLink& b : v.bonded) {
            Config::LinkSettings more = first;
            more.uuid = generate_uuid();
            if (!b.uuid.empty() && !parse_uuid(b.uuid.c_str(), &more.uuid)) {
                *error = "bad bonded link uuid " + b.uuid;
                return false;
            }
            more.name = first.name + " (bonded)";
            more.bind_ip = b.streamerAddress;
            more.destination_ip = b.playerAddress;
            rt.net_settings.links.push_back(more);
        }
    }
    if (v.editStreamerLink) {
        for (Config::LinkSettings& each : rt.net_settings.links) {
            v.editStreamerLink(each);
        }
    }
    project.stream_settings.bandwidth_control.use_fec = v.fec;
    if (v.fecAmount) {
        project.stream_settings.bandwidth_control.fec_amount = *v.fecAmount;
    }
    if (!v.codedOutputPath.empty()) {
        rt.coded_output_enable = true;
        rt.coded_output_overwrite_existing = true;
        rt.coded_output_file_name = v.codedOutputPath;
    }
    return save(project, outPath, error);
}

bool write_player_variant(const std::string& outPath, const LoopbackVariant& v, std::string* error) {
    Config::ProjectSettings project;
    if (!load(player_project_path(), &project, error)) {
        return false;
    }
    Config::LinkSettings& link = player_remote_entity(project).typeData.remote_zirodava.net_settings.links.at(0);
    link.receive_port = v.playerListenPort;
    link.bind_ip = v.playerAddress;
    if (!v.stunServer.empty()) {
        link.p2p_settings.enable = true;
        link.p2p_settings.stun_server = v.stunServer;
    }
    if (v.encryption) {
        link.encryption_settings.enable = true;
        link.encryption_settings.private_key_path = v.encryption->playerKeyPath;
        link.encryption_settings.allowed_public_keys = {v.encryption->streamerPublicKey};
    }
    // The player decodes what the streamer codes.
    player_remote_entity(project).typeData.remote_zirodava.stream.typeData.video.image_transfer.nvdec_codec =
        v.codec == Config::VideoCodec::hevc ? Config::NvdecCodec::h265 : Config::NvdecCodec::h264;
    auto& playerLinks = player_remote_entity(project).typeData.remote_zirodava.net_settings.links;
    const Config::LinkSettings first = link;
    for (const LoopbackVariant::BondedLink& b : v.bonded) {
        Config::LinkSettings more = first;
        more.uuid = generate_uuid();
        more.name = first.name + " (bonded)";
        more.bind_ip = b.playerAddress;
        playerLinks.push_back(more);
    }
    if (v.editPlayerLink) {
        for (Config::LinkSettings& each : playerLinks) {
            v.editPlayerLink(each);
        }
    }
    Config::PanoramaVideoFlatVideoConfig& flat =
        player_video_entity(project).typeData.panorama_video.pv.typeData.flat_video_config;
    flat.view_fixed_data.size = Vec2i{v.width, v.height};
    set_output(realtime_settings(project).encoder_settings, v);
    if (!v.playerFollows.empty()) {
        player_video_entity(project)
            .typeData.panorama_video.pv.streams.at(0)
            .typeData.video.capture.implData.clone.clone_stream = v.playerFollows;
        realtime_settings(project).sync_video_source_id = v.playerFollows;
        auto& children = project.scene_manager.scenes.at(0).root_entity.children;
        children.erase(children.begin());
    }
    return save(project, outPath, error);
}

u16 free_udp_port() {
    return static_cast<u16>(net::relay::free_loopback_port(SOCK_DGRAM));
}

u16 free_tcp_port() {
    return static_cast<u16>(net::relay::free_loopback_port(SOCK_STREAM));
}

LoopbackVariant small_variant() {
    LoopbackVariant variant;
    variant.width = kSmallWidth;
    variant.height = kSmallHeight;
    return variant;
}

LoopbackVariant small_variant_on_free_ports() {
    LoopbackVariant variant = small_variant();
    variant.playerListenPort = free_udp_port();
    variant.playerPort = variant.playerListenPort;
    variant.streamerPort = free_udp_port();
    return variant;
}

bool enable_player_global_instance(const std::string& dataDir, const char* library, const char* instanceUuid,
                                   const char* typeId, const char* typeName) {
    const std::filesystem::path folder = std::filesystem::path(dataDir) / "kavo" / "Kavo_Zirodava";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    Config::EntitySettings entity;
    if (ec || !parse_uuid(instanceUuid, &entity.uuid)) {
        return false;
    }
    entity.disabled = false;
    entity.type = Config::EntityType::plugin_entity;
    entity.typeData.plugin_entity.type_id = typeId;
    entity.typeData.plugin_entity.type_name = typeName;
    const std::string path = (folder / (std::string(library) + "_" + typeId + ".conf")).string();
    return entity.save(path.c_str(), false);
}

bool enable_player_control_link(const std::string& dataDir) {
    return enable_player_global_instance(dataDir, "tpx", "6b1f0c1e-0000-4000-8000-0000000000c1",
                                         "2de7c4c4-8cb6-48f1-a59d-bc3007d9df22", "Kavo Control Pipeline");
}

} // namespace Kavo::e2e
