#pragma once
// RTSP/1.0 (RFC 2326) messages, SDP (RFC 4566) and HTTP authentication
// (RFC 7617 Basic, RFC 2617 Digest with MD5) for the RTSP client. Parsers
// take text received from the server and return a value or an error text;
// every size they accept is bounded by the constants below.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace video::rtsp {

inline constexpr std::size_t kMaxHeaderBytes = 16 * 1024; // status line and headers together
inline constexpr std::size_t kMaxHeaderCount = 64;
inline constexpr std::size_t kMaxBodyBytes = 64 * 1024;  // an SDP is a few hundred bytes

struct Response {
    int status = 0;
    std::string reason;
    // Header names in lower case, values trimmed, in the order received.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::optional<std::string> header(std::string_view lowerName) const;
    std::vector<std::string> headers_named(std::string_view lowerName) const;
};

// What the head of a response (up to and including the empty line) says.
struct ResponseHead {
    Response response;
    std::size_t contentLength = 0;
};
struct HeadResult {
    std::optional<ResponseHead> head;
    std::string error;
};
// head: the bytes up to and including the first "\r\n\r\n" (or "\n\n").
HeadResult parse_response_head(std::string_view head);

// ---- SDP ----
struct MediaDescription {
    std::string media;    // "video", "audio", "image"...
    std::string encoding; // rtpmap encoding name in lower case; "jpeg" for static type 26
    std::uint8_t payloadType = 0;
    std::uint32_t clockRate = 0;
    std::string control; // a=control, possibly relative
};
struct SdpResult {
    std::vector<MediaDescription> media;
    std::string sessionControl;
    std::string error;
};
SdpResult parse_sdp(std::string_view text);

// A stream's control attribute resolved against the base URL (Content-Base,
// else Content-Location, else the request URL).
std::string resolve_control(const std::string& base, const std::string& control);

// ---- Transport and Session ----
struct TransportReply {
    std::uint16_t serverRtpPort = 0;
    std::uint16_t serverRtcpPort = 0;
    std::optional<std::uint32_t> ssrc;
};
std::optional<TransportReply> parse_transport(std::string_view value);
struct SessionHeader {
    std::string id;
    std::uint32_t timeoutSeconds = 60;
};
std::optional<SessionHeader> parse_session(std::string_view value);

// ---- Authentication ----
struct Credentials {
    std::string username;
    std::string password;
};
struct Challenge {
    bool digest = false;
    std::string realm;
    std::string nonce;
    std::string opaque;
    bool qopAuth = false;
    bool stale = false;
};
// The strongest challenge among the WWW-Authenticate values (Digest over Basic).
std::optional<Challenge> parse_challenge(const std::vector<std::string>& values);
// The Authorization header value for one request.
std::string authorization(const Challenge& challenge, const Credentials& credentials, std::string_view method,
                          std::string_view uri, std::uint32_t nonceCount, std::string_view cnonce);

// ---- URLs ----
struct Url {
    std::string host; // without brackets
    std::uint16_t port = 554;
    std::string requestUri; // the URL without user information
    std::optional<Credentials> userInfo;
};
struct UrlResult {
    std::optional<Url> url;
    std::string error;
};
// Puts "rtsp://" in front unless the text begins with it exactly, then
// parses it as an absolute URL.
UrlResult normalise_url(std::string_view text);
// The URL with user information removed, for logs and texts.
std::string redact_url(std::string_view text);

} // namespace video::rtsp
