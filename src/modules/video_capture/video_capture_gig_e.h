#pragma once
// Kavo::VideoCaptureGigE (kind gig_e): one panorama video stream fed by one
// GigE Vision camera, with no vendor software. Each update picks the camera by
// serial from discovery, claims it, drives its command channel, opens the
// stream socket (exclusive: the camera streams to it; monitor: the multicast
// group another controller set) and restarts everything when the camera, the
// adapter or the settings change or the stream stalls for over 2 s. The
// thread "GigE Capture <ip>" copies each assembled frame into the transfer.

#include <memory>
#include <string>
#include <vector>

#include "modules/video_capture/video_capture.h"

namespace Kavo {

class GigECommandChannel;
enum class GigEChannelState : i32; // gige/gig_e_command_channel.h
struct GigEDeviceInfo;
struct GvspFrameStats;

class VideoCaptureGigE final : public VideoCaptureBase {
public:
    // owner may be null (no frame cache managers are handed out again then).
    VideoCaptureGigE(CaptureEngine* engine, const Config::PanoramaVideoStream* stream, CaptureOwner* owner);
    ~VideoCaptureGigE() override;

    void update(const CaptureUpdateParams& params, Config::PanoramaVideoStream* stream) override;
    void setBrightnessAutoTarget(i32 target) override;
    const char* getName() override { return "GigE"; }
    // The stream panel (video_capture_gig_e_gui.cpp).
    void drawStreamGui(Config::PanoramaVideoStream* stream) override;

    // The stream's feature settings as of the last update (a master camera's
    // settings for the captures that follow it).
    const Config::GenicamSettings& getGenicamCopy() const;
    // The command channel's state; Initial while no camera is selected.
    GigEChannelState getChannelState() const;
    // Frames delivered into the transfer since creation.
    i64 getDeliveredFrames() const;
    // Restart sequences run since creation (selection, settings, stalls, panel).
    i64 getRestarts() const;
    // How often another camera than the one meant answered at its address
    // (each time let go of, never driven).
    i64 getWrongCameras() const;
    // The GVSP assembly's counts since the last reset (the panel's "Reset Stats").
    struct StreamCounts {
        i32 issued = 0;
        i32 incomplete = 0;
        i32 dropped = 0;
    };
    StreamCounts getStreamCounts() const;

    struct Impl;

private:
    // The steps of update, in order (video_capture_gig_e.cpp).
    void applyStreamSettings(Config::PanoramaVideoStreamVideo& video, Config::PanoramaVideoStreamCaptureVideoGigE& g);
    void replaceTransfer(const Config::PanoramaVideoStreamVideo& video, VideoCaptureFormat format);
    // Whether a camera of the stream's serial is selected (claimed anew when
    // none was or the serial changed).
    bool selectCamera(const Config::PanoramaVideoStreamCaptureVideoGigE& g, r64 now);
    // Whether the camera calls for a restart; stallGap: the seconds without a
    // frame when a stall does.
    bool restartWanted(Config::PanoramaVideoStreamCaptureVideoGigE& g, const GigEDeviceInfo& camera, bool exclusive,
                       r64 now, r64* stallGap);
    void restartCapture(const Config::PanoramaVideoStreamCaptureVideoGigE& g, const GigEDeviceInfo& camera,
                        bool exclusive, r64 stallGap);
    void joinMonitorGroup(const Config::PanoramaVideoStreamCaptureVideoGigE& g, const GigEDeviceInfo& camera);
    void stepCommandChannel(Config::PanoramaVideoStreamCaptureVideoGigE& g, const GigEDeviceInfo& camera, r64 now);

    std::unique_ptr<Impl> impl_;
};

// A preset of the panel's "Template" combo: a name and complete settings.
struct GigEStreamTemplate {
    std::string name;
    Config::GenicamSettings settings;
};
// "Empty", "IDS Master", "IDS Slave", "IDS Free Running" (built on every call).
std::vector<GigEStreamTemplate> gige_stream_templates();

// One entry of the "Settings Master" combo: the owner's other GigE captures
// (the master is looked up among the owner's captures only).
struct GigEMasterCandidate {
    std::string key;   // "<scene>@<entity>:<stream id>"
    Uuid uuid;         // the capture's uuid
    std::string shown; // key + " (" + capture name + ")"
};
std::vector<GigEMasterCandidate> gige_settings_master_candidates(VideoCaptureGigE& self, CaptureOwner* owner);

// Incomplete and dropped frames in percent of issued + dropped (0 while
// nothing was issued).
struct GigEFrameStatsPercent {
    r64 incomplete = 0.0;
    r64 dropped = 0.0;
};
GigEFrameStatsPercent gige_frame_stats_percent(const GvspFrameStats& stats);

} // namespace Kavo
