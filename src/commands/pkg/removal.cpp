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

orik::Command pkg_words(const std::string& verb, const std::vector<std::string>& names, const orik::Command& more) {
    orik::Command words = {"pkg", verb};
    if (std::ranges::any_of(names, [](const std::string& name) { return name.starts_with('-'); }))
        words.push_back("--");
    words.insert(words.end(), names.begin(), names.end());
    words.insert(words.end(), more.begin(), more.end());
    return words;
}

orik::Command root_running(const orik::Command& again) {
    std::string kept = "HOME";
    for (const char* var : core::state::kPrefixVars)
        if (env_text(var)) kept += fmt::format(",{}", var);
    orik::Command words = {"sudo", "--preserve-env=" + kept, program_for_sudo()};
    words.insert(words.end(), again.begin(), again.end());
    return words;
}

// env sets HOME and the prefix whatever sudo lets through of the caller's
// environment.
orik::Command root_running_in(const orik::Command& again, const fs::path& home) {
    orik::Command words = {"sudo", "env", "HOME=" + home.native()};
    for (const char* var : core::state::kPrefixVars)
        if (std::optional<std::string> value = env_text(var)) words.push_back(fmt::format("{}={}", var, *value));
    words.push_back(program_for_sudo());
    words.insert(words.end(), again.begin(), again.end());
    return words;
}

orik::Command as_root(const std::vector<std::string>& names) { return root_running(pkg_words("uninstall", names)); }

orik::Command as_root_in(const std::string& name, const fs::path& home) {
    return root_running_in(pkg_words("uninstall", {name}), home);
}

std::optional<fs::path> skills_home(const Json& entry) {
    std::optional<std::string> there = change::SkillsRoot::delivered_to(entry);
    if (!there) return std::nullopt;
    return plain_dir(*there).parent_path().parent_path();
}

// Root's run with this HOME would refuse skills that went to another home.
orik::Command root_command(const Removal& removal, const change::SkillsRoot& skills, const orik::Command& again) {
    const orik::Command words = again.empty() ? pkg_words("uninstall", {removal.name}) : again;
    if (!removal.skills.empty() && !skills.delivered_here(removal.entry))
        if (std::optional<fs::path> home = skills_home(removal.entry)) return root_running_in(words, *home);
    return root_running(words);
}

Refusal obstacle(const std::vector<std::string>& names, orik::Command root, const fs::path& holder,
                 const RemovalBlock& block) {
    return obstacle_to(pkg_words("uninstall", names), std::move(root), holder, block);
}

Refusal obstacle_to(const orik::Command& again, orik::Command root, const fs::path& holder, const RemovalBlock& block) {
    const std::string then = fmt::format("then {} it again", again.at(1));
    Refusal refusal{.place = block.path.empty() ? holder : holder / block.path, .owner = block.owner};
    // Neither an owner nor root may write there: no command of theirs helps.
    if (block.why == RemovalBlock::read_only) {
        refusal.what = Refusal::What::read_only;
        refusal.remedies = {{"mount it read-write, " + then}};
        return refusal;
    }
    if (block.why == RemovalBlock::immutable) {
        refusal.what = Refusal::What::immutable;
        refusal.remedies = {
            {"clear that", {"sudo", "chattr", "-i", "-a", refusal.place}, then}};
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
    if (block.owner != 0) {
        orik::Command as_owner = {"orik-wiki"};
        as_owner.insert(as_owner.end(), again.begin(), again.end());
        refusal.remedies.push_back({"run it as that user", std::move(as_owner)});
    }
    refusal.remedies.push_back({"run it as root", std::move(root)});
    return refusal;
}

}  // namespace orik::commands::pkg
