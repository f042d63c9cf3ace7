#pragma once
// kavovideosink: the program's own GStreamer video sink. It ends every
// pipeline of the GStreamer capture and hands each buffer, on the pipeline's
// streaming thread, to that capture: raw pictures in system memory into its
// image transfer (one copy into a transfer slot; NVMM buffers are mapped the
// same way), RGBA pictures in CUDA memory to its CUDA-memory transfer
// without a copy (the buffer stays referenced until the transfer releases
// it), coded pictures (H.264,
// H.265, JPEG) with their frame metadata into its hardware-decoder transfer,
// and every picture to its frame cache manager. Caps that differ from what
// the capture expects are reported back once (requestFormatChange) and the
// buffers are dropped until the capture rebuilds the pipeline.
//
// The element is registered statically in the process (register_kavo_video_sink,
// after gst_init) and found by name by gst_parse_launch. Property
// "forward-every-nth-frame" (1 = every buffer, n = buffers 0, n, 2n...).
#include <memory>

#include "types/frame.h"
#include "utils/types.h"

typedef struct _GstElement GstElement;

namespace Kavo {

class ImageTransferThreadedApi;
class ImageTransferHwDecThreadedApi;
class ImageTransferCudaMemoryThreadedApi;
class FrameCacheManager;

// What the sink needs of its capture. Called on the streaming thread.
class KavoVideoSinkTarget {
public:
    virtual ~KavoVideoSinkTarget() = default;
    // Producer side of the capture's image transfer; null when it has none.
    virtual ImageTransferThreadedApi* getThreadedApi() = 0;
    virtual std::shared_ptr<FrameCacheManager> getFrameCacheManager() = 0;
    virtual i32 getStreamId() = 0;
    // memoryKind: 0 system memory, 1 NVMM, 2 CUDA memory.
    virtual void requestFormatChange(i32 width, i32 height, VideoCaptureFormat format, i32 memoryKind) = 0;
};

struct KavoVideoSinkConfig {
    ImageTransferHwDecThreadedApi* decoderInput = nullptr; // coded video; may be null
    KavoVideoSinkTarget* target = nullptr;
    i32 width = 0;
    i32 height = 0;
    VideoCaptureFormat format = VideoCaptureFormat::invalid;
    bool extractSei = true;
    i32 memoryKind = 0;
    // RGBA pictures in CUDA memory (memory kind 2); may be null.
    ImageTransferCudaMemoryThreadedApi* cudaInput = nullptr;
};

// Once per process after gst_init; false (logged "Failed to register
// kavovideosink") when the element could not be registered. Later calls
// return the first result.
bool register_kavo_video_sink();
// True when the element is an instance of kavovideosink.
bool is_kavo_video_sink(GstElement* element);
// Before the pipeline plays: clears a pending format change and stores the values.
void kavo_video_sink_configure(GstElement* sink, const KavoVideoSinkConfig& config);
// Buffers the sink had no path for (CUDA memory without a CUDA transfer, a
// CUDA mapping that failed), counted since the element was made; the first
// of them is logged.
u64 kavo_video_sink_unhandled_buffers(GstElement* sink);

// The pad template's caps text.
extern const char* const kavo_video_sink_caps;

} // namespace Kavo
