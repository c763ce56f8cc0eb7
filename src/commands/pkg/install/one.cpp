// Installing one resolved package: download, verify, screen, unpack into a
// stage beside its module directory, move into place, run scripts, deliver
// skills and record it; or, when a step after the move fails, take away
// again what it placed.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "access/archive_program.hpp"
#include "access/open_below.hpp"
#include "commands/pkg/install/fetched.hpp"
#include "commands/pkg/install/internal.hpp"
#include "commands/pkg/install/skills.hpp"
#include "commands/pkg/install/stage.hpp"
#include "core/archive_safety.hpp"
#include "core/state.hpp"
#include "output.hpp"
#include "util/json_read.hpp"
#include "util/utf8.hpp"
#include "util/whose.hpp"

namespace orik::commands::pkg::install {

namespace fs = std::filesystem;

namespace {

using read::member;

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

// The "delivered_skills" recorded for the package before this install, as
// far as they were delivered into this run's skills root.
std::vector<std::string> previously_delivered(const Json& installed, const std::string& name, const SkillsRoot& root) {
    const Json* entry = member(installed, name);
    if (!entry || !root.delivered_here(*entry)) return {};
    return read::strings(member(entry, "delivered_skills"));
}

// Records in `rec` the skills delivered and, where there are any, the root
// they went to: in a prefix others share, another user's run must know them
// for this home's. Where this home received none, a record of another
// home's (`before`, the package's entry until now) stays, so that its
// uninstall still finds them there.
void record_delivered(Json& rec, const std::vector<std::string>& delivered, const SkillsRoot& root,
                      const Json* before) {
    if (delivered.empty() && before && !root.delivered_here(*before)) {
        rec["delivered_skills"] = read::strings(member(before, "delivered_skills"));
        rec[SkillsRoot::kDeliveredTo] = *SkillsRoot::delivered_to(*before);
        return;
    }
    rec["delivered_skills"] = delivered;
    if (!delivered.empty() && root.path()) rec[SkillsRoot::kDeliveredTo] = root.path()->string();
    else rec.erase(SkillsRoot::kDeliveredTo);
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
// the one computed from the downloaded bytes; `before` is its record until
// now, if any.
Json installed_record(const Entry& x, const std::string& integrity, const std::vector<std::string>& delivered_skills,
                      const SkillsRoot& root, const Json* before) {
    Json rec = record_head(x);
    rec["dependencies"] = x.dependencies;
    rec["needs_sudo"] = x.needs_sudo;
    rec["installedAt"] = core::state::now_iso8601();
    rec["integrity"] = integrity;
    rec["org_id"] = x.org_id;
    rec["org_name"] = x.org_name;
    rec["dev"] = x.dev;
    rec["optional"] = x.optional;
    record_delivered(rec, delivered_skills, root, before);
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

// Runs one step of a package's install; a failure carries the step, as
// `step()` names it, for the hint of a sweep that skips the package.
template <class Step, class Body>
decltype(auto) at_step(Step&& step, Body&& body) {
    try {
        return std::forward<Body>(body)();
    } catch (const StepFailure&) {
        throw;
    } catch (const Error& e) {
        throw StepFailure(e, step());
    }
}

// What a step of the run's own did, and where.
auto doing(std::string_view what, fs::path where) {
    return [what, where = std::move(where)] {
        return std::optional<std::string>(fmt::format("{} {}", what, utf8_lossy(where.native())));
    };
}

// Delivering the package's skills, as a sweep's hint names the step; the
// skills directory by its usual name where no home gives it a place.
auto delivering_skills(Run& run) {
    return doing("delivering its skills to", run.skills.path().value_or(fs::path("~/.claude/skills")));
}

// The key the run's leftovers know an owner directory by.
std::string owner_key(const Entry& x) { return x.owner.value_or(""); }

// Delivers the package's skills from the module open as `module` into a new
// change of the run's, which `placed` keeps; the hints go to the run.
SkillReconcile deliver_skills(const Entry& x, Run& run, int module, Placed& placed) {
    const std::string* recorded = run.installed.version(x.name);
    placed.skills = std::make_unique<SkillChange>(run.skills, x.name,
                                                  recorded ? std::optional<std::string>(*recorded) : std::nullopt);
    SkillReconcile r;
    try {
        r = reconcile_package_skills(module, x.type, x.slug, run.skills,
                                     previously_delivered(run.installed.json(), x.name, run.skills), *placed.skills);
    } catch (const Error& e) {
        // One message, as the other failures of a package are: a sweep's
        // hint quotes a failure's outermost message alone.
        throw Error(fmt::format("{}@{}: {}", x.name, x.version, e.text())).with_advice(e.advice());
    }
    for (const std::string& name : r.skipped)
        output::note(fmt::format("warning: {} skipped skill '{}': its name is not UTF-8, which .installed.json cannot "
                                 "record",
                                 x.name, name));
    return r;
}

// The recorded version again: nothing to unpack, unless nothing stands at
// the module's name (an uninstall killed as it removed it, its stage swept
// since; a module deleted by hand), when nothing is returned and the
// package is installed again rather than reported installed.
std::optional<std::string> same_version(const Entry& x, Run& run) {
    int owner = run.prefix.owner_dir(x.owner, false);
    bool missing = owner < 0 && errno == ENOENT;
    UniqueFd module = owner >= 0 ? open_own_dir_in(owner, x.slug.c_str()) : UniqueFd();
    // A link leading nowhere (a development checkout moved away) is the
    // user's to mend; only an empty name is no module at all.
    struct stat st{};
    if (owner >= 0 && !module && errno == ENOENT)
        missing = ::fstatat(owner, x.slug.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
    if (missing) return std::nullopt;
    if (owner >= 0) {
        // Another user's entry there under the sticky bit is theirs, as an
        // upgrade would refuse it: never the package reported installed.
        const fs::path owner_shown = run.prefix.module_path(x.owner, x.slug).parent_path();
        try {
            refuse_kept_module(owner, owner_shown, x.slug);
        } catch (const Error& e) {
            bail("failed to install {}@{}: {}", x.name, x.version, e.text());
        }
        // Nothing is unpacked on this path, but a killed run may still have
        // left stages here that no later upgrade would ever clear.
        run.leftovers.sweep(owner_key(x), owner);
    }
    align_lock_record(x, run);
    bool all_present = true;
    for (const SkillUnit& unit : package_skill_units(module.get(), x.type, x.slug))
        if (!run.skills.has(unit.name)) all_present = false;
    if (all_present) return x.name;

    Placed placed;
    SkillReconcile r;
    try {
        r = at_step(delivering_skills(run),
                    [&] { return deliver_skills(x, run, module.get(), placed); });
    } catch (...) {
        placed.undo();
        throw;
    }
    placed.park();
    run.placed.push_back(std::move(placed));
    add_hints(run, skill_reconcile_hints(x.name, r));
    if (const Json* current = run.installed.find(x.name); current && current->is_object()) {
        Json record = *current;
        record_delivered(record, r.delivered, run.skills, current);
        run.installed.put(x.name, std::move(record));
    }
    return x.name;
}

// Unpacks the checked tarball into the stage's new module directory: tar
// reads the descriptor that was checked and works in the directory the
// stage holds, and never outlives this process.
void extract(const Entry& x, const Fetched& tarball, int tree) {
    // Run as root, tar would otherwise restore the archive's owners and its
    // set-id and world-writable mode bits: a package could plant a set-uid
    // program or a file another user may change. Both tars know these flags.
    std::vector<std::string> argv{"tar", "xzf", fmt::format("/proc/self/fd/{}", tarball.fd()), "--no-same-owner",
                                  "--no-same-permissions"};
    if (tar_is_gnu()) argv.push_back("--warning=no-unknown-keyword");
    ProcessOptions options;
    options.pass_fd = tarball.fd();
    options.cwd_fd = tree;
    options.ends_with_parent = true;
    if (!run_archive_program(argv, options).success()) bail("failed to extract tarball for {}@{}", x.name, x.version);
}

// Screens and unpacks the tarball into a new stage of the module's owner
// directory; the tarball is put in the cache either way, once tar is done
// with it.
std::unique_ptr<Stage> unpack(const Entry& x, Run& run, Fetched& tarball) {
    std::unique_ptr<Stage> stage;
    auto cache = [&] { run.prefix.in_cache([&] { tarball.cache(); }); };
    try {
        core::archive_safety::assert_safe_archive(tarball.fd(), tarball.shown());
        with_context(fmt::format("{}@{}: unpacking", x.name, x.version), [&] {
            int owner = run.prefix.owner_dir(x.owner, true);
            run.leftovers.sweep(owner_key(x), owner);
            fs::path owner_shown = run.prefix.module_path(x.owner, x.slug).parent_path();
            stage = run.prefix.in(owner, owner_shown,
                                  [&] { return std::make_unique<Stage>(owner, owner_shown, x.slug); });
        });
        extract(x, tarball, stage->make_tree());
    } catch (...) {
        try {
            cache();
        } catch (const Error&) {
            // The failure above is the one to report.
        }
        throw;
    }
    with_context(fmt::format("{}@{}: caching the tarball", x.name, x.version), cache);
    return stage;
}

// The install scripts that will run, by kind, opened while the module is
// still in the run's stage: once placed, a module made under a umask that
// lets others write is theirs to lay names in, and what runs is what was
// opened here.
std::vector<std::pair<const char*, Script>> open_scripts(const Entry& x, int tree, bool allow_sudo) {
    std::vector<std::pair<const char*, Script>> scripts;
    if (x.needs_sudo && !allow_sudo) return scripts;
    for (const char* kind : {"install", "postinstall"}) {
        auto text = read::text(x.scripts, kind);
        if (!text) continue;
        Script script = open_script(tree, script_below_module(*text));
        switch (script.outcome) {
            case Script::missing: continue;
            case Script::escapes: bail("{} script path '{}' escapes the module directory", kind, *text);
            case Script::not_a_file: bail("{} script path '{}' is not a regular file", kind, *text);
            case Script::not_own:
                bail("{} script path '{}' belongs to {}, and a script runs only as a file of yours", kind, *text,
                     user_name(script.owner));
            case Script::others_write: bail("{} script path '{}' may be written by other users", kind, *text);
            case Script::found: break;
        }
        scripts.emplace_back(kind, std::move(script));
    }
    return scripts;
}

void run_scripts(const Entry& x, const std::vector<std::pair<const char*, Script>>& scripts, int module,
                 const fs::path& module_path, bool allow_sudo) {
    if (x.needs_sudo && !allow_sudo) {
        for (const char* kind : {"install", "postinstall"})
            if (read::text(x.scripts, kind))
                output::note(fmt::format("skipped {} {} script: needs root. Re-run with --allow-sudo (or "
                                         "ORIK_RAVU_ALLOW_SUDO=1).",
                                         x.name, kind));
        return;
    }
    // Scripts run in the module directory the run placed, through its
    // descriptor. Where $0 is not the name bash opened it is the absolute
    // path, which a relative prefix would not give from there.
    fs::path module_abs = fs::absolute(module_path);
    for (const auto& [kind, script] : scripts) run_script(script, module, module_abs, x.needs_sudo);
}

}  // namespace

std::string install_one(Run& run, const Json& raw) {
    Entry x = read_entry(raw);
    check_coordinates(x);

    std::optional<std::string> recorded_version;
    if (const std::string* current = run.installed.version(x.name)) {
        if (*current == x.version)
            if (std::optional<std::string> done = same_version(x, run)) return *done;
        recorded_version = *current;
    }
    if (x.tarball.empty()) bail("{}@{}: resolver returned no tarball URL", x.name, x.version);
    const fs::path module_path = run.prefix.module_path(x.owner, x.slug);
    const std::string cached = core::state::cached_tarball_name(x.owner, x.slug, x.version);
    std::unique_ptr<Fetched> tarball =
        at_step(doing("downloading it to", run.prefix.cache_path() / cached), [&] { return fetch_checked(run, x); });
    const std::string computed = tarball->integrity;
    Placed placed;
    placed.module =
        at_step(doing("unpacking it in", module_path.parent_path()), [&] { return unpack(x, run, *tarball); });
    tarball.reset();
    // While nobody else can reach the stage: once placed, a script others
    // may write could be filled by them before it runs.
    shut_scripts(placed.module->tree(), x.scripts);
    // A script's own failure names it: no step to add.
    auto no_step = [] { return std::optional<std::string>(); };
    std::vector<std::pair<const char*, Script>> scripts;
    if (!run.opts.ignore_scripts)
        scripts = at_step(no_step, [&] { return open_scripts(x, placed.module->tree(), run.opts.allow_sudo); });
    at_step(doing("placing", module_path), [&] {
        try {
            run.prefix.in(
                run.prefix.owner_dir(x.owner, false), module_path.parent_path(),
                [&] { placed.module->place(recorded_version); }, x.slug);
        } catch (const Error& e) {
            throw Error(fmt::format("failed to install {}@{}: {}", x.name, x.version, e.text()))
                .with_advice(e.advice());
        }
    });

    SkillReconcile r;
    try {
        int module = placed.module->tree();
        if (!run.opts.ignore_scripts)
            at_step(no_step, [&] { run_scripts(x, scripts, module, module_path, run.opts.allow_sudo); });
        r = at_step(delivering_skills(run),
                    [&] { return deliver_skills(x, run, module, placed); });
    } catch (...) {
        // The state keeps recording what was there before: so does the disk.
        placed.undo();
        throw;
    }
    placed.park();
    run.placed.push_back(std::move(placed));
    Hints h = skill_reconcile_hints(x.name, r);

    run.installed.put(x.name, installed_record(x, computed, r.delivered, run.skills, run.installed.find(x.name)));
    if (run.lock) run.lock->packages.put(x.name, lock_record(x, computed));
    add_hints(run, h);
    return x.name;
}

}  // namespace orik::commands::pkg::install
