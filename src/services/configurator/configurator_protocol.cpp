#include "services/configurator/configurator_protocol.h"

#include <cstring>
#include <type_traits>

#include "utils/str.h"
#include "kavo_utf8.h"

namespace Kavo::configurator {
namespace {

// --- Writer ---
class Writer {
public:
    explicit Writer(std::vector<u8>* out) : out_(out) {}
    template <typename T> void put(T value) {
        static_assert(std::is_trivially_copyable_v<T>);
        u8 bytes[sizeof(T)];
        std::memcpy(bytes, &value, sizeof(T)); // the platform is little-endian
        out_->insert(out_->end(), bytes, bytes + sizeof(T));
    }
    void putBool(bool value) { put<u8>(value ? 1 : 0); }
    void putBytes(std::span<const u8> bytes) {
        put<u64>(bytes.size());
        out_->insert(out_->end(), bytes.begin(), bytes.end());
    }
    void putString(const std::string& text) {
        putBytes(std::span<const u8>(reinterpret_cast<const u8*>(text.data()), text.size()));
    }

private:
    std::vector<u8>* out_;
};

// --- Reader: every take checks the remaining length first ---
class Reader {
public:
    explicit Reader(std::span<const u8> bytes) : bytes_(bytes) {}
    template <typename T> bool take(T* value) {
        static_assert(std::is_trivially_copyable_v<T>);
        if (remaining() < sizeof(T)) {
            return fail("message ends early");
        }
        std::memcpy(value, bytes_.data() + pos_, sizeof(T));
        pos_ += sizeof(T);
        return true;
    }
    bool takeBool(bool* value) {
        u8 byte = 0;
        if (!take(&byte)) {
            return false;
        }
        if (byte > 1) {
            return fail("bool byte is neither 0 nor 1");
        }
        *value = byte == 1;
        return true;
    }
    bool takeIndex(u32 count, u32* index) {
        if (!take(index)) {
            return false;
        }
        if (*index >= count) {
            return fail("variant index " + std::to_string(*index) + " out of range");
        }
        return true;
    }
    // A count of elements of at least minSize bytes each: never more than the
    // remaining bytes can hold, so a peer cannot make us allocate without bound.
    bool takeCount(std::size_t minSize, u64* count) {
        if (!take(count)) {
            return false;
        }
        if (*count > remaining() / minSize) {
            return fail("count " + std::to_string(*count) + " exceeds the message");
        }
        return true;
    }
    bool takeBytes(std::vector<u8>* out) {
        u64 n = 0;
        if (!takeCount(1, &n)) {
            return false;
        }
        out->assign(bytes_.begin() + static_cast<std::ptrdiff_t>(pos_),
                    bytes_.begin() + static_cast<std::ptrdiff_t>(pos_ + n));
        pos_ += n;
        return true;
    }
    bool takeString(std::string* out) {
        u64 n = 0;
        if (!takeCount(1, &n)) {
            return false;
        }
        out->assign(reinterpret_cast<const char*>(bytes_.data() + pos_), n);
        pos_ += n;
        if (!is_valid_utf8(*out)) {
            return fail("text is not valid UTF-8");
        }
        return true;
    }
    const std::string& error() const { return error_; }

private:
    std::size_t remaining() const { return bytes_.size() - pos_; }
    bool fail(std::string why) {
        error_ = std::move(why);
        return false;
    }
    std::span<const u8> bytes_;
    std::size_t pos_ = 0;
    std::string error_;
};

// Smallest encoded GuiEvent (Char).
constexpr std::size_t kMinGuiEventSize = 8;

void encode_event(Writer& w, const GuiEvent& event) {
    w.put<u32>(static_cast<u32>(event.index()));
    std::visit(
        [&](const auto& e) {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, GuiEventKey>) {
                w.put(e.key);
                w.put(e.scancode);
                w.put(e.action);
                w.put(e.mods);
            } else if constexpr (std::is_same_v<T, GuiEventMouseButton>) {
                w.put(e.button);
                w.put(e.action);
                w.put(e.mods);
            } else if constexpr (std::is_same_v<T, GuiEventScroll>) {
                w.put(e.x_offset);
                w.put(e.y_offset);
            } else {
                w.put(e.codepoint);
            }
        },
        event);
}

bool decode_event(Reader& r, GuiEvent* out) {
    u32 index = 0;
    if (!r.takeIndex(4, &index)) {
        return false;
    }
    switch (index) {
    case 0: {
        GuiEventKey e;
        if (!r.take(&e.key) || !r.take(&e.scancode) || !r.take(&e.action) || !r.take(&e.mods)) {
            return false;
        }
        *out = e;
        return true;
    }
    case 1: {
        GuiEventMouseButton e;
        if (!r.take(&e.button) || !r.take(&e.action) || !r.take(&e.mods)) {
            return false;
        }
        *out = e;
        return true;
    }
    case 2: {
        GuiEventScroll e;
        if (!r.take(&e.x_offset) || !r.take(&e.y_offset)) {
            return false;
        }
        *out = e;
        return true;
    }
    default: {
        GuiEventChar e;
        if (!r.take(&e.codepoint)) {
            return false;
        }
        *out = e;
        return true;
    }
    }
}

void encode_player(Writer& w, const PlayerToZirodavaMessage& message) {
    w.put<u32>(static_cast<u32>(message.index()));
    std::visit(
        [&](const auto& m) {
            using T = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<T, Configure>) {
                w.put(m.width);
                w.put(m.height);
                w.put(m.bitrate_mbps);
            } else if constexpr (std::is_same_v<T, Mouse>) {
                w.put(m.x);
                w.put(m.y);
                w.putBool(m.left_mouse_pressed);
                w.putBool(m.right_mouse_pressed);
                w.putBool(m.center_mouse_pressed);
            } else if constexpr (std::is_same_v<T, Events>) {
                w.put<u64>(m.events.size());
                for (const GuiEvent& e : m.events) {
                    encode_event(w, e);
                }
            } else if constexpr (std::is_same_v<T, Clipboard>) {
                w.putString(m.text);
            }
        },
        message);
}

