/*
 * Makes short coded clips by running ffmpeg and cuts the resulting byte streams into pieces that
 * can be handed to a decoder one at a time. The clip makers write a file and return its path, or
 * an empty string when ffmpeg fails; the file is then read whole and split. For H.264 and HEVC the
 * two halves depend on each other: the splitters cut only at access unit delimiters, which the
 * makers have ffmpeg insert. Motion JPEG is cut at its picture markers instead.
 */
#include "h264_fixture.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace Kavo::test {

// The text goes through the shell, so paths and options must already be quoted where the shell
// would split or expand them.
bool run_ffmpeg(const std::string& arguments) {
    const std::string command = "ffmpeg -nostdin -hide_banner -v error -y " + arguments;
    return std::system(command.c_str()) == 0;
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<u8> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<u8>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

namespace {
// Start positions of NAL units (after each start code) and the start code offsets.
void find_start_codes(const std::vector<u8>& s, std::vector<size_t>* codes, std::vector<size_t>* payloads) {
    for (size_t i = 0; i + 3 <= s.size(); ++i) {
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
            // A zero in front belongs to a four-byte start code: for 00 00 00 01 at offset 10 the
            // match is at 11, the code starts at 10 and the payload at 14.
            const size_t code = (i > 0 && s[i - 1] == 0) ? i - 1 : i;
            codes->push_back(code);
            payloads->push_back(i + 3);
            i += 2;
        }
    }
}
} // namespace

std::vector<NalUnit> split_nal_units(const std::vector<u8>& s) {
    std::vector<size_t> codes, payloads;
    find_start_codes(s, &codes, &payloads);
    std::vector<NalUnit> out;
    for (size_t k = 0; k < payloads.size(); ++k) {
        const size_t end = k + 1 < codes.size() ? codes[k + 1] : s.size();
        NalUnit n;
        n.bytes.assign(s.begin() + static_cast<std::ptrdiff_t>(payloads[k]), s.begin() + static_cast<std::ptrdiff_t>(end));
        // The low five bits are the H.264 type (0x65 gives 5), so this does not hold for HEVC
        // headers; -1 marks a start code with nothing after it.
        n.type = n.bytes.empty() ? -1 : (n.bytes[0] & 0x1F);
        out.push_back(std::move(n));
    }
    return out;
}

namespace {
// Bytes before the first delimiter are left out, and a stream without delimiters gives no units.
std::vector<std::vector<u8>> split_at_delimiters(const std::vector<u8>& s, bool hevc) {
    std::vector<size_t> codes, payloads;
    find_start_codes(s, &codes, &payloads);
    std::vector<std::vector<u8>> units;
    size_t begin = 0;
    bool open = false;
    for (size_t k = 0; k < payloads.size(); ++k) {
        // A start code may end the stream, so the bound is tested before the header byte is read.
        // HEVC keeps its type in bits 1 to 6: 0x46 >> 1 is 35.
        const bool delimiter = payloads[k] < s.size() &&
                               (hevc ? ((s[payloads[k]] >> 1) & 0x3F) == 35 : (s[payloads[k]] & 0x1F) == 9);
        if (delimiter) {
            if (open) {
                units.emplace_back(s.begin() + static_cast<std::ptrdiff_t>(begin), s.begin() + static_cast<std::ptrdiff_t>(codes[k]));
            }
            begin = codes[k];
            open = true;
        }
    }
    if (open) {
        units.emplace_back(s.begin() + static_cast<std::ptrdiff_t>(begin), s.end());
    }
    return units;
}
} // namespace

std::vector<std::vector<u8>> split_access_units(const std::vector<u8>& s) {
    return split_at_delimiters(s, false);
}

std::vector<std::vector<u8>> split_hevc_access_units(const std::vector<u8>& s) {
    return split_at_delimiters(s, true);
}

std::vector<std::vector<u8>> split_jpeg_pictures(const std::vector<u8>& s) {
    std::vector<std::vector<u8>> pictures;
    // npos means no picture is open; an end marker is then ignored, and a picture still open at
    // the end of the stream is dropped.
    size_t begin = std::string::npos;
    for (size_t i = 0; i + 1 < s.size(); ++i) {
        if (s[i] == 0xFF && s[i + 1] == 0xD8 && begin == std::string::npos) {
            begin = i;
        } else if (s[i] == 0xFF && s[i + 1] == 0xD9 && begin != std::string::npos) {
            pictures.emplace_back(s.begin() + static_cast<std::ptrdiff_t>(begin), s.begin() + static_cast<std::ptrdiff_t>(i + 2));
            begin = std::string::npos;
        }
    }
    return pictures;
}

std::string make_h264_clip(const std::string& folder, const std::string& name, const std::string& source, i32 frames,
                           const std::string& extra) {
    const std::string path = folder + "/" + name + ".h264";
    // Without B-frames pictures come out in the order they went in, and -g 5 puts key frames at 0
    // and 5. extra follows the defaults, so it can override them.
    const std::string args = "-f lavfi -i " + source + " -frames:v " + std::to_string(frames) +
                             " -c:v libx264 -bf 0 -g 5 -tune zerolatency " + extra +
                             " -bsf:v h264_metadata=aud=insert -f h264 " + path;
    return run_ffmpeg(args) ? path : std::string();
}

} // namespace Kavo::test

namespace Kavo::test {

std::string make_hevc_clip(const std::string& folder, const std::string& name, const std::string& source, i32 frames,
                           const std::string& extra) {
    const std::string path = folder + "/" + name + ".hevc";
    const std::string args = "-f lavfi -i " + source + " -frames:v " + std::to_string(frames) +
                             " -c:v libx265 -x265-params bframes=0:keyint=5:log-level=error " + extra +
                             " -bsf:v hevc_metadata=aud=insert -f hevc " + path;
    return run_ffmpeg(args) ? path : std::string();
}

std::string make_mjpeg_clip(const std::string& folder, const std::string& name, const std::string& source, i32 frames,
                            const std::string& extra) {
    const std::string path = folder + "/" + name + ".mjpeg";
    const std::string args = "-f lavfi -i " + source + " -frames:v " + std::to_string(frames) + " -c:v mjpeg -q:v 2 " +
                             extra + " -f mjpeg " + path;
    return run_ffmpeg(args) ? path : std::string();
}

} // namespace Kavo::test
