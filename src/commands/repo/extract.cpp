#include "commands/repo/extract.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <unordered_map>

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

// Why each link that may not be placed may not, by its path. All of them are
// judged before any entry is placed, in the tree as placement will leave it:
// what the target has wins at every name (a link of the user's, or an
// earlier archive's "d" -> ".", which can take a link that stays inside this
// archive's own tree somewhere else), and every other link of the archive
// stands, whatever the order they are placed in. So no link that leads out
// stands in the target at any moment, however the run ends. Leaving out the
// refused ones changes where no other link leads: a way through one of them
// meets the same reason and is refused too. An entry that is not placed (its
// name taken, or the run stopped first) only leaves the links whose way
// passes its name dangling there.
std::unordered_map<std::string, std::string> refused_links(const std::vector<core::UnpackedEntry>& entries, int root,
                                                           const PrivateDir& dir) {
    core::LinkJudge judge(entries, root, dir.path().filename().string());
    std::unordered_map<std::string, std::string> refused;
    for (const core::UnpackedEntry& e : entries)
        if (e.kind == EntryKind::symlink)
            if (std::optional<std::string> why = judge.leads_out(e.path)) refused.emplace(e.path, std::move(*why));
    return refused;
}

Extraction unpack_and_place(const std::string& archive, const fs::path& target,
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
    UniqueFd root(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root.get() < 0) throw Error(os_error(errno)).context(fmt::format("opening {}", target.string()));
    const std::unordered_map<std::string, std::string> refused = refused_links(entries, root.get(), *dir);
    interruptions.stop_if_interrupted();
    // Links last: a run that stops part way has placed as few as it could.
    std::stable_partition(entries.begin(), entries.end(),
                          [](const core::UnpackedEntry& e) { return e.kind != EntryKind::symlink; });

    Placer placer(target);
    for (const core::UnpackedEntry& e : entries) {
        interruptions.stop_if_interrupted();
        auto leads_out = refused.find(e.path);
        Placement placed = leads_out != refused.end()
                               ? Placement{.outcome = Placed::refused, .refused = leads_out->second}
                               : with_context(fmt::format("extracting {}", (target / e.path).string()), [&] {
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

Extraction extract_archive(const std::string& archive, const fs::path& target, const Interruptible& interruptions) {
    remove_ended_private_dirs(target, UNPACK_TAG);
    return unpack_and_place(archive, target, interruptions);
}

}  // namespace orik::commands::repo
