/*
 * Loads the Spout library on first use, makes interface objects from it and keeps one named sender
 * per SpoutSender. spout_create() gives a raw object, which a SpoutObject can own and release;
 * SpoutSender borrows such an object for each call and remembers only the name and size its sender
 * was made with.
 */
#include "modules/video_capture/spout_library.h"

#include "utils/dynamic_library/dynamic_library.h"
#include "utils/log.h"

namespace Kavo {

namespace {

using SpoutGetFunction = SpoutInterface* (*)();

constexpr uint32_t kSpoutGlTexture2d = 0x0DE1; // GL_TEXTURE_2D

SpoutGetFunction spout_get_function() {
    static DynamicLibrary library;
    // Runs once, so a failed load or lookup is remembered as null and not tried again until the
    // program restarts.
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
        // Comes last, since it frees the object the two calls above use.
        object_->release(object_);
    }
}

SpoutObject& SpoutObject::operator=(SpoutObject&& other) noexcept {
    if (this != &other) {
        // Takes over the old object and releases it on leaving this block, after the new one is in
        // place.
        SpoutObject dropped(object_);
        object_ = other.object_;
        other.object_ = nullptr;
    }
    return *this;
}

SpoutSender::Result SpoutSender::send(SpoutInterface* spout, const std::string& name, uint32_t texture,
                                      uint32_t width, uint32_t height, bool invert) {
    if (spout == nullptr) {
        return Result::create_failed;
    }
    if (!created_ || name != name_ || width != width_ || height != height_) {
        // created_ is false from here until createSender succeeds, so a failed attempt is tried
        // again with the next picture.
        stop(spout);
        if (!spout->createSender(spout, name.c_str(), width, height)) {
            return Result::create_failed;
        }
        created_ = true;
        name_ = name;
        width_ = width;
        height_ = height;
    }
    return spout->sendTexture(spout, texture, kSpoutGlTexture2d, width, height, invert, 0) ? Result::sent
                                                                                             : Result::send_failed;
}

void SpoutSender::stop(SpoutInterface* spout) {
    if (created_ && spout != nullptr) {
        spout->releaseSender(spout);
    }
    // Cleared even when there is no object, so the next send makes the sender anew.
    created_ = false;
}

} // namespace Kavo
