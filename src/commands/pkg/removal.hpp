#pragma once
// A package `pkg uninstall` is to remove, and how a refusal of a verb that
// changes the prefix is told: what keeps an entry from being removed or
// replaced, and the commands that run the verb again as its owner or as
// root, each made of words.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "access/refusal.hpp"
#include "access/removal_block.hpp"
#include "commands/pkg/change/skills_root.hpp"
#include "util/json.hpp"

namespace orik::commands::pkg {

struct Removal {
    std::string name;
    std::optional<std::string> owner;
    std::string slug;
    std::vector<std::string> skills;
    Json entry;  // as the installed state records it
};

// The words after the program's that run the pkg verb `verb` on `names`
// again (names that read as an option follow "--"), and then `more`.
orik::Command pkg_words(const std::string& verb, const std::vector<std::string>& names, const orik::Command& more = {});

// The command that runs `again` (pkg_words) as root on the same prefix and
// skills: sudo would otherwise give root its own HOME and drop the prefix
// setting.
orik::Command root_running(const orik::Command& again);
// The same with `home` for HOME, where the skills a package delivered lie.
orik::Command root_running_in(const orik::Command& again, const std::filesystem::path& home);

// The command that uninstalls `names` as root on the same prefix and
// skills.
orik::Command as_root(const std::vector<std::string>& names);

// The command that uninstalls `name` as root with `home` for HOME, where
// the skills it delivered lie, and the same prefix.
orik::Command as_root_in(const std::string& name, const std::filesystem::path& home);

// The home whose skills directory received the skills `entry` records, when
// it names one.
std::optional<std::filesystem::path> skills_home(const Json& entry);

// The command that runs `again` (the uninstall of the package, where none
// is given) as root: with the HOME its skills went to when that is another
// home than this run's, else with this run's.
orik::Command root_command(const Removal& removal, const change::SkillsRoot& skills, const orik::Command& again = {});

// What keeps `block` (below the directory at `holder`) from being removed,
// and what to do about it: `again` (pkg_words) the verb to run again once
// it is cleared, and as the owner; `root` the command that runs it as root.
Refusal obstacle_to(const orik::Command& again, orik::Command root, const std::filesystem::path& holder,
                    const RemovalBlock& block);
// The same for the uninstall of `names`.
Refusal obstacle(const std::vector<std::string>& names, orik::Command root, const std::filesystem::path& holder,
                 const RemovalBlock& block);

}  // namespace orik::commands::pkg
