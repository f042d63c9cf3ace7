// The operator's inputs in the running program: the input panel and its
// texture window, the transfer panels (filters, Bayer and Raw10 pictures,
// the hardware decoder) and a clone input following its source.

#include "operator_fixture.h"

namespace Kavo::test {
namespace {

// The input panel of a 2D video as the operator uses it: the "Input" header
// opened, the thumbnail hovered (a tooltip with the picture at full size),
// the "Texture" window toggled open and closed by its button, and "Save
// Texture" through the program's file dialog writing the picture; the panel's
// preview is let go once the panel no longer shows the input.
TEST_F(OperatorTest, InputPanelPreviewsWindowsAndSavesTheInputsTexture) {
    if (native_dialog_available()) {
        GTEST_SKIP() << "the desktop's file dialog would open";
    }
    startProbing();
    const Uuid uuid = addSelectedTestPictureVideo();
    PanoramaVideoPanelState* panel = nullptr;
    atRender([&] {
        auto* entity = dynamic_cast<PanoramaVideo*>(activeScene()->getRootEntity()->findByUuid(uuid));
        ASSERT_NE(entity, nullptr);
        panel = &entity->getPanelState();
    });
    ASSERT_NE(panel, nullptr);
    revealItem("Input");
    clickItem("Input");
    revealItem("Save Texture");
    atRender([&] {
        EXPECT_EQ(panel->previewTexture.getWidth(), 320) << "the open input's texture is the preview";
        EXPECT_EQ(panel->previewFramesLeft, PanoramaVideoPanelState::kPreviewFrames);
        EXPECT_FALSE(panel->showTextureWindow);
    });

    // Hovered, the thumbnail shows the picture at its own width in a tooltip.
    std::pair<ImVec2, ImVec2> thumbnail;
    atRender([&] {
        ASSERT_EQ(probed.count("Input/Texture"), 1u);
        thumbnail = probed["Input/Texture"];
    });
    EXPECT_NEAR(thumbnail.second.y - thumbnail.first.y, KavoGuiScale(40.0f), 1.0f);
    moveMouse((thumbnail.first.x + thumbnail.second.x) * 0.5f, (thumbnail.first.y + thumbnail.second.y) * 0.5f);
    step(2);
    atRender([&] {
        ImGuiWindow* tooltip = ImGui::FindWindowByName("##Tooltip_00");
        ASSERT_NE(tooltip, nullptr);
        EXPECT_TRUE(tooltip->Active || tooltip->WasActive);
        EXPECT_GE(tooltip->Size.x, 320.0f) << "the tooltip shows the whole 320-pixel picture";
    });
    moveMouse(thumbnail.second.x + 400.0f, thumbnail.second.y + 300.0f);
    step(2);

    // The window button opens the "Texture" window at the standard wide width
    // and closes it again.
    clickItem("Input/Texture Window");
    step(2);
    atRender([&] {
        EXPECT_TRUE(panel->showTextureWindow);
        ImGuiWindow* window = ImGui::FindWindowByName("Texture");
        ASSERT_NE(window, nullptr);
        EXPECT_TRUE(window->Active || window->WasActive);
        const r32 wide = KavoGuiWideWidth();
        EXPECT_NEAR(window->Size.x, wide + KavoGuiRowHeight(), 1.0f);
        EXPECT_NEAR(window->Size.y, wide * 180.0f / 320.0f + KavoGuiScale(50.0f), 1.0f);
    });
    clickItem("Input/Texture Window");
    step(2);
    atRender([&] { EXPECT_FALSE(panel->showTextureWindow); });

    // "Save Texture": the dialog belongs to this input while it is open; Ok
    // writes the picture (colour bars, top row first).
    clickItem("Save Texture");
    step(2);
    atRender([&] { EXPECT_EQ(panel->saveTextureStreamId, 1); });
    const std::string file = path("input.png");
    clickItem("FileDialog/Path");
    keyTap(kKeyA, kModControl);
    typeText(file);
    clickItem("FileDialog/Ok");
    step(3);
    atRender([&] { EXPECT_EQ(panel->saveTextureStreamId, -1); });
    int w = 0, h = 0, n = 0;
    u8* image = stbi_load(file.c_str(), &w, &h, &n, 4);
    ASSERT_NE(image, nullptr) << "no picture written to " << file;
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 180);
    // The seven bars fill the top two thirds of the picture: a row of them (a
    // sixth from the top) shows the second bar yellow and the last blue; a
    // row a sixth from the bottom is below them.
    const auto bars_in_row = [&](int y) {
        const u8* yellow = image + (static_cast<size_t>(y) * 320 + 320 * 3 / 14) * 4;
        const u8* blue = image + (static_cast<size_t>(y) * 320 + 320 * 13 / 14) * 4;
        return yellow[0] > 150 && yellow[1] > 150 && yellow[2] < 90 && blue[0] < 90 && blue[1] < 90 && blue[2] > 150;
    };
    EXPECT_TRUE(bars_in_row(30)) << "the saved picture has no colour bars at the top";
    EXPECT_FALSE(bars_in_row(149)) << "the saved picture is upside down";
    stbi_image_free(image);

