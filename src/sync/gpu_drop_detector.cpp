#include "sync/gpu_drop_detector.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include <imgui.h>

#include "config/field_bounds.h"
#include "graphics/gl/buffers.h"
#include "graphics/gl/fbo.h"
#include "graphics/gl/global.h"
#include "graphics/im_draw/im_draw.h"
#include "graphics/im_draw/im_draw_renderer.h"
#include "graphics/shader/shader.h"
#include "gui/imgui_user.h"
#include "utils/checked_cast.h"
#include "sync/gl_fence.h"
#include "sync/image_transfer_host.h"
#include "utils/application_type.h"
#include "utils/chrono.h"

namespace Kavo {

namespace {

constexpr i32 kTileWidth = 256;
constexpr i32 kTileHeight = 8;

struct ResultBuffer {
    std::unique_ptr<Ssbo> buffer;
    const u32* mapped = nullptr;
    i32 entries = 0;
    GlFence fence;

    void ensure(i32 tiles) {
        if (buffer && entries == tiles) {
            return;
        }
        buffer = std::make_unique<Ssbo>();
        auto* p = static_cast<u32*>(buffer->allocatePersistent(static_cast<i64>(tiles) * 4));
        for (i32 i = 0; i < tiles; ++i) {
            p[i] = 0;
        }
        mapped = p;
        entries = tiles;
        fence.reset();
    }
};

void ensure_zeroed(std::unique_ptr<Ssbo>& buffer, i32 tiles) {
    if (buffer && buffer->size() == static_cast<i64>(tiles) * 4) {
        return;
    }
    buffer = std::make_unique<Ssbo>();
    const std::vector<u32> zeros(static_cast<size_t>(tiles), 0);
    buffer->allocate(static_cast<i64>(tiles) * 4);
    buffer->upload(zeros.data(), tiles * 4);
}

} // namespace

DropDetectorSampleTables drop_detector_sample_tables(r32 (*random)()) {
    struct Pair {
        u32 row, column;
    };
    std::vector<Pair> pairs;
    pairs.reserve(2048);
    for (u32 c = 0; c < 256; ++c) {
        for (u32 r = 0; r < 8; ++r) {
            pairs.push_back({r, c});
        }
    }
    DropDetectorSampleTables tables{};
    u32 counters[8] = {};
    for (i32 n = 0; n < 2048; ++n) {
        const u32 index = KAVO_CAST(u32, std::floor(random() * static_cast<r32>(pairs.size())));
        const Pair p = pairs[std::min<size_t>(index, pairs.size() - 1)];
        pairs.erase(pairs.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(index, pairs.size() - 1)));
        const u32 h = counters[p.row]++;
        tables[h / 32][32 * p.row + h % 32] = p.column;
    }
    return tables;
}

void drop_detector_set_enabled(ImageTransferSettings& settings, bool enabled) {
    settings.black_frame_timeout_ms = enabled ? 200.0f : -1.0f;
}

struct GpuDropDetector::Impl {
    ImageTransferHost* engine = nullptr;
    Ssbo params{8};
    Ssbo currentTable{1024};
    Ssbo previousTable{1024};
    bool writeSecond = false;
    bool readPending = false;
    bool readSecond = false;
    ResultBuffer results[2];
    Shader shader;
    std::unique_ptr<Ssbo> previousSignatures;
    std::unique_ptr<Ssbo> currentSignatures;
    DropDetectorClock now = time_now_seconds;
    r64 changeSeconds = time_now_seconds(); // on `now`: the last detected change
    r64 startSeconds = changeSeconds;       // on `now`: the detector clock's origin
    Fbo fbo;
    std::unique_ptr<ImDrawRenderer> renderer;
    std::unique_ptr<ImDraw> overlay;
    r32 overlayTimeout = -1.0f;
    i64 lastChange = 0;
    bool haveTables = false;
    DropDetectorSampleTables tables{};
    i32 tableIndex = 0;
    i32 previousTableIndex = 0;
    bool resultSeen = false; // a dispatch result was read: the detector knows the picture
    // The new picture's dispatch, held back to the end of the frame so that
    // it does not stand between the picture's upload and the output.
    Texture pendingTexture;
    bool dispatchPending = false;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true); // for the held-back work

    void buildOverlay(r32 timeout);
    void dispatch();
    // Reads the pending dispatch's result (bounded fence wait); a change
    // restarts the time since the last change.
    void readBack(i32 tiles);
    r32 millisSinceChange() const { return KAVO_CAST(r32, (now() - changeSeconds) * 1000.0); }
    void paint(Texture& texture);
};

