/*
 * Works out which files a media location would make a library read, and tries each of them before
 * the library may open it. judge peels one layer at a time: it records a file, accepts a network
 * source, calls itself on what a wrapper holds, or sets a refusal. All levels of the recursion
 * share one MediaLocation, where the first refusal stops further work. admit_media_location then
 * passes the collected files to NamedFile::open and reports the first reason found.
 */
#include "utils/media_location.h"

#include <algorithm>
#include <array>

#include "utils/log.h"

namespace Kavo {

namespace {

// Schemes whose sources are reached over the network.
constexpr std::array<const char*, 27> kNetworkSchemes = {
    "rtsp", "rtsps", "rtspt", "rtmp", "rtmps", "rtmpt", "rtmpe", "rtmpte", "rtmpts",
    "rtp",  "srtp",  "udp",   "udplite", "tcp", "tls", "srt",  "rist",   "http",
    "https", "mmsh", "mmst",  "ftp",   "sftp", "icecast", "gopher", "gophers", "sctp"};

bool scheme_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
           c == '.';
}

// The scheme before the first ':' (lower case), or "" for a plain path.
// FFmpeg's "subfile,,start,0,end,9,,:x" counts as "subfile".
std::string scheme_of(const std::string& location, size_t* colon) {
    *colon = location.find(':');
    // A name with a colon can look like a scheme: "clip:1.mp4" gives "clip" and is refused later,
    // while "./clip:1.mp4" counts as a path because '/' cannot be part of a scheme.
    if (*colon == std::string::npos || *colon == 0) {
        return {};
    }
    std::string scheme = location.substr(0, *colon);
    const size_t comma = scheme.find(',');
    const std::string head = comma == std::string::npos ? scheme : scheme.substr(0, comma);
    if (head.empty() || !std::all_of(head.begin(), head.end(), scheme_char)) {
        return {};
    }
    std::string lower = head;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return lower;
}

int hex_value(char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

// "%20" and the like decoded; false for a broken escape.
bool percent_decode(const std::string& in, std::string* out) {
    out->clear();
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '%') {
            *out += in[i];
            continue;
        }
        // Both digits must lie inside the string, so "a%2" fails. "%20" gives 2 * 16 + 0 = 32, a
        // space. The text is decoded once: "%2520" becomes "%20" and stays so.
        if (i + 2 >= in.size() || hex_value(in[i + 1]) < 0 || hex_value(in[i + 2]) < 0) {
            return false;
        }
        *out += static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2]));
        i += 2;
    }
    return true;
}

bool is_network_scheme(const std::string& scheme) {
    return std::find_if(kNetworkSchemes.begin(), kNetworkSchemes.end(),
                        [&](const char* s) { return scheme == s; }) != kNetworkSchemes.end();
}

void judge(const std::string& location, LocationSyntax syntax, int depth, MediaLocation* out) {
    // A refusal from an earlier part of a concat list stands; later parts neither replace it nor
    // add files.
    if (!out->refused.empty()) {
        return;
    }
    // The outermost location has depth 0, so eight wrappers are followed and a ninth is refused.
    // This bounds the recursion on a long chain such as "cache:cache:...".
    if (depth > 8) {
        out->refused = "wrapped more than 8 deep";
        return;
    }
    size_t colon = 0;
    const std::string scheme = scheme_of(location, &colon);
    // An empty location or an empty concat part also ends here as the file "", which
    // NamedFile::open reports as missing.
    if (scheme.empty()) {
        out->files.push_back(location);
        return;
    }
    if (is_network_scheme(scheme)) {
        return;
    }
    const std::string rest = location.substr(colon + 1);
    if (scheme == "file") {
        if (syntax == LocationSyntax::uri) {
            // file:///a, file://localhost/a; no other host is reachable as a file.
            std::string path = rest;
            if (path.compare(0, 2, "//") == 0) {
                const size_t slash = path.find('/', 2);
                const std::string host = path.substr(2, slash == std::string::npos ? std::string::npos : slash - 2);
                if (!host.empty() && host != "localhost") {
                    out->refused = "a file URI of another host (" + host + ")";
                    return;
                }
                path = slash == std::string::npos ? std::string() : path.substr(slash);
            }
            std::string decoded;
            if (!percent_decode(path, &decoded)) {
                out->refused = "a broken escape in " + location;
                return;
            }
            out->files.push_back(decoded);
        } else {
            // In FFmpeg syntax the text after "file:" is the name itself; a '%' in it is an
            // ordinary character.
            out->files.push_back(rest);
        }
        return;
    }
    // Wrappers are unwrapped in FFmpeg syntax only; in a URI the same schemes fall through to the
    // refusal at the end.
    if (syntax == LocationSyntax::ffmpeg_url) {
        if (scheme == "cache" || scheme == "async" || scheme == "crypto") {
            judge(rest, syntax, depth + 1, out);
            return;
        }
        // '+' is a scheme character, so "crypto+file:/a" arrives with the scheme "crypto+file".
        // Dropping the 7 characters of "crypto+" leaves "file:/a" to be judged.
        if (scheme.compare(0, 6, "crypto") == 0 && location.compare(0, 7, "crypto+") == 0) {
            judge(location.substr(7), syntax, depth + 1, out);
            return;
        }
        if (scheme == "subfile") {
            // "subfile,,start,153391104,end,268142592,,:/media/file.ts"
            const size_t options = location.find(",,:");
            // Cut after ",,:" where it is present, since an option value could hold a ':' of its
            // own; otherwise what follows the first colon is taken.
            judge(options != std::string::npos ? location.substr(options + 3) : rest, syntax, depth + 1, out);
            return;
        }
        // "concat:a.ts|b.ts" is judged as "a.ts" and then "b.ts"; without a bar the whole rest is
        // one part. Each part may have its own scheme, so a network part adds no file.
        if (scheme == "concat") {
            size_t start = 0;
            for (;;) {
                const size_t bar = rest.find('|', start);
                judge(rest.substr(start, bar == std::string::npos ? std::string::npos : bar - start), syntax,
                      depth + 1, out);
                if (bar == std::string::npos) {
                    break;
                }
                start = bar + 1;
            }
            return;
        }
    }
    out->refused = "the scheme \"" + scheme + "\" names no file the program can judge and no network source";
}

} // namespace

MediaLocation judge_media_location(const std::string& location, LocationSyntax syntax) {
    MediaLocation out;
    judge(location, syntax, 0, &out);
    // In "concat:a.ts|pipe:0" the first part is recorded before the second is refused. Clearing
    // the list keeps a refused location from carrying files.
    if (!out.refused.empty()) {
        out.files.clear();
    }
    return out;
}

bool admit_media_location(const std::string& location, LocationSyntax syntax, const FileNaming& naming,
                          std::string* why) {
    const MediaLocation judged = judge_media_location(location, syntax);
    std::string reason;
    if (!judged.refused.empty()) {
        reason = location + ": " + judged.refused;
    }
    for (const std::string& file : judged.files) {
        if (!reason.empty()) {
            break;
        }
        FileRefusal refusal = FileRefusal::none;
        // The file is opened only for the verdict and closed again when the temporary goes.
        // Because &reason is passed, open does not log; the refusal is logged below, at most once,
        // and a missing file is included.
        if (!NamedFile::open(file, naming, &refusal, &reason).isOpen() && reason.empty()) {
            reason = file + " cannot be opened";
        }
    }
    if (reason.empty()) {
        return true;
    }
    if (why != nullptr) {
        *why = reason;
    } else {
        log_file_refusal(naming, reason);
    }
    return false;
}

} // namespace Kavo
