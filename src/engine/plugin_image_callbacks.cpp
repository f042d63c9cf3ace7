/*
 * Passes a captured frame to the registered callbacks whose filter names its entity and stream.
 * dispatch() first copies the shared list under the list mutex, then goes through the copy and
 * locks one entry at a time for its check and call. The handle owns only its Impl, not the list it
 * points at.
 */
#include "engine/plugin_image_callbacks.h"

#include <new>
#include <string>
#include <utility>

#include "utils/str.h"

namespace Kavo {

bool plugin_image_filter_matches(const std::string& filter, const char* entityId, i32 streamIndex) {
    const std::vector<std::string> parts = str_split(filter.c_str(), ':');
    // The index is compared as text: "cam:1" matches stream 1 of "cam", "cam:01" does not.
    return parts.size() == 2 && parts[0] == entityId && parts[1] == std::to_string(streamIndex);
}

struct PluginImageCallbacks::Impl {
    PluginImageCallbackList* list = nullptr;
};

PluginImageCallbacks PluginImageCallbacks::New::create(PluginImageCallbackList* list) {
    PluginImageCallbacks callbacks;
    callbacks.impl_.reset(new (std::nothrow) Impl());
    if (callbacks.impl_) {
        callbacks.impl_->list = list;
    }
    return callbacks;
}

PluginImageCallbacks::PluginImageCallbacks() = default;
PluginImageCallbacks::~PluginImageCallbacks() = default;
PluginImageCallbacks::PluginImageCallbacks(PluginImageCallbacks&& other) noexcept = default;
PluginImageCallbacks& PluginImageCallbacks::operator=(PluginImageCallbacks&& other) noexcept {
    if (this != &other) {
        impl_.reset();
        impl_ = std::move(other.impl_);
    }
    return *this;
}

void PluginImageCallbacks::reset() {
    impl_.reset();
}

void PluginImageCallbacks::dispatch(const char* entityId, i32 streamIndex,
                                    const PluginImageFrame& frame) const {
    if (!impl_ || impl_->list == nullptr || entityId == nullptr) {
        return;
    }
    std::vector<std::shared_ptr<LockedImageCallback>> entries;
    {
        std::lock_guard<std::mutex> lock(impl_->list->mutex);
        // The copied shared pointers keep each entry alive even if it is taken off the list during
        // the loop.
        entries = impl_->list->entries;
    }
    for (const std::shared_ptr<LockedImageCallback>& entry : entries) {
        std::lock_guard<std::mutex> lock(entry->mutex);
        const RegisteredImageCallback& registered = entry->value;
        if (registered.callback != nullptr &&
            plugin_image_filter_matches(registered.filter, entityId, streamIndex)) {
            // Lives on this stack frame, so the pointer a callback gets is valid only until it
            // returns.
            const PluginImageCallbackData data{registered.userData, frame};
            registered.callback(&data);
        }
    }
}

} // namespace Kavo
