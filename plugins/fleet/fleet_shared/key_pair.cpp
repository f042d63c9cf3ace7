/*
 * Draws key and identifier bytes from getrandom and derives X25519 public keys through OpenSSL.
 * Both generators fill their buffer through fill_random and end in kavo_sdk::fatal when it fails,
 * so a partly filled buffer never becomes a key or an identifier.
 */
#include "fleet_shared/key_pair.h"

#include "kavo_plugin_sdk/kavo_plugin.h"

#include <openssl/evp.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

namespace fleet_shared {

void wipe(std::span<std::uint8_t> bytes) {
    // Writes through a volatile pointer must be carried out even when the buffer is never read
    // again.
    volatile std::uint8_t* p = bytes.data();
    for (std::size_t i = 0; i < bytes.size(); ++i)
        p[i] = 0;
}

bool fill_random(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // getrandom may deliver fewer bytes than asked, so the next round continues behind those
        // already written.
        done += static_cast<std::size_t>(n);
    }
    return true;
}

PublicKey x25519_public_key(const std::array<std::uint8_t, 32>& private_key) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, private_key.data(), private_key.size()),
        &EVP_PKEY_free);
    PublicKey out;
    std::size_t len = out.bytes.size();
    if (!key || EVP_PKEY_get_raw_public_key(key.get(), out.bytes.data(), &len) != 1 || len != 32)
        kavo_sdk::fatal("X25519 public key computation failed");
    return out;
}

KeyPair generate_key_pair() {
    std::array<std::uint8_t, 32> secret{};
    if (!fill_random(secret)) {
        // Saved first, since a later call may change errno before strerror reads it.
        const int error = errno;
        wipe(secret);
        kavo_sdk::fatal(std::string("Random source failed while making a key pair: ") + std::strerror(error));
    }
    KeyPair pair(secret, x25519_public_key(secret));
    // The pair holds its own copy, so this local one has to be wiped separately.
    wipe(secret);
    return pair;
}

RequestId new_request_id() {
    RequestId id;
    if (!fill_random(id.bytes))
        kavo_sdk::fatal(std::string("Random source failed while making a request id: ") + std::strerror(errno));
    // The high nibble of byte 6 becomes the version, 4: 0xA7 turns into 0x47.
    id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0F) | 0x40);
    // The top two bits of byte 8 become the variant, binary 10: 0xFF turns into 0xBF.
    id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3F) | 0x80);
    return id;
}

} // namespace fleet_shared
