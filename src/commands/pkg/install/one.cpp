// Installing one resolved package: download, verify, cache, screen, unpack
// into a staging directory, move into place, run scripts, deliver skills and
// record it.
#include <unistd.h>

#include "commands/pkg/install/internal.hpp"
#include "util/json_read.hpp"
#include "commands/pkg/install/skills.hpp"
#include "core/archive_safety.hpp"
#include "core/integrity.hpp"
#include "core/state.hpp"
#include "output.hpp"
#include "util/archive_program.hpp"
#include "util/fs.hpp"
#include "util/sha256.hpp"
#include "util/utf8.hpp"
#include "util/write_all.hpp"
#include "util/write_below.hpp"

namespace orik::commands::pkg::install {

namespace fs = std::filesystem;

namespace {

// The members of a resolve entry the installer reads, with their defaults.
struct Entry {
    std::string name;
    std::string slug;
    std::optional<std::string> owner;
    std::string version;
    std::string type;
    std::string tarball;
    std::string integrity;
    std::string signature;
    std::optional<std::string> signing_key_id;
    bool needs_sudo = false;
    Json scripts;
    Json dependencies = Json::object();
    Json org_id;
    Json org_name;
    bool dev = false;
    bool optional = false;
};

using read::flag;
using read::member;
using read::text_or;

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
    if (const Json* s = member(e, "scripts")) x.scripts = *s;
    if (const Json* d = member(e, "dependencies")) x.dependencies = *d;
    if (const Json* v = member(e, "org_id")) x.org_id = *v;
    if (const Json* v = member(e, "org_name")) x.org_name = *v;
    x.dev = flag(e, "dev");
    x.optional = flag(e, "optional");
    if (auto n = read::text(e, "name")) x.name = *n;
    else if (x.owner) x.name = *x.owner + "/" + x.slug;
    else x.name = x.slug;
    return x;
}

// Owner, slug and version come from the registry and become directory and
// file names under the prefix (and the slug a skill directory): refuse any
// that could leave its own slot before anything touches the disk.
void check_coordinates(const Entry& x) {
    auto refuse = [&](std::string_view what, const std::string& value) {
        bail("refusing to install {}@{}: the registry sent an unsafe {} '{}'", x.name, x.version, what,
             utf8_lossy(value));
    };
    if (auto part = core::state::unsafe_module_part(x.owner, x.slug))
        refuse(*part, *part == "slug" ? x.slug : *x.owner);
    if (x.version == "." || x.version == ".." || x.version.find_first_of(std::string_view("/\0", 2)) != std::string::npos)
        refuse("version", x.version);
}

// The "delivered_skills" recorded for the package before this install.
std::vector<std::string> previously_delivered(const Json& installed, const std::string& name) {
    return read::strings(member(member(installed, name), "delivered_skills"));
}

// The members both records of a package start with.
Json record_head(const Entry& x) {
    Json rec = Json::object();
    rec["version"] = x.version;
    rec["type"] = x.type;
    rec["owner"] = x.owner ? Json(*x.owner) : Json(nullptr);
    rec["slug"] = x.slug;
    return rec;
}

// The installed state's record of a package installed now. `integrity` is
// the one computed from the downloaded bytes.
Json installed_record(const Entry& x, const std::string& integrity, const std::vector<std::string>& delivered_skills) {
    Json rec = record_head(x);
    rec["dependencies"] = x.dependencies;
    rec["needs_sudo"] = x.needs_sudo;
    rec["installedAt"] = core::state::now_iso8601();
    rec["integrity"] = integrity;
    rec["org_id"] = x.org_id;
    rec["org_name"] = x.org_name;
    rec["dev"] = x.dev;
    rec["optional"] = x.optional;
    rec["delivered_skills"] = delivered_skills;
    return rec;
}

// The lock file's record of an installed package.
Json lock_record(const Entry& x, const std::string& integrity) {
    Json rec = record_head(x);
    rec["integrity"] = integrity;
    rec["dependencies"] = x.dependencies;
    rec["tarball"] = x.tarball;
    rec["org_id"] = x.org_id;
    rec["dev"] = x.dev;
    rec["optional"] = x.optional;
    return rec;
}

// The installed state and the lock are two files written one after the
// other: a run killed (or failing) between them leaves the lock recording the
// previous versions, or no lock at all. Nothing would ever rewrite such a
// record on the same-version path, so it is rebuilt here from the installed
// entry when it does not name the installed version.
void align_lock_record(const Entry& x, Run& run) {
    if (!run.lock || !run.lock->packages.is_object()) return;
    if (const std::string* locked = run.lock->packages.version(x.name); locked && *locked == x.version) return;
    const Json* current = run.installed.find(x.name);
    if (!current || read::flag(*current, "linked")) return;
    run.lock->packages.put(x.name, lock_record(x, read::text(*current, "integrity").value_or(x.integrity)));
}

void add_hints(Run& run, const Hints& hints) { run.hints.insert(run.hints.end(), hints.begin(), hints.end()); }

std::string same_version(const Entry& x, Run& run) {
    fs::path module = core::state::module_dir_for(x.owner, x.slug);
    // Nothing is unpacked on this path, but a killed run may still have left
    // staging directories here that no later upgrade would ever clear.
    run.leftovers.sweep(module);
    align_lock_record(x, run);
    const fs::path& root = run.skills_root;
    bool all_present = true;
    for (const SkillUnit& unit : package_skill_units(module, x.type, x.slug))
        if (!path_exists(root / unit.name)) all_present = false;
    if (all_present) return x.name;

    SkillReconcile r =
        reconcile_package_skills(module, x.type, x.slug, root, previously_delivered(run.installed.json(), x.name));
    add_hints(run, skill_reconcile_hints(x.name, r));
    if (const Json* current = run.installed.find(x.name); current && current->is_object()) {
        Json record = *current;
        record["delivered_skills"] = r.delivered;
        run.installed.put(x.name, std::move(record));
    }
    return x.name;
}

void extract(const Entry& x, const fs::path& tarball, const fs::path& staging) {
    // Run as root, tar would otherwise restore the archive's owners and its
    // set-id and world-writable mode bits: a package could plant a set-uid
    // program or a file another user may change. Both tars know these flags.
    std::vector<std::string> argv{"tar", "xzf", tarball.string(), "-C", staging.string(), "--no-same-owner",
                                  "--no-same-permissions"};
    if (tar_is_gnu()) argv.push_back("--warning=no-unknown-keyword");
    bool ok = false;
    try {
        ok = run_archive_program(argv).success();
    } catch (const Error&) {
    }
    if (!ok) {
        remove_quietly(staging);
        bail("failed to extract tarball for {}@{}", x.name, x.version);
    }
}

// Component by component, so "/p/tool" does not contain "/p/toolbox".
bool starts_with(const fs::path& path, const fs::path& base) {
    auto p = path.begin();
    for (auto b = base.begin(); b != base.end(); ++b, ++p) {
        if (b->empty() && std::next(b) == base.end()) break;  // trailing separator
        if (p == path.end() || *p != *b) return false;
    }
    return true;
}

// The path with every link resolved. For a path that does not exist (a
// declared script the package lacks) the part that exists is resolved and the
// rest normalised, so a prefix reached through a link still contains it.
fs::path resolved(const fs::path& p) {
    std::error_code ec;
    fs::path c = fs::weakly_canonical(p, ec);
    return ec ? p : c;
}

void run_scripts(const Entry& x, const fs::path& module, bool allow_sudo) {
    // Scripts run by absolute path from the module directory, so a relative
    // prefix cannot make bash look for them a second time below it.
    fs::path module_abs = fs::absolute(module);
    for (const char* kind : {"install", "postinstall"}) {
        auto text = read::text(x.scripts, kind);
        if (!text) continue;
        if (x.needs_sudo && !allow_sudo) {
            output::note(fmt::format(
                "skipped {} {} script: needs root. Re-run with --allow-sudo (or ORIK_RAVU_ALLOW_SUDO=1).", x.name, kind));
            continue;
        }
        std::string rel = *text;
        while (rel.rfind("./", 0) == 0) rel.erase(0, 2);
        fs::path joined = module_abs / rel;
        fs::path module_side = resolved(module_abs);
        fs::path script_side = resolved(joined);
        if (!starts_with(script_side, module_side)) {
            remove_quietly(module);
            bail("{} script path '{}' escapes the module directory", kind, *text);
        }
        if (!path_exists(joined)) continue;
        try {
            run_script(joined, module_abs, x.needs_sudo);
        } catch (...) {
            remove_quietly(module);
            throw;
        }
    }
}

}  // namespace

