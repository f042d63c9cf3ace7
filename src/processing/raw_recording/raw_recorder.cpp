#include "processing/raw_recording/raw_recorder.h"
#include "processing/raw_recording/raw_recorder_panel_host.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "video_bitstream/picture_recovery_gate.h"
#include "platform/system_error.h"
#include "processing/raw_recording/raw_recording_writer.h"
#include "utils/file.h"
#include "utils/log.h"
#include "utils/path.h"
#include "utils/thread.h"

namespace Kavo {

namespace {

constexpr size_t queue_limit = 100;        // a push finding more than this many queued is dropped
constexpr i64 wait_budget_ms = 89;         // longest wait for the next entry
constexpr r64 sync_interval_seconds = 1.0; // data flushed to the disk about this often
constexpr i32 max_name_attempts = 100;
constexpr size_t max_spare_buffers = 4;

i64 megabytes(u64 bytes) { return static_cast<i64>(bytes / 1000000u); }

u64 nanos_since(r64 startSeconds) {
    const r64 ns = (time_now_seconds() - startSeconds) * 1e9;
    return ns <= 0.0 ? 0 : static_cast<u64>(ns);
}

// What a record is to the decoding of its file.
enum class CodedRole : u8 {
    none,        // no coded picture
    start_point, // a coded picture decoding can begin at
    dependent,   // a coded picture that needs earlier ones
};

// One open output file of the record thread.
struct OpenFile {
    i32 streamId = 0;
    std::unique_ptr<RawRecordingWriter> writer;
    bool wrapped = false;
    u64 lapBytes = 0;
    r64 lapStart = 0.0;
    bool oldLapGone = true;
    bool codedStarted = false; // a coded picture that opens decoding was written
    // Ring-buffer files: the role of each indexed record, in index order, so
    // the kept window still opens its coded pictures at a start point once
    // the oldest records are overwritten.
    std::deque<CodedRole> roles;
};

} // namespace

struct RawRecorder::Entry {
    i32 streamId = 0;
    RawRecordingFrameHeader header;
    std::unique_ptr<u8[]> payload;
    size_t payloadSize = 0;
    std::vector<u8> metadata;
};

struct RawRecorder::Shared {
    std::mutex queueMutex; // "RawRecordingShared::queue"
    std::condition_variable wake;
    std::deque<Entry> queue;
    // Written payload buffers kept for the next pushes of the same size, so
    // large pictures do not map fresh memory every time.
    std::vector<std::unique_ptr<u8[]>> spare;
    size_t spareSize = 0;
    std::atomic<bool> keepRunning{false};
    std::atomic<i64> bytesWritten{0};
    std::atomic<i64> recordsWritten{0};
    std::mutex pathsMutex; // guards filePaths
    std::vector<std::string> filePaths;
    // The streams whose file of the current part began its coded pictures
    // (written by the record thread, read by any).
    mutable std::mutex startedMutex; // "RawRecordingShared::codedStarted"
    std::vector<i32> codedStarted;
    // Coded pictures of the current recording left out before the first
    // start point of their file.
    std::atomic<i64> codedBeforeStartPoint{0};
    FreeSpaceQuery freeSpace = [](const std::string& folder, u64& bytes) { return get_disk_free_space(folder, bytes); };
};

// The record thread of one recording: parts, files, records, ring buffer.
class RawRecordingThread {
public:
    RawRecordingThread(RawRecordingStart start, Option<Uuid> recordingId, std::shared_ptr<RawRecorder::Shared> shared,
                       std::atomic<bool>* recording, std::atomic<bool>* failed)
        : start_(std::move(start)), baseName_(start_.name), recordingId_(recordingId), shared_(std::move(shared)),
          recording_(recording), failed_(failed) {}

