/*
 * Tests queue raw message bytes with post, and the packer reads them back through the
 * AutoPackerHost overrides by name and index. Results return by two ways: placements and crops are
 * written through the settings pointer that findVideo hands out, while output size requests land
 * in an optional with counters beside it. Time and the inbox move on only through nextFrame, so a
 * test decides exactly what one update sees.
 */
#pragma once
// A scripted host for the automatic video packer (alignment entries, flat
// videos, a stepped clock, the messages of one frame) and the player's
// packer messages built byte by byte, as the player's entity sends them.

#include <cmath>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "services/video_packing/auto_packer.h"

namespace Kavo::test {

struct HostVideo {
    Uuid uuid = generate_uuid();
    Config::PanoramaVideoSettings pv;
    std::string name;
    bool disabled = false;
    bool panoramaVideo = true;
    Vec2i frame{1, 1};
};

class ScriptedHost : public AutoPackerHost {
public:
    Uuid alignmentUuid() override { return alignment; }
    std::vector<AutoPackerAlignmentEntry> alignmentEntries() override { return entries; }
    bool findVideo(const Uuid& uuid, AutoPackerVideo* out) override {
        for (HostVideo& v : videos) {
            // A video with panoramaVideo off is reported as not found, and out is then left
            // untouched. The settings pointer aims into the videos vector, so it holds only until
            // that vector grows.
            if (v.uuid == uuid && v.panoramaVideo) {
                out->settings = &v.pv;
                out->name = v.name;
                out->disabled = v.disabled;
                out->frameSize = v.frame;
                return true;
            }
        }
        return false;
    }
    i32 messageCount(const char* name) override {
        auto it = inbox.find(name);
        return it != inbox.end() ? static_cast<i32>(it->second.size()) : 0;
    }
    std::vector<u8> message(const char* name, i32 index) override {
        // Both lookups use at, so an unknown name or an index outside 0 to messageCount - 1 throws
        // instead of reading stray memory.
        return inbox.at(name).at(static_cast<size_t>(index));
    }
    Vec2i maxZirodavaResolution() override { return maxResolution; }
    Vec2i outputSize() override { return requested.value_or(Vec2i{1920, 1080}); }
    void requestOutputSize(Vec2i size) override {
        requested = size;
        ++requests;
    }
    void withdrawOutputSize() override {
        requested.reset();
        ++withdrawals;
    }
    r64 now() override { return clock; }

    // A flat video with one stream, listed in the alignment under the id.
    HostVideo& addVideo(i32 id, Vec2i frame, const std::string& name = "") {
        HostVideo v;
        v.pv.type = Config::PanoramaVideoType::flat_video_config;
        Config::PanoramaVideoStream stream;
        stream.id = 1;
        v.pv.streams.push_back(stream);
        v.frame = frame;
        v.name = name;
        videos.push_back(v);
        entries.push_back(AutoPackerAlignmentEntry{id, false, videos.back().uuid});
        // The reference is into a vector: a later addVideo may reallocate it and leave the
        // reference dangling, so change the video before adding another.
        return videos.back();
    }
    HostVideo& video(size_t i) { return videos[i]; }
    Config::OutputAlignmentData& placement(size_t i) {
        return videos[i].pv.typeData.flat_video_config.output_alignment_data;
    }
    Config::CropData& crop(size_t i) { return videos[i].pv.streams[0].typeData.video.crop; }

    // One frame's messages replace the last frame's.
    void post(const char* name, std::vector<u8> bytes) { inbox[name].push_back(std::move(bytes)); }
    void nextFrame(r64 seconds = 1.0 / 30.0) {
        // Messages that were posted before this call are gone afterwards, so post after it.
        inbox.clear();
        clock += seconds;
    }

    Uuid alignment = generate_uuid();
    std::vector<AutoPackerAlignmentEntry> entries;
    std::vector<HostVideo> videos;
    std::map<std::string, std::vector<std::vector<u8>>> inbox;
    Vec2i maxResolution{3840, 2160};
    std::optional<Vec2i> requested;
    i32 requests = 0;
    i32 withdrawals = 0;
    r64 clock = 1000.0;
};

// Low byte first, and bits above 16 are dropped: 1760 (0x06e0) becomes e0 06.
inline void put_u16(std::vector<u8>* out, u32 v) {
    out->push_back(static_cast<u8>(v & 0xff));
    out->push_back(static_cast<u8>((v >> 8) & 0xff));
}

// Edges and occupation as fractions (1/65535 units on the wire).
inline std::vector<u8> video_message(u8 id, r64 x0, r64 x1, r64 y0, r64 y1, r64 occupation) {
    std::vector<u8> out;
    for (r64 v : {x0, x1, y0, y1, occupation}) {
        // Fractions have to stay within 0 to 1. 0.5 gives 32767.5, rounded to 32768, but 2.0 would
        // give 131070, of which put_u16 keeps 65534.
        put_u16(&out, static_cast<u32>(std::lround(v * 65535.0)));
    }
    out.push_back(id);
    // Five 16-bit values, the id and this zero make 12 bytes.
    out.push_back(0);
    return out;
}

inline std::vector<u8> viewport_message(i32 w, i32 h) {
    std::vector<u8> out;
    for (i32 v : {w, h}) {
        // The cast keeps the two's complement bits, so -5 travels as fb ff ff ff. Two 32-bit
        // values make 8 bytes, while the fixed resolution below has 16 bits a side and 4 bytes.
        const u32 u = static_cast<u32>(v);
        put_u16(&out, u & 0xffff);
        put_u16(&out, u >> 16);
    }
    return out;
}

inline std::vector<u8> fixed_message(u32 w, u32 h) {
    std::vector<u8> out;
    put_u16(&out, w);
    put_u16(&out, h);
    return out;
}

} // namespace Kavo::test
