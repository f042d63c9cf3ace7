// Parsing a capture-set file's text (header and image records of every
// capture, no image read) at 2.2 to 17.6 MB, beside one pass of std::find
// over the same text for every "#bgrframesplit#" (the least any parser
// must do). Goal: linear, so the time doubles with the text and the ratio
// stays put (a parser that moves the rest of the text after each field is
// quadratic: seconds at 4.4 MB). Once the parsed records outgrow the caches
// (between 4.4 and 8.8 MB here) the ratio steps up once, then holds.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>
#include <vector>

#include "bench/bench_pair.h"
#include "processing/calibration/capture_set_files.h"

namespace Kavo {
namespace {

std::string capture_text(std::size_t bytes) {
    const std::string header = "987654#capturedatasplit#4#capturedatasplit#7#capturedatasplit#0#capturedatasplit#"
                               "0.050000#capturedatasplit#0.600000#capturedatasplit#";
    std::string text;
    for (int image = 0; text.size() < bytes; image += 4) {
        text += header;
        for (int r = 0; r < 4; ++r) {
            text += std::to_string(r) + "#bgrframedatasplit#1920#bgrframedatasplit#1080#bgrframedatasplit#5760#"
                    "bgrframedatasplit#/saved_calibration_042193_image_" + std::to_string(image + r) +
                    ".png#bgrframesplit#";
        }
        text += "#capturesplit#";
    }
    return text;
}

void BM_CaptureSetParse(benchmark::State& state) {
    const std::string text = capture_text(static_cast<std::size_t>(state.range(0)) * 100'000);
    std::size_t records = 0;
    kavo_bench::run_pair(
        state,
        [&] {
            std::vector<SavedCapture> captures;
            std::string error;
            return parse_calibration_layout(text, &captures, &error) && !captures.empty();
        },
        [&] {
            const std::string_view view(text);
            records = 0;
            for (std::size_t at = view.find("#bgrframesplit#"); at != std::string_view::npos;
                 at = view.find("#bgrframesplit#", at + 1)) {
                ++records;
            }
            return records > 0;
        });
    state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_CaptureSetParse)->Arg(22)->Arg(44)->Arg(88)->Arg(176)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
} // namespace Kavo