    void run() {
        set_thread_name("Raw recording");
        const RawRecorderLimits& l = start_.limits;
        if (l.use_ring_buffer && l.size_limit_mb <= 0 && l.size_based_ring_buffer) {
            KAVO_LOG_ERROR("Ring buffer raw recording needs a specificed maximum recording file size limit.");
        } else if (l.use_ring_buffer && l.time_limit_sec <= 0 && l.time_based_ring_buffer) {
            KAVO_LOG_ERROR("Ring buffer raw recording needs a specificed maximum recording time span limit.");
        } else {
            // The first part always opens: a recording stopped at once still
            // leaves its files, with an empty index.
            for (i32 part = 0; part == 0 || shared_->keepRunning.load(); ++part) {
                if (!runPart(part)) {
                    break;
                }
            }
        }
        files_.clear(); // closed as they are
        recording_->store(false);
    }

private:
    bool freeSpace(u64* bytes) { return shared_->freeSpace(start_.folder, *bytes); }

    // One part: false when the recording ends with it.
    bool runPart(i32 part) {
        u64 free = 0;
        if (!freeSpace(&free)) {
            free = 0;
        }
        if (start_.folder.empty() || megabytes(free) <= start_.limits.size_limit_mb) {
            KAVO_LOG_ERROR("No valid recording device. Raw recording not possible.");
            return false;
        }
        if (!openFiles(part)) {
            failed_->store(true);
            return false;
        }
        u64 partBytes = raw_recording_file_header_size * files_.size();
        r64 lastSync = time_now_seconds();
        for (;;) {
            Option<RawRecorder::Entry> taken = takeEntry();
            if (!taken) {
                if (!shared_->keepRunning.load()) {
                    return finishPart();
                }
                syncIfDue(&lastSync);
                continue;
            }
            RawRecorder::Entry& entry = *taken;
            OpenFile* file = fileOf(entry.streamId);
            if (file == nullptr) {
                KAVO_LOG_WARN("Unable to find file for stream with id: %d", entry.streamId);
                return finishPart();
            }
            const CodedRole role = codedRole(*file, entry);
            if (!beginsDecodableCoded(*file, role)) {
                shared_->codedBeforeStartPoint.fetch_add(1);
                recycle(std::move(entry));
                continue;
            }
            u64 recordSize = 0;
            if (!writeRecord(*file, entry, role, &recordSize)) {
                return false;
            }
            partBytes += recordSize;
            recycle(std::move(entry));
            shared_->bytesWritten.fetch_add(static_cast<i64>(recordSize));
            shared_->recordsWritten.fetch_add(1);
            syncIfDue(&lastSync);

            if (!roomForIndexAfter(recordSize)) {
                reportFailure(file->writer->path(), ENOSPC);
                finishPart();
                return false;
            }
            const RawRecorderLimits& l = start_.limits;
            if (l.use_ring_buffer) {
                if (l.time_based_ring_buffer && time_now_seconds() - file->lapStart >= l.time_limit_sec) {
                    file->lapStart = time_now_seconds();
                    wrap(*file);
                }
                if (l.size_based_ring_buffer && megabytes(file->lapBytes) >= l.size_limit_mb) {
                    wrap(*file);
                }
            } else if (l.size_limit_mb > 0 && megabytes(partBytes) > l.size_limit_mb) {
                KAVO_LOG_INFO("Raw recording part %d reached %d MB; the recording goes on in part %d", part,
                              l.size_limit_mb, part + 1);
                return finishPart();
            }
            if (!shared_->keepRunning.load()) {
                return finishPart();
            }
        }
    }

    void recycle(RawRecorder::Entry&& entry) {
        if (!entry.payload) {
            return;
        }
        std::lock_guard<std::mutex> lock(shared_->queueMutex);
        if (entry.payloadSize != shared_->spareSize) {
            shared_->spare.clear();
            shared_->spareSize = entry.payloadSize;
        }
        if (shared_->spare.size() < max_spare_buffers) {
            shared_->spare.push_back(std::move(entry.payload));
        }
    }

