// The flexbox engine on tables of containers and the rectangles they give.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "entity/flexbox/flex_layout.h"

namespace Kavo::Flex {
namespace {

// A box with both sides in points. Cases that need an automatic side start from this and overwrite
// `size.width` or `size.height` afterwards.
Style fixed(float w, float h) {
    Style s;
    s.size = {Length::points(w), Length::points(h)};
    return s;
}

// Takes the style by value, so the caller's copy keeps its own grow factor.
Style with_grow(Style s, float grow) {
    s.flexGrow = grow;
    return s;
}

// The 400 by 200 matches the space passed to `computeLayout` in the test below, and most expected
// rectangles are worked out from it. Change the two together.
Style container(JustifyContent justify, AlignItems align, FlexDirection dir = FlexDirection::Row) {
    Style s = fixed(400, 200);
    s.justifyContent = justify;
    s.alignItems = align;
    s.flexDirection = dir;
    return s;
}

// One row of the table. `expected` runs parallel to `children` and is read by the child's index,
// so it needs an entry for each child, including hidden and absolute ones. Positions are relative
// to the root's corner.
struct BoxCase {
    const char* name;
    Style root;
    std::vector<Style> children;
    std::vector<Layout> expected;
};

// The tolerance lets expected thirds be written as 16.667 or 133.333. EXPECT rather than ASSERT
// lets one wrong box report its four values and the run go on to the next box.
void expect_layout(const Layout& got, const Layout& want, const std::string& what) {
    EXPECT_NEAR(got.x, want.x, 0.01f) << what;
    EXPECT_NEAR(got.y, want.y, 0.01f) << what;
    EXPECT_NEAR(got.width, want.width, 0.01f) << what;
    EXPECT_NEAR(got.height, want.height, 0.01f) << what;
}

// Builds the table from small style variations. Some styles, such as `three`, `autoHeight` and
// `stretchRoot`, are shared by several cases, so changing one of them moves the expected numbers
// of each case using it.
std::vector<BoxCase> box_cases() {
    using J = JustifyContent;
    using A = AlignItems;
    // Three widths of 100 leave 100 of the 400 free, which the justify cases distribute. Center
    // puts 50 in front; space between puts 50 in each of two gaps; space around gives each item
    // 33.333, half on either side, so the first starts at 16.667; space evenly makes four gaps of
    // 25.
    const std::vector<Style> three = {fixed(100, 50), fixed(100, 50), fixed(100, 50)};
    std::vector<BoxCase> cases = {
        {"start", container(J::Start, A::Start), three, {{0, 0, 100, 50}, {100, 0, 100, 50}, {200, 0, 100, 50}}},
        {"center", container(J::Center, A::Center), three,
         {{50, 75, 100, 50}, {150, 75, 100, 50}, {250, 75, 100, 50}}},
        {"end", container(J::End, A::End), three, {{100, 150, 100, 50}, {200, 150, 100, 50}, {300, 150, 100, 50}}},
        {"space between", container(J::SpaceBetween, A::Start), three,
         {{0, 0, 100, 50}, {150, 0, 100, 50}, {300, 0, 100, 50}}},
        {"space around", container(J::SpaceAround, A::Start), three,
         {{16.667f, 0, 100, 50}, {150, 0, 100, 50}, {283.333f, 0, 100, 50}}},
        {"space evenly", container(J::SpaceEvenly, A::Start), three,
         {{25, 0, 100, 50}, {150, 0, 100, 50}, {275, 0, 100, 50}}},
        {"justify stretch acts as start", container(J::Stretch, A::Start), three,
         {{0, 0, 100, 50}, {100, 0, 100, 50}, {200, 0, 100, 50}}},
        {"space between with one item starts", container(J::SpaceBetween, A::Start), {fixed(100, 50)},
         {{0, 0, 100, 50}}},
    };
    // Two boxes of 300 that may not shrink overflow the row by 200. With negative free space there
    // is nothing to put around them, so the first stays at 0 instead of moving to a negative x.
    Style rigid = fixed(300, 50);
    rigid.flexShrink = 0;
    cases.push_back({"space around overflowing starts", container(J::SpaceAround, A::Start), {rigid, rigid},
                     {{0, 0, 300, 50}, {300, 0, 300, 50}}});

    // The root here leaves `alignItems` unset. The box with an automatic height fills the 200 of
    // the cross axis, while the one with a definite height keeps its 50.
    Style autoHeight;
    autoHeight.size = {Length::points(100), Length::automatic()};
    Style stretchRoot = fixed(400, 200);
    cases.push_back({"unset alignment stretches", stretchRoot, {autoHeight, fixed(100, 50)},
                     {{0, 0, 100, 200}, {100, 0, 100, 50}}});

    // The free 100 is split over a factor sum of 4, so 25 per unit: the widths become 125, 150 and
    // 125.
    cases.push_back({"grow shares the free space by factor",
                     container(J::Start, A::Start),
                     {with_grow(fixed(100, 50), 1), with_grow(fixed(100, 50), 2), with_grow(fixed(100, 50), 1)},
                     {{0, 0, 125, 50}, {125, 0, 150, 50}, {275, 0, 125, 50}}});
    // Relies on the default shrink factor. The overflow of 200 is shared in proportion to the base
    // widths 200 and 400, so the boxes lose 66.667 and 133.333.
    cases.push_back({"shrink weighs by the base size", container(J::Start, A::Start),
                     {fixed(200, 50), fixed(400, 50)}, {{0, 0, 133.333f, 50}, {133.333f, 0, 266.667f, 50}}});
    // With the first box rigid, the second absorbs the whole overflow of 200 and drops from 300 to
    // 100.
    Style noShrink = fixed(300, 50);
    noShrink.flexShrink = 0;
    cases.push_back({"shrink 0 keeps its size", container(J::Start, A::Start), {noShrink, fixed(300, 50)},
                     {{0, 0, 300, 50}, {300, 0, 100, 50}}});

    // An automatic width with a basis of 0 makes the final width come from growth alone.
    Style capped = with_grow(fixed(0, 50), 1);
    capped.size.width = Length::automatic();
    capped.flexBasis = Length::points(0);
    // Copied before the maximum is set, so `open` stays unlimited. An equal split would give 200
    // each; `capped` freezes at 50 and the remaining 350 must go to `open`, which takes a second
    // round of distribution.
    Style open = capped;
    capped.maxSize.width = Length::points(50);
    cases.push_back({"growth stops at the maximum and the rest goes on", container(J::Start, A::Start),
                     {capped, open}, {{0, 0, 50, 50}, {50, 0, 350, 50}}});
    // The mirror of the capped case: an equal loss would leave 200 each, but the first box stops
    // at 250, so the second has to give up 150 in total.
    Style floored = fixed(300, 50);
    floored.minSize.width = Length::points(250);
    cases.push_back({"shrinking stops at the minimum", container(J::Start, A::Start), {floored, fixed(300, 50)},
                     {{0, 0, 250, 50}, {250, 0, 150, 50}}});
    // The width of 100 is cut to 80 by the maximum and then raised to 120 by the minimum, so the
    // minimum has to be applied last.
    Style minOverMax = fixed(100, 50);
    minOverMax.minSize.width = Length::points(120);
    minOverMax.maxSize.width = Length::points(80);
    cases.push_back({"a minimum wins over a smaller maximum", container(J::Start, A::Start), {minOverMax},
                     {{0, 0, 120, 50}}});

    // In a column the gap between items is `gap.height`, giving steps of 50 + 10 = 60.
    Style column = container(J::Start, A::Start, FlexDirection::Column);
    column.gap.height = Length::points(10);
    cases.push_back({"column with a gap", column, three, {{0, 0, 100, 50}, {0, 60, 100, 50}, {0, 120, 100, 50}}});
    Style percentGap = container(J::Start, A::Start);
    // The fraction resolves against the container's width: 0.1 of 400 is 40, so items start 140
    // apart. Together they take 380, so nothing shrinks.
    percentGap.gap.width = Length::percent(0.1f);
    cases.push_back({"gap as a fraction of the width", percentGap, three,
                     {{0, 0, 100, 50}, {140, 0, 100, 50}, {280, 0, 100, 50}}});

    Style padded = fixed(400, 200);
    padded.justifyContent = J::Start;
    // The sides are listed left, right, top, bottom. With the border of 5 the content box starts
    // at x = 10 + 5 and y = 30 + 5, and its height is 200 - 30 - 40 - 10 = 120, which the
    // stretched second child takes.
    padded.padding = {Length::points(10), Length::points(20), Length::points(30), Length::points(40)};
    padded.border = {Length::points(5), Length::points(5), Length::points(5), Length::points(5)};
    Style alignedStart = fixed(100, 50);
    alignedStart.alignSelf = A::Start;
    cases.push_back({"padding and border move the content box", padded, {alignedStart, autoHeight},
                     {{15, 35, 100, 50}, {115, 35, 100, 120}}});

    // Padding of 20 leaves a content box of 360 by 160, so the fractions give 180 by 40. Measured
    // against the outer box they would give 200 by 50.
    Style inset = container(J::Start, A::Start);
    inset.padding = {Length::points(20), Length::points(20), Length::points(20), Length::points(20)};
    Style percent;
    percent.size = {Length::percent(0.5f), Length::percent(0.25f)};
    cases.push_back({"fractions of the content box", inset, {percent}, {{20, 20, 180, 40}}});

    // The ratio is width over height: a width of 100 gives a height of 50, and a height of 80
    // gives a width of 160.
    Style wide = fixed(100, 0);
    wide.size.height = Length::automatic();
    wide.aspectRatio = 2.0f;
    Style tall = fixed(0, 80);
    tall.size.width = Length::automatic();
    tall.aspectRatio = 2.0f;
    cases.push_back({"aspect ratio from either side", container(J::Start, A::Start), {wide, tall},
                     {{0, 0, 100, 50}, {100, 0, 160, 80}}});
    // Neither side is set. Stretching first fixes the height at 200, and the ratio then turns that
    // into a width of 400.
    Style ratioOnly;
    ratioOnly.aspectRatio = 2.0f;
    cases.push_back({"a stretched box takes its width from the ratio", stretchRoot, {ratioOnly},
                     {{0, 0, 400, 200}}});

    // The in-flow box listed between the absolute ones must still land at 0, 0, which shows that
    // they take no room in the row.
    Style placed = fixed(50, 60);
    placed.position = Position::Absolute;
    placed.inset.left = Length::points(10);
    placed.inset.top = Length::points(20);
    // Four zero insets and no size: the box gets its width and height from the distance between
    // opposite edges.
    Style filling;
    filling.position = Position::Absolute;
    filling.inset = {Length::percent(0), Length::percent(0), Length::percent(0), Length::percent(0)};
    // Placed from the far edges: x = 400 - 10 - 50 = 340. The bottom inset is a fraction of the
    // height, 20, so y = 200 - 20 - 60 = 120.
    Style fromEnd = fixed(50, 60);
    fromEnd.position = Position::Absolute;
    fromEnd.inset.right = Length::points(10);
    fromEnd.inset.bottom = Length::percent(0.1f);
    cases.push_back({"absolute boxes by their insets", container(J::Start, A::Start),
                     {placed, fixed(100, 50), filling, fromEnd},
                     {{10, 20, 50, 60}, {0, 0, 100, 50}, {0, 0, 400, 200}, {340, 120, 50, 60}}});

    // Offsets move a box after the row is laid out. The second box keeps its slot at 100 despite
    // the first one's shift, and its right inset of 10 pulls it back to 90.
    Style shifted = fixed(100, 50);
    shifted.inset.left = Length::points(10);
    shifted.inset.top = Length::points(5);
    Style shiftedBack = fixed(100, 50);
    shiftedBack.inset.right = Length::points(10);
    cases.push_back({"relative offsets", container(J::Start, A::Start), {shifted, shiftedBack},
                     {{10, 5, 100, 50}, {90, 0, 100, 50}}});

    // Margins take space in the row but are not part of the reported rectangle: the second box
    // starts at 10 + 100 + 10 = 120.
    Style spaced = fixed(100, 50);
    spaced.margin = {Length::points(10), Length::points(10), Length::points(10), Length::points(10)};
    cases.push_back({"margins", container(J::Start, A::Start), {spaced, fixed(100, 50)},
                     {{10, 10, 100, 50}, {120, 0, 100, 50}}});
    // The taller box puts the shared baseline at 50, so the box of height 30 is lowered by 20 for
    // its bottom to reach it.
    cases.push_back({"baselines of boxes without text are their bottoms", container(J::Start, A::Baseline),
                     {fixed(100, 30), fixed(100, 50)}, {{0, 20, 100, 30}, {100, 0, 100, 50}}});

    // A hidden child still has a layout to read, all zeros, and the next box starts at 0 as if it
    // were not there.
    Style hidden = fixed(100, 50);
    hidden.display = Display::None;
    cases.push_back({"display none takes no space", container(J::Start, A::Start),
                     {hidden, fixed(100, 50), fixed(100, 50)},
                     {{0, 0, 0, 0}, {0, 0, 100, 50}, {100, 0, 100, 50}}});
    return cases;
}

// A new tree per case keeps nodes and styles from carrying over. A failed ASSERT ends the whole
// test, so the cases after it do not run; the case name in the message tells which one stopped it.
TEST(FlexLayout, ContainersGiveTheirRectangles) {
    for (const BoxCase& c : box_cases()) {
        Tree tree;
        std::vector<NodeId> children;
        for (const Style& s : c.children) {
            children.push_back(tree.newLeaf(s).value);
        }
        const Result<NodeId> root = tree.newWithChildren(c.root, children);
        ASSERT_TRUE(root.ok()) << c.name;
        const Status st = tree.computeLayout(root.value, 400, 200);
        ASSERT_TRUE(st.ok()) << c.name << ": " << st.error;
        expect_layout(tree.layout(root.value).value, {0, 0, 400, 200}, std::string(c.name) + " root");
        for (size_t i = 0; i < children.size(); ++i) {
            expect_layout(tree.layout(children[i]).value, c.expected[i],
                          std::string(c.name) + " child " + std::to_string(i));
        }
    }
}

// A box without a size takes its content's, and fractions inside it resolve
// once that size is known; offsets are from the parent's corner.
TEST(FlexLayout, NestedBoxesSizeToTheirContent) {
    // The group's content is as wide as its widest child with a definite width, 100, and as high
    // as 50 + 40 + 10 plus two gaps of 10, which is 120. Padding of 5 per side makes it 110 by
    // 130. The root aligns to the start, so the group is not stretched to 200.
    Tree tree;
    Style group;
    group.flexDirection = FlexDirection::Column;
    group.gap.height = Length::points(10);
    group.padding = {Length::points(5), Length::points(5), Length::points(5), Length::points(5)};
    const NodeId a = tree.newLeaf(fixed(100, 50)).value;
    // End alignment works inside the content box: x = 5 + 100 - 80 = 25. Its y is 5 + 50 + 10 =
    // 65.
    Style narrow = fixed(80, 40);
    narrow.alignSelf = AlignItems::End;
    const NodeId b = tree.newLeaf(narrow).value;
    // The width depends on the group's, which in turn comes from its children. The fraction
    // resolves to 50 after the content width has settled at 100, and does not widen the group.
    Style half;
    half.size = {Length::percent(0.5f), Length::points(10)};
    half.alignSelf = AlignItems::Start;
    const NodeId c = tree.newLeaf(half).value;
    const NodeId g = tree.newWithChildren(group, std::vector<NodeId>{a, b, c}).value;
    const NodeId after = tree.newLeaf(fixed(30, 30)).value;
    const NodeId root =
        tree.newWithChildren(container(JustifyContent::Start, AlignItems::Start), std::vector<NodeId>{g, after}).value;
    ASSERT_TRUE(tree.computeLayout(root, 400, 200).ok());

    expect_layout(tree.layout(g).value, {0, 0, 110, 130}, "group");
    expect_layout(tree.layout(a).value, {5, 5, 100, 50}, "first");
    expect_layout(tree.layout(b).value, {25, 65, 80, 40}, "second at the end of the cross axis");
    expect_layout(tree.layout(c).value, {5, 115, 50, 10}, "a fraction of the group's content box");
    expect_layout(tree.layout(after).value, {110, 0, 30, 30}, "next sibling");
}

// Misuse comes back as a failed result or status. The checks share one tree in which `a` is a
// child of `c` and `b` has no parent, and the later steps depend on the rejected calls leaving
// that link in place.
TEST(FlexLayout, TreeOperationsAndBadStylesAreErrors) {
    Tree tree;
    const NodeId a = tree.newLeaf(Style{}).value;
    const NodeId b = tree.newLeaf(Style{}).value;
    const NodeId c = tree.newWithChildren(Style{}, std::vector<NodeId>{a}).value;
    EXPECT_EQ(tree.parent(a).value, std::optional<NodeId>(c));
    EXPECT_FALSE(tree.parent(c).value.has_value());

    EXPECT_FALSE(tree.addChild(b, a).ok()) << "a node with a parent";
    // `c` has no parent of its own, so the cycle is what this call must be refused for.
    EXPECT_FALSE(tree.addChild(a, c).ok()) << "a node inside itself";
    EXPECT_FALSE(tree.addChild(a, a).ok());
    // `b` is free, so it is the repetition in the list that is rejected here; in the next call it
    // is the parent `a` already has.
    EXPECT_FALSE(tree.newWithChildren(Style{}, std::vector<NodeId>{b, b}).ok());
    EXPECT_FALSE(tree.newWithChildren(Style{}, std::vector<NodeId>{a}).ok());
    const NodeId unknown{99};
    EXPECT_FALSE(tree.style(unknown).ok());
    EXPECT_FALSE(tree.setStyle(unknown, Style{}).ok());
    EXPECT_FALSE(tree.parent(unknown).ok());
    EXPECT_FALSE(tree.layout(unknown).ok());
    EXPECT_FALSE(tree.computeLayout(unknown, 10, 10).ok());
    EXPECT_FALSE(tree.computeLayout(c, NAN, 10).ok());
    EXPECT_FALSE(tree.computeLayout(c, 10, -1).ok());

    // The lambdas capture nothing, so they convert to plain function pointers. Each spoils one
    // field of a default style.
    struct Bad {
        const char* name;
        void (*spoil)(Style&);
    };
    const Bad bad[] = {
        {"wrapping", [](Style& s) { s.flexWrap = FlexWrap::Wrap; }},
        {"automatic padding", [](Style& s) { s.padding.left = Length::automatic(); }},
        {"automatic margin", [](Style& s) { s.margin.top = Length::automatic(); }},
        {"automatic gap", [](Style& s) { s.gap.width = Length::automatic(); }},
        {"negative grow", [](Style& s) { s.flexGrow = -1; }},
        {"shrink not a number", [](Style& s) { s.flexShrink = NAN; }},
        {"zero ratio", [](Style& s) { s.aspectRatio = 0.0f; }},
        {"infinite ratio", [](Style& s) { s.aspectRatio = INFINITY; }},
        {"infinite size", [](Style& s) { s.size.width = Length::points(INFINITY); }},
    };
    // `setStyle` accepts a bad style; the error appears at `computeLayout`. The layout is run from
    // the parent `c`, so the check has to reach descendants, and the message must mention a node.
    // A fresh `Style` per round replaces the previous fault.
    for (const Bad& b2 : bad) {
        Style spoiled;
        b2.spoil(spoiled);
        ASSERT_TRUE(tree.setStyle(a, spoiled).ok());
        const Status st = tree.computeLayout(c, 100, 100);
        EXPECT_FALSE(st.ok()) << b2.name;
        EXPECT_NE(st.error.find("node"), std::string::npos) << b2.name << ": " << st.error;
    }
    // A failed layout must not leave the tree unusable: with a valid style on `a` the same call
    // succeeds.
    ASSERT_TRUE(tree.setStyle(a, fixed(10, 20)).ok());
    EXPECT_TRUE(tree.computeLayout(c, 100, 100).ok());
    EXPECT_EQ(tree.style(a).value.size.height.value, 20.0f);
}

} // namespace
} // namespace Kavo::Flex
