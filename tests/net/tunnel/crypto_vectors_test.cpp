// Published test vectors of the tunnel's primitives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/tunnel/crypto.h"

namespace crypto = net::tunnel::crypto;

namespace {

// Checks the tunnel's hash, key agreement, authenticated encryption and key derivation against
// fixed hexadecimal strings, and against each other where a round trip or a chain is the point.
// Inputs written as hex text go through hex or key into bytes, and results come back through
// to_hex for comparison, so a failure prints readable digits. The sealing tests share one
// plaintext and size their output as plaintext plus a 16-byte tag. The tests keep no state between
// them and can run in any order.
std::vector<std::uint8_t> hex(const std::string& text) {
    std::vector<std::uint8_t> out;
    // Stops at the last whole pair, so an odd final digit is dropped and empty text gives no
    // bytes. Writing i + 1 < size() also avoids size() - 1, which would wrap around on empty text.
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    }
    return out;
}
// The text must hold at most 64 digits, since the copy is bounded by the text and not by the
// 32-byte key. Shorter text leaves the remaining bytes zero.
crypto::Key key(const std::string& text) {
    crypto::Key k{};
    const auto bytes = hex(text);
    std::copy(bytes.begin(), bytes.end(), k.begin());
    return k;
}
std::string to_hex(const std::uint8_t* data, std::size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        // High half first: 0xc3 gives 'c' and then '3'.
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}
const std::string kSunscreen =
    "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen would "
    "be it.";
// The length comes from the string, so no terminating NUL is included. In a call such as
// hash({bytes_of("abc")}) the temporary string lives until the whole expression ends, which covers
// the call.
crypto::Bytes bytes_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

} // namespace

TEST(TunnelCrypto, Blake2sOfAbcMatchesRfc7693) {
    const crypto::Key digest = crypto::hash({bytes_of("abc")});
    EXPECT_EQ(to_hex(digest.data(), 32), "508c5e8c327c14e2e1a72ba34eeb452f37458b209ed63a294d999b4c86675982");
    // Parts are hashed as their concatenation.
    EXPECT_EQ(crypto::hash({bytes_of("a"), bytes_of("bc")}), digest);
}

