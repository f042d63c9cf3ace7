// Server text through the RTSP response, SDP, Transport, Session and
// challenge parsers, and URL text through the URL normaliser.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/video/rtsp_message.h"

// Hands one input, as a single string, to each parser in turn; results are discarded except where
// a parsed value feeds a further call.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const video::rtsp::HeadResult head = video::rtsp::parse_response_head(text);
    // The parser has to refuse a declared length above kMaxBodyBytes itself, so a head that still
    // carries one aborts the run and counts as a finding.
    if (head.head && head.head->contentLength > video::rtsp::kMaxBodyBytes) {
        std::abort();
    }
    const video::rtsp::SdpResult sdp = video::rtsp::parse_sdp(text);
    for (const auto& media : sdp.media) {
        (void)video::rtsp::resolve_control("rtsp://h/x", media.control);
    }
    (void)video::rtsp::parse_transport(text);
    (void)video::rtsp::parse_session(text);
    if (auto challenge = video::rtsp::parse_challenge({text})) {
        (void)video::rtsp::authorization(*challenge, {"u", "p"}, "DESCRIBE", "rtsp://h/x", 1, "c");
    }
    (void)video::rtsp::normalise_url(text);
    (void)video::rtsp::redact_url(text);
    return 0;
}
