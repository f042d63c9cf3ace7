#pragma once
// Kavo::CaptureSourceFinder: how a clone capture finds the stream it shows,
// the capture that a stream selector text names among the program's captures
// with the stream record its owner keeps for it. The scene host implements it
// over the entity register and the scenes (the texts' forms are those of
// services/entity_register/stream_selector.h). Render thread only.

namespace Kavo {

class CaptureOwner;
class VideoCaptureBase;
namespace Config {
struct PanoramaVideoStream;
}

struct CaptureSource {
    VideoCaptureBase* capture = nullptr;
    // The source owner's record of the capture's stream (what its image
    // transfer and transfer settings are read with).
    Config::PanoramaVideoStream* stream = nullptr;
};

class CaptureSourceFinder {
public:
    virtual ~CaptureSourceFinder() = default;
    // The capture the text names as the asking owner sees it: a uuid names
    // one of the owner's own captures first (the register learns new ones
    // only at its next rebuild), and the owner answers "self". `asking` may
    // be null. Both fields null when the text names nothing or the source's
    // owner keeps no record of the stream.
    virtual CaptureSource findCaptureSource(CaptureOwner* asking, const char* selector) = 0;
};

} // namespace Kavo
