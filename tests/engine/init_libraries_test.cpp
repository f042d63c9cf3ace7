#include <gtest/gtest.h>

#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gst/gst.h>
extern "C" {
#include <libavutil/log.h>
}

#include "engine/init_libraries.h"
#include "platform/dynamic_library.h"
#include "utils/log.h"
#include "utils/temp_folder.h"

namespace fs = std::filesystem;

namespace {

class RecordingConsole : public Kavo::LogConsole {
public:
    void addEntry(const char* text, const char* /*time*/, i32 kind) override {
        lines.push_back(text);
        kinds.push_back(kind);
    }
    void setNewestEntryCount(i32 /*count*/) override {}
    std::vector<std::string> lines;
    std::vector<i32> kinds;
};

fs::path data_home() {
    static const fs::path home = Kavo::test::make_process_temp_folder("init_test");
    return home;
}

// Logger and per-user data folder of this test process, both in a temporary
// folder; every line is copied to the recording console.
class InitLibrariesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        fs::create_directories(data_home() / "kavo");
        ::setenv("XDG_DATA_HOME", data_home().c_str(), 1);
        Kavo::LogSettings settings;
        settings.level = 0;
        settings.filters.clear();
        settings.use_stderr = false;
        Kavo::log_init(&settings, "kavo_init_test");
    }
    static void TearDownTestSuite() { fs::remove_all(data_home()); }
    void SetUp() override {
        Kavo::log_set_console(&console);
        Kavo::log_force_new_console_entry();
    }
    void TearDown() override { Kavo::log_clear_console(); }

    // Lines holding text, each without its "[LEVEL] file:line function() " prefix.
    std::vector<std::string> lines_with(const std::string& text) const {
        std::vector<std::string> found;
        for (const std::string& line : console.lines) {
            if (line.find(text) != std::string::npos) {
                found.push_back(line);
            }
        }
        return found;
    }
    bool logged(const std::string& text) const { return !lines_with(text).empty(); }
    // Forget the lines so far; the console counts a repeat of its newest line
    // instead of adding it, so the next line starts a new entry.
    void forget_lines() {
        console.lines.clear();
        console.kinds.clear();
        Kavo::log_force_new_console_entry();
    }

    RecordingConsole console;
};

void ffmpeg_line(int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    Kavo::avcodec_log(nullptr, level, format, args);
    va_end(args);
}

TEST_F(InitLibrariesTest, FfmpegLinesAboveWarningAreDroppedAndOnlyTheFirstLineIsKept) {
    ffmpeg_line(AV_LOG_INFO, "info text %d\n", 1);
    EXPECT_FALSE(logged("info text"));

    ffmpeg_line(AV_LOG_ERROR, "decoder broke %s\nsecond line\n", "badly");
    ASSERT_EQ(lines_with("decoder broke badly").size(), 1u);
    EXPECT_EQ(console.kinds.back(), 2); // error
    EXPECT_FALSE(logged("second line"));
    EXPECT_EQ(console.lines.back().find('\n'), std::string::npos);

    ffmpeg_line(AV_LOG_WARNING, "new stream discovered after head already parsed\n");
    ffmpeg_line(AV_LOG_WARNING, "No accelerated colorspace conversion found from yuv420p\n");
    EXPECT_FALSE(logged("head already parsed"));
    EXPECT_FALSE(logged("colorspace"));
    ffmpeg_line(AV_LOG_WARNING, "real warning\n");
    EXPECT_TRUE(logged("real warning"));
    EXPECT_EQ(console.kinds.back(), 1);
}

