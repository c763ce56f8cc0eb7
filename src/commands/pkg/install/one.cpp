// Installing one resolved package: download, verify, screen, unpack into a
// swap beside its module directory, move into place, run scripts, deliver
// skills and record it; or, when a step after the move fails, take away
// again what it placed. The recorded version again, with its module in
// place, goes the same way without the steps that make and place a module.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "access/archive_program.hpp"
#include "access/open_below.hpp"
#include "commands/pkg/install/fetched.hpp"
#include "commands/pkg/install/internal.hpp"
#include "commands/pkg/change/scripts.hpp"
#include "commands/pkg/change/swap_records.hpp"
#include "commands/pkg/install/skills.hpp"
#include "core/archive_safety.hpp"
#include "core/state.hpp"
#include "output.hpp"
#include "util/json_read.hpp"
#include "util/utf8.hpp"

namespace orik::commands::pkg::install {

namespace fs = std::filesystem;

namespace {

using change::Placed;
using change::Script;
using change::SkillsRoot;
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

// The package's owner directory, as its stage (whose parent it is), with
// what killed runs left there settled the first time the run looks at it:
// made where missing when `make`, else none, with errno set.
SwapDir* owner_stage(Run& run, const Entry& x, bool make) {
    using Reach = core::state::HeldPrefix::Reach;
    int owner = run.prefix.owner_dir(x.owner, make ? Reach::made : Reach::if_there);
    if (owner < 0) return nullptr;
    return &run.stage(x.owner, owner, run.prefix.module_path(x.owner, x.slug).parent_path());
}

// Refuses the package's skills as delivering them would, before its scripts
// run; what stands at their names until then.
SkillsBefore check_skills(const Entry& x, Run& run, int module) {
    try {
        check_deliverable(module, x.type, x.slug, run.skills,
                          previously_delivered(run.installed.json(), x.name, run.skills));
        return skills_before_scripts(module, x.type, x.slug, run.skills);
    } catch (const Error& e) {
        throw e.as_one(fmt::format("{}@{}", x.name, x.version));
    }
}

// Delivers the package's skills from the module open as `module` into a new
// change of the run's, which `placed` keeps; the hints go to the run.
// `before_scripts`: what stood at their names before its scripts ran, if
// any ran.
SkillReconcile deliver_skills(const Entry& x, Run& run, int module, Placed& placed,
                              const SkillsBefore* before_scripts) {
    placed.skills = std::make_unique<change::SkillChange>(run.skills, run.record(x.name));
    SkillReconcile r;
    try {
        r = reconcile_package_skills(module, x.type, x.slug, run.skills,
                                     previously_delivered(run.installed.json(), x.name, run.skills), *placed.skills,
                                     before_scripts);
    } catch (const Error& e) {
        // One message, as the other failures of a package are: a sweep's
        // hint quotes a failure's outermost message alone.
        throw e.as_one(fmt::format("{}@{}", x.name, x.version));
    }
    for (const std::string& name : r.skipped)
        output::note(fmt::format("warning: {} skipped skill '{}': its name is not UTF-8, which .installed.json cannot "
                                 "record",
                                 x.name, name));
    return r;
}

// The module directory standing at the package's name, open, as the run
// finds it: -1 where a directory stands there, or on the way, that the user
// may not open (root's, shut to others); nothing where no directory stands
// there (a module deleted by hand, or one a killed run could not put back,
// a file or a link leading nowhere or to no directory laid in its place),
// and the package is installed again, what stands there replaced as any
// module is (refused where it is another user's under the sticky bit),
// rather than reported installed.
std::optional<UniqueFd> module_standing(Run& run, const Entry& x, SwapDir*& stage) {
    // A directory on the way the user may not open may well hold it.
    auto shut = [] { return errno == EACCES || errno == EPERM; };
    stage = owner_stage(run, x, false);
    if (!stage) return shut() ? std::optional<UniqueFd>(UniqueFd()) : std::nullopt;
    UniqueFd module = open_own_dir_in(stage->parent(), x.slug.c_str());
    if (module || shut()) return module;
    return std::nullopt;
}

// Whether every skill the module open as `module` ships stands in the
// skills root as an entry of the user's: a package installed again at its
// version delivers them where one is missing, and says where another
// user's entry took a name, which is then no longer recorded as its own.
bool skills_in_place(Run& run, const Entry& x, int module) {
    for (const SkillUnit& unit : package_skill_units(module, x.type, x.slug))
        if (run.skills.standing(unit.name) != SkillsRoot::Standing::users) return false;
    return true;
}

// Unpacks the checked tarball into the swap's new module directory: tar
// reads the descriptor that was checked and works in the directory the
// swap holds, and never outlives this process.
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
    // A tar that cannot be started fails the unpacking in the same words as
    // one that ran and failed.
    try {
        if (run_archive_program(argv, options).success()) return;
    } catch (const CannotStart&) {
    }
    bail("failed to extract tarball for {}@{}", x.name, x.version);
}

// Screens and unpacks the tarball into a new swap in the stage of the
// module's owner directory, which it gives in `stage`; the tarball is put in
// the cache either way, once tar is done with it.
std::unique_ptr<Swap> unpack(const Entry& x, Run& run, Fetched& tarball, SwapDir*& stage) {
    std::unique_ptr<Swap> swap;
    auto cache = [&] { run.prefix.in_cache([&] { tarball.cache(); }); };
    try {
        core::archive_safety::assert_safe_archive(tarball.fd(), tarball.shown());
        with_context(fmt::format("{}@{}: unpacking", x.name, x.version), [&] {
            stage = owner_stage(run, x, true);
            swap = run.prefix.in(stage->parent(), stage->shown(), [&] {
                return std::make_unique<Swap>(*stage, x.slug, run.record(x.name));
            });
        });
        extract(x, tarball, swap->make_dir());
    } catch (...) {
        try {
            cache();
        } catch (const Error&) {
            // The failure above is the one to report.
        }
        throw;
    }
    with_context(fmt::format("{}@{}: caching the tarball", x.name, x.version), cache);
    return swap;
}

// The install scripts that will run, by kind, opened while the module is
// still in the run's swap: once placed, a module made under a umask that
// lets others write is theirs to lay names in, and what runs is what was
// opened here.
std::vector<std::pair<const char*, Script>> open_scripts(const Entry& x, int tree, const fs::path& module_path,
                                                         bool allow_sudo) {
    std::vector<std::pair<const char*, Script>> scripts;
    if (x.needs_sudo && !allow_sudo) return scripts;
    for (const char* kind : {"install", "postinstall"}) {
        auto text = read::text(x.scripts, kind);
        if (!text) continue;
        Script script = change::open_script(tree, change::script_below_module(*text));
        if (script.outcome == Script::missing) continue;
        if (script.outcome == Script::escapes) bail("{} script path '{}' escapes the module directory", kind, *text);
        if (auto why = change::why_not_run(script, module_path / *text))
            bail("cannot run the {} script: {}", kind, told(*why));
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
    for (const auto& [kind, script] : scripts) change::run_script(script, module, module_abs, x.needs_sudo);
}

}  // namespace

std::string install_one(Run& run, const Json& raw) {
    Entry x = read_entry(raw);
    check_coordinates(x);
    const std::string* recorded = run.installed.version(x.name);
    const fs::path module_path = run.prefix.module_path(x.owner, x.slug);

    // The recorded version again, its module standing: nothing to download,
    // unpack, place or run, and its skills delivered only where missing.
    SwapDir* stage = nullptr;
    std::optional<UniqueFd> standing;
    if (recorded && *recorded == x.version) standing = module_standing(run, x, stage);
    const bool unpacking = !standing;

    Placed placed;
    std::string computed;
    std::vector<std::pair<const char*, Script>> scripts;
    // A script's own failure names it: no step to add.
    auto no_step = [] { return std::optional<std::string>(); };
    if (unpacking) {
        if (x.tarball.empty()) bail("{}@{}: resolver returned no tarball URL", x.name, x.version);
        const std::string cached = core::state::cached_tarball_name(x.owner, x.slug, x.version);
        std::unique_ptr<Fetched> tarball = at_step(doing("downloading it to", run.prefix.cache_path() / cached),
                                                   [&] { return fetch_checked(run, x); });
        computed = tarball->integrity;
        placed.module = at_step(doing("unpacking it in", module_path.parent_path()),
                                [&] { return unpack(x, run, *tarball, stage); });
        tarball.reset();
        // While nobody else can reach the swap: once placed, a script others
        // may write could be filled by them before it runs.
        change::shut_scripts(placed.module->made(), x.scripts);
        if (!run.opts.ignore_scripts)
            scripts = at_step(no_step,
                              [&] { return open_scripts(x, placed.module->made(), module_path, run.opts.allow_sudo); });
    }
    // Another user's entry at the module's name under the sticky bit is
    // theirs: refused as it would be replaced, and never reported installed.
    at_step(doing("placing", module_path), [&] {
        if (!stage) return;
        try {
            run.prefix.in(
                stage->parent(), stage->shown(),
                [&] {
                    if (placed.module) placed.module->place();
                    else refuse_kept_entry(stage->parent(), stage->shown(), x.slug);
                },
                x.slug);
        } catch (const Error& e) {
            throw e.as_one(fmt::format("failed to install {}@{}", x.name, x.version));
        }
    });

    const int module = unpacking ? placed.module->made() : standing->get();
    const bool delivering = unpacking || !skills_in_place(run, x, module);
    SkillReconcile r;
    try {
        std::optional<SkillsBefore> before_scripts;
        if (unpacking && !run.opts.ignore_scripts) {
            if (!scripts.empty())
                before_scripts = at_step(delivering_skills(run), [&] { return check_skills(x, run, module); });
            at_step(no_step, [&] { run_scripts(x, scripts, module, module_path, run.opts.allow_sudo); });
        }
        if (delivering)
            r = at_step(delivering_skills(run), [&] {
                return deliver_skills(x, run, module, placed, before_scripts ? &*before_scripts : nullptr);
            });
    } catch (...) {
        // The state keeps recording what was there before: so does the disk.
        placed.undo();
        throw;
    }
    run.keep(std::move(placed));

    if (unpacking) {
        run.installed.put(x.name, installed_record(x, computed, r.delivered, run.skills, run.installed.find(x.name)));
        if (run.lock) run.lock->packages.put(x.name, lock_record(x, computed));
    } else {
        align_lock_record(x, run);
        if (const Json* current = run.installed.find(x.name); delivering && current && current->is_object()) {
            Json record = *current;
            record_delivered(record, r.delivered, run.skills, current);
            run.installed.put(x.name, std::move(record));
        }
    }
    if (delivering) add_hints(run, skill_reconcile_hints(x.name, r));
    return x.name;
}

}  // namespace orik::commands::pkg::install
