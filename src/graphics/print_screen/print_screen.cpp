/*
 * Turns a requested frame into an RGB image and, if asked, a PNG on the clipboard. The state sits
 * in Impl and moves through stages: update creates and binds an offscreen target, finishFrame
 * unbinds it and may blit it, and the next update reads the pixels back into memory. getCaptureRgb
 * converts those pixels while they are held. Clipboard copies run on one worker thread at a time,
 * which is joined before another starts, before the writer is replaced and on destruction.
 */
#include "graphics/print_screen/print_screen.h"

#include <stb/stb_image_write.h>

#include <cstring>
#include <thread>

#include "graphics/gl/global.h"
#include "graphics/target/target.h"
#include "graphics/texture/texture.h"
#include "utils/checked_cast.h"
#include "platform/process.h"
#include "utils/log.h"
#include "utils/thread.h"

namespace Kavo {

namespace {

bool xclip_writer(const std::vector<u8>& png) {
    int status = 0;
    // Building the string from a range keeps the zero bytes inside the PNG. A nonzero return is
    // reported as an errno value for a failed start, and status is looked at only when the start
    // succeeded.
    const int error = platform::run_with_input({"xclip", "-selection", "clipboard", "-t", "image/png"},
                                               std::string(png.begin(), png.end()), &status);
    if (error != 0) {
        KAVO_LOG_ERROR("Error: Could not start xclip: %s", std::strerror(error));
        return false;
    }
    if (status != 0) {
        KAVO_LOG_ERROR("Error: Could not set clipboard data: xclip exited with status %d", status);
        return false;
    }
    return true;
}

// Callback for stb's PNG writer: context is the vector passed to stbi_write_png_to_func, and each
// call appends, so the output may arrive in pieces.
void append_png_bytes(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<u8>*>(context);
    const u8* bytes = static_cast<const u8*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

} // namespace

// rgba must hold width * height * 4 bytes without row padding. Output row i comes from source row
// height - 1 - i, and alpha is dropped: in a 2x3 image, output row 0 starts at source byte 2 * 2 *
// 4 = 16. The size_t casts keep the products from overflowing i32.
std::vector<u8> rgba_bottom_up_to_rgb_top_down(const u8* rgba, i32 width, i32 height) {
    std::vector<u8> rgb(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
    for (i32 i = 0; i < height; ++i) {
        const u8* row = rgba + static_cast<size_t>(height - 1 - i) * static_cast<size_t>(width) * 4;
        u8* out = rgb.data() + static_cast<size_t>(i) * static_cast<size_t>(width) * 3;
        for (i32 j = 0; j < width; ++j) {
            out[3 * j] = row[4 * j];
            out[3 * j + 1] = row[4 * j + 1];
            out[3 * j + 2] = row[4 * j + 2];
        }
    }
    return rgb;
}

struct PrintScreen::Impl {
    bool requested = false;
    bool copyToClipboard = false;
    // The capture being rendered this frame (started by the last update).
    RenderTarget target;
    Texture targetTexture;
    // Fixed when the capture starts, so a request made while that frame renders cannot change it.
    bool targetCopiesToClipboard = false;
    bool shown = false; // finishFrame copied it to the window
    // The capture held for this frame.
    bool held = false;
    Vec2i heldSize{0, 0};
    std::vector<u8> pixels; // RGBA8, rows bottom-up as read from GL
    std::vector<u8> rgb;    // top-down RGB made on demand
    ClipboardWriter writer = xclip_writer;
    std::thread clipboardThread;
    bool clipboardResult = true;

    void joinClipboard() {
        if (clipboardThread.joinable()) {
            clipboardThread.join();
        }
    }

    // Expects pixels to hold size.x * size.y RGBA values. The PNG keeps the alpha channel, unlike
    // getCaptureRgb.
    void copyToClipboardOnce(Vec2i size) {
        // PNG rows top first; the read-back rows are bottom-up.
        const size_t stride = static_cast<size_t>(size.x) * 4;
        std::vector<u8> topDown(pixels.size());
        for (i32 row = 0; row < size.y; ++row) {
            std::memcpy(topDown.data() + static_cast<size_t>(row) * stride,
                        pixels.data() + static_cast<size_t>(size.y - 1 - row) * stride, stride);
        }
        std::vector<u8> png;
        if (stbi_write_png_to_func(append_png_bytes, &png, size.x, size.y, 4, topDown.data(),
                                   KAVO_CAST(i32, stride)) == 0 ||
            png.empty()) {
            KAVO_LOG_ERROR("Error: Could not encode the screenshot as PNG");
            return;
        }
        // Assigning to a std::thread that is still joinable terminates the program, so the
        // previous copy is waited for. A slow one blocks the render thread here.
        joinClipboard();
        clipboardResult = false;
        // The lambda reaches writer and clipboardResult through this, so Impl must outlive the
        // thread. The result is read only after a join.
        clipboardThread = std::thread([this, png = std::move(png)] {
            set_thread_info("Screenshot clipboard", thread_role_other);
            clipboardResult = writer(png);
        });
    }
};

std::unique_ptr<PrintScreen> PrintScreen::New::create() { return std::make_unique<PrintScreen>(); }

PrintScreen::PrintScreen() : impl_(std::make_unique<Impl>()) {}

PrintScreen::~PrintScreen() { impl_->joinClipboard(); }

void PrintScreen::requestCapture(bool copyToClipboard) {
    impl_->requested = true;
    impl_->copyToClipboard = copyToClipboard;
}

void PrintScreen::update(Vec2i renderSize) {
    Impl& d = *impl_;
    // Release the capture held during the last frame.
    if (d.held) {
        d.held = false;
        d.heldSize = Vec2i{0, 0};
        // Swapping with an empty vector gives the memory back, where clear would keep the
        // capacity: a 1920x1080 capture takes 8,294,400 bytes.
        std::vector<u8>().swap(d.pixels);
        std::vector<u8>().swap(d.rgb);
    }
    // Read back the capture rendered during the last frame.
    if (d.target.isValid()) {
        if (!d.shown) {
            // finishFrame has not run for that frame, so the target is still bound.
            d.target.unbind();
        }
        const Vec2i size = d.targetTexture.getSize();
        d.pixels.resize(static_cast<size_t>(size.x) * static_cast<size_t>(size.y) * 4);
        d.targetTexture.downloadRgba8(Slice<u8>{d.pixels.data(), KAVO_CAST(i32, d.pixels.size())});
        if (d.targetCopiesToClipboard) {
            d.copyToClipboardOnce(size);
        }
        d.held = true;
        d.heldSize = size;
        d.target = RenderTarget();
        d.targetTexture = Texture();
        d.shown = false;
    }
    // Start a requested capture: the rest of this frame renders into it.
    if (d.requested) {
        // Cleared before anything can fail, so a request whose target cannot be created is dropped
        // and not retried every frame.
        d.requested = false;
        if (renderSize.x > 0 && renderSize.y > 0) {
            d.targetTexture = Texture::create(renderSize, TextureKind::Tex2d, TextureFormat::RGBA,
                                              TextureFilter::Linear, TextureWrap::ClampToEdge);
            if (d.targetTexture.isValid()) {
                d.target = RenderTarget::create(d.targetTexture, 0, TextureFormat::DepthStencil);
            }
            if (d.target.isValid()) {
                d.targetCopiesToClipboard = d.copyToClipboard;
                d.target.bind();
            } else {
                KAVO_LOG_ERROR("Error: Could not create the screenshot target of %dx%d", renderSize.x, renderSize.y);
                d.targetTexture = Texture();
            }
        }
    }
}

void PrintScreen::finishFrame(bool show) {
    Impl& d = *impl_;
    if (!d.target.isValid() || d.shown) {
        return;
    }
    // Unbinding comes first because the blit below asks for the current draw framebuffer, which
    // would otherwise be the capture target itself.
    d.target.unbind();
    if (show) {
        d.target.getFbo()->blitTo(gl_get_draw_framebuffer(), d.targetTexture.getSize());
    }
    // Set even when show is false: it tells update that the target is already unbound, and it
    // makes a second call return early.
    d.shown = true;
}

bool PrintScreen::getCaptureRgb(const u8** data, i32* size, i32* width, i32* height) {
    Impl& d = *impl_;
    if (!d.held || d.pixels.empty()) {
        return false;
    }
    d.rgb = rgba_bottom_up_to_rgb_top_down(d.pixels.data(), d.heldSize.x, d.heldSize.y);
    *data = d.rgb.data();
    *size = KAVO_CAST(i32, d.rgb.size());
    *width = d.heldSize.x;
    *height = d.heldSize.y;
    return true;
}

bool PrintScreen::isHeld() const { return impl_->held; }

// Stays true after finishFrame has unbound the target, until the next update reads it back.
bool PrintScreen::isRendering() const { return impl_->target.isValid(); }

void PrintScreen::setClipboardWriter(ClipboardWriter writer) {
    impl_->joinClipboard();
    impl_->writer = std::move(writer);
}

bool PrintScreen::waitForClipboard() {
    impl_->joinClipboard();
    return impl_->clipboardResult;
}

} // namespace Kavo
