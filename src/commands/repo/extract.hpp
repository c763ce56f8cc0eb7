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

// Runs `unzip -q /proc/self/fd/<n> -d .`, with <n> the archive open as
// `archive`, in a fresh private directory made inside the open directory
// `target` (where it can follow no link it did not make itself), entered by
// its descriptor: no name changed in or above the target meanwhile moves
// where it writes or what it reads, and the archive's name is never read as
// a pattern of names. Then it judges what unzip wrote there, judges its links
// again all together in the tree as placement will leave it (one that would
// lead out is left out), then moves the entries into `target`, each link
// after the links on its way: no link in the target is followed and nothing
// there is replaced. The target is reached through `target` alone; `shown`
// and `shown_archive` only name the two in messages. The private directory
// goes on every path: when a signal that `interruptions` record stops the
// work too (Interruptible::Stopped, after which the caller's scope ends the
// process by it); and one that a run killed outright left in the target goes
// at the start of the next. Fails when the directory cannot be made
// ("making a directory to unpack in inside <shown>: ..."), with the
// judgement's refusal (core::judge_unpacked), or when an entry cannot be
// moved ("extracting <shown>/<entry>: ...").
Extraction extract_archive(int archive, const std::string& shown_archive, int target,
                           const std::filesystem::path& shown, const Interruptible& interruptions);

}  // namespace orik::commands::repo
