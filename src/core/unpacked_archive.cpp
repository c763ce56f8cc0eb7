/*
 * Lists what an archive program left on disk, or refuses all of it with one error. A first pass
 * over the directory reads each link's target and notes entries of an odd kind; a second asks
 * LinkJudge about the links once the list is complete. Both groups of problems are joined, so the
 * user sees them together.
 */
#include "core/unpacked_archive.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "access/link_target.hpp"
#include "util/error.hpp"
#include "util/json.hpp"

namespace orik::core {
namespace {

const char* odd_kind(mode_t mode) {
    const char* kind = other_kind_text(mode);
    return kind ? kind : "of an unknown kind";
}

// Quoted as JSON, a name with a line break in it shows as \n and cannot start a line of its own in
// the message.
std::string json_text(const std::string& text) { return dump_compact(Json(text)); }

}  // namespace

std::vector<UnpackedEntry> judge_unpacked(const PrivateDir& dir, const std::string& archive) {
    std::vector<UnpackedEntry> entries;
    std::vector<std::string> odd;
    for (TreeEntry& e : dir.entries()) {
        UnpackedEntry entry{std::move(e.path), e.kind};
        if (entry.kind == EntryKind::symlink) {
            std::optional<std::string> target = link_target(dir.fd(), entry.path);
            // errno is read at once, before another call can change it.
            if (!target) throw Error(os_error(errno));
            entry.target = std::move(*target);
        } else if (entry.kind == EntryKind::other) {
            struct stat st{};
            // When fstatat fails the entry still counts as a problem, only without its exact kind.
            const char* kind = ::fstatat(dir.fd(), entry.path.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0
                                   ? odd_kind(st.st_mode)
                                   : "of an unknown kind";
            odd.push_back(fmt::format("{}: {}", json_text(entry.path), kind));
        }
        entries.push_back(std::move(entry));
    }
    std::vector<std::string> links;
    LinkJudge judge(entries);
    for (const UnpackedEntry& e : entries) {
        // Judging stops once the message is full; `odd` was filled without a limit, so add() trims
        // it.
        if (e.kind != EntryKind::symlink || links.size() == kProblemsShown) continue;
        if (std::optional<std::string> why = judge.leads_out(e.path))
            links.push_back(fmt::format("link {} -> {}: {}", json_text(e.path), json_text(e.target), *why));
    }
    std::vector<std::string> parts;
    auto add = [&parts](std::vector<std::string>& problems, const char* what) {
        if (problems.empty()) return;
        if (problems.size() > kProblemsShown) problems.resize(kProblemsShown);
        parts.push_back(fmt::format("it holds {}:\n  {}", what, fmt::join(problems, "\n  ")));
    };
    add(links, "links that lead outside the directory");
    add(odd, "entries that are neither files, directories nor links");
    if (!parts.empty()) bail("refusing to extract {}: {}", archive, fmt::join(parts, "\n"));
    return entries;
}

}  // namespace orik::core
