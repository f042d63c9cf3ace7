#pragma once
// Stand-ins for the render loop's output services, until the encoder and
// audio areas land:
//   RealtimeVideoZirodava: once started, hands out an RGBA output texture of
//       the encoder size each frame; encodes and sends nothing.
//   RealtimeAudioLink: nothing.

#include <memory>

#include "config/stream_settings.h"
#include "graphics/texture/texture.h"
#include "math/vec.h"
#include "utils/types.h"

namespace Kavo {

class Engine;

class RealtimeVideoZirodava {
public:
    static std::unique_ptr<RealtimeVideoZirodava> create(Engine& engine, bool autoStart);
    // The encoder's input size for a scene.
    Vec2i getOutputResolution(const Config::VideoEncoderSettings& encoder, i32 sceneId) const;
    // This frame's encoder input, empty while the encoder is stopped.
    Texture prepareOutputTexture(const Config::StreamSettings& stream, r32 bandwidthFactor, r32 resolutionScale);
    void encodeAndStream(const Config::StreamSettings& /*stream*/) {}
    // Starts or stops as the frame state asks.
    void doStart(bool wanted) { running = wanted; }
    bool isRunning() const { return running; }
    // Frames handed out per second while running; -1 when stopped.
    r32 getMeasuredFrameRate() const { return running ? measuredFps : -1.0f; }
    // Frame index of the last texture handed out (tests).
    i64 framesPrepared() const { return frames; }

private:
    bool running = false;
    Texture texture;
    i64 frames = 0;
    r32 measuredFps = 0.0f;
};

class RealtimeAudioLink {
public:
    static std::unique_ptr<RealtimeAudioLink> create() { return std::make_unique<RealtimeAudioLink>(); }
    void update() {}
};

} // namespace Kavo
