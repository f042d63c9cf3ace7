/*
 * Stands in for the panel's drawing calls, so a test can run a panel, read what it drew in order
 * and play the user. Inputs are set in the public fields beforehand; `click` and `closed` persist
 * across frames until the test changes them, while `typed` is used up by one input field.
 */
#pragma once
// Recording panel widgets: every widget call as one line ("label:<text>",
// "button:<label>", ...); buttons listed in `click` report a click, tree
// nodes are open unless listed in `closed`, input fields append `typed`.

#include <set>
#include <string>
#include <vector>

#include "fake_host.h"
#include "lib/widgets.h"

namespace marvik::test {

class RecordingWidgets final : public Widgets {
public:
    std::vector<std::string> calls;
    std::set<std::string> click;
    std::set<std::string> closed;
    std::string typed;
    std::optional<std::string> folder;
    std::vector<std::pair<std::string, int32_t>> parameters;
    // The host handed to the panel; its own `calls` are separate from the widget lines.
    FakeHost gui_host;

    bool has(const std::string& call) const {
        return std::find(calls.begin(), calls.end(), call) != calls.end();
    }

    void label(const std::string& text) override { calls.push_back("label:" + text); }
    bool button(const std::string& l) override {
        calls.push_back("button:" + l);
        return click.count(l) != 0;
    }
    // Reports no click even when its label is in `click`.
    bool inactive_button(const std::string& l) override {
        calls.push_back("inactive_button:" + l);
        return false;
    }
    bool checkbox(const std::string& l, bool& value) override {
        calls.push_back("checkbox:" + l);
        // A click flips the caller's value, so leaving the label in `click` flips it again on the
        // next frame.
        if (click.count(l) != 0) {
            value = !value;
            return true;
        }
        return false;
    }
    bool combo(const std::string& l, int32_t& current, const std::vector<std::string>& items) override {
        std::string joined;
        for (const auto& i : items) {
            joined += "[" + i + "]";
        }
        // Items "a" and "b" with index 1 under label "Mode" give "combo:Mode[a][b]@1".
        calls.push_back("combo:" + l + joined + "@" + std::to_string(current));
        return false;
    }
    bool tree_node(const std::string& l) override {
        calls.push_back("tree_node:" + l);
        return closed.count(l) == 0;
    }
    void tree_pop() override { calls.push_back("tree_pop"); }
    void same_line() override { calls.push_back("same_line"); }
    bool input_text(const std::string& l, std::string& text) override {
        // Records the text before typing: "ab" with `typed` "c" logs "ab" and leaves "abc".
        calls.push_back("input_text:" + l + "=" + text);
        if (typed.empty()) {
            return false;
        }
        text += typed;
        typed.clear();
        return true;
    }
    void tooltip_if_last_item_hovered(const std::string& text) override {
        calls.push_back("tooltip:" + text);
    }
    void set_int_parameter(const std::string& name, int32_t value) override {
        // Kept apart from `calls`, with repeated settings of one name all listed.
        parameters.emplace_back(name, value);
    }
    std::optional<std::string> project_folder() override { return folder; }
    Host& host() override { return gui_host; }
};

} // namespace marvik::test
