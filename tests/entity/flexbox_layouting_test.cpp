// The viewport layout of videos and groups on tables of items and the
// rectangles they give.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "entity/flexbox/flexbox_layouting.h"

namespace Kavo {
namespace {

using Config::FlexAlignItems;
using Config::FlexDirection;
using Config::FlexJustification;
using Config::FlexPositioning;

// A video or group of the table: its settings and where it sits.
struct Item {
    Config::FlexboxData data;
    // An index into the same table, which may point forwards as well as backwards;
    // kFlexboxTopLevel puts the item directly into the viewport.
    u32 parent = kFlexboxTopLevel;
    // Both sides 0 mean that the item has no ratio to keep. The test of engine errors sets just
    // one of them to 0.
    u16 aspectWidth = 0;
    u16 aspectHeight = 0;
    u8 noAspectBox = 0;
};

// Sizes are fractions of the container, and 0 leaves that side automatic. Growth is turned off so
// that the given size decides; the growing case sets it again itself.
Item sized(float w, float h, u32 parent = kFlexboxTopLevel) {
    Item item;
    item.data.width = w;
    item.data.height = h;
    item.data.flex_grow = 0.0f;
    item.parent = parent;
    return item;
}

// Any item can hold others; it becomes a group by being named as their parent.
Item group(float w, float h, FlexJustification justify, FlexAlignItems align,
           FlexDirection direction = FlexDirection::row) {
    Item item = sized(w, h);
    item.data.justification = justify;
    item.data.align_items = align;
    item.data.direction = direction;
    return item;
}

Item video(Item item, u16 aw, u16 ah, u8 noBox = 0) {
    item.aspectWidth = aw;
    item.aspectHeight = ah;
    item.noAspectBox = noBox;
    return item;
}

// The expected rectangles stand in the order of the items, with x and y counted from the
// viewport's corner also for nested items.
struct LayoutCase {
    const char* name;
    std::vector<Item> items;
    std::vector<FlexboxVideoOutput> expected; // width, height, x, y
    // Last and with a default, so that most cases can leave it out of their braces.
    r32 padding[4] = {0, 0, 0, 0};
};

// Turns the table into the engine's inputs and gives back whether the layout succeeded.
bool run(const std::vector<Item>& items, const r32* padding, std::vector<FlexboxVideoOutput>* out,
         Vec2i viewport = {1000, 500}) {
    std::vector<FlexboxVideoInput> inputs;
    for (const Item& item : items) {
        // The input points to the item's settings, so the items have to live until the layout
        // returns.
        inputs.push_back({item.aspectWidth, item.aspectHeight, item.parent, item.noAspectBox, &item.data});
    }
    // Filled with -1, which is no expected value, so a rectangle that was not written fails the
    // comparison.
    out->assign(items.size(), FlexboxVideoOutput{-1, -1, -1, -1});
    // data() of an empty vector may be null. These two give the call a valid address even with a
    // count of 0.
    FlexboxVideoInput unused;
    FlexboxVideoOutput unusedOut;
    return flexbox_layouting::calculate_video_layout(&viewport, padding, inputs.empty() ? &unused : inputs.data(),
                                                     out->empty() ? &unusedOut : out->data(), items.size());
}

std::vector<LayoutCase> layout_cases() {
    std::vector<LayoutCase> cases;
    cases.push_back({"an automatic width is the content's, 0.5 half the container's",
                     {sized(0, 0.2f), sized(0.5f, 0.2f)},
                     {{0, 100, 250, 200}, {500, 100, 250, 200}}});
    // The group comes after its child; the child's offsets add the group's.
    cases.push_back({"nesting does not depend on input order",
                     {sized(0.5f, 0.5f, 1), group(0.5f, 0.5f, FlexJustification::end, FlexAlignItems::end)},
                     {{250, 125, 500, 250}, {500, 250, 250, 125}}});
    // Padding runs top, right, bottom, left: the width is 1000 - 20 - 40 = 940, the height 500 -
    // 10 - 30 = 460, and the corner lies at 40, 10.
    LayoutCase padded{"padding leaves the content area", {sized(1, 1)}, {{940, 460, 40, 10}}};
    padded.padding[0] = 10;
    padded.padding[1] = 20;
    padded.padding[2] = 30;
    padded.padding[3] = 40;
    cases.push_back(padded);
    // 500 wide at 16:9 is 281.25 high, centred at (500 - 281.25) / 2 = 109.375. The next case must
    // give the same rectangle with the flag set.
    cases.push_back({"a 16:9 video of half the width", {video(sized(0.5f, 0), 16, 9)}, {{500, 281.25f, 250, 109.375f}}});
    cases.push_back({"a 16:9 video without the inner box", {video(sized(0.5f, 0), 16, 9, 1)},
                     {{500, 281.25f, 250, 109.375f}}});
    Item growing = sized(0, 0.5f, 0);
    growing.data.flex_grow = 1.0f;
    Item gapped = group(1, 1, FlexJustification::start, FlexAlignItems::center);
    // A tenth of 1000 is 100, so the two items share 900 and the second starts at 450 + 100 = 550.
    gapped.data.gap_width = 0.1f;
    cases.push_back({"growing items share what the gap leaves",
                     {gapped, growing, growing},
                     {{1000, 500, 0, 0}, {450, 250, 0, 125}, {450, 250, 550, 125}}});
    Item placed = sized(0, 0, 0);
    placed.data.position = FlexPositioning::absolute;
    // Insets are fractions too: 100 on the left and right leave a width of 800, and 100 above and
    // below a height of 300.
    placed.data.inset_left = 0.1f;
    placed.data.inset_right = 0.1f;
    placed.data.inset_top = 0.2f;
    placed.data.inset_bottom = 0.2f;
    cases.push_back({"an absolute item by its insets",
                     {group(1, 1, FlexJustification::start, FlexAlignItems::center), placed},
                     {{1000, 500, 0, 0}, {800, 300, 100, 100}}});
    // The children's 0.5 refers to the group, so they are 250 wide. The last one ends at the
    // bottom: 500 - 100 = 400.
    cases.push_back({"a column spreads its items",
                     {group(0.5f, 1, FlexJustification::space_between, FlexAlignItems::start, FlexDirection::column),
                      sized(0.5f, 0.2f, 0), sized(0.5f, 0.2f, 0)},
                     {{500, 500, 250, 0}, {250, 100, 250, 0}, {250, 100, 250, 400}}});
    // Together 400 wide, so the row starts at (1000 - 400) / 2 = 300. Each item is centred by its
    // own height, which gives 200 and 150.
    cases.push_back({"the viewport centres its items", {sized(0.2f, 0.2f), sized(0.2f, 0.4f)},
                     {{200, 100, 300, 200}, {200, 200, 500, 150}}});
    return cases;
}

void expect_output(const FlexboxVideoOutput& got, const FlexboxVideoOutput& want, const std::string& what) {
    EXPECT_NEAR(got.width, want.width, 0.01f) << what;
    EXPECT_NEAR(got.height, want.height, 0.01f) << what;
    EXPECT_NEAR(got.x, want.x, 0.01f) << what;
    EXPECT_NEAR(got.y, want.y, 0.01f) << what;
}

TEST(FlexboxLayouting, ItemsGiveTheirRectangles) {
    for (const LayoutCase& c : layout_cases()) {
        std::vector<FlexboxVideoOutput> out;
        // A failed layout ends the test here, as its rectangles mean nothing.
        ASSERT_TRUE(run(c.items, c.padding, &out)) << c.name;
        ASSERT_EQ(out.size(), c.expected.size());
        for (size_t i = 0; i < out.size(); ++i) {
            expect_output(out[i], c.expected[i], std::string(c.name) + ", item " + std::to_string(i));
        }
    }
}

// There is no rectangle to compare, so only the success of the call is checked.
TEST(FlexboxLayouting, NoItemsLaysOutTheViewportAlone) {
    std::vector<FlexboxVideoOutput> out;
    const r32 padding[4] = {1, 2, 3, 4};
    EXPECT_TRUE(run({}, padding, &out));
}

// A ratio with one side 0 is no picture the engine can keep: the layout fails
// with the reason logged, and nothing crashes.
TEST(FlexboxLayouting, EngineErrorsAreLoggedAndReported) {
    std::vector<FlexboxVideoOutput> out;
    const r32 padding[4] = {0, 0, 0, 0};
    // Capturing has to end before the checks, so that their own messages reach the console.
    testing::internal::CaptureStderr();
    // The first item is valid; only the 16:0 ratio of the second can make the layout fail.
    const bool ok = run({sized(0.5f, 0.5f), video(sized(0.5f, 0.5f), 16, 0)}, padding, &out);
    const std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(ok);
    EXPECT_NE(logged.find("Failed to calculate video layout: "), std::string::npos) << logged;
    EXPECT_NE(logged.find("flexbox_layouting"), std::string::npos) << logged;
}

// googletest runs suites whose names end in DeathTest before the others. Each broken call runs in
// a child process, and its error output has to contain the text of the check.
TEST(FlexboxLayoutingDeathTest, BrokenCallsEndTheProcessNamingTheCheck) {
    std::vector<FlexboxVideoOutput> out(1);
    Config::FlexboxData data;
    const r32 padding[4] = {0, 0, 0, 0};
    const Vec2i viewport{100, 100};
    FlexboxVideoInput input{0, 0, kFlexboxTopLevel, 0, &data};
    EXPECT_DEATH(flexbox_layouting::calculate_video_layout(nullptr, padding, &input, out.data(), 1),
                 "viewport != nullptr");
    EXPECT_DEATH(flexbox_layouting::calculate_video_layout(&viewport, nullptr, &input, out.data(), 1),
                 "padding != nullptr");
    // With a count of 1 the only valid index is 0, so 1 is the smallest parent that is out of
    // range.
    input.parent = 1;
    EXPECT_DEATH(flexbox_layouting::calculate_video_layout(&viewport, padding, &input, out.data(), 1),
                 "parent < count");
    // Set back first, so that the missing settings are the only thing wrong in the last call.
    input.parent = kFlexboxTopLevel;
    input.flexbox_data = nullptr;
    EXPECT_DEATH(flexbox_layouting::calculate_video_layout(&viewport, padding, &input, out.data(), 1),
                 "flexbox_data != nullptr");
}

} // namespace
} // namespace Kavo
