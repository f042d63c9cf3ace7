/*
 * Receives on one thread per connection, which update steers through shared state: the atomic
 * `running`, the locked format request and the capture's image transfer. The thread does not
 * replace the transfer itself. It posts the format it needs and ends; update then joins it, builds
 * the new transfer and connects again. A new size needs no restart, because the thread requests it
 * from the transfer directly. The thread borrows pointers into Impl, so Impl::stop has to join it
 * before the capture goes away. The panel just edits the settings, and update compares them with
 * those of the last connect.
 */
#include "modules/video_capture/video_capture_ndi.h"

#include <imgui.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <thread>

#include "gui/imgui_user.h"
#include "services/capture_devices/ndi_device_list.h"
#include "services/capture_devices/ndi_runtime.h"
#include "sync/image_transfer_factory.h"
#include "math/color.h"
#include "utils/log.h"
#include "utils/thread.h"

namespace Kavo {

namespace {

// One-entry mailbox from the receiving thread to update: the thread fills it in ndi_handle_picture
// just before it ends.
struct NdiFormatChange {
    bool pending = false;
    i32 format = -1;
};

// What one receiving thread works with.
struct NdiThreadStart {
    // Borrowed from Impl, like `running` and `capture` below; they stay valid because Impl::stop
    // joins the thread before Impl is destroyed.
    Mutex<NdiFormatChange>* formatChange = nullptr;
    i32 quality = 1;
    // An own copy, so the panel can edit the configured name while the thread still uses this one.
    std::string source;
    i32 streamId = 0;
    VideoCaptureBase* capture = nullptr;
    std::atomic<bool>* running = nullptr;
};

// At this limit a picture of 4-byte pixels takes 16384 * 16384 * 4 = 1073741824 bytes, which still
// fits an i32.
constexpr i32 kNdiMaxSide = 16384;

// One picture into an acquired slot; the slot is committed and the picture freed on every path.
void ndi_handle_picture(const NdiThreadStart& start, NdiRuntime::RecvInstance receiver, const ndi::VideoFrameV2& video,
                        bool* stop) {
    const NdiRuntime& ndi = NdiRuntime::get();
    ImageTransferThreadedApi* api = start.capture->getThreadedApi();
    Frame* slot = api != nullptr ? api->acquireFrame() : nullptr;
    // Without a free slot the picture is dropped, but it still has to be handed back to the
    // runtime.
    if (slot == nullptr) {
        ndi.recvFreeVideoV2(receiver, &video);
        return;
    }
    // Checked before the sizes enter any layout arithmetic or the data pointer is read.
    if (video.xres <= 0 || video.yres <= 0 || video.xres > kNdiMaxSide || video.yres > kNdiMaxSide ||
        video.data == nullptr) {
        KAVO_LOG_ERROR("NDI picture of %d x %d pixels refused", video.xres, video.yres);
        api->commitFrame(OptionalFrameMetadata::none());
        ndi.recvFreeVideoV2(receiver, &video);
        return;
    }
    // A format change comes first: the rebuilt transfer starts at the stream's size.
    const VideoCaptureFormat format = ndi_fourcc_to_format(video.fourcc);
    if (format != api->getFormat()) {
        {
            auto change = start.formatChange->lock();
            change->pending = true;
            change->format = static_cast<i32>(format);
        }
        api->commitFrame(OptionalFrameMetadata::none()); // the slot goes back unchanged
        ndi.recvFreeVideoV2(receiver, &video);
        *stop = true;
        return;
    }
    // The picture that reveals a new size is dropped, because the slot in hand has the old one.
    // After a start at 1 x 1, for example, a 1920 x 1080 picture requests that size, and copying
    // begins once a slot of it is acquired.
    if (slot->width != video.xres || slot->height != video.yres) {
        ndi.recvFreeVideoV2(receiver, &video);
        api->requestFrameSize({video.xres, video.yres});
        api->commitFrame(OptionalFrameMetadata::none());
        return;
    }
    // Rows are copied one by one: the picture's stride may hold padding the slot has no room for.
    const i32 rowBytes = frame_get_plane_layout(format, video.xres, video.yres).rowBytes[0];
    // The last row needs just its pixels, not a whole stride. For 1920 x 1080 UYVY, rowBytes is
    // 3840; with a slot stride of 4096 the slot must hold 4096 * 1079 + 3840 = 4423424 bytes.
    if (video.lineStrideInBytes < rowBytes || slot->strides[0] < rowBytes ||
        static_cast<i64>(slot->strides[0]) * (video.yres - 1) + rowBytes > slot->sizes[0]) {
        KAVO_LOG_ERROR("NDI picture rows of %d bytes cannot hold %d bytes of pixels", video.lineStrideInBytes,
                       rowBytes);
        api->commitFrame(OptionalFrameMetadata::none());
        ndi.recvFreeVideoV2(receiver, &video);
        return;
    }
    for (i32 y = 0; y < video.yres; ++y) {
        // The row offsets are computed in 64 bits, so a large stride cannot overflow them.
        std::memcpy(slot->planes[0] + static_cast<i64>(y) * slot->strides[0],
                    video.data + static_cast<i64>(y) * video.lineStrideInBytes, static_cast<size_t>(rowBytes));
    }
    slot->timestamp = static_cast<u64>(video.timecode);
    std::shared_ptr<FrameCacheManager> cache = start.capture->getFrameCacheManager();
    if (cache != nullptr && cache->isValid()) {
        // The cache is given a view of the runtime's own buffer, not of the slot, hence the source
        // stride here. The view borrows video.data, so the push has to come before
        // recvFreeVideoV2.
        const i64 size = static_cast<i64>(video.lineStrideInBytes) * video.yres;
        // A byte count that does not fit an i32 is passed on as 0 instead of a wrapped number.
        const i32 sizes[3] = {size <= std::numeric_limits<i32>::max() ? static_cast<i32>(size) : 0, 0, 0};
        const i32 strides[3] = {video.lineStrideInBytes, 0, 0};
        u8* const planes[3] = {video.data, nullptr, nullptr};
        Frame view = frame_new_from_external_data(format, video.xres, video.yres, sizes, strides, planes);
        view.timestamp = slot->timestamp;
        cache->pushFrame(view, start.streamId, Option<std::vector<u8>>());
    }
    api->commitFrame(OptionalFrameMetadata::none());
    ndi.recvFreeVideoV2(receiver, &video);
}

void ndi_capture_thread(const NdiThreadStart start) {
    set_thread_info("NDI Capture", thread_role_other);
    const NdiRuntime& ndi = NdiRuntime::get();
    // Clearing the source name also goes through connect; the thread it starts ends here at once,
    // which leaves the capture idle.
    if (start.source.empty() || !ndi.isLoaded()) {
        *start.running = false;
        return;
    }
    ndi::RecvCreateV3 description;
    description.source.ndiName = start.source.c_str();
    // The runtime picks the pixel format under this setting, which is why ndi_handle_picture
    // compares the FourCC of each picture with the transfer.
    description.colorFormat = ndi::color_format_fastest;
    if (start.quality != 0 && start.quality != 1) {
        KAVO_LOG_ERROR("NDI quality %d is not a quality; the lowest is used", start.quality);
    }
    // Any value other than 1 selects the low bandwidth stream, so a stray 2 acts like 0 after the
    // error above.
    description.bandwidth = start.quality == 1 ? ndi::bandwidth_highest : ndi::bandwidth_lowest;
    description.allowVideoFields = false;
    NdiRuntime::RecvInstance receiver = ndi.recvCreateV3(&description);
    if (receiver == nullptr) {
        KAVO_LOG_ERROR("NDI error: unable to open input \"%s\"", start.source.c_str());
        *start.running = false;
        return;
    }
    // Tells the source that it is on program and on preview.
    const ndi::Tally tally{true, true};
    ndi.recvSetTally(receiver, &tally);
    char hwaccel[] = "<ndi_hwaccel enabled=\"true\"/>";
    ndi::MetadataFrame request;
    // With length 0 the runtime takes the text as null-terminated.
    request.length = 0;
    request.timecode = std::numeric_limits<i64>::max();
    request.data = hwaccel;
    ndi.recvSendMetadata(receiver, &request);
    bool stop = false;
    while (*start.running && !stop) {
        ndi::VideoFrameV2 video;
        ndi::AudioFrameV3 audio;
        ndi::MetadataFrame metadata;
        // The wait ends after 100 ms even when nothing arrives, so the loop sees a cleared
        // `running` soon and the join in Impl::stop stays short. Other results, such as a timeout,
        // just go round again.
        const i32 kind = ndi.recvCaptureV3(receiver, &video, &audio, &metadata, 100);
        if (kind == ndi::frame_metadata) {
            // Metadata and audio are not used, but the runtime allocated them and they must be
            // freed through the receiver that delivered them.
            ndi.recvFreeMetadata(receiver, &metadata);
        } else if (kind == ndi::frame_audio) {
            ndi.recvFreeAudioV3(receiver, &audio);
        } else if (kind == ndi::frame_video) {
            ndi_handle_picture(start, receiver, video, &stop);
        }
    }
    ndi.recvDestroy(receiver);
    *start.running = false;
}

} // namespace

VideoCaptureFormat ndi_fourcc_to_format(u32 fourcc) {
    // The X variants have the same byte layout as the A ones, with a fourth byte that carries no
    // alpha, so they share a format.
    if (fourcc == ndi::fourcc('U', 'Y', 'V', 'Y')) {
        return VideoCaptureFormat::uyvy;
    }
    if (fourcc == ndi::fourcc('R', 'G', 'B', 'A') || fourcc == ndi::fourcc('R', 'G', 'B', 'X')) {
        return VideoCaptureFormat::rgba;
    }
    if (fourcc == ndi::fourcc('B', 'G', 'R', 'A') || fourcc == ndi::fourcc('B', 'G', 'R', 'X')) {
        return VideoCaptureFormat::bgra;
    }
    return VideoCaptureFormat::invalid;
}

struct VideoCaptureNdi::Impl {
    CaptureEngine* engine = nullptr;
    CaptureOwner* owner = nullptr;
    NdiDeviceList* sources = nullptr;
    VideoCaptureNdi* capture = nullptr;
    std::atomic<bool> running{false};
    std::thread thread;
    Mutex<NdiFormatChange> formatChangeRequest{"VideoCaptureNdi::formatChangeRequest"};
    std::string currentSource;
    i32 currentQuality = 1;

