// The real program against pictures that are small on disk and large
// decoded: deep, bilevel and floating-point pictures, more pictures than the
// decoded-picture total allows, dome inspection pictures and recorded
// pictures past the bound of every decoded picture, and models whose buffers
// name one file many times or embed their data. What it holds and its peak
// stay within what the pictures and buffers cost, and each refusal is named
// once.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <GLFW/glfw3.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "config/kavo_settings.h"
#include "e2e/loopback_projects.h"
#include "kavo_zirodava/program_process.h"
#include "kavo_zirodava/project_files.h"
#include "processing/raw_recording/raw_recording_format.h"
#include "utils/temp_folder.h"

namespace Kavo::test {
namespace {

constexpr const char* kRenderLoopStarted = "Render loop started";

size_t count_of(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        ++n;
    }
    return n;
}

class DecodedPicturesTest : public TempFolderTest {
protected:
    struct Memory {
        long long peak = -1;
        long long held = -1;
        std::string log;
    };
    // Starts the program on a project of the entities and a last picture
    // that is no picture (with a small output that goes nowhere); once that
    // one is refused (pictures decode one after another, in order), its
    // peak and resident memory and its log, then ends it.
    Memory run(const std::string& name, std::vector<Config::EntitySettings> entities) {
        const std::string sentinel = path(name + "_sentinel.png");
        write_bytes(sentinel, {'n', 'o', 'n', 'e'});
        entities.push_back(image_entity(sentinel));
        const std::string project = path(name + ".qproj");
        write_project(project, entities, true);
        Program program(root(), {"--headless", "--project", project});
        Memory m;
        EXPECT_TRUE(program.awaitLog(kRenderLoopStarted)) << program.err();
        EXPECT_TRUE(program.awaitLog("Failed to load image: " + sentinel)) << program.log();
        m.peak = program.peakResidentBytes();
        m.held = program.residentBytes();
        m.log = program.log();
        program.signal(SIGTERM);
        EXPECT_EQ(program.waitExit(Program::kShutdownBound), 0) << program.err();
        return m;
    }
};

// A 16-bit PNG, a 1-bit PNG and a Radiance picture of 4096 x 4096 (64 MiB of
// RGBA each, from 2 KB to 2 MB on disk) as image entities: each is decoded
// row by row straight to 8 bits into its texture, so the program's peak
// rises less than half the picture's RGBA bytes above what it holds with
// the texture made (a whole decoded copy beside the texture, or a 16-bit or
// floating-point one, would be one to four times those bytes).
TEST_F(DecodedPicturesTest, DeepBilevelAndFloatingPointPicturesPeakLittleAboveWhatTheirTexturesHold) {
    constexpr u32 kSide = 4096;
    constexpr long long kRgbaBytes = 4ll * kSide * kSide;
    struct Case {
        std::string name;
        std::vector<u8> bytes;
    };
    const Case cases[] = {
        {"deep.png", zero_png(kSide, kSide, 16, 6)},
        {"bilevel.png", zero_png(kSide, kSide, 1, 0)},
        {"radiance.hdr", radiance_picture(kSide, kSide)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_bytes(path(c.name), c.bytes);
        const Memory m = run(c.name, {image_entity(path(c.name))});
        EXPECT_EQ(m.log.find("Failed to load image: " + path(c.name) + " ("), std::string::npos) << m.log;
        EXPECT_LT(m.peak - m.held, kRgbaBytes / 2)
            << "peak " << (m.peak >> 20) << " MiB, held " << (m.held >> 20) << " MiB after the load";
    }
}

// Twelve pictures of 2048 x 2048 (21 MiB each as a mipmapped texture)
// against a decoded-picture total of 64 MiB set in kavo.conf: three load, the
// other nine are refused, each named once with the total and where it is
// set, and the program holds about the total, not the twelve (256 MiB). What
// it holds is measured against a run without pictures, which ends sooner:
// the slack of 100 MiB covers what the program takes on meanwhile (about 50).
TEST_F(DecodedPicturesTest, PicturesPastTheDecodedPictureTotalAreRefusedAndNamedOnce) {
    const Memory plain = run("plain", {});
    std::vector<Config::EntitySettings> entities;
    std::vector<std::string> pictures;
    for (int i = 0; i < 12; ++i) {
        pictures.push_back(path("picture" + std::to_string(i) + ".png"));
        write_bytes(pictures.back(), zero_png(2048, 2048, 1, 0));
        entities.push_back(image_entity(pictures.back()));
    }
    Config::KavoSettings settings;
    settings.decoded_pictures_total_mib = 64;
    const std::string conf = Program::nextDataDir(root()) + "/kavo";
    std::filesystem::create_directories(conf);
    ASSERT_TRUE(settings.save((conf + "/kavo.conf").c_str(), true));
    const Memory m = run("pictures", entities);
    const std::string refusal = "(decoded pictures would hold 86 MiB, more than their total of 64 MiB "
                                "(decoded_pictures_total_mib in kavo.conf))";
    EXPECT_EQ(count_of(m.log, refusal), 9u) << m.log;
    for (const std::string& picture : pictures) {
        EXPECT_LE(count_of(m.log, "Failed to load image: " + picture + " "), 1u) << picture;
    }
    const long long heldRise = m.held - plain.held;
    EXPECT_LT(heldRise, (64ll << 20) + (100ll << 20))
        << "held " << (heldRise >> 20) << " MiB above a run without pictures (the total: 64 MiB)";
}

// The peak resident memory of the program started on a project of the
// entities (with a small output that goes nowhere) once its render loop has
// started, which comes after the project's models are loaded.
long long peak_with(const std::string& home, const std::string& name,
                    const std::vector<Config::EntitySettings>& entities) {
    const std::string project = home + "/" + name + ".qproj";
    write_project(project, entities, true);
    Program program(home, {"--headless", "--project", project});
    EXPECT_TRUE(program.awaitLog(kRenderLoopStarted)) << program.err() << program.log();
    const long long peak = program.peakResidentBytes();
    program.signal(SIGTERM);
    EXPECT_EQ(program.waitExit(Program::kShutdownBound), 0) << program.err();
    return peak;
}

// A model's buffers take what their files hold, once: a glTF whose 100
// buffers all name one 8 MiB file reads it once (100 reads held 800 MiB),
// and a buffer embedded as 64 MiB of base64 costs its text and its 48 MiB
// of data, no further copy of either (the parsers' copies held six times
// the text). Peaks against the same program with a plain triangle model.
TEST_F(DecodedPicturesTest, ModelBuffersTakeWhatTheirFilesHoldOnce) {
    const std::string models = path("models");
    std::filesystem::create_directories(models);
    const std::vector<u8> triangle = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,   0,  128, 63, 0, 0,
                                      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 128, 63, 0,   0,  0, 0};
    write_bytes(models + "/triangle.bin", triangle);
    std::ofstream(models + "/plain.gltf") << triangle_gltf("triangle.bin", "");
    const long long plainPeak = peak_with(root(), "plain", {gltf_entity(models + "/plain.gltf")});

    constexpr u64 kShared = u64{8} << 20;
    write_bytes(models + "/shared.bin", triangle);
    std::filesystem::resize_file(models + "/shared.bin", kShared);
    std::string extra;
    for (int i = 0; i < 100; ++i) {
        extra += R"(,{"byteLength":)" + std::to_string(kShared) + R"(,"uri":"shared.bin"})";
    }
    std::ofstream(models + "/shared.gltf") << triangle_gltf("shared.bin", "", kShared, extra);

    constexpr size_t kEmbedded = size_t{48} << 20;
    static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string base64;
    base64.reserve(kEmbedded / 3 * 4);
    for (size_t i = 0; i < triangle.size(); i += 3) {
        const u32 v = (u32{triangle[i]} << 16) | (u32{triangle[i + 1]} << 8) | triangle[i + 2];
        for (int shift : {18, 12, 6, 0}) {
            base64 += kDigits[(v >> shift) & 63];
        }
    }
    base64.resize(kEmbedded / 3 * 4, 'A');
    std::ofstream(models + "/embedded.gltf")
        << triangle_gltf("data:application/octet-stream;base64," + base64, "", kEmbedded);
    base64 = std::string();

    const long long sharedPeak = peak_with(root(), "shared", {gltf_entity(models + "/shared.gltf")});
    EXPECT_LT(sharedPeak - plainPeak, 60ll << 20)
        << "peak " << (sharedPeak >> 20) << " MiB against " << (plainPeak >> 20) << " MiB";
    const long long embeddedPeak = peak_with(root(), "embedded", {gltf_entity(models + "/embedded.gltf")});
    EXPECT_LT(embeddedPeak - plainPeak, (64ll + 48 + 40) << 20)
        << "peak " << (embeddedPeak >> 20) << " MiB against " << (plainPeak >> 20) << " MiB";
}

// The bounding box of the display's monitors, as the program's window sees them.
Vec2i desktop_of_the_display() {
    Vec2i size{0, 0};
    if (glfwInit() != GLFW_TRUE) {
        return size;
    }
    int count = 0;
    GLFWmonitor** monitors = glfwGetMonitors(&count);
    int x0 = INT_MAX, y0 = INT_MAX, x1 = INT_MIN, y1 = INT_MIN;
    for (int i = 0; i < count; ++i) {
        int x = 0, y = 0;
        glfwGetMonitorPos(monitors[i], &x, &y);
        if (const GLFWvidmode* mode = glfwGetVideoMode(monitors[i])) {
            x0 = std::min(x0, x);
            y0 = std::min(y0, y);
            x1 = std::max(x1, x + mode->width);
            y1 = std::max(y1, y + mode->height);
        }
    }
    glfwTerminate();
    return count > 0 && x1 > x0 ? Vec2i{x1 - x0, y1 - y0} : size;
}

// The dome calibration's inspection pictures, read at start when the dome
// output is on and its calibration file fits the monitors, go through the
// shared picture decoder: a camera picture claiming 16384 x 16384 (a valid
// 1-bit PNG of some 30 KB) is refused from its header and named, and the
// start's peak stays within 100 MB of one whose pictures are small.
TEST_F(DecodedPicturesTest, DomeInspectionPicturesPastTheBoundAreRefusedAtStart) {
    const Vec2i desktop = desktop_of_the_display();
    ASSERT_GT(desktop.x, 0) << "no monitor on the display";
    const std::string shared = path("shared");
    const std::string folder = shared + "/Kavo_Zirodava";
    std::filesystem::create_directories(folder);
    std::vector<u8> header;
    for (u32 v : {0x1234BEEFu, static_cast<u32>(desktop.x), static_cast<u32>(desktop.y)}) {
        for (int shift : {0, 8, 16, 24}) {
            header.push_back(static_cast<u8>(v >> shift));
        }
    }
    write_bytes(folder + "/dome_calibration.bin", header);
    std::filesystem::resize_file(folder + "/dome_calibration.bin", 12 + 12 * u64(desktop.x) * u64(desktop.y));
    const std::string camera = folder + "/dome_calibration_cam_0_1.png";
    write_bytes(folder + "/dome_calibration_board_0_1.png", zero_png(64, 64, 8, 2));
    const auto start = [&](const std::string& name) {
        Config::KavoSettings settings;
        settings.window.rendering_mode = Config::RenderingMode::dome;
        const std::string conf = Program::nextDataDir(root()) + "/kavo";
        std::filesystem::create_directories(conf);
        EXPECT_TRUE(settings.save((conf + "/kavo.conf").c_str(), true));
        const std::string project = path(name + ".qproj");
        write_project(project, {}, true);
        return std::make_unique<Program>(root(), std::vector<std::string>{"--project", project},
                                         std::vector<std::string>{"XDG_DATA_DIRS=" + shared}, true);
    };
    write_bytes(camera, zero_png(64, 64, 8, 2));
    long long smallPeak = 0;
    {
        std::unique_ptr<Program> program = start("small");
        ASSERT_TRUE(program->awaitLog(kRenderLoopStarted)) << program->err() << program->log();
        EXPECT_EQ(program->log().find("Failed to load the dome calibration image"), std::string::npos)
            << program->log();
        smallPeak = program->peakResidentBytes();
        program->signal(SIGTERM);
        EXPECT_EQ(program->waitExit(Program::kShutdownBound), 0) << program->err();
    }
    write_bytes(camera, zero_png(16384, 16384, 1, 0));
    std::unique_ptr<Program> program = start("bomb");
    ASSERT_TRUE(program->awaitLog("Failed to load the dome calibration image " + camera +
                                  " (image too large: 16384 x 16384 pixels, each side at most 8192)"))
        << program->err() << program->log();
    ASSERT_TRUE(program->awaitLog(kRenderLoopStarted)) << program->err();
    const long long bombPeak = program->peakResidentBytes();
    EXPECT_LT(bombPeak - smallPeak, 100ll << 20)
        << "peak " << (bombPeak >> 20) << " MiB against " << (smallPeak >> 20) << " MiB";
    program->signal(SIGTERM);
    EXPECT_EQ(program->waitExit(Program::kShutdownBound), 0) << program->err();
}

// A camera recording of mono pictures, the payloads left as holes of the file.
void write_sparse_picture_recording(const std::string& path, u32 width, u32 height, int records) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0) << path;
    const auto put = [&](u64 at, const u8* bytes, size_t n) {
        ASSERT_EQ(::pwrite(fd, bytes, n, static_cast<off_t>(at)), static_cast<ssize_t>(n));
    };
    u8 fileHeader[16];
    raw_recording_encode_file_header(RawRecordingFileHeader{}, fileHeader);
    put(0, fileHeader, sizeof fileHeader);
    const u64 payload = u64{width} * height;
    std::vector<u8> index;
    u64 at = raw_recording_file_header_size;
    for (int i = 0; i < records; ++i) {
        RawRecordingFrameHeader header;
        header.width = width;
        header.height = height;
        header.pixelFormat = static_cast<i32>(VideoCaptureFormat::mono8);
        header.recorderTime = 1'000'000'000ull + static_cast<u64>(i) * 40'000'000ull;
        header.payloadSize = payload;
        u8 frame[48];
        raw_recording_encode_frame_header(header, frame);
        put(at, frame, sizeof frame);
        u8 entry[16];
        raw_recording_write_u64(at, entry);
        raw_recording_write_u64(header.recorderTime, entry + 8);
        index.insert(index.end(), entry, entry + 16);
        u8 marker[8];
        at += raw_recording_frame_header_size + payload;
        raw_recording_encode_marker(raw_recording_metadata_magic, 0, marker);
        put(at, marker, sizeof marker);
        raw_recording_encode_marker(raw_recording_end_magic, 0, marker);
        put(at + 8, marker, sizeof marker);
        at += 16;
    }
    u8 marker[8];
    raw_recording_encode_marker(raw_recording_index_magic, 0, marker);
    put(at, marker, sizeof marker);
    put(at + 8, index.data(), index.size());
    raw_recording_encode_marker(raw_recording_footer_magic, static_cast<u32>(records), marker);
    put(at + 8 + index.size(), marker, sizeof marker);
    ASSERT_EQ(::close(fd), 0);
}

