/*
 * Turns a stream id into a capture object in three steps: find the stream in the settings, read
 * its capture kind, construct the matching class. The kind switch leaves the result empty whenever
 * it has nothing to construct, and one shared fallback after it fills that gap. A caller therefore
 * gets null only for an unknown id, while an unusable kind still yields an object it can hold.
 */
#include "modules/video_capture/video_capture_factory.h"

#include "config/panorama_video_settings_helpers.h"
#include "modules/video_capture/video_capture_clone.h"
#include "modules/video_capture/video_capture_dshow.h"
#include "modules/video_capture/video_capture_encoder_test.h"
#include "modules/video_capture/video_capture_ffmpeg.h"
#include "modules/video_capture/video_capture_gig_e.h"
#include "modules/video_capture/video_capture_gstreamer.h"
#include "modules/video_capture/video_capture_ids.h"
#include "modules/video_capture/video_capture_image.h"
#include "modules/video_capture/video_capture_lltp.h"
#include "modules/video_capture/video_capture_ndi.h"
#include "modules/video_capture/video_capture_lucid.h"
#include "modules/video_capture/video_capture_plugin.h"
#include "modules/video_capture/video_capture_raw_recording.h"
#include "modules/video_capture/video_capture_rtp.h"
#include "modules/video_capture/video_capture_rtsp.h"
#include "modules/video_capture/video_capture_spout.h"
#include "modules/video_capture/video_capture_spinnaker.h"
#include "modules/video_capture/video_capture_unspecified.h"
#include "utils/log.h"

namespace Kavo {

using Kind = Config::PanoramaVideoStreamCaptureVideoType;

// The caller owns the result. Construction need not begin capturing: the FFmpeg capture only notes
// its auto_start setting here and launches its reader thread from a later update().
std::unique_ptr<VideoCaptureBase> instance_video_capture(CaptureEngine* engine, i32 streamId, CaptureOwner* owner,
                                                         Config::PanoramaVideoSettings& settings) {
    Config::PanoramaVideoStream* stream = nullptr;
    for (Config::PanoramaVideoStream* candidate : get_panorama_video_streams(settings)) {
        if (candidate->id == streamId) {
            stream = candidate;
            break;
        }
    }
    // This return must precede the kind lookup, which dereferences stream, as does the fallback at
    // the end.
    if (stream == nullptr) {
        KAVO_LOG_ERROR("Unable to lookup video stream with id: %d", streamId);
        return nullptr;
    }
    const Kind kind = stream_capture_kind(*stream);
    std::unique_ptr<VideoCaptureBase> capture;
    if (!is_capture_kind_available(kind)) {
        // get_panorama_video_streams has logged why; the stored kind stays.
    } else {
        switch (kind) {
        // Leaves capture empty without logging, since having no input chosen is a normal state;
        // the fallback below supplies the object.
        case Kind::unspecified: break;
        case Kind::lltp: capture = std::make_unique<VideoCaptureLltp>(engine, stream); break;
        case Kind::gstreamer: capture = std::make_unique<VideoCaptureGstreamer>(engine, stream, owner); break;
        case Kind::ffmpeg:
            // Runs from the capture's update() after a format change, once the new image transfer
            // is set and before the reader restarts. The lambda holds a plain copy of the owner
            // pointer, so a non-null owner must outlive the capture.
            capture = std::make_unique<VideoCaptureFfmpeg>(engine, stream, [owner] {
                if (owner != nullptr) {
                    owner->updateFrameCacheManagers();
                }
            });
            break;
        case Kind::rtp: capture = std::make_unique<VideoCaptureRtp>(engine, stream); break;
        case Kind::rtsp: capture = std::make_unique<VideoCaptureRtsp>(engine, stream); break;
        case Kind::clone: capture = VideoCaptureClone::create(engine, stream, owner); break;
        case Kind::encoder_test: capture = std::make_unique<VideoCaptureEncoderTest>(engine, stream); break;
        case Kind::plugin: capture = std::make_unique<VideoCapturePlugin>(engine, stream, owner); break;
        case Kind::dshow:
            // Here and for ndi the engine is dereferenced during the switch itself, so it must not
            // be null for these two kinds.
            capture = std::make_unique<VideoCaptureDshow>(engine, stream, owner, engine->getDshowDeviceList());
            break;
        case Kind::ndi:
            capture = std::make_unique<VideoCaptureNdi>(engine, stream, owner, engine->getNdiDeviceList());
            break;
        case Kind::spout: capture = std::make_unique<VideoCaptureSpout>(engine, stream); break;
        case Kind::nvdec: capture = std::make_unique<VideoCaptureHwDecode>(engine, stream); break;
        case Kind::image: capture = std::make_unique<VideoCaptureImage>(engine, stream); break;
        case Kind::ids: capture = std::make_unique<VideoCaptureIds>(engine, stream, owner); break;
        case Kind::raw_recording: capture = std::make_unique<VideoCaptureRawRecording>(engine, stream, owner); break;
        case Kind::spinnaker: capture = std::make_unique<VideoCaptureSpinnaker>(engine, stream, owner); break;
        case Kind::lucid: capture = std::make_unique<VideoCaptureLucid>(engine, stream, owner); break;
        case Kind::gig_e: capture = std::make_unique<VideoCaptureGigE>(engine, stream, owner); break;
        case Kind::virtual_camera:
        case Kind::video_composition:
            // Their entities make these captures; a hand-edited project gets the empty input.
            KAVO_LOG_ERROR("Unexpected input type - should not come here");
            break;
        default:
            // Only values from 0 to Kind::lucid without a case of their own are named in a
            // warning. A stored value of -1, for example, fails the first test and reaches the
            // fallback silently, without its name being looked up.
            if (static_cast<i32>(kind) >= 0 && kind <= Kind::lucid) {
                KAVO_LOG_WARN("Stream %d: %s input is not available in this build", streamId,
                              Config::panorama_video_stream_capture_video_type_name(kind));
            }
            break;
        }
    }
    // Every path that constructed nothing meets here: an unavailable kind, unspecified, the two
    // entity-made kinds and the default case. A new case that can fail may simply leave capture
    // empty.
    if (capture == nullptr) {
        capture = std::make_unique<VideoCaptureUnspecified>(engine, stream);
    }
    return capture;
}

} // namespace Kavo
