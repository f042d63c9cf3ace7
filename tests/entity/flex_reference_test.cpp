// The flexbox engine against an independent one on generated trees: always
// against rectangles recorded from it, and live when node and the reference
// engine are installed (tools/flexbox_reference).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "entity/flexbox/flex_layout.h"
#include "platform/process.h"
#include "utils/temp_folder.h"

namespace Kavo::Flex {
namespace {

// Deterministic on every platform (standard distributions are not).
struct Rng {
    // The whole sequence follows from this one number, so equal seeds give equal trees. Each call
    // to next moves it on by one step.
    u64 state;
    u32 next() {
        // A linear congruential step whose unsigned arithmetic wraps modulo 2^64 by the rules of
        // the language. The low bits of such a generator repeat after short periods, so only the
        // upper 31 bits are handed out.
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<u32>(state >> 33);
    }
    // Both ends are included: range(0, 99) takes the draw modulo 100. hi must not be below lo,
    // since hi = lo - 1 would divide by zero.
    int range(int lo, int hi) { return lo + static_cast<int>(next() % static_cast<u32>(hi - lo + 1)); }
    // chance(15) holds for the draws 0 to 14 of 100, and uses up one draw whatever the outcome.
    bool chance(int percent) { return range(0, 99) < percent; }
};

// A length of the generated trees: pixels, a percentage, or automatic.
struct Len {
    // Auto is the default, so assigning Len{} takes a limit away again.
    enum Kind { Auto, Px, Pct } kind = Auto;
    // Whole pixels or whole percent, and ignored for Auto.
    int value = 0;
};

// Spec::justify is an index into this table, and the array in build must keep the same order.
// Indices 3 to 5 are the spacing kinds that fill_children tests for.
const char* const kJustify[] = {"start", "end", "center", "space-between", "space-around", "space-evenly"};
// Shared by align and alignSelf. align_of lists the engine's values in the same order, so the two
// change together.
const char* const kAlign[] = {"start", "end", "center", "stretch"};

// One box in terms of neither engine. json_node and build both read it, so a new field has to go
// through both or the engines lay out different trees. Fractions are kept as scaled integers,
// which keeps them exact.
struct Spec {
    bool column = false;
    int justify = 0;
    int align = 3;
    // An index into kAlign, where -1 means not set: json_node and build then pass nothing on and
    // the parent's align decides.
    int alignSelf = -1;
    bool absolute = false;
    int left = 0;
    int top = 0;
    Len width, height, minWidth, minHeight, maxWidth, maxHeight;
    int aspect = 0; // ratio × 4, 0 none
    int grow = 0;
    // Shrink factor in halves: 2 is the factor 1, 4 is 2, and 0 keeps the box from shrinking.
    int shrinkHalves = 2;
    int gap = 0;
    int padding[4] = {0, 0, 0, 0};
    int margin[4] = {0, 0, 0, 0};
    // A vector may be declared with the still incomplete Spec as its element since C++17.
    std::vector<Spec> children;
};

// The space given to the layout and the tree in it. generate gives the root box exactly this size.
struct TreeCase {
    int width = 0;
    int height = 0;
    Spec root;
};

Len px(Rng& r, int lo, int hi) { return Len{Len::Px, r.range(lo, hi)}; }

// Features where CSS and the reference agree: no wrapping, no baselines, no
// stretched boxes with ratios, percentages only of definite parents, no
// minimum sizes where spacing could see negative free space, no flex factors
// below one (the reference leaves out the rule for factor sums below one).
void fill_children(Rng& r, Spec& parent, int depth, bool definite) {
    // The root gets 1 to 4 children and each of those up to 3. Below that the count is range(0,
    // 0), which still uses one draw. A tree thus has at most 1 + 4 + 12 = 17 boxes.
    const int maxChildren = depth == 0 ? 4 : depth == 1 ? 3 : 0;
    const int count = r.range(depth == 0 ? 1 : 0, maxChildren);
    const bool spacing = parent.justify >= 3;
    for (int i = 0; i < count; ++i) {
        Spec c;
        // An absolute child has a fixed place and size and skips the draws below, so the next
        // sibling continues from an earlier point of the sequence.
        if (r.chance(10)) {
            c.absolute = true;
            c.left = r.range(0, 60);
            c.top = r.range(0, 60);
            c.width = px(r, 10, 120);
            c.height = px(r, 10, 120);
            parent.children.push_back(c);
            continue;
        }
        // With a definite parent, rolls 0 to 39 give pixels, 40 to 64 a percentage, and the rest
        // leave the length automatic.
        auto size = [&](Len& l) {
            const int roll = r.range(0, 99);
            // Sizes that rarely overflow far: the reference handles boxes
            // shrunk past zero in its own way.
            if (roll < 40) {
                l = px(r, 10, 90);
            } else if (roll < 65 && definite) {
                l = Len{Len::Pct, r.range(10, 40)};
            }
        };
        size(c.width);
        size(c.height);
        // The spacing test comes first, so under a spacing parent no draw is made here. Swapping
        // the operands would change the trees of existing seeds.
        if (!spacing && r.chance(15)) {
            c.minWidth = px(r, 10, 80);
        }
        if (!spacing && r.chance(15)) {
            c.minHeight = px(r, 10, 80);
        }
        // Drawn independently of the minimum, so a minimum of 80 can meet a maximum of 50.
        if (r.chance(15)) {
            c.maxWidth = px(r, 50, 300);
        }
        if (r.chance(15)) {
            c.maxHeight = px(r, 50, 300);
        }
        // The reference mixes clamped and unclamped bases when a limit cuts a
        // box's own size: limits only for boxes sized by content or flexing.
        if (c.width.kind != Len::Auto) {
            c.minWidth = c.maxWidth = Len{};
        }
        if (c.height.kind != Len::Auto) {
            c.minHeight = c.maxHeight = Len{};
        }
        // Half of the boxes do not grow, three in ten grow by 1 and two in ten by 2. Whole factors
        // keep a line's sum at 0 or at least 1.
        const int g = r.range(0, 9);
        c.grow = g < 5 ? 0 : g < 8 ? 1 : 2;
        const int s = r.range(0, 9);
        c.shrinkHalves = s < 7 ? 2 : 4;
        if (r.chance(20)) {
            for (int& m : c.margin) {
                m = r.range(0, 10);
            }
        }
        if (r.chance(20)) {
            for (int& p : c.padding) {
                p = r.range(0, 10);
            }
            // The reference mishandles boxes shrunk below their padding.
            c.shrinkHalves = 0;
        }
        if (r.chance(20)) {
            c.alignSelf = r.range(0, 3);
        }
        c.column = r.chance(50);
        c.justify = r.range(0, 5);
        c.align = r.range(0, 3);
        if (r.chance(30)) {
            c.gap = r.range(0, 20);
        }
        // Groups have their own sizes: the reference sizes boxes from
        // overflowing content in its own way.
        const bool sized = c.width.kind != Len::Auto && c.height.kind != Len::Auto;
        // Only boxes with both sizes set get children, so definite stays true down the tree and a
        // percentage has a parent size to refer to.
        if (sized) {
            fill_children(r, c, depth + 1, definite);
        }
        // The ratio has to supply the missing height: a width of 40 with aspect 6 is the ratio 1.5
        // and a height of about 26.7.
        if (c.children.empty() && c.width.kind != Len::Auto && c.height.kind == Len::Auto && r.chance(30)) {
            c.aspect = r.range(2, 12);
            // Indices 0 to 2 leave out stretch. Setting alignSelf also keeps a stretching parent
            // from giving the box a height of its own.
            c.alignSelf = r.range(0, 2);
            // The reference lets a ratio override the own size of a flexed or
            // padded box and takes it from sizes before their limits.
            c.grow = 0;
            c.shrinkHalves = 0;
            c.minWidth = c.minHeight = c.maxWidth = c.maxHeight = Len{};
            c.padding[0] = c.padding[1] = c.padding[2] = c.padding[3] = 0;
        }
        // Pushed as a copy, so the box has to be finished, its children included, before this
        // line.
        parent.children.push_back(c);
    }
}

// The recorded rectangles belong to exactly these trees. Any change to a range, a percentage or
// the order of draws here or in fill_children gives the seeds other trees, and the rectangles have
// to be recorded again.
TreeCase generate(u64 seed) {
    // The factor spreads neighbouring seeds over distant starting states; seed 1 starts at
    // 2654448106.
    Rng r{seed * 2654435761ULL + 12345};
    TreeCase t;
    t.width = r.range(200, 800);
    t.height = r.range(100, 600);
    t.root.width = Len{Len::Px, t.width};
    t.root.height = Len{Len::Px, t.height};
    t.root.column = r.chance(50);
    t.root.justify = r.range(0, 5);
    t.root.align = r.range(0, 3);
    // At most 20 on each edge, so even the smallest root of 200 x 100 keeps a content area of 160
    // x 60.
    for (int& p : t.root.padding) {
        p = r.range(0, 20);
    }
    if (r.chance(30)) {
        t.root.gap = r.range(0, 20);
    }
    fill_children(r, t.root, 0, true);
    return t;
}

// --- The tree in the reference's JSON and in this engine ---

void json_len(std::ostringstream& o, const char* key, const Len& l) {
    // An automatic length writes no key at all. The leading comma relies on json_node having
    // written other keys before: 40 percent of width becomes ,"width":"40%".
    if (l.kind == Len::Px) {
        o << ",\"" << key << "\":" << l.value;
    } else if (l.kind == Len::Pct) {
        o << ",\"" << key << "\":\"" << l.value << "%\"";
    }
}

// Direction, justify and align are written unconditionally and first, so each later key can start
// with a comma. Children are nested in the order in which build visits them.
void json_node(std::ostringstream& o, const Spec& s) {
    o << "{\"direction\":\"" << (s.column ? "column" : "row") << "\",\"justify\":\"" << kJustify[s.justify]
      << "\",\"align\":\"" << kAlign[s.align] << "\"";
    if (s.alignSelf >= 0) {
        o << ",\"alignSelf\":\"" << kAlign[s.alignSelf] << "\"";
    }
    if (s.absolute) {
        o << ",\"position\":\"absolute\",\"left\":" << s.left << ",\"top\":" << s.top;
    }
    json_len(o, "width", s.width);
    json_len(o, "height", s.height);
    json_len(o, "minWidth", s.minWidth);
    json_len(o, "minHeight", s.minHeight);
    json_len(o, "maxWidth", s.maxWidth);
    json_len(o, "maxHeight", s.maxHeight);
    // Divided by 4.0 and not 4: aspect 6 has to give 1.5, where integer division would give 1.
    if (s.aspect != 0) {
        o << ",\"aspectRatio\":" << s.aspect / 4.0;
    }
    o << ",\"grow\":" << s.grow << ",\"shrink\":" << s.shrinkHalves / 2.0 << ",\"gap\":[" << s.gap << ","
      << s.gap << "],\"padding\":[" << s.padding[0] << "," << s.padding[1] << "," << s.padding[2] << ","
      << s.padding[3] << "],\"margin\":[" << s.margin[0] << "," << s.margin[1] << "," << s.margin[2] << ","
      << s.margin[3] << "],\"children\":[";
    for (size_t i = 0; i < s.children.size(); ++i) {
        if (i > 0) {
            o << ",";
        }
        json_node(o, s.children[i]);
    }
    o << "]}";
}

// Serves both as the reference's input and, with a single tree, as the text of a failure message.
std::string to_json(const std::vector<TreeCase>& cases) {
    std::ostringstream o;
    o << "[";
    for (size_t i = 0; i < cases.size(); ++i) {
        o << (i > 0 ? "," : "") << "{\"width\":" << cases[i].width << ",\"height\":" << cases[i].height
          << ",\"root\":";
        json_node(o, cases[i].root);
        o << "}";
    }
    o << "]";
    return o.str();
}

// Percentages become fractions here, 40 to 0.4, while the JSON keeps them as "40%".
Length length_of(const Len& l) {
    switch (l.kind) {
    case Len::Px: return Length::points(static_cast<float>(l.value));
    case Len::Pct: return Length::percent(static_cast<float>(l.value) / 100.0f);
    case Len::Auto: break;
    }
    return Length::automatic();
}

// Takes 0 to 3 in the order of kAlign. The -1 of an unset alignSelf must be kept away by the
// caller, as build does.
AlignItems align_of(int a) {
    const AlignItems values[] = {AlignItems::Start, AlignItems::End, AlignItems::Center, AlignItems::Stretch};
    return values[a];
}

// Makes the engine's nodes for a box and everything below it, and appends their ids to order.
NodeId build(Tree& tree, const Spec& s, std::vector<NodeId>* order) {
    Style st;
    st.flexDirection = s.column ? FlexDirection::Column : FlexDirection::Row;
    // In the order of kJustify, so that one index means the same to both engines.
    const JustifyContent justify[] = {JustifyContent::Start,        JustifyContent::End,
                                      JustifyContent::Center,       JustifyContent::SpaceBetween,
                                      JustifyContent::SpaceAround,  JustifyContent::SpaceEvenly};
    st.justifyContent = justify[s.justify];
    st.alignItems = align_of(s.align);
    if (s.alignSelf >= 0) {
        st.alignSelf = align_of(s.alignSelf);
    }
    if (s.absolute) {
        st.position = Position::Absolute;
        st.inset.left = Length::points(static_cast<float>(s.left));
        st.inset.top = Length::points(static_cast<float>(s.top));
    }
    st.size = {length_of(s.width), length_of(s.height)};
    st.minSize = {length_of(s.minWidth), length_of(s.minHeight)};
    st.maxSize = {length_of(s.maxWidth), length_of(s.maxHeight)};
    if (s.aspect != 0) {
        st.aspectRatio = static_cast<float>(s.aspect) / 4.0f;
    }
    st.flexGrow = static_cast<float>(s.grow);
    st.flexShrink = static_cast<float>(s.shrinkHalves) / 2.0f;
    st.gap = {Length::points(static_cast<float>(s.gap)), Length::points(static_cast<float>(s.gap))};
    auto edges = [](const int v[4]) {
        return Edges<Length>{Length::points(static_cast<float>(v[0])), Length::points(static_cast<float>(v[1])),
                             Length::points(static_cast<float>(v[2])), Length::points(static_cast<float>(v[3]))};
    };
    st.padding = edges(s.padding);
    st.margin = edges(s.margin);
    const NodeId node = tree.newLeaf(st).value;
    // Recorded before the children, which gives parent-first order. expect_matches pairs
    // rectangles by this position alone, so moving the line would compare different boxes.
    order->push_back(node);
    for (const Spec& c : s.children) {
        // The child's whole subtree is built before it is attached. A failure is noted without
        // stopping, as this function has to return a node.
        EXPECT_TRUE(tree.addChild(node, build(tree, c, order)).ok());
    }
    return node;
}

// Each case gets its own tree, and the rectangles come back in the order that build recorded.
std::vector<Layout> lay_out(const TreeCase& t) {
    Tree tree;
    std::vector<NodeId> order;
    const NodeId root = build(tree, t.root, &order);
    const Status st = tree.computeLayout(root, static_cast<float>(t.width), static_cast<float>(t.height));
    EXPECT_TRUE(st.ok()) << st.error;
    std::vector<Layout> out;
    for (NodeId n : order) {
        out.push_back(tree.layout(n).value);
    }
    return out;
}

// Blocks of "x y width height" lines, one block per tree.
std::vector<std::vector<Layout>> parse_boxes(const std::string& text) {
    // Starts with one open block and each empty line opens the next, so n trees need n - 1
    // separators.
    std::vector<std::vector<Layout>> trees(1);
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) {
            trees.emplace_back();
            continue;
        }
        Layout l;
        std::istringstream fields(line);
        fields >> l.x >> l.y >> l.width >> l.height;
        trees.back().push_back(l);
    }
    // Line breaks at the end of the text would otherwise count as further trees and break the size
    // check in expect_matches. Empty text gives no trees; an empty block in the middle is kept and
    // fails there.
    while (!trees.empty() && trees.back().empty()) {
        trees.pop_back();
    }
    return trees;
}

