#include "commands/pkg/removal.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "commands/pkg/change/skills_root.hpp"
#include "core/state.hpp"
#include "util/env.hpp"
#include "util/path_parts.hpp"
#include "util/whose.hpp"

namespace orik::commands::pkg {

namespace fs = std::filesystem;

namespace {

// The words that uninstall `names` once the program's are given: names
// that read as an option are said after "--".
Command uninstall_words(Command program, const std::vector<std::string>& names) {
    program.insert(program.end(), {"pkg", "uninstall"});
    if (std::ranges::any_of(names, [](const std::string& name) { return name.starts_with('-'); }))
        program.push_back("--");
    program.insert(program.end(), names.begin(), names.end());
    return program;
}

}  // namespace

Command as_root(const std::vector<std::string>& names) {
    std::string kept = "HOME";
    for (const char* var : core::state::kPrefixVars)
        if (env_text(var)) kept += fmt::format(",{}", var);
    return uninstall_words({"sudo", "--preserve-env=" + kept, program_for_sudo()}, names);
}

// The command that uninstalls `name` as root with `home` for HOME, where
// the skills it delivered lie, and the same prefix: env sets both whatever
// sudo lets through of the caller's environment.
Command as_root_in(const std::string& name, const fs::path& home) {
    Command words = {"sudo", "env", "HOME=" + home.native()};
    for (const char* var : core::state::kPrefixVars)
        if (std::optional<std::string> value = env_text(var)) words.push_back(fmt::format("{}={}", var, *value));
    words.push_back(program_for_sudo());
    return uninstall_words(std::move(words), {name});
}

std::optional<fs::path> skills_home(const Json& entry) {
    std::optional<std::string> there = change::SkillsRoot::delivered_to(entry);
    if (!there) return std::nullopt;
    return plain_dir(*there).parent_path().parent_path();
}

// Root's run with this HOME would refuse skills that went to another home.
Command root_command(const Removal& removal, const change::SkillsRoot& skills) {
    if (!removal.skills.empty() && !skills.delivered_here(removal.entry))
        if (std::optional<fs::path> home = skills_home(removal.entry)) return as_root_in(removal.name, *home);
    return as_root({removal.name});
}

Refusal obstacle(const std::vector<std::string>& names, Command root, const fs::path& holder,
                 const RemovalBlock& block) {
    Refusal refusal{.place = block.path.empty() ? holder : holder / block.path, .owner = block.owner};
    // Neither an owner nor root may write there: no command of theirs helps.
    if (block.why == RemovalBlock::read_only) {
        refusal.what = Refusal::What::read_only;
        refusal.remedies = {{"mount it read-write, then uninstall it again"}};
        return refusal;
    }
    if (block.why == RemovalBlock::immutable) {
        refusal.what = Refusal::What::immutable;
        refusal.remedies = {
            {"clear that", {"sudo", "chattr", "-i", "-a", refusal.place}, "then uninstall it again"}};
        return refusal;
    }
    // Only a directory of the user's own they have shut to themselves: said
    // as every refusal by such a place is.
    if (is_users_own(block.owner)) {
        refusal.what = Refusal::What::yours_shut;
        refusal.remedies = {{"open it", {"chmod", "u+w", refusal.place}}};
        return refusal;
    }
    refusal.what = block.why == RemovalBlock::theirs ? Refusal::What::theirs : Refusal::What::in_theirs;
    if (block.owner != 0) refusal.remedies.push_back({"run it as that user", uninstall_words({"orik-wiki"}, names)});
    refusal.remedies.push_back({"run it as root", std::move(root)});
    return refusal;
}

}  // namespace orik::commands::pkg
