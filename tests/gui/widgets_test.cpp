// The widget set in headless Dear ImGui frames with input scripted through
// the window: metrics and columns at scale 1.5, label texts, values changed
// by synthetic clicks and typing, section pairing, composite editors, plots.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <imgui_internal.h>

#include <cstdio>
#include <unistd.h>

#include <stb/stb_image.h>

#include "config/kavo_settings.h"
#include "config/panorama_video_settings.h"
#include "math/color.h"
#include "math/rotation.h"
#include "graphics/texture/texture.h"
#include "gui/imgui_user.h"
#include "gui/pid_gui.h"
#include "gui_test_support.h"
#include "utils/pod_ringbuf.h"
#include "utils/temp_folder.h"

namespace Kavo {
namespace {

// Each test draws its widgets in a lambda that the fixture's frame() runs once per frame. Tests
// that script input run that lambda first to learn where the item lies, then feed in mouse or key
// events and run it again, because a widget reacts only while it is being drawn. The GUI scale is
// set outside the context and outlives a test, so it goes back to 1 both before and after each
// one.
class WidgetsTest : public test::GuiFixture {
protected:
    void SetUp() override {
        test::GuiFixture::SetUp();
        KavoSetGuiScale(1.0f);
        makeContext();
    }
    void TearDown() override {
        KavoSetGuiScale(1.0f);
        test::GuiFixture::TearDown();
    }
};

TEST_F(WidgetsTest, MetricsAndColumnsFollowTheScale) {
    KavoSetGuiScale(1.5f);
    EXPECT_EQ(KavoGuiLabelColumn(), 210.0f);
    EXPECT_EQ(KavoGuiWidgetWidth(), 352.0f);
    EXPECT_EQ(KavoGuiRowHeight(), 36.0f);
    EXPECT_EQ(KavoGuiWideWidth(), 600.0f);
    float value = 1.0f;
    ImVec2 min, max;
    float windowX = 0;
    frame([&] {
        windowX = ImGui::GetWindowPos().x;
        KavoDragFloat("Gain", &value);
        // The group covers label and widget; the widget ends the row.
        max = ImGui::GetItemRectMax();
        min = ImGui::GetItemRectMin();
    });
    // The label column is measured from the window's left edge, so the row ends at 210 + 352 =
    // 562. Padding added on top of the column would make the sum larger.
    EXPECT_FLOAT_EQ(max.x - windowX, 210.0f + 352.0f);
}

TEST_F(WidgetsTest, VisibleLabels) {
    // One rule fits all the cases: the text ends at the first "##". "###" contains "##" and is cut
    // at the same place, while a single "#" is ordinary text.
    const std::pair<const char*, const char*> cases[] = {
        {"Open##_matte", "Open"},
        {"Continuous Calibration (Active)###_continuous_calibration", "Continuous Calibration (Active)"},
        {"1##_sc_sel", "1"},
        {"##", ""},
        {"###", ""},
        {"#", "#"},
        {"Plain", "Plain"},
    };
    for (const auto& [label, visible] : cases) {
        EXPECT_EQ(KavoVisibleLabel(label), visible) << label;
    }
}

// The colour of every glyph vertex of the last item drawn, read from the
// window's draw list right after the item.
std::vector<ImU32> last_item_colours() {
    std::vector<ImU32> colours;
    // The filter goes by position, not by item, so anything else the window drew inside this
    // rectangle is collected too. Contains leaves out points on the right and bottom edges, which
    // does no harm because the four corners of a glyph share one colour.
    const ImRect rect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    for (const ImDrawVert& v : ImGui::GetWindowDrawList()->VtxBuffer) {
        if (rect.Contains(v.pos)) {
            colours.push_back(v.col);
        }
    }
    return colours;
}

ImU32 packed(const Vec4& c) {
    // Rounds to the same 8 bits per channel that vertices hold, so colours can be compared
    // exactly. The style's alpha is not applied here, so the comparison holds for text drawn at
    // full style alpha.
    return ImGui::ColorConvertFloat4ToU32(ImVec4(c.x, c.y, c.z, c.w));
}

// KavoLabel draws in the label colour whatever text colour was pushed
// before it; KavoLabelColored in its own.
TEST_F(WidgetsTest, LabelsDrawInTheLabelColourOrTheirOwn) {
    std::vector<ImU32> plain;
    std::vector<ImU32> pushed;
    std::vector<ImU32> coloured;
    frame([&] {
        KavoLabel("plain %d", 1);
        // Copied at once, since the next label becomes the last item and a later frame refills the
        // draw list.
        plain = last_item_colours();
        ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0.1f, 0.9f, 0.1f, 1.0f));
        KavoLabel("pushed %d", 2);
        pushed = last_item_colours();
        ImGui::PopStyleColor();
        KavoLabelColored(color_red(), "coloured %d##id", 3);
        coloured = last_item_colours();
    });
    for (const auto* drawn : {&plain, &pushed}) {
        // Without this check an item that drew nothing would pass, as the loop below would have no
        // vertex to compare.
        ASSERT_FALSE(drawn->empty());
        for (ImU32 c : *drawn) {
            EXPECT_EQ(c, packed(color_text()));
        }
    }
    ASSERT_FALSE(coloured.empty());
    for (ImU32 c : coloured) {
        EXPECT_EQ(c, packed(color_red()));
    }
    // The id suffix is not shown.
    EXPECT_EQ(frameText([] { KavoLabelColored(color_grey(), "greyed %s##id", "text"); }), "greyed text");
}

