// `pkg verify` end to end: a published version checked for integrity,
// signature and key id against a key pinned under a temporary prefix.
#include <gtest/gtest.h>

#include "core/integrity.hpp"
#include "e2e/pkg/author_fixture.hpp"
#include "support/hint_json.hpp"
#include "support/install_prefix.hpp"
#include "support/read_file.hpp"
#include "support/signing.hpp"

namespace orik::test {
namespace {

namespace fs = std::filesystem;

// Publishes one tarball, manifest and signing key on a fake registry, runs the command as a user
// would, and reads back its exit status and JSON. Each test changes one of those three answers, so
// a difference in the result comes from that change. These bytes are what the tarball route
// serves, and their SHA-256 is the "good" integrity the manifests carry. A later `registry.on` for
// the same route takes over from the earlier one, and the tests rely on that to swap answers
// between runs.
const std::string kBytes = "the published tarball bytes";

class PkgVerify : public AuthorTest {
protected:
    // The id must stay "key-1", because `manifest` writes that text into "signing_key_id" and the
    // expected data repeats it.
    TestSigningKey key{"key-1"};
    fs::path prefix;

    // The key is served before any test body runs, so a test that wants another key, or none,
    // replaces this answer before its own run.
    void SetUp() override {
        AuthorTest::SetUp();
        prefix = use_install_prefix(env, env.home() / "prefix");
        serve_key(key);
    }

    // The route is fixed to 1.0.0, the version `manifest` states. Tests of other versions or of a
    // bare slug register their own tarball route.
    void serve_tarball() {
        registry.on("GET", "/api/packages/alice/tool/1.0.0/tarball", Reply::text(200, kBytes, "application/gzip"));
    }

    void serve_key(const TestSigningKey& k) {
        registry.on("GET", "/api/signing-key", Reply::json(200, {{"key_id", k.key_id()}, {"public_key", k.public_key_base64()}}));
    }

    // The manifest the registry serves for alice/tool@1.0.0, signed over `integrity`.
    Json manifest(const std::string& integrity) const {
        // The signature covers owner, slug, version and integrity together. Changing one of those
        // members in the returned body without signing again gives a manifest whose signature no
        // longer fits, which several tests use.
        return {{"owner", "alice"},
                {"version", "1.0.0"},
                {"integrity", integrity},
                {"signature", key.sign("alice", "tool", "1.0.0", integrity)},
                {"signing_key_id", "key-1"}};
    }

