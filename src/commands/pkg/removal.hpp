#pragma once
// A package `pkg uninstall` is to remove, and how a refusal to remove it is
// told: what stands in the way, and the commands that remove it as its
// owner or as root, each made of words.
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

// The command that uninstalls `names` as root on the same prefix and
// skills: sudo would otherwise give root its own HOME and drop the prefix
// setting.
Command as_root(const std::vector<std::string>& names);

// The command that uninstalls `name` as root with `home` for HOME, where
// the skills it delivered lie, and the same prefix.
Command as_root_in(const std::string& name, const std::filesystem::path& home);

// The home whose skills directory received the skills `entry` records, when
// it names one.
std::optional<std::filesystem::path> skills_home(const Json& entry);

// The command that uninstalls the package as root: with the HOME its
// skills went to when that is another home than this run's, else with this
// run's.
Command root_command(const Removal& removal, const change::SkillsRoot& skills);

// What keeps `block` (below the directory at `holder`) from being removed,
// and what to do about it (`root` the command that removes the package as
// root).
Refusal obstacle(const std::vector<std::string>& names, Command root, const std::filesystem::path& holder,
                 const RemovalBlock& block);

}  // namespace orik::commands::pkg