bool decode_player(Reader& r, PlayerToZirodavaMessage* out) {
    u32 index = 0;
    if (!r.takeIndex(5, &index)) {
        return false;
    }
    switch (index) {
    case 0: {
        Configure m;
        if (!r.take(&m.width) || !r.take(&m.height) || !r.take(&m.bitrate_mbps)) {
            return false;
        }
        *out = m;
        return true;
    }
    case 1:
        *out = Disconnect{};
        return true;
    case 2: {
        Mouse m;
        if (!r.take(&m.x) || !r.take(&m.y) || !r.takeBool(&m.left_mouse_pressed) ||
            !r.takeBool(&m.right_mouse_pressed) || !r.takeBool(&m.center_mouse_pressed)) {
            return false;
        }
        *out = m;
        return true;
    }
    case 3: {
        Events m;
        u64 count = 0;
        if (!r.takeCount(kMinGuiEventSize, &count)) {
            return false;
        }
        m.events.resize(count);
        for (GuiEvent& e : m.events) {
            if (!decode_event(r, &e)) {
                return false;
            }
        }
        *out = std::move(m);
        return true;
    }
    default: {
        Clipboard m;
        if (!r.takeString(&m.text)) {
            return false;
        }
        *out = std::move(m);
        return true;
    }
    }
}

template <typename Decode> bool run_decode(std::span<const u8> bytes, std::string* error, Decode&& decode) {
    Reader r(bytes);
    if (decode(r)) {
        return true;
    }
    if (error != nullptr) {
        *error = r.error();
    }
    return false;
}

} // namespace

void encode(const PlayerToZirodavaMessage& message, std::vector<u8>* out) {
    Writer w(out);
    encode_player(w, message);
}

void encode(const PlayerToZirodavaUdpMessage& message, std::vector<u8>* out) {
    Writer w(out);
    w.put(message.sequence_no);
    encode_player(w, message.message);
}

void encode_video_frame(VideoFrameCodec codec, std::span<const u8> frame, std::vector<u8>* out) {
    out->reserve(out->size() + 16 + frame.size());
    Writer w(out);
    w.put<u32>(0);
    w.put(static_cast<u32>(codec));
    w.putBytes(frame);
}

void encode(const ZirodavaToPlayerMessage& message, std::vector<u8>* out) {
    if (const auto* frame = std::get_if<VideoFrame>(&message)) {
        encode_video_frame(frame->codec, frame->frame, out);
        return;
    }
    Writer w(out);
    w.put<u32>(1);
    w.putString(std::get<Clipboard>(message).text);
}

void encode(const ZirodavaToPlayerUdpMessage& message, std::vector<u8>* out) {
    Writer w(out);
    w.put<u32>(0);
    w.putString(message.text);
}

bool decode(std::span<const u8> bytes, PlayerToZirodavaMessage* out, std::string* error) {
    return run_decode(bytes, error, [&](Reader& r) { return decode_player(r, out); });
}

bool decode(std::span<const u8> bytes, PlayerToZirodavaUdpMessage* out, std::string* error) {
    return run_decode(bytes, error,
                      [&](Reader& r) { return r.take(&out->sequence_no) && decode_player(r, &out->message); });
}

bool decode(std::span<const u8> bytes, ZirodavaToPlayerMessage* out, std::string* error) {
    return run_decode(bytes, error, [&](Reader& r) {
        u32 index = 0;
        if (!r.takeIndex(2, &index)) {
            return false;
        }
        if (index == 0) {
            VideoFrame m;
            u32 codec = 0;
            if (!r.takeIndex(2, &codec) || !r.takeBytes(&m.frame)) {
                return false;
            }
            m.codec = static_cast<VideoFrameCodec>(codec);
            *out = std::move(m);
            return true;
        }
        Clipboard m;
        if (!r.takeString(&m.text)) {
            return false;
        }
        *out = std::move(m);
        return true;
    });
}

bool decode(std::span<const u8> bytes, ZirodavaToPlayerUdpMessage* out, std::string* error) {
    return run_decode(bytes, error, [&](Reader& r) {
        u32 index = 0;
        return r.takeIndex(1, &index) && r.takeString(&out->text);
    });
}

bool is_valid_utf8(std::string_view text) {
    return kavo_utf8::valid(text);
}

std::string repair_utf8(std::string_view text) { return ansi_to_utf8(text); }

bool LinkSequence::accept(u16 sequence) {
    const u16 d = static_cast<u16>(sequence - last);
    if (fresh || (d >= 1 && d <= 32768) || rejectCount > 25) {
        last = sequence;
        rejectCount = 0;
        fresh = false;
        return true;
    }
    ++rejectCount;
    return false;
}

} // namespace Kavo::configurator
