#pragma once
// X25519 identities of encrypted links and their key-pair files.
//
// Key text: standard base64 (with '=' padding) of the 32 bytes, 44 characters;
// the only form written or shown. KeyBytes::parse also accepts 64 hex digits.
//
// Key-pair file as written (122 bytes, no whitespace, no line end):
//   {"private_key":"<44 chars>","public_key":"<44 chars>"}
// As read: any JSON object with both string members (any order, other members
// ignored, a member twice is an error) or an array of two strings. Only
// private_key is used; the public key is always derived from it again.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "net/tunnel/result.h"
#include "net/tunnel/tunnel_error.h"

namespace net::tunnel {

struct KeyBytes {
    std::array<std::uint8_t, 32> inner{};

    // Nothing but "Illegal character in key" or "Illegal key size" as error.
    static Result<KeyBytes, std::string> parse(std::string_view text);
    std::string to_base64() const;
    friend bool operator==(const KeyBytes&, const KeyBytes&) = default;
};

struct X25519KeyPair {
    KeyBytes private_key;
    KeyBytes public_key; // always X25519(private_key, 9)

    X25519KeyPair() = default;
    X25519KeyPair(const X25519KeyPair&) = default;
    X25519KeyPair& operator=(const X25519KeyPair&) = default;
    ~X25519KeyPair(); // wipes the private key

    static X25519KeyPair generate();
    static X25519KeyPair from_private(const KeyBytes& private_key);
    // Reads and checks a key-pair file; the path is used unchanged. Only a
    // regular file of at most kKeyPairFileMaxBytes is read (the opener of
    // named files; a refusal names the setting private_key_path).
    static constexpr std::uint64_t kKeyPairFileMaxBytes = 64 * 1024;
    static Result<X25519KeyPair, TunnelError> load(const std::string& path);
    // The same checks on a key-pair file's text (wiped once read).
    static Result<X25519KeyPair, TunnelError> parse(std::string text);
};

struct X25519KeyPairSerialized {
    std::string private_key;
    std::string public_key;

    static X25519KeyPairSerialized generate();
    std::string to_json() const;
};

// X25519 public key of a private key (RFC 7748, clamping applied inside).
KeyBytes x25519_public_key(const KeyBytes& private_key);

// Writes a fresh key pair to path, replacing the file. False after an
// error-level line ("Failed to serialize encryption key pair: {}" or
// "Failed to write key pair to disk: {}").
bool write_new_key_pair_file(const std::string& path);

// Text forms with the names other modules use for them.
inline Result<KeyBytes, std::string> parse_key(std::string_view text) {
    return KeyBytes::parse(text);
}
inline X25519KeyPair generate_key_pair() {
    return X25519KeyPair::generate();
}
inline Result<X25519KeyPair, TunnelError> read_key_pair(const std::string& path) {
    return X25519KeyPair::load(path);
}

} // namespace net::tunnel
