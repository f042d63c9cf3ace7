#pragma once
// Kavo::GpuDropDetector: finds out on the GPU whether an input's picture
// still changes, and paints a "No Signal" card into the input's texture when
// nothing changed for longer than the stream's `black_frame_timeout_ms`
// (milliseconds; negative switches the detector off). Every image transfer
// calls update right after its upload step, on the render thread.
//
// Each new frame starts one compute dispatch over tiles of 256 x 8 pixels,
// held back to the host's end of the frame (ImageTransferHost::atFrameEnd)
// so that it does not delay the picture on its way to the output:
// a random eighth of each tile's pixels is summed, and a tile changed when
// the pixels the previous dispatch sampled sum differently now. The result
// is read one update later from a persistently mapped buffer (bounded fence
// wait), or at once when the new frame would otherwise go under the card.
// Eight consecutive dispatches sample every pixel of a tile once.

#include <array>
#include <functional>
#include <memory>

#include "graphics/texture/texture.h"
#include "sync/image_transfer_api.h"

namespace Kavo {

class ImageTransferHost;

// The eight sample tables: entry 32 r + k of table t is the column (0..255)
// of the k-th sample of tile row r; across the tables every column of every
// row occurs once. random: uniform in [0, 1).
using DropDetectorSampleTables = std::array<std::array<u32, 256>, 8>;
DropDetectorSampleTables drop_detector_sample_tables(r32 (*random)());

// The GUI's switch: on sets the timeout to 200 ms, off to -1.
void drop_detector_set_enabled(ImageTransferSettings& settings, bool enabled);

// The detector's clock: seconds on a monotonic clock (time_now_seconds unless
// set, e.g. by a test).
using DropDetectorClock = std::function<r64()>;

class GpuDropDetector {
public:
    static std::unique_ptr<GpuDropDetector> create(ImageTransferHost* engine);
    // Measures from now on with `clock` (an empty one: the process clock); the
    // picture counts as changed at the switch.
    void setClock(DropDetectorClock clock);
    ~GpuDropDetector();
    GpuDropDetector(const GpuDropDetector&) = delete;
    GpuDropDetector& operator=(const GpuDropDetector&) = delete;

    void update(Texture texture, const ImageTransferSettings& settings, bool newFrame);
    void drawGui(ImageTransferSettings& settings);
    // Detector-clock time (ns) of the last detected change.
    i64 getLastChangeTime() const;
    u64 getClockNanos() const;
    r64 getClockStart() const;
    // False while the detector is off, and once nothing changed for the timeout.
    bool isSignalPresent(const ImageTransferSettings& settings) const;
    // Paints the overlay into the texture now.
    void drawNoSignal(Texture texture);
    // Whether the card's text (and the renderer that draws it) exists: made
    // by the first card painted, never by a picture that keeps changing.
    bool hasCardText() const;

    struct Impl;

private:
    explicit GpuDropDetector(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl;
};

} // namespace Kavo
