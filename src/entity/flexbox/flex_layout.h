#pragma once
// A flexbox layout engine: trees of boxes laid out the way a CSS flex
// container lays out its items, for the viewport layout of flexbox entities.
//
// Supported: display flex or none; relative and absolutely positioned
// children with insets; size, minimum and maximum size as pixels, fractions
// of the containing box or automatic; aspect ratio; margin, padding and border
// per side; gaps; align items / align self / justify content; flex direction
// row or column on a single line; flex basis, grow and shrink. Sizes are
// border-box sizes. Not supported (reported as errors): line wrapping and
// automatic margins, padding or borders. Automatic minimum sizes are zero.
//
// Every operation returns its error as a value; nothing throws. A tree is
// used from one thread at a time.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "utils/types.h"

namespace Kavo::Flex {

// A length: automatic, pixels, or a fraction of the containing box's size
// (percent(0.5) is 50 %).
struct Length {
    enum class Unit : u8 { Auto, Points, Percent };
    Unit unit = Unit::Auto;
    float value = 0.0f;

    static Length automatic() { return {}; }
    static Length points(float px) { return {Unit::Points, px}; }
    static Length percent(float fraction) { return {Unit::Percent, fraction}; }
    bool isAuto() const { return unit == Unit::Auto; }
};

template <typename T> struct Edges {
    T left{};
    T right{};
    T top{};
    T bottom{};
};

template <typename T> struct Size {
    T width{};
    T height{};
};

enum class Display : u8 { Flex, None };
enum class Position : u8 { Relative, Absolute };
enum class FlexDirection : u8 { Row, Column };
enum class FlexWrap : u8 { NoWrap, Wrap };
enum class AlignItems : u8 { Start, End, Center, Baseline, Stretch };
enum class JustifyContent : u8 { Start, End, Center, Stretch, SpaceBetween, SpaceEvenly, SpaceAround };

// Unset alignments behave as in CSS: align items stretch, justify content
// start; align content and justify items have no effect on a single line.
struct Style {
    Display display = Display::Flex;
    Position position = Position::Relative;
    Edges<Length> inset;
    Size<Length> size;
    Size<Length> minSize;
    Size<Length> maxSize;
    std::optional<float> aspectRatio; // width / height
    Edges<Length> margin{Length::points(0), Length::points(0), Length::points(0), Length::points(0)};
    Edges<Length> padding{Length::points(0), Length::points(0), Length::points(0), Length::points(0)};
    Edges<Length> border{Length::points(0), Length::points(0), Length::points(0), Length::points(0)};
    Size<Length> gap{Length::points(0), Length::points(0)}; // width: between columns, height: between rows
    std::optional<AlignItems> alignItems;
    std::optional<AlignItems> alignSelf;
    std::optional<AlignItems> justifyItems;
    std::optional<JustifyContent> alignContent;
    std::optional<JustifyContent> justifyContent;
    FlexDirection flexDirection = FlexDirection::Row;
    FlexWrap flexWrap = FlexWrap::NoWrap;
    Length flexBasis;
    float flexGrow = 0.0f;
    float flexShrink = 1.0f;
};

struct NodeId {
    u32 index = 0;
    friend bool operator==(NodeId a, NodeId b) { return a.index == b.index; }
};

// The computed box of a node: its border-box size and its offset from the
// parent's border-box corner (the root's offset is zero).
struct Layout {
    float x = 0.0f;
    float y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;
};

// A value or the text of what went wrong.
template <typename T> struct Result {
    T value{};
    std::string error;
    bool ok() const { return error.empty(); }
};
struct Status {
    std::string error;
    bool ok() const { return error.empty(); }
};

class Tree {
public:
    Result<NodeId> newLeaf(const Style& style);
    Result<NodeId> newWithChildren(const Style& style, std::span<const NodeId> children);
    // Appends child as the last child of parent; the child must have no parent yet.
    Status addChild(NodeId parent, NodeId child);

    Result<Style> style(NodeId node) const;
    Status setStyle(NodeId node, const Style& style);
    // The parent, or nothing for a node at the top.
    Result<std::optional<NodeId>> parent(NodeId node) const;

    // Lays out the subtree of node as a root in an available space of
    // width × height pixels (the base of the root's percentages).
    Status computeLayout(NodeId node, float width, float height);
    Result<Layout> layout(NodeId node) const;

private:
    struct Node {
        Style style;
        std::vector<u32> children;
        std::optional<u32> parent;
        Layout layout;
    };
    bool valid(NodeId node) const { return node.index < nodes_.size(); }
    Status checkStyles(u32 node) const;

    friend class LayoutPass;
    std::vector<Node> nodes_;
};

} // namespace Kavo::Flex
