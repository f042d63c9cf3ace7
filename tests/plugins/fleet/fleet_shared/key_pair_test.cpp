// Link key pairs (RFC 7748 X25519), request identifiers, the wiping of
// private keys, a failing random source as the plug-in's contained fatal
// error, and the text forms that log lines show.
#include "fleet_shared/framing.h"
#include "fleet_shared/fleet_text.h"
#include "fleet_shared/key_pair.h"
#include "plugins/common/python_run.h"

#include "kavo_plugin_sdk/kavo_plugin.h"

#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <functional>
#include <set>
#include <thread>

namespace fleet_shared {
namespace {

// The text must decode to at least 32 bytes, because copy_n takes that many without looking at the
// length of raw. Bytes beyond the 32nd are dropped.
std::array<std::uint8_t, 32> key_bytes(const std::string& hex) {
    const std::string raw = kavo_test::from_hex_string(hex);
    std::array<std::uint8_t, 32> out{};
    std::copy_n(raw.begin(), 32, out.begin());
    return out;
}

TEST(KeyPair, PublicKeysOfTheRfc7748Vectors) {
    // RFC 7748 section 6.1: Alice's and Bob's private and public keys.
    const struct {
        const char* secret;
        const char* public_key;
    } vectors[] = {
        {"7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb",
         "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"},
        {"5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb",
         "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f"},
    };
    for (const auto& v : vectors)
        EXPECT_EQ(kavo_test::to_hex(x25519_public_key(key_bytes(v.secret)).bytes), v.public_key);
}

TEST(KeyPair, StoresTheSecretUnclampedAndClampsOnlyInside) {
    // The secret is given bits that clamping has to change: its first byte stays 0x77, with the
    // low three bits set, and its last goes from 0x2a to 0xaa. Clamping by hand turns these into
    // 0x70 and 0x6a.
    auto secret = key_bytes("7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb");
    secret[0] |= 0x07;
    secret[31] |= 0x80;
    auto clamped = secret;
    // X25519 clamping clears the low three bits of the first byte and the top bit of the last,
    // then sets the bit below that.
    clamped[0] &= 248;
    clamped[31] = static_cast<std::uint8_t>((clamped[31] & 127) | 64);
    const KeyPair pair(secret, x25519_public_key(secret));
    EXPECT_EQ(pair.private_key(), secret);
    // The pair was built with the key of the unclamped secret, so equality here shows that
    // x25519_public_key clamps its own input.
    EXPECT_EQ(pair.public_key(), x25519_public_key(clamped));
}

TEST(KeyPair, GeneratedPairsAreFreshAndConsistent) {
    std::set<std::array<std::uint8_t, 32>> seen;
    for (int i = 0; i < 16; ++i) {
        const KeyPair pair = generate_key_pair();
        EXPECT_EQ(pair.public_key(), x25519_public_key(pair.private_key()));
        // insert reports false for a key already in the set, so a repeated pair fails here.
        EXPECT_TRUE(seen.insert(pair.public_key().bytes).second);
    }
}

TEST(KeyPair, MovingOrAssigningOverAPairWipesTheSecretLeftBehind) {
    KeyPair a = generate_key_pair();
    // Plain auto takes a copy, which keeps the expected value after the move has wiped a.
    const auto secret = a.private_key();
    KeyPair b(std::move(a));
    EXPECT_EQ(b.private_key(), secret);
    EXPECT_EQ(a.private_key(), (std::array<std::uint8_t, 32>{}));
    KeyPair c = generate_key_pair();
    c = std::move(b);
    EXPECT_EQ(c.private_key(), secret);
    EXPECT_EQ(b.private_key(), (std::array<std::uint8_t, 32>{}));
    // A destroyed pair's storage reads zero afterwards.
    alignas(KeyPair) unsigned char storage[sizeof(KeyPair)];
    // Building the pair in a local buffer lets the bytes be read once the destructor has run, as
    // the buffer outlives the object.
    auto* p = new (storage) KeyPair(generate_key_pair());
    p->~KeyPair();
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(storage);
    // Only the first 32 bytes are checked, so the test relies on the secret lying at the start of
    // KeyPair; moving that field means changing this range.
    EXPECT_TRUE(std::all_of(bytes, bytes + 32, [](std::uint8_t v) { return v == 0; }));
}

TEST(RequestId, IsAVersionFourUuid) {
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        const std::string text = to_text(new_request_id());
        // A fatal assertion, since the indexing below needs the full length.
        ASSERT_EQ(text.size(), 36u);
        // In the 8-4-4-4-12 layout, index 14 (8+1+4+1) opens the third group and holds the
        // version. Index 19 opens the fourth, where the variant bits 10xx leave only 8, 9, a or b.
        EXPECT_EQ(text[14], '4') << text;
        EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos) << text;
        EXPECT_TRUE(seen.insert(text).second);
    }
}

