/*
 * Turns a package description into a tarball, a signed resolve entry and fake registry routes.
 * Signing and serving are separate steps: sign_bytes() hashes the bytes, signs the hash and stores
 * the bytes under their path, and serve_tarball() later finds them by the path in the entry.
 * publish() does both, while sign() leaves the route out.
 */
#include "support/package_fixture.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <stdexcept>

#include "access/process.hpp"
#include "core/integrity.hpp"
#include "support/read_file.hpp"
#include "support/temp_dir.hpp"

namespace orik::test {

std::string build_tarball(const TestPackage& pkg) {
    TempDir dir;
    std::filesystem::create_directories(dir / "pkg");
    for (const auto& [path, content] : pkg.files) dir.write("pkg/" + path, content);
    // chmod sets the mode exactly, whatever the umask was when the file was written.
    for (const auto& [path, content] : pkg.executables) ::chmod(dir.write("pkg/" + path, content).c_str(), 0755);
    for (const auto& [member, target] : pkg.symlinks) {
        // The link's parent directory may hold no other file, so it is made here. The target is
        // stored as given and need not exist.
        std::filesystem::create_directories((dir / ("pkg/" + member)).parent_path());
        std::filesystem::create_symlink(target, dir / ("pkg/" + member));
    }
    if (pkg.top_open_to_all) std::filesystem::permissions(dir / "pkg", std::filesystem::perms::all);
    // The archive lies beside pkg, not in it, so tar does not pack its own output.
    auto out = dir / "out.tgz";
    ProcessOptions quiet;
    quiet.capture_stdout = quiet.capture_stderr = true;
    // Packing "." puts the top directory itself in the archive, and with it the mode set for
    // top_open_to_all.
    auto r = run_process({"tar", "czf", out.string(), "-C", (dir / "pkg").string(), "."}, quiet);
    if (!r.success()) throw std::runtime_error("tar failed: " + r.err);
    return read_file(out);
}

PackageFixture::PackageFixture(FakeRegistry& registry) : registry_(registry) {}

std::string PackageFixture::tarball_path(const TestPackage& pkg) {
    return "/tarballs/" + pkg.owner + "/" + pkg.slug + "-" + pkg.version + ".tgz";
}

Json PackageFixture::publish(const TestPackage& pkg) { return publish_bytes(pkg, build_tarball(pkg)); }

Json PackageFixture::publish_bytes(const TestPackage& pkg, const std::string& tarball) {
    Json entry = sign_bytes(pkg, tarball);
    serve_tarball(entry);
    return entry;
}

Json PackageFixture::sign(const TestPackage& pkg) { return sign_bytes(pkg, build_tarball(pkg)); }

void PackageFixture::serve_tarball(const Json& entry) {
    registry_.on("GET", entry["tarball"].get<std::string>(), Reply::text(200, bytes_of(entry), "application/gzip"));
}

// The signature covers owner, slug, version and the hash of the bytes, so changing one of these in
// the returned entry leaves it with a signature made for other values.
Json PackageFixture::sign_bytes(const TestPackage& pkg, const std::string& tarball) {
    std::string integrity = core::integrity::sha256_bytes(tarball);
    // The key is the path, such as /tarballs/acme/tool-1.0.0.tgz. Signing the same owner, slug and
    // version again replaces the bytes, for earlier entries too.
    tarballs_[tarball_path(pkg)] = tarball;
    Json e = Json::object();
    e["name"] = pkg.owner + "/" + pkg.slug;
    e["owner"] = pkg.owner;
    e["slug"] = pkg.slug;
    e["version"] = pkg.version;
    e["type"] = pkg.type;
    e["tarball"] = tarball_path(pkg);
    e["integrity"] = integrity;
    e["signature"] = key.sign(pkg.owner, pkg.slug, pkg.version, integrity);
    e["signing_key_id"] = key.key_id();
    e["needs_sudo"] = pkg.needs_sudo;
    // A package without scripts has no such key at all, rather than a null.
    if (!pkg.scripts.is_null()) e["scripts"] = pkg.scripts;
    e["dependencies"] = pkg.dependencies;
    e["dev"] = false;
    e["optional"] = pkg.optional;
    return e;
}

const std::string& PackageFixture::bytes_of(const Json& entry) const {
    // at() throws for an entry whose path this fixture has not signed.
    return tarballs_.at(entry["tarball"].get<std::string>());
}

void PackageFixture::serve_key() {
    registry_.on("GET", "/api/signing-key",
                 Reply::json(200, Json{{"key_id", key.key_id()}, {"public_key", key.public_key_base64()}}));
}

void PackageFixture::resolve_with(const Json& entries) {
    registry_.on("POST", "/api/packages/resolve", Reply::json(200, Json{{"resolved", entries}}));
}

}  // namespace orik::test
