// Outside bytes as a .qraw file: loading and reading every record never
// crashes, never reads past the input and allocates no more than it holds.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "processing/raw_recording/raw_recording_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> copy(data, data + size); // exact-size buffer for the sanitizer
    for (const Kavo::RawRecordingKindFilter filter :
         {Kavo::RawRecordingKindFilter::everything(), Kavo::RawRecordingKindFilter::pictures()}) {
        auto reader = Kavo::RawRecordingReader::New::fromSource(
            Kavo::raw_recording_memory_source(copy.data(), copy.size()), "fuzz", filter);
        if (reader == nullptr) {
            continue;
        }
        Kavo::RawRecordingRecord record;
        for (size_t i = 0; i < reader->entries().size(); ++i) {
            reader->readRecord(i, &record);
        }
    }
    return 0;
}
