#pragma once
// The Spout texture-sharing library's interface object ("SpoutLibrary",
// bound by name at run time) and its library name: the library's side of the
// binding, shared by the program (spout_library.h) and the tests' fake
// library. Every operation takes the object itself first.
#include <cstdint>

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

} // namespace Kavo
