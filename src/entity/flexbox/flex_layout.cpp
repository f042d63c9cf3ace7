#include "entity/flexbox/flex_layout.h"

#include <algorithm>
#include <cmath>

namespace Kavo::Flex {

namespace {

using OptF = std::optional<float>;

// Two axes indexed 0 (x, width) and 1 (y, height).
struct Axes {
    OptF v[2];
};

OptF resolve(Length length, OptF base) {
    switch (length.unit) {
    case Length::Unit::Points: return length.value;
    case Length::Unit::Percent:
        if (base) {
            return *base * length.value;
        }
        return std::nullopt;
    case Length::Unit::Auto: break;
    }
    return std::nullopt;
}

float resolve_or_zero(Length length, OptF base) { return resolve(length, base).value_or(0.0f); }

float clamp_size(float value, OptF min, OptF max) {
    // A minimum wins over a smaller maximum, as in CSS.
    if (max) {
        value = std::min(value, *max);
    }
    if (min) {
        value = std::max(value, *min);
    }
    return value;
}

Length size_of(const Size<Length>& s, int axis) { return axis == 0 ? s.width : s.height; }

// Start and end edges of an axis.
Length edge_start(const Edges<Length>& e, int axis) { return axis == 0 ? e.left : e.top; }
Length edge_end(const Edges<Length>& e, int axis) { return axis == 0 ? e.right : e.bottom; }

// Resolved sizes of one box's own edges and limits, against its containing
// block (percent margins, padding and borders follow the containing width).
struct BoxEdges {
    float padBorderStart[2] = {0.0f, 0.0f};
    float padBorderEnd[2] = {0.0f, 0.0f};
    float borderStart[2] = {0.0f, 0.0f};
    float borderEnd[2] = {0.0f, 0.0f};
    float marginStart[2] = {0.0f, 0.0f};
    float marginEnd[2] = {0.0f, 0.0f};
    OptF size[2];
    OptF min[2];
    OptF max[2];

    float padBorder(int a) const { return padBorderStart[a] + padBorderEnd[a]; }
    float margin(int a) const { return marginStart[a] + marginEnd[a]; }
};

BoxEdges box_edges(const Style& s, const Axes& containing) {
    BoxEdges b;
    const OptF widthBase = containing.v[0];
    for (int a = 0; a < 2; ++a) {
        b.borderStart[a] = resolve_or_zero(edge_start(s.border, a), widthBase);
        b.borderEnd[a] = resolve_or_zero(edge_end(s.border, a), widthBase);
        b.padBorderStart[a] = b.borderStart[a] + resolve_or_zero(edge_start(s.padding, a), widthBase);
        b.padBorderEnd[a] = b.borderEnd[a] + resolve_or_zero(edge_end(s.padding, a), widthBase);
        b.marginStart[a] = resolve_or_zero(edge_start(s.margin, a), widthBase);
        b.marginEnd[a] = resolve_or_zero(edge_end(s.margin, a), widthBase);
        b.size[a] = resolve(size_of(s.size, a), containing.v[a]);
        b.min[a] = resolve(size_of(s.minSize, a), containing.v[a]);
        b.max[a] = resolve(size_of(s.maxSize, a), containing.v[a]);
    }
    return b;
}

// The other axis' size from one axis' size through an aspect ratio (w / h).
float through_ratio(float size, int fromAxis, float ratio) { return fromAxis == 0 ? size / ratio : size * ratio; }

struct Item {
    u32 node = 0;
    BoxEdges box;
    float basis = 0.0f;
    float hypothetical = 0.0f;
    float target = 0.0f;
    float cross = 0.0f;
    bool frozen = false;
    AlignItems align = AlignItems::Stretch;
};

} // namespace

// One layout of a subtree. compute() returns a node's border-box size for
// what is known of it; with perform it also places its children. Automatic
// sizes are the content's: boxes here have no text, so a box's smallest and
// largest content sizes are one and fitting into the container changes nothing.
class LayoutPass {
public:
    explicit LayoutPass(Tree& tree) : nodes_(tree.nodes_) {}

