#include "modules/video_capture/spout_library.h"

#include "utils/dynamic_library/dynamic_library.h"
#include "utils/log.h"

namespace Kavo {

namespace {

using SpoutGetFunction = SpoutInterface* (*)();

SpoutGetFunction spout_get_function() {
    static DynamicLibrary library;
    static const SpoutGetFunction function = []() -> SpoutGetFunction {
        library = DynamicLibrary::loadByName(spout_library_name, false);
        if (!library.isLoaded()) {
            KAVO_LOG_WARN("Spout library %s not found: Spout inputs and outputs are unavailable", spout_library_name);
            return nullptr;
        }
        auto get = reinterpret_cast<SpoutGetFunction>(library.getProcAddress("GetSpout"));
        if (get == nullptr) {
            KAVO_LOG_ERROR("Spout library %s lacks GetSpout", spout_library_name);
        }
        return get;
    }();
    return function;
}

} // namespace

SpoutInterface* spout_create() {
    const SpoutGetFunction get = spout_get_function();
    if (get == nullptr) {
        return nullptr;
    }
    SpoutInterface* object = get();
    if (object == nullptr) {
        KAVO_LOG_ERROR("Failed to init Spout");
    }
    return object;
}

SpoutObject::~SpoutObject() {
    if (object_ != nullptr) {
        object_->releaseReceiver(object_);
        object_->releaseSender(object_);
        object_->release(object_);
    }
}

SpoutObject& SpoutObject::operator=(SpoutObject&& other) noexcept {
    if (this != &other) {
        SpoutObject dropped(object_);
        object_ = other.object_;
        other.object_ = nullptr;
    }
    return *this;
}

} // namespace Kavo
