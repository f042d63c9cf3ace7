// The project's software stand-in for the hardware encoder library: serves the
// function-list entries the encoder back-end calls, encoding H.264 with
// libx264 and HEVC with libx265.
// Zero-latency tuning and no B-frames for every preset (P1..P6 mapped to
// ultrafast..medium, P7 to slow; tuned for low latency, P4..P7 to veryfast), CBR with a one-frame VBV, VBR, constant QP,
// periodic intra refresh (HEVC: an IDR picture each period), profile, level and VUI colour description, one
// slice a picture (H.264: on one thread). The
// input is NV12 at the registered device pointer (host memory under the CUDA
// stand-in). Reconfigure changes the bitrate in place and costs nothing when
// nothing changed; a size change restarts the encoder with an IDR picture;
// a picture of type I or IDR is coded as IDR.

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

extern "C" {
#include <x264.h>
}
#include <x265.h>

#include "modules/video_encoder/nvenc/nvenc_api.h"

namespace {

// These limits serve twice: the parameter builders refuse larger sizes with them, and
// get_encode_caps reports them as the maximum width and height. Sharing the constants keeps the
// reported and the accepted sizes equal.
constexpr std::uint32_t kH264MaxSize = 4096;
constexpr std::uint32_t kHevcMaxSize = 8192;
// Stands for a stream without periodic key pictures; at 60 frames a second the interval lasts more
// than 200 days. build_hevc_params also compares against this value when it picks the minimum
// interval.
constexpr int kHevcInfiniteKeyint = 1 << 30;

// Compares all bytes of the structure, which is exact because a GUID has no padding.
bool same_guid(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

// A registered NV12 surface. The memory belongs to the caller and has to outlive the registration;
// only the description is owned here. The chroma rows start at data + pitch * height. The object's
// address is the handle given to the caller, both as the registered and as the mapped resource.
struct Resource {
    std::uint8_t* data = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t pitch = 0;
};

// Output of one encode call. While it is locked the caller holds a pointer into bytes, so
// encode_picture refuses to write to it.
struct Bitstream {
    std::vector<std::uint8_t> bytes;
    bool locked = false;
};

// The HEVC encoder and its parameters.
struct Hevc {
    x265_encoder* encoder = nullptr;
    // Owned here and kept for as long as the encoder is open: encode_hevc takes the expected size
    // from it, and reconfigure_hevc compares new parameters with it.
    x265_param* param = nullptr;
    // Holds just the two chroma planes, w * h / 2 bytes. The luma plane is handed to libx265
    // straight from the surface.
    std::vector<std::uint8_t> i420; // the NV12 input, chroma de-interleaved

    ~Hevc() { reset(); }
    // Closes the encoder before freeing its parameters. The pointers are cleared afterwards, so
    // calling it again, or from the destructor after an explicit call, does nothing.
    void reset() {
        if (encoder != nullptr) {
            x265_encoder_close(encoder);
        }
        if (param != nullptr) {
            x265_param_free(param);
        }
        encoder = nullptr;
        param = nullptr;
    }
};

// State behind the opaque encoder handle. init.encodeConfig points at the config member of the
// same object, so a Session must stay at its address; it is allocated once per open and passed
// around by pointer.
struct Session {
    x264_t* encoder = nullptr;
    x264_param_t param{};
    Hevc hevc;
    NV_ENC_INITIALIZE_PARAMS init{};
    NV_ENC_CONFIG config{};
    bool initialized = false;
    // Counts pictures handed to either library. It runs on when an encoder is restarted, so
    // timestamps keep rising over the whole session.
    std::int64_t pts = 0;
    // The vectors own their elements through unique_ptr because the element addresses serve as
    // handles: growing the vector moves the pointers, not the objects.
    std::vector<std::unique_ptr<Resource>> resources;
    std::vector<std::unique_ptr<Bitstream>> bitstreams;

    // Closes just the x264 encoder; the hevc member closes its own in its destructor.
    ~Session() {
        if (encoder != nullptr) {
            x264_encoder_close(encoder);
        }
    }
};

// Returns null for a GUID that is none of P1 to P7. Callers use that as the validity test of a
// preset and answer with an invalid-parameter status.
const char* preset_name(const GUID& preset) {
    if (same_guid(preset, NV_ENC_PRESET_P1_GUID)) return "ultrafast";
    if (same_guid(preset, NV_ENC_PRESET_P2_GUID)) return "superfast";
    if (same_guid(preset, NV_ENC_PRESET_P3_GUID)) return "veryfast";
    if (same_guid(preset, NV_ENC_PRESET_P4_GUID)) return "faster";
    if (same_guid(preset, NV_ENC_PRESET_P5_GUID)) return "fast";
    if (same_guid(preset, NV_ENC_PRESET_P6_GUID)) return "medium";
    if (same_guid(preset, NV_ENC_PRESET_P7_GUID)) return "slow";
    return nullptr;
}

// The software preset a session encodes with. The hardware encoder keeps its
// frame rate at every preset; tuned for low or ultra-low latency, the
// stand-in keeps to the presets that do too in software: from "faster" on,
// libx264 adds trellis quantisation and more reference frames, and a frame
// of 3840 x 2160 takes several frame intervals on one core. P4 to P7 take
// veryfast under those tunings, the slowest preset without trellis; tuned
// for quality (or no tuning given), P1 to P7 keep the whole range.
const char* preset_name(const NV_ENC_INITIALIZE_PARAMS& init) {
    const char* name = preset_name(init.presetGUID);
    const bool lowLatency = init.tuningInfo == NV_ENC_TUNING_INFO_LOW_LATENCY ||
                            init.tuningInfo == NV_ENC_TUNING_INFO_ULTRA_LOW_LATENCY;
    if (name == nullptr || !lowLatency) {
        return name;
    }
    // P1 to P3 keep their own names. As P3 is "veryfast" already, P3 to P7 encode alike under the
    // low-latency tunings, and because the reconfigure paths compare these names and not the
    // GUIDs, a switch among them does not restart the encoder.
    const bool beyondRealTime = same_guid(init.presetGUID, NV_ENC_PRESET_P4_GUID) ||
                                same_guid(init.presetGUID, NV_ENC_PRESET_P5_GUID) ||
                                same_guid(init.presetGUID, NV_ENC_PRESET_P6_GUID) ||
                                same_guid(init.presetGUID, NV_ENC_PRESET_P7_GUID);
    return beyondRealTime ? "veryfast" : name;
}

// Used for H.264 only. Null means that no profile matched, and build_params then takes "high".
const char* profile_name(const GUID& profile) {
    if (same_guid(profile, NV_ENC_H264_PROFILE_BASELINE_GUID)) return "baseline";
    if (same_guid(profile, NV_ENC_H264_PROFILE_MAIN_GUID)) return "main";
    if (same_guid(profile, NV_ENC_H264_PROFILE_HIGH_GUID)) return "high";
    if (same_guid(profile, NV_ENC_H264_PROFILE_HIGH_444_GUID)) return "high444";
    return nullptr;
}

// Rate control of the x264 parameters from the encode configuration.
void apply_rate_control(x264_param_t& p, const NV_ENC_RC_PARAMS& rc, std::uint32_t fpsNum, std::uint32_t fpsDen) {
    // Both libraries take rates in kbit/s, so 10,000,000 becomes 10000 and the remainder is
    // dropped. A maximum of 0 means that none was given, and the average takes its place.
    const int avgKbps = static_cast<int>(rc.averageBitRate / 1000u);
    const int maxKbps = static_cast<int>((rc.maxBitRate > 0 ? rc.maxBitRate : rc.averageBitRate) / 1000u);
    const double fps = fpsDen > 0 && fpsNum > 0 ? static_cast<double>(fpsNum) / fpsDen : 60.0;
    switch (rc.rateControlMode) {
    case NV_ENC_PARAMS_RC_CONSTQP:
        p.rc.i_rc_method = X264_RC_CQP;
        // One QP is taken over, the one for P pictures; the configuration's other QP values are
        // not read.
        p.rc.i_qp_constant = static_cast<int>(rc.constQP.qpInterP);
        break;
    case NV_ENC_PARAMS_RC_VBR:
        p.rc.i_rc_method = X264_RC_ABR;
        // The floors of 1 keep a rate under 1000 bits per second from turning into 0, which
        // libx264 would read as no rate or as VBV switched off.
        p.rc.i_bitrate = avgKbps > 0 ? avgKbps : 1;
        p.rc.i_vbv_max_bitrate = maxKbps > 0 ? maxKbps : 1;
        // A buffer as large as the maximum rate holds one second of video, so single pictures may
        // vary far more in size than under CBR.
        p.rc.i_vbv_buffer_size = p.rc.i_vbv_max_bitrate;
        break;
    case NV_ENC_PARAMS_RC_CBR:
    // Any mode other than constant QP and VBR is handled as CBR.
    default: {
        p.rc.i_rc_method = X264_RC_ABR;
        p.rc.i_bitrate = avgKbps > 0 ? avgKbps : 1;
        p.rc.i_vbv_max_bitrate = p.rc.i_bitrate;
        // One frame's worth of bits.
        const int oneFrame = static_cast<int>(static_cast<double>(p.rc.i_bitrate) / fps);
        // 10,000 kbit/s at 60 frames a second gives a buffer of 166 kbit. At 50 kbit/s the
        // quotient truncates to 0, and the floor keeps the buffer at 1 so that VBV stays on.
        p.rc.i_vbv_buffer_size = oneFrame > 1 ? oneFrame : 1;
        // Constant rate for real: a one-frame buffer makes the rate control
        // stay well below the target; filler data makes up the rest.
        p.rc.b_filler = 1;
        break;
    }
    }
}

bool is_hevc(const NV_ENC_INITIALIZE_PARAMS& init) { return same_guid(init.encodeGUID, NV_ENC_CODEC_HEVC_GUID); }

// x265 parameters from the encode configuration (nullptr when refused).
x265_param* build_hevc_params(const NV_ENC_INITIALIZE_PARAMS& init, const NV_ENC_CONFIG& cfg, NVENCSTATUS* status) {
    // A non-null result belongs to the caller, who frees it with x265_param_free or stores it in
    // the session. The status is set to invalid parameter up front, so early returns touch it only
    // for another reason, and success is written at the very end.
    const char* preset = preset_name(init);
    *status = NV_ENC_ERR_INVALID_PARAM;
    // Odd sizes are refused because 4:2:0 chroma has half the width and height; encode_hevc
    // divides both by 2 without rounding.
    if (preset == nullptr || init.encodeWidth == 0 || init.encodeHeight == 0 || (init.encodeWidth & 1) != 0 ||
        (init.encodeHeight & 1) != 0) {
        return nullptr;
    }
    if (init.encodeWidth > kHevcMaxSize || init.encodeHeight > kHevcMaxSize) {
        *status = NV_ENC_ERR_UNSUPPORTED_PARAM;
        return nullptr;
    }
    x265_param* p = x265_param_alloc();
    // The preset fills the whole structure, so it has to come first; the assignments below then
    // override single fields.
    if (p == nullptr || x265_param_default_preset(p, preset, "zerolatency") < 0) {
        x265_param_free(p);
        return nullptr;
    }
    p->sourceWidth = static_cast<int>(init.encodeWidth);
    p->sourceHeight = static_cast<int>(init.encodeHeight);
    p->internalCsp = X265_CSP_I420;
    const bool rateGiven = init.frameRateNum > 0 && init.frameRateDen > 0;
    // Numerator and denominator are taken together or not at all: a rate with either part 0
    // becomes 60/1, which also keeps the division for fps below from dividing by zero.
    p->fpsNum = rateGiven ? init.frameRateNum : 60;
    p->fpsDenom = rateGiven ? init.frameRateDen : 1;
    p->bframes = 0;
    // first_vcl_offset searches for Annex B start codes, so the insertion of SEI messages depends
    // on this format.
    p->bAnnexB = 1;
    // Parameter sets are repeated with the key pictures, so a decoder can start at any of them
    // without earlier data.
    p->bRepeatHeaders = 1;
    p->logLevel = X265_LOG_ERROR;
    // Wavefront rows give parallel work inside one picture without cutting it into slices, while
    // the single frame thread below avoids the delay of encoding several pictures at once.
    p->bEnableWavefront = 1;
    p->frameNumThreads = 1;
    const NV_ENC_CONFIG_HEVC& h = cfg.encodeCodecConfig.hevcConfig;
    // The interval is settled in steps, each overriding the one before: the GOP length (0 counts
    // as 1), then intra-only coding, then the intra refresh period.
    if (cfg.gopLength == NVENC_INFINITE_GOPLENGTH) {
        p->keyframeMax = kHevcInfiniteKeyint;
    } else {
        p->keyframeMax = cfg.gopLength > 0 ? static_cast<int>(cfg.gopLength) : 1;
    }
    if (cfg.frameIntervalP == 0) {
        p->keyframeMax = 1;
    }
    // Comes last and so replaces the interval chosen above, even for an intra-only configuration.
    // A period of 120 gives an IDR picture every 120 frames; 0 or 1 is raised to 2.
    if (h.enableIntraRefresh != 0) {
        // libx265's periodic intra refresh neither restricts prediction to
        // the refreshed columns nor marks a wave with a recovery point SEI:
        // a receiver that joins or loses a frame mid-stream never reaches
        // the encoder's picture again. The refresh is served as an IDR
        // picture once a period instead, a start point every decoder takes.
        p->keyframeMax = h.intraRefreshPeriod > 1 ? static_cast<int>(h.intraRefreshPeriod) : 2;
    }
    // With minimum and maximum equal and scene-cut detection off, key pictures come at the fixed
    // interval or when encode_hevc asks for one, not because of the picture content.
    p->keyframeMin = p->keyframeMax == kHevcInfiniteKeyint ? 1 : p->keyframeMax;
    p->scenecutThreshold = 0;
    p->bOpenGOP = 0;
    p->vui.bEnableVideoSignalTypePresentFlag = 1;
    p->vui.videoFormat = 5;
    p->vui.bEnableVideoFullRangeFlag = h.hevcVUIParameters.videoFullRangeFlag != 0 ? 1 : 0;
    // Without the flag the three colour codes are not copied, and the stream carries no colour
    // description.
    if (h.hevcVUIParameters.colourDescriptionPresentFlag != 0) {
        p->vui.bEnableColorDescriptionPresentFlag = 1;
        p->vui.colorPrimaries = static_cast<int>(h.hevcVUIParameters.colourPrimaries);
        p->vui.transferCharacteristics = static_cast<int>(h.hevcVUIParameters.transferCharacteristics);
        p->vui.matrixCoeffs = static_cast<int>(h.hevcVUIParameters.colourMatrix);
    }
    const NV_ENC_RC_PARAMS& rc = cfg.rcParams;
    const int avgKbps = static_cast<int>(rc.averageBitRate / 1000u);
    const int maxKbps = static_cast<int>((rc.maxBitRate > 0 ? rc.maxBitRate : rc.averageBitRate) / 1000u);
    const double fps = static_cast<double>(p->fpsNum) / p->fpsDenom;
    if (rc.rateControlMode == NV_ENC_PARAMS_RC_CONSTQP) {
        p->rc.rateControlMode = X265_RC_CQP;
        p->rc.qp = static_cast<int>(rc.constQP.qpInterP);
    } else {
        p->rc.rateControlMode = X265_RC_ABR;
        p->rc.bitrate = avgKbps > 0 ? avgKbps : 1;
        // VBR may rise to the configured maximum; the other rate-controlled modes cap the peak at
        // the average.
        p->rc.vbvMaxBitrate = rc.rateControlMode == NV_ENC_PARAMS_RC_VBR ? (maxKbps > 0 ? maxKbps : 1) : p->rc.bitrate;
        const int oneFrame = static_cast<int>(static_cast<double>(p->rc.vbvMaxBitrate) / fps);
        // VBR gets a buffer of one second, the others one frame: 20,000 kbit/s at 60 frames a
        // second gives 333 kbit.
        p->rc.vbvBufferSize = rc.rateControlMode == NV_ENC_PARAMS_RC_VBR ? p->rc.vbvMaxBitrate
                                                                          : (oneFrame > 1 ? oneFrame : 1);
    }
    p->rc.aqMode = cfg.rcParams.enableAQ != 0 ? X265_AQ_VARIANCE : X265_AQ_NONE;
    if (h.level != 0) {
        // HEVC codes a level as 30 times its number and libx265 expects 10 times. Level 5.1
        // arrives as 153 and becomes 1530 / 30 = 51; dividing first would leave 5 and lose the
        // fraction. A level of 0 leaves the choice to the library.
        p->levelIdc = static_cast<int>(h.level) * 10 / 30;
    }
    if (x265_param_apply_profile(p, "main") < 0) {
        x265_param_free(p);
        return nullptr;
    }
    *status = NV_ENC_SUCCESS;
    return p;
}

NVENCSTATUS open_hevc(Session& s, const NV_ENC_INITIALIZE_PARAMS& init, const NV_ENC_CONFIG& cfg) {
    NVENCSTATUS st = NV_ENC_SUCCESS;
    x265_param* p = build_hevc_params(init, cfg, &st);
    if (p == nullptr) {
        return st;
    }
    // The new encoder is opened before the old one is touched, so a refused configuration or a
    // failed open leaves the session encoding as before.
    x265_encoder* enc = x265_encoder_open(p);
    if (enc == nullptr) {
        x265_param_free(p);
        return NV_ENC_ERR_INVALID_PARAM;
    }
    s.hevc.reset();
    // encode_picture chooses the codec by which encoder is open, so an H.264 encoder from an
    // earlier initialisation is closed here.
    if (s.encoder != nullptr) {
        x264_encoder_close(s.encoder);
        s.encoder = nullptr;
    }
    s.hevc.encoder = enc;
    s.hevc.param = p;
    s.init = init;
    s.config = cfg;
    // The copied structure still points at the caller's configuration, which need not live beyond
    // the call, so the pointer is moved to the session's own copy.
    s.init.encodeConfig = &s.config;
    s.initialized = true;
    return NV_ENC_SUCCESS;
}

NVENCSTATUS reconfigure_hevc(Session& s, const NV_ENC_INITIALIZE_PARAMS& init, const NV_ENC_CONFIG& cfg,
                             bool forced) {
    NVENCSTATUS st = NV_ENC_SUCCESS;
    x265_param* p = build_hevc_params(init, cfg, &st);
    if (p == nullptr) {
        return st;
    }
    const x265_param* old = s.hevc.param;
    // Lists what needs a new encoder: size, key picture interval, refresh, rate control mode,
    // colour matrix and range, and the preset. The null test of the encoder stands before the
    // comparisons on purpose, because old is null when no HEVC encoder is open.
    const bool restart = forced || s.hevc.encoder == nullptr || p->sourceWidth != old->sourceWidth ||
                         p->sourceHeight != old->sourceHeight || p->keyframeMax != old->keyframeMax ||
                         p->bIntraRefresh != old->bIntraRefresh || p->rc.rateControlMode != old->rc.rateControlMode ||
                         p->vui.matrixCoeffs != old->vui.matrixCoeffs ||
                         p->vui.bEnableVideoFullRangeFlag != old->vui.bEnableVideoFullRangeFlag ||
                         std::strcmp(preset_name(init), preset_name(s.init)) != 0;
    if (restart) {
        // These parameters served the comparison only; open_hevc builds its own set.
        x265_param_free(p);
        return open_hevc(s, init, cfg);
    }
    const bool rateChanged = p->rc.bitrate != old->rc.bitrate || p->rc.vbvMaxBitrate != old->rc.vbvMaxBitrate ||
                             p->rc.vbvBufferSize != old->rc.vbvBufferSize || p->rc.qp != old->rc.qp;
    // The library is called only when a rate value differs, so repeating the same configuration
    // does not disturb the encoder. If it refuses, the new parameters are freed and the session
    // keeps the old ones.
    if (rateChanged && x265_encoder_reconfig(s.hevc.encoder, p) < 0) {
        x265_param_free(p);
        return NV_ENC_ERR_INVALID_PARAM;
    }
    // From here on old points at freed memory and must not be read; the new set becomes the
    // reference for the next reconfigure.
    x265_param_free(s.hevc.param);
    s.hevc.param = p;
    s.init = init;
    s.config = cfg;
    s.init.encodeConfig = &s.config;
    return NV_ENC_SUCCESS;
}

// One HEVC prefix SEI NAL unit (Annex B, start code first) carrying the
// payloads as given. libx265 puts its own identifier before user-data-
// unregistered payloads, so these SEI messages are written here.
std::vector<std::uint8_t> hevc_sei_nal(const NV_ENC_SEI_PAYLOAD* sei, std::uint32_t count) {
    std::vector<std::uint8_t> rbsp;
    for (std::uint32_t i = 0; i < count; ++i) {
        // An SEI type or size is written as a run of 255 bytes and a final byte below 255 that add
        // up to the value. A size of 300 becomes 255, 45, and exactly 255 becomes 255, 0, so the
        // closing byte is needed even when it is zero.
        for (std::uint32_t v = sei[i].payloadType; ; v -= 255) {
            rbsp.push_back(static_cast<std::uint8_t>(v >= 255 ? 255 : v));
            if (v < 255) {
                break;
            }
        }
        for (std::uint32_t v = sei[i].payloadSize; ; v -= 255) {
            rbsp.push_back(static_cast<std::uint8_t>(v >= 255 ? 255 : v));
            if (v < 255) {
                break;
            }
        }
        rbsp.insert(rbsp.end(), sei[i].payload, sei[i].payload + sei[i].payloadSize);
    }
    // A one bit and seven zero bits end the payload data; each message ends on a byte boundary, so
    // one byte is enough.
    rbsp.push_back(0x80); // rbsp trailing bits
    // A four-byte start code, then the two-byte NAL header: type 39 (prefix SEI) shifted over the
    // lowest bit, and a second byte for layer 0 and temporal id 0. They are placed before the loop
    // because the escaping below must not apply to the start code.
    std::vector<std::uint8_t> nal = {0, 0, 0, 1, 39 << 1, 1};
    int zeros = 0;
    for (std::uint8_t b : rbsp) {
        // Two zeros followed by a byte of 0 to 3 could be taken for a start code, so a 3 goes
        // between: 00 00 01 is written as 00 00 03 01. The count restarts after the insertion,
        // which handles longer runs of zeros as well.
        if (zeros >= 2 && b <= 3) {
            nal.push_back(3); // emulation prevention
            zeros = 0;
        }
        nal.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return nal;
}

// Where the first picture slice of an access unit starts (its start code).
std::size_t first_vcl_offset(const std::vector<std::uint8_t>& au) {
    // Written as i + 3 < size, not size - 3, because the unsigned subtraction would wrap for fewer
    // than three bytes.
    for (std::size_t i = 0; i + 3 < au.size(); ++i) {
        if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1) {
            // The NAL type sits in bits 1 to 6 of the first header byte, and types below 32 are
            // picture slices. A byte of 0x26 gives 19, an IDR slice; 0x40 gives 32, a parameter
            // set, and the search goes on.
            const int type = (au[i + 3] >> 1) & 0x3F;
            if (type < 32) {
                // Includes the extra zero of a four-byte start code; inserting between that zero
                // and the rest would split the code.
                return i > 0 && au[i - 1] == 0 ? i - 1 : i;
            }
            i += 2;
        }
    }
    // Without a slice the offset is the end, so the caller's insertion turns into an append.
    return au.size();
}

NVENCSTATUS encode_hevc(Session& s, const Resource& res, const NV_ENC_PIC_PARAMS& pic, std::vector<std::uint8_t>& out) {
    const std::uint32_t w = res.width;
    const std::uint32_t h = res.height;
    // The surface has to match the open encoder exactly. After a size change, the encoder has to
    // be reconfigured and a surface of the new size registered before the next picture.
    if (w != static_cast<std::uint32_t>(s.hevc.param->sourceWidth) ||
        h != static_cast<std::uint32_t>(s.hevc.param->sourceHeight)) {
        return NV_ENC_ERR_INVALID_PARAM;
    }
    // For 1920 x 1080 this is 1,036,800 bytes, with U in the first 518,400 and V after it. The
    // vector keeps its storage between pictures of the same size.
    s.hevc.i420.resize(static_cast<std::size_t>(w) * h / 2);
    std::uint8_t* u = s.hevc.i420.data();
    std::uint8_t* v = u + static_cast<std::size_t>(w) * h / 4;
    const std::uint8_t* chroma = res.data + static_cast<std::size_t>(res.pitch) * h;
    for (std::uint32_t y = 0; y < h / 2; ++y) {
        const std::uint8_t* row = chroma + static_cast<std::size_t>(y) * res.pitch;
        for (std::uint32_t x = 0; x < w / 2; ++x) {
            // NV12 stores chroma as U, V pairs while this input format wants separate planes, so
            // even bytes go to U and odd ones to V. The destination rows are packed; the source
            // rows are pitch bytes apart.
            u[y * (w / 2) + x] = row[2 * x];
            v[y * (w / 2) + x] = row[2 * x + 1];
        }
    }
    x265_picture in;
    x265_picture_init(s.hevc.param, &in);
    in.colorSpace = X265_CSP_I420;
    in.bitDepth = 8;
    in.planes[0] = res.data;
    in.planes[1] = u;
    in.planes[2] = v;
    in.stride[0] = static_cast<int>(res.pitch);
    in.stride[1] = static_cast<int>(w / 2);
    in.stride[2] = static_cast<int>(w / 2);
    in.pts = s.pts++;
    if (pic.pictureType == NV_ENC_PIC_TYPE_I || pic.pictureType == NV_ENC_PIC_TYPE_IDR ||
        (pic.encodePicFlags & NV_ENC_PIC_FLAG_FORCEIDR) != 0) {
        in.sliceType = X265_TYPE_IDR;
    }
    const NV_ENC_SEI_PAYLOAD* sei = pic.codecPicParams.hevcPicParams.seiPayloadArray;
    const std::uint32_t seiCount = sei != nullptr ? pic.codecPicParams.hevcPicParams.seiPayloadArrayCnt : 0;
    x265_nal* nals = nullptr;
    std::uint32_t count = 0;
    if (x265_encoder_encode(s.hevc.encoder, &nals, &count, &in, nullptr) < 0) {
        return NV_ENC_ERR_GENERIC;
    }
    out.clear();
    // The NAL units live in memory of the encoder that the next call reuses, so their bytes are
    // copied out now.
    for (std::uint32_t i = 0; i < count; ++i) {
        out.insert(out.end(), nals[i].payload, nals[i].payload + nals[i].sizeBytes);
    }
    // The SEI goes behind the parameter sets and in front of the first slice, where a prefix SEI
    // has to stand. Without encoded output there is no picture to attach it to.
    if (seiCount > 0 && !out.empty()) {
        const std::vector<std::uint8_t> nal = hevc_sei_nal(sei, seiCount);
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(first_vcl_offset(out)), nal.begin(), nal.end());
    }
    return NV_ENC_SUCCESS;
}

NVENCSTATUS build_params(Session& s, const NV_ENC_INITIALIZE_PARAMS& init, const NV_ENC_CONFIG& cfg,
                         x264_param_t& p) {
    if (!same_guid(init.encodeGUID, NV_ENC_CODEC_H264_GUID)) {
        return NV_ENC_ERR_UNSUPPORTED_PARAM;
    }
    const char* preset = preset_name(init);
    // The same size and preset checks as for HEVC: an unknown preset or a zero or odd side is an
    // invalid parameter, while a side over 4096 is reported as unsupported.
    if (preset == nullptr || init.encodeWidth == 0 || init.encodeHeight == 0 || (init.encodeWidth & 1) != 0 ||
        (init.encodeHeight & 1) != 0) {
        return NV_ENC_ERR_INVALID_PARAM;
    }
    if (init.encodeWidth > kH264MaxSize || init.encodeHeight > kH264MaxSize) {
        return NV_ENC_ERR_UNSUPPORTED_PARAM;
    }
    (void)s;
    // Overwrites the whole of p, so callers may pass an uninitialised structure, and every
    // override has to come after it.
    if (x264_param_default_preset(&p, preset, "zerolatency") < 0) {
        return NV_ENC_ERR_INVALID_PARAM;
    }
    p.i_width = static_cast<int>(init.encodeWidth);
    p.i_height = static_cast<int>(init.encodeHeight);
    p.i_csp = X264_CSP_NV12;
    // The back-end declares 60/1 on every reconfigure; 0/0 at init means the same.
    p.i_fps_num = init.frameRateNum > 0 && init.frameRateDen > 0 ? init.frameRateNum : 60;
    p.i_fps_den = init.frameRateNum > 0 && init.frameRateDen > 0 ? init.frameRateDen : 1;
    // Rate control goes by the declared frame rate and not by the timestamps, which are plain
    // picture counts.
    p.b_vfr_input = 0;
    p.i_bframe = 0;
    p.b_annexb = 1;
    p.b_repeat_headers = 1;
    p.i_log_level = X264_LOG_ERROR;
    // One slice a picture, as the hardware encoder codes it (the back-end
    // asks for no slices), so one thread. The zero-latency tuning's sliced
    // threads cut a picture into a slice a thread (five for 360 rows on
    // eight cores), and at a low rate a slice that gets next to no bits is
    // coded as skipped blocks that, with no neighbour above them in their
    // slice, keep the reference's content where it was: that band of the
    // picture shows a frame two to seven frames old beside the rest of it,
    // new (at a cap's onset, and under the low rates after a blackout).
    p.i_threads = 1;
    const NV_ENC_CONFIG_H264& h = cfg.encodeCodecConfig.h264Config;
    if (cfg.gopLength == NVENC_INFINITE_GOPLENGTH) {
        p.i_keyint_max = X264_KEYINT_MAX_INFINITE;
    } else {
        p.i_keyint_max = cfg.gopLength > 0 ? static_cast<int>(cfg.gopLength) : 1;
    }
    if (cfg.frameIntervalP == 0) {
        p.i_keyint_max = 1; // intra only
    }
    // Replaces the GOP length set above, since x264 uses one field for both meanings.
    if (h.enableIntraRefresh != 0) {
        p.b_intra_refresh = 1;
        // x264 spreads the refresh over keyint frames.
        p.i_keyint_max = h.intraRefreshPeriod > 1 ? static_cast<int>(h.intraRefreshPeriod) : 2;
    }
    p.i_keyint_min = p.i_keyint_max == X264_KEYINT_MAX_INFINITE ? 1 : p.i_keyint_max;
    p.i_scenecut_threshold = 0;
    // Passed on unscaled, unlike for HEVC, because both sides code H.264 level 5.1 as 51. -1 lets
    // libx264 choose the level.
    p.i_level_idc = h.level != 0 ? static_cast<int>(h.level) : -1;
    p.vui.b_fullrange = h.h264VUIParameters.videoFullRangeFlag != 0 ? 1 : 0;
    if (h.h264VUIParameters.colourDescriptionPresentFlag != 0) {
        p.vui.i_colorprim = static_cast<int>(h.h264VUIParameters.colourPrimaries);
        p.vui.i_transfer = static_cast<int>(h.h264VUIParameters.transferCharacteristics);
        p.vui.i_colmatrix = static_cast<int>(h.h264VUIParameters.colourMatrix);
    }
    p.rc.i_aq_mode = cfg.rcParams.enableAQ != 0 ? X264_AQ_VARIANCE : X264_AQ_NONE;
    // Has to follow the frame rate assignments: the CBR buffer is sized from the rate passed in
    // here.
    apply_rate_control(p, cfg.rcParams, static_cast<std::uint32_t>(p.i_fps_num), static_cast<std::uint32_t>(p.i_fps_den));
    const char* profile = profile_name(cfg.profileGUID);
    if (profile == nullptr) {
        profile = "high";
    }
    // Applied last because it limits the settings chosen above to what the profile allows; a later
    // assignment could step outside it again.
    if (x264_param_apply_profile(&p, profile) < 0) {
        return NV_ENC_ERR_INVALID_PARAM;
    }
    return NV_ENC_SUCCESS;
}

NVENCSTATUS open_x264(Session& s, const NV_ENC_INITIALIZE_PARAMS& init, const NV_ENC_CONFIG& cfg) {
    x264_param_t p;
    const NVENCSTATUS st = build_params(s, init, cfg, p);
    if (st != NV_ENC_SUCCESS) {
        return st;
    }
    // As in open_hevc, the new encoder has to exist before the old one is closed, so a failure
    // leaves the running stream intact.
    x264_t* enc = x264_encoder_open(&p);
    if (enc == nullptr) {
        return NV_ENC_ERR_INVALID_PARAM;
    }
    if (s.encoder != nullptr) {
        x264_encoder_close(s.encoder);
    }
    s.encoder = enc;
    // Stores the parameters as requested, so that reconfigure_encoder compares one request with
    // another.
    s.param = p;
    s.init = init;
    s.config = cfg;
    s.init.encodeConfig = &s.config;
    s.initialized = true;
    return NV_ENC_SUCCESS;
}

// The handle is cast without a check of its type, so it has to be a pointer that open_session_ex
// returned and destroy_encoder has not yet deleted.
Session* session(void* encoder) { return static_cast<Session*>(encoder); }

// --- entries -----------------------------------------------------------------------

NVENCSTATUS NVENCAPI open_session_ex(NV_ENC_OPEN_ENCODE_SESSION_EX_PARAMS* params, void** encoder) {
    if (params == nullptr || encoder == nullptr) {
        return NV_ENC_ERR_INVALID_PTR;
    }
    // The device is checked but not stored; encoding reads the registered surfaces directly.
    if (params->deviceType != NV_ENC_DEVICE_TYPE_CUDA || params->device == nullptr) {
        return NV_ENC_ERR_INVALID_DEVICE;
    }
    // A failed allocation comes back as a status, so no exception from it passes through the C
    // function table.
    auto* s = new (std::nothrow) Session;
    if (s == nullptr) {
        return NV_ENC_ERR_OUT_OF_MEMORY;
    }
    *encoder = s;
    return NV_ENC_SUCCESS;
}

NVENCSTATUS NVENCAPI destroy_encoder(void* encoder) {
    // Deleting the session also closes its encoder and frees its registered resources and
    // bitstream buffers, so every handle obtained from it ends here. A null handle is accepted.
    delete session(encoder);
    return NV_ENC_SUCCESS;
}

NVENCSTATUS NVENCAPI get_encode_caps(void* encoder, GUID encodeGUID, NV_ENC_CAPS_PARAM* caps, int* value) {
    if (encoder == nullptr || caps == nullptr || value == nullptr) {
        return NV_ENC_ERR_INVALID_PTR;
    }
    const bool hevc = same_guid(encodeGUID, NV_ENC_CODEC_HEVC_GUID);
    switch (caps->capsToQuery) {
    case NV_ENC_CAPS_WIDTH_MAX:
    case NV_ENC_CAPS_HEIGHT_MAX:
        *value = static_cast<int>(hevc ? kHevcMaxSize : kH264MaxSize);
        return NV_ENC_SUCCESS;
    case NV_ENC_CAPS_NUM_MAX_BFRAMES:
        *value = 0;
        return NV_ENC_SUCCESS;
    // A capability that is not listed is answered with 0, which a caller reads as not supported,
    // and with success, not an error.
    default:
        *value = 0;
        return NV_ENC_SUCCESS;
    }
}

NVENCSTATUS NVENCAPI get_preset_config_ex(void* encoder, GUID encodeGUID, GUID presetGUID, NV_ENC_TUNING_INFO,
                                          NV_ENC_PRESET_CONFIG* preset) {
    if (encoder == nullptr || preset == nullptr) {
        return NV_ENC_ERR_INVALID_PTR;
    }
    // The preset is checked but does not alter the result: each valid preset and codec gets the
    // same starting configuration, 10 Mbit/s CBR with a GOP of 60. The preset takes effect when
    // the encoder is initialised.
    if (preset_name(presetGUID) == nullptr ||
        (!same_guid(encodeGUID, NV_ENC_CODEC_H264_GUID) && !same_guid(encodeGUID, NV_ENC_CODEC_HEVC_GUID))) {
        return NV_ENC_ERR_INVALID_PARAM;
    }
    // The caller's structure version is kept across the clearing, so the configuration can be
    // passed on to the initialise call as it is.
    const std::uint32_t version = preset->presetCfg.version;
    std::memset(&preset->presetCfg, 0, sizeof(preset->presetCfg));
    preset->presetCfg.version = version;
    preset->presetCfg.gopLength = 60;
    preset->presetCfg.frameIntervalP = 1;
    preset->presetCfg.rcParams.rateControlMode = NV_ENC_PARAMS_RC_CBR;
    preset->presetCfg.rcParams.averageBitRate = 10000000;
    preset->presetCfg.rcParams.maxBitRate = 10000000;
    return NV_ENC_SUCCESS;
}

NVENCSTATUS NVENCAPI initialize_encoder(void* encoder, NV_ENC_INITIALIZE_PARAMS* init) {
    if (encoder == nullptr || init == nullptr || init->encodeConfig == nullptr) {
        return NV_ENC_ERR_INVALID_PTR;
    }
    if (is_hevc(*init)) {
        return open_hevc(*session(encoder), *init, *init->encodeConfig);
    }
    return open_x264(*session(encoder), *init, *init->encodeConfig);
}

NVENCSTATUS NVENCAPI reconfigure_encoder(void* encoder, NV_ENC_RECONFIGURE_PARAMS* params) {
    if (encoder == nullptr || params == nullptr || params->reInitEncodeParams.encodeConfig == nullptr) {
        return NV_ENC_ERR_INVALID_PTR;
    }
    Session& s = *session(encoder);
    // Needs an earlier successful initialise call, since the comparisons below read the stored
    // parameters.
    if (!s.initialized) {
        return NV_ENC_ERR_ENCODER_NOT_INITIALIZED;
    }
    const NV_ENC_INITIALIZE_PARAMS& init = params->reInitEncodeParams;
    const NV_ENC_CONFIG& cfg = *init.encodeConfig;
    if (is_hevc(init) != is_hevc(s.init)) {
        return NV_ENC_ERR_INVALID_PARAM; // the codec is fixed for a session
    }
    if (is_hevc(init)) {
        // A forced IDR is served by opening a new encoder, as its first picture is an IDR with
        // parameter sets.
        return reconfigure_hevc(s, init, cfg, params->forceIDR != 0 || params->resetEncoder != 0);
    }
    x264_param_t p;
    const NVENCSTATUS st = build_params(s, init, cfg, p);
    if (st != NV_ENC_SUCCESS) {
        return st;
    }
    const bool sizeChanged = p.i_width != s.param.i_width || p.i_height != s.param.i_height;
    // These settings are fixed when an x264 encoder is opened, so a difference in one of them
    // means a restart. The profile is compared by GUID because it is not kept as a plain field of
    // the parameters.
    const bool structureChanged = p.i_keyint_max != s.param.i_keyint_max ||
                                  p.b_intra_refresh != s.param.b_intra_refresh ||
                                  std::strcmp(preset_name(init), preset_name(s.init)) != 0 ||
                                  p.vui.b_fullrange != s.param.vui.b_fullrange ||
                                  p.vui.i_colmatrix != s.param.vui.i_colmatrix ||
                                  p.i_level_idc != s.param.i_level_idc ||
                                  !same_guid(cfg.profileGUID, s.config.profileGUID);
    if (sizeChanged || structureChanged || params->forceIDR != 0 || params->resetEncoder != 0) {
        // A new encoder starts with an IDR picture and its parameter sets.
        return open_x264(s, init, cfg);
    }
    const bool rateChanged = p.rc.i_rc_method != s.param.rc.i_rc_method || p.rc.i_bitrate != s.param.rc.i_bitrate ||
                             p.rc.i_vbv_max_bitrate != s.param.rc.i_vbv_max_bitrate ||
                             p.rc.i_vbv_buffer_size != s.param.rc.i_vbv_buffer_size ||
                             p.rc.i_qp_constant != s.param.rc.i_qp_constant ||
                             p.i_fps_num != s.param.i_fps_num || p.i_fps_den != s.param.i_fps_den;
    // Nothing that matters to the encoder differs, so the call ends without touching it and the
    // stream goes on without a new key picture.
    if (!rateChanged) {
        return NV_ENC_SUCCESS;
    }
    x264_param_t live;
    // Starts from the parameters the encoder really runs with, which libx264 may have adjusted on
    // opening, and replaces the four rate values only.
    x264_encoder_parameters(s.encoder, &live);
    live.rc.i_bitrate = p.rc.i_bitrate;
    live.rc.i_vbv_max_bitrate = p.rc.i_vbv_max_bitrate;
    live.rc.i_vbv_buffer_size = p.rc.i_vbv_buffer_size;
    live.rc.i_qp_constant = p.rc.i_qp_constant;
    // Changing the method, for instance from constant QP to a bitrate, is not possible on a
    // running encoder, so it takes the restart path and the prepared copy is dropped.
    if (p.rc.i_rc_method != s.param.rc.i_rc_method) {
        return open_x264(s, init, cfg);
    }
    if (x264_encoder_reconfig(s.encoder, &live) < 0) {
        return NV_ENC_ERR_INVALID_PARAM;
    }
    // Records the requested parameters and not the live ones: the same request arriving again then
    // compares equal and costs nothing.
    s.param = p;
    s.init = init;
    s.config = cfg;
    s.init.encodeConfig = &s.config;
    return NV_ENC_SUCCESS;
}

NVENCSTATUS NVENCAPI register_resource(void* encoder, NV_ENC_REGISTER_RESOURCE* reg) {
    if (encoder == nullptr || reg == nullptr || reg->resourceToRegister == nullptr) {
        return NV_ENC_ERR_INVALID_PTR;
    }
    // Accepts the one kind of input the encode paths can read, NV12 behind a CUDA device pointer,
    // with rows at least as long as the width.
    if (reg->resourceType != NV_ENC_INPUT_RESOURCE_TYPE_CUDADEVICEPTR ||
        reg->bufferFormat != NV_ENC_BUFFER_FORMAT_NV12 || reg->pitch < reg->width) {
        return NV_ENC_ERR_UNIMPLEMENTED;
    }
    auto r = std::make_unique<Resource>();
    r->data = static_cast<std::uint8_t*>(reg->resourceToRegister);
    r->width = reg->width;
    r->height = reg->height;
    r->pitch = reg->pitch;
    // The handle is taken before the move below, which leaves r empty; the object itself stays
    // where it is.
    reg->registeredResource = r.get();
    session(encoder)->resources.push_back(std::move(r));
    return NV_ENC_SUCCESS;
}

NVENCSTATUS NVENCAPI unregister_resource(void* encoder, NV_ENC_REGISTERED_PTR res) {
    if (encoder == nullptr) {
        return NV_ENC_ERR_INVALID_PTR;
    }
    auto& list = session(encoder)->resources;
    for (auto it = list.begin(); it != list.end(); ++it) {
        // Found by address. Erasing the entry deletes the description, so a mapped pointer to it
        // must no longer be used for encoding; the caller's surface memory is not freed.
        if (it->get() == res) {
            list.erase(it);
            return NV_ENC_SUCCESS;
        }
    }
    return NV_ENC_ERR_RESOURCE_NOT_REGISTERED;
}

NVENCSTATUS NVENCAPI map_input_resource(void* encoder, NV_ENC_MAP_INPUT_RESOURCE* map) {
    if (encoder == nullptr || map == nullptr || map->registeredResource == nullptr) {
        return NV_ENC_ERR_INVALID_PTR;
    }
    // Mapping hands back the registration itself, which is why encode_picture can cast the input
    // buffer to a Resource. There is nothing to undo, so unmapping only checks the encoder handle.
    map->mappedResource = map->registeredResource;
    map->mappedBufferFmt = NV_ENC_BUFFER_FORMAT_NV12;
    return NV_ENC_SUCCESS;
}

NVENCSTATUS NVENCAPI unmap_input_resource(void* encoder, NV_ENC_INPUT_PTR) {
    return encoder == nullptr ? NV_ENC_ERR_INVALID_PTR : NV_ENC_SUCCESS;
}

NVENCSTATUS NVENCAPI create_bitstream_buffer(void* encoder, NV_ENC_CREATE_BITSTREAM_BUFFER* params) {
    if (encoder == nullptr || params == nullptr) {
        return NV_ENC_ERR_INVALID_PTR;
    }
    auto b = std::make_unique<Bitstream>();
    // The address of the Bitstream is the handle. It stays the same until the buffer is destroyed
    // or the session ends, whatever other buffers are added.
    params->bitstreamBuffer = b.get();
    session(encoder)->bitstreams.push_back(std::move(b));
    return NV_ENC_SUCCESS;
}

NVENCSTATUS NVENCAPI destroy_bitstream_buffer(void* encoder, NV_ENC_OUTPUT_PTR buffer) {
    if (encoder == nullptr) {
        return NV_ENC_ERR_INVALID_PTR;
    }
    auto& list = session(encoder)->bitstreams;
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->get() == buffer) {
            // Frees the bytes too, so a pointer obtained by locking this buffer ends with it.
            list.erase(it);
            return NV_ENC_SUCCESS;
        }
    }
    return NV_ENC_ERR_INVALID_PARAM;
}