    Size<float> compute(u32 id, Axes known, const Axes& containing, bool perform) {
        const Style& s = nodes_[id].style;
        const BoxEdges box = box_edges(s, containing);
        Axes outer = known;
        for (int a = 0; a < 2; ++a) {
            if (!outer.v[a] && box.size[a]) {
                outer.v[a] = std::max(clamp_size(*box.size[a], box.min[a], box.max[a]), box.padBorder(a));
            }
        }
        applyRatio(s, box, &outer);

        std::vector<u32> flow;
        for (u32 child : nodes_[id].children) {
            const Style& cs = nodes_[child].style;
            if (cs.display == Display::None) {
                if (perform) {
                    hideSubtree(child);
                }
            } else if (cs.position == Position::Relative) {
                flow.push_back(child);
            }
        }
        if (flow.empty() && outer.v[0] && outer.v[1] && !perform) {
            return {*outer.v[0], *outer.v[1]};
        }
        Size<float> result;
        if (flow.empty()) {
            float sizes[2];
            for (int a = 0; a < 2; ++a) {
                sizes[a] = outer.v[a] ? *outer.v[a]
                                      : std::max(clamp_size(box.padBorder(a), box.min[a], box.max[a]), box.padBorder(a));
            }
            result = {sizes[0], sizes[1]};
        } else if (outer.v[0] && outer.v[1] && !perform) {
            return {*outer.v[0], *outer.v[1]};
        } else {
            result = flex(id, box, outer, flow, perform);
        }
        if (perform) {
            placeAbsolute(id, box, result);
        }
        return result;
    }

private:
    void applyRatio(const Style& s, const BoxEdges& box, Axes* outer) const {
        if (!s.aspectRatio) {
            return;
        }
        for (int from = 0; from < 2; ++from) {
            const int to = 1 - from;
            if (outer->v[from] && !outer->v[to]) {
                outer->v[to] = std::max(clamp_size(through_ratio(*outer->v[from], from, *s.aspectRatio), box.min[to],
                                                   box.max[to]),
                                        box.padBorder(to));
                return;
            }
        }
    }

    void hideSubtree(u32 id) {
        nodes_[id].layout = Layout{};
        for (u32 child : nodes_[id].children) {
            hideSubtree(child);
        }
    }

    Size<float> flex(u32 id, const BoxEdges& box, Axes outer, const std::vector<u32>& flow, bool perform) {
        const Style& s = nodes_[id].style;
        const int main = s.flexDirection == FlexDirection::Row ? 0 : 1;
        const int cross = 1 - main;
        Axes inner;
        for (int a = 0; a < 2; ++a) {
            if (outer.v[a]) {
                inner.v[a] = std::max(0.0f, *outer.v[a] - box.padBorder(a));
            }
        }
        const float gapMain = resolve_or_zero(size_of(s.gap, main), inner.v[main]);
        const float gaps = gapMain * static_cast<float>(flow.size() - 1);

        std::vector<Item> items;
        items.reserve(flow.size());
        for (u32 child : flow) {
            items.push_back(makeItem(child, s, inner, main, cross));
        }

        if (!inner.v[main]) {
            // The container's main size follows its items: lay out again with
            // it known, so fractions of it resolve.
            float used = gaps + box.padBorder(main);
            for (const Item& item : items) {
                used += item.hypothetical + item.box.margin(main);
            }
            outer.v[main] = std::max(clamp_size(used, box.min[main], box.max[main]), box.padBorder(main));
            applyRatio(s, box, &outer);
            return flex(id, box, outer, flow, perform);
        }

        resolveFlexibleLengths(&items, *inner.v[main] - gaps, main);

        // Cross sizes: the item's own, or what it measures at its main size.
        float lineCross = 0.0f;
        for (Item& item : items) {
            const Style& cs = nodes_[item.node].style;
            Axes k;
            k.v[main] = item.target;
            if (item.box.size[cross]) {
                k.v[cross] =
                    std::max(clamp_size(*item.box.size[cross], item.box.min[cross], item.box.max[cross]),
                             item.box.padBorder(cross));
            }
            const Size<float> measured = compute(item.node, k, inner, false);
            item.cross = cross == 0 ? measured.width : measured.height;
            (void)cs;
            lineCross = std::max(lineCross, item.cross + item.box.margin(cross));
        }
        if (inner.v[cross]) {
            lineCross = *inner.v[cross];
        } else {
            const float pb = box.padBorder(cross);
            lineCross = std::max(0.0f, clamp_size(lineCross + pb, box.min[cross], box.max[cross]) - pb);
            outer.v[cross] = lineCross + pb;
        }
        for (Item& item : items) {
            if (item.align == AlignItems::Stretch && !item.box.size[cross]) {
                item.cross = std::max(clamp_size(lineCross - item.box.margin(cross), item.box.min[cross],
                                                 item.box.max[cross]),
                                      item.box.padBorder(cross));
            }
        }
        const Size<float> size{*outer.v[0], *outer.v[1]};
        if (perform) {
            placeItems(id, box, items, inner, main, cross, lineCross, gapMain);
        }
        return size;
    }

