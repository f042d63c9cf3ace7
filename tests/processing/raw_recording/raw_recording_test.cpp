// The .qraw format, its reader and its writer on real files in a temp folder.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <limits>

#include "processing/raw_recording/raw_recording_reader.h"
#include "raw_recording_fixture.h"

namespace Kavo {
namespace {

using test::pattern_bytes;
using test::TestRecord;
using test::write_recording;

// The fixture stores picture formats and block kinds in one i32 field, the header's pixelFormat,
// so the constants are cast to that type and can be mixed in one record table.
constexpr i32 uyvy = static_cast<i32>(VideoCaptureFormat::uyvy);
constexpr i32 h264 = static_cast<i32>(RawRecordingBlockKind::coded_h264);
constexpr i32 audio = static_cast<i32>(RawRecordingBlockKind::audio_datagram);
constexpr i32 statistics = static_cast<i32>(RawRecordingBlockKind::zirodava_statistics);
// The top bit is set, so the kind is negative as i32 (-1640531527) and far from the -46xx and
// -47xx block kinds.
constexpr i32 plugin_kind = static_cast<i32>(0x9e3779b9u); // a plug-in's CRC kind

// Pictures with metadata, coded pictures and data blocks of several kinds, in time order.
std::vector<TestRecord> mixed_records() {
    // The payload sizes differ on purpose, with one payload of zero bytes. With 64 bytes of
    // framing per record, the records end at offsets 99, 203, 300, 376, 440 and 520, and the
    // closed file has 632 bytes. Tests below rely on there being six records and on at least one
    // match for each filter they use.
    return {
        {uyvy, 4, 2, 111, 1000, pattern_bytes(16, 1), {9, 8, 7}, 1},
        {statistics, 0, 0, 0, 1500, pattern_bytes(40, 2), {}, 1},
        {h264, 0, 0, 0, 2000, pattern_bytes(33, 3), {}, 1},
        {audio, 0, 0, 5, 2500, pattern_bytes(12, 4), {}, 2},
        {plugin_kind, 0, 0, 0, 3000, pattern_bytes(0, 5), {}, 0},
        {uyvy, 4, 2, 222, 4000, pattern_bytes(16, 6), {}, 1},
    };
}

// The source reads straight from the caller's buffer, so the vector must outlive the reader and
// must not be resized while the reader is in use.
std::unique_ptr<RawRecordingReader> read_memory(const std::vector<u8>& bytes, RawRecordingKindFilter filter,
                                                RawRecordingError* error = nullptr) {
    return RawRecordingReader::New::fromSource(raw_recording_memory_source(bytes.data(), bytes.size()), "memory",
                                               filter, error);
}

// Every kept entry reads back as the record that was written.
void expect_records(RawRecordingReader& reader, const std::vector<TestRecord>& expected) {
    // The size is checked first because the loop indexes both lists. A fatal assertion here leaves
    // only this helper; the calling test goes on.
    ASSERT_EQ(reader.entries().size(), expected.size());
    // One record object serves every read, so leftovers show up: the first mixed record has three
    // metadata bytes and the second none, and the read must clear them.
    RawRecordingRecord record;
    for (size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(reader.readRecord(i, &record), RawRecordingError::none) << i;
        EXPECT_EQ(record.header.pixelFormat, expected[i].kind) << i;
        EXPECT_EQ(record.header.width, expected[i].width) << i;
        EXPECT_EQ(record.header.height, expected[i].height) << i;
        EXPECT_EQ(record.header.streamId, expected[i].streamId) << i;
        EXPECT_EQ(record.header.sourceTimestamp, expected[i].sourceTimestamp) << i;
        EXPECT_EQ(record.header.recorderTime, expected[i].recorderTime) << i;
        // The time is held twice, in the record's own header and in the reader's entry, and both
        // copies must agree with what was written.
        EXPECT_EQ(reader.entries()[i].recorderTime, expected[i].recorderTime) << i;
        EXPECT_EQ(record.payload, expected[i].payload) << i;
        EXPECT_EQ(record.metadata, expected[i].metadata) << i;
    }
}

// Builds the expectation with the filter's own keeps(), in the original order. The fixed count of
// 3 at the end of the loading test pins the picture filter independently of that.
std::vector<TestRecord> kept(const std::vector<TestRecord>& records, RawRecordingKindFilter filter) {
    std::vector<TestRecord> out;
    for (const TestRecord& record : records) {
        if (filter.keeps(record.kind)) {
            out.push_back(record);
        }
    }
    return out;
}

// Checks absolute byte positions instead of going through the reader, so a layout change made in
// writer and reader alike is still noticed. Payload and metadata have different lengths, 3 and 2,
// to expose swapped sizes.
TEST(RawRecordingFormat, RecordLayoutMatchesTheFileFormat) {
    test::RecordingDir dir;
    const std::string path = dir.file("one.qraw");
    write_recording(path, {{audio, 0, 0, 77, 5000, {1, 2, 3}, {4, 5}, 2}});
    const std::vector<u8> b = test::read_file_bytes(path);
    // 16 header + (64 + 3 + 2) record + 8 index header + 16 entry + 8 footer.
    ASSERT_EQ(b.size(), 16u + 69u + 8u + 16u + 8u);
    EXPECT_EQ(raw_recording_read_u32(&b[0]), 0xFEEDFEEDu);
    // The u32 nanoseconds come before the u64 seconds, which puts the seconds at offset 8.
    EXPECT_EQ(raw_recording_read_u32(&b[4]), test::test_start_time.startNanoseconds);
    EXPECT_EQ(raw_recording_read_u64(&b[8]), test::test_start_time.startSeconds);
    const u8* r = &b[16];
    EXPECT_EQ(raw_recording_read_u32(r), 0xAAAAFEEDu);
    EXPECT_EQ(raw_recording_read_u32(r + 4), 2u);
    EXPECT_EQ(raw_recording_read_u32(r + 8), 0u);
    EXPECT_EQ(raw_recording_read_u32(r + 20), 0xFFFFEDA2u); // -4702 as unsigned
    EXPECT_EQ(raw_recording_read_u64(r + 24), 77u);
    EXPECT_EQ(raw_recording_read_u64(r + 32), 5000u);
    EXPECT_EQ(raw_recording_read_u64(r + 40), 3u);
    // The fixed part of a record is 48 bytes, so the three payload bytes take 48 to 50 and the
    // marker follows unaligned at 51. Its size field is at 55, two metadata bytes are at 59, and
    // the end marker is at 61.
    EXPECT_EQ(raw_recording_read_u32(r + 51), 0xBACCDEEFu);
    EXPECT_EQ(raw_recording_read_u32(r + 55), 2u);
    EXPECT_EQ(raw_recording_read_u32(r + 61), 0xBACCBEEFu);
    EXPECT_EQ(raw_recording_read_u32(r + 65), 2u);
    const u8* index = r + 69;
    EXPECT_EQ(raw_recording_read_u32(index), 0xABCDFEEDu);
    EXPECT_EQ(raw_recording_read_u32(index + 4), 0u);
    // An entry is a u64 file offset followed by a u64 recorder time. The first record starts right
    // behind the 16-byte file header.
    EXPECT_EQ(raw_recording_read_u64(index + 8), 16u);
    EXPECT_EQ(raw_recording_read_u64(index + 16), 5000u);
    EXPECT_EQ(raw_recording_read_u32(index + 24), 0xDCBAFEEDu);
    EXPECT_EQ(raw_recording_read_u32(index + 28), 1u);
}

TEST(RawRecordingFormat, KindsAndPictureSizes) {
    EXPECT_EQ(raw_recording_kind_of_codec(0), -4601);
    EXPECT_EQ(raw_recording_kind_of_codec(1), -4602);
    EXPECT_EQ(raw_recording_kind_of_codec(2), -4603);
    EXPECT_EQ(raw_recording_codec_of_kind(-4603), 2);
    // Codec n maps to -4601 - n, so -4600 is the nearest value outside the range on the upper side
    // and must give -1.
    EXPECT_EQ(raw_recording_codec_of_kind(-4600), -1);
    EXPECT_EQ(raw_recording_codec_of_kind(statistics), -1);
    // Kinds read from a file may be any 32-bit value.
    EXPECT_EQ(raw_recording_codec_of_kind(std::numeric_limits<i32>::max()), -1);
    // The extremes test the arithmetic: -4601 minus the largest i32 does not fit into an i32, so
    // the range has to be checked without such a subtraction.
    EXPECT_EQ(raw_recording_codec_of_kind(std::numeric_limits<i32>::min()), -1);
    EXPECT_EQ(static_cast<u32>(audio), 0xFFFFEDA2u);

    struct Case {
        VideoCaptureFormat format;
        u32 width, height;
        // The expected size, or -1 where the function must refuse. It is signed and 64 bits wide,
        // matching sizes such as 50000 * 50000 * 3 = 7500000000, which would wrap in 32 bits.
        i64 bytes;
    };
    const Case cases[] = {
        {VideoCaptureFormat::yuv, 640, 480, 460800}, // 307200 Y + 76800 U + 76800 V
        {VideoCaptureFormat::rgb, 4, 2, 24},
        {VideoCaptureFormat::uyvy, 4, 2, 16},
        {VideoCaptureFormat::mono16, 3, 3, 18},
        {VideoCaptureFormat::raw, 5, 1, 5},
        {VideoCaptureFormat::uyyvyy, 4, 2, 12},
        {VideoCaptureFormat::nv12, 4, 2, -1},   // not recorded
        {VideoCaptureFormat::rgba, 4, 2, -1},   // not recorded
        {VideoCaptureFormat::rgb, 0xffffffffu, 2, -1}, // outside data
        {VideoCaptureFormat::rgb, 50000, 50000, -1},   // over 2 GiB
    };
    for (const Case& c : cases) {
        EXPECT_EQ(raw_recording_packed_picture_bytes(static_cast<i32>(c.format), c.width, c.height), c.bytes)
            << static_cast<i32>(c.format) << " " << c.width << "x" << c.height;
    }
}

// Closed and cut-off files load the same records, filtered by kind as each reader needs.
TEST(RawRecordingReader, LoadsFromFooterOrByWalkingAndFiltersKinds) {
    const std::vector<TestRecord> records = mixed_records();
    // Each filter matches something in the mixed records: pictures() three, everything() six, the
    // others one each. A filter without a match would make open return null and leave front() and
    // back() below without an element.
    const RawRecordingKindFilter filters[] = {
        RawRecordingKindFilter::everything(), RawRecordingKindFilter::pictures(),
        RawRecordingKindFilter::only(audio), RawRecordingKindFilter::only(statistics),
        RawRecordingKindFilter::only(plugin_kind)};
    test::RecordingDir dir;
    // The same records are written with and without index and footer, so both ways of loading are
    // held to one expectation.
    for (const bool finished : {true, false}) {
        const std::string path = dir.file(finished ? "closed.qraw" : "cut.qraw");
        write_recording(path, records, finished);
        for (const RawRecordingKindFilter& filter : filters) {
            // Preset to a failure so that the check for none proves open writes the error on
            // success too.
            RawRecordingError error = RawRecordingError::corrupt;
            auto reader = RawRecordingReader::New::open(path, "recording", filter, &error);
            ASSERT_NE(reader, nullptr) << path;
            EXPECT_EQ(error, RawRecordingError::none);
            EXPECT_EQ(reader->indexFromFooter(), finished);
            EXPECT_EQ(reader->fileHeader().startSeconds, test::test_start_time.startSeconds);
            EXPECT_EQ(reader->fileHeader().startNanoseconds, test::test_start_time.startNanoseconds);
            const std::vector<TestRecord> expected = kept(records, filter);
            expect_records(*reader, expected);
            // The time range covers the kept entries only. For pictures it is 1000 to 4000; for
            // audio alone both ends are 2500.
            EXPECT_EQ(reader->earliestTime(), static_cast<i64>(expected.front().recorderTime));
            EXPECT_EQ(reader->latestTime(), static_cast<i64>(expected.back().recorderTime));
        }
    }
    // Camera playback keeps pictures and coded pictures only.
    EXPECT_EQ(kept(records, RawRecordingKindFilter::pictures()).size(), 3u);
}

TEST(RawRecordingReader, RefusesWhatIsNoRecording) {
    test::RecordingDir dir;
    const std::string empty = dir.file("empty.qraw");
    write_recording(empty, {}); // a recording stopped before its first record
    const std::string dataOnly = dir.file("data.qraw");
    // A valid, finished recording whose only record is dropped by the picture filter, so it must
    // be reported like a file without records.
    write_recording(dataOnly, {{statistics, 0, 0, 0, 10, {1}, {}, 1}});
    const std::string headerOnly = dir.file("header.qraw");
    write_recording(headerOnly, {}, false);
    const std::string text = dir.file("text.qraw");
    // Forty bytes are enough for a 16-byte file header, so this file has to be refused for its
    // magic and not for its length.
    test::write_file_bytes(text, std::vector<u8>(40, 'x'));
    const std::string shortFile = dir.file("short.qraw");
    // The first four bytes are the file magic 0xFEEDFEED in little-endian order, but the file ends
    // before its 16-byte header does. A correct magic alone must not be enough.
    test::write_file_bytes(shortFile, {0xED, 0xFE, 0xED, 0xFE, 0, 0});

    struct Case {
        std::string path;
        RawRecordingError error;
    };
    const Case cases[] = {
        {dir.file("missing.qraw"), RawRecordingError::cannot_open},
        {text, RawRecordingError::not_a_recording},
        {shortFile, RawRecordingError::not_a_recording},
        {empty, RawRecordingError::no_records},
        {headerOnly, RawRecordingError::no_records},
        {dataOnly, RawRecordingError::no_records}, // nothing camera playback can show
    };
    for (const Case& c : cases) {
        // Preset to none, so a refusal that forgets to set the error fails the comparison below.
        RawRecordingError error = RawRecordingError::none;
        EXPECT_EQ(RawRecordingReader::New::open(c.path, "recording", RawRecordingKindFilter::pictures(), &error),
                  nullptr)
            << c.path;
        EXPECT_EQ(error, c.error) << c.path << ": " << raw_recording_error_name(error);
    }
    // A finished recording without records still has its file header, index header and footer, 32
    // bytes with no entry between them.
    EXPECT_EQ(test::read_file_bytes(empty).size(), 16u + 8u + 8u);
}

// A file cut at any byte reads exactly the whole records before the cut.
TEST(RawRecordingReader, FileCutAnywhereReadsToItsLastWholeRecord) {
    test::RecordingDir dir;
    const std::string path = dir.file("cut.qraw");
    const std::vector<TestRecord> records = mixed_records();
    write_recording(path, records);
    const std::vector<u8> whole = test::read_file_bytes(path);
    // Computed from the writer's recordSize and not from the reader, which keeps the expectation
    // independent of the code under test.
    std::vector<u64> ends; // end offset of each record
    u64 end = 16;
    for (const TestRecord& record : records) {
        end += RawRecordingWriter::recordSize(record.payload.size(), record.metadata.size());
        ends.push_back(end);
    }
    // The full length is left out because an uncut file loads from its footer, while every cut
    // shorter than that must be walked.
    for (size_t cut = 0; cut < whole.size(); ++cut) {
        const std::vector<u8> part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
        size_t wholeRecords = 0;
        // A record counts once its last byte is inside the cut: 202 bytes hold one whole record,
        // 203 hold two.
        while (wholeRecords < ends.size() && ends[wholeRecords] <= cut) {
            ++wholeRecords;
        }
        RawRecordingError error = RawRecordingError::none;
        auto reader = read_memory(part, RawRecordingKindFilter::everything(), &error);
        // Below 99 bytes there is no whole record, which includes cuts inside the 16-byte file
        // header and the empty buffer. No reader may come back.
        if (wholeRecords == 0) {
            EXPECT_EQ(reader, nullptr) << "cut at " << cut;
            continue;
        }
        ASSERT_NE(reader, nullptr) << "cut at " << cut << ": " << raw_recording_error_name(error);
        // Cuts from 520 on keep all six records and part of the index. The walk must then end at
        // the index header instead of taking it for a record.
        EXPECT_FALSE(reader->indexFromFooter());
        expect_records(*reader, std::vector<TestRecord>(records.begin(), records.begin() + wholeRecords));
    }
}

// Overwrites four bytes in place, so the file length and later offsets stay as they were. The
// caller must keep at + 4 within the vector.
void put_u32(std::vector<u8>& bytes, size_t at, u32 value) {
    raw_recording_write_u32(value, &bytes[at]);
}
void put_u64(std::vector<u8>& bytes, size_t at, u64 value) {
    raw_recording_write_u64(value, &bytes[at]);
}

// A damaged index is not trusted: sizes and offsets are checked against the
// file, and the records are walked instead.
TEST(RawRecordingReader, DamagedIndexFallsBackToWalkingTheRecords) {
    test::RecordingDir dir;
    const std::string path = dir.file("index.qraw");
    const std::vector<TestRecord> records = mixed_records();
    write_recording(path, records);
    const std::vector<u8> whole = test::read_file_bytes(path);
    // Offsets are counted back from the end: footer 8 bytes, entries 16 each, index header 8. For
    // the six records of 632 bytes this gives 624, 528 and 520.
    const size_t footer = whole.size() - 8;
    const size_t entries = footer - records.size() * 16;
    const size_t indexHeader = entries - 8;

    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing; the offsets they
        // need are passed in.
        void (*damage)(std::vector<u8>&, size_t footer, size_t entries, size_t indexHeader);
    };
    // f + 4 is the entry count, e the first entry's offset, e + 8 its time and e + 16 the second
    // entry's offset. Both huge counts times 16 overflow 32 bits. A count of 7 puts the index
    // header 16 bytes too early, at 504, inside the last record. Offset 4 lies in the file header,
    // 20 is four bytes into the first record, and 520 is within the file but holds no record.
    const Case cases[] = {
        {"count 2^31 - 1", [](std::vector<u8>& b, size_t f, size_t, size_t) { put_u32(b, f + 4, 0x7fffffffu); }},
        {"count 2^32 - 1", [](std::vector<u8>& b, size_t f, size_t, size_t) { put_u32(b, f + 4, 0xffffffffu); }},
        {"count one too many", [](std::vector<u8>& b, size_t f, size_t, size_t) { put_u32(b, f + 4, 7); }},
        {"count 0", [](std::vector<u8>& b, size_t f, size_t, size_t) { put_u32(b, f + 4, 0); }},
        {"footer magic", [](std::vector<u8>& b, size_t f, size_t, size_t) { put_u32(b, f, 0xDCBAFEEE); }},
        {"index magic", [](std::vector<u8>& b, size_t, size_t, size_t h) { put_u32(b, h, 0); }},
        {"offset past the end", [](std::vector<u8>& b, size_t, size_t e, size_t) { put_u64(b, e + 16, ~0ull); }},
        {"offset into the header", [](std::vector<u8>& b, size_t, size_t e, size_t) { put_u64(b, e, 4); }},
        {"offset into a payload", [](std::vector<u8>& b, size_t, size_t e, size_t) { put_u64(b, e, 20); }},
        {"offset at the index", [](std::vector<u8>& b, size_t, size_t e, size_t h) { put_u64(b, e, h); }},
        {"time above i64", [](std::vector<u8>& b, size_t, size_t e, size_t) { put_u64(b, e + 8, ~0ull); }},
    };
    // One bad entry is enough to drop the whole index: the reader must walk and still return all
    // six records, not just those with intact entries.
    for (const Case& c : cases) {
        std::vector<u8> bytes = whole;
        c.damage(bytes, footer, entries, indexHeader);
        auto reader = read_memory(bytes, RawRecordingKindFilter::everything());
        ASSERT_NE(reader, nullptr) << c.what;
        EXPECT_FALSE(reader->indexFromFooter()) << c.what;
        expect_records(*reader, records);
    }
}

// Sizes inside records never reach past the file: the walk ends before the
// record, and a record reached through the index is refused.
TEST(RawRecordingReader, RecordSizesAreCheckedAgainstTheFile) {
    test::RecordingDir dir;
    const std::string path = dir.file("sizes.qraw");
    const std::vector<TestRecord> records = mixed_records();
    // Written without an index, so walking is the only way to find the records and the damaged
    // fields are certain to be met.
    write_recording(path, records, false);
    const std::vector<u8> whole = test::read_file_bytes(path);
    // The first record takes 64 + 16 + 3 = 83 bytes, so the second starts at 99. Its metadata
    // marker follows 48 fixed and 40 payload bytes, at 187.
    const size_t second = 16 + RawRecordingWriter::recordSize(records[0].payload.size(), records[0].metadata.size());
    const size_t secondMarker = second + 48 + records[1].payload.size();

    struct Case {
        const char* what;
        size_t at;
        // Selects the width of the write: sizes of payloads and times are u64, while magics,
        // markers and metadata sizes are u32. Too wide a write would also damage the neighbouring
        // field.
        bool wide;
        u64 value;
    };
    // 2^64 - 1 wraps to a small number when the 64 bytes of framing are added, and 2^63 turns
    // negative as i64. One byte too many stays inside the file but moves the expected marker from
    // 187 to 188. The end marker is at + 8 because this record has no metadata.
    const Case cases[] = {
        {"payload size 2^64 - 1", second + 40, true, ~0ull},
        {"payload size 2^63", second + 40, true, 1ull << 63},
        {"payload size one too many", second + 40, true, records[1].payload.size() + 1},
        {"metadata size 2^32 - 1", secondMarker + 4, false, 0xffffffffu},
        {"metadata marker", secondMarker, false, 0},
        {"end marker", secondMarker + 8, false, 0},
        {"record magic", second, false, 0xAAAAFEEE},
        {"recorder time above i64", second + 32, true, 1ull << 63},
    };
    for (const Case& c : cases) {
        std::vector<u8> bytes = whole;
        if (c.wide) {
            put_u64(bytes, c.at, c.value);
        } else {
            put_u32(bytes, c.at, static_cast<u32>(c.value));
        }
        auto reader = read_memory(bytes, RawRecordingKindFilter::everything());
        ASSERT_NE(reader, nullptr) << c.what;
        // A record's start is known only from the sizes before it, so the four intact records
        // behind the damaged one are not looked for and just the first remains.
        expect_records(*reader, {records[0]});
    }
}

TEST(RawRecordingReader, RecordDamagedAfterLoadingIsReportedCorrupt) {
    test::RecordingDir dir;
    const std::string path = dir.file("late.qraw");
    const std::vector<TestRecord> records = mixed_records();
    write_recording(path, records);
    std::vector<u8> bytes = test::read_file_bytes(path);
    auto reader = read_memory(bytes, RawRecordingKindFilter::everything());
    ASSERT_NE(reader, nullptr);
    // Offset 56 is the payload size field of the first record. The vector is changed in place, so
    // the reader sees the new value on its next read and has to check sizes again instead of
    // relying on the load.
    put_u64(bytes, 16 + 40, ~0ull); // the first record's payload size, changed under the reader
    RawRecordingRecord record;
    EXPECT_EQ(reader->readRecord(0, &record), RawRecordingError::corrupt);
    // Entries give each record's offset, so damage in the first record does not stop the second
    // from being read.
    EXPECT_EQ(reader->readRecord(1, &record), RawRecordingError::none);
    // An index beyond the entries is a failed read, kept apart from corrupt because no file
    // content is at fault.
    EXPECT_EQ(reader->readRecord(99, &record), RawRecordingError::read_failed);
}

// A ring-buffer file after a wrap: the surviving older lap first, then the
// newest records from offset 16; times rise although offsets do not.
TEST(RawRecordingWriter, WrappedFileListsOlderLapFirst) {
    test::RecordingDir dir;
    const std::string path = dir.file("ring.qraw");
    int error = 0;
    auto writer = RawRecordingWriter::New::create(path, test::test_start_time, true, &error);
    ASSERT_NE(writer, nullptr);
    RawRecordingFrameHeader header;
    header.pixelFormat = uyvy;
    header.width = 4;
    header.height = 2;
    // Equal payloads make each record 80 bytes long, at offsets 16, 96, 176 and 256. One new
    // record at 16 therefore replaces exactly the first and leaves the one at 96 whole.
    for (u64 t = 1; t <= 4; ++t) {
        header.recorderTime = t * 100;
        const std::vector<u8> payload = pattern_bytes(16, static_cast<u8>(t));
        ASSERT_EQ(writer->appendRecord(header, payload.data(), payload.size(), nullptr, 0), 0);
    }
    // Must come before the next append, which then writes at offset 16 instead of 336.
    writer->wrapTo16();
    header.recorderTime = 500;
    const std::vector<u8> newest = pattern_bytes(16, 5);
    ASSERT_EQ(writer->appendRecord(header, newest.data(), newest.size(), nullptr, 0), 0);
    // The newest record overwrote the first one; the older lap's index entries move to the front.
    std::deque<RawRecordingIndexEntry>& index = writer->index();
    // The entry of the overwritten record has to go before finish() writes the index. Otherwise
    // two entries would name offset 16, one of them with the old time 100.
    index.erase(index.begin());
    const RawRecordingIndexEntry newestEntry = index.back();
    index.pop_back();
    index.push_back(newestEntry);
    ASSERT_EQ(writer->finish(), 0);

    auto reader = RawRecordingReader::New::open(path, "recording", RawRecordingKindFilter::pictures());
    ASSERT_NE(reader, nullptr);
    // The order depends on the stored index: a walk from offset 16 would meet time 500 before 200.
    EXPECT_TRUE(reader->indexFromFooter());
    ASSERT_EQ(reader->entries().size(), 4u);
    // The newest record covers bytes 16 to 95 and the oldest surviving one starts at 96, so
    // touching is allowed.
    EXPECT_GE(reader->entries().front().offset, writer->position()); // beyond the newest record
    EXPECT_EQ(reader->entries().back().offset, 16u);
    for (size_t i = 1; i < reader->entries().size(); ++i) {
        EXPECT_LT(reader->entries()[i - 1].recorderTime, reader->entries()[i].recorderTime);
    }
    RawRecordingRecord record;
    // Entry 3 is the last one. Its payload has seed 5, which tells it from the seed 1 record that
    // was at the same offset before.
    ASSERT_EQ(reader->readRecord(3, &record), RawRecordingError::none);
    EXPECT_EQ(record.payload, newest);
}

// Metadata are held to what any record carries, whatever the file holds:
// a block larger than that is refused from its size, nothing read or set
// aside for it, its size given for the caller's line; the next record reads.
TEST(RawRecordingReader, MetadataLargerThanAnyRecordCarriesAreRefusedFromTheirSize) {
    test::RecordingDir dir;
    const std::string path = dir.file("metadata.qraw");
    const i32 audio = static_cast<i32>(RawRecordingBlockKind::audio_datagram);
    const size_t most = raw_recording_max_metadata_size;
    // One byte over the limit and exactly at it. The writer accepts both, so the limit is applied
    // when a record is read, and opening the file still lists the two entries.
    write_recording(path, {{audio, 0, 0, 0, 100, pattern_bytes(100, 1), std::vector<u8>(most + 1, 7)},
                           {audio, 0, 0, 0, 200, pattern_bytes(100, 2), std::vector<u8>(most, 8)}});
    auto reader = RawRecordingReader::New::open(path, "recording", RawRecordingKindFilter::everything());
    ASSERT_NE(reader, nullptr);
    RawRecordingRecord record;
    EXPECT_EQ(reader->readRecord(0, &record), RawRecordingError::too_large);
    EXPECT_EQ(record.metadataSize, raw_recording_max_metadata_size + 1);
    EXPECT_EQ(record.header.payloadSize, 100u);
    // The payload is only 100 bytes and intact, yet it is not delivered either: the metadata size
    // is judged before the payload is read.
    EXPECT_TRUE(record.payload.empty() && record.metadata.empty()) << "nothing read";
    ASSERT_EQ(reader->readRecord(1, &record), RawRecordingError::none);
    EXPECT_EQ(record.metadata.size(), raw_recording_max_metadata_size);
    EXPECT_EQ(record.payload, pattern_bytes(100, 2));
}

TEST(RawRecordingWriter, ExclusiveCreateNeverReplacesARecording) {
    test::RecordingDir dir;
    const std::string path = dir.file("taken.qraw");
    write_recording(path, mixed_records());
    const std::vector<u8> before = test::read_file_bytes(path);
    int error = 0;
    // The third argument asks for exclusive creation. The fixture passes false, so only this
    // second call has to fail on the existing path, with the errno value handed out through error.
    EXPECT_EQ(RawRecordingWriter::New::create(path, test::test_start_time, true, &error), nullptr);
    EXPECT_EQ(error, EEXIST);
    // Compares the contents as well, since a file truncated before the refusal would still give
    // the right error.
    EXPECT_EQ(test::read_file_bytes(path), before);
}

// A write that fails part-way (here the file-size limit of a child process,
// as on a full disk) leaves a file that reads up to the last whole record.
TEST(RawRecordingWriter, FailedWriteLeavesTheLastWholeRecord) {
    test::RecordingDir dir;
    const std::string path = dir.file("full.qraw");
    // Chosen so that the 16-byte header and six records of 164 bytes fill it exactly: 16 + 984 =
    // 1000. The seventh append must fail.
    constexpr rlim_t limit = 1000;
    // The limit applies to a whole process, and a lowered hard limit cannot normally be raised
    // again, so it is set in a child and the test process keeps its own.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // By default this signal ends the process. When it is ignored, the write beyond the limit
        // fails with an error that the writer can return.
        signal(SIGXFSZ, SIG_IGN);
        const rlimit rl{limit, limit};
        setrlimit(RLIMIT_FSIZE, &rl);
        int error = 0;
        auto writer = RawRecordingWriter::New::create(path, test::test_start_time, true, &error);
        if (writer == nullptr) {
            // _exit skips the exit handlers and stdio buffers inherited from the test process.
            // Results travel as exit codes: 0 for a failed append as wanted, 2 for a failed
            // create, 3 if all 100 appends went through.
            _exit(2);
        }
        RawRecordingFrameHeader header;
        header.pixelFormat = uyvy;
        for (u64 t = 0; t < 100; ++t) {
            header.recorderTime = t;
            const std::vector<u8> payload = pattern_bytes(100, static_cast<u8>(t));
            if (writer->appendRecord(header, payload.data(), payload.size(), nullptr, 0) != 0) {
                writer->finish(); // may fit, may not: the file must read either way
                _exit(0);
            }
        }
        _exit(3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child ended by a signal has no exit code, so this is checked before the code is read.
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    const std::vector<u8> bytes = test::read_file_bytes(path);
    EXPECT_LE(bytes.size(), limit);
    auto reader = RawRecordingReader::New::open(path, "recording", RawRecordingKindFilter::pictures());
    ASSERT_NE(reader, nullptr);
    // (1000 - 16) / 164 = 6. One record fewer is also accepted, but more than six cannot fit under
    // the limit.
    const size_t expected = (limit - 16) / 164; // whole records of 64 + 100 bytes; the index may not fit
    ASSERT_GE(reader->entries().size(), expected - 1);
    ASSERT_LE(reader->entries().size(), expected);
    RawRecordingRecord record;
    for (size_t i = 0; i < reader->entries().size(); ++i) {
        ASSERT_EQ(reader->readRecord(i, &record), RawRecordingError::none);
        // The seed equals the append number, so this also shows that the records come back from
        // the first one on, without a gap.
        EXPECT_EQ(record.payload, pattern_bytes(100, static_cast<u8>(i)));
    }
}

} // namespace
} // namespace Kavo