    Option<RawRecorder::Entry> takeEntry() {
        std::unique_lock<std::mutex> lock(shared_->queueMutex);
        shared_->wake.wait_for(lock, std::chrono::milliseconds(wait_budget_ms),
                               [&] { return !shared_->queue.empty() || !shared_->keepRunning.load(); });
        if (shared_->queue.empty()) {
            return Option<RawRecorder::Entry>{};
        }
        RawRecorder::Entry entry = std::move(shared_->queue.front());
        shared_->queue.pop_front();
        return Option<RawRecorder::Entry>(std::move(entry));
    }

    // Whether a coded picture opens decoding is asked until the file's coded
    // pictures began, and in a ring-buffer file always: its kept window must
    // open at a start point again when the oldest records go.
    CodedRole codedRole(const OpenFile& file, const RawRecorder::Entry& entry) const {
        if (!raw_recording_is_coded_kind(entry.header.pixelFormat)) {
            return CodedRole::none;
        }
        if (file.codedStarted && !start_.limits.use_ring_buffer) {
            return CodedRole::dependent;
        }
        const VideoCodec codec = static_cast<VideoCodec>(raw_recording_codec_of_kind(entry.header.pixelFormat));
        return opens_decoding(codec, entry.payload.get(), static_cast<i32>(entry.payloadSize)) ? CodedRole::start_point
                                                                                               : CodedRole::dependent;
    }

    // False for a coded picture that would come first in its file and that
    // decoding cannot begin at: a file played back on its own must open at
    // a picture the decoder can show. Pictures that are not coded and data
    // blocks always go in.
    bool beginsDecodableCoded(OpenFile& file, CodedRole role) {
        if (file.codedStarted || role == CodedRole::none) {
            return true;
        }
        if (role != CodedRole::start_point) {
            return false;
        }
        setCodedStarted(file, true);
        return true;
    }

    // Whether the file's coded pictures began (the stream no longer awaits a
    // start point).
    void setCodedStarted(OpenFile& file, bool started) {
        file.codedStarted = started;
        std::lock_guard<std::mutex> lock(shared_->startedMutex);
        std::vector<i32>& streams = shared_->codedStarted;
        streams.erase(std::remove(streams.begin(), streams.end(), file.streamId), streams.end());
        if (started) {
            streams.push_back(file.streamId);
        }
    }

    OpenFile* fileOf(i32 streamId) {
        for (OpenFile& f : files_) {
            if (f.streamId == streamId) {
                return &f;
            }
        }
        return nullptr;
    }

    // The files of the part, created exclusively: a name already taken in the
    // folder gets the start time (and then a counter) appended.
    bool openFiles(i32 part) {
        files_.clear();
        {
            std::lock_guard<std::mutex> lock(shared_->startedMutex);
            shared_->codedStarted.clear();
        }
        for (i32 attempt = 0; attempt < max_name_attempts; ++attempt) {
            std::vector<RawRecordingFileSpec> specs = fileSpecs(part);
            bool taken = false;
            int error = 0;
            std::string failedPath;
            for (const RawRecordingFileSpec& spec : specs) {
                const std::string path = start_.folder + "/" + spec.fileName;
                RawRecordingFileHeader header;
                header.startSeconds = start_.startWallTime.seconds;
                header.startNanoseconds = start_.startWallTime.nanoseconds;
                std::unique_ptr<RawRecordingWriter> writer = RawRecordingWriter::New::create(path, header, true, &error);
                if (!writer) {
                    taken = error == EEXIST;
                    failedPath = path;
                    break;
                }
                OpenFile f;
                f.streamId = spec.streamId;
                f.writer = std::move(writer);
                f.lapBytes = raw_recording_file_header_size;
                f.lapStart = time_now_seconds();
                files_.push_back(std::move(f));
            }
            if (files_.size() == specs.size()) {
                publishPaths();
                if (!recordingId_ && start_.layout) {
                    start_.layout->writeProjectCopy(start_.folder, start_.name, part);
                }
                return true;
            }
            // Take back what this attempt made, so no half set of files is left.
            for (OpenFile& f : files_) {
                const std::string path = f.writer->path();
                f.writer.reset();
                delete_file(path);
            }
            files_.clear();
            if (!taken) {
                reportFailure(failedPath, error);
                return false;
            }
            renameAfterTaken(attempt);
        }
        KAVO_LOG_ERROR("Could not find a free raw recording name in '%s'", start_.folder.c_str());
        return false;
    }

