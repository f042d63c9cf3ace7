/*
 * Maps a pixel format to a new transfer object of the matching class, which the caller owns. Each
 * case passes on the same engine, size and filter, so the classes differ only in how they treat
 * the format.
 */
#include "sync/image_transfer_factory.h"

#include "sync/image_transfer_bayer.h"
#include "sync/image_transfer_formats.h"
#include "utils/log.h"

namespace Kavo {

// The size is that of the source picture; ImageTransferConverting adds the padding that v210
// needs. A new format needs a case here and also a row in kFormats, because the
// ImageTransferConverting constructor dereferences the row it looks up.
std::unique_ptr<ImageTransfer> instance_image_transfer(ImageTransferHost* engine, VideoCaptureFormat format,
                                                       Vec2i size) {
    const TextureFilter filter = TextureFilter::LinearMipmap;
    switch (format) {
    case VideoCaptureFormat::rgb: return std::make_unique<ImageTransferRgb>(engine, size, filter, true);
    case VideoCaptureFormat::bgr: return std::make_unique<ImageTransferBgr>(engine, size, filter, true);
    case VideoCaptureFormat::yuv: return std::make_unique<ImageTransferYuv>(engine, size, filter, true);
    case VideoCaptureFormat::nv12: return std::make_unique<ImageTransferNv12>(engine, size, filter, true);
    case VideoCaptureFormat::yuyv: return std::make_unique<ImageTransferYuyv>(engine, size, filter, true);
    case VideoCaptureFormat::uyvy: return std::make_unique<ImageTransferUyvy>(engine, size, filter, true);
    case VideoCaptureFormat::mono16: return std::make_unique<ImageTransferMono16>(engine, size, filter, true);
    case VideoCaptureFormat::mono8: return std::make_unique<ImageTransferMono8>(engine, size, filter, true);
    case VideoCaptureFormat::rgba: return std::make_unique<ImageTransferRgba>(engine, size, filter, true);
    case VideoCaptureFormat::v210: return std::make_unique<ImageTransferV210>(engine, size, filter, true);
    case VideoCaptureFormat::bgra: return std::make_unique<ImageTransferBgra>(engine, size, filter, true);
    case VideoCaptureFormat::argb: return std::make_unique<ImageTransferArgb>(engine, size, filter, true);
    case VideoCaptureFormat::uyyvyy: return std::make_unique<ImageTransferUyyvyy>(engine, size, filter, true);
    // The three Bayer formats have classes of their own, since they need a demosaic and a pattern
    // setting on top of the plain conversion.
    case VideoCaptureFormat::raw: return std::make_unique<ImageTransferRaw>(engine, size, filter, true);
    case VideoCaptureFormat::raw16: return std::make_unique<ImageTransferRaw16>(engine, size, filter, true);
    case VideoCaptureFormat::raw10: return std::make_unique<ImageTransferRaw10>(engine, size, filter, true);
    case VideoCaptureFormat::invalid:
        // A project may name the invalid format: the input stays without a transfer.
        KAVO_LOG_ERROR("Invalid video capture format");
        return nullptr;
    // Reached without a log entry, unlike the invalid format above, so the caller has to test the
    // pointer in both cases.
    default: return nullptr;
    }
}

} // namespace Kavo