// Runs fn on a thread of its own whose getrandom calls fail with EIO (a
// seccomp filter on that thread alone); false when the filter cannot be set.
bool with_failing_random_source(const std::function<void()>& fn) {
    bool installed = false;
    // A seccomp filter cannot be taken off again, so it has to end with a thread made for it.
    std::thread thread([&] {
        // Jump counts are relative to the next instruction. A matching architecture skips the
        // first ALLOW; any other is allowed everything, because system call numbers differ between
        // architectures. Then getrandom falls through to the EIO return, and other calls skip over
        // it.
        sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_getrandom, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EIO),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        sock_fprog program{static_cast<unsigned short>(sizeof(filter) / sizeof(filter[0])), filter};
        // The no-new-privileges flag has to come first: without it the kernel refuses a filter
        // from an unprivileged thread.
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
            return;
        installed = true;
        // An exception leaving fn would leave the thread's function and terminate the process, so
        // callers must catch inside fn.
        fn();
    });
    thread.join();
    return installed;
}

// A random source that fails ends neither the test nor the host: a key pair
// or request id asked for is the plug-in's fatal error, thrown to the host's
// guard, naming the cause.
TEST(KeyPair, AFailingRandomSourceIsAContainedFatalError) {
    struct Case {
        const char* what;
        std::function<void()> make;
    };
    const Case cases[] = {
        {"Random source failed while making a key pair: ", [] { (void)generate_key_pair(); }},
        {"Random source failed while making a request id: ", [] { (void)new_request_id(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Stays empty if nothing is thrown, which makes both text checks below fail.
        std::string caught;
        const bool installed = with_failing_random_source([&] {
            try {
                c.make();
            } catch (const kavo_sdk::FatalError& e) {
                caught = e.what();
            }
        });
        if (!installed)
            GTEST_SKIP() << "seccomp filters are not available here";
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        EXPECT_EQ(caught.rfind(c.what, 0), 0u) << caught;
        EXPECT_NE(caught.find(std::strerror(EIO)), std::string::npos) << caught;
    }
    // The process's own random source still works.
    EXPECT_NE(to_text(new_request_id()), to_text(new_request_id()));
}

TEST(FleetTexts, ValuesShowAsLogLinesWantThem) {
    Uuid nil{};
    EXPECT_EQ(uuid_text(nil), "00000000-0000-0000-0000-000000000000");
    Uuid id{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};
    EXPECT_EQ(uuid_text(id), "01234567-89ab-cdef-fedc-ba9876543210");
    EXPECT_EQ(debug_text(RelayId{id}), "RelayId(01234567-89ab-cdef-fedc-ba9876543210)");
    EXPECT_EQ(debug_text(VehicleId{id}), "VehicleId(01234567-89ab-cdef-fedc-ba9876543210)");
    EXPECT_EQ(to_text(ConnectionId{id, ConnectionType::Vehicle}),
              "{Id: 01234567-89ab-cdef-fedc-ba9876543210, ConnectionType: Vehicle}");
    // The key is left empty here and filled below. The second address does not appear in the
    // expected text.
    RelayServerInfo relay{SocketAddress::ipv6({0x20, 1, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 32000), {},
                          SocketAddress::ipv4({1, 2, 3, 4}, 5)};
    // The largest value is 31 * 7 = 217, so none wraps. The first three bytes, 0, 7 and 14, encode
    // as "AAcO".
    for (std::size_t i = 0; i < 32; ++i)
        relay.pub_key.bytes[i] = static_cast<std::uint8_t>(i * 7);
    EXPECT_EQ(to_text(relay), "{Address: [2001:db8::1]:32000, PublicKey: AAcOFRwjKjE4P0ZNVFtiaXB3foWMk5qhqK+2vcTL0tk=}");
    // Two bytes leave one padding character and a single byte leaves two.
    EXPECT_EQ(base64(std::vector<std::uint8_t>{'f', 'o'}), "Zm8=");
    EXPECT_EQ(base64(std::vector<std::uint8_t>{'f'}), "Zg==");
}

TEST(Framing, LengthIsLittleEndianAndErrorsHaveTheirTexts) {
    EXPECT_EQ(frame_length({0x10, 0, 0, 0, 0, 0, 0, 0}), 16u);
    // 52,428,801 is 0x03200001, one more than the maximum, and is written lowest byte first. The
    // header itself does not enforce the limit.
    EXPECT_EQ(frame_header(52'428'801), (std::array<std::uint8_t, 8>{0x01, 0x00, 0x20, 0x03, 0, 0, 0, 0}));
    EXPECT_EQ(to_text(MessageReadError{MessageTooLarge{52'428'801, MAX_MESSAGE_SIZE}}),
              "Message size 52428801 exceeds max 52428800");
    EXPECT_EQ(to_text(MessageReadError{MessageIoError{"end of file"}}), "I/O error: end of file");
    EXPECT_EQ(to_text(MessageReadError{cbor::DecodeError{cbor::ErrorKind::Eof, {}, {}}}), "CBOR decode error: Eof");
}

} // namespace
} // namespace fleet_shared
