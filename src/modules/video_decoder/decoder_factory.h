#pragma once
// instance_video_decoder: the one place decoders are made, chosen by the GPU
// vendor and the `preferred_hwdec_api` application setting. Render thread.
//
//   vendor   preference         decoder
//   NVIDIA   d3d11              Direct3D 11 slot
//   NVIDIA   other              NVDEC
//   Intel    d3d11              Direct3D 11 slot
//   Intel    other              Intel media
//   other    any                Direct3D 11 slot
// The Direct3D 11 slot is Kavo::SoftwareVideoDecoder on this platform. The
// decoder made is exactly what its create returned (no fall-back to another
// kind); NVDEC runs over the CUDA and CUVID stand-ins without a driver.

#include <memory>

#include "modules/video_decoder/decoder.h"
#include "sync/image_transfer_host.h"

namespace Kavo {

enum class VideoDecoderKind : i32 { Nvdec = 0, Intel = 1, Software = 2 };

// The table above; an unknown vendor or preference value ends the process ("Invalid enum value").
VideoDecoderKind choose_video_decoder(GpuVendor vendor, i32 preferredHwdecApi);

// Empty when the chosen decoder refused to start.
std::unique_ptr<Decoder> instance_video_decoder(ImageTransferHost* engine, i32 codec, i32 textureFilter,
                                                DecoderNotifyCallback notify, void* notifyContext);

} // namespace Kavo
