#pragma once
// One CPU copy of a capture's current picture (CaptureImage), its read-back
// from the GPU, its conversion into the three-channel 8-bit matrix every
// detector of the calibration takes, and the grey mask outside a stream's
// crop. Matrices keep the texture's component order (red, green, blue);
// a BGRA texture is reordered to that order rather than refused.

#include <vector>

#include <opencv2/core.hpp>

#include "config/panorama_video_settings.h"
#include "utils/types.h"

namespace Kavo {

class CapturePictureSource;

struct CaptureImage {
    i32 id = -1; // stream id; -1 while empty
    i32 width = 0;
    i32 height = 0;
    i32 stride = 0;       // bytes per row
    std::vector<u8> pixels; // height x stride
    i32 format = 0;       // TextureFormat: 3 RGB, 1 RGBA, 2 BGRA; 0 while empty
};

// Reads the current texture of every capture (as its stream shows it), one
// record per capture in order; a capture without picture or stream gives an
// empty record. Render thread (synchronous GL reads).
std::vector<CaptureImage> download_capture_images(std::vector<Config::PanoramaVideoStream*> streams,
                                                  const std::vector<CapturePictureSource*>& captures);

// A CV_8UC3 matrix owning its data; empty for an empty or malformed record
// (unsupported format, stride or size inconsistent with the pixels).
cv::Mat capture_image_to_mat(const CaptureImage& image);

// Paints everything outside the crop rectangle and circle grey (51, 51, 51).
void mask_outside_crop(const CaptureImage& image, const Config::CropData& crop, cv::Mat* mat);

} // namespace Kavo
