// Screenshots on the headless GL context. A render target stands for the
// window's framebuffer; each "frame" is the service's update, drawing into
// whatever is bound, then finishFrame.

#include <gtest/gtest.h>
#include <stb/stb_image.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gl_test_env.h"
#include "graphics/gl/gl_api.h"
#include "graphics/target/target.h"
#include "graphics/print_screen/print_screen.h"

namespace Kavo {
namespace {

// Drives the screenshot service through whole frames and checks what reaches the window, the held
// capture and the clipboard. The fixture binds a small render target as the window, and its
// frame() runs update, drawing and finishFrame in that order, since update decides where the
// drawing goes. A request made after one frame is rendered in the next and held in the one after,
// so the tests count frames to reach a state. The clipboard writer stores each PNG in the fixture;
// the tests wait for the copy before they look at it.
constexpr u8 kRed[4] = {255, 0, 0, 255};
constexpr u8 kGreen[4] = {0, 255, 0, 255};
constexpr u8 kBlue[4] = {0, 0, 255, 255};

// Fills rows fromRow up to, but not including, toRow of whatever framebuffer is bound. The scissor
// box limits glClear to them; GL counts rows from the bottom, so row 0 is the lowest. The scissor
// test is switched off again, or later clears would stay cut to this box.
void clear_rows(i32 fromRow, i32 toRow, i32 width, const u8 colour[4]) {
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, fromRow, width, toRow - fromRow);
    glClearColor(colour[0] / 255.0f, colour[1] / 255.0f, colour[2] / 255.0f, colour[3] / 255.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
}

// Four bytes a texel, bottom row first as GL stores them: the 3 x 2 window gives 24 bytes, the
// green row in bytes 0 to 11.
std::vector<u8> read_rgba(Texture t) {
    std::vector<u8> out(static_cast<size_t>(t.getWidth()) * t.getHeight() * 4);
    t.download({out.data(), static_cast<i32>(out.size())});
    return out;
}

class PrintScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        KAVO_REQUIRE_GL();
        windowColour = Texture::create(size, TextureKind::Tex2d, TextureFormat::RGBA, TextureFilter::Nearest,
                                       TextureWrap::ClampToEdge);
        window = RenderTarget::create(windowColour, 0, TextureFormat::DepthStencil);
        ASSERT_TRUE(window.isValid());
        window.bind();
        // Blue appears in no frame, so a window that was never drawn to can't pass for a red and
        // green one.
        clear_rows(0, size.y, size.x, kBlue);
        // The writer reads writerResult when it is called, so a test can make the copy fail after
        // SetUp. The PNG is stored even then, which makes clipboard.size() the number of attempts.
        screen.setClipboardWriter([this](const std::vector<u8>& png) {
            clipboard.push_back(png);
            return writerResult;
        });
    }
    // GoogleTest runs TearDown even when SetUp stopped at a failed assertion, so the window may
    // not exist here.
    void TearDown() override {
        if (window.isValid()) {
            window.unbind();
        }
    }

    // One frame: the update, then the scene: the bottom row green, the rest red.
    void frame() {
        screen.update(size);
        // Red covers everything first and green then overwrites row 0; the other way round the
        // green row would be lost.
        clear_rows(0, size.y, size.x, kRed);
        clear_rows(0, 1, size.x, kGreen);
        screen.finishFrame(true);
    }

    // Three pixels make an RGB row of 9 bytes, no multiple of 4, so row padding left in the
    // capture would show in its size and offsets.
    Vec2i size{3, 2};
    Texture windowColour;
    RenderTarget window;
    PrintScreen screen;
    std::vector<std::vector<u8>> clipboard;
    bool writerResult = true;
};

TEST_F(PrintScreenTest, CaptureTimelineAndRowOrder) {
    frame(); // N: the shortcut asks after the update
    screen.requestCapture(true);
    EXPECT_FALSE(screen.isRendering());

    frame(); // N + 1: rendered into the capture target, then shown on the window
    EXPECT_FALSE(screen.isHeld());
    const u8* data = nullptr;
    i32 bytes = 0, width = 0, height = 0;
    EXPECT_FALSE(screen.getCaptureRgb(&data, &bytes, &width, &height));
    // The first texel is the bottom left one (green), the last the top right one (red).
    const std::vector<u8> shown = read_rgba(windowColour);
    EXPECT_EQ(std::vector<u8>(shown.begin(), shown.begin() + 4), std::vector<u8>(kGreen, kGreen + 4));
    EXPECT_EQ(std::vector<u8>(shown.end() - 4, shown.end()), std::vector<u8>(kRed, kRed + 4))
        << "the captured frame reaches the window";

    frame(); // N + 2: held, top row first
    ASSERT_TRUE(screen.isHeld());
    ASSERT_TRUE(screen.getCaptureRgb(&data, &bytes, &width, &height));
    EXPECT_EQ(width, 3);
    EXPECT_EQ(height, 2);
    // 3 x 2 pixels of 3 bytes. The second row starts at byte 9, and finding green there shows that
    // the rows were turned over from GL's order.
    ASSERT_EQ(bytes, 18);
    EXPECT_EQ(std::vector<u8>(data, data + 3), (std::vector<u8>{255, 0, 0}));
    EXPECT_EQ(std::vector<u8>(data + 9, data + 12), (std::vector<u8>{0, 255, 0}));

    ASSERT_TRUE(screen.waitForClipboard());
    ASSERT_EQ(clipboard.size(), 1u);
    int w = 0, h = 0, n = 0;
    // Asking for 4 channels makes a decoded row 12 bytes whatever the file stores, so byte 12 is
    // the first pixel of the bottom row.
    stbi_uc* png = stbi_load_from_memory(clipboard[0].data(), static_cast<int>(clipboard[0].size()), &w, &h, &n, 4);
    ASSERT_NE(png, nullptr);
    EXPECT_EQ(w, 3);
    EXPECT_EQ(h, 2);
    EXPECT_EQ(std::vector<u8>(png, png + 4), std::vector<u8>(kRed, kRed + 4)) << "PNG rows are top first";
    EXPECT_EQ(std::vector<u8>(png + 12, png + 16), std::vector<u8>(kGreen, kGreen + 4));
    stbi_image_free(png);

    // The capture is held for one frame only, and its release must not send a second copy.
    frame(); // N + 3: released
    EXPECT_FALSE(screen.isHeld());
    EXPECT_FALSE(screen.getCaptureRgb(&data, &bytes, &width, &height));
    EXPECT_EQ(clipboard.size(), 1u);
}

