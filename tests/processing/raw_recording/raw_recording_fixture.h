#pragma once
// Test recordings: records described in a table, written to a real file by
// the recording writer, read back as bytes or through the reader.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "processing/raw_recording/raw_recording_writer.h"
#include "utils/temp_folder.h"

namespace Kavo::test {

class RecordingDir {
public:
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    ScopedTempFolder folder_{"qraw"};
    std::filesystem::path path_ = folder_.root();
};

struct TestRecord {
    i32 kind = 0; // pixel format or block kind
    u32 width = 0;
    u32 height = 0;
    u64 sourceTimestamp = 0;
    u64 recorderTime = 0;
    std::vector<u8> payload;
    std::vector<u8> metadata;
    u32 streamId = 0;
};

// A payload whose bytes tell records apart.
inline std::vector<u8> pattern_bytes(size_t size, u8 seed) {
    std::vector<u8> bytes(size);
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<u8>(seed + i * 7);
    }
    return bytes;
}

inline constexpr RawRecordingFileHeader test_start_time{123456789u, 1700000000u};

// Writes the records; finish: with index and footer, else as a recording cut off.
inline void write_recording(const std::string& path, const std::vector<TestRecord>& records, bool finish = true) {
    int error = 0;
    auto writer = RawRecordingWriter::New::create(path, test_start_time, false, &error);
    ASSERT_NE(writer, nullptr) << path << ": error " << error;
    for (const TestRecord& record : records) {
        RawRecordingFrameHeader header;
        header.streamId = record.streamId;
        header.width = record.width;
        header.height = record.height;
        header.pixelFormat = record.kind;
        header.sourceTimestamp = record.sourceTimestamp;
        header.recorderTime = record.recorderTime;
        ASSERT_EQ(writer->appendRecord(header, record.payload.data(), record.payload.size(), record.metadata.data(),
                                       record.metadata.size()),
                  0);
    }
    if (finish) {
        ASSERT_EQ(writer->finish(), 0);
    }
}

inline std::vector<u8> read_file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<u8>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file_bytes(const std::string& path, const std::vector<u8>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

} // namespace Kavo::test