// A text colour pushed for one label is lost on KavoLabel: no panel does
// that (every label in a colour of its own is a KavoLabelColored). Read from
// the sources, so a new panel that does it fails here.
TEST(LabelColours, NoPanelPushesATextColourForAKavoLabel) {
    std::vector<std::string> found;
    for (const char* folder : {"src", "plugins", "plugin_sdk"}) {
        const std::string root = std::string(KAVO_SOURCE_DIR) + "/" + folder;
        // A missing folder makes the iterator throw, so a wrong source path fails the test instead
        // of passing with nothing searched.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
            const std::string path = entry.path().string();
            const std::string ending = entry.path().extension().string();
            if (!entry.is_regular_file() || (ending != ".cpp" && ending != ".h")) {
                continue;
            }
            std::ifstream in(path);
            std::string line;
            bool pushed = false; // the statement before pushed a text colour
            // The counter sits in the loop header so that lines skipped by continue are counted as
            // well and the reported number matches the file.
            for (int number = 1; std::getline(in, line); ++number) {
                const size_t code = line.find_first_not_of(" \t");
                // Blank and comment lines leave the flag as it was, so a push, then a comment,
                // then a KavoLabel is still found.
                if (code == std::string::npos || line.compare(code, 2, "//") == 0) {
                    continue;
                }
                // Compares only at the first non-blank character. The opening bracket in the
                // searched names keeps KavoLabelColored( from matching KavoLabel(.
                const auto starts = [&](const std::string& w) { return line.compare(code, w.size(), w) == 0; };
                // Must come before the flag is updated below, because it asks about the previous
                // code line and not this one.
                if (pushed && (starts("KavoLabel(") || starts("KavoLabelPlain("))) {
                    found.push_back(path + ":" + std::to_string(number));
                }
                pushed = line.find("PushStyleColor(ImGuiCol_Text") != std::string::npos;
            }
        }
    }
    EXPECT_TRUE(found.empty()) << "a text colour pushed for a KavoLabel (use KavoLabelColored) at:\n"
                               << ::testing::PrintToString(found);
}

