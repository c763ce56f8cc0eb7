#include "commands/repo/extract.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include <fmt/format.h>

#include "commands/repo/shared.hpp"
#include "core/unpacked_archive.hpp"
#include "util/archive_program.hpp"
#include "util/error.hpp"
#include "util/interruption.hpp"
#include "util/private_dir.hpp"
#include "util/unique_fd.hpp"
#include "util/write_below.hpp"

namespace orik::commands::repo {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view UNPACK_TAG = "unzip";

// A relative name beginning with "-" would read as an option.
std::string as_operand(const std::string& path) { return path.starts_with('-') ? "./" + path : path; }

bool run_unzip(const std::string& archive, const fs::path& dir) {
    ProcessOptions options;
    // Killed with this process, it could go on writing, links too, into a
    // directory nobody judges.
    options.ends_with_parent = true;
    try {
        return run_archive_program({"unzip", "-q", as_operand(archive), "-d", dir.string()}, options).success();
    } catch (const Error&) {
        return false;  // not installed, or not startable
    }
}

}  // namespace

// Outside the unnamed namespace: in a unity batch, another file's names
// there would hide the shared helpers this one calls.
static Extraction unpack_and_place(const std::string& archive, const fs::path& target,
                                   const Interruptible& interruptions) {
    std::optional<PrivateDir> dir;
    with_context(fmt::format("making a directory to unpack in inside {}", target.string()),
                 [&] { dir.emplace(target, UNPACK_TAG); });
    Extraction result;
    bool unzipped = run_unzip(archive, dir->path());
    // Before its failure is taken for unzip's own: the signal was passed on.
    interruptions.stop_if_interrupted();
    if (!unzipped) return result;
    result.unpacked = true;
    std::vector<core::UnpackedEntry> entries = core::judge_unpacked(*dir, archive);
    interruptions.stop_if_interrupted();
    // Where a link leads depends on the directories placed before it.
    std::stable_partition(entries.begin(), entries.end(),
                          [](const core::UnpackedEntry& e) { return e.kind != EntryKind::symlink; });

    UniqueFd root(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root.get() < 0) throw Error(os_error(errno)).context(fmt::format("opening {}", target.string()));
    // Judged again where they land: links already in the target (an earlier
    // archive's "d" -> ".") can take a link that stays inside this archive's
    // own tree somewhere else.
    core::LinkJudge judge(root.get());
    for (const core::UnpackedEntry& e : entries) {
        interruptions.stop_if_interrupted();
        std::optional<std::string> leads_out;
        if (e.kind == EntryKind::symlink) leads_out = judge.leads_out(e.path, e.target);
        Placement placed = leads_out ? Placement{.outcome = Placed::refused, .refused = *leads_out}
                                     : with_context(fmt::format("extracting {}", (target / e.path).string()), [&] {
                                           return e.kind == EntryKind::directory
                                                      ? directory_below(target, e.path)
                                                      : move_below(target, e.path, dir->fd(), e.path);
                                       });
        if (placed.outcome == Placed::existed) result.kept.push_back(e.path);
        if (placed.outcome == Placed::refused) {
            warn_skipped("archive entry", e.path, placed.refused);
            result.skipped.push_back(e.path);
        }
    }
    return result;
}

Extraction extract_archive(const std::string& archive, const fs::path& target) {
    remove_ended_private_dirs(target, UNPACK_TAG);
    // A Ctrl-C or a kill ends the run only once the private directory is gone.
    return run_interruptible(
        [&](const Interruptible& interruptions) { return unpack_and_place(archive, target, interruptions); });
}

}  // namespace orik::commands::repo
