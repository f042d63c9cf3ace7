// A generated GLB of about one million triangles (positions, normals, texture
// coordinates, u32 indices): our loader filling the model's records (the
// flattened, non-indexed vertex arrays the meshes are made from) beside
// assimp importing the same file with no post-processing.
#include <benchmark/benchmark.h>

#include <assimp/Importer.hpp>
#include <assimp/scene.h>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <string>

#include "entity/gltf/gltf_fixtures.h"
#include "entity/gltf_model_loading.h"
#include "utils/file.h"

namespace {

const std::string& million_triangle_glb() {
    static const std::string path = [] {
        const std::string p = "/tmp/kavo_gltf_bench_" + std::to_string(::getpid()) + ".glb";
        Kavo::write_entire_file(p, Kavo::test::make_grid(1000000).glb());
        std::atexit([] { std::remove(million_triangle_glb().c_str()); });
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

BENCHMARK(BM_GltfLoadIntoRecords)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_AssimpImport)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
