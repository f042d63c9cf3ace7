/*
 * Runs one NVENC session that turns a GL texture into an H.264 or HEVC stream. create() opens the
 * session, learns the size limits, initialises the encoder and then allocates the buffers. For
 * each frame getInputTexture() maps the texture, and encode() unmaps it, converts it, encodes it
 * and appends the bitstream to the output, with parameter sets in front when they are due.
 * create() and reconfigure() both build their parameters through
 * nvenc_fill_init_params_from_settings, so the settings mean the same in both. The methods share
 * one State, whose settings and lastConfig change only once the driver has accepted a
 * configuration.
 */
#include "modules/video_encoder/nvenc/video_encoder_backend_nvenc.h"

#include <algorithm>
#include <cmath>

#include "common/cuda/cuda_device.h"
#include "common/encoder_settings_utils.h"
#include "utils/log.h"

namespace Kavo {

// Member order matters, because members are destroyed in reverse: the encoder goes before the
// kernels. The buffers are created with a pointer to the encoder member, so a State has to stay at
// one address; it lives behind a unique_ptr and is never moved itself.
struct VideoEncoderBackendNvenc::State {
    VideoEncoderContext context;
    Config::VideoEncoderSettings settings;
    Rgb2Nv12Kernels kernels; // the input's conversion, one per colour format; unloaded last
    NvencEncoder encoder;
    IoBuffer buffers;
    Timer headerTimer;
    // Number of coming encode() calls that send the parameter sets whatever headerTimer says.
    // reconfigure() sets it to 3 when it replaces the input buffer.
    i32 headerRepeats = 0;
    // The configuration the driver last accepted, including any bitrate factor. A failed
    // reconfigure() leaves it as it was, so bitrateInForce() can read it directly.
    NV_ENC_CONFIG lastConfig{};
    // The largest size the encoder takes, per codec (H.264, HEVC); 8192 x
    // 8192 until asked.
    Vec2i maxSize[2] = {{8192, 8192}, {8192, 8192}};

