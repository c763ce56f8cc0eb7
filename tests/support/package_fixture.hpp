#pragma once
// Packages served by the fake registry: tarballs built with the system tar,
// signed resolve entries, the signing-key route and the resolve route.
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/fake_registry.hpp"
#include "support/signing.hpp"
#include "util/json.hpp"

namespace orik::test {

struct TestPackage {
    std::string owner = "acme";
    std::string slug = "tool";
    std::string version = "1.0.0";
    std::string type = "app";
    std::map<std::string, std::string> files = {{"README.md", "# tool\n"}};
    std::vector<std::pair<std::string, std::string>> symlinks;  // (member, target)
    std::map<std::string, std::string> executables;             // files with mode 0755
    Json scripts;                                               // {"install": "...", ...} or null
    Json dependencies = Json::object();
    bool needs_sudo = false;
    bool optional = false;
    // The top directory shipped open to all (mode 0777): under umask 000
    // the module directory is placed so.
    bool top_open_to_all = false;
};

// A gzip-compressed tarball of the files (members "./<path>"), built by tar.
std::string build_tarball(const TestPackage& pkg);

class PackageFixture {
public:
    explicit PackageFixture(FakeRegistry& registry);

    TestSigningKey key;

    // Serves the package's tarball and returns its signed resolve entry.
    Json publish(const TestPackage& pkg);
    // Serves these exact tarball bytes for the package.
    Json publish_bytes(const TestPackage& pkg, const std::string& tarball);
    // The signed resolve entry alone, for a run that must never fetch the
    // tarball; serve_tarball() serves it later if one does.
    Json sign(const TestPackage& pkg);
    void serve_tarball(const Json& entry);
    // GET /api/signing-key answers with `key`.
    void serve_key();
    // POST /api/packages/resolve answers {"resolved": entries}.
    void resolve_with(const Json& entries);

    static std::string tarball_path(const TestPackage& pkg);
    // The tarball bytes made for a resolve entry.
    const std::string& bytes_of(const Json& entry) const;

private:
    Json sign_bytes(const TestPackage& pkg, const std::string& tarball);

    FakeRegistry& registry_;
    std::map<std::string, std::string> tarballs_;  // by tarball path
};

}  // namespace orik::test
