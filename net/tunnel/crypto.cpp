/*
 * Wraps OpenSSL 3 calls into small functions over fixed-size arrays and byte spans. The digest,
 * MAC and cipher functions borrow a context of the calling thread and set it up anew on each call,
 * so nothing carries over between calls. All sealing and opening ends in aead(); the 24-byte-nonce
 * forms first derive a subkey with hchacha20(), and kdf() is a chain of hmac() calls. Failures of
 * hashes, MACs, random bytes and public-key derivation end the process, while the AEAD functions
 * and x25519() return false. Output buffers must be large enough before the call, as no size is
 * passed for them.
 */
#include "net/tunnel/crypto.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <cstring>

#include "utils/chacha.h"
#include "utils/kavo_assert.h"

namespace net::tunnel::crypto {

namespace {

[[noreturn]] void fatal(const char* what) {
    dump_core_and_abort(what);
}

// Fetched once for the process and never freed, so later digests skip the lookup by name. The
// initialisation of a local static is thread-safe.
const EVP_MD* blake2s_md() {
    static const EVP_MD* md = [] {
        EVP_MD* fetched = EVP_MD_fetch(nullptr, "BLAKE2S-256", nullptr);
        if (fetched == nullptr)
            fatal("Assertion failed: net/tunnel/crypto.cpp: BLAKE2S-256 available");
        return fetched;
    }();
    return md;
}

// A context of the named MAC; the context keeps its own reference to the algorithm.
EVP_MAC_CTX* new_mac_context(const char* name) {
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, name, nullptr);
    if (mac == nullptr)
        fatal("Assertion failed: net/tunnel/crypto.cpp: MAC available");
    EVP_MAC_CTX* context = EVP_MAC_CTX_new(mac);
    EVP_MAC_free(mac);
    return context;
}

// One context per thread and kind, reused; OpenSSL contexts are not shared.
struct ThreadContexts {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_MAC_CTX* blake_mac = new_mac_context("BLAKE2SMAC");
    EVP_MAC_CTX* hmac = new_mac_context("HMAC");
    EVP_CIPHER_CTX* cipher = EVP_CIPHER_CTX_new();
    ~ThreadContexts() {
        EVP_MD_CTX_free(md);
        EVP_MAC_CTX_free(blake_mac);
        EVP_MAC_CTX_free(hmac);
        EVP_CIPHER_CTX_free(cipher);
    }
};
ThreadContexts& contexts() {
    thread_local ThreadContexts c;
    return c;
}

// When opening, in is the encrypted text followed by its tag. Text is written to out before the
// tag is checked, so after false the caller must not use what out holds. The engine seals with in
// and out at the same address.
bool aead(bool encrypt, const Key& key, const std::uint8_t nonce[12], Bytes in, Bytes aad, std::uint8_t* out) {
    // Without this check the subtraction below would wrap around to a huge length.
    if (encrypt == false && in.size() < kTagSize) {
        return false;
    }
    EVP_CIPHER_CTX* ctx = contexts().cipher;
    const std::size_t length = encrypt ? in.size() : in.size() - kTagSize;
    int outl = 0;
    if (EVP_CipherInit_ex(ctx, EVP_chacha20_poly1305(), nullptr, key.data(), nonce, encrypt ? 1 : 0) != 1) {
        return false;
    }
    // A null output pointer tells OpenSSL that these bytes are additional data, authenticated but
    // not encrypted. They have to go in before the text.
    if (!aad.empty() && EVP_CipherUpdate(ctx, nullptr, &outl, aad.data(), static_cast<int>(aad.size())) != 1) {
        return false;
    }
    if (length > 0 && EVP_CipherUpdate(ctx, out, &outl, in.data(), static_cast<int>(length)) != 1) {
        return false;
    }
    if (encrypt) {
        // The cipher is a stream cipher, so finishing adds no bytes and the tag can sit directly
        // behind the text at out + length.
        if (EVP_CipherFinal_ex(ctx, out + length, &outl) != 1) {
            return false;
        }
        return EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, kTagSize, out + length) == 1;
    }
    std::uint8_t tag[kTagSize];
    // Copied because the control call takes a non-const pointer, while in is read-only.
    std::memcpy(tag, in.data() + length, kTagSize);
    if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, kTagSize, tag) != 1) {
        return false;
    }
    std::uint8_t scratch[16];
    // Finishing is where the tag is compared; its result is the verdict on the whole message.
    return EVP_CipherFinal_ex(ctx, scratch, &outl) == 1;
}