    std::vector<RawRecordingFileSpec> fileSpecs(i32 part) {
        if (recordingId_) {
            std::string name = "raw_recording_" + uuid_to_string(*recordingId_);
            if (!start_.name.empty() && start_.name != baseName_) {
                name += start_.name.substr(baseName_.size()); // the suffix of a taken name
            }
            if (part > 0) {
                name += "_" + std::to_string(part);
            }
            return {RawRecordingFileSpec{0, name + ".qraw"}};
        }
        return start_.layout ? start_.layout->files(start_.name, part) : std::vector<RawRecordingFileSpec>{};
    }

    void renameAfterTaken(i32 attempt) {
        char stamp[64] = "";
        if (!time_format_date(static_cast<i64>(start_.startWallTime.seconds), 0, "%Y-%m-%d_T_%H_%M_%S", stamp,
                              sizeof(stamp))) {
            std::snprintf(stamp, sizeof(stamp), "%.0f", start_.startSeconds);
        }
        start_.name = baseName_ + "_" + stamp;
        if (attempt > 0) {
            start_.name += "_" + std::to_string(attempt);
        }
        KAVO_LOG_INFO("Raw recording name '%s' is taken in '%s'; recording as '%s'", baseName_.c_str(),
                      start_.folder.c_str(), start_.name.c_str());
    }

    void publishPaths() {
        std::vector<std::string> paths;
        for (const OpenFile& f : files_) {
            paths.push_back(f.writer->path());
        }
        std::lock_guard<std::mutex> lock(shared_->pathsMutex);
        shared_->filePaths = std::move(paths);
    }

    bool writeRecord(OpenFile& file, const RawRecorder::Entry& entry, CodedRole role, u64* recordSize) {
        RawRecordingWriter& w = *file.writer;
        // Ring-buffer files never hold metadata.
        const bool withMetadata = !start_.limits.use_ring_buffer && !entry.metadata.empty();
        const size_t metadataSize = withMetadata ? entry.metadata.size() : 0;
        const u64 before = w.position();
        const int error = w.appendRecord(entry.header, entry.payload.get(), entry.payloadSize,
                                         withMetadata ? entry.metadata.data() : nullptr, metadataSize);
        if (error != 0) {
            reportFailure(w.path(), error);
            // The file was cut back to its last whole record; try the index.
            finishPart();
            return false;
        }
        *recordSize = RawRecordingWriter::recordSize(entry.payloadSize, metadataSize);
        if (start_.limits.use_ring_buffer) {
            file.roles.push_back(role);
        }
        if (file.wrapped && !file.oldLapGone) {
            // Drop the older lap's records this one overwrote. They all lie at
            // or above the write position; an entry below it is the current
            // lap's first record: the older lap is gone. The newest entry is
            // this record's own, at the back.
            std::deque<RawRecordingIndexEntry>& index = w.index();
            bool startPointGone = false;
            while (index.size() > 1) {
                const u64 front = index.front().offset;
                if (front < before) {
                    file.oldLapGone = true;
                    break;
                }
                if (front >= before + *recordSize) {
                    break;
                }
                startPointGone |= dropOldest(file) == CodedRole::start_point;
            }
            if (startPointGone) {
                openWindowAtStartPoint(file);
            }
        }
        file.lapBytes += *recordSize;
        return true;
    }

