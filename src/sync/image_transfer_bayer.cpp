/*
 * Converts Bayer pictures to RGB, and for raw10 also maps 10-bit samples to 8 bits through lookup
 * textures or shader formulas chosen by the colour mode. Free functions build the lookup bytes on
 * the CPU, from a Bezier curve or from a histogram, and the classes upload them and rebuild
 * shaders when a cached setting changes. In histogram mode the two threads work in turn: the
 * render thread enables gathering, the analysis step fills the bins under the histogram lock, and
 * a later upload turns them into a lookup.
 */
#include "sync/image_transfer_bayer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "graphics/shader/shader.h"
#include "utils/kavo_assert.h"

namespace Kavo {

// --- Curve ---

bool curve_data_differs(const Config::CurveData& a, const Config::CurveData& b) {
    // Compares the control points with a small tolerance, so that rounding noise in the settings
    // does not cause the whole lookup to be rebuilt.
    const Vec2 pa[4] = {a.p1, a.p2, a.p3, a.p4};
    const Vec2 pb[4] = {b.p1, b.p2, b.p3, b.p4};
    for (int i = 0; i < 4; ++i) {
        if (std::abs(pa[i].x - pb[i].x) >= 1.1920929e-4f || std::abs(pa[i].y - pb[i].y) >= 1.1920929e-4f) {
            return true;
        }
    }
    return false;
}

// Evaluates one coordinate of a cubic Bezier curve by repeated interpolation. For 0, 0, 1, 1 at u
// = 0.5 the first round gives 0, 0.5, 1, the second 0.25, 0.75, and the result is 0.5.
static r32 bezier(r32 p0, r32 p1, r32 p2, r32 p3, r32 u) {
    const r32 a = p0 + (p1 - p0) * u, b = p1 + (p2 - p1) * u, c = p2 + (p3 - p2) * u;
    const r32 d = a + (b - a) * u, e = b + (c - b) * u;
    return d + (e - d) * u;
}

// The curve gives x and y as functions of u, so u is found by bisection on x and then used for y.
// This needs x to rise with u between the end points. Eight steps narrow u to an interval of
// 1/256, and its midpoint is used.
r32 curve_data_evaluate_y(r32 x, const Config::CurveData& c, i32 steps) {
    if (x <= 0.0f) {
        return c.p1.y;
    }
    if (x >= 1.0f) {
        return c.p4.y;
    }
    r32 low = 0.0f, high = 1.0f, u = 0.5f;
    for (i32 i = 0; i < steps; ++i) {
        if (x > bezier(c.p1.x, c.p2.x, c.p3.x, c.p4.x, u)) {
            low = u;
        } else {
            high = u;
        }
        u = (low + high) / 2.0f;
    }
    return bezier(c.p1.y, c.p2.y, c.p3.y, c.p4.y, u);
}

std::vector<u8> raw10_curve_lookup(const Config::CurveData& curve, r32 gamma) {
    // A gamma of zero or less counts as 1, which avoids a division by zero below.
    const r32 g = gamma > 0.0f ? gamma : 1.0f;
    std::vector<u8> lookup(16384);
    for (i32 i = 0; i < 16384; ++i) {
        // A control point dragged below the area would give a negative base (no real power).
        const r32 y = std::clamp(curve_data_evaluate_y(static_cast<r32>(i) / 16384.0f, curve, 8), 0.0f, 1.0f);
        // With y = 0.5 and gamma 2 this gives 0.7071, which is stored as 180.
        const r32 e = std::pow(y, 1.0f / g);
        lookup[static_cast<size_t>(i)] = static_cast<u8>(std::clamp(std::floor(e * 255.0f + 0.5f), 0.0f, 255.0f));
    }
    return lookup;
}

// --- Histogram ---

std::array<i32, 4> raw10_unpack(const u8 b[5]) {
    // Four 10-bit samples are packed into five bytes, lowest bits first, so sample j takes its
    // bits from bytes j and j + 1. Bytes 255, 3, 0, 0, 0 give 1023, 0, 0, 0, and a second byte of
    // 4 would give a second sample of 1.
    return {b[0] + (b[1] & 3) * 256, (b[1] >> 2) + (b[2] & 15) * 64, (b[2] >> 4) + (b[3] & 63) * 16,
            (b[3] >> 6) + b[4] * 4};
}

// Splits the codes into 256 levels holding about equally many samples; entry s is the last code of
// level s. Thresholds are placed alternately from the dark and the bright end, and after each one
// the target step is recomputed from the samples and levels that remain, so one very full bin does
// not starve the levels after it.
std::array<i32, 256> raw10_equalisation_thresholds(const std::vector<i32>& bins) {
    constexpr i32 N = kRaw10Bins;
    std::vector<i64> c(N);
    i64 sum = 0;
    for (i32 k = 0; k < N; ++k) {
        // Bins missing from a short or still empty vector count as zero.
        sum += k < static_cast<i32>(bins.size()) ? bins[static_cast<size_t>(k)] : 0;
        c[static_cast<size_t>(k)] = sum;
    }
    auto C = [&](i32 k) { return c[static_cast<size_t>(k)]; };
    const i64 total = C(N - 1);
    std::array<i32, 256> t{};
    t[255] = N - 1;
    i32 lo = 0, loSlot = 0, hi = N - 2, hiSlot = 254;
    i64 loCount = 0, hiCount = total, step = total / 256;
    while (loSlot < hiSlot) {
        i32 k = lo;
        for (; k + 1 < hi; ++k) {
            const i64 d = C(k + 1) - loCount;
            // Stops at k when the next bin would pass the target and k is at least as close to it.
            // With a step of 100, 90 samples up to k and 130 up to k + 1, k is 10 off against 30
            // and is taken.
            if (d > step && std::llabs(loCount + step - C(k)) <= d - step) {
                t[static_cast<size_t>(loSlot)] = k;
                loSlot += 1;
                loCount = C(k);
                // The loop condition leaves at least one level between the two ends, so the
                // divisor here and in the mirrored search below is not zero.
                step = (hiCount - loCount) / (hiSlot - loSlot + 1);
                break;
            }
        }
        lo = k + 1;
        if (lo >= hi || loSlot >= hiSlot) {
            break;
        }
        i32 m = hi;
        // The same search from the bright end, with counts measured downwards from hiCount.
        for (; m - 1 > lo; --m) {
            const i64 d = hiCount - C(m - 1);
            if (d > step && std::llabs(C(m) - hiCount + step) <= d - step) {
                t[static_cast<size_t>(hiSlot)] = m;
                hiSlot -= 1;
                hiCount = C(m);
                step = (hiCount - loCount) / (hiSlot - loSlot + 1);
                break;
            }
        }
        hi = m - 1;
        if (lo >= hi) {
            break;
        }
    }
    // Levels left over when the two searches meet share one threshold. With no samples at all,
    // this sets entries 0 to 254 to N - 2.
    for (i32 s = loSlot; s <= hiSlot; ++s) {
        t[static_cast<size_t>(s)] = hi;
    }
    return t;
}

std::vector<u8> raw10_lookup_row(const std::array<i32, 256>& t) {
    std::vector<u8> row(16384);
    i32 level = 0;
    size_t cursor = 0;
    for (i32 p = 0; p < 16384; ++p) {
        // Sixteen entries belong to one code, and the level rises by at most one per entry. If the
        // first two thresholds are both 10, entry 176, the first of code 11, gets level 1 and
        // entry 177 gets level 2.
        if (cursor < 255 && t[cursor] < p / 16) {
            level += 1;
            cursor += 1;
        }
        row[static_cast<size_t>(p)] = static_cast<u8>(std::min(level, 255));
    }
    return row;
}

bool raw10_gather_histogram(const Frame& frame, bool rgb, std::vector<i32> bins[3]) {
    if (frame.format != VideoCaptureFormat::raw10 || !frame_planes_hold_layout(frame)) {
        return false;
    }
    // Without rgb only the first set is cleared and filled; the other two keep what they held.
    for (int i = 0; i < (rgb ? 3 : 1); ++i) {
        bins[i].assign(kRaw10Bins, 0);
    }
    const i64 rowBytes = (static_cast<i64>(frame.width) * 5) / 4;
    for (i32 y = 0; y < frame.height; ++y) {
        const u8* row = frame.planes[0] + static_cast<i64>(y) * frame.strides[0];
        for (i64 g = 0; 5 * g < rowBytes; ++g) {
            u8 group[5] = {0, 0, 0, 0, 0};
            const i64 n = std::min<i64>(5, rowBytes - 5 * g);
            std::copy(row + 5 * g, row + 5 * g + n, group);
            const std::array<i32, 4> s = raw10_unpack(group);
            for (i32 j = 0; j < 4; ++j) {
                // Only samples whose bits lie inside the row, and only pixels of the picture.
                if (j + 1 >= n || 4 * g + j >= frame.width) {
                    continue;
                }
                i32 set = 0;
                if (rgb) {
                    const bool even = (y & 1) == 0;
                    // Set 0 takes even columns of even rows, set 2 odd columns of odd rows, and
                    // set 1 both remaining positions. j can stand for the column because every
                    // group starts at a multiple of four.
                    set = even ? ((j & 1) == 0 ? 0 : 1) : ((j & 1) == 0 ? 1 : 2);
                }
                bins[set][static_cast<size_t>(s[static_cast<size_t>(j)])] += 1;
            }
        }
    }
    return true;
}

// --- Raw and Raw16 ---

ImageTransferBayer::ImageTransferBayer(ImageTransferHost* engine_, VideoCaptureFormat format, Vec2i size_,
                                       TextureFilter textureFilter_, bool extras)
    : ImageTransferConverting(engine_, format, size_, textureFilter_, extras) {
    // The raw10 class builds a shader of its own in its constructor, so none is made for it here.
    if (format != VideoCaptureFormat::raw10) {
        std::vector<std::string> defines = patternDefines(cachedPattern);
        defines.push_back("#define HQ_DEBAYERING");
        shader = engine->getShaderFactory().instanceVertFrag("image_transfer", "bayer_to_rgb", {}, defines);
    }
}

std::vector<std::string> ImageTransferBayer::patternDefines(i32 pattern) {
    // A pattern outside 0 to 2 adds no define to the shader.
    if (pattern < 0 || pattern > 2) {
        return {};
    }
    return {"#define BAYER_PATTERN_TYPE " + std::to_string(pattern)};
}

void ImageTransferBayer::uploadSlot(FrameSlot& slot, const ImageTransferSettings& settings) {
    const i32 pattern = static_cast<i32>(settings.bayer_pattern);
    // Shader variants differ by their defines, so a new one is requested only when one of these
    // settings changes. It has to be in place before the base class converts the picture.
    if (settings.high_quality_debayering != cachedHq || pattern != cachedPattern) {
        std::vector<std::string> defines = patternDefines(pattern);
        if (settings.high_quality_debayering) {
            defines.push_back("#define HQ_DEBAYERING");
        }
        shader = engine->getShaderFactory().instanceVertFrag("image_transfer", "bayer_to_rgb", {}, defines);
        cachedHq = settings.high_quality_debayering;
        cachedPattern = pattern;
    }
    ImageTransferConverting::uploadSlot(slot, settings);
}

void ImageTransferBayer::setUniforms(Shader& s, const ImageTransferSettings& settings) {
    s.setFloat("camera_gamma", settings.gamma > 0.0f ? settings.gamma : 1.0f);
    // The scale setting affects raw16 only; other formats use 1.
    s.setFloat("scale", info.format == VideoCaptureFormat::raw16 ? settings.scale : 1.0f);
}

// --- Raw10 ---

ImageTransferRaw10::ImageTransferRaw10(ImageTransferHost* engine_, Vec2i size_, TextureFilter textureFilter_,
                                       bool extras)
    : ImageTransferBayer(engine_, VideoCaptureFormat::raw10, size_, textureFilter_, extras) {
    curveLookup = Texture::create({16384, 1}, TextureKind::Tex2d, TextureFormat::Red, TextureFilter::Nearest,
                                  TextureWrap::ClampToEdge);
    rgbLookup = Texture::create({16384, 3}, TextureKind::Tex2d, TextureFormat::Red, TextureFilter::Nearest,
                                TextureWrap::ClampToEdge);
    buildShader();
    uploadCurve();
}

void ImageTransferRaw10::buildShader() {
    // Modes 0 and 3 get the same shader, as both read a lookup texture; modes 1 and 2 select a
    // formula by a define.
    std::vector<std::string> defines = patternDefines(cachedPattern);
    if (cachedLutRgb) {
        defines.push_back("#define LUT_RGB");
    }
    if (cachedMode == 1) {
        defines.push_back("#define EXTENDED_REINHART");
    } else if (cachedMode == 2) {
        defines.push_back("#define RANGE_REPEAT");
    }
    if (cachedHq) {
        defines.push_back("#define HQ_DEBAYERING");
    }
    shader = engine->getShaderFactory().instanceVertFrag("image_transfer", "raw10_to_rgb", {}, defines);
}

void ImageTransferRaw10::uploadCurve() {
    KAVO_ASSERT(curveLookup.getWidth() == 16384);
    KAVO_ASSERT(curveLookup.getHeight() == 1);
    const std::vector<u8> lookup = raw10_curve_lookup(cachedCurve, cachedGamma);
    curveLookup.uploadBytes({lookup.data(), static_cast<i32>(lookup.size())});
}

bool ImageTransferRaw10::analyseSlotFrame(const Frame& frame) {
    auto h = histogram.lock();
    // Gathering costs a pass over the whole picture, so it runs only while the render thread asks
    // for it.
    if (!h->enabled) {
        return false;
    }
    if (!raw10_gather_histogram(frame, h->rgb, h->bins)) {
        return false;
    }
    // Records which layout the bins now have. The render side reads them by this flag, since the
    // requested layout may change before the next analysis.
    h->computedRgb = h->rgb;
    return true;
}

void ImageTransferRaw10::uploadSlot(FrameSlot& slot, const ImageTransferSettings& settings) {
    const i32 mode = std::clamp(static_cast<i32>(settings.raw10_color_mode), 0, 3);
    const i32 pattern = static_cast<i32>(settings.bayer_pattern);
    bool lutRgb = false;
    if (cachedMode == 3) {
        // The lock is released at the end of this statement, before the histogram is locked again
        // further down.
        lutRgb = histogram.lock()->computedRgb;
    }
    if (settings.high_quality_debayering != cachedHq || pattern != cachedPattern || mode != cachedMode ||
        lutRgb != cachedLutRgb) {
        cachedHq = settings.high_quality_debayering;
        cachedPattern = pattern;
        cachedMode = mode;
        cachedLutRgb = lutRgb;
        buildShader();
        // Histogram mode without rgb writes its row into the same curveLookup texture, so
        // returning to the curve needs a fresh upload even if the curve and gamma are unchanged.
        if (mode == 0) {
            cachedGamma = settings.gamma;
            cachedCurve = settings.raw10_curve;
            uploadCurve();
        }
        // Leaving histogram mode stops the gathering on the capture side.
        if (mode != 3) {
            histogram.lock()->enabled = false;
        }
    }
    switch (cachedMode) {
    case 0:
        if (settings.gamma != cachedGamma || curve_data_differs(settings.raw10_curve, cachedCurve)) {
            cachedGamma = settings.gamma;
            cachedCurve = settings.raw10_curve;
            uploadCurve();
        }
        shader.setTexture("lut", curveLookup);
        break;
    case 1: {
        const r32 maxL = settings.raw10_einhart_max_l;
        // The lower bound keeps the squared luminance above zero when the setting is 0.
        shader.setFloat("max_white_luminance_sqr", std::max(maxL * maxL, 1e-12f));
        break;
    }
    case 2: shader.setInt("range", std::max(settings.raw10_range_repeat, 1)); break;
    case 3: {
        // Held to the end of the case, so the bins cannot be refilled while they are being read.
        auto h = histogram.lock();
        if (h->computedRgb) {
            // On the first upload after entering this mode the flag is still false, so the texture
            // is used as it stands; later uploads build the lookup from the bins.
            if (h->enabled) {
                std::vector<u8> rows;
                for (int i = 0; i < 3; ++i) {
                    const std::vector<u8> row = raw10_lookup_row(raw10_equalisation_thresholds(h->bins[i]));
                    // The three rows are appended in the order of the bin sets, giving the 3 x
                    // 16384 bytes that rgbLookup holds.
                    rows.insert(rows.end(), row.begin(), row.end());
                }
                rgbLookup.uploadBytes({rows.data(), static_cast<i32>(rows.size())});
            }
            shader.setTexture("lut", rgbLookup);
        } else {
            if (h->enabled) {
                const std::vector<u8> row = raw10_lookup_row(raw10_equalisation_thresholds(h->bins[0]));
                curveLookup.uploadBytes({row.data(), static_cast<i32>(row.size())});
            }
            shader.setTexture("lut", curveLookup);
        }
        // This is a request for the next analysis. The shader and the bound texture follow
        // computedRgb instead, so they change only once bins of the new layout exist.
        h->rgb = settings.raw10_rgb_histogram;
        h->enabled = true;
        break;
    }
    default: break;
    }
    ImageTransferConverting::uploadSlot(slot, settings);
}

void ImageTransferRaw10::setUniforms(Shader& s, const ImageTransferSettings&) {
    // Gamma is not set as a uniform for raw10; in curve mode it is already part of the lookup.
    s.setIVec2("out_size", output.getSize());
}

} // namespace Kavo
