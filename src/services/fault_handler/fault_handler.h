#pragma once
// Kavo::FaultHandler: collects fault codes reported during a frame and, once
// per frame, publishes them for plug-ins to read. Render thread only.

#include <memory>

#include "utils/types.h"

namespace Kavo {

class FaultHandler {
public:
    // Both collections start empty; never fails.
    static std::unique_ptr<FaultHandler> create();
    struct New {
        static std::unique_ptr<FaultHandler> create() { return FaultHandler::create(); }
    };

    ~FaultHandler();
    FaultHandler(const FaultHandler&) = delete;
    FaultHandler& operator=(const FaultHandler&) = delete;

    // Adds a code to this frame's set; repeats within a frame count once.
    void reportFault(i32 code);
    // Once per frame: this frame's codes become the published ones (in no
    // particular order) and the set starts empty again.
    void update();

    i32 getFaultCount() const;
    // Valid until the next update().
    Slice<const i32> getFaults() const;

    // The plug-in query: with a null count nothing happens; with a null array
    // the count is stored; otherwise at most *count codes are copied in order
    // and *count becomes the number copied.
    void copyFaults(i32* count, i32* codes) const;

private:
    FaultHandler();
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace Kavo
