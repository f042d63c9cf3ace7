#pragma once
// instance_image_transfer: the image transfer of a pixel format, built with
// texture filter "linear with mipmaps" and extras (image filter, drop
// detector). Render thread only.

#include <memory>

#include "sync/image_transfer.h"

namespace Kavo {

// Empty for the invalid format (logged: the caller works without a
// transfer) and for values outside the enum.
std::unique_ptr<ImageTransfer> instance_image_transfer(ImageTransferHost* engine, VideoCaptureFormat format,
                                                       Vec2i size);

} // namespace Kavo