    Item makeItem(u32 child, const Style& container, const Axes& inner, int main, int cross) {
        const Style& cs = nodes_[child].style;
        Item item;
        item.node = child;
        item.box = box_edges(cs, inner);
        item.align = cs.alignSelf.value_or(container.alignItems.value_or(AlignItems::Stretch));
        const BoxEdges& b = item.box;

        // A definite cross size: its own, or the line's when it is stretched
        // in a container of definite cross size.
        OptF crossSize;
        if (b.size[cross]) {
            crossSize = std::max(clamp_size(*b.size[cross], b.min[cross], b.max[cross]), b.padBorder(cross));
        } else if (item.align == AlignItems::Stretch && inner.v[cross]) {
            crossSize = std::max(clamp_size(*inner.v[cross] - b.margin(cross), b.min[cross], b.max[cross]),
                                 b.padBorder(cross));
        }

        OptF basis = resolve(cs.flexBasis, inner.v[main]);
        if (!basis) {
            basis = b.size[main];
        }
        if (!basis && cs.aspectRatio && crossSize) {
            basis = through_ratio(*crossSize, cross, *cs.aspectRatio);
        }
        if (!basis) {
            Axes k;
            k.v[cross] = crossSize;
            const Size<float> measured = compute(child, k, inner, false);
            basis = main == 0 ? measured.width : measured.height;
        }
        item.basis = std::max(*basis, b.padBorder(main));
        item.hypothetical = std::max(clamp_size(item.basis, b.min[main], b.max[main]), b.padBorder(main));
        item.target = item.hypothetical;
        return item;
    }

    // Grows or shrinks the items into the space, freezing those that reach a limit.
    void resolveFlexibleLengths(std::vector<Item>* items, float space, int main) {
        float used = 0.0f;
        for (const Item& item : *items) {
            used += item.hypothetical + item.box.margin(main);
        }
        const bool growing = used < space;
        auto factor = [&](const Item& item) {
            const Style& cs = nodes_[item.node].style;
            return growing ? cs.flexGrow : cs.flexShrink;
        };
        for (Item& item : *items) {
            item.frozen = factor(item) == 0.0f || (growing && item.basis > item.hypothetical) ||
                          (!growing && item.basis < item.hypothetical);
            item.target = item.hypothetical;
        }
        auto freeSpace = [&] {
            float taken = 0.0f;
            for (const Item& item : *items) {
                taken += (item.frozen ? item.target : item.basis) + item.box.margin(main);
            }
            return space - taken;
        };
        const float initialFree = freeSpace();
        for (size_t round = 0; round <= items->size(); ++round) {
            float factors = 0.0f;
            float scaledShrink = 0.0f;
            bool anyOpen = false;
            for (const Item& item : *items) {
                if (!item.frozen) {
                    anyOpen = true;
                    factors += factor(item);
                    scaledShrink += factor(item) * item.basis;
                }
            }
            if (!anyOpen) {
                break;
            }
            float free = freeSpace();
            if (factors < 1.0f && std::fabs(initialFree * factors) < std::fabs(free)) {
                free = initialFree * factors;
            }
            float violation = 0.0f;
            for (Item& item : *items) {
                if (item.frozen) {
                    continue;
                }
                float target = item.basis;
                if (growing && factors > 0.0f) {
                    target += free * factor(item) / factors;
                } else if (!growing && scaledShrink > 0.0f) {
                    target += free * factor(item) * item.basis / scaledShrink;
                }
                const float clamped = std::max(clamp_size(target, item.box.min[main], item.box.max[main]),
                                               item.box.padBorder(main));
                item.cross = clamped - target; // the item's violation, kept here for this round
                violation += clamped - target;
                item.target = clamped;
            }
            for (Item& item : *items) {
                if (item.frozen) {
                    continue;
                }
                if (violation == 0.0f || (violation > 0.0f && item.cross > 0.0f) ||
                    (violation < 0.0f && item.cross < 0.0f)) {
                    item.frozen = true;
                }
                item.cross = 0.0f;
            }
        }
    }

