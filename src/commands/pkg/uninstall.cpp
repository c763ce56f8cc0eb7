// `pkg uninstall`: every reference is decided against the installed state
// before anything on disk is touched, so a refusal leaves nothing half-removed.
#include <filesystem>

#include "commands/pkg/flows.hpp"
#include "commands/pkg/install/install.hpp"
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
    fs::path module_dir;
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
    Removal removal{name, core::state::module_dir_for(owner, slug),
                    read::strings(read::member(entry, "delivered_skills"))};
    installed.remove(name);
    return removal;
}

void remove_from_disk(const Removal& removal) {
    // Absolute, so a relative prefix cannot make bash look the script up
    // somewhere else.
    std::error_code ec;
    fs::path module_dir = fs::absolute(removal.module_dir, ec);
    if (ec) module_dir = removal.module_dir;
    fs::path script = module_dir / "uninstall.sh";
    if (fs::exists(script, ec)) {
        try {
            install::run_script(script, module_dir, false);
        } catch (const std::exception&) {
            // The package goes either way; its script had its chance.
        }
    }
    // Does not follow links: a linked package loses the link, never the
    // checkout. A directory already gone is no reason to stop.
    fs::remove_all(module_dir, ec);
    if (!removal.skills.empty()) install::remove_delivered_skills(install::user_skills_root(), removal.skills);
}

}  // namespace

void uninstall(const std::vector<std::string>& refs, bool force) {
    core::state::acquire_install_lock();
    Json state = core::state::load_installed();
    // Each reference is decided against the state the ones before it left.
    core::state::InstalledIndex installed(state);
    std::vector<Removal> removals;
    removals.reserve(refs.size());
    for (const std::string& reference : refs) removals.push_back(plan_removal(installed, reference, force));
    installed.commit();

    Json removed = Json::array();
    for (const Removal& removal : removals) {
        remove_from_disk(removal);
        removed.push_back(removal.name);
    }
    core::state::save_installed(state);
    output::emit(Json{{"removed", std::move(removed)}});
}

}  // namespace orik::commands::pkg