void GpuDropDetector::Impl::buildOverlay(r32 timeout) {
    overlayTimeout = timeout;
    if (!renderer) {
        renderer = ImDrawRenderer::create(64.0f);
    }
    overlay = ImDraw::create(renderer.get(), Ray{});
    overlay->setDepthTest(false);
    const Vec4 red{1.0f, 0.196f, 0.196f, 1.0f};
    const Vec3 up{0, 1, 0};
    const Vec3 right{1, 0, 0};
    overlay->drawText("No Signal", Vec3{0, 0, 0}, Vec2{2, 2}, 0.45f, up, right, 0, red);
    char line[160];
    std::snprintf(line, sizeof line, "%s, Timeout: %.01f ms", application_type_name(ApplicationType::zirodava),
                  static_cast<double>(timeout));
    overlay->drawText(line, Vec3{0, 0.7f, 0}, Vec2{2, 0.5f}, 0.11f, up, right, 0, red);
    overlay->drawText(line, Vec3{0, -0.7f, 0}, Vec2{2, 0.5f}, 0.11f, up, right, 0, red);
}

void GpuDropDetector::Impl::paint(Texture& texture) {
    const Vec4i viewport = gl_get_viewport();
    gl_set_viewport_size(texture.getSize());
    fbo.attachTexture(TargetAttachment::Color, texture, 0, 0);
    fbo.bind(true);
    fbo.clearColorAttachments(0, 0, 0, 1);
    if (overlay) {
        Mat4 flip; // y flipped: the texture's rows run bottom-up
        flip.m[5] = -1.0f;
        ImDraw::render(renderer.get(), overlay.get(), flip, ImDrawViewport{});
    }
    fbo.unbind();
    texture.generateMipmaps();
    gl_set_viewport_rect(viewport);
}

void GpuDropDetector::Impl::dispatch() {
    dispatchPending = false;
    Texture texture = std::move(pendingTexture);
    pendingTexture = Texture();
    if (!texture.isValid()) {
        return;
    }
    const i32 groupsX = (texture.getWidth() + kTileWidth - 1) / kTileWidth;
    const i32 groupsY = (texture.getHeight() + kTileHeight - 1) / kTileHeight;
    const i32 tiles = groupsX * groupsY;
    const bool target = writeSecond;
    readPending = true;
    readSecond = target;
    writeSecond = !writeSecond;
    ResultBuffer& r = results[target ? 1 : 0];
    r.ensure(tiles);
    ensure_zeroed(previousSignatures, tiles);
    ensure_zeroed(currentSignatures, tiles);
    const i32 size[2] = {texture.getWidth(), texture.getHeight()};
    params.upload(size, 8);
    currentTable.upload(tables[static_cast<size_t>(tableIndex)].data(), 1024);
    previousTable.upload(tables[static_cast<size_t>(previousTableIndex)].data(), 1024);
    params.bindBase(0);
    currentTable.bindBase(1);
    previousTable.bindBase(2);
    r.buffer->bindBase(3);
    previousSignatures->bindBase(4);
    currentSignatures->bindBase(5);
    shader.setTexture("img", texture);
    shader.dispatchCompute(groupsX, groupsY, 1);
    gl_memory_barrier(kBarrierShaderStorage);
    std::swap(previousSignatures, currentSignatures);
    previousTableIndex = tableIndex;
    tableIndex = (tableIndex + 1) % 8;
    r.fence = GlFence::create();
}

void GpuDropDetector::Impl::readBack(i32 tiles) {
    if (!readPending) {
        return;
    }
    ResultBuffer& r = results[readSecond ? 1 : 0];
    r.ensure(tiles);
    if (r.fence.isValid()) {
        r.fence.clientWait();
    }
    u32 any = 0;
    for (i32 i = 0; i < r.entries; ++i) {
        any |= r.mapped[i];
    }
    if (any != 0) {
        changeSeconds = now();
        lastChange = KAVO_CAST(i64, (changeSeconds - startSeconds) * 1e9);
    }
    readPending = false;
    resultSeen = true;
}

GpuDropDetector::GpuDropDetector(std::unique_ptr<Impl> i) : impl(std::move(i)) {}
GpuDropDetector::~GpuDropDetector() = default;

std::unique_ptr<GpuDropDetector> GpuDropDetector::create(ImageTransferHost* engine) {
    auto impl = std::make_unique<Impl>();
    impl->engine = engine;
    impl->shader = engine->getShaderFactory().instanceCompute("gpu_drop_detector", {});
    return std::unique_ptr<GpuDropDetector>(new GpuDropDetector(std::move(impl)));
}

