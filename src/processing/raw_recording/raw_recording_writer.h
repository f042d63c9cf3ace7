#pragma once
// Kavo::RawRecordingWriter: writes one `.qraw` file (layout in
// raw_recording_format.h). Each record goes to the kernel in one gathered
// write, so a process that dies loses nothing it handed over; syncData
// flushes to the disk (the recorder calls it about once a second and at the
// end of a part). Every write is checked: a write that fails part-way is cut
// back to the end of the last whole record, so the file still reads up to
// there, with or without the index block that finish() writes.
//
// Ring-buffer files: the owner moves the write position back to offset 16
// with wrapTo and trims the index of overwritten records itself; the index
// block then goes at the end-of-data mark.
//
// One thread uses a writer at a time.

#include <deque>
#include <memory>
#include <string>

#include "processing/raw_recording/raw_recording_format.h"

namespace Kavo {

class RawRecordingWriter {
public:
    struct New {
        // Creates path and writes the file header. exclusive: fails with
        // EEXIST rather than replace an existing file. Null on failure with
        // *error an errno-style code.
        static std::unique_ptr<RawRecordingWriter> create(const std::string& path,
                                                          const RawRecordingFileHeader& header, bool exclusive,
                                                          int* error);
    };
    ~RawRecordingWriter(); // closes the file as it is (finish() writes the index first)
    RawRecordingWriter(const RawRecordingWriter&) = delete;
    RawRecordingWriter& operator=(const RawRecordingWriter&) = delete;

    // Writes one record at the write position (header.payloadSize is set
    // from the payload) and adds it to the index. 0, or the error code of a
    // failed write after the file was cut back to position(). Metadata above
    // 4 GiB - 1 bytes is refused (EOVERFLOW).
    int appendRecord(const RawRecordingFrameHeader& header, const u8* payload, size_t payloadSize,
                     const u8* metadata, size_t metadataSize);
    // Bytes appendRecord writes for these sizes.
    static u64 recordSize(size_t payloadSize, size_t metadataSize) {
        return raw_recording_record_overhead + payloadSize + metadataSize;
    }

    // Writes the index block and the footer at the end-of-data mark, then cuts
    // the file there. 0 or the error code (the records stay readable).
    int finish();
    int syncData();

    // Ring buffer: the next record goes to offset 16; the end-of-data mark keeps
    // the older lap's records behind it.
    void wrapTo16();

    u64 position() const { return position_; }
    u64 endOfData() const { return endOfData_; }
    std::deque<RawRecordingIndexEntry>& index() { return index_; }
    const std::string& path() const { return path_; }

    // Bytes finish() writes for the current index.
    u64 indexBlockSize() const {
        return raw_recording_index_header_size + index_.size() * raw_recording_index_entry_size +
               raw_recording_footer_size;
    }

private:
    RawRecordingWriter(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    int cutBack();

    int fd_ = -1;
    std::string path_;
    u64 position_ = raw_recording_file_header_size;
    u64 endOfData_ = raw_recording_file_header_size;
    std::deque<RawRecordingIndexEntry> index_;
};

} // namespace Kavo
