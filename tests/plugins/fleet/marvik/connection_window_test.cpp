// The player's connection window and its look in a GUI context of the
// test's own (no GL: the font atlas is built in memory), frames driven
// through the role's update with pointer input, a recording host, the
// scripted fleet client and a stepped clock.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include "fake_channels.h"
#include "fake_fleet.h"
#include "fake_host.h"
#include "player/connection_ui/fonts/fonts.h"
#include "player/player_role.h"
#include "utils/temp_folder.h"

namespace marvik::test {
namespace {

using namespace std::chrono_literals;
namespace ev = fleet_client::event;

fleet_shared::VehicleInformation vehicle(uint8_t id, const std::string& name,
                                         fleet_shared::VehicleAvailability availability =
                                             fleet_shared::VehicleAvailability::Available) {
    fleet_shared::VehicleInformation v;
    v.id.bytes.fill(id);
    v.name = name;
    v.availability = availability;
    return v;
}

bool same_colour(const ImVec4& a, const ImVec4& b) {
    return ImGui::ColorConvertFloat4ToU32(a) == ImGui::ColorConvertFloat4ToU32(b);
}

class ConnectionWindow : public Kavo::test::TempFolderTest, protected PlayerFakes {
protected:
    ImGuiContext* context = nullptr;
    TextStyles styles;
    std::unique_ptr<PlayerRole> role;

    void SetUp() override {
        TempFolderTest::SetUp();
        host.type = kPlayerApplication;
        context = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1280, 720);
        io.DeltaTime = 1.0f / 60.0f;
        apply_style(ImGui::GetStyle());
        styles = install_fonts(*io.Fonts);
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsAlpha8(&pixels, &w, &h);
        role = std::make_unique<PlayerRole>(fake_context(clock, fleet, token, root()),
                                            std::make_unique<QueueChannels>(channels), PlayerOptions{});
        role->set_text_styles(styles);
    }
    void TearDown() override {
        role.reset();
        ImGui::DestroyContext(context);
        TempFolderTest::TearDown();
    }