    void serve_manifest(const Json& body, const std::string& path = "/api/packages/alice/tool/manifest") {
        registry.on("GET", path, Reply::json(200, body));
    }
};

TEST_F(PkgVerify, Outcomes) {
    serve_tarball();
    std::string good = core::integrity::sha256_bytes(kBytes);
    // Starting from a valid manifest and removing or changing one member keeps the other checks
    // passing, so each case shows the effect of one defect.
    Json unsigned_body = manifest(good);
    unsigned_body.erase("signature");
    Json other_key = manifest(good);
    other_key["signing_key_id"] = "key-2";
    // This manifest is signed over the hash of "other bytes", so its signature is valid while the
    // served tarball hashes to something else: integrity fails and the signature holds.
    Json tampered = manifest(core::integrity::sha256_bytes("other bytes"));
    Json no_integrity = manifest(good);
    // Without an integrity value there is nothing to compare the computed hash with, and the
    // signed text cannot be rebuilt, so both checks fail and two hints are expected.
    no_integrity.erase("integrity");
    struct Case {
        std::string name;
        Json body;
        bool verified;
        std::vector<std::string> hint_codes;
        bool integrity_ok, signature_ok;
    };
    // `verified` is more than the two checks joined: in the differing key id case both are true,
    // yet the result is not verified and no hint explains it.
    const std::vector<Case> cases = {
        {"signed and intact", manifest(good), true, {}, true, true},
        {"unsigned", unsigned_body, false, {"UNSIGNED"}, true, false},
        {"tampered tarball", tampered, false, {"INTEGRITY_MISMATCH"}, false, true},
        {"key id differs, no hint of its own", other_key, false, {}, true, true},
        {"no integrity", no_integrity, false, {"INTEGRITY_MISMATCH", "SIGNATURE_INVALID"}, false, false},
    };
    for (const Case& c : cases) {
        serve_manifest(c.body);
        RunResult r = env.run({"pkg", "verify", "alice/tool", "--json"});
        EXPECT_EQ(r.status, c.verified ? 0 : 1) << c.name;
        // The JSON answer moves with the outcome, to standard output when verified and to standard
        // error when not, so the right stream has to be parsed.
        Json env_out = c.verified ? r.out_json() : r.err_json();
        EXPECT_EQ(env_out["status"], c.verified ? "ok" : "error") << c.name;
        Json data = env_out["data"];
        EXPECT_EQ(data["package"], "alice/tool") << c.name;
        // The computed hash describes the served tarball and stays the same in every case, even
        // when the manifest states another hash or none.
        EXPECT_EQ(data["integrity"]["computed"], good) << c.name;
        EXPECT_EQ(data["integrity"]["ok"], c.integrity_ok) << c.name;
        EXPECT_EQ(data["signature"]["present"], c.body.contains("signature")) << c.name;
        EXPECT_EQ(data["signature"]["ok"], c.signature_ok) << c.name;
        EXPECT_EQ(data["verified"], c.verified) << c.name;
        // "hints" may be absent, so an empty array stands in and compares equal to a case that
        // expects no codes.
        EXPECT_EQ(codes(env_out.value("hints", Json::array())), c.hint_codes) << c.name;
    }
    // The data in full, keys in order, for the first case.
    serve_manifest(manifest(good), "/api/packages/alice/tool/1.0.0/manifest");
    // The loop above asked for the unversioned manifest in each run. Without clearing those
    // records the last check, that a versioned reference never asks for it, would fail.
    registry.clear_requests();
    RunResult ok = env.run({"pkg", "verify", "alice/tool@1.0.0", "--json"});
    ASSERT_EQ(ok.status, 0) << ok.err;
    EXPECT_EQ(ok.out_json()["data"].dump(),
              Json({{"package", "alice/tool"},
                    {"version", "1.0.0"},
                    {"integrity", {{"expected", good}, {"computed", good}, {"ok", true}}},
                    {"signature", {{"present", true}, {"ok", true}, {"signing_key_id", "key-1"}}},
                    {"verified", true}})
                  .dump());
    EXPECT_TRUE(registry.requests_to("GET", "/api/packages/alice/tool/manifest").empty());
}

TEST_F(PkgVerify, VersionedManifestPathAndOwnerFallbacks) {
    std::string good = core::integrity::sha256_bytes(kBytes);
    Json body = manifest(good);
    // Only the stated version changes; the signature was made over 1.0.0 and stays as it was.
    body["version"] = "1.2.0-beta.1";
    serve_manifest(body, "/api/packages/alice/tool/1.2.0-beta.1/manifest");
    registry.on("GET", "/api/packages/alice/tool/1.2.0-beta.1/tarball", Reply::text(200, kBytes));
    RunResult versioned = env.run({"pkg", "verify", "alice/tool@1.2.0-beta.1", "--json"});
    EXPECT_EQ(versioned.status, 1) << "signed over 1.0.0, so the signature fails";
    auto tar = registry.requests_to("GET", "/api/packages/alice/tool/1.2.0-beta.1/tarball");
    ASSERT_EQ(tar.size(), 1u);
    // The route was registered without a query, but the recorded target shows the platform that
    // the command adds to the tarball request.
    EXPECT_EQ(tar[0].target, "/api/packages/alice/tool/1.2.0-beta.1/tarball?platform=linux");

    // A bare slug: the owner comes from "name", else it stays unknown.
    registry.on("GET", "/api/packages/tool/1.0.0/tarball", Reply::text(200, kBytes));
    Json named = manifest(good);
    named.erase("owner");
    // The owner half of "alice/tool" is the one the signature was made for, so verification
    // succeeds although the command was given only `tool`.
    named["name"] = "alice/tool";
    serve_manifest(named, "/api/packages/tool/manifest");
    RunResult by_name = env.run({"pkg", "verify", "tool", "--json"});
    EXPECT_EQ(by_name.status, 0) << by_name.err;
    EXPECT_EQ(by_name.out_json()["data"]["package"], "alice/tool");

    Json anonymous = manifest(good);
    anonymous.erase("owner");
    serve_manifest(anonymous, "/api/packages/tool/manifest");
    RunResult unknown = env.run({"pkg", "verify", "tool", "--json"});
    EXPECT_EQ(unknown.status, 1);
    Json err = unknown.err_json();
    // An unknown owner leaves the part before the slash empty. The signature was made for alice,
    // so it cannot match either, and its hint follows the one about the owner.
    EXPECT_EQ(err["data"]["package"], "/tool");
    EXPECT_EQ(err["data"]["signature"]["ok"], false);
    EXPECT_EQ(err["hints"][0], with_cmd(hint("warn", "OWNER_UNKNOWN",
                                             "could not determine the owner; pass an owner-qualified ref"),
                                        "orik-wiki pkg verify <owner>/tool@1.0.0"));
    EXPECT_EQ(codes(err["hints"]), (std::vector<std::string>{"OWNER_UNKNOWN", "SIGNATURE_INVALID"}));
}

TEST_F(PkgVerify, FailuresBeforeAResult) {
    std::string good = core::integrity::sha256_bytes(kBytes);
    // Manifest 404: the registry's own error envelope.
    registry.on("GET", "/api/packages/alice/tool/manifest", Reply::json(404, {{"error", "no such package"}}));
    RunResult missing = env.run({"pkg", "verify", "alice/tool", "--json"});
    EXPECT_EQ(missing.status, 1);
    // The registry's body is kept whole under "response" beside the HTTP status, rather than being
    // turned into a message.
    EXPECT_EQ(missing.err_json()["data"], (Json{{"http_status", 404}, {"response", {{"error", "no such package"}}}}));

    struct Case {
        int status;
        std::string error;
    };
    const std::vector<Case> cases = {
        {404, "tarball download for alice/tool@1.0.0 (platform linux) returned HTTP 404 (a platform-specific "
              "package may not publish a tarball for this platform)"},
        {500, "tarball download for alice/tool@1.0.0 (platform linux) returned HTTP 500"},
    };
    // This replaces the 404 manifest answer, so the runs below get as far as the tarball download.
    serve_manifest(manifest(good));
    for (const Case& c : cases) {
        registry.on("GET", "/api/packages/alice/tool/1.0.0/tarball", Reply::json(c.status, {{"error", "x"}}));
        RunResult r = env.run({"pkg", "verify", "alice/tool", "--json"});
        EXPECT_EQ(r.status, 1);
        // The message is built from the status and the coordinates; the body's "x" does not appear
        // in it. Only the 404 carries the remark about platforms.
        EXPECT_EQ(r.err_json()["data"]["error"], c.error);
    }
}

TEST_F(PkgVerify, APinnedKeyThatChangedEndsTheCommand) {
    serve_tarball();
    std::string good = core::integrity::sha256_bytes(kBytes);
    serve_manifest(manifest(good));
    // The first run pins key-1 under the prefix. It must succeed, or there would be no pin for the
    // second run to conflict with.
    ASSERT_EQ(env.run({"pkg", "verify", "alice/tool", "--json"}).status, 0);
    std::string pin = read_file(prefix / ".cache" / "registry-keys.json");

    TestSigningKey rotated{"key-2"};
    serve_key(rotated);
    registry.clear_requests();
    RunResult r = env.run({"pkg", "verify", "alice/tool", "--json"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err_json()["data"]["error"].get<std::string>().starts_with("registry signing key for "));
    // The key is compared with the pin before the manifest is asked for, so a changed key ends the
    // run early. The pin file must also keep its exact text, so the new key is not adopted by
    // failing.
    EXPECT_TRUE(registry.requests_to("GET", "/api/packages/alice/tool/manifest").empty());
    EXPECT_EQ(read_file(prefix / ".cache" / "registry-keys.json"), pin);
}

TEST_F(PkgVerify, NoKeyAtAllFailsEverySignedPackage) {
    serve_tarball();
    // No earlier run in this test has pinned a key, so there is nothing to fall back on. The
    // tarball still matches its hash, which is why the signature hint stands alone.
    registry.on("GET", "/api/signing-key", Reply::json(503, {{"error", "down"}}));
    serve_manifest(manifest(core::integrity::sha256_bytes(kBytes)));
    RunResult r = env.run({"pkg", "verify", "alice/tool", "--json"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(codes(r.err_json()["hints"]), (std::vector<std::string>{"SIGNATURE_INVALID"}));
}

// A tarball that never ends stops at the tarball cap instead of growing.
TEST_F(PkgVerify, ATarballThatNeverEndsStopsAtTheCap) {
    // 65536 bytes is the 64 KiB named in the expected message. The small cap lets the endless body
    // reach the limit quickly.
    env.set("ORIK_RAVU_TEST_BODY_CAP", "65536");
    serve_manifest(manifest(core::integrity::sha256_bytes(kBytes)));
    registry.on("GET", "/api/packages/alice/tool/1.0.0/tarball", Reply::endless_body());
    RunResult r = env.run({"pkg", "verify", "alice/tool", "--json"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err_json()["data"]["error"], "reading bytes from " + registry.url() +
                                                 "/api/packages/alice/tool/1.0.0/tarball?platform=linux: the answer "
                                                 "passed the 64 KiB cap for package tarballs");
}

}  // namespace
}  // namespace orik::test
