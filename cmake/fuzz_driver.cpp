// Runs a libFuzzer entry point without libFuzzer: every file of the seed corpus
// folders given on the command line, then a bounded number of inputs derived
// from them by deterministic mutation (truncation, bit flips, random bytes;
// with libFuzzer's "-max_len=N" also growth, and random inputs up to N bytes
// instead of 2048). With "-rss_limit_mb=N", as libFuzzer, a peak resident
// size above N MiB after an input fails the run. A crash or abort fails the
// test; the process exit code says so.
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
    std::vector<std::vector<uint8_t>> seeds;
    size_t max_len = 2048;
    bool grow = false;
    long rss_limit_mb = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("-max_len=", 0) == 0) {
            max_len = std::stoul(arg.substr(9));
            grow = true;
            continue;
        }
        if (arg.rfind("-rss_limit_mb=", 0) == 0) {
            rss_limit_mb = std::stol(arg.substr(14));
            continue;
        }
        std::error_code ec;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(argv[i], ec)) {
            if (!entry.is_regular_file()) {
                continue;
            }
            std::ifstream in(entry.path(), std::ios::binary);
            seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    }
    if (seeds.empty()) {
        seeds.push_back({});
    }
    // ru_maxrss is in KiB on Linux.
    auto run = [&](const std::vector<uint8_t>& input) {
        LLVMFuzzerTestOneInput(input.data(), input.size());
        rusage usage{};
        if (rss_limit_mb > 0 && getrusage(RUSAGE_SELF, &usage) == 0 &&
            usage.ru_maxrss / 1024 > rss_limit_mb) {
            std::fprintf(stderr,
                         "fuzz driver: peak resident size %ld MiB over the limit of %ld MiB (input of %zu "
                         "bytes)\n",
                         usage.ru_maxrss / 1024, rss_limit_mb, input.size());
            std::abort();
        }
    };
    for (const auto& seed : seeds) {
        run(seed);
    }
    std::mt19937 rng(12345);
    const int kRounds = 20000;
    for (int round = 0; round < kRounds; ++round) {
        std::vector<uint8_t> input = seeds[rng() % seeds.size()];
        switch (rng() % (grow ? 5 : 4)) {
        case 0:
            if (!input.empty()) {
                input.resize(rng() % input.size());
            }
            break;
        case 1:
            for (int flips = 1 + rng() % 8; flips > 0 && !input.empty(); --flips) {
                input[rng() % input.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
            }
            break;
        case 2:
            input.resize(rng() % max_len);
            for (size_t i = 0; i < input.size(); i += 4) {
                const uint32_t word = rng();
                std::memcpy(input.data() + i, &word, std::min<size_t>(4, input.size() - i));
            }
            break;
        case 4:
            // Longer than the seed, up to the largest input.
            input.resize(input.size() + rng() % (max_len + 1 - std::min(input.size(), max_len)),
                         static_cast<uint8_t>(rng()));
            break;
        default:
            for (int bytes = 1 + rng() % 16; bytes > 0 && !input.empty(); --bytes) {
                input[rng() % input.size()] = static_cast<uint8_t>(rng());
            }
            break;
        }
        run(input);
    }
    std::printf("fuzz driver: %zu seeds, %d generated inputs, no failure\n", seeds.size(), kRounds);
    return 0;
}
