#pragma once
// Unpacking a downloaded repository archive with the system `unzip`, judged
// by what it wrote rather than by what the archive's headers say.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orik {
class Interruptible;
}

namespace orik::commands::repo {

struct Extraction {
    // `unzip` ran and succeeded; otherwise nothing was put in the target.
    bool unpacked = false;
    // How `unzip` ended when it ran and failed ("exit status: 1"); nothing
    // when it succeeded or could not be started at all.
    std::optional<std::string> unzip_failed;
    // Entries whose names something in the target had already: that stays.
    std::vector<std::string> kept;
    // Entries left out, each named in a warning: a link or no directory on
    // their way in the target, or a link that would lead out from there.
    std::vector<std::string> skipped;

    bool complete() const { return unpacked && kept.empty() && skipped.empty(); }
};

// Runs `unzip -q /proc/self/fd/<n> -d .` in a fresh private directory made
// inside `target` (where it can follow no link it did not make itself),
// entered by its descriptor, with <n> the archive at `archive` opened through
// no link: no name changed in `target` meanwhile moves where it writes, and
// the archive's name is never read as a pattern of names. Then it judges
// what unzip wrote there, judges its links again all together in the tree
// as placement will leave them (one that would lead out is left out), then
// moves the entries into `target`, each link after the links on its way: no
// link in the target is followed and nothing there is replaced. The private
// directory goes on every path: when a signal that `interruptions` record
// stops the work too (Interruptible::Stopped, after which the caller's scope
// ends the process by it); and one that a run killed outright left in
// `target` goes at the start of the next. Fails when the archive cannot be
// opened ("opening <archive>: ...") or the directory made ("making a
// directory to unpack in inside <target>: ..."), with the judgement's
// refusal (core::judge_unpacked), or when an entry cannot be moved
// ("extracting <target>/<entry>: ...").
Extraction extract_archive(const std::string& archive, const std::filesystem::path& target,
                           const Interruptible& interruptions);

}  // namespace orik::commands::repo
