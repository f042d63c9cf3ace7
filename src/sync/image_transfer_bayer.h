#pragma once
// Image transfers of raw Bayer mosaics, demosaiced on the GPU into RGB:
//   ImageTransferRaw    (8-bit)  and ImageTransferRaw16 (16-bit, samples
//     times `scale`): Malvar-He-Cutler or bilinear, then gamma;
//   ImageTransferRaw10  (10-bit packed, 4 pixels in 5 bytes): 14-bit integer
//     demosaic, then a tone map: the user curve with gamma, extended
//     Reinhard, a repeating range, or histogram equalisation from a
//     histogram the capture thread gathers (analyseFrame).
// Patterns (bayer_pattern): 0 "R G / G B", 1 "B G / G R", 2 "G B / R G".

#include <array>
#include <vector>

#include "sync/image_transfer_formats.h"
#include "utils/mutex.h"

namespace Kavo {

// --- Tone curve helpers (a cubic Bezier through four control points) ---
// True when a coordinate of a control point differs by 1.1920929e-4 or more.
bool curve_data_differs(const Config::CurveData& a, const Config::CurveData& b);
// y of the curve at x, found by bisection on the curve parameter.
r32 curve_data_evaluate_y(r32 x, const Config::CurveData& curve, i32 steps);
// The 16384-entry curve lookup (14-bit value to 8-bit output, gamma applied;
// a curve below 0 gives 0 instead of no value).
std::vector<u8> raw10_curve_lookup(const Config::CurveData& curve, r32 gamma);

// --- Raw10 histogram equalisation ---
inline constexpr i32 kRaw10Bins = 1024;
// Four 10-bit samples of one 5-byte group.
std::array<i32, 4> raw10_unpack(const u8 group[5]);
// The 256 thresholds (last bin of each output level) of one bin set.
std::array<i32, 256> raw10_equalisation_thresholds(const std::vector<i32>& bins);
// The 16384-entry lookup row of a threshold set.
std::vector<u8> raw10_lookup_row(const std::array<i32, 256>& thresholds);
// Counts the samples of a Raw10 frame into one (rgb false) or three bin
// sets (red, green, blue for pattern 0). Rows are read at the frame's
// stride, never past its plane; false for a frame whose plane cannot hold it.
bool raw10_gather_histogram(const Frame& frame, bool rgb, std::vector<i32> bins[3]);

class ImageTransferBayer : public ImageTransferConverting {
public:
    ImageTransferBayer(ImageTransferHost* engine, VideoCaptureFormat format, Vec2i size, TextureFilter textureFilter,
                       bool extras);

protected:
    void uploadSlot(FrameSlot& slot, const ImageTransferSettings& settings) override;
    void setUniforms(Shader& shader, const ImageTransferSettings& settings) override;
    // The pattern define of a pattern value (none for other values).
    static std::vector<std::string> patternDefines(i32 pattern);

    bool cachedHq = true;
    i32 cachedPattern = 0;
};

class ImageTransferRaw final : public ImageTransferBayer {
public:
    ImageTransferRaw(ImageTransferHost* engine, Vec2i size, TextureFilter textureFilter, bool extras)
        : ImageTransferBayer(engine, VideoCaptureFormat::raw, size, textureFilter, extras) {}
};

class ImageTransferRaw16 final : public ImageTransferBayer {
public:
    ImageTransferRaw16(ImageTransferHost* engine, Vec2i size, TextureFilter textureFilter, bool extras)
        : ImageTransferBayer(engine, VideoCaptureFormat::raw16, size, textureFilter, extras) {}
};

class ImageTransferRaw10 final : public ImageTransferBayer {
public:
    ImageTransferRaw10(ImageTransferHost* engine, Vec2i size, TextureFilter textureFilter, bool extras);

    struct Histogram {
        bool enabled = false;
        bool rgb = false;
        bool computedRgb = false;
        std::vector<i32> bins[3];
    };
    // A copy of the gathered histogram (for panels and tests).
    Histogram copyHistogram() { return histogram.copy(); }

protected:
    bool analyseSlotFrame(const Frame& frame) override;
    void uploadSlot(FrameSlot& slot, const ImageTransferSettings& settings) override;
    void setUniforms(Shader& shader, const ImageTransferSettings& settings) override;

private:
    void buildShader();
    void uploadCurve();

    Texture curveLookup; // Red 16384 x 1
    Texture rgbLookup;   // Red 16384 x 3
    Mutex<Histogram> histogram{"ImageTransferRaw10::histogram"};
    i32 cachedMode = 0;
    bool cachedLutRgb = false;
    Config::CurveData cachedCurve;
    r32 cachedGamma = 1.0f;
};

} // namespace Kavo
