#pragma once
// instance_video_capture: the live capture of one video stream of a panorama
// video, chosen by the stream's capture kind (`capture.impl`). Render thread.
#include <memory>

#include "modules/video_capture/video_capture.h"

namespace Kavo {

// Empty (error "Unable to lookup video stream with id: %d") when no video
// stream has the id; the first stream with the id counts. Kinds without a
// back-end in this build, and kinds this build cannot open, give a
// Kavo::VideoCaptureUnspecified; the stored kind is kept.
std::unique_ptr<VideoCaptureBase> instance_video_capture(CaptureEngine* engine, i32 streamId, CaptureOwner* owner,
                                                         Config::PanoramaVideoSettings& settings);

} // namespace Kavo
