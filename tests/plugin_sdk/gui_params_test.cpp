// GuiParams against a fake gui record filled by byte offsets: text copies,
// the too-old rule, the combo's item list, the input buffer and tree guards.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "kavo_plugin_sdk/gui_params.h"
#include "kavo_plugin_sdk/kavo_plugin.h"

namespace {

using namespace kavo_sdk;

struct GuiHost {
    std::vector<std::string> calls;
    std::vector<std::string> comboItems;
    int32_t comboCount = -1;
    bool itemBeyondList = true;
    std::string inputWrite;   // bytes the host leaves in the input buffer
    int32_t inputSize = 0;
    bool inputWasZero = false;
    int pops = 0;
} g_gui;

void gui_label(const char* format, ...) {
    va_list args;
    va_start(args, format);
    char text[256];
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    g_gui.calls.push_back(std::string("label:") + text);
}
bool gui_button(const char* label) {
    g_gui.calls.push_back(std::string("button:") + label);
    return true;
}
bool gui_combo(const char* label, int32_t* current, KavoPluginComboItemFn item, void* user, int32_t count) {
    g_gui.calls.push_back(std::string("combo:") + label);
    g_gui.comboCount = count;
    g_gui.comboItems.clear();
    for (int32_t i = 0; i < count; ++i) {
        const char* text = nullptr;
        EXPECT_TRUE(item(user, i, &text));
        g_gui.comboItems.emplace_back(text);
    }
    const char* text = nullptr;
    g_gui.itemBeyondList = item(user, count, &text) || item(user, -1, &text);
    *current = count - 1;
    return true;
}
bool gui_input_text(const char*, char* buffer, int32_t size) {
    g_gui.inputSize = size;
    g_gui.inputWasZero = true;
    for (int32_t i = static_cast<int32_t>(std::strlen(buffer)); i < size; ++i) {
        g_gui.inputWasZero = g_gui.inputWasZero && buffer[i] == 0;
    }
    std::memcpy(buffer, g_gui.inputWrite.data(), g_gui.inputWrite.size());
    buffer[g_gui.inputWrite.size()] = 0;
    return true;
}
bool gui_tree_node(const char* label) {
    g_gui.calls.push_back(std::string("tree:") + label);
    return true;
}
void gui_tree_pop() {
    ++g_gui.pops;
}

// The gui record (5728 bytes) with the widget slots at their offsets.
struct GuiRecord {
    explicit GuiRecord(bool full) : words(5728 / 8, 0) {
        put(0xb8, gui_label);
        put(0xc0, gui_button);
        put(0x100, gui_tree_node);
        put(0x150, gui_input_text);
        if (full) {
            put(0xd0, gui_combo);
            put(0x108, gui_tree_pop);
            put(0x178, gui_label);
        }
    }
    template <typename Fn> void put(size_t offset, Fn fn) { std::memcpy(bytes() + offset, &fn, sizeof(fn)); }
    uint8_t* bytes() { return reinterpret_cast<uint8_t*>(words.data()); }
    std::vector<uint64_t> words;
};

std::string failure_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const FatalError& e) {
        return e.what();
    }
    return "";
}

TEST(GuiParamsTest, TextsPassLiterallyAndNulsFail) {
    g_gui = {};
    GuiRecord record(true);
    GuiParams gui(record.bytes());
    gui.label("100%d %s");
    gui.tooltip_if_last_item_hovered("50%s");
    EXPECT_TRUE(gui.button("OK"));
    EXPECT_EQ(g_gui.calls, (std::vector<std::string>{"label:100%d %s", "label:50%s", "button:OK"}));

    GuiRecord old(false);
    GuiParams oldGui(old.bytes());
    const std::string nulText("OK\0", 3);
    const struct {
        const char* what;
        std::function<void()> call;
        std::string failure;
    } cases[] = {
        {"trailing NUL in a label", [&] { gui.button(nulText); }, "Text argument has an internal null byte"},
        {"NUL in a tooltip", [&] { gui.label(std::string("a\0b", 3)); }, "Text argument has an internal null byte"},
        {"missing combo", [&] { int32_t c = 0; oldGui.combo("Mode", c, {"a"}); },
         "This version of Kavo is too old to have the combo function"},
        {"NUL item before the missing combo",
         [&] { int32_t c = 0; oldGui.combo("Mode", c, {"a", std::string("b\0", 2)}); },
         "Text argument has an internal null byte"},
        {"missing tooltip, whatever its text", [&] { oldGui.tooltip_if_last_item_hovered(nulText); },
         "This version of Kavo is too old to have the tooltip_if_last_item_hovered function"},
        {"missing checkbox", [&] { bool b = false; oldGui.checkbox("x", b); },
         "This version of Kavo is too old to have the checkbox function"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failure_of(c.call), c.failure) << c.what;
    }
}