TEST(TunnelCrypto, X25519MatchesRfc7748) {
    crypto::Key shared{};
    // The private scalar comes first, the other side's point second. ASSERT stops the test here on
    // failure, because shared is read next.
    ASSERT_TRUE(crypto::x25519(key("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4"),
                               key("e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c"), shared));
    EXPECT_EQ(to_hex(shared.data(), 32), "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552");
    // Alice's and Bob's keys of section 6.1 agree.
    const crypto::Key alice = key("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
    const crypto::Key bob = key("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
    EXPECT_EQ(to_hex(crypto::x25519_base(alice).data(), 32),
              "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
    crypto::Key ab{};
    crypto::Key ba{};
    // Each side combines its own private key with the public key x25519_base derives from the
    // other's.
    ASSERT_TRUE(crypto::x25519(alice, crypto::x25519_base(bob), ab));
    ASSERT_TRUE(crypto::x25519(bob, crypto::x25519_base(alice), ba));
    EXPECT_EQ(to_hex(ab.data(), 32), "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
    EXPECT_EQ(ab, ba);
    // A small-order point gives an all-zero secret, which is refused.
    EXPECT_FALSE(crypto::x25519(alice, crypto::Key{}, ab));
}

TEST(TunnelCrypto, ChaCha20Poly1305MatchesRfc8439) {
    const crypto::Key k = key("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
    const auto nonce = hex("070000004041424344454647");
    const auto aad = hex("50515253c0c1c2c3c4c5c6c7");
    std::vector<std::uint8_t> out(kSunscreen.size() + 16);
    ASSERT_TRUE(crypto::seal_nonce(k, nonce.data(), bytes_of(kSunscreen), aad, out.data()));
    // Only the first 16 ciphertext bytes are compared; the tag checked next is computed over the
    // whole ciphertext and the additional data, so it covers the rest.
    EXPECT_EQ(to_hex(out.data(), 16), "d31a8d34648e60db7b86afbc53ef7ec2");
    EXPECT_EQ(to_hex(out.data() + kSunscreen.size(), 16), "1ae10b594f09e26a7e902ecbd0600691");
}

TEST(TunnelCrypto, CounterNonceRoundTripsAndRejectsTampering) {
    const crypto::Key k = key("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    std::vector<std::uint8_t> sealed(kSunscreen.size() + 16);
    ASSERT_TRUE(crypto::seal(k, 42, bytes_of(kSunscreen), {}, sealed.data()));
    std::vector<std::uint8_t> opened(kSunscreen.size());
    ASSERT_TRUE(crypto::open(k, 42, sealed, {}, opened.data()));
    EXPECT_EQ(std::string(opened.begin(), opened.end()), kSunscreen);
    // Tried before the data is altered, so the counter is the only difference from the successful
    // call.
    EXPECT_FALSE(crypto::open(k, 43, sealed, {}, opened.data()));
    // Flips one ciphertext bit; the counter is back at 42 below, so this bit alone must cause the
    // refusal.
    sealed[3] ^= 1;
    EXPECT_FALSE(crypto::open(k, 42, sealed, {}, opened.data()));
    // 15 bytes cannot hold even the 16-byte tag, so there is no plaintext length to work out.
    EXPECT_FALSE(crypto::open(k, 42, crypto::Bytes(sealed.data(), 15), {}, opened.data()));
}

TEST(TunnelCrypto, HChaCha20AndXChaCha20Poly1305MatchTheDraftVectors) {
    const crypto::Key k = key("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    const auto input = hex("000000090000004a0000000031415927");
    const crypto::Key subkey = crypto::hchacha20(k, input.data());
    EXPECT_EQ(to_hex(subkey.data(), 32), "82413b4227b27bfed30e42508a877d73a0f9e4d58a74a853c12ec41326d3ecdc");

    const crypto::Key xk = key("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
    // 24 bytes, against 12 for the plain ChaCha20-Poly1305 nonce: XChaCha20 runs the first 16
    // through HChaCha20 to get a subkey and uses the last 8 in the nonce under that subkey.
    const auto nonce = hex("404142434445464748494a4b4c4d4e4f5051525354555657");
    const auto aad = hex("50515253c0c1c2c3c4c5c6c7");
    std::vector<std::uint8_t> out(kSunscreen.size() + 16);
    ASSERT_TRUE(crypto::xseal(xk, nonce.data(), bytes_of(kSunscreen), aad, out.data()));
    EXPECT_EQ(to_hex(out.data(), 32), "bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb");
    EXPECT_EQ(to_hex(out.data() + kSunscreen.size(), 16), "c0875924c1c7987947deafd8780acf49");
    std::vector<std::uint8_t> back(kSunscreen.size());
    ASSERT_TRUE(crypto::xopen(xk, nonce.data(), out, aad, back.data()));
    EXPECT_EQ(std::string(back.begin(), back.end()), kSunscreen);
}

TEST(TunnelCrypto, KdfOutputsChainAsHmacOfThePreviousOutput) {
    const crypto::Key ck = key("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
    const auto input = hex("0102");
    crypto::Key t1{}, t2{}, t3{};
    crypto::kdf(ck, input, &t1, &t2, &t3);
    // The expected values are rebuilt with crypto::hmac, so this test fixes how the outputs are
    // chained, not what hmac itself returns.
    const crypto::Key prk = crypto::hmac(ck, input);
    const std::uint8_t one = 1;
    EXPECT_EQ(t1, crypto::hmac(prk, crypto::Bytes(&one, 1)));
    // Each later output is the HMAC of the one before it with a counter byte appended, 33 bytes in
    // all; the first has only the byte 1.
    std::vector<std::uint8_t> second(t1.begin(), t1.end());
    second.push_back(2);
    EXPECT_EQ(t2, crypto::hmac(prk, second));
    std::vector<std::uint8_t> third(t2.begin(), t2.end());
    third.push_back(3);
    EXPECT_EQ(t3, crypto::hmac(prk, third));
    // The 16-byte keyed BLAKE2s differs by key and is deterministic.
    EXPECT_EQ(crypto::mac(ck, input), crypto::mac(ck, input));
    EXPECT_NE(crypto::mac(t1, input), crypto::mac(ck, input));
}