// A decoder fed bogus frames at a sender's will: 357 error lines in one
// second make one line, the next second's first says how many were held
// back; warnings have a limit of their own, and dropped noise spends none.
TEST_F(InitLibrariesTest, FfmpegLinesGoOutOnceASecondPerLevelWithTheCountHeldBack) {
    Kavo::FfmpegLog log;
    const i64 start = 5'000'000'000;
    for (int i = 0; i < 357; ++i) {
        const std::string text = "bogus frame " + std::to_string(i);
        log.line(AV_LOG_ERROR, text.c_str(), start + i * 2'800'000);
    }
    log.line(AV_LOG_WARNING, "new stream discovered after head already parsed", start);
    log.line(AV_LOG_WARNING, "a warning", start + 1);
    log.line(AV_LOG_WARNING, "a second warning", start + 2);
    EXPECT_EQ(lines_with("bogus frame").size(), 1u);
    EXPECT_TRUE(logged("bogus frame 0"));
    EXPECT_TRUE(logged("a warning"));
    EXPECT_FALSE(logged("a second warning"));
    log.line(AV_LOG_ERROR, "next second", start + 1'000'000'000);
    EXPECT_TRUE(logged("next second (356 similar lines suppressed)"));
    log.line(AV_LOG_WARNING, "a later warning", start + 1'000'000'002);
    EXPECT_TRUE(logged("a later warning (1 similar line suppressed)"));
}

TEST_F(InitLibrariesTest, GlfwErrorsExceptPlatformAndConversionNoise) {
    Kavo::glfw_error_callback(0x10008, "X11: The DISPLAY environment variable is missing");
    Kavo::glfw_error_callback(0x1000B, "cursor unavailable");
    Kavo::glfw_error_callback(0x10001, "Failed to convert string to UTF-8");
    EXPECT_TRUE(console.lines.empty());
    Kavo::glfw_error_callback(0x10001, "The GLFW library is not initialized");
    EXPECT_TRUE(logged("GLFWERROR(65537): The GLFW library is not initialized"));
}

TEST_F(InitLibrariesTest, CameraSdkLogSettingsWrittenOnceAndNeverOverwritten) {
    const fs::path file = data_home() / "kavo" / "spinnaker_log_settings.txt";
    fs::remove(file);
    Kavo::configure_camera_sdk_logging();
    EXPECT_EQ(fs::file_size(file), 225u);
    EXPECT_STREQ(std::getenv("GENICAM_LOG_CONFIG_V3_0"), file.c_str());

    std::ofstream(file) << "log4j.rootCategory=DEBUG, Console\n";
    Kavo::configure_camera_sdk_logging();
    std::stringstream text;
    text << std::ifstream(file).rdbuf();
    EXPECT_EQ(text.str(), "log4j.rootCategory=DEBUG, Console\n");
}

TEST_F(InitLibrariesTest, NdiStartUpProbesTheRuntimeTheNdiInputsBind) {
    ::unsetenv("NDI_RUNTIME_DIR_V5");
    ::setenv("NDI_RUNTIME_DIR_V6", "/opt/ndi", 1);
    EXPECT_EQ(Kavo::ndi_library_candidates(),
              (std::vector<std::string>{"/opt/ndi/libProcessing.NDI.Lib.x64.so", "libProcessing.NDI.Lib.x64.so"}));
    ::unsetenv("NDI_RUNTIME_DIR_V6");
    EXPECT_EQ(Kavo::ndi_library_candidates(), (std::vector<std::string>{"libProcessing.NDI.Lib.x64.so"}));
}

TEST_F(InitLibrariesTest, NdiAbsentFailingUnsupportedAndBound) {
    EXPECT_FALSE(Kavo::ndi_runtime_init({"libkavo_no_ndi_here.so"}));
    EXPECT_TRUE(logged("Failed to initialize NDI"));
    EXPECT_FALSE(logged("CPU does not support NDI"));

    // A library without the NDI entry points is no runtime.
    EXPECT_FALSE(Kavo::ndi_runtime_init({"libm.so.6"}));

    forget_lines();
    ::setenv("KAVO_FAKE_NDI_MODE", "unsupported", 1);
    EXPECT_FALSE(Kavo::ndi_runtime_init({KAVO_FAKE_NDI_PATH}));
    ASSERT_EQ(lines_with("NDI").size(), 2u);
    EXPECT_TRUE(logged("CPU does not support NDI"));
    EXPECT_NE(console.lines.back().find("Failed to initialize NDI"), std::string::npos);

    forget_lines();
    ::setenv("KAVO_FAKE_NDI_MODE", "fail", 1);
    EXPECT_FALSE(Kavo::ndi_runtime_init({KAVO_FAKE_NDI_PATH}));
    EXPECT_FALSE(logged("CPU does not support NDI"));
    EXPECT_TRUE(logged("Failed to initialize NDI"));
    EXPECT_FALSE(Kavo::ndi_runtime_is_initialised());

    ::setenv("KAVO_FAKE_NDI_MODE", "ok", 1);
    Kavo::platform::DynamicLibrary probe; // keeps the fake loaded to read its counter
    ASSERT_TRUE(probe.open(KAVO_FAKE_NDI_PATH));
    auto destroyCount = probe.function<int (*)()>("kavo_fake_ndi_destroy_count");
    EXPECT_TRUE(Kavo::ndi_runtime_init({"libkavo_no_ndi_here.so", KAVO_FAKE_NDI_PATH}));
    EXPECT_TRUE(Kavo::ndi_runtime_is_initialised());
    Kavo::ndi_runtime_deinit();
    EXPECT_FALSE(Kavo::ndi_runtime_is_initialised());
    EXPECT_EQ(destroyCount(), 1);
    Kavo::ndi_runtime_deinit(); // nothing left to destroy
    EXPECT_EQ(destroyCount(), 1);
    ::unsetenv("KAVO_FAKE_NDI_MODE");
}

GST_DEBUG_CATEGORY_STATIC(kavo_test_category);

// One start and stop per process: GStreamer cannot start again after gst_deinit.
TEST_F(InitLibrariesTest, StartRoutesLibraryLogsAndAWindowlessMachineFailsGlfw) {
    // An (empty) plug-in folder beside the program is scanned.
    const fs::path pluginFolder = fs::read_symlink("/proc/self/exe").parent_path() / "gstreamer";
    const bool madeFolder = fs::create_directory(pluginFolder);
    ASSERT_TRUE(Kavo::init_libraries(true));
    if (madeFolder) {
        fs::remove(pluginFolder);
    }
    EXPECT_TRUE(gst_is_initialized());
    EXPECT_TRUE(logged("GStreamer plug-in folder " + pluginFolder.string() + " scanned"));
    EXPECT_TRUE(logged("Failed to initialize NDI")); // no runtime on this machine

    // FFmpeg's errors share one process-wide limit of a line a second, which
    // an earlier case of this process may have spent: the line is routed once
    // the limit lets it through (the next second at the latest).
    bool routed = false;
    for (int tries = 0; tries < 100 && !routed; ++tries) {
        av_log(nullptr, AV_LOG_ERROR, "routed ffmpeg error %d\n", 7);
        routed = logged("routed ffmpeg error 7");
        if (!routed) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    EXPECT_TRUE(routed);

    GST_DEBUG_CATEGORY_INIT(kavo_test_category, "kavotest", 0, "init test");
    GST_CAT_ERROR(kavo_test_category, "routed gstreamer error %d", 8);
    EXPECT_TRUE(logged("kavotest: routed gstreamer error 8"));

    // Without a display the window library cannot start: reported, not exited.
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    EXPECT_FALSE(Kavo::init_libraries(false));
    EXPECT_TRUE(logged("Failed to initialize GLFW"));
    EXPECT_FALSE(logged("GLFWERROR(65544)")); // the platform error itself is noise

    Kavo::deinit_libraries(false);
    Kavo::deinit_libraries(true);
    EXPECT_FALSE(Kavo::ndi_runtime_is_initialised());
}

} // namespace