TEST(GuiParamsTest, ComboHandsItsListAndChecksIndexes) {
    g_gui = {};
    GuiRecord record(true);
    GuiParams gui(record.bytes());
    int32_t current = 0;
    EXPECT_TRUE(gui.combo("Mode", current, {"Off", "Slow", "Fast"}));
    EXPECT_EQ(g_gui.comboItems, (std::vector<std::string>{"Off", "Slow", "Fast"}));
    EXPECT_FALSE(g_gui.itemBeyondList);
    EXPECT_EQ(current, 2);
    EXPECT_TRUE(gui.combo("Empty", current, {}));
    EXPECT_EQ(g_gui.comboCount, 0);
}

TEST(GuiParamsTest, InputTextKeepsValidTextBeforeTheFirstNul) {
    GuiRecord record(true);
    GuiParams gui(record.bytes());
    const struct {
        std::string before, hostWrites, after;
        int32_t size;
    } cases[] = {
        {"", "abc", "abc", 4096},                       // empty text: a zeroed buffer of 4096 bytes
        {"name", std::string("ab\0cd", 5), "ab", 4100}, // only the bytes before the first NUL
        {"keep", "\xff\xfe", "keep", 4100},             // not UTF-8: unchanged
        {"x", "\xc3\xa9\xe2\x98\xba", "\xc3\xa9\xe2\x98\xba", 4097},
    };
    for (const auto& c : cases) {
        g_gui = {};
        g_gui.inputWrite = c.hostWrites;
        std::string text = c.before;
        EXPECT_TRUE(gui.input_text("Name", text));
        EXPECT_EQ(text, c.after);
        EXPECT_EQ(g_gui.inputSize, c.size);
        EXPECT_TRUE(g_gui.inputWasZero);
    }
}

TEST(GuiParamsTest, TreeGuardsCloseInnermostFirstAndToleratesAMissingPop) {
    g_gui = {};
    GuiRecord record(true);
    GuiParams gui(record.bytes());
    {
        auto outer = gui.tree_node("Outer");
        ASSERT_TRUE(outer);
        {
            auto inner = gui.tree_node("Inner");
            ASSERT_TRUE(inner);
        }
        EXPECT_EQ(g_gui.pops, 1);
        outer->release();
        EXPECT_EQ(g_gui.pops, 2);
    }
    EXPECT_EQ(g_gui.pops, 2); // released once only
    GuiRecord old(false);
    GuiParams oldGui(old.bytes());
    EXPECT_NO_THROW({ auto node = oldGui.tree_node("No pop"); });
    EXPECT_EQ(g_gui.pops, 2);
}

// The gui record's scene parameter function at 0xde0, as link_index uses it.
int32_t gui_scene_param(KavoSceneParam_s* list) {
    auto* bytes = reinterpret_cast<uint8_t*>(list);
    const char* entity = nullptr;
    const uint8_t* uuid = nullptr;
    std::memcpy(&entity, bytes + 16, sizeof(entity));
    std::memcpy(&uuid, bytes + 24, sizeof(uuid));
    g_gui.calls.push_back("scene:" + std::to_string(list->id) + ":" + (entity != nullptr ? entity : "null"));
    if (uuid[0] != 0x11) {
        const int32_t error = KavoLinkErrorInvalidLinkUuid;
        std::memcpy(bytes + 36, &error, sizeof(error));
        return 1;
    }
    const int32_t index = 2;
    std::memcpy(bytes + 32, &index, sizeof(index));
    return 0;
}

TEST(GuiParamsTest, LinkIndexAsksTheSceneParameterOfTheGuiRecord) {
    g_gui = {};
    GuiRecord record(true);
    record.put(0xde0, gui_scene_param);
    GuiParams gui(record.bytes());
    Uuid link;
    link.fill(0x11);
    const auto found = gui.link_index(std::string("remote"), link);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found.value, 2);
    link.fill(0x22);
    const auto missing = gui.link_index(std::nullopt, link);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error.code, KavoLinkErrorInvalidLinkUuid);
    EXPECT_EQ(g_gui.calls, (std::vector<std::string>{"scene:9:remote", "scene:9:null"}));

    GuiRecord old(false);
    GuiParams oldGui(old.bytes());
    EXPECT_EQ(failure_of([&] { oldGui.link_index(std::nullopt, link); }),
              "This version of Kavo is too old to have the link_index function");
}

} // namespace