// Counter 258 (0x0102) gives four zero bytes, then 02 01 and six more zeros.
void counter_nonce(std::uint64_t counter, std::uint8_t nonce[12]) {
    std::memset(nonce, 0, 4);
    for (int i = 0; i < 8; ++i) {
        nonce[4 + i] = static_cast<std::uint8_t>(counter >> (8 * i));
    }
}

// Works byte by byte, so neither the host's byte order nor the alignment of p matters.
std::uint32_t load32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
void store32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}
} // namespace

Key hash(std::initializer_list<Bytes> parts) {
    EVP_MD_CTX* ctx = contexts().md;
    Key out{};
    unsigned int length = 0;
    if (EVP_DigestInit_ex(ctx, blake2s_md(), nullptr) != 1) {
        fatal("Assertion failed: net/tunnel/crypto.cpp: digest init");
    }
    // The parts run together without separators: "ab" and "c" hash like "a" and "bc". Callers rely
    // on fixed lengths where that matters.
    for (Bytes part : parts) {
        EVP_DigestUpdate(ctx, part.data(), part.size());
    }
    EVP_DigestFinal_ex(ctx, out.data(), &length);
    return out;
}

Mac mac(Bytes key, Bytes data) {
    EVP_MAC_CTX* ctx = contexts().blake_mac;
    // The output size enters the BLAKE2s computation itself, so this result is not the first half
    // of a 32-byte MAC.
    std::size_t size = 16;
    OSSL_PARAM params[] = {OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size), OSSL_PARAM_construct_end()};
    Mac out{};
    std::size_t written = 0;
    if (EVP_MAC_init(ctx, key.data(), key.size(), params) != 1 || EVP_MAC_update(ctx, data.data(), data.size()) != 1 ||
        EVP_MAC_final(ctx, out.data(), &written, out.size()) != 1) {
        fatal("Assertion failed: net/tunnel/crypto.cpp: keyed BLAKE2s");
    }
    return out;
}

Key hmac(const Key& key, Bytes data) {
    EVP_MAC_CTX* ctx = contexts().hmac;
    // A writable array, because the parameter constructor takes a non-const char pointer. Length 0
    // makes it measure the string.
    char digest[] = "BLAKE2S-256";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                           OSSL_PARAM_construct_end()};
    Key out{};
    std::size_t written = 0;
    if (EVP_MAC_init(ctx, key.data(), key.size(), params) != 1 || EVP_MAC_update(ctx, data.data(), data.size()) != 1 ||
        EVP_MAC_final(ctx, out.data(), &written, out.size()) != 1) {
        fatal("Assertion failed: net/tunnel/crypto.cpp: HMAC-BLAKE2s");
    }
    return out;
}

// HKDF with empty info: T1 = HMAC(prk, 1), T2 = HMAC(prk, T1 || 2), T3 = HMAC(prk, T2 || 3). key
// is read only in the first step, so an output may point to the same object, as the handshake does
// with its chaining key.
void kdf(const Key& key, Bytes input, Key* out1, Key* out2, Key* out3) {
    Key prk = hmac(key, input);
    const std::uint8_t one = 1;
    Key t1 = hmac(prk, Bytes(&one, 1));
    if (out1)
        *out1 = t1;
    // T2 is computed even when only out3 is wanted, since T3 is chained from it.
    if (out2 || out3) {
        std::uint8_t buffer[33];
        std::memcpy(buffer, t1.data(), 32);
        buffer[32] = 2;
        Key t2 = hmac(prk, Bytes(buffer, 33));
        if (out2)
            *out2 = t2;
        if (out3) {
            std::memcpy(buffer, t2.data(), 32);
            buffer[32] = 3;
            *out3 = hmac(prk, Bytes(buffer, 33));
        }
        wipe(t2);
        wipe(buffer, sizeof(buffer));
    }
    wipe(t1);
    wipe(prk);
}

bool x25519(const Key& private_key, const Key& public_key, Key& shared) {
    EVP_PKEY* own = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, private_key.data(), 32);
    EVP_PKEY* peer = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, public_key.data(), 32);
    bool ok = false;
    if (own != nullptr && peer != nullptr) {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(own, nullptr);
        std::size_t length = 32;
        ok = ctx != nullptr && EVP_PKEY_derive_init(ctx) == 1 && EVP_PKEY_derive_set_peer(ctx, peer) == 1 &&
             EVP_PKEY_derive(ctx, shared.data(), &length) == 1 && length == 32;
        EVP_PKEY_CTX_free(ctx);
    }
    EVP_PKEY_free(own);
    EVP_PKEY_free(peer);
    if (!ok) {
        // On failure the caller gets zeros and not a partly written secret.
        shared.fill(0);
        return false;
    }
    // Joins all 32 bytes without leaving early, so the loop takes the same steps for each secret.
    std::uint8_t any = 0;
    for (std::uint8_t b : shared)
        any |= b;
    return any != 0;
}

