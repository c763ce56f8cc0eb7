#pragma once
// The program's own agent skills: installed into the assistant's per-user
// skills directory from a local copy or the public source repository.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace CLI {
class App;
}

namespace orik::commands::skills {

struct Install {
    std::vector<std::string> names;  // empty: all
};
struct Remove {
    std::vector<std::string> names;  // empty: all
};
struct List {};

using SkillsCommand = std::variant<Install, Remove, List>;

// The known skills, in their fixed order.
const std::vector<std::string>& known_skills();

// The API of the public source-hosting service the skills download from.
inline constexpr const char* SOURCE_API_BASE = "https://api.github.com";

// "~/.claude/skills/orik-wiki-cli" under the real home directory; fails with
// "Could not determine home directory".
std::filesystem::path skills_dir();
// Whether the skill's SKILL.md is in place (false without a home directory).
bool is_installed(const std::string& name);
// No names: all known skills; otherwise the names as given (duplicates kept),
// each of which must be known.
std::vector<std::string> resolve_names(const std::vector<std::string>& names);
// "skills/<name>/SKILL.md" near the executable (its directory and up to four
// ancestors) or else in the working directory.
std::optional<std::filesystem::path> find_local_skill(const std::string& name);
// Downloads the skill's text from the source repository's contents API at
// `api_base`, with the `gh` token when one is available.
std::string fetch_skill(const std::string& name, const std::string& api_base = SOURCE_API_BASE);

// Adds install, remove and list to the `skills` group; the returned function
// reads the chosen verb back after parsing.
std::function<SkillsCommand()> augment_subcommands(CLI::App& group);

// Runs one verb and prints its envelope; skills without a local copy are
// downloaded from `api_base`.
void run(const SkillsCommand& command, const std::string& api_base = SOURCE_API_BASE);

}  // namespace orik::commands::skills
