// A generated GLB of about one million triangles (positions, normals, texture
// coordinates, u32 indices): our loader filling the model's records (the
// flattened, non-indexed vertex arrays the meshes are made from) beside
// assimp importing the same file with no post-processing.
//
// And the memory models' buffers take: a JSON glTF embedding 256 MiB of
// base64 (192 MiB of data), and one whose 100 buffers all name one 8 MiB
// file; the peak resident memory a load adds (VmHWM, reset before it), ours
// beside tinygltf loading the same file with its own buffer loading (the
// parser we use, called directly: what the loader did before).
#include <benchmark/benchmark.h>

#include <assimp/Importer.hpp>
#include <assimp/scene.h>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>
#include <string>

#define TINYGLTF_NO_STB_IMAGE
#define TINYGLTF_NO_STB_IMAGE_WRITE
#define TINYGLTF_NO_EXTERNAL_IMAGE
#define TINYGLTF_USE_CPP14
#include <tiny_gltf.h>

#include "entity/gltf/gltf_fixtures.h"
#include "entity/gltf_model_loading.h"
#include "utils/file.h"
#include "utils/path.h"
#include "utils/peak_memory.h"
#include "utils/temp_folder.h"

namespace {

// The files lie in folders removed when the run ends.
const std::string& million_triangle_glb() {
    static const std::string path = [] {
        const std::string p = Kavo::test::make_process_temp_folder("gltf_bench") + "/grid.glb";
        Kavo::write_entire_file(p, Kavo::test::make_grid(1000000).glb());
        return p;
    }();
    return path;
}

void BM_GltfLoadIntoRecords(benchmark::State& state) {
    const std::string& path = million_triangle_glb();
    size_t vertices = 0;
    for (auto _ : state) {
        Kavo::GltfLoadResult result;
        if (!Kavo::load_gltf_model(path, &result)) {
            state.SkipWithError("the generated GLB did not load");
            return;
        }
        vertices = result.model.nodes[0].primitives[0].vertices.vertexCount();
        benchmark::DoNotOptimize(result);
    }
    state.counters["triangles"] = static_cast<double>(vertices / 3);
}

void BM_AssimpImport(benchmark::State& state) {
    const std::string& path = million_triangle_glb();
    size_t faces = 0;
    for (auto _ : state) {
        Assimp::Importer importer;
        const aiScene* scene = importer.ReadFile(path, 0);
        if (scene == nullptr || scene->mNumMeshes == 0) {
            state.SkipWithError(importer.GetErrorString());
            return;
        }
        faces = scene->mMeshes[0]->mNumFaces;
        benchmark::DoNotOptimize(scene);
    }
    state.counters["triangles"] = static_cast<double>(faces);
}

// One triangle at the start of buffer 0; `buffers` is the JSON of the buffers.
std::string triangle_model(const std::string& buffers) {
    return R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],"nodes":[{"mesh":0}],)"
           R"("meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}],)"
           R"("accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3",)"
           R"("min":[0,0,0],"max":[0,0,0]}],"bufferViews":[{"buffer":0,"byteLength":36}],"buffers":[)" +
           buffers + "]}";
}

// 0: a 256 MiB data URI; 1: 100 buffers naming one 8 MiB file.
const std::string& buffer_model(int which) {
    static const std::string dir = [] {
        const std::string d = Kavo::test::make_process_temp_folder("gltf_buffers_bench") + "/";
        constexpr size_t kData = size_t{192} << 20;
        Kavo::write_entire_file(d + "embedded.gltf",
                                triangle_model(R"({"byteLength":)" + std::to_string(kData) +
                                               R"(,"uri":"data:application/octet-stream;base64,)" +
                                               std::string(kData / 3 * 4, 'A') + R"("})"));
        Kavo::write_entire_file(d + "shared.bin", std::string(size_t{8} << 20, '\0'));
        std::string buffers;
        for (int i = 0; i < 100; ++i) {
            buffers += std::string(i > 0 ? "," : "") + R"({"byteLength":8388608,"uri":"shared.bin"})";
        }
        Kavo::write_entire_file(d + "shared.gltf", triangle_model(buffers));
        return d;
    }();
    static const std::string embedded = dir + "embedded.gltf";
    static const std::string shared = dir + "shared.gltf";
    return which == 0 ? embedded : shared;
}

// The peak a load adds (false from `load`: the benchmark fails).
template <typename Load> void report_buffers_peak(benchmark::State& state, Load load) {
    const std::string& path = buffer_model(static_cast<int>(state.range(0)));
    long peakKb = 0;
    for (auto _ : state) {
        const long start = Kavo::test::start_peak_measurement();
        if (!load(path)) {
            state.SkipWithError("the model did not load");
            return;
        }
        peakKb = Kavo::test::peak_rise_kb(start);
    }
    state.counters["peak_MiB"] = static_cast<double>(peakKb) / 1024.0;
    state.SetLabel(state.range(0) == 0 ? "256 MiB data URI" : "100 buffers naming one 8 MiB file");
}

void BM_GltfBuffersPeakOurs(benchmark::State& state) {
    report_buffers_peak(state, [](const std::string& path) {
        Kavo::GltfLoadResult result;
        return Kavo::load_gltf_model(path, &result);
    });
}

void BM_GltfBuffersPeakTinyGltf(benchmark::State& state) {
    report_buffers_peak(state, [](const std::string& path) {
        tinygltf::Model model;
        tinygltf::TinyGLTF loader;
        std::string err, warn;
        return loader.LoadASCIIFromFile(&model, &err, &warn, path);
    });
}

BENCHMARK(BM_GltfBuffersPeakOurs)->DenseRange(0, 1)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GltfBuffersPeakTinyGltf)->DenseRange(0, 1)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GltfLoadIntoRecords)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_AssimpImport)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
