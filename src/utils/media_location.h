#pragma once
// Locations a setting hands to a media library (an FFmpeg input URL, a
// GStreamer element's location or uri), judged before the library opens
// them. The library would open a named pipe and wait for a writer, read a
// device without end or a file of any size: so every file a location
// leads to is taken through the opener of named files (utils/named_file.h)
// first, and a location whose files cannot be told is refused.
//
// - a plain path, a "file:" URL (FFmpeg) or a "file://" URI (percent
//   decoded): that file;
// - FFmpeg's wrappers "cache:", "async:", "crypto:" / "crypto+", "subfile"
//   (options up to "::" or ":") and "concat:" (parts split at '|'): the
//   locations they wrap, each judged the same way;
// - a network source (rtsp, rtp, udp, tcp, srt, http(s), ...): taken as it
//   is, the library's own timeouts hold it;
// - any other scheme ("pipe:", "fd:", "unix:", "concatf:", "data:", one
//   the library adds later): refused, naming the scheme.

#include <string>
#include <vector>

#include "utils/named_file.h"

namespace Kavo {

enum class LocationSyntax {
    ffmpeg_url, // an FFmpeg input: a path or a URL, with its wrapping protocols
    uri,        // a URI ("file:///a%20b.mp4", "rtsp://..."), or a plain path
};

// What a location leads to: the files it reads (none for a network source),
// or why it is refused ("the scheme \"pipe\" names no file the program can
// judge").
struct MediaLocation {
    std::vector<std::string> files;
    std::string refused;
};

MediaLocation judge_media_location(const std::string& location, LocationSyntax syntax);

// The judgement, then each file through NamedFile::open with naming: true
// when the library may open the location. Otherwise false with the reason
// in *why (logged too when why is null), a missing file included.
bool admit_media_location(const std::string& location, LocationSyntax syntax, const FileNaming& naming,
                          std::string* why = nullptr);

} // namespace Kavo
