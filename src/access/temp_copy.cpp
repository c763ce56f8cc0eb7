#include "access/temp_copy.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <limits>

#include <fmt/format.h>

#include "access/dir_list.hpp"
#include "access/ended_run.hpp"
#include "access/open_below.hpp"
#include "access/ownership.hpp"
#include "access/unique_fd.hpp"
#include "util/random_hex.hpp"
#include "util/utf8.hpp"

namespace orik {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kMark = ".tmp-";
constexpr std::size_t kRandomDigits = 16;

// What a name may hold once the leading dot, the mark and the widest writer
// stamp have their room: a copy's name then always fits, whatever the
// process id.
constexpr std::size_t kStemBytes =
    NAME_MAX - 1 - kMark.size() - (std::numeric_limits<pid_t>::digits10 + 1) - 1 - kRandomDigits;
static_assert(kStemBytes > 200);

// A process id as a writer stamp carries it, and nothing else: a user's file
// whose name differs from a copy's only in a leading zero or a sign is not
// a copy.
std::optional<pid_t> written_pid(std::string_view text) {
    pid_t value{};
    if (std::from_chars(text.data(), text.data() + text.size(), value).ec != std::errc() ||
        fmt::format("{}", value) != text)
        return std::nullopt;
    return value;
}

// Removes `name` from the open directory `dir` when it is a regular file of
// this user left by a run that has ended, opened through no link (a listing
// may be old), and while the name still holds the file judged. Another
// user's file of that name, in a directory the two share, is theirs to
// remove (root's runs too leave the files of the users they work for); one
// shut even to its owner cannot be locked, and its lock cannot tell.
void remove_if_left(int dir, const char* name) {
    UniqueFd file(::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st{}, now{};
    if (!file || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || !is_users_own(st) ||
        !run_has_ended(file.get()))
        return;
    if (::fstatat(dir, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino)
        ::unlinkat(dir, name, 0);
}

}  // namespace

std::string_view temp_copy_stem(std::string_view name) { return utf8_truncate_bytes(name, kStemBytes); }

std::string temp_copy_name(std::string_view name) {
    return fmt::format(".{}{}{}", temp_copy_stem(name), kMark, writer_stamp());
}

std::optional<TempCopyName> read_temp_copy_name(std::string_view entry) {
    std::size_t mark = entry.rfind(kMark);
    if (!entry.starts_with('.') || mark == std::string_view::npos || mark < 2) return std::nullopt;
    std::string_view stem = entry.substr(1, mark - 1);
    // A stem longer than any copy carries is part of a name of the user's.
    if (temp_copy_stem(stem).size() != stem.size()) return std::nullopt;
    std::optional<pid_t> pid = read_writer_stamp(entry.substr(mark + kMark.size()));
    if (!pid) return std::nullopt;
    return TempCopyName{.stem = stem, .writer = *pid};
}

std::optional<pid_t> read_writer(std::string_view text) {
    std::optional<pid_t> pid = written_pid(text);
    if (!pid || *pid <= 0) return std::nullopt;
    return pid;
}

std::string writer_stamp() { return fmt::format("{}-{}", ::getpid(), random_hex()); }

std::optional<pid_t> read_writer_stamp(std::string_view text) {
    std::size_t dash = text.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    std::string_view random = text.substr(dash + 1);
    auto lower_hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
    if (random.size() != kRandomDigits || !std::all_of(random.begin(), random.end(), lower_hex)) return std::nullopt;
    return read_writer(text.substr(0, dash));
}

void remove_ended_writers_files(int dir, const std::function<bool(std::string_view)>& of_the_form) {
    for (const DirEntry& e : list_sorted_in(dir))
        if (e.kind == EntryKind::file && of_the_form(e.name)) remove_if_left(dir, e.name.c_str());
}

void remove_orphaned_temp_copies(const fs::path& dir) {
    UniqueFd dir_fd = open_dir(dir);
    if (dir_fd) remove_orphaned_temp_copies(dir_fd.get());
}

void remove_orphaned_temp_copies(int dir) {
    remove_ended_writers_files(dir, [](std::string_view name) { return read_temp_copy_name(name).has_value(); });
}

void LeftoverCopies::remove_for(int dir, std::string_view name) {
    struct stat st {};
    if (::fstat(dir, &st) != 0) return;
    auto [at, first_visit] = listed_.try_emplace({static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)});
    auto& copies = at->second;
    if (first_visit) {
        // One listing per directory: a run that writes many files into one
        // directory must not read it again for each.
        for (const DirEntry& e : list_sorted_in(dir))
            if (e.kind == EntryKind::file)
                if (std::optional<TempCopyName> copy = read_temp_copy_name(e.name))
                    copies.emplace(std::string(copy->stem), e.name);
    }
    auto [from, to] = copies.equal_range(temp_copy_stem(name));
    for (auto it = from; it != to; ++it)
        remove_if_left(dir, it->second.c_str());
    copies.erase(from, to);
}

}  // namespace orik
