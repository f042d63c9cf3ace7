#pragma once
// The Spout texture-sharing library ("SpoutLibrary", bound by name at run
// time): GetSpout gives one interface object with the receiving operations
// of the Spout capture and the sending operations of entities that share
// their pictures (cube maps, virtual cameras), declared in spout_api.h. GL
// work happens in the caller's current context on the render thread.
#include <cstdint>
#include <string>

#include "modules/video_capture/spout_api.h"

namespace Kavo {

// A new interface object; null when the library is missing (logged once) or
// makes none (logged).
SpoutInterface* spout_create();

// Owns one interface object; releases its receiver, its sender and itself.
class SpoutObject {
public:
    SpoutObject() = default;
    explicit SpoutObject(SpoutInterface* object) : object_(object) {}
    ~SpoutObject();
    SpoutObject(const SpoutObject&) = delete;
    SpoutObject& operator=(const SpoutObject&) = delete;
    SpoutObject(SpoutObject&& other) noexcept : object_(other.object_) { other.object_ = nullptr; }
    SpoutObject& operator=(SpoutObject&& other) noexcept;

    explicit operator bool() const { return object_ != nullptr; }
    SpoutInterface* get() const { return object_; }
    SpoutInterface* operator->() const { return object_; }

private:
    SpoutInterface* object_ = nullptr;
};

// One shared picture of an entity (cube map, virtual camera) on an interface
// object: the sender is made with the first picture and made again when the
// share name or the picture size changes; `stop` takes it away. The picture
// is a GL_TEXTURE_2D of the render thread's current context.
class SpoutSender {
public:
    enum class Result : int32_t { sent = 0, create_failed = 1, send_failed = 2 };
    Result send(SpoutInterface* spout, const std::string& name, uint32_t texture, uint32_t width, uint32_t height,
                bool invert);
    void stop(SpoutInterface* spout);
    bool isCreated() const { return created_; }

private:
    bool created_ = false;
    std::string name_;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
};

} // namespace Kavo