    // One update; the window's frame (if the update builds one) runs with
    // the pointer at `at` and the primary button `down`.
    bool frame(ImVec2 at = ImVec2(-1, -1), bool down = false) {
        bool built = false;
        role->update(host, [&](const std::function<void()>& build) {
            ImGuiIO& io = ImGui::GetIO();
            io.MousePos = at;
            io.MouseDown[0] = down;
            ImGui::NewFrame();
            build();
            ImGui::Render();
            built = true;
        });
        clock->advance(16ms);
        return built;
    }
    void frames(int n) {
        for (int i = 0; i < n; ++i) {
            frame();
        }
    }
    const PlayerRole::WindowButton* button(const std::string& id) const {
        for (const auto& b : role->window_buttons()) {
            if (b.id == id) {
                return &b;
            }
        }
        return nullptr;
    }
    // Hover, press and release on the button's centre (a click is seen on release).
    void click(const std::string& id) {
        const PlayerRole::WindowButton* b = button(id);
        ASSERT_NE(b, nullptr) << id;
        const ImVec2 at((b->min_x + b->max_x) / 2, (b->min_y + b->max_y) / 2);
        frame(at, false);
        frame(at, true);
        frame(at, false);
    }
    std::vector<std::string> row_order() const {
        std::vector<std::pair<float, std::string>> rows;
        for (const auto& b : role->window_buttons()) {
            const size_t colon = b.id.find(':');
            if (colon != std::string::npos && b.id.rfind("monitor:", 0) != 0) {
                rows.emplace_back(b.min_y, b.id.substr(colon + 1));
            }
        }
        std::sort(rows.begin(), rows.end());
        std::vector<std::string> names;
        for (auto& r : rows) {
            names.push_back(r.second);
        }
        return names;
    }
    // Any vertex of the last frame inside the button's frame with this colour.
    bool drawn_in(const std::string& id, ImU32 colour) const {
        const PlayerRole::WindowButton* b = button(id);
        const ImDrawData* data = ImGui::GetDrawData();
        for (int n = 0; b != nullptr && data != nullptr && n < data->CmdListsCount; ++n) {
            for (const ImDrawVert& v : data->CmdLists[n]->VtxBuffer) {
                if (v.col == colour && v.pos.x >= b->min_x && v.pos.x <= b->max_x && v.pos.y >= b->min_y &&
                    v.pos.y <= b->max_y) {
                    return true;
                }
            }
        }
        return false;
    }
    void open_list() {
        frame();
        click("menu");
        frames(8); // the slide-in
    }
};

TEST_F(ConnectionWindow, ThemeSpacingAndFonts) {
    const ImGuiStyle& style = ImGui::GetStyle();
    EXPECT_TRUE(same_colour(style.Colors[ImGuiCol_Text], kAmber));
    EXPECT_TRUE(same_colour(style.Colors[ImGuiCol_Button], ImVec4(41 / 255.f, 41 / 255.f, 41 / 255.f, 1)));
    EXPECT_TRUE(same_colour(style.Colors[ImGuiCol_ButtonHovered], ImVec4(77 / 255.f, 52 / 255.f, 24 / 255.f, 1)));
    EXPECT_TRUE(same_colour(style.Colors[ImGuiCol_ButtonActive], ImVec4(89 / 255.f, 61 / 255.f, 28 / 255.f, 1)));
    EXPECT_TRUE(same_colour(style.Colors[ImGuiCol_WindowBg], ImVec4(51 / 255.f, 51 / 255.f, 51 / 255.f, 1)));
    EXPECT_EQ(style.FramePadding.x, 10.0f);
    EXPECT_EQ(style.FramePadding.y, 4.0f);
    EXPECT_EQ(style.FrameRounding, 2.0f);

    // Fork Awesome's stop circle, drawn 2 points lower than the same fonts
    // without the icon offset draw it.
    ImFontAtlas plain;
    ImFontConfig config;
    config.FontDataOwnedByAtlas = false;
    const FontData roboto = roboto_font();
    ImFont* reference = plain.AddFontFromMemoryTTF(const_cast<unsigned char*>(roboto.bytes),
                                                   static_cast<int>(roboto.size), 16.0f, &config);
    config.MergeMode = true;
    static const ImWchar kStop[] = {0xF28D, 0xF28D, 0};
    const FontData fork = fork_awesome_font();
    plain.AddFontFromMemoryTTF(const_cast<unsigned char*>(fork.bytes), static_cast<int>(fork.size), 16.0f, &config,
                               kStop);
    plain.Build();
    const ImFontGlyph* expected = reference->FindGlyphNoFallback(0xF28D);
    ASSERT_NE(expected, nullptr);
    const struct {
        ImFont* font;
        float size;
    } proportional[] = {{styles.small, 12}, {styles.body, 14}, {styles.button, 16}, {styles.heading, 20}};
    for (const auto& p : proportional) {
        ASSERT_NE(p.font, nullptr);
        EXPECT_EQ(p.font->FontSize, p.size);
        const ImFontGlyph* stop = p.font->FindGlyphNoFallback(0xF28D);
        ASSERT_NE(stop, nullptr) << p.size;
        if (p.size == 16) {
            EXPECT_FLOAT_EQ(stop->Y0, expected->Y0 + kIconGlyphOffset);
        }
        // The menu and eye glyphs are the icon font's, at the window's code points.
        EXPECT_NE(p.font->FindGlyphNoFallback(kMaterialMenuGlyph), nullptr);
        EXPECT_EQ(p.font->FindGlyphNoFallback(0xE88F), p.font->FindGlyphNoFallback(kMaterialMenuGlyph));
        EXPECT_EQ(p.font->FindGlyphNoFallback(0xE86A), p.font->FindGlyphNoFallback(kMaterialEyeGlyph));
        EXPECT_NE(p.font->FindGlyphNoFallback('A'), nullptr);
    }
    ASSERT_NE(styles.monospace, nullptr);
    EXPECT_EQ(styles.monospace->FontSize, 14.0f);
    EXPECT_EQ(styles.monospace->FindGlyphNoFallback(0xF28D), nullptr); // no icons in monospace text
}

TEST_F(ConnectionWindow, BarListRowsAndConnect) {
    fleet->events.push_back(ev::VehicleList{{vehicle(1, "B"), vehicle(2, "A", fleet_shared::VehicleAvailability::Controlled),
                                             vehicle(3, "AB"), vehicle(4, "a")}});
    ASSERT_TRUE(frame());
    ImGuiWindow* bar = ImGui::FindWindowByName("##marvik_top_bar");
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->Size.y, 40.0f);
    EXPECT_EQ(bar->Size.x, 1280.0f);
    // Closed: the bar's menu icon only, no list and no stop icon.
    EXPECT_NE(button("menu"), nullptr);
    EXPECT_EQ(button("stop_all"), nullptr);
    EXPECT_EQ(button("connect:B"), nullptr);
    const size_t listsBefore = std::count(fleet->sent.begin(), fleet->sent.end(), "list_vehicles");

    open_list();
    EXPECT_TRUE(role->vehicle_list_open());
    ImGuiWindow* list = ImGui::FindWindowByName("##marvik_vehicle_list");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->Size.x, 400.0f);
    EXPECT_GT(std::count(fleet->sent.begin(), fleet->sent.end(), "list_vehicles"), listsBefore);
    // Sorted by name, byte by byte: upper case first.
    EXPECT_EQ(row_order(), (std::vector<std::string>{"A", "AB", "B", "a"}));
    // A vehicle controlled by someone: a grey "Connect" that does nothing.
    ASSERT_NE(button("connect:A"), nullptr);
    EXPECT_FALSE(button("connect:A")->enabled);
    EXPECT_TRUE(drawn_in("connect:A", IM_COL32(160, 160, 160, 255)));
    EXPECT_TRUE(drawn_in("connect:B", ImGui::ColorConvertFloat4ToU32(kAmber)));
    click("connect:A");
    EXPECT_TRUE(role->wanted_control().empty());
    EXPECT_TRUE(role->vehicle_list_open());
    // Its eye icon works.
    EXPECT_NE(button("monitor:A"), nullptr);

    click("connect:B");
    ASSERT_EQ(role->wanted_control().size(), 1u);
    EXPECT_EQ(role->wanted_control()[0].vehicle_name, "B");
    EXPECT_FALSE(role->vehicle_list_open()); // the list closes
    // The update asks for it; the bar now offers to stop control.
    frames(2);
    EXPECT_EQ(std::count(fleet->sent.begin(), fleet->sent.end(), "request_control:B"), 1);
    EXPECT_NE(button("stop_all"), nullptr);
}

