// The encoder-test capture on real GL: the plasma generator renders an
// animated picture of the configured size; a generator change restarts the
// count; the warehouse shows its frame numbers as the digit glyphs say; a
// Shadertoy code fetched off the render thread renders its pixels, and code
// that does not compile or cannot be had renders nothing; the sync thread
// ticks the frame signal while enabled.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <thread>

#include "capture_test_support.h"
#include "modules/video_capture/video_capture_encoder_test.h"
#include "modules/video_capture/video_capture_factory.h"

namespace Kavo {
namespace {

// Drives the encoder-test capture one update at a time and judges it by its frame count and by
// pixels read back from its texture. The fixture keeps a single stream in the settings; tests
// change it through input(), and the next update acts on the change. Expected pixels are worked
// out on the CPU, by glyph_cell_lit for the digits and by a formula for the shader. The Shadertoy
// tests install their own fetch before they create a capture, so the code comes from the test and
// arrives when the test lets it.
class EncoderTestCaptureTest : public test::GlCaptureTest {
protected:
    void SetUp() override {
        Config::PanoramaVideoStream stream;
        stream.id = 9;
        stream.type = Config::PanoramaVideoStreamType::video;
        stream.typeData.video.capture.impl = Config::PanoramaVideoStreamCaptureVideoType::encoder_test;
        stream.typeData.video.capture.implData.encoder_test.size_px = {64, 32};
        // push_back stores a copy, so later changes must go through stream() or input(); the local
        // is filled in completely before this line.
        settings.streams.push_back(stream);
    }
    // Refers into the vector: adding another stream while a test holds this reference could leave
    // it dangling.
    Config::PanoramaVideoStream& stream() { return settings.streams[0]; }
    Config::PanoramaVideoStreamCaptureVideoEncoderTest& input() {
        return stream().typeData.video.capture.implData.encoder_test;
    }
    std::vector<u8> picture(VideoCaptureBase& capture) {
        return test::read_rgba(
            capture.getImageTransfer(&stream())->getTexture(stream().typeData.video.image_transfer, false));
    }
    Config::PanoramaVideoSettings settings;
    // A fixed interval of 1/30 s with the time left at 0, so results do not depend on how fast the
    // machine runs the updates.
    CaptureUpdateParams frame{1.0 / 30.0, 0.0, nullptr};
};

TEST_F(EncoderTestCaptureTest, PlasmaAnimatesAndAGeneratorChangeRestartsTheCount) {
    auto capture = instance_video_capture(&engine, stream().id, &owner, settings);
    ASSERT_NE(capture, nullptr);
    EXPECT_STREQ(capture->getName(), "Encoder Test");
    // The cast to reach getFrameNumber() is valid only because SetUp chose encoder_test, which
    // makes the factory build this type.
    auto& generator = *static_cast<VideoCaptureEncoderTest*>(capture.get());

    capture->update(frame, &stream());
    EXPECT_EQ(generator.getFrameNumber(), 1);
    EXPECT_EQ(stream().typeData.video.width, 64);
    EXPECT_EQ(stream().typeData.video.height, 32);
    const std::vector<u8> first = picture(*capture);
    ASSERT_EQ(first.size(), 64u * 32u * 4u);
    // Packs red, green and blue into one number per pixel, leaving alpha out, so the set's size is
    // the count of distinct colours among the 2048 pixels.
    std::set<u32> colours;
    for (size_t i = 0; i < first.size(); i += 4) {
        colours.insert(u32(first[i]) << 16 | u32(first[i + 1]) << 8 | first[i + 2]);
    }
    EXPECT_GT(colours.size(), 50u) << "a plasma, not a flat picture";
    // Thirty updates of 1/30 s move the generator on by about one second before the pictures are
    // compared.
    for (i32 i = 0; i < 30; ++i) {
        capture->update(frame, &stream());
    }
    EXPECT_NE(picture(*capture), first) << "the picture moves with the generator time";

    input().size_px = {40, 20}; // the texture follows the size on the next update
    capture->update(frame, &stream());
    EXPECT_EQ(stream().typeData.video.width, 40);
    EXPECT_EQ(capture->getImageTransfer(&stream())->getSize().y, 20);

    input().generator_type = Config::GeneratorType::shadertoy; // rebuilt once: the count starts again
    input().shadertoy_id.clear();                              // no code: renders nothing
    capture->update(frame, &stream());
    EXPECT_EQ(generator.getFrameNumber(), 0);
    input().generator_type = Config::GeneratorType::plasma;
    capture->update(frame, &stream());
    // 32 plasma frames came before the switch (1 + 30 + 1), so a count that had been kept would
    // read 33 here.
    EXPECT_EQ(generator.getFrameNumber(), 1);
}

// The frame-number glyphs: 3 by 5 cells, bit (2 - x) + 3y of the digit's mask
// lit, y upwards.
bool glyph_cell_lit(i32 number, i32 cellX, i32 cellY) {
    static const i32 masks[10] = {31599, 9362, 29671, 29391, 23497, 31183, 31215, 29257, 31727, 31695};
    for (i32 i = 0; i < 8; ++i) {
        // Stops at leading zeros, but not at the first digit, so that number 0 still shows one
        // "0".
        if (i > 0 && number == 0) {
            return false;
        }
        // Digits run from the right, each 3 cells wide with a 1-cell gap: the units start at cell
        // 28, the tens at 24, the eighth digit at 0. For number 10, cell 24 gives x = -4 on the
        // first pass, then number becomes 1 and x = 0, so it belongs to the "1". Gap cells such as
        // 27 match no digit and end up unlit.
        const i32 x = cellX - (28 - 4 * i);
        if (x >= 0 && x <= 2) {
            return (masks[number % 10] >> ((2 - x) + 3 * cellY) & 1) != 0;
        }
        number /= 10;
    }
    return false;
}

TEST_F(EncoderTestCaptureTest, WarehouseShowsEachFrameNumberInRedAtTheTopRight) {
    input().generator_type = Config::GeneratorType::warehouse;
    input().size_px = {240, 120}; // cells of 2 by 2 pixels from (174, 106)
    input().warehouse_show_frame_number = true;
    // Noise is off because the digit cells are compared with exact red below.
    input().warehouse_noise = 0.0f;
    VideoCaptureEncoderTest capture(&engine, &stream());
    std::vector<u8> previous;
    // 0 to 11 takes in the lone zero, each single digit and the step to two digits.
    for (i32 number = 0; number <= 11; ++number) {
        SCOPED_TRACE(number);
        capture.update(frame, &stream());
        ASSERT_EQ(capture.getFrameNumber(), number + 1) << "the frame shows the count from before it";
        const std::vector<u8> pixels = picture(capture);
        ASSERT_EQ(pixels.size(), 240u * 120u * 4u);
        i32 mismatches = 0;
        for (i32 cy = 0; cy < 5; ++cy) {
            for (i32 cx = 0; cx < 31; ++cx) {
                // Samples one pixel per cell, the second in both directions. Cell (24, 0) is pixel
                // (223, 107), at byte (107 * 240 + 223) * 4 = 103612.
                const size_t at = (static_cast<size_t>(106 + cy * 2 + 1) * 240 + (174 + cx * 2 + 1)) * 4;
                const bool red = pixels[at] == 255 && pixels[at + 1] == 0 && pixels[at + 2] == 0;
                // Unlit cells count too: red in a gap or in place of a leading zero is a mismatch.
                mismatches += red != glyph_cell_lit(number, cx, cy) ? 1 : 0;
            }
        }
        EXPECT_EQ(mismatches, 0);
        if (number == 0) {
            std::set<u32> colours;
            for (size_t i = 0; i < pixels.size(); i += 4) {
                colours.insert(u32(pixels[i]) << 16 | u32(pixels[i + 1]) << 8 | pixels[i + 2]);
            }
            EXPECT_GT(colours.size(), 100u) << "a lit corridor, not a flat picture";
        } else {
            EXPECT_NE(pixels, previous) << "the corridor moves";
        }
        previous = pixels;
    }
}

// A fetch the test answers when it wants to.
struct HeldFetch {
    // Must stay declared before code, whose initialiser takes the future from it.
    std::promise<std::string> answer;
    // A shared future can be read repeatedly, so an unwanted second fetch shows in calls instead
    // of throwing on get().
    std::shared_future<std::string> code{answer.get_future().share()};
    std::atomic<i32> calls{0};
    ShadertoyFetch function() {
        // Holds a pointer to this object, so a HeldFetch must outlive the fetches made through it;
        // get() blocks the calling thread until the test sets the answer.
        return [this](const std::string& id, std::string* out) {
            ++calls;
            EXPECT_EQ(id, "abc123");
            *out = code.get();
            return !out->empty();
        };
    }
};

class ShadertoyTest : public EncoderTestCaptureTest {
protected:
    void SetUp() override {
        // The base goes first: it adds the stream that input() refers to.
        EncoderTestCaptureTest::SetUp();
        input().generator_type = Config::GeneratorType::shadertoy;
        input().shadertoy_id = "abc123";
        input().size_px = {48, 24};
    }
    // The installed fetch refers to locals of the finished test body, so it must not stay in place
    // for a later test to call.
    void TearDown() override { set_shadertoy_fetch(nullptr); }
    // Updates until the generator renders; false when nothing rendered within 30 s.
    bool updateUntilRendered(VideoCaptureEncoderTest& capture) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            capture.update(frame, &stream());
            // Returns straight after the first rendered frame, which lets the caller know which
            // frame its next update draws.
            if (capture.getFrameNumber() > 0) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
};

TEST_F(ShadertoyTest, CodeFetchedOffTheRenderThreadRendersItsPixelsRowsFromTheTop) {
    HeldFetch fetch;
    set_shadertoy_fetch(fetch.function());
    VideoCaptureEncoderTest capture(&engine, &stream());
    // If update() ran the fetch itself, this loop would block forever, as the answer is set only
    // after it.
    for (i32 i = 0; i < 5; ++i) { // the fetch is held: frames go on, nothing is drawn
        capture.update(frame, &stream());
    }
    EXPECT_EQ(capture.getFrameNumber(), 0);
    fetch.answer.set_value("void mainImage(out vec4 c, in vec2 p) {\n"
                           "    c = vec4(p.x / iResolution.x, p.y / iResolution.y, float(iFrame) / 255.0, 1.0);\n"
                           "}\n");
    ASSERT_TRUE(updateUntilRendered(capture)) << "the fetched code never rendered";
    EXPECT_EQ(fetch.calls.load(), 1);
    capture.update(frame, &stream()); // frame 1
    const std::vector<u8> pixels = picture(capture);
    ASSERT_EQ(pixels.size(), 48u * 24u * 4u);
    i32 worst = 0;
    for (i32 row = 0; row < 24; ++row) {
        for (i32 x = 0; x < 48; ++x) {
            const u8* p = &pixels[(static_cast<size_t>(row) * 48 + x) * 4];
            // Pixel centres lie at half steps: column 0 expects red 0.5 / 48 * 255 = 2.7. Row 0 is
            // the top of the picture, where p.y is largest, so it expects green 23.5 / 24 * 255 =
            // 249.7. Blue is iFrame itself, here 1.
            const r32 expected[3] = {(x + 0.5f) / 48.0f * 255.0f, (24 - row - 0.5f) / 24.0f * 255.0f, 1.0f};
            for (i32 c = 0; c < 3; ++c) {
                // Adding 0.5 before the cut to an integer rounds the difference, so the limit of 1
                // below admits anything under 1.5.
                worst = std::max(worst, static_cast<i32>(std::abs(p[c] - expected[c]) + 0.5f));
            }
        }
    }
    EXPECT_LE(worst, 1) << "pixels differ from the CPU reference";
}

TEST_F(ShadertoyTest, CodeThatDoesNotCompileOrCannotBeFetchedRendersNothing) {
    const char* answers[] = {
        "void mainImage(out vec4 c, in vec2 p) { c = vec4(iDate.x); }", // an input that is not provided
        "this is not GLSL",
        "", // the fetch fails
    };
    for (const char* code : answers) {
        SCOPED_TRACE(code);
        std::atomic<bool> answered{false};
        set_shadertoy_fetch([&](const std::string&, std::string* out) {
            *out = code;
            // Set after the code is stored, yet before the fetch has returned, so the capture may
            // not have the result when the test sees this flag.
            answered = true;
            return !out->empty();
        });
        VideoCaptureEncoderTest capture(&engine, &stream());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!answered && std::chrono::steady_clock::now() < deadline) {
            capture.update(frame, &stream());
        }
        ASSERT_TRUE(answered) << "the fetch was never called";
        // Gives the capture further updates, spaced in time, to receive the answer and try to
        // compile it; checking at once could pass before the code was even looked at.
        for (i32 i = 0; i < 20; ++i) {
            capture.update(frame, &stream());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(capture.getFrameNumber(), 0);
    }
}

TEST_F(EncoderTestCaptureTest, SyncTicksWhileEnabled) {
    input().enable_sync = true;
    input().sync_framerate = 1e9f; // clamped to 16000 per second
    VideoCaptureEncoderTest capture(&engine, &stream());
    capture.update(frame, &stream());
    ImageTransferApi* transfer = capture.getImageTransfer(&stream());
    NewFrameSignal* signal = transfer->getNewFrameSignal();
    ASSERT_NE(signal, nullptr);
    {
        std::unique_lock<std::mutex> lock(signal->mutex);
        // The predicate is tested before waiting, so ticks that came before this point count as
        // well. At 16000 per second, 20 ticks take about 1.25 ms.
        ASSERT_TRUE(signal->condition.wait_for(lock, std::chrono::seconds(30), [&] { return signal->count >= 20; }))
            << "no sync ticks within 30 s";
    }
    EXPECT_GE(transfer->takeNewFrameCount(), 20);

    input().enable_sync = false; // the thread ends within this update
    capture.update(frame, &stream());
    // Discards ticks made since the last take, up to the end of the thread; only then does a count
    // of 0 show that the ticking has stopped.
    transfer->takeNewFrameCount();
    EXPECT_EQ(transfer->takeNewFrameCount(), 0);
}

} // namespace
} // namespace Kavo
