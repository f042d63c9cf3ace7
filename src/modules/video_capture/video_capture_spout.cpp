/*
 * Receives live video from another program through the Spout library and also holds a second
 * capture that wraps a hardware decoder. Each class exposes its pictures through an
 * ImageTransferApi, and its update copies the picture size into the stream's video record. On the
 * Spout side, swapTextures does the receiving: it fits the texture to the sender, pulls the
 * picture, filters it and feeds the drop detector, while the getters report what that call left
 * behind. The panel changes the source, alpha and logging on the same library object. When that
 * object could not be created, the capture stays usable with a placeholder texture.
 */
#include "modules/video_capture/video_capture_spout.h"

#include <imgui.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <vector>

#include "graphics/im_draw/image_filter.h"
#include "gui/imgui_user.h"
#include "modules/video_capture/spout_library.h"
#include "modules/video_decoder/image_transfer_hw_decoder.h"
#include "sync/gpu_drop_detector.h"
#include "sync/image_transfer.h"
#include "utils/chrono.h"
#include "math/color.h"
#include "utils/log.h"
#include "utils/path.h"

namespace Kavo {

namespace {

constexpr u32 kSpoutGlTexture2d = 0x0DE1; // GL_TEXTURE_2D
constexpr i32 kSpoutNameBytes = 512;
constexpr i32 kSpoutMaxSide = 16384;

// A sender's side as a texture side; 0 for sizes no texture can have.
i32 spout_side(u32 side) {
    // The range test runs on the unsigned value before the cast, so a huge side cannot turn
    // negative. For example 1920 gives 1920, while 0 and 16385 both give 0.
    return side > 0 && side <= static_cast<u32>(kSpoutMaxSide) ? static_cast<i32>(side) : 0;
}

} // namespace

// Holds the library object together with the receiving texture, and is itself the image transfer
// handed out by getImageTransfer. That pointer is therefore valid only as long as the capture
// lives.
struct VideoCaptureSpout::Impl final : ImageTransferApi {
    CaptureEngine* engine = nullptr;
    SpoutObject spout;
    Texture texture;
    std::unique_ptr<GpuDropDetector> dropDetector;
    // Set by a successful receive and cleared when selectSource picks another sender; reported as
    // `receiving` in the statistics.
    bool received = false;
    // Behind a mutex because getStatistics hands out a pointer to this live history, not a copy.
    // Readers must lock it as swapTextures does.
    Mutex<PodRingbuf<r64>> frameTimeHistory{"VideoCaptureSpout::Impl::frameTimeHistory",
                                            PodRingbuf<r64>(200, time_now_seconds())};
    // Holds the `now` the caller passed for the last new frame, whereas lastFrameClock is the
    // clock read when that frame arrived. Both begin at construction time, so an age computed
    // before the first frame counts from there and not from zero.
    std::atomic<r64> lastFrameTime{time_now_seconds()};
    std::atomic<r64> lastFrameClock{time_now_seconds()};
    std::unique_ptr<ImageFilter> filter;
    // A copy of the stream's alpha setting, needed because swapTextures is not given the stream.
    // Changing it makes the wanted format differ, and the next swap then rebuilds the texture.
    bool useAlpha = false;
    Texture shown;

    std::string logPath() const {
        std::string folder = engine->getProjectPath();
        // Adds the separator only when it is missing; with an empty project path the result is the
        // plain relative name "spout.log".
        if (!folder.empty() && folder.back() != '/') {
            folder += '/';
        }
        return folder + "spout.log";
    }
    // Calls the library object without a check, so callers must have made sure that `spout` is
    // set.
    void startLog() {
        const std::string path = logPath();
        spout->enableLogFile(spout.get(), path.c_str(), false);
        spout->setLogLevel(spout.get(), 1);
    }