    // Can be called repeatedly: after a join the thread is no longer joinable. Skipping the join
    // would end the program, since destroying or overwriting a joinable std::thread calls
    // std::terminate.
    void stop() {
        running = false;
        if (thread.joinable()) {
            thread.join();
        }
    }
    void connect(const std::string& source, i32 quality) {
        stop();
        // Set before the thread exists, because its loop reads the flag first and would otherwise
        // leave immediately.
        running = true;
        NdiThreadStart start;
        start.formatChange = &formatChangeRequest;
        start.quality = quality;
        start.source = source;
        start.streamId = capture->getStreamId();
        start.capture = capture;
        start.running = &running;
        thread = std::thread(ndi_capture_thread, start);
        // Recorded whether or not the receiver can be opened, so update does not reconnect on each
        // call after a failure; a changed name or quality tries again.
        currentSource = source;
        currentQuality = quality;
    }
};

// The real format and size are unknown until a picture arrives, so the transfer starts as 1 x 1
// UYVY and the first pictures correct it.
VideoCaptureNdi::VideoCaptureNdi(CaptureEngine* engine, const Config::PanoramaVideoStream* stream,
                                 CaptureOwner* owner, NdiDeviceList* sources)
    : VideoCaptureBase(stream->id, stream->uuid, engine,
                       instance_image_transfer(engine->getImageTransferHost(), VideoCaptureFormat::uyvy, {1, 1})),
      impl_(std::make_unique<Impl>()) {
    impl_->engine = engine;
    impl_->owner = owner;
    impl_->sources = sources;
    // Has to be set before connect, which reads the stream id through it.
    impl_->capture = this;
    const auto& s = stream->typeData.video.capture.implData.ndi;
    if (!NdiRuntime::get().isLoaded()) {
        return; // said once by the runtime binding; the panel says it too
    }
    if (!s.name.empty()) {
        impl_->connect(s.name, static_cast<i32>(s.quality));
    }
}

VideoCaptureNdi::~VideoCaptureNdi() {
    impl_->stop();
}

bool VideoCaptureNdi::isReceiving() const {
    return impl_->running;
}

void VideoCaptureNdi::update(const CaptureUpdateParams&, Config::PanoramaVideoStream* stream) {
    Impl& m = *impl_;
    const auto& s = stream->typeData.video.capture.implData.ndi;
    if (!NdiRuntime::get().isLoaded()) {
        return;
    }
    {
        auto change = m.formatChangeRequest.lock();
        if (change->pending) {
            // The thread must be gone before setImageTransfer, since it works on slots of the
            // present transfer.
            m.stop();
            if (change->format < 0) {
                KAVO_LOG_WARN("No valid pixel format found for NDI source %s", s.name.c_str());
            } else {
                const auto format = static_cast<VideoCaptureFormat>(change->format);
                setImageTransfer(instance_image_transfer(
                    m.engine->getImageTransferHost(), format,
                    {std::max(stream->typeData.video.width, 1), std::max(stream->typeData.video.height, 1)}));
                if (m.owner != nullptr) {
                    m.owner->updateFrameCacheManagers();
                }
                change->pending = false;
                change->format = -1;
                m.connect(s.name, static_cast<i32>(s.quality));
            }
        }
    }
    // A reconnect above has already stored the present settings, so it is not repeated here.
    if (s.name != m.currentSource || static_cast<i32>(s.quality) != m.currentQuality) {
        m.connect(s.name, static_cast<i32>(s.quality));
    }
}

void VideoCaptureNdi::drawStreamGui(Config::PanoramaVideoStream* stream) {
    Impl& m = *impl_;
    auto& s = stream->typeData.video.capture.implData.ndi;
    if (!NdiRuntime::get().isLoaded()) {
        ImGui::TextColored(im(color_orange()), "NDI runtime %s not found: NDI input unavailable",
                           ndi_runtime_library_name);
        return;
    }
    std::vector<NdiSourceInfo> sources;
    if (m.sources != nullptr) {
        m.sources->requestScan();
        sources = m.sources->getDevices();
    }
    // `labels` and `values` run in parallel: the combo shows one, and the chosen index reads the
    // other.
    std::vector<std::string> labels;
    std::vector<std::string> values;
    int selected = -1;
    for (const NdiSourceInfo& source : sources) {
        if (source.name == s.name && selected < 0) {
            selected = static_cast<int>(labels.size());
        }
        labels.push_back(source.name);
        values.push_back(source.name);
    }
    // A configured name that is not listed gets an extra last entry. With sources A and B and the
    // name C, `selected` becomes 2, the warning appears, and choosing that entry again would clear
    // the name.
    if (selected < 0) {
        selected = static_cast<int>(labels.size());
        labels.push_back("No Input Selected");
        values.emplace_back();
        if (!s.name.empty()) {
            ImGui::TextColored(im(color_orange()), "Source not found: \"%s\"", s.name.c_str());
        }
    }
    // With an empty list the combo is not drawn, so the configured name survives while no source
    // is visible.
    if (sources.empty()) {
        ImGui::TextColored(im(color_orange()), "No NDI sources found");
    } else if (KavoComboStrings("Device", &selected, labels) && selected >= 0 &&
               static_cast<size_t>(selected) < values.size()) {
        s.name = values[static_cast<size_t>(selected)];
    }
    static const char* const qualities[] = {"Lowest", "Highest"};
    int quality = static_cast<int>(s.quality);
    // The combo index doubles as the stored quality, so the order of the labels has to match 0 for
    // lowest and 1 for highest.
    if (KavoComboCStrings("Quality", &quality, qualities, 2) && (quality == 0 || quality == 1)) {
        s.quality = static_cast<Config::NdiQuality>(quality);
    }
}

} // namespace Kavo