    // Takes the oldest record out of a ring-buffer file's index; its role.
    CodedRole dropOldest(OpenFile& file) {
        std::deque<RawRecordingIndexEntry>& index = file.writer->index();
        CodedRole role = CodedRole::none;
        if (file.roles.size() == index.size() && !file.roles.empty()) {
            role = file.roles.front();
            file.roles.pop_front();
        }
        index.pop_front();
        return role;
    }

    // After the oldest kept start point went: the coded pictures that needed
    // it leave the index up to the next start point, so playback of the kept
    // window begins with a picture that decodes; data blocks among them stay.
    // With no start point left the file awaits one, as a new file does.
    void openWindowAtStartPoint(OpenFile& file) {
        std::deque<RawRecordingIndexEntry>& index = file.writer->index();
        std::deque<CodedRole>& roles = file.roles;
        if (roles.size() != index.size()) {
            return; // a failed write cut the index back; the part ends
        }
        bool opened = false;
        size_t kept = 0;
        for (size_t k = 0; k < roles.size(); ++k) {
            opened |= roles[k] == CodedRole::start_point;
            if (opened || roles[k] == CodedRole::none) {
                index[kept] = index[k];
                roles[kept] = roles[k];
                ++kept;
            }
        }
        index.resize(kept);
        roles.resize(kept);
        if (!opened && file.codedStarted) {
            setCodedStarted(file, false);
        }
    }

    void wrap(OpenFile& file) {
        RawRecordingWriter& w = *file.writer;
        std::deque<RawRecordingIndexEntry>& index = w.index();
        // What is left of the lap before the previous one goes.
        bool startPointGone = false;
        while (!index.empty() && index.front().offset > raw_recording_file_header_size) {
            startPointGone |= dropOldest(file) == CodedRole::start_point;
        }
        if (startPointGone) {
            openWindowAtStartPoint(file);
        }
        w.wrapTo16();
        file.oldLapGone = false;
        file.wrapped = true;
        file.lapBytes = raw_recording_file_header_size;
    }

    // After a record: is there still room for every index block and one more
    // record of this size? Unknown free space counts as room.
    bool roomForIndexAfter(u64 recordSize) {
        u64 free = 0;
        if (!freeSpace(&free)) {
            return true;
        }
        const RawRecorderLimits& l = start_.limits;
        if (l.size_limit_mb > 0 && megabytes(free) < l.size_limit_mb) {
            return false;
        }
        u64 needed = recordSize;
        for (OpenFile& f : files_) {
            needed += f.writer->indexBlockSize();
        }
        return free >= needed;
    }

    void syncIfDue(r64* lastSync) {
        const r64 now = time_now_seconds();
        if (now - *lastSync < sync_interval_seconds) {
            return;
        }
        *lastSync = now;
        for (OpenFile& f : files_) {
            const int error = f.writer->syncData();
            if (error != 0) {
                KAVO_LOG_WARN("Raw recording flush of '%s' failed: %s", f.writer->path().c_str(),
                              platform::error_text(error).c_str());
            }
        }
    }

    // The recording ends with its first failure, logged once with the file
    // and the owner; what fails after it (the index on a full disk) is part
    // of the same failure.
    void reportFailure(const std::string& path, int error) {
        if (failed_->exchange(true)) {
            return;
        }
        const std::string owner = start_.owner.empty() ? std::string("raw recording") : start_.owner;
        KAVO_LOG_ERROR("Recording of %s stopped: writing '%s' failed: %s", owner.c_str(), path.c_str(),
                       platform::error_text(error).c_str());
    }

    // Index and footer to every file, which are then closed. True: the
    // recording may go on in a new part.
    bool finishPart() {
        bool ok = true;
        for (OpenFile& f : files_) {
            const int error = f.writer->finish();
            if (error != 0) {
                reportFailure(f.writer->path(), error);
                ok = false;
            }
        }
        files_.clear();
        return ok;
    }

