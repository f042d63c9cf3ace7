// Tunnel key-pair file contents over arbitrary bytes: loaded or refused with
// a reason, never a crash; a loaded pair's public key is the private key's.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/tunnel/key_pair.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    auto loaded = net::tunnel::X25519KeyPair::parse(text);
    if (loaded && net::tunnel::x25519_public_key(loaded->private_key) != loaded->public_key) {
        std::abort();
    }
    // The key text alone, as settings give it.
    (void)net::tunnel::parse_key(text);
    return 0;
}
