/*
 * Turns a flat array of items into a tree of flex nodes, lets the layout engine place them, and
 * reads one rectangle back per item. Leaves are made for all items first and linked by parent
 * index afterwards, so a parent may stand later in the array than its child. The root is built
 * over the top-level nodes, and only then can the inner ratio boxes be sized, since that depends
 * on the direction of each item's container. Positions come back relative to the parent node and
 * are summed up to the root. Engine errors go through one logging helper that yields false, while
 * broken preconditions end the process.
 */
#include "entity/flexbox/flexbox_layouting.h"

#include <string>
#include <vector>

#include "entity/flexbox/flex_layout.h"
#include "utils/kavo_assert.h"
#include "utils/log.h"

namespace Kavo::flexbox_layouting {

namespace {

using namespace Kavo::Flex;

// Ends the process naming the check that failed: callers never pass such inputs.
#define FLEXBOX_REQUIRE(cond)                                                                                 \
    do {                                                                                                       \
        if (!(cond)) {                                                                                         \
            ::Kavo::dump_core_and_abort("Assertion failed: " #cond);                                          \
        }                                                                                                      \
    } while (0)

// Fractions greater than 0.001 are sizes; anything else is automatic.
Length fraction_or_auto(r32 value) { return value > 0.001f ? Length::percent(value) : Length::automatic(); }

Edges<Length> zero_edges() { return {Length::points(0), Length::points(0), Length::points(0), Length::points(0)}; }

// A value without a case of its own falls to Center here, whereas justify_of falls back to
// SpaceAround.
AlignItems align_items_of(Config::FlexAlignItems a) {
    switch (a) {
    case Config::FlexAlignItems::start: return AlignItems::Start;
    case Config::FlexAlignItems::end: return AlignItems::End;
    case Config::FlexAlignItems::baseline: return AlignItems::Baseline;
    case Config::FlexAlignItems::stretch: return AlignItems::Stretch;
    default: return AlignItems::Center;
    }
}

JustifyContent justify_of(Config::FlexJustification j) {
    switch (j) {
    case Config::FlexJustification::start: return JustifyContent::Start;
    case Config::FlexJustification::end: return JustifyContent::End;
    case Config::FlexJustification::center: return JustifyContent::Center;
    case Config::FlexJustification::stretch: return JustifyContent::Stretch;
    case Config::FlexJustification::space_between: return JustifyContent::SpaceBetween;
    case Config::FlexJustification::space_evenly: return JustifyContent::SpaceEvenly;
    default: return JustifyContent::SpaceAround;
    }
}

// No ratio is given only when both sides are 0. Otherwise it is width over height, so 1920 by 1080
// gives about 1.78.
std::optional<float> aspect_of(const FlexboxVideoInput& in) {
    if (in.aspect_width == 0 && in.aspect_height == 0) {
        return std::nullopt;
    }
    // One side 0 gives a ratio of 0 or infinity, which the engine refuses.
    return static_cast<float>(in.aspect_width) / static_cast<float>(in.aspect_height);
}

// Every property set: display flex, relative, automatic insets and sizes, no
// ratio, no margin, padding, border or gap, a row without wrapping, alignments
// unset, automatic basis, grow 0, shrink 1.
Style plain_box_style() {
    Style s;
    s.display = Display::Flex;
    s.position = Position::Relative;
    s.inset = {};
    s.size = {};
    s.minSize = {};
    s.maxSize = {};
    s.aspectRatio.reset();
    s.margin = zero_edges();
    s.padding = zero_edges();
    s.border = zero_edges();
    s.gap = {Length::points(0), Length::points(0)};
    s.alignItems.reset();
    s.alignSelf.reset();
    s.justifyItems.reset();
    s.alignContent.reset();
    s.justifyContent.reset();
    s.flexDirection = FlexDirection::Row;
    s.flexWrap = FlexWrap::NoWrap;
    s.flexBasis = Length::automatic();
    s.flexGrow = 0.0f;
    s.flexShrink = 1.0f;
    return s;
}

// One style serves an item in both its roles: size, insets, grow and shrink place it in its
// container, while direction, gap and alignments arrange its own children. Margin, padding and
// border keep the zeros of the plain style.
Style item_style(const FlexboxVideoInput& in) {
    const Config::FlexboxData& d = *in.flexbox_data;
    Style s = plain_box_style();
    s.position = d.position == Config::FlexPositioning::absolute ? Position::Absolute : Position::Relative;
    // Insets are fractions even when 0 (a zero fraction, not automatic).
    s.inset = {Length::percent(d.inset_left), Length::percent(d.inset_right), Length::percent(d.inset_top),
               Length::percent(d.inset_bottom)};
    // A width of 0.5 becomes 50 percent of the container, while 0 or 0.0005 leaves the side
    // automatic. The minimum and maximum sizes follow the same rule, so 0 there means no limit.
    s.size = {fraction_or_auto(d.width), fraction_or_auto(d.height)};
    s.minSize = {fraction_or_auto(d.min_width), fraction_or_auto(d.min_height)};
    s.maxSize = {fraction_or_auto(d.max_width), fraction_or_auto(d.max_height)};
    // The item carries the ratio itself, even when no_aspect_box suppresses the inner box.
    s.aspectRatio = aspect_of(in);
    s.gap = {Length::percent(d.gap_width), Length::percent(d.gap_height)};
    s.flexDirection = d.direction == Config::FlexDirection::column ? FlexDirection::Column : FlexDirection::Row;
    s.alignItems = align_items_of(d.align_items);
    s.justifyContent = justify_of(d.justification);
    s.flexGrow = d.flex_grow;
    s.flexShrink = d.flex_shrink;
    return s;
}

// Size stays automatic for now: which side has to be filled depends on the item's container, which
// is not linked yet when the box is created.
Style aspect_box_style(float ratio) {
    Style s = plain_box_style();
    s.aspectRatio = ratio;
    return s;
}

// The viewport: exactly w x h, its items centred both ways inside the padding.
Style root_style(float w, float h, const r32* padding) {
    Style s = plain_box_style();
    s.size = {Length::points(w), Length::points(h)};
    // Equal minimum, size and maximum pin the root, so its content can neither stretch nor shrink
    // it.
    s.minSize = s.size;
    s.maxSize = s.size;
    // Padding arrives as top, right, bottom, left, but Edges takes left, right, top, bottom. An
    // input of {10, 20, 30, 40} therefore gives left 40, right 20, top 10, bottom 30.
    s.padding = {Length::points(padding[3]), Length::points(padding[1]), Length::points(padding[0]),
                 Length::points(padding[2])};
    s.alignItems = AlignItems::Center;
    s.justifyContent = JustifyContent::Center;
    return s;
}

// Returns false in every case, so that callers can log and leave with a single return statement.
bool fail(const std::string& error) {
    KAVO_TAG_LOG(static_cast<int>(LogLevel::error), "flexbox_layouting", "Failed to calculate video layout: %s",
                 error.c_str());
    return false;
}

} // namespace

bool calculate_video_layout(const Vec2i* viewport, const r32* padding, const FlexboxVideoInput* inputs,
                            FlexboxVideoOutput* outputs, size_t count) {
    // These checks run before count is looked at, so a null array ends the process even when count
    // is 0.
    FLEXBOX_REQUIRE(viewport != nullptr);
    FLEXBOX_REQUIRE(padding != nullptr);
    FLEXBOX_REQUIRE(inputs != nullptr);
    FLEXBOX_REQUIRE(outputs != nullptr);
    const float w = static_cast<float>(viewport->x);
    const float h = static_cast<float>(viewport->y);

    Tree tree;
    std::vector<NodeId> itemNodes;
    std::vector<NodeId> aspectBoxes;
    itemNodes.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        FLEXBOX_REQUIRE(inputs[i].flexbox_data != nullptr);
        const Result<NodeId> item = tree.newLeaf(item_style(inputs[i]));
        // A refused style only leaves the loop. With 3 items and the second refused, itemNodes
        // holds 1 node and the size check below ends the process.
        if (!item.ok()) {
            break;
        }
        // itemNodes[i] belongs to inputs[i]; parent lookups and the final output loop both rely on
        // this pairing.
        itemNodes.push_back(item.value);
        const std::optional<float> ratio = aspect_of(inputs[i]);
        // The box is attached before any nested items are linked, so it is the first child of its
        // item.
        if (ratio && inputs[i].no_aspect_box == 0) {
            const Result<NodeId> box = tree.newLeaf(aspect_box_style(*ratio));
            FLEXBOX_REQUIRE(box.ok());
            FLEXBOX_REQUIRE(tree.addChild(item.value, box.value).ok());
            aspectBoxes.push_back(box.value);
        }
    }
    FLEXBOX_REQUIRE(itemNodes.size() == count);

