#pragma once
// Kavo::StampProbe: a test hook of the render loop. Given the output texture
// of every frame, it reads the frame stamp area back through a pixel-pack
// buffer, decodes it one frame later (so the read-back never stalls the
// frame) and appends one probe line per frame to its log file (format in
// frame_stamp.h): the stamp's counter and capture time and the render time of
// the frame that showed it, or why no valid stamp was there.
//
// The probe is off unless the environment names its log file
// (kStampProbeLogVariable); the harness sets it for the player it starts.
// The stamp is looked for at the picture's top-left corner (kStampProbeOrigin
// moves it), in either row order: GL's bottom-up texture rows and a picture
// stored top row first are both read.
//
// Render thread only (it owns the GL context); every call needs the context.

#include <memory>
#include <string>

#include "graphics/texture/texture.h"
#include "kavo_zirodava/stamp/frame_stamp.h"

namespace Kavo {

// Path of the probe's log file (appended to); unset: no probe.
inline constexpr const char* kStampProbeLogVariable = "KAVO_STAMP_PROBE_LOG";
// Optional "x,y": the stamp area's top-left pixel in the output (default 0,0).
inline constexpr const char* kStampProbeOriginVariable = "KAVO_STAMP_PROBE_ORIGIN";
// "1": each line also carries the whole picture's grid (frame_stamp.h), for a
// check of the whole picture and not only the stamp's corner; it reads the
// whole output back each frame.
inline constexpr const char* kStampProbeGridVariable = "KAVO_STAMP_PROBE_GRID";

class StampProbe {
public:
    struct New {
        // The probe the environment asks for, or null (also when its log
        // file cannot be opened, which is logged).
        static std::unique_ptr<StampProbe> fromEnvironment();
        // A probe writing to logPath; null when the file cannot be opened.
        // With wholePicture, each line also carries the picture's grid.
        static std::unique_ptr<StampProbe> create(const std::string& logPath, i32 originX, i32 originY,
                                                  bool wholePicture = false);
    };
    ~StampProbe(); // decodes the last pending read-back and closes the log
    StampProbe(const StampProbe&) = delete;
    StampProbe& operator=(const StampProbe&) = delete;

    // Once per frame, after the output is drawn into outputTexture: decodes
    // the previous frame's read-back and starts this frame's. An empty
    // texture, or one too small for the stamp area, is recorded unreadable.
    // `picturesDecoded`: the pictures the program's decoders had handed to
    // the render thread by now, since its start, logged with the frame.
    void onOutputRendered(Texture outputTexture, u64 picturesDecoded = 0);

    u64 validCount() const;
    u64 unreadableCount() const;

    struct Impl;

private:
    explicit StampProbe(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl;
};

} // namespace Kavo
