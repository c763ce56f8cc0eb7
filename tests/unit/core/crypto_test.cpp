/*
 * Checks signature verification and the pinning of registry keys on first use. The signature tests
 * make fresh Ed25519 keys with OpenSSL, sign the text built by message(), and vary one input at a
 * time. The pin tests use a fixture that holds a cache directory open, and look at both the key
 * returned and the pin file left behind. A pin written by one call decides the next, so the order
 * of resolve calls within a test matters.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "access/fs.hpp"
#include "access/open_below.hpp"
#include "access/unique_fd.hpp"
#include "core/crypto.hpp"
#include "support/child_process.hpp"
#include "support/expect_error.hpp"
#include "support/read_file.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "util/error.hpp"
#include "util/json.hpp"

namespace orik::core::crypto {
namespace {
namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;

std::string b64(const std::string& bytes) {
    // Base64 turns each started group of 3 bytes into 4 characters, and EVP_EncodeBlock also
    // writes a terminating null, hence the extra 1. For a 32-byte key that is 4 * 11 + 1 = 45. The
    // returned count leaves out the null, so the resize below cuts the string to 44.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// A fresh Ed25519 key pair, made the way the registry makes its own.
struct TestKey {
    // The key pair is freed together with its TestKey, and the owning pointer makes the struct
    // movable but not copyable.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey{EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"),
                                                            &EVP_PKEY_free};
    std::string raw_public() const {
        unsigned char buf[32];
        // len goes in as the buffer size and comes back as the number of bytes written, 32 for an
        // Ed25519 public key.
        std::size_t len = sizeof buf;
        EVP_PKEY_get_raw_public_key(pkey.get(), buf, &len);
        return std::string(reinterpret_cast<char*>(buf), len);
    }
    std::string spki_public() const {
        // A null pointer makes i2d_PUBKEY allocate the buffer, so the bytes are copied out and the
        // buffer goes back through OPENSSL_free. For Ed25519 the encoding is 44 bytes: a 12-byte
        // prefix, then the 32 raw key bytes.
        unsigned char* der = nullptr;
        int len = i2d_PUBKEY(pkey.get(), &der);
        std::string out(reinterpret_cast<char*>(der), static_cast<std::size_t>(len));
        OPENSSL_free(der);
        return out;
    }
    std::string sign(const std::string& message) const {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
        // Ed25519 does its own hashing, so no digest is named, and the message has to be signed in
        // a single EVP_DigestSign call rather than in pieces.
        EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get());
        unsigned char sig[64];
        std::size_t len = sizeof sig;
        EVP_DigestSign(ctx.get(), sig, &len, reinterpret_cast<const unsigned char*>(message.data()), message.size());
        return std::string(reinterpret_cast<char*>(sig), len);
    }
};

std::string message(const std::string& owner, const std::string& slug, const std::string& version,
                     const std::string& integrity) {
    return "orikpkg-sig-v1\n" + owner + "/" + slug + "@" + version + "\n" + integrity;
}

// The signature with L (the group order) added to its scalar half: the same
// point equation, but not the canonical encoding.
std::string with_scalar_plus_order(std::string sig) {
    // The order is stored lowest byte first, as the scalar is in the second half of the signature.
    static const unsigned char order[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                            0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                            0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
    // Addition runs from the lowest byte up and hands on the carry: 0xff + 0xed is 0x1ec, so 0xec
    // is stored and 1 carried. A canonical scalar is below L and twice L fits in 32 bytes, so no
    // carry is left at the end.
    unsigned carry = 0;
    for (int i = 0; i < 32; ++i) {
        unsigned sum = static_cast<unsigned char>(sig[32 + i]) + order[i] + carry;
        sig[32 + i] = static_cast<char>(sum & 0xff);
        carry = sum >> 8;
    }
    return sig;
}

// The tests sign and compare this value as text; no tarball is hashed to get it.
const std::string kIntegrity = "sha256-ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

TEST(VerifySignature, GenuineAndTamperedSignatures) {
    TestKey key, other;
    const std::string sig = key.sign(message("acme", "tool", "1.2.0", kIntegrity));
    const std::string raw = b64(key.raw_public());
    const std::string spki = b64(key.spki_public());
    std::string spki_junk_prefix = key.spki_public();
    // Replaces the 12 bytes in front of the key with 0xa0 to 0xab. The length stays 44 and the key
    // bytes are untouched.
    for (int i = 0; i < 12; ++i) spki_junk_prefix[static_cast<std::size_t>(i)] = static_cast<char>(0xa0 + i);
    std::string flipped = sig;
    // Byte 10 lies in the first 32 bytes of the signature, the encoded point; the non-canonical
    // case below covers the scalar half.
    flipped[10] = static_cast<char>(flipped[10] ^ 0x01);
    const std::string sig64 = b64(sig);
    // 32 bytes encode to 44 characters ending in a single =, so stripping it leaves 43, which is
    // not a multiple of four.
    std::string unpadded_key = raw;
    while (unpadded_key.back() == '=') unpadded_key.pop_back();

    struct Case {
        const char* what;
        std::string owner, slug, version, integrity, signature, public_key;
        bool valid;
    };
    // Each rejected row differs from the first in one field, so a wrong acceptance points at the
    // field that was not checked. A 44-byte key is accepted whatever its prefix holds. Base64 is
    // read strictly, so missing padding or a line break is refused, and malformed or empty input
    // gives false instead of an exception.
    const std::vector<Case> cases = {
        {"raw 32-byte key", "acme", "tool", "1.2.0", kIntegrity, sig64, raw, true},
        {"SubjectPublicKeyInfo key", "acme", "tool", "1.2.0", kIntegrity, sig64, spki, true},
        {"44-byte key with an arbitrary prefix", "acme", "tool", "1.2.0", kIntegrity, sig64, b64(spki_junk_prefix),
         true},
        {"other owner", "acme2", "tool", "1.2.0", kIntegrity, sig64, raw, false},
        {"other slug", "acme", "tool2", "1.2.0", kIntegrity, sig64, raw, false},
        {"other version", "acme", "tool", "1.2.1", kIntegrity, sig64, raw, false},
        {"other integrity", "acme", "tool", "1.2.0", "sha256-" + std::string(64, '0'), sig64, raw, false},
        {"case matters", "ACME", "tool", "1.2.0", kIntegrity, sig64, raw, false},
        {"flipped signature bit", "acme", "tool", "1.2.0", kIntegrity, b64(flipped), raw, false},
        {"non-canonical scalar", "acme", "tool", "1.2.0", kIntegrity, b64(with_scalar_plus_order(sig)), raw, false},
        {"other key", "acme", "tool", "1.2.0", kIntegrity, sig64, b64(other.raw_public()), false},
        {"key without padding", "acme", "tool", "1.2.0", kIntegrity, sig64, unpadded_key, false},
        {"signature with a line break", "acme", "tool", "1.2.0", kIntegrity,
         sig64.substr(0, 40) + "\n" + sig64.substr(40), raw, false},
        {"31-byte key", "acme", "tool", "1.2.0", kIntegrity, sig64, b64(key.raw_public().substr(1)), false},
        {"63-byte signature", "acme", "tool", "1.2.0", kIntegrity, b64(sig.substr(0, 63)), raw, false},
        {"not Base64", "acme", "tool", "1.2.0", kIntegrity, "!!!!", raw, false},
        {"empty owner", "", "tool", "1.2.0", kIntegrity, sig64, raw, false},
        {"empty integrity", "acme", "tool", "1.2.0", "", sig64, raw, false},
        {"empty signature", "acme", "tool", "1.2.0", kIntegrity, "", raw, false},
        {"empty key", "acme", "tool", "1.2.0", kIntegrity, sig64, "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(verify_signature(c.owner, c.slug, c.version, c.integrity, c.signature, c.public_key), c.valid)
            << c.what;
}

TEST(VerifySignature, EmptyOwnerFailsEvenWhenSignedButEmptySlugAndVersionAreSigned) {
    TestKey key;
    const std::string raw = b64(key.raw_public());
    // This signature covers the empty owner itself, so the refusal must come from a rule about the
    // owner. In the table above, a plain mismatch would explain it as well.
    EXPECT_FALSE(verify_signature("", "tool", "1.0.0", kIntegrity, b64(key.sign(message("", "tool", "1.0.0", kIntegrity))),
                                  raw));
    EXPECT_TRUE(verify_signature("acme", "", "", kIntegrity, b64(key.sign(message("acme", "", "", kIntegrity))), raw));
}

// Pins in a cache directory the test holds open, as a command holds its prefix's.
class RegistryKeyPins : public ::testing::Test {
protected:
    // The directory has to exist before it can be opened, and the descriptor then stays open for
    // the whole test.
    void SetUp() override {
        fs::create_directories(dir_ / ".cache");
        cache_ = open_dir(dir_ / ".cache");
    }
    fs::path pin_file() const { return dir_ / ".cache" / "registry-keys.json"; }
    std::string pins_text() const { return read_file(pin_file()); }
    void write_pins(const std::string& text) const { dir_.write(".cache/registry-keys.json", text); }
    std::optional<RegistryKey> resolve(const std::string& registry, const std::optional<RegistryKey>& fetched) const {
        // The descriptor is lent and stays owned by the fixture. The path goes along with it and
        // is what error messages show.
        return resolve_registry_key(PinFile{cache_.get(), pin_file()}, registry, fetched);
    }

    // Members are destroyed in reverse order, so the descriptor is closed before the directory
    // object goes.
    TempDir dir_;
    UniqueFd cache_;
};

const std::string kRegistry = "https://registry.example";
// The first two keys share an id but not the key text, while the third has an id of its own. This
// separates a match by id from a match by content.
const RegistryKey kKey1{"k1", "AAAA"};
const RegistryKey kKey1Rotated{"k1", "BBBB"};
const RegistryKey kKey2{"k2", "CCCC"};

TEST_F(RegistryKeyPins, TrustOnFirstUseTable) {
    using OptKey = std::optional<RegistryKey>;
    struct Case {
        const char* what;
        std::optional<std::string> pins;  // file content before; nullopt: no file
        OptKey fetched;
        OptKey result;
        std::optional<std::string> pins_after;  // nullopt: no file
    };
    // The table compares the file byte for byte, so the two-space indent and the missing final
    // newline are part of what is checked.
    const std::string pinned = "{\n  \"https://registry.example\": {\n    \"key_id\": \"k1\",\n    \"public_key\": \"AAAA\"\n  }\n}";
    // A known key id returns the stored AAAA even when BBBB was fetched with it. A malformed file
    // counts as having no pin: a fetched key replaces it, but with nothing fetched it stays as it
    // was.
    const std::vector<Case> cases = {
        {"no pin, nothing fetched", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"first use pins the key", std::nullopt, kKey1, kKey1, pinned},
        {"pin, nothing fetched", pinned, std::nullopt, kKey1, pinned},
        {"same key id keeps the pinned public key", pinned, kKey1Rotated, kKey1, pinned},
        {"same key again leaves the file untouched", pinned, kKey1, kKey1, pinned},
        {"malformed file: array", "[]", kKey1, kKey1, pinned},
        {"malformed file: null", "null", kKey1, kKey1, pinned},
        {"malformed file: not JSON", "{\"https://registry.example\": ", kKey1, kKey1, pinned},
        {"malformed file, nothing fetched", "[]", std::nullopt, std::nullopt, "[]"},
    };
    for (const Case& c : cases) {
        // A pin left by the previous row would decide this one, so each row starts without a file.
        fs::remove(pin_file());
        if (c.pins) write_pins(*c.pins);
        OptKey got = resolve(kRegistry, c.fetched);
        EXPECT_EQ(got.has_value(), c.result.has_value()) << c.what;
        if (got && c.result) {
            EXPECT_EQ(got->key_id, c.result->key_id) << c.what;
            EXPECT_EQ(got->public_key, c.result->public_key) << c.what;
        }
        // An absent file reads as nullopt, so this one comparison covers both the missing file and
        // its exact content.
        EXPECT_EQ(try_read_file(pin_file()), c.pins_after) << c.what;
    }
}

TEST_F(RegistryKeyPins, ChangedKeyIsRefusedUntilThePinIsDeleted) {
    resolve(kRegistry, kKey1);
    std::string before = pins_text();
    try {
        resolve(kRegistry, kKey2);
        ADD_FAILURE() << "a changed key id must be refused";
    } catch (const Error& e) {
        EXPECT_EQ(e.text(), "registry signing key for https://registry.example changed (pinned k1, now k2). If this is "
                            "intentional, delete " + pin_file().string() + "; otherwise you may be under attack.");
    }
    // If the refusal had stored the new key, the next run would accept k2 without a word.
    EXPECT_EQ(pins_text(), before);
    // This does what the message tells the user to do. With no pin left, k2 counts as a first use
    // and is accepted.
    fs::remove(pin_file());
    auto got = resolve(kRegistry, kKey2);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->key_id, "k2");
}

TEST_F(RegistryKeyPins, RegistriesKeepSeparatePinsInOrder) {
    // The middle entry is malformed twice over: its key_id is a number and it has no public_key.
    write_pins(R"({"https://b.example": {"key_id": "b", "public_key": "BB", "note": "kept"},
                   "https://registry.example": {"key_id": 7},
                   "https://c.example": {"key_id": "c", "public_key": "CC"}})");
    // A malformed entry is replaced where it stands; other entries and members stay.
    ASSERT_TRUE(resolve(kRegistry, kKey1));
    // A base URL that extends another by a path is another registry.
    ASSERT_TRUE(resolve(kRegistry + "/sub", kKey2));
    Json pins = Json::parse(pins_text());
    std::vector<std::string> order;
    for (auto& [k, v] : pins.items()) order.push_back(k);
    // The expected order is not alphabetical, so it holds only if the file keeps insertion order:
    // the repaired entry stays second and the new registry goes to the end.
    EXPECT_EQ(order, (std::vector<std::string>{"https://b.example", kRegistry, "https://c.example", kRegistry + "/sub"}));
    EXPECT_EQ(pins["https://b.example"]["note"], "kept");
    EXPECT_EQ(pins[kRegistry]["key_id"], "k1");
    EXPECT_EQ(pins[kRegistry + "/sub"]["key_id"], "k2");
    // With nothing fetched, the key can come only from the rewritten file.
    EXPECT_EQ(resolve(kRegistry, std::nullopt)->key_id, "k1");
}

TEST_F(RegistryKeyPins, WriteFailureNamesThePinFile) {
    // A directory under the pin file's name cannot be overwritten by a file, and this holds for
    // root too, where a test based on permissions would not fail.
    fs::create_directories(pin_file());
    expect_error([&] { resolve(kRegistry, kKey1); }, "writing key pin " + pin_file().string() + ": Is a directory (os error 21)");
}

// A write that fails half-way (a full disk, here a file-size limit) must leave
// the earlier pins whole: a truncated file would read as "no pin" and the next
// run would trust whatever key it is shown.
TEST_F(RegistryKeyPins, FailedWriteKeepsEarlierPins) {
    Json pins = Json::object();
    // Twenty entries make the file much longer than the 256 bytes allowed below, so rewriting it
    // with one more cannot fit.
    for (int i = 0; i < 20; ++i) pins["https://r" + std::to_string(i) + ".example"] = {{"key_id", "k"}, {"public_key", "K"}};
    write_pins(dump_pretty(pins));
    std::string before = pins_text();
    // The size limit and the signal setting apply to a whole process, so they are set in a child
    // and the other tests keep their own.
    auto outcome = test::run_in_child([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        // With the signal ignored, a write past 256 bytes returns the error File too large instead
        // of ending the process, so the code under test gets to report it.
        rlimit limit{256, 256};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        try {
            resolve(kRegistry, kKey1);
        } catch (const Error& e) {
            // An exception cannot cross into the parent process, so the text travels over stderr
            // and the result through the exit code.
            std::fputs(e.text().c_str(), stderr);
            return 1;
        }
        return 0;
    });
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_EQ(outcome.err, "writing key pin " + pin_file().string() + ": File too large (os error 27)");
    EXPECT_EQ(pins_text(), before);
}

}  // namespace
}  // namespace orik::core::crypto
