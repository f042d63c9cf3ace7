#pragma once
// The Spout texture-sharing library ("SpoutLibrary", bound by name at run
// time): GetSpout gives one interface object with the receiving operations
// of the Spout capture and the sending operations of entities that share
// their pictures (cube maps, virtual cameras). GL work happens in the
// caller's current context on the render thread. Every operation takes the
// object itself first.
#include <cstdint>
#include <string>

namespace Kavo {

struct SpoutInterface {
    // --- Receiving ---
    void (*setReceiverName)(SpoutInterface* self, const char* senderName);
    void (*releaseReceiver)(SpoutInterface* self);
    // Copies the sender's picture into a GL texture; true when copied.
    bool (*receiveTexture)(SpoutInterface* self, uint32_t textureName, uint32_t textureTarget, bool invert,
                           uint32_t hostFbo);
    bool (*isUpdated)(SpoutInterface* self); // the receiving texture must be made anew
    bool (*isConnected)(SpoutInterface* self);
    bool (*isFrameNew)(SpoutInterface* self);
    const char* (*getSenderName)(SpoutInterface* self);
    uint32_t (*getSenderWidth)(SpoutInterface* self);
    uint32_t (*getSenderHeight)(SpoutInterface* self);
    double (*getSenderFps)(SpoutInterface* self);
    int32_t (*getSenderFrame)(SpoutInterface* self); // below 1: the sender counts no frames
    int32_t (*getSenderFormat)(SpoutInterface* self);
    const char* (*getAdapterName)(SpoutInterface* self);
    bool (*getCpuShare)(SpoutInterface* self);
    bool (*getReceiverGldx)(SpoutInterface* self);
    bool (*getSenderGldx)(SpoutInterface* self);
    int32_t (*getSenderCount)(SpoutInterface* self);
    bool (*getSender)(SpoutInterface* self, int32_t index, char* name, int32_t maxLength);
    // --- Sending ---
    bool (*createSender)(SpoutInterface* self, const char* senderName, uint32_t width, uint32_t height);
    bool (*sendTexture)(SpoutInterface* self, uint32_t textureName, uint32_t textureTarget, uint32_t width,
                        uint32_t height, bool invert, uint32_t hostFbo);
    void (*releaseSender)(SpoutInterface* self);
    // --- The library's log ---
    void (*enableLogFile)(SpoutInterface* self, const char* path, bool append);
    void (*setLogLevel)(SpoutInterface* self, int32_t level);
    void (*disableLogging)(SpoutInterface* self);
    // Frees the object.
    void (*release)(SpoutInterface* self);
};

constexpr const char* spout_library_name = "SpoutLibrary";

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
