#pragma once
// The two loopback projects of scripts/run.sh (scripts/projects/), and
// variants of them that the harness writes for a run of its own: another
// picture size and rate, the stamped source in place of the test picture,
// other ports, FEC on or off. Variants are made through the generated
// project records, so they hold exactly what the checked-in files hold
// apart from the changed values.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/project_settings.h"

namespace Kavo::e2e {

// scripts/projects/loopback_streamer.qproj and loopback_player.qproj of the source tree.
std::string streamer_project_path();
std::string player_project_path();

struct LoopbackVariant {
    i32 width = 640;
    i32 height = 360;
    i32 fps = 30;
    i64 bitrate = 4000000;     // bit/s
    // The encoder's rate per pixel (its bitrate then follows the size);
    // nothing: `bitrate`.
    std::optional<float> bitratePerPixel;
    std::string sourcePipeline; // empty: the checked-in test picture at the new size
    u16 streamerPort = 47001;  // the streamer link's own port
    u16 playerPort = 47000;    // where the streamer sends (a relay may sit here)
    u16 playerListenPort = 47000; // the player's receiving link
    // The addresses the links bind (the streamer's own; the player's, where
    // the streamer sends): loopback, or a network namespace's.
    std::string streamerAddress = "127.0.0.1";
    std::string playerAddress = "127.0.0.1";
    // Where the streamer sends when the player sits behind a NAT (its
    // router's forwarded address); empty: playerAddress.
    std::string playerDestination;
    // Peer-to-peer on both links with this STUN server; empty: off.
    std::string stunServer;
    // Further links beside the first, bonded with it (one bonding group, the
    // same ports, addresses of their own): each a sender link of the
    // streamer and a receiver link of the player.
    struct BondedLink {
        std::string streamerAddress;
        std::string playerAddress;
        std::string uuid; // the streamer's link's; empty: a random one
    };
    std::vector<BondedLink> bonded;
    // The bonding settings of every link when there are bonded links.
    bool dynamicBonding = true;
    i32 groupFecRedundancy = 0;
    bool fec = true;
    // Repair packets as a share of a frame's packets; nothing: the
    // checked-in project's own setting.
    std::optional<float> fecAmount;
    // Where the streamer also writes its coded video (empty: not written).
    std::string codedOutputPath;
    // The encrypted link: each side's key-pair file and the other side's
    // public key, allowed on its links (none: the plain link).
    struct Encryption {
        std::string streamerKeyPath;
        std::string playerKeyPath;
        std::string streamerPublicKey;
        std::string playerPublicKey;
    };
    std::optional<Encryption> encryption;
    // What the streamer codes and the player's LLTP stream decodes.
    Config::VideoCodec codec = Config::VideoCodec::h264;
    // When set, the player has no remote streamer of its own: its view and
    // the pace of its frames follow this stream path, which names a remote
    // streamer added at run time (an unnamed one goes by its type name).
    std::string playerFollows;
    // Last edits of each link of the streamer's and of the player's project
    // (another bind address, mode or destination), after everything above.
    std::function<void(Config::LinkSettings&)> editStreamerLink;
    std::function<void(Config::LinkSettings&)> editPlayerLink;
};

// The parts of the projects that the harness and its tests reach into.
Config::EntitySettings& streamer_video_entity(Config::ProjectSettings& project);
Config::PanoramaVideoStream& streamer_video_stream(Config::ProjectSettings& project);
Config::EntitySettings& player_remote_entity(Config::ProjectSettings& project);
Config::EntitySettings& player_video_entity(Config::ProjectSettings& project);
Config::RealtimeZirodavaSettings& realtime_settings(Config::ProjectSettings& project);

// Loads the checked-in project, applies the variant and saves it to outPath;
// false with the reason in *error.
bool write_streamer_variant(const std::string& outPath, const LoopbackVariant& variant, std::string* error);
bool write_player_variant(const std::string& outPath, const LoopbackVariant& variant, std::string* error);

// A port of 127.0.0.1 reserved for this test process's life (free for UDP
// and TCP when claimed, and never handed to another test process or taken
// by a system-chosen port: net::relay::free_loopback_port), for a program
// that must be told its port before it starts.
u16 free_udp_port();
u16 free_tcp_port();

// The tests' small picture: 320x180 at the variant's own rate (4 Mbit/s).
// A frame takes as many datagrams as at 640x360 (the encoder spends the rate
// either way), so losses, bursts, caps and repair sets act on the same
// packets, while both programs draw, code and decode a quarter of the pixels
// (half the CPU time of a pair); the stamp (256 x 128) and the picture grid's
// cells still fit.
inline constexpr i32 kSmallWidth = 320;
inline constexpr i32 kSmallHeight = 180;
LoopbackVariant small_variant();

// The small variant on free ports, the streamer sending straight to the
// player: what the program tests that need no more start from.
LoopbackVariant small_variant_on_free_ports();

// Writes the settings of a plug-in's global instance, switched on, where a
// player whose data folder is dataDir finds them (<library>_<typeId>.conf in
// the application's folder): a player keeps some global instances off until
// such settings exist.
bool enable_player_global_instance(const std::string& dataDir, const char* library, const char* instanceUuid,
                                   const char* typeId, const char* typeName);

// The control link plug-in's global instance switched on for a player whose
// data folder is dataDir: the player then runs the operator side.
bool enable_player_control_link(const std::string& dataDir);

} // namespace Kavo::e2e