TEST_F(ConnectionWindow, BusyRowsAndTheStopIconsKeepTheOperatorsProject) {
    fleet->events.push_back(ev::VehicleList{{vehicle(1, "rover"), vehicle(2, "scout")}});
    // A control session that came with a project and a monitor session, both of "rover".
    ev::ControlAccepted control;
    control.key_pairs.push_back(fleet_shared::generate_key_pair());
    control.vehicle_name = "rover";
    control.vehicle_id.bytes.fill(1);
    control.has_project = true;
    fleet->events.push_back(control);
    ev::MonitorAccepted monitor;
    monitor.key_pair = fleet_shared::generate_key_pair();
    monitor.vehicle_name = "rover";
    monitor.vehicle_id.bytes.fill(1);
    fleet->events.push_back(monitor);
    frame();
    ASSERT_EQ(role->control_sessions().size(), 1u);
    ASSERT_EQ(role->monitor_sessions().size(), 1u);
    open_list();
    // "rover" is busy by its sessions; "scout" is not, but the player
    // controls a vehicle: its "Connect" is grey.
    EXPECT_NE(button("stop:rover"), nullptr);
    EXPECT_EQ(button("monitor:rover"), nullptr);
    ASSERT_NE(button("connect:scout"), nullptr);
    EXPECT_FALSE(button("connect:scout")->enabled);
    EXPECT_NE(button("monitor:scout"), nullptr);

    // First click: the monitor session only; its entity goes, the project stays.
    host.calls.clear();
    click("stop:rover");
    EXPECT_TRUE(role->monitor_sessions().empty());
    EXPECT_EQ(role->control_sessions().size(), 1u);
    EXPECT_EQ(std::count(host.calls.begin(), host.calls.end(), "close_project()"), 0);
    // Second click: the control session that opened the project closes it.
    click("stop:rover");
    EXPECT_TRUE(role->control_sessions().empty());
    EXPECT_EQ(std::count(host.calls.begin(), host.calls.end(), "close_project()"), 1);

    // Monitoring "scout", which is only wanted: stopping it removes the wish
    // and leaves the project alone.
    click("monitor:scout");
    ASSERT_EQ(role->wanted_monitor().size(), 1u);
    open_list();
    host.calls.clear();
    click("stop:scout");
    EXPECT_TRUE(role->wanted_monitor().empty());
    EXPECT_EQ(std::count(host.calls.begin(), host.calls.end(), "close_project()"), 0);

    // The bar's stop icon: control wishes cleared, the list opens. (A click
    // shows from the next frame.)
    frame();
    click("connect:scout");
    ASSERT_EQ(role->wanted_control().size(), 1u);
    frame();
    click("stop_all");
    EXPECT_TRUE(role->wanted_control().empty());
    EXPECT_TRUE(role->vehicle_list_open());
    EXPECT_EQ(std::count(host.calls.begin(), host.calls.end(), "close_project()"), 0);
}

TEST_F(ConnectionWindow, SameNameRowsAreBusyTogether) {
    fleet->events.push_back(ev::VehicleList{{vehicle(1, "twin"), vehicle(2, "twin"), vehicle(3, "solo")}});
    open_list();
    click("monitor:twin");
    open_list();
    size_t stops = 0;
    for (const auto& b : role->window_buttons()) {
        stops += b.id == "stop:twin" ? 1 : 0;
        EXPECT_NE(b.id, "monitor:twin");
    }
    EXPECT_EQ(stops, 2u);
    EXPECT_NE(button("monitor:solo"), nullptr);
}

TEST_F(ConnectionWindow, BuiltOnlyWhileWanted) {
    host.entities = {"11111111-1111-4111-8111-111111111111", "22222222-2222-4222-8222-222222222222"};
    EXPECT_FALSE(frame()); // a scene of its own, no session: not built
    host.entities.pop_back();
    EXPECT_TRUE(frame());
    PlayerOptions hidden;
    hidden.hide_connection_window = true;
    role = std::make_unique<PlayerRole>(fake_context(clock, fleet, token, root()),
                                        std::make_unique<QueueChannels>(channels), hidden);
    EXPECT_FALSE(frame());
}

} // namespace
} // namespace marvik::test
