#pragma once
// Kavo::RawRecordingReader: the one reader of `.qraw` files, shared by camera
// playback, plug-in playback and the remote streamer's playback of
// statistics, audio and extended statistics.
//
// Opening builds the index of the records the reader plays: from the footer
// when the file was closed normally, otherwise (a recording cut by a crash,
// a full disk or a stop of the process) by walking the records from offset
// 16 up to the last whole one. Entries are filtered by kind as they are
// loaded. Every size read from the file is checked against the file's size
// before anything is read or allocated by it, so a damaged file gives an
// error, never an over-read or a huge allocation.
//
// One thread uses a reader at a time.

#include <memory>
#include <string>
#include <vector>

#include "processing/raw_recording/raw_recording_format.h"
#include "utils/named_file.h"

namespace Kavo {

// Where a reader's bytes come from: a file, or memory in tests and fuzzing.
class RawRecordingSource {
public:
    virtual ~RawRecordingSource() = default;
    virtual u64 size() const = 0;
    // Reads exactly size bytes at offset; false when the source ends first or fails.
    virtual bool readAt(u64 offset, void* dst, size_t size) = 0;
};

// A recording file a setting names (namedBy), opened through the opener of
// named files: only a regular file (a device or a pipe is refused and named,
// never waited on). Null when it cannot be opened (*refusal: why).
std::unique_ptr<RawRecordingSource> raw_recording_open_file(const std::string& path, const std::string& namedBy,
                                                            FileRefusal* refusal);
// A view over bytes that outlive the source.
std::unique_ptr<RawRecordingSource> raw_recording_memory_source(const u8* data, size_t size);

// Which records a reader plays.
class RawRecordingKindFilter {
public:
    // Camera playback: recorded picture formats and coded pictures (no data blocks).
    static RawRecordingKindFilter pictures();
    // One kind only: a remote streamer's statistics, audio or extended
    // statistics player, a plug-in entity's own data block kind.
    static RawRecordingKindFilter only(i32 kind);
    static RawRecordingKindFilter everything();
    bool keeps(i32 pixelFormat) const;

private:
    enum class Mode { pictures, only, everything };
    Mode mode_ = Mode::everything;
    i32 kind_ = 0;
};

enum class RawRecordingError : i32 {
    none = 0,
    cannot_open,     // "Failed to open file: %s"
    not_a_recording, // short file header or wrong magic
    no_records,      // nothing the reader plays: empty, cut before the first record, other kinds only
    corrupt,         // a record reached through the index does not hold together ("File is corrupt: %s")
    read_failed,     // the file could not be read (shrank, I/O error)
    too_large,       // the record's payload is larger than the caller takes, or its metadata larger than
                     // any record's (not read, not logged)
};
const char* raw_recording_error_name(RawRecordingError error);

// One record as read back. The buffers are reused from read to read.
struct RawRecordingRecord {
    u64 offset = 0;
    RawRecordingFrameHeader header;
    u64 metadataSize = 0; // as the record says, also when it is too large to read
    std::vector<u8> payload;
    std::vector<u8> metadata;
};

class RawRecordingReader {
public:
    struct New {
        // Opens path, which the setting namedBy names, and loads its index;
        // logs why it failed (with the path) and returns null. error
        // (optional) receives the reason.
        static std::unique_ptr<RawRecordingReader> open(const std::string& path, const std::string& namedBy,
                                                        RawRecordingKindFilter filter,
                                                        RawRecordingError* error = nullptr);
        // The same over any source; name stands for the file in messages.
        static std::unique_ptr<RawRecordingReader> fromSource(std::unique_ptr<RawRecordingSource> source,
                                                              const std::string& name, RawRecordingKindFilter filter,
                                                              RawRecordingError* error = nullptr);
    };

    const RawRecordingFileHeader& fileHeader() const { return fileHeader_; }
    // The kept records in the order of writing (which is time order), never empty.
    const std::vector<RawRecordingIndexEntry>& entries() const { return entries_; }
    // True when the footer's index was used, false when the records were walked.
    bool indexFromFooter() const { return fromFooter_; }
    // Smallest and largest recorder time of the kept records, in ns.
    i64 earliestTime() const { return earliest_; }
    i64 latestTime() const { return latest_; }
    const std::string& name() const { return name_; }

    // Reads the record of entry i (header, payload and metadata). Checks the
    // header's magic and every size against the file again: corrupt or
    // read_failed (logged with the file's name) when they do not hold.
    // maxPayloadBytes: the largest payload the caller's kind can hold; a
    // larger record, or one whose metadata exceeds
    // raw_recording_max_metadata_size, gives too_large with its header,
    // metadata size and offset filled and nothing read or allocated, so the
    // caller can name it and step over it.
    RawRecordingError readRecord(size_t i, RawRecordingRecord* out, u64 maxPayloadBytes = ~u64{0});
    // Reads only the header of entry i, checked as readRecord checks it, so
    // a caller can judge the record before its payload is read.
    RawRecordingError readHeader(size_t i, RawRecordingFrameHeader* out);

    // Walks a record at offset within [offset, limit): fills header and the
    // record's total size. False when it is not whole or does not fit.
    static bool probeRecord(RawRecordingSource& source, u64 offset, u64 limit, RawRecordingFrameHeader* header,
                            u64* recordSize);

private:
    RawRecordingReader() = default;
    RawRecordingError load(RawRecordingKindFilter filter);
    // True for a whole recording of no record: its header alone, or closed with an empty index.
    bool holdsNoRecord();
    bool loadFromFooter(RawRecordingKindFilter filter);
    void loadByParsing(RawRecordingKindFilter filter, bool* anyRecord);
    void keep(const RawRecordingIndexEntry& entry);
    RawRecordingError probeEntry(size_t i, RawRecordingFrameHeader* header, u64* recordSize);

    std::unique_ptr<RawRecordingSource> source_;
    std::string name_;
    u64 size_ = 0;
    RawRecordingFileHeader fileHeader_;
    std::vector<RawRecordingIndexEntry> entries_;
    bool fromFooter_ = false;
    i64 earliest_ = 0;
    i64 latest_ = 0;
};

} // namespace Kavo
