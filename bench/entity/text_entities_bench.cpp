// Memory and time of many text entities, laid out as a project's first frame
// lays them out: ours (the text entity, whose entities of one face share the
// font file, its glyph images and the font list) beside the baseline of one
// font copy and one glyph font per entity (the straightforward entity: its
// own copy of the face's file and of the fallback face, its own glyphs and
// textures). Both run in this process on the headless GL context.
//
//   text_entities_bench [entities] [baseline entities]
//
// Prints, per variant, the entities made, the resident memory they added and
// the time taken (make + first layout + one draw each), and the per-entity
// figures. Defaults: 5000 entities, 300 for the baseline (at about 5 MB each,
// 5000 would need tens of GB). Exit status 1 when an entity laid out nothing.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "entity/text.h"
#include "entity/text_fonts.h"
#include "entity_gl_fixture.h"
#include "graphics/slug/slug_font.h"
#include "graphics/slug/slug_text_layout.h"
#include "resources/resources.h"

namespace Kavo {
namespace {

r64 resident_mb() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) {
            resident = 0;
        }
        std::fclose(f);
    }
    return static_cast<r64>(resident) * static_cast<r64>(sysconf(_SC_PAGESIZE)) / 1e6;
}

struct Figures {
    i32 entities = 0;
    r64 addedMb = 0.0;
    r64 seconds = 0.0;
    bool drewAll = true;
};

void print(const char* what, const Figures& f) {
    std::printf("%-9s entities=%-6d resident_added_mb=%-9.1f seconds=%-7.2f per_entity_kb=%-8.1f per_entity_ms=%.3f%s\n",
                what, f.entities, f.addedMb, f.seconds, f.entities ? f.addedMb * 1000.0 / f.entities : 0.0,
                f.entities ? f.seconds * 1000.0 / f.entities : 0.0, f.drewAll ? "" : "  (SOME LAID OUT NOTHING)");
}

std::string label(i32 i) {
    return "Sign " + std::to_string(i) + "\nBay " + std::to_string(i % 97);
}

template <typename Make> Figures measure(i32 count, Make make) {
    Figures f;
    f.entities = count;
    const r64 before = resident_mb();
    const auto start = std::chrono::steady_clock::now();
    f.drewAll = make(count);
    f.seconds = std::chrono::duration<r64>(std::chrono::steady_clock::now() - start).count();
    f.addedMb = resident_mb() - before;
    return f;
}

// The baseline entity: its own copy of the face's file and of the fallback
// face, its own glyph font and textures, its own instance buffer.
struct OwnFontEntity {
    std::shared_ptr<std::vector<u8>> bytes;
    std::shared_ptr<stbtt_fontinfo> face;
    GlyphCurveFont font;
    GlyphCurveTextLayout layout;
    std::vector<SlugGlyphData> instances;
    Ssbo glyphBuffer;
};

int run(i32 ours, i32 baseline) {
    if (!test::render_thread_with_gl()) {
        std::fprintf(stderr, "no GL context: %s\n", test::gl_test_context_error().c_str());
        return 1;
    }
    test::EntityGlHost host;
    if (!host.startFactory()) {
        std::fprintf(stderr, "no shared GL context\n");
        return 1;
    }
    test::FakeCaptureEngine engine{&host};
    engine.projectPath = test::make_temp_dir("kavo-text-bench");
    test::VideoSceneHost scene{&engine};
    const std::vector<std::string> folders = default_font_folders();

    std::vector<std::unique_ptr<Text>> texts;
    std::vector<std::unique_ptr<Config::EntitySettings>> records;
    const Figures shared = measure(ours, [&](i32 n) {
        bool all = true;
        UpdateParameters params;
        for (i32 i = 0; i < n; ++i) {
            auto record = std::make_unique<Config::EntitySettings>();
            record->type = Config::EntityType::text;
            record->typeData.text.text = label(i);
            auto text = std::make_unique<Text>(&scene, record.get(), folders);
            text->update(&params, Mat4::identity());
            all = all && text->getInstanceCount() > 0;
            texts.push_back(std::move(text));
            records.push_back(std::move(record));
        }
        return all;
    });
    print("ours", shared);
    texts.clear();
    records.clear();

    std::vector<std::unique_ptr<OwnFontEntity>> own;
    const Figures each = measure(baseline, [&](i32 n) {
        bool all = true;
        const Slice<const u8> builtIn = get_resource("DroidSans.ttf");
        const Slice<const u8> fallback = get_resource("DroidSansFallback.ttf");
        for (i32 i = 0; i < n; ++i) {
            auto e = std::make_unique<OwnFontEntity>();
            // What each entity did for itself: read the face, copy the fallback.
            e->bytes = std::make_shared<std::vector<u8>>(builtIn.data, builtIn.data + builtIn.count);
            e->face = truetype_init_face(*e->bytes, 0);
            e->font.addFontInfo(e->face.get(), Slice<const u8>{e->bytes->data(), static_cast<i32>(e->bytes->size())});
            e->font.addFontSource(fallback);
            (void)scan_font_folders(folders);
            const std::string text = label(i);
            r32 w = 0, h = 0;
            e->layout.layoutCentered(text.c_str(), e->font, e->instances, &w, &h);
            if (!e->instances.empty()) {
                e->glyphBuffer.upload(e->instances.data(),
                                      static_cast<i32>(e->instances.size() * sizeof(SlugGlyphData)));
            }
            all = all && !e->instances.empty();
            own.push_back(std::move(e));
        }
        return all;
    });
    print("baseline", each);
    own.clear();
    if (each.entities > 0 && shared.entities > 0) {
        std::printf("per-entity memory: ours %.1f KB, baseline %.1f KB (%.0fx); per-entity time: ours %.3f ms, "
                    "baseline %.3f ms\n",
                    shared.addedMb * 1000.0 / shared.entities, each.addedMb * 1000.0 / each.entities,
                    shared.addedMb > 0 ? (each.addedMb / each.entities) / (shared.addedMb / shared.entities) : 0.0,
                    shared.seconds * 1000.0 / shared.entities, each.seconds * 1000.0 / each.entities);
    }
    return shared.drewAll && each.drewAll ? 0 : 1;
}

} // namespace
} // namespace Kavo

int main(int argc, char** argv) {
    const int ours = argc > 1 ? std::atoi(argv[1]) : 5000;
    const int baseline = argc > 2 ? std::atoi(argv[2]) : 300;
    return Kavo::run(ours, baseline);
}
