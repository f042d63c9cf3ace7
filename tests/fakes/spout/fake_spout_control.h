#pragma once
// Scripting the fake Spout library (this folder) from tests, and reading back
// what a share sends through a receiving object of the library, as another
// program would. GL helpers need the test's current context.
#include <cstdint>
#include <string>
#include <vector>

#include "fakes/fake_runtime.h"
#include "graphics/texture/texture.h"
#include "modules/video_capture/spout_library.h"
#include "test_host.h" // read_rgba

namespace Kavo::test {

inline int64_t fake_spout_control(const char* command, const char* text = nullptr, int64_t a = 0, int64_t b = 0) {
    using Control = int64_t (*)(const char*, char*, int64_t, int64_t);
    const auto control =
        reinterpret_cast<Control>(fake_runtime_symbol(spout_library_name, "kavo_fake_spout_control"));
    std::string buffer = text != nullptr ? text : "";
    return control != nullptr ? control(command, buffer.data(), a, b) : -1;
}

// What the share `name` holds now: its size and its picture as RGBA rows in
// texture order; size 0 x 0 when there is no such share.
struct ReceivedShare {
    Vec2i size{0, 0};
    std::vector<u8> rgba;
};

inline ReceivedShare receive_fake_spout_share(const char* name) {
    ReceivedShare out;
    SpoutObject receiver(spout_create());
    if (!receiver) {
        return out;
    }
    constexpr uint32_t kTexture2d = 0x0DE1;
    receiver->setReceiverName(receiver.get(), name);
    receiver->receiveTexture(receiver.get(), 0, kTexture2d, false, 0); // connects, learns the size
    if (!receiver->isConnected(receiver.get())) {
        return out;
    }
    const Vec2i size{static_cast<i32>(receiver->getSenderWidth(receiver.get())),
                     static_cast<i32>(receiver->getSenderHeight(receiver.get()))};
    Texture texture = Texture::create(size, TextureKind::Tex2d, TextureFormat::RGBA, TextureFilter::Nearest,
                                      TextureWrap::ClampToEdge);
    if (!receiver->receiveTexture(receiver.get(), texture.getGlName(), kTexture2d, false, 0)) {
        return out;
    }
    out.size = size;
    out.rgba = read_rgba(texture);
    return out;
}

} // namespace Kavo::test
