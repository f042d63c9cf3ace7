/*
 * Turns the text of an RTSP exchange into values and back: response heads, SDP bodies, Transport
 * and Session headers, login challenges and URLs. The functions share no state; they work on the
 * text they are given, largely through the lower, trim, split and number helpers. Header values
 * from a parsed head can feed parse_transport, parse_session and parse_challenge, whose Challenge
 * goes into authorization together with credentials such as those normalise_url takes out of a
 * URL. Parsing failures come back as an error text or an empty optional.
 */
#include "net/video/rtsp_message.h"

#include <openssl/evp.h>
#include <uriparser/Uri.h>

#include <algorithm>
#include <cctype>
#include <charconv>

#include "utils/base64.h"

namespace video::rtsp {
namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// Returns a view into the input. '\r' counts as blank, so lines split at '\n' lose the CR of a
// CRLF ending.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
        s.remove_suffix(1);
    }
    return s;
}

// The whole text must be the number: "12a", "" and a value too large for T all give nullopt. For
// an unsigned T a minus sign is refused as well, and so are surrounding blanks, which have to be
// trimmed beforehand.
template <typename T> std::optional<T> number(std::string_view s) {
    T value{};
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || end != s.data() + s.size() || s.empty()) {
        return std::nullopt;
    }
    return value;
}

// Splits "a;b;c" (or by another separator), trimming each part.
std::vector<std::string_view> split(std::string_view s, char separator) {
    // There is at least one part, even for empty text, so callers may read element 0 unchecked.
    // "a;" gives "a" and "". The views point into the caller's text, which must outlive them.
    std::vector<std::string_view> parts;
    while (true) {
        const std::size_t at = s.find(separator);
        parts.push_back(trim(s.substr(0, at)));
        if (at == std::string_view::npos) {
            return parts;
        }
        s.remove_prefix(at + 1);
    }
}

// Percent-decoding of one URL part ("p%40ss" -> "p@ss"); '+' stays '+'.
std::string unescape(std::string text) {
    if (text.empty()) {
        return text;
    }
    const char* end = uriUnescapeInPlaceExA(text.data(), URI_FALSE, URI_BR_DONT_TOUCH);
    text.resize(static_cast<std::size_t>(end - text.data()));
    return text;
}

std::string md5_hex(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(text.data(), text.size(), digest, &size, EVP_md5(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < size; ++i) {
        out.push_back(kHex[digest[i] >> 4]);
        out.push_back(kHex[digest[i] & 15]);
    }
    return out;
}

} // namespace

// The first match wins. Stored names were lower-cased by parse_response_head, so a name passed
// with capitals finds nothing.
std::optional<std::string> Response::header(std::string_view lowerName) const {
    for (const auto& [name, value] : headers) {
        if (name == lowerName) {
            return value;
        }
    }
    return std::nullopt;
}

std::vector<std::string> Response::headers_named(std::string_view lowerName) const {
    std::vector<std::string> values;
    for (const auto& [name, value] : headers) {
        if (name == lowerName) {
            values.push_back(value);
        }
    }
    return values;
}

HeadResult parse_response_head(std::string_view head) {
    HeadResult result;
    if (head.size() > kMaxHeaderBytes) {
        result.error = "RTSP response header too large";
        return result;
    }
    std::vector<std::string_view> lines;
    while (!head.empty()) {
        const std::size_t at = head.find('\n');
        lines.push_back(trim(head.substr(0, at)));
        if (at == std::string_view::npos) {
            break;
        }
        head.remove_prefix(at + 1);
    }
    while (!lines.empty() && lines.back().empty()) {
        lines.pop_back();
    }
    if (lines.empty()) {
        result.error = "empty RTSP response";
        return result;
    }
    // "RTSP/1.0 200 OK"
    const std::string_view status = lines[0];
    // The shortest accepted line is "RTSP/1.0 200", 12 characters, with the code at 9 to 11. The
    // size is tested before index 8 is read.
    if (status.substr(0, 5) != "RTSP/" || status.size() < 12 || status[8] != ' ') {
        result.error = "malformed RTSP status line";
        return result;
    }
    const std::optional<int> code = number<int>(status.substr(9, 3));
    // A fourth digit is refused: in "RTSP/1.0 2000" index 12 holds '0' instead of a blank.
    if (!code || *code < 100 || *code > 999 || (status.size() > 12 && status[12] != ' ')) {
        result.error = "malformed RTSP status line";
        return result;
    }
    ResponseHead parsed;
    parsed.response.status = *code;
    // Without a reason the line has 12 characters and substr(13) would throw; the min turns that
    // into an empty text.
    parsed.response.reason = std::string(trim(status.substr(std::min<std::size_t>(status.size(), 13))));
    if (lines.size() - 1 > kMaxHeaderCount) {
        result.error = "too many RTSP response headers";
        return result;
    }
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::size_t colon = lines[i].find(':');
        if (colon == std::string_view::npos || colon == 0) {
            result.error = "malformed RTSP header line";
            return result;
        }
        parsed.response.headers.emplace_back(lower(trim(lines[i].substr(0, colon))),
                                             std::string(trim(lines[i].substr(colon + 1))));
    }
    if (std::optional<std::string> length = parsed.response.header("content-length")) {
        const std::optional<std::size_t> n = number<std::size_t>(*length);
        if (!n) {
            result.error = "malformed RTSP Content-Length";
            return result;
        }
        if (*n > kMaxBodyBytes) {
            result.error = "RTSP Content-Length too large";
            return result;
        }
        parsed.contentLength = *n;
    }
    result.head = std::move(parsed);
    return result;
}

