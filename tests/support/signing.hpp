#pragma once
// A throw-away Ed25519 key that signs packages the way the registry does.
#include <memory>
#include <string>

namespace orik::test {

class TestSigningKey {
public:
    explicit TestSigningKey(std::string key_id = "test-key-1");
    ~TestSigningKey();
    TestSigningKey(const TestSigningKey&) = delete;
    TestSigningKey& operator=(const TestSigningKey&) = delete;

    const std::string& key_id() const { return key_id_; }
    // The raw 32-byte public key in standard padded Base64.
    std::string public_key_base64() const;
    // Base64 signature of "orikpkg-sig-v1\n<owner>/<slug>@<version>\n<integrity>".
    std::string sign(const std::string& owner, const std::string& slug, const std::string& version,
                     const std::string& integrity) const;

private:
    std::string key_id_;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

std::string base64_encode(const std::string& bytes);

}  // namespace orik::test
