#pragma once
// X25519 key pairs for links and random request identifiers. Private keys
// are drawn from the operating system's random source (getrandom) and kept
// exactly as drawn (clamping happens inside X25519 only); a private key is
// overwritten with zeros wherever a KeyPair lets go of it (destruction,
// move-from, assignment over it).
//
// A failing random source is a fatal error of the plug-in (kavo_sdk::fatal,
// contained by the plug-in's callback trampolines), never a key made of
// whatever bytes were there.

#include "fleet_shared/fleet_types.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace fleet_shared {

// Overwrites `bytes` with zeros in a way the optimiser keeps.
void wipe(std::span<std::uint8_t> bytes);

class KeyPair {
public:
    KeyPair() = default;
    KeyPair(const std::array<std::uint8_t, 32>& private_key, const PublicKey& public_key)
        : private_key_(private_key), public_key_(public_key) {}
    KeyPair(const KeyPair& other) = default;
    KeyPair(KeyPair&& other) noexcept : private_key_(other.private_key_), public_key_(other.public_key_) {
        wipe(other.private_key_);
    }
    KeyPair& operator=(const KeyPair& other) {
        if (this != &other) {
            wipe(private_key_);
            private_key_ = other.private_key_;
            public_key_ = other.public_key_;
        }
        return *this;
    }
    KeyPair& operator=(KeyPair&& other) noexcept {
        if (this != &other) {
            private_key_ = other.private_key_;
            public_key_ = other.public_key_;
            wipe(other.private_key_);
        }
        return *this;
    }
    ~KeyPair() { wipe(private_key_); }

    const std::array<std::uint8_t, 32>& private_key() const { return private_key_; }
    const PublicKey& public_key() const { return public_key_; }

private:
    std::array<std::uint8_t, 32> private_key_{};
    PublicKey public_key_;
};

// X25519(private_key, 9) of RFC 7748. Any 32 bytes are a valid private key.
PublicKey x25519_public_key(const std::array<std::uint8_t, 32>& private_key);

// A new key pair: 32 random bytes and their public key.
KeyPair generate_key_pair();

// A new RequestId: a random version-4 UUID.
RequestId new_request_id();

// Fills `out` from the operating system's random source; false when it fails.
bool fill_random(std::span<std::uint8_t> out);

} // namespace fleet_shared
