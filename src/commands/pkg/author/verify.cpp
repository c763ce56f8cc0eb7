// `pkg verify <reference>`: a published version checked the way an installer
// checks it, without installing it. Every check runs; the result names each.
#include <fmt/format.h>

#include "commands/common.hpp"
#include "commands/pkg/author/author.hpp"
#include "commands/pkg/install/install.hpp"
#include "core/crypto.hpp"
#include "core/held_prefix.hpp"
#include "core/integrity.hpp"
#include "hints/catalog.hpp"
#include "output.hpp"
#include "util/error.hpp"
#include "util/json_read.hpp"
#include "util/sha256.hpp"

namespace orik::commands::pkg::author {
namespace {

// Tries the "owner" field first, then the part of "name" before its first slash: "acme/tool" gives
// "acme", a name without a slash gives nothing. Called only when the reference itself names no
// owner.
std::optional<std::string> owner_from_manifest(const Json& body) {
    if (auto owner = read::text(body, "owner")) return owner;
    std::string name = read::text(body, "name").value_or("");
    if (auto slash = name.find('/'); slash != std::string::npos) return name.substr(0, slash);
    return std::nullopt;
}

}  // namespace

// Fetches the registry key, then the manifest, then the tarball, and only then judges. A manifest
// or tarball that cannot be fetched ends the command before any check; from there on a failed
// check is recorded in a flag instead of stopping, so the result can show them side by side.
void verify(const std::string& reference, RavuClient& client) {
    common::SlugSpec spec = common::parse_slug_spec(reference);
    std::string segment = common::pkg_path_segment(spec.name);
    auto [ref_owner, slug] = common::split_ref(spec.name);

    // The pin is written into the prefix's cache, held from here on.
    core::state::HeldPrefix prefix;
    std::optional<core::crypto::RegistryKey> key = install::fetch_registry_key(client, prefix.pin_file());

    // "latest" has a route of its own without a version segment. A named version is
    // percent-encoded so that a slash in it cannot add a segment to the path.
    std::string manifest_path = spec.version == "latest"
                                    ? fmt::format("/api/packages/{}/manifest", segment)
                                    : fmt::format("/api/packages/{}/{}/manifest", segment,
                                                  common::percent_encode(spec.version));
    JsonResponse manifest = client.send_raw("GET", manifest_path);
    if (!common::succeeded(manifest.status)) output::emit_error(manifest.status, manifest.body);
    const Json& body = manifest.body;

    // The manifest's own version replaces "latest" here. The tarball address and the signature
    // check below both need the concrete version, so that they speak of the same release.
    std::string version = read::text(body, "version").value_or(spec.version);
    // A missing integrity or signature becomes an empty string, which the checks below count as
    // failed.
    std::string expected = read::text(body, "integrity").value_or("");
    std::string signature = read::text(body, "signature").value_or("");
    std::optional<std::string> key_id = read::text(body, "signing_key_id");
    std::optional<std::string> owner = ref_owner ? ref_owner : owner_from_manifest(body);

    // Only its digest is needed: the tarball is hashed as it arrives, never held.
    Sha256 hash;
    // Each piece goes into the hash in order of arrival, so the digest may be finished only after
    // this call returns and the status has been checked.
    BytesResponse tarball = client.get_streamed(
        fmt::format("/api/packages/{}/{}/tarball?platform=linux", segment, common::percent_encode(version)),
        TARBALL_CAP, [&](std::string_view piece) { hash.update(piece); });
    if (!common::succeeded(tarball.status))
        bail("tarball download for {}/{}@{} (platform {}) returned HTTP {}{}", owner.value_or(""), slug, version,
             "linux", tarball.status,
             tarball.status == 404 ? " (a platform-specific package may not publish a tarball for this platform)" : "");

    std::string computed = core::integrity::sha256_finish(hash);
    // An empty expected digest never passes: a manifest that publishes none cannot be verified.
    bool integrity_ok = !expected.empty() && expected == computed;
    // The signature is checked over the published digest, not the computed one, so alone it says
    // nothing about the bytes received. With a changed tarball and an untouched manifest this is
    // true while integrity_ok is false; only both together tie the signature to the download. A
    // missing owner or key makes it false.
    bool signature_ok = owner && key &&
                        core::crypto::verify_signature(*owner, slug, version, expected, signature, key->public_key);
    // Only two known ids that differ fail this check. A manifest without an id passes, and so does
    // a missing key, which has already failed signature_ok.
    bool key_id_ok = !key_id || !key || *key_id == key->key_id;
    bool verified = integrity_ok && signature_ok && key_id_ok && !signature.empty();

    Hints hints = hints::catalog::from_success_body_with(body);
    if (!owner)
        hints.push_back(Hint::warn("OWNER_UNKNOWN", "could not determine the owner; pass an owner-qualified ref")
                            .with_cmd(fmt::format("orik-wiki pkg verify <owner>/{}@{}", slug, version)));
    if (!integrity_ok)
        hints.push_back(
            Hint::error("INTEGRITY_MISMATCH", "the downloaded tarball sha256 does not match the published integrity"));
    // An absent signature is a warning and one that is present but does not verify is an error; a
    // version gets at most one of the two hints, though either leaves it unverified.
    if (signature.empty())
        hints.push_back(Hint::warn("UNSIGNED", "this version carries no signature"));
    else if (!signature_ok)
        hints.push_back(Hint::error("SIGNATURE_INVALID",
                                    "the Ed25519 signature did not verify against the pinned registry key"));

    Json data = {{"package", fmt::format("{}/{}", owner.value_or(""), slug)},
                 {"version", version},
                 {"integrity", {{"expected", expected}, {"computed", computed}, {"ok", integrity_ok}}},
                 {"signature",
                  {{"present", !signature.empty()},
                   {"ok", signature_ok},
                   {"signing_key_id", key_id ? Json(*key_id) : Json()}}},
                 {"verified", verified}};
    // Both outcomes carry the same data and hints, so a failed verification still shows which
    // check failed.
    if (verified)
        output::emit(data, std::move(hints));
    else
        output::fail(data, hints);
}

}  // namespace orik::commands::pkg::author
