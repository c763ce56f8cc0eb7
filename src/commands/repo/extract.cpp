#include "commands/repo/extract.hpp"

#include <optional>
#include <unordered_map>

#include <fmt/format.h>

#include "access/archive_program.hpp"
#include "access/place_error.hpp"
#include "access/private_dir.hpp"
#include "access/write_below.hpp"
#include "commands/repo/shared.hpp"
#include "core/unpacked_archive.hpp"
#include "util/error.hpp"
#include "util/interruption.hpp"

namespace orik::commands::repo {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view UNPACK_TAG = "unzip";

// unzip reads the archive held open and writes into the private directory
// held open. Given their names, it would read the archive's as a pattern of
// names, and write wherever the directory's led by then: others may rename
// entries in the target. Nothing when it cannot be started (not installed,
// or not startable).
std::optional<ProcessResult> run_unzip(int archive, const PrivateDir& dir) {
    ProcessOptions options;
    // Killed with this process, it could go on writing, links too, into a
    // directory nobody judges.
    options.ends_with_parent = true;
    options.cwd_fd = dir.fd();
    options.pass_fd = archive;
    try {
        return run_archive_program({"unzip", "-q", fmt::format("/proc/self/fd/{}", archive), "-d", "."}, options);
    } catch (const Error&) {
        return std::nullopt;
    }
}

// Why each link that may not be placed may not, by its path. All of them are
// judged before any entry is placed, in the tree as placement will leave it:
// what the target has wins at every name (a link of the user's, or an
// earlier archive's "d" -> ".", which can take a link that stays inside this
// archive's own tree somewhere else), and every other link of the archive
// stands, whatever the order they are placed in. So no link that leads out
// stands in the target at any moment, however the run ends. Leaving out the
// refused ones changes where no other link leads: a way through one of them
// meets the same reason and is refused too. Placed in the judge's order, no
// link stands before the links on its way: a run that stops part way leaves
// none going on past a name a later archive could put a link at.
std::unordered_map<std::string, std::string> refused_links(const std::vector<core::UnpackedEntry>& entries,
                                                           core::LinkJudge& judge) {
    std::unordered_map<std::string, std::string> refused;
    for (const core::UnpackedEntry& e : entries)
        if (e.kind == EntryKind::symlink)
            if (std::optional<std::string> why = judge.leads_out(e.path)) refused.emplace(e.path, std::move(*why));
    return refused;
}

Extraction unpack_and_place(int archive, const std::string& shown_archive, int target, const fs::path& shown,
                             const Interruptible& interruptions) {
    std::optional<PrivateDir> dir;
    with_context(fmt::format("making a directory to unpack in inside {}", shown.string()), [&] {
        on_place(Place{target, shown}, [&] { dir.emplace(target, shown, UNPACK_TAG); }, nullptr, true);
    });
    Extraction result;
    std::optional<ProcessResult> unzip = run_unzip(archive, *dir);
    // Before its failure is taken for unzip's own: the signal was passed on.
    interruptions.stop_if_interrupted();
    if (!unzip) return result;
    if (!unzip->success()) {
        result.unzip_failed = exit_status_text(*unzip);
        return result;
    }
    result.unpacked = true;
    std::vector<core::UnpackedEntry> entries = core::judge_unpacked(*dir, shown_archive);
    interruptions.stop_if_interrupted();
    core::LinkJudge judge(entries, target, dir->name());
    const std::unordered_map<std::string, std::string> refused = refused_links(entries, judge);
    interruptions.stop_if_interrupted();

    Placer placer(target, shown);
    for (std::size_t i : judge.placing_order()) {
        const core::UnpackedEntry& e = entries[i];
        interruptions.stop_if_interrupted();
        auto leads_out = refused.find(e.path);
        Placement placed = leads_out != refused.end()
                               ? Placement{.outcome = Placed::refused, .refused = leads_out->second}
                               : with_context(fmt::format("extracting {}", (shown / e.path).string()), [&] {
                                     return e.kind == EntryKind::directory ? placer.directory(e.path)
                                                                           : placer.move(e.path, dir->fd(), e.path);
                                 });
        if (placed.outcome == Placed::existed) result.kept.push_back(e.path);
        if (placed.outcome == Placed::refused) {
            warn_skipped("archive entry", e.path, placed.refused);
            result.skipped.push_back(e.path);
        }
    }
    return result;
}

}  // namespace

Extraction extract_archive(int archive, const std::string& shown_archive, int target, const fs::path& shown,
                           const Interruptible& interruptions) {
    remove_ended_private_dirs(target, UNPACK_TAG);
    return unpack_and_place(archive, shown_archive, target, shown, interruptions);
}

}  // namespace orik::commands::repo
