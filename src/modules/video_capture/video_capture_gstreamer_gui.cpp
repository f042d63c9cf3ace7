/*
 * Supplies an empty stream panel, so calling it has no effect.
 */
#include "modules/video_capture/video_capture_gstreamer.h"
namespace Kavo {
void VideoCaptureGstreamer::drawStreamGui(Config::PanoramaVideoStream*) {}
}
