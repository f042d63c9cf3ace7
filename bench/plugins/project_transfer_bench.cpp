// Project transfer on a generated 16 MiB project folder (a project file,
// subfolders of text-like and binary files): packing (collecting the files,
// writing the document, compressing it) and unpacking a received bundle
// (decompressing, reading the document), each beside two baselines on the
// same data: libzstd level 3 alone on the finished document (compressing it,
// or decompressing the bundle), and nlohmann-json's tree of the document
// (built from the files, written and compressed; or decompressed and parsed).
// Packing stalls the render thread that saves the project, so the goals are
// pack within 1.3x and unpack within 2x of libzstd alone.
//
// Counters besides the pair's: "document_MiB", and "peak_per_document", the
// highest heap the step held above what was held before it (operator new,
// which every buffer of ours goes through; libzstd's own context is not
// counted), over the document's size: the goal is under 2.
//
// Hostile bundles (BM_HostileBundleRefused/<kind>): a few tens of KiB that
// decompress past the 512 MiB document cap, shaped as no document at all, as
// a document with one endless project text, one endless byte array, or
// endless empty files; and 480 MiB of empty files, within the cap but far
// more than 512 MiB once read. Each is decoded in a child process of its own
// (refused, as it must be) beside libzstd alone decompressing the same
// bundle up to the cap into one reused window (the floor). Counters:
// "cpu_s" and "base_cpu_s" (user and system CPU of the child), "peak_MB"
// and "base_peak_MB" (the child's peak resident set, 10^6 bytes, what it
// inherited at the fork included), "bundle_KiB". Goals: under 1 s of CPU
// and 600 MB.
#include <benchmark/benchmark.h>
#include <zstd.h>

#include <nlohmann/json.hpp>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_pair.h"
#include "utils/temp_folder.h"
#include "fleet_shared/project_bundle.h"
#include "heap_count.h"
#include "player/project/project_transfer.h"