// Attributes belong to the latest m= line, or to the session before the first one. Media parsed
// before a failure stays in the result, so error has to be checked first.
SdpResult parse_sdp(std::string_view text) {
    SdpResult result;
    if (text.size() > kMaxBodyBytes) {
        result.error = "SDP too large";
        return result;
    }
    MediaDescription* current = nullptr;
    std::vector<std::pair<std::uint8_t, std::string>> pending; // rtpmap lines seen before the m= line is complete
    for (std::string_view line : split(text, '\n')) {
        if (line.size() < 2 || line[1] != '=') {
            continue; // blank or foreign lines are skipped, as RFC 4566 parsers tolerate
        }
        const char key = line[0];
        const std::string_view value = line.substr(2);
        if (key == 'm') {
            // m=<media> <port> <proto> <fmt> ...
            const std::vector<std::string_view> fields = split(value, ' ');
            if (fields.size() < 4) {
                result.error = "malformed SDP media line";
                return result;
            }
            MediaDescription media;
            media.media = std::string(fields[0]);
            // The first format of the list is the one kept: "video 0 RTP/AVP 96 97" gives 96.
            const std::optional<unsigned> pt = number<unsigned>(fields[3]);
            if (!pt || *pt > 127) {
                media.payloadType = 255; // not RTP/AVP: never matches a packet
            } else {
                media.payloadType = static_cast<std::uint8_t>(*pt);
            }
            // Type 26 is JPEG by static assignment and may come without an rtpmap; if one follows,
            // it overrides these values.
            if (media.payloadType == 26) {
                media.encoding = "jpeg";
                media.clockRate = 90000;
            }
            if (result.media.size() >= 32) {
                result.error = "too many SDP media sections";
                return result;
            }
            result.media.push_back(std::move(media));
            // push_back may move the elements, so the pointer is taken anew after each one.
            current = &result.media.back();
        } else if (key == 'a') {
            if (value.substr(0, 8) == "control:") {
                (current ? current->control : result.sessionControl) = std::string(trim(value.substr(8)));
            } else if (value.substr(0, 7) == "rtpmap:" && current) {
                // a=rtpmap:<pt> <encoding>/<clock>[/<channels>]
                const std::string_view map = value.substr(7);
                const std::size_t space = map.find(' ');
                if (space == std::string_view::npos) {
                    continue;
                }
                const std::optional<unsigned> pt = number<unsigned>(trim(map.substr(0, space)));
                // An rtpmap for another format of the same section is passed over, so it cannot
                // replace the encoding of the chosen one.
                if (!pt || *pt != current->payloadType) {
                    continue;
                }
                const std::vector<std::string_view> parts = split(map.substr(space + 1), '/');
                current->encoding = lower(parts[0]);
                if (parts.size() > 1) {
                    current->clockRate = number<std::uint32_t>(parts[1]).value_or(0);
                }
            }
        }
    }
    if (result.media.empty()) {
        result.error = "SDP has no media";
    }
    return result;
}

std::string resolve_control(const std::string& base, const std::string& control) {
    if (control.empty() || control == "*") {
        return base;
    }
    if (control.find("://") != std::string::npos) {
        return control;
    }
    if (!base.empty() && base.back() == '/') {
        return base + control;
    }
    return base + "/" + control;
}

