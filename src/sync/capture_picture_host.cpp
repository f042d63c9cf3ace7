/*
 * Converts to the base where ImageTransferHost is a complete type.
 */
#include "sync/capture_picture_host.h"

#include "sync/image_transfer_host.h"

namespace Kavo {

CapturePictureHost* capture_picture_host(ImageTransferHost* host) {
    return host;
}

} // namespace Kavo