namespace {

namespace fs = std::filesystem;
using fleet_shared::Project;

constexpr std::size_t kFolderBytes = std::size_t{16} << 20;

// The generated folder, made once in a private temporary folder and removed at exit.
const fs::path& project_folder() {
    static const fs::path* folder = [] {
        const fs::path root = Kavo::test::make_process_temp_folder("project_bench");
        if (root.empty()) {
            std::abort();
        }
        std::mt19937_64 rng(45);
        std::ofstream(root / "project.qproj") << "config : { scene_manager : { next_scene_id = 1; }; };\n";
        std::size_t written = 0;
        for (int i = 0; written < kFolderBytes; ++i) {
            const fs::path sub = root / ("assets_" + std::to_string(i % 4)) / (i % 3 == 0 ? "nested" : "");
            fs::create_directories(sub);
            const std::size_t size = std::min<std::size_t>(kFolderBytes - written, (i % 5 + 1) * 200'000);
            std::string data(size, '\0');
            if (i % 2 == 0) { // binary, as textures and models are
                for (char& c : data) {
                    c = static_cast<char>(rng());
                }
            } else { // text-like: shaders, settings, tables
                for (std::size_t k = 0; k < size; ++k) {
                    data[k] = "0123456789 abcdef,;\n"[rng() % 20];
                }
            }
            std::ofstream(sub / ("file_" + std::to_string(i) + (i % 2 == 0 ? ".bin" : ".txt")), std::ios::binary)
                << data;
            written += size;
        }
        return new fs::path(root);
    }();
    return *folder;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Ours: what an upload does after the save.
bool pack(std::vector<std::uint8_t>* bundle) {
    auto files = marvik::collect_other_files(project_folder());
    if (!std::holds_alternative<marvik::OtherFiles>(files)) {
        return false;
    }
    Project project;
    project.remote_zirodava = "01234567-89ab-cdef-0123-456789abcdef";
    project.project = read_file(project_folder() / "project.qproj");
    project.other_files = std::move(std::get<marvik::OtherFiles>(files));
    auto encoded = fleet_shared::encode_project_bundle(project);
    if (!std::holds_alternative<std::vector<std::uint8_t>>(encoded)) {
        return false;
    }
    *bundle = std::move(std::get<std::vector<std::uint8_t>>(encoded));
    return true;
}

struct Data {
    std::string document;
    std::vector<std::uint8_t> bundle;
};
const Data& data() {
    static const Data d = [] {
        Data out;
        if (!pack(&out.bundle)) {
            std::abort();
        }
        auto decoded = fleet_shared::decode_project_bundle(out.bundle);
        out.document = fleet_shared::project_document(std::get<Project>(decoded));
        return out;
    }();
    return d;
}

bool zstd_compress(const std::string& document, std::size_t* size = nullptr) {
    std::vector<char> out(ZSTD_compressBound(document.size()));
    const std::size_t n = ZSTD_compress(out.data(), out.size(), document.data(), document.size(), 3);
    benchmark::DoNotOptimize(out.data());
    if (size != nullptr) {
        *size = n;
    }
    return !ZSTD_isError(n);
}

bool zstd_decompress(const std::vector<std::uint8_t>& bundle, std::string* document) {
    const unsigned long long size = ZSTD_getFrameContentSize(bundle.data(), bundle.size());
    if (size == ZSTD_CONTENTSIZE_ERROR || size == ZSTD_CONTENTSIZE_UNKNOWN) {
        return false;
    }
    document->resize(size);
    return !ZSTD_isError(ZSTD_decompress(document->data(), document->size(), bundle.data(), bundle.size()));
}

// The same document through nlohmann-json's tree, from the same files.
bool json_tree_pack() {
    auto files = marvik::collect_other_files(project_folder());
    if (!std::holds_alternative<marvik::OtherFiles>(files)) {
        return false;
    }
    nlohmann::json other = nlohmann::json::array();
    for (auto& [content, path] : std::get<marvik::OtherFiles>(files)) {
        other.push_back(nlohmann::json::array({nlohmann::json(content), path}));
    }
    nlohmann::json tree = {{"remote_zirodava", "01234567-89ab-cdef-0123-456789abcdef"},
                           {"project", read_file(project_folder() / "project.qproj")},
                           {"other_files", std::move(other)}};
    return zstd_compress(tree.dump());
}

bool json_tree_unpack(const std::vector<std::uint8_t>& bundle) {
    std::string document;
    if (!zstd_decompress(bundle, &document)) {
        return false;
    }
    const nlohmann::json tree = nlohmann::json::parse(document, nullptr, false);
    return !tree.is_discarded() && tree.contains("other_files");
}

bool unpack(const std::vector<std::uint8_t>& bundle) {
    auto decoded = fleet_shared::decode_project_bundle(bundle);
    return std::holds_alternative<Project>(decoded);
}

// The heap `work` held above what was held before, over the document's size.
template <class Work> double peak_per_document(Work&& work) {
    const std::size_t before = kavo_bench::heap_restart_peak();
    work();
    return static_cast<double>(kavo_bench::heap_peak_bytes() - before) /
           static_cast<double>(data().document.size());
}

void add_sizes(benchmark::State& state) {
    state.counters["document_MiB"] = static_cast<double>(data().document.size()) / (1 << 20);
}

void BM_PackBesideZstd(benchmark::State& state) {
    const Data& d = data();
    std::vector<std::uint8_t> bundle;
    kavo_bench::run_pair(state, [&] { return pack(&bundle); }, [&] { return zstd_compress(d.document); });
    state.counters["peak_per_document"] = peak_per_document([&] { pack(&bundle); });
    // The same compression: the bundle's size beside the baseline's.
    std::size_t base_size = 0;
    zstd_compress(d.document, &base_size);
    state.counters["bundle_MiB"] = static_cast<double>(bundle.size()) / (1 << 20);
    state.counters["base_bundle_MiB"] = static_cast<double>(base_size) / (1 << 20);
    add_sizes(state);
}

// The same beside libzstd compressing into an output buffer made once: the
// time of compression alone. On machines where fresh memory is slow to come
// by (each page's first touch traps to the host), the zero-filled 54 MiB
// buffer of the plain call above is much of its time.
void BM_PackBesideZstdWarmOutput(benchmark::State& state) {
    const Data& d = data();
    std::vector<std::uint8_t> bundle;
    std::vector<char> out(ZSTD_compressBound(d.document.size()));
    kavo_bench::run_pair(state, [&] { return pack(&bundle); }, [&] {
        const std::size_t n = ZSTD_compress(out.data(), out.size(), d.document.data(), d.document.size(), 3);
        benchmark::DoNotOptimize(out.data());
        return !ZSTD_isError(n);
    });
    add_sizes(state);
}

void BM_PackBesideJsonTree(benchmark::State& state) {
    std::vector<std::uint8_t> bundle;
    kavo_bench::run_pair(state, [&] { return pack(&bundle); }, [] { return json_tree_pack(); });
    state.counters["base_peak_per_document"] = peak_per_document([] { json_tree_pack(); });
    add_sizes(state);
}

void BM_UnpackBesideZstd(benchmark::State& state) {
    const Data& d = data();
    std::string document;
    kavo_bench::run_pair(state, [&] { return unpack(d.bundle); }, [&] { return zstd_decompress(d.bundle, &document); });
    state.counters["peak_per_document"] = peak_per_document([&] { unpack(d.bundle); });
    add_sizes(state);
}

void BM_UnpackBesideJsonTree(benchmark::State& state) {
    const Data& d = data();
    kavo_bench::run_pair(state, [&] { return unpack(d.bundle); }, [&] { return json_tree_unpack(d.bundle); });
    state.counters["base_peak_per_document"] = peak_per_document([&] { json_tree_unpack(d.bundle); });
    add_sizes(state);
}

// ---- Hostile bundles ----------------------------------------------------------------------

enum class Bomb : int { Blank, ProjectText, ByteArray, EmptyFiles, EmptyFilesWithinTheCap };

constexpr std::size_t kBombDocument = std::size_t{600} << 20; // past the 512 MiB cap
constexpr int kProjectBombLevel = 3;

// A document of `head` and then `unit` repeated up to `size`, compressed a
// chunk at a time (never held whole).
std::vector<std::uint8_t> compressed_bomb(const std::string& head, const std::string& unit,
                                          std::size_t size = kBombDocument) {
    std::string chunk;
    while (chunk.size() < (std::size_t{1} << 20)) {
        chunk += unit;
    }
    ZSTD_CCtx* cctx = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, kProjectBombLevel);
    std::vector<std::uint8_t> out;
    std::vector<std::uint8_t> buffer(ZSTD_CStreamOutSize());
    const auto feed = [&](const std::string& data, ZSTD_EndDirective end) {
        ZSTD_inBuffer in{data.data(), data.size(), 0};
        for (;;) {
            ZSTD_outBuffer o{buffer.data(), buffer.size(), 0};
            const std::size_t left = ZSTD_compressStream2(cctx, &o, &in, end);
            out.insert(out.end(), buffer.data(), buffer.data() + o.pos);
            if (ZSTD_isError(left)) {
                std::abort();
            }
            if (end == ZSTD_e_end ? left == 0 : in.pos == in.size) {
                return;
            }
        }
    };
    feed(head, ZSTD_e_continue);
    for (std::size_t written = head.size(); written < size; written += chunk.size()) {
        feed(chunk, ZSTD_e_continue);
    }
    feed(std::string(), ZSTD_e_end);
    ZSTD_freeCCtx(cctx);
    return out;
}

const std::vector<std::uint8_t>& bomb(Bomb kind) {
    static std::map<Bomb, std::vector<std::uint8_t>> made;
    auto& bundle = made[kind];
    if (bundle.empty()) {
        const std::string start = "{\"remote_zirodava\":\"x\",\"project\":";
        switch (kind) {
        case Bomb::Blank: bundle = compressed_bomb("", " "); break;
        case Bomb::ProjectText: bundle = compressed_bomb(start + "\"", "project "); break;
        case Bomb::ByteArray: bundle = compressed_bomb(start + "\"\",\"other_files\":[[[", "0,"); break;
        case Bomb::EmptyFiles: bundle = compressed_bomb(start + "\"\",\"other_files\":[", "[[],\"\"],"); break;
        case Bomb::EmptyFilesWithinTheCap:
            bundle = compressed_bomb(start + "\"\",\"other_files\":[", "[[],\"\"],", std::size_t{480} << 20);
            break;
        }
    }
    return bundle;
}

// libzstd alone: the bundle decompressed into one reused window up to the
// cap or its end, the output dropped. True when it got that far.
bool zstd_to_the_cap(const std::vector<std::uint8_t>& bundle) {
    ZSTD_DCtx* dctx = ZSTD_createDCtx();
    std::vector<char> window(std::size_t{256} << 10);
    ZSTD_inBuffer in{bundle.data(), bundle.size(), 0};
    std::size_t total = 0;
    while (total < fleet_shared::kMaxProjectDocumentSize) {
        ZSTD_outBuffer out{window.data(), window.size(), 0};
        const std::size_t left = ZSTD_decompressStream(dctx, &out, &in);
        total += out.pos;
        if (ZSTD_isError(left) || (out.pos == 0 && in.pos == in.size && left != 0)) {
            break;
        }
        if (left == 0 && in.pos == in.size) {
            ZSTD_freeDCtx(dctx);
            return true;
        }
    }
    ZSTD_freeDCtx(dctx);
    return total >= fleet_shared::kMaxProjectDocumentSize;
}

struct ChildCost {
    bool ok = false;
    double cpu_s = 0;
    double peak_mb = 0;
};

// Runs `work` in a child process; its CPU time and peak resident set.
template <class Work> ChildCost in_child(Work&& work) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::_exit(work() ? 0 : 1);
    }
    int status = 0;
    rusage usage{};
    if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid) {
        return {};
    }
    ChildCost cost;
    cost.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    cost.cpu_s = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                 static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    cost.peak_mb = static_cast<double>(usage.ru_maxrss) * 1024 / 1e6;
    return cost;
}