std::optional<TransportReply> parse_transport(std::string_view value) {
    TransportReply reply;
    bool ports = false;
    // Looks at the first transport when several are listed with commas.
    // "RTP/AVP;server_port=6970-6971;ssrc=1A2B" gives ports 6970 and 6971 and SSRC 0x1A2B.
    for (std::string_view part : split(value.substr(0, value.find(',')), ';')) {
        const std::size_t eq = part.find('=');
        const std::string name = lower(part.substr(0, eq));
        const std::string_view arg = eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1);
        if (name == "server_port") {
            const std::vector<std::string_view> range = split(arg, '-');
            const std::optional<std::uint16_t> rtp = number<std::uint16_t>(range[0]);
            if (!rtp || *rtp == 0) {
                return std::nullopt;
            }
            reply.serverRtpPort = *rtp;
            reply.serverRtcpPort = static_cast<std::uint16_t>(*rtp + 1);
            if (range.size() > 1) {
                // A lone port implies the next one for RTCP (6970 gives 6971), which also stands
                // when the second number is unreadable.
                reply.serverRtcpPort = number<std::uint16_t>(range[1]).value_or(reply.serverRtcpPort);
            }
            ports = true;
        } else if (name == "ssrc") {
            std::uint32_t ssrc = 0;
            // The SSRC is hexadecimal without a prefix. An unreadable one is left unset and does
            // not fail the reply, unlike a bad server_port.
            const auto [end, ec] = std::from_chars(arg.data(), arg.data() + arg.size(), ssrc, 16);
            if (ec == std::errc() && end == arg.data() + arg.size()) {
                reply.ssrc = ssrc;
            }
        }
    }
    if (!ports) {
        return std::nullopt;
    }
    return reply;
}

// "12345678;timeout=30" gives the id "12345678" and 30 seconds; a timeout that is 0 or unreadable
// leaves the default.
std::optional<SessionHeader> parse_session(std::string_view value) {
    const std::vector<std::string_view> parts = split(value, ';');
    if (parts[0].empty() || parts[0].size() > 256) {
        return std::nullopt;
    }
    SessionHeader session;
    session.id = std::string(parts[0]);
    for (std::size_t i = 1; i < parts.size(); ++i) {
        if (lower(parts[i].substr(0, 8)) == "timeout=") {
            const std::optional<std::uint32_t> seconds = number<std::uint32_t>(parts[i].substr(8));
            if (seconds && *seconds > 0) {
                session.timeoutSeconds = *seconds;
            }
        }
    }
    return session;
}

// Picks one challenge from all offered: a digest replaces a basic one in either order, and of
// several digests the last with a nonce wins. A digest without a nonce is ignored, since no
// response can be computed from it.
std::optional<Challenge> parse_challenge(const std::vector<std::string>& values) {
    std::optional<Challenge> best;
    for (const std::string& value : values) {
        const std::string scheme = lower(value.substr(0, value.find(' ')));
        if (scheme == "basic" && !best) {
            Challenge challenge;
            best = challenge;
        } else if (scheme == "digest") {
            Challenge challenge;
            challenge.digest = true;
            // key="value", key=value, ... (values may hold commas inside quotes)
            std::string_view rest = std::string_view(value).substr(std::min(value.size(), scheme.size()));
            // Each round takes one key and value and moves past the following comma, so rest
            // shrinks until it is empty or holds no '='. realm="a, b", nonce="x" yields two pairs,
            // the comma inside the quotes staying in the realm.
            while (!rest.empty()) {
                rest = trim(rest);
                const std::size_t eq = rest.find('=');
                if (eq == std::string_view::npos) {
                    break;
                }
                const std::string key = lower(trim(rest.substr(0, eq)));
                rest.remove_prefix(eq + 1);
                rest = trim(rest);
                std::string text;
                if (!rest.empty() && rest.front() == '"') {
                    const std::size_t close = rest.find('"', 1);
                    if (close == std::string_view::npos) {
                        break;
                    }
                    text = std::string(rest.substr(1, close - 1));
                    rest.remove_prefix(close + 1);
                } else {
                    const std::size_t comma = rest.find(',');
                    text = std::string(trim(rest.substr(0, comma)));
                    // Stops on the comma rather than after it, so that the shared step below
                    // removes it for quoted and bare values alike.
                    rest.remove_prefix(comma == std::string_view::npos ? rest.size() : comma);
                }
                const std::size_t comma = rest.find(',');
                rest.remove_prefix(comma == std::string_view::npos ? rest.size() : comma + 1);
                if (key == "realm") {
                    challenge.realm = text;
                } else if (key == "nonce") {
                    challenge.nonce = text;
                } else if (key == "opaque") {
                    challenge.opaque = text;
                } else if (key == "qop") {
                    for (std::string_view q : split(text, ',')) {
                        challenge.qopAuth = challenge.qopAuth || lower(q) == "auth";
                    }
                } else if (key == "stale") {
                    challenge.stale = lower(text) == "true";
                }
            }
            if (!challenge.nonce.empty()) {
                best = challenge;
            }
        }
    }
    return best;
}