    std::vector<NodeId> topLevel;
    for (size_t i = 0; i < count; ++i) {
        const u32 parent = inputs[i].parent;
        // Top-level nodes are collected rather than linked, because the root does not exist yet.
        // Siblings keep the order of the input array, here and under a parent item.
        if (parent == kFlexboxTopLevel) {
            topLevel.push_back(itemNodes[i]);
            continue;
        }
        FLEXBOX_REQUIRE(parent < count);
        const Status added = tree.addChild(itemNodes[parent], itemNodes[i]);
        if (!added.ok()) {
            return fail(added.error);
        }
    }
    const Result<NodeId> root = tree.newWithChildren(root_style(w, h, padding), topLevel);
    if (!root.ok()) {
        return fail(root.error);
    }

    // The inner boxes fill their item across the container's main axis.
    for (NodeId box : aspectBoxes) {
        // Two steps up the tree: from the box to its item, then from the item to its container.
        // For a top-level item the container is the root, so this loop has to come after the root
        // is created.
        const Result<std::optional<NodeId>> item = tree.parent(box);
        if (!item.ok()) {
            return fail(item.error);
        }
        if (!item.value) {
            continue;
        }
        const Result<std::optional<NodeId>> container = tree.parent(*item.value);
        if (!container.ok()) {
            return fail(container.error);
        }
        if (!container.value) {
            continue;
        }
        const Result<Style> containerStyle = tree.style(*container.value);
        // The stored style is read, changed in its size alone and written back, which keeps the
        // ratio set at creation.
        Result<Style> boxStyle = tree.style(box);
        if (!containerStyle.ok() || !boxStyle.ok()) {
            return fail(containerStyle.ok() ? boxStyle.error : containerStyle.error);
        }
        // In a row the box takes the item's full width and leaves its height to the ratio: at
        // 16:9, an item 640 wide gets a box 360 high. In a column, height is filled and width
        // follows. Top-level items sit in the root, which is a row.
        if (containerStyle.value.flexDirection == FlexDirection::Row) {
            boxStyle.value.size = {Length::percent(1.0f), Length::automatic()};
        } else {
            boxStyle.value.size = {Length::automatic(), Length::percent(1.0f)};
        }
        const Status set = tree.setStyle(box, boxStyle.value);
        if (!set.ok()) {
            return fail(set.error);
        }
    }

    // Has to follow the last setStyle, since the rectangles read below are the result of this run.
    const Status computed = tree.computeLayout(root.value, w, h);
    if (!computed.ok()) {
        return fail(computed.error);
    }
    for (size_t i = 0; i < count; ++i) {
        const Result<Layout> own = tree.layout(itemNodes[i]);
        if (!own.ok()) {
            return fail(own.error);
        }
        // Offsets are relative to the parent node, so those of all ancestors are added. An item at
        // (10, 5) in a group at (100, 50), under a root at (0, 0), ends at (110, 55). The walk
        // stops at the root, which has no parent.
        float x = own.value.x;
        float y = own.value.y;
        Result<std::optional<NodeId>> up = tree.parent(itemNodes[i]);
        while (up.ok() && up.value) {
            const Result<Layout> l = tree.layout(*up.value);
            if (!l.ok()) {
                return fail(l.error);
            }
            x += l.value.x;
            y += l.value.y;
            up = tree.parent(*up.value);
        }
        if (!up.ok()) {
            return fail(up.error);
        }
        outputs[i] = FlexboxVideoOutput{own.value.width, own.value.height, x, y};
    }
    return true;
}

} // namespace Kavo::flexbox_layouting
