#include "access/shared_dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "access/link_target.hpp"
#include "access/place_error.hpp"
#include "access/ownership.hpp"
#include "access/resolve_below.hpp"
#include "access/unique_fd.hpp"
#include "util/utf8.hpp"

namespace orik {
namespace {

std::string open_because(const std::filesystem::path& where, const struct stat& st) {
    return refusal_fact(open_refusal(where, st));
}

// open_to_others, with the path the kernel names `found` by in `named`.
std::optional<std::string> judge_path(int found, std::filesystem::path& named) {
    struct stat st{};
    named = link_target(AT_FDCWD, fmt::format("/proc/self/fd/{}", found)).value_or("");
    UniqueFd top(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (::fstat(found, &st) != 0 || !named.is_absolute() || !top) return std::string("it cannot be reached by a path");
    // A file others may write is as much theirs to fill as a directory
    // they may write in is theirs to add to.
    if (!users_or_roots(st) || others_may_write(found, st)) return open_because(named, st);
    const std::string below = named.relative_path().native();
    if (std::optional<OpenWay> open = way_open_to_others(top.get(), below)) {
        if (open->error) return fmt::format("{} was moved while it was looked at", utf8_lossy(named.native()));
        return open_because(std::filesystem::path("/") / open->below, open->st);
    }
    // No one else can change what the path names now: it must name what was
    // judged, or it was renamed meanwhile and is not vouched for.
    UniqueFd again = resolve_fd(top.get(), below, {.last = AtLast::kept, .flags = O_PATH});
    struct stat now{};
    if (!again || ::fstat(again.get(), &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino)
        return fmt::format("{} was moved while it was looked at", utf8_lossy(named.native()));
    return std::nullopt;
}

}  // namespace

Refusal open_refusal(const std::filesystem::path& where, const struct stat& st) {
    if (!users_or_roots(st)) return Refusal{.what = Refusal::What::theirs, .place = where, .owner = st.st_uid};
    return Refusal{.what = Refusal::What::open_to_others, .place = where, .owner = st.st_uid, .mode = st.st_mode};
}

Refusal open_refusal(const std::filesystem::path& where, const struct stat& st, int fd) {
    Refusal refusal = open_refusal(where, st);
    if (refusal.what != Refusal::What::open_to_others) return refusal;
    if (std::optional<OthersWrite> write = others_write(fd, st)) {
        refusal.because = write->because;
        if (!write->take_away.empty() && is_users_own(st)) {
            write->take_away.push_back(command_path(Place{fd, where}));
            refusal.remedies = {remedy::take_away(std::move(write->take_away))};
        }
    }
    return refusal;
}

std::optional<std::string> path_open_to_others(const std::filesystem::path& path) {
    UniqueFd top(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!top || !path.is_absolute()) return fmt::format("{} cannot be reached by a path", utf8_lossy(path.native()));
    const std::string below = path.relative_path().native();
    std::optional<OpenWay> open = way_open_to_others(top.get(), below);
    if (open && !open->error) return open_because(std::filesystem::path("/") / open->below, open->st);
    if (open) {
        // No one but the directory's owner may search it: what is below it
        // is out of every other user's reach.
        if (open->error == EACCES && users_or_roots(open->st) && (open->st.st_mode & (S_IXGRP | S_IXOTH)) == 0)
            return std::nullopt;
        return fmt::format("{} cannot be looked at: {}",
                           utf8_lossy((std::filesystem::path("/") / open->below).native()), os_error(open->error));
    }
    // The way is closed to others: the file itself must be too.
    UniqueFd file = resolve_fd(top.get(), below, {.last = AtLast::kept, .flags = O_PATH});
    struct stat st{};
    if (!file || ::fstat(file.get(), &st) != 0)
        return fmt::format("{} cannot be looked at: {}", utf8_lossy(path.native()), os_error(errno));
    if (!users_or_roots(st) || others_may_write(file.get(), st)) return open_because(path, st);
    return std::nullopt;
}

std::optional<std::string> open_to_others(int found) {
    std::filesystem::path named;
    return judge_path(found, named);
}

std::optional<std::filesystem::path> path_closed_to_others(int found) {
    std::filesystem::path named;
    if (judge_path(found, named)) return std::nullopt;
    return named;
}

}  // namespace orik
