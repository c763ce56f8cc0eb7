// `pkg install` trust: unsigned releases, missing hashes, pinned signing keys.
#include <gtest/gtest.h>

#include "e2e/pkg/install_fixture.hpp"
#include "support/read_file.hpp"

namespace orik::test {
namespace {

namespace fs = std::filesystem;

// Runs `pkg install` on releases whose signature, hash or signing key has been withheld, and
// compares the exact refusal. Each test alters an entry or the key's answer before a run, then
// reads the error from the JSON on standard error. Runs within a test share the prefix and the
// environment, so their order matters: an override or a pinned key stays in force for the runs
// after it.
TEST_F(PkgInstall, UnsignedInstallsNeedTheOverride) {
    pkgs.serve_key();
    TestPackage p = lib_package();
    // Without an owner the package is known by its slug alone, which is why the error, the cache
    // file and the state all say "lib".
    p.owner = "";
    Json bare = pkgs.publish(p);
    bare.erase("owner");
    bare.erase("name");
    bare.erase("signature");
    bare.erase("integrity");
    pkgs.resolve_with(Json::array({bare}));
    RunResult r = env.run({"pkg", "install", "lib", "--json"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err_json()["data"]["error"],
              "refusing to install lib@1.0.0: no trusted integrity hash (pass --allow-unsigned to override)");

    env.set("ORIKPKG_ALLOW_UNSIGNED", "true");  // only "1" counts
    EXPECT_EQ(env.run({"pkg", "install", "lib"}).status, 1);
    env.set("ORIKPKG_ALLOW_UNSIGNED", "1");
    r = env.run({"pkg", "install", "lib", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Without an owner the package sits directly in the prefix.
    EXPECT_EQ(read_file(prefix / "lib" / "lib.txt"), "lib v1\n");
    EXPECT_TRUE(fs::exists(prefix / ".cache" / "lib-1.0.0.tgz"));
    EXPECT_EQ(Json::parse(state(".installed.json"))["lib"]["owner"], nullptr);
}

TEST_F(PkgInstall, ASignedReleaseWithoutAHashIsNotOfferedAnOverrideThatCannotWork) {
    pkgs.serve_key();
    pkgs.serve_tarball(lib_entry);
    Json signed_entry = lib_entry;
    // The signature stays and only the hash goes, so this release claims to be signed but gives
    // nothing to compare the download with.
    signed_entry.erase("integrity");
    pkgs.resolve_with(Json::array({signed_entry}));
    RunResult r = env.run({"pkg", "install", "acme/lib", "--json"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err_json()["data"]["error"], "refusing to install acme/lib@1.0.0: no trusted integrity hash");
    // The override indeed only moves the refusal to the signature check.
    env.set("ORIKPKG_ALLOW_UNSIGNED", "1");
    r = env.run({"pkg", "install", "acme/lib", "--json"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err_json()["data"]["error"], "signature verification FAILED for acme/lib@1.0.0: refusing to install");
}

TEST_F(PkgInstall, TheSigningKeyComesFromThePinWhenTheRegistryGivesNone) {
    serve_both();
    // No pin and no usable key: nothing can be verified.
    registry.on("GET", "/api/signing-key", Reply::json(404, {{"error", "not found"}}));
    RunResult r = env.run({"pkg", "install", "acme/app", "--json"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err_json()["data"]["error"],
              "cannot verify acme/lib@1.0.0: registry signing key unavailable (pass --allow-unsigned to override)");
    // acme/lib is the first in install order, so the run ends before anything is recorded or
    // pinned.
    EXPECT_EQ(state(".installed.json"), "<missing>");
    EXPECT_EQ(state(".cache/registry-keys.json"), "<missing>");

    // Once pinned, an answer without "public_key" leaves the pin in charge.
    pkgs.serve_key();
    install_both();
    std::string pins = state(".cache/registry-keys.json");
    registry.on("GET", "/api/signing-key", Reply::json(200, {{"key_id", "test-key-1"}}));
    // A new version is needed here: 2.1.0 is already installed, and reinstalling it would download
    // nothing that has to be verified.
    pkgs.resolve_with(Json::array({lib_entry, pkgs.publish(app_package("2.2.0"))}));
    r = env.run({"pkg", "install", "acme/app", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Json::parse(state(".installed.json"))["acme/app"]["version"], "2.2.0");
    // The incomplete answer must not rewrite the pin, even though it names the same key_id.
    EXPECT_EQ(state(".cache/registry-keys.json"), pins);
}

}  // namespace
}  // namespace orik::test
