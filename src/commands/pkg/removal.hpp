#pragma once
// A package `pkg uninstall` is to remove, and how a refusal to remove it is
// told: what stands in the way, and the commands that remove it as its
// owner or as root, each made of words, carrying the prefix and the home
// the run was given, so that each acts on the same places for the one who
// pastes it.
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

// Uninstalls `names` as root on the same prefix and skills: sudo would
// otherwise give root its own HOME and drop the prefix setting.
Remedy as_root(const std::vector<std::string>& names);

// Uninstalls `name` as root with `home` for HOME, where the skills it
// delivered lie, and the same prefix.
Remedy as_root_in(const std::string& name, const std::filesystem::path& home);

// The command that uninstalls `names` as `uid`, pasted in a shell of their
// own: on the prefix held (named by the path the kernel gives it, a
// relative setting meaning nothing from their working directory), with
// `home` for HOME where one is given and it is not their account's.
Command as_them(const std::vector<std::string>& names, uid_t uid, const core::state::HeldPrefix& prefix,
                const std::optional<std::filesystem::path>& home);

// The home whose skills directory received the skills `entry` records, when
// it names one.
std::optional<std::filesystem::path> skills_home(const Json& entry);

// The home the skills of `removal` are removed from: none where it
// delivered none, else the one they went to (this run's when they went
// here).
std::optional<std::filesystem::path> home_of_skills(const Removal& removal, const change::SkillsRoot& skills);

// Uninstalls the package as root: with the HOME its skills went to when
// that is another home than this run's, else with this run's.
Remedy root_remedy(const Removal& removal, const change::SkillsRoot& skills);

// What keeps `block` (below the directory at `holder`) from being removed,
// and what to do about it: `as_root` removes the package as root,
// `for_them` as the owner of what stands in the way (none where the
// refusal is only told, not acted on).
Refusal obstacle(const Remedy& as_root, const Command& for_them, const std::filesystem::path& holder,
                 const RemovalBlock& block);

}  // namespace orik::commands::pkg