std::vector<TreeCase> cases_from(u64 firstSeed, int count) {
    std::vector<TreeCase> cases;
    for (int i = 0; i < count; ++i) {
        cases.push_back(generate(firstSeed + static_cast<u64>(i)));
    }
    return cases;
}

// The seed serves only the messages: tree i came from firstSeed + i, which lets a failing tree be
// generated again on its own.
void expect_matches(const std::vector<TreeCase>& cases, const std::vector<std::vector<Layout>>& reference,
                    u64 firstSeed) {
    ASSERT_EQ(reference.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::vector<Layout> ours = lay_out(cases[i]);
        // The loop below indexes both lists by n, so differing lengths have to end the comparison
        // first.
        ASSERT_EQ(ours.size(), reference[i].size()) << "seed " << firstSeed + i;
        for (size_t n = 0; n < ours.size(); ++n) {
            const Layout& a = ours[n];
            const Layout& b = reference[i][n];
            // Each of the four values may be off by half a pixel: 10.5 against 10 passes, 10.6
            // does not. A NaN fails as well, since comparisons with it are false.
            const bool close = std::abs(a.x - b.x) <= 0.5f && std::abs(a.y - b.y) <= 0.5f &&
                               std::abs(a.width - b.width) <= 0.5f && std::abs(a.height - b.height) <= 0.5f;
            EXPECT_TRUE(close) << "seed " << firstSeed + i << ", node " << n << ": ours " << a.x << " " << a.y
                               << " " << a.width << " " << a.height << ", reference " << b.x << " " << b.y << " "
                               << b.width << " " << b.height << "\n"
                               << to_json({cases[i]});
        }
    }
}