    // --- ImageTransferApi ---
    bool swapTextures(const ImageTransferSettings& settings, r64 now) override {
        if (!spout) {
            return false;
        }
        const TextureFormat wanted = useAlpha ? TextureFormat::RGBA : TextureFormat::RGB;
        // Checked before receiving, because the library writes into a texture that must already
        // match the sender's size. The texture is kept between calls and rebuilt only for a
        // changed sender, an invalid texture or a changed alpha setting.
        if (spout->isUpdated(spout.get()) || !texture.isValid() || texture.getFormat() != wanted) {
            const i32 w = spout_side(spout->getSenderWidth(spout.get()));
            const i32 h = spout_side(spout->getSenderHeight(spout.get()));
            // A side of 0 from spout_side is raised to 1, so an unknown or oversized sender yields
            // a tiny texture instead of a request for an empty one.
            texture = Texture::create({std::max(w, 1), std::max(h, 1)}, TextureKind::Tex2d, wanted,
                                      TextureFilter::Linear, TextureWrap::ClampToEdge);
        }
        bool newFrame = false;
        if (spout->receiveTexture(spout.get(), texture.getGlName(), kSpoutGlTexture2d, false, 0)) {
            received = true;
            // A successful receive may deliver the same picture again. Only a new one enters the
            // history and moves the times, so repeated swaps do not inflate the measured frame
            // rate.
            if (spout->isFrameNew(spout.get())) {
                newFrame = true;
                frameTimeHistory.lock()->pushBack(now);
                lastFrameTime = now;
                lastFrameClock = time_now_seconds();
            }
        }
        shown = texture;
        // Runs on every swap, even without a new frame, so edited filter settings take effect on a
        // still picture. If the filter has no valid output, the unfiltered texture stays in
        // `shown`.
        if (settings.apply_filter && filter) {
            filter->apply(image_filter_settings(settings.filter), texture);
            Texture filtered = filter->getOutput();
            if (filtered.isValid()) {
                shown = filtered;
            }
        }
        if (dropDetector) {
            dropDetector->update(shown, settings, newFrame);
        }
        // True means that the swap ran, not that a new picture came; false is returned only when
        // there is no library object.
        return true;
    }
    Texture getTexture(const ImageTransferSettings& settings, bool secondary) override {
        if (secondary) {
            return Texture();
        }
        // Makes the same choice as swapTextures but does not run the filter, so the filtered
        // picture is the one from the latest swap.
        if (settings.apply_filter && filter) {
            Texture filtered = filter->getOutput();
            if (filtered.isValid()) {
                return filtered;
            }
        }
        return texture;
    }
    i32 getWidth() override { return texture.isValid() ? texture.getWidth() : 0; }
    i32 getHeight() override { return texture.isValid() ? texture.getHeight() : 0; }
    Vec2i getSize() override { return texture.isValid() ? texture.getSize() : Vec2i{0, 0}; }
    ImageTransferStatistics getStatistics() override {
        ImageTransferStatistics s;
        s.frameTimeHistory = &frameTimeHistory;
        s.receiving = received;
        return s;
    }
    r32 getFrameInterval() override {
        const r64 fps = spout ? spout->getSenderFps(spout.get()) : 0.0;
        // Turns a rate into seconds per frame: 50 fps gives 0.02. A rate of 0, also used when the
        // library is absent, gives 0 and avoids the division.
        return fps > 0.0 ? static_cast<r32>(1.0 / fps) : 0.0f;
    }
    r64 getLastPushTime() override { return lastFrameTime; }
    r64 getLastUploadTime() override { return lastFrameClock; }
    OptionalFrameMetadata getLastUploadedMetadata() override { return OptionalFrameMetadata::none(); }
    // No signal and a count of 0 mean that callers cannot wait for or count frames here; new
    // frames show up through swapTextures and the push time.
    NewFrameSignal* getNewFrameSignal() override { return nullptr; }
    i32 takeNewFrameCount() override { return 0; }
    void drawGui(ImageTransferSettings& settings) override {
        if (dropDetector) {
            dropDetector->drawGui(settings);
        }
    }
    std::unique_ptr<GpuDropDetector>* getDropDetector() override { return &dropDetector; }
    const char* getFormatName() override { return "Spout"; }
};

VideoCaptureSpout::VideoCaptureSpout(CaptureEngine* engine, const Config::PanoramaVideoStream* stream)
    : VideoCaptureBase(stream->id, stream->uuid, engine, nullptr), impl_(std::make_unique<Impl>()) {
    Impl& m = *impl_;
    m.engine = engine;
    // A 1x1 texture gives getTexture something valid to return before the first swap, and for good
    // if the library object is missing.
    m.texture = Texture::create({1, 1}, TextureKind::Tex2d, TextureFormat::RGBA, TextureFilter::Linear,
                                TextureWrap::ClampToEdge);
    m.dropDetector = GpuDropDetector::create(engine->getImageTransferHost());
    m.filter = ImageFilter::create();
    m.shown = m.texture;
    // No library object leaves the capture without a picture (spout_create logged why).
    m.spout = SpoutObject(spout_create());
    if (!m.spout) {
        return;
    }
    const auto& s = stream->typeData.video.capture.implData.spout;
    m.useAlpha = s.use_alpha_channel;
    m.spout->setReceiverName(m.spout.get(), s.source.c_str());
    if (s.log_spout_messages) {
        m.startLog();
    }
}

// Defaulted here, where Impl is a complete type, as the unique_ptr needs to delete it.
VideoCaptureSpout::~VideoCaptureSpout() = default;

bool VideoCaptureSpout::isAvailable() const {
    return static_cast<bool>(impl_->spout);
}

std::string VideoCaptureSpout::logFilePath() const {
    return impl_->logPath();
}

ImageTransferApi* VideoCaptureSpout::getImageTransfer(const Config::PanoramaVideoStream*) {
    return impl_.get();
}

// The name is stored in the stream first, so the choice is kept even without a library object. The
// old receiver is released before the new name is set, and `received` starts over for the new
// sender.
void VideoCaptureSpout::selectSource(Config::PanoramaVideoStream* stream, const std::string& name) {
    Impl& m = *impl_;
    stream->typeData.video.capture.implData.spout.source = name;
    if (!m.spout) {
        return;
    }
    m.spout->releaseReceiver(m.spout.get());
    m.received = false;
    m.spout->setReceiverName(m.spout.get(), name.c_str());
}

void VideoCaptureSpout::update(const CaptureUpdateParams&, Config::PanoramaVideoStream* stream) {
    Impl& m = *impl_;
    if (m.spout && m.spout->isConnected(m.spout.get())) {
        const i32 w = spout_side(m.spout->getSenderWidth(m.spout.get()));
        const i32 h = spout_side(m.spout->getSenderHeight(m.spout.get()));
        // Both sides must be usable before either is written. A 20000x1080 sender gives w = 0, so
        // the stream keeps its previous size rather than a half-updated one.
        if (w > 0 && h > 0) {
            stream->typeData.video.width = w;
            stream->typeData.video.height = h;
        }
    }
}

void VideoCaptureSpout::drawStreamGui(Config::PanoramaVideoStream* stream) {
    Impl& m = *impl_;
    auto& s = stream->typeData.video.capture.implData.spout;
    if (!m.spout) {
        ImGui::TextColored(im(color_orange()), "Spout library %s not available: no Spout input", spout_library_name);
        return;
    }
    std::vector<std::string> names;
    const i32 count = m.spout->getSenderCount(m.spout.get());
    // The cap bounds the work per drawn panel whatever count the library returns.
    for (i32 i = 0; i < count && i < 1024; ++i) {
        char name[kSpoutNameBytes] = {};
        if (m.spout->getSender(m.spout.get(), i, name, kSpoutNameBytes)) {
            // Forces an end to the string in case the library filled the whole buffer.
            name[kSpoutNameBytes - 1] = '\0';
            names.emplace_back(name);
        }
    }
    if (names.empty()) {
        // Still shows the configured source, so the user sees which name is set while no sender is
        // running.
        KavoInactiveCombo("Source", s.source.c_str());
        KavoTooltip("No Spout sources found");
    } else {
        // Stays -1 when the configured source is not among the running senders; the combo then has
        // no selection and the setting is left alone until the user picks a name.
        int selected = -1;
        for (size_t i = 0; i < names.size(); ++i) {
            if (names[i] == s.source) {
                selected = static_cast<int>(i);
            }
        }
        if (KavoComboStrings("Source", &selected, names) && selected >= 0) {
            selectSource(stream, names[static_cast<size_t>(selected)]);
        }
    }
    if (KavoCheckbox("Use Alpha Channel", &s.use_alpha_channel)) {
        m.useAlpha = s.use_alpha_channel;
    }
    if (KavoCheckbox("Log Spout Messages", &s.log_spout_messages)) {
        if (s.log_spout_messages) {
            m.startLog();
        } else {
            m.spout->disableLogging(m.spout.get());
        }
    }
    KavoTooltip("If enable will print spout logs to file in location: %s", m.logPath().c_str());
    const ImVec4 text = ImGui::GetStyleColorVec4(ImGuiCol_Text);
    if (m.spout->isConnected(m.spout.get())) {
        const char* name = m.spout->getSenderName(m.spout.get());
        const u32 w = m.spout->getSenderWidth(m.spout.get());
        const u32 h = m.spout->getSenderHeight(m.spout.get());
        const i32 frame = m.spout->getSenderFrame(m.spout.get());
        // The rate and frame number are shown only once the sender's frame count reaches 1; below
        // that, just name and size appear.
        if (frame < 1) {
            ImGui::TextColored(text, "Receiving : [%s] (%ux%u)", name != nullptr ? name : "", w, h);
        } else {
            ImGui::TextColored(text, "Receiving : [%s] (%ux%u : fps %2.0f : frame %ld)", name != nullptr ? name : "",
                               w, h, m.spout->getSenderFps(m.spout.get()), static_cast<long>(frame));
        }
        if (ImGui::TreeNode("Info")) {
            const char* adapter = m.spout->getAdapterName(m.spout.get());
            KavoLabel("Adapter Name: %s", adapter != nullptr ? adapter : "");
            KavoLabel("DX format: %i", m.spout->getSenderFormat(m.spout.get()));
            KavoLabel("Data goes through CPU: %s", m.spout->getCpuShare(m.spout.get()) ? "True" : "False");
            KavoLabel("Receiver GLDX: %s", m.spout->getReceiverGldx(m.spout.get()) ? "True" : "False");
            KavoLabel("Sender GLDX: %s", m.spout->getSenderGldx(m.spout.get()) ? "True" : "False");
            ImGui::TreePop();
        }
    } else {
        ImGui::TextColored(text, "(Not connected)");
    }
}

// --- Hardware-decoded capture ---

VideoCaptureHwDecode::VideoCaptureHwDecode(CaptureEngine* engine, const Config::PanoramaVideoStream* stream)
    : VideoCaptureBase(stream->id, stream->uuid, engine, nullptr),
      decoder_(ImageTransferHwDecoder::create(engine->getImageTransferHost(), stream->typeData.video.image_transfer)) {}

VideoCaptureHwDecode::~VideoCaptureHwDecode() {
    decoder_.reset();
}

ImageTransferHwDecoder* VideoCaptureHwDecode::getDecoder() {
    // Null stands for both a decoder that was not created and one that is not valid, so callers
    // need a single check. getImageTransfer skips the validity test and can return an invalid
    // decoder.
    return decoder_ != nullptr && decoder_->isValid() ? decoder_.get() : nullptr;
}

ImageTransferApi* VideoCaptureHwDecode::getImageTransfer(const Config::PanoramaVideoStream*) {
    return decoder_.get();
}

void VideoCaptureHwDecode::update(const CaptureUpdateParams&, Config::PanoramaVideoStream* stream) {
    if (decoder_ == nullptr || !decoder_->isValid()) {
        return;
    }
    // Before the first decoded picture is shown the decoder's texture is a placeholder.
    const Vec2i size = decoder_->getSize();
    // Until the first upload the stream keeps its configured width and height, so the
    // placeholder's size never reaches the video record.
    if (decoder_->getLastUploadTime() > 0.0 && size.x > 0 && size.y > 0) {
        stream->typeData.video.width = size.x;
        stream->typeData.video.height = size.y;
    }
}

} // namespace Kavo
