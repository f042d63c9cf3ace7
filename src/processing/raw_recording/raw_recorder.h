#pragma once
// Kavo::RawRecorder: records what arrives at one entity (pictures, coded
// pictures, data blocks) into `.qraw` files on a thread of its own, "Raw
// recording". Delivering threads push copies into a bounded queue (101
// entries; a push that finds it full is dropped and counted); the thread
// writes each record in one gathered write, so a crash loses nothing that
// reached the kernel, and flushes to the disk about once a second and at the
// end of every part (a power cut costs about a second).
//
// A recording is cut into parts: a size limit without ring buffer starts new
// files once a part holds more than the limit. With the ring buffer each file
// wraps back to its start after `size_limit_mb` bytes or `time_limit_sec`
// seconds. Which files a part has, and the project copy that plays them back,
// come from a RawRecordingLayout (raw_recording_layout.h for entities).
//
// Files are created exclusively: a name that is already taken in the folder
// gets the recording's start time appended, so nothing recorded before is
// ever truncated. Every write is checked; a failed write is cut back to the
// last whole record and the index is tried; the part also ends while the
// disk still has room for the index blocks and one more record.
//
// Threads: startRecord, stopRecord, update and the queries on the owner's
// thread (render thread); push* and isRecording on any thread.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/raw_recorder_settings.h"
#include "processing/raw_recording/raw_recording_format.h"
#include "types/frame_cache_manager.h"
#include "utils/chrono.h"
#include "utils/option.h"
#include "utils/pod_vec.h"
#include "utils/uuid.h"

namespace Kavo {

// One file of a part: records of streamId go to folder + "/" + fileName.
struct RawRecordingFileSpec {
    i32 streamId = 0;
    std::string fileName;
};

// What a recording's files are called and what is written beside them.
class RawRecordingLayout {
public:
    virtual ~RawRecordingLayout() = default;
    // The files of a part (part counts from 0) of the recording named name.
    virtual std::vector<RawRecordingFileSpec> files(const std::string& name, i32 part) = 0;
    // Writes the project copy that plays the part back; false when it could
    // not be written (the recording goes on).
    virtual bool writeProjectCopy(const std::string& folder, const std::string& name, i32 part) = 0;
};

// Limits the recording manager hands to every recorder of a project.
struct RawRecorderLimits {
    i32 size_limit_mb = -1; // MB (10^6 bytes); <= 0 no limit
    i32 time_limit_sec = -1;
    bool use_ring_buffer = false;
    bool time_based_ring_buffer = false;
    bool size_based_ring_buffer = true;
};

// The argument of pushDataBlock.
struct RawRecorderDataBlock {
    u64 timestamp = 0;        // ns of recorder time; 0: stamped on arrival
    r64 sessionStart = 0.0;   // the recording start the producer saw (0 with timestamp 0)
    i32 kind = 0;             // a RawRecordingBlockKind or a plug-in's own kind
    const u8* bytes = nullptr;
    i64 size = 0;
};

// How one recording starts.
struct RawRecordingStart {
    r64 startSeconds = 0.0;       // monotonic seconds at recorder time 0
    TimePoint startWallTime;      // written in every file header
    i32 frameSkip = 0;            // pictures left out after each recorded one
    std::string folder;
    std::string name;             // e.g. "solo", "s0_e1"
    std::string owner;            // who records, for messages: "entity 'Camera 1'"; empty: "raw recording"
    RawRecorderLimits limits;
    std::shared_ptr<RawRecordingLayout> layout;
};

class RawRecorder final : public RawRecorderThreadedApi {
public:
    // Free bytes of a folder's disk; false when they cannot be read.
    using FreeSpaceQuery = std::function<bool(const std::string& folder, u64& bytes)>;
    struct New {
        // recordingId: the recording is one file named by the id, no project copy.
        static std::unique_ptr<RawRecorder> create(Option<Uuid> recordingId = Option<Uuid>{});
    };
    ~RawRecorder() override; // stops first
    RawRecorder(const RawRecorder&) = delete;
    RawRecorder& operator=(const RawRecorder&) = delete;

    // Starts a recording (stopping a running one). False when it could not
    // start: no folder or a folder that cannot be made (failed is set), or
    // an entity whose pictures since its last recording started were all of
    // a colour format a raw recording does not hold (refused, named then;
    // failed is not set).
    bool startRecord(const RawRecordingStart& start);
    // Stops the thread after at most the record it holds; every file then
    // gets its index and footer. Entries still queued are dropped.
    void stopRecord();
    // The first half of stopRecord: tells the thread to finish without
    // waiting for it (a project's recorders all finish at once this way).
    void requestStop();
    // Once per frame: the recorded rate.
    void update();

    // A failed start or write (a full disk): the recording ended by itself.
    // The failure was logged once, naming the file and the owner.
    bool hasFailed() const { return failed_.load(); }
    i32 getDroppedFrames() const { return dropped_.load(); }
    r64 getRecordedRate() const { return smoothedRate_; } // MB/s
    r64 getStartSeconds() const { return startSeconds_.load(); }
    // Records written since the start (any thread).
    i64 getRecordsWritten() const;
    // The paths of the files of the current (or last) part.
    std::vector<std::string> getFilePaths();
    // Tests and the disk check of the recorder: the free-space query (default:
    // the platform's).
    void setFreeSpaceQuery(FreeSpaceQuery query);

    // --- Any thread ---
    bool isRecording() const { return recording_.load(); }
    void pushFrame(const Frame& frame, i32 streamId, Option<std::vector<u8>>* metadata) override;
    void pushCodedData(Slice<const u8> bytes, i32 codec, i32 streamId) override;
    // Every file of a recording (each part's too) begins its coded pictures
    // at one that decoding can begin at (opens_decoding): those before it
    // are left out, counted, and named at the stop. Until then the stream
    // awaits a start point. The indexed window of a ring-buffer file opens
    // at one after every wrap; a window left without one awaits it again.
    bool awaitsCodedStartPoint(i32 streamId) const override;
    // Returns the recording's start seconds, or 0 when not recording. A block
    // stamped for another recording (timestamp set, session start differs)
    // is not recorded.
    r64 pushDataBlock(const RawRecorderDataBlock& block, i32 streamId);

    struct Entry;
    struct Shared;

private:
    explicit RawRecorder(Option<Uuid> recordingId);
    void enqueue(Entry&& entry);
    static Entry copiedEntry(const u8* bytes, size_t size, i32 streamId);
    std::unique_ptr<u8[]> takeBuffer(size_t size);

    Option<Uuid> recordingId_;
    std::shared_ptr<Shared> shared_;
    std::thread thread_;
    std::atomic<bool> recording_{false};
    std::atomic<bool> failed_{false};
    std::atomic<i32> dropped_{0};
    std::atomic<i32> frameSkip_{0};
    std::atomic<i32> skipCounter_{0};
    // Pictures of the current recording left out for their colour format:
    // the first is logged when it comes, the count when the recording stops.
    std::atomic<i64> unsupportedPictures_{0};
    // What the entity offered since the last recording started, recording
    // or not (the delivering threads count; a start clears): pictures of
    // a format not recorded, the last such format, and everything that is
    // recorded (pictures, coded pictures, data blocks).
    std::atomic<i64> offeredUnrecorded_{0};
    std::atomic<i32> offeredUnrecordedFormat_{0};
    std::atomic<i64> offeredRecordable_{0};
    std::atomic<r64> startSeconds_{0.0};
    r64 rateTimerStart_ = 0.0;
    r64 smoothedRate_ = 0.0;
};

} // namespace Kavo