// Seeds 1 to 80, matched to the blocks of the recorded file by position. Changing either constant
// calls for a new recording.
constexpr u64 kRecordedSeed = 1;
constexpr int kRecordedCount = 80;

// Gives the engine's output, or nothing. Missing tools give nothing quietly, while a run that
// fails adds a test failure first, so a caller that then skips still ends up failed.
std::optional<std::string> run_reference(const std::vector<TreeCase>& cases) {
    const std::string script = std::string(KAVO_FLEX_REFERENCE_DIR) + "/reference.mjs";
    const std::string engine = std::string(KAVO_FLEX_REFERENCE_DIR) + "/node_modules/yoga-layout/package.json";
    if (!platform::find_on_path("node") || !std::ifstream(engine).good()) {
        return std::nullopt;
    }
    const test::ScopedTempFolder folder("flex_reference");
    const std::string input = folder.path("flex_reference_input.json");
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // on disk before node reads it.
    std::ofstream(input) << to_json(cases);
    int status = -1;
    std::string output;
    if (platform::run_and_capture({"node", script, input}, &status, &output) != 0 || status != 0) {
        ADD_FAILURE() << "the reference engine did not run (exit " << status << ")";
        return std::nullopt;
    }
    return output;
}

TEST(FlexReference, MatchesRectanglesRecordedFromTheReference) {
    const std::vector<TreeCase> cases = cases_from(kRecordedSeed, kRecordedCount);
    // The variable only has to exist; an empty value records too. The test then goes on to compare
    // against the file it has just written.
    if (std::getenv("KAVO_RECORD_FLEXBOX_REFERENCE") != nullptr) {
        const std::optional<std::string> live = run_reference(cases);
        ASSERT_TRUE(live.has_value()) << "recording needs node and tools/flexbox_reference/node_modules";
        // Reached only with output in hand, so a failed run does not truncate the recorded file.
        // The temporary stream closes here, before the file is opened for reading.
        std::ofstream(KAVO_FLEX_REFERENCE_FILE) << *live;
    }
    std::ifstream file(KAVO_FLEX_REFERENCE_FILE);
    ASSERT_TRUE(file.good()) << KAVO_FLEX_REFERENCE_FILE;
    std::stringstream text;
    text << file.rdbuf();
    expect_matches(cases, parse_boxes(text.str()), kRecordedSeed);
}

TEST(FlexReference, MatchesTheLiveReferenceOnFurtherTrees) {
    // Seeds 1000 to 1299 stay apart from the recorded 1 to 80, so these trees add to the ones
    // above.
    constexpr u64 kFirst = 1000;
    const std::vector<TreeCase> cases = cases_from(kFirst, 300);
    const std::optional<std::string> live = run_reference(cases);
    if (!live.has_value()) {
        GTEST_SKIP() << "node or tools/flexbox_reference/node_modules missing";
    }
    expect_matches(cases, parse_boxes(*live), kFirst);
}

} // namespace
} // namespace Kavo::Flex
