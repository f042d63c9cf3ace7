/*
 * Makes X25519 key pairs, reads them from JSON files and writes new ones. Reading runs from load
 * through parse to KeyBytes::parse, and the private key found there goes to from_private, which
 * derives the public half. Writing runs from generate through the base64 form and to_json to an
 * atomic file replacement. Bad input comes back as an error value, while a failing random
 * generator or key derivation aborts the process. No state is shared between calls.
 */
#include "net/tunnel/key_pair.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "kavo_base64.h"
#include "kavo_utf8.h"
#include "platform/fs.h"
#include "utils/kavo_assert.h"
#include "utils/log.h"
#include "utils/named_file.h"

namespace net::tunnel {

namespace {

// Gives 0 to 15 for a hex digit of either case and -1 for any other character, so callers test for
// >= 0 before using the value.
int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Aborts instead of reporting failure, so no caller can go on with a buffer that was not filled
// with random bytes.
void random_bytes(std::uint8_t* out, std::size_t size) {
    if (RAND_bytes(out, static_cast<int>(size)) != 1) {
        dump_core_and_abort("Assertion failed: the system random generator refused to produce key material");
    }
}

} // namespace

// The length alone picks the format: 43 or 44 characters are decoded as base64, 64 are read as
// hex, and any other length, zero included, is a size error.
Result<KeyBytes, std::string> KeyBytes::parse(std::string_view text) {
    KeyBytes key;
    if (text.size() == 43 || text.size() == 44) {
        // Key files hold padded standard base64 (44 characters for 32 bytes).
        auto decoded = kavo_base64::decode(text, kavo_base64::Alphabet::standard, kavo_base64::Padding::required);
        // A 43 or 44 character text that fails here is reported as an illegal character, never as
        // a wrong size.
        if (!decoded || decoded->size() != 32) {
            return err(std::string("Illegal character in key"));
        }
        std::memcpy(key.inner.data(), decoded->data(), 32);
        OPENSSL_cleanse(decoded->data(), decoded->size());
        return key;
    }
    if (text.size() == 64) {
        for (std::size_t i = 0; i < 32; ++i) {
            const char a = text[2 * i];
            const char b = text[2 * i + 1];
            int value;
            // A pair is two hex digits, or a plus sign and one digit: "1f" gives 1 * 16 + 15 = 31,
            // "+f" gives 15.
            if (a == '+' && hex_value(b) >= 0) {
                value = hex_value(b);
            } else if (hex_value(a) >= 0 && hex_value(b) >= 0) {
                value = hex_value(a) * 16 + hex_value(b);
            } else {
                return err(std::string("Illegal character in key"));
            }
            key.inner[i] = static_cast<std::uint8_t>(value);
        }
        return key;
    }
    return err(std::string("Illegal key size"));
}

std::string KeyBytes::to_base64() const {
    return kavo_base64::encode(inner.data(), inner.size(), kavo_base64::Alphabet::standard);
}

KeyBytes x25519_public_key(const KeyBytes& private_key) {
    KeyBytes public_key;
    EVP_PKEY* pkey = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, private_key.inner.data(), 32);
    std::size_t length = public_key.inner.size();
    // The null test comes first, so the getter never gets a null key. length goes in as the buffer
    // size and comes back as the number of bytes written.
    if (pkey == nullptr || EVP_PKEY_get_raw_public_key(pkey, public_key.inner.data(), &length) != 1 ||
        length != 32) {
        dump_core_and_abort("Assertion failed: X25519 public key derivation failed");
    }
    EVP_PKEY_free(pkey);
    return public_key;
}

// KeyBytes has no wiping destructor of its own, so a private key held outside a pair must be
// cleansed by hand, as generate and parse do with their locals.
X25519KeyPair::~X25519KeyPair() {
    OPENSSL_cleanse(private_key.inner.data(), private_key.inner.size());
}

X25519KeyPair X25519KeyPair::from_private(const KeyBytes& private_key) {
    X25519KeyPair pair;
    pair.private_key = private_key;
    pair.public_key = x25519_public_key(private_key);
    return pair;
}

X25519KeyPair X25519KeyPair::generate() {
    KeyBytes private_key;
    random_bytes(private_key.inner.data(), private_key.inner.size());
    X25519KeyPair pair = from_private(private_key);
    // from_private copied the key into the pair, so this local is a second copy and is wiped
    // separately.
    OPENSSL_cleanse(private_key.inner.data(), private_key.inner.size());
    return pair;
}

