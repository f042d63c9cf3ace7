#pragma once
// Kavo::AutoPacker: the streamer side of automatic video packing. The player
// reports, per flat video, how much of its screen the video covers and which
// part of it is visible, plus its screen size; once per frame the packer
// turns these com channel messages into a scale and a position per video
// (`output_alignment_data`), crops of each video's first stream and a
// requested output size. The output alignment entity owns one packer and
// reaches the program through AutoPackerHost. Render thread only, no locks.
//
// Messages (little-endian, from every link):
//   "AUTO_PACKER_VIDEO_MESSAGE"      12 bytes: u16 x0, x1, y0, y1 (1/65535 of the
//                                    video), u16 occupation (1/65535 of the
//                                    screen), u8 alignment id, u8 0
//   "AUTO_PACKER_VIEWPORT_MESSAGE"   8 bytes: i32 width, i32 height
//   "AUTO_PACKER_FIXED_ZIRODAVA_RESOLUTION_MESSAGE"  4 bytes: u16 width, height
//   "AUTO_PACKER_RESET_MESSAGE"      any payload
// A payload of another size (the reset aside) is ignored.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "config/panorama_video_settings.h"
#include "config/stream_settings.h"
#include "math/vec.h"
#include "services/video_packing/video_packing.h"
#include "utils/types.h"
#include "utils/uuid.h"

namespace Kavo {

inline constexpr const char* kPackerVideoMessage = "AUTO_PACKER_VIDEO_MESSAGE";
inline constexpr const char* kPackerViewportMessage = "AUTO_PACKER_VIEWPORT_MESSAGE";
inline constexpr const char* kPackerFixedResolutionMessage = "AUTO_PACKER_FIXED_ZIRODAVA_RESOLUTION_MESSAGE";
inline constexpr const char* kPackerResetMessage = "AUTO_PACKER_RESET_MESSAGE";

// One entry of the output alignment: a flat video, or a clone of one that
// shows its focus region (such a clone carries the id of the video it shows).
struct AutoPackerAlignmentEntry {
    i32 id = 0;
    bool focusRegion = false;
    Uuid uuid;
};

// A panorama video entity as the packer sees it.
struct AutoPackerVideo {
    Config::PanoramaVideoSettings* settings = nullptr; // edited in place
    std::string name;
    bool disabled = false;
    Vec2i frameSize{1, 1}; // stream 1's current picture, (1, 1) while unknown
};

// What the packer asks of the program (the output alignment, or a test).
class AutoPackerHost {
public:
    virtual ~AutoPackerHost() = default;
    virtual Uuid alignmentUuid() = 0;
    virtual std::vector<AutoPackerAlignmentEntry> alignmentEntries() = 0;
    // False when the uuid names no panorama video.
    virtual bool findVideo(const Uuid& uuid, AutoPackerVideo* out) = 0;
    // Messages of the name received before this frame, from every link.
    virtual i32 messageCount(const char* name) = 0;
    virtual std::vector<u8> message(const char* name, i32 index) = 0;
    virtual Vec2i maxZirodavaResolution() = 0;
    // The frame state's output size and the size the packer asks for.
    virtual Vec2i outputSize() = 0;
    virtual void requestOutputSize(Vec2i size) = 0;
    virtual void withdrawOutputSize() = 0;
    // Monotonic seconds (the process clock; tests step it).
    virtual r64 now() = 0;
};

// The encoder's size, or the scene-specific one of the active scene when
// the encoder asks for it and has an entry for that scene.
Vec2i get_max_zirodava_resolution(const Config::VideoEncoderSettings& encoder, i32 activeSceneId);

// How pack_and_apply chooses its target.
struct PackerMode {
    bool useCurrentOutput = true; // false: pack into fixedResolution
    Vec2i fixedResolution{0, 0};
};

class AutoPacker {
public:
    struct Crop {
        r32 left = 0.0f;
        r32 right = 0.0f;
        r32 up = 0.0f;
        r32 down = 0.0f;
    };
    // The search's entry, plus what a crop update writes beside the crop.
    struct VideoEntry : PackerVideoEntry {
        r32 circular = 0.0f;
        r32 vignettingCompensation = 0.0f;
        r32 vignettingLinearity = 0.5f;
    };
    struct CropUpdate {
        Crop crop;
        r32 circular = 0.0f;
        r32 vignettingCompensation = 0.0f;
        r32 vignettingLinearity = 0.5f;
    };
    using VideoTable = std::map<u8, VideoEntry>; // by alignment id

    // The host must outlive the packer.
    static std::unique_ptr<AutoPacker> create(AutoPackerHost* host);
    explicit AutoPacker(AutoPackerHost* host);

    // Once per frame, after applyCropUpdates. False only when it returned
    // early with at least 10 s since the last full update.
    bool update();
    // Writes the crops found last frame (when its packing succeeded) into
    // the first stream of each video.
    void applyCropUpdates();

    // The GUI's "Downscale" slider changed a video's auto_packer_downscale.
    void markSettingsChanged() { settingsChanged_ = true; }

    AutoPackerHost& host() { return *host_; }
    const VideoTable& videos() const { return videos_; }
    const std::map<u8, CropUpdate>& cropUpdates() const { return cropUpdates_; }
    Vec2i playerScreen() const { return playerScreen_; }
    bool useCurrentOutput() const { return useCurrentOutput_; }
    Vec2i fixedZirodavaResolution() const { return fixedZirodavaResolution_; }
    bool fullPackDone() const { return fullPackDone_; }
    bool settingsChanged() const { return settingsChanged_; }

private:
    void rebuildTable(const std::vector<AutoPackerAlignmentEntry>& entries, bool fullRepack, bool* changed);
    void refreshEntries(const std::vector<AutoPackerAlignmentEntry>& entries, bool* changed);
    void readViewport(bool* changed);
    void readFixedResolution();
    void readVideoMessages(i32 count, bool* changed);

    AutoPackerHost* host_;
    VideoTable videos_;
    std::map<u8, CropUpdate> cropUpdates_;
    Vec2i playerScreen_;
    bool useCurrentOutput_ = true;
    Vec2i fixedZirodavaResolution_{0, 0};
    r64 fixedResolutionStart_;
    r64 repackStart_;
    Uuid alignmentUuid_;
    bool fullPackDone_ = true;
    bool settingsChanged_ = false;
};

// Packs the table into the target chosen from the mode (the smaller of the
// two sizes, or the fixed one), writes position and scale into each video's
// (and focus clone's) `output_alignment_data` and requests the output size.
// False (nothing requested) when nothing fits or a rectangle names no entry.
bool pack_and_apply(AutoPackerHost& host, Vec2i maxResolution, Vec2i playerScreen, PackerMode mode,
                    const AutoPacker::VideoTable& table);

} // namespace Kavo
