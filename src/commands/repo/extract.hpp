#pragma once
// Unpacking a downloaded repository archive with the system `unzip`, judged
// by what it wrote rather than by what the archive's headers say.
#include <filesystem>
#include <string>
#include <vector>

namespace orik {
class Interruptible;
}

namespace orik::commands::repo {

struct Extraction {
    // `unzip` ran and succeeded; otherwise nothing was put in the target.
    bool unpacked = false;
    // Entries whose names something in the target had already: that stays.
    std::vector<std::string> kept;
    // Entries left out, each named in a warning: a link or no directory on
    // their way in the target, or a link that would lead out from there.
    std::vector<std::string> skipped;

    bool complete() const { return unpacked && kept.empty() && skipped.empty(); }
};

// Runs `unzip -q <archive> -d <dir>` with a fresh private directory made
// inside `target` as <dir> (where it can follow no link it did not make
// itself), judges what it wrote there, judges its links again all together
// in the tree as placement will leave them (one that would lead out is left
// out), then moves the entries into `target`, links last: no link in the
// target is followed and nothing there is replaced. The private directory
// goes on every path: when a signal that `interruptions` record stops the
// work too (Interruptible::Stopped, after which the caller's scope ends the
// process by it); and one that a run killed outright left in `target` goes
// at the start of the next. Fails when it cannot be made ("making a
// directory to unpack in inside <target>: ..."), with the judgement's
// refusal (core::judge_unpacked), or when an entry cannot be moved
// ("extracting <target>/<entry>: ...").
Extraction extract_archive(const std::string& archive, const std::filesystem::path& target,
                           const Interruptible& interruptions);

}  // namespace orik::commands::repo
