#pragma once
// The primitives of the WireGuard protocol, on OpenSSL 3: BLAKE2s-256 hashes,
// keyed BLAKE2s with 16-byte output (MAC), HMAC-BLAKE2s and the KDF built on
// it, X25519, ChaCha20-Poly1305 with the protocol's 64-bit counter nonce, and
// XChaCha20-Poly1305 (subkey from HChaCha20, written here). Secrets are wiped
// by the callers with wipe(); comparisons of secrets use equal().

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <span>

namespace net::tunnel::crypto {

using Key = std::array<std::uint8_t, 32>;
using Mac = std::array<std::uint8_t, 16>;
using Bytes = std::span<const std::uint8_t>;

// The bytes of a C string, without its terminating zero (labels and
// constructions of the handshake).
inline Bytes text(const char* s) {
    return {reinterpret_cast<const std::uint8_t*>(s), std::strlen(s)};
}

constexpr std::size_t kTagSize = 16;

// BLAKE2s-256 of the concatenated parts.
Key hash(std::initializer_list<Bytes> parts);
// Keyed BLAKE2s with 16-byte output; key of 1..32 bytes.
Mac mac(Bytes key, Bytes data);
// HMAC with BLAKE2s-256.
Key hmac(const Key& key, Bytes data);
// The protocol's KDF: outputs 1..3 keys chained from key and input (any of
// out2/out3 may be null).
void kdf(const Key& key, Bytes input, Key* out1, Key* out2, Key* out3);

// X25519 shared secret; false when the result is all zero (small-order point).
bool x25519(const Key& private_key, const Key& public_key, Key& shared);
Key x25519_base(const Key& private_key);
Key random_private_key();

// ChaCha20-Poly1305 with nonce = 4 zero bytes || counter (little-endian).
// seal writes plain.size() + 16 bytes; open reads cipher (tag included) and
// writes cipher.size() - 16 bytes; false when the tag does not verify.
bool seal(const Key& key, std::uint64_t counter, Bytes plain, Bytes aad, std::uint8_t* out);
bool open(const Key& key, std::uint64_t counter, Bytes cipher, Bytes aad, std::uint8_t* out);
// With a 12-byte nonce as given (tests of the published vectors).
bool seal_nonce(const Key& key, const std::uint8_t nonce[12], Bytes plain, Bytes aad, std::uint8_t* out);

// HChaCha20 block function: 32-byte key, 16-byte input, 32-byte subkey.
Key hchacha20(const Key& key, const std::uint8_t nonce[16]);
// XChaCha20-Poly1305 with a 24-byte nonce.
bool xseal(const Key& key, const std::uint8_t nonce[24], Bytes plain, Bytes aad, std::uint8_t* out);
bool xopen(const Key& key, const std::uint8_t nonce[24], Bytes cipher, Bytes aad, std::uint8_t* out);

void random_bytes(std::uint8_t* out, std::size_t n);
// Constant-time equality.
bool equal(const std::uint8_t* a, const std::uint8_t* b, std::size_t n);
void wipe(void* data, std::size_t n);
template <typename T, std::size_t N> void wipe(std::array<T, N>& a) {
    wipe(a.data(), sizeof(T) * N);
}

} // namespace net::tunnel::crypto
