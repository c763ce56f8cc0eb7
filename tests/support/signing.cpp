/*
 * Makes an Ed25519 key per object and signs package identities with it through OpenSSL. Keys and
 * signatures leave as Base64 by way of base64_encode(), and an OpenSSL failure in the key class
 * becomes a runtime_error after its context is freed.
 */
#include "support/signing.hpp"

#include <openssl/evp.h>

#include <stdexcept>
#include <vector>

namespace orik::test {

// Keeps OpenSSL out of the header. The key is owned here and freed by ~TestSigningKey.
struct TestSigningKey::Impl {
    EVP_PKEY* key = nullptr;
};

std::string base64_encode(const std::string& bytes) {
    // Four characters for each three bytes begun, plus the NUL that EVP_EncodeBlock writes: 32
    // bytes need 44 + 1. The returned count leaves the NUL out.
    std::vector<unsigned char> out(4 * ((bytes.size() + 2) / 3) + 1);
    int n = EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                            static_cast<int>(bytes.size()));
    return std::string(reinterpret_cast<char*>(out.data()), static_cast<std::size_t>(n));
}

TestSigningKey::TestSigningKey(std::string key_id) : key_id_(std::move(key_id)), impl_(std::make_unique<Impl>()) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    if (!ctx || EVP_PKEY_keygen_init(ctx) <= 0 || EVP_PKEY_keygen(ctx, &impl_->key) <= 0) {
        // A throwing constructor runs no destructor, so the context is freed here; freeing null
        // does nothing.
        EVP_PKEY_CTX_free(ctx);
        throw std::runtime_error("Ed25519 key generation failed");
    }
    EVP_PKEY_CTX_free(ctx);
}

TestSigningKey::~TestSigningKey() { EVP_PKEY_free(impl_->key); }

std::string TestSigningKey::public_key_base64() const {
    unsigned char raw[32];
    std::size_t len = sizeof raw;
    if (EVP_PKEY_get_raw_public_key(impl_->key, raw, &len) <= 0) throw std::runtime_error("no public key");
    return base64_encode(std::string(reinterpret_cast<char*>(raw), len));
}

std::string TestSigningKey::sign(const std::string& owner, const std::string& slug, const std::string& version,
                                 const std::string& integrity) const {
    // The exact bytes matter: no newline follows the integrity, and any change makes the signature
    // differ.
    std::string message = "orikpkg-sig-v1\n" + owner + "/" + slug + "@" + version + "\n" + integrity;
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    unsigned char sig[64];
    std::size_t len = sizeof sig;
    // Ed25519 takes no separate digest, hence the null, and signs the message in one call. `len`
    // goes in as the buffer's size and comes back as the signature's.
    bool ok = md && EVP_DigestSignInit(md, nullptr, nullptr, nullptr, impl_->key) > 0 &&
              EVP_DigestSign(md, sig, &len, reinterpret_cast<const unsigned char*>(message.data()), message.size()) > 0;
    EVP_MD_CTX_free(md);
    if (!ok) throw std::runtime_error("Ed25519 signing failed");
    return base64_encode(std::string(reinterpret_cast<char*>(sig), len));
}

}  // namespace orik::test
