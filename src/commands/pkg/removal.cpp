/*
 * Builds the commands and the explanation shown when a package cannot be removed or replaced.
 * pkg_words makes the words of the verb; root_running, root_running_in and as_them put in front of
 * them what carries the home and the prefix to another user. root_remedy picks between the two
 * root forms by where the skills went, and obstacle turns a block on disk into a refusal with the
 * remedies that can help. Nothing here runs a command or changes the disk.
 */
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

orik::Command pkg_words(const std::string& verb, const std::vector<std::string>& names, const orik::Command& more) {
    orik::Command words = {"pkg", verb};
    // One name with a leading dash is enough to need the separator: uninstalling "-x" and
    // "acme/tool" gives pkg uninstall -- -x acme/tool.
    if (std::ranges::any_of(names, [](const std::string& name) { return name.starts_with('-'); }))
        words.push_back("--");
    words.insert(words.end(), names.begin(), names.end());
    words.insert(words.end(), more.begin(), more.end());
    return words;
}

Remedy root_running(const orik::Command& again) {
    std::string kept = "HOME";
    // Only prefix variables that are set join the list, which starts as "HOME" and grows by a
    // comma and a name for each.
    for (const char* var : core::state::kPrefixVars)
        if (env_text(var)) kept += fmt::format(",{}", var);
    return root_command({"sudo", "--preserve-env=" + kept}, again);
}

// env sets HOME and the prefix whatever sudo lets through of the caller's
// environment.
Remedy root_running_in(const orik::Command& again, const fs::path& home) {
    orik::Command words = {"sudo", "env", "HOME=" + home.native()};
    for (const char* var : core::state::kPrefixVars)
        if (std::optional<std::string> value = env_text(var)) words.push_back(fmt::format("{}={}", var, *value));
    return root_command(std::move(words), again);
}

Remedy as_root(const std::vector<std::string>& names) { return root_running(pkg_words("uninstall", names)); }

orik::Command as_them(const orik::Command& again, uid_t uid, const core::state::HeldPrefix& prefix,
                const std::optional<fs::path>& home) {
    orik::Command words = {"env"};
    // HOME is left out when it equals the home of the account, since that user's own shell is
    // expected to have it.
    if (home && account_home(uid) != home->native()) words.push_back("HOME=" + home->native());
    // The prefix goes under the first of the prefix variables, whichever of them this run was
    // given.
    words.push_back(fmt::format("{}={}", core::state::kPrefixVars[0], command_path(Place{prefix.fd(), prefix.path()})));
    words.push_back("orik-wiki");
    words.insert(words.end(), again.begin(), again.end());
    return words;
}

std::optional<fs::path> skills_home(const Json& entry) {
    std::optional<std::string> there = change::SkillsRoot::delivered_to(entry);
    if (!there) return std::nullopt;
    // The home lies two levels above the skills directory: /home/u/a/b gives /home/u.
    return plain_dir(*there).parent_path().parent_path();
}

// Feeds the `home` argument of as_them, so that the owner's command looks for the skills where
// they were delivered.
std::optional<fs::path> home_of_skills(const Removal& removal, const change::SkillsRoot& skills) {
    if (removal.skills.empty()) return std::nullopt;
    if (!skills.delivered_here(removal.entry)) return skills_home(removal.entry);
    return home_dir();
}

// Root's run with this HOME would refuse skills that went to another home.
Remedy root_remedy(const Removal& removal, const change::SkillsRoot& skills, const orik::Command& again) {
    const orik::Command words = again.empty() ? pkg_words("uninstall", {removal.name}) : again;
    // When the entry names no other home, control falls through to the form that keeps this run's
    // HOME.
    if (!removal.skills.empty() && !skills.delivered_here(removal.entry))
        if (std::optional<fs::path> home = skills_home(removal.entry)) return root_running_in(words, *home);
    return root_running(words);
}

Refusal obstacle(const orik::Command& again, const Remedy& as_root, const orik::Command& for_them,
                 const fs::path& holder, const RemovalBlock& block) {
    // Word 1 is the verb, because pkg_words puts "pkg" first: an uninstall gives ", then uninstall
    // it again". The size test covers a command too short to have a verb.
    const std::string then = fmt::format(", then {} it again", again.size() > 1 ? again[1] : "run");
    // An empty block path means the holder itself is the obstacle; joining an empty path would
    // leave a trailing slash on the place shown.
    Refusal refusal{.place = block.path.empty() ? holder : holder / block.path, .owner = block.owner};
    // Neither an owner nor root may write there: no command of theirs helps.
    if (block.why == RemovalBlock::read_only) {
        refusal.what = Refusal::What::read_only;
        refusal.remedies = {remedy::mount_read_write(then)};
        return refusal;
    }
    if (block.why == RemovalBlock::immutable) {
        refusal.what = Refusal::What::immutable;
        refusal.remedies = {remedy::clear_immutable(refusal.place, then)};
        return refusal;
    }
    // Only a directory of the user's own they have shut to themselves: said
    // as every refusal by such a place is.
    if (is_users_own(block.owner)) {
        // This test must come before the choice below, which would otherwise describe the user's
        // own directory as another user's.
        refusal.what = Refusal::What::yours_shut;
        refusal.remedies = {remedy::open_yours(refusal.place)};
        return refusal;
    }
    refusal.what = block.why == RemovalBlock::theirs ? Refusal::What::theirs : Refusal::What::in_theirs;
    // When root owns the obstacle, the owner's command and the root command would serve the same
    // account, so only the root one is offered.
    if (block.owner != 0) refusal.remedies.push_back(remedy::run_as_them(for_them));
    refusal.remedies.push_back(as_root);
    return refusal;
}

}  // namespace orik::commands::pkg
