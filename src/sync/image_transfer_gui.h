#pragma once
// The panels of the image transfers, drawn in the input's property panel of
// a panorama video (render thread, inside an ImGui window): the common part
// every raw transfer ends with (image filter, drop detector, frame group
// coherence) and the own widgets of the formats that have settings (colour
// format, deinterlace, grey mapping, Bayer pattern, Raw10 shader).
#include <memory>

#include "sync/image_transfer_api.h"

namespace Kavo {

class GpuDropDetector;
class ImageFilter;
class ImageTransferHost;

// The image filter's section (when the transfer has a filter) on the
// settings' `apply_filter` and `filter`, then the drop detector's section
// (when it has one).
void draw_image_filter_and_drop_detector_gui(const ImageFilter* filter, GpuDropDetector* detector,
                                             ImageTransferSettings& settings);
// The "Frame Group Coherence" section; the master choice lists the host's
// video captures.
void draw_frame_group_coherence_gui(ImageTransferHost* host, ImageTransferSettings& settings);
// "Color Format" over the four YCbCr formats.
bool draw_color_format_combo(ImageTransferSettings& settings);
// The own widgets of a raw format, drawn before the common part.
void draw_image_transfer_format_gui(VideoCaptureFormat format, ImageTransferSettings& settings);

} // namespace Kavo