TEST_F(PrintScreenTest, RequestsCollapseAndFollowTheLastClipboardFlag) {
    struct Case {
        const char* name;
        std::vector<bool> flags; // requests made in one frame
        size_t clipboardCopies;
    };
    const Case cases[] = {
        {"no clipboard", {false}, 0},
        {"later flag wins (on)", {false, true}, 1},
        {"later flag wins (off)", {true, false}, 0},
    };
    // The cases share one service, so each has to end with its capture released and start with an
    // empty clipboard list.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clipboard.clear();
        for (bool flag : c.flags) {
            screen.requestCapture(flag);
        }
        // The first frame renders the capture, the second holds it. The third, below, would still
        // hold one if two requests had been queued instead of merged.
        frame();
        frame();
        const u8* data = nullptr;
        i32 bytes = 0, width = 0, height = 0;
        EXPECT_TRUE(screen.getCaptureRgb(&data, &bytes, &width, &height));
        frame();
        EXPECT_FALSE(screen.isHeld()) << "one capture only";
        screen.waitForClipboard();
        EXPECT_EQ(clipboard.size(), c.clipboardCopies);
    }
}

TEST_F(PrintScreenTest, EmptySizeDropsTheRequestAndAFailedCopyIsNotRepeated) {
    // An update with an empty size consumes the request, so the normal frame after it has nothing
    // left to capture.
    screen.requestCapture(true);
    screen.update(Vec2i{0, 0});
    EXPECT_FALSE(screen.isRendering());
    frame();
    EXPECT_FALSE(screen.isRendering()) << "the dropped request does not come back";

    writerResult = false;
    screen.requestCapture(true);
    frame();
    frame();
    EXPECT_FALSE(screen.waitForClipboard());
    EXPECT_TRUE(screen.isHeld()) << "a failed copy still holds the capture";
    // Two more frames give a retry the chance to happen; the list still has one entry, the failed
    // attempt.
    frame();
    frame();
    EXPECT_EQ(clipboard.size(), 1u);
}

TEST_F(PrintScreenTest, DefaultClipboardProgramReceivesThePng) {
    // A stand-in xclip first on PATH keeps its arguments and input.
    const std::string folder = test::make_temp_dir("print_screen");
    const std::string script = folder + "/xclip";
    // $0 is the script's own path, so the arguments and the input land beside it as xclip.args and
    // xclip.png.
    test::write_file(script, "#!/bin/sh\necho \"$@\" > \"$0.args\"\ncat > \"$0.png\"\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    const char* oldPath = std::getenv("PATH");
    // Copied before setenv, which may invalidate the pointer that getenv returned.
    const std::string savedPath = oldPath != nullptr ? oldPath : "";
    // The old PATH stays behind the new folder because the script itself needs cat.
    setenv("PATH", (folder + ":" + savedPath).c_str(), 1);

    // A service of its own, since the fixture's has its clipboard writer replaced.
    PrintScreen real;
    real.requestCapture(true);
    real.update(size);
    clear_rows(0, size.y, size.x, kGreen);
    real.finishFrame(true);
    real.update(size);
    const bool copied = real.waitForClipboard();
    // PATH is restored only once the copy has ended, yet before the assertion, which would leave
    // the test at once.
    setenv("PATH", savedPath.c_str(), 1);
    ASSERT_TRUE(copied);

    std::ifstream args(script + ".args");
    std::string line;
    std::getline(args, line);
    EXPECT_EQ(line, "-selection clipboard -t image/png");
    std::ifstream pngFile(script + ".png", std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    const std::vector<u8> png((std::istreambuf_iterator<char>(pngFile)), std::istreambuf_iterator<char>());
    int w = 0, h = 0, n = 0;
    stbi_uc* pixels = stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &w, &h, &n, 4);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(w, 3);
    EXPECT_EQ(std::vector<u8>(pixels, pixels + 4), std::vector<u8>(kGreen, kGreen + 4));
    stbi_image_free(pixels);
    std::filesystem::remove_all(folder);
}

TEST_F(PrintScreenTest, WideFormatsReadBackAsEightBitRgba) {
    // Zero and one are exact in both formats, so the two green texels must come back as exactly 8
    // bytes, with no rounding to allow for.
    for (TextureFormat format : {TextureFormat::RGBA16, TextureFormat::RGBA32}) {
        Texture wide = Texture::create(Vec2i{2, 1}, TextureKind::Tex2d, format, TextureFilter::Nearest,
                                       TextureWrap::ClampToEdge);
        RenderTarget target = RenderTarget::create(wide, 0, TextureFormat::DepthStencil);
        ASSERT_TRUE(target.isValid());
        target.bind();
        clear_rows(0, 1, 2, kGreen);
        target.unbind();
        std::vector<u8> bytes(8);
        wide.downloadRgba8({bytes.data(), 8});
        EXPECT_EQ(bytes, (std::vector<u8>{0, 255, 0, 255, 0, 255, 0, 255}));
    }
}

} // namespace
} // namespace Kavo