    // The header closed: the preview goes once its frames have run out.
    clickItem("Input");
    step(PanoramaVideoPanelState::kPreviewFrames + 2);
    atRender([&] { EXPECT_FALSE(panel->previewTexture.isValid()); });
    stopProbing();
}

// The transfer panels of a 2D video's input as the operator uses them, with
// the pointer: "Filter" with "Apply Filter" hands the renderer the filtered
// picture and gives the input's own back when switched off; the drop
// detector (on by default, marking the still picture) switches off and on; frame
// group coherence switches on and off, its master chosen from the program's
// captures and back to the input itself.
TEST_F(OperatorTest, InputTransferPanelsFilterThePictureAndEditTheTransferSettings) {
    startProbing();
    const Uuid uuid = addSelectedTestPictureVideo();
    Config::ImageTransferSettings* settings = nullptr;
    Uuid captureUuid;
    atRender([&] {
        settings = &inputStream(uuid).typeData.video.image_transfer;
        captureUuid = video(uuid)->getVideoCapture(1)->getCaptureUuid();
    });
    ASSERT_NE(settings, nullptr);
    // Pictures compared without the test source's noise corner (the bottom
    // right quarter, either row order), which differs between any two pictures.
    const auto differingOutsideNoise = [](const Picture& a, const Picture& b) {
        const i32 w = a.size.x;
        const i32 h = a.size.y;
        return differingPixels(a, b, 0, 0, w * 3 / 4, 0, h) + differingPixels(a, b, 0, w * 3 / 4, w, h / 4, h * 3 / 4);
    };
    revealItem("Input");
    clickItem("Input");
    revealItem("Filter");
    atRender([&] {
        EXPECT_EQ(probed.count("Drop Detector"), 1u);
        EXPECT_EQ(probed.count("Frame Group Coherence"), 1u);
    });

    // The drop detector, on by default, marks the still test picture as
    // frozen once its timeout has passed: switched off, the input's picture
    // is its own from the next upload on.
    revealItem("Drop Detector");
    atRender([&] { EXPECT_GE(settings->black_frame_timeout_ms, 0.0f); });
    clickItem("Drop Detector");
    revealItem("Drop Detector/Enable");
    clickItem("Drop Detector/Enable");
    step(2);
    atRender([&] { EXPECT_LT(settings->black_frame_timeout_ms, 0.0f); });
    const Picture original = nextInputUpload(uuid);
    ASSERT_EQ(original.size.x, 320);
    clickItem("Drop Detector");

    // The filter: on, the renderer's picture is the filtered one (the bars'
    // edges softened, the size kept); off, the input's own texture again.
    EXPECT_FALSE(settings->apply_filter);
    clickItem("Filter");
    revealItem("Filter/Apply Filter");
    clickItem("Filter/Apply Filter");
    step(2);
    atRender([&] { EXPECT_TRUE(settings->apply_filter); });
    const Picture filtered = awaitInputPicture(uuid, [&](const Picture& p) { return p.name != original.name; });
    EXPECT_NE(filtered.name, original.name) << "the renderer is not handed the filtered picture";
    EXPECT_EQ(filtered.size, original.size);
    EXPECT_GT(differingOutsideNoise(filtered, original), 0u) << "the filter left the bars as they were";
    clickItem("Filter/Apply Filter");
    step(2);
    atRender([&] { EXPECT_FALSE(settings->apply_filter); });
    const Picture back = awaitInputPicture(uuid, [&](const Picture& p) { return p.name == original.name; });
    EXPECT_EQ(back.name, original.name) << "the input's own texture is not back";
    EXPECT_EQ(back.size, original.size);
    // The input's own picture again: the bars exactly as before the filter
    // (only the noise corner is new).
    EXPECT_EQ(differingOutsideNoise(back, original), 0u) << "the filter left a trace in the input's picture";
    clickItem("Filter");

    // The drop detector on again.
    revealItem("Drop Detector");
    clickItem("Drop Detector");
    revealItem("Drop Detector/Enable");
    clickItem("Drop Detector/Enable");
    step(2);
    atRender([&] { EXPECT_GE(settings->black_frame_timeout_ms, 0.0f); });
    clickItem("Drop Detector");

    // Frame group coherence: on, a master chosen from the program's captures
    // (here the input's own), then "(This camera is master)" again; off.
    revealItem("Frame Group Coherence");
    clickItem("Frame Group Coherence");
    revealItem("Frame Group Coherence/Enable");
    clickItem("Frame Group Coherence/Enable");
    step(2);
    atRender([&] {
        EXPECT_TRUE(settings->frame_group_coherence_active);
        EXPECT_TRUE(settings->frame_group_coherence_master_uuid.isNil());
    });
    revealItem("Master");
    clickItem("Master");
    step(2);
    std::string choice;
    atRender([&] {
        EXPECT_EQ(probed.count("Master/(This camera is master)"), 1u);
        for (const auto& entry : probed) {
            if (entry.first.rfind("Master/", 0) == 0 && entry.first != "Master/(This camera is master)") {
                choice = entry.first;
            }
        }
    });
    ASSERT_FALSE(choice.empty()) << "the master list holds none of the program's captures";
    clickItem(choice);
    step(2);
    atRender([&] { EXPECT_EQ(settings->frame_group_coherence_master_uuid, captureUuid); });
    clickItem("Master");
    step(2);
    clickItem("Master/(This camera is master)");
    step(2);
    atRender([&] { EXPECT_TRUE(settings->frame_group_coherence_master_uuid.isNil()); });
    clickItem("Frame Group Coherence/Enable");
    step(2);
    atRender([&] { EXPECT_FALSE(settings->frame_group_coherence_active); });

    stopProbing();
}

// The input of a 2D video playing a recording file (the program's playback
// clock loops it), the drop detector off: the looped pictures are the same
// and would be marked frozen.
Config::PanoramaVideoStream recording_input(const std::string& file, i32 width, i32 height) {
    Config::PanoramaVideoStream stream = input_of(Config::PanoramaVideoStreamCaptureVideoType::raw_recording, width, height);
    stream.typeData.video.capture.implData.raw_recording.recoring_path = file;
    stream.typeData.video.image_transfer.black_frame_timeout_ms = -1.0f;
    return stream;
}

constexpr u64 kMs = 1'000'000;

// An 8-bit Bayer input through the program: a recording of one mosaic, 64 x
// 48, whose left half lights only the samples at even columns of even rows
// and whose right half is mid grey (128) throughout. With the pointer: "Bayer
// Pattern" turns the lit samples from red (Type 1, R G / G B) into blue (Type
// 2, B G / G R); "Gamma" dragged to 1 takes the grey from 128^(1/2) back to
// 128; "HQ Debayering" switched off changes the demosaic only where the
// halves meet (both weightings agree on uniform areas).
TEST_F(OperatorTest, BayerTransferPanelSetsPatternGammaAndDebayering) {
    constexpr i32 w = 64;
    constexpr i32 h = 48;
    std::vector<u8> mosaic(static_cast<size_t>(w * h));
    for (i32 y = 0; y < h; ++y) {
        for (i32 x = 0; x < w; ++x) {
            mosaic[static_cast<size_t>(y * w + x)] = x >= w / 2 ? 128 : (x % 2 == 0 && y % 2 == 0 ? 255 : 0);
        }
    }
    const std::string file = path("bayer.qraw");
    std::vector<test::TestRecord> records;
    for (u64 i = 0; i < 30; ++i) {
        records.push_back({static_cast<i32>(VideoCaptureFormat::raw), w, h, 0, (1000 + 33 * i) * kMs, mosaic, {}, 1});
    }
    test::write_recording(file, records);
    startProbing();
    const Uuid uuid = addSelectedVideo(recording_input(file, w, h), "bayer",
                                       [](ImageTransferApi* transfer, const ImageTransferSettings&) {
                                           return transfer->getStatistics().receiving;
                                       });
    Config::ImageTransferSettings* settings = nullptr;
    atRender([&] { settings = &inputStream(uuid).typeData.video.image_transfer; });
    ASSERT_NE(settings, nullptr);
    // Colours inside the halves, away from the borders and the seam.
    const auto left = [](const Picture& p) { return p.at(12, h / 2); };
    const auto right = [](const Picture& p) { return p.at(52, h / 2); };
    const auto near = [](const u8* rgb, i32 r, i32 g, i32 b) {
        return std::abs(rgb[0] - r) <= 2 && std::abs(rgb[1] - g) <= 2 && std::abs(rgb[2] - b) <= 2;
    };
    revealItem("Input");
    clickItem("Input");
    revealItem("Bayer Pattern");
    atRender([&] {
        EXPECT_EQ(probed.count("Gamma"), 1u);
        EXPECT_EQ(probed.count("HQ Debayering"), 1u);
        EXPECT_EQ(settings->bayer_pattern, Config::BayerPattern::type1);
        EXPECT_FLOAT_EQ(settings->gamma, 2.0f);
        EXPECT_TRUE(settings->high_quality_debayering);
    });

    // Type 1: the lit samples are red; the grey is 128/255 to the power 1/2.
    const Picture red = nextInputUpload(uuid);
    ASSERT_EQ(red.size, (Vec2i{w, h}));
    const i32 grey2 = static_cast<i32>(std::lround(std::sqrt(128.0 / 255.0) * 255.0));
    EXPECT_TRUE(near(left(red), 255, 0, 0)) << "left half " << +left(red)[0] << " " << +left(red)[1] << " "
                                            << +left(red)[2];
    EXPECT_TRUE(near(right(red), grey2, grey2, grey2)) << "right half " << +right(red)[0];

    // Type 2: the same samples are blue.
    clickItem("Bayer Pattern");
    step(2);
    clickItem("Bayer Pattern/Type 2");
    step(2);
    atRender([&] { EXPECT_EQ(settings->bayer_pattern, Config::BayerPattern::type2); });
    const Picture blue = awaitInputPicture(uuid, [&](const Picture& p) { return near(left(p), 0, 0, 255); });
    EXPECT_TRUE(near(left(blue), 0, 0, 255)) << "left half " << +left(blue)[0] << " " << +left(blue)[1] << " "
                                             << +left(blue)[2];
    EXPECT_TRUE(near(right(blue), grey2, grey2, grey2));

    // Gamma dragged to its low end, 1: the grey is the samples' own.
    revealItem("Gamma");
    dragItem("Gamma", -600.0f);
    atRender([&] { EXPECT_FLOAT_EQ(settings->gamma, 1.0f); });
    const Picture linear = awaitInputPicture(uuid, [&](const Picture& p) { return near(right(p), 128, 128, 128); });
    EXPECT_TRUE(near(right(linear), 128, 128, 128)) << "right half " << +right(linear)[0];
    EXPECT_TRUE(near(left(linear), 0, 0, 255));

    // HQ debayering off: the seam between the halves changes, the insides
    // of the halves do not.
    const Picture hq = nextInputUpload(uuid);
    revealItem("HQ Debayering");
    clickItem("HQ Debayering");
    step(2);
    atRender([&] { EXPECT_FALSE(settings->high_quality_debayering); });
    nextInputUpload(uuid);
    const Picture bilinear = nextInputUpload(uuid);
    EXPECT_GT(differingPixels(hq, bilinear, 8, w / 2 - 3, w / 2 + 3, 4, h - 4), 0u) << "the seam is as it was";
    EXPECT_EQ(differingPixels(hq, bilinear, 2, 4, w / 2 - 4, 4, h - 4), 0u);
    EXPECT_EQ(differingPixels(hq, bilinear, 2, w / 2 + 4, w - 4, 4, h - 4), 0u);
    stopProbing();
}

// A 10-bit packed Bayer input through the program: the fake FLIR camera
// (its still picture, bytes (x + 3 y) & 0xff of every row, 64 x 48 pixels).
// With the pointer: "Gamma" of the curve, each "Shader Type" in turn (each
// maps the picture otherwise; the histogram type starts the gathering on the
// capture thread, the curve type again stops it) and "HQ Debayering".
TEST_F(OperatorTest, Raw10TransferPanelSwitchesShaderTypesAndDebayering) {
    test::FakeRuntimeScript fake = test::fake_spinnaker_script();
    ASSERT_TRUE(fake.loaded()) << "the fake camera runtime is not on the library path";
    fake.run("rate fps=30");
    fake.run("still value=1");
    fake.run("camera serial=210");
    constexpr i32 w = 64;
    constexpr i32 h = 48;
    Config::PanoramaVideoStream stream = input_of(Config::PanoramaVideoStreamCaptureVideoType::spinnaker, w, h);
    auto& camera = stream.typeData.video.capture.implData.spinnaker;
    camera.uuid = "210";
    camera.pixel_format = VideoCaptureFormat::raw10;
    camera.auto_connect = true;
    stream.typeData.video.image_transfer.black_frame_timeout_ms = -1.0f; // the still picture would be marked frozen
    startProbing();
    const Uuid uuid = addSelectedVideo(stream, "raw10", [](ImageTransferApi* transfer, const ImageTransferSettings&) {
        return dynamic_cast<ImageTransferRaw10*>(transfer) != nullptr && transfer->getStatistics().receiving;
    });
    Config::ImageTransferSettings* settings = nullptr;
    atRender([&] { settings = &inputStream(uuid).typeData.video.image_transfer; });
    ASSERT_NE(settings, nullptr);
    const auto histogram = [&] {
        ImageTransferRaw10::Histogram copy;
        atRender([&] { copy = dynamic_cast<ImageTransferRaw10*>(inputTransfer(uuid))->copyHistogram(); });
        return copy;
    };
    // Two pictures uploaded after a change: the second surely drawn with it.
    const auto afterChange = [&] {
        nextInputUpload(uuid);
        return nextInputUpload(uuid);
    };
    const auto chooseShaderType = [&](const char* type) {
        revealItem("Shader Type");
        clickItem("Shader Type");
        step(2);
        clickItem(std::string("Shader Type/") + type);
        step(2);
    };
    revealItem("Input");
    clickItem("Input");
    revealItem("Shader Type");
    atRender([&] {
        EXPECT_EQ(settings->raw10_color_mode, Config::Raw10ColorMode::curve);
        EXPECT_EQ(probed.count("Gamma"), 1u);
        EXPECT_EQ(probed.count("Curve P2"), 1u);
        EXPECT_EQ(probed.count("Bayer Pattern"), 0u) << "the 10-bit panel has no pattern selector";
    });
    const Picture curve = nextInputUpload(uuid);
    ASSERT_EQ(curve.size, (Vec2i{w, h}));
    ASSERT_EQ(differingPixels(curve, nextInputUpload(uuid)), 0u) << "the camera's picture is not still";
    EXPECT_FALSE(histogram().enabled);

    // The curve's gamma, 2 by default, dragged to 1: the lookup is rebuilt.
    revealItem("Gamma");
    dragItem("Gamma", -600.0f);
    atRender([&] { EXPECT_FLOAT_EQ(settings->gamma, 1.0f); });
    const Picture linear = afterChange();
    EXPECT_GT(differingPixels(curve, linear, 2), 0u) << "the gamma left the picture as it was";

    // Extended Reinhard: with a white luminance of 1 (the default) it leaves
    // the samples as the linear curve does; a whiter white darkens them.
    chooseShaderType("Extended Reinhart");
    atRender([&] {
        EXPECT_EQ(settings->raw10_color_mode, Config::Raw10ColorMode::reinhart);
        EXPECT_FLOAT_EQ(settings->raw10_einhart_max_l, 1.0f);
        EXPECT_EQ(probed.count("Max White Luminance"), 1u);
    });
    EXPECT_EQ(differingPixels(linear, afterChange(), 2), 0u);
    revealItem("Max White Luminance");
    dragItem("Max White Luminance", 200.0f);
    atRender([&] { EXPECT_GT(settings->raw10_einhart_max_l, 1.05f) << "the drag left the white as it was"; });
    const Picture reinhard = afterChange();
    EXPECT_GT(differingPixels(linear, reinhard, 2), 0u) << "the whiter white left the picture as it was";
    size_t darker = 0;
    for (size_t i = 0; i < linear.rgb.size(); ++i) {
        darker += reinhard.rgb[i] + 2 < linear.rgb[i] ? 1u : 0u;
    }
    EXPECT_GT(darker, 0u);
    for (size_t i = 0; i < linear.rgb.size(); ++i) {
        ASSERT_LE(reinhard.rgb[i], linear.rgb[i] + 1) << "a whiter white brightened byte " << i;
    }

    // The repeating range maps otherwise; its range dragged wider, otherwise again.
    chooseShaderType("Range Repeat");
    atRender([&] {
        EXPECT_EQ(settings->raw10_color_mode, Config::Raw10ColorMode::range_repeat);
        EXPECT_EQ(probed.count("Range"), 1u);
    });
    const Picture repeated = afterChange();
    EXPECT_GT(differingPixels(reinhard, repeated, 2), 0u) << "Range Repeat maps as Extended Reinhart does";
    i32 range = 0;
    atRender([&] { range = settings->raw10_range_repeat; });
    revealItem("Range");
    dragItem("Range", 40.0f);
    atRender([&] { EXPECT_GT(settings->raw10_range_repeat, range) << "the drag left the range as it was"; });
    const Picture widerRange = afterChange();
    EXPECT_GT(differingPixels(repeated, widerRange, 2), 0u) << "the range left the picture as it was";

    // The histogram type: the capture thread gathers the picture's samples
    // and the picture is equalised from them.
    chooseShaderType("Histogram");
    atRender([&] {
        EXPECT_EQ(settings->raw10_color_mode, Config::Raw10ColorMode::histogram);
        EXPECT_EQ(probed.count("RGB Histogram"), 1u);
    });
    afterChange();
    const Picture equalised = afterChange();
    const ImageTransferRaw10::Histogram gathered = histogram();
    EXPECT_TRUE(gathered.enabled);
    i64 samples = 0;
    for (const i32 count : gathered.bins[0]) {
        samples += count;
    }
    EXPECT_EQ(samples, static_cast<i64>(w) * h) << "every sample of the picture counted once";
    EXPECT_GT(differingPixels(widerRange, equalised, 2), 0u) << "the histogram type maps as the range does";

    // HQ debayering off changes the demosaic of this picture (edges
    // everywhere); the curve type again stops the gathering.
    revealItem("HQ Debayering");
    clickItem("HQ Debayering");
    step(2);
    atRender([&] { EXPECT_FALSE(settings->high_quality_debayering); });
    const Picture bilinear = afterChange();
    EXPECT_GT(differingPixels(equalised, bilinear, 2), 0u) << "the debayering left the picture as it was";
    chooseShaderType("Curve");
    atRender([&] { EXPECT_EQ(settings->raw10_color_mode, Config::Raw10ColorMode::curve); });
    afterChange();
    EXPECT_FALSE(histogram().enabled) << "the curve type left the gathering on";
    stopProbing();
}

// A Motion JPEG input decoded through the hardware-decoder transfer in the
// program: a recording of coded pictures (30 a second, looped). Its "HW
// Decoder" node, opened with the pointer, names the decoder's colour format;
// "Skip Frame" dragged up is kept in the input's settings and the decoder
// takes fewer of the recording's pictures from then on.
TEST_F(OperatorTest, HardwareDecoderPanelShowsTheColourFormatAndSkipsMotionJpegFrames) {
    const std::string clip = test::make_mjpeg_clip(path(""), "clip", "testsrc2=size=64x48:rate=30", 30,
                                                   "-pix_fmt yuvj420p -color_range pc -colorspace smpte170m");
    ASSERT_FALSE(clip.empty()) << "ffmpeg made no clip";
    const std::vector<std::vector<u8>> jpegs = test::split_jpeg_pictures(test::read_bytes(clip));
    ASSERT_EQ(jpegs.size(), 30u);
    const std::string file = path("mjpeg.qraw");
    std::vector<test::TestRecord> records;
    for (u64 i = 0; i < jpegs.size(); ++i) {
        records.push_back({static_cast<i32>(RawRecordingBlockKind::coded_mjpeg), 64, 48, 0, (1000 + 33 * i) * kMs,
                           jpegs[i], {}, 1});
    }
    test::write_recording(file, records);
    startProbing();
    const Uuid uuid = addSelectedVideo(recording_input(file, 64, 48), "mjpeg",
                                       [](ImageTransferApi* transfer, const ImageTransferSettings&) {
                                           auto* decoder = dynamic_cast<ImageTransferHwDecoder*>(transfer);
                                           return decoder != nullptr && decoder->getDecoderCounters().picturesDecoded > 0;
                                       });
    Config::ImageTransferSettings* settings = nullptr;
    std::string decoderName;
    atRender([&] {
        settings = &inputStream(uuid).typeData.video.image_transfer;
        decoderName = inputTransfer(uuid)->getFormatName();
    });
    ASSERT_NE(settings, nullptr);
    atRender([&] { EXPECT_EQ(settings->nvdec_codec, Config::NvdecCodec::m_j_p_e_g); });
    revealItem("Input");
    clickItem("Input");
    revealItem("HW Decoder");
    clickItem("HW Decoder");
    revealItem("HW Decoder/Skip Frame");

    // A JPEG is full range; its matrix is BT.601, which NVDEC does not read
    // from a JPEG (it falls back to BT.709).
    const std::string format =
        decoderName == "NVDEC" ? "YCbCr HD Full (BT.709)" : "YCbCr SD Full (BT.601)";
    atRender([&] {
        EXPECT_EQ(probed.count("HW Decoder/Color Format: " + format), 1u) << "decoder " << decoderName;
        EXPECT_EQ(settings->skip_frames, 0);
    });

    // Pictures the decoder shows per second of the recording: every picture
    // without skipping, one in (skip + 1) with it. Measured over two seconds
    // of playback each (the clock loops its one second).
    const auto picturesPerSecond = [&] {
        u64 shownBefore = 0;
        r64 played = 0.0;
        r64 last = 0.0;
        atRender([&] {
            shownBefore = dynamic_cast<ImageTransferHwDecoder*>(inputTransfer(uuid))->getDecoderCounters().picturesDecoded;
            last = engine.getPlaybackControls()->getTimes().positionSeconds;
        });
        for (int i = 0; i < 30000 && played < 2.0; ++i) { // a bound far above two seconds of frames
            step();
            atRender([&] {
                const PlaybackTimes times = engine.getPlaybackControls()->getTimes();
                r64 advance = times.positionSeconds - last;
                if (advance < 0.0) {
                    advance += times.endSeconds - times.startSeconds; // looped
                }
                played += advance;
                last = times.positionSeconds;
            });
        }
        u64 shown = 0;
        atRender([&] {
            shown = dynamic_cast<ImageTransferHwDecoder*>(inputTransfer(uuid))->getDecoderCounters().picturesDecoded;
        });
        EXPECT_GE(played, 2.0);
        return static_cast<r64>(shown - shownBefore) / played;
    };
    const r64 every = picturesPerSecond();
    EXPECT_GT(every, 5.0) << "the decoder shows too few of the recording's pictures";

    dragItem("HW Decoder/Skip Frame", 30.0f);
    i32 skip = 0;
    atRender([&] { skip = settings->skip_frames; });
    EXPECT_GE(skip, 2) << "the drag did not raise the skip count";
    atRender([&] {
        const Config::EntitySettings* saved = record(uuid);
        ASSERT_NE(saved, nullptr);
        EXPECT_EQ(saved->typeData.panorama_video.pv.streams.at(0).typeData.video.image_transfer.skip_frames, skip)
            << "the project's record of the input does not keep the count";
    });
    const r64 skipping = picturesPerSecond();
    EXPECT_GT(skipping, 0.0);
    EXPECT_LT(skipping, every * 0.6) << "skipping " << skip << ": " << skipping << " pictures a second, "
                                     << every << " without";
    stopProbing();
}

// Clone sync in the program: a stitched video whose input clones another
// stitched video's input takes the source's entity name, its camera view
// (keeping its own number) and its crop; the crop the operator drags in the
// source's input panel reaches the clone.
TEST_F(OperatorTest, CloneInputFollowsItsSourcesNameViewAndCropAsTheOperatorEditsThem) {
    startProbing();
    const Uuid source = generate_uuid();
    const Uuid copy = generate_uuid();
    const Uuid sourceStream = generate_uuid();
    atRender([&] {
        const auto stitched = [](const Uuid& uuid, const char* id, const Config::PanoramaVideoStream& stream,
                                 Config::CameraRigSettingsView view) {
            Config::EntitySettings video;
            video.uuid = uuid;
            video.id = id;
            video.type = Config::EntityType::panorama_video;
            Config::PanoramaVideoSettings& pv = video.typeData.panorama_video.pv;
            pv.type = Config::PanoramaVideoType::panorama_video_config;
            view.no = stream.id;
            pv.typeData.panorama_video_config.camera_rig.views.push_back(view);
            pv.streams.push_back(stream);
            return video;
        };
        Config::PanoramaVideoStream picture;
        picture.id = 1;
        picture.uuid = sourceStream;
        picture.name = "bars";
        picture.typeData.video.width = 320;
        picture.typeData.video.height = 180;
        picture.typeData.video.crop.left = 0.1f;
        picture.typeData.video.capture.impl = Config::PanoramaVideoStreamCaptureVideoType::gstreamer;
        auto& gst = picture.typeData.video.capture.implData.gstreamer;
        gst.gui_settings.type = Config::GstreamerType::pipeline;
        gst.use_nvdec = false;
        gst.pipeline = "videotestsrc pattern=0 is-live=true ! video/x-raw, width=320, height=180";
        Config::CameraRigSettingsView lens;
        lens.k = {1.5f, 0.1f, 0.0f, 0.0f, 0.0f};
        lens.position = Vec3{0.5f, 0.0f, 0.0f};
        activeScene()->addEntityFromSettings("", stitched(source, "source", picture, lens));

        Config::PanoramaVideoStream clone;
        clone.id = 2;
        clone.uuid = generate_uuid();
        clone.name = "own name";
        clone.typeData.video.width = 320;
        clone.typeData.video.height = 180;
        clone.typeData.video.capture.impl = Config::PanoramaVideoStreamCaptureVideoType::clone;
        auto& c = clone.typeData.video.capture.implData.clone;
        c.clone_stream = uuid_to_string(sourceStream);
        c.sync_calibration = true;
        c.sync_crop_and_vignetting = true;
        c.sync_stream_name_from_zirodava = true;
        c.use_texture = true;
        activeScene()->addEntityFromSettings("", stitched(copy, "copy", clone, Config::CameraRigSettingsView{}));
    });
    step(2);
    const auto settings = [&](const Uuid& uuid) -> Config::PanoramaVideoSettings& {
        auto* entity = dynamic_cast<PanoramaVideo*>(activeScene()->getRootEntity()->findByUuid(uuid));
        KAVO_ASSERT(entity != nullptr);
        return *entity->getPanoramaVideoSettings();
    };
    const auto cloneStream = [&]() -> Config::PanoramaVideoStream& { return settings(copy).streams.at(0); };
    const auto sourceCrop = [&] { return settings(source).streams.at(0).typeData.video.crop.left; };
    bool synced = false;
    for (int i = 0; i < 600 && !synced; ++i) { // a bound on frames far above the one a sync takes
        step();
        atRender([&] { synced = cloneStream().name == "source"; });
    }
    ASSERT_TRUE(synced) << "the clone never took its source's name";
    atRender([&] {
        EXPECT_FLOAT_EQ(cloneStream().typeData.video.crop.left, 0.1f);
        const auto& views = settings(copy).typeData.panorama_video_config.camera_rig.views;
        ASSERT_EQ(views.size(), 1u);
        EXPECT_EQ(views[0].no, 2) << "the clone's view keeps its number";
        ASSERT_EQ(views[0].k.size(), 5u);
        EXPECT_FLOAT_EQ(views[0].k[0], 1.5f);
        EXPECT_FLOAT_EQ(views[0].k[1], 0.1f);
        EXPECT_FLOAT_EQ(views[0].position.x, 0.5f);
        EXPECT_EQ(settings(source).streams.at(0).name, "bars") << "the source is left as it was";
    });

    // The source selected, its input's "Crop" node opened and its left
    // crop dragged: the clone follows.
    atRender([&] { activeScene()->setSelectedEntity(activeScene()->getRootEntity()->findByUuid(source)); });
    for (const char* node : {"Inputs", "Inputs/1", "Crop"}) {
        revealItem(node);
        clickItem(node);
    }
    revealItem("Crop/Left");
    dragItem("Crop/Left", 150.0f);
    r32 dragged = 0.0f;
    atRender([&] { dragged = sourceCrop(); });
    EXPECT_GT(dragged, 0.12f) << "the drag did not widen the source's crop";
    step(3);
    atRender([&] { EXPECT_FLOAT_EQ(cloneStream().typeData.video.crop.left, dragged); });
    stopProbing();
}

} // namespace
} // namespace Kavo::test
