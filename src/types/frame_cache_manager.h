#pragma once
// Kavo::FrameCacheManager: the gate through which a capture hands every
// received picture, raw or coded, to the consumers that need the pixels on
// the CPU: the raw recorder of the owning entity and the plug-ins that
// registered an image callback for that entity and stream. A video renderer
// makes one and shares it with its captures; the entity sets its identifier
// each update so that plug-in filters ("<entity id>:<stream index>") match.
//
// pushFrame and pushCodedFrame run on capture threads (several at once);
// setEntityId on the render thread. Consumers run synchronously on the
// pushing thread and may not keep the frame's planes after the call.

#include <memory>
#include <string>
#include <vector>

#include "types/frame.h"
#include "utils/mutex.h"
#include "utils/option.h"

namespace Kavo {

// What the manager uses of the raw recorder (implemented by the recorder).
class RawRecorderThreadedApi {
public:
    virtual ~RawRecorderThreadedApi() = default;
    // Copies what it records (pixels and extra bytes) and returns.
    virtual void pushFrame(const Frame& frame, i32 streamIndex, Option<std::vector<u8>>* extra) = 0;
    // kind: the codec (0 H.264, 1 H.265, 2 JPEG).
    virtual void pushCodedData(Slice<const u8> bytes, i32 kind, i32 streamIndex) = 0;
    // True while a recording runs whose file of this stream holds no coded
    // picture yet: it waits for one that decoding can begin at, which a
    // capture that can ask its sender for one asks for.
    virtual bool awaitsCodedStartPoint(i32 /*streamIndex*/) const { return false; }
};

// What the manager uses of the plug-in host's image callbacks: the engine
// adapts its Kavo::PluginImageCallbacks handle (src/engine), which matches
// "<entity id>:<stream index>" filters, to this.
class PluginImageDispatch {
public:
    virtual ~PluginImageDispatch() = default;
    // Calls every registered callback whose filter matches the entity and stream.
    virtual void dispatch(const std::string& entityId, i32 streamIndex, const Frame& frame) = 0;
};

class FrameCacheManager {
public:
    struct Impl {
        Impl(RawRecorderThreadedApi* recorder_, std::unique_ptr<PluginImageDispatch> callbacks_)
            : recorder(recorder_), callbacks(std::move(callbacks_)) {}
        RawRecorderThreadedApi* recorder; // not owned, never null
        std::unique_ptr<PluginImageDispatch> callbacks;
        Mutex<std::string> entityId{"FrameCacheManager::entityId"};
    };

    static std::unique_ptr<Impl> createImpl(RawRecorderThreadedApi* recorder,
                                            std::unique_ptr<PluginImageDispatch> callbacks);
    FrameCacheManager() = default;
    explicit FrameCacheManager(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

    bool isValid() const { return impl_ != nullptr; }
    void pushFrame(const Frame& frame, i32 streamIndex, Option<std::vector<u8>> extra);
    void pushCodedFrame(Slice<const u8> bytes, i32 codec, i32 streamIndex);
    // RawRecorderThreadedApi::awaitsCodedStartPoint of the recorder.
    bool awaitsCodedStartPoint(i32 streamIndex) const;
    void setEntityId(const std::string& entityId);

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace Kavo