NVENCSTATUS NVENCAPI encode_picture(void* encoder, NV_ENC_PIC_PARAMS* pic) {
    if (encoder == nullptr || pic == nullptr || pic->inputBuffer == nullptr || pic->outputBitstream == nullptr) {
        return NV_ENC_ERR_INVALID_PTR;
    }
    Session& s = *session(encoder);
    if (!s.initialized || (s.encoder == nullptr && s.hevc.encoder == nullptr)) {
        return NV_ENC_ERR_ENCODER_NOT_INITIALIZED;
    }
    auto* res = static_cast<Resource*>(pic->inputBuffer);
    auto* out = static_cast<Bitstream*>(pic->outputBitstream);
    // Writing new output could reallocate the bytes that a lock has handed out, so the caller has
    // to unlock before encoding into the same buffer again.
    if (out->locked) {
        return NV_ENC_ERR_LOCK_BUSY;
    }
    // HEVC takes its own path, with chroma split into planes and the SEI added by hand. The rest
    // of the function is H.264, where libx264 reads NV12 as it is and places the SEI itself.
    if (s.hevc.encoder != nullptr) {
        return encode_hevc(s, *res, *pic, out->bytes);
    }
    if (res->width != static_cast<std::uint32_t>(s.param.i_width) ||
        res->height != static_cast<std::uint32_t>(s.param.i_height)) {
        return NV_ENC_ERR_INVALID_PARAM;
    }
    x264_picture_t in;
    x264_picture_init(&in);
    in.img.i_csp = X264_CSP_NV12;
    in.img.i_plane = 2;
    // Both planes point into the registered surface without a copy: luma first, then the
    // interleaved chroma after pitch * height bytes, with the same stride for both. The surface
    // must therefore not be written during the call.
    in.img.plane[0] = res->data;
    in.img.plane[1] = res->data + static_cast<std::size_t>(res->pitch) * res->height;
    in.img.i_stride[0] = static_cast<int>(res->pitch);
    in.img.i_stride[1] = static_cast<int>(res->pitch);
    in.i_pts = s.pts++;
    if (pic->pictureType == NV_ENC_PIC_TYPE_I || pic->pictureType == NV_ENC_PIC_TYPE_IDR ||
        (pic->encodePicFlags & NV_ENC_PIC_FLAG_FORCEIDR) != 0) {
        in.i_type = X264_TYPE_IDR;
    }
    const NV_ENC_SEI_PAYLOAD* seiArray = nullptr;
    std::uint32_t seiCount = 0;
    // The codec parameters of a picture are a union, so the H.264 member is read only in an H.264
    // session.
    if (same_guid(s.init.encodeGUID, NV_ENC_CODEC_H264_GUID)) {
        seiArray = pic->codecPicParams.h264PicParams.seiPayloadArray;
        seiCount = pic->codecPicParams.h264PicParams.seiPayloadArrayCnt;
    }
    // The encoder gets a pointer to this array, so it has to live until x264_encoder_encode
    // returns. The payload bytes themselves stay in the caller's memory.
    std::vector<x264_sei_payload_t> payloads;
    for (std::uint32_t i = 0; seiArray != nullptr && i < seiCount; ++i) {
        x264_sei_payload_t p{};
        p.payload_size = static_cast<int>(seiArray[i].payloadSize);
        p.payload_type = static_cast<int>(seiArray[i].payloadType);
        p.payload = seiArray[i].payload;
        payloads.push_back(p);
    }
    in.extra_sei.num_payloads = static_cast<int>(payloads.size());
    in.extra_sei.payloads = payloads.empty() ? nullptr : payloads.data();
    // Without a free function libx264 leaves the payloads alone, which is needed because they
    // belong to the caller.
    in.extra_sei.sei_free = nullptr;

    x264_nal_t* nals = nullptr;
    int nalCount = 0;
    x264_picture_t outPic;
    const int size = x264_encoder_encode(s.encoder, &nals, &nalCount, &in, &outPic);
    // A negative size is a failure, and zero means that no picture came out. On failure the buffer
    // still holds the bytes of the previous picture, so the status has to be checked before
    // locking it.
    if (size < 0) {
        return NV_ENC_ERR_GENERIC;
    }
    out->bytes.clear();
    if (size > 0) {
        // The payloads of one call are contiguous.
        out->bytes.assign(nals[0].p_payload, nals[0].p_payload + size);
    }
    return NV_ENC_SUCCESS;
}

