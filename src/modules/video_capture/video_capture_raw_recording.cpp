#include "modules/video_capture/video_capture_raw_recording.h"

#include <imgui.h>

#include <atomic>
#include <limits>
#include <string>
#include <thread>

#include "modules/video_decoder/image_transfer_hw_decoder.h"
#include "video_bitstream/metadata_utils.h"
#include "processing/raw_recording/playback_clock.h"
#include "processing/raw_recording/raw_recording_reader.h"
#include "sync/image_transfer_factory.h"
#include "utils/chrono.h"
#include "utils/log.h"
#include "utils/log_rate_limit.h"
#include "utils/path.h"
#include "utils/picture_limits.h"
#include "utils/thread.h"

namespace Kavo {

namespace {

// Steady playback steps from the last record; a position further on (start,
// seek, pause) searches the index.
constexpr i64 step_window_ns = 50'000'000;
// A record due later than this is not waited for in one go: the position may change meanwhile.
constexpr i64 long_wait_ns = 201'000'000;
// No record larger than this is read: neither a picture nor a coded frame can be.
constexpr u64 max_record_bytes = static_cast<u64>(std::numeric_limits<i32>::max());

// Empty for a picture record whose size may be shown (and for other kinds);
// otherwise why not. Pictures share the bound of every decoded picture and
// are refused from their header, before their payload is read.
std::string recorded_picture_refusal(const RawRecordingFrameHeader& header) {
    if (!raw_recording_is_recorded_picture_format(header.pixelFormat)) {
        return {};
    }
    return picture_size_refusal(header.width, header.height);
}

bool picture_size_is_sound(const RawRecordingFrameHeader& header) {
    return recorded_picture_refusal(header).empty();
}

// The largest payload read for a record: for a picture its packed planes,
// and as much again for rows a source padded; nothing for a picture that
// cannot be shown.
u64 max_payload_bytes(const RawRecordingFrameHeader& header) {
    if (!raw_recording_is_recorded_picture_format(header.pixelFormat)) {
        return max_record_bytes;
    }
    const i64 packed = picture_size_is_sound(header)
                           ? raw_recording_packed_picture_bytes(header.pixelFormat, header.width, header.height)
                           : -1;
    return packed > 0 ? 2 * static_cast<u64>(packed) : 0;
}

size_t choose_entry(const std::vector<RawRecordingIndexEntry>& entries, size_t last, i64 lastTime, i64 now) {
    if (last < entries.size() && now > lastTime && now - lastTime < step_window_ns) {
        return last + 1 < entries.size() ? last + 1 : entries.size() - 1;
    }
    for (size_t i = 0; i < entries.size(); ++i) {
        if (static_cast<i64>(entries[i].recorderTime) > now) {
            return i;
        }
    }
    return entries.size() - 1;
}

// The positions of the playback clock, seconds snapshot of one pass.
i64 position_ns(PlaybackControlsThreadedApi& clock, r64 start) {
    const r64 seconds = clock.now() - start;
    return seconds >= 9.2e9 ? std::numeric_limits<i64>::max() : static_cast<i64>(seconds * 1e9);
}

} // namespace

struct VideoCaptureRawRecording::Impl {
    CaptureOwner* owner = nullptr;
    std::atomic<bool> running{false};
    std::atomic<bool> threadAlive{false};
    // Set by the thread when the transfer cannot show a record; `update` installs another and clears it.
    std::atomic<bool> formatChanged{false};
    std::atomic<i32> width{0};
    std::atomic<i32> height{0};
    std::atomic<i32> format{static_cast<i32>(VideoCaptureFormat::raw)};
    // Size of the picture transfer `update` installed last (records must match it).
    std::atomic<i32> installedWidth{0};
    std::atomic<i32> installedHeight{0};
    std::atomic<i32> codec{0};
    std::atomic<bool> codedFormatChanged{false};
    std::atomic<u64> skippedRecords{0}; // records that could not be shown (damaged, unsupported)
    std::atomic<u64> picturesPlayed{0}; // pictures committed to the transfer and coded frames handed to the decoder
    u64 shownByReplaced = 0; // pictures shown by transfers `update` replaced (render thread)
    Mutex<ImageTransferHwDecThreadedApi*> nvdecThreadedApi{"VideoCaptureRawRecording::nvdecThreadedApi", nullptr};
    std::unique_ptr<ImageTransferHwDecoder> decoderTransfer; // render thread
    FreeRunningPlaybackClock ownClock; // when the engine offers no playback controls
    PlaybackControlsThreadedApi* clock = nullptr;
    std::thread thread;
};

namespace {

// The lines a file can repeat once per record, each limited on its own.
enum class SkipLine { short_record, unsound_size, oversized, slot_copy, coded_too_large, count };

struct PlaybackContext {
    VideoCaptureRawRecording* capture = nullptr;
    VideoCaptureRawRecording::Impl* m = nullptr;
    i32 reportedFormat = std::numeric_limits<i32>::min();
    u64 reportedOffset = std::numeric_limits<u64>::max();
    LogRateLimit skipLimits[static_cast<size_t>(SkipLine::count)];
    // Size of the last picture shown (0 before the first) and whether a
    // change of it was named.
    i32 shownWidth = 0;
    i32 shownHeight = 0;
    bool sizeChangeNamed = false;
};

// A record that cannot be shown is counted each time and reported once (a
// paused player meets the same record again and again), at most once a
// second for each kind of line: a file can hold thousands of them.
// *note: the lines held back, to end the report with.
bool first_report(PlaybackContext& ctx, const RawRecordingRecord& record, SkipLine line, std::string* note) {
    ctx.m->skippedRecords.fetch_add(1);
    if (ctx.reportedOffset == record.offset) {
        return false;
    }
    ctx.reportedOffset = record.offset;
    u64 held = 0;
    if (!ctx.skipLimits[static_cast<size_t>(line)].allow(&held)) {
        return false;
    }
    *note = log_suppressed_note(held);
    return true;
}

void request_format_change(VideoCaptureRawRecording::Impl& m, const RawRecordingFrameHeader& header) {
    m.width = static_cast<i32>(header.width);
    m.height = static_cast<i32>(header.height);
    m.format = header.pixelFormat;
    m.formatChanged = true;
}

// Waits until `update` has installed the transfer the thread asked for;
// false when playback stops first.
bool await_installed_transfer(VideoCaptureRawRecording::Impl& m) {
    while (m.running && m.formatChanged) {
        time_sleep_ms(1);
    }
    return m.running;
}

// A recording whose pictures change size is named once: each change
// replaces the picture transfer, and a file that changes at every record
// shows each picture at its own size.
void name_size_change(PlaybackContext& ctx, const RawRecordingRecord& record, const std::string& path) {
    if (ctx.sizeChangeNamed || ctx.shownWidth == 0) {
        return;
    }
    ctx.sizeChangeNamed = true;
    KAVO_LOG_WARN("Pictures of %s change size between records (%ux%u at offset %llu after %dx%d); each picture is "
                  "shown at its own size and further changes are not logged",
                  path.c_str(), record.header.width, record.header.height,
                  static_cast<unsigned long long>(record.offset), ctx.shownWidth, ctx.shownHeight);
}

void deliver_picture(PlaybackContext& ctx, const RawRecordingRecord& record, const std::string& path) {
    VideoCaptureRawRecording::Impl& m = *ctx.m;
    const RawRecordingFrameHeader& header = record.header;
    const auto format = static_cast<VideoCaptureFormat>(header.pixelFormat);
    std::string note;
    if (const std::string refusal = recorded_picture_refusal(header); !refusal.empty()) {
        if (first_report(ctx, record, SkipLine::unsound_size, &note)) {
            KAVO_LOG_WARN("Record at offset %llu of %s has a %ux%u picture, which cannot be shown (%s)%s",
                          static_cast<unsigned long long>(record.offset), path.c_str(), header.width, header.height,
                          refusal.c_str(), note.c_str());
        }
        return;
    }
    const i64 packed = raw_recording_packed_picture_bytes(header.pixelFormat, header.width, header.height);
    if (packed < 0) {
        ctx.m->skippedRecords.fetch_add(1);
        if (ctx.reportedFormat != header.pixelFormat) {
            ctx.reportedFormat = header.pixelFormat;
            if (raw_recording_is_recorded_picture_format(header.pixelFormat)) {
                KAVO_LOG_ERROR("Record of %ux%u pixels in %s is too large to show", header.width, header.height,
                               path.c_str());
            } else {
                KAVO_LOG_ERROR("%s is not a supported pixel format for raw recording",
                               video_capture_format_name(format));
            }
        }
        return;
    }
    if (record.payload.size() < static_cast<u64>(packed)) {
        if (first_report(ctx, record, SkipLine::short_record, &note)) {
            KAVO_LOG_WARN("Record at offset %llu of %s holds %llu bytes, fewer than its %ux%u picture needs%s",
                          static_cast<unsigned long long>(record.offset), path.c_str(),
                          static_cast<unsigned long long>(record.payload.size()), header.width, header.height,
                          note.c_str());
        }
        return;
    }
    const auto fits = [&](ImageTransferThreadedApi* api) {
        return api != nullptr && static_cast<i32>(header.width) == m.installedWidth.load() &&
               static_cast<i32>(header.height) == m.installedHeight.load() && header.pixelFormat == m.format.load();
    };
    ImageTransferThreadedApi* api = ctx.capture->getThreadedApi();
    if (!fits(api)) {
        // This record waits for its transfer: dropping it would leave a file
        // whose size changes at every record without a picture.
        name_size_change(ctx, record, path);
        request_format_change(m, header);
        if (!await_installed_transfer(m)) {
            return;
        }
        api = ctx.capture->getThreadedApi();
        if (!fits(api)) {
            return;
        }
    }
    const PlaneLayout layout = frame_get_plane_layout(format, static_cast<i32>(header.width),
                                                      static_cast<i32>(header.height));
    i32 sizes[3] = {0, 0, 0};
    i32 strides[3] = {0, 0, 0};
    u8* planes[3] = {nullptr, nullptr, nullptr};
    u8* at = const_cast<u8*>(record.payload.data());
    for (i32 i = 0; i < frame_plane_count(format); ++i) {
        sizes[i] = layout.rowBytes[i] * layout.rows[i];
        strides[i] = layout.rowBytes[i];
        planes[i] = at;
        at += sizes[i];
    }
    Frame view = frame_new_from_external_data(format, static_cast<i32>(header.width),
                                              static_cast<i32>(header.height), sizes, strides, planes);
    view.timestamp = header.sourceTimestamp > 0 ? header.sourceTimestamp : header.recorderTime;
    Frame* slot = api->acquireFrame();
    if (slot == nullptr) {
        return; // no free slot: the picture is dropped
    }
    std::shared_ptr<FrameCacheManager> cache = ctx.capture->getFrameCacheManager();
    if (cache != nullptr && cache->isValid()) {
        cache->pushFrame(view, ctx.capture->getStreamId(), Option<std::vector<u8>>());
    }
    if (!frame_copy_image_data(view, slot) && first_report(ctx, record, SkipLine::slot_copy, &note)) {
        KAVO_LOG_WARN("Record at offset %llu of %s does not fit the picture slot%s",
                      static_cast<unsigned long long>(record.offset), path.c_str(), note.c_str());
    }
    api->commitFrame(OptionalFrameMetadata::none());
    ctx.m->picturesPlayed.fetch_add(1);
    ctx.shownWidth = static_cast<i32>(header.width);
    ctx.shownHeight = static_cast<i32>(header.height);
}

void deliver_coded(PlaybackContext& ctx, const RawRecordingRecord& record, const std::string& path) {
    VideoCaptureRawRecording::Impl& m = *ctx.m;
    const i32 codec = raw_recording_codec_of_kind(record.header.pixelFormat);
    auto api = m.nvdecThreadedApi.lock();
    if (codec == m.codec.load() && *api != nullptr && (*api)->isValid()) {
        std::string note;
        if (record.payload.size() > static_cast<size_t>(std::numeric_limits<i32>::max())) {
            if (first_report(ctx, record, SkipLine::coded_too_large, &note)) {
                KAVO_LOG_WARN("Coded record at offset %llu of %s is too large to decode%s",
                              static_cast<unsigned long long>(record.offset), path.c_str(), note.c_str());
            }
            return;
        }
        const auto size = static_cast<i32>(record.payload.size());
        OptionalFrameMetadata metadata = extract_sei_metadata(record.payload.data(), size, record.header.recorderTime);
        const i32 block = take_viewport_block(record.payload.data(), size, &metadata);
        (*api)->pushCodedFrame(Slice<const u8>{record.payload.data(), size - block}, metadata);
        m.picturesPlayed.fetch_add(1);
        return;
    }
    m.codedFormatChanged = true;
    m.codec = codec;
    m.formatChanged = true;
}

void playback_thread(VideoCaptureRawRecording* capture, VideoCaptureRawRecording::Impl* impl, std::string path) {
    set_thread_info("Raw Recording Playback", thread_role_other);
    VideoCaptureRawRecording::Impl& m = *impl;
    std::unique_ptr<RawRecordingReader> reader =
        RawRecordingReader::New::open(path, "recoring_path", RawRecordingKindFilter::pictures());
    if (reader == nullptr) {
        m.threadAlive = false;
        return; // the reader said why
    }
    const std::vector<RawRecordingIndexEntry>& entries = reader->entries();
    PlaybackControlsThreadedApi& clock = *m.clock;
    PlaybackSourceHandle registration = clock.registerSource(reader->earliestTime(), reader->latestTime());
    PlaybackContext ctx;
    ctx.capture = capture;
    ctx.m = &m;
    RawRecordingRecord record;
    size_t last = entries.size(); // none handled yet
    i64 lastTime = 0;
    const auto endTime = static_cast<i64>(entries.back().recorderTime);
    while (m.running) {
        // One snapshot of the clock per pass: while paused the wait still runs on real time.
        const r64 start = clock.getPlaybackStart();
        const i64 now = position_ns(clock, start);
        if (now > endTime) {
            time_sleep_ms(1); // past the end: the last picture stays
            continue;
        }
        const size_t chosen = choose_entry(entries, last, lastTime, now);
        const auto frameTime = static_cast<i64>(entries[chosen].recorderTime);
        // The header first: a picture that cannot be shown has its payload left unread.
        RawRecordingFrameHeader header;
        if (reader->readHeader(chosen, &header) != RawRecordingError::none) {
            break; // the reader said why
        }
        const RawRecordingError read = reader->readRecord(chosen, &record, max_payload_bytes(header));
        if (read != RawRecordingError::none && read != RawRecordingError::too_large) {
            break; // the reader said why
        }
        const i64 wait = frameTime - position_ns(clock, start);
        if (wait >= long_wait_ns) {
            time_sleep_ms(100);
            continue;
        }
        if (wait / 1'000'000 - 2 > 0) {
            time_sleep_ms(wait / 1'000'000 - 2);
        }
        while (m.running && position_ns(clock, start) < frameTime) {
            std::this_thread::yield();
        }
        if (!m.running) {
            break;
        }
        if (!m.formatChanged) {
            if (read == RawRecordingError::too_large && picture_size_is_sound(record.header)) {
                std::string note;
                if (first_report(ctx, record, SkipLine::oversized, &note)) {
                    KAVO_LOG_WARN("Record at offset %llu of %s holds %llu bytes and %llu of metadata, more than a "
                                  "picture or a coded frame can; it is not read%s",
                                  static_cast<unsigned long long>(record.offset), path.c_str(),
                                  static_cast<unsigned long long>(record.header.payloadSize),
                                  static_cast<unsigned long long>(record.metadataSize), note.c_str());
                }
            } else if (raw_recording_is_coded_kind(record.header.pixelFormat)) {
                deliver_coded(ctx, record, path);
            } else {
                deliver_picture(ctx, record, path);
            }
        }
        last = chosen;
        lastTime = frameTime;
    }
    registration.reset();
    m.threadAlive = false;
}

std::unique_ptr<ImageTransfer> picture_transfer(CaptureEngine* engine, VideoCaptureFormat format, i32 width,
                                                i32 height) {
    if (engine == nullptr) {
        return nullptr;
    }
    return instance_image_transfer(engine->getImageTransferHost(), format, {width, height});
}

} // namespace

VideoCaptureRawRecording::VideoCaptureRawRecording(CaptureEngine* engine, const Config::PanoramaVideoStream* stream,
                                                   CaptureOwner* owner)
    : VideoCaptureBase(stream->id, stream->uuid, engine,
                       picture_transfer(engine, VideoCaptureFormat::raw, stream->typeData.video.width,
                                        stream->typeData.video.height)),
      impl_(std::make_unique<Impl>()) {
    impl_->owner = owner;
    impl_->installedWidth = stream->typeData.video.width;
    impl_->installedHeight = stream->typeData.video.height;
    start(stream);
}

VideoCaptureRawRecording::~VideoCaptureRawRecording() {
    stop();
    {
        auto api = impl_->nvdecThreadedApi.lock();
        *api = nullptr;
        impl_->decoderTransfer.reset();
    }
}

void VideoCaptureRawRecording::stop() {
    Impl& m = *impl_;
    m.running = false;
    if (m.thread.joinable()) {
        m.thread.join(); // from the thread itself this throws (resource deadlock)
    }
}

void VideoCaptureRawRecording::start(const Config::PanoramaVideoStream* stream) {
    stop();
    Impl& m = *impl_;
    const auto& video = stream->typeData.video;
    m.clock = engine_ != nullptr ? engine_->getPlaybackControls() : nullptr;
    if (m.clock == nullptr) {
        m.clock = &m.ownClock;
    }
    const std::string project = engine_ != nullptr ? engine_->getProjectPath() : std::string();
    const std::string path = path_join(video.capture.implData.raw_recording.recoring_path, project);
    m.running = true;
    m.threadAlive = true;
    m.thread = std::thread(playback_thread, this, impl_.get(), path);
}

bool VideoCaptureRawRecording::isPlaying() const {
    return impl_->threadAlive;
}

u64 VideoCaptureRawRecording::getSkippedRecords() const {
    return impl_->skippedRecords;
}

u64 VideoCaptureRawRecording::getPicturesPlayed() const {
    return impl_->picturesPlayed;
}

u64 VideoCaptureRawRecording::getPicturesShown() {
    ImageTransferApi* transfer = getImageTransfer(nullptr);
    return impl_->shownByReplaced + (transfer != nullptr ? transfer->getPicturesShown() : 0);
}

ImageTransferApi* VideoCaptureRawRecording::getImageTransfer(const Config::PanoramaVideoStream* stream) {
    if (impl_->decoderTransfer != nullptr && impl_->decoderTransfer->isValid()) {
        return impl_->decoderTransfer.get();
    }
    return VideoCaptureBase::getImageTransfer(stream);
}

void VideoCaptureRawRecording::update(const CaptureUpdateParams& /*params*/, Config::PanoramaVideoStream* stream) {
    Impl& m = *impl_;
    if (!m.formatChanged) {
        return;
    }
    auto& video = stream->typeData.video;
    bool pictureChange = false;
    {
        // The thread pushes coded pictures under this lock: none reaches a decoder being replaced.
        auto api = m.nvdecThreadedApi.lock();
        *api = nullptr;
        if (ImageTransferApi* replaced = getImageTransfer(nullptr)) {
            m.shownByReplaced += replaced->getPicturesShown();
        }
        m.decoderTransfer.reset();
        if (m.codedFormatChanged) {
            m.codedFormatChanged = false;
            video.image_transfer.nvdec_codec = static_cast<Config::NvdecCodec>(m.codec.load());
            if (engine_ != nullptr) {
                m.decoderTransfer = ImageTransferHwDecoder::create(engine_->getImageTransferHost(), video.image_transfer);
                if (m.decoderTransfer != nullptr) {
                    m.decoderTransfer->setSenderName(
                        [path = path_join(video.capture.implData.raw_recording.recoring_path,
                                          engine_->getProjectPath())] { return path; });
                }
            }
            setImageTransfer(nullptr);
            *api = m.decoderTransfer.get();
            if (m.owner != nullptr) {
                m.owner->updateFrameCacheManagers();
            }
        } else {
            pictureChange = true;
        }
    }
    if (pictureChange && raw_recording_is_recorded_picture_format(m.format)) {
        video.width = m.width;
        video.height = m.height;
        setImageTransfer(picture_transfer(engine_, static_cast<VideoCaptureFormat>(m.format.load()), video.width,
                                          video.height));
        m.installedWidth = video.width;
        m.installedHeight = video.height;
        if (m.owner != nullptr) {
            m.owner->updateFrameCacheManagers();
        }
    }
    m.formatChanged = false;
}

void VideoCaptureRawRecording::drawStreamGui(Config::PanoramaVideoStream* stream) {
    ImGui::TextColored(ImVec4(0.9f, 0.9f, 0.9f, 1.0f), "Path: %s",
                       stream->typeData.video.capture.implData.raw_recording.recoring_path.c_str());
    if (const u64 skipped = impl_->skippedRecords.load(); skipped > 0) {
        ImGui::TextColored(ImVec4(1.0f, 0.6f, 0.2f, 1.0f), "Records skipped: %llu",
                           static_cast<unsigned long long>(skipped));
    }
}

} // namespace Kavo