    ~State() {
        // Buffers first, then the session.
        buffers.input = GlInputBuffer();
        // The encoder member is destroyed only after this body has run, so both buffers are
        // released while the session is still open.
        buffers.output = OutputBuffer();
    }
};

namespace {

const char* codec_name(bool hevc) { return hevc ? "HEVC" : "H.264"; }

// The settings' size held to what the encoder takes (both sides even);
// whether it changed.
bool fit_to_encoder(Config::VideoEncoderSettings* s, Vec2i maxSize) {
    // Clearing the low bit rounds an odd limit down, so a limit of 4095 allows 4094. Only the
    // limit is rounded: a width below it passes through unchanged. Each side is cut on its own, so
    // the aspect ratio can change.
    const i32 width = std::min(s->width, maxSize.x & ~1);
    const i32 height = std::min(s->height, maxSize.y & ~1);
    if (width == s->width && height == s->height) {
        return false;
    }
    s->width = width;
    s->height = height;
    return true;
}

// Several settings share a preset: both high performance variants give P1. A value outside the
// enum gets P5, like default_.
GUID preset_guid(Config::NvencPreset preset) {
    switch (preset) {
    case Config::NvencPreset::high_performance: return NV_ENC_PRESET_P1_GUID;
    case Config::NvencPreset::high_quality: return NV_ENC_PRESET_P6_GUID;
    case Config::NvencPreset::low_latency_default: return NV_ENC_PRESET_P3_GUID;
    case Config::NvencPreset::low_latency_high_quality: return NV_ENC_PRESET_P4_GUID;
    case Config::NvencPreset::low_latency_high_performance: return NV_ENC_PRESET_P1_GUID;
    case Config::NvencPreset::default_:
    default: return NV_ENC_PRESET_P5_GUID;
    }
}

NV_ENC_TUNING_INFO tuning_info(Config::NvencTuningInfo tuning) {
    switch (tuning) {
    case Config::NvencTuningInfo::high_quality: return NV_ENC_TUNING_INFO_HIGH_QUALITY;
    case Config::NvencTuningInfo::low_latency: return NV_ENC_TUNING_INFO_LOW_LATENCY;
    case Config::NvencTuningInfo::ultra_low_latency:
    default: return NV_ENC_TUNING_INFO_ULTRA_LOW_LATENCY;
    }
}

// For HEVC, anything but main leaves the choice of profile to the encoder. For H.264 the same
// happens to values without a case.
GUID profile_guid(const Config::VideoEncoderSettings& s) {
    if (s.codec == Config::VideoCodec::hevc) {
        return s.profile_h265 == Config::NvencProfileH265::main ? NV_ENC_HEVC_PROFILE_MAIN_GUID
                                                                : NV_ENC_CODEC_PROFILE_AUTOSELECT_GUID;
    }
    switch (s.profile_h264) {
    case Config::NvencProfileH264::baseline: return NV_ENC_H264_PROFILE_BASELINE_GUID;
    case Config::NvencProfileH264::main: return NV_ENC_H264_PROFILE_MAIN_GUID;
    case Config::NvencProfileH264::high: return NV_ENC_H264_PROFILE_HIGH_GUID;
    case Config::NvencProfileH264::high444: return NV_ENC_H264_PROFILE_HIGH_444_GUID;
    default: return NV_ENC_CODEC_PROFILE_AUTOSELECT_GUID;
    }
}

// The enum's ordinal is the index, so the table must keep the order of NvencLevelH264. Entries are
// ten times the level, so index 13 gives 41 for level 4.1; the 9 stands for level 1b. 0 lets the
// encoder choose, and an out-of-range value, including a negative one that turns huge in the cast,
// gives 0 too.
u32 h264_level(Config::NvencLevelH264 level) {
    static const u32 table[] = {0, 10, 9, 11, 12, 13, 20, 21, 22, 30, 31, 32, 40, 41, 42, 50, 51, 52};
    const auto i = static_cast<size_t>(level);
    return i < std::size(table) ? table[i] : 0;
}

// Works like h264_level, but HEVC counts thirty per level: index 5 gives 93, which is level 3.1.
u32 hevc_level(Config::NvencLevelH265 level) {
    static const u32 table[] = {0, 30, 60, 63, 90, 93, 120, 123, 150, 153, 156, 180, 183, 186};
    const auto i = static_cast<size_t>(level);
    return i < std::size(table) ? table[i] : 0;
}

// Writes the colour description that tells a decoder how to turn the decoded YCbCr back into RGB.
// It has to agree with the conversion encode() applies, which takes the same color_format setting;
// a mismatch shows as shifted colours or wrong contrast. The decltype casts let one template serve
// both codecs' structs, whatever type their fields have.
template <typename Vui>
void fill_vui(Vui& vui, ColorFormat format) {
    const bool sd = format == ColorFormat::y_cb_cr_sd_reduced || format == ColorFormat::y_cb_cr_sd_full;
    const bool full = format == ColorFormat::y_cb_cr_sd_full || format == ColorFormat::y_cb_cr_hd_full;
    // These are the code points of the H.264 and HEVC standards: 6 is the SD (BT.601, 525-line)
    // description and 1 is BT.709. Any format that is not one of the two SD ones gets 1.
    const u32 code = sd ? 6u : 1u;
    vui.videoSignalTypePresentFlag = 1;
    // 5 means the source video format is unspecified.
    vui.videoFormat = static_cast<decltype(vui.videoFormat)>(5);
    vui.videoFullRangeFlag = full ? 1 : 0;
    vui.colourDescriptionPresentFlag = 1;
    vui.colourPrimaries = static_cast<decltype(vui.colourPrimaries)>(code);
    vui.transferCharacteristics = static_cast<decltype(vui.transferCharacteristics)>(code);
    vui.colourMatrix = static_cast<decltype(vui.colourMatrix)>(code);
}

template <typename CodecConfig>
void fill_intra_refresh(CodecConfig& c, const Config::VideoEncoderSettings& s) {
    if (!s.intra_refresh) {
        return;
    }
    // Intra refresh spreads intra blocks over several frames instead of sending one large key
    // frame: the count is how many frames a sweep takes, the period how often a sweep starts.
    c.enableIntraRefresh = 1;
    c.intraRefreshPeriod = static_cast<u32>(s.intra_refresh_period);
    c.intraRefreshCnt = static_cast<u32>(s.intra_refresh_count);
    // The automatic values replace the explicit ones above. The period must be longer than the
    // sweep, and one more than the count is the shortest that is: a count of 10 gives a period of
    // 11.
    if (s.auto_intra_refresh) {
        c.intraRefreshCnt = auto_intra_refresh_count(s.height);
        c.intraRefreshPeriod = c.intraRefreshCnt + 1;
    }
    c.enableLTR = 0;
}

} // namespace

// Scales a bitrate, so 10000000 with a factor of 0.5 gives 5000000. A zero, negative, NaN or
// infinite product gives 0, not the cap. The cap is applied in r64 before the cast, because
// converting a float that does not fit in u32 is undefined. r32 holds 24 significant bits, so
// large rates can shift slightly even with a factor of 1.
u32 nvenc_scaled_bitrate(u32 value, r32 factor) {
    const r32 product = static_cast<r32>(value) * factor;
    if (!std::isfinite(product) || product <= 0.0f) {
        return 0;
    }
    return static_cast<u32>(std::min<r64>(product, static_cast<r64>(kMaxEncoderBitrate)));
}

// The caller must open the session, set the version fields and point params->encodeConfig at a
// config, which is overwritten here. The settings come by value, so clamping them does not reach
// the caller. With keepFrameRate the rate fields in params are left alone. On false, params and
// the config may be partly filled and must not be used.
bool nvenc_fill_init_params_from_settings(const NvencEncoder& encoder, NV_ENC_INITIALIZE_PARAMS* params,
                                          Config::VideoEncoderSettings s, bool keepFrameRate,
                                          bool useSettingsBitrate) {
    const bool hevc = s.codec == Config::VideoCodec::hevc;
    clamp_encoder_settings(&s, {8192, 8192});
    NV_ENC_CONFIG* config = params->encodeConfig;
    const GUID presetGuid = preset_guid(s.preset);
    const GUID encodeGuid = hevc ? NV_ENC_CODEC_HEVC_GUID : NV_ENC_CODEC_H264_GUID;
    const NV_ENC_TUNING_INFO tuning = tuning_info(s.tuning_info);

    // NVENC checks the version of each struct it is given, so both the outer struct and the nested
    // config need theirs before the query.
    NV_ENC_PRESET_CONFIG preset{};
    preset.version = NV_ENC_PRESET_CONFIG_VER;
    preset.presetCfg.version = NV_ENC_CONFIG_VER;
    const NVENCSTATUS st =
        encoder.api().nvEncGetEncodePresetConfigEx(encoder.session(), encodeGuid, presetGuid, tuning, &preset);
    if (st != NV_ENC_SUCCESS) {
        KAVO_LOG_WARN("Failed to get encoder preset config (%s)", nvenc_status_name(st));
        return false;
    }
    *config = preset.presetCfg;
    config->version = NV_ENC_CONFIG_VER;
    // The preset supplies the base, so every field not assigned from here on keeps the preset's
    // value. These assignments have to come after the copy or it would wipe them out.
    config->profileGUID = profile_guid(s);
    config->frameFieldMode = NV_ENC_PARAMS_FRAME_FIELD_MODE_FRAME;
    config->mvPrecision = NV_ENC_MV_PRECISION_QUARTER_PEL;

    // Intra refresh takes the place of periodic key frames, so it forces an endless GOP even when
    // frames_type asks for something else.
    const bool infinite = s.frames_type == Config::NvencFramesType::p || s.intra_refresh;
    config->gopLength = infinite ? NVENC_INFINITE_GOPLENGTH : static_cast<u32>(s.gop_length);
    // The condition groups as (infinite || not i) ? 1 : 0. 1 means P frames without B frames, 0
    // means intra frames only. Type i together with intra_refresh therefore gives 1.
    config->frameIntervalP = infinite || s.frames_type != Config::NvencFramesType::i ? 1 : 0;

    const i64 bitrate = std::clamp<i64>(useSettingsBitrate ? s.bitrate : target_bitrate(s, {s.width, s.height}), 0,
                                        kMaxEncoderBitrate);
    NV_ENC_RC_PARAMS& rc = config->rcParams;
    switch (s.rate_control_mode) {
    case Config::NvencRateControlMode::vbr:
    case Config::NvencRateControlMode::vbr_hq: {
        rc.rateControlMode = NV_ENC_PARAMS_RC_VBR;
        rc.averageBitRate = static_cast<u32>(bitrate);
        const r32 scaled = static_cast<r32>(bitrate) * 1.2f;
        // Without an explicit maximum the peak is 1.2 times the average: 10000000 gives 12000000.
        rc.maxBitRate = s.max_bitrate > 0 ? static_cast<u32>(s.max_bitrate) : static_cast<u32>(scaled);
        if (s.rate_control_mode == Config::NvencRateControlMode::vbr_hq) {
            rc.multiPass = NV_ENC_TWO_PASS_QUARTER_RESOLUTION;
        }
        break;
    }
    // The bitrate computed above is not used in this mode, which is why bitrateInForce() reports
    // no value for it.
    case Config::NvencRateControlMode::const_qp:
        rc.rateControlMode = NV_ENC_PARAMS_RC_CONSTQP;
        rc.constQP.qpInterP = rc.constQP.qpInterB = rc.constQP.qpIntra = static_cast<u32>(s.const_q);
        break;
    case Config::NvencRateControlMode::cbr:
    case Config::NvencRateControlMode::cbr_lowdelay_hq:
    case Config::NvencRateControlMode::cbr_hq:
    // An unknown mode ends up here as constant bitrate. It also gets two-pass encoding below,
    // since only plain cbr is left out of that.
    default:
        rc.rateControlMode = NV_ENC_PARAMS_RC_CBR;
        rc.averageBitRate = rc.maxBitRate = static_cast<u32>(bitrate);
        if (s.rate_control_mode == Config::NvencRateControlMode::cbr_lowdelay_hq) {
            rc.lowDelayKeyFrameScale = 1;
        }
        if (s.rate_control_mode != Config::NvencRateControlMode::cbr) {
            rc.multiPass = NV_ENC_TWO_PASS_QUARTER_RESOLUTION;
        }
        break;
    }
    rc.enableAQ = s.spatial_adaptive_quantization ? 1 : 0;
    rc.zeroReorderDelay = s.zero_reorder_delay ? 1 : 0;

    if (hevc) {
        // encodeCodecConfig is a union, so only the member that belongs to the chosen codec may be
        // written; filling the other one would overwrite it.
        NV_ENC_CONFIG_HEVC& c = config->encodeCodecConfig.hevcConfig;
        c.level = hevc_level(s.level_h265);
        // 1 stands for 4:2:0 chroma, which is what the NV12 input carries.
        c.chromaFormatIDC = 1;
        c.disableSPSPPS = 0;
        // Repeats the parameter sets with each IDR frame. With an endless GOP those are rare, so
        // encode() also sends the sets on its own schedule.
        c.repeatSPSPPS = 1;
        fill_intra_refresh(c, s);
        fill_vui(c.hevcVUIParameters, s.color_format);
    } else {
        NV_ENC_CONFIG_H264& c = config->encodeCodecConfig.h264Config;
        c.level = h264_level(s.level_h264);
        c.chromaFormatIDC = 1;
        c.disableSPSPPS = 0;
        c.repeatSPSPPS = 1;
        fill_intra_refresh(c, s);
        rc.enableTemporalAQ = s.temporal_adaptive_quantization ? 1 : 0;
        fill_vui(c.h264VUIParameters, s.color_format);
    }

    params->encodeGUID = encodeGuid;
    params->presetGUID = presetGuid;
    // Making the display aspect ratio equal to the size gives square pixels.
    params->encodeWidth = params->darWidth = static_cast<u32>(s.width);
    params->encodeHeight = params->darHeight = static_cast<u32>(s.height);
    if (!keepFrameRate) {
        const FrameRateFraction f = frame_rate_to_rational(s.frame_rate, s.fps);
        params->frameRateNum = static_cast<u32>(f.num);
        params->frameRateDen = static_cast<u32>(f.den);
    }
    // Synchronous mode: no completion events are registered.
    params->enableEncodeAsync = 0;
    // The encoder decides picture types itself, following the GOP settings above.
    params->enablePTD = 1;
    params->reportSliceOffsets = 0;
    params->enableSubFrameWrite = 0;

    i32 maxW = 0;
    i32 maxH = 0;
    if (!encoder.getCap(hevc, NV_ENC_CAPS_WIDTH_MAX, &maxW) || !encoder.getCap(hevc, NV_ENC_CAPS_HEIGHT_MAX, &maxH)) {
        KAVO_LOG_ERROR("Failed to query nvenc encode parameter");
        return false;
    }
    // A session can later be reconfigured only up to the maximum size given at initialisation, so
    // the hardware's own limit is used rather than the current size. The max with 0 keeps a
    // negative answer from becoming a huge unsigned limit.
    params->maxEncodeWidth = static_cast<u32>(std::max(maxW, 0));
    params->maxEncodeHeight = static_cast<u32>(std::max(maxH, 0));
    if (static_cast<u32>(s.width) > params->maxEncodeWidth || static_cast<u32>(s.height) > params->maxEncodeHeight) {
        KAVO_LOG_WARN("Requested encode resolution (%dx%d) is larger than max hardware supported resolution (%ux%u)",
                      s.width, s.height, params->maxEncodeWidth, params->maxEncodeHeight);
        return false;
    }
    // Must be the tuning the preset was queried with, since the preset's values depend on it.
    params->tuningInfo = tuning;
    return true;
}

VideoEncoderBackendNvenc::VideoEncoderBackendNvenc(std::unique_ptr<State> state) : state_(std::move(state)) {}
VideoEncoderBackendNvenc::~VideoEncoderBackendNvenc() = default;

const Config::VideoEncoderSettings& VideoEncoderBackendNvenc::settings() const { return state_->settings; }
const NV_ENC_CONFIG& VideoEncoderBackendNvenc::lastConfig() const { return state_->lastConfig; }

// Gives the average bitrate after the factor passed to reconfigure(), which can differ from
// settings().bitrate.
std::optional<i64> VideoEncoderBackendNvenc::bitrateInForce() const {
    const NV_ENC_RC_PARAMS& rc = state_->lastConfig.rcParams;
    if (rc.rateControlMode == NV_ENC_PARAMS_RC_CONSTQP) {
        return std::nullopt;
    }
    return static_cast<i64>(rc.averageBitRate);
}

// Returns nullptr if any required step fails; the local State then releases whatever was already
// made. Missing conversion kernels are not such a failure, because the input can be converted on
// the CPU.
std::unique_ptr<VideoEncoderBackendNvenc> VideoEncoderBackendNvenc::create(const VideoEncoderContext& context,
                                                                         const Config::VideoEncoderSettings& settings) {
    auto state = std::make_unique<State>();
    state->context = context;
    state->settings = settings;
    if (clamp_encoder_settings(&state->settings, {8192, 8192})) {
        KAVO_LOG_WARN("Encoder settings out of range were clamped");
    }
    state->headerTimer.start();
    if (context.cuda == nullptr || !context.cuda->isValid()) {
        KAVO_LOG_ERROR("No valid CUDA device available for NvEnc");
        return nullptr;
    }
    state->kernels = Rgb2Nv12Kernels::create();
    if (!state->kernels.isValid()) {
        cu_warn_fallback_once("The rgb_to_nv12 conversion kernels", state->kernels.loadResult(),
                              "the encoder's input is read back and converted on the CPU");
    }
    state->encoder = NvencEncoder::create(context.cuda->context());
    if (!state->encoder.isValid()) {
        return nullptr;
    }
    // Both codecs are asked, not just the current one. If a query fails or the answer is below
    // kMinEncoderSize, that codec keeps the 8192 x 8192 default. Larger answers are cut to 8192,
    // the bound clamp_encoder_settings is given.
    for (const bool hevc : {false, true}) {
        i32 maxW = 0;
        i32 maxH = 0;
        if (state->encoder.getCap(hevc, NV_ENC_CAPS_WIDTH_MAX, &maxW) &&
            state->encoder.getCap(hevc, NV_ENC_CAPS_HEIGHT_MAX, &maxH) && maxW >= kMinEncoderSize &&
            maxH >= kMinEncoderSize) {
            state->maxSize[hevc ? 1 : 0] = {std::min(maxW, 8192), std::min(maxH, 8192)};
        }
    }
    // A size the encoder cannot take would leave the stream without an
    // encoder: it encodes the largest it can take instead.
    const bool hevcCodec = state->settings.codec == Config::VideoCodec::hevc;
    const Vec2i codecMax = state->maxSize[hevcCodec ? 1 : 0];
    // Kept from before the fit, so the warning can name the size that was asked for.
    const i32 wantedW = state->settings.width;
    const i32 wantedH = state->settings.height;
    if (fit_to_encoder(&state->settings, codecMax)) {
        KAVO_LOG_WARN("The encoder size %dx%d is more than the %s encoder takes (%dx%d): encoding %dx%d", wantedW,
                      wantedH, codec_name(hevcCodec), codecMax.x, codecMax.y, state->settings.width,
                      state->settings.height);
    }
    const bool h264 = state->settings.codec != Config::VideoCodec::hevc;
    NV_ENC_INITIALIZE_PARAMS init{};
    init.version = NV_ENC_INITIALIZE_PARAMS_VER;
    NV_ENC_CONFIG config{};
    config.version = NV_ENC_CONFIG_VER;
    init.encodeConfig = &config;
    if (!nvenc_fill_init_params_from_settings(state->encoder, &init, state->settings, h264,
                                              context.configuratorConnected)) {
        return nullptr;
    }
    const NVENCSTATUS st = state->encoder.api().nvEncInitializeEncoder(state->encoder.session(), &init);
    if (st != NV_ENC_SUCCESS) {
        KAVO_LOG_WARN("Failed to init encoder (%s)", nvenc_status_name(st));
        return nullptr;
    }
    // Copied because config is a local that init only points to.
    state->lastConfig = config;
    state->buffers.input = GlInputBuffer::create(&state->encoder, state->settings.width, state->settings.height);
    if (!state->buffers.input.isValid()) {
        return nullptr;
    }
    state->buffers.output = OutputBuffer::create(&state->encoder);
    if (!state->buffers.output.isValid()) {
        return nullptr;
    }
    return std::unique_ptr<VideoEncoderBackendNvenc>(new VideoEncoderBackendNvenc(std::move(state)));
}

Vec2i VideoEncoderBackendNvenc::getMaxResolution() const {
    if (!state_) {
        return VideoEncoderBackend::getMaxResolution();
    }
    return state_->maxSize[state_->settings.codec == Config::VideoCodec::hevc ? 1 : 0];
}

// Maps the texture on each call, and encode() undoes that mapping, so call this again for every
// frame. An empty Texture comes back when there is no valid input buffer, for example after a
// failed resize.
Texture VideoEncoderBackendNvenc::getInputTexture() {
    if (!state_ || !state_->buffers.input.isValid()) {
        return Texture();
    }
    state_->buffers.input.mapGlTexture();
    return state_->buffers.input.texture();
}

// Applies new settings to the running session. If the parameters cannot be built or the driver
// refuses them, it returns early and the old settings, config and buffers stay in force.
void VideoEncoderBackendNvenc::reconfigure(const Config::VideoEncoderSettings& requested, r32 factor) {
    State& st = *state_;
    Config::VideoEncoderSettings settings = requested;
    clamp_encoder_settings(&settings, {8192, 8192});
    // The caller holds the size to getMaxResolution and says so.
    fit_to_encoder(&settings, getMaxResolution());
    const bool h264 = settings.codec != Config::VideoCodec::hevc;
    NV_ENC_RECONFIGURE_PARAMS params{};
    params.version = NV_ENC_RECONFIGURE_PARAMS_VER;
    NV_ENC_CONFIG config{};
    config.version = NV_ENC_CONFIG_VER;
    params.reInitEncodeParams.version = NV_ENC_INITIALIZE_PARAMS_VER;
    params.reInitEncodeParams.encodeConfig = &config;
    if (!nvenc_fill_init_params_from_settings(st.encoder, &params.reInitEncodeParams, settings, h264,
                                              st.context.configuratorConnected)) {
        return;
    }
    // Average and peak are scaled alike, which keeps their ratio: 10000000 and 12000000 with a
    // factor of 0.5 become 5000000 and 6000000. This has to follow the fill, which writes both
    // fields.
    config.rcParams.averageBitRate = nvenc_scaled_bitrate(config.rcParams.averageBitRate, factor);
    config.rcParams.maxBitRate = nvenc_scaled_bitrate(config.rcParams.maxBitRate, factor);
    params.reInitEncodeParams.frameRateNum = 60;
    params.reInitEncodeParams.frameRateDen = 1;
    if (st.encoder.api().nvEncReconfigureEncoder(st.encoder.session(), &params) != NV_ENC_SUCCESS) {
        return;
    }
    st.lastConfig = config;
    // The input buffer is replaced only when its size no longer matches or an earlier creation
    // failed, so a pure bitrate change keeps it.
    if (!st.buffers.input.isValid() || st.buffers.input.width() != settings.width ||
        st.buffers.input.height() != settings.height) {
        // Emptied first so that the old buffer is released before the new one is allocated; a
        // single assignment would have both alive at once.
        st.buffers.input = GlInputBuffer();
        st.buffers.input = GlInputBuffer::create(&st.encoder, settings.width, settings.height);
        st.headerRepeats = 3;
    }
    st.settings = settings;
}

// Leaves in output the parameter sets, if due, followed by the frame's bitstream. The output is
// cleared first, so it is empty when there is no valid input buffer.
void VideoEncoderBackendNvenc::encode(PodVec<u8>* output, Slice<const u8> metadata, bool forceIntra) {
    State& st = *state_;
    output->clear();
    GlInputBuffer& input = st.buffers.input;
    if (!input.isValid()) {
        return;
    }
    // The mapping made by getInputTexture() is undone before the conversion, and the CUDA image is
    // unmapped before the encode call.
    input.unmapGlTexture();
    input.unmapInput();
    input.packTextureForEncode(st.kernels, st.settings.color_format);
    input.unmapCudaImage();
    const i32 codec = st.settings.codec == Config::VideoCodec::hevc ? 1 : 0;
    const bool encoded = st.buffers.encode(st.encoder, metadata, codec, forceIntra);

    // Stays empty if encoding or locking fails. The check near the end then skips the frame,
    // though parameter sets that are due still go out.
    LockedOutputBuffer locked;
    if (encoded && !LockedOutputBuffer::create(&st.buffers.output, &locked)) {
        KAVO_LOG_ERROR("Failed to map output buffer");
    }
    // Parameter sets go out when more than a second has passed since the last time, after a
    // resize, and with a forced intra frame, so a decoder that starts mid-stream can pick them up.
    // A forced frame also uses up one of the pending repeats.
    if (st.headerTimer.elapsedSeconds() > 1.0 || st.headerRepeats > 0 || forceIntra) {
        if (st.headerRepeats > 0) {
            --st.headerRepeats;
        }
        // Restarted before the query, so a failed query waits for the next trigger rather than
        // being retried on every frame.
        st.headerTimer.start();
        u8 headers[512];
        u32 size = 0;
        NV_ENC_SEQUENCE_PARAM_PAYLOAD payload{};
        payload.version = NV_ENC_SEQUENCE_PARAM_PAYLOAD_VER;
        payload.inBufferSize = sizeof(headers);
        payload.spsppsBuffer = headers;
        payload.outSPSPPSPayloadSize = &size;
        // NVENC writes the length through the payload's pointer into size. It is checked against
        // the array before that many bytes are read from it.
        if (st.encoder.api().nvEncGetSequenceParams(st.encoder.session(), &payload) == NV_ENC_SUCCESS &&
            size <= sizeof(headers)) {
            output->append(headers, static_cast<i32>(size));
        }
    }
    // Appended after the parameter sets because a decoder needs those before the frame that refers
    // to them.
    if (locked.data() != nullptr && locked.size() > 0) {
        output->append(locked.data(), locked.size());
    }
    // Must come after the append, which reads from the locked bitstream.
    locked.reset();
}

} // namespace Kavo