NVENCSTATUS NVENCAPI lock_bitstream(void* encoder, NV_ENC_LOCK_BITSTREAM* lock) {
    if (encoder == nullptr || lock == nullptr || lock->outputBitstream == nullptr) {
        return NV_ENC_ERR_INVALID_PTR;
    }
    auto* b = static_cast<Bitstream*>(lock->outputBitstream);
    // The pointer given out refers directly to the stored bytes, without a copy, and stays valid
    // until the buffer is encoded into again or destroyed. After an encode call that produced
    // nothing, the size is 0.
    b->locked = true;
    lock->bitstreamBufferPtr = b->bytes.data();
    lock->bitstreamSizeInBytes = static_cast<std::uint32_t>(b->bytes.size());
    return NV_ENC_SUCCESS;
}

NVENCSTATUS NVENCAPI unlock_bitstream(void* encoder, NV_ENC_OUTPUT_PTR buffer) {
    if (encoder == nullptr || buffer == nullptr) {
        return NV_ENC_ERR_INVALID_PTR;
    }
    // Locks are not counted: a single unlock frees the buffer for the next encode, however often
    // it was locked.
    static_cast<Bitstream*>(buffer)->locked = false;
    return NV_ENC_SUCCESS;
}

NVENCSTATUS NVENCAPI get_sequence_params(void* encoder, NV_ENC_SEQUENCE_PARAM_PAYLOAD* payload) {
    if (encoder == nullptr || payload == nullptr || payload->spsppsBuffer == nullptr ||
        payload->outSPSPPSPayloadSize == nullptr) {
        return NV_ENC_ERR_INVALID_PTR;
    }
    Session& s = *session(encoder);
    if (!s.initialized || (s.encoder == nullptr && s.hevc.encoder == nullptr)) {
        return NV_ENC_ERR_ENCODER_NOT_INITIALIZED;
    }
    std::vector<std::uint8_t> bytes;
    if (s.hevc.encoder != nullptr) {
        x265_nal* nals = nullptr;
        std::uint32_t count = 0;
        if (x265_encoder_headers(s.hevc.encoder, &nals, &count) < 0) {
            return NV_ENC_ERR_GENERIC;
        }
        for (std::uint32_t i = 0; i < count; ++i) {
            // Keeps the parameter sets only. The header call can also return an SEI unit with
            // encoder information, which does not belong in the sequence header.
            if (nals[i].type == NAL_UNIT_VPS || nals[i].type == NAL_UNIT_SPS || nals[i].type == NAL_UNIT_PPS) {
                bytes.insert(bytes.end(), nals[i].payload, nals[i].payload + nals[i].sizeBytes);
            }
        }
    } else {
        x264_nal_t* nals = nullptr;
        int count = 0;
        if (x264_encoder_headers(s.encoder, &nals, &count) < 0) {
            return NV_ENC_ERR_GENERIC;
        }
        for (int i = 0; i < count; ++i) {
            // The same filter for H.264, which has no VPS.
            if (nals[i].i_type == NAL_SPS || nals[i].i_type == NAL_PPS) {
                bytes.insert(bytes.end(), nals[i].p_payload, nals[i].p_payload + nals[i].i_payload);
            }
        }
    }
    // Checked before anything is written, so a buffer that is too small is left untouched along
    // with the reported size.
    if (bytes.size() > payload->inBufferSize) {
        return NV_ENC_ERR_NOT_ENOUGH_BUFFER;
    }
    std::memcpy(payload->spsppsBuffer, bytes.data(), bytes.size());
    *payload->outSPSPPSPayloadSize = static_cast<std::uint32_t>(bytes.size());
    return NV_ENC_SUCCESS;
}

} // namespace

