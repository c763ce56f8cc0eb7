#include "commands/pkg/removal_steps.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "access/open_below.hpp"
#include "access/ownership.hpp"
#include "util/error.hpp"
#include "util/json_read.hpp"
#include "util/utf8.hpp"
#include "util/whose.hpp"

namespace orik::commands::pkg {

namespace fs = std::filesystem;

namespace {

// What keeps the user out of `path`, a directory on the way to what a package
// placed that they could not open: the nearest directory on the way they can
// look at, as a block in the directory holding it (given as `holder`).
std::optional<RemovalBlock> unopened(const fs::path& path, fs::path& holder) {
    std::optional<HeldDir> at = nearest_reachable(path);
    struct stat st{};
    if (!at || ::fstat(at->fd.get(), &st) != 0) return std::nullopt;
    holder = at->path.parent_path();
    return RemovalBlock{is_users_own(st.st_uid) ? RemovalBlock::shut : RemovalBlock::theirs,
                        at->path.filename().string(), st.st_uid};
}

// Whether what stands at the name of the skill `name` may be the one the
// package delivered: another user's entry or link laid there since (in a
// skills directory that let them rename the package's aside) is theirs,
// neither taken nor standing in the way.
bool is_packages(change::SkillsRoot& skills, const std::string& name) {
    return skills.standing(name) != change::SkillsRoot::Standing::theirs;
}

}  // namespace

RemovalCheck::RemovalCheck(change::Session& session, const Removal& removal, orik::Command again)
    : session_(session),
      removal_(removal),
      again_(std::move(again)),
      cannot_(fmt::format("cannot {} {}", again_.at(1), escape_bytes(removal.name))) {}

void RemovalCheck::refuse(const fs::path& holder, const RemovalBlock& block) const {
    const orik::Command for_them =
        as_them(again_, block.owner, session_.prefix, home_of_skills(removal_, session_.skills));
    throw refused(obstacle(again_, root_remedy(removal_, session_.skills, again_), for_them, holder, block))
        .context(cannot_);
}

void RemovalCheck::refuse_unopened(const fs::path& path) const {
    const int err = errno;
    fs::path holder;
    if (err == EACCES || err == EPERM)
        if (std::optional<RemovalBlock> block = unopened(path, holder)) refuse(holder, *block);
    bail("{}: {}: {}", cannot_, path.string(), os_error(err));
}

void RemovalCheck::skills() const {
    if (removal_.skills.empty()) return;
    change::SkillsRoot& skills = session_.skills;
    const fs::path skills_path = with_context(cannot_, [&] { return skills.known_path(); });
    // Another home received them (a team mate's run in a shared prefix, or
    // root's with a HOME of its own): what this home holds under those
    // names is not the package's.
    if (!skills.delivered_here(removal_.entry)) {
        const fs::path there = *change::SkillsRoot::delivered_to(removal_.entry);
        const fs::path home = *skills_home(removal_.entry);
        // Whose that home is, for the command its user pastes.
        std::optional<HeldDir> at = nearest_reachable(home);
        struct stat st{};
        const uid_t theirs = at && at->path == home && ::fstat(at->fd.get(), &st) == 0 ? st.st_uid : 0;
        Refusal refusal{.what = Refusal::What::as_said,
                        .place = there,
                        .because = fmt::format("the skills it delivered ({}) are in {}, not in this run's {}",
                                               escape_bytes(read::join(removal_.skills, ", ")),
                                               escape_bytes(there.native()), escape_bytes(skills_path.native()))};
        // The home's user removes them, with that home and this prefix.
        if (theirs != 0) {
            refusal.because +=
                fmt::format(", and {} is the home of {}", escape_bytes(home.native()), user_name(theirs));
            refusal.remedies.push_back(remedy::run_as_them(as_them(again_, theirs, session_.prefix, home)));
        }
        refusal.remedies.push_back(root_running_in(again_, home));
        throw refused(std::move(refusal)).context(cannot_);
    }
    const int root = with_context(cannot_, [&] { return skills.fd(); });
    if (root >= 0) {
        for (const std::string& skill : removal_.skills)
            if (is_packages(skills, skill))
                if (auto block = removal_block(root, skill)) refuse(skills_path, *block);
    } else if (errno != ENOENT && errno != ENOTDIR) {
        // No skills directory, or a file in its place, holds none of them.
        refuse_unopened(skills_path);
    }
}

void refuse_unwritable_state(const core::state::HeldPrefix& prefix, const orik::Command& again,
                             const std::vector<std::string>& names, const std::optional<fs::path>& home) {
    std::optional<RemovalBlock> block = prefix.installed_block();
    if (!block) return;
    std::vector<std::string> shown;
    for (const std::string& name : names) shown.push_back(escape_bytes(name));
    const orik::Command for_them = as_them(again, block->owner, prefix, home);
    throw refused(obstacle(again, root_running(again), for_them, prefix.path(), *block))
        .context(fmt::format("cannot {} {}", again.at(1), read::join(shown, ", ")));
}

std::optional<std::string> take_skills(change::Session& session, const Removal& removal, change::Placed& taken,
                                       bool script_ran) {
    change::SkillsRoot& skills = session.skills;
    for (const std::string& skill : removal.skills) {
        if (skills.fd() < 0) break;
        if (!is_packages(skills, skill)) continue;
        // What the package's script leaves is judged again: it may be
        // another user's to remove (a step run with sudo).
        if (script_ran && removal_block(skills.fd(), skill)) return skill;
        if (!taken.skills) taken.skills = std::make_unique<change::SkillChange>(skills, session.record(removal.name));
        try {
            taken.skills->drop(skill);
        } catch (const Error&) {
            return skill;
        }
    }
    return std::nullopt;
}

}  // namespace orik::commands::pkg
