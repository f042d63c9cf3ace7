#pragma once
// GuiParams: the host's gui record of one gui callback. Besides the common
// accessors it draws widgets into the host's own property panel, in the
// host's style; widgets follow one another downwards, same_line puts the next
// one to the right. Texts are copied into NUL-terminated buffers as they are:
// a NUL anywhere in a label, item or tooltip text is a fatal error. A missing
// host function is fatal ("This version of Kavo is too old to have the <name>
// function"). Valid only during the callback; render thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kavo_plugin_sdk/params.h"

namespace kavo_sdk {

// An open tree node: releasing it closes the innermost node. Guards of nested
// nodes are released innermost first.
class TreeNodeGuard {
public:
    explicit TreeNodeGuard(const void* record) : record_(record) {}
    TreeNodeGuard(TreeNodeGuard&& other) noexcept : record_(other.record_) { other.record_ = nullptr; }
    TreeNodeGuard& operator=(TreeNodeGuard&&) = delete;
    TreeNodeGuard(const TreeNodeGuard&) = delete;
    ~TreeNodeGuard() { release(); }
    // Closes the node now (a host without the function: nothing).
    void release();

private:
    const void* record_;
};

class GuiParams : public CommonAccessors {
public:
    using CommonAccessors::CommonAccessors;

    // The text as it stands ("%" included).
    void label(const std::string& text) const;
    bool button(const std::string& label) const;
    bool inactive_button(const std::string& label) const;
    // True when the user chose an item this frame (written into current).
    bool combo(const std::string& label, int32_t& current, const std::vector<std::string>& items) const;
    bool checkbox(const std::string& label, bool& value) const;
    // The guard while the node is open, nothing when it is closed.
    std::optional<TreeNodeGuard> tree_node(const std::string& label) const;
    void same_line() const;
    // Edits text in place (it can grow by up to 4095 bytes per call); edits
    // that are not valid UTF-8 leave it unchanged. True when edited.
    bool input_text(const std::string& label, std::string& text) const;
    void tooltip_if_last_item_hovered(const std::string& text) const;
    bool slider_int(const std::string& label, int32_t& value, int32_t min, int32_t max) const;
    // power 1: linear; otherwise logarithmic over a known range.
    bool drag_float(const std::string& label, float& value, float speed, float min, float max, float power = 1.0f) const;

    void close_project() const;
    void remove_entity(const std::string& selector) const;
    LinkResult<> remove_link(const std::optional<std::string>& entity, int32_t index) const;
    LinkResult<int32_t> link_index(const std::optional<std::string>& entity, const Uuid& link) const;
};

} // namespace kavo_sdk