std::string authorization(const Challenge& challenge, const Credentials& credentials, std::string_view method,
                          std::string_view uri, std::uint32_t nonceCount, std::string_view cnonce) {
    if (!challenge.digest) {
        const std::string pair = credentials.username + ":" + credentials.password;
        return "Basic " + Kavo::base64_encode(pair);
    }
    // ha1 ties the password to the realm, ha2 the request to its method and uri. The server
    // recomputes the hash, so method and uri must match the request line sent.
    const std::string ha1 = md5_hex(credentials.username + ":" + challenge.realm + ":" + credentials.password);
    const std::string ha2 = md5_hex(std::string(method) + ":" + std::string(uri));
    // Eight hex digits and the terminator: a count of 1 becomes "00000001". The same text goes
    // into the hash and the nc field, which have to agree.
    char nc[9];
    std::snprintf(nc, sizeof(nc), "%08x", nonceCount);
    std::string response;
    // Without qop the older form of the hash applies, and nonceCount and cnonce go unused.
    if (challenge.qopAuth) {
        response = md5_hex(ha1 + ":" + challenge.nonce + ":" + nc + ":" + std::string(cnonce) + ":auth:" + ha2);
    } else {
        response = md5_hex(ha1 + ":" + challenge.nonce + ":" + ha2);
    }
    std::string header = "Digest username=\"" + credentials.username + "\", realm=\"" + challenge.realm +
                         "\", nonce=\"" + challenge.nonce + "\", uri=\"" + std::string(uri) + "\", response=\"" +
                         response + "\"";
    if (!challenge.opaque.empty()) {
        header += ", opaque=\"" + challenge.opaque + "\"";
    }
    if (challenge.qopAuth) {
        header += ", qop=auth, nc=" + std::string(nc) + ", cnonce=\"" + std::string(cnonce) + "\"";
    }
    return header;
}

UrlResult normalise_url(std::string_view text) {
    UrlResult result;
    std::string full = text.substr(0, 7) == "rtsp://" ? std::string(text) : "rtsp://" + std::string(text);
    UriUriA uri;
    const char* errorPos = nullptr;
    if (uriParseSingleUriA(&uri, full.c_str(), &errorPos) != URI_SUCCESS) {
        result.error = "invalid URL syntax at offset " + std::to_string(errorPos ? errorPos - full.c_str() : 0);
        return result;
    }
    auto range = [](const UriTextRangeA& r) {
        return r.first ? std::string(r.first, static_cast<std::size_t>(r.afterLast - r.first)) : std::string();
    };
    Url url;
    url.host = range(uri.hostText);
    const std::string port = range(uri.portText);
    const std::string userInfo = range(uri.userInfo);
    // These pointers lead into full, not into memory owned by uri, so they stay usable after the
    // free below as long as full is unchanged.
    const char* afterAuthority = uri.hostText.afterLast;
    if (uri.portText.afterLast) {
        afterAuthority = uri.portText.afterLast;
    }
    uriFreeUriMembersA(&uri);
    if (url.host.empty()) {
        result.error = "URL has no host";
        return result;
    }
    if (!port.empty()) {
        const std::optional<unsigned> value = number<unsigned>(port);
        if (!value || *value == 0 || *value > 65535) {
            result.error = "invalid port number";
            return result;
        }
        url.port = static_cast<std::uint16_t>(*value);
    }
    const std::string rest = afterAuthority ? std::string(afterAuthority) : std::string();
    const bool ipv6 = url.host.find(':') != std::string::npos;
    url.requestUri = "rtsp://" + (ipv6 ? "[" + url.host + "]" : url.host) + (port.empty() ? "" : ":" + port) +
                     (ipv6 && !rest.empty() && rest.front() == ']' ? rest.substr(1) : rest);
    if (!userInfo.empty()) {
        const std::size_t colon = userInfo.find(':');
        // Split before decoding: a colon inside a name or password travels as %3A.
        url.userInfo = Credentials{unescape(userInfo.substr(0, colon)),
                                   colon == std::string::npos ? std::string() : unescape(userInfo.substr(colon + 1))};
    }
    result.url = std::move(url);
    return result;
}

std::string redact_url(std::string_view text) {
    const std::size_t scheme = text.find("://");
    const std::size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
    const std::size_t slash = text.find('/', start);
    const std::size_t at = text.rfind('@', slash == std::string_view::npos ? text.size() : slash);
    if (at == std::string_view::npos || at < start) {
        return std::string(text);
    }
    return std::string(text.substr(0, start)) + std::string(text.substr(at + 1));
}

} // namespace video::rtsp
