#include "access/shared_dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "access/link_target.hpp"
#include "access/place_error.hpp"
#include "access/ownership.hpp"
#include "access/unique_fd.hpp"
#include "util/utf8.hpp"

namespace orik {
namespace {

std::string open_because(const std::filesystem::path& where, const struct stat& st) {
    return refusal_fact(open_refusal(where, st));
}

// open_to_others, with the path the kernel names `found` by in `named`.
std::optional<std::string> judge_path(int found, std::filesystem::path& named) {
    struct stat child{};
    named = link_target(AT_FDCWD, fmt::format("/proc/self/fd/{}", found)).value_or("");
    std::filesystem::path here = named;
    if (::fstat(found, &child) != 0 || !here.is_absolute()) return std::string("it cannot be reached by a path");
    // A file others may write is as much theirs to fill as a directory
    // they may write in is theirs to add to.
    if (!users_or_roots(child) || others_may_write(found, child)) return open_because(here, child);
    // Up to "/", each directory by the name the kernel gives it, checked to
    // hold what was judged below it: one renamed meanwhile is not vouched for.
    while (here.has_relative_path()) {
        const std::filesystem::path up = here.parent_path();
        UniqueFd dir(::open(up.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        struct stat below{}, st{};
        if (!dir || ::fstatat(dir.get(), here.filename().c_str(), &below, AT_SYMLINK_NOFOLLOW) != 0 ||
            below.st_dev != child.st_dev || below.st_ino != child.st_ino || ::fstat(dir.get(), &st) != 0)
            return fmt::format("{} was moved while it was looked at", utf8_lossy(here.native()));
        // Under the sticky bit, others may add entries but not move the
        // user's (or root's) away: the one below was judged theirs already.
        if (!users_or_roots(st) || ((st.st_mode & S_ISVTX) == 0 && others_may_write(dir.get(), st)))
            return open_because(up, st);
        child = st;
        here = up;
    }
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
