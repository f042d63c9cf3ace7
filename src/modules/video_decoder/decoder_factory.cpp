/*
 * Maps the GPU vendor and the preferred API to a decoder kind, then creates that decoder. Only the
 * NVDEC path goes on to the software decoder when it yields nothing usable; the other paths return
 * whatever their create gave.
 */
#include "modules/video_decoder/decoder_factory.h"

#include <atomic>

#include "modules/video_decoder/msdk/msdk_decoder.h"
#include "modules/video_decoder/nvdec/nvdec.h"
#include "modules/video_decoder/software_video_decoder.h"
#include "utils/kavo_assert.h"
#include "utils/log.h"

namespace Kavo {

VideoDecoderKind choose_video_decoder(GpuVendor vendor, i32 preferredHwdecApi) {
    // Checked ahead of the switch, so a setting outside 0 to 3 ends the process for every vendor,
    // even those whose result does not depend on it.
    if (preferredHwdecApi < 0 || preferredHwdecApi > 3) {
        dump_core_and_abort("Invalid enum value");
    }
    const bool d3d11 = preferredHwdecApi == static_cast<i32>(PreferredHwdecApi::D3d11);
    switch (vendor) {
    case GpuVendor::Nvidia: return d3d11 ? VideoDecoderKind::Software : VideoDecoderKind::Nvdec;
    case GpuVendor::Intel: return d3d11 ? VideoDecoderKind::Software : VideoDecoderKind::Intel;
    case GpuVendor::Amd:
    case GpuVendor::Other: return VideoDecoderKind::Software;
    }
    dump_core_and_abort("Invalid enum value");
}

std::unique_ptr<Decoder> instance_video_decoder(ImageTransferHost* engine, i32 codec, i32 textureFilter,
                                                DecoderNotifyCallback notify, void* notifyContext) {
    const VideoDecoderKind kind = choose_video_decoder(engine->getGpuVendor(), engine->getPreferredHwdecApi());
    switch (kind) {
    case VideoDecoderKind::Nvdec: {
        std::unique_ptr<Decoder> nvdec = Nvdec::create(engine, codec, textureFilter, notify, notifyContext);
        // The pointer is tested first because create may return empty. A decoder that exists but
        // is not valid is destroyed on leaving this case, before the software decoder is created.
        if (nvdec && nvdec->isValid()) {
            return nvdec;
        }
        // The same program runs with and without a working driver: without
        // one, coded inputs decode in software rather than not at all.
        static std::atomic<bool> logged{false};
        // exchange returns the previous value: the first caller gets false and logs, later ones
        // get true and stay silent. NVDEC itself is still tried again on each call.
        if (!logged.exchange(true)) {
            KAVO_LOG_WARN("NVDEC cannot decode on this machine (see above); coded video is decoded in software");
        }
        break;
    }
    // Returned without a validity check, so an empty result reaches the caller.
    case VideoDecoderKind::Intel: return MsdkDecoder::create(engine, codec, textureFilter, notify, notifyContext);
    case VideoDecoderKind::Software: break;
    }
    return SoftwareVideoDecoder::create(engine, codec, textureFilter, notify, notifyContext);
}

} // namespace Kavo
