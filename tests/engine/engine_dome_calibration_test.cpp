// The dome renderer's calibration in the running program: the monitors the
// window reports (injected: one at negative x), the File menu's import and
// export requests carried out by the renderer's update, bad files refused
// with the data kept, a start without a board refused with the GUI shown,
// and the panel inside the dome renderer's settings.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <filesystem>
#include <fstream>

#include "engine/engine_fixture.h"
#include "gui/gui_manager.h"
#include "headless_imgui.h"
#include "processing/dome_calibration/dome_calibration.h"
#include "renderer/dome_renderer.h"
#include "utils/path.h"

namespace Kavo {
namespace {

class EngineDomeCalibrationTest : public test::EngineTest {
protected:
    void startWithDome(std::vector<Vec4i> monitors) {
        std::filesystem::create_directories(path("kavo"));
        Config::KavoSettings s;
        s.window.width = 96;
        s.window.height = 48;
        s.window.dome.enabled = true;
        s.window.dome.cubemap_resolution = 32;
        s.window.dome.monitor_res = Vec2i{48, 48};
        ASSERT_TRUE(s.save(configPath().c_str(), true));
        EngineTestHooks hooks;
        hooks.monitorRects = std::move(monitors);
        start(hooks);
        ASSERT_NE(engine.getDomeRenderer(), nullptr);
        calibration = engine.getDomeRenderer()->getCalibration()->calibration();
        ASSERT_NE(calibration, nullptr);
    }
    // One update of the dome renderer (what a dome frame runs first).
    void updateDome() {
        onRenderThread([&] { engine.getDomeRenderer()->update(); });
    }
    static void writeFile(const std::string& file, const std::vector<u8>& bytes) {
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    static std::string defaultFile() { return get_program_data_dir() + "Kavo_Zirodava/dome_calibration.bin"; }

    DomeCalibration* calibration = nullptr;
};

TEST_F(EngineDomeCalibrationTest, MenuImportAndExportReachTheRenderersCalibration) {
    std::filesystem::remove(defaultFile());
    startWithDome({{-48, 0, 48, 48}, {0, 0, 48, 48}});
    EXPECT_EQ(calibration->desktopSize(), (Vec2i{96, 48}));
    EXPECT_EQ(calibration->desktopOrigin(), (Vec2i{48, 0})) << "the monitor at negative x moves the origin";
    EXPECT_EQ(calibration->state(), DomeCalibrationState::NotCalibrated);
    GuiManager& gui = *engine.getGuiManager();

    struct BadFile {
        const char* name;
        std::vector<u8> bytes;
    };
    std::vector<Vec3> entries(96 * 48);
    for (size_t i = 0; i < entries.size(); ++i) {
        entries[i] = Vec3{static_cast<r32>(i % 96), static_cast<r32>(i / 96), 1.0f};
    }
    const std::vector<u8> good = encode_dome_calibration(entries, Vec2i{96, 48});
    std::vector<u8> foreign = good;
    foreign[0] ^= 0xFF;
    const BadFile bad[] = {
        {"truncated", std::vector<u8>(good.begin(), good.begin() + 100)},
        {"foreign", foreign},
        {"other desktop", encode_dome_calibration(std::vector<Vec3>(48 * 48), Vec2i{48, 48})},
    };
    for (const BadFile& b : bad) {
        SCOPED_TRACE(b.name);
        const std::string file = path(std::string(b.name) + ".bin");
        writeFile(file, b.bytes);
        gui.requestDomeCalibrationImport(file);
        updateDome();
        EXPECT_FALSE(gui.isDomeCalibrationImportRequested()) << "taken over by the update";
        EXPECT_EQ(calibration->state(), DomeCalibrationState::NotCalibrated);
        EXPECT_FALSE(std::filesystem::exists(defaultFile()));
    }

    // An export while not calibrated writes nothing and is cleared.
    gui.requestDomeCalibrationExport(path("early"));
    updateDome();
    EXPECT_FALSE(gui.isDomeCalibrationExportRequested());
    EXPECT_FALSE(std::filesystem::exists(path("early.bin")));

    writeFile(path("good.bin"), good);
    gui.requestDomeCalibrationImport(path("good.bin"));
    updateDome();
    EXPECT_EQ(calibration->state(), DomeCalibrationState::Calibrated);
    ASSERT_TRUE(std::filesystem::exists(defaultFile())) << "an import is kept as the program's calibration";
    EXPECT_EQ(std::filesystem::file_size(defaultFile()), 12u + 12u * 96u * 48u);
    EXPECT_EQ(calibration->data().lock()->at(96 * 47 + 95).x, 95.0f);

    gui.requestDomeCalibrationExport(path("copy"));
    EXPECT_EQ(gui.getDomeCalibrationFilePath(), path("copy.bin")) << "an export path ends in .bin";
    updateDome();
    ASSERT_TRUE(std::filesystem::exists(path("copy.bin")));
    std::ifstream in(path("copy.bin"), std::ios::binary);
    const std::vector<u8> copy((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(copy, good);
    std::filesystem::remove(defaultFile());
}

TEST_F(EngineDomeCalibrationTest, AStartWithoutABoardIsRefusedAndTheGuiStaysShown) {
    // One tiny monitor (no board fits), also the GUI monitor: no capture step.
    startWithDome({{0, 0, 8, 8}});
    Config::DomeOutputSettings& dome = engine.getSettings().window.dome;
    dome.gui_monitor_index = 0;
    onRenderThread([&] { calibration->startCalibration(dome); });
    EXPECT_EQ(calibration->state(), DomeCalibrationState::Error);
    EXPECT_FALSE(calibration->errorMessage().empty());
    updateDome();
    EXPECT_TRUE(engine.getGuiManager()->isGuiVisible());
}

TEST_F(EngineDomeCalibrationTest, ThePanelSitsInTheDomeRenderersSettings) {
    std::filesystem::remove(defaultFile());
    startWithDome({{0, 0, 48, 48}, {48, 0, 48, 48}});
    std::string text;
    onRenderThread([&] {
        test::HeadlessImGui gui(ImVec2(800, 3000));
        ImGui::NewFrame();
        ImGui::Begin("Panel");
        ImGui::SetNextItemOpen(true, ImGuiCond_Always);
        ImGui::LogToBuffer(8);
        engine.getDomeRenderer()->getCalibration()->drawGui(&engine.getSettings().window.dome);
        text = ImGui::GetCurrentContext()->LogBuffer.c_str();
        ImGui::LogFinish();
        ImGui::End();
        ImGui::EndFrame();
    });
    EXPECT_NE(text.find("Please calibrate the dome renderer"), std::string::npos) << text;
    EXPECT_NE(text.find("Please select a calibrated stitched video camera"), std::string::npos) << text;
}

} // namespace
} // namespace Kavo