    float baseline(u32 id) const {
        const Node& n = nodes_[id];
        for (u32 child : n.children) {
            const Style& cs = nodes_[child].style;
            if (cs.display != Display::None && cs.position == Position::Relative) {
                return nodes_[child].layout.y + baseline(child);
            }
        }
        return n.layout.height;
    }

    void placeItems(u32 id, const BoxEdges& box, std::vector<Item>& items, const Axes& inner, int main, int cross,
                    float lineCross, float gapMain) {
        const Style& s = nodes_[id].style;
        // Lay the items out at their final sizes first (baselines need their children).
        for (Item& item : items) {
            Axes k;
            k.v[main] = item.target;
            k.v[cross] = item.cross;
            compute(item.node, k, inner, true);
            Layout& l = nodes_[item.node].layout;
            l.width = main == 0 ? item.target : item.cross;
            l.height = main == 0 ? item.cross : item.target;
        }

        float used = gapMain * static_cast<float>(items.size() - 1);
        for (const Item& item : items) {
            used += item.target + item.box.margin(main);
        }
        const float free = *inner.v[main] - used;
        const float n = static_cast<float>(items.size());
        float start = 0.0f;
        float between = 0.0f;
        switch (s.justifyContent.value_or(JustifyContent::Start)) {
        case JustifyContent::Start:
        case JustifyContent::Stretch: break;
        case JustifyContent::End: start = free; break;
        case JustifyContent::Center: start = free / 2.0f; break;
        case JustifyContent::SpaceBetween:
            if (free > 0.0f && items.size() > 1) {
                between = free / (n - 1.0f);
            }
            break;
        // Without room to share out, the spacings fall back to a safe centre:
        // start when the items overflow.
        case JustifyContent::SpaceAround:
            if (free > 0.0f) {
                between = free / n;
                start = between / 2.0f;
            }
            break;
        case JustifyContent::SpaceEvenly:
            if (free > 0.0f) {
                between = free / (n + 1.0f);
                start = between;
            }
            break;
        }

        float maxBaseline = 0.0f;
        const bool baselines = main == 0;
        if (baselines) {
            for (const Item& item : items) {
                if (item.align == AlignItems::Baseline) {
                    maxBaseline = std::max(maxBaseline, item.box.marginStart[1] + baseline(item.node));
                }
            }
        }

        float cursor = box.padBorderStart[main] + start;
        for (const Item& item : items) {
            const float crossFree = lineCross - item.cross - item.box.margin(cross);
            float crossOffset = 0.0f;
            switch (item.align) {
            case AlignItems::Start:
            case AlignItems::Stretch: break;
            case AlignItems::End: crossOffset = crossFree; break;
            case AlignItems::Center: crossOffset = crossFree / 2.0f; break;
            case AlignItems::Baseline:
                if (baselines) {
                    crossOffset = maxBaseline - item.box.marginStart[1] - baseline(item.node);
                }
                break;
            }
            float pos[2];
            pos[main] = cursor + item.box.marginStart[main];
            pos[cross] = box.padBorderStart[cross] + crossOffset + item.box.marginStart[cross];
            const Style& cs = nodes_[item.node].style;
            const OptF left = resolve(cs.inset.left, inner.v[0]);
            const OptF top = resolve(cs.inset.top, inner.v[1]);
            pos[0] += left ? *left : -resolve_or_zero(cs.inset.right, inner.v[0]);
            pos[1] += top ? *top : -resolve_or_zero(cs.inset.bottom, inner.v[1]);
            Layout& l = nodes_[item.node].layout;
            l.x = pos[0];
            l.y = pos[1];
            cursor += item.box.margin(main) + item.target + gapMain + between;
        }
    }

