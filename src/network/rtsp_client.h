#pragma once
// Kavo::RtspClient: the owning, move-only handle on one RTSP receiver of
// net/video (video::rtsp). Creating it makes an idle receiver; destroying it
// (or move-assigning another handle onto it) stops the receiver and waits for
// its thread, so the callback context may be freed afterwards. Every
// operation on an empty handle ends the process.
#include "net/video/rtsp_receiver.h"
#include "utils/types.h"

namespace Kavo {

class RtspClient {
public:
    RtspClient() = default;
    static RtspClient create();
    ~RtspClient();
    RtspClient(const RtspClient&) = delete;
    RtspClient& operator=(const RtspClient&) = delete;
    RtspClient(RtspClient&& other) noexcept;
    RtspClient& operator=(RtspClient&& other) noexcept;

    bool isValid() const { return client_ != nullptr; }
    // Texts are copied; the callback runs on the receiver thread until stop.
    // False only for a URL that does not parse (logged); session failures are
    // retried by the receiver.
    bool start(RtspFrameCallback callback, void* context, const char* url, const char* username,
               const char* password, bool isH264);
    void stop();
    bool isRunning();
    // Time limits of the next start (tests shorten them).
    void setTimings(const video::rtsp::Timings& timings);

private:
    explicit RtspClient(::RtspReceiver* client) : client_(client) {}
    void check(int line) const;
    ::RtspReceiver* client_ = nullptr;
};

} // namespace Kavo
