// Reading a resolve entry, and downloading and checking its tarball.
#include "commands/pkg/install/fetched.hpp"

#include "core/crypto.hpp"
#include "core/integrity.hpp"
#include "core/state.hpp"
#include "util/json_read.hpp"
#include "util/sha256.hpp"
#include "util/write_all.hpp"

namespace orik::commands::pkg::install {

namespace fs = std::filesystem;

using read::flag;
using read::member;
using read::text_or;

// Turns a resolve entry into plain values and downloads the tarball it names into a file that is
// handed back only once it has passed its checks. The bytes received go to the file and to a
// running hash at once; the finished hash is compared with the entry's integrity string, and the
// signature is then checked with the run's key, which must have been fetched before. A failure at
// any step throws and drops the file. Putting the tarball at its cache name is left to the caller.
Entry read_entry(const Json& e) {
    Entry x;
    x.slug = text_or(e, "slug");
    x.owner = read::text(e, "owner");
    x.version = text_or(e, "version");
    x.type = text_or(e, "type");
    x.tarball = text_or(e, "tarball");
    x.integrity = text_or(e, "integrity");
    x.signature = text_or(e, "signature");
    x.signing_key_id = read::text(e, "signing_key_id");
    x.needs_sudo = flag(e, "needs_sudo");
    // Where one of these four is not found the default of Entry stays: an empty object for the
    // dependencies, null for the others.
    if (const Json* s = member(e, "scripts")) x.scripts = *s;
    if (const Json* d = member(e, "dependencies")) x.dependencies = *d;
    if (const Json* v = member(e, "org_id")) x.org_id = *v;
    if (const Json* v = member(e, "org_name")) x.org_name = *v;
    x.dev = flag(e, "dev");
    x.optional = flag(e, "optional");
    // Without a name of its own the entry is called by its parts: owner "acme" and slug "tool"
    // give "acme/tool", no owner gives "tool".
    if (auto n = read::text(e, "name")) x.name = *n;
    else if (x.owner) x.name = *x.owner + "/" + x.slug;
    else x.name = x.slug;
    return x;
}

Fetched::Fetched(int cache, const fs::path& cache_shown, std::string name)
    : file_(cache, cache_shown, std::move(name), core::state::kFetchedTag) {
    file_.create(std::nullopt);
}

std::unique_ptr<Fetched> fetch_checked(Run& run, const Entry& x) {
    const Opts& opts = run.opts;
    const std::optional<core::crypto::RegistryKey>& key = run.key;

    // Made before the request is sent, since the pieces are written to it as they arrive.
    auto tarball = with_context(fmt::format("{}@{}: saving the tarball", x.name, x.version), [&] {
        return run.prefix.in_cache([&] {
            return std::make_unique<Fetched>(run.prefix.cache(), run.prefix.cache_path(),
                                             core::state::cached_tarball_name(x.owner, x.slug, x.version));
        });
    });
    Sha256 hash;
    // Hashing and writing the same piece in one pass makes the hash cover what was written, with
    // no second reading of the file.
    BytesResponse download = run.client.get_streamed(x.tarball, TARBALL_CAP, [&](std::string_view piece) {
        hash.update(piece);
        write_all(tarball->fd(), piece);
    });
    if (!succeeded(download.status))
        bail("download failed for {}@{}: HTTP {}", x.name, x.version, download.status);

    tarball->integrity = core::integrity::sha256_finish(hash);
    const std::string& computed = tarball->integrity;
    if (!x.integrity.empty()) {
        // A hash that differs is refused whatever the options say; allow_unsigned only excuses one
        // that is absent.
        if (x.integrity != computed)
            bail("integrity check failed for {}@{}: expected {}, got {}", x.name, x.version, x.integrity, computed);
    } else if (!opts.allow_unsigned) {
        // A signed release is checked against the hash it lacks, so the
        // override would only trade this refusal for a failed signature check.
        const bool signed_release = x.owner && !x.signature.empty() && key;
        bail("refusing to install {}@{}: no trusted integrity hash{}", x.name, x.version,
             signed_release ? "" : " (pass --allow-unsigned to override)");
    }

    bool check_signature = true;
    // Called for an absent owner, signature or key. With allow_unsigned it turns the signature
    // check off, else it throws. A release that has all three is still checked with the option
    // set, and a bad signature still refuses it.
    auto missing = [&](const std::string& message) {
        if (!opts.allow_unsigned) throw Error(message);
        check_signature = false;
    };
    if (!x.owner)
        missing(fmt::format("cannot verify {}@{}: no owner to bind a signature to (pass --allow-unsigned to override)",
                            x.name, x.version));
    else if (x.signature.empty())
        missing(fmt::format("refusing to install {}@{}: release is not signed (pass --allow-unsigned to override)",
                            x.name, x.version));
    else if (!key)
        missing(fmt::format(
            "cannot verify {}@{}: registry signing key unavailable (pass --allow-unsigned to override)", x.name,
            x.version));
    if (check_signature) {
        // Past the three cases above the owner and the key are both set, so they can be
        // dereferenced. An entry that names no key id skips this comparison and goes straight to
        // the verification.
        if (x.signing_key_id && *x.signing_key_id != key->key_id)
            bail("signing-key mismatch for {}@{}: signed by {}, pinned key is {}", x.name, x.version,
                 *x.signing_key_id, key->key_id);
        // The signature is checked against the registry's integrity string, not the computed one;
        // the comparison above, which found the two equal, is what ties it to the downloaded
        // bytes.
        if (!core::crypto::verify_signature(*x.owner, x.slug, x.version, x.integrity, x.signature, key->public_key))
            bail("signature verification FAILED for {}@{}: refusing to install", x.name, x.version);
    }
    return tarball;
}

}  // namespace orik::commands::pkg::install