    // Absolutely positioned children: placed by their insets in the padding box.
    void placeAbsolute(u32 id, const BoxEdges& box, Size<float> size) {
        const float outer[2] = {size.width, size.height};
        Axes block;
        for (int a = 0; a < 2; ++a) {
            block.v[a] = std::max(0.0f, outer[a] - box.borderStart[a] - box.borderEnd[a]);
        }
        for (u32 child : nodes_[id].children) {
            const Style& cs = nodes_[child].style;
            if (cs.display == Display::None || cs.position != Position::Absolute) {
                continue;
            }
            const BoxEdges b = box_edges(cs, block);
            OptF start[2];
            OptF end[2];
            Axes k;
            for (int a = 0; a < 2; ++a) {
                start[a] = resolve(edge_start(cs.inset, a), block.v[a]);
                end[a] = resolve(edge_end(cs.inset, a), block.v[a]);
                if (b.size[a]) {
                    k.v[a] = *b.size[a];
                } else if (start[a] && end[a]) {
                    k.v[a] = *block.v[a] - *start[a] - *end[a] - b.margin(a);
                }
                if (k.v[a]) {
                    k.v[a] = std::max(clamp_size(*k.v[a], b.min[a], b.max[a]), b.padBorder(a));
                }
            }
            applyRatio(cs, b, &k);
            const Size<float> got = compute(child, k, block, true);
            const float sz[2] = {got.width, got.height};
            float pos[2];
            for (int a = 0; a < 2; ++a) {
                if (start[a]) {
                    pos[a] = box.borderStart[a] + *start[a] + b.marginStart[a];
                } else if (end[a]) {
                    pos[a] = outer[a] - box.borderEnd[a] - *end[a] - b.marginEnd[a] - sz[a];
                } else {
                    pos[a] = box.padBorderStart[a] + b.marginStart[a];
                }
            }
            nodes_[child].layout = Layout{pos[0], pos[1], sz[0], sz[1]};
        }
    }

