/*
 * Checks X25519 keys from their text form up to the key-pair file. The published pair below serves
 * as the known answer: its hex is parsed, re-encoded as base64 and placed in hand-written
 * documents, so a parsing fault shows up in the later tests too. File tests go through a temporary
 * folder and the real load path, and compare exact error texts, so rewording a message in the
 * library means changing it here.
 */
#include "net/tunnel/key_pair.h"
#include "utils/temp_folder.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace net::tunnel {
namespace {

namespace fs = std::filesystem;

// RFC 7748, section 6.1: Alice's private and public key.
constexpr const char* kAlicePrivateHex = "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a";
constexpr const char* kAlicePublicHex = "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a";

struct TempFolder {
    Kavo::test::ScopedTempFolder folder{"key_pair"};
    fs::path path = folder.root();
    std::string write(const std::string& name, const std::string& text) const {
        const fs::path file = path / name;
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before a caller loads it. Binary mode keeps the bytes exactly as given.
        std::ofstream(file, std::ios::binary) << text;
        return file.string();
    }
};

TEST(KeyBytesTest, ParsesBase64AndHexAlike) {
    auto hex = KeyBytes::parse(kAlicePrivateHex);
    ASSERT_TRUE(hex.ok());
    const std::string text = hex->to_base64();
    // 32 bytes make ten groups of three (40 characters) and two bytes over, which take three
    // characters and one '='.
    EXPECT_EQ(text.size(), 44u);
    EXPECT_EQ(text.back(), '=');
    auto back = KeyBytes::parse(text);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, *hex);
    std::string upper = kAlicePrivateHex;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(c));
    EXPECT_EQ(*KeyBytes::parse(upper), *hex);
}

// Length is judged before content: 45 and 0 characters give the size error, while 43, 44 and 64
// get as far as the character error.
TEST(KeyBytesTest, RejectsMalformedTexts) {
    const std::string good = KeyBytes::parse(kAlicePrivateHex)->to_base64();
    struct Case {
        std::string text;
        const char* error;
    } cases[] = {
        {good.substr(0, 43), "Illegal character in key"}, // 43 characters without '='
        {good.substr(0, 10) + "*" + good.substr(11), "Illegal character in key"},
        {good + "\n", "Illegal key size"},
        {"", "Illegal key size"},
        {std::string(64, 'g'), "Illegal character in key"},
        {good.substr(0, 42) + "==", "Illegal character in key"}, // decodes to 31 bytes
    };
    for (const Case& c : cases) {
        auto parsed = KeyBytes::parse(c.text);
        ASSERT_FALSE(parsed.ok()) << c.text;
        EXPECT_EQ(parsed.error(), c.error) << c.text;
    }
}

// The fixed pair pins the arithmetic to a known answer. The generated pair can only show that its
// two halves belong together and that two calls give different keys.
TEST(KeyPairTest, PublicKeyIsTheX25519ProductOfThePrivateKey) {
    const auto pair = X25519KeyPair::from_private(*KeyBytes::parse(kAlicePrivateHex));
    EXPECT_EQ(pair.public_key, *KeyBytes::parse(kAlicePublicHex));
    const auto generated = X25519KeyPair::generate();
    EXPECT_EQ(generated.public_key, x25519_public_key(generated.private_key));
    EXPECT_NE(generated.private_key, X25519KeyPair::generate().private_key);
}

// The 122 bytes are 16 for the opening up to the first key, 44 of base64, 16 between the keys, 44
// more and 2 to close. Any added space or newline breaks the count.
TEST(KeyPairTest, WrittenFileIs122BytesAndLoadsBack) {
    TempFolder folder;
    const std::string path = (folder.path / "station.json").string();
    ASSERT_TRUE(write_new_key_pair_file(path));
    std::ifstream file(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_EQ(text.size(), 122u);
    EXPECT_EQ(text.rfind("{\"private_key\":\"", 0), 0u);
    EXPECT_EQ(text.back(), '}');
    auto pair = X25519KeyPair::load(path);
    ASSERT_TRUE(pair.ok());
    EXPECT_NE(text.find(pair->public_key.to_base64()), std::string::npos);
    // Owner-only, also when replacing a file that others could read.
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // Opened to everybody first, so a rewrite that merely kept the existing file's mode would fail
    // the next check.
    fs::permissions(path, fs::perms::all);
    ASSERT_TRUE(write_new_key_pair_file(path));
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // Missing parent directories are not created; the write reports failure.
    EXPECT_FALSE(write_new_key_pair_file((folder.path / "no" / "such" / "dir.json").string()));
}

TEST(KeyPairTest, ReaderAcceptsFlexibleDocumentsAndRejectsBrokenOnes) {
    TempFolder folder;
    const std::string priv = KeyBytes::parse(kAlicePrivateHex)->to_base64();
    const std::string pub = KeyBytes::parse(kAlicePublicHex)->to_base64();
    // A well-formed key of another pair, so the case using it differs from a good document only in
    // the mismatch.
    const std::string other = X25519KeyPair::generate().public_key.to_base64();
    struct Case {
        std::string document;
        bool loads;
    } cases[] = {
        {"{\"public_key\":\"" + pub + "\",\n  \"private_key\" : \"" + priv + "\", \"note\": 1}\n", true},
        {"[\"" + priv + "\",\"" + pub + "\"]", true},
        {"{\"private_key\":\"" + priv + "\",\"public_key\":\"" + other + "\"}",
         true}, // mismatched public key
        {"{\"private_key\":\"" + priv + "\",\"private_key\":\"" + priv + "\",\"public_key\":\"" + pub + "\"}",
         false},
        {"{\"private_key\":\"" + priv + "\"}", false},
        {"{\"private_key\":\"" + priv + "\",\"public_key\":5}", false},
        {"", false},
        {"{\"private_key\":\"" + priv + "\",\"public_key\":\"" + pub + "\"} x", false},
    };
    int i = 0;
    for (const Case& c : cases) {
        const std::string path = folder.write("case" + std::to_string(i++) + ".json", c.document);
        auto pair = X25519KeyPair::load(path);
        EXPECT_EQ(pair.ok(), c.loads) << c.document;
        if (pair.ok()) {
            EXPECT_EQ(pair->public_key.to_base64(), pub); // always derived from the private key
        } else {
            // A repeated field, a missing one, a wrong type, an empty file and trailing text all
            // end in this one message.
            EXPECT_EQ(pair.error().text(), "Failed to serialize or deserialize key pair") << c.document;
        }
    }
}

// Each failure keeps its own text: reading the file, then decoding a key from a document that
// parsed.
TEST(KeyPairTest, LoadErrors) {
    TempFolder folder;
    EXPECT_EQ(X25519KeyPair::load((folder.path / "missing.json").string()).error().text(),
              "Failed to read key pair from path");
    const std::string bad = folder.write("bad.json", "{\"private_key\":\"abc\",\"public_key\":\"abc\"}");
    // Both keys are three characters long, and the private one is the one reported.
    EXPECT_EQ(X25519KeyPair::load(bad).error().text(), "Invalid private key: Illegal key size");
    // The length is passed explicitly, and 0xff never occurs in UTF-8. Such a file counts as
    // unreadable, like a missing one, not as a malformed document.
    const std::string binary = folder.write("binary.json", std::string("\xff\xfe{}", 4));
    EXPECT_EQ(X25519KeyPair::load(binary).error().text(), "Failed to read key pair from path");
}

} // namespace
} // namespace net::tunnel