// The player's project whose video entity plays the recording `video`.
std::string recording_project(const std::string& folder, const std::string& name, const std::string& video) {
    Option<Config::ProjectSettings> project =
        Config::ProjectSettings::New::load(e2e::player_project_path().c_str());
    EXPECT_TRUE(project.has_value());
    if (!project) {
        return {};
    }
    e2e::player_remote_entity(*project).typeData.remote_zirodava.recording_path = folder + "/missing.qraw";
    Config::PanoramaVideoStreamCaptureVideo& capture =
        e2e::player_video_entity(*project).typeData.panorama_video.pv.streams.at(0).typeData.video.capture;
    capture.impl = Config::PanoramaVideoStreamCaptureVideoType::raw_recording;
    capture.implData.raw_recording.recoring_path = video;
    const std::string path = folder + "/" + name + ".qproj";
    EXPECT_TRUE(project->save(path.c_str(), false));
    return path;
}

// Recorded pictures share the bound of every decoded picture: a recording of
// 16384 x 16384 mono pictures (a sparse file) is refused from each record's
// header, named, and never read; the player's peak stays within 100 MB of one
// playing a recording of small pictures.
TEST_F(DecodedPicturesTest, RecordedPicturesPastTheBoundAreNamedAndNeverRead) {
    const std::string small = path("small.qraw");
    const std::string huge = path("huge.qraw");
    ASSERT_NO_FATAL_FAILURE(write_sparse_picture_recording(small, 64, 64, 5));
    ASSERT_NO_FATAL_FAILURE(write_sparse_picture_recording(huge, 16384, 16384, 5));
    long long smallPeak = 0;
    {
        Program program(root(), {"--headless", "--project", recording_project(root(), "small", small)});
        ASSERT_TRUE(program.awaitLog(kRenderLoopStarted)) << program.err();
        ASSERT_TRUE(program.awaitLog("Failed to open Remote Zirodava raw recording file")) << program.log();
        smallPeak = program.peakResidentBytes();
        program.signal(SIGTERM);
        EXPECT_EQ(program.waitExit(Program::kShutdownBound), 0);
    }
    Program program(root(), {"--headless", "--project", recording_project(root(), "huge", huge)});
    ASSERT_TRUE(program.awaitLog(kRenderLoopStarted)) << program.err();
    ASSERT_TRUE(program.awaitLog("of " + huge +
                                 " has a 16384x16384 picture, which cannot be shown (image too "
                                 "large: 16384 x 16384 pixels, each side at most 8192)"))
        << program.log();
    ASSERT_TRUE(program.running()) << program.err();
    const long long hugePeak = program.peakResidentBytes();
    EXPECT_LT(hugePeak - smallPeak, 100ll << 20)
        << "peak " << (hugePeak >> 20) << " MiB against " << (smallPeak >> 20) << " MiB";
    program.signal(SIGTERM);
    EXPECT_EQ(program.waitExit(Program::kShutdownBound), 0);
}

} // namespace
} // namespace Kavo::test
