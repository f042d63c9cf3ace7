#pragma once
// Kavo::PluginImageCallbacks: hands each frame a capture delivers to the image
// callbacks plug-ins registered for that entity and stream.
//
// A callback's filter is "<entity id>:<stream index>"; only an exact match of
// both parts calls it. Registrations live in the plug-in manager's list
// (shared entries, each behind its own mutex, the list behind one more); this
// handle points at that list.
//
// Thread: dispatch runs on capture threads. It holds the list mutex only while
// copying the list and an entry's mutex only while calling that entry, so a
// plug-in may register or remove callbacks meanwhile.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "utils/types.h"

namespace Kavo {

// One delivered frame, as a plug-in sees it: the fields of the capture's frame.
struct PluginImageFrame {
    i32 width = 0;
    i32 height = 0;
    i64 timestamp = 0;   // the capture's frame time stamp
    i32 pixelFormat = 0; // the capture's pixel format number
    u8* planes[3] = {};
    i32 planeSizes[3] = {};   // bytes
    i32 planeStrides[3] = {}; // bytes per row
};

// What a callback receives: its registration's user data, then the frame.
struct PluginImageCallbackData {
    void* userData = nullptr;
    PluginImageFrame frame;
};

using PluginImageCallback = void (*)(const PluginImageCallbackData* data);

struct RegisteredImageCallback {
    std::string filter; // "<entity id>:<stream index>"
    void* userData = nullptr;
    PluginImageCallback callback = nullptr; // null: registration removed
};

// One registration behind its own mutex.
struct LockedImageCallback {
    std::mutex mutex; // guards value; held while the callback runs
    RegisteredImageCallback value;
};

// The plug-in manager's list of registrations.
struct PluginImageCallbackList {
    std::mutex mutex; // guards entries
    std::vector<std::shared_ptr<LockedImageCallback>> entries;
};

class PluginImageCallbacks {
public:
    struct New {
        // Points at list, which must outlive the handle. Empty handle when
        // allocation fails.
        static PluginImageCallbacks create(PluginImageCallbackList* list);
    };

    PluginImageCallbacks();
    ~PluginImageCallbacks();
    PluginImageCallbacks(PluginImageCallbacks&& other) noexcept;
    PluginImageCallbacks& operator=(PluginImageCallbacks&& other) noexcept;
    PluginImageCallbacks(const PluginImageCallbacks&) = delete;
    PluginImageCallbacks& operator=(const PluginImageCallbacks&) = delete;

    bool isValid() const { return impl_ != nullptr; }
    void reset();

    void dispatch(const char* entityId, i32 streamIndex, const PluginImageFrame& frame) const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// True when filter is exactly "<entityId>:<streamIndex>".
bool plugin_image_filter_matches(const std::string& filter, const char* entityId, i32 streamIndex);

} // namespace Kavo
