/*
 * Absorbs bytes into a 256-entry permutation and squeezes out a keyed MAC or a hash, with helpers
 * that put keys, times and MACs into the byte order the MAC is fed. Absorbing moves entries nibble
 * by nibble and shuffles once 128 steps have collected; squeezing first shuffles in the steps
 * still pending, then makes one byte per update. Both entry points build their own state, so
 * nothing carries over between calls.
 */
#include "utils/spritz.h"

#include <utility>

namespace tpx {

namespace {

class Spritz {
public:
    Spritz() {
        for (int v = 0; v < 256; ++v)
            s_[v] = static_cast<std::uint8_t>(v);
    }

    void absorb(std::span<const std::uint8_t> bytes) {
        for (const std::uint8_t b : bytes) {
            // The low nibble goes first: 0xA7 is absorbed as 7 and then 10. The other order would
            // change the results.
            absorb_nibble(b & 0x0F);
            absorb_nibble(b >> 4);
        }
    }

    void absorb_stop() {
        if (a_ == 128)
            shuffle();
        // Takes up a step without touching s_, which marks where one input ends: key {1} with
        // message {2, 3} is absorbed differently from key {1, 2} with message {3}.
        ++a_;
    }

    void squeeze(std::uint8_t* out, std::size_t r) {
        if (a_ > 0)
            shuffle();
        for (std::size_t k = 0; k < r; ++k)
            out[k] = drip();
    }

private:
    void absorb_nibble(std::uint8_t x) {
        if (a_ == 128)
            shuffle();
        // a_ is at most 127 here and x at most 15, so a lower entry changes places with one of 128
        // to 143, and s_ stays a permutation.
        std::swap(s_[a_], s_[static_cast<std::uint8_t>(128 + x)]);
        ++a_;
    }

    void update() {
        i_ = static_cast<std::uint8_t>(i_ + w_);
        j_ = static_cast<std::uint8_t>(k_ + s_[static_cast<std::uint8_t>(j_ + s_[i_])]);
        k_ = static_cast<std::uint8_t>(i_ + k_ + s_[j_]);
        std::swap(s_[i_], s_[j_]);
    }

    std::uint8_t output() {
        z_ = s_[static_cast<std::uint8_t>(j_ + s_[static_cast<std::uint8_t>(i_ + s_[static_cast<std::uint8_t>(z_ + k_)])])];
        return z_;
    }

    std::uint8_t drip() {
        update();
        return output();
    }

    void whip() {
        for (int n = 0; n < 512; ++n)
            update();
        // w_ starts at 1 and stays odd, so steps of w_ modulo 256 bring i_ to every entry.
        w_ = static_cast<std::uint8_t>(w_ + 2);
    }

    // Puts the smaller value of each mirrored pair in the lower half. Different states can end up
    // the same, so the step cannot be run backwards.
    void crush() {
        for (int v = 0; v < 128; ++v)
            if (s_[v] > s_[255 - v])
                std::swap(s_[v], s_[255 - v]);
    }

    void shuffle() {
        whip();
        crush();
        whip();
        crush();
        whip();
        a_ = 0;
    }

    std::uint8_t s_[256];
    unsigned a_ = 0;
    std::uint8_t i_ = 0, j_ = 0, k_ = 0, z_ = 0, w_ = 1;
};

} // namespace

std::uint32_t ack_mac(std::span<const std::uint8_t> message, std::span<const std::uint8_t> key) {
    Spritz s;
    s.absorb(key);
    s.absorb_stop();
    s.absorb(message);
    s.absorb_stop();
    const std::uint8_t length = 4;
    s.absorb(std::span<const std::uint8_t>(&length, 1));
    std::uint8_t out[4];
    s.squeeze(out, 4);
    return static_cast<std::uint32_t>(out[0]) | static_cast<std::uint32_t>(out[1]) << 8 |
           static_cast<std::uint32_t>(out[2]) << 16 | static_cast<std::uint32_t>(out[3]) << 24;
}

std::string spritz_hash(std::span<const std::uint8_t> message, std::size_t length) {
    Spritz s;
    s.absorb(message);
    s.absorb_stop();
    const auto r = static_cast<std::uint8_t>(length);
    s.absorb(std::span<const std::uint8_t>(&r, 1));
    std::string out(length, '\0');
    s.squeeze(reinterpret_cast<std::uint8_t*>(out.data()), length);
    return out;
}

std::optional<std::array<std::uint8_t, 4>> parse_ack_mac_key(const std::string& text) {
    if (text.size() != 8)
        return std::nullopt;
    std::array<std::uint8_t, 4> key{};
    for (std::size_t i = 0; i < 8; ++i) {
        const char c = text[i];
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else
            return std::nullopt;
        // The first digit of a pair ends up in the high half: "5A" gives 0x05, then 0x5A.
        key[i / 2] = static_cast<std::uint8_t>((key[i / 2] << 4) | v);
    }
    return key;
}

std::array<std::uint8_t, 4> key_bytes(std::uint32_t key) {
    return {static_cast<std::uint8_t>(key >> 24), static_cast<std::uint8_t>(key >> 16),
            static_cast<std::uint8_t>(key >> 8), static_cast<std::uint8_t>(key)};
}

std::array<std::uint8_t, 8> u64_le(std::uint64_t v) {
    std::array<std::uint8_t, 8> out{};
    for (int i = 0; i < 8; ++i)
        out[i] = static_cast<std::uint8_t>(v >> (8 * i));
    return out;
}

std::array<std::uint8_t, 12> ack_with_mac(std::uint64_t ack_time, std::uint32_t mac) {
    std::array<std::uint8_t, 12> out{};
    const auto t = u64_le(ack_time);
    for (int i = 0; i < 8; ++i)
        out[i] = t[i];
    for (int i = 0; i < 4; ++i)
        out[8 + i] = static_cast<std::uint8_t>(mac >> (8 * i));
    return out;
}

} // namespace tpx