Key x25519_base(const Key& private_key) {
    EVP_PKEY* own = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, private_key.data(), 32);
    Key out{};
    std::size_t length = 32;
    if (own == nullptr || EVP_PKEY_get_raw_public_key(own, out.data(), &length) != 1) {
        fatal("Assertion failed: net/tunnel/crypto.cpp: X25519 public key");
    }
    EVP_PKEY_free(own);
    return out;
}

Key random_private_key() {
    Key key{};
    random_bytes(key.data(), key.size());
    // The X25519 clamping: the low three bits are cleared, the top bit is cleared and the next one
    // set. A last byte of 0xFF becomes 0x7F, and 0x00 becomes 0x40.
    key[0] &= 248;
    key[31] = static_cast<std::uint8_t>((key[31] & 127) | 64);
    return key;
}

// The nonce comes from the counter alone, so a counter must not be used twice with the same key.
bool seal(const Key& key, std::uint64_t counter, Bytes plain, Bytes aad, std::uint8_t* out) {
    std::uint8_t nonce[12];
    counter_nonce(counter, nonce);
    return aead(true, key, nonce, plain, aad, out);
}

bool open(const Key& key, std::uint64_t counter, Bytes cipher, Bytes aad, std::uint8_t* out) {
    std::uint8_t nonce[12];
    counter_nonce(counter, nonce);
    return aead(false, key, nonce, cipher, aad, out);
}

bool seal_nonce(const Key& key, const std::uint8_t nonce[12], Bytes plain, Bytes aad, std::uint8_t* out) {
    return aead(true, key, nonce, plain, aad, out);
}

Key hchacha20(const Key& key, const std::uint8_t nonce[16]) {
    // The state is four fixed words, then eight words of key, then four words of input.
    std::uint32_t x[16] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
    for (int i = 0; i < 8; ++i)
        x[4 + i] = load32(key.data() + 4 * i);
    for (int i = 0; i < 4; ++i)
        x[12 + i] = load32(nonce + 4 * i);
    // HChaCha20 takes the state as the rounds leave it, without adding the starting state as the
    // ChaCha20 block does.
    Kavo::chacha20_permute(x);
    Key out{};
    for (int i = 0; i < 4; ++i) {
        // Words 0 to 3 become bytes 0 to 15 of the subkey, words 12 to 15 become bytes 16 to 31.
        store32(out.data() + 4 * i, x[i]);
        store32(out.data() + 16 + 4 * i, x[12 + i]);
    }
    wipe(x, sizeof(x));
    return out;
}

namespace {
// XChaCha20-Poly1305: subkey from the first 16 nonce bytes, the last 8 as the inner nonce.
bool xaead(bool encrypt, const Key& key, const std::uint8_t nonce[24], Bytes in, Bytes aad, std::uint8_t* out) {
    Key subkey = hchacha20(key, nonce);
    std::uint8_t inner[12] = {};
    std::memcpy(inner + 4, nonce + 16, 8);
    // The result is held so that the subkey is wiped on success and on failure alike.
    const bool ok = aead(encrypt, subkey, inner, in, aad, out);
    wipe(subkey);
    return ok;
}
} // namespace

bool xseal(const Key& key, const std::uint8_t nonce[24], Bytes plain, Bytes aad, std::uint8_t* out) {
    return xaead(true, key, nonce, plain, aad, out);
}

bool xopen(const Key& key, const std::uint8_t nonce[24], Bytes cipher, Bytes aad, std::uint8_t* out) {
    return xaead(false, key, nonce, cipher, aad, out);
}

void random_bytes(std::uint8_t* out, std::size_t n) {
    // n is passed as an int and must fit one. A failure ends the process, so no caller goes on
    // with unfilled bytes.
    if (RAND_bytes(out, static_cast<int>(n)) != 1) {
        fatal("Assertion failed: net/tunnel/crypto.cpp: random bytes");
    }
}

bool equal(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
    // The time taken does not tell where the first difference lies.
    return CRYPTO_memcmp(a, b, n) == 0;
}

void wipe(void* data, std::size_t n) {
    // Unlike a plain memset before an object dies, this call is not optimised away.
    OPENSSL_cleanse(data, n);
}

} // namespace net::tunnel::crypto
