#include "commands/pkg/removal.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "access/place_error.hpp"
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
Command uninstall_words(const std::vector<std::string>& names) {
    Command words = {"pkg", "uninstall"};
    if (std::ranges::any_of(names, [](const std::string& name) { return name.starts_with('-'); }))
        words.push_back("--");
    words.insert(words.end(), names.begin(), names.end());
    return words;
}

}  // namespace

Remedy as_root(const std::vector<std::string>& names) {
    std::string kept = "HOME";
    for (const char* var : core::state::kPrefixVars)
        if (env_text(var)) kept += fmt::format(",{}", var);
    return root_command({"sudo", "--preserve-env=" + kept}, uninstall_words(names));
}

// env sets HOME and the prefix whatever sudo lets through of the caller's
// environment.
Remedy as_root_in(const std::string& name, const fs::path& home) {
    Command words = {"sudo", "env", "HOME=" + home.native()};
    for (const char* var : core::state::kPrefixVars)
        if (std::optional<std::string> value = env_text(var)) words.push_back(fmt::format("{}={}", var, *value));
    return root_command(std::move(words), uninstall_words({name}));
}

Command as_them(const std::vector<std::string>& names, uid_t uid, const core::state::HeldPrefix& prefix,
                const std::optional<fs::path>& home) {
    Command words = {"env"};
    if (home && account_home(uid) != home->native()) words.push_back("HOME=" + home->native());
    words.push_back(fmt::format("{}={}", core::state::kPrefixVars[0], command_path(Place{prefix.fd(), prefix.path()})));
    words.push_back("orik-wiki");
    Command verb = uninstall_words(names);
    words.insert(words.end(), verb.begin(), verb.end());
    return words;
}

std::optional<fs::path> skills_home(const Json& entry) {
    std::optional<std::string> there = change::SkillsRoot::delivered_to(entry);
    if (!there) return std::nullopt;
    return plain_dir(*there).parent_path().parent_path();
}

std::optional<fs::path> home_of_skills(const Removal& removal, const change::SkillsRoot& skills) {
    if (removal.skills.empty()) return std::nullopt;
    if (!skills.delivered_here(removal.entry)) return skills_home(removal.entry);
    return home_dir();
}

// Root's run with this HOME would refuse skills that went to another home.
Remedy root_remedy(const Removal& removal, const change::SkillsRoot& skills) {
    if (!removal.skills.empty() && !skills.delivered_here(removal.entry))
        if (std::optional<fs::path> home = skills_home(removal.entry)) return as_root_in(removal.name, *home);
    return as_root({removal.name});
}

Refusal obstacle(const Remedy& as_root, const Command& for_them, const fs::path& holder, const RemovalBlock& block) {
    Refusal refusal{.place = block.path.empty() ? holder : holder / block.path, .owner = block.owner};
    // Neither an owner nor root may write there: no command of theirs helps.
    if (block.why == RemovalBlock::read_only) {
        refusal.what = Refusal::What::read_only;
        refusal.remedies = {remedy::mount_read_write(", then uninstall it again")};
        return refusal;
    }
    if (block.why == RemovalBlock::immutable) {
        refusal.what = Refusal::What::immutable;
        refusal.remedies = {remedy::clear_immutable(refusal.place, ", then uninstall it again")};
        return refusal;
    }
    // Only a directory of the user's own they have shut to themselves: said
    // as every refusal by such a place is.
    if (is_users_own(block.owner)) {
        refusal.what = Refusal::What::yours_shut;
        refusal.remedies = {remedy::open_yours(refusal.place)};
        return refusal;
    }
    refusal.what = block.why == RemovalBlock::theirs ? Refusal::What::theirs : Refusal::What::in_theirs;
    if (block.owner != 0) refusal.remedies.push_back(remedy::run_as_them(for_them));
    refusal.remedies.push_back(as_root);
    return refusal;
}

}  // namespace orik::commands::pkg
