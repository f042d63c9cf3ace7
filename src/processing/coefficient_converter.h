#pragma once
// Lens coefficients of a rectilinear (pinhole) camera: the five k of the
// engine's theta polynomial r(theta) = k0 t + k1 t^2 + ... + k4 t^5 (half image
// heights, see config/camera_rig_settings.schema) that image the scene like a
// pinhole camera of horizontal field of view F and aspect ratio A = width /
// height, i.e. r(theta) ~ A tan(theta) / tan(F / 2). Fitted by least squares
// over rays from the edge of the field of view down to the optical axis.
// Stateless; runs on and blocks the calling thread.

#include <array>

#include "utils/option.h"
#include "utils/types.h"

namespace Kavo {

// F in degrees across the image width. F <= 0 gives the start values
// (1, 0, 0, 0, 0) (no sample to fit). A field of view of 180 degrees or more
// has no rectilinear image, and an aspect ratio that is not a positive finite
// number none either: both are refused with an error line and no result.
Option<std::array<r32, 5>> convert_fov_to_coefficients(r32 fovDegrees, r32 aspect);

} // namespace Kavo
