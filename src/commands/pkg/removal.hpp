#pragma once
// A package `pkg uninstall` is to remove, and how a refusal of a verb that
// changes the prefix is told: what keeps an entry from being removed or
// replaced, and the commands that run the verb again as its owner or as
// root, each made of words, carrying the prefix and the home the run was
// given, so that each acts on the same places for the one who pastes it.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "access/refusal.hpp"
#include "access/removal_block.hpp"
#include "commands/pkg/change/skills_root.hpp"
#include "core/held_prefix.hpp"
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

// Runs `again` (pkg_words) as root on the same prefix and skills: sudo
// would otherwise give root its own HOME and drop the prefix setting.
Remedy root_running(const orik::Command& again);
// The same with `home` for HOME, where the skills a package delivered lie.
Remedy root_running_in(const orik::Command& again, const std::filesystem::path& home);

// Uninstalls `names` as root on the same prefix and skills.
Remedy as_root(const std::vector<std::string>& names);

// The command that runs `again` (pkg_words) as `uid`, pasted in a shell of
// their own: on the prefix held (named by the path the kernel gives it, a
// relative setting meaning nothing from their working directory), with
// `home` for HOME where one is given and it is not their account's.
orik::Command as_them(const orik::Command& again, uid_t uid, const core::state::HeldPrefix& prefix,
                const std::optional<std::filesystem::path>& home);

// The home whose skills directory received the skills `entry` records, when
// it names one.
std::optional<std::filesystem::path> skills_home(const Json& entry);

// The home the skills of `removal` are removed from: none where it
// delivered none, else the one they went to (this run's when they went
// here).
std::optional<std::filesystem::path> home_of_skills(const Removal& removal, const change::SkillsRoot& skills);

// Runs `again` (the uninstall of the package, where none is given) as
// root: with the HOME its skills went to when that is another home than
// this run's, else with this run's.
Remedy root_remedy(const Removal& removal, const change::SkillsRoot& skills, const orik::Command& again = {});

// What keeps `block` (below the directory at `holder`) from being removed,
// and what to do about it: `again` (pkg_words) the verb to run again once
// it is cleared; `as_root` runs it as root, `for_them` as the owner of what
// stands in the way (none where the refusal is only told, not acted on).
Refusal obstacle(const orik::Command& again, const Remedy& as_root, const orik::Command& for_them,
                 const std::filesystem::path& holder, const RemovalBlock& block);

}  // namespace orik::commands::pkg