// C linkage and default visibility keep the plain name in the library's symbol table, where the
// loader looks it up by that name.
extern "C" __attribute__((visibility("default"))) NVENCSTATUS NVENCAPI
NvEncodeAPICreateInstance(NV_ENCODE_API_FUNCTION_LIST* list) {
    if (list == nullptr) {
        return NV_ENC_ERR_INVALID_PTR;
    }
    // The caller has to set the version before the call. A list built for another layout is
    // refused, since clearing and filling it by this layout could write outside the caller's
    // structure.
    if (list->version != NV_ENCODE_API_FUNCTION_LIST_VER) {
        return NV_ENC_ERR_INVALID_VERSION;
    }
    const std::uint32_t version = list->version;
    // Clears the whole list first, so entries that are not assigned below are null and a caller
    // can tell that they are not served. The version is saved beforehand and put back afterwards.
    std::memset(reinterpret_cast<void*>(list), 0, sizeof(*list));
    list->version = version;
    list->nvEncOpenEncodeSessionEx = open_session_ex;
    list->nvEncDestroyEncoder = destroy_encoder;
    list->nvEncGetEncodeCaps = get_encode_caps;
    list->nvEncGetEncodePresetConfigEx = get_preset_config_ex;
    list->nvEncInitializeEncoder = initialize_encoder;
    list->nvEncReconfigureEncoder = reconfigure_encoder;
    list->nvEncRegisterResource = register_resource;
    list->nvEncUnregisterResource = unregister_resource;
    list->nvEncMapInputResource = map_input_resource;
    list->nvEncUnmapInputResource = unmap_input_resource;
    list->nvEncCreateBitstreamBuffer = create_bitstream_buffer;
    list->nvEncDestroyBitstreamBuffer = destroy_bitstream_buffer;
    list->nvEncEncodePicture = encode_picture;
    list->nvEncLockBitstream = lock_bitstream;
    list->nvEncUnlockBitstream = unlock_bitstream;
    list->nvEncGetSequenceParams = get_sequence_params;
    return NV_ENC_SUCCESS;
}
