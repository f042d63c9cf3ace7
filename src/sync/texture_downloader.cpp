/*
 * Converts a texture on the render thread and reads the result back to CPU memory on a second
 * thread with its own shared GL context. Each update() draws into one of two targets and hands
 * over the one drawn by the call before. The download thread copies that into a ring of pixel
 * buffers and maps it one iteration later. The mapped pointer goes through published to offered,
 * which getDownloadedImage() returns, so a picture comes out several calls after it went in. A new
 * size or format restarts the thread.
 */
#include "sync/texture_downloader.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "graphics/gl/buffers.h"
#include "graphics/gl/fbo.h"
#include "graphics/gl/gl_context.h"
#include "graphics/gl/global.h"
#include "graphics/mesh/mesh_factory.h"
#include "graphics/shader/shader.h"
#include "sync/gl_fence.h"
#include "utils/kavo_assert.h"
#include "utils/thread.h"

namespace Kavo {

namespace {

// The offsets in downloadThread (+4 read, +3 map, +0 unmap) are laid out for this count; change
// them together.
constexpr int kBuffers = 5;

// Texel format of the targets. Uyvy falls to the default because one RGBA texel carries the four
// bytes of two pixels.
TextureFormat target_format(TextureFormat source, TextureDownloadFormat f) {
    switch (f) {
    case TextureDownloadFormat::Source: return source;
    case TextureDownloadFormat::Rgb:
    case TextureDownloadFormat::CopyRgb: return TextureFormat::RGB;
    case TextureDownloadFormat::V210: return TextureFormat::RGBA8UI;
    default: return TextureFormat::RGBA;
    }
}

} // namespace

struct TextureDownloader::Impl {
    ImageTransferHost* engine = nullptr;
    std::unique_ptr<GlContext> context;
    // Guards handOver and the swap of targets and index between the render and download threads; `condition`
    // waits on it.
    std::mutex mutex;
    std::condition_variable condition;
    std::atomic<bool> running{false};
    std::thread thread;
    Vec2i outputSize{0, 0};
    TextureFormat sourceFormat = TextureFormat::Invalid;
    TextureDownloadFormat outputFormat = TextureDownloadFormat::Source;
    bool configured = false;
    Texture targets[2];
    // Marks the end of the latest draw. It is invalid until the first draw after a
    // reconfiguration, which tells update() that there is no picture to hand over yet.
    GlFence fence;
    Texture handOver;                       // under mutex
    // Pointer of the newest mapped buffer, set by the download thread.
    std::atomic<const u8*> published{nullptr};
    // Copy of published taken by update(), so the caller's pointer changes at update() and not
    // whenever the thread finishes a read.
    std::atomic<const u8*> offered{nullptr};
    i64 imageBytes = 0;
    std::atomic<u64> downloads{0};
    std::unique_ptr<Fbo> fbo;
    Shader shaders[8];
    std::shared_ptr<MeshHandleBase> quad;
    // The target drawn last; update() draws into the other one.
    int index = 0;

