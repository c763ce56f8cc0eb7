// `pkg uninstall`: every reference is decided against the installed state
// before anything on disk is touched, so a refusal leaves nothing half-removed.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "access/open_below.hpp"
#include "commands/pkg/flows.hpp"
#include "commands/pkg/install/install.hpp"
#include "commands/pkg/install/skills.hpp"
#include "commands/pkg/install/stage.hpp"
#include "core/held_prefix.hpp"
#include "core/installed_index.hpp"
#include "core/state.hpp"
#include "output.hpp"
#include "util/error.hpp"
#include "util/json_read.hpp"
#include "util/utf8.hpp"

namespace orik::commands::pkg {
namespace {

namespace fs = std::filesystem;

struct Removal {
    std::string name;
    std::optional<std::string> owner;
    std::string slug;
    std::vector<std::string> skills;
};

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
    Removal removal{name, owner, slug, read::strings(read::member(entry, "delivered_skills"))};
    installed.remove(name);
    return removal;
}

// Runs the package's "uninstall.sh" only from a module directory of the
// user running and only when the script is theirs too: in a prefix others
// may write in, whatever else stands at the module's name is theirs.
void run_uninstall_script(int module, const fs::path& module_path) {
    struct stat st{};
    if (::fstat(module, &st) != 0 || st.st_uid != ::geteuid()) return;
    install::Script script = install::open_script(module, "uninstall.sh");
    if (script.outcome != install::Script::found) return;
    try {
        // Absolute, as the script's $0.
        install::run_script(script.fd.get(), module, fs::absolute(module_path) / "uninstall.sh", false);
    } catch (const std::exception&) {
        // The package goes either way; its script had its chance.
    }
}

void remove_from_disk(core::state::HeldPrefix& prefix, install::SkillsRoot& skills, const Removal& removal) {
    fs::path module_path = prefix.module_path(removal.owner, removal.slug);
    // A directory already gone is no reason to stop.
    if (int owner = prefix.owner_dir(removal.owner, false); owner >= 0) {
        // A development link of the user's own leads to the checkout, whose
        // script runs; the link goes, never the checkout.
        if (UniqueFd module = open_own_dir_in(owner, removal.slug.c_str())) run_uninstall_script(module.get(), module_path);
        install::remove_module(owner, module_path.parent_path(), removal.slug);
    }
    if (!removal.skills.empty()) skills.remove(removal.skills);
}

}  // namespace

void uninstall(const std::vector<std::string>& refs, bool force) {
    core::state::HeldPrefix prefix;
    core::state::acquire_install_lock(prefix);
    Json state = prefix.load_installed();
    // Each reference is decided against the state the ones before it left.
    core::state::InstalledIndex installed(state);
    std::vector<Removal> removals;
    removals.reserve(refs.size());
    for (const std::string& reference : refs) removals.push_back(plan_removal(installed, reference, force));
    installed.commit();

    Json removed = Json::array();
    install::SkillsRoot skills;
    for (const Removal& removal : removals) {
        remove_from_disk(prefix, skills, removal);
        removed.push_back(removal.name);
    }
    prefix.save_installed(state);
    output::emit(Json{{"removed", std::move(removed)}});
}

}  // namespace orik::commands::pkg
