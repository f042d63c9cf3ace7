#pragma once
// Kavo::PrintScreen: captures one rendered frame on request. The frame after
// the request renders into an offscreen target (bound by update); before the
// buffer swap the target is shown on the window (finishFrame); the next update
// reads it back as 8-bit RGBA, optionally hands it to the clipboard as PNG
// (once), and keeps it for that frame so plug-ins can fetch it as RGB; the
// update after that releases it.
//
// Frames: request in N, rendered in N + 1, held during N + 2, released at
// the start of N + 3. Render thread only (the clipboard program runs on a
// worker thread of its own).

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "math/vec.h"
#include "utils/types.h"

namespace Kavo {

class PrintScreen {
public:
    // Puts a PNG file's bytes on the clipboard; false on failure.
    using ClipboardWriter = std::function<bool(const std::vector<u8>& png)>;

    struct New {
        static std::unique_ptr<PrintScreen> create();
    };
    static std::unique_ptr<PrintScreen> create() { return New::create(); }
    PrintScreen();
    ~PrintScreen();
    PrintScreen(const PrintScreen&) = delete;
    PrintScreen& operator=(const PrintScreen&) = delete;

    // The capture starts at the next update; the later request's flag counts.
    void requestCapture(bool copyToClipboard);
    // Once per frame, before the frame renders. renderSize: the window's
    // render size; a request with a size that is not positive is dropped.
    void update(Vec2i renderSize);
    // Before the buffer swap: the capture target is unbound and, with `show`,
    // the frame rendered into it is copied to the framebuffer that was bound
    // when the capture started (the window's).
    void finishFrame(bool show);

    // Top-down RGB bytes of the held capture; false when none is held. The
    // pointer stays valid until the next update.
    bool getCaptureRgb(const u8** data, i32* size, i32* width, i32* height);
    bool isHeld() const;
    // Whether a capture target is bound for the frame being rendered.
    bool isRendering() const;

    // Replaces the clipboard program (tests); the default runs
    // `xclip -selection clipboard -t image/png` with the PNG on its input.
    void setClipboardWriter(ClipboardWriter writer);
    // Waits for a clipboard copy in progress; its result (true when none ran).
    bool waitForClipboard();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Rows of a bottom-up RGBA8 image, top row first, 3 bytes per pixel.
std::vector<u8> rgba_bottom_up_to_rgb_top_down(const u8* rgba, i32 width, i32 height);

} // namespace Kavo