void BM_HostileBundleRefused(benchmark::State& state) {
    const auto& bundle = bomb(static_cast<Bomb>(state.range(0)));
    ChildCost ours, base;
    for (auto _ : state) {
        ours = in_child([&] {
            auto decoded = fleet_shared::decode_project_bundle(bundle);
            return std::holds_alternative<std::string>(decoded);
        });
        base = in_child([&] { return zstd_to_the_cap(bundle); });
        if (!kavo_bench::check(state, ours.ok, "the hostile bundle was not refused") ||
            !kavo_bench::check(state, base.ok, "libzstd did not reach the cap or the end")) {
            return;
        }
    }
    state.counters["cpu_s"] = ours.cpu_s;
    state.counters["peak_MB"] = ours.peak_mb;
    state.counters["base_cpu_s"] = base.cpu_s;
    state.counters["base_peak_MB"] = base.peak_mb;
    state.counters["bundle_KiB"] = static_cast<double>(bundle.size()) / 1024;
}

// First, while the process is small: the children's peaks include what it holds.
BENCHMARK(BM_HostileBundleRefused)
    ->ArgName("kind")
    ->Arg(static_cast<int>(Bomb::Blank))
    ->Arg(static_cast<int>(Bomb::ProjectText))
    ->Arg(static_cast<int>(Bomb::ByteArray))
    ->Arg(static_cast<int>(Bomb::EmptyFiles))
    ->Arg(static_cast<int>(Bomb::EmptyFilesWithinTheCap))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_PackBesideZstd)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);
BENCHMARK(BM_PackBesideZstdWarmOutput)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);
BENCHMARK(BM_PackBesideJsonTree)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);
BENCHMARK(BM_UnpackBesideZstd)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);
BENCHMARK(BM_UnpackBesideJsonTree)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);

} // namespace
