#pragma once
// The program's own agent skills: installed into the assistant's per-user
// skills directory from a local copy or the public source repository.
#include <functional>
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

// The API of the public source-hosting service the skills download from.
inline constexpr const char* SOURCE_API_BASE = "https://api.github.com";

// Downloads the skill's text from the source repository's contents API at
// `api_base`, with the `gh` token when one is available.
std::string fetch_skill(const std::string& name, const std::string& api_base = SOURCE_API_BASE);

// Adds install, remove and list to the `skills` group; the returned function
// reads the chosen verb back after parsing.
std::function<SkillsCommand()> define(CLI::App& group);

// Runs one verb and prints its envelope; skills without a local copy are
// downloaded from `api_base`.
void run(const SkillsCommand& command, const std::string& api_base = SOURCE_API_BASE);

}  // namespace orik::commands::skills