    using Node = Tree::Node;
    std::vector<Node>& nodes_;
};

Result<NodeId> Tree::newLeaf(const Style& style) {
    nodes_.push_back(Node{style, {}, std::nullopt, {}});
    return {NodeId{static_cast<u32>(nodes_.size() - 1)}, {}};
}

Result<NodeId> Tree::newWithChildren(const Style& style, std::span<const NodeId> children) {
    for (size_t i = 0; i < children.size(); ++i) {
        if (!valid(children[i])) {
            return {{}, "unknown child node " + std::to_string(children[i].index)};
        }
        if (nodes_[children[i].index].parent) {
            return {{}, "node " + std::to_string(children[i].index) + " already has a parent"};
        }
        for (size_t j = 0; j < i; ++j) {
            if (children[j] == children[i]) {
                return {{}, "node " + std::to_string(children[i].index) + " given twice"};
            }
        }
    }
    const u32 index = static_cast<u32>(nodes_.size());
    nodes_.push_back(Node{style, {}, std::nullopt, {}});
    for (NodeId child : children) {
        nodes_[index].children.push_back(child.index);
        nodes_[child.index].parent = index;
    }
    return {NodeId{index}, {}};
}

Status Tree::addChild(NodeId parent, NodeId child) {
    if (!valid(parent) || !valid(child)) {
        return {"unknown node"};
    }
    if (nodes_[child.index].parent) {
        return {"node " + std::to_string(child.index) + " already has a parent"};
    }
    for (std::optional<u32> up = parent.index; up; up = nodes_[*up].parent) {
        if (*up == child.index) {
            return {"node " + std::to_string(child.index) + " would contain itself"};
        }
    }
    nodes_[parent.index].children.push_back(child.index);
    nodes_[child.index].parent = parent.index;
    return {};
}

Result<Style> Tree::style(NodeId node) const {
    if (!valid(node)) {
        return {{}, "unknown node " + std::to_string(node.index)};
    }
    return {nodes_[node.index].style, {}};
}

Status Tree::setStyle(NodeId node, const Style& style) {
    if (!valid(node)) {
        return {"unknown node " + std::to_string(node.index)};
    }
    nodes_[node.index].style = style;
    return {};
}

Result<std::optional<NodeId>> Tree::parent(NodeId node) const {
    if (!valid(node)) {
        return {{}, "unknown node " + std::to_string(node.index)};
    }
    const std::optional<u32> p = nodes_[node.index].parent;
    return {p ? std::optional<NodeId>(NodeId{*p}) : std::nullopt, {}};
}

Result<Layout> Tree::layout(NodeId node) const {
    if (!valid(node)) {
        return {{}, "unknown node " + std::to_string(node.index)};
    }
    return {nodes_[node.index].layout, {}};
}

namespace {

bool finite_length(Length l) { return l.isAuto() || std::isfinite(l.value); }

bool fixed_edges(const Edges<Length>& e) {
    return !e.left.isAuto() && !e.right.isAuto() && !e.top.isAuto() && !e.bottom.isAuto() && finite_length(e.left) &&
           finite_length(e.right) && finite_length(e.top) && finite_length(e.bottom);
}

} // namespace

Status Tree::checkStyles(u32 node) const {
    const Style& s = nodes_[node].style;
    const std::string which = "node " + std::to_string(node) + ": ";
    if (s.flexWrap != FlexWrap::NoWrap) {
        return {which + "line wrapping is not supported"};
    }
    if (!fixed_edges(s.margin) || !fixed_edges(s.padding) || !fixed_edges(s.border)) {
        return {which + "margins, padding and borders must be lengths"};
    }
    if (s.gap.width.isAuto() || s.gap.height.isAuto() || !finite_length(s.gap.width) ||
        !finite_length(s.gap.height)) {
        return {which + "gaps must be lengths"};
    }
    if (s.aspectRatio && !(std::isfinite(*s.aspectRatio) && *s.aspectRatio > 0.0f)) {
        return {which + "the aspect ratio must be a positive number"};
    }
    if (!(std::isfinite(s.flexGrow) && s.flexGrow >= 0.0f && std::isfinite(s.flexShrink) && s.flexShrink >= 0.0f)) {
        return {which + "flex grow and shrink must be positive or zero"};
    }
    const Length lengths[] = {s.size.width,   s.size.height,  s.minSize.width, s.minSize.height, s.maxSize.width,
                              s.maxSize.height, s.flexBasis,  s.inset.left,    s.inset.right,    s.inset.top,
                              s.inset.bottom};
    for (const Length& l : lengths) {
        if (!finite_length(l)) {
            return {which + "lengths must be finite"};
        }
    }
    for (u32 child : nodes_[node].children) {
        Status st = checkStyles(child);
        if (!st.ok()) {
            return st;
        }
    }
    return {};
}

Status Tree::computeLayout(NodeId node, float width, float height) {
    if (!valid(node)) {
        return {"unknown node " + std::to_string(node.index)};
    }
    if (!(std::isfinite(width) && std::isfinite(height) && width >= 0.0f && height >= 0.0f)) {
        return {"the available space must be finite and not negative"};
    }
    Status st = checkStyles(node.index);
    if (!st.ok()) {
        return st;
    }
    LayoutPass pass(*this);
    Axes containing;
    containing.v[0] = width;
    containing.v[1] = height;
    const Size<float> size = pass.compute(node.index, Axes{}, containing, true);
    nodes_[node.index].layout = Layout{0.0f, 0.0f, size.width, size.height};
    return {};
}

} // namespace Kavo::Flex