Result<X25519KeyPair, TunnelError> X25519KeyPair::load(const std::string& path) {
    // A key-pair file is a few hundred bytes of JSON; the setting may name anything.
    std::string why;
    Kavo::FileRefusal refusal = Kavo::FileRefusal::none;
    const Kavo::FileNaming naming{"private_key_path", kKeyPairFileMaxBytes, ""};
    const Kavo::NamedFile file = Kavo::NamedFile::open(path, naming, &refusal, &why);
    if (!file.isOpen()) {
        // A missing file is returned as an error without a log line; other refusals are logged as
        // well.
        if (refusal != Kavo::FileRefusal::missing) {
            Kavo::log_file_refusal(naming, why); // the link's error names no file
        }
        return err(TunnelError{TunnelError::Kind::ReadKeyPair, why});
    }
    std::string text;
    if (!file.readAll(&text)) {
        return err(TunnelError{TunnelError::Kind::ReadKeyPair, "read error"});
    }
    return parse(std::move(text));
}

Result<X25519KeyPair, TunnelError> X25519KeyPair::parse(std::string text) {
    // Checked before the JSON parser runs, so bad encoding is reported as ReadKeyPair and not as
    // DeserializeKeyPair.
    if (!kavo_utf8::valid(text)) {
        return err(TunnelError{TunnelError::Kind::ReadKeyPair, "stream did not contain valid UTF-8"});
    }

    // A member given twice in the top-level object is an error; the standard
    // reader would silently keep the last one.
    bool duplicate = false;
    std::set<std::string> seen;
    auto on_event = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        // Keys of the outermost object arrive at depth 1; those of nested objects come deeper and
        // may repeat. For {"a":1,"a":2} the second insert finds "a" present and sets duplicate.
        if (event == nlohmann::json::parse_event_t::key && depth == 1) {
            if (!seen.insert(parsed.get<std::string>()).second) {
                duplicate = true;
            }
        }
        // True keeps the parsed value; false would drop it from the document.
        return true;
    };
    // The last argument turns exceptions off, so malformed text yields a discarded value, tested
    // next.
    const nlohmann::json document = nlohmann::json::parse(text, on_event, false);
    if (document.is_discarded() || duplicate) {
        return err(TunnelError{TunnelError::Kind::DeserializeKeyPair,
                               duplicate ? "duplicate member" : "parse error"});
    }
    std::string private_text;
    if (document.is_object()) {
        const auto priv = document.find("private_key");
        const auto pub = document.find("public_key");
        // Both members must be strings, though the public one is neither decoded nor compared with
        // the derived key.
        if (priv == document.end() || pub == document.end() || !priv->is_string() || !pub->is_string()) {
            return err(TunnelError{TunnelError::Kind::DeserializeKeyPair, "missing or invalid member"});
        }
        private_text = priv->get<std::string>();
    } else if (document.is_array() && document.size() == 2 && document[0].is_string() &&
               document[1].is_string()) {
        // In the array form the order matters: the private key comes first.
        private_text = document[0].get<std::string>();
    } else {
        return err(TunnelError{TunnelError::Kind::DeserializeKeyPair, "not a key-pair document"});
    }
    OPENSSL_cleanse(text.data(), text.size());

    auto key = KeyBytes::parse(private_text);
    // Wiped before the result is tested, so the text is cleared whether or not the key parsed.
    OPENSSL_cleanse(private_text.data(), private_text.size());
    if (!key) {
        return err(TunnelError{TunnelError::Kind::PrivateKey, key.error()});
    }
    X25519KeyPair pair = from_private(*key);
    OPENSSL_cleanse(key->inner.data(), key->inner.size());
    return pair;
}

// The pair wipes its binary private key on return, but the returned strings do not wipe
// themselves; the caller has to, as write_new_key_pair_file does.
X25519KeyPairSerialized X25519KeyPairSerialized::generate() {
    const X25519KeyPair pair = X25519KeyPair::generate();
    return {pair.private_key.to_base64(), pair.public_key.to_base64()};
}

std::string X25519KeyPairSerialized::to_json() const {
    // Nothing is escaped: base64 text has no quotes or backslashes. Other contents in these fields
    // could break the JSON.
    return "{\"private_key\":\"" + private_key + "\",\"public_key\":\"" + public_key + "\"}";
}

// Each call makes a new identity, so a pair already stored at path is lost once the replacement
// succeeds.
bool write_new_key_pair_file(const std::string& path) {
    X25519KeyPairSerialized pair = X25519KeyPairSerialized::generate();
    std::string document = pair.to_json();
    OPENSSL_cleanse(pair.private_key.data(), pair.private_key.size());
    // The file holds a private key: made owner-only (0600) from its first
    // instant, also when it replaces a file others could read, and replaced
    // whole, so a crash mid-save leaves the old pair or the new one.
    const int error = Kavo::platform::replace_file_atomically(path.c_str(), document.data(), document.size(),
                                                              Kavo::platform::SavedFileAccess::owner_only);
    const bool written = error == 0;
    // Runs before the success test, so the private key text is cleared after a failed write too.
    // The error code is held in a local, so this call cannot change what gets logged.
    OPENSSL_cleanse(document.data(), document.size());
    if (!written) {
        KAVO_TAG_LOG(4, "net::network_manager_threaded_api", "Failed to write key pair to disk: %s",
                     std::strerror(error));
        return false;
    }
    return true;
}

} // namespace net::tunnel