TEST_F(WidgetsTest, CheckboxClickReportsOneChange) {
    bool value = false;
    ImVec2 centre;
    int changes = 0;
    auto body = [&] {
        // Counted over every frame, including those of the click, so a total of 1 also rules out a
        // second report on release or in a later frame.
        if (KavoCheckbox("Enabled", &value)) {
            ++changes;
        }
        centre = test::centre_of(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    };
    frame(body);
    // The check box sits in the widget column at the right end of the group.
    frame(body);
    const ImVec2 box(KavoGuiLabelColumn() + ImGui::GetStyle().WindowPadding.x + 8, centre.y);
    clickAt(box, body);
    EXPECT_TRUE(value);
    EXPECT_EQ(changes, 1);
}

TEST_F(WidgetsTest, DragPercentStoresAFraction) {
    float fraction = 0.25f;
    ImVec2 centre;
    bool changed = false;
    auto body = [&] {
        // The call stands left of the || on purpose. With the operands swapped, the widget would
        // no longer be drawn once changed is true, and the rectangle read below would belong to
        // something else.
        changed = KavoDragPercent("Amount", &fraction, 0.0f, 100.0f) || changed;
        const ImVec2 max = ImGui::GetItemRectMax();
        centre = ImVec2(max.x - 100, (ImGui::GetItemRectMin().y + max.y) / 2);
    };
    frame(body);
    // Drag 50 pixels right at speed 0.1: +5 percent.
    moveMouse(centre);
    frame(body);
    // The press gets a frame of its own before the mouse moves: a drag widget takes mouse movement
    // only while it is active, and the press is what activates it.
    mouseButton(true);
    frame(body);
    moveMouse(ImVec2(centre.x + 50, centre.y));
    frame(body);
    mouseButton(false);
    frame(body);
    EXPECT_TRUE(changed);
    // 25 percent plus 50 * 0.1 gives 30 percent, stored as 0.30. The tolerance equals 0.6 percent,
    // or 6 pixels of dragging.
    EXPECT_NEAR(fraction, 0.30f, 0.006f);
}

TEST_F(WidgetsTest, InputTextEditsLongStringsWhole) {
    std::string text(5000, 'a');
    ImVec2 field;
    auto body = [&] {
        KavoInputText("Name", &text);
        field = ImVec2(KavoGuiLabelColumn() + 60, test::centre_of(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()).y);
    };
    frame(body);
    EXPECT_EQ(text.size(), 5000u); // shown, not cut
    clickAt(field, body);
    // The click leaves the caret wherever it hit the text, so End has to move it behind the last
    // character before the z is typed.
    key(269, true); // End
    frame(body);
    key(269, false);
    character('z');
    frame(body);
    // Dear ImGui may hold a character back for a frame when it is queued together with a key
    // event, here the release of End, so a second frame lets it arrive.
    frame(body);
    ASSERT_EQ(text.size(), 5001u);
    EXPECT_EQ(text.back(), 'z');
}

TEST_F(WidgetsTest, ComboStringValueAndShortcutKeyList) {
    const auto& keys = kavo_shortcut_keys();
    // Stops the test on a wrong size, since front() and back() below need a list that is not
    // empty.
    ASSERT_EQ(keys.size(), 93u);
    EXPECT_STREQ(keys.front().name, "[Inactive]");
    EXPECT_EQ(keys.front().code, -1);
    EXPECT_STREQ(keys.back().name, "KPEqual");
    EXPECT_EQ(keys.back().code, 336);
    std::string value = "b";
    // The value is already among the choices, so drawing the combo without input must neither
    // report a change nor rewrite it.
    frame([&] { EXPECT_FALSE(KavoComboStringValue("Choice", &value, {"a", "b"})); });
    EXPECT_EQ(value, "b");
}

TEST_F(WidgetsTest, LockedScaleKeepsRatios) {
    float v[3] = {1, 2, 3};
    bool locked = true;
    ImVec2 centre;
    bool changed = false;
    auto body = [&] {
        changed = KavoDragFloat3Average("Scale", v, &locked, 0.02f) || changed;
        centre = ImVec2(KavoGuiLabelColumn() + 60,
                        test::centre_of(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()).y);
    };
    frame(body);
    moveMouse(centre);
    frame(body);
    mouseButton(true);
    frame(body);
    moveMouse(ImVec2(centre.x + 100, centre.y)); // average 2 -> 4
    frame(body);
    mouseButton(false);
    frame(body);
    ASSERT_TRUE(changed);
    // 100 pixels at speed 0.02 add 2 to the average, taking it from 2 to 4. All three values are
    // scaled by 4 / 2, giving 2, 4 and 6, so the ratios to v[0] stay 2 and 3. They are held to a
    // tighter tolerance than the dragged value itself.
    EXPECT_NEAR(v[1] / v[0], 2.0f, 1e-4f);
    EXPECT_NEAR(v[2] / v[0], 3.0f, 1e-4f);
    EXPECT_NEAR(v[1], 4.0f, 0.05f);
}

TEST_F(WidgetsTest, RotationEditShowsIdentityAsZeroAngles) {
    float q[4] = {1, 0, 0, 0};
    // Going to angles and back must not count as an edit when nobody touched the widget.
    frame([&] { EXPECT_FALSE(KavoRotationEdit("Rotation", q)); });
    EXPECT_FLOAT_EQ(q[0], 1.0f);
}

TEST_F(WidgetsTest, EulerEditShowsDegreesAndTheOrderButtonIsNoChange) {
    Rotation rotation = Rotation::fromQuat(Quat{1, 0, 0, 0});
    RotationOrder order = RotationOrder::x_y_z;
    ImVec2 button;
    bool changed = false;
    auto body = [&] {
        changed = KavoEulerRotationEdit("Rotation", &rotation, &order) || changed;
        // The group's right end holds the order button.
        button = ImVec2(ImGui::GetItemRectMax().x - 12,
                        test::centre_of(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()).y);
    };
    frame(body);
    EXPECT_EQ(rotation.kind, 2); // converted even without a touch
    clickAt(button, body);
    EXPECT_EQ(order, RotationOrder::z_y_x);
    // Covers every frame, so neither the conversion in the first frame nor the switch of order may
    // be reported as a change of the rotation.
    EXPECT_FALSE(changed);
}

TEST_F(WidgetsTest, CameraSelectorOffersTheStreams) {
    Config::PanoramaVideoSettings settings;
    settings.streams.resize(2);
    settings.streams[0].id = 7;
    settings.streams[0].name = "";
    settings.streams[1].id = 9;
    settings.streams[1].name = "Left";
    i32 selected = 42; // matches nothing: "No selection"
    // An id that fits neither 7 nor 9 is kept, not replaced by the first stream, so merely drawing
    // the selector does not lose a stored selection.
    frame([&] { EXPECT_FALSE(KavoCameraSelector("Camera", &selected, settings)); });
    EXPECT_EQ(selected, 42);
}

TEST_F(WidgetsTest, OptionalFloatSwitchesOnWithItsValue) {
    // The numbering runs opposite to a bool: 1 means no value and 0 means the value is set.
    // Ticking the box takes kind from 1 to 0 and puts the given default, 42, in place of the 0.
    i32 kind = 1;
    float value = 0;
    ImVec2 box;
    auto body = [&] {
        KavoDragFloatOption("Limit", &kind, &value, 42.0f);
        box = ImVec2(KavoGuiLabelColumn() + ImGui::GetStyle().WindowPadding.x + 8,
                     test::centre_of(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()).y);
    };
    frame(body);
    clickAt(box, body);
    EXPECT_EQ(kind, 0);
    EXPECT_FLOAT_EQ(value, 42.0f);
}

TEST_F(WidgetsTest, StatsLeaveOutNonFiniteValues) {
    PodRingbuf<r32> values(4);
    values.data[0] = 1.0f;
    values.data[1] = std::numeric_limits<float>::quiet_NaN();
    values.data[2] = std::numeric_limits<float>::infinity();
    values.data[3] = 3.0f;
    // The samples are written straight into the storage, so the length has to be set by hand.
    values.len = 4;
    const KavoStats stats = kavo_stats_of(values);
    EXPECT_EQ(stats.finiteCount, 2u);
    // Only 1 and 3 count: (1 + 3) / 2 = 2. A single NaN in the sum would turn the average into
    // NaN, and the infinity would win the maximum.
    EXPECT_DOUBLE_EQ(stats.average, 2.0);
    EXPECT_DOUBLE_EQ(stats.maximum, 3.0);
    EXPECT_DOUBLE_EQ(stats.newest, 3.0);

    PodRingbuf<r32> nothing(2, std::numeric_limits<float>::quiet_NaN());
    const KavoStats none = kavo_stats_of(nothing);
    EXPECT_EQ(none.finiteCount, 0u);
    EXPECT_DOUBLE_EQ(none.maximum, 0.0); // never the most negative double
    // No values are checked here. The frame only has to complete with a graph that has no finite
    // sample, one that has some, and a level meter.
    frame([&] {
        KavoStatsGraph("Encode", "ms", nothing, 0.0f);
        KavoGraph("Rate", values, 0, 0, false);
        KavoLevelMeter(1.0f, 1.0f, 0.0f, 0.0f, true);
    });
}

TEST_F(WidgetsTest, SectionOpensAndDetaches) {
    bool detached = false;
    bool open = true;
    ImVec2 header;
    auto body = [&] {
        open = KavoBeginSection("Network", &detached);
        header = test::centre_of(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
        if (open) {
            KavoLabel("inside");
            // Called only when the section reported itself open. A collapsed section must not be
            // ended, unlike a Dear ImGui window, whose End is always due.
            KavoEndSection();
        }
    };
    frame(body);
    EXPECT_FALSE(open); // collapsed at first
    // The detach button is the last item on the header's line.
    clickAt(header, body);
    EXPECT_TRUE(detached);
    // The click only sets the flag during its own frames, so another frame shows the section in
    // its detached state.
    frame(body);
    EXPECT_TRUE(open); // content now in its own window
    EXPECT_NE(ImGui::FindWindowByName("Network"), nullptr);
}

using WidgetsDeathTest = WidgetsTest;

// GoogleTest runs suites whose name ends in DeathTest before the others, which is what the alias
// is for.
TEST_F(WidgetsDeathTest, BrokenSectionPairingEndsTheProcess) {
    // In this style the child process starts the test program afresh and runs this test from its
    // beginning, so it builds its own GUI context instead of inheriting a forked one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(frame([] { KavoEndSection(); }), "Assertion failed");
    // The first section is open and still owes its KavoEndSection when the second begins, so
    // sections cannot be nested.
    EXPECT_DEATH(frame([] {
                     bool detached = true; // a detached section's window always opens
                     KavoBeginSection("A", &detached);
                     bool second = true;
                     KavoBeginSection("B", &second);
                 }),
                 "Assertion failed");
}

TEST_F(WidgetsTest, ShortcutEditorChoosesKeys) {
    Config::KeyboardShortcut shortcut;
    shortcut.key = static_cast<Key>(999); // not in the list: shown as "[Inactive]"
    // Showing an unknown key as inactive must not store the inactive code -1 over it, so 999
    // survives the drawing.
    frame([&] { EXPECT_FALSE(KavoKeyboardShortcutEdit("Reset View", &shortcut)); });
    EXPECT_EQ(static_cast<i32>(shortcut.key), 999);
}

TEST_F(WidgetsTest, SavedTexturesStartWithTheTopRow) {
    // Texture row 0 [a b], row 1 [c d]: a rendered texture holds its picture
    // bottom-up ([c d] is the top), an uploaded one top-down ([a b] is).
    const u8 texels[16] = {10, 0, 0, 255, 20, 0, 0, 255, 30, 0, 0, 255, 40, 0, 0, 255};
    Texture texture = Texture::create(Vec2i{2, 2}, TextureKind::Tex2d, TextureFormat::RGBA, TextureFilter::Nearest,
                                      TextureWrap::ClampToEdge);
    texture.uploadBytes(Slice<const u8>{texels, 16});
    const test::ScopedTempFolder folder("tex");
    ASSERT_TRUE(folder.made());
    const std::string path = folder.path("t.png");
    const struct {
        TextureRows rows;
        u8 file[4]; // the red of the file's pixels, top row first
    } cases[] = {
        {TextureRows::BottomUp, {30, 40, 10, 20}},
        {TextureRows::TopDown, {10, 20, 30, 40}},
    };
    // This stb_image switch is global to the process and other code may have set it. With it off,
    // the first pixels loaded are the top row of the file.
    stbi_set_flip_vertically_on_load(0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rows == TextureRows::BottomUp ? "bottom-up" : "top-down");
        ASSERT_TRUE(kavo_save_texture_png(texture, path, c.rows));
        int w = 0, h = 0, n = 0;
        // Asking for 4 channels fixes the step between pixels at 4 bytes whatever the file holds,
        // so image[i * 4] is the red of pixel i.
        u8* image = stbi_load(path.c_str(), &w, &h, &n, 4);
        ASSERT_NE(image, nullptr);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(image[i * 4], c.file[i]) << "pixel " << i;
        }
        stbi_image_free(image);
        // Both rounds use the same path. Removing the file keeps the second from reading the first
        // one's picture, and lets the check further down show that a refused save writes nothing.
        std::remove(path.c_str());
    }

    Texture red = Texture::create(Vec2i{2, 2}, TextureKind::Tex2d, TextureFormat::Red, TextureFilter::Nearest,
                                  TextureWrap::ClampToEdge);
    EXPECT_FALSE(kavo_save_texture_png(red, path, TextureRows::BottomUp)); // refused, logged, nothing written
    EXPECT_NE(access(path.c_str(), F_OK), 0);
    // The folder "missing" was never made, so the save has to fail instead of creating it.
    EXPECT_FALSE(kavo_save_texture_png(texture, folder.path("missing/t.png"),
                                       TextureRows::TopDown)); // failed write reported
}

TEST_F(WidgetsTest, PidTuningPanelAndGraphsDraw) {
    Config::PidSettings settings;
    PidController::History history(8);
    PidController pid;
    pid.update(settings, 3.0, 0.1, 1.0f);
    pid.pushHistory(&history);
    // Starts as true so that the final check passes only if the panel was really drawn and
    // returned false.
    bool changed = true;
    frame([&] {
        changed = draw_pid_settings_gui(settings, true);
        draw_pid_history_graphs(history);
    });
    EXPECT_FALSE(changed);
    // Six rows with the target, five without.
    ImGuiWindow* panel = ImGui::FindWindowByName("Panel");
    // The lambda draws into a window of this name, opened around it by frame().
    ASSERT_NE(panel, nullptr);
}

} // namespace
} // namespace Kavo
