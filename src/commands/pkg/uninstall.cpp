// `pkg uninstall`: every reference is decided against the installed state
// before anything on disk is touched, so a refusal leaves nothing half-removed.
#include <algorithm>
#include <cstdio>
#include <filesystem>

#include <fmt/format.h>

#include "commands/pkg/flows.hpp"
#include "commands/pkg/install/install.hpp"
#include "core/installed_index.hpp"
#include "core/state.hpp"
#include "output.hpp"
#include "util/fs.hpp"
#include "util/json_read.hpp"
#include "util/path_parts.hpp"

namespace orik::commands::pkg {
namespace {

namespace fs = std::filesystem;

struct Removal {
    std::string name;
    std::string relative;                // owner/slug as the entry gives them
    std::optional<fs::path> module_dir;  // none: that path is not one to delete
    std::vector<std::string> skills;
};

// The module directory of an entry, when its owner and slug name a place of
// its own inside the prefix: plain names only, and not one of the prefix's
// own dot entries (.cache, the state files).
std::optional<fs::path> module_dir_of(const std::optional<std::string>& owner, const std::string& slug,
                                      const std::string& relative) {
    if (relative.empty() || relative.front() == '.') return std::nullopt;
    if (!std::ranges::all_of(PathParts(relative), plain_component)) return std::nullopt;
    return core::state::module_dir_for(owner, slug);
}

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
    std::string relative = owner && !owner->empty() ? *owner + "/" + slug : slug;
    Removal removal{name, relative, module_dir_of(owner, slug, relative),
                    read::strings(read::member(entry, "delivered_skills"))};
    installed.remove(name);
    return removal;
}

void remove_from_disk(const Removal& removal) {
    if (!removal.module_dir) {
        output::note(fmt::format(
            "warning: not deleting the files of {}: '{}' is not a directory of its own in the install prefix",
            removal.name, removal.relative));
    } else {
        // Absolute, so a relative prefix cannot make bash look the script up
        // somewhere else.
        std::error_code ec;
        fs::path module_dir = fs::absolute(*removal.module_dir, ec);
        if (ec) module_dir = *removal.module_dir;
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
    }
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
