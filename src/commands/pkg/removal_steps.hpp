#pragma once
// The steps of taking a package's entries away that `pkg uninstall` and
// `pkg unlink` share: judged against the disk before anything changes, so
// that a refusal leaves nothing half-removed, then moved aside into the
// verb's change until the installed state records the package gone.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "access/refusal.hpp"
#include "access/removal_block.hpp"
#include "commands/pkg/change/session.hpp"
#include "commands/pkg/removal.hpp"
#include "core/held_prefix.hpp"

namespace orik::commands::pkg {

// The judgement of one package's removal by a verb: each refusal says the
// verb cannot go on ("cannot unlink acme/tool"), naming the place, whose it
// is and the commands that run `again` (pkg_words) as its owner or as root.
class RemovalCheck {
public:
    RemovalCheck(change::Session& session, const Removal& removal, orik::Command again);

    const std::string& cannot() const { return cannot_; }
    // Refuses the package for `block`, below the directory at `holder`.
    [[noreturn]] void refuse(const std::filesystem::path& holder, const RemovalBlock& block) const;
    // Refuses the package where `path`, a directory on the way to what it
    // placed, could not be opened (errno set): one the user may not open
    // (root's, made under a umask of 077) may well hold it, which is no sign
    // that it is gone; it names the nearest directory on the way that keeps
    // the user out.
    [[noreturn]] void refuse_unopened(const std::filesystem::path& path) const;
    // Refuses the package when the user running could not remove a skill it
    // delivered: another home received them, or one is another user's, or
    // in a directory the user may not write in.
    void skills() const;

private:
    change::Session& session_;
    const Removal& removal_;
    orik::Command again_;
    std::string cannot_;
};

// Refuses the verb `again` (pkg_words) on `names` when the installed state
// of `prefix` could not be written once it is done, for a reason that can
// be seen before (the prefix shut to the user, the file marked immutable):
// asked before anything changes. The owner's command carries `home` for
// HOME where one is given (see as_them).
void refuse_unwritable_state(const core::state::HeldPrefix& prefix, const orik::Command& again,
                             const std::vector<std::string>& names,
                             const std::optional<std::filesystem::path>& home = std::nullopt);

// Moves the skills `removal` names aside into the skill change of `taken`
// (made on first need), each where it stands; once the package's script ran
// (`script_ran`), one another user's entry now keeps stays. The first skill
// that stays, and then nothing more is taken; none when all went aside.
std::optional<std::string> take_skills(change::Session& session, const Removal& removal, change::Placed& taken,
                                       bool script_ran);

}  // namespace orik::commands::pkg
