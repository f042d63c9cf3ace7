/*
 * Reads recordings through a source that may be a file or a block of memory, and gives access to
 * their records by index. Opening checks the file header, sets aside recordings without records,
 * then takes the index from the footer or, if that fails, walks the records from the start. Both
 * ways check each record with probeRecord and hand the ones the filter keeps to the same list,
 * which also tracks the earliest and latest time. Later reads go through that list and probe the
 * record again before using its sizes. A reader is handed out only after loading succeeded, so it
 * has at least one entry.
 */
#include "processing/raw_recording/raw_recording_reader.h"

#include <cstdint>
#include <cstring>
#include <limits>

#include "utils/log.h"

namespace Kavo {

namespace {

class FileSource final : public RawRecordingSource {
public:
    explicit FileSource(NamedFile file) : file_(std::move(file)) {}
    u64 size() const override { return file_.size(); }
    bool readAt(u64 offset, void* dst, size_t size) override { return file_.readAt(offset, dst, size); }

private:
    NamedFile file_;
};

// The bytes are only pointed to, not copied, so they must stay in place as long as the source is
// used.
class MemorySource final : public RawRecordingSource {
public:
    MemorySource(const u8* data, size_t size) : data_(data), size_(size) {}
    u64 size() const override { return size_; }
    bool readAt(u64 offset, void* dst, size_t size) override {
        // The second test subtracts instead of adding offset and size, which could wrap around.
        // With 100 bytes, offset 90 and size 20 is refused since only 10 are left, while offset
        // 100 and size 0 is accepted.
        if (offset > size_ || size > size_ - offset) {
            return false;
        }
        // An empty read may come with a null dst, such as the data pointer of an empty vector in
        // readRecord, and memcpy must not be given null even for zero bytes.
        if (size > 0) {
            std::memcpy(dst, data_ + offset, size);
        }
        return true;
    }

private:
    const u8* data_;
    size_t size_;
};

// Recorder times are stored unsigned but handled as i64, so larger values are refused before keep
// casts them.
constexpr u64 max_time = static_cast<u64>(std::numeric_limits<i64>::max());

} // namespace

std::unique_ptr<RawRecordingSource> raw_recording_open_file(const std::string& path, const std::string& namedBy,
                                                            FileRefusal* refusal) {
    // Any size: records are read one by one, each judged before it is read.
    NamedFile file = NamedFile::open(path, FileNaming{namedBy, ~u64{0}, ""}, refusal);
    if (!file.isOpen()) {
        return nullptr;
    }
    return std::make_unique<FileSource>(std::move(file));
}

std::unique_ptr<RawRecordingSource> raw_recording_memory_source(const u8* data, size_t size) {
    return std::make_unique<MemorySource>(data, size);
}

RawRecordingKindFilter RawRecordingKindFilter::pictures() {
    RawRecordingKindFilter filter;
    filter.mode_ = Mode::pictures;
    return filter;
}

RawRecordingKindFilter RawRecordingKindFilter::only(i32 kind) {
    RawRecordingKindFilter filter;
    filter.mode_ = Mode::only;
    filter.kind_ = kind;
    return filter;
}

RawRecordingKindFilter RawRecordingKindFilter::everything() {
    // A newly made filter already has the mode that keeps every kind, so nothing needs to be set.
    return RawRecordingKindFilter();
}

// The range test for pictures relies on uyyvyy being the highest picture format value. A format
// added after it would be filtered out unless the bound is moved.
bool RawRecordingKindFilter::keeps(i32 pixelFormat) const {
    switch (mode_) {
    case Mode::pictures:
        // Every picture format value (a reader reports the ones it cannot show) and coded pictures.
        return (pixelFormat >= 0 && pixelFormat <= static_cast<i32>(VideoCaptureFormat::uyyvyy)) ||
               raw_recording_is_coded_kind(pixelFormat);
    case Mode::only: return pixelFormat == kind_;
    case Mode::everything: return true;
    }
    return false;
}

const char* raw_recording_error_name(RawRecordingError error) {
    switch (error) {
    case RawRecordingError::none: return "none";
    case RawRecordingError::cannot_open: return "cannot open";
    case RawRecordingError::not_a_recording: return "not a raw recording";
    case RawRecordingError::no_records: return "no records";
    case RawRecordingError::corrupt: return "corrupt";
    case RawRecordingError::read_failed: return "read failed";
    case RawRecordingError::too_large: return "too large";
    }
    return "unknown";
}

std::unique_ptr<RawRecordingReader> RawRecordingReader::New::open(const std::string& path,
                                                                  const std::string& namedBy,
                                                                  RawRecordingKindFilter filter,
                                                                  RawRecordingError* error) {
    FileRefusal refusal = FileRefusal::none;
    std::unique_ptr<RawRecordingSource> source = raw_recording_open_file(path, namedBy, &refusal);
    if (source == nullptr) {
        KAVO_LOG_ERROR("Failed to open file: %s", path.c_str());
        if (error != nullptr) {
            *error = RawRecordingError::cannot_open;
        }
        return nullptr;
    }
    return fromSource(std::move(source), path, filter, error);
}

// Takes over the source, which must not be null because its size is asked for at once. When
// loading fails the reader is destroyed together with the source, and the reason is left in error
// if the caller gave one.
std::unique_ptr<RawRecordingReader> RawRecordingReader::New::fromSource(std::unique_ptr<RawRecordingSource> source,
                                                                        const std::string& name,
                                                                        RawRecordingKindFilter filter,
                                                                        RawRecordingError* error) {
    std::unique_ptr<RawRecordingReader> reader(new RawRecordingReader());
    reader->source_ = std::move(source);
    reader->name_ = name;
    // The size is taken once, and all later bounds checks use this value. If the file shrinks
    // afterwards, that shows up as a failed read.
    reader->size_ = reader->source_->size();
    const RawRecordingError result = reader->load(filter);
    if (error != nullptr) {
        *error = result;
    }
    if (result != RawRecordingError::none) {
        return nullptr;
    }
    return reader;
}

// Checks a record step by step: frame header, payload size, metadata marker, metadata size, end
// marker. The payload and metadata bytes themselves are not read, so the cost does not grow with
// the record. header may already be filled when the result is false, but recordSize is written
// only on success.
bool RawRecordingReader::probeRecord(RawRecordingSource& source, u64 offset, u64 limit,
                                     RawRecordingFrameHeader* header, u64* recordSize) {
    // limit is compared with the overhead first, because the subtraction in the last test would
    // wrap around for a smaller limit.
    if (offset < raw_recording_file_header_size || limit < raw_recording_record_overhead ||
        offset > limit - raw_recording_record_overhead) {
        return false;
    }
    u8 bytes[raw_recording_frame_header_size];
    if (!source.readAt(offset, bytes, sizeof bytes) || !raw_recording_decode_frame_header(bytes, header)) {
        return false;
    }
    if (header->recorderTime > max_time) {
        return false;
    }
    // Room left after the header and both markers bounds the payload, then the metadata.
    u64 room = limit - offset - raw_recording_record_overhead;
    if (header->payloadSize > room) {
        return false;
    }
    // With 100 bytes of room, a payload of 70 leaves 30, so metadata of 31 bytes is refused.
    // Lowering room step by step also keeps the offsets computed below within limit.
    room -= header->payloadSize;
    const u64 markerAt = offset + raw_recording_frame_header_size + header->payloadSize;
    u8 marker[raw_recording_marker_size];
    if (!source.readAt(markerAt, marker, sizeof marker) ||
        raw_recording_read_u32(marker) != raw_recording_metadata_magic) {
        return false;
    }
    const u64 metadataSize = raw_recording_read_u32(marker + 4);
    if (metadataSize > room) {
        return false;
    }
    const u64 endAt = markerAt + raw_recording_marker_size + metadataSize;
    if (!source.readAt(endAt, marker, sizeof marker) || raw_recording_read_u32(marker) != raw_recording_end_magic) {
        return false;
    }
    *recordSize = raw_recording_record_overhead + header->payloadSize + metadataSize;
    return true;
}

// The cast relies on both callers passing times no larger than max_time: the footer path checks
// the index entry, and the walk uses a header time that probeRecord has checked.
void RawRecordingReader::keep(const RawRecordingIndexEntry& entry) {
    const auto time = static_cast<i64>(entry.recorderTime);
    // The first entry sets both bounds, so values left from an index that was given up do not
    // carry over once the list is cleared.
    if (entries_.empty()) {
        earliest_ = time;
        latest_ = time;
    } else {
        earliest_ = time < earliest_ ? time : earliest_;
        latest_ = time > latest_ ? time : latest_;
    }
    entries_.push_back(entry);
}

RawRecordingError RawRecordingReader::load(RawRecordingKindFilter filter) {
    u8 bytes[raw_recording_file_header_size];
    if (size_ < sizeof bytes || !source_->readAt(0, bytes, sizeof bytes)) {
        KAVO_LOG_ERROR("Failed to read metadata from file: %s", name_.c_str());
        return RawRecordingError::not_a_recording;
    }
    if (!raw_recording_decode_file_header(bytes, &fileHeader_)) {
        KAVO_LOG_ERROR("File is not a trelma raw recording: %s", name_.c_str());
        return RawRecordingError::not_a_recording;
    }
    // This comes before the footer is tried, because an index of no entries is refused there and
    // the walk would then report an intact empty recording as unusable.
    if (holdsNoRecord()) {
        // A recording that was started and never given a record (a station
        // without a microphone records no audio): nothing is damaged.
        KAVO_LOG_INFO("Recording is empty: %s", name_.c_str());
        return RawRecordingError::no_records;
    }
    if (loadFromFooter(filter)) {
        fromFooter_ = true;
    } else {
        // The footer path may have kept some entries before it met a bad one. Without clearing
        // them, the walk would add the same records a second time.
        entries_.clear();
        bool anyRecord = false;
        loadByParsing(filter, &anyRecord);
        // anyRecord is set for every whole record, kept or not. It separates a file whose first
        // record is already unreadable from one that merely has no records of the wanted kind,
        // which the next check reports.
        if (!anyRecord) {
            KAVO_LOG_ERROR("Failed to parse from beginning - file is unusable: %s", name_.c_str());
            return RawRecordingError::no_records;
        }
    }
    if (entries_.empty()) {
        KAVO_LOG_ERROR("Recording holds no records of the kind played here: %s", name_.c_str());
        return RawRecordingError::no_records;
    }
    return RawRecordingError::none;
}

bool RawRecordingReader::holdsNoRecord() {
    if (size_ == raw_recording_file_header_size) {
        return true; // cut, or still being written, before its first record
    }
    // Closed without a record: the file header, an index of no entries, the footer.
    constexpr u64 closedEmpty = raw_recording_file_header_size + raw_recording_index_header_size +
                                raw_recording_footer_size;
    u8 tail[raw_recording_index_header_size + raw_recording_footer_size];
    // The exact size is tested first, then both magics and a count of zero, so a file that merely
    // happens to have this length does not pass as empty.
    return size_ == closedEmpty && source_->readAt(raw_recording_file_header_size, tail, sizeof tail) &&
           raw_recording_read_u32(tail) == raw_recording_index_magic &&
           raw_recording_read_u32(tail + raw_recording_index_header_size) == raw_recording_footer_magic &&
           raw_recording_read_u32(tail + raw_recording_index_header_size + 4) == 0;
}

// Accepts the index only as a whole: one entry that does not lead to a whole record makes the
// result false, and load walks the file instead. An index that is sound but has no records of the
// wanted kind still gives true, so no walk follows.
bool RawRecordingReader::loadFromFooter(RawRecordingKindFilter filter) {
    constexpr u64 smallest = raw_recording_file_header_size + raw_recording_index_header_size +
                             raw_recording_footer_size;
    u8 footer[raw_recording_footer_size];
    if (size_ < smallest || !source_->readAt(size_ - sizeof footer, footer, sizeof footer) ||
        raw_recording_read_u32(footer) != raw_recording_footer_magic) {
        // The usual end of a recording that was not closed: no message beyond the walk's.
        KAVO_LOG_WARN("No index at the end of %s, reading its records one by one", name_.c_str());
        return false;
    }
    const u64 count = raw_recording_read_u32(footer + 4);
    if (count == 0) {
        KAVO_LOG_WARN("Recording contains no frames");
        return false;
    }
    // The entries and the index header must fit between the file header and the footer.
    if (count > raw_recording_max_index_entries || count > (size_ - smallest) / raw_recording_index_entry_size) {
        KAVO_LOG_ERROR("File is corrupt: %s", name_.c_str());
        return false;
    }
    // The index is located backwards from the end of the file. The count check above ensures that
    // the entries fit, so neither subtraction wraps and indexAt is never before the end of the
    // file header.
    const u64 entriesAt = size_ - raw_recording_footer_size - count * raw_recording_index_entry_size;
    const u64 indexAt = entriesAt - raw_recording_index_header_size;
    u8 indexHeader[raw_recording_index_header_size];
    if (!source_->readAt(indexAt, indexHeader, sizeof indexHeader) ||
        raw_recording_read_u32(indexHeader) != raw_recording_index_magic) {
        KAVO_LOG_ERROR("File is corrupt: %s", name_.c_str());
        return false;
    }
    // The whole table is read at once, and the count check has already limited its size to what
    // the file can hold.
    std::vector<u8> table(static_cast<size_t>(count * raw_recording_index_entry_size));
    if (!source_->readAt(entriesAt, table.data(), table.size())) {
        KAVO_LOG_ERROR("Failed to read index entry: %s", name_.c_str());
        return false;
    }
    for (u64 i = 0; i < count; ++i) {
        const u8* at = table.data() + i * raw_recording_index_entry_size;
        const RawRecordingIndexEntry entry{raw_recording_read_u64(at), raw_recording_read_u64(at + 8)};
        RawRecordingFrameHeader header;
        u64 recordSize = 0;
        // The limit is the start of the index, not the end of the file, so an entry cannot pass
        // off index or footer bytes as part of a record. The entry's own time is checked
        // separately because that is the one keep uses.
        if (!probeRecord(*source_, entry.offset, indexAt, &header, &recordSize) ||
            entry.recorderTime > max_time) {
            KAVO_LOG_ERROR("File is corrupt: %s", name_.c_str());
            return false;
        }
        if (filter.keeps(header.pixelFormat)) {
            keep(entry);
        }
    }
    return true;
}

// Stops at the first offset where no whole record is found, be it a cut record, damage or the
// index of a closed file. Records after a damaged one are therefore not reached.
void RawRecordingReader::loadByParsing(RawRecordingKindFilter filter, bool* anyRecord) {
    u64 offset = raw_recording_file_header_size;
    RawRecordingFrameHeader header;
    u64 recordSize = 0;
    while (probeRecord(*source_, offset, size_, &header, &recordSize)) {
        *anyRecord = true;
        if (filter.keeps(header.pixelFormat)) {
            keep(RawRecordingIndexEntry{offset, header.recorderTime});
        }
        // A probed record ends at or before size_, so the sum cannot pass the end of the file, and
        // its fixed overhead moves the walk forward even when payload and metadata are empty.
        offset += recordSize;
    }
}

// An index past the end gives read_failed without a message. Any failed probe gives corrupt,
// including one where the source could not deliver the bytes.
RawRecordingError RawRecordingReader::probeEntry(size_t i, RawRecordingFrameHeader* header, u64* recordSize) {
    if (i >= entries_.size()) {
        return RawRecordingError::read_failed;
    }
    if (!probeRecord(*source_, entries_[i].offset, size_, header, recordSize)) {
        KAVO_LOG_ERROR("File is corrupt: %s", name_.c_str());
        return RawRecordingError::corrupt;
    }
    return RawRecordingError::none;
}

RawRecordingError RawRecordingReader::readHeader(size_t i, RawRecordingFrameHeader* out) {
    u64 recordSize = 0;
    return probeEntry(i, out, &recordSize);
}

RawRecordingError RawRecordingReader::readRecord(size_t i, RawRecordingRecord* out, u64 maxPayloadBytes) {
    u64 recordSize = 0;
    if (const RawRecordingError error = probeEntry(i, &out->header, &recordSize); error != RawRecordingError::none) {
        return error;
    }
    const u64 offset = entries_[i].offset;
    out->offset = offset;
    // probeRecord returns only the total, so the metadata size is what remains: a total of
    // overhead plus 50 with a payload of 40 leaves 10.
    const u64 metadataSize = recordSize - raw_recording_record_overhead - out->header.payloadSize;
    out->metadataSize = metadataSize;
    // Each size against what its kind can hold before anything is allocated
    // for it: both lie within the file (probeRecord), but the file may be a
    // sparse one of any size.
    if (out->header.payloadSize > maxPayloadBytes || metadataSize > raw_recording_max_metadata_size) {
        // The buffers have not been touched at this point and may still hold an earlier record, so
        // only the header, offset and metadata size belong to this one.
        return RawRecordingError::too_large;
    }
    out->payload.resize(static_cast<size_t>(out->header.payloadSize));
    out->metadata.resize(static_cast<size_t>(metadataSize));
    const u64 payloadAt = offset + raw_recording_frame_header_size;
    // The metadata does not follow the payload directly: the marker with its magic and size lies
    // between them and has to be skipped.
    const u64 metadataAt = payloadAt + out->header.payloadSize + raw_recording_marker_size;
    // Both buffers already have their new sizes here, so after read_failed their contents must not
    // be taken for a record.
    if (!source_->readAt(payloadAt, out->payload.data(), out->payload.size()) ||
        !source_->readAt(metadataAt, out->metadata.data(), out->metadata.size())) {
        KAVO_LOG_ERROR("Failed to read frame from file: %s", name_.c_str());
        return RawRecordingError::read_failed;
    }
    return RawRecordingError::none;
}

} // namespace Kavo