void GpuDropDetector::update(Texture texture, const ImageTransferSettings& settings, bool newFrame) {
    Impl& d = *impl;
    const r32 timeout = settings.black_frame_timeout_ms;
    if (!texture.isValid() || texture.getWidth() < 2 || texture.getHeight() < 2 || timeout < 0.0f) {
        return;
    }
    const i32 groupsX = (texture.getWidth() + kTileWidth - 1) / kTileWidth;
    const i32 groupsY = (texture.getHeight() + kTileHeight - 1) / kTileHeight;
    const i32 tiles = groupsX * groupsY;
    if (!d.haveTables) {
        d.tables = drop_detector_sample_tables(rand_f32);
        d.haveTables = true;
    }
    if (d.dispatchPending) {
        d.dispatch(); // the host has not reached the end of the frame since
    }
    // The result of the previous dispatch.
    d.readBack(tiles);
    if (newFrame && d.shader.isValid()) {
        d.pendingTexture = texture;
        d.dispatchPending = true;
        std::weak_ptr<bool> alive = d.alive;
        Impl* self = &d;
        d.engine->atFrameEnd([alive, self] {
            if (alive.lock() && self->dispatchPending) {
                self->dispatch();
            }
        });
    }
    // Before the first result the detector knows nothing of the picture: a
    // new input is not covered by the card for the time it took to start.
    if (d.resultSeen && d.millisSinceChange() > timeout && newFrame) {
        // A new picture would go under the card: it is sampled first and its
        // result read now rather than one update later. A picture that
        // changes once and then holds (a seek while paused, a still camera
        // moved once) is shown; read later, the change would lift a card
        // already painted over it, and nothing would upload it again.
        if (d.dispatchPending) {
            d.dispatch();
        }
        d.readBack(tiles);
    }
    if (d.resultSeen && d.millisSinceChange() > timeout) {
        // The card's text needs a renderer of its own (font atlas, glyph
        // curves, two programs: about 0.1-0.2 s of CPU on the software
        // renderer). It is built for the first card, not the first picture,
        // so that it never delays the first picture of a stream.
        if (!d.overlay || d.overlayTimeout != timeout) {
            d.buildOverlay(timeout);
        }
        d.paint(texture);
    }
}

void GpuDropDetector::drawGui(ImageTransferSettings& settings) {
    bool enabled = settings.black_frame_timeout_ms >= 0.0f;
    const char* label = enabled ? "Drop Detector (ACTIVE)###_drop_detector" : "Drop Detector###_drop_detector";
    const bool open = ImGui::TreeNode(label);
    KavoProbeItem("Drop Detector");
    if (!open) {
        return;
    }
    if (ImGui::Checkbox("Enable", &enabled)) {
        drop_detector_set_enabled(settings, enabled);
    }
    KavoProbeItem("Drop Detector/Enable");
    if (enabled) {
        // A value from a file outside the range is clamped too, not only an edited one.
        // Switched on, at least 0 (a negative value switches it off); at most
        // what a read of the project takes.
        const r32 most = KAVO_FIELD_BOUNDS(Config::ImageTransferSettings, black_frame_timeout_ms).high;
        settings.black_frame_timeout_ms = std::clamp(settings.black_frame_timeout_ms, 0.0f, most);
        ImGui::DragFloat("Timeout", &settings.black_frame_timeout_ms, 0.1f, 0.0f, most, "%.0f ms",
                         ImGuiSliderFlags_AlwaysClamp);
    }
    ImGui::TreePop();
}

i64 GpuDropDetector::getLastChangeTime() const { return impl->lastChange; }

u64 GpuDropDetector::getClockNanos() const {
    return KAVO_CAST(u64, std::max((impl->now() - impl->startSeconds) * 1e9, 0.0));
}

r64 GpuDropDetector::getClockStart() const {
    return time_now_seconds() - (impl->now() - impl->startSeconds);
}

void GpuDropDetector::setClock(DropDetectorClock clock) {
    Impl& d = *impl;
    d.now = clock ? std::move(clock) : DropDetectorClock(time_now_seconds);
    d.changeSeconds = d.now();
    d.startSeconds = d.changeSeconds;
    d.lastChange = 0;
}

bool GpuDropDetector::hasCardText() const { return impl->overlay != nullptr; }

bool GpuDropDetector::isSignalPresent(const ImageTransferSettings& settings) const {
    return impl->millisSinceChange() < settings.black_frame_timeout_ms;
}

void GpuDropDetector::drawNoSignal(Texture texture) {
    if (!texture.isValid()) {
        return;
    }
    if (!impl->overlay) {
        impl->buildOverlay(200.0f);
    }
    impl->paint(texture);
}

} // namespace Kavo