std::string install_one(Run& run, const Json& raw) {
    Entry x = read_entry(raw);
    check_coordinates(x);

    std::optional<std::string> recorded_version;
    if (const std::string* current = run.installed.version(x.name)) {
        if (*current == x.version) return same_version(x, run);
        recorded_version = *current;
    }
    const Opts& opts = run.opts;
    const std::optional<core::crypto::RegistryKey>& key = run.key;

    if (x.tarball.empty()) bail("{}@{}: resolver returned no tarball URL", x.name, x.version);
    // Streamed beside its cache entry and put there only once every check
    // below has passed. Without waiting for the disk: install never reads the
    // copy back and the next download of the version replaces it.
    fs::path cached = core::state::cached_tarball_path(x.owner, x.slug, x.version);
    FileBelow tarball(cached.parent_path(), cached.filename());
    Sha256 hash;
    BytesResponse download = run.client.get_streamed(x.tarball, TARBALL_CAP, [&](std::string_view piece) {
        hash.update(piece);
        write_all(tarball.fd(), piece);
    });
    if (!succeeded(download.status))
        bail("download failed for {}@{}: HTTP {}", x.name, x.version, download.status);

    std::string computed = core::integrity::sha256_finish(hash);
    if (!x.integrity.empty()) {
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
        if (x.signing_key_id && *x.signing_key_id != key->key_id)
            bail("signing-key mismatch for {}@{}: signed by {}, pinned key is {}", x.name, x.version,
                 *x.signing_key_id, key->key_id);
        if (!core::crypto::verify_signature(*x.owner, x.slug, x.version, x.integrity, x.signature, key->public_key))
            bail("signature verification FAILED for {}@{}: refusing to install", x.name, x.version);
    }

    tarball.commit();
    core::archive_safety::assert_safe_archive(cached);

    fs::path module = core::state::module_dir_for(x.owner, x.slug);
    run.make_dirs(module.parent_path());
    run.leftovers.sweep(module);
    fs::path staging = tmp_dir_for(module);
    remove_quietly(staging);
    create_dirs(staging);
    extract(x, cached, staging);
    std::optional<fs::path> aside;
    try {
        aside = move_into_place(staging, module, recorded_version);
    } catch (const Error& e) {
        bail("failed to install {}@{}: {}", x.name, x.version, e.text());
    }

    SkillReconcile r;
    try {
        if (!opts.ignore_scripts) run_scripts(x, module, opts.allow_sudo);
        r = reconcile_package_skills(module, x.type, x.slug, run.skills_root,
                                     previously_delivered(run.installed.json(), x.name));
    } catch (...) {
        // The state keeps recording the previous version: so does the disk.
        if (aside) put_back({module, *aside});
        throw;
    }
    if (aside) run.replaced.push_back({module, *aside});
    Hints h = skill_reconcile_hints(x.name, r);

    run.installed.put(x.name, installed_record(x, computed, r.delivered));
    if (run.lock) run.lock->packages.put(x.name, lock_record(x, computed));
    add_hints(run, h);
    return x.name;
}

}  // namespace orik::commands::pkg::install
