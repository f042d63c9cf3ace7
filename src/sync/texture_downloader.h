#pragma once
// Kavo::TextureDownloader: reads a rendered texture back into CPU memory
// every frame without stalling the render thread. update() converts the
// texture on the render thread into one of eight layouts; the "Texture
// download" thread, on a shared GL context, reads the previous conversion
// into a ring of five pixel-pack buffers and publishes the newest complete
// image, which the next update offers. An image is offered three updates
// after its conversion at the earliest and stays valid until the next update.
//
//   value layout   target format  target size                rows
//   0     Source   source's       source size                top first
//   1     Uyvy     RGBA           (w / 2, h)  U Y0 V Y1      top first
//   2     Rgb      RGB            source size                top first
//   3     V210     RGBA8UI        (ceil(w / 48) x 32, h)     top first
//   4     Rgba     RGBA           source size                top first
//   5     Argb     RGBA           source size                top first
//   6     Bgra     RGBA           source size                top first
//   7     CopyRgb  RGB            source size                as in GL
// Uyvy and V210 use the colour format (0 BT.601 limited, 1 BT.601 full,
// 2 BT.709 limited, 3 BT.709 full). V210 runs on core GLSL on every GPU.

#include <memory>

#include "graphics/texture/texture.h"
#include "sync/image_transfer_host.h"

namespace Kavo {

enum class TextureDownloadFormat : i32 {
    Source = 0,
    Uyvy = 1,
    Rgb = 2,
    V210 = 3,
    Rgba = 4,
    Argb = 5,
    Bgra = 6,
    CopyRgb = 7,
};

struct DownloadedImage {
    const u8* data = nullptr;
    i64 size = 0;
};

class TextureDownloader {
public:
    // Render thread. A shared context that cannot be made ends the process.
    static TextureDownloader create(ImageTransferHost* engine);
    TextureDownloader();
    ~TextureDownloader();
    TextureDownloader(TextureDownloader&&) noexcept;
    TextureDownloader& operator=(TextureDownloader&&) noexcept;

    bool isValid() const { return impl != nullptr; }
    // Converts the texture and hands the previous conversion to the download
    // thread; true when an image is on offer. A new size, source format or
    // layout restarts the thread.
    bool update(Texture texture, TextureDownloadFormat format, i32 colorFormat);
    DownloadedImage getDownloadedImage();
    Vec2i getDownloadedImageSize();
    // The next image is offered only after five more downloads.
    void releaseDownloadedImage();

    // Target size of a layout for a source size (an invalid layout ends the process).
    static Vec2i targetSize(Vec2i source, TextureDownloadFormat format);

    struct Impl;

private:
    std::unique_ptr<Impl> impl;
};

} // namespace Kavo
