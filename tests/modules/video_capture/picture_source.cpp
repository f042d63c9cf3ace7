/*
 * Makes pattern pictures and packed-viewport metadata, and answers lookups over the streams and
 * captures an entity holds. pattern_texture() uploads the bytes of pattern_rgba(), so a test can
 * compare a read-back with the same formula. addStream() grows the stream records and the captures
 * together; the new capture slot is null until it is filled, and the lookups over captures skip
 * null slots.
 */
#include "picture_source.h"

#include "scene/scene_host.h"

namespace Kavo::test {

std::vector<u8> pattern_rgba(Vec2i size) {
    std::vector<u8> bytes(static_cast<size_t>(size.x) * size.y * 4);
    for (i32 y = 0; y < size.y; ++y) {
        for (i32 x = 0; x < size.x; ++x) {
            u8* p = &bytes[(static_cast<size_t>(y) * size.x + x) * 4];
            p[0] = static_cast<u8>(x % 256);
            p[1] = static_cast<u8>(y % 256);
            // Tells apart columns where red repeats: in row 20, x = 44 gives 44, 20, 0 and x = 300
            // gives 44, 20, 1.
            p[2] = static_cast<u8>((x + y) / 256);
            p[3] = 255;
        }
    }
    return bytes;
}

PackedViewport packed_entry(u8 index, u8 flags, std::array<i16, 4> extent, std::array<i16, 4> region) {
    PackedViewport v;
    v.streamIndex = index;
    v.flags = flags;
    for (size_t i = 0; i < 4; ++i) {
        v.extent[i] = extent[i];
        v.region[i] = region[i];
    }
    return v;
}

FrameMetadata packed_metadata(std::vector<PackedViewport> entries) {
    FrameMetadata m;
    // Set for an empty list too, which gives metadata that has packed viewports but lists none.
    m.hasPackedViewports = 1;
    m.packedViewports = std::move(entries);
    return m;
}

Texture pattern_texture(Vec2i size) {
    Texture texture =
        Texture::create(size, TextureKind::Tex2d, TextureFormat::RGBA, TextureFilter::Linear, TextureWrap::ClampToEdge);
    const std::vector<u8> bytes = pattern_rgba(size);
    texture.uploadBytes({bytes.data(), static_cast<i32>(bytes.size())});
    return texture;
}

Config::PanoramaVideoStream& CaptureOwnerEntity::addStream(i32 id, bool clone) {
    Config::PanoramaVideoStream stream;
    stream.id = id;
    if (clone) {
        stream.typeData.video.capture.impl = Config::PanoramaVideoStreamCaptureVideoType::clone;
    }
    video.streams.push_back(stream);
    captures.emplace_back();
    // The reference holds while the records fit the capacity reserved in the constructor; growth
    // beyond it moves them all.
    return video.streams.back();
}

std::vector<VideoCaptureInfo> CaptureOwnerEntity::getVideoCaptures() {
    std::vector<VideoCaptureInfo> out;
    for (const auto& capture : captures) {
        if (capture != nullptr) {
            out.push_back(VideoCaptureInfo{capture.get(), capture->getCaptureUuid(), capture->getStreamId(),
                                           capture->getName()});
        }
    }
    return out;
}

// Matches the id the capture itself reports, not its slot; the first match wins.
VideoCaptureBase* CaptureOwnerEntity::getVideoCapture(i32 streamId) {
    for (const auto& capture : captures) {
        if (capture != nullptr && capture->getStreamId() == streamId) {
            return capture.get();
        }
    }
    return nullptr;
}

std::vector<std::pair<i32, std::string>> CaptureOwnerEntity::getStreams() {
    std::vector<std::pair<i32, std::string>> out;
    for (const auto& stream : video.streams) {
        out.emplace_back(stream.id, stream.name);
    }
    return out;
}

// Returns a pointer into video.streams, so changes through it reach the record itself.
Config::PanoramaVideoStream* CaptureOwnerEntity::getStreamSettings(i32 streamId) {
    for (auto& stream : video.streams) {
        if (stream.id == streamId) {
            return &stream;
        }
    }
    return nullptr;
}

CaptureSourceFinder* CaptureOwnerEntity::getCaptureSourceFinder() {
    return getHost();
}

} // namespace Kavo::test