    RawRecordingStart start_;
    const std::string baseName_;
    Option<Uuid> recordingId_;
    std::shared_ptr<RawRecorder::Shared> shared_;
    std::atomic<bool>* recording_;
    std::atomic<bool>* failed_;
    std::vector<OpenFile> files_;
};

std::unique_ptr<RawRecorder> RawRecorder::New::create(Option<Uuid> recordingId) {
    return std::unique_ptr<RawRecorder>(new RawRecorder(recordingId));
}

RawRecorder::RawRecorder(Option<Uuid> recordingId)
    : recordingId_(recordingId), shared_(std::make_shared<Shared>()), rateTimerStart_(time_now_seconds()) {}

RawRecorder::~RawRecorder() { stopRecord(); }

void RawRecorder::setFreeSpaceQuery(FreeSpaceQuery query) {
    std::lock_guard<std::mutex> lock(shared_->queueMutex);
    shared_->freeSpace = std::move(query);
}

bool RawRecorder::startRecord(const RawRecordingStart& start) {
    stopRecord();
    {
        std::lock_guard<std::mutex> lock(shared_->queueMutex);
        shared_->queue.clear();
    }
    startSeconds_ = start.startSeconds;
    dropped_ = 0;
    shared_->bytesWritten = 0;
    shared_->recordsWritten = 0;
    rateTimerStart_ = time_now_seconds();
    smoothedRate_ = 0.0;
    skipCounter_ = 0;
    frameSkip_ = start.frameSkip;
    failed_ = false;
    // A recording of nothing but pictures it does not hold would leave an
    // empty file: refused here, by name, instead of a line once it runs.
    // The counts stay after a refusal: a start soon after it is refused alike.
    // A refusal is no failed recording (none began): the recording manager
    // goes on with the entities that do record.
    if (offeredUnrecorded_.load() > 0 && offeredRecordable_.load() == 0) {
        KAVO_LOG_ERROR("%s: %s pictures are not recorded (raw recordings hold raw, uyvy, uyyvyy, yuyv, yuv420p, "
                       "mono16, raw16, mono8, rgb and bgr)",
                       start.owner.empty() ? "Raw recording" : ("Raw recording of " + start.owner).c_str(),
                       video_capture_format_name(static_cast<VideoCaptureFormat>(offeredUnrecordedFormat_.load())));
        return false;
    }
    offeredUnrecorded_ = 0;
    offeredRecordable_ = 0;
    if (start.folder.empty()) {
        KAVO_LOG_ERROR("Could not start recording, no recording folder given.");
        failed_ = true;
        return false;
    }
    if (!create_directories(start.folder)) {
        KAVO_LOG_ERROR("Could not start recording, could not find or create recording folder at '%s'",
                       start.folder.c_str());
        failed_ = true;
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(shared_->startedMutex);
        shared_->codedStarted.clear();
    }
    shared_->keepRunning = true;
    recording_ = true;
    auto worker = std::make_shared<RawRecordingThread>(start, recordingId_, shared_, &recording_, &failed_);
    thread_ = std::thread([worker] { worker->run(); });
    return true;
}

void RawRecorder::requestStop() {
    {
        std::lock_guard<std::mutex> lock(shared_->queueMutex);
        shared_->keepRunning = false;
    }
    shared_->wake.notify_all();
}

void RawRecorder::stopRecord() {
    requestStop();
    if (thread_.joinable()) {
        thread_.join();
    }
    smoothedRate_ = 0.0;
    const i64 beforeStart = shared_->codedBeforeStartPoint.exchange(0);
    if (beforeStart > 0) {
        KAVO_LOG_INFO("Raw recording: %lld coded pictures before a start point of their file were left out",
                      static_cast<long long>(beforeStart));
    }
    const i64 unsupported = unsupportedPictures_.exchange(0);
    if (unsupported > 0) {
        KAVO_LOG_WARN("Raw recording: %lld pictures of an unsupported color format were not recorded",
                      static_cast<long long>(unsupported));
    }
}

void RawRecorder::update() {
    if (!recording_.load()) {
        return;
    }
    const i64 bytes = shared_->bytesWritten.exchange(0);
    const r64 now = time_now_seconds();
    const r64 elapsed = now - rateTimerStart_;
    rateTimerStart_ = now;
    if (elapsed <= 0.0) {
        return;
    }
    const r64 rate = static_cast<r64>(bytes) / (elapsed * 1e6);
    if (smoothedRate_ < 2.220446049250313e-16) {
        smoothedRate_ = rate;
    } else {
        smoothedRate_ += (rate - smoothedRate_) * 0.008;
    }
}

i64 RawRecorder::getRecordsWritten() const { return shared_->recordsWritten.load(); }

std::vector<std::string> RawRecorder::getFilePaths() {
    std::lock_guard<std::mutex> lock(shared_->pathsMutex);
    return shared_->filePaths;
}

void RawRecorder::enqueue(Entry&& entry) {
    {
        std::lock_guard<std::mutex> lock(shared_->queueMutex);
        if (shared_->queue.size() > queue_limit) {
            dropped_.fetch_add(1);
            return;
        }
        shared_->queue.push_back(std::move(entry));
    }
    shared_->wake.notify_one();
}

void RawRecorder::pushFrame(const Frame& frame, i32 streamId, Option<std::vector<u8>>* metadata) {
    if (raw_recording_is_recorded_picture_format(static_cast<i32>(frame.format))) {
        offeredRecordable_.fetch_add(1, std::memory_order_relaxed);
    } else {
        offeredUnrecordedFormat_.store(static_cast<i32>(frame.format), std::memory_order_relaxed);
        offeredUnrecorded_.fetch_add(1, std::memory_order_relaxed);
    }
    if (!recording_.load()) {
        return;
    }
    const i32 skipped = skipCounter_.fetch_add(1) + 1;
    if (skipped <= frameSkip_.load()) {
        return;
    }
    skipCounter_ = 0;
    const i32 format = static_cast<i32>(frame.format);
    if (!raw_recording_is_recorded_picture_format(format)) {
        // Once per recording: every frame of such a stream comes here.
        if (unsupportedPictures_.fetch_add(1) == 0) {
            KAVO_LOG_WARN("Record only works with raw, uyvy, uyyvyy, yuyv, yuv420p, mono16, raw16, mono8, rgb and bgr "
                          "color formats (stream %d has format %d; its pictures are left out of this recording)",
                          streamId, format);
        }
        return;
    }
    if (!frame_layout_fits(frame.format, frame.width, frame.height) || !frame_planes_hold_layout(frame)) {
        KAVO_LOG_WARN("Raw recording: a %dx%d picture whose planes do not hold its rows is not recorded", frame.width,
                      frame.height);
        return;
    }
    const PlaneLayout layout = frame_get_plane_layout(frame.format, frame.width, frame.height);
    const i32 planes = frame_plane_count(frame.format);
    size_t packed = 0;
    size_t sizes = 0;
    for (i32 p = 0; p < planes; ++p) {
        packed += static_cast<size_t>(layout.rowBytes[p]) * static_cast<size_t>(layout.rows[p]);
        sizes += static_cast<size_t>(frame.sizes[p]);
    }
    Entry entry;
    entry.streamId = streamId;
    entry.payloadSize = std::max(packed, sizes);
    entry.payload = takeBuffer(entry.payloadSize);
    u8* at = entry.payload.get();
    for (i32 p = 0; p < planes; ++p) {
        const size_t row = static_cast<size_t>(layout.rowBytes[p]);
        for (i32 y = 0; y < layout.rows[p]; ++y) {
            std::memcpy(at, frame.planes[p] + static_cast<i64>(y) * frame.strides[p], row);
            at += row;
        }
    }
    std::memset(at, 0, entry.payloadSize - packed);
    entry.header.streamId = static_cast<u32>(streamId);
    entry.header.width = static_cast<u32>(frame.width);
    entry.header.height = static_cast<u32>(frame.height);
    entry.header.pixelFormat = format;
    entry.header.sourceTimestamp = frame.timestamp;
    entry.header.recorderTime = nanos_since(startSeconds_.load());
    if (metadata != nullptr && *metadata) {
        entry.metadata = std::move(**metadata);
    }
    enqueue(std::move(entry));
}

std::unique_ptr<u8[]> RawRecorder::takeBuffer(size_t size) {
    {
        std::lock_guard<std::mutex> lock(shared_->queueMutex);
        if (size == shared_->spareSize && !shared_->spare.empty()) {
            std::unique_ptr<u8[]> buffer = std::move(shared_->spare.back());
            shared_->spare.pop_back();
            return buffer;
        }
    }
    return std::unique_ptr<u8[]>(new u8[size > 0 ? size : 1]);
}

// An entry holding a copy of size bytes (size checked by the caller).
RawRecorder::Entry RawRecorder::copiedEntry(const u8* bytes, size_t size, i32 streamId) {
    Entry entry;
    entry.streamId = streamId;
    entry.header.streamId = static_cast<u32>(streamId);
    entry.payloadSize = size;
    entry.payload.reset(new u8[size > 0 ? size : 1]);
    if (size > 0) {
        std::memcpy(entry.payload.get(), bytes, size);
    }
    return entry;
}

void RawRecorder::pushCodedData(Slice<const u8> bytes, i32 codec, i32 streamId) {
    offeredRecordable_.fetch_add(1, std::memory_order_relaxed);
    if (!recording_.load()) {
        return;
    }
    if (codec < 0 || codec > 2 || bytes.count < 0 || (bytes.count > 0 && bytes.data == nullptr)) {
        KAVO_LOG_WARN("Raw recording: coded picture refused (codec %d, %lld bytes)", codec,
                      static_cast<long long>(bytes.count));
        return;
    }
    Entry entry = copiedEntry(bytes.data, static_cast<size_t>(bytes.count), streamId);
    entry.header.pixelFormat = raw_recording_kind_of_codec(codec);
    entry.header.recorderTime = nanos_since(startSeconds_.load());
    enqueue(std::move(entry));
}

bool RawRecorder::awaitsCodedStartPoint(i32 streamId) const {
    if (!recording_.load()) {
        return false;
    }
    std::lock_guard<std::mutex> lock(shared_->startedMutex);
    const std::vector<i32>& started = shared_->codedStarted;
    return std::find(started.begin(), started.end(), streamId) == started.end();
}

r64 RawRecorder::pushDataBlock(const RawRecorderDataBlock& block, i32 streamId) {
    offeredRecordable_.fetch_add(1, std::memory_order_relaxed);
    if (!recording_.load()) {
        return 0.0;
    }
    const r64 start = startSeconds_.load();
    if (block.size < 0 || (block.size > 0 && block.bytes == nullptr)) {
        KAVO_LOG_WARN("Raw recording: data block of %lld bytes refused", static_cast<long long>(block.size));
        return start;
    }
    if (block.timestamp != 0 && block.sessionStart != start) {
        return start; // stamped for another recording
    }
    Entry entry = copiedEntry(block.bytes, static_cast<size_t>(block.size), streamId);
    entry.header.pixelFormat = block.kind;
    entry.header.sourceTimestamp = block.timestamp;
    entry.header.recorderTime = block.timestamp != 0 ? block.timestamp : nanos_since(start);
    enqueue(std::move(entry));
    return start;
}

bool RawRecorderPanelHost::soloFreeDiskSpace(const std::string& folder, u64* bytes) {
    return !folder.empty() && get_disk_free_space(folder, *bytes);
}

} // namespace Kavo