    // Does nothing harmful when no thread was started. A notification that arrives before the
    // thread waits is made up for by the 10 ms timeout of its wait.
    void stopThread() {
        running.store(false);
        condition.notify_all();
        if (thread.joinable()) {
            thread.join();
        }
    }
    void downloadThread();
};

void TextureDownloader::Impl::downloadThread() {
    set_thread_info("Texture download", thread_role_other);
    // The mutex is held for the whole iteration and released only inside wait_for, so update()
    // waits for a running read before it swaps the targets.
    std::unique_lock<std::mutex> lock(mutex);
    GlContextScope scope = context->makeCurrent();
    std::vector<std::unique_ptr<Pbo>> buffers;
    std::vector<bool> mapped(kBuffers, false);
    for (int i = 0; i < kBuffers; ++i) {
        buffers.push_back(std::make_unique<Pbo>(PboKind::Pack, std::max<i64>(imageBytes, 1)));
    }
    int i = 0;
    while (running.load()) {
        if (!condition.wait_for(lock, std::chrono::milliseconds(10),
                                [this] { return handOver.isValid() || !running.load(); })) {
            continue;
        }
        if (!running.load()) {
            break;
        }
        // Iteration n reads into buffer n+4, maps n+3 and unmaps n, modulo 5. Buffer 4 is thus
        // filled at n=0, mapped at n=1, unmapped at n=4 and filled again at n=5. The step between
        // read and map gives the GPU time to finish the copy, and a mapped pointer lasts for three
        // iterations.
        handOver.downloadToPbo(*buffers[static_cast<size_t>((i + 4) % kBuffers)]);
        // Clears the wait condition, so the same picture is not read twice.
        handOver = Texture();
        const int readable = (i + 3) % kBuffers;
        if (downloads.load() >= kBuffers) { // the sixth iteration maps the fifth read
            const u8* p = static_cast<const u8*>(buffers[static_cast<size_t>(readable)]->map(BufferAccess::Read));
            mapped[static_cast<size_t>(readable)] = true;
            published.store(p);
        } else {
            published.store(nullptr);
        }
        const int old = i % kBuffers;
        if (mapped[static_cast<size_t>(old)]) {
            buffers[static_cast<size_t>(old)]->unmap();
            mapped[static_cast<size_t>(old)] = false;
        }
        context->swapBuffers();
        i = (i + 1) % kBuffers;
        downloads.fetch_add(1);
    }
    // Withdrawn before the buffers are unmapped, as the pointer dies with the mapping.
    published.store(nullptr);
    for (int k = 0; k < kBuffers; ++k) {
        if (mapped[static_cast<size_t>(k)]) {
            buffers[static_cast<size_t>(k)]->unmap();
        }
    }
    // Deletes the buffers while this thread's context is still current.
    buffers.clear();
}

TextureDownloader::TextureDownloader() = default;
TextureDownloader::~TextureDownloader() {
    if (impl) {
        // The thread works on Impl, and destroying a joinable std::thread terminates the program,
        // so it is joined first.
        impl->stopThread();
    }
}
// The running thread refers to the heap-allocated Impl, whose address stays the same when the
// downloader is moved.
TextureDownloader::TextureDownloader(TextureDownloader&&) noexcept = default;
TextureDownloader& TextureDownloader::operator=(TextureDownloader&& other) noexcept {
    if (this != &other) {
        if (impl) {
            impl->stopThread();
        }
        impl = std::move(other.impl);
    }
    return *this;
}

TextureDownloader TextureDownloader::create(ImageTransferHost* engine) {
    TextureDownloader d;
    d.impl = std::make_unique<Impl>();
    d.impl->engine = engine;
    d.impl->context = engine->createSharedContext();
    KAVO_ASSERT(d.impl->context != nullptr);
    ShaderFactory& f = engine->getShaderFactory();
    // Indexed by the numeric value of TextureDownloadFormat, so the order must match the enum. The
    // last slot takes the plain copy shader below.
    const char* names[8] = {"rgba_to_rgba", "rgb_to_uyvy", "rgba_to_rgba", "rgb_to_v210",
                            "rgba_to_rgba", "rgba_to_argb", "rgba_to_bgra", nullptr};
    for (int k = 0; k < 7; ++k) {
        d.impl->shaders[k] = f.instanceVertFrag("image_transfer", names[k], {}, {});
    }
    d.impl->shaders[7] = f.instanceVertFrag("copy");
    d.impl->quad = engine->getMeshFactory().instanceVertTex("full_render_quad");
    d.impl->fbo = std::make_unique<Fbo>();
    return d;
}

Vec2i TextureDownloader::targetSize(Vec2i s, TextureDownloadFormat f) {
    switch (f) {
    case TextureDownloadFormat::Uyvy: return {s.x / 2, s.y};
    // 48 pixels take 128 bytes, or 32 RGBA texels, and a started group counts in full: a width of
    // 1920 gives 40 * 32 = 1280 texels, and 1280 gives 27 * 32 = 864.
    case TextureDownloadFormat::V210: return {((s.x + 47) / 48) * 32, s.y};
    case TextureDownloadFormat::Source:
    case TextureDownloadFormat::Rgb:
    case TextureDownloadFormat::Rgba:
    case TextureDownloadFormat::Argb:
    case TextureDownloadFormat::Bgra:
    case TextureDownloadFormat::CopyRgb: return s;
    }
    dump_core_and_abort("Invalid enum value");
}

// Returns true once an image is on offer. After a (re)start that is the eighth call at the
// earliest: the second hands over the first picture, the sixth iteration publishes, and the next
// call picks the pointer up.
bool TextureDownloader::update(Texture texture, TextureDownloadFormat f, i32 colorFormat) {
    if (!impl || !texture.isValid()) {
        return false;
    }
    Impl& d = *impl;
    const Vec2i size = targetSize(texture.getSize(), f);
    if (!d.configured || size != d.outputSize || texture.getFormat() != d.sourceFormat || f != d.outputFormat) {
        // Joined before anything is changed, because the thread uses imageBytes and the targets'
        // pictures.
        d.stopThread();
        d.configured = true;
        d.outputSize = size;
        d.sourceFormat = texture.getFormat();
        d.outputFormat = f;
        const TextureFormat tf = target_format(d.sourceFormat, f);
        for (Texture& t : d.targets) {
            t = Texture::create(size, TextureKind::Tex2d, tf, TextureFilter::Linear, TextureWrap::ClampToEdge);
        }
        d.imageBytes = static_cast<i64>(size.x) * size.y * get_texture_format_bytes_per_pixel(tf);
        d.published.store(nullptr);
        d.offered.store(nullptr);
        d.downloads.store(0);
        d.handOver = Texture();
        d.fence.reset();
        d.running.store(true);
        d.thread = std::thread([&d] { d.downloadThread(); });
    }
    // The other context must not read the previous target until its draw has finished.
    if (d.fence.isValid()) {
        d.fence.clientWait();
    }
    Texture target;
    {
        std::lock_guard<std::mutex> g(d.mutex);
        target = d.targets[(d.index + 1) % 2];
        if (d.fence.isValid()) {
            // Replaces a picture the thread has not taken yet, so a slow download drops pictures
            // and does not queue them.
            d.handOver = d.targets[d.index];
        }
        d.offered.store(d.published.load());
        d.index = (d.index + 1) % 2;
    }
    Shader& s = d.shaders[static_cast<int>(f)];
    s.setTexture("tex", texture);
    if (f == TextureDownloadFormat::Uyvy || f == TextureDownloadFormat::V210) {
        s.setInt("color_format", colorFormat);
    }
    if (f == TextureDownloadFormat::V210) {
        s.setIVec2("output_size", size);
    }
    // A target can be empty, for example Uyvy from a source one pixel wide (1 / 2 = 0); then
    // nothing is drawn.
    if (size.x > 0 && size.y > 0) {
        d.fbo->attachTexture(TargetAttachment::Color, target, 0, 0);
        gl_set_viewport_size(size);
        d.fbo->bind(true);
        d.quad->draw(s);
        d.fbo->unbind();
    }
    d.fence = GlFence::create();
    d.condition.notify_all();
    return d.offered.load() != nullptr;
}

// The pointer leads into a mapped buffer the downloader owns. Fetch it again after each update(),
// since later iterations unmap it.
DownloadedImage TextureDownloader::getDownloadedImage() {
    if (!impl || impl->offered.load() == nullptr) {
        return {};
    }
    return {impl->offered.load(), impl->imageBytes};
}

Vec2i TextureDownloader::getDownloadedImageSize() {
    return impl ? impl->outputSize : Vec2i{0, 0};
}

void TextureDownloader::releaseDownloadedImage() {
    if (!impl) {
        return;
    }
    // With the count back at 0, the next five iterations publish null, and only buffers filled
    // since then are mapped.
    impl->downloads.store(0);
    impl->published.store(nullptr);
    impl->offered.store(nullptr);
}

} // namespace Kavo
