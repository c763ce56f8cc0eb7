// `pkg uninstall`: every reference is decided against the installed state
// and then against the disk before anything is touched, so a refusal leaves
// nothing half-removed; and a package keeps its record until its files are
// gone, which wait aside until the state records them gone.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "access/open_below.hpp"
#include "access/removal_block.hpp"
#include "access/swap.hpp"
#include "access/users_links.hpp"
#include "commands/pkg/change/scripts.hpp"
#include "commands/pkg/change/session.hpp"
#include "commands/pkg/change/swap_records.hpp"
#include "commands/pkg/flows.hpp"
#include "commands/pkg/removal.hpp"
#include "commands/pkg/removal_steps.hpp"
#include "core/held_prefix.hpp"
#include "core/installed_index.hpp"
#include "core/state.hpp"
#include "output.hpp"
#include "util/env.hpp"
#include "util/error.hpp"
#include "util/json_read.hpp"
#include "util/path_parts.hpp"
#include "util/shell_word.hpp"
#include "util/utf8.hpp"
#include "util/whose.hpp"

namespace orik::commands::pkg {
namespace {

namespace fs = std::filesystem;

Removal plan_removal(core::state::InstalledIndex& installed, const std::string& reference, bool force) {
    std::string name = installed.resolve(reference);
    const Json* found = installed.find(name);
    if (!found) bail("{} is not installed", name);
    if (!force) {
        std::vector<std::string> dependents = installed.dependents(name);
        if (!dependents.empty())
            bail("{} is required by: {}. Re-run with --force to remove it anyway.", name,
                 read::join(dependents, ", "));
    }
    const Json& entry = *found;
    auto owner = read::text(entry, "owner");
    std::string slug = read::text(entry, "slug").value_or(name);
    // The same rule install and link place a package by: an entry edited to
    // name another package's directory, one inside it, the prefix's own
    // files or a place outside the prefix is refused before anything goes.
    if (auto part = core::state::unsafe_module_part(owner, slug))
        bail("refusing to uninstall '{}': its {} '{}' in .installed.json does not name a package directory of its "
             "own below the install prefix",
             utf8_lossy(name), *part, utf8_lossy(*part == "slug" ? slug : *owner));
    // Names that are not plain entry names would reach the skills root
    // itself or beyond it, and those of the program's own forms are no
    // skills: never touched.
    std::vector<std::string> skills;
    for (std::string& skill : read::strings(read::member(entry, "delivered_skills")))
        if (is_name_below(skill) && !core::state::is_program_entry_name(skill)) skills.push_back(std::move(skill));
    Removal removal{name, owner, slug, std::move(skills), entry};
    installed.remove(name);
    return removal;
}

// Refuses the package when the user running could not remove its module
// directory or a skill it delivered: another user's, or in a directory the
// user may not write in. Nothing has changed yet, on disk or in the state.
void check_removable(change::Session& session, const Removal& removal) {
    core::state::HeldPrefix& prefix = session.prefix;
    const RemovalCheck check(session, removal, pkg_words("uninstall", {removal.name}));
    const fs::path module = prefix.module_path(removal.owner, removal.slug);
    const fs::path holder = module.parent_path();
    // Only nothing at the owner's name is a package gone: another user's
    // link there (refused, naming its owner) or a file stands where its
    // module may be.
    using Reach = core::state::HeldPrefix::Reach;
    const int owner = with_context(check.cannot(), [&] { return prefix.owner_dir(removal.owner, Reach::to_act_on); });
    if (owner >= 0) {
        session.stage(removal.owner, owner, holder);
        // Another user's link at the module's name leads to what is not
        // the user's to judge: its script is not run, and what it leads to
        // would stay where it is.
        if (std::optional<uid_t> laid = unfollowed_link_owner(owner, removal.slug))
            throw refused(link_refusal(*laid, module, owner)).context(check.cannot());
        refuse_kept_entry(owner, holder, removal.slug);
        if (auto block = removal_block(owner, removal.slug)) check.refuse(holder, *block);
    } else if (errno != ENOENT) {
        check.refuse_unopened(holder);
    }
    check.skills();
}

// Why the "uninstall.sh" found as `script` (at `shown`) in the module
// directory open as `module` (at `module_path`) is not the package's to
// run, or nothing when it is: a regular file of the user running, in a
// module directory where only they and root can change which file that
// name holds (root runs nothing another user could have laid).
std::optional<Refusal> not_the_packages(const change::Script& script, int module, const fs::path& module_path,
                                        const std::string& shown) {
    if (std::optional<Refusal> why = change::why_not_run(script, shown)) return why;
    return change::name_open_to_others(module, script, module_path);
}

// Where the user can still read the script that was not run once the
// module has gone: the package's tarball in the cache, when it is there.
std::string where_to_read_it(core::state::HeldPrefix& prefix, const Removal& removal) {
    const std::string* version = read::text_ptr(removal.entry, "version");
    if (!version) return {};
    const std::string name = core::state::cached_tarball_name(removal.owner, removal.slug, *version);
    struct stat st{};
    if (::fstatat(prefix.cache(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return {};
    return fmt::format(": the package's copy of the script is in {}", (prefix.cache_path() / name).string());
}

// Runs the package's "uninstall.sh" when it is the package's; one that is
// there but not run is said, with why. Whether it ran.
bool run_uninstall_script(core::state::HeldPrefix& prefix, const Removal& removal, int owner,
                          const fs::path& module_path) {
    // A development link of the user's own leads to the checkout, whose
    // script runs; the link goes, never the checkout.
    UniqueFd module = open_own_dir_in(owner, removal.slug.c_str());
    if (!module) return false;
    const std::string shown = (module_path / "uninstall.sh").string();
    std::optional<std::string> why;
    try {
        change::Script script = change::open_script(module.get(), "uninstall.sh");
        if (script.outcome == change::Script::missing) return false;
        // Told with the command that takes away what keeps it from running,
        // as a hint of the envelope.
        if (std::optional<Refusal> refusal = not_the_packages(script, module.get(), module_path, shown))
            why = told_in_warning(*refusal);
        if (!why) {
            try {
                // The package goes either way; a script that ran had its
                // chance, however it ended.
                change::script_outcome(script, module.get(), fs::absolute(module_path), false);
                return true;
            } catch (const Error& e) {
                why = e.text();
            }
        }
    } catch (const Error& e) {
        why = fmt::format("{} cannot be read: {}", shown, e.text());
    }
    output::note(fmt::format("warning: {}: did not run {}: {}; undo by hand what it would have undone, if anything{}",
                             utf8_lossy(removal.name), shown, *why, where_to_read_it(prefix, removal)));
    return false;
}

// Runs the package's script, then takes its module directory and its
// skills aside into swaps (kept by the session until the installed state
// records the package gone), stopping at the first that stays, when what it
// took of the package goes back. What stays, as messages name it, with what
// kept it where that can be told; none when all went aside.
std::vector<std::string> take_from_disk(change::Session& session, const Removal& removal) {
    core::state::HeldPrefix& prefix = session.prefix;
    change::SkillsRoot& skills = session.skills;
    fs::path module_path = prefix.module_path(removal.owner, removal.slug);
    const std::string record = session.record(removal.name);
    change::Placed taken;
    auto stays = [&](const fs::path& holder, int dir, const std::string& name) {
        std::string text = (holder / name).string();
        if (auto block = removal_block(dir, name))
            text += fmt::format(" ({})", refusal_fact(obstacle({}, {}, {}, holder, *block)));
        taken.undo();
        return std::vector<std::string>{text};
    };
    // What the package's script leaves is judged again: it may be another
    // user's to remove (a step run with sudo), and what is taken aside must
    // go once the state records it gone.
    bool script_ran = false;
    // A directory already gone is no reason to stop.
    if (int owner = prefix.owner_dir(removal.owner, core::state::HeldPrefix::Reach::if_there); owner >= 0) {
        script_ran = run_uninstall_script(prefix, removal, owner, module_path);
        if (script_ran && removal_block(owner, removal.slug))
            return stays(module_path.parent_path(), owner, removal.slug);
        try {
            SwapDir& stage = session.stage(removal.owner, owner, module_path.parent_path());
            auto swap = std::make_unique<Swap>(stage, removal.slug, record);
            if (swap->take()) taken.module = std::move(swap);
        } catch (const Error&) {
            // Another user's, laid under the sticky bit since the check, or
            // an owner directory the user may no longer write in.
            return stays(module_path.parent_path(), owner, removal.slug);
        }
    }
    if (std::optional<std::string> skill = take_skills(session, removal, taken, script_ran))
        return stays(skills.known_path(), skills.fd(), *skill);
    session.keep(std::move(taken));
    return {};
}

}  // namespace

void uninstall(const std::vector<std::string>& refs, bool force) {
    core::state::HeldPrefix prefix;
    core::state::acquire_install_lock(prefix);
    // What killed runs left is settled first, against the state as read.
    change::Session session(prefix);
    Json state = session.installed.json();
    std::vector<Removal> removals;
    removals.reserve(refs.size());
    {
        // Each reference is decided against the state the ones before it
        // left, then against the disk.
        core::state::InstalledIndex planned(state);
        for (const std::string& reference : refs) {
            removals.push_back(plan_removal(planned, reference, force));
            check_removable(session, removals.back());
        }
    }
    std::vector<std::string> names;
    bool with_skills = false;
    for (const Removal& removal : removals) {
        names.push_back(removal.name);
        with_skills = with_skills || !removal.skills.empty();
    }
    // Root's command keeps this run's HOME, and so does theirs where skills
    // are to go from it.
    refuse_unwritable_state(prefix, pkg_words("uninstall", names), names,
                            with_skills ? home_dir() : std::nullopt);

    // A package's record goes only once its files are gone; the first one
    // that stays, in part, ends the removals, so that no package is removed
    // from under one still recorded. What goes waits aside until the state
    // records it gone, and comes back when it cannot be recorded.
    core::state::InstalledIndex installed(state);
    Json removed = Json::array();
    std::optional<std::string> failure;
    for (const Removal& removal : removals) {
        std::vector<std::string> stayed = take_from_disk(session, removal);
        if (!stayed.empty()) {
            failure = fmt::format("{} was not uninstalled: {} could not be removed", utf8_lossy(removal.name),
                                  read::join(stayed, ", "));
            break;
        }
        installed.remove(removal.name);
        removed.push_back(removal.name);
    }
    installed.commit();
    try {
        for (const fs::path& stayed : session.commit(state))
            output::note(fmt::format("warning: not all of what was uninstalled could be removed: what stayed is in {}",
                                     stayed.string()));
    } catch (const change::Unrecorded& e) {
        throw Error(fmt::format("{}; nothing was uninstalled: {}", e.message(),
                                e.all_back()
                                    ? "what was removed is back in place"
                                    : "what was removed is back in place, but for what the warnings above name"))
            .with_refusal_of(e);
    }
    if (failure) {
        const std::string& name = removals[removed.size()].name;
        std::vector<std::string> left;
        for (std::size_t i = removed.size() + 1; i < removals.size(); ++i) left.push_back(removals[i].name);
        if (!left.empty()) *failure += fmt::format("; left installed as well: {}", read::join(left, ", "));
        Hint incomplete =
            Hint::warn("UNINSTALL_INCOMPLETE",
                       fmt::format("{} keeps its record in .installed.json until all of it is gone", utf8_lossy(name)))
                .with_action("remove what stayed as its owner, or as root, then uninstall it again");
        const Remedy root = as_root({name});
        if (!root.after.empty()) incomplete.action = *incomplete.action + ", " + root.after;
        if (std::optional<std::string> line = command_line(root.command))
            incomplete = std::move(incomplete).with_cmd(*line);
        output::fail(Json{{"error", *failure}, {"removed", std::move(removed)}}, {std::move(incomplete)});
    }
    output::emit(Json{{"removed", std::move(removed)}});
}

}  // namespace orik::commands::pkg
