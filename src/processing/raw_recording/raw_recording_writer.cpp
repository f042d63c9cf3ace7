/*
 * Lays records one after another in a file and keeps their index in memory until finish writes it
 * out. Two marks steer the writes: position_ is where the next record goes, endOfData_ is where
 * the index block goes. They advance together until wrapTo16 sends position_ back to the start;
 * from then on endOfData_ holds still until the new lap passes it. Writes name their offset
 * explicitly, so position_ advances only once a whole record is written, and a failed record write
 * goes through cutBack.
 */
#include "processing/raw_recording/raw_recording_writer.h"

#include <cerrno>
#include <vector>

#include "platform/positioned_file.h"

namespace Kavo {

std::unique_ptr<RawRecordingWriter> RawRecordingWriter::New::create(const std::string& path,
                                                                    const RawRecordingFileHeader& header,
                                                                    bool exclusive, int* error) {
    int fd = -1;
    *error = platform::file_create(path.c_str(), exclusive, &fd);
    if (*error != 0) {
        return nullptr;
    }
    std::unique_ptr<RawRecordingWriter> writer(new RawRecordingWriter(fd, path));
    u8 bytes[raw_recording_file_header_size];
    raw_recording_encode_file_header(header, bytes);
    const platform::FileSpan span{bytes, sizeof bytes};
    u64 written = 0;
    *error = platform::file_write_spans_at(fd, 0, &span, 1, &written);
    // The writer already owns fd, so returning null closes it through the destructor; the file
    // itself stays at path, cut to zero length.
    if (*error != 0) {
        platform::file_truncate(fd, 0);
        return nullptr;
    }
    return writer;
}

RawRecordingWriter::~RawRecordingWriter() {
    if (fd_ >= 0) {
        platform::file_close(fd_);
    }
}

int RawRecordingWriter::cutBack() {
    // What lies from the write position on may be half a record: drop it and
    // every older record it may have overwritten.
    while (!index_.empty() && index_.back().offset >= position_) {
        index_.pop_back();
    }
    // After a wrap the older lap sits at the front of the index with higher offsets than the newer
    // entries behind it, so both ends need checking. With offsets 500, 900, 16, 200 and position_
    // 400, the first loop stops at 200 and this one drops 500 and 900.
    while (!index_.empty() && index_.front().offset >= position_) {
        index_.pop_front();
    }
    endOfData_ = position_;
    return platform::file_truncate(fd_, position_);
}

int RawRecordingWriter::appendRecord(const RawRecordingFrameHeader& header, const u8* payload, size_t payloadSize,
                                     const u8* metadata, size_t metadataSize) {
    // Both markers store this size as a u32, so it is checked before anything is written.
    if (metadataSize > 0xffffffffu) {
        return EOVERFLOW;
    }
    RawRecordingFrameHeader written = header;
    written.payloadSize = payloadSize;
    u8 head[raw_recording_frame_header_size];
    raw_recording_encode_frame_header(written, head);
    u8 marker[raw_recording_marker_size];
    u8 end[raw_recording_marker_size];
    raw_recording_encode_marker(raw_recording_metadata_magic, static_cast<u32>(metadataSize), marker);
    raw_recording_encode_marker(raw_recording_end_magic, static_cast<u32>(metadataSize), end);
    const platform::FileSpan spans[] = {
        {head, sizeof head}, {payload, payloadSize}, {marker, sizeof marker}, {metadata, metadataSize}, {end, sizeof end}};
    u64 put = 0;
    const int error = platform::file_write_spans_at(fd_, position_, spans, 5, &put);
    if (error != 0) {
        cutBack();
        return error;
    }
    // The entry takes the record's start, so it must be added before position_ moves on.
    index_.push_back(RawRecordingIndexEntry{position_, header.recorderTime});
    position_ += recordSize(payloadSize, metadataSize);
    if (position_ > endOfData_) {
        endOfData_ = position_;
    }
    return 0;
}

int RawRecordingWriter::finish() {
    if (index_.size() > raw_recording_max_index_entries) {
        return EOVERFLOW;
    }
    std::vector<u8> block(static_cast<size_t>(indexBlockSize()));
    u8* at = block.data();
    raw_recording_encode_marker(raw_recording_index_magic, 0, at);
    at += raw_recording_index_header_size;
    for (const RawRecordingIndexEntry& entry : index_) {
        raw_recording_write_u64(entry.offset, at);
        raw_recording_write_u64(entry.recorderTime, at + 8);
        at += raw_recording_index_entry_size;
    }
    raw_recording_encode_marker(raw_recording_footer_magic, static_cast<u32>(index_.size()), at);
    const platform::FileSpan span{block.data(), block.size()};
    u64 put = 0;
    int error = platform::file_write_spans_at(fd_, endOfData_, &span, 1, &put);
    if (error != 0) {
        // Without a whole index block the file ends with its last record.
        platform::file_truncate(fd_, endOfData_);
        return error;
    }
    // Makes the footer the last bytes of the file, whatever lay beyond it. Neither mark has moved,
    // so a second call writes its block at the same place.
    error = platform::file_truncate(fd_, endOfData_ + block.size());
    if (error != 0) {
        return error;
    }
    return platform::file_sync_data(fd_);
}

int RawRecordingWriter::syncData() {
    return platform::file_sync_data(fd_);
}

void RawRecordingWriter::wrapTo16() {
    if (position_ > endOfData_) {
        endOfData_ = position_;
    }
    position_ = raw_recording_file_header_size;
}

} // namespace Kavo
